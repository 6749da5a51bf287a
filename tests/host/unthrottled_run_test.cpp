// A window's unthrottled mode in the real program: the debug server's turbo takes a paced software
// window past the guest's 60 frames a second, and switching it off paces the window again. Idle
// skip passes the guest's VBlank waits, so a busy machine still has room to show the difference.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

struct Window {
    double fps = 0;    // guest frames a wall-clock second
    double shown = 0;  // presents a guest frame
};

// About a second and a half of the running window.
Window measure(int port) {
    using debugclient::int_field;
    using debugclient::request_first;
    const auto frame = [port] { return int_field(request_first(port, R"({"cmd":"frame","id":1})"), "frame"); };
    const auto presents = [port] {
        return int_field(request_first(port, R"({"cmd":"present_ring","id":1,"n":1})"), "total");
    };
    const long f0 = frame(), p0 = presents();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long f1 = frame(), p1 = presents();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Window w;
    w.fps = double(f1 - f0) / s;
    w.shown = f1 > f0 ? double(p1 - p0) / double(f1 - f0) : 0;
    return w;
}

TEST(UnthrottledRun, TurboRunsAPacedWindowPastTheGuestRate) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("pairs.cue", "frame_pairs");
    const std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--hidden-window", "--renderer",
                                           "software",     "--disc",        disc.string()};
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "SDL_VIDEODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60", "PSX_IDLE_SKIP=1"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    Window off, on, again;
    std::string on_reply, state, off_reply, skips;
    {
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 30, 20000);
        off = measure(run.port());
        on_reply = run.request(R"({"cmd":"turbo","id":2,"enabled":1})");
        state = run.request(R"({"cmd":"turbo_state","id":3})");
        on = measure(run.port());
        off_reply = run.request(R"({"cmd":"turbo","id":4,"on":0})");
        again = measure(run.port());
        skips = run.request(R"({"cmd":"idle_skip","id":5})");
        run.finish();
    }
    EXPECT_NE(on_reply.find(R"("enabled":1)"), std::string::npos) << on_reply;
    EXPECT_NE(state.find(R"("enabled":1)"), std::string::npos) << state;
    EXPECT_NE(off_reply.find(R"("enabled":0)"), std::string::npos) << off_reply;
    // The guest's waits poll I_STAT; the skip passes most of each frame's.
    EXPECT_GT(debugclient::int_field(skips, "skips"), 100) << skips;
    // Paced at the NTSC 59.94 Hz and every frame shown; unthrottled, one frame in four is shown.
    EXPECT_LT(off.fps, 66.0);
    EXPECT_LT(again.fps, 66.0);
    EXPECT_GT(off.shown, 0.8);
    EXPECT_GT(again.shown, 0.8);
    EXPECT_GT(on.shown, 0.15);
    EXPECT_LT(on.shown, 0.35);
    // A machine too busy to hold the guest's rate paced cannot show the gain; one that held it
    // must run past it unthrottled.
    if (off.fps > 50.0) {
        EXPECT_GT(on.fps, 1.5 * off.fps) << "off " << off.fps << ", on " << on.fps;
    }
}

}  // namespace
