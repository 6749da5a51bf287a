// The OpenGL benchmarks' hidden window: the renderer drawing a benchmark's frames in-process (run
// under tests/support/with_x).
#pragma once

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/sdl3_video.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_renderer.h"

// The GPU of a drawing benchmark: renderer `backend` at internal scale `scale`, draws taking no
// guest time, no VBlank callback, GP0 words from the CPU.
inline void bench_gpu_set_up(int backend, int scale) {
    gr_set_backend(backend);
    gpu_set_draw_timing(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    gpu_set_gp0_source(0xFFFFFFFFu);
    gr_set_scale(scale);
}

// A frame's start: the whole 320x240 drawing area at the origin, cleared to dark grey.
inline void bench_frame_start() {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
    gpu_write_gp0(0x02201008u);
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
}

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
