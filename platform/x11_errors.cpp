#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/log.h"

namespace platform {

namespace {

// Windows seen gone. A program has a few windows at most over its life; past the table, a gone
// window is still ignored but no longer remembered.
constexpr int kGoneSlots = 32;
std::atomic<unsigned long> g_gone[kGoneSlots];
std::atomic<int> g_gone_count{0};
bool g_installed = false;

bool remembered(unsigned long window) {
    const int n = std::min(g_gone_count.load(), kGoneSlots);
    for (int i = 0; i < n; ++i)
        if (g_gone[i].load() == window) return true;
    return false;
}

int on_x_error(Display* display, XErrorEvent* e) {
    if (x11_error_action(e->error_code) == XErrorAction::WindowGone) {
        if (remembered(e->resourceid)) return 0;
        const int slot = g_gone_count.fetch_add(1);
        if (slot < kGoneSlots) g_gone[slot].store(e->resourceid);
        log_notice("X11 window 0x%lx is gone; the requests still queued for it are ignored", e->resourceid);
        return 0;
    }
    // As Xlib names them: the error from its own table, the request from the error database.
    char error[128] = "", request[128] = "", code[16];
    XGetErrorText(display, e->error_code, error, sizeof error);
    std::snprintf(code, sizeof code, "%d", e->request_code);
    XGetErrorDatabaseText(display, "XRequest", code, code, request, sizeof request);
    log_error("X11 error ignored: %s (code %d) in request %s (major %d, minor %d), resource 0x%lx", error,
              e->error_code, request, e->request_code, e->minor_code, e->resourceid);
    return 0;
}

}  // namespace

XErrorAction x11_error_action(int error_code) {
    return error_code == BadWindow || error_code == BadDrawable ? XErrorAction::WindowGone : XErrorAction::Report;
}

void x11_error_handler_install() {
    if (g_installed) return;
    XSetErrorHandler(on_x_error);
    g_installed = true;
}

bool x11_window_gone(unsigned long window) { return window != 0 && remembered(window); }

bool x11_window_lost(void* display, unsigned long window) {
    if (x11_window_gone(window)) return true;
    XWindowAttributes attributes;
    return display && window && XGetWindowAttributes(static_cast<Display*>(display), window, &attributes) == 0;
}

}  // namespace platform
