// The process's X11 error handler. Xlib's own ends the program on any error, and a window the
// desktop or a person destroys (xdotool windowclose, a crashed window manager) turns the requests
// still queued for it into BadWindow/BadDrawable errors: those mean only that the window is gone.
#pragma once

namespace platform {

// What the handler does with an X error of this code.
enum class XErrorAction {
    WindowGone,  // BadWindow, BadDrawable: remembered for the window's owner, logged once
    Report,      // any other: logged with its request and code, and the program goes on
};
XErrorAction x11_error_action(int error_code);

// Installs the handler once. SDL puts back the handler it found when its video starts, at its
// quit, so this runs before the first SDL_Init.
void x11_error_handler_install();

// A BadWindow or BadDrawable named this window since the handler was installed.
bool x11_window_gone(unsigned long window);

// The same, or else asked of the server (`display` is the window's Display*): a window destroyed
// from outside shows only in the errors of requests made after it went, which may not have come
// back yet. One round trip; a failed ask is recorded by the handler too.
bool x11_window_lost(void* display, unsigned long window);

}  // namespace platform
