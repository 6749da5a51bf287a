// The host's event loop and hotkeys, run once per host frame.
#pragma once
#include <cstdint>

// config.ini beside the user data (or the program), else in the working folder, else defaults only.
void load_host_keymap(const char* argv0);

// Empties SDL's event queue: hotkeys act, a window close ends the run in order, controllers that
// come and go update the players. False only when netplay was left.
bool drain_host_events();

// The runtime-menu chord, controller recovery and the pad shortcut toggles (interactive runs).
void host_pad_hotkeys_poll();

// Whether fast forward is held this frame (latched, the Turbo key or player 1's pad chord).
bool fast_forward_held_this_frame();

void controller_port_swap_toggle();
