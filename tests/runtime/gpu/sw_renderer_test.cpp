/*
 * Drives the software renderer backend through its sw_ calls and checks the pixels it leaves in a
 * private 1024x512 array of 16-bit values and, above scale 1, in the enlarged buffer g_hr. The
 * fixture hands that array to sw_renderer_init before each of its tests, so a write through the
 * backend can be read straight from memory. Scale, filter, mask bits and drawing area are global
 * to the backend, so a test that changes them relies on the next setup to start from known state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"

namespace {

uint16_t g_test_vram[1024 * 512];

struct SwBackend : ::testing::Test {
    void SetUp() override {
        std::memset(g_test_vram, 0, sizeof(g_test_vram));
        sw_renderer_set_scale(1);
        sw_set_texture_filter(0);
        sw_renderer_init(g_test_vram);
        sw_set_faithful_authority(0);
    }
    // Scale 1 has no enlarged buffer, so returning to it leaves g_hr null. The allocation hook
    // must go back to null, or the failing one installed below would force later scaled tests down
    // to scale 1.
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_scaled_alloc = nullptr;
        gpu_vram_dirty_set_tracking(0);
    }
    static uint16_t px(int x, int y) { return g_test_vram[y * 1024 + x]; }
    // Takes enlarged coordinates, and is only valid above scale 1, where g_hr is not null.
    static uint16_t hr(int x, int y) { return g_hr[static_cast<size_t>(y) * g_hr_w + x]; }
};

TEST_F(SwBackend, ScaleIsClampedAndBufferStartsZeroed) {
    struct Case {
        int request, scale, width, height;
        bool buffer;
    } cases[] = {
        {0, 1, 1024, 512, false}, {-3, 1, 1024, 512, false}, {9, 4, 4096, 2048, true}, {2, 2, 2048, 1024, true}};
    for (const Case& c : cases) {
        sw_vram_write(5, 5, 0x7FFF);  // leaves content in the old scaled buffer, if any
        sw_renderer_set_scale(c.request);
        EXPECT_EQ(sw_renderer_scale(), c.scale) << c.request;
        EXPECT_EQ(g_hr_w, c.width);
        EXPECT_EQ(g_hr_h, c.height);
        ASSERT_EQ(g_hr != nullptr, c.buffer);
        if (c.buffer) {
            // Native pixel (5,5) still holds 0x7FFF here, so the zero also shows that the new
            // buffer is not filled from native VRAM.
            EXPECT_EQ(hr(5 * c.scale, 5 * c.scale), 0) << "previous scaled content is never carried over";
        }
    }
}

TEST_F(SwBackend, FailedScaledAllocationFallsBackToNative) {
    sw_scaled_alloc = [](size_t, size_t) -> void* { return nullptr; };
    sw_renderer_set_scale(3);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(g_hr, nullptr);
    EXPECT_EQ(g_hr_w, 1024);
    EXPECT_EQ(g_hr_h, 512);
}

TEST_F(SwBackend, DrawAreaIsClampedAndReadBack) {
    // Each edge is clamped by itself: 600 becomes 511 and -1 becomes 0, and the resulting top
    // below the bottom is kept, not swapped.
    sw_set_draw_area(-5, 600, 2000, -1);
    int a, b, c, d;
    sw_get_draw_area(&a, &b, &c, &d);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 511);
    EXPECT_EQ(c, 1023);
    EXPECT_EQ(d, 0);
}

TEST_F(SwBackend, FilterRequestsRespectFaithfulAuthority) {
    // Both setters return the filter in effect. The request for 1 is remembered while authority
    // holds it at 0, and comes into force when authority is released.
    EXPECT_EQ(sw_set_faithful_authority(1), 0);
    EXPECT_EQ(sw_set_texture_filter(1), 0);
    EXPECT_EQ(sw_set_faithful_authority(0), 1);
    EXPECT_EQ(sw_texture_filter(), 1);
}

// The guest's GPU reset clears its drawing state, never the filter the player chose.
TEST_F(SwBackend, FilterSurvivesAGpuReset) {
    sw_set_texture_filter(1);
    sw_renderer_init(g_test_vram);
    EXPECT_EQ(sw_texture_filter(), 1);
    sw_set_faithful_authority(1);
    sw_renderer_init(g_test_vram);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
}

TEST_F(SwBackend, PerspectiveWeightsNeedThreePositiveValues) {
    const uint32_t before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    // NaN fails every ordered comparison, so the check has to accept on "greater than zero" rather
    // than reject on "zero or less".
    sw_set_perspective_triangle(1, 1.0f, std::nanf(""), 1.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    EXPECT_EQ(g_perspective_valid, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
}

TEST_F(SwBackend, PixelAccessWraps) {
    // Coordinates wrap by the VRAM size: 1030 - 1024 = 6 and 515 - 512 = 3.
    sw_vram_write(6, 3, 0x1234);
    EXPECT_EQ(sw_vram_read(1030, 515), 0x1234);
    sw_vram_write(1025, 513, 0xABCD);
    EXPECT_EQ(px(1, 1), 0xABCD);
}

TEST_F(SwBackend, FillWrapsAndIgnoresMaskAndDrawArea) {
    sw_set_mask_bits(1, 1);
    sw_set_draw_area(0, 0, 10, 10);
    g_test_vram[100 * 1024 + 1021] = 0x8000;
    // Eight columns from 1020 cover 1020 to 1023 and then 0 to 3, so column 4 stays clear. Row 100
    // lies outside the drawing area and 1021 has its protect bit set, yet both are filled, and bit
    // 15 is not added.
    sw_fill_rect(1020, 100, 8, 1, 0x001F);
    for (int x : {1020, 1021, 1023, 0, 3}) EXPECT_EQ(px(x, 100), 0x001F) << x;
    EXPECT_EQ(px(4, 100), 0);
}

TEST_F(SwBackend, CopyOverlappingRowsDownwardRepeatsTheSourceRow) {
    for (int x = 0; x < 8; x++) {
        g_test_vram[x] = static_cast<uint16_t>(100 + x);
        g_test_vram[1024 + x] = static_cast<uint16_t>(200 + x);
    }
    // Rows are copied top to bottom: row 0 overwrites row 1 before row 1 is read for row 2, so the
    // 200s are lost.
    sw_copy_rect(0, 0, 0, 1, 8, 2);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(px(x, 1), 100 + x);
        EXPECT_EQ(px(x, 2), 100 + x);
    }
}

TEST_F(SwBackend, CopyHonoursMaskBitsInVramAndScaledBuffer) {
    sw_renderer_set_scale(2);
    sw_vram_write(0, 0, 0x0011);
    sw_vram_write(1, 0, 0x0022);
    sw_vram_write(0, 1, 0x8005);  // protected destination
    sw_set_mask_bits(1, 1);
    // At scale 2 native (1,1) owns the enlarged block from (2,2) to (3,3). Its value 0x0022 gains
    // bit 15 and becomes 0x8022.
    sw_copy_rect(0, 0, 0, 1, 2, 1);
    EXPECT_EQ(px(0, 1), 0x8005);
    EXPECT_EQ(hr(0, 2), 0x8005);
    EXPECT_EQ(px(1, 1), 0x8022);
    EXPECT_EQ(hr(3, 3), 0x8022);
}

TEST_F(SwBackend, TransferInWrapsAndMarksRows) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    std::vector<uint16_t> block(16 * 4);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint16_t>(i + 1);
    // Columns 1016 to 1023 take values 1 to 8, then column 0 takes 9. The last of the 64 values
    // lands at (7,23).
    sw_vram_transfer_in(1016, 20, 16, 4, block.data());
    EXPECT_EQ(px(1016, 20), 1);
    EXPECT_EQ(px(1023, 20), 8);
    EXPECT_EQ(px(0, 20), 9);
    EXPECT_EQ(px(7, 23), 64);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
}

TEST_F(SwBackend, WholeVramTransferAtScale2FillsEveryBlock) {
    sw_renderer_set_scale(2);
    std::vector<uint16_t> all(1024 * 512);
    // Multiplying by a large odd constant and keeping bits 16 to 31 gives neighbours different
    // values, so a shifted or swapped block shows up.
    for (size_t i = 0; i < all.size(); i++) all[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    sw_vram_transfer_in(0, 0, 1024, 512, all.data());
    int mismatches = 0;
    for (int y = 0; y < 1024; y++)
        for (int x = 0; x < 2048; x++) mismatches += hr(x, y) != all[(y / 2) * 1024 + x / 2];
    EXPECT_EQ(mismatches, 0);
}

TEST_F(SwBackend, TransferOutReadsNativeVramOnly) {
    sw_renderer_set_scale(2);
    sw_vram_write(1023, 511, 0x0042);
    // Planted only in the enlarged buffer. The 2x2 read wraps to (0,0) for out[3], which would be
    // 0x7777 if that buffer were consulted.
    g_hr[0] = 0x7777;
    uint16_t out[4];
    sw_vram_transfer_out(1023, 511, 2, 2, out);
    EXPECT_EQ(out[0], 0x0042);
    EXPECT_EQ(out[3], 0);
}

TEST(SwConversion, PixelToArgb) {
    // Red sits in the low five bits and blue in bits 10 to 14. Bit 15 does not affect alpha, and
    // five bits widen so that 31 gives 255 and 1 gives 8.
    struct Case {
        uint16_t in;
        uint32_t out;
    } cases[] = {
        {0x7FFF, 0xFFFFFFFF}, {0x8000, 0xFF000000}, {0x001F, 0xFFFF0000}, {0x7C00, 0xFF0000FF}, {0x0421, 0xFF080808}};
    for (const Case& c : cases) EXPECT_EQ(sw_pixel_to_argb(c.in), c.out) << std::hex << c.in;
}

TEST_F(SwBackend, DisplayReadOutWrapsAndScales) {
    sw_vram_write(1000, 0, 0x001F);
    sw_vram_write(15, 0, 0x7C00);
    std::vector<uint32_t> row(40, 0x12345678);
    // The pitch is in bytes and the result counts pixels. Output column 39 reads VRAM column 1039
    // - 1024 = 15.
    EXPECT_EQ(sw_render_display(row.data(), 40 * 4, 1000, 0, 40, 1), 40);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(row[39], 0xFF0000FFu);
    EXPECT_EQ(sw_render_display(row.data(), 40 * 4, 0, 0, 0, 1), 0);

    sw_renderer_set_scale(2);
    std::vector<uint32_t> hires(640 * 480);
    EXPECT_EQ(sw_render_display_hires(hires.data(), 640 * 4, 0, 0, 320, 240), 307200);
}

}  // namespace
