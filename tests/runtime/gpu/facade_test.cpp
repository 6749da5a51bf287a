/*
 * Checks that the gr_ functions choose a renderer table, forward draws to its slots in the right
 * order and tell the texture-replacement session about changes to VRAM. Mock tables log each call
 * in g_calls as a slot number with arguments, and the session doubles log theirs in
 * g_test_hd_calls. The fixture selects the mock and then empties both logs, so a test sees just
 * its own calls. A table pointer has to be set before gr_set_backend, which is where the choice is
 * made. The last test looks at the real software table instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl_renderer.h"
#include "render/texture_replacement.h"
#include "render/vulkan_renderer.h"
#include "runtime/gpu/gpu_internal.h"

// Test doubles for the renderer getters, the texture-replacement session and the reference draws:
// this binary's own definitions, inactive unless a test switches them on.
const GpuRenderBackend* g_test_gl_table = nullptr;
const GpuRenderBackend* g_test_vk_table = nullptr;
// A null table stands for a renderer that is unavailable, and gr_set_backend then falls back to
// software.
const GpuRenderBackend* gl_backend_get() { return g_test_gl_table; }
const GpuRenderBackend* vk_backend_get() { return g_test_vk_table; }

int g_test_hd_active = 0;
int g_test_hd_dump = 0;
// Each record starts with a code for the function: 100 for an observed draw, 0 invalidate, 1 track
// upload, 2 begin upload, 3 begin copy and 4 end copy. The arguments follow in call order.
std::vector<std::vector<long long>> g_test_hd_calls;
void gpu_hd_textures_set_vram(uint16_t*) {}
int gpu_hd_textures_active() { return g_test_hd_active; }
int gpu_hd_textures_dump_enabled() { return g_test_hd_dump; }
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t rect[4], uint32_t window,
                                  int semi) {
    // The texel rectangle sits at positions 4 to 7, the texture window at 8 and the blending flag
    // at 9. TexelRectanglesOfTrianglesAndRects picks them out by these positions.
    g_test_hd_calls.push_back({100, texpage, clut_x, clut_y, rect[0], rect[1], rect[2], rect[3], window, semi});
}
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { g_test_hd_calls.push_back({0, x, y, w, h}); }
void gpu_hd_textures_track_upload(int x, int y, int w, int h) { g_test_hd_calls.push_back({1, x, y, w, h}); }
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { g_test_hd_calls.push_back({2, x, y, w, h}); }
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    g_test_hd_calls.push_back({3, sx, sy, dx, dy, w, h});
}
void gpu_hd_textures_end_copy() { g_test_hd_calls.push_back({4}); }

int g_test_source_calls = 0;
std::vector<int> g_test_source_pages;  // each textured triangle's page attribute, -1 untextured
int sw_draw_source_triangle(const int32_t*, const int32_t*, const uint32_t*, int, int, int, int,
                            const SourceTextureInfo* tex, uint32_t* cost) {
    // Returning 1 reports the triangle as drawn. The cost of 7 is an arbitrary marker that lets a
    // test see the value arrive at the caller.
    g_test_source_calls++;
    g_test_source_pages.push_back(tex ? tex->texpage : -1);
    *cost = 7;
    return 1;
}
int sw_draw_source_block(const SourceBlockRequest*, uint32_t* cost) {
    if (cost) *cost = 0;
    return 0;
}

namespace {

std::vector<std::vector<long long>> g_calls;  // slot number, then the arguments
int g_mock_scale = 1;
void rec(std::initializer_list<long long> v) { g_calls.emplace_back(v); }

// Slots not assigned here stay null through the empty initialiser, and
// AbsentOptionalSlotsAnswerZero depends on that. The lambdas capture nothing, as they must to
// become plain function pointers, and so they log to globals. The draw slots for triangles,
// rectangles and lines log just their number.
GpuRenderBackend make_mock(const char* name) {
    GpuRenderBackend t{};
    t.name = name;
    t.init = [](uint16_t*) { rec({1}); };
    t.set_scale = [](int s) { g_mock_scale = s; };
    t.scale = [] { return g_mock_scale; };
    t.set_texture_filter = [](int on) { return on; };
    t.texture_filter = [] { return 0; };
    t.set_semi_transparency = [](int e, int m) { rec({6, e, m}); };
    t.set_mask_bits = [](int s, int c) { rec({7, s, c}); };
    t.set_texture_window = [](uint32_t w) { rec({8, w}); };
    t.set_color_modulation = [](int r, int g, int b, int raw) { rec({9, r, g, b, raw}); };
    t.set_skip_field = [](int p) { rec({13, p}); };
    t.fill_rect = [](int x, int y, int w, int h, uint16_t c) { rec({14, x, y, w, h, c}); };
    t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) { rec({15, sx, sy, dx, dy, w, h}); };
    t.draw_flat_triangle = [](int, int, int, int, int, int, uint16_t) { rec({16}); };
    t.draw_gouraud_triangle = [](int, int, uint32_t, int, int, uint32_t, int, int, uint32_t) { rec({17}); };
    t.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                                  uint16_t) { rec({18}); };
    t.draw_shaded_textured_triangle = [](int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
                                         uint32_t, uint16_t, uint16_t, uint16_t, int) { rec({19}); };
    t.draw_flat_rect = [](int, int, int, int, uint16_t) { rec({20}); };
    t.draw_textured_rect = [](int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) { rec({21}); };
    t.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {
        rec({22});
    };
    t.draw_line = [](int, int, int, int, uint16_t) { rec({23}); };
    t.draw_shaded_line = [](int, int, uint32_t, int, int, uint32_t) { rec({24}); };
    t.render_display = [](uint32_t*, int, int, int, int w, int h) { return w * h; };
    t.render_display_hires = [](uint32_t*, int, int, int, int w, int h) { return w * h; };
    t.vram_write = [](int x, int y, uint16_t p) { rec({27, x, y, p}); };
    t.vram_read = [](int x, int y) -> uint16_t {
        rec({28, x, y});
        return 0;
    };
    t.vram_transfer_in = [](int x, int y, int w, int h, const uint16_t*) { rec({29, x, y, w, h}); };
    t.vram_transfer_out = [](int, int, int, int, uint16_t*) {};
    t.set_draw_area = [](int, int, int, int) {};
    t.get_draw_area = [](int* l, int* t2, int* r, int* b) {
        *l = 0;
        *t2 = 0;
        *r = 1023;
        *b = 511;
    };
    t.set_draw_offset = [](int, int) {};
    return t;
}

GpuRenderBackend g_mock = make_mock("mock");
// Adds the note and upload-bracket slots. When a table has the note slot, session events go
// through it and the session functions are not called directly.
GpuRenderBackend g_mock_rt = [] {
    GpuRenderBackend t = make_mock("mock-rt");
    t.hd_texture_note = [](int k, int a, int b, int c, int d, int e, int f) { rec({43, k, a, b, c, d, e, f}); };
    t.vram_upload_open = [](int open) { rec({44, open}); };
    return t;
}();

std::vector<long long> slots_called() {
    std::vector<long long> s;
    for (const auto& c : g_calls) s.push_back(c[0]);
    return s;
}

// Sets the registers so that rows of the given parity are skipped, or none for -1. Skipping needs
// interlace with 480 lines and drawing to the display turned off. With lcf at 0, the lowest bit of
// display_area_y is the parity that is skipped.
void set_skip_parity(int parity) {
    gpu_state().vertical_interlace = gpu_state().vres = parity >= 0 ? 1 : 0;
    gpu_state().draw_to_display = 0;
    gpu_state().lcf = 0;
    gpu_state().display_area_y = parity < 0 ? 0 : parity;
}

struct Facade : ::testing::Test {
    void SetUp() override {
        g_test_gl_table = &g_mock;
        g_test_vk_table = nullptr;
        g_mock_scale = 1;
        // Selecting a backend prints a line, which is captured here to keep it out of the test
        // output. The logs are cleared last because the selection itself may add entries.
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
        set_skip_parity(-1);
        g_calls.clear();
        g_test_hd_calls.clear();
    }
    void TearDown() override {
        set_skip_parity(-1);
        g_test_hd_active = g_test_hd_dump = 0;
        g_test_gl_table = g_test_vk_table = nullptr;
        // Goes back to the software table, so that the facade does not keep a mock selected after
        // the test.
        gr_set_backend(0);
    }
};

// gr_backend reports the renderer in use and not the one asked for: an unknown kind such as 7
// gives software without a message, while an unavailable one gives software with a message. The
// name in brackets comes from the table. The dash is written as its three UTF-8 bytes.
TEST(FacadeChoice, BackendSelectionAndFallbackLines) {
    struct Case {
        int kind;
        bool gl_available;
        int effective;
        const char* line;
    } cases[] = {
        {0, true, 0, ""},
        {7, true, 0, ""},
        {1, true, 1, "kestrivel: renderer = opengl (mock)\n"},
        {1, false, 0, "kestrivel: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {2, false, 0, "kestrivel: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
    };
    for (const Case& c : cases) {
        g_test_gl_table = c.gl_available ? &g_mock : nullptr;
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.kind;
        EXPECT_EQ(gr_backend(), c.effective) << c.kind;
    }
    EXPECT_EQ(gr_wide_supported(), 1) << "the software table renders wide surfaces";
    g_test_gl_table = nullptr;
    gr_set_backend(0);
}

TEST_F(Facade, SkipFieldIsResentAfterEveryTableChangeAndInit) {
    // The parity goes out before the first draw and is not repeated for the second, hence one call
    // to slot 13 followed by two to slot 23.
    set_skip_parity(0);
    gr_draw_line(0, 0, 1, 1, 0);
    gr_draw_line(0, 0, 1, 1, 0);
    EXPECT_EQ(slots_called(), (std::vector<long long>{13, 23, 23}));
    EXPECT_EQ(g_calls[0][1], 0);

    for (void (*reset)() :
         {+[] { gr_set_backend(1); }, +[] { gr_refresh_backend(); }, +[] { gr_init(gpu_state().vram); }}) {
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
        // Cleared after the reset, because gr_init calls the table's init slot and that call is
        // logged too.
        g_calls.clear();
        gr_draw_flat_rect(0, 0, 1, 1, 0);
        EXPECT_EQ(slots_called(), (std::vector<long long>{13, 20})) << "same parity is sent again";
    }
}

TEST_F(Facade, FillsAreSplitIntoRowsWhileAFieldIsSkipped) {
    struct Case {
        int parity, y, h;
        std::vector<long long> rows;
    } cases[] = {{1, 3, 5, {4, 6}}, {0, 3, 5, {3, 5, 7}}, {1, 510, 4, {510, 0}}, {-1, 3, 5, {3}}};
    for (const Case& c : cases) {
        set_skip_parity(c.parity);
        g_calls.clear();
        gr_fill_rect(16, c.y, 32, c.h, 0x1234);
        std::vector<long long> rows;
        for (const auto& call : g_calls) {
            ASSERT_EQ(call[0], 14);
            EXPECT_EQ(call[4], c.parity < 0 ? c.h : 1);
            rows.push_back(call[2]);
        }
        EXPECT_EQ(rows, c.rows) << "parity " << c.parity << " y " << c.y;
    }
}

// An optional slot that is null answers 0 or a null pointer, and nothing else in the table is
// called in its place.
TEST_F(Facade, AbsentOptionalSlotsAnswerZero) {
    EXPECT_EQ(gr_set_dither(1), 0);
    EXPECT_EQ(gr_set_depth_triangle(1, 1, 1, 1), 0);
    EXPECT_EQ(gr_render_wide_display(nullptr, 0, 0, 0, 10), 0);
    EXPECT_EQ(gr_wide_dump_full(nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    EXPECT_EQ(gr_wide_supported(), 0);
    EXPECT_EQ(gr_display_mode_changed(), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Facade, ReferencePathOnlyForSoftwareAtScaleOne) {
    const int32_t xs[3] = {0, 4, 0}, ys[3] = {0, 0, 4};
    const uint32_t cs[3] = {0, 0, 0};
    uint32_t cost = 0;
    // Counts from zero so that the final value of 1 proves that the two refused attempts never
    // reached the double.
    g_test_source_calls = 0;
    EXPECT_EQ(gr_draw_source_triangle(xs, ys, cs, 0, 0, 0, 0, nullptr, &cost), 0) << "OpenGL table";
    gr_set_backend(0);
    gr_init(gpu_state().vram);
    gr_set_scale(2);
    EXPECT_EQ(gr_draw_source_triangle(xs, ys, cs, 0, 0, 0, 0, nullptr, &cost), 0) << "software at scale 2";
    gr_set_scale(1);
    EXPECT_EQ(gr_draw_source_triangle(xs, ys, cs, 0, 0, 0, 0, nullptr, &cost), 1);
    EXPECT_EQ(cost, 7u);
    EXPECT_EQ(g_test_source_calls, 1);
}

TEST_F(Facade, OverwritesAreReportedClippedAndNeverForEmptyRects) {
    g_test_hd_active = 1;
    // The corners span x -10 to 20 and y 5 to 30. Clipped at the left edge, and with both ends
    // included, that is 21 columns from 0 and 26 rows from 5. The rectangle after it has zero
    // width and must leave no record.
    gr_draw_flat_triangle(-10, 5, 20, 5, 0, 30, 0);
    gr_draw_flat_rect(5, 5, 0, 4, 0);
    gr_vram_write(3, 4, 0x1FFFF);
    ASSERT_EQ(g_test_hd_calls.size(), 2u);
    EXPECT_EQ(g_test_hd_calls[0], (std::vector<long long>{0, 0, 5, 21, 26}));
    EXPECT_EQ(g_test_hd_calls[1], (std::vector<long long>{0, 3, 4, 1, 1}));
    EXPECT_EQ(g_calls.back(), (std::vector<long long>{27, 3, 4, 0xFFFF})) << "pixel narrowed to 16 bits";
}

TEST_F(Facade, UploadBracketsAndCopyNotesGoThroughTheTable) {
    g_test_gl_table = &g_mock_rt;
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    testing::internal::GetCapturedStdout();
    g_test_hd_active = 1;
    g_calls.clear();
    uint16_t px[4] = {};
    gr_vram_upload_begin(1, 2, 2, 2);
    gr_vram_upload_commit(1, 2, 2, 2, px);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    // Each transfer is framed by notes: kind 2 before an upload and 1 after it, both inside the
    // open and close calls of slot 44, then kind 3 before a copy and 4 after it. The kinds equal
    // the codes of the session doubles, but the copy note puts destination and size first and the
    // source last, so 1,2 to 3,4 becomes 3, 4, 5, 6, 1, 2.
    const std::vector<std::vector<long long>> expected = {
        {44, 1}, {43, 2, 1, 2, 2, 2, 0, 0}, {29, 1, 2, 2, 2},       {43, 1, 1, 2, 2, 2, 0, 0},
        {44, 0}, {43, 3, 3, 4, 5, 6, 1, 2}, {15, 1, 2, 3, 4, 5, 6}, {43, 4, 0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(g_calls, expected);
    EXPECT_TRUE(g_test_hd_calls.empty());
}

TEST_F(Facade, SessionCallsWithoutNoteSlotAndVulkanSync) {
    g_test_vk_table = &g_mock;
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrivel: renderer = vulkan (mock)\n");
    g_test_hd_active = 1;
    g_calls.clear();
    // This table has no note slot, so the session functions are called directly, with the source
    // first. On the Vulkan path the copy must also have a VRAM read on either side of it, which
    // are the two calls to slot 28.
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(slots_called(), (std::vector<long long>{28, 15, 28}));
    EXPECT_EQ(g_test_hd_calls, (std::vector<std::vector<long long>>{{3, 1, 2, 3, 4, 5, 6}, {4}}));
}

TEST_F(Facade, TexelRectanglesOfTrianglesAndRects) {
    g_test_vk_table = &g_mock;
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    testing::internal::GetCapturedStdout();
    // Dumping alone is enough for draws to be observed; the session is not marked active here.
    g_test_hd_dump = 1;
    gr_set_texture_window(0x12345);
    gr_set_semi_transparency(1, 2);
    struct Case {
        const char* what;
        bool perspective;
        int u0, u1, u2;
        std::vector<long long> rect;
    } cases[] = {
        {"affine drops the far texel", false, 0, 16, 0, {0, 0, 15, 15}},
        {"perspective keeps it", true, 0, 16, 0, {0, 0, 16, 16}},
        {"crossing 256 gives the whole axis", false, 250, 260, 250, {0, 0, 255, 15}},
    };
    for (const Case& c : cases) {
        g_test_hd_calls.clear();
        gr_set_perspective_triangle(c.perspective ? 1 : 0, 1.0f, 1.0f, 1.0f);
        // v runs from 0 to 16 in each case, so its far end is 15 for the affine triangles and 16
        // for the perspective one. Where u runs from 250 to 260 it leaves the 256-texel page, and
        // the rectangle takes the full range 0 to 255 on that axis.
        gr_draw_textured_triangle(0, 0, c.u0, 0, 16, 0, c.u1, 0, 0, 16, c.u2, 16, 32, 480, 0x1A5);
        ASSERT_EQ(g_test_hd_calls.size(), 1u) << c.what;
        const std::vector<long long>& call = g_test_hd_calls[0];
        EXPECT_EQ(std::vector<long long>(call.begin() + 4, call.begin() + 8), c.rect) << c.what;
        EXPECT_EQ(call[1], 0x1A5);
        EXPECT_EQ(call[8], 0x12345);
        EXPECT_EQ(call[9], 1);
    }
    g_test_hd_calls.clear();
    // Eight by four texels from 10,20 end at 17,23. The scaled call runs u from 18 down to 10 with
    // the end left out, so it touches 11 to 18, and the rectangle is still reported with its
    // smaller edge first.
    gr_draw_textured_rect(0, 0, 8, 4, 10, 20, 0, 0, 0);
    gr_draw_textured_rect_scaled(0, 0, 8, 4, 18, 20, 10, 24, 0, 0, 0);  // mirrored in u
    ASSERT_EQ(g_test_hd_calls.size(), 2u);
    EXPECT_EQ(std::vector<long long>(g_test_hd_calls[0].begin() + 4, g_test_hd_calls[0].begin() + 8),
              (std::vector<long long>{10, 20, 17, 23}));
    EXPECT_EQ(std::vector<long long>(g_test_hd_calls[1].begin() + 4, g_test_hd_calls[1].begin() + 8),
              (std::vector<long long>{11, 20, 18, 23}));
}

}  // namespace

namespace {

// Reads the table as an array of pointers, which works only while each member, the name at index 0
// included, is one pointer wide. A new member shifts the indices behind it, and with them the slot
// numbers used here and in the mocks.
TEST(BackendTable, SoftwareTableFillsTheRequiredSlots) {
    const void* const* slots = reinterpret_cast<const void* const*>(&SW_BACKEND);
    EXPECT_STREQ(SW_BACKEND.name, "software");
    for (int slot = 1; slot < 47; slot++) {
        // Dithering (slot 12) is the software renderer's too, as the console dithers.
        const bool absent_by_design = slot == 13 || (slot >= 42 && slot <= 44) || slot == 46;
        if (gpu_backend_slot_required(slot)) {
            EXPECT_NE(slots[slot], nullptr) << "required slot " << slot;
        }
        // Works in both directions: a slot outside the list must be filled, and one on the list
        // must be null. Filling or emptying a slot therefore means changing the list as well.
        EXPECT_EQ(slots[slot] == nullptr, absent_by_design) << "slot " << slot;
    }
}

}  // namespace
