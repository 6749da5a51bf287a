// The OpenGL benchmarks' hidden window: the renderer drawing a benchmark's frames in-process (run
// under tests/support/with_x).
#pragma once

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/sdl3_video.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_renderer.h"

// Draws frame(n) once per iteration on the OpenGL renderer, the GPU already set up for it; ready()
// runs once the context is up. The first frame builds the programs it draws with, so it is drawn
// before the figure starts.
template <class Ready, class Frame>
void run_opengl_frames(benchmark::State& state, const char* title, Ready ready, Frame frame) {
    SDL_Window* window = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && sdl3::GL_SetCoreProfile33())
        window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || gl_renderer_init_context(window) != 1) {
        state.SkipWithError("no OpenGL context (run under tests/support/with_x)");
        if (window) SDL_DestroyWindow(window);
        gr_set_backend(0);
        return;
    }
    ready();
    frame(0);
    gl_renderer_frame_done();
    uint32_t n = 1;
    for (auto _ : state) {
        frame(n++);
        gl_renderer_frame_done();
    }
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    gr_set_backend(0);
}
