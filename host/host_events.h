// The host's event loop and hotkeys, run once per host frame.
#pragma once
#include <cstdint>

union SDL_Event;

// config.ini beside the user data (or the program), else in the working folder, else defaults only.
void load_host_keymap();

// The launcher key: the first press asks, a second within three seconds leaves for the launcher.
void host_launcher_key_press();

// Empties SDL's event queue: hotkeys act, a window close ends the run in order, controllers that
// come and go update the players. False only when netplay was left.
bool drain_host_events();
// A gamepad arrived or went away: a removed one that a player owned closes both players' devices,
// then the players take their devices again.
void host_gamepad_hotplug(const SDL_Event& e);

// Whether the game menu's pad chord (Back + left stick) was held at the last look, so one press
// opens the menu once.
extern int runtime_menu_chord_was;

// The runtime-menu chord, controller recovery and the pad shortcut toggles (interactive runs).
void host_pad_hotkeys_poll();

// Whether fast forward is held this frame (latched, the Turbo key or player 1's pad chord).
bool fast_forward_held_this_frame();

void controller_port_swap_toggle();
