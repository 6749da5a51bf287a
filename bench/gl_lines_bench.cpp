// The drawing side of a frame of lines on the OpenGL renderer at 1x and 2x, in a hidden window (run
// under tests/support/with_x): 1,000 lines of every slope, up to 100 pixels each way, half of them
// shaded from one random colour to another, sent as GP0 words, then the frame's end. The figure is
// the calling thread's batching and the driver's vertex work and binning; llvmpipe's rasteriser
// threads stay out of it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/gl_bench_window.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_renderer.h"

namespace {

constexpr uint32_t kLines = 1000;

void gp0(uint32_t word) { gpu_write_gp0(word); }

uint32_t vertex(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

void frame(uint32_t n) {
    bench_frame_start();
    uint32_t r = 777u + n;
    const auto next = [&r] {
        r = r * 1103515245u + 12345u;
        return r >> 8;
    };
    for (uint32_t i = 0; i < kLines; ++i) {
        const int x0 = int(next() % 320u), y0 = int(next() % 240u);
        const int x1 = x0 + int(next() % 201u) - 100, y1 = y0 + int(next() % 201u) - 100;
        if (i & 1) {
            gp0(0x50000000u | (next() & 0xFFFFFFu));
            gp0(vertex(x0, y0));
            gp0(next() & 0xFFFFFFu);
            gp0(vertex(x1, y1));
        } else {
            gp0(0x40000000u | (next() & 0xFFFFFFu));
            gp0(vertex(x0, y0));
            gp0(vertex(x1, y1));
        }
    }
}

void BM_LinesOpenGL(benchmark::State& state) {
    gl_renderer_hooks_install();
    bench_gpu_set_up(1, int(state.range(0)));
    run_opengl_frames(state, "gl_lines_bench", [] {}, frame);
}
BENCHMARK(BM_LinesOpenGL)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
