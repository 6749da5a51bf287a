// PS1 primitives drawn on the GPU (run through tests/support/with_x): parity with the software
// renderer in dual mode (tool C), batching and its flush sites, blending and the mask stencil,
// raised-scale geometry, the drawing settings, texture banks and the replacement-texture cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "gl_harness.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl_hooks.h"
#include "render/opengl_present.h"
#include "render/texture_replacement.h"
#include "vram_checker.h"

using namespace rendertest;

namespace {

uint16_t rgb15(int r, int g, int b, bool mask = false) { return uint16_t(r | g << 5 | b << 10 | (mask ? 0x8000 : 0)); }
uint32_t vx(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
uint32_t bgr(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

constexpr int kClutX = 0, kClutY = 480;
// Texture pages: 4-bit at x 640, 8-bit at 704, 15-bit at 768, all at row 0.
constexpr uint32_t kPage4 = 10, kPage8 = 11 | 1u << 7, kPage15 = 12 | 2u << 7, kPageSmooth = 13 | 2u << 7;
constexpr uint32_t kClutWord = uint32_t(kClutY) << 6 | uint32_t(kClutX / 16);

// Textures with transparent texels (0) and black texels with STP (0x8000) among coloured ones,
// half of the coloured ones carrying STP.
void upload_textures() {
    std::vector<uint16_t> clut(256);
    for (int i = 0; i < 256; i++) clut[i] = rgb15((i * 5) & 31, (i * 3 + 7) & 31, (i * 11 + 2) & 31, (i & 2) != 0);
    clut[0] = 0;
    clut[1] = 0x8000;
    upload(kClutX, kClutY, 256, 1, clut);
    std::vector<uint16_t> page(64 * 64);
    for (int i = 0; i < 64 * 64; i++) page[i] = uint16_t(i * 2654435761u >> 7);
    upload(640, 0, 64, 64, page);
    upload(704, 0, 64, 64, page);
    std::vector<uint16_t> direct(64 * 64);
    for (int i = 0; i < 64 * 64; i++) {
        const int k = i % 23;
        direct[i] = k == 0 ? 0 : k == 1 ? 0x8000 : rgb15(i & 31, (i >> 5) & 31, (i * 7) & 31, (i & 4) != 0);
    }
    upload(768, 0, 64, 64, direct);
    // A smooth 15-bit page at x 832 with no transparent texel: neighbours differ by one level.
    std::vector<uint16_t> smooth(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++) smooth[v * 64 + u] = rgb15(u / 2, v / 2, 16);
    upload(832, 0, 64, 64, smooth);
}

// A background of every level with some mask bits, so that blending and the mask check see
// different destinations.
void background() {
    std::vector<uint16_t> bg(128 * 96);
    for (int i = 0; i < 128 * 96; i++) bg[i] = rgb15(i & 31, (i / 7) & 31, (i / 3) & 31, i % 11 == 0);
    upload(0, 0, 128, 96, bg);
}

void reset_state() { gp0({0xE1000000u, 0xE2000000u, 0xE6000000u, 0xE3000000u, 0xE407FFFFu, 0xE5000000u}); }

struct ParityCase {
    const char* name;
    std::function<void()> draw;
};

// Primitives whose GPU pixels must equal the software renderer's bit for bit.
std::vector<ParityCase> exact_cases() {
    std::vector<ParityCase> cases = {
        {"flat triangle",
         [] {
             gp0({0x20000000u | bgr(200, 100, 50), vx(3, 2), vx(60, 9), vx(20, 70)});
         }},
        {"flat triangle, other winding",
         [] {
             gp0({0x20000000u | bgr(8, 255, 64), vx(20, 70), vx(60, 9), vx(3, 2)});
         }},
        {"horizontal line",
         [] {
             gp0({0x40000000u | bgr(255, 0, 0), vx(2, 5), vx(90, 5)});
         }},
        {"horizontal line drawn right to left",
         [] {
             gp0({0x40000000u | bgr(255, 0, 0), vx(90, 6), vx(2, 6)});
         }},
        {"vertical line",
         [] {
             gp0({0x40000000u | bgr(0, 255, 0), vx(7, 1), vx(7, 80)});
         }},
        {"zero-length line",
         [] {
             gp0({0x40000000u | bgr(0, 0, 255), vx(9, 9), vx(9, 9)});
         }},
        {"flat rectangle 17x16",
         [] {
             gp0({0x60000000u | bgr(120, 130, 140), vx(4, 4), vx(17, 16)});
         }},
        {"flat rectangle 100x50",
         [] {
             gp0({0x60000000u | bgr(120, 30, 240), vx(1, 3), vx(100, 50)});
         }},
    };
    // Sprites: 4-, 8- and 15-bit texels, raw and modulated.
    const struct {
        const char* name;
        uint32_t page;
    } pages[] = {{"4-bit", kPage4}, {"8-bit", kPage8}, {"15-bit", kPage15}};
    for (const auto& p : pages) {
        const uint32_t page = p.page;
        cases.push_back({p.name, [page] {
                             gp0({0xE1000000u | page});
                             gp0({0x65000000u, vx(5, 6), kClutWord << 16 | 3u << 8 | 2u, vx(60, 40)});
                         }});
        cases.push_back(
            {p.name, [page] {
                 gp0({0xE1000000u | page});
                 gp0({0x64000000u | bgr(200, 90, 128), vx(5, 6), kClutWord << 16 | 3u << 8 | 2u, vx(60, 40)});
             }});
        // Modulation by 128 leaves the texel as it is: alone, and in one batch with another colour
        // and with a raw sprite.
        cases.push_back({p.name, [page] {
                             gp0({0xE1000000u | page});
                             gp0({0x64808080u, vx(5, 6), kClutWord << 16 | 3u << 8 | 2u, vx(60, 40)});
                         }});
        cases.push_back({p.name, [page] {
                             gp0({0xE1000000u | page});
                             gp0({0x64808080u, vx(5, 6), kClutWord << 16 | 3u << 8 | 2u, vx(40, 30)});
                             gp0({0x64000000u | bgr(255, 128, 128), vx(50, 6), kClutWord << 16, vx(40, 30)});
                             gp0({0x65000000u, vx(5, 40), kClutWord << 16 | 7u << 8, vx(40, 30)});
                         }});
    }
    cases.push_back({"flipped sprite (u 20 to 10)",
                     [] { gr_draw_textured_rect_scaled(10, 10, 10, 12, 20, 4, 10, 16, kClutX, kClutY, kPage15); }});
    cases.push_back({"texture window (mask x 1, offset 1)", [] {
                         gp0({0xE1000000u | kPage15, 0xE2000000u | 1u | 1u << 10});
                         gp0({0x65000000u, vx(0, 0), 0u, vx(40, 8)});
                     }});
    // Every field of the window apart, on a square sprite and a wider one.
    cases.push_back({"texture window (masks 3 and 5, offsets 2 and 7)", [] {
                         gp0({0xE1000000u | kPage15, 0xE2000000u | 3u | 5u << 5 | 2u << 10 | 7u << 15});
                         gp0({0x65000000u, vx(0, 0), 0u, vx(40, 40)});
                         gp0({0x65000000u, vx(44, 0), 0u, vx(48, 24)});
                     }});
    // The sprite's page holds what the GPU drew just before: it is packed before the sprite reads it.
    cases.push_back({"sprite reading a page the GPU just drew into", [] {
                         gp0({0x60000000u | bgr(250, 20, 90), vx(770, 3), vx(20, 10)});
                         gp0({0xE1000000u | kPage15, 0x65000000u, vx(5, 60), 3u << 8, vx(40, 20)});
                     }});
    // A sprite, a triangle joining its batch, then sprites until the last one's first half fills
    // the batch: its second half starts the next.
    cases.push_back({"sprite split over a full batch", [] {
                         gp0({0xE1000000u | kPage4});
                         gp0({0x65000000u, vx(0, 0), kClutWord << 16, vx(8, 8)});
                         gp0({0x20000000u | bgr(20, 200, 90), vx(2, 2), vx(40, 6), vx(6, 30)});
                         for (int i = 0; i < 1364; i++)
                             gp0({0x65000000u, vx(i % 15 * 8 + i / 180, i / 15 % 11 * 8),
                                  kClutWord << 16 | uint32_t(i % 7) << 8 | uint32_t(i % 13), vx(8, 8)});
                     }});
    cases.push_back({"mask set, then mask check", [] {
                         gp0({0xE6000001u, 0x60000000u | bgr(255, 255, 0), vx(10, 10), vx(30, 30)});
                         gp0({0xE6000002u, 0x20000000u | bgr(0, 255, 255), vx(0, 0), vx(60, 0), vx(0, 60)});
                         gp0({0xE1000000u | kPage15, 0x65000000u, vx(0, 20), 0u, vx(50, 30)});
                     }});
    for (int mode = 0; mode < 4; mode++) {
        cases.push_back({"flat blend", [mode] {
                             gp0({0xE1000000u | uint32_t(mode) << 5});
                             gp0({0x22000000u | bgr(160, 80, 248), vx(2, 2), vx(90, 10), vx(10, 70)});
                             gp0({0x62000000u | bgr(40, 200, 96), vx(30, 30), vx(40, 20)});
                         }});
        // The second sprite stays off the first: the scaled surface keeps blended pixels at 8 bits,
        // which a second blend over them would see.
        cases.push_back({"textured blend", [mode] {
                             gp0({0xE1000000u | kPage15 | uint32_t(mode) << 5});
                             gp0({0x66000000u | bgr(128, 128, 128), vx(2, 2), 0u, vx(60, 50)});
                             gp0({0xE1000000u | kPage4 | uint32_t(mode) << 5});
                             gp0({0x67000000u, vx(64, 30), kClutWord << 16, vx(60, 40)});
                         }});
    }
    return cases;
}

::testing::AssertionResult same_as_software() {
    const VramDiff d = vram_diff();
    if (!d.ok) return ::testing::AssertionFailure() << "no comparison";
    if (d.count) return ::testing::AssertionFailure() << describe(d);
    return ::testing::AssertionSuccess();
}

TEST(GlPrimitives, DrawExactlyWhatTheSoftwareRendererDraws) {
    for (int scale : {1, 4}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        upload_textures();
        for (const ParityCase& c : exact_cases()) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            reset_state();
            background();
            c.draw();
            EXPECT_TRUE(same_as_software());
        }
    }
}

// VRAM fills over a background of mask bits: the command's 0x3F0 and 0x1FF masks, odd sizes, each
// VRAM edge crossed and both, the whole width, and the mask bit set for drawing. Each is followed by
// a quad drawn with the mask checked across the fill's corner: the fill left every mask bit
// clear, in the stencil as well as the colour, so the quad covers all of the fill it crosses.
TEST(GlPrimitives, FillsWriteWhatTheSoftwareRendererWrites) {
    const struct {
        const char* name;
        uint32_t colour, xy, wh;
        bool mask_set;
    } cases[] = {
        {"odd size at an odd place", bgr(200, 100, 50), vx(5, 3), vx(13, 7), false},
        {"x and y past their masks", bgr(9, 255, 130), vx(0x7C2B, 0xFE21), vx(0x1C07, 0xFC05), false},
        {"across the right edge", bgr(255, 255, 255), vx(1013, 40), vx(40, 9), false},
        {"across the bottom edge", bgr(1, 2, 3), vx(64, 505), vx(33, 20), false},
        {"across both edges", bgr(130, 7, 250), vx(1000, 500), vx(50, 30), false},
        {"the whole width, 511 rows", bgr(77, 88, 99), vx(0, 1), vx(0x3FF, 0x1FF), false},
        {"with the mask bit set for drawing", bgr(0, 0, 0), vx(16, 16), vx(31, 31), true},
    };
    std::vector<uint16_t> bg(1024 * 512);
    for (int i = 0; i < 1024 * 512; i++) bg[size_t(i)] = rgb15(i & 31, (i / 7) & 31, (i / 3) & 31, i % 5 < 2);
    // The fill, then the mask-checked quad across its corner; returns the fill's corner.
    const auto fill_then_quad = [](const auto& c) {
        gp0({0xE6000000u | (c.mask_set ? 1u : 0u)});
        gp0({0x02000000u | c.colour, c.xy, c.wh});
        const int x = int(c.xy & 0x3F0), y = int(c.xy >> 16 & 0x1FF);
        const int qx = std::clamp(x - 4, 0, 980), qy = std::clamp(y - 4, 0, 470);
        gp0({0xE6000002u, 0x28000000u | bgr(40, 200, 90), vx(qx, qy), vx(qx + 40, qy), vx(qx, qy + 40),
             vx(qx + 40, qy + 40)});
        return std::pair{x, y};
    };
    for (int scale : {1, 2}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            reset_state();
            upload(0, 0, 1024, 512, bg);
            fill_then_quad(c);
            EXPECT_TRUE(same_as_software());
        }
    }
    // Without the software renderer's copy uploaded after the fill, the stencil is the fill's own, or
    // rebuilt from the mask bits the fill wrote when the quad's check comes: above 1x, and at 1x
    // after a sprite has left the stencil to be rebuilt.
    for (int scale : {1, 2}) {
        GlHarness gl(scale);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        for (bool sprite_first : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " on the GPU alone at " + std::to_string(scale) + "x" +
                             (sprite_first ? ", after a sprite" : ""));
                reset_state();
                upload(0, 0, 1024, 512, bg);
                if (sprite_first) gp0({0xE1000000u | kPage4, 0x65000000u, vx(900, 400), kClutWord << 16, vx(16, 16)});
                const auto [x, y] = fill_then_quad(c);
                EXPECT_EQ(peek(x, y, 4, 4), std::vector<uint16_t>(16, rgb15(5, 25, 11)));
            }
    }
}

// The renderer's record of its program, vertex array, depth test and stencil state, which a fill
// puts back from without asking the driver, agrees with the driver's after every kind of work:
// each primitive of the parity cases, fills over a drawn page, CPU uploads, VRAM copies and
// read-backs, on the GPU alone and in dual mode, at 1x and 2x, and with the batches' mask pass.
TEST(GlPrimitives, TheBoundStateRecordAgreesWithTheDriver) {
    const auto expect_agreement = [] {
        GLint program = 0, array = 0, func = 0, ref = 0, value_mask = 0, fail = 0, zfail = 0, zpass = 0, write_mask = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
        glGetIntegerv(GL_STENCIL_FUNC, &func);
        glGetIntegerv(GL_STENCIL_REF, &ref);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &value_mask);
        glGetIntegerv(GL_STENCIL_FAIL, &fail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &zfail);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &zpass);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &write_mask);
        const GlStencilState st = gl_bound_stencil();
        EXPECT_EQ(gl_bound_program(), GLuint(program));
        EXPECT_EQ(gl_bound_vertex_array(), GLuint(array));
        EXPECT_EQ(gl_bound_depth_test(), glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
        EXPECT_EQ(st.func, GLenum(func));
        EXPECT_EQ(st.ref, ref);
        EXPECT_EQ(st.value_mask, GLuint(value_mask));
        EXPECT_EQ(st.fail, GLenum(fail));
        EXPECT_EQ(st.zfail, GLenum(zfail));
        EXPECT_EQ(st.zpass, GLenum(zpass));
        EXPECT_EQ(st.write_mask, GLuint(write_mask));
    };
    std::vector<ParityCase> cases = exact_cases();
    cases.push_back({"fills across the edges over a page just drawn, then a masked quad", [] {
                         gp0({0xE1000000u | kPage15, 0x65000000u, vx(5, 60), 3u << 8, vx(40, 20)});
                         gp0({0x02000000u | bgr(130, 7, 250), vx(1000, 500), vx(50, 30)});
                         gp0({0xE6000001u, 0x02000000u | bgr(9, 9, 9), vx(16, 16), vx(31, 31)});
                         gp0({0xE6000002u, 0x28000000u | bgr(40, 200, 90), vx(4, 4), vx(44, 4), vx(4, 44),
                              vx(44, 44)});
                     }});
    cases.push_back({"a VRAM copy and a read-back between sprites", [] {
                         gp0({0xE1000000u | kPage4, 0x65000000u, vx(0, 0), kClutWord << 16, vx(16, 16)});
                         gp0({0x80000000u, vx(0, 0), vx(200, 100), vx(32, 16)});
                         (void)read_back(200, 100, 8, 8);
                         gp0({0x65000000u, vx(40, 0), kClutWord << 16, vx(16, 16)});
                     }});
    // The last configuration marks each batch's pixels for post-effects that read the mask.
    const struct {
        int scale;
        bool dual, mask_pass;
    } configurations[] = {{1, false, false}, {2, false, false}, {1, true, false}, {2, true, false}, {1, false, true}};
    for (const auto& k : configurations) {
        GlHarness gl(k.scale, k.dual);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        s_bcls_on = k.mask_pass ? 1 : 0;
        display_320x240();
        upload_textures();
        for (const ParityCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(k.scale) + "x" + (k.dual ? ", dual" : "") +
                         (k.mask_pass ? ", mask pass" : ""));
            reset_state();
            background();
            c.draw();
            (void)peek(0, 0, 1, 1);
            expect_agreement();
        }
        s_bcls_on = 0;
    }
}

// Square sprites reach llvmpipe as point sprites: the same pixels as their two triangles, at every
// side up to the driver's largest point and past it, at odd and even places, across the surface's
// left edge and the drawing area's, with texels wrapping past the page, over every page depth,
// raw, modulated and semi-transparent, in runs long enough to be points and too short.
TEST(GlPrimitives, SquareSpritesDrawWhatTheSoftwareRendererDraws) {
    const ParityCase cases[] = {
        {"4-bit squares of every side, raw",
         [] {
             gp0({0xE1000000u | kPage4});
             const int sides[] = {1, 2, 3, 5, 8, 16, 17, 31, 64};
             int x = 0;
             for (int side : sides) {
                 gp0({0x65000000u, vx(x + 1, 3 + side % 3), kClutWord << 16 | 2u << 8 | 5u, vx(side, side)});
                 x += side % 64 + 2;
             }
         }},
        {"8-bit squares modulated, beside sprites that are not square",
         [] {
             gp0({0xE1000000u | kPage8});
             gp0({0x64000000u | bgr(200, 90, 128), vx(4, 4), kClutWord << 16 | 3u << 8 | 1u, vx(20, 20)});
             gp0({0x64000000u | bgr(60, 250, 128), vx(30, 5), kClutWord << 16, vx(20, 12)});
             gp0({0x64808080u, vx(55, 7), kClutWord << 16 | 9u << 8 | 4u, vx(13, 13)});
             gp0({0x20000000u | bgr(200, 100, 48), vx(2, 30), vx(60, 40), vx(8, 70)});
             gp0({0x64000000u | bgr(255, 128, 20), vx(40, 40), kClutWord << 16 | 20u, vx(33, 33)});
         }},
        {"15-bit squares, half semi-transparent (additive)",
         [] {
             for (int i = 0; i < 12; i++)
                 gp0({0xE1000000u | kPage15 | 1u << 5, ((i & 1) ? 0x67000000u : 0x65000000u),
                      vx((i * 19) % 100, (i * 13) % 70), uint32_t(i * 3) << 8 | uint32_t(i * 5), vx(16, 16)});
         }},
        {"4-bit squares averaged over the background",
         [] {
             gp0({0xE1000000u | kPage4});
             gp0({0x66808080u, vx(3, 3), kClutWord << 16, vx(24, 24)});
             gp0({0x66000000u | bgr(90, 200, 128), vx(30, 9), kClutWord << 16 | 7u, vx(24, 24)});
         }},
        {"squares across the surface's left edge and the drawing area's right edge",
         [] {
             gp0({0xE1000000u | kPage4, 0xE4000000u | 70u << 10 | 90u});
             for (int i = 0; i < 8; i++) {
                 gp0({0x65000000u, vx(-5, 2 + i * 9), kClutWord << 16 | uint32_t(i) << 8, vx(8, 8)});
                 gp0({0x65000000u, vx(85, 2 + i * 9), kClutWord << 16 | uint32_t(i), vx(8, 8)});
             }
         }},
        {"a quad with square corners where the batch before had a sprite",
         [] {
             gp0({0xE1000000u | kPage4});
             for (int i = 0; i < 12; i++)
                 gp0({0x65000000u, vx(2 + (i % 6) * 20, 2 + (i / 6) * 20), kClutWord << 16 | uint32_t(i), vx(16, 16)});
             gp0({0x02000000u, vx(0, 200), vx(16, 16)});
             gp0({0x2D000000u, vx(4, 50), kClutWord << 16, vx(20, 54), (kPage4 << 16) | 16u, vx(4, 66), 16u << 8,
                  vx(20, 66), 16u << 8 | 16u});
             for (int i = 0; i < 12; i++)
                 gp0({0x65000000u, vx(30 + (i % 6) * 15, 50 + (i / 6) * 20), kClutWord << 16 | uint32_t(i), vx(8, 8)});
         }},
        {"texels past the page's right edge wrap",
         [] {
             gp0({0xE1000000u | kPage15});
             for (int i = 0; i < 8; i++) gp0({0x65000000u, vx(i * 11, i * 7), 10u << 8 | 248u, vx(16, 16)});
         }},
    };
    for (int scale : {1, 2, 3, 4}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        upload_textures();
        const uint64_t points = s_rect_points_drawn;
        for (const ParityCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            reset_state();
            background();
            c.draw();
            EXPECT_TRUE(same_as_software());
        }
        EXPECT_GT(s_rect_points_drawn, points) << "no square drawn as a point at " << scale << "x";
    }
}

// The plain textured programs take the pass settings from their vertex stage: each level in the
// surface's basis with accurate blending on and off, a skipped field's rows left as they were and
// the mask bit set or kept from the texel, for a wide raw sprite, a semi-transparent one added over
// black and a run of squares, half of them semi-transparent.
TEST(GlPrimitives, PlainBatchesFollowThePassSettings) {
    const struct {
        const char* name;
        int accurate, skip_field, mask_set;
    } cases[] = {
        {"accurate", 1, -1, 0},
        {"not accurate", 0, -1, 0},
        {"field 0 skipped", 1, 0, 0},
        {"not accurate, field 1 skipped, mask set", 0, 1, 1},
    };
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    // Levels 0-31 across a 15-bit page at x 896, the odd ones with STP; none is transparent.
    std::vector<uint16_t> levels(32 * 8);
    for (int i = 0; i < 32 * 8; i++) {
        const int l = i % 32;
        levels[i] = rgb15(l, 31 - l, (l * 7) & 31, (l & 1) != 0);
    }
    upload(896, 0, 32, 8, levels);
    constexpr uint32_t kPage = 14 | 2u << 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        gp0({0x02000000u, 0, (64u << 16) | 128u});
        gl_renderer_set_accurate_blending(c.accurate);
        GL_BACKEND.set_skip_field(c.skip_field);
        gp0({0xE6000000u | uint32_t(c.mask_set), 0xE1000000u | kPage | 1u << 5});
        gp0({0x65000000u, vx(0, 0), 0u, vx(32, 8)});
        gp0({0x67000000u, vx(0, 16), 0u, vx(32, 8)});
        for (int i = 0; i < 8; i++)
            gp0({(i & 1 ? 0x67000000u : 0x65000000u), vx(40 + 8 * (i % 4), 32 + 8 * (i / 4)), uint32_t(8 * (i % 4)),
                 vx(8, 8)});
        ASSERT_FALSE(peek(0, 0, 80, 48).empty());
        const auto level8 = [&](int l) { return uint32_t(c.accurate ? l * 8 : (l * 255 + 15) / 31); };
        int differ = 0;
        std::string first;
        const int origins[4][2] = {{0, 0}, {0, 16}, {40, 32}, {40, 40}};
        for (const auto& at : origins)
            for (int y = at[1]; y < at[1] + 8; y++)
                for (int l = 0; l < 32; l++) {
                    uint32_t want = 0;
                    if ((y & 1) != c.skip_field)
                        want = level8(l) | level8(31 - l) << 8 | level8((l * 7) & 31) << 16 |
                               ((l & 1) || c.mask_set ? 0xFF000000u : 0u);
                    const uint32_t got = surface_texel(at[0] + l, y);
                    if (got != want && !differ++)
                        first = std::to_string(at[0] + l) + "," + std::to_string(y) + ": " + std::to_string(got) +
                                " for " + std::to_string(want);
                }
        EXPECT_EQ(differ, 0) << "the first at " << first;
    }
    GL_BACKEND.set_skip_field(-1);
    gl_renderer_set_accurate_blending(1);
}

// Squares between triangles in one batch reach llvmpipe as points drawn out of the batch's order
// where they share no pixel: each square under the triangle after it and over those before it,
// opaque and additive, around triangles too wide to place by their neighbourhood, and stacks too
// deep to plan, which keep their triangles.
TEST(GlPrimitives, SquaresBetweenTrianglesKeepTheBatchOrder) {
    struct Case {
        const char* name;
        std::function<void()> draw;
        bool points;  // some squares are drawn as points
    };
    const auto square_then_triangle = [](int i, int x, int y) {
        gp0({((i & 1) ? 0x7E000000u : 0x7C000000u) | 0x808080u, vx(x - 8, y - 8),
             kClutWord << 16 | uint32_t(i * 16 & 0x30) << 8 | uint32_t(i * 16 & 0x30)});
        gp0({((i & 2) ? 0x22000000u : 0x20000000u) | bgr(48 + (i & 0x7F), 40, 200), vx(x - 6, y - 6), vx(x + 6, y - 2),
             vx(x - 2, y + 6)});
    };
    const Case cases[] = {
        {"squares each under a triangle, scattered",
         [&] {
             gp0({0xE1000000u | kPage4 | 1u << 5});
             uint32_t r = 777u;
             for (int i = 0; i < 150; i++) {
                 r = r * 1103515245u + 12345u;
                 square_then_triangle(i, 8 + int(r >> 8) % 300, 8 + int(r >> 20) % 220);
             }
         },
         true},
        {"squares over and under triangles wider than their neighbourhood",
         [&] {
             gp0({0xE1000000u | kPage4 | 1u << 5});
             for (int i = 0; i < 24; i++) square_then_triangle(i, 10 + (i % 6) * 24, 10 + (i / 6) * 24);
             gp0({0x22000000u | bgr(40, 90, 20), vx(0, 0), vx(127, 10), vx(20, 95)});
             for (int i = 0; i < 24; i++) {
                 gp0({0x7E808080u, vx(4 + (i % 6) * 24, 2 + (i / 6) * 24), kClutWord << 16 | uint32_t(i) << 8});
                 if (i == 11) gp0({0x20000000u | bgr(250, 10, 10), vx(30, 20), vx(120, 40), vx(50, 90)});
             }
         },
         true},
        {"a stack of squares and triangles deeper than a batch plans",
         [&] {
             gp0({0xE1000000u | kPage4 | 1u << 5});
             for (int i = 0; i < 200; i++) square_then_triangle(i, 40 + (i & 3), 40 + (i >> 6));
         },
         false},
    };
    for (int scale : {1, 3}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        upload_textures();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            reset_state();
            background();
            const uint64_t points = s_rect_points_drawn;
            c.draw();
            EXPECT_TRUE(same_as_software());
            EXPECT_EQ(s_rect_points_drawn > points, c.points);
        }
    }
}

// Primitives over the surface's left edge (x -4..12, one row each) and its top edge (y -4..12, one
// column each), with the drawing area's side at 0 and inside them, and with a drawing offset
// carrying them there: the GPU draws the software renderer's pixels at every scale. Squares come as
// a run long enough for point sprites, and between triangles elsewhere for the layered points.
TEST(GlPrimitives, ShapesAtTheSurfacesLeftAndTopEdgesDrawWhatTheSoftwareRendererDraws) {
    // A vertex word; the top edge's shapes are the left edge's with x and y swapped.
    using Vertex = uint32_t (*)(int x, int y);
    struct Shape {
        const char* name;
        std::function<void(Vertex at, int i, int x, int y)> draw;  // i counts the rows from 0
        bool points;                                               // its squares are drawn as points
    };
    const Shape shapes[] = {
        {"flat triangle",
         [](Vertex at, int, int x, int y) {
             gp0({0x20000000u | bgr(200, 100, 50), at(x, y), at(x + 9, y + 1), at(x + 2, y + 4)});
         },
         false},
        {"flat triangle, edge on the left",
         [](Vertex at, int, int x, int y) {
             gp0({0x20000000u | bgr(30, 200, 50), at(x, y), at(x, y + 4), at(x + 8, y + 2)});
         },
         false},
        {"flat triangle, long edge crossing the left",
         [](Vertex at, int, int x, int y) {
             gp0({0x20000000u | bgr(90, 20, 250), at(x, y), at(x + 10, y), at(x, y + 4)});
         },
         false},
        {"textured triangle",
         [](Vertex at, int, int x, int y) {
             gp0({0x25000000u, at(x, y), 1u << 8 | 2u, at(x + 10, y), kPage15 << 16 | 1u << 8 | 12u, at(x, y + 4),
                  5u << 8 | 2u});
         },
         false},
        {"flat rectangle",
         [](Vertex at, int, int x, int y) {
             gp0({0x60000000u | bgr(120, 130, 140), at(x, y), at(7, 4)});
         },
         false},
        {"sprite 9x4",
         [](Vertex at, int i, int x, int y) {
             gp0({0xE1000000u | kPage15, 0x65000000u, at(x, y), uint32_t(i) << 8 | 3u, at(9, 4)});
         },
         false},
        {"4-bit 4x4 squares",
         [](Vertex at, int i, int x, int y) {
             gp0({0xE1000000u | kPage4, 0x65000000u, at(x, y), kClutWord << 16 | uint32_t(i) << 8 | 1u, at(4, 4)});
         },
         true},
        {"15-bit 5x5 squares modulated",
         [](Vertex at, int i, int x, int y) {
             gp0({0xE1000000u | kPage15, 0x64000000u | bgr(200, 90, 128), at(x, y), uint32_t(i) << 8 | 7u, at(5, 5)});
         },
         true},
        {"squares between triangles",
         [](Vertex at, int i, int x, int y) {
             gp0({0xE1000000u | kPage4, 0x75808080u, at(x, y), kClutWord << 16 | uint32_t(i) << 8});
             gp0({0x20000000u | bgr(48, 40, 200), at(x + 200, y), at(x + 209, y + 1), at(x + 203, y + 4)});
         },
         true},
        {"horizontal line",
         [](Vertex at, int, int x, int y) {
             gp0({0x40000000u | bgr(255, 0, 0), at(x, y + 1), at(x + 10, y + 1)});
         },
         false},
        {"horizontal line drawn right to left",
         [](Vertex at, int, int x, int y) {
             gp0({0x40000000u | bgr(0, 255, 0), at(x + 10, y + 2), at(x, y + 2)});
         },
         false},
        {"vertical line",
         [](Vertex at, int, int x, int y) {
             gp0({0x40000000u | bgr(0, 0, 255), at(x, y), at(x, y + 3)});
         },
         false},
        {"diagonal line",
         [](Vertex at, int, int x, int y) {
             gp0({0x40000000u | bgr(255, 255, 0), at(x, y), at(x + 6, y + 3)});
         },
         false},
    };
    const struct {
        const char* name;
        int from, shift;  // the drawing area's side and what the offset adds across the edge
    } settings[] = {{"area from 0", 0, 0}, {"area from 5", 5, 0}, {"area from 3, offset 6", 3, 6}};
    for (int scale : {1, 2, 3}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        upload_textures();
        for (bool top : {false, true})
            for (const auto& s : settings)
                for (const Shape& shape : shapes) {
                    SCOPED_TRACE(std::string(shape.name) + ", " + (top ? "top edge, " : "left edge, ") + s.name +
                                 " at " + std::to_string(scale) + "x");
                    reset_state();
                    background();
                    const int bit = top ? 1 : 0;
                    gp0({0xE3000000u | uint32_t(s.from) << (10 * bit), 0xE5000000u | uint32_t(s.shift) << (11 * bit)});
                    const uint64_t points = s_rect_points_drawn;
                    const Vertex swapped = [](int x, int y) { return vx(y, x); };
                    for (int k = -4; k <= 12; k++) {
                        shape.draw(top ? swapped : vx, k + 4, k - s.shift, 2 + (k + 4) * 5);
                    }
                    EXPECT_TRUE(same_as_software());
                    if (shape.points) {
                        EXPECT_GT(s_rect_points_drawn, points) << "no square drawn as a point";
                    }
                }
    }
}

// Lines at 1x, 2x and 3x, over the background: the console's points, each as a whole pixel of the
// scaled surface in its point's colour, as the software renderer plots them. Both the words packed
// back and every sample of the scaled surface are compared, steep and shallow, at 45 degrees,
// drawn either way, flat and shaded, dithered and blended, as single lines and poly-lines.
TEST(GlPrimitives, LinesDrawTheSoftwareRenderersPointsAsWholePixelsAtEveryScale) {
    constexpr uint32_t kEnd = 0x55555555u;
    const ParityCase cases[] = {
        {"steep, down and right",
         [] {
             gp0({0x40000000u | bgr(255, 255, 0), vx(10, 3), vx(14, 40)});
         }},
        {"steep, drawn upwards",
         [] {
             gp0({0x40000000u | bgr(0, 255, 255), vx(30, 60), vx(26, 8)});
         }},
        {"steep, up and right",
         [] {
             gp0({0x40000000u | bgr(255, 0, 255), vx(40, 70), vx(47, 20)});
         }},
        {"steep, x at halves",
         [] {
             gp0({0x40000000u | bgr(255, 255, 255), vx(60, 2), vx(63, 8)});
         }},
        {"shallow",
         [] {
             gp0({0x40000000u | bgr(255, 128, 0), vx(3, 10), vx(70, 19)});
         }},
        {"shallow, drawn right to left",
         [] {
             gp0({0x40000000u | bgr(0, 128, 255), vx(90, 30), vx(20, 24)});
         }},
        {"shallow, y at halves",
         [] {
             gp0({0x40000000u | bgr(128, 255, 0), vx(2, 88), vx(8, 91)});
         }},
        {"45 degrees down",
         [] {
             gp0({0x40000000u | bgr(255, 0, 0), vx(5, 50), vx(35, 80)});
         }},
        {"45 degrees up",
         [] {
             gp0({0x40000000u | bgr(0, 255, 0), vx(80, 50), vx(50, 80)});
         }},
        {"shaded steep",
         [] {
             gp0({0x50000000u | bgr(255, 0, 40), vx(100, 2), bgr(0, 90, 255), vx(90, 93)});
         }},
        {"shaded shallow",
         [] {
             gp0({0x50000000u | bgr(20, 255, 0), vx(4, 40), bgr(255, 0, 200), vx(120, 60)});
         }},
        {"shaded 45 degrees up",
         [] {
             gp0({0x50000000u | bgr(250, 250, 250), vx(60, 90), bgr(0, 0, 0), vx(120, 30)});
         }},
        {"shaded steep, dithered",
         [] {
             gp0({0xE1000200u, 0x50000000u | bgr(255, 40, 0), vx(70, 5), bgr(0, 200, 255), vx(76, 90)});
         }},
        {"steep, additive over the background",
         [] {
             gp0({0xE1000000u | 1u << 5, 0x42000000u | bgr(90, 60, 200), vx(110, 4), vx(104, 85)});
         }},
        {"poly-line of steep and shallow segments",
         [] {
             gp0({0x48000000u | bgr(200, 255, 90), vx(5, 5), vx(9, 60), vx(60, 70), vx(66, 10), vx(20, 14), kEnd});
         }},
        {"shaded poly-line",
         [] {
             gp0({0x58000000u | bgr(255, 0, 0), vx(120, 5), bgr(0, 255, 0), vx(112, 70), bgr(0, 0, 255), vx(30, 86),
                  bgr(255, 255, 255), vx(34, 20), kEnd});
         }},
        {"a line of no length",
         [] {
             gp0({0x40000000u | bgr(255, 255, 255), vx(64, 64), vx(64, 64)});
         }},
    };
    constexpr int kW = 128, kH = 96;
    for (int scale : {1, 2, 3}) {
        GlHarness gl(scale, true);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        for (const ParityCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x");
            reset_state();
            background();
            c.draw();
            EXPECT_TRUE(same_as_software());
            const std::vector<uint16_t> cpu = read_back(0, 0, kW, kH);
            ASSERT_EQ(cpu.size(), size_t(kW * kH));
            std::vector<uint32_t> hires(size_t(kW * kH) * scale * scale);
            int w = 0, h = 0;
            ASSERT_EQ(gl_renderer_read_display_hires(0, 0, kW, kH, hires.data(), int(hires.size()), &w, &h),
                      int(hires.size()));
            int differ = 0, first_x = -1, first_y = -1;
            for (int y = 0; y < kH * scale; y++)
                for (int x = 0; x < kW * scale; x++) {
                    const uint16_t want = cpu[size_t(y / scale) * kW + size_t(x / scale)];
                    const uint32_t got = hires[size_t(y) * size_t(kW * scale) + size_t(x)];  // BGRA
                    const uint16_t got15 = uint16_t((got >> 19 & 31) | (got >> 11 & 31) << 5 | (got >> 3 & 31) << 10);
                    if (got15 == (want & 0x7FFF)) continue;
                    if (!differ++) first_x = x, first_y = y;
                }
            EXPECT_EQ(differ, 0) << "samples unlike their pixel's word, the first at " << first_x << "," << first_y;
        }
    }
}

struct Drawn {
    std::vector<uint16_t> gpu, cpu;  // 128 x 96 from 0,0
};

// The case drawn over black: the packed GPU copy and the software renderer's CPU copy.
Drawn drawn_on_black(const ParityCase& c) {
    reset_state();
    gr_fill_rect(0, 0, 128, 96, 0);
    c.draw();
    Drawn d{peek(0, 0, 128, 96), read_back(0, 0, 128, 96)};
    EXPECT_EQ(d.gpu.size(), d.cpu.size());
    d.gpu.resize(d.cpu.size());
    return d;
}

// Shaded and free-form textured triangles interpolate differently: the software renderer walks
// the edges and interpolates along each span, the GPU over the plane, so the levels near the
// vertices differ by up to three while the covered pixels stay the same.
TEST(GlPrimitives, ShadedAndFreeFormTrianglesCoverTheSamePixels) {
    GlHarness gl(1, true);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    upload_textures();
    const ParityCase cases[] = {
        {"gouraud triangle",
         [] {
             gp0({0x30000000u | bgr(255, 0, 40), vx(2, 1), bgr(0, 255, 90), vx(90, 20), bgr(30, 60, 255), vx(15, 80)});
         }},
        {"free-form textured triangle",
         [] {
             gp0({0x25000000u, vx(3, 3), 1u << 8 | 2u, vx(80, 12), kPageSmooth << 16 | 9u << 8 | 50u, vx(20, 70),
                  60u << 8 | 7u});
         }},
        {"shaded textured triangle",
         [] {
             gp0({0x34000000u | bgr(200, 128, 60), vx(3, 3), 1u << 8 | 2u, bgr(90, 255, 128), vx(80, 12),
                  kPageSmooth << 16 | 9u << 8 | 50u, bgr(128, 40, 200), vx(20, 70), 60u << 8 | 7u});
         }},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = drawn_on_black(c);
        const std::vector<uint16_t>&gpu = d.gpu, &cpu = d.cpu;
        int coverage = 0, far = 0;
        for (size_t i = 0; i < gpu.size(); i++) {
            coverage += (gpu[i] != 0) != (cpu[i] != 0);
            for (int ch = 0; ch < 3; ch++)
                far += std::abs(int((gpu[i] >> (5 * ch)) & 31) - int((cpu[i] >> (5 * ch)) & 31)) > 3;
        }
        EXPECT_EQ(coverage, 0);
        EXPECT_EQ(far, 0);
    }
}

// Lines on black: every drawn pixel lies within one pixel of the software line.
TEST(GlPrimitives, DiagonalAndShadedLinesStayWithinOnePixel) {
    GlHarness gl(1, true);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    const ParityCase cases[] = {
        {"diagonal",
         [] {
             gp0({0x40000000u | bgr(255, 255, 255), vx(3, 2), vx(70, 41)});
         }},
        {"steep",
         [] {
             gp0({0x40000000u | bgr(255, 255, 255), vx(60, 1), vx(50, 90)});
         }},
        {"shaded",
         [] {
             gp0({0x50000000u | bgr(255, 0, 0), vx(90, 3), bgr(0, 0, 255), vx(4, 60)});
         }},
    };
    for (const ParityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = drawn_on_black(c);
        const std::vector<uint16_t>&gpu = d.gpu, &cpu = d.cpu;
        int drawn = 0, astray = 0;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 128; x++) {
                if (!gpu[y * 128 + x]) continue;
                drawn++;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; dy++)
                    for (int dx = -1; dx <= 1 && !near; dx++) {
                        const int sx = x + dx, sy = y + dy;
                        near = sx >= 0 && sy >= 0 && sx < 128 && sy < 96 && cpu[sy * 128 + sx];
                    }
                astray += !near;
            }
        EXPECT_GT(drawn, 40);
        EXPECT_EQ(astray, 0);
    }
}

// Small opaque rectangles over a current CPU copy are drawn there and uploaded; larger ones on the GPU.
TEST(GlPrimitives, SmallRectanglesAreDrawnInSoftwareAndUploaded) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    gl_renderer_sync_cpu();
    gl_renderer_flush_cpu_uploads();
    struct {
        int w, h;
        const char* kind;
    } cases[] = {{16, 16, "upload"}, {17, 16, "draw"}};
    for (const auto& c : cases) {
        const uint64_t from = gl_renderer_coh_total();
        gp0({0x60000000u | bgr(248, 0, 0), vx(200, 100), vx(c.w, c.h)});
        const std::vector<std::string> lines = coherence_since(from);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), c.kind) << c.w << "x" << c.h << ": " << lines[0];
        uint64_t before[6], after[6];
        gl_renderer_runtime_diag(before);
        gl_renderer_flush_cpu_uploads();
        gl_renderer_runtime_diag(after);
        const bool uploaded = std::string(c.kind) == "upload";
        EXPECT_EQ(after[0] - before[0], uploaded ? 1u : 0u) << "upload calls";
        EXPECT_EQ(after[2] - before[2], uploaded ? 256u : 0u) << "uploaded pixels";
        EXPECT_EQ(read_back(200 + c.w - 1, 100 + c.h - 1, 1, 1), std::vector<uint16_t>{rgb15(31, 0, 0)});
        EXPECT_EQ(peek(200 + c.w - 1, 100 + c.h - 1, 1, 1), std::vector<uint16_t>{rgb15(31, 0, 0)});
    }
}

// A sprite's two halves each leave a draw record of its bounds, clamped to the drawing area, and
// each marks the present tiles where those bounds meet VRAM.
TEST(GlPrimitives, ASpritesHalvesEachRecordItsBounds) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    upload_textures();
    gl_renderer_flush_cpu_uploads();
    const struct {
        const char* name;
        uint32_t area_right;  // GP0 E4h's x
        int x, y;
        const char* record;
    } cases[] = {
        {"inside", 1023, 10, 20, "draw 10,20-26,36"},
        {"over VRAM's left edge", 1023, -4, 20, "draw 0,20-12,36"},
        {"over the drawing area's right edge", 89, 80, 20, "draw 80,20-89,36"},
    };
    for (const auto& c : cases) {
        gp0({0xE1000000u | kPage4, 0xE3000000u, 0xE4000000u | 511u << 10 | c.area_right});
        gl_renderer_present_probe_reset();
        const uint64_t from = gl_renderer_coh_total();
        gp0({0x65000000u, vx(c.x, c.y), kClutWord << 16, vx(16, 16)});
        EXPECT_EQ(coherence_since(from), (std::vector<std::string>{c.record, c.record})) << c.name;
        uint64_t marks = 0;
        gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
        EXPECT_EQ(marks, 2u) << c.name;
    }
    gp0({0xE407FFFFu});
    // Bounds that start past their end (a primitive from one past the drawing area's edge, which
    // the GPU drops before a sprite gets here) mark no tile, once or again.
    const uint64_t from = gl_renderer_coh_total();
    note_gpu_box(90, 20, 89, 36);
    note_gpu_prim_again();
    EXPECT_EQ(coherence_since(from), (std::vector<std::string>{"draw 90,20-89,36", "draw 90,20-89,36"}));
    uint64_t marks = 1;
    gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
    EXPECT_EQ(marks, 0u);
}

void clear_sites() {
    std::memset(s_batch_sites, 0, sizeof s_batch_sites);
    std::memset(s_batch_reason, 0, sizeof s_batch_reason);
}

uint64_t site_count(int flat, int site) {
    int sites[128];
    uint64_t counts[128];
    const int n = gl_renderer_batch_sites(flat, sites, counts, 128);
    for (int i = 0; i < n; i++)
        if (sites[i] == site) return counts[i];
    return 0;
}

TEST(GlBatches, FullBatchesKeysAndFlushReasons) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    upload_textures();
    gl_renderer_flush_cpu_uploads();
    clear_sites();

    for (int i = 0; i < 2731; i++) gp0({0x20000000u | bgr(8, 8, 8), vx(0, 0), vx(1, 0), vx(0, 1)});
    EXPECT_EQ(site_count(1, 4972), 1u) << "one full batch";
    EXPECT_EQ(s_fb_n, 3) << "the last triangle starts the next batch";

    // Modes 0 and 3 share key 4 without the mask check; mode 2 ends that batch and takes key 2.
    gp0({0xE1000000u | kPage15 | 0u << 5, 0x66000000u | bgr(128, 128, 128), vx(0, 0), 0u, vx(8, 8)});
    EXPECT_EQ(s_fb_n, 0) << "a textured primitive draws the flat batch first";
    EXPECT_EQ(site_count(1, 5107), 1u);
    gp0({0xE1000000u | kPage15 | 3u << 5, 0x66000000u | bgr(128, 128, 128), vx(8, 0), 0u, vx(8, 8)});
    EXPECT_EQ(s_tb_n, 12);
    EXPECT_EQ(s_tb_semi, 4);
    gp0({0xE1000000u | kPage15 | 2u << 5, 0x66000000u | bgr(128, 128, 128), vx(16, 0), 0u, vx(8, 8)});
    EXPECT_EQ(s_batch_reason[0], 1u) << "a primitive drawn alone";
    EXPECT_EQ(s_tb_semi, 2);
    EXPECT_EQ(s_tb_n, 0) << "a blended mode-2 primitive is drawn alone";

    // A texture window change ends the batch while texture-window batching is off.
    gp0({0xE1000000u | kPage15, 0x65000000u, vx(0, 20), 0u, vx(8, 8)});
    gp0({0xE2000021u, 0x65000000u, vx(8, 20), 0u, vx(8, 8)});
    EXPECT_EQ(s_batch_reason[5], 1u);
    gl_renderer_set_texture_window_batching(1);
    gp0({0xE2000000u, 0x65000000u, vx(8, 20), 0u, vx(8, 8)});
    EXPECT_EQ(s_batch_reason[5], 1u) << "batching on";
    gl_renderer_set_texture_window_batching(0);

    // An opaque untextured triangle joins the textured batch; a mode-0 one needs the flat
    // program's blend state and draws the batch first.
    gp0({0x20000000u | bgr(8, 8, 8), vx(0, 0), vx(1, 0), vx(0, 1)});
    EXPECT_EQ(s_tb_n, 15);
    EXPECT_EQ(site_count(0, 4800), 0u);
    gp0({0x22000000u | bgr(8, 8, 8), vx(0, 0), vx(1, 0), vx(0, 1)});
    EXPECT_EQ(s_tb_n, 0);
    EXPECT_EQ(site_count(0, 4800), 1u) << "a blended untextured primitive draws the textured batch first";
    uint64_t diag[9];
    gl_renderer_batch_diag(diag);
    EXPECT_EQ(diag[6], 1u);
    EXPECT_GE(diag[0], 3u);

    // A sprite whose first half fills the textured batch: its second half starts the next one.
    clear_sites();
    gp0({0xE1000000u | kPage15, 0x65000000u, vx(0, 0), 0u, vx(8, 8)});
    gp0({0x20000000u | bgr(8, 8, 8), vx(0, 0), vx(1, 0), vx(0, 1)});
    for (int i = 0; i < 1364; i++) gp0({0x65000000u, vx(i % 64, 0), 0u, vx(8, 8)});
    EXPECT_EQ(site_count(0, 5142), 1u) << "one full textured batch";
    EXPECT_EQ(s_tb_n, 3) << "the last sprite's second half starts the next batch";
}

TEST(GlBatches, TheSiteTableProbesWithinEachHalf) {
    clear_sites();
    tex_site_note(4800);
    tex_site_note(4928);
    tex_site_note(4928);
    EXPECT_EQ(s_batch_sites[4800 & 127].site, 4800u);
    EXPECT_EQ(s_batch_sites[(4800 & 127) + 1].site, 4928u);
    EXPECT_EQ(s_batch_sites[(4800 & 127) + 1].count, 2u);
    clear_sites();
    for (int site = 1; site <= 130; site++) tex_site_note(site * 7);
    EXPECT_EQ(gl_renderer_batch_sites(0, nullptr, nullptr, 256), 128) << "two sites go uncounted";
    EXPECT_EQ(gl_renderer_batch_sites(1, nullptr, nullptr, 256), 0);
    EXPECT_EQ(gl_renderer_batch_sites(0, nullptr, nullptr, 0), 0);
    clear_sites();
}

// 150 small overlapping sprites of the 4-bit page modulated by 128, the first left of VRAM (the
// driver clips it) and followed by an untextured triangle in the same batch.
std::vector<std::vector<uint32_t>> sprite_run() {
    std::vector<std::vector<uint32_t>> run = {
        {0xE1000000u | kPage4, 0x64808080u, vx(-4, 70), kClutWord << 16, vx(12, 12)},
        {0x20000000u | bgr(200, 100, 48), vx(2, 2), vx(40, 4), vx(8, 40)}};
    for (int i = 1; i < 150; i++)
        run.push_back({0x64808080u, vx((i * 7) % 110, (i * 5) % 80), kClutWord << 16 | uint32_t(i % 40),
                       vx(10 + i % 7, 8 + i % 5)});
    return run;
}

uint64_t flushes() {
    uint64_t total = 0;
    for (int flat = 0; flat < 2; flat++) {
        int sites[128];
        uint64_t counts[128];
        const int n = gl_renderer_batch_sites(flat, sites, counts, 128);
        for (int i = 0; i < n; i++) total += counts[i];
    }
    return total;
}

// Runs in which textured, untextured and blended primitives alternate, and primitives textured
// from what an earlier one of the run drew: each drawn as it comes must equal the same run drawn
// one batch per primitive, and the software renderer's copy where the two renderers agree bit for
// bit. `batches` is the number of batches the run draws when it is pinned (0: not pinned).
TEST(GlBatches, MixedRunsDrawWhatOneBatchPerPrimitiveDraws) {
    const uint32_t page1 = 1 | 2u << 7;  // the 15-bit page at x 64, which the runs draw into
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> commands;
        bool exact;
        uint64_t batches;
    } cases[] = {
        {"sprites and untextured triangles and rectangles alternate",
         {{0xE1000000u | kPage15, 0x65000000u, vx(4, 4), 0u, vx(32, 32)},
          {0x20000000u | bgr(200, 100, 48), vx(10, 2), vx(60, 20), vx(20, 50)},
          {0xE1000000u | kPage4, 0x64000000u | bgr(200, 90, 128), vx(20, 20), kClutWord << 16 | 3u << 8, vx(40, 30)},
          {0x60000000u | bgr(40, 200, 96), vx(30, 10), vx(20, 24)},
          {0xE1000000u | kPage8, 0x65000000u, vx(40, 30), kClutWord << 16 | 9u, vx(24, 24)},
          {0x20000000u | bgr(8, 255, 64), vx(50, 60), vx(90, 40), vx(70, 90)}},
         true,
         1},
        {"raw and modulated sprites of one page depth in one batch",
         {{0xE1000000u | kPage4, 0x65000000u, vx(4, 4), kClutWord << 16, vx(32, 32)},
          {0x64000000u | bgr(200, 90, 128), vx(20, 20), kClutWord << 16 | 3u << 8, vx(40, 30)},
          {0x65000000u, vx(50, 40), kClutWord << 16 | 9u, vx(24, 24)}},
         true,
         1},
        {"additive untextured primitives join, the other modes end the batch",
         {{0xE1000000u | kPage15 | 1u << 5, 0x66000000u | bgr(128, 128, 128), vx(2, 2), 0u, vx(40, 40)},
          {0x22000000u | bgr(160, 80, 248), vx(10, 10), vx(70, 20), vx(20, 60)},
          {0x65000000u, vx(30, 30), 0u, vx(20, 20)},
          {0x62000000u | bgr(40, 200, 96), vx(36, 4), vx(30, 30)},
          {0xE1000000u | kPage4, 0x67000000u, vx(50, 40), kClutWord << 16, vx(40, 40)},
          {0xE1000000u | kPage15 | 0u << 5, 0x22000000u | bgr(248, 40, 8), vx(60, 30), vx(100, 50), vx(70, 80)},
          {0x66000000u | bgr(128, 128, 128), vx(64, 50), 0u, vx(40, 40)},
          {0xE1000000u | kPage15 | 3u << 5, 0x62000000u | bgr(200, 200, 200), vx(80, 10), vx(30, 30)},
          {0xE1000000u | kPage15 | 2u << 5, 0x22000000u | bgr(64, 64, 64), vx(0, 50), vx(40, 90), vx(60, 60)},
          {0x65000000u, vx(10, 70), 0u, vx(20, 20)}},
         true,
         0},
        {"mask bits set and checked between textured and untextured primitives",
         {{0xE6000001u, 0xE1000000u | kPage15, 0x65000000u, vx(4, 4), 0u, vx(30, 30)},
          {0x20000000u | bgr(255, 255, 0), vx(20, 10), vx(60, 10), vx(30, 50)},
          {0xE6000002u, 0x60000000u | bgr(0, 255, 255), vx(0, 0), vx(70, 40)},
          {0x65000000u, vx(30, 20), 0u, vx(40, 40)},
          {0xE6000003u, 0x20000000u | bgr(255, 0, 255), vx(5, 30), vx(90, 35), vx(40, 90)}},
         true,
         0},
        {"sprites textured from what untextured and textured primitives of the run drew",
         {{0x60000000u | bgr(248, 120, 8), vx(64, 0), vx(16, 16)},
          {0xE1000000u | page1, 0x65000000u, vx(0, 40), 0u, vx(32, 32)},
          {0x20000000u | bgr(8, 248, 120), vx(72, 8), vx(100, 8), vx(72, 30)},
          {0x65000000u, vx(20, 60), 0u, vx(40, 32)},
          {0xE1000000u | kPage15, 0x65000000u, vx(80, 0), 0u, vx(16, 16)},
          {0xE1000000u | page1, 0x65000000u, vx(40, 40), 16u, vx(32, 32)}},
         true,
         0},
        {"a sprite under a texture window between sprites without one",
         {{0xE1000000u | kPage15, 0x65000000u, vx(4, 4), 0u, vx(32, 32)},
          {0xE2000000u | 1u | 1u << 10, 0x65000000u, vx(40, 8), 0u, vx(40, 24)},
          {0xE2000000u, 0x65000000u, vx(20, 50), 0u, vx(32, 32)}},
         true,
         0},
        {"gouraud and dithered triangles and lines between sprites",
         {{0xE1000200u | kPage15, 0x65000000u, vx(4, 4), 0u, vx(30, 30)},
          {0x30000000u | bgr(255, 0, 40), vx(2, 1), bgr(0, 255, 90), vx(90, 20), bgr(30, 60, 255), vx(15, 80)},
          {0x64000000u | bgr(100, 200, 128), vx(40, 30), 0u, vx(30, 30)},
          {0x40000000u | bgr(255, 255, 255), vx(3, 2), vx(70, 41)},
          {0x50000000u | bgr(255, 0, 0), vx(90, 3), bgr(0, 0, 255), vx(4, 60)},
          {0x65000000u, vx(60, 50), 0u, vx(30, 30)}},
         false,
         0},
        // The levels of a batch whose triangles each have one colour come flat from the vertex stage;
        // the gouraud triangle between them takes the batch back to interpolated ones.
        {"flat and gouraud modulated, dithered textured triangles",
         {{0xE1000200u | kPage4, 0x24000000u | bgr(200, 90, 40), vx(4, 4), kClutWord << 16, vx(60, 8),
           kPage4 << 16 | 40u, vx(10, 50), 40u << 8},
          {0x34000000u | bgr(255, 0, 40), vx(30, 20), kClutWord << 16, bgr(0, 255, 90), vx(90, 30),
           kPage4 << 16 | 40u, bgr(30, 60, 255), vx(40, 80), 40u << 8 | 20u},
          {0x24000000u | bgr(60, 160, 250), vx(70, 50), kClutWord << 16 | 8u, vx(120, 60), kPage4 << 16 | 48u,
           vx(80, 90), 40u << 8 | 8u}},
         true,
         0},
        // Only a batch whose modulated texels are all dithered leaves the undithered modulation out.
        {"dithered and undithered modulated textured triangles",
         {{0xE1000200u | kPage4, 0x24000000u | bgr(200, 90, 40), vx(4, 4), kClutWord << 16, vx(60, 8),
           kPage4 << 16 | 40u, vx(10, 50), 40u << 8},
          {0xE1000000u | kPage4, 0x24000000u | bgr(150, 220, 70), vx(50, 20), kClutWord << 16 | 8u, vx(110, 30),
           kPage4 << 16 | 48u, vx(60, 80), 40u << 8 | 8u}},
         true,
         0},
        // The draws of a batch split after a rectangle's first half, whose second half shares two of
        // its vertices.
        {"a triangle, then sprites past a draw's vertices", sprite_run(), true, 1},
        // A quad's second half shares its first two vertices in the other order.
        {"textured quads between sprites",
         {{0xE1000000u | kPage15, 0x65000000u, vx(4, 4), 0u, vx(20, 20)},
          {0x2D000000u, vx(30, 4), 0u, vx(70, 8), kPage15 << 16 | 40u, vx(26, 40), 40u << 8, vx(66, 44),
           40u << 8 | 40u},
          {0x2C000000u | bgr(200, 90, 128), vx(4, 50), kClutWord << 16, vx(40, 50), kPage4 << 16 | 30u, vx(4, 90),
           30u << 8, vx(40, 90), 30u << 8 | 30u},
          {0xE1000000u | kPage4, 0x65000000u, vx(60, 60), kClutWord << 16, vx(24, 24)}},
         false,
         0},
    };
    for (int scale : {1, 4}) {
        for (bool dual : {false, true}) {
            GlHarness gl(scale, dual);
            ASSERT_TRUE(gl.ready) << gl.setup_log;
            display_320x240();
            upload_textures();
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + "x" + (dual ? ", dual" : ""));
                std::vector<uint16_t> drawn[2];
                for (int one_each = 0; one_each < 2; one_each++) {
                    reset_state();
                    background();
                    gl_renderer_flush_cpu_uploads();
                    clear_sites();
                    for (const std::vector<uint32_t>& command : c.commands) {
                        for (uint32_t w : command) gpu_write_gp0(w);
                        if (one_each) flush_pending_work(0);
                    }
                    drawn[one_each] = peek(0, 0, 128, 96);
                    if (one_each) continue;
                    if (c.batches) {
                        EXPECT_EQ(flushes(), c.batches);
                    }
                    if (dual && c.exact) {
                        EXPECT_TRUE(same_as_software());
                    }
                }
                ASSERT_EQ(drawn[0].size(), drawn[1].size());
                int differ = 0;
                for (size_t i = 0; i < drawn[0].size(); i++) differ += drawn[0][i] != drawn[1][i];
                EXPECT_EQ(differ, 0);
            }
        }
    }
}

// A batch of one CLUT page reads the page decoded; every way VRAM reaches the page's texels or its
// CLUT in between (uploads, fills, drawing, copies) shows in the next sprite drawn from it after
// GP0(01h), at each depth the decoding covers: the raw sprite's pixels are its texels through the
// CLUT as VRAM holds them then, the background under transparent ones.
TEST(GlBatches, DecodedPagesFollowWritesToTheirTexelsAndClut) {
    const struct {
        const char* name;
        std::function<void(int)> write;  // given the page's x
    } steps[] = {
        {"nothing", [](int) {}},
        {"CLUT upload", [](int) { upload(kClutX, kClutY, 16, 1, std::vector<uint16_t>(16, rgb15(31, 0, 0))); }},
        {"fill over the CLUT",
         [](int) {
             gp0({0x02000000u | bgr(0, 255, 0), vx(kClutX, kClutY), vx(32, 1)});
         }},
        {"fill over the texels",
         [](int x) {
             gp0({0x02000000u | bgr(0, 0, 255), vx(x + 16, 0), vx(16, 16)});
         }},
        {"drawn into the texels",
         [](int x) {
             gp0({0x60000000u | bgr(255, 255, 0), vx(x + 10, 20), vx(20, 10)});
         }},
        {"copied into the texels",
         [](int x) {
             gp0({0x80000000u, vx(0, 0), vx(x + 30, 8), vx(8, 24)});
         }},
        {"texel upload", [](int x) { upload(x, 40, 32, 8, std::vector<uint16_t>(32 * 8, 0x1234)); }},
        {"drawn into the CLUT",
         [](int) {
             gp0({0x60000000u | bgr(8, 16, 255), vx(kClutX + 2, kClutY), vx(100, 1)});
         }},
    };
    constexpr int kW = 100, kH = 64;
    for (const int scale : {1, 2}) {
        GlHarness gl(scale);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        for (const uint32_t page : {kPage4, kPage8}) {
            const int page_x = int(page & 15) * 64, depth = page == kPage8 ? 1 : 0;
            upload_textures();
            for (const auto& s : steps) {
                SCOPED_TRACE(std::string(s.name) + (depth ? ", 8-bit at " : ", 4-bit at ") + std::to_string(scale));
                reset_state();
                background();
                s.write(page_x);
                const std::vector<uint16_t> words = read_back(page_x, 0, 64, kH),
                                            clut = read_back(kClutX, kClutY, 256, 1), bg = read_back(0, 0, 128, 96);
                // The CLUT cache would keep the step before's entries: emptied, the sprite loads them.
                gp0({0x01000000u, 0xE1000000u | page});
                gp0({0x65000000u, vx(4, 4), kClutWord << 16, vx(kW, kH)});
                const std::vector<uint16_t> got = peek(4, 4, kW, kH);
                ASSERT_EQ(got.size(), size_t(kW * kH));
                int wrong = 0;
                for (int v = 0; v < kH; v++)
                    for (int u = 0; u < kW; u++) {
                        const uint16_t w = words[size_t(v) * 64 + size_t(depth ? u / 2 : u / 4)];
                        const int index = depth ? (w >> (u & 1) * 8) & 255 : (w >> (u & 3) * 4) & 15;
                        const uint16_t t = clut[size_t(index)];
                        wrong += got[size_t(v) * kW + size_t(u)] != (t ? t : bg[size_t(4 + v) * 128 + size_t(4 + u)]);
                    }
                EXPECT_EQ(wrong, 0);
            }
            EXPECT_NE(decoded_page_texture(page_x, 0, depth, kClutX, kClutY), 0u);
        }
    }
}

TEST(GlBatches, ClassifyKeysAndOwnBatches) {
    struct {
        int semi, check, bankable, key, alone;
    } cases[] = {
        {-1, 0, 0, 4, 0}, {1, 0, 0, 4, 0}, {0, 0, 0, 4, 0}, {3, 0, 0, 4, 0},   {2, 0, 0, 2, 1},
        {2, 0, 1, 2, 0},  {1, 1, 1, 1, 0}, {1, 1, 0, 1, 1}, {-1, 1, 0, -1, 0},
    };
    for (const auto& c : cases) {
        const uint64_t r = gl_batch_classify(c.semi, c.check, c.bankable);
        EXPECT_EQ(int(int32_t(uint32_t(r))), c.key) << c.semi << " " << c.check << " " << c.bankable;
        EXPECT_EQ(int(r >> 32), c.alone) << c.semi << " " << c.check << " " << c.bankable;
    }
    EXPECT_STREQ(gl_batch_policy_name(), "HLE");
}

// The RGBA8 texel of the scaled surface at native (x, y).
TEST(GlBlending, SubtractionMaskBitsStencilAndDither) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    upload_textures();
    reset_state();

    // Mode 2 over white: 31 - 8 = 23; alpha is the primitive's mask bit, not the background's.
    upload(0, 0, 4, 1, std::vector<uint16_t>(4, rgb15(31, 31, 31, true)));
    gp0({0xE1000040u, 0x22000000u | bgr(64, 64, 64), vx(0, 0), vx(4, 0), vx(0, 4)});
    EXPECT_EQ(peek(0, 0, 1, 1), std::vector<uint16_t>{rgb15(23, 23, 23)});

    // With the mask check on, a triangle over mask-set pixels leaves them.
    gp0({0xE1000000u, 0xE6000001u, 0x60000000u | bgr(248, 0, 0), vx(20, 20), vx(20, 20)});
    gp0({0xE6000002u, 0x20000000u | bgr(0, 248, 0), vx(10, 10), vx(60, 10), vx(10, 60)});
    EXPECT_EQ(peek(21, 21, 1, 1), std::vector<uint16_t>{rgb15(31, 0, 0, true)});
    EXPECT_EQ(peek(12, 12, 1, 1), std::vector<uint16_t>{rgb15(0, 31, 0)});

    // An opaque textured batch without set and check leaves the stencil stale; switching the check
    // on rebuilds it before the next draw, which then keeps off the STP texels.
    gp0({0xE6000000u, 0xE1000000u | kPage15, 0x65000000u, vx(100, 0), 0u, vx(64, 64)});
    gp0({0x22000000u | bgr(8, 8, 8), vx(300, 300), vx(301, 300), vx(300, 301)});
    EXPECT_EQ(s_stencil_valid, 0);
    gp0({0xE6000002u});
    EXPECT_EQ(s_stencil_valid, 1);
    gp0({0x60000000u | bgr(0, 0, 248), vx(100, 0), vx(64, 64)});
    const std::vector<uint16_t> got = peek(100, 0, 64, 64), tex = peek(768, 0, 64, 64);
    int kept = 0, wrong = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (tex[i] & 0x8000) {
            kept++;
            wrong += got[i] != tex[i];
        } else {
            wrong += got[i] != rgb15(0, 0, 31);
        }
    }
    EXPECT_GT(kept, 100);
    EXPECT_EQ(wrong, 0);

    // A dithered mid-grey at (0,0) stores floor((128 - 4) / 8) = 15, i.e. 120/255.
    gp0({0xE6000000u, 0xE1000200u});
    gp0({0x30000000u | bgr(128, 128, 128), vx(0, 0), bgr(128, 128, 128), vx(8, 0), bgr(128, 128, 128), vx(0, 8)});
    gl_renderer_flush_cpu_uploads();
    gp0({0xE1000000u});
    EXPECT_EQ(surface_texel(0, 0) & 0xFF, 120u);
}

// A sprite magnified twice: nearest sampling repeats the texels, the bilinear filter puts levels
// between them; the stable filter serves only precise triangles (sprites sample nearest), and the
// edge-directed one keeps the texels of a one-row ramp. A transparent texel stays transparent.
TEST(GlPrimitives, FiltersMixNeighboursAndKeepTransparency) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    std::vector<uint16_t> row(16);
    for (int u = 0; u < 16; u++) row[u] = rgb15(2 * u, 4, 4);
    row[12] = 0;
    upload(896, 0, 16, 1, row);
    for (int filter : {0, 1, 2, 3}) {
        SCOPED_TRACE(filter);
        reset_state();
        gr_fill_rect(0, 0, 64, 4, 0);
        gr_set_texture_filter(filter);
        gr_draw_textured_rect_scaled(0, 0, 32, 1, 0, 0, 16, 1, 0, 0, 14 | 2u << 7);
        const std::vector<uint16_t> got = peek(0, 0, 32, 1);
        ASSERT_EQ(got.size(), 32u);
        int odd = 0;
        for (int x = 0; x < 22; x++) odd += got[x] & 1;
        EXPECT_EQ(odd > 0, filter == 1) << "levels between the texels";
        EXPECT_EQ(got[24], 0) << "the transparent texel";
    }
    // A precise triangle keeps the stable filter, which samples between the texels too, also after
    // a nearest-sampled sprite in the same batch.
    reset_state();
    gr_fill_rect(0, 0, 64, 4, 0);
    gr_set_texture_filter(2);
    gr_draw_textured_rect_scaled(0, 2, 32, 1, 0, 0, 16, 1, 0, 0, 14 | 2u << 7);
    gr_set_precise_triangle(1, 0, 0, 32 << 16, 0, 0, 4 << 16);
    gr_draw_textured_triangle(0, 0, 0, 0, 32, 0, 16, 0, 0, 4, 0, 2, 0, 0, 14 | 2u << 7);
    const std::vector<uint16_t> got = peek(0, 0, 22, 1);
    int odd = 0;
    for (uint16_t px : got) odd += px & 1;
    EXPECT_GT(odd, 0) << "stable filter";
    gr_set_texture_filter(0);
}

// A checker of levels 0 and 30 minified four times: nearest sampling keeps one of the two, level of
// detail averages them (precise triangles only).
TEST(GlPrimitives, LevelOfDetailAveragesMinifiedTexels) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    std::vector<uint16_t> checker(64 * 64);
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++) checker[v * 64 + u] = rgb15(((u + v) & 1) ? 30 : 2, 4, 4);
    upload(896, 0, 64, 64, checker);
    for (int lod : {0, 1}) {
        SCOPED_TRACE(lod);
        reset_state();
        gl_renderer_set_texture_lod(lod, 16);
        gr_set_precise_triangle(1, 0, 0, 16 << 16, 0, 0, 16 << 16);
        gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 64, 0, 0, 16, 0, 64, 0, 0, 14 | 2u << 7);
        const std::vector<uint16_t> got = peek(4, 4, 1, 1);
        ASSERT_EQ(got.size(), 1u);
        const int red = got[0] & 31;
        if (lod)
            EXPECT_NEAR(red, 16, 3);
        else
            EXPECT_TRUE(red == 2 || red == 30) << red;
    }
    gl_renderer_set_texture_lod(0, 1);
}

// At 2x the half of a one-pixel strip is drawn as the whole strip.
TEST(GlRaisedScale, HalfOfAOnePixelStripCoversTheStrip) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    upload_textures();
    reset_state();
    gr_fill_rect(0, 0, 64, 64, 0);
    gp0({0x25000000u, vx(10, 10), 0u, vx(11, 10), kPageSmooth << 16 | 1u, vx(10, 40), 30u << 8 | 2u});
    gl_renderer_flush_cpu_uploads();
    int empty = 0;
    std::vector<uint32_t> px(size_t(4) * 60);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(20, 20, 2, 60, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (size_t i = 0; i < 120; i++) empty += (px[i] & 0xFFFFFF) == 0;
    EXPECT_EQ(empty, 0) << "the strip is covered";
}

TEST(GlSettings, SettersKeepTheirRangesAndFlushOnlyOnChange) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    struct {
        const char* name;
        std::function<void()> set;
        std::function<int()> get;
        int want;
    } cases[] = {
        {"lod (1,0)", [] { gl_renderer_set_texture_lod(1, 0); }, gl_renderer_anisotropy, 1},
        {"lod (1,64)", [] { gl_renderer_set_texture_lod(1, 64); }, gl_renderer_anisotropy, 16},
        {"lod (0,8) anisotropy", [] { gl_renderer_set_texture_lod(0, 8); }, gl_renderer_anisotropy, 8},
        {"lod (0,8) mode", [] { gl_renderer_set_texture_lod(0, 8); }, gl_renderer_texture_lod, 0},
        {"dither 3", [] { gl_renderer_set_dithering(3); }, gl_renderer_dithering, 0},
        {"dither 2", [] { gl_renderer_set_dithering(2); }, gl_renderer_dithering, 2},
        {"dither -1", [] { gl_renderer_set_dithering(-1); }, gl_renderer_dithering, 0},
        {"seam -5", [] { gl_renderer_set_pgxp_seam(-5); }, gl_renderer_get_pgxp_seam, 0},
        {"seam 9", [] { gl_renderer_set_pgxp_seam(9); }, gl_renderer_get_pgxp_seam, 2},
        {"seam wants precise vertices", [] { gl_renderer_set_pgxp_seam(1); }, gl_renderer_pgxp_render_wanted, 1},
        {"seam 0", [] { gl_renderer_set_pgxp_seam(0); }, gl_renderer_pgxp_render_wanted, 0},
        {"ablation 4", [] { gl_renderer_set_ws_ablate(4); }, gl_renderer_get_ws_ablate, 0},
        {"ablation 3", [] { gl_renderer_set_ws_ablate(3); }, gl_renderer_get_ws_ablate, 3},
        {"accurate 7", [] { gl_renderer_set_accurate_blending(7); }, gl_renderer_accurate_blending, 1},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(c.get(), c.want) << c.name;
    }
    gl_renderer_set_ws_ablate(0);

    // Setting the mode in force again flushes nothing; a change flushes under its own site.
    display_320x240();
    clear_sites();
    gl_renderer_set_dithering(1);
    gp0({0x20000000u | bgr(8, 8, 8), vx(0, 0), vx(1, 0), vx(0, 1)});
    gl_renderer_set_dithering(1);
    EXPECT_EQ(s_fb_n, 3);
    gl_renderer_set_dithering(2);
    EXPECT_EQ(s_fb_n, 0);
    EXPECT_EQ(site_count(1, 5525), 1u);
    gl_renderer_set_dithering(1);

    // Before a context the value is only stored; the programs built later receive it.
    gl_renderer_shutdown();
    gl_renderer_set_dithering(2);
    gl_renderer_set_accurate_blending(0);
    ASSERT_TRUE(gl.restart()) << gl.setup_log;
    GLint dither = 0, accurate = 1;
    glGetUniformiv(s_tex_prog, glGetUniformLocation(s_tex_prog, "u_dither"), &dither);
    glGetUniformiv(s_geo_prog, glGetUniformLocation(s_geo_prog, "u_accurate"), &accurate);
    EXPECT_EQ(dither, 2);
    EXPECT_EQ(accurate, 0);
    gl_renderer_set_dithering(1);
    gl_renderer_set_accurate_blending(1);
}

TEST(GlSettings, DebugCommandsSetAndAnswer) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    clear_sites();
    tex_site_note(5140);
    tex_site_note(5140);
    batch_site_note(4970);
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"{\"cmd\":\"texture_lod\",\"id\":1,\"aniso\":40}", "{\"id\":1,\"ok\":true,\"mode\":0,\"aniso\":16}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":2,\"mode\":1}", "{\"id\":2,\"ok\":true,\"mode\":1,\"aniso\":16}\n"},
        {"{\"cmd\":\"texture_lod\",\"id\":3,\"mode\":0,\"aniso\":1}",
         "{\"id\":3,\"ok\":true,\"mode\":0,\"aniso\":1}\n"},
        {"{\"cmd\":\"dithering\",\"id\":4,\"mode\":7}", "{\"id\":4,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"dithering\",\"id\":5,\"mode\":1}", "{\"id\":5,\"ok\":true,\"mode\":1}\n"},
        {"{\"cmd\":\"dithering\",\"id\":6}", "{\"id\":6,\"ok\":true,\"mode\":1}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":7,\"on\":0}", "{\"id\":7,\"ok\":true,\"on\":0}\n"},
        {"{\"cmd\":\"accurate_blending\",\"id\":8,\"on\":1}", "{\"id\":8,\"ok\":true,\"on\":1}\n"},
        {"{\"cmd\":\"texture_filter\",\"id\":9,\"mode\":1}", "{\"id\":9,\"ok\":true,\"mode\":1}\n"},
        {"{\"cmd\":\"texture_filter\",\"id\":10,\"mode\":0}", "{\"id\":10,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"batch_sites\",\"id\":11}", "{\"id\":11,\"ok\":true,\"tex\":[[5140,2]],\"flat\":[[4970,1]]}\n"},
    };
    for (const auto& c : cases) {
        size_t len = 0;
        debug_server_dispatch(c.request);
        EXPECT_EQ(std::string(debug_server_reply_text(&len)), c.reply) << c.request;
    }
    clear_sites();
}

// ---- test doubles of the mod and replacement services ----
std::vector<uint16_t> g_bank_pixels;
int g_bank_requests = 0;

int bank_pixels(int, const uint16_t** pixels, int* w, int* h) {
    g_bank_requests++;
    if (g_bank_pixels.empty()) return 0;
    *pixels = g_bank_pixels.data();
    *w = 256;
    *h = 256;
    return 1;
}

std::vector<uint8_t> g_hd_rgba;
int g_hd_uploads = 0, g_hd_applied = 0, g_hd_mode = 3;
uint64_t g_hd_key = 0x1234;

int hd_acquire(int, int, int, const int32_t*, uint32_t, int, GpuHdTextureImage* image) {
    if (g_hd_rgba.empty()) return 0;
    image->rgba = g_hd_rgba.data();
    image->width = image->height = 16;
    image->stride = 64;
    image->key = g_hd_key;
    image->generation = 7;
    image->source[0] = image->source[1] = 0;
    image->source[2] = image->source[3] = 8;
    image->mode = g_hd_mode;
    return 1;
}
void hd_release(GpuHdTextureImage*) {}
void hd_applied() { g_hd_applied++; }
void hd_cache_note(int evicted) { g_hd_uploads += !evicted; }

struct Services {
    GlTextureServices saved = g_gl_texture_services;
    Services() {
        g_gl_texture_services.bank_pixels = bank_pixels;
        g_gl_texture_services.hd_acquire = hd_acquire;
        g_gl_texture_services.hd_release = hd_release;
        g_gl_texture_services.hd_note_applied = hd_applied;
        g_gl_texture_services.hd_note_gl_cache = hd_cache_note;
    }
    ~Services() { g_gl_texture_services = saved; }
};

// A hidden context with the textures uploaded and the service doubles in place.
class GlServices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        upload_textures();
        reset_state();
    }
    GlHarness gl{1};
    Services services;
};

TEST_F(GlServices, TextureBanksAreSelectedForgottenAndSampled) {
    g_bank_pixels.assign(size_t(256) * 256, 0);
    for (int i = 0; i < 256 * 256; i++) g_bank_pixels[i] = rgb15(i & 31, 3, 31 - (i & 31));

    EXPECT_EQ(gl_renderer_select_texture_bank(0x10005), 1);
    ASSERT_NE(s_selected_bank_tex, 0u);
    const GLuint bank5 = s_selected_bank_tex;
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 1);
    EXPECT_EQ(s_selected_bank_tex, bank5) << "made once";

    // A bank sprite samples the bank's 16-bit texels: a 15-bit page at 0,0 of the bank image.
    gp0({0xE1000100u, 0x65000000u, vx(0, 0), 0u, vx(16, 4)});
    gl_renderer_select_texture_bank(0);
    EXPECT_EQ(read_back(0, 0, 4, 1),
              (std::vector<uint16_t>{g_bank_pixels[0], g_bank_pixels[1], g_bank_pixels[2], g_bank_pixels[3]}));

    // A live-CLUT bank reads its palette from VRAM: bank words as 4-bit indices into the CLUT.
    std::fill(g_bank_pixels.begin(), g_bank_pixels.end(), uint16_t(0x5432));
    gl_renderer_forget_texture_bank_range(6, 1);
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(6), 1);
    gp0({0xE1000000u, 0x65000000u, vx(0, 8), kClutWord << 16, vx(4, 1)});
    gl_renderer_select_texture_bank(0);
    const std::vector<uint16_t> clut = read_back(kClutX, kClutY, 6, 1);
    EXPECT_EQ(read_back(0, 8, 4, 1), (std::vector<uint16_t>{clut[2], clut[3], clut[4], clut[5]}));

    // Forgetting: out-of-range requests do nothing; the selected bank's forgetting deselects it.
    gl_renderer_select_texture_bank(5);
    gl_renderer_forget_texture_bank_range(0, 10);
    gl_renderer_forget_texture_bank_range(65530, 7);
    EXPECT_EQ(s_selected_bank_tex, bank5);
    EXPECT_EQ(gl_renderer_select_texture_bank(65535), 1);
    gl_renderer_forget_texture_bank_range(65530, 6);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    const int before = g_bank_requests;
    gl_renderer_select_texture_bank(65535);
    EXPECT_EQ(g_bank_requests, before + 1) << "fetched again";
    gl_renderer_forget_texture_bank_range(1, 65535);
    g_bank_pixels.clear();
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0) << "no pixels";
}

TEST_F(GlServices, ReplacementTexturesAreCachedAndHdModeSwitchesOnce) {
    g_hd_rgba.assign(16 * 16 * 4, 200);
    g_hd_uploads = g_hd_applied = 0;

    EXPECT_EQ(gl_renderer_set_hd_texture_mode(1), 1);
    EXPECT_EQ(gl_renderer_set_hd_texture_mode(1), 0) << "already on";
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(3), 0) << "no banks in HD mode";

    gp0({0xE1000000u | kPage15, 0x65000000u, vx(0, 0), 0u, vx(8, 8)});
    gp0({0x65000000u, vx(8, 0), 0u, vx(8, 8)});
    EXPECT_EQ(g_hd_uploads, 1) << "the second lookup finds the upload";
    EXPECT_EQ(g_hd_applied, 4);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(0x1234, 7, &w, &h), 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(gl_renderer_hd_texture_cached(0x1234, 8, &w, &h), 0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(surface_texel(3, 3), 0xFFC8C8C8u) << "the replacement's colour, with STP";

    // An indexed replacement resolves its red channel through the live CLUT: entry 3 is
    // (15, 16, 3) with STP.
    g_hd_mode = 5;
    g_hd_key = 0x5678;
    for (size_t i = 0; i < g_hd_rgba.size(); i += 4) {
        g_hd_rgba[i] = 3;
        g_hd_rgba[i + 3] = 255;
    }
    gp0({0x65000000u, vx(20, 0), kClutWord << 16, vx(8, 8)});
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(surface_texel(23, 3), 0xFF188078u);
    g_hd_mode = 3;
    g_hd_key = 0x1234;
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(gl_renderer_hd_texture_cached(0x1234, 7, &w, &h), 0);
    EXPECT_EQ(gl_renderer_set_hd_texture_mode(0), 1);
    EXPECT_EQ(s_hd_native_authority, 0);
}

TEST(GlHdTextures, BudgetFromTheEnvironment) {
    const struct {
        const char* value;
        uint64_t mib;
    } cases[] = {{"10", 64}, {nullptr, 2048}, {"100", 100}, {"99999", 16384}, {"-3", 64}};
    for (const auto& c : cases) EXPECT_EQ(hd_gl_parse_cache_budget(c.value), c.mib * 1048576ull) << c.value;
}

}  // namespace
