// Flat rectangles with the repeat cache, and the wide surfaces driven through their slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_wide.h"

namespace {

// The backdrop predicate of the widescreen layer, switchable by these tests.
int g_test_backdrop = 0;
// Installed as a plain function pointer, so it can only reach the switch through a global.
int test_backdrop() { return g_test_backdrop; }

// Puts the flat rectangle and wide surface code on top of the shared GPU fixture. The base setup
// runs first and the base teardown last, so the changes made here are undone while the base
// fixture is still in place.
struct Surfaces : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        g_gpu_ws.psx_ws_prim_in_backdrop = test_backdrop;
        full_draw_area();
        std::memset(gpu_get_vram(), 0, 1024 * 512 * 2);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
    }
    void TearDown() override {
        g_test_backdrop = 0;
        g_gpu_ws = psx_gpu_widescreen_off();
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        gpu_vram_dirty_set_tracking(0);
        sw_renderer_set_scale(1);
        GpuFixture::TearDown();
    }
    // Returns draws carried out first and draws skipped second. Tests compare against a starting
    // pair because nothing here resets the counters.
    static std::pair<uint64_t, uint64_t> stats() {
        uint64_t s[2];
        sw_flat_rect_repeat_stats(s);
        return {s[0], s[1]};
    }
    // The row is native and multiplied by the scale, while x is used as a surface column directly.
    // The wide tests run at scale 1, where the two agree. A target must be selected first, since
    // g_wide_cur can be null.
    static uint16_t wide_px(int x, int y) { return g_wide_cur[static_cast<size_t>(y) * g_scale * g_wide_w + x]; }
};

TEST_F(Surfaces, RepeatedOpaqueFillIsSkippedButStillMarksRows) {
    gpu_vram_dirty_set_tracking(1);
    const auto [d0, r0] = stats();
    // The first draw changes pixels and the second, still carried out, finds nothing to change.
    // Only the third is skipped.
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    gpu_vram_dirty_clear();
    const uint32_t serial = g_write_serial;
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    EXPECT_EQ(stats(), std::make_pair(d0 + 2, r0 + 1));
    EXPECT_EQ(g_write_serial, serial) << "a repeat writes nothing";
    EXPECT_EQ(gpu_vram_dirty_row_count(), 240);

    // A write elsewhere moves the counter: drawn again.
    sw_vram_write(900, 400, 1);
    // The rectangle's own pixels are intact, yet trust starts over: this draw and the next are
    // both carried out before one is skipped again.
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    EXPECT_EQ(stats(), std::make_pair(d0 + 3, r0 + 1));
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    EXPECT_EQ(stats(), std::make_pair(d0 + 4, r0 + 2));

    // A pixel changed behind the backend's back (counter unchanged): the snapshot catches it.
    gpu_get_vram()[100 * 1024 + 100] = 0;
    sw_draw_flat_rect(0, 0, 320, 240, 0x1234);
    EXPECT_EQ(stats(), std::make_pair(d0 + 5, r0 + 2));
    EXPECT_EQ(px(100, 100), 0x1234);
}

TEST_F(Surfaces, BlendedFillRepeatsOnlyOnceSaturated) {
    sw_set_semi_transparency(1, 1);
    const auto [d0, r0] = stats();
    // Shifts bind tighter than the bitwise or, so this is 8 in each of the three colour fields.
    const uint16_t grey8 = 8 | 8 << 5 | 8 << 10;
    // Mode 1 adds the colour to what is there, so 24 + 8 stops at 31. The fifth draw is the first
    // to change nothing, and skipping any earlier one would leave the sum too low.
    const int expect[] = {8, 16, 24, 31, 31};
    for (int k = 0; k < 5; k++) {
        sw_draw_flat_rect(10, 10, 4, 4, grey8);
        EXPECT_EQ(px(10, 10) & 31, expect[k]) << k;
    }
    EXPECT_EQ(stats(), std::make_pair(d0 + 5, r0));
    sw_draw_flat_rect(10, 10, 4, 4, grey8);
    EXPECT_EQ(stats(), std::make_pair(d0 + 5, r0 + 1)) << "the draw that changed nothing made the key verified";
}

TEST_F(Surfaces, FlatRectangleClipAndScale) {
    sw_draw_flat_rect(1020, 0, 10, 1, 0x7FFF);
    for (int x = 1016; x < 1024; x++) EXPECT_EQ(px(x, 0), x >= 1020 ? 0x7FFF : 0);
    EXPECT_EQ(px(0, 0), 0) << "nothing wraps";
    sw_renderer_set_scale(2);
    // Native columns 1 to 4 and rows 1 to 2 double to enlarged columns 2 to 9 and rows 2 to 5.
    sw_draw_flat_rect(1, 1, 4, 2, 0x001F);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++)
            EXPECT_EQ(g_hr[static_cast<size_t>(y) * g_hr_w + x], (x >= 2 && x <= 9 && y >= 2 && y <= 5) ? 0x001F : 0)
                << x << "," << y;
}

TEST_F(Surfaces, WideConfigureAndTargets) {
    sw_wide_configure(426, 53);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    uint16_t* first = g_wide_cur;
    sw_wide_configure(426, 60);
    EXPECT_EQ(g_wide_cur, first) << "same width keeps the surfaces";
    EXPECT_EQ(g_wide_off, 60);
    // A new width drops every surface and the current target, so pointers such as first must not
    // be used after this.
    sw_wide_configure(428, 54);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(g_wide_surf[0], nullptr);

    for (int base : {0, 320, 640, 960}) EXPECT_NE(sw_wide_set_target(base), nullptr) << base;
    EXPECT_EQ(sw_wide_set_target(160), nullptr) << "a fifth base gets no target";
    // The base is recorded even when no surface could be given, both here and with wide output off
    // below.
    EXPECT_EQ(g_wide_cur_base, 160);
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_set_target(40), nullptr);
    EXPECT_EQ(g_wide_cur_base, 40);
}

TEST_F(Surfaces, BackdropStretchCoversTheWideMargins) {
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
    // A 426-column surface holds 320 native columns between margins of 53, so unstretched column x
    // lands at 53 + x. Stretched, 320 columns spread over all 426, and 319 of them end near 319 *
    // 426 / 320 = 424.7, leaving column 425 uncovered.
    struct Case {
        int backdrop;
        int first, last;            // wide columns covered by a rectangle over 0..320
        int flat_first, flat_last;  // and by a flat one over 0..319 (not the full width)
    } cases[] = {{0, 53, 372, 53, 371}, {1, 0, 425, 0, 424}};
    for (const Case& c : cases) {
        sw_wide_clear(0, 0, 512, 0);
        g_test_backdrop = c.backdrop;
        // One column short of 320 on purpose: a full-width fill from the base reaches the margins
        // without the backdrop too, as the end of this test shows, and would hide the difference.
        sw_draw_flat_rect(0, 10, 319, 1, 0x03E0);
        for (int x = 0; x < 426; x++)
            ASSERT_EQ(wide_px(x, 10), (x >= c.flat_first && x <= c.flat_last) ? 0x03E0 : 0)
                << "backdrop " << c.backdrop << " x " << x;
        sw_wide_clear(0, 0, 512, 0);
        gpu_get_vram()[512] = 0x7C00;
        sw_set_color_modulation(128, 128, 128, 1);
        // The page value selects 15-bit texels starting at VRAM column 512, where the single blue
        // pixel was placed. Modulation by 128 leaves its colour unchanged.
        sw_draw_textured_rect_scaled(0, 20, 320, 1, 0, 0, 1, 1, 0, 0, 8 | 2 << 7);
        EXPECT_EQ(wide_px(c.first, 20), 0x7C00);
        EXPECT_EQ(wide_px(c.last, 20), 0x7C00);
        if (c.first > 0) {
            EXPECT_EQ(wide_px(c.first - 1, 20), 0);
        }
    }
    // A full-width fill from the base clears the margins too, stretched or not.
    g_test_backdrop = 0;
    sw_wide_clear(0, 0, 512, 0);
    sw_draw_flat_rect(0, 30, 320, 1, 0x001F);
    EXPECT_EQ(wide_px(0, 30), 0x001F);
    EXPECT_EQ(wide_px(425, 30), 0x001F);
    // Starting one column past the base is enough to lose the margin clearing, although the width
    // is still 320.
    sw_draw_flat_rect(1, 31, 320, 1, 0x001F);
    EXPECT_EQ(wide_px(0, 31), 0);
}

TEST_F(Surfaces, WideClearsReadOutsAndFeedback) {
    sw_wide_configure(426, 53);
    // The surface is named by its base, so it can be cleared before it becomes the target. Of the
    // 40 rows asked for, only 500 to 511 exist.
    sw_wide_clear(0, 500, 40, 0x0001);
    sw_wide_set_target(0);
    EXPECT_EQ(wide_px(0, 499), 0);
    EXPECT_EQ(wide_px(425, 511), 1);
    // With the last argument at 1 only the left margin, columns 0 to 52, is cleared. The right one
    // keeps its zero.
    sw_wide_clear_margins(0, 0, 10, 0x0002, 1);
    EXPECT_EQ(wide_px(52, 0), 2);
    EXPECT_EQ(wide_px(53, 0), 0);
    EXPECT_EQ(wide_px(425, 0), 0);

    std::vector<uint32_t> out(426 * 20);
    EXPECT_EQ(sw_render_wide_display(out.data(), 426 * 4, 0, 500, 20), 426 * 20);
    EXPECT_EQ(out[19 * 426], sw_pixel_to_argb(1)) << "rows past the surface repeat row 511";
    EXPECT_EQ(sw_render_wide_display(out.data(), 426 * 4, 320, 0, 1), 0);
    int w = -1, h = -1;
    std::vector<uint32_t> all(426 * 512);
    // A buffer one pixel too small is refused whole, and the width and height outputs stay
    // untouched.
    EXPECT_EQ(sw_wide_dump_full(all.data(), 426 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(sw_wide_dump_full(all.data(), 426 * 512, &w, &h, 0), 426 * 512);
    EXPECT_EQ(w, 426);
    EXPECT_EQ(h, 512);

    // Feedback from the surface of base 0 into that of base 320: bit 15 set, blend state restored.
    uint16_t* src = g_wide_cur;
    src[100 * 426 + 53 + 5] = 0x0010;
    src[100 * 426 + 53 + 6] = 0x0000;
    src[100 * 426 + 53 + 7] = 0x8000;
    sw_wide_set_target(320);
    sw_set_semi_transparency(1, 2);
    // Destination 325 is column 5 relative to base 320, so it lands at wide column 53 + 5, the
    // same place as in the source surface.
    sw_wide_feedback_rect(0, 5, 100, 325, 100, 3, 1, 128, 128, 128, 1, -1);
    EXPECT_EQ(wide_px(53 + 5, 100), 0x8010);
    EXPECT_EQ(wide_px(53 + 6, 100), 0) << "a transparent source pixel is skipped";
    EXPECT_EQ(wide_px(53 + 7, 100), 0x8000);
    EXPECT_EQ(g_semi_trans_enabled, 1);
    EXPECT_EQ(g_semi_trans_mode, 2);
    const uint32_t serial = g_write_serial;
    sw_wide_feedback_rect(320, 5, 100, 325, 100, 3, 1, 128, 128, 128, 1, -1);
    EXPECT_EQ(g_write_serial, serial) << "a copy onto the source surface does nothing";
}

}  // namespace
