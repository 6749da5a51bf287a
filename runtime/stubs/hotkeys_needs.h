// What the host events and the hotkeys need of the in-game menus, rewind, replays, the local
// mouse, netplay, disc changes, save states and the OpenGL renderer until they land.
#pragma once

union SDL_Event;

// In-game menus and overlays: no menu opens, no sink consumes events.
int psx_runtime_menu_open();
void savestate_menu_toggle(int key);
int savestate_submit_slot(int slot, int save);
int psx_disc_tray_cycle(int disc, int origin);
bool psx_host_input_sink_dispatch(const SDL_Event* event);
void host_pause_service();

// Rewind and replays: off.
extern bool g_rewind_enabled;

// The local mouse: never installed, consumes nothing.
bool psx_local_mouse_event(const SDL_Event* event);
void psx_local_mouse_reset();

// Netplay: never active, so leaving it never happens.

// OpenGL renderer settings.
