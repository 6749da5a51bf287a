// Software rasterizer: coverage rules, pixel pipeline, texel sampling, lines, the scaled buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu_sw_renderer.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_raster.h"

namespace {

struct Raster : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        full_draw_area();
        std::memset(gpu_get_vram(), 0, 1024 * 512 * 2);
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_set_texture_filter(0);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_set_texture_window(0);
        GpuFixture::TearDown();
    }
    static uint16_t& at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
    static uint16_t hr(int x, int y) { return g_hr[static_cast<size_t>(y) * g_hr_w + x]; }
    static RasterTarget native() { return {g_vram, 1024, 512, 1, 0xFFFFFFFFu, 0, 0, 1023, 511}; }
};

// Independent model of the edge rule: 128-bit products and an explicit floor division.
int64_t floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return static_cast<int64_t>(q);
}

int64_t model_edge(int xp, int yp, int xq, int yq, int y) {
    const __int128 num = static_cast<__int128>(xq - xp) << 32;
    __int128 step = num / (yq - yp);
    if (num % (yq - yp) != 0) step += xq > xp ? 1 : -1;
    return floor_div(step * (y - yp) + (static_cast<__int128>(xp) << 32) + ((static_cast<__int128>(1) << 32) - 2048),
                     static_cast<__int128>(1) << 32);
}

void model_triangle(int (&x)[3], int (&y)[3], std::vector<int>& count) {
    int o[3] = {0, 1, 2};
    std::sort(o, o + 3, [&](int a, int b) { return y[a] < y[b]; });
    const int t = o[0], m = o[1], b = o[2];
    for (int row = y[t]; row < y[b]; row++) {
        const int64_t a1 = model_edge(x[t], y[t], x[b], y[b], row);
        const int64_t a2 =
            row < y[m] ? model_edge(x[t], y[t], x[m], y[m], row) : model_edge(x[m], y[m], x[b], y[b], row);
        for (int64_t c = std::min(a1, a2); c < std::max(a1, a2); c++)
            if (c >= 0 && c < 256 && row >= 0 && row < 256) count[row * 256 + c]++;
    }
}

TEST_F(Raster, SmallTriangleCoverageByRow) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    const int expected[5] = {4, 3, 2, 1, 0};
    for (int y = 0; y < 5; y++) {
        int n = 0;
        for (int x = 0; x < 8; x++) n += at(x, y) == 0x001F;
        EXPECT_EQ(n, expected[y]) << "row " << y;
        for (int x = 0; x < expected[y]; x++) EXPECT_EQ(at(x, y), 0x001F) << x << "," << y;
    }
}

TEST_F(Raster, TrianglesSharingAnEdgeNeverDrawAPixelTwice) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> d(0, 255);
    sw_set_semi_transparency(1, 1);
    int checked = 0;
    for (int iter = 0; iter < 300; iter++) {
        int ax = d(rng), ay = d(rng), bx = d(rng), by = d(rng), cx = d(rng), cy = d(rng), ex = d(rng), ey = d(rng);
        auto side = [&](int px, int py) {
            return static_cast<int64_t>(bx - ax) * (py - ay) - static_cast<int64_t>(by - ay) * (px - ax);
        };
        if (side(cx, cy) == 0 || side(ex, ey) == 0 || (side(cx, cy) > 0) == (side(ex, ey) > 0)) continue;
        for (int r = 0; r < 256; r++) std::memset(&at(0, r), 0, 512);
        raster_flat_triangle(native(), ax, ay, bx, by, cx, cy, 0x0001);
        raster_flat_triangle(native(), bx, by, ax, ay, ex, ey, 0x0001);
        std::vector<int> model(256 * 256, 0);
        int x1[3] = {ax, bx, cx}, y1[3] = {ay, by, cy}, x2[3] = {bx, ax, ex}, y2[3] = {by, ay, ey};
        model_triangle(x1, y1, model);
        model_triangle(x2, y2, model);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                ASSERT_LE(model[y * 256 + x], 1) << "the model itself double-covers " << x << "," << y;
                ASSERT_EQ(at(x, y), model[y * 256 + x]) << "iteration " << iter << " pixel " << x << "," << y;
            }
        checked++;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(Raster, DegenerateTrianglesAndRowSkip) {
    sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, 0x7FFF);
    for (int x = 0; x < 32; x++) EXPECT_EQ(at(x, 5), 0);
    // Interlace parity 1 at row divisor 2: target rows whose native row is odd stay untouched.
    std::vector<uint16_t> surf(64 * 64, 0);
    const RasterTarget t = {surf.data(), 64, 64, 2, 1, 0, 0, 63, 63};
    raster_flat_triangle(t, 0, 0, 60, 0, 0, 60, 0x001F);
    for (int y = 0; y < 8; y++) EXPECT_EQ(surf[y * 64] != 0, ((y / 2) & 1) == 0) << "row " << y;
}

TEST_F(Raster, LinesPlotBresenhamPointsAndShadeByStep) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    } cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {5, 5, 5, 5, {{5, 5}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        std::memset(gpu_get_vram(), 0, 16 * 1024 * 2);
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 0x7FFF);
        int lit = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) lit += at(x, y) != 0;
        EXPECT_EQ(lit, static_cast<int>(c.points.size()));
        for (auto [x, y] : c.points) EXPECT_EQ(at(x, y), 0x7FFF) << x << "," << y;
    }
    sw_draw_shaded_line(0, 10, 0x000000, 2, 10, 0x0000F8);
    EXPECT_EQ(at(0, 10), 0);
    EXPECT_EQ(at(1, 10), 15);
    EXPECT_EQ(at(2, 10), 31);
}

// Colours come from the console's 20.12 colour plane at 8 bits and are taken to 5 bits after:
// red falling from 23 to 0 over 64 pixels reaches level 0 from pixel 44 on (taken to 5 bits first
// it would stay at level 1 or more); a constant 101 stays 101 >> 3 everywhere; a shaded textured
// triangle modulates a texel channel of 31 by the 8-bit colour 100 to (31 * 100 >> 4) >> 3 = 24,
// where the 5-bit colour 12 would give 23.
TEST_F(Raster, ShadingInterpolatesEightBitColoursFromTheirPlane) {
    sw_draw_gouraud_triangle(0, 20, 23, 64, 20, 0, 0, 28, 23);
    for (int x = 0; x < 64; x++) EXPECT_EQ(at(x, 20) & 31, ((23 * 4096 + 2048 - 1472 * x) >> 12) >> 3) << x;
    EXPECT_EQ(at(43, 20), 1);
    EXPECT_EQ(at(44, 20), 0);
    sw_draw_gouraud_triangle(100, 0, 0x656565, 140, 0, 0x656565, 100, 40, 0x656565);
    for (int x = 100; x < 120; x++) EXPECT_EQ(at(x, 10), 12 | 12 << 5 | 12 << 10) << x;
    at(512, 0) = 0x001F;
    sw_draw_shaded_textured_triangle(0, 30, 0, 0, 100, 8, 30, 0, 0, 100, 0, 38, 0, 0, 100, 0, 0, 8 | 2 << 7, 0);
    EXPECT_EQ(at(1, 31), 24);
}

TEST_F(Raster, PixelPipelineOrder) {
    // Texels at (512, 0): transparent, black with bit 15, red, red with bit 15.
    const uint16_t texels[4] = {0x0000, 0x8000, 0x001F, 0x801F};
    const uint16_t page = 8 | 2 << 7;
    struct Case {
        int blend, mask_check;
        uint16_t expect[4];
    } cases[] = {
        {0, 0, {0x0210, 0x8000, 0x001F, 0x801F}},
        // Mode 1 blends only texels with bit 15; the texel-0 test comes first.
        {1, 0, {0x0210, 0x8210, 0x001F, 0x821F}},
        // Destinations with bit 15 survive the mask check.
        {0, 1, {0x8210, 0x8210, 0x8210, 0x8210}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; i++) {
            at(512 + i, 0) = texels[i];
            at(i, 10) = c.mask_check ? 0x8210 : 0x0210;
        }
        sw_set_semi_transparency(c.blend, 1);
        sw_set_mask_bits(0, c.mask_check);
        sw_set_color_modulation(128, 128, 128, 1);
        sw_draw_textured_rect(0, 10, 4, 1, 0, 0, 0, 0, page);
        for (int i = 0; i < 4; i++) EXPECT_EQ(at(i, 10), c.expect[i]) << "blend " << c.blend << " texel " << i;
    }
    // A flat colour keeps its own bit 15 unblended; blending clears it, mask set puts it back.
    sw_set_mask_bits(0, 0);
    sw_set_semi_transparency(0, 0);
    sw_draw_flat_triangle(0, 20, 4, 20, 0, 24, 0x8001);
    EXPECT_EQ(at(0, 20), 0x8001);
    sw_set_semi_transparency(1, 1);
    sw_draw_flat_triangle(0, 20, 4, 20, 0, 24, 0x8001);
    EXPECT_EQ(at(0, 20), 0x0002);
    sw_set_mask_bits(1, 0);
    sw_draw_flat_triangle(0, 20, 4, 20, 0, 24, 0x0001);
    EXPECT_EQ(at(0, 20), 0x8003);
}

TEST_F(Raster, BlendModesSaturatePerChannel) {
    struct Case {
        int mode;
        uint16_t dst, src, expect;
    } cases[] = {
        {0, 0x7FFF, 0x0000, 0x3DEF}, {1, 0x4210, 0x4210, 0x7FFF}, {2, 0x0005, 0x000A, 0x0000},
        {3, 0x001E, 0x001F, 0x001F}, {3, 0x0010, 0x0008, 0x0012},
    };
    for (const Case& c : cases) {
        at(0, 0) = c.dst;
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, c.src);
        EXPECT_EQ(at(0, 0), c.expect) << "mode " << c.mode;
    }
}

TEST_F(Raster, TexelAddressing) {
    at(576 + 1, 3) = 0x00A0;   // 4-bit: u = 5 is bits 4-7 of base + 1 -> index 0xA
    at(10, 7) = 0x1234;        // CLUT entry 10 at (0, 7)
    at(136, 4) = 0x4321;       // page column 15, u 200, 15-bit
    at(512 + 30, 0) = 0x0111;  // window: u 6 -> (6 & 7) | 24 = 30
    struct Case {
        int u, v;
        uint16_t page;
        uint32_t window;
        uint16_t expect;
    } cases[] = {
        {5, 3, 9, 0, 0x1234},
        {200, 4, 15 | 2 << 7, 0, 0x4321},
        {255, 255, 8 | 16 | 2 << 7, 0, 0x0000},
        {6, 0, 8 | 2 << 7, 0x1F | 3 << 10, 0x0111},
    };
    // Page row bit: v 255 of page 8 reads row 511 at column 512 + 255 (= 767).
    at(767, 511) = 0x0777;
    cases[2].expect = 0x0777;
    for (const Case& c : cases) {
        sw_set_texture_window(c.window);
        EXPECT_EQ(texel_fetch(c.u, c.v, c.page, 0, 7), c.expect) << c.u << "," << c.v;
    }
    // A CLUT wraps within its row.
    sw_set_texture_window(0);
    at(960, 20) = 0x000A;  // 8-bit page 15, u 0 -> index 10
    at((1016 + 10) & 1023, 21) = 0x0666;
    EXPECT_EQ(texel_fetch(0, 20, 15 | 1 << 7, 1016, 21), 0x0666);
}

TEST_F(Raster, BilinearSampling) {
    const uint16_t page = 0 | 2 << 7;
    auto put = [](int u, int v, uint16_t p) { at(u, v) = p; };
    put(10, 20, 0x001F);
    put(9, 20, 0x03E0);
    put(11, 20, 0x7C00);
    put(10, 19, 0x0000);
    put(10, 21, 0x0000);
    g_uv_lim[0] = g_uv_lim[1] = 0;
    g_uv_lim[2] = g_uv_lim[3] = 255;
    // On the centre: the texel itself.
    EXPECT_EQ(texel_fetch_bilinear(10.5f, 20.5f, page, 0, 0), 0x001F);
    // Between (9, 20) and (10, 20): half each.
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, page, 0, 0), 0x01EF);
    put(9, 20, 0x0000);
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, page, 0, 0), 0x001F) << "a transparent neighbour weighs nothing";
    put(10, 20, 0x0000);
    put(9, 20, 0x7FFF);
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, page, 0, 0), 0) << "transparent base";
    // Bit 15 split 50/50 is set.
    put(10, 20, 0x8001);
    put(9, 20, 0x0001);
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, page, 0, 0), 0x8001);
    // At 1x a pixel's centre is a texel's centre: the texel itself, whatever its neighbours, also
    // when interpolation leaves the sample a hair off the centre.
    EXPECT_FLOAT_EQ(sw_sample_offset(1), 0.5f);
    put(10, 20, 0x0000 | 0x8000);
    put(9, 20, 0x001F);
    put(10, 19, 0x001F);
    put(9, 19, 0x001F);
    for (float noise : {0.0f, -1e-4f, 1e-4f}) {
        const float o = sw_sample_offset(1) + noise;
        EXPECT_EQ(texel_fetch_bilinear(10.0f + o, 20.0f + o, page, 0, 0), 0x8000) << noise;
    }
    // At 4x the first pixel of a texel is 3/8 of a texel before its centre: left weight 96 of 256.
    const float o4 = sw_sample_offset(4);
    EXPECT_FLOAT_EQ(o4, 0.125f);
    EXPECT_EQ(texel_fetch_bilinear(10.0f + o4, 20.5f, page, 0, 0), 0x8000 | (31 * 96 * 256 / 65536));
}

TEST_F(Raster, RectangleTexelMappingAndLimits) {
    // Texel u of row 0 at (512 + u) holds u + 1, so a drawn pixel tells which texel it shows.
    for (int u = 0; u < 256; u++) at(512 + u, 0) = static_cast<uint16_t>(u + 1);
    sw_set_color_modulation(128, 128, 128, 1);
    const uint16_t page = 8 | 2 << 7;
    struct Case {
        bool scaled;
        int w, u0, u1;
        std::vector<int> texels;
    } cases[] = {
        {false, 10, 250, 0, {250, 251, 252, 253, 254, 255, 0, 1, 2, 3}},
        {true, 5, 0, 10, {0, 2, 4, 6, 8}},
        {true, 20, 0, 10, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},
        {true, 4, 16, 0, {16, 12, 8, 4}},
    };
    for (const Case& c : cases) {
        if (c.scaled)
            sw_draw_textured_rect_scaled(0, 30, c.w, 1, c.u0, 0, c.u1, 1, 0, 0, page);
        else
            sw_draw_textured_rect(0, 30, c.w, 1, c.u0, 0, 0, 0, page);
        std::vector<int> got;
        for (int x = 0; x < c.w; x++) got.push_back(at(x, 30) - 1);
        EXPECT_EQ(got, c.texels) << c.u0 << ".." << c.u1 << " over " << c.w;
    }
    // Filtered rectangles limit the texels filtering may read to the drawn range.
    sw_set_texture_filter(1);
    struct Limit {
        int u, w, umin, umax;
    } limits[] = {{16, 32, 16, 47}, {250, 10, 0, 255}};
    for (const Limit& l : limits) {
        sw_draw_textured_rect(0, 40, l.w, 1, l.u, 0, 0, 0, page);
        EXPECT_EQ(g_uv_lim[0], l.umin) << l.u;
        EXPECT_EQ(g_uv_lim[2], l.umax) << l.u;
    }
}

TEST_F(Raster, TriangleTexelLimits) {
    struct Case {
        int u[3];
        int perspective;
        int umin, umax;
    } cases[] = {
        {{0, 15, 0}, 0, 0, 14},
        {{15, 0, 15}, 0, 1, 15},
        {{15, 0, 0}, 0, 0, 15},
        {{0, 15, 0}, 1, 0, 15},
    };
    const int x[3] = {0, 16, 0}, y[3] = {0, 0, 16}, v[3] = {0, 0, 0};
    for (const Case& c : cases) {
        g_perspective_valid = c.perspective;
        sw_tri_uv_limits(x, y, c.u, v);
        EXPECT_EQ(g_uv_lim[0], c.umin);
        EXPECT_EQ(g_uv_lim[2], c.umax);
    }
    g_perspective_valid = 0;
}

TEST_F(Raster, ScaledBufferSpritesAndPreciseVertices) {
    sw_renderer_set_scale(3);
    ASSERT_NE(g_hr, nullptr);
    at(10, 20) = 0x0001;
    at(11, 20) = 0x0002;
    at(10, 21) = 0x0003;
    at(11, 21) = 0x0004;
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect(100, 100, 2, 2, 10, 20, 0, 0, 2 << 7);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(hr(300 + x, 300 + y), 1 + (x / 3) + 2 * (y / 3)) << x << "," << y;

    // Precise vertices map to N(s * p): 10.25 -> 21 and -10.25 -> -21 at scale 2.
    sw_renderer_set_scale(2);
    std::vector<uint16_t> ref(static_cast<size_t>(g_hr_w) * g_hr_h);
    const RasterTarget rt = {ref.data(), static_cast<uint32_t>(g_hr_w), g_hr_h, 2, 0xFFFFFFFFu, 0, 0, 2047, 1023};
    struct Case {
        int32_t px;
        int sx;
    } cases[] = {{671744, 21}, {-671744, -21}};
    for (const Case& c : cases) {
        std::fill(ref.begin(), ref.end(), 0);
        std::memset(g_hr, 0, ref.size() * 2);
        sw_set_precise_triangle(1, c.px, 0, 40 << 16, 0, c.px, 37 << 16);
        sw_draw_flat_triangle(10, 0, 40, 0, 10, 37, 0x001F);
        raster_flat_triangle(rt, c.sx, 0, 80, 0, c.sx, 74, 0x001F);
        EXPECT_EQ(std::memcmp(ref.data(), g_hr, ref.size() * 2), 0) << c.px;
        std::fill(ref.begin(), ref.end(), 0);
        raster_flat_triangle(rt, c.sx + (c.sx > 0 ? -1 : 1), 0, 80, 0, c.sx + (c.sx > 0 ? -1 : 1), 74, 0x001F);
        EXPECT_NE(std::memcmp(ref.data(), g_hr, ref.size() * 2), 0) << "the check must see a one-pixel shift";
    }
    // A line point fills an s x s block.
    sw_renderer_set_scale(3);
    sw_draw_line(10, 10, 10, 10, 0x7FFF);
    for (int y = 29; y <= 33; y++)
        for (int x = 29; x <= 33; x++)
            EXPECT_EQ(hr(x, y), (x >= 30 && x <= 32 && y >= 30 && y <= 32) ? 0x7FFF : 0) << x << "," << y;
}

TEST_F(Raster, CollinearTexturedTriangleIsDroppedAndClearsPendingData) {
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    const uint32_t serial = g_write_serial;
    sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 2 << 7);
    EXPECT_EQ(g_write_serial, serial);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_perspective_valid, 0);
    sw_draw_flat_triangle(0, 0, 5, 5, 10, 10, 1);
    EXPECT_EQ(g_write_serial, serial + 1) << "flat triangles always reach the cores";
}

}  // namespace
