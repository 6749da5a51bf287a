// The FPS readout the player switches on with a hotkey (or PSX_FPS_TELEMETRY): game speed in the
// window title, the status line and standard error, once a second.
#pragma once

// Once per host frame.
void fps_readout_tick();
// The DisplayPerf hotkey.
void fps_readout_toggle();
// Session start: timers restart and the saved base title is forgotten.
void fps_readout_session_reset();
// A loaded state moved the frame counter: the next reading starts a new second from it.
void fps_readout_counters_reset();
