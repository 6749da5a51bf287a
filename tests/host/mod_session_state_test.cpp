// Session start of the host state mods own, in process: the baseline taken at the first session
// comes back at the next, the frame periods only after a mod paced the guest, the environment's
// overrides and the mods' leftovers undone.
#include "host/mod_session_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/video_settings.h"

namespace {

// One process holds one baseline: the cases run in order inside one test, which starts from the
// record a process starts with so that a repeated run takes its first session again.
TEST(ModSessionState, BaselineEnvironmentAndLeftovers) {
    g_mod_owned_baseline = ModOwnedBaseline{};
    unsetenv("PSX_VSYNC");
    unsetenv("PSX_FRAME_INTERPOLATION");
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");
    g_video_vsync = -1;
    g_frame_interpolation = true;
    g_frame_interpolation_fps = 144;
    const double guest_period = g_guest_frame_period_ms, period = g_frame_period_ms;
    g_rewind_enabled = true, g_rewind_depth = 100, g_rewind_interval = 4;  // the player's choice
    ASSERT_TRUE(begin_session_mod_state(false));
    EXPECT_EQ(g_mod_owned_baseline.valid, 1);
    EXPECT_EQ(g_mod_owned_baseline.vsync, -1);

    // A mod's session changed vsync, interpolation, the pad mode and the guest's pace.
    g_video_vsync = 0;
    g_frame_interpolation = false;
    g_mod_controller_mode_override[1] = 2;
    g_direct_shortcut_allowed = 5;
    g_mod_native_vblank_rate = true;
    g_guest_frame_period_ms = 20.0;
    g_frame_period_ms = 20.0;
    g_rewind_enabled = false, g_rewind_depth = 200, g_rewind_interval = 1;  // a plugin's rewind request
    ASSERT_TRUE(begin_session_mod_state(false));
    EXPECT_TRUE(g_rewind_enabled);
    EXPECT_EQ(g_rewind_depth, 100);
    EXPECT_EQ(g_rewind_interval, 4);
    EXPECT_EQ(g_video_vsync, -1);
    EXPECT_TRUE(g_frame_interpolation);
    EXPECT_EQ(g_frame_interpolation_fps, 144);
    EXPECT_EQ(g_mod_controller_mode_override[1], -1);
    EXPECT_EQ(g_direct_shortcut_allowed, 0u);
    EXPECT_FALSE(g_mod_native_vblank_rate);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, guest_period);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, period);

    // Without a mod's pace the periods the last session left stay.
    g_guest_frame_period_ms = 25.0;
    ASSERT_TRUE(begin_session_mod_state(false));
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 25.0);

    // The interpolation rate of the environment: 1 to 89 are ignored.
    struct Case {
        const char* value;
        int fps;
    } cases[] = {{"60", 144}, {"0", 0}, {"120", 120}, {"89", 144}, {"90", 90}};
    for (const Case& c : cases) {
        setenv("PSX_FRAME_INTERPOLATION_FPS", c.value, 1);
        ASSERT_TRUE(begin_session_mod_state(false));
        EXPECT_EQ(g_frame_interpolation_fps, c.fps) << c.value;
    }
    unsetenv("PSX_FRAME_INTERPOLATION_FPS");

    // The launcher's choices between sessions become the baseline.
    mod_session_baseline_set_video(2, false, 0);
    g_video_vsync = 1;
    ASSERT_TRUE(begin_session_mod_state(false));
    EXPECT_EQ(g_video_vsync, 2);
    EXPECT_FALSE(g_frame_interpolation);
}

}  // namespace
