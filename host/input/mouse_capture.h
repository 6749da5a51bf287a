// Host mouse capture for players who use the PS1 Mouse: SDL relative mouse mode on the game window.
#pragma once

extern bool g_mouse_capture_wanted;  // the player's wish; starts true
extern bool g_mouse_captured;        // relative mouse mode is on for the window now

void mouse_capture_sync();
void mouse_capture_toggle();
