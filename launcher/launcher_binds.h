// The launcher's bind stores: the key and pad bindings of the profile and their display texts.
#pragma once

struct LauncherModel;

// Sets the stores' file paths and loads the bindings into the model; null paths leave the
// built-in defaults.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_path);
// Rewrites the key's line in [section] in place, adding the section or key when missing and
// keeping every other line; a file that cannot be written is left as it was.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
