// The game menu's host settings: fullscreen mode, window size and volume.
#pragma once

#include "host/menus/menus.h"

// Ids: 0 fullscreen mode (0..2), 1 window scale (1..4), 2 volume (0..100); 1 when answered.
int runtime_menu_setting_get(void* ctx, int id, int* out);
int runtime_menu_setting_set(void* ctx, int id, int value);
int runtime_menu_setting_enabled(void* ctx, int id);

extern const PsxRuntimeMenuHost kRuntimeMenuHost;
