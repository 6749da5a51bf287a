// A synthetic HD movie pack for tests: "liste.txt", an "index.bin" whose thumbnails are computed by
// the cell rule in a plain loop here, and "frames/%06d.png" whose red channel is 10 x the HD frame
// number. The pack is the process's PSX_FMV_HD_DIR while it exists.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/png.h"
#include "render/fmv_hd.h"
#include "test_support.h"

namespace fmvhdpack {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240, kFrames = 8, kGridW = 8, kGridH = 6, kPerFrame = 2;

// The guest's picture of source frame i (grey, so luma equals the grey level), plus a brightness step.
inline std::vector<uint32_t> picture(int i, int plus = 0) {
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const uint32_t g = uint32_t(((x + 2 * y) % 100) + 20 * i + plus);
            px[size_t(y) * kW + size_t(x)] = 0xFF000000u | g << 16 | g << 8 | g;
        }
    return px;
}

inline void put32(std::string* b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back(char(v >> (8 * i)));
}

struct Pack {
    testsupport::TempDir dir;
    Pack() {
        const fs::path movie = dir.path() / "intro";
        fs::create_directories(movie / "frames");
        testsupport::write_text(dir.path() / "liste.txt", "# movies\r\nintro\r\n../up\r\n");
        std::string idx = "FMVHD003";
        for (uint32_t v : {uint32_t(kFrames), uint32_t(kGridW), uint32_t(kGridH), uint32_t(kPerFrame), 15u, 1u,
                           uint32_t(kW), uint32_t(kH), uint32_t(kW), uint32_t(kH), 0u, 0u, 1000u, 2000u})
            put32(&idx, v);
        for (int i = 0; i < kFrames; i++) {
            const std::vector<uint32_t> px = picture(i);
            for (int r = 0; r < kGridH; r++)
                for (int c = 0; c < kGridW; c++) {
                    const int x0 = c * kW / kGridW, x1 = (c + 1) * kW / kGridW;
                    const int y0 = r * kH / kGridH, y1 = (r + 1) * kH / kGridH;
                    uint64_t sum = 0, n = 0;
                    for (int y = y0; y < y1; y++)
                        for (int x = x0; x < x1; x++) {
                            const uint32_t p = px[size_t(y) * kW + size_t(x)];
                            const uint32_t red = (p >> 16) & 255, green = (p >> 8) & 255, blue = p & 255;
                            sum += (77 * red + 150 * green + 29 * blue) >> 8;
                            n++;
                        }
                    idx.push_back(char(sum / n));
                }
        }
        for (int i = 0; i < kFrames; i++) put32(&idx, uint32_t(1000 + 10 * i));
        testsupport::write_text(movie / "index.bin", idx);
        for (int f = 0; f < kFrames * kPerFrame; f++) {
            std::vector<uint8_t> rgb(64 * 36 * 3, 0);
            for (size_t p = 0; p < rgb.size(); p += 3) rgb[p] = uint8_t(f * 10);
            char name[32];
            std::snprintf(name, sizeof name, "%06d.png", f);
            testsupport::write_text(movie / "frames" / name, psx_png_encode_rgb(rgb.data(), 64, 36));
        }
        gpu_fmv_hd_shutdown();
        setenv("PSX_FMV_HD_DIR", dir.path().c_str(), 1);
    }
    ~Pack() {
        gpu_fmv_hd_shutdown();
        unsetenv("PSX_FMV_HD_DIR");
    }
};

}  // namespace fmvhdpack
