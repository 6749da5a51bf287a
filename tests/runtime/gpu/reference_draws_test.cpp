// The bit-exact reference raster path and its texture cache model: pixels and costs worked out by
// hand from the reference rules.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_reference.h"

// The neighbours the software backend's own loops reach, which the reference draws never call:
// no interlace rows left out, no widescreen.
int gpu_raster_skipped_row() { return 0; }
PsxGpuWidescreen g_gpu_ws{};

namespace {

uint16_t g_vram_image[1024 * 512];

struct ReferenceDraws : ::testing::Test {
    void SetUp() override {
        std::memset(g_vram_image, 0, sizeof g_vram_image);
        sw_renderer_set_scale(1);
        sw_renderer_init(g_vram_image);
        sw_set_draw_area(0, 0, 1023, 511);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_source_texture_control(0, 0);
    }
    void TearDown() override { sw_renderer_set_scale(1); }
    static uint16_t& px(int x, int y) { return g_vram_image[y * 1024 + x]; }
    static std::set<std::pair<int, int>> drawn() {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 1024; x++)
                if (px(x, y)) out.insert({x, y});
        return out;
    }
    SourceBlockRequest request(const std::vector<uint32_t>& words, int32_t x = 0, int32_t y = 0) {
        held = words;
        SourceBlockRequest r{};
        r.command = held.data();
        r.x = x;
        r.y = y;
        r.clip_x2 = 1023;
        r.clip_y2 = 511;
        return r;
    }
    std::vector<uint32_t> held;
};

TEST_F(ReferenceDraws, DitheredGouraudTriangleOfConstantColour) {
    const int32_t x[3] = {0, 8, 0}, y[3] = {0, 0, 8};
    const uint32_t c[3] = {101, 101, 101};
    uint32_t cost = 99;
    ASSERT_EQ(sw_draw_source_triangle(x, y, c, 1, 1, 0, 0, nullptr, &cost), 1);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(px(0, 0) & 0x1F, (101 - 4) >> 3);  // 12
    EXPECT_EQ(px(2, 1) & 0x1F, (101 + 3) >> 3);  // 13
    // The right end column and the bottom row are never drawn.
    EXPECT_EQ(px(8, 0), 0);
    EXPECT_EQ(px(0, 8), 0);
    EXPECT_NE(px(7, 0), 0);
    EXPECT_NE(px(0, 7), 0);
}

TEST_F(ReferenceDraws, FlatTriangleIsNeverDithered) {
    const int32_t x[3] = {10, 18, 10}, y[3] = {0, 0, 8};
    const uint32_t c[3] = {101, 0, 0};
    uint32_t cost;
    ASSERT_EQ(sw_draw_source_triangle(x, y, c, 0, 1, 0, 0, nullptr, &cost), 1);
    EXPECT_EQ(px(10, 0), 101 >> 3);  // vertical left edge at column 10 is drawn
    EXPECT_EQ(px(12, 1), 101 >> 3);
}

TEST_F(ReferenceDraws, RefusedWithScaledBufferOrPendingPreciseData) {
    const int32_t x[3] = {0, 8, 0}, y[3] = {0, 0, 8};
    const uint32_t c[3] = {101, 101, 101};
    uint32_t cost = 7;
    sw_renderer_set_scale(2);
    EXPECT_EQ(sw_draw_source_triangle(x, y, c, 1, 1, 0, 0, nullptr, &cost), 0);
    EXPECT_EQ(cost, 0u);
    auto fill = request({0x02FFFFFFu, 0, 1});
    EXPECT_EQ(sw_draw_source_block(&fill, &cost), 0);
    sw_renderer_set_scale(1);
    sw_set_precise_triangle(1, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(sw_draw_source_triangle(x, y, c, 1, 1, 0, 0, nullptr, &cost), 0);
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(drawn().size(), 0u);
}

TEST_F(ReferenceDraws, OversizedTriangleIsDroppedButPaysItsPalette) {
    const int32_t x[3] = {0, 1024, 0}, y[3] = {0, 0, 8};
    const uint32_t c[3] = {128, 128, 128};
    SourceTextureInfo tex{{0, 0, 0}, 0, 0x080, 0, 0, 1};  // 8-bit
    uint32_t cost = 0;
    ASSERT_EQ(sw_draw_source_triangle(x, y, c, 0, 0, 0, 0, &tex, &cost), 1);
    EXPECT_EQ(cost, 256u);
    EXPECT_EQ(drawn().size(), 0u);
}

TEST_F(ReferenceDraws, TexelModulation) {
    // A 15-bit texel of red 31 at (0, 0), sampled by a one-pixel-wide flat textured triangle.
    const struct {
        uint32_t colour;
        int raw;
        uint16_t want;
    } cases[] = {{128, 0, 31}, {255, 0, 31}, {64, 0, 15}, {64, 1, 31}};
    for (const auto& k : cases) {
        SetUp();
        px(0, 256) = 31;
        const int32_t x[3] = {100, 104, 100}, y[3] = {10, 10, 14};
        const uint32_t c[3] = {k.colour, k.colour, k.colour};
        SourceTextureInfo tex{{0, 0, 0}, 0, 0x110, 0, uint32_t(k.raw), 1};  // page row 1, 15-bit
        uint32_t cost = 0;
        ASSERT_EQ(sw_draw_source_triangle(x, y, c, 0, 0, 0, 0, &tex, &cost), 1);
        EXPECT_EQ(px(100, 10) & 0x1F, k.want) << k.colour << " raw " << k.raw;
        EXPECT_EQ(cost, 4u);  // one line fill
    }
}

TEST_F(ReferenceDraws, TextureCacheLinesAndPalette) {
    SourceTextureInfo tex{{0, 0, 0}, 0, 0, 0, 0, 1};
    SourceRasterContext ctx{};
    ctx.texture = &tex;
    // 4-bit: u 0-15 of one row share one line, filled once.
    for (uint32_t u = 0; u < 16; u++) source_texel(&ctx, u, 0, 0, 0);
    EXPECT_EQ(ctx.cost, 4u);
    source_texel(&ctx, 16, 0, 0, 0);
    EXPECT_EQ(ctx.cost, 8u);
    // Palette loads: 16 for 4-bit, nothing again for the same CLUT, 256 for 8-bit.
    ctx.cost = 0;
    source_texture_palette(&ctx);
    EXPECT_EQ(ctx.cost, 16u);
    source_texture_palette(&ctx);
    EXPECT_EQ(ctx.cost, 16u);
    tex.palette_load = 0;
    tex.clut = 5;
    source_texture_palette(&ctx);
    EXPECT_EQ(ctx.cost, 16u);  // the second triangle of a quad never loads
    ctx.depth = 1;
    tex.palette_load = 1;
    source_texture_palette(&ctx);
    EXPECT_EQ(ctx.cost, 16u + 256u);
    // 8-bit: v and v + 32 map to one line and evict each other.
    sw_source_texture_control(1, 0);
    ctx.cost = 0;
    for (int i = 0; i < 4; i++) source_texel(&ctx, 0, (i & 1) ? 32 : 0, 0, 0x80);
    EXPECT_EQ(ctx.cost, 16u);
}

TEST_F(ReferenceDraws, DepthSwitchesKeepOrClearLines) {
    SourceTextureInfo tex{{0, 0, 0}, 0, 0, 0, 0, 1};
    SourceRasterContext ctx{};
    ctx.texture = &tex;
    ctx.depth = 1;
    sw_source_texture_control(5, 0x080);
    source_texel(&ctx, 0, 0, 0, 0x080);
    ASSERT_EQ(ctx.cost, 4u);
    sw_source_texture_control(5, 0x100);  // 8-bit to 15-bit: lines kept
    ctx.depth = 2;
    source_texel(&ctx, 0, 0, 0, 0x100);
    EXPECT_EQ(ctx.cost, 4u);
    sw_source_texture_control(5, 0x000);  // to 4-bit: cleared
    ctx.depth = 0;
    source_texel(&ctx, 0, 0, 0, 0x000);
    EXPECT_EQ(ctx.cost, 8u);
}

TEST_F(ReferenceDraws, CacheImageRoundTripAndChecks) {
    ASSERT_EQ(sw_source_texture_snapshot_bytes(), 4624u);
    std::vector<uint8_t> image(4624);
    sw_source_texture_snapshot_write(image.data());
    EXPECT_EQ(sw_source_texture_snapshot_read(image.data(), 4624, 1), 1);
    EXPECT_EQ(sw_source_texture_snapshot_read(image.data(), 4623, 0), 0);
    auto bad = image;
    const uint32_t size32 = 32;
    std::memcpy(bad.data() + 4096 + 512 + 4, &size32, 4);
    EXPECT_EQ(sw_source_texture_snapshot_read(bad.data(), 4624, 0), 0);
    bad = image;
    const uint32_t page = 0x20;
    std::memcpy(bad.data() + 4620, &page, 4);
    EXPECT_EQ(sw_source_texture_snapshot_read(bad.data(), 4624, 0), 0);
}

TEST_F(ReferenceDraws, LinesVisitTheirPixels) {
    const struct {
        std::vector<uint32_t> words;
        std::set<std::pair<int, int>> pixels;
    } cases[] = {
        {{0x400000FFu, 0, (2u << 16) | 4u}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {{0x400000FFu, 0, 0}, {{0, 0}}},
        {{0x400000FFu, 5, (3u << 16) | 5u}, {{5, 0}, {5, 1}, {5, 2}, {5, 3}}},
    };
    for (const auto& k : cases) {
        SetUp();
        auto rq = request(k.words, int32_t(k.words[1] & 0x7FF), int32_t(k.words[1] >> 16));
        uint32_t cost = 1;
        ASSERT_EQ(sw_draw_source_block(&rq, &cost), 1);
        EXPECT_EQ(cost, 0u);
        EXPECT_EQ(drawn(), k.pixels);
    }
    // A shaded line with dx <= 0 runs from its second vertex: colours from c1 to c0.
    SetUp();
    auto rq = request({0x50000008u, 5, 0x000000F8u, (3u << 16) | 5u}, 5, 0);
    ASSERT_EQ(sw_draw_source_block(&rq, nullptr), 1);
    EXPECT_EQ(px(5, 3) & 0x1F, 0xF8 >> 3);
    EXPECT_EQ(px(5, 0) & 0x1F, 0x08 >> 3);
}

TEST_F(ReferenceDraws, FillsCoverWholeSixteenPixelGroups) {
    const struct {
        uint32_t left, width;
        int first, count;
    } cases[] = {{0, 1, 0, 16}, {1020, 1, 1008, 16}, {0, 0x3F1, 0, 1024}};
    for (const auto& k : cases) {
        SetUp();
        sw_set_draw_area(500, 500, 501, 501);  // ignored
        px(k.first, 0) = 0x8000;              // mask bit ignored, never set
        auto rq = request({0x020000F8u, k.left, (1u << 16) | k.width});
        ASSERT_EQ(sw_draw_source_block(&rq, nullptr), 1);
        const auto d = drawn();
        EXPECT_EQ(d.size(), size_t(k.count)) << k.left;
        EXPECT_EQ(px(k.first, 0), 0x001F);
    }
    SetUp();
    auto wrap = request({0x020000F8u, 1008, (1u << 16) | 32u});
    ASSERT_EQ(sw_draw_source_block(&wrap, nullptr), 1);
    EXPECT_EQ(px(0, 0), 0x001F);
    EXPECT_EQ(px(15, 0), 0x001F);
    EXPECT_EQ(px(16, 0), 0);
}

TEST_F(ReferenceDraws, CopyMovesChunksOf128) {
    for (int x = 0; x < 256; x++) px(x, 0) = uint16_t(x + 1);
    auto rq = request({0x80000000u, 0, 1, (1u << 16) | 256u});
    ASSERT_EQ(sw_draw_source_block(&rq, nullptr), 1);
    EXPECT_EQ(px(1, 0), 1);
    EXPECT_EQ(px(128, 0), 128);
    EXPECT_EQ(px(129, 0), 128);  // column 128 was rewritten before the second chunk was read
}

TEST_F(ReferenceDraws, FlippedSpriteAndClippedSprite) {
    // A 15-bit texture row whose texel at u is u + 1.
    for (int u = 0; u < 32; u++) px(u, 256) = uint16_t(u + 1);
    auto rq = request({0x7D000000u, 0, 8u}, 0, 10);  // 16x16 textured raw sprite, u origin 8
    rq.draw_mode = 0x110 | (1u << 12);
    uint32_t cost = 0;
    ASSERT_EQ(sw_draw_source_block(&rq, &cost), 1);
    EXPECT_EQ(px(0, 10), 10);  // texel 9
    EXPECT_EQ(px(1, 10), 9);
    EXPECT_EQ(px(2, 10), 8);
    EXPECT_GT(cost, 0u);

    SetUp();
    for (int u = 0; u < 32; u++) px(u, 256) = uint16_t(u + 1);
    auto clipped = request({0x75000000u, 0, 0u}, 0, 10);  // 8x8
    clipped.draw_mode = 0x110;
    clipped.clip_x1 = 4;
    ASSERT_EQ(sw_draw_source_block(&clipped, nullptr), 1);
    EXPECT_EQ(px(3, 10), 0);
    EXPECT_EQ(px(4, 10), 5);  // texel 4 of the unclipped sprite
}

TEST_F(ReferenceDraws, UnknownOpcodeIsRefused) {
    auto rq = request({0xE1000000u});
    EXPECT_EQ(sw_draw_source_block(&rq, nullptr), 0);
}

}  // namespace
