// The OpenGL renderer's decisions that need no GPU: the internal scale it can afford and the
// high-resolution window, the switches that steer them, the queue of CPU-written rectangles and the
// coherence ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_scale_plan.h"

namespace {

constexpr uint64_t kMiB = 1048576;

TEST(GlScalePlan, FullSurfaceAndHighResolutionWindow) {
    // VRAM is 1024 by 512, so a texture limit of 2048 allows the full surface 2x and 16384 allows
    // 16x. The window results fit a width of 512 instead: 2048 gives 4x, 4096 gives 8x and 16384
    // gives 32x. At 1000 that is below 2x, so even a forced window stays off.
    struct Case {
        const char* name;
        int requested, max_dim;
        uint64_t budget;
        GlHiresWindowMode window;
        // hr is the scale of the VRAM surface and out the scale of what is shown; they differ only
        // while the window is on. The reason is a set of bits, 7 being all three causes, and stays
        // 0 when the window reaches the requested scale. The 512 MiB row fits 8 bytes a pixel: 11x
        // needs 484 MiB, 12x would need 576.
        int hr, out, reason, hiw;
        std::string notice;
    } cases[] = {
        {"scale 1 never clamps nor opens the window", 1, 2048, 2048 * kMiB, GL_HIW_FORCE, 1, 1, 0, 0, ""},
        {"4x fits", 4, 16384, 2048 * kMiB, GL_HIW_AUTO, 4, 4, 0, 0, ""},
        {"a 2048 limit keeps VRAM at 1x and shows 4x in the window", 4, 2048, 2048 * kMiB, GL_HIW_AUTO, 1, 4, 0, 1,
         "GL internal scale 4x: the full-VRAM surface stops at 2x here (GPU max texture 2048, budget 2048 MiB); "
         "keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"},
        {"the same without the window clamps", 4, 2048, 2048 * kMiB, GL_HIW_OFF, 2, 2, GL_CLAMP_TEXTURE_LIMIT, 0,
         "GL internal scale 4x clamped to 2x (texture limit ; GPU max texture 2048, budget 2048 MiB)"},
        {"48x on a 16384 limit: the window at 32x", 48, 16384, 2048 * kMiB, GL_HIW_AUTO, 1, 32, GL_CLAMP_TEXTURE_LIMIT,
         1,
         "GL internal scale 48x: the full-VRAM surface stops at 16x here (GPU max texture 16384, budget 2048 MiB); "
         "keeping VRAM at 1x and the displayed area at 32x (high-resolution window)"},
        {"48x without the window: all three reasons", 48, 16384, 2048 * kMiB, GL_HIW_OFF, 16, 16, 7, 0,
         "GL internal scale 48x clamped to 16x (texture limit memory budget ceiling ; GPU max texture 16384, budget "
         "2048 MiB)"},
        {"no budget: only the texture limit", 16, 16384, 0, GL_HIW_OFF, 16, 16, 0, 0, ""},
        {"a 512 MiB budget", 16, 16384, 512 * kMiB, GL_HIW_OFF, 11, 11, GL_CLAMP_MEMORY_BUDGET, 0,
         "GL internal scale 16x clamped to 11x (memory budget ; GPU max texture 16384, budget 512 MiB)"},
        {"forced window with a scale that fits", 4, 16384, 2048 * kMiB, GL_HIW_FORCE, 1, 4, 0, 1,
         "GL internal scale 4x: the full-VRAM surface stops at 4x here (GPU max texture 16384, budget 2048 MiB); "
         "keeping VRAM at 1x and the displayed area at 4x (high-resolution window)"},
        {"a 4096 limit: 4x surface, 8x window", 8, 4096, 2048 * kMiB, GL_HIW_AUTO, 1, 8, 0, 1,
         "GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 MiB); "
         "keeping VRAM at 1x and the displayed area at 8x (high-resolution window)"},
        {"a window that does not reach 2x stays off", 4, 1000, 2048 * kMiB, GL_HIW_FORCE, 1, 1, GL_CLAMP_TEXTURE_LIMIT,
         0, "GL internal scale 4x clamped to 1x (texture limit ; GPU max texture 1000, budget 2048 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlScalePlan p = gl_plan_scale(c.requested, c.max_dim, c.budget, c.window);
        EXPECT_EQ(p.hr_scale, c.hr);
        EXPECT_EQ(p.out_scale, c.out);
        EXPECT_EQ(p.reason, c.reason);
        EXPECT_EQ(p.hiw, c.hiw);
        // Compared word for word, spacing included. The text is empty when the request is met on
        // the full surface.
        EXPECT_EQ(p.notice, c.notice);
    }
}

TEST(GlScalePlan, EnvironmentValues) {
    // The value can only lower a known driver limit: 32768 against 16384 stays 16384. Leading
    // spaces and trailing text are tolerated, zero or negative numbers are ignored, and with no
    // driver limit (0) the value stands alone.
    struct {
        const char* value;
        int driver, want;
    } dims[] = {
        {nullptr, 16384, 16384}, {"2048", 16384, 2048}, {"  4096x", 16384, 4096}, {"32768", 16384, 16384},
        {"0", 16384, 16384},     {"-5", 16384, 16384},  {"abc", 16384, 16384},    {"512", 0, 512},
    };
    for (const auto& c : dims) EXPECT_EQ(gl_apply_max_dim(c.value, c.driver), c.want) << (c.value ? c.value : "unset");
    // Stricter than the texture limit: a leading space or a unit suffix makes the whole value fall
    // back to 2048 MiB. A plain 0 is kept and means no memory limit. The nine-digit row needs a
    // 64-bit product, and the ten-digit one falls back to the default.
    struct {
        const char* value;
        uint64_t want;
    } budgets[] = {
        {nullptr, 2048 * kMiB},
        {"", 2048 * kMiB},
        {"0", 0},
        {"512", 512 * kMiB},
        {"512MB", 2048 * kMiB},
        {" 512", 2048 * kMiB},
        {"16777217", 16777217 * kMiB},
        {"167772161", 167772161 * kMiB},
        {"1677721610", 2048 * kMiB},
    };
    for (const auto& c : budgets) EXPECT_EQ(gl_parse_vram_budget(c.value), c.want) << (c.value ? c.value : "unset");
    // The leading 1 decides; the text after it does not matter.
    EXPECT_EQ(gl_parse_hires_window("1yes"), GL_HIW_FORCE);
    EXPECT_EQ(gl_parse_hires_window("0"), GL_HIW_OFF);
    EXPECT_EQ(gl_parse_hires_window("auto"), GL_HIW_AUTO);
    EXPECT_EQ(gl_parse_hires_window(nullptr), GL_HIW_AUTO);
}

// Without a pipeline nothing is uploaded: the queue shows how rectangles merge.
std::vector<std::string> queue() {
    std::vector<std::string> out;
    // Both corners are inclusive, so 0,0-15,15 is 16 pixels each way.
    for (int i = 0; i < s_up_nrects; i++)
        out.push_back(std::to_string(s_up_rects[i].x0) + "," + std::to_string(s_up_rects[i].y0) + "-" +
                      std::to_string(s_up_rects[i].x1) + "," + std::to_string(s_up_rects[i].y1));
    return out;
}

TEST(GlUploadQueue, RectanglesMergeWhereTheyTouch) {
    struct Rect {
        int x0, y0, x1, y1;
    };
    // Because corners are inclusive, columns 15 and 16 touch and merge into one rectangle, while
    // 15 and 17 leave column 16 uncovered and stay apart. Containment merges in either order, and
    // a rectangle whose right edge lies before its left queues nothing.
    struct Case {
        const char* name;
        std::vector<Rect> added;
        std::vector<std::string> queued;
    } cases[] = {
        {"touching side by side", {{0, 0, 15, 15}, {16, 0, 31, 15}}, {"0,0-31,15"}},
        {"a one-column gap", {{0, 0, 15, 15}, {17, 0, 31, 15}}, {"0,0-15,15", "17,0-31,15"}},
        {"touching one above the other", {{8, 0, 23, 9}, {8, 10, 23, 20}}, {"8,0-23,20"}},
        {"inside a queued one", {{0, 0, 31, 31}, {4, 4, 8, 8}}, {"0,0-31,31"}},
        {"covering a queued one", {{4, 4, 8, 8}, {0, 0, 31, 31}}, {"0,0-31,31"}},
        {"clamped to VRAM", {{1000, 500, 1100, 600}}, {"1000,500-1023,511"}},
        {"empty", {{5, 5, 4, 9}}, {}},
    };
    s_raster_ok = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queue is shared by the whole backend, so what an earlier row left would otherwise
        // merge with this one.
        s_up_nrects = 0;
        for (const Rect& r : c.added) up_add(r.x0, r.y0, r.x1, r.y1);
        EXPECT_EQ(queue(), c.queued);
    }
}

TEST(GlUploadQueue, SeventeenthDisjointRectangleCollapsesWithoutAPipeline) {
    s_raster_ok = 0;
    s_up_nrects = 0;
    // Each rectangle is 4 wide and 1 high, stepping 20 right and 2 down, so no two touch. The
    // seventeenth finds the queue full with nothing to upload through, and everything becomes one
    // bounding box, up to 16 * 20 + 3 = 323 and 16 * 2 = 32. No written pixel is lost, at the
    // price of covering unwritten ones.
    for (int i = 0; i < 17; i++) up_add(i * 20, i * 2, i * 20 + 3, i * 2);
    EXPECT_EQ(queue(), std::vector<std::string>{"0,0-323,32"});
}

TEST(GlUploadQueue, TransfersSplitWhereTheyWrap) {
    s_raster_ok = 0;
    s_up_nrects = 0;
    // Four columns fit before x 1024 and 12 wrap to 0-11; two rows fit before y 512 and 14 wrap to
    // 0-13. That makes four pieces, none touching another.
    up_add_transfer(1020, 510, 16, 16);
    EXPECT_EQ(queue(), (std::vector<std::string>{"1020,510-1023,511", "0,510-11,511", "1020,0-1023,13", "0,0-11,13"}));
    s_up_nrects = 0;
    up_add_transfer(-4, 0, 8, 1);  // x 1020 after wrapping
    EXPECT_EQ(queue(), (std::vector<std::string>{"1020,0-1023,0", "0,0-3,0"}));
    s_up_nrects = 0;
    up_add_transfer(0, 0, 0, 4);
    up_add_transfer(0, 0, 2000, 600);  // capped at the whole VRAM
    EXPECT_EQ(queue(), std::vector<std::string>{"0,0-1023,511"});
}

TEST(GlCoherenceRing, RecordsMarkPresentTilesByKind) {
    // Each present tile is 16 by 16 pixels, with one 64-bit word per row and one bit per column.
    // The copy from x 1000 is cut at the VRAM edge and marks columns 62 and 63 in rows 1 and 2.
    // The fill ends at x 16 inclusive, so it reaches column 1 as well. The two kinds that mark
    // nothing have -1 for their rows.
    struct Case {
        int kind, x0, y0, x1, y1;
        int first_row, last_row;
        uint64_t columns;
    } cases[] = {
        {COH_COPY_SRC, 0, 0, 15, 15, -1, -1, 0},
        {COH_ENSURE, 0, 0, 1023, 511, -1, -1, 0},
        {COH_COPY, 1000, 20, 2000, 40, 1, 2, ~0ull << 62},
        {COH_FILL, 0, 0, 16, 15, 0, 0, 3},
        {COH_FLUSH, 1023, 511, 1023, 511, 31, 31, 1ull << 63},
        {COH_DRAW, -10, -10, 5, 5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (uint64_t& row : s_present_dirty) row = 0;
        const uint64_t before = s_probe_dirty_marks;
        coh_record(c.kind, c.x0, c.y0, c.x1, c.y1);
        for (int row = 0; row < 32; row++)
            EXPECT_EQ(s_present_dirty[row], row >= c.first_row && row <= c.last_row ? c.columns : 0u) << row;
        // The counter rises once for a record that marks tiles, however many tiles that is.
        EXPECT_EQ(s_probe_dirty_marks - before, c.first_row >= 0 ? 1u : 0u);
        GlCoherenceRecord r{};
        ASSERT_TRUE(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &r));
        EXPECT_EQ(r.kind, c.kind);
        // The record keeps the coordinates as they were passed, 2000 for the copy, although the
        // marks are cut to VRAM.
        EXPECT_EQ(r.x1, c.x1);
    }
}

TEST(GlCoherenceRing, KeepsTheLast65536Records) {
    while (gl_renderer_coh_total() < 65540) coh_record(COH_UPLOAD, 1, 2, 3, 4);
    // The count carries over from earlier tests, but it is at least 65540 here, so subtracting
    // 65537 cannot wrap. Valid numbers run from total - 65536 to total - 1.
    const uint64_t total = gl_renderer_coh_total();
    GlCoherenceRecord r{};
    EXPECT_TRUE(gl_renderer_coh_get(total - 65536, &r));
    EXPECT_FALSE(gl_renderer_coh_get(total - 65537, &r));
    EXPECT_FALSE(gl_renderer_coh_get(total, &r));
}

// Before any context the backend records the state it will need, keeps the CPU copy at 1x and
// leaves every pixel to the software renderer.
TEST(GlBackendState, SettersRecordAndReachTheSoftwareRenderer) {
    // Static because the backend goes on using this memory after init, and one MiB is a lot for a
    // stack.
    static uint16_t vram[1024 * 512];
    GL_BACKEND.init(vram);
    struct {
        int requested, recorded;
    } scales[] = {{0, 1}, {-5, 1}, {1, 1}, {4, 4}, {40, 32}};
    for (const auto& c : scales) {
        // Set to 2 first, so that the 1 checked below must come from the backend's call. The
        // request itself is held between 1 and 32.
        sw_renderer_set_scale(2);
        GL_BACKEND.set_scale(c.requested);
        EXPECT_EQ(s_req_scale, c.recorded) << c.requested;
        EXPECT_EQ(sw_renderer_scale(), 1);
    }
    struct {
        int mode, recorded, software;
    } filters[] = {{7, 0, 1}, {-1, 0, 1}, {2, 2, 1}, {0, 0, 0}};
    // An unknown mode is recorded as 0, while the software renderer gets 1 for each nonzero
    // request in the table. The last row leaves filtering off in both.
    for (const auto& c : filters) {
        EXPECT_EQ(GL_BACKEND.set_texture_filter(c.mode), c.recorded) << c.mode;
        EXPECT_EQ(GL_BACKEND.texture_filter(), c.recorded);
        EXPECT_EQ(sw_texture_filter(), c.software);
    }
    struct {
        int field, recorded;
    } fields[] = {{-3, -1}, {6, 0}, {5, 1}, {-1, -1}};
    // A negative field means skip none and is stored as -1; otherwise the lowest bit picks the
    // field, so 6 gives 0 and 5 gives 1. The last row switches skipping off again before anything
    // is drawn.
    for (const auto& c : fields) {
        GL_BACKEND.set_skip_field(c.field);
        EXPECT_EQ(s_skip_field, c.recorded) << c.field;
    }
    GL_BACKEND.set_mask_bits(1, 5);
    EXPECT_EQ(s_mask_set, 1);
    EXPECT_EQ(s_mask_check, 1);
    // Cleared before drawing: with the mask bit set, the rectangle's 0x0421 would be stored as
    // 0x8421.
    GL_BACKEND.set_mask_bits(0, 0);
    // Four fields of five bits from the lowest up: mask x 1, mask y 1, offset x 3, offset y 31.
    GL_BACKEND.set_texture_window(0x000F8C21u);
    EXPECT_EQ(s_tw_mask_x, 1);
    EXPECT_EQ(s_tw_mask_y, 1);
    EXPECT_EQ(s_tw_off_x, 3);
    EXPECT_EQ(s_tw_off_y, 31);
    GL_BACKEND.set_semi_transparency(1, 7);
    EXPECT_EQ(s_semi_mode, 3);
    GL_BACKEND.set_semi_transparency(0, 0);

    // With no pipeline ready, both draws must land in the CPU copy, where they are read back
    // directly, through vram_read and through the display path.
    s_raster_ok = 0;
    GL_BACKEND.fill_rect(16, 16, 16, 4, 0x1234);
    GL_BACKEND.draw_flat_rect(40, 40, 2, 2, 0x0421);
    EXPECT_EQ(vram[17 * 1024 + 20], 0x1234);
    EXPECT_EQ(vram[41 * 1024 + 41], 0x0421);
    EXPECT_EQ(GL_BACKEND.vram_read(20, 17), 0x1234);
    uint32_t px = 0;
    EXPECT_EQ(GL_BACKEND.render_display(&px, 4, 41, 41, 1, 1), 1);
    EXPECT_EQ(px, sw_pixel_to_argb(0x0421));
}

// A 24-bit pixel takes one and a half 16-bit words; the band stops at the VRAM edge and grows to
// cover every displayed area.
TEST(GlDepth24Band, CoversTheDisplayedWords) {
    gpu_init();
    // The range writes set up the size: (0xC60 - 0x260) / 8 = 320 pixels across and 0x100 - 0x10 =
    // 240 lines. At 24 bits, 320 pixels take 480 words, hence a right edge of 479.
    gpu_write_gp1(0x08000011u);  // 320x240, 24-bit
    gpu_write_gp1(0x06C60260u);
    gpu_write_gp1(0x07040010u);
    struct {
        // The low ten bits are x and the next nine are y: 0x40064 is x 100, y 256. Its area,
        // 100-579 by 256-495, joined with the previous 1000-1023 by 0-239, gives 100-1023 by
        // 0-495.
        uint32_t origin;  // GP1 05h
        bool fresh;
        int x0, y0, x1, y1;
    } cases[] = {
        {0x00000000u, true, 0, 0, 479, 239},
        {0x000003E8u, true, 1000, 0, 1023, 239},
        {0x00040064u, false, 100, 0, 1023, 495},  // at 100,256: the union with the band before
        {0x0007FC00u, true, 0, 511, 479, 511},   // at row 511: one row left
    };
    for (const auto& c : cases) {
        // A default rectangle counts as no band yet; if it were joined as the point 0,0, the
        // second row could not start at x 1000.
        if (c.fresh) s_d24_skip_fb = GlRect{};
        gpu_write_gp1(0x05000000u | c.origin);
        depth24_mark_scanout_band();
        EXPECT_EQ(s_d24_skip_fb.x0, c.x0) << std::hex << c.origin;
        EXPECT_EQ(s_d24_skip_fb.y0, c.y0);
        EXPECT_EQ(s_d24_skip_fb.x1, c.x1);
        EXPECT_EQ(s_d24_skip_fb.y1, c.y1);
    }
}

}  // namespace
