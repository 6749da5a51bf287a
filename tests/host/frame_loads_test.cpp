// The turbo decision over what the machine shows, and a mod's kept load-acceleration request at
// session start, in process: what each request switches on, what a title's opt-out leaves off, and
// the line the player sees.
#include "host/frame_loads.h"

#include <gtest/gtest.h>

#include <string>

#include "host/audio/audio_out.h"
#include "host/state/host_state.h"
#include "mods/runtime/host_mod_requests.h"
#include "psx/cdrom.h"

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

// Frames of one kind, '1' where turbo ran.
std::string turbo_run(TurboLoadsGate* gate, const FrameLoadsSeen& s, int frames, int release = 6) {
    std::string out;
    for (int i = 0; i < frames; ++i) out += char('0' + frame_loads_choose(gate, s, release).turbo);
    return out;
}

TEST(FrameLoads, TurboDecisionTable) {
    FrameLoadsSeen reading{};
    reading.allowed = 1;
    reading.started = 1;
    reading.read_now = 1;
    reading.load = 1;
    reading.reading = 1;
    FrameLoadsSeen idle{};
    idle.allowed = 1;
    idle.started = 1;
    const std::string engaged = std::string(39, '0') + "1";

    struct Case {
        const char* name;
        FrameLoadsSeen after;  // after 40 reading frames engaged the gate
        int frames;
        const char* turbo;
    };
    FrameLoadsSeen still_loading = idle;
    still_loading.load = 1;
    FrameLoadsSeen xa_load = still_loading;
    xa_load.xa_mode = 1;
    FrameLoadsSeen off = idle;
    off.allowed = 0;
    FrameLoadsSeen boot = off;
    boot.started = 0;
    boot.boot_turbo = 1;
    const Case cases[] = {
        {"reads stop: the release holds 6 frames", idle, 8, "11111100"},
        {"a load still in progress holds turbo", still_loading, 8, "11111111"},
        {"an XA load does not", xa_load, 8, "11111100"},
        {"switched off: at once", off, 2, "00"},
        {"the boot turbo runs whatever the switch", boot, 2, "11"},
    };
    for (const Case& c : cases) {
        TurboLoadsGate gate{};
        EXPECT_EQ(turbo_run(&gate, reading, 40), engaged) << c.name;
        EXPECT_EQ(turbo_run(&gate, c.after, c.frames), c.turbo) << c.name;
    }

    // A 24-bit display (a movie) never engages the gate, reads or not.
    FrameLoadsSeen movie = reading;
    movie.depth24 = 1;
    TurboLoadsGate gate{};
    EXPECT_EQ(turbo_run(&gate, movie, 60), std::string(60, '0'));

    // The save-state CD wait runs turbo without stepping the gate, also with the switch off, but
    // not in netplay.
    FrameLoadsSeen wait = idle;
    wait.savestate_wait = 1;
    gate = TurboLoadsGate{};
    EXPECT_EQ(turbo_run(&gate, reading, 20), std::string(20, '0'));
    const TurboLoadsGate before = gate;
    EXPECT_EQ(turbo_run(&gate, wait, 3), "111");
    EXPECT_EQ(gate.history, before.history);
    wait.allowed = 0;
    EXPECT_EQ(turbo_run(&gate, wait, 1), "1");
    wait.resim_or_net = 1;
    EXPECT_EQ(turbo_run(&gate, wait, 1), "0");

    // Loading counts only after the game started; reading is the drive's.
    FrameLoadsSeen early = reading;
    early.started = 0;
    gate = TurboLoadsGate{};
    const FrameLoads f = frame_loads_choose(&gate, early, 6);
    EXPECT_EQ(f.loading, 0);
    EXPECT_EQ(f.reading, 1);
    EXPECT_EQ(frame_loads_choose(&gate, reading, 6).loading, 1);
}

}  // namespace
