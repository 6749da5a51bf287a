// Post effects on a hidden OpenGL window: a user preset end to end, bloom from the stencil marks,
// FXAA counting, the settings' limits and live uniforms. The window is read at the swap.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "render/opengl/gl_api.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl_present.h"
#include "test_support.h"

// Native-wide surface operations (gl_wide.cpp).
void glb_wide_configure(int w, int margin);
void* glb_wide_set_target(int base);

using rendertest::GlHarness;
using rendertest::gp0;

namespace {

constexpr int kW = 640, kH = 480;

// Points at the first of the four bytes of one window pixel. Rows count from the bottom, so a
// guest row must be flipped before it is passed here. Nothing checks the range: x must stay below
// 640 and y below 480.
const uint8_t* px(int x, int y) { return &rendertest::window_at_swap()[(size_t(y) * kW + size_t(x)) * 4]; }

// Packs a pair into one command word, y in the high half and x in the low: vx(40, 80) is
// 0x00500028. It serves for positions and for sizes. A negative x would spill into the y half.
uint32_t vx(int x, int y) { return uint32_t(y) << 16 | uint32_t(x); }

struct PostFxFixture : ::testing::Test {
    GlHarness gl;
    testsupport::TempDir dir;
    void SetUp() override {
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        // A value left in the caller's environment would override what a test asks for; the
        // settings test shows PSX_BLOOM winning over the host's number.
        unsetenv("PSX_POST_SHADER");
        unsetenv("PSX_BLOOM");
        rendertest::prepare_window_reads(gl.window, kW, kH);
    }
    void TearDown() override {
        // These settings belong to the renderer, not to the fixture, so they would carry over into
        // the next test. TearDown runs before the members are destroyed, while the harness still
        // exists.
        gl_renderer_set_post_shader(nullptr);
        gl_renderer_set_bloom(0.0f);
        gl_renderer_set_post_aa(0);
        g_gl_present_services = gl_present_services_defaults();
    }
    void present() {
        // A present of an unchanged picture may be skipped without a swap, and the window is read
        // only at the swap. Invalidating first makes each call here produce a fresh picture.
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    // Writes a one-pass preset beside its shader and returns the preset's path. The pass is always
    // called p, which the compile error test looks for, and its one input binds u_tex to the
    // source picture.
    std::string preset(const std::string& name, const std::string& body) {
        const std::string glsl = name + ".glsl";
        testsupport::write_text(dir / glsl, body);
        testsupport::write_text(dir / (name + ".pfx"), "pfx 1\npass p\nshader " + glsl + "\ninput u_tex source\n");
        return (dir / (name + ".pfx")).string();
    }
    std::string debug_json() {
        char buf[2048];
        gl_renderer_post_shader_debug(buf, sizeof buf);
        return buf;
    }
};

// Fills the display with 15-bit colours that change from pixel to pixel. The largest sum, at (319,
// 239), is 2233 + 3107 = 5340, so the mask cuts nothing off and blue stays between 0 and 5.
void draw_pattern() {
    std::vector<uint16_t> pixels(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) pixels[size_t(y) * 320 + size_t(x)] = uint16_t((x * 7 + y * 13) & 0x7FFF);
    rendertest::upload(0, 0, 320, 240, pixels);
}

TEST_F(PostFxFixture, UserPresetInvertsThePictureAndReportsItself) {
    draw_pattern();
    present();
    // A copy, because the second present below is read through the same call and both pictures are
    // needed for the comparison.
    const std::vector<uint8_t> plain = rendertest::window_at_swap();

    const std::string path = preset("invert", "void main() { o = vec4(vec3(1.0) - texture(u_tex, v_uv).rgb, 1.0); }\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(path.c_str());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("kestrivel: post shader '" + path + "' (1 passes)"), std::string::npos) << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_NE(debug_json().find("\"status\":\"parsed: 1 passes\""), std::string::npos) << debug_json();

    present();
    const GlViewport v = gl_present_fit(kW, kH, 4, 3);
    // Stops the scan after a handful of mismatches to keep the log short. The channel loop does
    // not test the limit, so a pixel begun at four can bring the total to seven.
    int bad = 0;
    for (int y = v.y; y < v.y + v.h && bad < 5; y += 3)
        for (int x = v.x; x < v.x + v.w && bad < 5; x += 3)
            for (int c = 0; c < 3; c++) {
                const size_t i = (size_t(y) * kW + size_t(x)) * 4 + size_t(c);
                if (rendertest::window_at_swap()[i] != 255 - plain[i]) {
                    ADD_FAILURE() << x << "," << y << " channel " << c << ": " << int(rendertest::window_at_swap()[i]) << " vs "
                                  << int(plain[i]);
                    bad++;
                }
            }
}

TEST_F(PostFxFixture, PresetThatDoesNotCompileLogsOnceAndTurnsOff) {
    const std::string path = preset("broken", "void main() { o = nonsense; }\n");
    gl_renderer_set_post_shader(path.c_str());
    // Loading only parses the preset. The shader is compiled at the first present, so a broken one
    // still counts as loaded here and drops to 0 after the presents below.
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    testing::internal::CaptureStdout();
    present();
    present();
    const std::string log = testing::internal::GetCapturedStdout();
    // The message carries only the first 31 characters of the path, so the expected line is cut
    // the same way.
    const std::string line = "kestrivel: post effect '" + path.substr(0, 31) + "' pass 'p' did not compile; effect off";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Searching again from one past the first hit proves the second present logged nothing more.
    // If there was no first hit, npos + 1 wraps to 0 and only the check above fails.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_NE(debug_json().find("\"status\":\"pass 'p' did not compile\""), std::string::npos);

    // An unreadable path reports the reader's message.
    const std::string absent = (dir / "absent.pfx").string();
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(absent.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_NE(debug_json().find("not loaded: cannot open '" + absent + "'"), std::string::npos) << debug_json();
}

// Each frame adds 0.25 to the previous result. From a cleared history the first present gives
// 0.25, about 64 of 255, and the second 0.5, about 128. Leftover contents would shift the first
// value, and a history that was not carried on would repeat 64.
TEST_F(PostFxFixture, HistoryStartsClearedAndFollowsRealFrames) {
    draw_pattern();
    testsupport::write_text(dir / "h.glsl", "void main() { o = vec4(texture(u_h, v_uv).rgb + vec3(0.25), 1.0); }\n");
    testsupport::write_text(dir / "h.pfx", "pfx 1\npass p\nshader h.glsl\ninput u_h history\n");
    gl_renderer_set_post_shader((dir / "h.pfx").string().c_str());
    present();
    const GlViewport v = gl_present_fit(kW, kH, 4, 3);
    EXPECT_NEAR(px(v.x + 10, v.y + 10)[0], 64, 1);
    present();
    EXPECT_NEAR(px(v.x + 10, v.y + 10)[0], 128, 1);
}

TEST_F(PostFxFixture, BloomGlowsOnlyOnMarkedPrimitives) {
    GlBloomReport before{};  // the runs are counted for the whole process
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &before);
    gl_renderer_set_bloom(1.0f);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.0f);
    // The third word holds the last corner of the drawing area: 319 in its low ten bits and 239 in
    // the next ten.
    gp0({0xE1000000u, 0xE3000000u, 0xE403BD3Fu, 0xE5000000u, 0xE6000000u});
    gp0({0x60000000u, vx(0, 0), vx(320, 240)});                     // black
    const uint32_t grey = 0xC0C0C0u;                                  // 0.75, above the threshold
    gp0({0x60000000u | grey, vx(40, 80), vx(80, 80)});               // opaque 2D sprite
    gp0({0xE1000020u});                                              // additive blending
    // Command 0x62 blends where 0x60 overwrites. Added to black, the grey stays the same grey, so
    // any brightness beyond the opaque square's comes from bloom.
    gp0({0x62000000u | grey, vx(200, 80), vx(80, 80)});              // additive rectangle
    present();
    const GlViewport v = gl_present_fit(kW, kH, 4, 3);
    // Turns guest coordinates, top row first, into window coordinates, bottom row first. Guest
    // (80, 120), the middle of the opaque square, reads window pixel (160, 238).
    auto at = [&](int gx, int gy) { return px(v.x + gx * v.w / 320, v.y + (239 - gy) * v.h / 240); };
    const int opaque = at(80, 120)[1], additive = at(240, 120)[1];
    // 0xC0 keeps its top five bits, 24, and expands to 24 * 8 + 24 / 4 = 198.
    EXPECT_EQ(opaque, 198);            // untouched: the mask leaves 2D art alone (5-bit 24 -> 198)
    EXPECT_GT(additive, opaque + 10);  // glow on the additive one
    GlBloomReport r{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &r);
    EXPECT_EQ(r.runs - before.runs, 1u);
    EXPECT_FLOAT_EQ(r.strength, 1.0f);
    EXPECT_FLOAT_EQ(r.threshold, 0.55f);
}

// A native-wide present in the fast wide mode: the centre comes from the scaled VRAM surface, and so
// do the marks bloom reads there; an additive rectangle drawn only into the centre glows.
TEST_F(PostFxFixture, WidePresentBloomReadsTheCentreFromTheVramSurface) {
    // A destructor does the reset because a failed ASSERT returns from the test at once, and wide
    // mode must not stay on for later tests.
    struct WideOff {
        ~WideOff() { glb_wide_configure(0, 0); }
    } off;
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_display_aspect(16, 9);
    // 432 is the 320-column picture plus a margin of 56 on either side.
    glb_wide_configure(432, 56);
    ASSERT_NE(glb_wide_set_target(64), nullptr);
    gp0({0xE1000000u, 0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0xE6000000u});
    gp0({0x60000000u, vx(0, 0), vx(512, 240)});          // black
    const uint32_t grey = 0xC0C0C0u;                     // 0.75, above the threshold
    gp0({0x60000000u | grey, vx(104, 80), vx(60, 80)});  // opaque 2D sprite in the centre
    gp0({0xE1000020u});                                  // additive blending
    gp0({0x62000000u | grey, vx(244, 80), vx(60, 80)});  // additive rectangle in the centre
    gl_renderer_invalidate_present();
    ASSERT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
    // At 16:9 the picture is 640x360 and starts 60 rows up, so guest (134, 120) reads window pixel
    // (186, 238).
    const GlViewport v = gl_present_fit(kW, kH, 16, 9);
    // VRAM column x lies at wide column x - 64 + 56.
    auto at = [&](int gx, int gy) { return px(v.x + (gx - 8) * v.w / 432, v.y + (239 - gy) * v.h / 240); };
    const int opaque = at(134, 120)[1], additive = at(274, 120)[1];
    EXPECT_EQ(opaque, 198);
    EXPECT_GT(additive, opaque + 10);
    gl_renderer_set_display_aspect(4, 3);
}

TEST_F(PostFxFixture, PostAntiAliasingCountsRealPresents) {
    draw_pattern();
    EXPECT_EQ(gl_renderer_set_post_aa(1), 1);
    // The counter is compared with its value at this point, since earlier presents may have
    // advanced it. Modes 1 and 2 both add one per present.
    const uint64_t before = gl_renderer_post_aa_passes();
    present();
    present();
    EXPECT_EQ(gl_renderer_post_aa_passes(), before + 2);
    gl_renderer_set_post_aa(2);
    present();
    EXPECT_EQ(gl_renderer_post_aa_passes(), before + 3);
    // Generated in-between frames run no anti-aliasing.
    EXPECT_EQ(postfx_active(0), 0);
    postfx_present(0, 0, 0, 0, 640, 480);
    EXPECT_EQ(gl_renderer_post_aa_passes(), before + 3);
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0.0);
}

TEST(PostFxSettings, LimitsAndLiveUniforms) {
    struct {
        // A mode outside 0 to 2 turns the effect off instead of going to the nearest limit: 3
        // gives 0, not 2.
        int mode, want;
    } aa[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (auto c : aa) {
        gl_renderer_set_post_aa(c.mode);
        EXPECT_EQ(gl_renderer_post_aa(), c.want) << c.mode;
    }
    gl_renderer_set_post_aa(0);

    struct {
        // Finite values are held between 0.5 and 3, and 0.997 snaps to exactly 1. Infinity is
        // treated like NaN and gives 1, not the upper limit.
        float in, want;
    } gamma[] = {{0.997f, 1.0f}, {10.0f, 3.0f}, {NAN, 1.0f}, {0.1f, 0.5f}, {1.8f, 1.8f}, {INFINITY, 1.0f}};
    for (auto c : gamma) EXPECT_FLOAT_EQ(gl_renderer_post_gamma_clamp(c.in), c.want) << c.in;

    struct {
        const char* env;
        // A number in PSX_BLOOM beats the host's, and both are held between 0 and 2: "3" gives 2
        // although 0.5 was asked. Trailing text is ignored, a value with no number falls back to
        // the host's, and a NaN from the host gives 0.
        float asked, want;
    } bloom[] = {{"3", 0.5f, 2.0f}, {"-1", 1.0f, 0.0f}, {"0.75x", 0.0f, 0.75f}, {"bright", 0.5f, 0.5f}, {nullptr, NAN, 0.0f}, {nullptr, 9.0f, 2.0f}};
    for (auto c : bloom) {
        // Rows without a value must clear the variable, or they would be judged by the previous
        // row's.
        if (c.env) setenv("PSX_BLOOM", c.env, 1);
        else unsetenv("PSX_BLOOM");
        gl_renderer_set_bloom(c.asked);
        EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.want) << (c.env ? c.env : "host");
    }
    unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(0.0f);

    // Seventeen names are offered and sixteen are kept: u_15 is listed below, u_16 is not.
    for (int i = 0; i < 17; i++) psx_host_set_post_uniform(("u_" + std::to_string(i)).c_str(), float(i), 0, 0, 0);
    // Set after the table has filled up, so this shows that a known name is updated in place and
    // needs no free slot.
    psx_host_set_post_uniform("u_3", 7.5f, 1, 2, 3);
    psx_host_set_post_uniform("u_nan", NAN, 0, 0, 0);
    psx_host_set_post_uniform(std::string(32, 'x').c_str(), 1, 0, 0, 0);
    char buf[4096];
    ASSERT_GT(gl_renderer_post_shader_debug(buf, sizeof buf), 0);
    const std::string json = buf;
    EXPECT_NE(json.find("\"u_15\":[15,0,0,0]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"u_3\":[7.5,1,2,3]"), std::string::npos) << json;
    EXPECT_EQ(json.find("u_16"), std::string::npos) << json;
    EXPECT_EQ(json.find("u_nan"), std::string::npos) << json;
    // A buffer too short for the report gets an empty string and a result of 0, not a cut-off
    // piece. The full text was copied out earlier because buf is reused here.
    EXPECT_EQ(gl_renderer_post_shader_debug(buf, 10), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
