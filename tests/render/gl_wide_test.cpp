// Native-wide surfaces, high-resolution window tiles, the wide and multi-view presents (run
// through tests/support/with_x): allocation against simulated GPU limits and budgets, clears, the
// backdrop gate, reading the wide picture, tile placement and refusal, and where presents land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "gl_harness.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/widescreen_tags.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_stereo_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl_present.h"
#include "render/render_passes.h"

using namespace rendertest;

// Native-wide surface operations (gl_wide.cpp).
void glb_wide_configure(int w, int margin);
void* glb_wide_set_target(int base);
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h);

namespace {

constexpr auto npos = std::string::npos;

uint32_t vx(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

GLint texture_height(GLuint tex, GLint* width) {
    GLint h = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    return h;
}

// The wide picture's rows as ARGB.
std::vector<uint32_t> wide_rows(int base, int y, int h, int* count) {
    const int S = s_out_scale;
    std::vector<uint32_t> px(size_t(glw::g_wide_w) * S * size_t(h) * S);
    *count = glb_render_wide_display(px.data(), glw::g_wide_w * S * 4, base, y, h);
    return px;
}

struct WideOff {
    ~WideOff() {
        glb_wide_configure(0, 0);
        glw::s_wide_refused_logged = 0;
    }
};

TEST(WideSurfaces, SizeLimitMessageAndSlots) {
    GlHarness gl(4);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    GLint w = 0;
    EXPECT_EQ(texture_height(glw::s_wide_tex[0], &w), 2048);
    EXPECT_EQ(w, 1728);

    // A fifth base finds no slot.
    for (int base : {320, 640, 700}) EXPECT_NE(glb_wide_set_target(base), nullptr) << base;
    EXPECT_EQ(glb_wide_set_target(900), nullptr);
    EXPECT_EQ(glw::g_wide_cur, 0u);

    // Over the GPU limit: one message, 4:3 presents; a new width allows the message again.
    glb_wide_configure(0, 0);
    const int saved = s_gl_max_dim;
    s_gl_max_dim = 1536;
    glb_wide_configure(432, 56);
    testing::internal::CaptureStdout();
    EXPECT_EQ(glb_wide_set_target(64), nullptr);
    EXPECT_EQ(glb_wide_set_target(64), nullptr);
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 0);
    glb_wide_configure(400, 40);
    EXPECT_EQ(glb_wide_set_target(64), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    s_gl_max_dim = saved;
    EXPECT_EQ(out,
              "kestrivel: GL native-wide surface 1728x2048 at 4x exceeds the GPU limit 1536; presenting 4:3\n"
              "kestrivel: GL native-wide surface 1600x2048 at 4x exceeds the GPU limit 1536; presenting 4:3\n");
}

TEST(WideSurfaces, ClearsMarginsAndReads) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    const uint16_t red = 31, blue = 31 << 10;
    glb_wide_clear(64, 0, 512, red);
    glb_wide_clear_margins(64, 0, 512, blue, 2);
    int n = 0;
    std::vector<uint32_t> px = wide_rows(64, 10, 1, &n);
    ASSERT_EQ(n, 864 * 2);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xF80000u) << "left margin kept";
    EXPECT_EQ(px[863] & 0xFFFFFF, 0x0000F8u) << "right margin cleared";
    EXPECT_EQ(px[863 - 111] & 0xFFFFFF, 0x0000F8u);
    EXPECT_EQ(px[863 - 112] & 0xFFFFFF, px[400] & 0xFFFFFF) << "centre band from VRAM";

    // Without margins nothing is cleared.
    glb_wide_configure(432, 0);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    const uint32_t clears = glw::s_cw_wide_clears;
    glb_wide_clear_margins(64, 0, 512, blue, 3);
    EXPECT_EQ(glw::s_cw_wide_clears, clears);

    // Rows past the surface's end are not read: y 500, 40 rows at 2x gives 24 rows.
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    px = wide_rows(64, 500, 40, &n);
    EXPECT_EQ(n, 864 * 24);
    EXPECT_EQ(glb_render_wide_display(px.data(), 864 * 4, 128, 0, 1), 0) << "no surface for that base";
}

// The fast path keeps centre-band primitives out of the wide surface; reading it copies the band
// from the high-resolution VRAM surface.
TEST(WideSurfaces, FastPathCentreBandEqualsTheHiresColumns) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    display_320x240();
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    gp0({0x2000F040u, vx(80, 10), vx(300, 40), vx(120, 200)});
    gp0({0x300000FFu, vx(200, 20), 0x0000FF00u, vx(370, 60), 0x00FF0000u, vx(260, 230)});
    int n = 0;
    const std::vector<uint32_t> wide = wide_rows(64, 0, 240, &n);
    ASSERT_EQ(n, 864 * 480);
    std::vector<uint32_t> hires(size_t(640) * 480);
    int w = 0, h = 0;
    ASSERT_EQ(gl_renderer_read_display_hires(64, 0, 320, 240, hires.data(), int(hires.size()), &w, &h), 640 * 480);
    int differ = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            differ += (wide[size_t(y) * 864 + 112 + x] & 0xFFFFFF) != (hires[size_t(y) * 640 + x] & 0xFFFFFF);
    EXPECT_EQ(differ, 0);
    EXPECT_NE(wide[size_t(40) * 864 + 112 + 2 * 70] & 0xFFFFFF, 0u) << "the triangle is in the band";
}

TEST(WideSurfaces, BackdropGateByExtent) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    const int saved = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;
    const struct {
        int xs[3], n, flags, gate;
    } cases[] = {
        {{40, 408, 100}, 3, 1, 1},  {{40, 409, 100}, 3, 1, 0}, {{39, 200, 100}, 3, 1, 0},
        {{40, 408, 409}, 3, 1, 0},  {{40, 408, 0}, 2, 1, 1},   {{40, 408, 0}, 2, 0, 0},
        {{40, 408, 100}, 3, 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(glw::bd_prim_gate(c.xs, c.n, c.flags), c.gate) << c.xs[0] << " " << c.xs[1];
    g_ws_bd_stretch_on = 0;
    EXPECT_EQ(glw::bd_prim_gate(cases[0].xs, 3, 1), 0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = saved;
}

// Batches carry the backdrop gate: with the stretch on, an untagged 2D primitive within the centre
// is stretched across the margins of the wide surface; with it off it stays in the centre.
TEST(WideSurfaces, BackdropBatchesStretchAcrossTheMargins) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    display_320x240();
    std::vector<uint16_t> tex(64 * 64, uint16_t(31 << 5));
    upload(768, 0, 64, 64, tex);
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    const int saved = g_ws_bd_phase_mode;
    g_ws_bd_phase_mode = 0;
    gp0({0xE3000000u, 0xE407FFFFu, 0xE5000000u});
    const struct {
        const char* what;
        bool textured;
        uint32_t colour;
    } prims[] = {{"flat", false, 0xF80000u}, {"textured", true, 0x00F800u}};
    for (const auto& p : prims)
        for (int stretch : {1, 0}) {
            SCOPED_TRACE(std::string(p.what) + (stretch ? " stretched" : " plain"));
            g_ws_bd_stretch_on = stretch;
            glb_wide_clear(64, 0, 240, 0);
            if (p.textured)
                gp0({0x25808080u, vx(64, 0), 0u, vx(384, 0), (12u | 2u << 7) << 16 | 63u, vx(64, 240), 63u << 8});
            else
                gp0({0x200000FFu, vx(64, 0), vx(384, 0), vx(64, 240)});
            int n = 0;
            const std::vector<uint32_t> wide = wide_rows(64, 0, 240, &n);
            ASSERT_EQ(n, 432 * 240);
            // Column 10 of the wide surface is VRAM column 18, left of the primitive unless stretched
            // about the centre by 432/320.
            const uint32_t margin = wide[size_t(100) * 432 + 10] & 0xFFFFFF;
            EXPECT_EQ(margin, stretch ? p.colour : 0u);
        }
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = saved;
}

// Each present latches the frame's stretch-debug matches and starts counting anew, and publishes
// the wide target the frame was drawn into.
TEST(WideSurfaces, PresentLatchesTheBackdropDebugGate) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    g_dbg_mode = 7;  // every primitive is backdrop
    for (int i = 0; i < 3; i++) EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(g_dbg_match_n, 0u) << "nothing latched before the present";
    gl_perf_present_enter();
    EXPECT_EQ(g_dbg_match_n, 3u);
    EXPECT_EQ(g_dbg_match_tagged, 0u);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_base, 64);
    EXPECT_EQ(g_bdg_w, 432);
    EXPECT_EQ(g_bdg_off, 56);
    gl_perf_present_enter();
    EXPECT_EQ(g_dbg_match_n, 0u) << "a frame without matches";
    g_dbg_mode = 0;
}

// The backdrop stretch widens about the middle of the surface's 4:3 picture (VRAM x base + C / 2)
// by the wide width over the centre width, or by the set percentage; the edge stretch is negative.
// Every stretch that changes the picture is counted.
TEST(WideSurfaces, BackdropScaleAboutThePictureCentre) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    const int saved_pct = g_ws_bd_stretch_pct;
    for (int base : {64, 0}) {
        glb_wide_configure(432, 56);
        ASSERT_NE(glb_wide_set_target(base), nullptr);
        const struct {
            int gate, pct;
            float stretch, centre;
            uint64_t counted;
        } cases[] = {
            {0, 0, 1.0f, 0.0f, 0},          {1, 0, 1.35f, base + 160.0f, 1},  {1, 150, 1.5f, base + 160.0f, 1},
            {1, 100, 1.0f, base + 160.0f, 0}, {2, 0, -1.35f, base + 160.0f, 1},
        };
        for (const auto& c : cases) {
            g_ws_bd_stretch_pct = c.pct;
            const uint64_t before = glw::s_bdg_applied;
            float stretch = 0.0f, centre = -1.0f;
            glw::wide_bd_scale(c.gate, &stretch, &centre);
            EXPECT_FLOAT_EQ(stretch, c.stretch) << base << " gate " << c.gate << " pct " << c.pct;
            EXPECT_FLOAT_EQ(centre, c.centre) << base << " gate " << c.gate;
            EXPECT_EQ(glw::s_bdg_applied - before, c.counted) << base << " gate " << c.gate << " pct " << c.pct;
        }
        g_ws_bd_stretch_pct = saved_pct;
        g_ws_bd_stretch_on = 0;
        float stretch = 0.0f, centre = -1.0f;
        glw::wide_bd_scale(1, &stretch, &centre);
        EXPECT_EQ(stretch, 1.0f) << "stretching off";
        g_ws_bd_stretch_on = 1;
    }
}

// A flat rectangle from the picture's left edge across its width paints its rows over the whole
// wide surface, margins included; a narrower one keeps to its own columns.
TEST(WideSurfaces, FullWidthRectanglesPaintTheMargins) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    gp0({0xE3000040u, 0xE403BD7Fu, 0xE5000000u});
    glb_wide_clear(64, 0, 240, 0);
    gp0({0x600000F8u, vx(64, 10), vx(320, 10)});
    gp0({0x6000F800u, vx(100, 30), vx(100, 10)});
    int n = 0;
    const std::vector<uint32_t> wide = wide_rows(64, 0, 240, &n);
    ASSERT_EQ(n, 864 * 480);
    auto at = [&](int x, int y) { return wide[size_t(2 * y) * 864 + size_t(2 * x)] & 0xFFFFFF; };
    for (int x : {0, 20, 55, 56, 200, 375, 376, 431}) EXPECT_EQ(at(x, 15), 0xF80000u) << "column " << x;
    EXPECT_EQ(at(0, 20), 0u) << "the row below the rectangle";
    EXPECT_EQ(at(10, 35), 0u) << "a narrower rectangle leaves the margin";
    EXPECT_EQ(at(56 + 36 + 50, 35), 0x00F800u);
}

// Before a masked draw into a wide surface the stale stencil is rebuilt: on the fast path only the
// margins (the centre band comes from the VRAM surface) and the centre stays marked; with a view
// the whole region.
TEST(WideSurfaces, MaskedDrawsRebuildTheMarginsFirst) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    gp0({0xE6000002u});
    const uint64_t deferred = glw::s_wst_deferred, rebuilds = glw::s_wst_rebuilds;
    glw::wst_add(0, 10, 0, 300, 100);
    glw::wide_stencil_ready();
    EXPECT_EQ(glw::s_wst_deferred - deferred, 1u);
    EXPECT_EQ(glw::s_wst_x0[0], 56);
    EXPECT_EQ(glw::s_wst_x1[0], 300);
    glw::wide_stencil_ready();
    EXPECT_EQ(glw::s_wst_deferred - deferred, 2u) << "the centre stays deferred";
    // A view takes the fast path away: the rest is rebuilt.
    gr_wide_set_view(1, 4, 0, 0);
    glw::wide_stencil_ready();
    EXPECT_EQ(glw::s_wst_rebuilds - rebuilds, 1u);
    EXPECT_GE(glw::s_wst_x0[0], glw::s_wst_x1[0]);
    gr_wide_set_view(0, 0, 0, 0);
    // Without the mask check nothing is rebuilt.
    gp0({0xE6000000u});
    glw::wst_add(0, 10, 0, 20, 10);
    glw::wide_stencil_ready();
    EXPECT_EQ(glw::s_wst_x1[0], 20);
}

TEST(WideSurfaces, StencilStaleBounds) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    glw::wst_add(0, -5, 10, 500, 20);
    EXPECT_EQ(glw::s_wst_x0[0], 0);
    EXPECT_EQ(glw::s_wst_x1[0], 432) << "capped at the surface width";
    glw::wst_add(0, 0, 512, 10, 600);
    EXPECT_EQ(glw::s_wst_y1[0], 20) << "nothing below the surface";
    // Margins only: the centre part stays stale.
    glw::wst_rebuild(0, 1);
    EXPECT_EQ(glw::s_wst_x0[0], 56);
    EXPECT_EQ(glw::s_wst_x1[0], 376);
    glw::wst_rebuild(0, 0);
    EXPECT_GE(glw::s_wst_x0[0], glw::s_wst_x1[0]);
}

// The high-resolution window at 4x with a 2048 limit: VRAM at 1x, the display in tiles.
struct WindowEnv {
    WindowEnv() { setenv("PSX_GL_MAX_DIM", "2048", 1); }
    ~WindowEnv() { unsetenv("PSX_GL_MAX_DIM"); }
};

TEST(WindowTiles, PlacementRefusalAndCaptureSize) {
    WindowEnv env;
    GlHarness gl(4);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    ASSERT_EQ(s_hiw, 1) << gl.setup_log;
    ASSERT_EQ(s_hr_scale, 1);
    testing::internal::CaptureStdout();
    const glw::HiwTile* a = glw::hiw_ensure(0, 320);
    const glw::HiwTile* b = glw::hiw_ensure(0, 256);
    const glw::HiwTile* c = glw::hiw_ensure(700, 1100);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "the tile that holds the request";
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x0, 640);
    EXPECT_EQ(c->x1, 1024);
    EXPECT_EQ(glw::s_hiw_n, 2);
    EXPECT_EQ(out.rfind("kestrivel: GL high-resolution window x=[0,320) at 4x: 1280x2048 (20 MiB; 1 tile)\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("kestrivel: GL high-resolution window x=[640,1024) at 4x: 1536x2048 (24 MiB; 2 tiles)\n"), npos)
        << out;

    // A budget that holds no tile: one message, and that display is read at 1x.
    glw::hiw_free_all();
    const uint64_t budget = s_vram_budget;
    s_vram_budget = 8ull << 20;
    testing::internal::CaptureStdout();
    EXPECT_EQ(glw::hiw_ensure(0, 320), nullptr);
    EXPECT_EQ(glw::hiw_ensure(0, 320), nullptr);
    std::vector<uint32_t> px(1280 * 960);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 0);
    const std::string refused = testing::internal::GetCapturedStdout();
    s_vram_budget = budget;
    glw::s_hiw_refused_logged = 0;
    EXPECT_EQ(refused,
              "kestrivel: GL high-resolution window [0,320) at 4x does not fit beside 0 tiles (GPU limit 2048, 8 MiB "
              "budget); that display presents at 1x\n");

    resize_window(gl.window, 1920, 1080);
    const struct {
        int w, h;
        bool four_by_three;
        int ow, oh;
    } cases[] = {{2560, 1920, true, 1440, 1080}, {1280, 960, true, 1280, 960}, {2560, 1920, false, 1440, 1080}};
    gl_renderer_set_display_aspect(4, 3);
    for (const auto& k : cases) {
        int ow = 0, oh = 0;
        glw::hiw_capture_size(k.w, k.h, k.four_by_three, &ow, &oh);
        EXPECT_EQ(ow, k.ow) << k.w;
        EXPECT_EQ(oh, k.oh) << k.w;
    }
}

// A primitive is replayed into a tile only where its drawing area meets the tile's columns, and a
// fill reaches the tile at once.
TEST(WindowTiles, ReplayClipsToTheDrawingAreaAndFillsReachTheTile) {
    WindowEnv env;
    GlHarness gl(4);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    ASSERT_NE(glw::hiw_ensure(0, 320), nullptr);
    gp0({0x02000000u | 0x00FF00u, vx(0, 0), vx(320, 240)});
    gp0({0xE3000000u | 0u, 0xE4000000u | (239u << 10) | 159u});
    gp0({0x600000FFu, vx(100, 100), vx(120, 20)});  // a red rectangle across x 160
    std::vector<uint32_t> px(1280 * 960);
    int w = 0, h = 0;
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 1280 * 960);
    auto at = [&](int x, int y) { return px[size_t(y) * 1280 + size_t(x)] & 0xFFFFFF; };
    EXPECT_EQ(at(4 * 150 + 1, 4 * 110 + 1), 0xF80000u) << "inside the drawing area";
    EXPECT_EQ(at(4 * 170 + 1, 4 * 110 + 1), 0x00F800u) << "right of the drawing area: the fill";
    EXPECT_EQ(at(4 * 10, 4 * 10), 0x00F800u);
    glw::hiw_free_all();
}

// Sprites of a batch drawn as points on the VRAM surface reach the tile whole: the tile replays the
// batch's two triangles a sprite, not the points.
TEST(WindowTiles, SpritesDrawnAsPointsReachTheTileWhole) {
    WindowEnv env;
    GlHarness gl(4);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    std::vector<uint16_t> tex(64 * 64, uint16_t(31u << 10));
    upload(768, 0, 64, 64, tex);
    ASSERT_NE(glw::hiw_ensure(0, 320), nullptr);
    gp0({0x02000000u | 0x00FF00u, vx(0, 0), vx(320, 240)});
    gp0({0xE1000000u | 12u | 2u << 7, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
    const uint64_t points = s_rect_points_drawn;
    for (int i = 0; i < 12; i++) gp0({0x7C808080u, vx(20 * i + 10, 100), 0u});
    std::vector<uint32_t> px(1280 * 960);
    int w = 0, h = 0;
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 1280 * 960);
    EXPECT_GT(s_rect_points_drawn, points) << "no sprite drawn as a point";
    auto at = [&](int x, int y) { return px[size_t(y) * 1280 + size_t(x)] & 0xFFFFFF; };
    for (int i = 0; i < 12; i++) {
        const int x = 20 * i + 10;
        EXPECT_EQ(at(4 * (x + 1) + 1, 4 * 101 + 1), 0x0000F8u) << "sprite " << i << ": its first half";
        EXPECT_EQ(at(4 * (x + 14) + 2, 4 * 114 + 2), 0x0000F8u) << "sprite " << i << ": its second half";
        EXPECT_EQ(at(4 * (x + 17), 4 * 108), 0x00F800u) << "right of sprite " << i;
    }
    glw::hiw_free_all();
}

TEST(WidePresent, WindowFitSkipsAndRedraws) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    display_320x240();
    prepare_window_reads(gl.window, 1920, 1080);
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    const struct {
        int num, den;
        GlViewport v;
    } fits[] = {{16, 9, {0, 0, 1920, 1080}}, {4, 3, {240, 0, 1440, 1080}}};
    for (const auto& f : fits) {
        gl_renderer_set_display_aspect(f.num, f.den);
        gl_renderer_invalidate_present();
        ASSERT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(r.dst[0], f.v.x);
        EXPECT_EQ(r.dst[1], f.v.y);
        EXPECT_EQ(r.dst[2], f.v.w);
        EXPECT_EQ(r.dst[3], f.v.h);
    }
    EXPECT_EQ(gl_renderer_present_wide_fbo(128, 0, 240, 0), 0) << "no surface for that base";

    uint64_t skipped = 0, swapped = 0, marks = 0;
    int remaining = 0;
    gl_renderer_invalidate_present();
    for (int i = 0; i < 10; i++) gl_renderer_present_wide_fbo(64, 0, 240, 0);  // past the forced presents
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &remaining);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(swapped, 0u);
    // A change in the bands, far right of the wide surface's columns, redraws.
    gp0({0x02000000u | 0xFFu, vx(960, 100), vx(16, 4)});
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &remaining);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(swapped, 1u);
    g_gl_present_services = gl_present_services_defaults();
}

// With the performance records on, frames shown from a native-wide surface count as widescreen
// frames and the rest as 4:3 ones; each record carries what its frame did before the present.
TEST(WidePresent, PerformanceRecordsTellWideFramesFrom43Ones) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    display_320x240();
    prepare_window_reads(gl.window, 640, 480);
    // A present before recording starts closes what earlier cases left counted; recording starts
    // afresh here even when an earlier case left it on.
    gl_present_switches_set(GlPresentSwitches{});
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    GlPresentSwitches sw;
    sw.perf = 1;
    gl_present_switches_set(sw);
    glb_wide_configure(432, 56);
    const uint64_t first = gl_renderer_perf_total();
    auto frame = [](bool wide) {
        if (wide) {
            ASSERT_NE(glb_wide_set_target(64), nullptr);
        }
        gp0({0x02000000u | 0xFFu, vx(96, 100), vx(16, 4)});
        gl_renderer_invalidate_present();
        if (wide) {
            ASSERT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
        } else {
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        }
    };
    // Records lag four presents: the wide ones are measured before the last four 4:3 presents.
    for (bool wide : {false, false, false, false, true, true, true, true, false, false, false, false}) frame(wide);
    gl_present_switches_set(GlPresentSwitches{});
    g_gl_present_services = gl_present_services_defaults();

    const uint64_t added = gl_renderer_perf_total() - first;
    ASSERT_GE(added, 8u);
    // The aggregates cover the ring's last 256 records, earlier cases' among them.
    const uint64_t total = gl_renderer_perf_total();
    const uint64_t window = std::min<uint64_t>(total, 256);
    int wide_in_window = 0;
    for (uint64_t n = total - window; n < total; n++) {
        GlPresentPerfRecord r{};
        ASSERT_TRUE(gl_renderer_perf_get(n, &r));
        wide_in_window += r.wide;
    }
    GlPerfAggregate all{}, wide{}, narrow{};
    ASSERT_GT(gl_renderer_perf_aggregate(-1, &all), 0);
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    EXPECT_EQ(wide.samples, wide_in_window);
    EXPECT_EQ(uint64_t(narrow.samples), window - uint64_t(wide_in_window));
    EXPECT_EQ(all.samples, wide.samples + narrow.samples);
    int wide_records = 0;
    for (uint64_t n = first; n < first + added; n++) {
        GlPresentPerfRecord r{};
        ASSERT_TRUE(gl_renderer_perf_get(n, &r));
        wide_records += r.wide;
        EXPECT_EQ(r.wide_sets, r.wide ? 1.0 : 0.0) << "record " << n;
    }
    EXPECT_EQ(wide_records, 4);
}

TEST(MultiViewPresent, Layouts) {
    const struct {
        int W, H, mode, views, num, den;
        GlViewport group;
        std::vector<GlViewport> v;
    } cases[] = {
        {1600, 1200, 4, 3, 4, 3, {0, 0, 1600, 1200}, {{0, 600, 800, 600}, {800, 600, 800, 600}, {400, 0, 800, 600}}},
        {1920, 1080, 1, 2, 4, 3, {0, 180, 1920, 720}, {{0, 180, 960, 720}, {960, 180, 960, 720}}},
        {1600, 1200, 3, 4, 4, 3, {0, 0, 1600, 1200},
         {{0, 600, 800, 600}, {800, 600, 800, 600}, {0, 0, 800, 600}, {800, 0, 800, 600}}},
        {1600, 1200, 2, 2, 4, 3, {0, 300, 1600, 600}, {{0, 300, 800, 600}, {800, 300, 800, 600}}},
    };
    for (const auto& c : cases) {
        GlViewport g, v[4];
        ASSERT_EQ(gl_multiview_layout(c.W, c.H, c.mode, c.views, c.num, c.den, &g, v), int(c.v.size()));
        auto same = [](const GlViewport& a, const GlViewport& b) {
            return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
        };
        EXPECT_TRUE(same(g, c.group)) << c.mode << ": " << g.x << "," << g.y << " " << g.w << "x" << g.h;
        for (size_t i = 0; i < c.v.size(); i++)
            EXPECT_TRUE(same(v[i], c.v[i])) << c.mode << " view " << i << ": " << v[i].x << "," << v[i].y;
    }
    EXPECT_TRUE(render_pass_stereo_pair_fresh(1000, 1000 + 24 * 564480ull, 564480));
    EXPECT_FALSE(render_pass_stereo_pair_fresh(1000, 1001 + 24 * 564480ull, 564480));
}

// A published pair replaces the picture; the present ring names both kinds.
TEST(MultiViewPresent, PublishedPairIsShownAndNamedInTheRing) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    WideOff off;
    display_320x240();
    prepare_window_reads(gl.window, 640, 480);
    GlStereoPair& p = s_stereo_pair[0];
    p = GlStereoPair{};
    for (int i = 0; i < 2; i++) {
        p.tex[i] = gl_new_texture(GL_RGBA8, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE);
        p.w[i] = 320, p.h[i] = 240;
    }
    p.rect[2] = 320, p.rect[3] = 240;
    p.views = 2;
    p.state = 3;
    p.guest_cycle = psx_cycle_count;
    s_stereo_current = 0;
    s_stereo_valid = 1;
    s_stereo_mode = 1;
    const uint64_t before = s_stereo_presents;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(s_stereo_presents, before + 1);
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, 5);
    // Rendered for another size: the plain picture.
    p.rect[2] = 256;
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, 0);
    s_stereo_valid = 0;
    s_stereo_mode = 0;
    glDeleteTextures(2, p.tex);

    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    ASSERT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
    size_t len = 0;
    debug_server_dispatch("{\"cmd\":\"gl_present_ring\",\"id\":1,\"n\":3}");
    const std::string ring = debug_server_reply_text(&len);
    EXPECT_NE(ring.find("\"stereo\""), npos) << ring;
    EXPECT_NE(ring.find("\"wide\""), npos) << ring;
    g_gl_present_services = gl_present_services_defaults();
}

}  // namespace
