// The drawing side of a frame of the sprites scene (bench/guest/frame_scene.c, scene 2) on the calling
// thread: 1,500 textured 16x16 sprites from a 4-bit CLUT texture, every other one semi-transparent,
// sent as GP0 words, then the frame's end. On the software renderer that is its rasteriser; on the
// OpenGL renderer (a hidden window: run under tests/support/with_x) it is the batching and the
// driver's own work on this thread (with llvmpipe: vertex processing and binning), while the
// driver's rasteriser threads stay out of the figure. The CPU time column is this thread's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench/gl_bench_window.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_renderer.h"

namespace {

constexpr uint32_t kTexX = 640, kClutY = 480, kSprites = 1500;

void gp0(uint32_t word) { gpu_write_gp0(word); }

// The scene's 64x64 4-bit texture of diagonal stripes and its 16 colours.
void upload_texture() {
    gp0(0xA0000000u);
    gp0(kTexX);
    gp0(64u << 16 | 16u);
    for (uint32_t y = 0; y < 64; y++)
        for (uint32_t x = 0; x < 16; x += 2) {
            uint32_t word = 0;
            for (uint32_t k = 0; k < 8; k++) word |= ((x * 4 + k + y) & 15u) << (4 * k);
            gp0(word);
        }
    gp0(0xA0000000u);
    gp0(kClutY << 16);
    gp0(1u << 16 | 16u);
    for (uint32_t i = 0; i < 16; i += 2) gp0((0x0400u * i + 0x21u) | (0x0400u * (i + 1) + 0x42u) << 16);
}

void frame(uint32_t n) {
    bench_frame_start();
    gp0(0xE1000000u | kTexX / 64u | 1u << 5 | 1u << 9);
    uint32_t r = 777u;
    for (uint32_t i = 0; i < kSprites; ++i) {
        r = r * 1103515245u + 12345u;
        const uint32_t x = ((r >> 8) + n * (1u + (i & 3u))) % 336u;
        const uint32_t y = ((r >> 20) + n) % 256u;
        gp0(((i & 1u) ? 0x7E000000u : 0x7C000000u) | 0x808080u);
        gp0(((y - 8u) & 0xFFFFu) << 16 | ((x - 8u) & 0xFFFFu));
        gp0((kClutY << 6) << 16 | ((i * 16u) & 0x30u) << 8 | ((i * 16u) & 0x30u));
    }
}

void BM_SpritesSoftware(benchmark::State& state) {
    bench_gpu_set_up(0, 1);
    upload_texture();
    uint32_t n = 0;
    for (auto _ : state) frame(n++);
}
BENCHMARK(BM_SpritesSoftware)->Unit(benchmark::kMicrosecond);

void BM_SpritesOpenGL(benchmark::State& state) {
    gl_renderer_hooks_install();
    bench_gpu_set_up(1, 1);
    run_opengl_frames(state, "gl_sprites_bench", upload_texture, frame);
}
BENCHMARK(BM_SpritesOpenGL)->Unit(benchmark::kMicrosecond);

}  // namespace
