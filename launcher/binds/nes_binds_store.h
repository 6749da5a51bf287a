// The NES runtime's keybinds.ini: keys of up to four players, the Zapper's two mouse options and
// twelve camera keys, written line by line; a missing file is created from a commented template.
#pragma once

constexpr int kNesPlayers = 4;
constexpr int kNesControls = 8;
constexpr int kNesCameraControls = 12;

void dui_nes_binds_init(const char* path);
int dui_nes_binds_get(const char* path, int player, int control);
void dui_nes_binds_set(const char* path, int player, int control, int code);
void dui_nes_binds_reset(const char* path, int player);
void dui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
// Writes both options without reading the file.
void dui_nes_zapper_set(const char* path, int mouse, int crosshair);
int dui_nes_camera_bind_get(const char* path, int index);
void dui_nes_camera_bind_set(const char* path, int index, int code);
void dui_nes_camera_bind_reset(const char* path);
// The code of a key name as the NES runtime reads it (SDL names, then a few short aliases); 0 unbound.
int nes_kb_name_to_scancode(const char* name);
