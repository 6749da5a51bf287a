// A mod's kept load-acceleration request at session start, in process: what each request switches
// on, what a title's opt-out leaves off, and the line the player sees.
#include "host/frame_loads.h"

#include <gtest/gtest.h>

#include <string>

#include "host/audio/audio_out.h"
#include "host/state/host_state.h"
#include "mods/runtime/host_mod_requests.h"

namespace {

struct AccelerationCase {
    const char* name;
    int request;  // 0 none, 1 made
    uint32_t multiplier, release;
    bool optout;
    bool enabled;
    int wall, release_frames, sink;
    const char* line;
};

TEST(FrameLoads, SessionStartAppliesTheModsLoadAcceleration) {
    const AccelerationCase cases[] = {
        {"no request", 0, 0, 0, false, false, 0, 6, 1, ""},
        {"built-in default", 1, 4, 0, false, true, 4, 0, 1,
         "kestrivel: mod selected 4x load acceleration (0 release frames)\n"},
        {"real time keeps its sound", 1, 1, 12, false, true, 1, 12, 0,
         "kestrivel: mod selected 1x load acceleration (12 release frames)\n"},
        {"uncapped sinks its sound", 1, 0, 60, false, true, 0, 60, 1,
         "kestrivel: mod selected uncapped load acceleration (60 release frames)\n"},
        {"title opted out", 1, 4, 0, true, false, 0, 6, 1,
         "kestrivel: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n"},
    };
    g_turbo_audio_sink_enabled = 1;  // as configured before the first session
    for (const AccelerationCase& c : cases) {
        psx_mod_host_requests_reset();
        if (c.request) {
            ASSERT_EQ(psx_mod_set_load_acceleration(c.multiplier, c.release), 1) << c.name;
        }
        g_fast_loading_optout = c.optout;
        // What a previous session left behind must not survive.
        g_turbo_loads_enabled = !c.enabled;
        g_turbo_load_wall_multiplier = 7;
        g_turbo_load_release_frames = 33;
        testing::internal::CaptureStdout();
        frame_loads_apply_mod_acceleration();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_turbo_loads_enabled, c.enabled) << c.name;
        EXPECT_EQ(g_turbo_load_wall_multiplier, c.wall) << c.name;
        EXPECT_EQ(g_turbo_load_release_frames, c.release_frames) << c.name;
        EXPECT_EQ(g_turbo_audio_sink_enabled, c.sink) << c.name;
        EXPECT_EQ(out, c.line) << c.name;
    }
    g_fast_loading_optout = false;
    psx_mod_host_requests_reset();
    frame_loads_apply_mod_acceleration();
}

}  // namespace
