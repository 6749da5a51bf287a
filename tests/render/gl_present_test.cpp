// Presentation on a hidden OpenGL window: fitting, the present program, the skip rule, on-screen
// images, present shots and the swap rules. Shots come from a fake shot slot; the swap and its clock
// are stubs so slow swaps need no real waiting.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fmv_hd_pack.h"
#include "gl_harness.h"
#include "psx/color_lut.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "test_support.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;
using rendertest::GlHarness;

namespace {

// ---- fakes ----
std::string g_shot_path;
int g_shot_pending = 0, g_shot_done_count = 0, g_shot_last_ok = -1;
int fake_shot_take(char* buf, int size) {
    if (!g_shot_pending) return 0;
    g_shot_pending = 0;
    std::snprintf(buf, size_t(size), "%s", g_shot_path.c_str());
    return 1;
}
void fake_shot_done(int ok) {
    g_shot_done_count++;
    g_shot_last_ok = ok;
}

uint64_t g_clock = 1;
uint64_t g_swap_cost_ms = 0;
int g_interval_set = -1;
int fake_set_interval(int interval) {
    g_interval_set = interval;
    return 0;
}
uint64_t fake_ticks() { return g_clock; }
uint64_t fake_frequency() { return 1000; }
// The real swap runs too: Mesa takes a resized window's buffer size at the swap.
int fake_swap(SDL_Window* window) {
    SDL_GL_SwapWindow(window);
    g_clock += g_swap_cost_ms;
    return 1;
}

std::vector<uint32_t> g_osd_pixels;
int g_osd_w = 0, g_osd_h = 0;
int fake_osd(const uint32_t** p, int* w, int* h) {
    if (g_osd_pixels.empty()) return 0;
    *p = g_osd_pixels.data(), *w = g_osd_w, *h = g_osd_h;
    return 1;
}

// The XR layer's calls in order; begin and quad answer as set; end with a copy runs it into a
// 64x48 swapchain texture and keeps that texture's RGBA bytes (bottom row first).
std::vector<std::string> g_xr_calls;
int g_xr_begin_answer = 0, g_xr_quad_answer = 0, g_xr_copy_ok = -1;
std::vector<uint8_t> g_xr_copied;
void xr_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void xr_note(const char* format, ...) {
    char line[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_xr_calls.emplace_back(line);
}
int fake_xr_begin(int w, int h, double units) {
    xr_note("begin %d %d %g", w, h, units);
    return g_xr_begin_answer;
}
int fake_xr_quad(double distance, double width, double height) {
    xr_note("quad %g %g %g", distance, width, height);
    return g_xr_quad_answer;
}
void fake_xr_metadata(uint64_t frame) { xr_note("metadata %llu", static_cast<unsigned long long>(frame)); }
int fake_xr_end(int submit, OpenXrCopyFn copy) {
    xr_note("end %d %s", submit, copy ? "copy" : "none");
    if (copy) {
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        g_xr_copy_ok = copy(nullptr, tex, 64, 48);
        g_xr_copied.assign(64 * 48 * 4, 0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, g_xr_copied.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &tex);
    }
    return submit;
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

bool load_png(const fs::path& path, Shot* out) {
    int n = 0;
    unsigned char* px = stbi_load(path.c_str(), &out->w, &out->h, &n, 3);
    if (!px) return false;
    out->rgb.assign(px, px + size_t(out->w) * size_t(out->h) * 3);
    stbi_image_free(px);
    return true;
}

struct PresentFixture : ::testing::Test {
    GlHarness gl;
    testsupport::TempDir dir;
    void SetUp() override {
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        GlPresentServices s = gl_present_services_defaults();
        s.shot_take = fake_shot_take;
        s.shot_done = fake_shot_done;
        s.swap_window = fake_swap;
        s.set_swap_interval = fake_set_interval;
        s.ticks = fake_ticks;
        s.tick_frequency = fake_frequency;
        s.osd_image = fake_osd;
        g_gl_present_services = s;
        gl_present_switches_set(GlPresentSwitches{});
        gl_renderer_swap_state_reset();
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_post_gamma(1.0f);
        gl_renderer_invalidate_present();
        g_shot_pending = g_shot_done_count = 0;
        g_shot_last_ok = -1;
        g_swap_cost_ms = 0;
        g_osd_pixels.clear();
        resize(640, 480);
    }
    void TearDown() override {
        g_gl_present_services = gl_present_services_defaults();
        psx_openxr_native_surface_set(0.0, 0.0, 0.0);
    }
    void resize(int w, int h) {
        SDL_SetWindowSize(gl.window, w, h);
        for (int i = 0; i < 50; i++) {
            SDL_PumpEvents();
            int dw = 0, dh = 0;
            SDL_GL_GetDrawableSize(gl.window, &dw, &dh);
            if (dw == w && dh == h) break;
            SDL_Delay(10);
        }
        SDL_GL_SwapWindow(gl.window);
    }
    // Asks for a shot, runs present, and loads what it wrote.
    template <typename F>
    Shot shoot(F present) {
        g_shot_path = (dir.path() / "shot.png").string();
        fs::remove(g_shot_path);
        g_shot_pending = 1;
        present();
        Shot s;
        EXPECT_TRUE(load_png(g_shot_path, &s));
        return s;
    }
    GlPresentRecord last_record() {
        GlPresentRecord r{};
        EXPECT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r));
        return r;
    }
};

std::vector<uint32_t> solid(int w, int h, uint32_t bgra) { return std::vector<uint32_t>(size_t(w) * size_t(h), bgra); }

void present_cpu(const std::vector<uint32_t>& px, int w, int h, int smooth = 0) {
    gl_renderer_present(px.data(), w, h, smooth, 1, 0, 0, 0, 0, 0, 0, 0, 0);
}

// ---- fitting and settings (no GPU needed) ----

TEST(PresentFit, ViewportsAndSettings) {
    struct Case {
        int W, H, num, den;
        GlViewport want;
    } cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}}, {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {640, 480, 4, 3, {0, 0, 640, 480}},       {640, 600, 4, 3, {0, 60, 640, 480}},
        {1920, 1080, 0, 9, {240, 0, 1440, 1080}},
        // Borderless fullscreen on 1280x1024 (one line taller): rows 32..991 from the top.
        {1280, 1025, 4, 3, {0, 33, 1280, 960}},
    };
    for (const Case& c : cases) {
        const GlViewport v = gl_present_fit(c.W, c.H, c.num, c.den);
        EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H;
        EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H;
        EXPECT_EQ(v.w, c.want.w) << c.W << "x" << c.H;
        EXPECT_EQ(v.h, c.want.h) << c.W << "x" << c.H;
    }
    // A 320x176 image keeps the proportion of a 240-line screen: 792 lines, 144 up.
    const GlViewport s = gl_present_short_picture(GlViewport{240, 0, 1440, 1080}, 176);
    EXPECT_EQ(s.h, 792);
    EXPECT_EQ(s.y, 144);
    EXPECT_EQ(gl_present_short_picture(GlViewport{0, 0, 1440, 1080}, 192).h, 1080);

    int num = 0, den = 0;
    gl_renderer_set_display_aspect(0, 9);
    gl_renderer_get_display_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    float strength = -1;
    gl_renderer_set_scanlines(1, 1.5f);
    gl_renderer_get_scanlines(&strength);
    EXPECT_EQ(strength, 1.0f);
    gl_renderer_set_scanlines(1, -0.2f);
    gl_renderer_get_scanlines(&strength);
    EXPECT_EQ(strength, 0.0f);
    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(4);
    EXPECT_EQ(gl_renderer_fmv_filter(), 2u);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_scanlines(0, 0.5f);
}

TEST(PresentFit, AreaResolveOnlyWhenShrunkByMoreThanAQuarter) {
    EXPECT_TRUE(gl_present_area_resolve(4, 320, 240, 1000, 960));   // 1280 / 1000
    EXPECT_FALSE(gl_present_area_resolve(4, 320, 240, 1100, 960));  // 1.16
    EXPECT_TRUE(gl_present_area_resolve(4, 320, 240, 1100, 700));   // the vertical ratio
    EXPECT_FALSE(gl_present_area_resolve(1, 320, 240, 100, 100));   // never at scale 1
}

TEST(PresentFit, WideAspectNarrowedToTheLargestTexture) {
    struct Case {
        int max_dim, scale, num, den, changed, want_num, want_den;
    } cases[] = {
        {16384, 16, 16, 9, 0, 16, 9},    // needs 426 of 1,024
        {8192, 16, 21, 9, 1, 511, 240},  // needs 560 of 512
        {8192, 32, 16, 9, 1, 4, 3},      // 512 x 32 exceeds 8,192
        {8192, 16, 4, 3, 0, 4, 3},
    };
    for (const Case& c : cases) {
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_fit_wide_aspect_for(c.max_dim, c.scale, 320, &num, &den), c.changed) << c.num << ":" << c.den;
        EXPECT_EQ(num, c.want_num);
        EXPECT_EQ(den, c.want_den);
    }
}

TEST(PresentOsd, ScaleMarginsAndPlacement) {
    struct Case {
        int wh, scale, margin;
    } cases[] = {{479, 1, 8}, {960, 2, 16}, {5000, 8, 64}};
    for (const Case& c : cases) {
        EXPECT_EQ(gl_osd_scale(c.wh), c.scale);
        const GlOsdPlacement p = gl_osd_place(0, 10, 10, 1000, c.wh, 0);
        EXPECT_EQ(p.x, c.margin);
        EXPECT_EQ(p.y, c.margin);
        EXPECT_EQ(p.w, 10 * c.scale);
    }
    // A volume bar too wide for the window goes to x = m; one taller than it to y = m.
    const GlOsdPlacement wide = gl_osd_place(1, 300, 10, 305, 479, 0);
    EXPECT_EQ(wide.x, 8);
    const GlOsdPlacement tall = gl_osd_place(1, 10, 500, 640, 479, 0);
    EXPECT_EQ(tall.y, 8);
    // A 32-line rewind overlay: 32 lines in a 100-pixel window, 64 in 960; at slide 0.5 its top is
    // 32 lines above the bottom and it is squeezed into those 32 lines; at slide 0 nothing shows.
    EXPECT_EQ(gl_osd_place(2, 320, 32, 640, 100, 1.0f).h, 32);
    const GlOsdPlacement half = gl_osd_place(2, 320, 32, 640, 960, 0.5f);
    EXPECT_EQ(half.h, 64);
    EXPECT_EQ(half.y, 928);
    const GlOsdPlacement clipped = gl_osd_clip(half, 640, 960);
    EXPECT_TRUE(clipped.drawn);
    EXPECT_EQ(clipped.h, 32);
    EXPECT_FALSE(gl_osd_clip(gl_osd_place(2, 320, 32, 640, 960, 0.0f), 640, 960).drawn);
}

TEST(PresentSwitches, BurstIsCappedAndNonNumbersGiveNone) {
    struct Case {
        const char* value;
        int burst;
    } cases[] = {{"500", 240}, {"3", 3}, {"-2", 0}, {"x", 0}};
    for (const Case& c : cases) {
        setenv("PSX_PRESENT_SHOT_BURST", c.value, 1);
        EXPECT_EQ(gl_present_switches_from_env().shot_burst, c.burst) << c.value;
    }
    unsetenv("PSX_PRESENT_SHOT_BURST");
}

// ---- on the hidden window ----

TEST_F(PresentFixture, SkipRuleCountsUnchangedPresents) {
    rendertest::display_320x240();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 8; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skipped = 0, swapped = 0, marks = 0;
    int force = -1;
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(swapped, 8u) << "after an invalidation the next 8 presents swap";
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(force, 0);

    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(swapped, 0u);
    EXPECT_EQ(skipped, 2u);

    // A fill inside a displayed tile forces a draw; one outside the display does not.
    rendertest::gp0({0x02FF0000, 0x01000320, 0x00100010});  // 16x16 at (800, 256)
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    rendertest::gp0({0x0200FF00, 0x00200020, 0x00100010});  // 16x16 at (32, 32)
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(swapped, 1u);
    EXPECT_EQ(skipped, 2u);
    EXPECT_GE(marks, 1u);

    // Another rectangle is never skipped as unchanged.
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(swapped, 1u);

    // After the player resized the window the unchanged picture is laid out again, once.
    resize(800, 480);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 256, 240, 0, 1);
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(swapped, 1u);
    EXPECT_EQ(skipped, 1u);
}

// The chosen television screen colours the VRAM picture with the read-out's own table, and leaves a
// picture of the CPU (coloured by the read-out already) alone; a change of kind or scanlines is
// shown at the next present even when the picture did not change.
TEST_F(PresentFixture, ScreenKindColoursTheVramPictureLikeTheReadOut) {
    rendertest::display_320x240();
    rendertest::gp0({0x020000FF, 0x00000000, 0x00F00140});  // red over the whole display
    const ColorLutParams crt = {1, -1.0, 0};
    ColorLut* lut = color_lut_create(&crt);
    ASSERT_NE(lut, nullptr);
    uint8_t want[3];
    color_lut_map555(lut, 31, &want[0], &want[1], &want[2]);
    color_lut_destroy(lut);
    Shot s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    EXPECT_EQ(s.at(320, 240)[1], 0) << "raw red before the screen is chosen";
    gl_renderer_set_screen_kind(1);
    EXPECT_EQ(gl_renderer_screen_kind(), 1);
    s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    for (int c = 0; c < 3; c++) EXPECT_NEAR(int(s.at(320, 240)[c]), int(want[c]), 1) << c;
    s = shoot([] { present_cpu(solid(320, 240, 0xFFFF0000u), 320, 240); });
    EXPECT_EQ(s.at(320, 240)[1], 0) << "a CPU picture is not coloured twice";
    gl_renderer_set_screen_kind(9);
    EXPECT_EQ(gl_renderer_screen_kind(), 0);

    // Scanlines at 100 %: a 240-line picture in 480 rows alternates full rows and black rows.
    gl_renderer_set_scanlines(1, 1.0f);
    s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    int bright = 0, dark = 0;
    for (int y = 200; y < 210; y++) {
        const int red = s.at(320, y)[0];
        bright += red > 240 ? 1 : 0;
        dark += red < 16 ? 1 : 0;
    }
    EXPECT_EQ(bright, 5);
    EXPECT_EQ(dark, 5);
    gl_renderer_set_scanlines(0, 0.5f);
}

// Unfiltered, the picture's edges are the texels' edges: each window pixel shows the texel under its
// centre, and level 31 shows 255 (the screenshots' expansion).
TEST_F(PresentFixture, NearestVramPresentShowsTheTexelUnderEachPixel) {
    rendertest::display_320x240();
    // Channels of 0 or 31 only.
    auto colour = [](int x, int y) {
        const int k = (x * 7 + y * 3 + (x / 5) * (y / 7)) & 7;
        return uint16_t(((k & 1) ? 31 : 0) | ((k & 2) ? 31 << 5 : 0) | ((k & 4) ? 31 << 10 : 0));
    };
    std::vector<uint16_t> px(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) px[size_t(y) * 320 + size_t(x)] = colour(x, y);
    rendertest::upload(0, 0, 320, 240, px);
    GlPresentSwitches sw;
    sw.probe = 1;
    gl_present_switches_set(sw);
    resize(700, 500);
    const Shot s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    ASSERT_EQ(s.w, 700);
    ASSERT_EQ(s.h, 500);
    const GlViewport v = gl_present_fit(700, 500, 4, 3);  // (17, 0, 666, 500): bars left and right
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.dst[0], v.x);
    EXPECT_EQ(r.dst[2], v.w);
    int bad = 0;
    for (int j = 0; j < v.h && bad < 5; j += 3)
        for (int i = 0; i < v.w && bad < 5; i += 3) {
            const double fx = (i + 0.5) * 320.0 / v.w, fy = (j + 0.5) * 240.0 / v.h;
            // A centre within a twentieth of a texel edge may fall either side of it.
            if (std::fabs(fx - std::round(fx)) < 0.05 || std::fabs(fy - std::round(fy)) < 0.05) continue;
            const int sx = int(fx), sy = int(fy);
            const uint16_t c = colour(sx, sy);
            const uint8_t* got = s.at(v.x + i, (s.h - v.y - v.h) + j);
            const uint8_t want[3] = {uint8_t((c & 31) ? 255 : 0), uint8_t((c >> 5 & 31) ? 255 : 0),
                                     uint8_t((c >> 10 & 31) ? 255 : 0)};
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                ADD_FAILURE() << "present pixel " << i << "," << j << " is not source " << sx << "," << sy << " got "
                              << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << " want " << int(want[0])
                              << "," << int(want[1]) << "," << int(want[2]) << " neighbours " << colour(sx - 1, sy)
                              << " " << c << " " << colour(sx + 1, sy);
                bad++;
            }
        }
    // The bars left and right of the picture are black.
    ASSERT_GT(v.x, 0);
    EXPECT_EQ(s.at(v.x / 2, s.h / 2)[0] | s.at(v.x / 2, s.h / 2)[1], 0);
}

// A present with neither sharpening nor chroma is drawn by the plain program; it gives the window
// the whole program's pixels, through the screen's table, gamma and scanlines alike.
TEST_F(PresentFixture, ThePlainProgramDrawsWhatTheWholeOneDraws) {
    ASSERT_NE(s_present_plain_prog, 0u);
    rendertest::display_320x240();
    std::vector<uint16_t> px(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) px[size_t(y) * 320 + size_t(x)] = uint16_t((x * 13 + y * 7) & 0x7FFF);
    rendertest::upload(0, 0, 320, 240, px);
    resize(640, 480);
    gl_renderer_set_post_gamma(2.0f);
    gl_renderer_set_scanlines(1, 0.6f);
    const auto present = [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); };
    const Shot plain = shoot(present);
    const GLuint kept = s_present_plain_prog;
    s_present_plain_prog = 0;
    const Shot whole = shoot(present);
    s_present_plain_prog = kept;
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    ASSERT_EQ(plain.w, 640);
    ASSERT_EQ(whole.w, 640);
    EXPECT_TRUE(plain.rgb == whole.rgb);
    // Not a blank window: the pattern's levels came through.
    int levels = 0;
    for (int x = 0; x < 64; x++) levels += plain.at(100 + x, 200)[0] != plain.at(100, 200)[0];
    EXPECT_GT(levels, 10);
}

TEST_F(PresentFixture, CpuImageGammaScanlinesAndShortPictures) {
    // Gamma 2.0 maps 0.25 to 0.5.
    gl_renderer_set_post_gamma(2.0f);
    Shot s = shoot([] { present_cpu(solid(320, 240, 0xFF404040u), 320, 240); });
    EXPECT_NEAR(int(s.at(320, 240)[0]), 128, 1);
    gl_renderer_set_post_gamma(1.0f);

    // Scanlines are off at one output row per line and full from two rows per line.
    gl_renderer_set_scanlines(1, 1.0f);
    resize(320, 240);
    s = shoot([] { present_cpu(solid(320, 240, 0xFFFFFFFFu), 320, 240); });
    for (int y = 0; y < 8; y++) EXPECT_EQ(s.at(100, 100 + y)[1], 255) << y;
    resize(640, 480);
    s = shoot([] { present_cpu(solid(320, 240, 0xFFFFFFFFu), 320, 240); });
    int darkest = 255;
    for (int y = 0; y < 8; y++) darkest = std::min<int>(darkest, s.at(100, 100 + y)[1]);
    EXPECT_LT(darkest, 100);
    gl_renderer_set_scanlines(0, 0.5f);

    // A 176-line picture in 640x480: 352 lines, moved up by 64.
    present_cpu(solid(320, 176, 0xFF0000FFu), 320, 176);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.dst[3], 352);
    EXPECT_EQ(r.dst[1], 64);
}

TEST_F(PresentFixture, BezelOnlyWhereThePictureLeavesBars) {
    std::vector<uint8_t> red(16 * 16 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    ASSERT_EQ(gl_renderer_set_bezel(red.data(), 16, 16), 1);
    rendertest::display_320x240();
    Shot s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    EXPECT_EQ(s.at(2, 240)[0], 0) << "a picture filling the window leaves no bezel";
    resize(800, 480);
    s = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 1); });
    EXPECT_EQ(s.at(2, 240)[0], 255);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

TEST_F(PresentFixture, ChromaSmoothingCountsOnlyMovieFrames) {
    gl_renderer_set_fmv_chroma_smoothing(1);
    const uint64_t before = gl_renderer_fmv_chroma_frames();
    const auto px = solid(320, 240, 0xFF2080C0u);
    gl_renderer_note_present_depth24(1);
    present_cpu(px, 320, 240);
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), before + 1);
    gl_renderer_note_present_depth24(0);
    present_cpu(px, 320, 240);
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), before + 1);
    gl_renderer_set_fmv_chroma_smoothing(0);
}

TEST_F(PresentFixture, MoviePictureShowsTheHdFrameFittedByItsOwnAspect) {
    fmvhdpack::Pack pack;
    const auto px = fmvhdpack::picture(5);
    GlPresentRecord r{};
    for (int i = 0; i < 400; i++) {
        gl_renderer_note_present_depth24(1);
        gl_renderer_present(px.data(), fmvhdpack::kW, fmvhdpack::kH, 1, 1, 0, 1000, 1, 1, 7, 1000, 1055, 3);
        r = last_record();
        if (r.src[2] == 64) break;
        SDL_Delay(5);
    }
    // 64x36 in 640x480: the full width, 360 lines, centred.
    EXPECT_EQ(r.src[2], 64);
    EXPECT_EQ(r.src[3], 36);
    EXPECT_EQ(r.dst[0], 0);
    EXPECT_EQ(r.dst[1], 60);
    EXPECT_EQ(r.dst[2], 640);
    EXPECT_EQ(r.dst[3], 360);
    const Shot s = shoot([&] {
        gl_renderer_note_present_depth24(1);
        gl_renderer_present(px.data(), fmvhdpack::kW, fmvhdpack::kH, 1, 1, 0, 1000, 1, 1, 7, 1000, 1055, 3);
    });
    EXPECT_EQ(s.at(320, 240)[0], 100);  // HD frame 10
    EXPECT_EQ(s.at(320, 20)[0], 0);
    gl_renderer_note_present_depth24(0);
}

TEST_F(PresentFixture, ShotsHoldTheOnScreenImagesInBgraOrder) {
    g_osd_w = 4, g_osd_h = 2;
    g_osd_pixels.assign(8, 0xFF0000FFu);  // bytes FF,00,00,FF: blue
    const Shot s = shoot([] { present_cpu(solid(320, 240, 0xFF00FF00u), 320, 240); });
    EXPECT_EQ(g_shot_last_ok, 1);
    const uint8_t* osd = s.at(9, 9);
    EXPECT_EQ(osd[0], 0);
    EXPECT_EQ(osd[2], 255);
    EXPECT_EQ(s.at(300, 300)[1], 255);
}

// A burst frame's file: the name ends in the run's generated-flip count, which earlier renderers in
// the process may have advanced, so only the part before it is matched.
bool burst_frame_written(const fs::path& folder, const std::string& stem) {
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(stem + "_f", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            return true;
    }
    return false;
}

TEST_F(PresentFixture, BurstStopsAtAResize) {
    GlPresentSwitches sw;
    sw.shot_burst = 3;
    gl_present_switches_set(sw);
    g_shot_path = (dir.path() / "b").string();
    g_shot_pending = 1;
    const auto px = solid(320, 240, 0xFF808080u);
    present_cpu(px, 320, 240);
    resize(600, 400);
    present_cpu(px, 320, 240);
    EXPECT_EQ(g_shot_done_count, 1);
    EXPECT_EQ(g_shot_last_ok, 0);
    EXPECT_TRUE(burst_frame_written(dir.path(), "b_00_r"));
    EXPECT_FALSE(burst_frame_written(dir.path(), "b_01_r"));

    sw.shot_burst = 240;
    gl_present_switches_set(sw);
    resize(64, 48);
    g_shot_path = (dir.path() / "c").string();
    g_shot_pending = 1;
    for (int i = 0; i < 240; i++) present_cpu(px, 320, 240);
    EXPECT_EQ(g_shot_done_count, 2);
    EXPECT_EQ(g_shot_last_ok, 1);
    EXPECT_TRUE(burst_frame_written(dir.path(), "c_239_r"));
}

TEST_F(PresentFixture, SlowSwapsTurnVsyncOffOnTheThird) {
    gl_renderer_set_swap_interval(1);
    g_interval_set = -1;
    g_swap_cost_ms = 300;
    testing::internal::CaptureStderr();
    gl_renderer_present_blank();
    gl_renderer_present_blank();
    EXPECT_EQ(gl_renderer_vsync_disabled(), 0);
    g_swap_cost_ms = 100;
    gl_renderer_present_blank();
    EXPECT_EQ(gl_renderer_slow_swaps(), 2);
    g_swap_cost_ms = 300;
    gl_renderer_present_blank();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gl_renderer_vsync_disabled(), 1);
    EXPECT_EQ(g_interval_set, 0);
    EXPECT_NE(err.find("kestrivel: OpenGL swap blocked repeatedly; disabled driver vsync"), std::string::npos) << err;
    gl_renderer_swap_state_reset();
    gl_renderer_set_swap_interval(0);
}

TEST_F(PresentFixture, SwapGapHistogram) {
    GlPresentSwitches sw;
    sw.timing = 1;
    gl_present_switches_set(sw);
    gl_renderer_present_blank();
    g_clock += 500;
    gl_renderer_present_blank();
    g_clock += 5;
    gl_renderer_present_blank();
    uint64_t b[64];
    EXPECT_EQ(gl_renderer_present_timing(b), 1);
    EXPECT_EQ(b[63], 1u);
    EXPECT_EQ(b[5], 1u);
}

TEST_F(PresentFixture, HoldLastKeepsTheOldCopysProportions) {
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    present_cpu(solid(320, 240, 0xFFFF0000u), 320, 240);  // red
    resize(800, 480);
    const Shot s = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    ASSERT_EQ(s.w, 800);
    EXPECT_EQ(s.at(40, 240)[0], 0);     // left bar
    EXPECT_EQ(s.at(400, 240)[0], 255);  // the old 640x480 copy, centred
    EXPECT_EQ(s.at(760, 240)[0], 0);
}

// The native surface without a runtime: each present asks the XR layer for a headset frame in the
// order a runtime needs, and the copy it would run takes the window's picture in linear light.
TEST_F(PresentFixture, NativeSurfaceMirrorsEachPresentToTheHeadset) {
    GlPresentServices sv = g_gl_present_services;
    sv.xr_begin = fake_xr_begin;
    sv.xr_quad = fake_xr_quad;
    sv.xr_native_metadata = fake_xr_metadata;
    sv.xr_end = fake_xr_end;
    g_gl_present_services = sv;
    // Top half red 0x80, bottom half blue 0xFF.
    std::vector<uint32_t> px = solid(320, 240, 0xFF800000u);
    std::fill(px.begin() + 320 * 120, px.end(), 0xFF0000FFu);
    const std::string begin = "begin 512 240 1000", quad = "quad 2 1.6 1.2";  // 640x480: 1.6 m by 1.2 m
    struct Case {
        const char* name;
        bool on;
        int begin_answer, quad_answer;
        std::vector<std::string> want;
    } cases[] = {
        {"off", false, 1, 1, {}},
        {"no runtime: the frame never begins", true, 0, 1, {begin}},
        {"quad refused", true, 1, 0, {begin, quad, "end 0 none"}},
        {"submitted", true, 1, 1, {begin, quad, "metadata 77", "end 1 copy"}},
    };
    gl_renderer_note_frame(77);
    for (const Case& c : cases) {
        ASSERT_EQ(psx_openxr_native_surface_set(c.on ? 2.0 : 0.0, 1.6, 1000.0), 1) << c.name;
        g_xr_begin_answer = c.begin_answer;
        g_xr_quad_answer = c.quad_answer;
        g_xr_calls.clear();
        g_xr_copy_ok = -1;
        present_cpu(px, 320, 240);
        EXPECT_EQ(g_xr_calls, c.want) << c.name;
    }
    ASSERT_EQ(g_xr_copy_ok, 1);
    ASSERT_EQ(g_xr_copied.size(), size_t(64 * 48 * 4));
    const uint8_t* bottom = &g_xr_copied[(5 * 64 + 32) * 4];
    const uint8_t* top = &g_xr_copied[(42 * 64 + 32) * 4];
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255) << "blue stays at the bottom";
    EXPECT_NEAR(int(top[0]), 55, 2) << "0x80 in linear light";
    EXPECT_EQ(top[2], 0);

    // A blank present asks again, for the whole window.
    g_xr_begin_answer = 0;
    g_xr_calls.clear();
    gl_renderer_present_blank();
    EXPECT_EQ(g_xr_calls, std::vector<std::string>{begin});

    // While the surface is on, unchanged pictures are presented anyway.
    rendertest::display_320x240();
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 10; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skipped = 0, swapped = 0, marks = 0;
    int force = -1;
    gl_renderer_present_probe_take(&skipped, &swapped, &marks, &force);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(swapped, 10u);
}

TEST_F(PresentFixture, PerformanceRecordsStartAtTheFifthPresent) {
    GlPresentSwitches sw;
    sw.perf = 1;
    gl_present_switches_set(sw);
    rendertest::display_320x240();
    const uint64_t before = gl_renderer_perf_total();
    for (int i = 0; i < 4; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_renderer_perf_total(), before);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(gl_renderer_perf_total(), before + 1);
    GlPresentPerfRecord r{};
    ASSERT_TRUE(gl_renderer_perf_get(before, &r));
    EXPECT_EQ(r.present_number, 1u);
    // Timer queries timed the scene and the present; on llvmpipe they are CPU times, so only their
    // presence is checked. No native-wide mirror was drawn.
    for (int i = 0; i < 4; i++) {
        rendertest::gp0({0x02000000u | uint32_t(i * 40), 0u, (240u << 16) | 320u});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    GlPerfAggregate all{};
    ASSERT_GT(gl_renderer_perf_aggregate(-1, &all), 1);
    EXPECT_GT(all.scene_gpu_ms_max, 0.0);
    EXPECT_GT(all.present_gpu_ms_max, 0.0);
    EXPECT_EQ(all.mirror_passes_avg, 0.0);
    // The newest record's GPU times, aged by the guest frames counted since it was measured.
    gl_renderer_note_frame(500);
    for (int i = 0; i < 5; i++) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_note_frame(503);
    ASSERT_TRUE(gl_renderer_perf_get(gl_renderer_perf_total() - 1, &r));
    double scene = -1.0, present = -1.0;
    uint32_t age = 0;
    ASSERT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 1);
    EXPECT_EQ(scene, r.scene_gpu_ms);
    EXPECT_EQ(present, r.present_gpu_ms);
    EXPECT_GT(scene + present, 0.0);
    EXPECT_EQ(age, 3u);
    EXPECT_EQ(gl_renderer_perf_latest_gpu(nullptr, nullptr, nullptr), 1);
    gl_renderer_note_frame(400);
    ASSERT_EQ(gl_renderer_perf_latest_gpu(nullptr, nullptr, &age), 1);
    EXPECT_EQ(age, 0u) << "a frame counter behind the record";
    gl_present_switches_set(GlPresentSwitches{});
    EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, &age), 0) << "monitor off";
}

TEST(PresentSwitches, TimingNeedsTheTraceAndNoZeroPerfSwitch) {
    const struct {
        const char *trace, *perf;
        int on;
    } cases[] = {{"1", nullptr, 1}, {"yes", nullptr, 1}, {"1", "0", 0},  {"1", "1", 1},
                 {nullptr, "1", 0}, {"0", "1", 0},       {"", nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trace ? c.trace : "-") + " " + (c.perf ? c.perf : "-"));
        if (c.trace) setenv("PSX_FRAME_TRACE", c.trace, 1);
        else unsetenv("PSX_FRAME_TRACE");
        if (c.perf) setenv("PSX_GL_PERF", c.perf, 1);
        else unsetenv("PSX_GL_PERF");
        EXPECT_EQ(gl_present_switches_from_env().perf, c.on);
    }
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_GL_PERF");
}

TEST_F(PresentFixture, SwapTimingJsonListsTheGapHistogram) {
    gl_renderer_swap_state_reset();
    GlPresentSwitches sw;
    sw.timing = 1;
    gl_present_switches_set(sw);
    gl_renderer_present_blank();
    g_clock += 7;
    gl_renderer_present_blank();
    char buf[512];
    const int n = gl_renderer_swap_timing_json(buf, sizeof buf);
    std::string want = "\"measured\":1,\"gap_ms\":[0,0,0,0,0,0,0,1";
    for (int i = 8; i < 64; i++) want += ",0";
    want += "]";
    EXPECT_EQ(std::string(buf), want);
    EXPECT_EQ(n, int(want.size()));
    // A short buffer holds whole pieces only.
    char small[40];
    const int m = gl_renderer_swap_timing_json(small, sizeof small);
    EXPECT_LT(m, int(sizeof small));
    EXPECT_EQ(std::string(small), want.substr(0, size_t(m)));
    EXPECT_EQ(gl_renderer_swap_timing_json(small, 10), 0);
    gl_present_switches_set(GlPresentSwitches{});
    EXPECT_EQ(std::string(buf, size_t(gl_renderer_swap_timing_json(buf, sizeof buf))).rfind("\"measured\":0,", 0), 0u);
    gl_renderer_swap_state_reset();
}

}  // namespace
