// GP0 front end: what each polygon, line and rectangle command hands to the renderer table.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"

// Feeds raw GP0 command words to the GPU and compares the renderer calls that come out with
// expected lists. A copy of the software table has its draw slots and three state slots replaced
// by functions that append to one shared list, g_rec. The fixture installs that copy through this
// pointer before it selects backend 1, and takes it out again after each test. Tests either send a
// packet and read the draw entries, or inspect g_rec directly when state calls matter. GPU state
// such as texture page, offset and area carries over between packets within a test.
extern const GpuRenderBackend* g_test_gl_table;  // facade_test.cpp

// Precision store of these tests: vertex words 1, 3 and 5 of a packet at kPacket have depths
// 100, 200 and 400.
constexpr uint32_t kPacket = 0x80010000u;
// Stands in for the precision lookup that the GPU code links to. The key is compared with the
// packet address cut to a word-aligned offset in 2 MB, so 0x80010000 becomes 0x010000, and key
// 0x01000C gives i = 3 and depth 200. The two coordinate outputs are never written.
int gte_precision_load_word(uint32_t key, uint32_t, int32_t*, int32_t*, uint16_t* z) {
    const uint32_t base = kPacket & 0x1FFFFCu;
    if (key < base || key > base + 64) return 0;
    static const uint16_t kDepth[8] = {0, 100, 0, 200, 0, 400, 0, 0};
    const uint32_t i = (key - base) / 4;
    // A zero in the table means "no depth stored", so words 0, 2, 4, 6 and 7 report a miss.
    if (i >= 8 || !kDepth[i]) return 0;
    if (z) *z = kDepth[i];
    return 1;
}

namespace {

// Global because the recording lambdas must convert to plain function pointers and so cannot
// capture anything. Doubles hold 32-bit colours, coordinates and float weights exactly, which lets
// whole calls be compared with ==.
std::vector<std::vector<double>> g_rec;  // slot name code, then arguments
void rec(std::initializer_list<double> v) { g_rec.emplace_back(v); }

// State calls have codes below kFlatTri and draw calls start at it; draws() separates the two by
// that order, so a new code must keep to its side.
constexpr double kSemi = 6, kMod = 9, kPersp = 12, kFlatTri = 16, kGour = 17, kTexTri = 18, kShTex = 19, kRect = 20,
                 kTexRect = 21, kTexRectScaled = 22, kLine = 23, kShLine = 24;

// Slots not replaced here keep the software backend's functions and leave no trace in g_rec.
GpuRenderBackend make_recorder() {
    GpuRenderBackend t = SW_BACKEND;
    t.name = "recorder";
    t.set_semi_transparency = [](int e, int m) { rec({kSemi, double(e), double(m)}); };
    t.set_color_modulation = [](int r, int g, int b, int raw) {
        rec({kMod, double(r), double(g), double(b), double(raw)});
    };
    t.set_perspective_triangle = [](int e, float a, float b, float c) { rec({kPersp, double(e), a, b, c}); };
    t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        rec({kFlatTri, double(x0), double(y0), double(x1), double(y1), double(x2), double(y2), double(c)});
    };
    t.draw_gouraud_triangle = [](int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                 uint32_t c2) {
        rec({kGour, double(x0), double(y0), double(c0), double(x1), double(y1), double(c1), double(x2), double(y2),
             double(c2)});
    };
    // Texture coordinates and the first two 16-bit arguments are left out of the record, so a test
    // on this slot sees only corner positions and the page.
    t.draw_textured_triangle = [](int x0, int y0, int, int, int x1, int y1, int, int, int x2, int y2, int, int,
                                  uint16_t, uint16_t, uint16_t page) {
        rec({kTexTri, double(x0), double(y0), double(x1), double(y1), double(x2), double(y2), double(page)});
    };
    t.draw_shaded_textured_triangle = [](int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
                                         uint32_t, uint16_t, uint16_t, uint16_t, int) { rec({kShTex}); };
    t.draw_flat_rect = [](int x, int y, int w, int h, uint16_t c) {
        rec({kRect, double(x), double(y), double(w), double(h), double(c)});
    };
    t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, uint16_t, uint16_t, uint16_t page) {
        rec({kTexRect, double(x), double(y), double(w), double(h), double(u), double(v), double(page)});
    };
    t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t, uint16_t,
                                     uint16_t) {
        rec({kTexRectScaled, double(x), double(y), double(w), double(h), double(u0), double(v0), double(u1),
             double(v1)});
    };
    t.draw_line = [](int x0, int y0, int x1, int y1, uint16_t) {
        rec({kLine, double(x0), double(y0), double(x1), double(y1)});
    };
    t.draw_shaded_line = [](int, int, uint32_t, int, int, uint32_t) { rec({kShLine}); };
    return t;
}

GpuRenderBackend g_recorder = make_recorder();

// The masks keep a negative x out of the y half: vtx(-512, 0) is 0x0000FE00, not 0xFFFFFE00.
uint32_t vtx(int x, int y) { return static_cast<uint32_t>(y & 0xFFFF) << 16 | static_cast<uint32_t>(x & 0xFFFF); }

struct FrontEnd : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        g_test_gl_table = &g_recorder;
        // Swallows whatever selecting the backend prints; the captured text is thrown away.
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
        gpu_init();
        full_draw_area();
        // Comes last so that calls recorded during setup do not count as a test's own.
        g_rec.clear();
    }
    void TearDown() override {
        gpu_texture_correction_set(0);
        g_test_gl_table = nullptr;
        gr_set_backend(0);
        GpuFixture::TearDown();
    }
    // Draw calls only, without the state calls.
    static std::vector<std::vector<double>> draws() {
        std::vector<std::vector<double>> d;
        for (const auto& r : g_rec)
            if (r[0] >= kFlatTri) d.push_back(r);
        return d;
    }
    // Clears the list first, so the result belongs to this packet alone, while GPU state set by
    // earlier packets still applies.
    static std::vector<std::vector<double>> run(std::initializer_list<uint32_t> words) {
        g_rec.clear();
        gp0(words);
        return draws();
    }
};

using Calls = std::vector<std::vector<double>>;

// Polygons and lines are dropped by extent: -512 to 511 is 1023 and passes, -512 to 512 is 1024
// and does not. Rectangles instead have their size masked, so 1025 & 0x3FF draws a width of 1 and
// 1024 & 0x3FF leaves 0, which draws nothing.
TEST_F(FrontEnd, SizeLimitsOfTrianglesLinesAndRectangles) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        Calls expect;
    } cases[] = {
        {"triangle 1024 across", {0x20000000, vtx(-512, 0), vtx(512, 0), vtx(0, 10)}, {}},
        {"triangle 1023 across",
         {0x20000000, vtx(-512, 0), vtx(511, 0), vtx(0, 10)},
         {{kFlatTri, -512, 0, 511, 0, 0, 10, 0}}},
        {"triangle 512 down", {0x20000000, vtx(0, -256), vtx(10, 0), vtx(0, 256)}, {}},
        {"line 1024 across", {0x40000000, vtx(-512, 0), vtx(512, 0)}, {}},
        {"line 1023 across", {0x40000000, vtx(-512, 0), vtx(511, 0)}, {{kLine, -512, 0, 511, 0}}},
        {"rect 1024 x 32: the width keeps 10 bits", {0x60000000, vtx(0, 0), 32u << 16 | 1024u}, {}},
        {"rect 1025 x 32", {0x60000000, vtx(0, 0), 32u << 16 | 1025u}, {{kRect, 0, 0, 1, 32, 0}}},
        {"rect 16 x 512: the height keeps 9 bits", {0x60000000, vtx(0, 0), 512u << 16 | 16u}, {}},
        {"rect 16 x 513", {0x60000000, vtx(0, 0), 513u << 16 | 16u}, {{kRect, 0, 0, 16, 1, 0}}},
        {"rect width 0", {0x60000000, vtx(0, 0), 16u << 16}, {}},
    };
    for (const Case& c : cases) {
        g_rec.clear();
        // One word per call, so the packet has to be assembled across separate writes.
        for (uint32_t w : c.words) gp0({w});
        EXPECT_EQ(draws(), c.expect) << c.what;
    }
}

TEST_F(FrontEnd, QuadsSplitIntoTwoTrianglesOrOneRectangle) {
    // Red is the low byte. The first colour shares its word with the command byte, and shaded
    // triangles receive 24-bit colours, while flat draws get 15-bit ones: 0xF8 arrives as 31.
    const uint32_t red = 0x0000F8, green = 0x00F800, blue = 0xF80000, white = 0xF8F8F8;
    EXPECT_EQ(
        run({0x38000000 | red, vtx(0, 0), green, vtx(20, 0), blue, vtx(0, 20), white, vtx(20, 20)}),
        (Calls{{kGour, 0, 0, red, 20, 0, green, 0, 20, blue}, {kGour, 0, 20, blue, 20, 0, green, 20, 20, white}}));
    // Triangle A 560 tall is rejected; B alone is drawn, as P2, P1, P3.
    EXPECT_EQ(run({0x28000000, vtx(0, 0), vtx(10, 550), vtx(0, 560), vtx(10, 580)}),
              (Calls{{kFlatTri, 0, 560, 10, 550, 10, 580, 0}}));
    // Semi-transparent rectangle-shaped quad: one rectangle, whatever the corner order.
    EXPECT_EQ(run({0x2A0000F8, vtx(30, 40), vtx(10, 20), vtx(30, 20), vtx(10, 40)}),
              (Calls{{kRect, 10, 20, 20, 20, 31}}));
    // The same quad opaque: two triangles.
    EXPECT_EQ(run({0x280000F8, vtx(10, 20), vtx(30, 20), vtx(10, 40), vtx(30, 40)}).size(), 2u);
    // An opaque quad over the whole display is one rectangle.
    EXPECT_EQ(run({0x280000F8, vtx(0, 0), vtx(320, 0), vtx(0, 240), vtx(320, 240)}),
              (Calls{{kRect, 0, 0, 320, 240, 31}}));
}

// The console draws every textured quad as two triangles, an axis-aligned one too.
TEST_F(FrontEnd, TexturedQuadsAreAlwaysTwoTriangles) {
    // The upper half of the second coordinate word carries the page, 0x108; v goes in bits 8-15.
    auto quad = [](int u0, int u1) {
        return run({0x2D000000, vtx(100, 50), static_cast<uint32_t>(u0), vtx(116, 50),
                    static_cast<uint32_t>(u1) | (0x108u << 16), vtx(100, 66), static_cast<uint32_t>(u0) | 16u << 8,
                    vtx(116, 66), static_cast<uint32_t>(u1) | 16u << 8});
    };
    // Serves both the normal and the mirrored quad, since u is not recorded.
    const Calls axis_aligned = {{kTexTri, 100, 50, 116, 50, 100, 66, 0x108},
                                {kTexTri, 100, 66, 116, 50, 116, 66, 0x108}};
    EXPECT_EQ(quad(0, 16), axis_aligned);
    EXPECT_EQ(quad(16, 0), axis_aligned);
    // Not axis-aligned: two triangles, B as P2, P1, P3.
    EXPECT_EQ(run({0x2D000000, vtx(0, 0), 0, vtx(20, 2), 0x108u << 16, vtx(0, 20), 0, vtx(22, 22), 0}),
              (Calls{{kTexTri, 0, 0, 20, 2, 0, 20, 0x108}, {kTexTri, 0, 20, 20, 2, 22, 22, 0x108}}));
}

TEST_F(FrontEnd, TexturePageStateAndSprites) {
    // A rejected textured triangle still sets the page state.
    EXPECT_EQ(run({0x24000000, vtx(-512, 0), 0, vtx(512, 0), 0x1A5u << 16, vtx(0, 5), 0}), Calls{});
    // The page word 0x1A5 splits into bits 0-3 = 5, bit 4 = 0, bits 5-6 = 1 and bits 7-8 = 3,
    // checked in that order.
    EXPECT_EQ(gpu_state().texpage_x, 5);
    EXPECT_EQ(gpu_state().texpage_y, 0);
    EXPECT_EQ(gpu_state().semi_transparency, 1);
    EXPECT_EQ(gpu_state().texpage_colors, 3);
    // Sprites use that page; 8 x 8 goes unscaled.
    EXPECT_EQ(run({0x74808080, vtx(10, 20), 0x00000403}), (Calls{{kTexRect, 10, 20, 8, 8, 3, 4, 0x1A5}}));
    // Variable textured rectangle at the draw offset.
    gp0({0xE5000000 | (5u << 11) | 7u});
    // The offset word holds x = 7 and y = 5, so (10, 20) lands at (17, 25). The size word has
    // height 6 above width 9.
    EXPECT_EQ(run({0x64808080, vtx(10, 20), 0x00000403, 6u << 16 | 9u}),
              (Calls{{kTexRect, 17, 25, 9, 6, 3, 4, 0x1A5}}));
    // Flat 16 x 16 has no pre-test of its own; flat 8 x 8 outside the draw area is dropped.
    gp0({0xE5000000});
    // The sprite lies wholly left of column 0, yet the call still reaches the renderer.
    EXPECT_EQ(run({0x78000000, vtx(2000 - 4096, 0)}).size(), 1u);
    EXPECT_EQ(run({0x70000000, vtx(-100, 0)}), Calls{});
}

TEST_F(FrontEnd, PreTestDropsBeforeAnyStateCall) {
    // Moves the left edge of the draw area to column 100, so the triangle below, spanning columns
    // 0 to 50, misses it entirely.
    gp0({0xE3000000 | 100u, 0xE4000000 | 511u << 10 | 1023u});
    g_rec.clear();
    gp0({0x22000000, vtx(0, 0), vtx(50, 0), vtx(0, 50)});
    // Looks at the whole list, not draws(), because a semi-transparency call made before the drop
    // must fail the test too.
    EXPECT_TRUE(g_rec.empty());
}

TEST_F(FrontEnd, TextureCorrectionWeightsFromDepths) {
    gpu_texture_correction_set(1);
    uint64_t attempts0 = 0, armed0 = 0;
    // Takes a baseline, since the checks below count only what this one triangle adds.
    gpu_texture_correction_stats(&attempts0, &armed0, nullptr, nullptr, nullptr);
    const uint32_t words[7] = {0x24000000, vtx(0, 0), 0, vtx(20, 0), 0x108u << 16, vtx(0, 20), 0};
    g_rec.clear();
    for (int i = 0; i < 7; i++) {
        // Each word needs its source address set before it is written; the depth lookup is keyed
        // by that address, which is why gp0() is not used here.
        gpu_set_gp0_source(kPacket + 4u * i);
        gpu_write_gp0(words[i]);
    }
    std::vector<std::vector<double>> persp;
    for (const auto& r : g_rec)
        if (r[0] == kPersp) persp.push_back(r);
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(persp.empty());
    // Each weight is the smallest depth divided by the vertex's own: 100/100, 100/200 and 100/400.
    // Only the last such call is checked, so earlier ones may carry other values.
    EXPECT_EQ(persp.back(), (std::vector<double>{kPersp, 1, 1.0, 0.5, 0.25}));
    uint64_t attempts = 0, armed = 0;
    gpu_texture_correction_stats(&attempts, &armed, nullptr, nullptr, nullptr);
    EXPECT_EQ(attempts - attempts0, 1u);
    EXPECT_EQ(armed - armed0, 1u);
}

}  // namespace
