// The widescreen projection the host keeps in step with the display aspect and the native-wide
// switch: released until the game has started, then configured whenever it changes.
#pragma once

#include <cstdint>

extern bool g_ws_engaged;
extern bool g_ws_native_wide;
extern int g_ws_projection_mode;  // -1 none yet, 0 off, 1 aspect, 2 native wide
extern int g_ws_projection_num, g_ws_projection_den;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;

void refresh_widescreen_projection();
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// The host frame's step: refresh while engaged; engage once the game has started.
void widescreen_projection_frame();
