// The local mouse policy a mod installs, and whether local pad input is live.
#pragma once

union SDL_Event;

// true when the installed policy consumed the event.
bool psx_local_mouse_event(const SDL_Event* event);
void psx_local_mouse_reset();
bool psx_local_mouse_installed();
void local_mouse_policy_reset();
// Whether local input drives the pads: no input override (override < 0), not headless, no netplay
// (re)simulation, no self-check lock, no render pass, no menu or rewind view, no save-state input
// guard and no host UI capturing input.
bool local_mouse_live(int input_override);
