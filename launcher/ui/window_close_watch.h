// Ways a launcher window closes other than its close button: SIGINT/SIGTERM while the launcher
// runs, and an X11 window destroyed from outside (xdotool windowclose), which the process's X error
// handler (platform/x11_errors.h) records.
#pragma once

struct LauncherPlatform;

// Installs the signal watch (the previous handlers come back at the stop) and watches the window.
void window_close_watch_start(LauncherPlatform* p);
void window_close_watch_stop();
// A stop signal arrived or the window is gone since the start.
bool window_close_requested();
// The window is gone (asked of the X server, a round trip).
bool window_lost();
// After the loop: a window destroyed from outside is released here (its context and SDL record),
// so that closing the platform has nothing left to destroy.
void window_close_watch_release(LauncherPlatform* p);
