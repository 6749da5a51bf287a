// The launcher's bind stores: the key and pad bindings of the profile and their display texts.
#pragma once

struct LauncherModel;

// Remembers both paths (held, not copied: they must outlive the window), opens the profile's
// stores and fills the labels; null paths use the default file names in the working folder.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_path);
// Refills the labels of every player from the stores.
void launcher_binds_refresh(LauncherModel* model);
// The PS1 profile's input.ini: beside the keybinds file.
const char* launcher_binds_psx_pad_path();
