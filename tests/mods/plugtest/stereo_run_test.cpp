// Stereo pairs and local-view groups on the real program under Xvfb, drawn by the test plugins
// "test.stereo" and "test.grid" over rp_scene's draw span with the render view moved per eye: the
// pair statistics, the side-by-side window, PNG dumps, shedding, the frame trace, refusals, and the
// grid of four views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include <stb_image.h>
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// Hex text of the word that marks the end of the run. Its four bytes are equal, so byte order does
// not matter.
constexpr const char* kDone = "d0d0d0d0";
constexpr size_t npos = std::string::npos;

// Searches the guest executable for the marker "RPHK" and returns the guest address just after it,
// or 0 if the file is missing, too short or has no marker. The header takes 0x800 bytes and holds
// the little-endian load address at 0x18. A marker at file offset 0x900 with load address
// 0x80010000 gives 0x80010104.
uint32_t frame_hook_address() {
    std::ifstream in(testsupport::guest_exe("rp_scene"), std::ios::binary);
    const std::vector<uint8_t> exe(std::istreambuf_iterator<char>(in), {});
    if (exe.size() < 0x800) return 0;
    const uint32_t load = exe[0x18] | exe[0x19] << 8 | exe[0x1A] << 16 | uint32_t(exe[0x1B]) << 24;
    // Steps by words, so the marker must be word aligned; i + 8 also leaves room for one word
    // after it.
    for (size_t i = 0x800; i + 8 <= exe.size(); i += 4)
        if (exe[i] == 'R' && exe[i + 1] == 'P' && exe[i + 2] == 'H' && exe[i + 3] == 'K')
            return load + uint32_t(i - 0x800 + 4);
    return 0;
}

// A program folder with a disc and game configuration for rp_scene. A plugin id adds an installed
// package that enables that plugin for any game; an empty id adds none, which gives the baseline
// run.
struct SceneProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    SceneProgram(const std::string& plugin)
        : ProgramFolder(KESTRIVEL_PLUGTEST), disc(boot_disc("rp.cue", "rp_scene")),
          game(game_config("title.toml", "SLUS-00001")) {
        if (plugin.empty()) return;
        fs::create_directories(dir / "mods/installed/st/1.0.0");
        testsupport::write_text(dir / "mods/installed/st/1.0.0/manifest.toml",
                                "format_version = 13\nid = \"st\"\nversion = \"1.0.0\"\nname = \"St\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                "default_enabled = true\n[[plugin]]\nfeature = \"f\"\nid = \"" +
                                    plugin + "\"\norder = 0\n");
    }
};

// Reads the integer after the first occurrence of the key, or -1 if the key is absent. The offset
// key.size() + 3 skips the key, its two quotes and the colon. Parsing stops at a decimal point, so
// 13.493 would read as 13.
long long number(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    if (at == npos) return -1;
    return std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

// Reads 108 bytes, which are 27 words or 216 hex digits. The result is empty if the reply has no
// hex field and may be shorter than 216 if the reply is cut, so callers check the size.
std::string mailbox(int port) {
    const std::string r = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F0010","len":108})");
    const size_t at = r.find("\"hex\":\"");
    return at == npos ? std::string() : r.substr(at + 7, 216);
}

// mailbox and stats are read near the end of the run and stay empty if the program does not start
// listening; replies holds what the at_frame callback puts there.
struct SceneRun {
    std::string mailbox, stats, output;
    std::vector<std::string> replies;
};

// Runs rp_scene in a 1280x720 window until it drew all its frames; at_frame runs a few frames in,
// while pairs are still being made.
SceneRun scene_run(const std::string& scenario, std::vector<std::string> env,
              const std::function<void(int port, SceneRun&)>& at_frame = {}) {
    SceneRun out;
    // This choice must match the id that the plugin's own registration picks for the scenario;
    // otherwise the manifest would name a plugin that was not registered.
    const std::string plugin = scenario.empty() ? "" : (scenario == "grid" || scenario == "triple") ? "test.grid"
                                                                                                      : "test.stereo";
    const SceneProgram p(plugin);
    char hook[16];
    std::snprintf(hook, sizeof hook, "%08X", frame_hook_address());
    env.insert(env.end(), {"PSX_DEBUG_SERVER=1", "PSX_FORCE_INTERP=1", "PSX_HOST_REFRESH_HZ=60"});
    // An empty scenario sets neither variable, so the stereo plugin does not register itself and
    // the guest draws undisturbed.
    if (!scenario.empty())
        env.insert(env.end(), {"PLUGTEST_STEREO=" + scenario, std::string("PLUGTEST_PASS_HOOK=") + hook});
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run({p.exe.string(), "--no-launcher", "--windowed", "--renderer", "opengl", "--game",
                                 p.game.string(), "--disc", p.disc.string()},
                                o, 30000);
    if (run.listening()) {
        const int port = run.port();
        if (at_frame) {
            // Waits for frame 20 before the callback, so that it meets a program that is already
            // drawing.
            debugclient::wait_frame(port, 20, 20000);
            at_frame(port, out);
        }
        // Polls until word 26, the last of the 27, holds the end marker; at eight digits a word it
        // starts at digit 208. The size is tested first because compare throws when its start lies
        // past the end of the string. On a timeout the last text read is kept.
        testsupport::wait_until(
            [&] {
                out.mailbox = mailbox(port);
                return out.mailbox.size() == 216 && out.mailbox.compare(26 * 8, 8, kDone) == 0;
            },
            60);
        // Has to come before finish, while the program can still answer.
        out.stats = debugclient::request_first(port, R"({"cmd":"stereo_stats"})");
    }
    out.output = run.finish().output;
    return out;
}

// Returns void because ASSERT_EQ needs it. A failed grab leaves only this function, so the tests
// check the loaded picture's width before measuring it. The quotes keep paths with spaces in one
// piece.
void grab(const fs::path& to) {
    const std::string cmd = std::string("'") + X_GRAB_PROGRAM + "' '" + to.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A half-open range of columns; both ends stay -1 when nothing was found.
struct Bounds {
    int x0 = -1, x1 = -1;
};

// A picture held as three bytes per pixel, whatever the file's own channel count, so PNG dumps and
// window grabs are read alike. A file that cannot be opened leaves the width and height at 0.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    explicit Image(const fs::path& path) {
        int n = 0;
        if (unsigned char* px = stbi_load(path.string().c_str(), &w, &h, &n, 3)) {
            rgb.assign(px, px + size_t(w) * h * 3);
            stbi_image_free(px);
        }
    }
    uint32_t at(int x, int y) const {
        // The out-of-range value is neither black nor white by the tests below: it is not 0, and
        // its red byte is 0.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0xDEAD;
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    // The non-black columns [x0, x1) of row y: the picture in the window.
    Bounds picture(int y) const {
        // Spans from the first to the last non-black column, so black gaps inside the row are
        // included. Black at the picture's own edges would make it look narrower than it is.
        Bounds b;
        for (int x = 0; x < w; x++)
            if (at(x, y) != 0) {
                if (b.x0 < 0) b.x0 = x;
                b.x1 = x + 1;
            }
        return b;
    }
    // The white runs of row y inside [x0, x1): their first columns.
    std::vector<int> white_runs(int x0, int x1, int y) const {
        // Records a column where white begins after a non-white one: white at 5, 6 and 9 gives 5
        // and 9. The white test is first_white on a single column, so both methods share one
        // threshold.
        std::vector<int> runs;
        bool in = false;
        for (int x = x0; x < x1; x++) {
            const bool white = first_white(x, x + 1, y) == x;
            if (white && !in) runs.push_back(x);
            in = white;
        }
        return runs;
    }
    // The first column of the white triangle inside [x0, x1) at row y, or -1.
    int first_white(int x0, int x1, int y) const {
        for (int x = x0; x < x1; x++) {
            const uint32_t c = at(x, y);
            // All three channels must exceed 0xE0, so slightly dimmed white still counts while a
            // strong single colour does not.
            if ((c >> 16 & 0xFF) > 0xE0 && (c >> 8 & 0xFF) > 0xE0 && (c & 0xFF) > 0xE0) return x;
        }
        return -1;
    }
};

// The mailbox of a run without any plugin, made on the first call and reused by later tests in the
// same process. Tests compare against it to show that the extra drawing left the guest's results
// unchanged.
const std::string& baseline_mailbox() {
    static const std::string m = scene_run("", {}).mailbox;
    return m;
}

// Asks for dumps and grabs the window while pairs are being made, then checks three views of the
// same result: the statistics, the dumped files and the window.
TEST(StereoRun, PairsPublishBothEyesSideBySideAndDumpThem) {
    testsupport::TempDir tmp;
    const fs::path dumps = tmp.path() / "dumps", shot = tmp.path() / "window.ppm";
    fs::create_directories(dumps);
    const SceneRun r = scene_run("stereo", {}, [&](int port, SceneRun& out) {
        // Counts 0 and 101 lie just outside the accepted range of 1 to 100, so only the third
        // request writes files. The window is grabbed after all three were answered.
        for (const std::string& q :
             std::vector<std::string>{R"({"cmd":"stereo_dump","count":0,"path":")" + dumps.string() + "\"}",
                                      R"({"cmd":"stereo_dump","count":101,"path":")" + dumps.string() + "\"}",
                                      R"({"cmd":"stereo_dump","count":2,"path":")" + dumps.string() + "\"}"})
            out.replies.push_back(debugclient::request_first(port, q));
        grab(shot);
    });
    ASSERT_EQ(r.replies.size(), 3u) << r.output;
    EXPECT_NE(r.replies[0].find("count must be 1..100"), npos) << r.replies[0];
    EXPECT_NE(r.replies[1].find("count must be 1..100"), npos) << r.replies[1];
    EXPECT_NE(r.replies[2].find("\"ok\":true"), npos) << r.replies[2];

    EXPECT_GT(number(r.stats, "pairs"), 30) << r.stats << r.output;
    EXPECT_EQ(number(r.stats, "failed"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "checkpoint_reuses"), number(r.stats, "pairs")) << r.stats;
    const size_t eyes = r.stats.find("\"eye_cycles\":[");
    ASSERT_NE(eyes, npos);
    // 14 is the length of the searched text up to and including the bracket; the right eye's
    // number follows the first comma. The two are equal because both eyes run the same guest span.
    const long long left = std::strtoll(r.stats.c_str() + eyes + 14, nullptr, 10);
    const long long right = std::strtoll(r.stats.c_str() + r.stats.find(',', eyes) + 1, nullptr, 10);
    EXPECT_EQ(left, right) << r.stats;
    // The plugin moves the view by 8 * (2 * eye - 1), which is -8 for eye 0 and +8 for eye 1.
    EXPECT_NE(r.stats.find("\"eye_view\":[[-8,0,0],[8,0,0]]"), npos) << r.stats;
    // Four fifths of the console's NTSC frame of 571,236 cycles.
    EXPECT_NE(r.stats.find("\"budget_ms\":13.493,\"budget_source\":0"), npos) << "NTSC, period 1: " << r.stats;
    EXPECT_EQ(r.mailbox, baseline_mailbox());

    // Two pairs dumped: left, right and the side-by-side picture equal to left | right.
    std::vector<fs::path> sbs;
    // Directory order is unspecified, which does no harm because each pair is checked on its own.
    for (const auto& e : fs::directory_iterator(dumps))
        if (e.path().string().ends_with("_sbs.png")) sbs.push_back(e.path());
    ASSERT_EQ(sbs.size(), 2u);
    for (const fs::path& s : sbs) {
        // Removes the eight characters of "_sbs.png"; the two eye files share the remaining stem.
        const std::string stem = s.string().substr(0, s.string().size() - 8);
        EXPECT_EQ(fs::path(stem).filename().string().size(), 7u) << stem;  // p + six digits
        const Image l(stem + "_left.png"), rr(stem + "_right.png"), both(s);
        ASSERT_GT(l.w, 0);
        ASSERT_EQ(both.w, 2 * l.w);
        ASSERT_EQ(both.h, l.h);
        // One flag that stops both loops at the first difference, so a bad dump gives one failure
        // instead of one per pixel.
        bool equal = true;
        for (int y = 0; y < l.h && equal; y++)
            for (int x = 0; x < l.w && equal; x++)
                equal = both.at(x, y) == l.at(x, y) && both.at(l.w + x, y) == rr.at(x, y);
        EXPECT_TRUE(equal) << s;
        // The triangle sits 16 VRAM pixels further right in the right eye (view x +8 against -8).
        const int scale = l.w / 320, row = 62 * scale;
        // Row and expected distance both grow with the render scale: a dump 640 wide has scale 2,
        // so row 124 is searched and the triangles must lie 32 columns apart.
        const int lx = l.first_white(0, l.w, row), rx = rr.first_white(0, rr.w, row);
        EXPECT_GT(lx, 0);
        EXPECT_EQ(rx - lx, 16 * scale) << lx << " " << rx;
    }
    EXPECT_NE(r.stats.find("\"captures\":[{\"pair_id\""), npos) << r.stats;

    // The window: the two eyes side by side, the triangle in each half, shifted between them.
    const Image win(shot);
    ASSERT_GT(win.w, 0);
    // Takes the first window row with white in both halves and measures each triangle from the
    // left edge of its own half. A black row has empty bounds, so both searches give -1 and the
    // loop goes on.
    int halves[2] = {-1, -1};
    for (int y = 0; y < win.h && halves[0] < 0; y++) {
        const Bounds g = win.picture(y);
        const int half = (g.x1 - g.x0) / 2;
        const int a = win.first_white(g.x0, g.x0 + half, y), b = win.first_white(g.x0 + half, g.x1, y);
        if (a >= 0 && b >= 0) halves[0] = a - g.x0, halves[1] = b - g.x0 - half;
    }
    EXPECT_GE(halves[0], 0) << "no triangle in both halves of the window";
    // The distance equals the 16 VRAM pixels between the two views, so it holds only while an eye
    // is shown at one window column per VRAM pixel.
    EXPECT_EQ(halves[1] - halves[0], 16) << halves[0] << " " << halves[1];
    // Setting this variable to a path keeps the grabbed window, since the temporary folder is not
    // meant to outlast the test.
    if (const char* keep = std::getenv("STEREO_RUN_KEEP")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// The environment lowers the budget to 0.5 ms, far under the 13.493 ms expected in the test above.
// The statistics are read once during the streak and again at the end, so the two can be compared.
TEST(StereoRun, AnOverBudgetPairIsShedWithProbesAndTheStreakEnds) {
    const SceneRun shed = scene_run("stereo", {"PSX_STEREO_SHED_BUDGET_MS=0.5"}, [&](int port, SceneRun& out) {
        out.replies.push_back(debugclient::request_first(port, R"({"cmd":"stereo_stats"})"));
    });
    ASSERT_EQ(shed.replies.size(), 1u) << shed.output;
    EXPECT_GT(number(shed.replies[0], "shed"), 0) << shed.replies[0];
    EXPECT_EQ(number(shed.replies[0], "shedding"), 1) << shed.replies[0];
    EXPECT_GT(number(shed.stats, "pairs"), 1) << "probes still publish: " << shed.stats;
    // Greater than the earlier count minus one means the count may stay equal but must not fall.
    EXPECT_GT(number(shed.stats, "shed"), number(shed.replies[0], "shed") - 1) << shed.stats;
    EXPECT_EQ(shed.mailbox, baseline_mailbox());
}

// The plugin sets 0.01 ms for its first 30 frames and 500 ms after that. By the end the shed count
// must remain while the shedding state is cleared, and budget_source reads 1 where the default
// budget in the first test reads 0.
TEST(StereoRun, BackOnABudgetTheShedStreakEnds) {
    const SceneRun r = scene_run("recover", {});
    EXPECT_GT(number(r.stats, "shed"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "shedding"), 0) << r.stats;
    EXPECT_EQ(number(r.stats, "budget_source"), 1) << r.stats;
    EXPECT_NE(r.output.find("kestrivel: stereo shed streak ended after "), npos) << r.output;
}

// The largest value of key over every record of a reply.
long long largest(const std::string& reply, const std::string& key) {
    long long best = -1;
    // Resuming at + 1 moves past the current match, so the loop ends after the last one. A missing
    // key gives -1.
    for (size_t at = reply.find("\"" + key + "\":"); at != npos; at = reply.find("\"" + key + "\":", at + 1))
        best = std::max(best, std::strtoll(reply.c_str() + at + key.size() + 3, nullptr, 10));
    return best;
}

// The callback reads the trace while pairs are being made, once as plain records and once in the
// chrome format.
TEST(StereoRun, TheFrameTraceHoldsOneRecordPerPair) {
    const SceneRun r = scene_run("traced", {"PSX_FRAME_TRACE=1", "PSX_GL_PERF=1"}, [&](int port, SceneRun& out) {
        out.replies.push_back(debugclient::request_first(port, R"({"cmd":"frame_trace","max":4})"));
        out.replies.push_back(debugclient::request_first(port, R"({"cmd":"frame_trace","max":2,"format":"chrome"})"));
    });
    ASSERT_EQ(r.replies.size(), 2u) << r.output;
    const std::string& t = r.replies[0];
    // Published (1) and noted by the plugin (32, "scene").
    EXPECT_NE(t.find("\"flags\":33,"), npos) << "published with a note: " << t;
    EXPECT_NE(t.find("\"note\":\"plugtest eye\""), npos) << t;
    // The plugin's own stage is timed inside the eyes only; stages never begun or begun outside
    // an eye stay 0.
    EXPECT_EQ(largest(t, "game_env"), 0) << t;
    // Since largest looks through all returned records, a single nonzero time would fail this, and
    // so would a missing key, which gives -1.
    EXPECT_EQ(largest(t, "game_text"), 0) << t;
    // Reads the first occurrence of each stage, so one record is enough. The length plus 3 skips
    // the name, its quotes and the colon.
    for (const char* stage : {"eye_begin_l", "eye_guest_l", "eye_end_l", "eye_restore_l", "eye_begin_r",
                              "eye_guest_r", "eye_end_r", "eye_restore_r", "game_world"}) {
        const size_t at = t.find(std::string("\"") + stage + "\":");
        ASSERT_NE(at, npos) << stage << " " << t;
        EXPECT_GT(std::strtoll(t.c_str() + at + std::strlen(stage) + 3, nullptr, 10), 0) << stage << " " << t;
    }
    // With the performance monitor on, each pair carries the latest GPU timing sample: timer-query
    // times of the scene and the present, measured a few presents back.
    EXPECT_GT(largest(t, "gpu_scene_us") + largest(t, "gpu_present_us"), 0) << t;
    // A missing key would give -1, so this line also proves that the field is present.
    EXPECT_GE(largest(t, "gpu_sample_age_frames"), 0) << t;
    EXPECT_LT(largest(t, "gpu_sample_age_frames"), 30) << t;
    EXPECT_NE(r.replies[1].find("traceEvents"), npos) << r.replies[1].substr(0, 400);
}

// The refused count rises to 1, 2 and 3 for the three bad requests and stays at 3 when an eye's
// draw answers 0, which is a different failure. The capture needs 320 * 240 * 8 = 614400 bytes,
// two images at four bytes a pixel; 614399 is turned down.
TEST(StereoRun, RefusalsAndFailuresNameTheirReason) {
    const SceneRun r = scene_run("checks", {});
    for (const char* line : {"plugtest: period 0 -> 0 arguments refused 1", "plugtest: period 9 -> 0 arguments refused 2",
                             "plugtest: x+w 1025 -> 0 arguments refused 3",
                             "plugtest: refusing eye -> 0 eye_refused_or_discarded refused 3",
                             "plugtest: capture short -> 0 full -> 1"})
        EXPECT_NE(r.output.find(line), npos) << line << "\n" << r.output;
    EXPECT_EQ(r.mailbox, baseline_mailbox());
}

// No XR runtime is compiled in: the statistics say so, enabling is refused, injected input reads back
// masked by activity, the hands hold no data, and a native surface is refused.
TEST(StereoRun, XrAnswersWithoutARuntime) {
    const SceneRun r = scene_run("xr", {}, [&](int port, SceneRun& out) {
        // The statistics are asked for twice, around the enable request, because the stage changes
        // from "off" to "not_compiled" once enabling has been tried.
        for (const char* q : {R"({"cmd":"openxr_stats"})", R"({"cmd":"openxr_input"})", R"({"cmd":"openxr_hands"})",
                              R"({"cmd":"openxr_control","enable":1})", R"({"cmd":"openxr_stats"})"})
            out.replies.push_back(debugclient::request_first(port, q));
    });
    ASSERT_EQ(r.replies.size(), 5u) << r.output;
    EXPECT_NE(r.output.find("plugtest: xr input override 1 read 1"), npos) << r.output;
    EXPECT_NE(r.output.find("plugtest: xr native surface 0"), npos) << "only a runtime shows one: " << r.output;
    EXPECT_NE(r.replies[0].find("\"compiled\":0,"), npos) << r.replies[0];
    EXPECT_NE(r.replies[0].find("\"stage\":\"off\""), npos) << r.replies[0];
    // The plugin injected buttons 15 with 5 marked active on the left, and 15 & 5 is 5. The right
    // hand is inactive, so its stick of 0.5 reads back as 0.
    EXPECT_NE(r.replies[1].find("\"focused\":1,\"active\":[1,0]"), npos) << r.replies[1];
    EXPECT_NE(r.replies[1].find("\"stick\":[[0.250000,0.000000],[0.000000,0.000000]]"), npos) << r.replies[1];
    EXPECT_NE(r.replies[1].find("\"buttons\":[5,0]"), npos) << r.replies[1];
    // The largest 32-bit unsigned value stands for the age when there is no hand data.
    EXPECT_NE(r.replies[2].find("\"age_ms\":4294967295"), npos) << r.replies[2];
    EXPECT_NE(r.replies[3].find("OpenXR enable refused (not compiled or rendering)"), npos) << r.replies[3];
    EXPECT_NE(r.replies[4].find("\"stage\":\"not_compiled\""), npos) << r.replies[4];
}

TEST(StereoRun, AGridShowsFourViews) {
    testsupport::TempDir tmp;
    const fs::path shot = tmp.path() / "grid.ppm";
    const SceneRun r = scene_run("grid", {}, [&](int, SceneRun&) { grab(shot); });
    // Groups of four are counted under "pairs" as well, so the same statistics apply to the grid.
    EXPECT_GT(number(r.stats, "pairs"), 30) << r.stats << r.output;
    EXPECT_EQ(number(r.stats, "failed"), 0) << r.stats;
    const Image win(shot);
    ASSERT_GT(win.w, 0);
    // One triangle in each quarter of the picture, each view's further right than the one before
    // (view x -24 .. +24).
    int top = -1, bottom = -1;
    Bounds g;
    for (int y = 0; y < win.h; y++)
        if (win.picture(y).x0 >= 0) {
            // The first non-black row fixes the top and the left and right edges, so that row has
            // to span the picture's full width. bottom ends one past the last non-black row.
            if (top < 0) top = y, g = win.picture(y);
            bottom = y + 1;
        }
    ASSERT_GE(top, 0) << "no picture";
    const int hw = (g.x1 - g.x0) / 2, hh = (bottom - top) / 2;
    int first[4] = {-1, -1, -1, -1};
    for (int q = 0; q < 4; q++) {
        // Quarters are numbered left to right, then down: 0 and 1 on top, 2 and 3 below. The
        // search stops at the first row with white, so the triangle's upper edge is measured in
        // each quarter, relative to that quarter's left side.
        const int x0 = g.x0 + (q % 2) * hw, y0 = top + (q / 2) * hh;
        for (int y = y0; y < y0 + hh && first[q] < 0; y++) {
            const int x = win.first_white(x0, x0 + hw, y);
            if (x >= 0) first[q] = x - x0;
        }
        EXPECT_GE(first[q], 0) << "quarter " << q;
    }
    // The plugin's view is 16 * eye - 24, which gives -24, -8, 8 and 24, so the offsets must rise
    // in quarter order, also from the end of the top row to the start of the bottom one.
    EXPECT_LT(first[0], first[1]);
    EXPECT_LT(first[2], first[3]);
    EXPECT_LT(first[1], first[2]);
    EXPECT_EQ(r.mailbox, baseline_mailbox());
    if (const char* keep = std::getenv("GRID_RUN_KEEP")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

// With the triple layout on and no group published, the ordinary picture is shown three times: two
// copies on the top row, the third centred on the bottom row.
TEST(StereoRun, TheTripleFallbackShowsThreeCopies) {
    testsupport::TempDir tmp;
    const fs::path shot = tmp.path() / "triple.ppm";
    const SceneRun r = scene_run("triple", {}, [&](int, SceneRun&) { grab(shot); });
    // The plugin turns the layout on but publishes no group, so what the window shows comes from
    // the ordinary picture.
    EXPECT_EQ(number(r.stats, "pairs"), 0) << r.stats;
    const Image win(shot);
    ASSERT_GT(win.w, 0);
    int top = -1, bottom = -1;
    Bounds g;
    for (int y = 0; y < win.h; y++)
        if (win.picture(y).x0 >= 0) {
            if (top < 0) top = y, g = win.picture(y);
            bottom = y + 1;
        }
    ASSERT_GE(top, 0) << "no picture";
    const int hw = (g.x1 - g.x0) / 2, hh = (bottom - top) / 2;
    std::vector<int> upper, lower;
    // Each loop stops at the first row with any white. Reading at y + 2 starts the search two rows
    // inside each half, away from the edge between the rows of copies.
    for (int y = top; y < top + hh && upper.empty(); y++) upper = win.white_runs(g.x0, g.x1, y + 2);
    for (int y = top + hh; y < bottom && lower.empty(); y++) lower = win.white_runs(g.x0, g.x1, y + 2);
    ASSERT_EQ(upper.size(), 2u) << "top row";
    ASSERT_EQ(lower.size(), 1u) << "bottom row";
    const int in_cell = upper[0] - g.x0;
    // A centred copy starts at half of what one cell leaves free. With a picture 640 wide and
    // cells of 320 that is 160, so a triangle 100 columns into its cell is expected at 260, give
    // or take 2 for rounding.
    EXPECT_NEAR(lower[0] - g.x0 - (g.x1 - g.x0 - hw) / 2, in_cell, 2) << "the third copy is centred";
    EXPECT_EQ(r.mailbox, baseline_mailbox());
    if (const char* keep = std::getenv("TRIPLE_RUN_KEEP"))
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

}  // namespace
