// The launcher's bind stores: the key and pad bindings of the profile and their display texts.
#pragma once

struct LauncherModel;

// Sets the stores' file paths and loads the bindings into the model; null paths leave the
// built-in defaults.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_path);
