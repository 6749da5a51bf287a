// Smooth motion by draw-list replay in the real program, in a hidden OpenGL window under Xvfb: a
// guest grid seen by a camera moving 10 view units a game frame, flipped every 2 VBlanks on a 60 Hz
// host. The status over the debug port, and present shots of real and generated pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

constexpr auto npos = std::string::npos;

struct Program : testsupport::ProgramFolder {
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {}
};

// A number member of a reply; NAN when absent.
double number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == npos ? NAN : std::atof(reply.c_str() + at + key.size() + 3);
}

std::string text(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":\"");
    if (at == npos) return "<absent>";
    const size_t from = at + key.size() + 4;
    return reply.substr(from, reply.find('"', from) - from);
}

// One run of a guest in a hidden OpenGL window with smooth motion on and the debug server.
struct FgRun {
    std::vector<std::string> replies;
    std::string log;
    bool listening = false;
};

// Runs the guest until the frame, then hands the running program to `drive`.
FgRun fg_run_with(const Program& p, const std::string& guest, std::vector<std::string> env, long frame,
                  const std::function<void(debugclient::ProgramRun&, FgRun*)>& drive,
                  const std::vector<std::string>& args = {}) {
    const fs::path disc = p.boot_disc(guest + ".cue", guest);
    // A caller's own value of one of these (another refresh rate) stays.
    for (const std::string e : {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1",
                                "PSX_FRAME_GEN=1", "PSX_HOST_REFRESH_HZ=60", "PSX_GEOMETRY_CORRECTION=1"}) {
        const std::string key = e.substr(0, e.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; }))
            env.push_back(e);
    }
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(90000);
    std::vector<std::string> argv{p.exe.string(), "--no-launcher", "--disc", disc.string(), "--hidden-window",
                                  "--renderer", "opengl"};
    argv.insert(argv.end(), args.begin(), args.end());
    debugclient::ProgramRun run(argv, o, 30000);
    FgRun r;
    r.listening = run.listening();
    if (r.listening) {
        debugclient::wait_frame(run.port(), frame, 60000);
        drive(run, &r);
    }
    r.log = run.finish().output;
    return r;
}

// The requests in order; an empty one pauses for pause_ms.
FgRun fg_run(const Program& p, const std::string& guest, std::vector<std::string> env, long frame,
             const std::vector<std::string>& requests, int pause_ms = 0) {
    return fg_run_with(p, guest, std::move(env), frame, [&](debugclient::ProgramRun& run, FgRun* r) {
        for (const std::string& q : requests) {
            if (q.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                continue;
            }
            r->replies.push_back(run.request(q));
        }
    });
}

const std::string kStatus = R"({"cmd":"frame_gen","id":7})";

// In-between frames planned past the safety checks and drawn however late the render thread reaches
// them: what is judged is the pictures, which a loaded machine would otherwise leave out.
const char* const kForceAll = "PSX_FRAME_GEN_FORCE=2";

// A game configuration that engages native widescreen for the guest.
const char* const kWideGame = "[video]\naspect_ratio = \"16:9\"\n[widescreen]\nfull_2d = true\n";

// The GPU work the guest has handed over: GP0 words, and the fills, draws and copies translated
// code hands over whole.
double guest_gpu_work(const std::string& gpu_state) {
    return number(gpu_state, "gp0_writes") + number(gpu_state, "gp0_fill") + number(gpu_state, "gp0_draw") +
           number(gpu_state, "gp0_copy");
}

// Replay end to end: one generated frame between two real ones at 30 game frames a second on a
// 60 Hz display, the camera fit finding the grid's 10-unit steps, and both counts growing.
TEST(FrameGenerationRun, ReplayGeneratesBetweenEveryPairOfRealFrames) {
    Program p;
    const std::string shot =
        R"({"cmd":"screenshot_file","id":8,"path":")" + (p.dir.path() / "shot.png").string() + "\"}";
    std::string diff, last_shot;
    int tries = 0;
    const auto drive = [&](debugclient::ProgramRun& run, FgRun* out) {
        out->replies.push_back(run.request(kStatus));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        out->replies.push_back(run.request(kStatus));
        // What the guest draws leaves the CPU copy behind the GPU surface until a reader asks: the
        // guest is held still, and a comparison counts only when it handed the GPU nothing between
        // the screenshot (which makes the CPU copy current) and the diff (a frame it was drawing
        // when told to hold may still land).
        run.request(R"({"cmd":"write_ram","id":11,"addr":"0x80090010","val":"1"})");
        const std::string gpu_state = R"({"cmd":"gpu_state","id":10})";
        for (; tries < 30 && diff.empty(); tries++) {
            const double before = guest_gpu_work(run.request(gpu_state));
            last_shot = run.request(shot);
            const std::string reply = run.request(R"({"cmd":"gl_vram_diff","id":9})");
            if (guest_gpu_work(run.request(gpu_state)) == before) diff = reply;
        }
    };
    const FgRun r = fg_run_with(p, "fg_grid", {kForceAll}, 120, drive);
    ASSERT_TRUE(r.listening) << r.log;
    ASSERT_EQ(r.replies.size(), 2u) << r.log;
    EXPECT_NE(last_shot.find("\"ok\":true"), npos) << last_shot;
    // Generated frames never reach VRAM: once the CPU copy is made current, the GPU surface and the
    // CPU copy agree.
    EXPECT_FALSE(diff.empty()) << "the guest drew between the screenshot and the diff in all " << tries << " tries";
    EXPECT_NE(diff.find("\"mismatches\":0,"), npos) << diff;
    const std::string& a = r.replies[0];
    const std::string& b = r.replies[1];
    SCOPED_TRACE(b);
    for (const char* m : {"\"enabled\":1,", "\"forced\":2,", "\"flip_vblanks\":2,", "\"slots\":2,", "\"last_n\":1,",
                          "\"views\":1,", "\"verdict_ok\":1,", "\"rejected\":0,"})
        EXPECT_NE(b.find(m), npos) << m;
    EXPECT_GE(number(b, "inliers"), 24);
    EXPECT_GT(number(b, "src_triangles"), 0);
    EXPECT_NEAR(number(b, "cam_shift"), 10.0, 0.5);
    EXPECT_GT(number(b, "generated"), number(a, "generated"));
    EXPECT_GT(number(b, "real"), number(a, "real"));
}

// Forced generation keeps up or drops whole frames, on either method: over two seconds every flip
// showed its in-between frame or counted why not: left out because the render thread came to it a
// VBlank or more behind the game (a quiet machine shows them all, a loaded one drops some), or the
// next flip came before its present was due.
TEST(FrameGenerationRun, ForcedInBetweenFramesAreShownOrDroppedWhole) {
    for (const char* method : {"redraw", "reprojection"}) {
        SCOPED_TRACE(method);
        Program p;
        const FgRun r = fg_run(p, "fg_grid", {"PSX_FRAME_GEN_FORCE=1", std::string("PSX_FRAME_GEN_METHOD=") + method},
                               120, {kStatus, "", kStatus}, 2000);
        ASSERT_TRUE(r.listening) << r.log;
        ASSERT_EQ(r.replies.size(), 2u) << r.log;
        const std::string& a = r.replies[0];
        const std::string& b = r.replies[1];
        SCOPED_TRACE(b);
        EXPECT_NE(b.find("\"forced\":1,"), npos);
        const auto grew = [&](const char* key) { return number(b, key) - number(a, key); };
        const double flips = grew("flips");
        EXPECT_GT(flips, 0);
        // A flip read between its plan and its in-between frame lies at either end of the window.
        EXPECT_NEAR(grew("generated") + grew("dropped_late") + grew("flushed") + grew("end_phase"), flips, 2.0)
            << "shown " << grew("generated") << ", dropped " << grew("dropped_late") << ", cut short "
            << grew("flushed");
    }
}

// Beside busy loops on half the processors, forced reprojection leaves in-between frames out rather
// than hold the game back: every flip is accounted for, at 30 flips a second of guest time. The
// render thread draws in-between frames only while the game is not held waiting for it: the game's
// waits that began during one, and the part of the render thread's time on them that the game's
// waits must have overlapped (what the two add up to past the time that passed), stay under a
// quarter of that time. The tree before held the game 21-31 % of the guest time for them here, and
// with them drawn however late the game waits through nearly all of them on a loaded machine (its
// frame rate fell to 20 where leaving them out kept 36). In-between frames are drawn wherever the
// real frames leave the render thread room: only one busy with real frames all along draws none.
TEST(FrameGenerationRun, BusyLoopsLeaveInBetweenFramesOutNotGameTime) {
    Program p;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency() / 2); i++)
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    const std::string frame = R"({"cmd":"frame","id":5})", ring = R"({"cmd":"render_thread","id":6})";
    const FgRun r = fg_run(p, "fg_grid", {"PSX_FRAME_GEN_FORCE=1", "PSX_FRAME_GEN_METHOD=reprojection"}, 120,
                           {frame, kStatus, ring, "", frame, kStatus, ring}, 4000);
    stop = true;
    for (std::thread& t : busy) t.join();
    ASSERT_TRUE(r.listening) << r.log;
    ASSERT_EQ(r.replies.size(), 6u) << r.log;
    const auto grew = [&](size_t i, const char* key) {
        return number(r.replies[i + 3], key) - number(r.replies[i], key);
    };
    SCOPED_TRACE(r.replies[4] + "\n" + r.replies[5]);
    const double flips = grew(1, "flips");
    EXPECT_GT(flips, 0);
    EXPECT_NEAR(flips, grew(0, "frame") / 2.0, 2.0);
    EXPECT_NEAR(grew(1, "generated") + grew(1, "dropped_late") + grew(1, "flushed") + grew(1, "end_phase"), flips, 2.0);
    // The render thread's own clock, busy and idle, is the time that passed.
    const double passed = grew(2, "render_busy_ms") + grew(2, "render_idle_ms");
    // A wait is counted whole when it ends, one that began before the window included.
    const double aside = grew(2, "aside_ms"),
                 waits = std::min(passed, grew(2, "backpressure_ms") + grew(2, "ring_full_ms"));
    EXPECT_GT(passed, 0.0);
    EXPECT_TRUE(aside > 0.0 || grew(2, "render_busy_ms") >= 0.9 * passed)
        << "no in-between frame was drawn, though the real frames left the render thread room";
    EXPECT_LE(grew(2, "aside_wait_ms"), 0.25 * aside + 20.0);
    EXPECT_LE(aside + waits - passed, 0.25 * aside + 20.0)
        << "in-between frames " << aside << " ms, the game's waits " << waits << " ms, in " << passed << " ms";
}

// Depth reprojection end to end: the warped background replaces the fallback; its source pass ran,
// and the older capture was used.
TEST(FrameGenerationRun, ReprojectionWarpsTheLastPicture) {
    Program p;
    const FgRun r = fg_run(p, "fg_grid",
                           {kForceAll, "PSX_FRAME_GEN_METHOD=reprojection", "PSX_FRAME_REPORT_MS=1000"},
                           120, {kStatus, "", kStatus}, 5000);
    ASSERT_TRUE(r.listening) << r.log;
    ASSERT_EQ(r.replies.size(), 2u) << r.log;
    const std::string& a = r.replies[0];
    const std::string& s = r.replies[1];
    SCOPED_TRACE(s);
    EXPECT_NE(s.find("\"reproject\":1,"), npos);
    EXPECT_GT(number(s, "rp_zn"), 0);
    EXPECT_GT(number(s, "reprojected"), number(a, "reprojected"));
    EXPECT_EQ(number(s, "reproject_fallback"), 0);
    EXPECT_EQ(number(s, "skip_unplaced"), 0) << "the default limit lets the grid through";
    EXPECT_GT(number(s, "rp_older"), 0);
    const size_t at = s.find("\"rp_ms\":[");
    ASSERT_NE(at, npos);
    double ms[3] = {-1, -1, -1};
    EXPECT_EQ(std::sscanf(s.c_str() + at + 9, "%lf,%lf,%lf", &ms[0], &ms[1], &ms[2]), 3);
    EXPECT_GT(ms[1], 0.0);
    // The frame report counts the generated presents too.
    EXPECT_NE(r.log.find("kestrivel: frame report every 1000 ms\n"), npos) << r.log;
    double best = 0.0;
    for (size_t at = r.log.find(" gen_fps="); at != npos; at = r.log.find(" gen_fps=", at + 1))
        best = std::max(best, std::atof(r.log.c_str() + at + 9));
    EXPECT_GT(best, 0.0) << r.log;
}

// Not planned, honestly counted: without force the reasons add up, and at the flip after the guest
// changed its display height the pair is refused with both sizes while the picture is still shown.
TEST(FrameGenerationRun, APairOfDifferentDisplaySizesIsNotPlanned) {
    Program p;
    const fs::path disc = p.boot_disc("grid224.cue", "fg_grid_224");
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1",
                                                "PSX_FRAME_GEN=1", "PSX_HOST_REFRESH_HZ=60",
                                                "PSX_GEOMETRY_CORRECTION=1"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--disc", disc.string(), "--hidden-window",
                                 "--renderer", "opengl"},
                                o, 30000);
    ASSERT_TRUE(run.listening()) << run.finish().output;
    // The guest switches at its 90th game frame (about VBlank 180 after it starts): poll the status
    // across that flip.
    debugclient::wait_frame(run.port(), 120, 60000);
    std::string why, first, last;
    for (int i = 0; i < 4000 && why.empty(); i++) {
        last = run.request(kStatus);
        if (first.empty()) first = last;
        const std::string w = text(last, "noplan_why");
        if (w.rfind("display size changed", 0) == 0) why = w;
        if (number(run.request(R"({"cmd":"frame","id":8})"), "frame") > 400) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string after = run.request(kStatus);
    const std::string log = run.finish().output;
    SCOPED_TRACE(last);
    EXPECT_TRUE(why == "display size changed 320x240@0,240 -> 320x224@0,0" ||
                why == "display size changed 320x240@0,0 -> 320x224@0,240")
        << why;
    EXPECT_GT(number(after, "real"), number(last, "real"));
    EXPECT_NE(after.find("\"forced\":0,"), npos);
    // "np":[breaker, stale, held, room]
    const size_t at = after.find("\"np\":[");
    ASSERT_NE(at, npos) << after;
    double np[4] = {};
    std::sscanf(after.c_str() + at + 6, "%lf,%lf,%lf,%lf", &np[0], &np[1], &np[2], &np[3]);
    EXPECT_NEAR(number(after, "not_planned"), np[0] + np[1] + np[2] + np[3], 1.0) << after;
}

// The game's own configuration asks for the render thread and smooth motion: both start on OpenGL.
TEST(FrameGenerationRun, AGameConfigurationTurnsSmoothMotionOn) {
    Program p;
    const fs::path disc = p.boot_disc("grid.cue", "fg_grid");
    const fs::path game =
        p.game_config("game.toml", "SLUS-00001", "[video]\nrender_thread = true\nframe_generation = true\n");
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_HOST_REFRESH_HZ=60"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--game", game.string(), "--disc", disc.string(),
                                 "--hidden-window", "--renderer", "opengl"},
                                o, 30000);
    ASSERT_TRUE(run.listening()) << run.finish().output;
    debugclient::wait_frame(run.port(), 30, 60000);
    const std::string status = run.request(kStatus);
    const std::string log = run.finish().output;
    EXPECT_NE(log.find("kestrivel: render thread on (OpenGL, 2 frame(s) in flight)\n"
                       "kestrivel: Smooth motion (frame generation) on (render thread, from surplus only)\n"),
              npos)
        << log;
    EXPECT_NE(status.find("\"enabled\":1,"), npos) << status;
}

// What one run showed of the holds, watching the status from the start.
struct HoldSeen {
    std::string held, reason, last, dynres, log;
};

HoldSeen watch_for_a_step_down(const Program& p, const fs::path& disc, const fs::path& game) {
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1",
                                                "PSX_FRAME_GEN=1", "PSX_HOST_REFRESH_HZ=60", "PSX_DYNRES=1",
                                                "PSX_DYNRES_MIN=native", "PSX_INTERNAL_RESOLUTION=4x"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--game", game.string(), "--disc", disc.string(),
                                 "--hidden-window", "--renderer", "opengl"},
                                o, 30000);
    HoldSeen h;
    if (!run.listening()) {
        h.log = run.finish().output;
        return h;
    }
    // Whether the controller steps down by itself depends on how fast the machine is: the test also
    // forces the scale down (4x, then 1x) every 2 s. The render thread takes the reason at its next
    // real present, which may come after the hold is over: the two are seen in any order.
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(30);
    int forced = 0;
    while ((h.held.empty() || h.reason.empty()) && std::chrono::steady_clock::now() < until) {
        const auto since = std::chrono::steady_clock::now() - start;
        if (since >= std::chrono::seconds(2 + 2 * forced)) {
            run.request(forced % 2 ? R"({"cmd":"dynres_force","scale":1,"id":8})"
                                   : R"({"cmd":"dynres_force","scale":4,"id":8})");
            ++forced;
        }
        h.last = run.request(kStatus);
        if (number(h.last, "held_s") > 0.0) h.held = h.last;
        if (text(h.last, "last_hold") == "dynres stepped down") h.reason = h.last;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    h.dynres = run.request(R"({"cmd":"dynres","id":9})");
    h.log = run.finish().output;
    return h;
}

// Dynamic resolution hands over: with the game started (a game configuration ends the controller's
// boot hold), a step down of the scale holds generation off for a while and says why.
TEST(FrameGenerationRun, AScaleStepDownHoldsGenerationOff) {
    Program p;
    const fs::path disc = p.boot_disc("grid.cue", "fg_grid");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    const HoldSeen h = watch_for_a_step_down(p, disc, game);
    EXPECT_FALSE(h.held.empty()) << h.last << "\n" << h.dynres << "\n" << h.log;
    EXPECT_FALSE(h.reason.empty()) << h.last;
    EXPECT_NE(h.log.find("kestrivel: dynamic resolution on: 1x..4x"), npos) << h.log;
}

// How far two pixels' colours lie apart (the sum over the channels).
int colour_step(const std::vector<unsigned char>& rgb, size_t a, size_t b) {
    return std::abs(rgb[a * 3] - rgb[b * 3]) + std::abs(rgb[a * 3 + 1] - rgb[b * 3 + 1]) +
           std::abs(rgb[a * 3 + 2] - rgb[b * 3 + 2]);
}

// The x of every colour edge along row y of an RGB picture (where the colour changes by more than
// 96 summed over the channels): the grid's cells against each other and its outer edges against
// the background, in pixels. A filtered edge steps over a few pixels: its middle counts.
std::vector<double> edges(const std::vector<unsigned char>& rgb, int w, int y) {
    std::vector<double> out;
    for (int x = 1; x < w; x++) {
        if (colour_step(rgb, size_t(y) * w + x - 1, size_t(y) * w + x) <= 96) continue;
        int end = x;
        while (end + 1 < w && colour_step(rgb, size_t(y) * w + end, size_t(y) * w + end + 1) > 96) end++;
        out.push_back((x + end) / 2.0);
        x = end;
    }
    return out;
}

// The lowest row of column x whose colour differs from the background at the picture's bottom
// left corner, or -1.
int bottom_of(const std::vector<unsigned char>& rgb, int w, int h, int x) {
    const size_t corner = size_t(h - 1) * w;
    for (int y = h - 1; y >= 0; y--)
        if (colour_step(rgb, size_t(y) * w + x, corner) > 96) return y;
    return -1;
}

struct Picture {
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    char letter = '?';
};

// A generated picture with a real one on each side (i is neither the first nor the last).
bool between_real_ones(const std::vector<Picture>& pics, int i) {
    return pics[size_t(i)].letter == 'g' && pics[size_t(i - 1)].letter == 'r' && pics[size_t(i + 1)].letter == 'r';
}

// A burst of present shots of fg_grid (eight, or `count` up to 16), in the order they reached the
// window.
std::vector<Picture> burst(const Program& p, std::vector<std::string> env, FgRun* run,
                           const std::vector<std::string>& args = {}, int count = 8) {
    // The path is the files' prefix: "burst.png_NN_L_fF.png".
    const fs::path prefix = p.dir.path() / "burst.png";
    env.push_back(kForceAll);
    env.push_back("PSX_PRESENT_SHOT_BURST=" + std::to_string(count));
    // A loaded machine may take seconds for eight presents: wait for the burst to be written.
    *run = fg_run_with(p, "fg_grid", env, 120, [&](debugclient::ProgramRun& program, FgRun* r) {
        std::string staged, done;
        // Reprojected frames on a loaded llvmpipe take seconds each: wait up to the run's own limit.
        debugclient::present_shot_wait(program.port(), prefix.string(), &staged, &done, 100000);
        r->replies.push_back(staged);
        r->replies.push_back(done);
        r->replies.push_back(program.request(kStatus));
    }, args);
    std::vector<Picture> pics(static_cast<size_t>(count));
    if (!run->listening) return pics;
    for (const auto& entry : fs::directory_iterator(p.dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("burst.png_", 0) != 0 || name.size() < 15) continue;
        const int i = std::atoi(name.c_str() + 10);
        if (i < 0 || i >= count) continue;
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(entry.path().c_str(), &w, &h, &n, 3);
        if (!px) continue;
        pics[size_t(i)].rgb.assign(px, px + size_t(w) * size_t(h) * 3);
        pics[size_t(i)].w = w;
        pics[size_t(i)].h = h;
        pics[size_t(i)].letter = name[13];
        stbi_image_free(px);
        // KEEP_SHOT=<folder> keeps the pictures for a look by eye.
        if (const char* keep = std::getenv("KEEP_SHOT"))
            fs::copy_file(entry.path(), fs::path(keep) / name, fs::copy_options::overwrite_existing);
    }
    return pics;
}

// The phases the status gives for the last burst's pictures ("shot_t"), one a picture.
std::vector<double> shot_phases(const std::string& reply) {
    std::vector<double> out;
    size_t at = reply.find("\"shot_t\":[");
    if (at == npos) return out;
    at += 10;
    while (at < reply.size() && reply[at] != ']') {
        char* end = nullptr;
        out.push_back(std::strtod(reply.c_str() + at, &end));
        at = size_t(end - reply.c_str());
        if (at < reply.size() && reply[at] == ',') at++;
        else break;
    }
    return out;
}

// How a burst is judged: its length and the earliest phase a generated picture may show.
struct BurstShape {
    int shots = 8;
    double earliest = 0.49;
};

// A 40 Hz display: one in-between frame a real one, made at its flip, is seen 25 ms later, at
// phase 0.75, or made on a present due after the flip, nearer the real frame's end (some such
// presents fall past it, and their sequences show the real frame only, so the burst is longer):
// late phases whatever the machine's load, as the phase follows the display's step.
const BurstShape kSlowDisplay{16, 0.74};
const char* const kSlowRefresh = "PSX_HOST_REFRESH_HZ=40";

// Where the grid lies in a burst's window pictures: the row measured and the window pixels a native
// column takes, past a wide picture's margin.
struct GridPlace {
    int row = 0;
    double scale = 1, margin = 0;
    bool known = false;
};

// The window shows 320 columns at w / 320 window pixels each; the middle row of the grid's third row
// of cells. A wide picture's columns are counted from the grid's 40-column cells.
GridPlace grid_place(const Picture& pic, bool wide) {
    GridPlace g;
    g.row = int((120 - 88 + 25 * 2 + 12) * double(pic.h) / 240.0);
    g.scale = double(pic.w) / 320.0;
    if (wide) {
        const std::vector<double> e = edges(pic.rgb, pic.w, g.row);
        std::vector<double> gaps;
        for (size_t i = 1; i < e.size(); i++)
            if (e[i] - e[i - 1] > 4) gaps.push_back(e[i] - e[i - 1]);
        if (gaps.size() < 3) return g;
        std::sort(gaps.begin(), gaps.end());
        g.scale = gaps[gaps.size() / 2] / 40.0;
    }
    g.margin = (double(pic.w) / g.scale - 320.0) / 2.0;
    g.known = true;
    return g;
}

// Whether an edge of a generated picture at phase t can be judged: its places in the real pictures
// around it lie inside the drawing area, whose ends cut the grid.
bool judged_edge(double x, double t, const GridPlace& g) {
    const double native = x / g.scale - g.margin;
    return native - 10.0 * (1.0 - t) >= 2 && native + 10.0 * t <= 318;
}

// Seen in the window: a burst of present shots alternates real and generated pictures, and each
// generated picture's grid columns lie at its phase between those of the real pictures around it.
// A frame made at its flip has phase 0.5, half-way; one the render thread could only make later
// (the flip came before the previous sequence's last present was due) shows that later moment, as
// the tick's clock phase says, and the grid must lie there.
// With a game configuration (`game_extra`, the lines of a game.toml) the picture may be wider than
// 320 native columns: its columns are then counted from the grid's 40-column cells.
void expect_half_way(const std::vector<std::string>& env, const std::string& game_extra = "",
                     std::string* status = nullptr, const BurstShape& shape = {}) {
    const int n = shape.shots;
    FgRun r;
    std::vector<Picture> pics;
    std::vector<double> phase;
    GridPlace g;
    // A loaded machine may show a burst with no in-between picture made in time, or only ones whose
    // grid the drawing area cuts at both ends (one grid step in four): it says nothing of where such
    // pictures, or their outer edges, lie, so another burst is taken (four at most).
    for (int attempt = 1;; ++attempt) {
        Program p;
        r = FgRun();
        std::vector<std::string> args;
        if (!game_extra.empty()) args = {"--game", p.game_config("game.toml", "SLUS-00001", game_extra).string()};
        pics = burst(p, env, &r, args, n);
        ASSERT_TRUE(r.listening) << r.log;
        std::string replies;
        for (const std::string& q : r.replies) replies += q + "\n";
        for (int i = 0; i < n; i++)
            ASSERT_FALSE(pics[size_t(i)].rgb.empty()) << "burst picture " << i << "\n" << replies;
        ASSERT_FALSE(r.replies.empty());
        phase = shot_phases(r.replies.back());
        ASSERT_EQ(phase.size(), size_t(n)) << r.replies.back();
        g = grid_place(pics[0], !game_extra.empty());
        ASSERT_TRUE(g.known) << "the grid's cells were not found in the first picture";
        bool between = false, outer_seen = false;
        for (int i = 1; i + 1 < n; i++) {
            if (!between_real_ones(pics, i)) continue;
            between = true;
            const std::vector<double> e = edges(pics[size_t(i)].rgb, pics[size_t(i)].w, g.row);
            const double t = phase[size_t(i)];
            if (!e.empty() && (judged_edge(e.front(), t, g) || judged_edge(e.back(), t, g))) outer_seen = true;
        }
        if ((between && outer_seen) || attempt == 4) break;
        std::printf("burst %d: %s; another burst\n", attempt,
                    between ? "every in-between picture's outer edges lie where the drawing area cuts the grid"
                            : "no generated picture between two real ones");
    }
    if (status) *status = r.replies.back();
    // One generated picture at most between two real ones (on llvmpipe a sequence may also end
    // before its frame is due: two real pictures in a row).
    for (int i = 1; i < n; i++)
        EXPECT_FALSE(pics[size_t(i)].letter == 'g' && pics[size_t(i - 1)].letter == 'g') << i;
    const int w = pics[0].w, row = g.row;
    const double scale = g.scale, margin = g.margin;
    // Every picture's phase, edges along the row (native columns) and bottom row, for a look at a
    // failure.
    for (int i = 0; i < n; i++) {
        const Picture& pic = pics[size_t(i)];
        std::string line = "picture " + std::to_string(i) + " " + pic.letter + " phase " +
                           std::to_string(phase[size_t(i)]).substr(0, 5) + " edges";
        const std::vector<double> e = edges(pic.rgb, w, row);
        for (double x : e) line += " " + std::to_string(x / scale - margin).substr(0, 6);
        if (!e.empty())
            line += " bottom " + std::to_string(bottom_of(pic.rgb, w, pic.h, int((e.front() + e.back()) / 2)));
        std::printf("%s\n", line.c_str());
    }
    int checked = 0, outer = 0;
    for (int i = 1; i + 1 < n; i++) {
        if (!between_real_ones(pics, i)) continue;
        const double t = phase[size_t(i)];
        SCOPED_TRACE("picture " + std::to_string(i) + " at phase " + std::to_string(t));
        // A generated frame is never earlier than its slot, nor at the real frame's end.
        EXPECT_GE(t, shape.earliest);
        EXPECT_LT(t, 0.985);
        const std::vector<double> before = edges(pics[size_t(i - 1)].rgb, w, row);
        const std::vector<double> now = edges(pics[size_t(i)].rgb, w, row);
        const std::vector<double> after = edges(pics[size_t(i + 1)].rgb, w, row);
        ASSERT_FALSE(now.empty());
        int matched = 0;
        for (double x : now) {
            // The grid moves 10 native pixels left a real frame: the real pictures' edges lie 10 t native
            // pixels to the right and 10 (1 - t) to the left of this one, give or take a native pixel and a
            // window pixel (edges are filtered).
            auto near = [&](const std::vector<double>& list, double want) {
                return std::any_of(list.begin(), list.end(),
                                   [&](double e) { return std::abs(e - want) <= scale + 1.0; });
            };
            // Every edge counts, the grid's outer ones against the background included (where a
            // column comes in or leaves, its neighbour's edge is the one half-way); left out are
            // only those whose place in a real picture lies at or past the drawing area's ends,
            // which cut the grid there. A wide picture's 320 columns start after its margin.
            if (!judged_edge(x, t, g)) continue;
            EXPECT_TRUE(near(before, x + 10.0 * t * scale) && near(after, x - 10.0 * (1.0 - t) * scale))
                << "edge at " << x << " (native " << x / scale - margin << ")";
            matched++;
            if (x == now.front() || x == now.back()) outer++;
        }
        EXPECT_GT(matched, 2);
        // The grid's bottom edge is one straight row under every column it covers, as in the real
        // pictures: no cell leaves a notch under it.
        const Picture& pic = pics[size_t(i)];
        const int lo = int(now.front()) + 4, hi = int(now.back()) - 4;
        const int want = bottom_of(pics[size_t(i + 1)].rgb, w, pic.h, (lo + hi) / 2);
        for (int x = lo; x <= hi; x++) {
            const int got = bottom_of(pic.rgb, w, pic.h, x);
            if (got != want) {
                ADD_FAILURE() << "bottom row " << got << " under column " << x << ", the real picture's is " << want;
                break;
            }
        }
        checked++;
    }
    EXPECT_GE(checked, 1);
    // (A picture's outer edges may both lie where a real picture cuts the grid at the drawing area.)
    EXPECT_GE(outer, 1) << "an outer edge of the grid was measured";
}

TEST(FrameGenerationRun, GeneratedPicturesLieHalfWayBetweenTheRealOnes) { expect_half_way({}); }

TEST(FrameGenerationRun, ReprojectedPicturesLieHalfWayBetweenTheRealOnes) {
    expect_half_way({"PSX_FRAME_GEN_METHOD=reprojection"});
}

// In-between frames made late, at phases past three quarters: the scene's outer edges lie at
// their phase too.
TEST(FrameGenerationRun, LatePicturesLieAtTheirPhaseBetweenTheRealOnes) {
    expect_half_way({kSlowRefresh}, "", nullptr, kSlowDisplay);
}

TEST(FrameGenerationRun, LateReprojectedPicturesLieAtTheirPhaseBetweenTheRealOnes) {
    expect_half_way({"PSX_FRAME_GEN_METHOD=reprojection", kSlowRefresh}, "", nullptr, kSlowDisplay);
}

// A column the game stops drawing stays in the in-between pictures before it goes: fg_grid draws
// seven columns, so when its leftmost one has slid to the screen's left edge the game drops it
// (and a new one comes in on the right). A generated picture between the last real picture with
// that column and the first without it still shows the column at its phase, on either method: its
// colour, and the grid's outer left edge 10 t native pixels left of the earlier picture's wherever
// the drawing area leaves room for an edge.
TEST(FrameGenerationRun, ALeavingColumnStaysInTheInBetweenPictureBeforeItGoes) {
    for (const char* method : {"redraw", "reprojection"}) {
        SCOPED_TRACE(method);
        int seen = 0;
        // One pair in four has a column leaving; another burst is taken when none was seen (four at most).
        for (int attempt = 1; attempt <= 4 && seen == 0; ++attempt) {
            Program p;
            FgRun r;
            const std::vector<Picture> pics = burst(p, {std::string("PSX_FRAME_GEN_METHOD=") + method}, &r, {}, 16);
            ASSERT_TRUE(r.listening) << r.log;
            ASSERT_FALSE(r.replies.empty());
            const std::vector<double> phase = shot_phases(r.replies.back());
            ASSERT_EQ(phase.size(), pics.size()) << r.replies.back();
            ASSERT_FALSE(pics[0].rgb.empty());
            const GridPlace g = grid_place(pics[0], false);
            for (int i = 1; i + 1 < int(pics.size()); i++) {
                if (!between_real_ones(pics, i)) continue;
                const std::vector<double> before = edges(pics[size_t(i - 1)].rgb, pics[size_t(i - 1)].w, g.row);
                const std::vector<double> now = edges(pics[size_t(i)].rgb, pics[size_t(i)].w, g.row);
                const std::vector<double> after = edges(pics[size_t(i + 1)].rgb, pics[size_t(i + 1)].w, g.row);
                if (before.empty() || now.empty() || after.empty()) continue;
                const double b = before.front() / g.scale, a = after.front() / g.scale;
                if (a - b < 20.0) continue;  // no column left between these two
                seen++;
                const double t = phase[size_t(i)];
                const double want = b - 10.0 * t;
                const std::string where = "picture " + std::to_string(i) + " at phase " + std::to_string(t) +
                                          ": the earlier picture's left edge at " + std::to_string(b) +
                                          ", the later one's at " + std::to_string(a);
                // Late in the pair (t past about 0.95) the column's outer edge lies at the drawing area's left
                // end or past it, where no edge can show: the first edge is then its edge with the next
                // column, 40 native pixels on. That is let pass wherever the edge falls within 2 native
                // pixels of the end (t past 0.75).
                const double first = now.front() / g.scale, near = 1.0 + 1.0 / g.scale;
                EXPECT_TRUE(std::abs(first - want) <= near || (want < 2.0 && std::abs(first - want - 40.0) <= near))
                    << where << ": the first edge at " << first;
                // The column is there, 4 native pixels in from where it starts, in the colour it had in the
                // earlier picture: without it the background shows.
                const Picture& mid = pics[size_t(i)];
                const Picture& earlier = pics[size_t(i - 1)];
                const size_t at_mid = size_t(g.row) * mid.w + size_t((std::max(want, 0.0) + 4.0) * g.scale);
                const size_t at_earlier = size_t(g.row) * earlier.w + size_t((b + 4.0) * g.scale);
                int step = 0;
                for (int c = 0; c < 3; c++)
                    step += std::abs(mid.rgb[at_mid * 3 + c] - earlier.rgb[at_earlier * 3 + c]);
                EXPECT_LE(step, 96) << where;
            }
        }
        EXPECT_GE(seen, 1) << "no burst had a column leave between two real pictures";
    }
}

}  // namespace

namespace {

int distance(const unsigned char* px, int r, int g, int b) {
    return std::abs(px[0] - r) + std::abs(px[1] - g) + std::abs(px[2] - b);
}

// Share of a picture's pixels close to one of the colours.
double share_near(const Picture& pic, const std::vector<std::array<int, 3>>& colours) {
    size_t near = 0;
    const size_t n = size_t(pic.w) * size_t(pic.h);
    for (size_t i = 0; i < n; i++) {
        const unsigned char* px = &pic.rgb[i * 3];
        for (const auto& c : colours)
            if (distance(px, c[0], c[1], c[2]) <= 60) {
                near++;
                break;
            }
    }
    return n ? double(near) / double(n) : 0.0;
}

bool has_colour(const Picture& pic, int r, int g, int b) {
    for (size_t i = 0; i + 2 < pic.rgb.size(); i += 3)
        if (distance(&pic.rgb[i], r, g, b) <= 60) return true;
    return false;
}

}  // namespace

// The debug view of the classes: every generated picture shows only the class colours (1 black, 2
// yellow, 3 magenta, 0 red with half blue, 4 red), and the grid's own colours are gone.
TEST(FrameGenerationRun, ReprojectionDebugViewShowsOnlyClassColours) {
    Program p;
    FgRun r;
    const std::vector<Picture> pics = burst(p, {"PSX_FRAME_GEN_METHOD=reprojection", "PSX_RP_DEBUG=2"}, &r);
    ASSERT_TRUE(r.listening) << r.log;
    int generated = 0;
    for (const Picture& pic : pics) {
        if (pic.letter != 'g' || pic.rgb.empty()) continue;
        generated++;
        EXPECT_GT(share_near(pic, {{0, 0, 0}, {255, 255, 0}, {255, 0, 255}, {255, 0, 128}, {255, 0, 0}}), 0.99);
        EXPECT_TRUE(has_colour(pic, 255, 0, 128));
        EXPECT_FALSE(has_colour(pic, 32, 32, 192));  // the grid's blue
    }
    EXPECT_GE(generated, 1) << (r.replies.empty() ? r.log : r.replies.back());
}

// A limit below any share of unplaced area skips every in-between frame before it is reprojected.
TEST(FrameGenerationRun, ANegativeUnplacedLimitSkipsEveryFrame) {
    Program p;
    const FgRun r = fg_run(p, "fg_grid",
                           {kForceAll, "PSX_FRAME_GEN_METHOD=reprojection", "PSX_FG_MAX_UNPLACED=-1"}, 120,
                           {kStatus, "", kStatus}, 1000);
    ASSERT_TRUE(r.listening) << r.log;
    ASSERT_EQ(r.replies.size(), 2u) << r.log;
    SCOPED_TRACE(r.replies[1]);
    EXPECT_GT(number(r.replies[1], "skip_unplaced"), number(r.replies[0], "skip_unplaced"));
    EXPECT_EQ(number(r.replies[1], "reprojected"), 0);
}

// Scale changes during a reprojected run: the in-between frame of a sequence whose capture no
// longer fits would fall back (a full replay, never a stretched picture); reprojection goes on
// once a capture at the new scale exists, and no generated picture is black. (On the render
// thread the step lands after the sequence's own in-between frame, so the fallback itself is
// shown in-process.)
TEST(FrameGenerationRun, ScaleChangesKeepReprojecting) {
    Program p;
    FgRun r;
    std::vector<std::string> env{"PSX_FRAME_GEN_METHOD=reprojection", "PSX_DYNRES=1", "PSX_DYNRES_MIN=native",
                                 "PSX_INTERNAL_RESOLUTION=2x", kForceAll, "PSX_PRESENT_SHOT_BURST=8"};
    const fs::path prefix = p.dir.path() / "burst.png";
    r = fg_run_with(p, "fg_grid", env, 120, [&](debugclient::ProgramRun& run, FgRun* out) {
        out->replies.push_back(run.request(kStatus));
        for (int i = 0; i < 4; i++) {
            const double before = number(out->replies.back(), "reprojected");
            out->replies.push_back(run.request(i % 2 ? R"({"cmd":"dynres_force","scale":2,"id":8})"
                                                     : R"({"cmd":"dynres_force","scale":1,"id":8})"));
            // A loaded machine may hold generation back for seconds (its breaker trips while the
            // queue is backed up): wait, within a bound, for a reprojected picture at the new scale.
            std::string status;
            for (int k = 0; k < 40; k++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                status = run.request(kStatus);
                if (number(status, "reprojected") > before) break;
            }
            out->replies.push_back(status);
        }
        // A loaded machine may take seconds for eight presents: wait for the burst to be written.
        std::string staged, done;
        debugclient::present_shot_wait(run.port(), prefix.string(), &staged, &done);
        out->replies.push_back(staged);
        out->replies.push_back(done);
        out->replies.push_back(run.request(kStatus));
    });
    ASSERT_TRUE(r.listening) << r.log;
    ASSERT_EQ(r.replies.size(), 12u) << r.log;
    SCOPED_TRACE(r.replies.back());
    for (size_t i = 1; i + 1 < 9; i += 2) {
        EXPECT_NE(r.replies[i].find("\"ok\":true"), npos) << r.replies[i];
        EXPECT_GT(number(r.replies[i + 1], "reprojected"), number(r.replies[i - 1], "reprojected")) << i;
    }
    EXPECT_NE(r.replies[9].find("\"ok\":true"), npos) << r.replies[9];
    EXPECT_GT(number(r.replies[11], "reprojected"), number(r.replies[8], "reprojected"));
    int generated = 0;
    for (const auto& entry : fs::directory_iterator(p.dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("burst.png_", 0) != 0 || name.size() < 15 || name[13] != 'g') continue;
        Picture pic;
        int n = 0;
        unsigned char* px = stbi_load(entry.path().c_str(), &pic.w, &pic.h, &n, 3);
        ASSERT_NE(px, nullptr) << name;
        pic.rgb.assign(px, px + size_t(pic.w) * size_t(pic.h) * 3);
        stbi_image_free(px);
        generated++;
        EXPECT_TRUE(has_colour(pic, 224, 224, 32) && has_colour(pic, 32, 32, 192)) << name;
    }
    EXPECT_GE(generated, 1);
}

// Native-wide frames are generated too: the game's configuration turns native widescreen on, the
// real frames are presented from the wide surface and the in-between frames are drawn into the
// wide generation surface, shown the same way, at their phase between the real ones.
TEST(FrameGenerationRun, WidePicturesLieHalfWayBetweenTheRealOnes) {
    expect_half_way({}, kWideGame);
}

// Late in-between frames of a wide picture take the wide buffer's rows held at the flip too.
TEST(FrameGenerationRun, LateWidePicturesLieAtTheirPhaseBetweenTheRealOnes) {
    expect_half_way({kSlowRefresh}, kWideGame, nullptr, kSlowDisplay);
}

TEST(FrameGenerationRun, ReprojectedWidePicturesLieHalfWayBetweenTheRealOnes) {
    std::string status;
    expect_half_way({"PSX_FRAME_GEN_METHOD=reprojection"}, kWideGame, &status);
    // The wide capture fits: every in-between frame was reprojected.
    EXPECT_GT(number(status, "reprojected"), 0) << status;
    EXPECT_EQ(number(status, "reproject_fallback"), 0) << status;
}
