// The software rasteriser's triangle spans on one set of triangles the size of a room's wall quads:
// flat, shaded, textured (a 4-bit CLUT texture modulated by one colour, as a lit wall is, plain and
// dithered as the room draws it, and over an 8 by 8 block of texels a triangle as the room's walls
// are mapped) and textured and shaded, each over a page apart from the draw area.
// Reported per pixel drawn (setup included), so they compare directly.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "psx/gpu_sw_renderer.h"

namespace {

struct Triangle {
    int x[3], y[3], u[3], v[3];
    uint32_t c[3];
};

constexpr uint16_t kPage = 15 | 1 << 4;  // 4-bit texels at (960, 256)
constexpr uint16_t kClutX = 0, kClutY = 500;

std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

void noise() {
    std::mt19937 rng(5);
    for (auto& p : vram()) p = static_cast<uint16_t>(rng() % 8 == 0 ? 0 : rng() & 0x7FFF);
}

const std::vector<Triangle>& triangles() {
    static const std::vector<Triangle> list = [] {
        std::mt19937 rng(11);
        auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<Triangle> out(200);
        for (auto& t : out) {
            const int x0 = in(-20, 240), y0 = in(-20, 160);
            for (int k = 0; k < 3; k++) {
                t.x[k] = x0 + in(0, 96);
                t.y[k] = y0 + in(0, 96);
                t.u[k] = in(0, 255);
                t.v[k] = in(0, 255);
                t.c[k] = static_cast<uint32_t>(rng()) & 0xFFFFFF;
            }
        }
        return out;
    }();
    return list;
}

void setup() {
    noise();
    sw_renderer_init(vram().data());
    sw_set_draw_area(0, 0, 319, 239);
    sw_set_color_modulation(0x60, 0x90, 0xB0, 0);
}

// Pixels the list draws: each triangle alone over a cleared draw area.
long pixels() {
    static const long count = [] {
        setup();
        long n = 0;
        for (const Triangle& t : triangles()) {
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320; x++) vram()[y * 1024 + x] = 0;
            sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x7FFF);
            for (int y = 0; y < 240; y++)
                for (int x = 0; x < 320; x++) n += vram()[y * 1024 + x] != 0;
        }
        return n;
    }();
    return count;
}

template <class Draw>
void run(benchmark::State& state, Draw draw, bool dither = false, bool opaque = false) {
    const long n = pixels();
    setup();
    if (opaque)
        for (int k = 0; k < 16; k++) {
            uint16_t& e = vram()[kClutY * 1024 + kClutX + k];
            if (e == 0) e = 0x0421;
        }
    sw_set_dither(dither ? 1 : 0);
    for (auto _ : state) {
        for (const Triangle& t : triangles()) draw(t);
        benchmark::DoNotOptimize(vram().data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["pixels"] = static_cast<double>(n);
}

void BM_FlatTriangles(benchmark::State& state) {
    run(state,
        [](const Triangle& t) { sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x1234); });
}
BENCHMARK(BM_FlatTriangles)->Unit(benchmark::kMicrosecond);

void BM_GouraudTriangles(benchmark::State& state) {
    run(state, [](const Triangle& t) {
        sw_draw_gouraud_triangle(t.x[0], t.y[0], t.c[0], t.x[1], t.y[1], t.c[1], t.x[2], t.y[2], t.c[2]);
    });
}
BENCHMARK(BM_GouraudTriangles)->Unit(benchmark::kMicrosecond);

void BM_TexturedTriangles(benchmark::State& state) {
    run(state, [](const Triangle& t) {
        sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                  t.u[2], t.v[2], kClutX, kClutY, kPage);
    });
}
BENCHMARK(BM_TexturedTriangles)->Unit(benchmark::kMicrosecond);

void BM_BlockTexturedTriangles(benchmark::State& state) {
    run(state, [](const Triangle& t) {
        int u[3], v[3];
        for (int k = 0; k < 3; k++) {
            u[k] = (t.u[0] & 0xF8) | (t.u[k] & 7);
            v[k] = (t.v[0] & 0xF8) | (t.v[k] & 7);
        }
        sw_draw_textured_triangle(t.x[0], t.y[0], u[0], v[0], t.x[1], t.y[1], u[1], v[1], t.x[2], t.y[2], u[2], v[2],
                                  kClutX, kClutY, kPage);
    });
}
BENCHMARK(BM_BlockTexturedTriangles)->Unit(benchmark::kMicrosecond);

// The same blocks over a CLUT without a transparent entry, as the room's walls are.
void BM_OpaqueBlockTexturedTriangles(benchmark::State& state) {
    run(
        state,
        [](const Triangle& t) {
            int u[3], v[3];
            for (int k = 0; k < 3; k++) {
                u[k] = (t.u[0] & 0xF8) | (t.u[k] & 7);
                v[k] = (t.v[0] & 0xF8) | (t.v[k] & 7);
            }
            sw_draw_textured_triangle(t.x[0], t.y[0], u[0], v[0], t.x[1], t.y[1], u[1], v[1], t.x[2], t.y[2], u[2],
                                      v[2], kClutX, kClutY, kPage);
        },
        false, true);
}
BENCHMARK(BM_OpaqueBlockTexturedTriangles)->Unit(benchmark::kMicrosecond);

void BM_DitheredTexturedTriangles(benchmark::State& state) {
    run(
        state,
        [](const Triangle& t) {
            sw_draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2], t.y[2],
                                      t.u[2], t.v[2], kClutX, kClutY, kPage);
        },
        true);
}
BENCHMARK(BM_DitheredTexturedTriangles)->Unit(benchmark::kMicrosecond);

void BM_ShadedTexturedTriangles(benchmark::State& state) {
    run(state, [](const Triangle& t) {
        sw_draw_shaded_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.c[0], t.x[1], t.y[1], t.u[1], t.v[1], t.c[1],
                                         t.x[2], t.y[2], t.u[2], t.v[2], t.c[2], kClutX, kClutY, kPage, 0);
    });
}
BENCHMARK(BM_ShadedTexturedTriangles)->Unit(benchmark::kMicrosecond);

}  // namespace
