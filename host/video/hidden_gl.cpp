#include "host/video/hidden_gl.h"

#include <SDL.h>

#include "host/video/dynres_tick.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "platform/log.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_renderer.h"

namespace {
SDL_Window* s_headless_gl_window = nullptr;
}  // namespace

int hidden_gl_session_open() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        platform::log_notice("hidden OpenGL SDL init failed: %s", SDL_GetError());
        return 1;
    }
    configure_core_gl_context_attributes();
    s_headless_gl_window = SDL_CreateWindow("kestrivel hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        platform::log_notice("hidden OpenGL window failed: %s", SDL_GetError());
        return 1;
    }
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_dynamic_resolution(dynres_wanted());
    const int active = gl_renderer_init_context(s_headless_gl_window);
    if (active) dynres_setup();
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    if (active && gr_backend() == 1 && hidden) {
        g_video_scale = gr_scale();
        platform::log_notice("hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)");
        return -1;
    }
    platform::log_notice("hidden OpenGL validation unavailable; refusing fallback");
    if (active) gl_renderer_shutdown();
    // The run ends next; the window goes with it, since closing it now would unload the GL driver
    // and orphan the memory a refused context leaves with it.
    return 1;
}

// SDL's video is left to SDL_Quit at the end of the run.
void hidden_gl_session_close() {
    if (!s_headless_gl_window) return;
    gl_renderer_shutdown();
    SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
}
