// Ways a launcher window closes other than its close button: SIGINT/SIGTERM while the launcher
// runs, and an X11 window destroyed from outside (xdotool windowclose), which would otherwise end
// the program through Xlib's fatal error handler.
#pragma once

struct LauncherPlatform;

// The process's X11 error handler that takes the errors naming the launcher window and passes the
// others on. SDL puts back the handler it found at its video start when it quits, so the host
// installs this one before its first SDL_Init.
void launcher_x11_error_guard_install();
// Installs the signal watch (the previous handlers come back at the stop) and watches the window.
void window_close_watch_start(LauncherPlatform* p);
void window_close_watch_stop();
// A stop signal arrived or the window is gone since the start.
bool window_close_requested();
// The window is gone.
bool window_lost();
// After the loop: a window destroyed from outside is released here (its context and SDL record),
// so that closing the platform has nothing left to destroy.
void window_close_watch_release(LauncherPlatform* p);
