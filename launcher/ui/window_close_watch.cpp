#include "launcher/ui/window_close_watch.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <csignal>

#include "launcher/launcher_platform.h"
#include "platform/stoppable_wait.h"
#include "platform/x11_errors.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
struct sigaction g_prev_int {
}, g_prev_term{};
// The X window of the launcher; the process's X error handler records it when it is gone.
XID g_window = 0;
Display* g_display = nullptr;

void on_stop(int) { g_stop = 1; }

}  // namespace

void window_close_watch_start(LauncherPlatform* p) {
    g_stop = 0;
    g_window = 0;
    g_display = nullptr;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_prev_int);
    sigaction(SIGTERM, &sa, &g_prev_term);
    void* display = nullptr;
    if (p && launcher_platform_x11_window(p->window, &g_window, &display)) g_display = static_cast<Display*>(display);
}

void window_close_watch_stop() {
    sigaction(SIGINT, &g_prev_int, nullptr);
    sigaction(SIGTERM, &g_prev_term, nullptr);
}

// A signal that came while the program polled for stop requests (a game ran before this launcher
// opened) and before this watch began is the program's pending request, not this watch's.
bool window_close_requested() { return g_stop != 0 || platform::stop_requested() || window_lost(); }

// Drawing into a window destroyed from outside can end inside the GL driver: the server is asked
// before anything is drawn.
bool window_lost() { return platform::x11_window_lost(g_display, g_window); }

void window_close_watch_release(LauncherPlatform* p) {
    if (!window_lost() || !p || !p->window) return;
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (g_display) XSync(g_display, False);
}
