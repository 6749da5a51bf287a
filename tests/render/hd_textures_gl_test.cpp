// Texture replacement on the OpenGL renderer: a dumped texture, recoloured and put back as a
// replacement, is drawn instead of the native texels.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <filesystem>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "psx/gpu.h"
#include "render/texture_replacement.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace rendertest;

namespace {

// The guest's texture: 64 x 64 4-bit texels (indices 3..7) at (640, 0), its CLUT at (0, 480).
void upload_guest_texture() {
    std::vector<uint16_t> words(16 * 64);
    for (int v = 0; v < 64; ++v)
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= uint16_t((3 + (w * 4 + k + v) % 5) << (4 * k));
            words[size_t(v) * 16 + size_t(w)] = word;
        }
    upload(640, 0, 16, 64, words);
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; ++i) clut[size_t(i)] = uint16_t(i | (31 - i) << 10);
    upload(0, 480, 16, 1, clut);
}

void draw_guest_sprite() { gp0({0xE100000Au, 0x65000000u, 0x00000000u, uint32_t(480 << 6) << 16, 64u << 16 | 64u}); }

GpuHdTexturesDiag diag() {
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    return d;
}

TEST(GlHdTextureSession, RecolouredDumpIsDrawnInstead) {
    GlHarness gl{1};
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    testsupport::TempDir dir;
    const fs::path pack = dir / "pack";
    char error[256];
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 0, 1, error, sizeof error), 1) << error;
    upload_guest_texture();
    draw_guest_sprite();
    gpu_hd_textures_set_dump_enabled(0);
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(pack / "dumps")) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);

    // A 256 x 256 copy in pure green.
    std::vector<uint8_t> green(256 * 256 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
    ASSERT_TRUE(stbi_write_png((pack / "replacements" / dumps[0].filename()).c_str(), 256, 256, 4, green.data(),
                               256 * 4));
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, error, sizeof error), 1) << error;
    EXPECT_EQ(diag().replacement_count, 1u);
    upload_guest_texture();

    bool applied = false;
    for (int frame = 0; frame < 500 && !applied; ++frame) {
        draw_guest_sprite();
        applied = diag().applied_draws > 0;
        if (!applied) usleep(10000);
    }
    ASSERT_TRUE(applied);
    const GpuHdTexturesDiag d = diag();
    EXPECT_GT(d.matched_draws, 0u);
    EXPECT_GT(d.ready_draws, 0u);
    EXPECT_GT(d.gl_uploads, 0u);
    // The GPU surface shows the replacement; the CPU copy keeps the native texels for the game.
    gl_renderer_flush_cpu_uploads();
    for (int at : {0, 1, 33, 63})
        EXPECT_EQ(surface_texel(at, 63 - at) & 0xFFFFFFu, 0x00FF00u) << at;
    gpu_hd_textures_shutdown();
}

}  // namespace
