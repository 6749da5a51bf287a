#include "launcher/ui/window_close_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <csignal>

#include "launcher/launcher_platform.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_window_lost = 0;
struct sigaction g_prev_int {
}, g_prev_term{};
XErrorHandler g_prev_x = nullptr;
bool g_x_installed = false;
// The X window of the launcher; errors naming it (also after the launcher closed) mean it is gone.
XID g_window = 0;

void on_stop(int) { g_stop = 1; }

int on_x_error(Display* display, XErrorEvent* e) {
    if (g_window != 0 && e->resourceid == g_window) {
        g_window_lost = 1;
        return 0;
    }
    return g_prev_x ? g_prev_x(display, e) : 0;
}

}  // namespace

void launcher_x11_error_guard_install() {
    if (g_x_installed) return;
    g_prev_x = XSetErrorHandler(on_x_error);
    g_x_installed = true;
}

void window_close_watch_start(LauncherPlatform* p) {
    g_stop = 0;
    g_window_lost = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_prev_int);
    sigaction(SIGTERM, &sa, &g_prev_term);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (p && p->window && SDL_GetWindowWMInfo(p->window, &info) && info.subsystem == SDL_SYSWM_X11) {
        launcher_x11_error_guard_install();
        g_window = info.info.x11.window;
    }
}

void window_close_watch_stop() {
    sigaction(SIGINT, &g_prev_int, nullptr);
    sigaction(SIGTERM, &g_prev_term, nullptr);
}

bool window_close_requested() { return g_stop != 0 || g_window_lost != 0; }

bool window_lost() { return g_window_lost != 0; }

void window_close_watch_release(LauncherPlatform* p) {
    if (!g_window_lost || !p || !p->window) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    Display* display =
        SDL_GetWindowWMInfo(p->window, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display : nullptr;
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    p->gl_context = nullptr;
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    if (display) XSync(display, False);
}
