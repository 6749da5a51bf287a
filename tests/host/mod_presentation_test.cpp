// The mod presentation setters in process: what each accepted call stores, that a refused one
// stores nothing, and the adaptive view's aspect for a window.
#include "host/mod_presentation.h"

#include <gtest/gtest.h>

#include "host/input/players.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"

namespace {

// Calls each setter and reads back the globals it writes, mostly with refused values before
// accepted ones so that an unwanted write would show. This function serves only as a valid
// callback address and is never called by the tests. The globals outlive the test, so the first
// one saves the frame period and vsync before changing the pacing and restores them at its end.
// The second test needs no such care: it passes plain numbers and checks the returned aspect.
uint32_t policy(const void*) { return 1; }

TEST(ModPresentation, AcceptedCallsStoreAndRefusedOnesChangeNothing) {
    mod_presentation_session_reset();
    // Rumble: a bad player is refused; the strength is capped at 255.
    EXPECT_EQ(psx_mod_set_host_rumble(2, 1, 10), 0);
    // Players are numbered 0 and 1, so 2 is one past the end and neither slot may have been
    // touched.
    EXPECT_FALSE(g_mod_rumble[0].valid || g_mod_rumble[1].valid);
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 1000), 1);
    EXPECT_TRUE(g_mod_rumble[1].valid && g_mod_rumble[1].on);
    EXPECT_EQ(g_mod_rumble[1].strength, 255);
    // Scanlines: a strength outside 0..1 keeps the current one.
    psx_video_set_scanlines(1, 0.25f);
    psx_video_set_scanlines(1, 1.5f);
    float strength = 0.0f;
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_FLOAT_EQ(strength, 0.25f);
    EXPECT_EQ(psx_mod_set_texture_filter(3), 0);
    EXPECT_EQ(g_mod_texfilter, -1);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    // Any nonzero value counts as on; 5 is reported back as 1.
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_TRUE(g_smooth_60fps);
    psx_smooth_60fps_set(0);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int old_num = g_video_aspect_num, old_den = g_video_aspect_den;
    // Three shapes to refuse: 3:4 is taller than wide, 100:9 is about 11 times as wide as high,
    // and 0:9 has no width at all.
    for (const auto& [num, den] : {std::pair{3u, 4u}, {100u, 9u}, {0u, 9u}})
        EXPECT_EQ(psx_mod_set_fixed_display_aspect(num, den), 0) << num << ":" << den;
    EXPECT_EQ(g_video_aspect_num, old_num);
    EXPECT_EQ(g_video_aspect_den, old_den);
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(4, 3), 1);
    // Read before the rate calls, both to show that the refused 59 changes nothing and to undo the
    // later ones.
    const double period = g_frame_period_ms;
    const int vsync = g_video_vsync;
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    EXPECT_EQ(g_frame_period_ms, period);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
    EXPECT_EQ(g_video_vsync, vsync) << "60 keeps vsync";
    // Zero is a valid rate meaning no pacing: the period becomes 0.0 and vsync goes off, whereas
    // 60 leaves vsync alone.
    EXPECT_EQ(psx_mod_set_native_vblank_rate(0), 1);
    EXPECT_EQ(g_frame_period_ms, 0.0) << "uncapped";
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(psx_mod_set_auto_skip_fmv(1), 1);
    EXPECT_TRUE(g_auto_skip_fmv);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(2, 1), 0);
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    EXPECT_EQ(psx_mod_set_controller_mode_override(1, 2), 1);
    EXPECT_EQ(g_mod_controller_mode_override[1], 2);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1), 0);
    // The callback is valid this time, so the refusal must come from the initial mode 3; the call
    // above had a good mode and no callback.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, reinterpret_cast<void*>(policy), 3, 1), 0);
    EXPECT_EQ(g_mod_controller_policy[0].callback, nullptr);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, reinterpret_cast<void*>(policy), 2, 0), 1);
    EXPECT_EQ(g_mod_controller_policy[0].initial_mode, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("kestrivel: mod selected uncapped native guest VBlank pacing\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kestrivel: mod enabled automatic FMV skipping\n"), std::string::npos) << out;
    EXPECT_NE(err.find("kestrivel: mod rejected invalid display aspect 100:9\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrivel: mod rejected controller-mode override (player 0, mode 3)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("kestrivel: mod rejected controller-presentation policy (player 0, initial mode 3)\n"),
              std::string::npos)
        << err;
    // Put back by hand so that neither the address of policy nor the uncapped pace reaches a later
    // test.
    g_mod_controller_policy[0] = {nullptr, 1, 0};
    g_mod_controller_mode_override[1] = -1;
    g_mod_native_vblank_rate = false;
    g_frame_period_ms = g_guest_frame_period_ms = period;
    g_video_vsync = vsync;
    mod_presentation_session_reset();
}

TEST(ModPresentation, AdaptiveAspectForAWindow) {
    struct Case {
        int w, h, max_num, max_den, num, den;
    } cases[] = {
        {2560, 1080, 16, 9, 16, 9},   // wider than the limit: the limit
        {1920, 1080, 0, 0, 16, 9},    // no limit: the window's own shape
        {2560, 1080, 0, 0, 64, 27},   // no limit, wider still
        {1600, 1080, 16, 9, 40, 27},  // between 4:3 and the limit
        {800, 800, 16, 9, 4, 3},      // narrower than 4:3
        {1024, 768, 0, 0, 4, 3},      // exactly 4:3
    };
    // The result is reduced to lowest terms: 1600x1080 divides by 40 to 40:27, about 1.48, which
    // lies between 4:3 and 16:9 and is kept. 800x800 is 1.0 and is raised to 4:3, while 2560x1080,
    // about 2.37, is cut to 16:9 only where that limit is given.
    for (const Case& c : cases) {
        int num = 0, den = 0;
        adaptive_display_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

}  // namespace
