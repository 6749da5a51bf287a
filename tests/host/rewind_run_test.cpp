// Rewind in the real program on the state_soak workload. Headless over the debug port: the history
// grows by one snapshot every 15 frames up to its depth of 50, and a save-state load empties it. In
// a window under Xvfb, driven by keys: the view opens, steps back, shows its panel over the picture
// and loads the chosen snapshot, after which the workload still ends with its undisturbed results.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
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

using testsupport::on_path;

using debugclient::int_field;

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

long frame(int port) { return int_field(request(port, "{\"cmd\":\"frame\",\"id\":1}"), "frame"); }
long snaps(int port) { return int_field(request(port, "{\"cmd\":\"rewind_status\",\"id\":2}"), "snaps"); }

struct Growth {
    std::string off;       // samples away from the expected count
    long full_at = -1;     // frame at which the history reached 50
    std::string status, output;
    long after_load = -1, refilled = -1;
};

// Samples (frame, snaps) until the history is full; with a state save and load at the end when asked.
Growth run_growth(const char* fmv_interval, long period, bool load_state) {
    Growth g;
    const testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path &disc = p.disc, &game = p.game, &data = p.data;
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           data.string(),  "--game",     game.string(),   "--disc",
                                           disc.string()};
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_REWIND=1", std::string("PSX_REWIND_FMV_INTERVAL=") + fmv_interval});
    o.timeout_ms = testsupport::scaled_ms(240000);  // room for the sanitizer build on a loaded machine
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    if (!run.listening()) {
        g.output = run.finish().output;
        return g;
    }
    long last = -1;
    const auto start = std::chrono::steady_clock::now();
    while (g.full_at < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(180)) {
        // The program runs on between answers: the count is bracketed by the frame before and
        // after it.
        const long f = frame(port), n = snaps(port), f_after = frame(port);
        // One capture at the first frame, then one every period frames, at most 50. The debug
        // server's frame counter and the host's VBlank count drift apart a little over a run.
        const long low = std::min(50L, f * 8 / (period * 10)),
                   high = std::min(50L, f_after * 12 / (period * 10) + 2);
        if (n < low || n > high || n < last)
            g.off += "frame " + std::to_string(f) + "-" + std::to_string(f_after) + " snaps " + std::to_string(n) +
                     "; ";
        last = n;
        if (n == 50) g.full_at = f;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    g.status = request(port, "{\"cmd\":\"rewind_status\",\"id\":5}");
    if (load_state) {
        request(port, "{\"cmd\":\"savestate\",\"id\":6,\"slot\":2,\"op\":\"save\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        request(port, "{\"cmd\":\"savestate\",\"id\":8,\"slot\":2,\"op\":\"load\"}");
        // The load empties the history; the frame after it captures again at once.
        for (int i = 0; i < 500 && g.after_load != 0 && g.after_load != 1; ++i) {
            g.after_load = snaps(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g.refilled = snaps(port);
    }
    g.output = run.finish().output;
    return g;
}

TEST(RewindRun, HistoryGrowsEveryFifteenFramesToItsDepthAndAStateLoadEmptiesIt) {
    // A movie interval of 16 leaves the plain interval of 15 in force during the workload's MDEC part.
    const Growth g = run_growth("16", 15, true);
    EXPECT_EQ(g.off, "");
    EXPECT_GT(g.full_at, 49 * 15 * 8 / 10);
    EXPECT_NE(g.status.find("\"enabled\":true,\"open\":false,\"title_blocked\":false,\"snaps\":50"),
              std::string::npos)
        << g.status;
    EXPECT_NE(g.output.find("kestrivel: rewind on (interval=15 fmv=16 depth=50 ~12.5s)"), std::string::npos)
        << g.output;
    EXPECT_EQ(g.after_load, 0);
    EXPECT_GE(g.refilled, 1);
    EXPECT_LT(g.refilled, 50);
}

TEST(RewindRun, MovieDecodingCapturesEveryFourFrames) {
    const Growth g = run_growth("4", 4, false);
    EXPECT_EQ(g.off, "");
    EXPECT_GT(g.full_at, 0);
    EXPECT_LT(g.full_at, 15 * 20);
}

// The settings file's rewind keys on the real program, headless; PSX_REWIND=0 beats them.
TEST(RewindRun, SettingsKeysTurnRewindOn) {
    struct Case {
        const char* settings;
        const char* env;
        const char* want;  // a line of the output, or null for none that announces rewind
        const char* also = "";
    } cases[] = {
        {"", "", nullptr},
        {"[video]\nrewind = true\n", "", "kestrivel: rewind on (interval=15 fmv=4 depth=50 ~12.5s)"},
        {"[video]\nrewind = true\nrewind_depth = 100\nrewind_interval = 4\n", "",
         "kestrivel: rewind on (interval=4 fmv=4 depth=100 ~6.7s)"},
        {"[video]\nrewind_depth = 150\n", "", "kestrivel: rewind on (interval=15 fmv=4 depth=150 ~37.5s)"},
        {"[video]\nrewind = false\nrewind_depth = 150\n", "", nullptr},
        {"[video]\nrewind = true\n", "PSX_REWIND=0", nullptr},
        {"[video]\nrewind = true\nrewind_depth = 75\nrewind_interval = 30\n", "",
         "kestrivel: rewind on (interval=15 fmv=4 depth=50 ~12.5s)",
         "settings.toml [video] rewind_depth 75 is not 50, 100, 150 or 200; using 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + c.env);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("soak.cue", "state_soak_short");
        const fs::path game = p.game_config("game.toml", "SLUS-00001");
        const fs::path data = p.dir / "data";
        fs::create_directories(data);
        testsupport::write_text(data / "settings.toml", c.settings);
        const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                               data.string(),  "--game",     game.string(),   "--disc",
                                               disc.string()};
        std::vector<std::string> env = {"PSX_EXIT_AFTER_MS=200"};
        if (*c.env) env.push_back(c.env);
        const platform::ProcessResult r = platform::run_process(argv, p.run_options(env));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (c.want)
            EXPECT_NE(r.output.find(c.want), std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output.find("kestrivel: rewind on"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.also), std::string::npos) << r.output;
    }
}

struct Rgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B per pixel
    uint32_t at(int x, int y) const {
        const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

Rgba load_rgb(const fs::path& path) {
    Rgba img;
    int n = 0;
    unsigned char* data = stbi_load(path.string().c_str(), &img.w, &img.h, &n, 3);
    if (data) img.px.assign(data, data + size_t(img.w) * size_t(img.h) * 3);
    stbi_image_free(data);
    return img;
}

// The workload's results once it wrote "DONE" (hex text of the mailbox's first 64 bytes).
std::string results(int port) {
    std::string hex;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(180)) {
        const std::string reply = request(port, "{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x800F0000\",\"len\":64}");
        const size_t at = reply.find("\"hex\":\"");
        hex = at == std::string::npos ? "" : reply.substr(at + 7, 128);
        if (hex.find("444f4e45") != std::string::npos) return hex;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "no results: " + hex;
}

// The short workload run headless without rewind, in its own program folder.
std::string undisturbed_results(const testsupport::ProgramFolder& p, const fs::path& disc, const fs::path& game) {
    const std::vector<std::string> argv = {p.exe.string(),         "--headless", "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game",     game.string(),   "--disc",
                                           disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1"});
    o.timeout_ms = testsupport::scaled_ms(240000);
    debugclient::ProgramRun run(argv, o, 30000);
    const std::string r = run.listening() ? results(run.port()) : "no debug port";
    const platform::ProcessResult& result = run.finish();
    return r.find("444f4e45") == std::string::npos ? r + "\n" + result.output : r;
}

std::string status(int port) { return request(port, "{\"cmd\":\"rewind_status\",\"id\":2}"); }

// Rewind turned on by the settings file alone, in a visible window of each presenter (the Vulkan one
// shows the panel over a blank frame while the view is open): F8 opens the view, two presses
// of Left select the third newest snapshot, Enter loads it. The debug port answers while the view
// is open, so the count is known exactly and the panel can be fetched as the presenter gets it.
void windowed_rewind(const std::string& renderer) {
    // Both program folders are made before either run starts: a program copy still open for
    // writing when the other run starts its process could not be started itself.
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM), reference_folder(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("soak.cue", "state_soak_short");
    const fs::path game = p.game_config("game.toml", "SLUS-00001");
    const fs::path data = p.dir / "data", panel_png = p.dir / "panel.png";
    fs::create_directories(data);
    testsupport::write_text(data / "settings.toml", "[video]\nrewind = true\n");
    const fs::path reference_disc = reference_folder.boot_disc("soak.cue", "state_soak_short");
    const fs::path reference_game = reference_folder.game_config("game.toml", "SLUS-00001");
    testsupport::write_text(
        p.dir / "run.sh",
        // The debug port option comes last, as $8 and $9.
        "\"$1\" --no-launcher --windowed --renderer \"$7\" --data-dir \"$3\" --game \"$4\" --disc \"$2\" "
        "\"$8\" \"$9\" &\ngame=$!\n"
            "d=\"$5\"\n"
            "at() { while [ ! -e \"$d/$1.now\" ]; do sleep 0.05; done; }\n"
            "w=$(xdotool search --sync --name '^Kestrivel($| [^ a-z]+ )')\n"
            "at open; xdotool windowfocus --sync $w; xdotool key F8; touch \"$d/open.done\"\n"
            "at left; for i in 1 2; do xdotool key Left; sleep 0.1; done\n"
            "touch \"$d/left.done\"\n"
            "at grab; xwininfo -root -tree > \"$d/tree.txt\"; \"$6\" \"$d/screen.ppm\"; touch \"$d/grab.done\"\n"
            "at accept; xdotool keydown Return sleep 0.3 keyup Return; touch \"$d/accept.done\"\n"
            "wait $game\n");
    // The X server repeats no key, and each Left is pressed and released by one command: on a
    // loaded machine a pause between two commands can outlast the panel's own 280 ms hold repeat,
    // and a held Left steps back once more. Enter is held for 0.3 s inside one command too: two
    // commands could hold it past the 700 ms the input guard keeps it from the game.
    const std::vector<std::string> argv =
        testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x720x24 -ardelay 60000",
                              {"sh", (p.dir / "run.sh").string(), p.exe.string(), disc.string(), data.string(),
                               game.string(), p.dir.path().string(), X_GRAB_PROGRAM, renderer});
    // A movie interval above the plain one keeps the next capture after a load 15 frames away, also
    // in the workload's MDEC part: the count right after the load stays to be read.
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "PSX_REWIND_FMV_INTERVAL=16"});
    o.timeout_ms = testsupport::scaled_ms(240000);
    // The reference run starts once this one listens, so its port cannot be this one's.
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    std::string undisturbed;
    std::thread reference([&] { undisturbed = undisturbed_results(reference_folder, reference_disc, reference_game); });
    auto step = [&](const std::string& name) {
        testsupport::write_text(p.dir / (name + ".now"), "");
        for (int i = 0; i < 600 && !fs::exists(p.dir / (name + ".done")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(p.dir / (name + ".done"));
    };
    long before = -1, open_count = -1, after = -1;
    std::string open_status, mailbox_at_open, overlay, panel_status, results_after;
    bool stepped = false, grabbed = false, accepted = false;
    if (run.listening()) {
        testsupport::wait_until([&] { return (before = int_field(status(port), "snaps")) >= 5; }, 120);
        if (step("open")) {
            testsupport::wait_until(
                [&] {
                    open_status = status(port);
                    return open_status.find("\"open\":true") != std::string::npos;
                },
                60);
            open_count = int_field(open_status, "snaps");
            mailbox_at_open =
                request(port, "{\"cmd\":\"read_ram\",\"id\":6,\"addr\":\"0x800F0000\",\"len\":64}");
            stepped = step("left");
            // The presses reach the program in the X server's time: the panel is fetched until it
            // shows the two newer neighbours of the third newest picture, then the window has some
            // frames to present it.
            testsupport::wait_until(
                [&] {
                    overlay = request(port, "{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"rewind\",\"path\":\"" +
                                                panel_png.string() + "\"}");
                    const Rgba shown = load_rgb(panel_png);
                    return shown.w == 640 && shown.h == 176 && shown.at(389, 27) == 0x3A3A3Au &&
                           shown.at(495, 27) == 0x3A3A3Au;
                },
                30);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            panel_status = status(port);
            grabbed = step("grab");
            // The load cuts the history back to the chosen snapshot; the next capture comes 15
            // frames later, so the count is taken while Enter is still held.
            testsupport::write_text(p.dir / "accept.now", "");
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while ((after < 0 || after == open_count) && std::chrono::steady_clock::now() < limit) {
                after = int_field(status(port), "snaps");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            accepted = step("accept");
            results_after = results(port);
        }
    }
    const platform::ProcessResult& result = run.finish();
    reference.join();
    ASSERT_TRUE(accepted) << result.output;
    EXPECT_NE(result.output.find("kestrivel: rewind on (interval=15 fmv=16 depth=50 ~12.5s)"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("OpenGL window presentation enabled") != std::string::npos, renderer == "opengl")
        << result.output;
    EXPECT_EQ(result.output.find("Vulkan window presentation enabled") != std::string::npos, renderer == "vulkan")
        << result.output;
    EXPECT_GE(open_count, before) << open_status;
    EXPECT_GE(open_count, 5) << open_status;
    EXPECT_TRUE(stepped);
    EXPECT_TRUE(grabbed);
    EXPECT_NE(panel_status.find("\"open\":true"), std::string::npos) << panel_status;
    EXPECT_EQ(int_field(panel_status, "snaps"), open_count);
    EXPECT_EQ(after, open_count - 2);
    EXPECT_NE(undisturbed.find("444f4e45"), std::string::npos) << undisturbed;
    // Rewound in the middle of the workload, which then ends as if nothing had happened.
    EXPECT_EQ(mailbox_at_open.find("444f4e45"), std::string::npos) << mailbox_at_open;
    EXPECT_EQ(results_after, undisturbed);

    // The panel as the presenter takes it: background, the selected picture's gold frame and the
    // grey frames of its two older neighbours.
    EXPECT_NE(overlay.find("\"width\":640,\"height\":176"), std::string::npos) << overlay;
    const Rgba panel = load_rgb(panel_png);
    ASSERT_EQ(panel.w, 640);
    ASSERT_EQ(panel.h, 176);
    EXPECT_EQ(panel.at(5, 130), 0x101218u);
    EXPECT_EQ(panel.at(257, 17), 0xFFD24Du);
    EXPECT_EQ(panel.at(382, 112), 0xFFD24Du);
    EXPECT_EQ(panel.at(153, 27), 0x3A3A3Au);
    EXPECT_EQ(panel.at(47, 27), 0x3A3A3Au);

    // The 640x480 window shows it at the bottom, 1:1: the selected picture and its frame exactly.
    const std::string windows = testsupport::read_text(p.dir / "tree.txt");
    const size_t at = windows.find("\"Kestrivel");
    ASSERT_NE(at, std::string::npos) << windows;
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(windows.c_str() + windows.find(')', at) + 1, " %dx%d+%d+%d", &w, &h, &x, &y), 4) << windows;
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const Rgba screen = load_rgb(p.dir / "screen.ppm");
    ASSERT_EQ(screen.w, 1280);
    const int top = y + 480 - 176;
    int differ = 0;
    for (int py = 17; py <= 112; ++py)
        for (int px = 257; px <= 382; ++px)
            if (screen.at(x + px, top + py) != panel.at(px, py)) ++differ;
    EXPECT_EQ(differ, 0) << "pixels of the selected picture that differ from the panel";
}

TEST(RewindRun, WindowedViewStepsBackShowsItsPanelAndLoadsTheChosenSnapshot) {
    if (!on_path("xvfb-run") || !on_path("xdotool") || !on_path("xwininfo") || std::string(X_GRAB_PROGRAM).empty())
        GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or the X grabber is not available";
    for (const char* renderer : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(renderer);
        windowed_rewind(renderer);
    }
}

}  // namespace
