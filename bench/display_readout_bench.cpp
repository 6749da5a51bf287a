// The software presenter's read-out of a 640 x 480 15-bit picture into 32-bit pixels: one call per
// pixel against one call per row (the presenter's way), both giving the same pixels.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "psx/gpu.h"

namespace {

GpuDisplayInfo picture() {
    uint16_t* vram = gpu_get_vram_ptr();
    std::mt19937 rng(3);
    for (int i = 0; i < 1024 * 512; i++) vram[i] = uint16_t(rng());
    GpuDisplayInfo info{};
    info.width = 640;
    info.height = 480;
    return info;
}

void BM_ReadoutPerPixel(benchmark::State& state) {
    const GpuDisplayInfo info = picture();
    std::vector<uint32_t> out(640 * 480);
    for (auto _ : state) {
        for (unsigned y = 0; y < 480; y++)
            for (unsigned x = 0; x < 640; x++) out[y * 640 + x] = gpu_display_pixel_argb(&info, x, y);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReadoutPerPixel)->Unit(benchmark::kMicrosecond);

void BM_ReadoutPerRow(benchmark::State& state) {
    const GpuDisplayInfo info = picture();
    std::vector<uint32_t> out(640 * 480);
    for (auto _ : state) {
        for (unsigned y = 0; y < 480; y++) gpu_display_row_argb(&info, y, 640, out.data() + y * 640);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReadoutPerRow)->Unit(benchmark::kMicrosecond);

}  // namespace
