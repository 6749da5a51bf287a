// Temporal blending on a hidden OpenGL window: configuration lines and limits, the blended present,
// the change-adaptive weight, captures and flip tracking, suspension and the cadence line. The
// schedule's weights depend on timing, so blended pictures are drawn through the pair present.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "render/opengl/gl_interp_internal.h"
#include "render/opengl_present.h"

using rendertest::GlHarness;

namespace {

constexpr int kW = 640, kH = 480;

const uint8_t* centre() { return &rendertest::window_at_swap()[(size_t(kH / 2) * kW + kW / 2) * 4]; }

GLuint solid_texture(uint8_t level) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    std::vector<uint8_t> px(64 * 48 * 4, level);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

struct InterpFixture : ::testing::Test {
    GlHarness gl;
    void SetUp() override {
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        rendertest::prepare_window_reads(gl.window, kW, kH);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(0, 60, 0, 60, 0);
        gl_renderer_set_interpolation_source(1);
        gl_renderer_set_interpolation_suspended(0);
        testing::internal::GetCapturedStdout();
        g_gl_present_services = gl_present_services_defaults();
    }
};

TEST_F(InterpFixture, ConfigurationLinesAndRates) {
    struct Case {
        double host, present, guest;
        int mode;
        const char* line;
        double target;
    } cases[] = {
        {144, 0, 60, 0,
         "kestrivel: GL temporal frame blending enabled: 144.0 presents/s from 60.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n",
         144},
        {144, 1200, 60, 0, "kestrivel: GL temporal frame blending disabled (host 144.0 Hz)\n", 0},
        {50, 0, 60, 0,
         "kestrivel: GL temporal frame blending enabled: 60.0 presents/s from 60.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n",
         60},
        {144, 0, 0.5, 0, "kestrivel: GL temporal frame blending disabled (host 144.0 Hz)\n", 0},
        {120, 0, 60, 1, "(change-adaptive blend; no motion vectors)\n", 120},
        {120, 0, 60, 2, "(hold, in-between frames from render passes; no motion vectors)\n", 120},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, c.host, c.present, c.guest, c.mode);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        int enabled = -1;
        double host = 0, target = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, &host, &target, nullptr);
        EXPECT_EQ(enabled, c.target > 0 ? 1 : 0) << c.line;
        EXPECT_DOUBLE_EQ(target, c.target) << c.line;
        EXPECT_DOUBLE_EQ(host, c.host);
    }
}

TEST_F(InterpFixture, PairPresentBlendsAndChangeAdaptiveSwitches) {
    const GLuint black = solid_texture(0), white = solid_texture(255), grey = solid_texture(77),
                 near = solid_texture(13);
    // The blend shows through the screen's colour table as every VRAM picture does: half of white is
    // 15.9 levels, between 123 and 132 in the 5-to-8-bit expansion.
    interp_present_pair(black, white, 0.5f, 0);
    EXPECT_NEAR(centre()[0], 131, 1);

    // A difference of 0.25 or more switches from the previous to the current frame at 0.5 ...
    interp_present_pair(black, grey, 0.4f, 1);
    EXPECT_EQ(centre()[1], 0);
    interp_present_pair(black, grey, 0.5f, 1);
    EXPECT_NEAR(centre()[1], 79, 1);  // 77 is 9.6 levels: between 74 and 82
    // ... while one of 0.05 or less blends as the linear mode does.
    interp_present_pair(black, near, 0.5f, 1);
    EXPECT_NEAR(centre()[1], 6.5, 1.0);
    for (GLuint t : {black, white, grey, near}) glDeleteTextures(1, &t);
}

TEST_F(InterpFixture, CapturesAlternateAndFlipTrackingCountsDuplicates) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120, 0, 60, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    // Pictures the guest drew alternate between the textures.
    const int want_cur[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 1), 2);
        int cur = -1, prev = -1, valid = -1;
        interp_indices(&cur, &prev, &valid);
        EXPECT_EQ(cur, want_cur[i]) << i;
        EXPECT_EQ(valid, i == 0 ? 1 : 2) << i;
        if (i > 0) {
            EXPECT_EQ(prev, want_cur[i - 1]) << i;
        }
    }

    // Following flips the same undrawn picture at the same origin is a repeat, a moved one a new
    // frame; every VBlank is a frame of its own on the other source.
    for (int source : {0, 1}) {
        gl_renderer_set_interpolation_source(source);
        EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 8, 0, 1), 2) << source;
        EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 8, 0, 0), source == 1 ? 1 : 2) << source;
    }
    gl_renderer_set_interpolation_source(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "kestrivel: GL temporal blending follows guest frame flips (flip-aware source)\n"),
              std::string::npos);
    EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 0), 2);
    uint64_t dup0 = 0, dup1 = 0, cap0 = 0, cap1 = 0;
    int source = -1;
    gl_renderer_interpolation_source_diag(&source, nullptr, &cap0, &dup0);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 1, 0, 0, 1, 0), 2);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &cap1, &dup1);
    EXPECT_EQ(dup1, dup0 + 1);
    EXPECT_EQ(cap1, cap0 + 1);

    // Suspended, the host's pacing owns the cadence again and presents draw directly.
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(interp_active(), 0);
    int suspended = 0, valid = -1;
    gl_renderer_interpolation_diag(nullptr, &suspended, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    EXPECT_EQ(valid, 0);
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

// A hold (a netplay wait, a pause) shows the window's last picture again. With blending on that is
// the frame the blend reached, never the picture shown directly before blending began.
TEST_F(InterpFixture, AHoldShowsTheLastBlendedPicture) {
    const auto show = [](uint32_t bgr) {
        rendertest::gp0({0x02000000u | bgr, 0x00000000, 0x00F00140});
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    };
    show(0xFF0000);  // blue, shown directly
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120, 0, 60, 0);
    testing::internal::GetCapturedStdout();
    show(0x0000FF);  // red, then green: blended
    // A frame that comes back later than its interval's end is not shown (its presents were planned
    // for times already past): a loaded machine shows green again until one of its presents is made.
    const auto swaps = [] {
        uint64_t n = 0;
        gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &n);
        return n;
    };
    const uint64_t before = swaps();
    for (int i = 0; i < 30 && swaps() == before; i++) show(0x00FF00);
    ASSERT_GT(swaps(), before) << "no blended present of the green frame";
    const uint8_t* shown = centre();
    const uint8_t last[3] = {shown[0], shown[1], shown[2]};
    ASSERT_GT(last[1], 128) << int(last[0]) << "," << int(last[1]) << "," << int(last[2]);
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre()[c], last[c], 2) << "channel " << c;
}

// Real presents while blending is on: each guest frame blocks until its interval ends and is shown
// blended; with PSX_GL_INTERP_DIAG=1 the cadence line appears once after five seconds.
TEST_F(InterpFixture, PresentsRunTheIntervalAndReportTheCadence) {
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120, 0, 60, 0);
    unsetenv("PSX_GL_INTERP_DIAG");
    uint64_t swaps0 = 0, captures0 = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(6000)) {
        rendertest::gp0({0x0200FF00u + uint32_t(frames & 0xFF), 0x00200020, 0x00100010});  // a new picture each frame
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        frames++;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "kestrivel: GL temporal-blend cadence: ";
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
    EXPECT_NE(out.find(" presents/s (single context)\n"), std::string::npos) << out;
    uint64_t swaps = 0, captures = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures, nullptr);
    EXPECT_EQ(captures - captures0, uint64_t(frames));
    // Two presents are planned per guest frame at 120 from 60; one planned for a time already past is dropped.
    EXPECT_GT(swaps - swaps0, 0u);
    // Each present waited for its interval: 6 s hold at most about 60 frames a second.
    EXPECT_LE(frames, 6 * 60 + 2);
}

}  // namespace
