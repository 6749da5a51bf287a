// The span kernels against the general per-pixel pipeline: the same primitives drawn both ways
// over the same VRAM, then every pixel of VRAM and of the scaled buffer and every dirty row
// compared. A case is one combination of primitive, texture depth, colour rule, blend, mask bits,
// dither, texture window, scale, interlaced field and placement of the texture page.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_span_kernels.h"

namespace {

enum class Prim { kFlat, kGouraud, kTextured, kShadedTextured, kRect, kRectSixteen, kFlatRect };

// Where the texture page and the CLUT lie.
enum class Page {
    kApart,    // page at (960, 256), away from the draw area: u and 8- and 15-bit texels wrap at x 1024
    kOverlap,  // page at (0, 0) and CLUT at (32, 20), both inside the draw area: a draw reads what it writes
    kCluts,    // as kApart, each primitive taking one of three CLUTs in turn, rectangles from a texel word's start
    kEdge,     // page at (960, 0), CLUT at (1008, 511): VRAM's last columns and row; 8-bit texels wrap into the area
    kClipped,  // as kApart, drawn into a smaller area that the primitives cross on all four sides
    kDark,     // as kApart with a CLUT of dark entries, many of which a dim tint takes to black
    kBlocks,   // as kApart, each triangle's texels a few (magnified, as a wall's are), some next to 0 or
               // 255 so that the texels past its corners wrap, some a few more than a 32 by 32 block
    kWrap,     // as kCluts with the page at (704, 256), the rectangles' rows ending a few texels either side
               // of u 256, where they wrap inside VRAM's row
};

struct SpanCase {
    const char* name;
    Prim prim;
    int depth;  // 0: 4-bit, 1: 8-bit, 2: 15-bit
    int blend;  // -1 off, else the semi-transparency mode
    int mask_set, mask_check;
    int dither;  // 0 off, 1 on, 2 on with the "fine" setting
    int raw;
    uint32_t mod;     // modulation colour, 0x808080 leaves texels as they are
    uint32_t window;  // GP0(E2h) bits 0-19
    int scale;
    int field;  // -1 progressive, else the interlaced field whose rows are drawn
    Page page;
};

constexpr uint32_t kPlain = 0x808080;
constexpr uint32_t kTint = 0x40C0FF;
constexpr uint32_t kDim = 0x182030;
constexpr uint32_t kWindow = 0x3 | 0x7 << 5 | 0x1 << 10 | 0x2 << 15;

const SpanCase kCases[] = {
    {"flat", Prim::kFlat, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"flat_blend_0", Prim::kFlat, 0, 0, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"flat_blend_1_masks", Prim::kFlat, 0, 1, 1, 1, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"flat_blend_2_field", Prim::kFlat, 0, 2, 0, 1, 0, 0, kPlain, 0, 1, 1, Page::kApart},
    {"flat_blend_3_scaled", Prim::kFlat, 0, 3, 1, 0, 0, 0, kPlain, 0, 2, 0, Page::kApart},
    {"flat_rect", Prim::kFlatRect, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"flat_rect_blend_0_masks", Prim::kFlatRect, 0, 0, 1, 1, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"flat_rect_blend_1_field", Prim::kFlatRect, 0, 1, 0, 1, 0, 0, kPlain, 0, 1, 0, Page::kApart},
    {"flat_rect_blend_2_scaled", Prim::kFlatRect, 0, 2, 1, 0, 0, 0, kPlain, 0, 2, -1, Page::kApart},
    {"flat_rect_blend_3_scaled_field", Prim::kFlatRect, 0, 3, 0, 1, 0, 0, kPlain, 0, 3, 1, Page::kApart},
    {"gouraud", Prim::kGouraud, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"gouraud_dither", Prim::kGouraud, 0, -1, 0, 0, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"gouraud_dither_blend_0_masks", Prim::kGouraud, 0, 0, 1, 1, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"gouraud_dither_scaled", Prim::kGouraud, 0, 2, 0, 0, 1, 0, kPlain, 0, 3, -1, Page::kApart},
    {"gouraud_fine_dither_scaled_field", Prim::kGouraud, 0, 3, 0, 1, 2, 0, kPlain, 0, 2, 1, Page::kApart},
    {"textured_4bit_raw", Prim::kTextured, 0, -1, 0, 0, 0, 1, kPlain, 0, 1, -1, Page::kApart},
    {"textured_4bit_plain_dither", Prim::kTextured, 0, -1, 0, 0, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"textured_4bit_tint_blend_0", Prim::kTextured, 0, 0, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kApart},
    {"textured_8bit_tint_dither_blend_1", Prim::kTextured, 1, 1, 0, 0, 1, 0, kTint, 0, 1, -1, Page::kApart},
    {"textured_15bit_raw_blend_2_masks", Prim::kTextured, 2, 2, 1, 1, 0, 1, kPlain, 0, 1, -1, Page::kApart},
    {"textured_8bit_window_blend_3", Prim::kTextured, 1, 3, 0, 0, 0, 0, kTint, kWindow, 1, -1, Page::kApart},
    {"textured_4bit_overlap_blend_1", Prim::kTextured, 0, 1, 0, 0, 1, 0, kTint, 0, 1, -1, Page::kOverlap},
    {"textured_15bit_overlap_scaled", Prim::kTextured, 2, 0, 1, 0, 1, 0, kTint, 0, 2, -1, Page::kOverlap},
    {"textured_8bit_fine_dither_scaled_field", Prim::kTextured, 1, -1, 0, 1, 2, 0, kTint, kWindow, 2, 0, Page::kApart},
    {"shaded_4bit", Prim::kShadedTextured, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"shaded_4bit_dither_blend_0", Prim::kShadedTextured, 0, 0, 0, 0, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"shaded_8bit_raw_blend_1", Prim::kShadedTextured, 1, 1, 0, 0, 1, 1, kPlain, 0, 1, -1, Page::kApart},
    {"shaded_15bit_dither_blend_2_masks", Prim::kShadedTextured, 2, 2, 1, 1, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"shaded_4bit_window_blend_3_field", Prim::kShadedTextured, 0, 3, 0, 0, 1, 0, kPlain, kWindow, 1, 1, Page::kApart},
    {"shaded_8bit_overlap_dither", Prim::kShadedTextured, 1, -1, 0, 1, 1, 0, kPlain, 0, 1, -1, Page::kOverlap},
    {"shaded_4bit_dither_scaled", Prim::kShadedTextured, 0, 1, 1, 0, 1, 0, kPlain, 0, 2, -1, Page::kApart},
    {"shaded_15bit_fine_dither_scaled", Prim::kShadedTextured, 2, -1, 0, 0, 2, 0, kPlain, 0, 3, -1, Page::kApart},
    {"rect_4bit_plain", Prim::kRect, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kApart},
    {"rect_4bit_plain_blend_0", Prim::kRectSixteen, 0, 0, 0, 0, 1, 0, kPlain, 0, 1, -1, Page::kApart},
    {"rect_4bit_tint_blend_1_masks", Prim::kRect, 0, 1, 1, 1, 0, 0, kTint, 0, 1, -1, Page::kApart},
    {"rect_8bit_raw_blend_2", Prim::kRect, 1, 2, 0, 0, 0, 1, kTint, 0, 1, -1, Page::kApart},
    {"rect_15bit_tint_blend_3_field", Prim::kRect, 2, 3, 0, 1, 0, 0, kTint, 0, 1, 0, Page::kApart},
    {"rect_8bit_window", Prim::kRect, 1, -1, 1, 0, 0, 0, kTint, kWindow, 1, -1, Page::kApart},
    {"rect_4bit_overlap_blend_0", Prim::kRectSixteen, 0, 0, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kOverlap},
    {"rect_15bit_overlap_masks", Prim::kRect, 2, -1, 1, 1, 0, 0, kPlain, 0, 1, -1, Page::kOverlap},
    {"rect_4bit_scaled_field", Prim::kRect, 0, 1, 0, 0, 0, 0, kTint, kWindow, 2, 1, Page::kApart},
    {"rect_8bit_overlap_scaled", Prim::kRectSixteen, 1, 0, 0, 1, 0, 0, kPlain, 0, 3, -1, Page::kOverlap},
    {"rect_4bit_cluts", Prim::kRect, 0, -1, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kCluts},
    {"rect_4bit_cluts_blend_1", Prim::kRectSixteen, 0, 1, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kCluts},
    {"rect_4bit_cluts_tint_blend_2_masks_field", Prim::kRectSixteen, 0, 2, 1, 1, 0, 0, kTint, 0, 1, 0, Page::kCluts},
    {"rect_4bit_cluts_blend_3_field", Prim::kRect, 0, 3, 0, 1, 0, 0, kPlain, 0, 1, 1, Page::kCluts},
    {"rect_4bit_cluts_blend_2_set", Prim::kRect, 0, 2, 1, 0, 0, 0, kPlain, 0, 1, -1, Page::kCluts},
    {"rect_4bit_cluts_blend_1_check", Prim::kRectSixteen, 0, 1, 0, 1, 0, 0, kPlain, 0, 1, -1, Page::kCluts},
    {"rect_4bit_cluts_tint_set_field", Prim::kRectSixteen, 0, -1, 1, 0, 0, 0, kTint, 0, 1, 1, Page::kCluts},
    {"rect_4bit_wrap_blend_2", Prim::kRect, 0, 2, 0, 0, 0, 0, kPlain, 0, 1, -1, Page::kWrap},
    {"rect_4bit_wrap_tint_blend_3_masks", Prim::kRect, 0, 3, 1, 1, 0, 0, kTint, 0, 1, -1, Page::kWrap},
    {"textured_4bit_tint_dither_edge", Prim::kTextured, 0, -1, 0, 0, 1, 0, kTint, 0, 1, -1, Page::kEdge},
    {"textured_4bit_window_dither_blend_0_masks_edge", Prim::kTextured, 0, 0, 1, 1, 1, 0, kTint, kWindow, 1, -1,
     Page::kEdge},
    {"textured_8bit_tint_blend_2_edge_scaled", Prim::kTextured, 1, 2, 0, 0, 1, 0, kTint, 0, 2, -1, Page::kEdge},
    {"shaded_15bit_dither_blend_3_edge", Prim::kShadedTextured, 2, 3, 0, 1, 1, 0, kPlain, 0, 1, -1, Page::kEdge},
    {"textured_4bit_tint_dither_clipped", Prim::kTextured, 0, -1, 0, 0, 1, 0, kTint, 0, 1, -1, Page::kClipped},
    {"shaded_4bit_dither_clipped", Prim::kShadedTextured, 0, -1, 0, 0, 1, 0, kPlain, 0, 1, -1, Page::kClipped},
    {"shaded_8bit_blend_1_masks_clipped_scaled", Prim::kShadedTextured, 1, 1, 1, 1, 1, 0, kPlain, 0, 2, -1,
     Page::kClipped},
    {"textured_15bit_raw_clipped_field", Prim::kTextured, 2, -1, 0, 0, 0, 1, kPlain, 0, 1, 0, Page::kClipped},
    {"textured_4bit_dim_dither_dark", Prim::kTextured, 0, -1, 0, 0, 1, 0, kDim, 0, 1, -1, Page::kDark},
    {"textured_4bit_dim_blend_1_masks_dark", Prim::kTextured, 0, 1, 1, 1, 0, 0, kDim, 0, 1, -1, Page::kDark},
    {"textured_4bit_dim_dither_blend_3_window_dark", Prim::kTextured, 0, 3, 0, 0, 1, 0, kDim, kWindow, 1, -1,
     Page::kDark},
    {"textured_4bit_tint_fine_dither_blend_2_scaled_edge", Prim::kTextured, 0, 2, 0, 1, 2, 0, kTint, 0, 2, -1,
     Page::kEdge},
    {"textured_4bit_tint_dither_blend_0_overlap", Prim::kTextured, 0, 0, 1, 0, 1, 0, kTint, 0, 1, -1, Page::kOverlap},
    {"textured_4bit_raw_cluts", Prim::kTextured, 0, -1, 0, 0, 0, 1, kPlain, 0, 1, -1, Page::kCluts},
    {"textured_4bit_tint_blend_2_masks_cluts", Prim::kTextured, 0, 2, 1, 1, 0, 0, kTint, 0, 1, -1, Page::kCluts},
    {"textured_4bit_tint_scaled_field_cluts", Prim::kTextured, 0, -1, 0, 1, 0, 0, kTint, 0, 2, 1, Page::kCluts},
    {"shaded_4bit_blend_1_masks_cluts", Prim::kShadedTextured, 0, 1, 0, 1, 0, 0, kPlain, 0, 1, -1, Page::kCluts},
    {"textured_4bit_tint_blend_3_masks_overlap", Prim::kTextured, 0, 3, 1, 1, 0, 0, kTint, 0, 1, -1, Page::kOverlap},
    {"textured_4bit_tint_blend_1_clipped", Prim::kTextured, 0, 1, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kClipped},
    {"textured_4bit_tint_edge", Prim::kTextured, 0, -1, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kEdge},
    {"textured_4bit_tint_blocks", Prim::kTextured, 0, -1, 0, 0, 0, 0, kTint, 0, 1, -1, Page::kBlocks},
    {"textured_4bit_dim_blend_2_masks_blocks", Prim::kTextured, 0, 2, 1, 1, 0, 0, kDim, 0, 1, -1, Page::kBlocks},
    {"textured_4bit_tint_blend_1_scaled_field_blocks", Prim::kTextured, 0, 1, 0, 1, 0, 0, kTint, 0, 2, 0,
     Page::kBlocks},
    // Opaque undithered tinted 4-bit triangles with the set bit, whose modulated entries carry it: apart,
    // from a block, and with dark entries whose transparent stand-in is not zero.
    {"textured_4bit_tint_set", Prim::kTextured, 0, -1, 1, 0, 0, 0, kTint, 0, 1, -1, Page::kApart},
    {"textured_4bit_tint_masks_blocks", Prim::kTextured, 0, -1, 1, 1, 0, 0, kTint, 0, 1, -1, Page::kBlocks},
    {"textured_4bit_dim_set_dark", Prim::kTextured, 0, -1, 1, 0, 0, 0, kDim, 0, 1, -1, Page::kDark},
    // Opaque unchecked tinted 4-bit triangles from blocks, some of them without a transparent texel:
    // with the set bit, and at 2x on one field.
    {"textured_4bit_tint_set_blocks", Prim::kTextured, 0, -1, 1, 0, 0, 0, kTint, 0, 1, -1, Page::kBlocks},
    {"textured_4bit_tint_scaled_field_blocks", Prim::kTextured, 0, -1, 0, 0, 0, 0, kTint, 0, 2, 1, Page::kBlocks},
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

// What one drawing leaves: VRAM, the scaled buffer and the dirty rows.
struct Picture {
    std::vector<uint16_t> vram, scaled;
    std::vector<uint64_t> dirty;
};

struct SpanKernels : GpuFixture, ::testing::WithParamInterface<SpanCase> {
    void SetUp() override {
        GpuFixture::SetUp();
        full_draw_area();
    }
    void TearDown() override {
        g_sw_span_kernels_off = 0;
        sw_renderer_set_scale(1);
        sw_set_semi_transparency(0, 0);
        sw_set_mask_bits(0, 0);
        sw_set_texture_window(0);
        sw_set_dither(0);
        sw_set_dithering_mode(1);
        sw_set_color_modulation(128, 128, 128, 0);
        gpu_vram_dirty_set_tracking(0);
        GpuFixture::TearDown();
    }

    // VRAM and the scaled buffer filled with the same noise for both drawings: texels and CLUT
    // entries of every kind (zero, bit 15 set or clear), destination pixels with and without the
    // mask bit.
    static void fill(uint32_t seed) {
        std::mt19937 rng(seed);
        uint16_t* vram = gpu_get_vram();
        for (int i = 0; i < 1024 * 512; i++) vram[i] = rng() % 8 == 0 ? 0 : static_cast<uint16_t>(rng());
        if (g_hr)
            for (size_t i = 0; i < static_cast<size_t>(g_hr_w) * g_hr_h; i++) g_hr[i] = static_cast<uint16_t>(rng());
    }

    static Picture draw(const SpanCase& c, bool general) {
        g_sw_span_kernels_off = general ? 1 : 0;
        fill(99);
        if (c.page == Page::kDark) {
            // Black, and entries of one to three levels a channel, with bit 15 clear and set: under a
            // dim tint and the dither most opaque ones come out as black too, as the zero entries do.
            static const uint16_t kEntries[16] = {0,      1,      0x0421, 0x8000, 0x8001, 0,      0x0002, 0x0C63,
                                                  0x0020, 0x8420, 0x0400, 0x0003, 0x8C00, 0x0041, 0x1084, 0};
            std::memcpy(gpu_get_vram() + 500 * 1024, kEntries, sizeof kEntries);
        }
        sw_clut_cache_invalidate();
        gpu_vram_dirty_set_tracking(1);
        gpu_vram_dirty_clear();
        const bool overlap = c.page == Page::kOverlap, edge = c.page == Page::kEdge;
        const bool cluts = c.page == Page::kCluts || c.page == Page::kWrap;
        const int page_x = c.page == Page::kWrap ? 11 : 15;
        const uint16_t page = static_cast<uint16_t>((overlap ? 0 : edge ? 15 : page_x | 1 << 4) | c.depth << 7);
        const uint16_t clut_x = overlap ? 32 : edge ? 1008 : 0;
        uint16_t clut_y = overlap ? 20 : edge ? 511 : 500;
        std::mt19937 rng(7);
        auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // With the page at (0, 0), every other primitive samples the row it draws, a few pixels
        // behind the one being drawn: what it reads, it wrote earlier in the same row.
        const int shift = 2 - c.depth;
        for (int n = 0; n < 60; n++) {
            const bool feedback = overlap && n % 2 == 1;
            const int x0 = feedback ? in(8, (256 >> shift) - 40) : in(-40, 420);
            const int y0 = feedback ? in(4, 200) : in(-40, 300);
            int x[3], y[3], u[3], v[3];
            uint32_t col[3];
            for (int k = 0; k < 3; k++) {
                x[k] = x0 + (feedback ? in(0, 36) : in(-90, 90));
                y[k] = y0 + (feedback ? in(0, 50) : in(-90, 90));
                u[k] = feedback ? ((x[k] - 3) << shift) & 0xFF : in(0, 255);
                v[k] = feedback ? y[k] : in(0, 255);
                col[k] = static_cast<uint32_t>(rng()) & 0xFFFFFF;
            }
            if (cluts) clut_y = static_cast<uint16_t>(500 + n % 3);
            if (c.page == Page::kBlocks) {
                const int reach = n % 4 == 3 ? 34 : in(1, 12);
                const int bu = in(0, 1) ? in(0, 3) : 255 - reach - in(0, 3);
                const int bv = in(0, 1) ? in(0, 3) : 255 - reach - in(0, 3);
                for (int k = 0; k < 3; k++) {
                    u[k] = bu + in(0, reach);
                    v[k] = bv + in(0, reach);
                }
            }
            const int ru = feedback                 ? ((x0 - (c.depth == 2 ? 3 : 0)) << shift) & 0xFF
                           : c.page == Page::kWrap  ? 256 - 8 * in(1, 10)
                           : cluts                  ? u[0] & ~3
                                                    : u[0];
            const int rw = c.page == Page::kWrap ? 256 - ru + in(-3, 7) : in(1, 80);
            const int rv = feedback ? y0 : v[0];
            switch (c.prim) {
                case Prim::kFlat:
                    sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], static_cast<uint16_t>(rng()));
                    break;
                case Prim::kGouraud:
                    sw_draw_gouraud_triangle(x[0], y[0], col[0], x[1], y[1], col[1], x[2], y[2], col[2]);
                    break;
                case Prim::kTextured:
                    sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2],
                                              clut_x, clut_y, page);
                    break;
                case Prim::kShadedTextured:
                    sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], col[0], x[1], y[1], u[1], v[1], col[1],
                                                     x[2], y[2], u[2], v[2], col[2], clut_x, clut_y, page, c.raw);
                    break;
                case Prim::kRect:
                    sw_draw_textured_rect(x0, y0, rw, in(1, 80), ru, rv, clut_x, clut_y, page);
                    break;
                case Prim::kFlatRect:
                    sw_draw_flat_rect(x0, y0, in(1, 120), in(1, 80), static_cast<uint16_t>(rng()));
                    break;
                case Prim::kRectSixteen: sw_draw_textured_rect(x0, y0, 16, 16, ru, rv, clut_x, clut_y, page); break;
            }
        }
        Picture out;
        out.vram.assign(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
        if (g_hr) out.scaled.assign(g_hr, g_hr + static_cast<size_t>(g_hr_w) * g_hr_h);
        out.dirty.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
        return out;
    }
};

// Where two pictures first differ, for the failure message.
std::string first_difference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int width) {
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i])
            return "(" + std::to_string(i % width) + ", " + std::to_string(i / width) + "): general " +
                   std::to_string(a[i]) + ", kernels " + std::to_string(b[i]);
    return "none";
}

TEST_P(SpanKernels, DrawWhatTheGeneralPipelineDraws) {
    const SpanCase& c = GetParam();
    sw_renderer_set_scale(c.scale);
    ASSERT_EQ(sw_renderer_scale(), c.scale);
    if (c.page == Page::kClipped)
        sw_set_draw_area(40, 20, 300, 200);
    else
        sw_set_draw_area(6, 3, 700, 260);
    sw_set_semi_transparency(c.blend >= 0, c.blend < 0 ? 0 : c.blend);
    sw_set_mask_bits(c.mask_set, c.mask_check);
    sw_set_dither(c.dither != 0);
    sw_set_dithering_mode(c.dither == 2 ? 2 : 1);
    sw_set_color_modulation(c.mod & 255, (c.mod >> 8) & 255, (c.mod >> 16) & 255, c.raw);
    sw_set_texture_window(c.window);
    GpuState& gpu = gpu_state();
    gpu.vertical_interlace = c.field >= 0;
    gpu.vres = c.field >= 0;
    gpu.draw_to_display = 0;
    gpu.display_area_y = 0;
    gpu.lcf = c.field >= 0 ? 1 - c.field : 0;
    ASSERT_EQ(gpu_raster_skipped_row(), c.field >= 0 ? 1 - c.field : -1);

    const Picture general = draw(c, true);
    const Picture kernels = draw(c, false);
    EXPECT_TRUE(general.vram == kernels.vram)
        << "VRAM first differs at " << first_difference(general.vram, kernels.vram, 1024);
    EXPECT_TRUE(general.scaled == kernels.scaled)
        << "scaled buffer first differs at " << first_difference(general.scaled, kernels.scaled, g_hr_w);
    EXPECT_EQ(general.dirty, kernels.dirty);
    // The drawing did something to compare: the picture is not the noise it started from.
    fill(99);
    EXPECT_FALSE(general.vram == std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512));
}

INSTANTIATE_TEST_SUITE_P(Cases, SpanKernels, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

struct OpaqueBlocks : GpuFixture {
    void TearDown() override {
        g_sw_span_kernels_off = 0;
        sw_set_color_modulation(128, 128, 128, 0);
        gpu_vram_dirty_set_tracking(0);
        GpuFixture::TearDown();
    }
};

// Wall-like triangles (8 by 8 texels over about 50 by 40 pixels) on rows of their own, over a CLUT
// without a transparent entry: each row they store is marked dirty as the general pipeline marks it,
// including the rows whose span is whole eights alone (no other triangle marks their rows).
TEST_F(OpaqueBlocks, MarkTheRowsTheGeneralPipelineMarks) {
    full_draw_area();
    sw_set_color_modulation(0x40, 0xC0, 0xFF, 0);
    gpu_vram_dirty_set_tracking(1);
    auto draw = [](bool general) {
        g_sw_span_kernels_off = general ? 1 : 0;
        std::mt19937 rng(3);
        uint16_t* vram = gpu_get_vram();
        for (int i = 0; i < 1024 * 512; i++) vram[i] = static_cast<uint16_t>(rng() & 0x7FFF);
        for (int k = 0; k < 16; k++) vram[500 * 1024 + k] = static_cast<uint16_t>(0x8000 | (0x0421 * k + 1));
        sw_clut_cache_invalidate();
        gpu_vram_dirty_clear();
        for (int n = 0; n < 6; n++) {
            const int x = 7 + 53 * n, y = 60 * n;
            sw_draw_textured_triangle(x, y, 0, 0, x + 3 + n, y + 41, 0, 7, x + 50, y + 5 + n, 7, 0, 0, 500,
                                      15 | 1 << 4);
        }
        Picture out;
        out.vram.assign(vram, vram + 1024 * 512);
        out.dirty.assign(gpu_vram_dirty_mask(), gpu_vram_dirty_mask() + 8);
        return out;
    };
    const Picture general = draw(true), kernels = draw(false);
    EXPECT_TRUE(general.vram == kernels.vram)
        << "VRAM first differs at " << first_difference(general.vram, kernels.vram, 1024);
    EXPECT_EQ(general.dirty, kernels.dirty);
    EXPECT_NE(general.dirty, std::vector<uint64_t>(8, 0));
}

}  // namespace
