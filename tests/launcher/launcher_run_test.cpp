// The launcher window of the real program under Xvfb (one 1920x1080 screen): a scripted run with
// its picture, title, size file and start-up marks; the window's size on smaller displays and
// from the size file; the netplay hand-off without a window; the picker self-test with a stand-in
// zenity; and when the launcher is skipped.
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using testsupport::shell_quote;

struct LauncherRun : testsupport::ProgramFolder {
    fs::path disc, game, data;
    LauncherRun()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc(boot_disc("hello.cue", "smoke")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data") {
        fs::create_directories(data);
    }

    struct Result {
        int exit_code = -1;
        std::string out, err, probe;
    };

    // Runs the program with args and env on its own Xvfb screen; while it runs, probe (shell
    // text, may be empty) runs beside it with $W the launcher window once it appears. A script
    // that holds on await:probe_done() goes on once the probe has finished.
    Result run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& probe = "") const {
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env";
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(exe.string()) + " --data-dir " + shell_quote(data.string()) + " --game " + shell_quote(game.string());
        for (const std::string& a : args) cmd += " " + shell_quote(a);
        cmd += " >" + shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) + " &\np=$!\n";
        if (!probe.empty())
            cmd += "W=$(timeout " + testsupport::scaled_seconds(20) +
                   " xdotool search --sync --name ' - Launcher$' | head -1)\n(" + probe + ") >" +
                   shell_quote((dir / "probe.txt").string()) + " 2>&1\ntouch " + shell_quote(probe_done().string()) +
                   "\n";
        cmd += "wait $p\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1920x1080x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        if (fs::exists(dir / "probe.txt")) r.probe = testsupport::read_text(dir / "probe.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        fs::remove(probe_done());
        return r;
    }
    fs::path probe_done() const { return dir / "probe.done"; }
};

class LauncherWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

// The labels of the "[boot-timing]" lines, in order.
std::vector<std::string> marks(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find("[boot-timing]", at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        out.push_back(line.substr(line.rfind("  ") + 2));
        at = end;
    }
    return out;
}

// One widget rectangle of the launcher's item trace ("name x y w h enabled" lines).
struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

Rect traced(const fs::path& file, const std::string& name) {
    Rect r;
    if (!fs::exists(file)) return r;
    const std::string text = testsupport::read_text(file);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        char n[64] = "";
        Rect c;
        if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &c.x, &c.y, &c.w, &c.h, &c.enabled) == 6 && n == name)
            r = c;
        at = end + 1;
    }
    return r;
}

// An RGB picture the launcher's "shot:" wrote.
struct Picture {
    int w = 0, h = 0, n = 0;
    unsigned char* px = nullptr;
    explicit Picture(const fs::path& path) { px = stbi_load(path.c_str(), &w, &h, &n, 3); }
    ~Picture() { stbi_image_free(px); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool ok() const { return px != nullptr; }
    const unsigned char* at(int x, int y) const { return px + (size_t(y) * size_t(w) + size_t(x)) * 3; }
    std::string hex(int x, int y) const {
        char t[16];
        std::snprintf(t, sizeof t, "#%02x%02x%02x", at(x, y)[0], at(x, y)[1], at(x, y)[2]);
        return t;
    }
    bool dark(int x, int y) const { return at(x, y)[0] < 40 && at(x, y)[1] < 40 && at(x, y)[2] < 50; }
    // The launcher accent (46, 125, 255) and its deeper shade, not the grey panel of a disabled button.
    bool accent(int x, int y) const { return at(x, y)[2] > 180 && at(x, y)[2] > at(x, y)[0] + 100; }
};

TEST_F(LauncherWindow, ScriptedRunTakesAPictureAndRemembersTheSize) {
    LauncherRun f;
    const auto r = f.run({"--launcher", "--disc", f.disc.string()},
                         {"LNG_SCRIPT=view:settings; wait:3;shot:a.png;quit", "PSX_LAUNCHER_BOOT_TIMING=1",
                          "LNG_ITEM_TRACE=" + (f.dir / "items.txt").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("[launcher] SDL runtime 2.26.5 ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[dbg] script: 4 commands\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[dbg] shot -> a.png (1100x880)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::read_text(f.data / "launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");

    // The picture: the theme's dark backdrop in the body, and the enabled PLAY button filled with
    // the accent blue at the rectangle the widget trace reports.
    const Rect play = traced(f.dir / "items.txt", "play");
    ASSERT_GT(play.w, 0) << testsupport::read_text(f.dir / "items.txt");
    EXPECT_EQ(play.enabled, 1);
    const Picture a(f.dir / "a.png");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.w, 1100);
    EXPECT_EQ(a.h, 880);
    EXPECT_TRUE(a.dark(550, 440)) << a.hex(550, 440);
    EXPECT_TRUE(a.accent(play.x + 8, play.y + 8)) << a.hex(play.x + 8, play.y + 8);

    const std::vector<std::string> expected = {"host:main_enter",
                                               "host:crash_handlers",
                                               "host:game_config_done",
                                               "host:pre_overlay_worker",
                                               "host:before_sdl_init",
                                               "host:after_sdl_init",
                                               "host:setup_checks_done",
                                               "host:before_run_window",
                                               "dui:run_window:enter",
                                               "dui:platform_open:begin",
                                               "dui:platform_open:window+gl_ready",
                                               "dui:model+binds_ready",
                                               "dui:backend_run:begin",
                                               "dui:imgui_gl_ready",
                                               "dui:textures_loaded",
                                               "dui:fonts_built",
                                               "dui:first_swap",
                                               "dui:action_requested",
                                               "dui:input_closed",
                                               "dui:backend_closed",
                                               "dui:size_kept",
                                               "dui:platform_closed",
                                               "host:after_run_window"};
    EXPECT_EQ(marks(r.err), expected);

    const auto quiet = f.run({"--launcher"}, {"LNG_SCRIPT=quit", "LNG_BOOT_TIMING=1", "PSX_LAUNCHER_BOOT_TIMING=0"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err.find("[boot-timing]"), std::string::npos) << quiet.err;
}

// The probe lines that wait for the widget trace to list name and click its centre.
std::string click_traced(const fs::path& trace, const std::string& name) {
    return "for i in $(seq 200); do grep -q '^" + name + " ' " + shell_quote(trace.string()) +
           " 2>/dev/null && break; sleep 0.05; done\n"
           "set -- $(grep '^" +
           name + " ' " + shell_quote(trace.string()) +
           ")\n"
           "xdotool mousemove --window $W $(( $2 + $4 / 2 )) $(( $3 + $5 / 2 )) click 1\n";
}

// PLAY in a visible window: the click turns the button into "Launching...", the launcher closes
// and the game runs (its frame counter rises over the debug server).
TEST_F(LauncherWindow, PlayStartsTheGame) {
    LauncherRun f;
    const fs::path trace = f.dir / "items.txt";
    const fs::path bars = f.boot_disc("bars.cue", "frame_bars");
    const int port = debugclient::free_port();
    std::thread program([&] {
        const auto r =
            f.run({"--launcher", "--disc", bars.string(), "--debug-port", std::to_string(port)},
                  {"LNG_ITEM_TRACE=" + trace.string(), "PSX_DEBUG_SERVER=1", "LNG_FORCE_USABLE_BOUNDS=1280x1024"},
                  click_traced(trace, "play"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
    });
    ASSERT_TRUE(debugclient::wait_listening(port, 40000));
    debugclient::wait_frame(port, 2, 10000);
    const long a = debugclient::int_field(debugclient::request_first(port, R"({"cmd":"frame","id":1})"), "frame");
    debugclient::wait_frame(port, a + 2, 10000);
    const long b = debugclient::int_field(debugclient::request_first(port, R"({"cmd":"frame","id":2})"), "frame");
    EXPECT_GT(a, 0) << debugclient::request_first(port, R"({"cmd":"frame","id":4})");
    EXPECT_GT(b, a);
    debugclient::request_first(port, R"({"cmd":"quit","id":3})");
    program.join();
}

// The same by keys: Backspace brings focus to the action row, Space presses PLAY. The shot taken
// the frame after shows the disabled "Launching..." button (the grey panel, not the accent), and
// the game then runs.
TEST_F(LauncherWindow, PlayByKeysAnnouncesTheLaunch) {
    LauncherRun f;
    const fs::path trace = f.dir / "items.txt";
    const fs::path bars = f.boot_disc("bars.cue", "frame_bars");
    const int port = debugclient::free_port();
    std::thread program([&] {
        const auto r =
            f.run({"--launcher", "--disc", bars.string(), "--debug-port", std::to_string(port)},
                  {"LNG_ITEM_TRACE=" + trace.string(), "PSX_DEBUG_SERVER=1", "LNG_TEST_HIDDEN=1",
                   "LNG_FORCE_USABLE_BOUNDS=1280x1024", "LNG_SCRIPT=wait:2;key:Backspace;key:Space;shot:l.png"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    });
    ASSERT_TRUE(debugclient::wait_listening(port, 40000));
    debugclient::wait_frame(port, 3, 10000);
    EXPECT_GE(debugclient::int_field(debugclient::request_first(port, R"({"cmd":"frame","id":1})"), "frame"), 3);
    debugclient::request_first(port, R"({"cmd":"quit","id":3})");
    program.join();
    const Rect play = traced(trace, "play");
    EXPECT_EQ(play.enabled, 0);
    ASSERT_GT(play.w, 0);
    const Picture p(f.dir / "l.png");
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p.accent(play.x + 8, play.y + 8)) << p.hex(play.x + 8, play.y + 8);
}

// Closing the window or SIGTERM instead of Play leaves the launcher: "launcher closed", exit 0,
// with the settings and the window size it keeps written whole.
TEST_F(LauncherWindow, CloseInsteadOfPlay) {
    LauncherRun f;
    for (const char* probe : {"sleep 0.5; xdotool windowclose $W", "sleep 0.5; kill -TERM $p"}) {
        fs::remove(f.data / "settings.toml");
        fs::remove(f.data / "launcher-window.ini");
        const auto r = f.run({"--launcher", "--disc", f.disc.string()}, {"LNG_FORCE_USABLE_BOUNDS=1280x1024"}, probe);
        EXPECT_EQ(r.exit_code, 0) << probe << r.err;
        EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << probe << r.out << r.err;
        EXPECT_NE(testsupport::read_text(f.data / "settings.toml").find("[video]"), std::string::npos) << probe;
        const std::string size = testsupport::read_text(f.data / "launcher-window.ini");
        EXPECT_NE(size.find("logical_width="), std::string::npos) << probe << size;
        EXPECT_EQ(size.back(), '\n') << probe;
        for (const auto& e : fs::directory_iterator(f.data)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// A window destroyed from outside at any moment, from the first instant it has its title to well
// into its frames, is a closed launcher: the X errors of the requests still queued for it end
// nothing, and no "X Error" report from Xlib's own handler appears.
TEST_F(LauncherWindow, WindowDestroyedAtAnyMomentClosesTheLauncher) {
    LauncherRun f;
    for (const char* wait : {"", "sleep 0.05;", "sleep 0.2;", "sleep 0.6;", "sleep 2;"}) {
        const auto r = f.run({"--launcher", "--disc", f.disc.string()}, {"LNG_FORCE_USABLE_BOUNDS=1280x1024"},
                             std::string(wait) + " xdotool windowclose $W");
        EXPECT_EQ(r.exit_code, 0) << wait << r.err;
        EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << wait << r.out << r.err;
        EXPECT_EQ(r.err.find("X Error"), std::string::npos) << wait << r.err;
    }
}

// Without a disc PLAY is disabled: Enter prints the actions trace line, and hovering the button
// opens its tooltip (the reason texts are in the headless table) next to it.
TEST_F(LauncherWindow, DisabledPlayExplainsItself) {
    LauncherRun f;
    const fs::path trace = f.dir / "items.txt";
    const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                                          "LNG_ITEM_TRACE=" + trace.string(), "QVRB482_SETTINGS_ACTIONS_TRACE=1"};
    std::vector<std::string> first = env;
    first.push_back("LNG_SCRIPT=wait:2;shot:n.png;key:Return;wait:2;quit");
    const auto r = f.run({"--launcher"}, first);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("[qvrb482-trace] play backspace=0 enter=1 space=0 rehome=0 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" enabled=0 can_launch=0 bios_block=0 rom_present=0 rom_size=-- "), std::string::npos)
        << r.err;
    EXPECT_EQ(debugclient::count_of(r.err, "[qvrb482-trace] play "), 1u) << r.err;
    const Rect play = traced(trace, "play");
    ASSERT_GT(play.w, 0);
    EXPECT_EQ(play.enabled, 0);

    std::vector<std::string> second = env;
    second.push_back("LNG_SCRIPT=wait:2;click:" + std::to_string(play.x + play.w / 2) + "," +
                     std::to_string(play.y + play.h / 2) + ";wait:5;shot:t.png;quit");
    const auto hover = f.run({"--launcher"}, second);
    EXPECT_EQ(hover.exit_code, 0) << hover.err;
    const Picture before(f.dir / "n.png"), after(f.dir / "t.png");
    ASSERT_TRUE(before.ok() && after.ok());
    // The tooltip changes pixels around the pointer, outside the button.
    int changed = 0;
    for (int y = std::max(0, play.y - 120); y < after.h; ++y)
        for (int x = std::max(0, play.x - 300); x < after.w; ++x) {
            const bool inside = x >= play.x && x < play.x + play.w && y >= play.y && y < play.y + play.h;
            if (!inside && std::memcmp(before.at(x, y), after.at(x, y), 3) != 0) ++changed;
        }
    EXPECT_GT(changed, 500);
}

// Before the window opens the disc is checked against the title: another title's disc is not
// shown (PLAY has no disc), this title's is; the refused one is named with the reason.
TEST_F(LauncherWindow, SetupChecksDropAnotherTitlesDisc) {
    LauncherRun f;
    const fs::path other = f.boot_disc("other.cue", "smoke", "SLUS_999.99");
    const fs::path trace = f.dir / "items.txt";
    for (const auto& [disc, enabled] : {std::pair{other, 0}, std::pair{f.disc, 1}}) {
        fs::remove(trace);
        const auto r = f.run({"--launcher", "--disc", disc.string()},
                             {"LNG_TEST_HIDDEN=1", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                              "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=wait:2;quit"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(traced(trace, "play").enabled, enabled) << disc << "\n" << r.err;
        const size_t note = (r.out + r.err).find("kestrivel: The disc other.cue was not used: This disc is "
                                                 "SLUS-99999. This build needs SLUS-00001.");
        EXPECT_EQ(note != std::string::npos, enabled == 0) << r.out << r.err;
    }
}

// A set of two discs: another title's disc handed over with --disc is named and set aside, and the
// set's own first disc plays (no setup); a roster disc whose file is empty is refused in the
// setup, which counts it as not located and lets nobody continue.
TEST_F(LauncherWindow, SetupNamesRefusedDiscsOfASet) {
    LauncherRun f;
    f.boot_disc("d1.cue", "smoke", "SLUS_000.01");
    f.boot_disc("d2.cue", "smoke", "SLUS_000.02");
    const fs::path other = f.boot_disc("other.cue", "smoke", "SLUS_999.99");
    testsupport::write_text(f.dir / "empty.iso", "");
    const fs::path trace = f.dir / "items.txt";
    struct Case {
        const char* discs;
        std::vector<std::string> args;
        const char* note;
        bool setup, play;
    } const cases[] = {
        {R"(["d1.cue", "d2.cue"])", {"--disc", other.string()},
         "kestrivel: The disc other.cue was not used: This disc is SLUS-99999. This build needs SLUS-00001, "
         "SLUS-00002.",
         false, true},
        {R"(["empty.iso", "d2.cue"])", {}, "kestrivel: The disc empty.iso was not used: the file is empty.", true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.discs);
        f.game_config("game.toml", "SLUS-00001",
                      std::string("discs = ") + c.discs + "\ndisc_serials = [\"SLUS-00001\", \"SLUS-00002\"]");
        fs::remove(trace);
        std::vector<std::string> args = {"--launcher"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = f.run(args, {"LNG_TEST_HIDDEN=1", "LNG_FORCE_USABLE_BOUNDS=1280x1024",
                                    "LNG_ITEM_TRACE=" + trace.string(), "LNG_SCRIPT=wait:2;quit"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE((r.out + r.err).find(c.note), std::string::npos) << r.out << r.err;
        EXPECT_EQ(traced(trace, "setup_heading").enabled, c.setup ? 1 : -1) << r.err;
        EXPECT_EQ(traced(trace, "setup_disc_refused").enabled, c.setup ? 1 : -1) << r.err;
        // A disc refused is not one that moved away.
        EXPECT_EQ(traced(trace, "setup_disc_gone").enabled, -1) << r.err;
        EXPECT_EQ(traced(trace, "play").enabled, c.play ? 1 : 0) << r.err;
    }
}

// LNG_SMOKE_FRAMES=3 draws three frames and closes the launcher on the fourth iteration: the
// script's fourth picture is never taken.
TEST_F(LauncherWindow, SmokeFramesCloseAfterThree) {
    LauncherRun f;
    const auto r =
        f.run({"--launcher", "--disc", f.disc.string()},
              {"LNG_SMOKE_FRAMES=3", "LNG_TEST_HIDDEN=1", "LNG_SCRIPT=shot:1.png;shot:2.png;shot:3.png;shot:4.png"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(f.dir / "3.png"));
    EXPECT_FALSE(fs::exists(f.dir / "4.png"));
}

TEST_F(LauncherWindow, TitleAndSizeOnTheDisplay) {
    LauncherRun f;
    const std::string probe = "xdotool getwindowname $W; xdotool getwindowgeometry $W | grep Geometry";
    struct Case {
        std::string bounds, ini, geometry;
    } const cases[] = {
        {"1366x728", "", "830x664"},
        {"1024x700", "", "820x636"},
        {"", "logical_width=150\nlogical_height=700\n", "1100x880"},
        {"", "logical_width=1280 \nlogical_height=700\n", "1280x700"},
        {"", "logical_width=1280x\nlogical_height=700\n", "1100x880"},
    };
    for (const Case& c : cases) {
        fs::remove(f.data / "launcher-window.ini");
        if (!c.ini.empty()) testsupport::write_text(f.data / "launcher-window.ini", c.ini);
        // The window stays until its title and size are read.
        std::vector<std::string> env = {"LNG_SCRIPT=await:" + f.probe_done().string() + ";quit"};
        if (!c.bounds.empty()) env.push_back("LNG_FORCE_USABLE_BOUNDS=" + c.bounds);
        const auto r = f.run({"--launcher"}, env, probe);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.probe.find("Demo - Launcher\n"), std::string::npos) << r.probe;
        EXPECT_NE(r.probe.find("Geometry: " + c.geometry + "\n"), std::string::npos) << c.bounds << c.ini << r.probe;
    }

    // A window left too narrow keeps the size remembered before.
    const std::string before = "logical_width=1000\nlogical_height=800\n";
    testsupport::write_text(f.data / "launcher-window.ini", before);
    const auto narrow = f.run({"--launcher"}, {"LNG_SCRIPT=size:160x600;wait:2;quit"});
    EXPECT_EQ(narrow.exit_code, 0) << narrow.err;
    EXPECT_EQ(testsupport::read_text(f.data / "launcher-window.ini"), before);
}

TEST_F(LauncherWindow, NetplayHandoffOpensNoWindow) {
    LauncherRun f;
    const fs::path record = f.dir / "match.json";
    testsupport::write_text(record, "{}");
    const auto r = f.run({"--launcher"}, {"DRAVIK_NETPLAY_LAUNCH=" + record.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::read_text(record.string() + ".status"),
              "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
              "update the game\"}\n");
    EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << r.out;
}

TEST_F(LauncherWindow, PickerSelfTestWithAStandInZenity) {
    LauncherRun f;
    const fs::path bin = f.dir / "bin";
    fs::create_directories(bin);
    testsupport::write_text(bin / "zenity", "#!/bin/sh\necho /x/game.cue\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
    for (const char* value : {"1", "False"}) {
        const auto r = f.run({"--launcher", "--headless", "--disc", f.disc.string()},
                             {path, std::string("DRAVIK_UI_PICKER_SELFTEST=") + value, "PSX_EXIT_AFTER_MS=300"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/x/game.cue]\n"
                             "[picker-selftest] builtin_fallback=no\n"),
                  std::string::npos)
            << value << r.out;
        EXPECT_EQ(r.err.find("[launcher] SDL runtime"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
    }
    const auto off = f.run({"--launcher"}, {path, "DRAVIK_UI_PICKER_SELFTEST=false", "LNG_SCRIPT=quit"});
    EXPECT_EQ(off.out.find("[picker-selftest]"), std::string::npos) << off.out;
    EXPECT_NE(off.err.find("[launcher] SDL runtime"), std::string::npos) << off.err;
}

TEST_F(LauncherWindow, SkippedUnlessForced) {
    LauncherRun f;
    const std::string disc = f.disc.string();
    struct Case {
        std::vector<std::string> args, env;
        bool shown;  // without --launcher
    } const cases[] = {
        {{}, {}, true},
        {{"--no-launcher"}, {}, false},
        {{"--headless"}, {}, false},
        {{}, {"PSX_NO_LAUNCHER=1"}, false},
        {{"--disc", disc}, {"PSX_GAME_MODE=1"}, false},
    };
    for (const Case& c : cases)
        for (const bool forced : {false, true}) {
            std::vector<std::string> args = c.args;
            if (forced) args.push_back("--launcher");
            if (c.env.empty() || c.env[0] != "PSX_GAME_MODE=1") {
                args.push_back("--disc");
                args.push_back(disc);
            }
            std::vector<std::string> env = c.env;
            for (const char* e : {"LNG_SCRIPT=quit", "PSX_EXIT_AFTER_MS=300", "LNG_TEST_HIDDEN=1"}) env.push_back(e);
            const auto r = f.run(args, env);
            EXPECT_EQ(r.err.find("[launcher] SDL runtime") != std::string::npos, forced || c.shown)
                << (args.empty() ? "" : args[0]) << (c.env.empty() ? "" : c.env[0]) << r.err;
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
}

TEST_F(LauncherWindow, SettingsGoThroughTheLauncherAndBack) {
    LauncherRun f;
    const fs::path toml = f.data / "settings.toml";
    const std::string before = "[controller]\np1_deadzone = 15728\n\n[video]\nvsync = \"adaptive\"\n";
    // The devices go to the launcher as sources and come back as the same texts.
    testsupport::write_text(toml, "[controller]\np1_deadzone = 15728\np1_device = \" Pad X \"\np2_device = \"mouse\"\n"
                                  "p2_mode = \"negcon\"\n\n[video]\nvsync = \"adaptive\"\n");
    const auto r = f.run({"--launcher"}, {"LNG_SCRIPT=quit"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("kestrivel: launcher closed; exiting.\n"), std::string::npos) << r.out;
    const std::string after = testsupport::read_text(toml);
    // 48 % shown, which the launcher's 5 % steps hold as 45 %.
    EXPECT_NE(after.find("p1_deadzone = 14745\n"), std::string::npos) << after;
    const size_t vsync = after.find("\nvsync ");
    ASSERT_NE(vsync, std::string::npos) << after;
    const std::string vsync_line = after.substr(vsync, after.find('\n', vsync + 1) - vsync);
    EXPECT_NE(vsync_line.find("= \"adaptive\""), std::string::npos) << after;
    EXPECT_NE(after.find("p1_device = \"Pad X\"\n"), std::string::npos) << after;
    EXPECT_NE(after.find("p2_device = \"mouse\"\n"), std::string::npos) << after;
    EXPECT_NE(after.find("p2_mode   = \"negcon\"\n"), std::string::npos) << after;

    // A launcher that returns without a choice (the picker self-test) saves nothing.
    testsupport::write_text(toml, before);
    const auto mtime = fs::last_write_time(toml);
    const fs::path bin = f.dir / "bin";
    fs::create_directories(bin);
    testsupport::write_text(bin / "zenity", "#!/bin/sh\necho /x/game.cue\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const auto self_test = f.run(
        {"--launcher", "--headless", "--disc", f.disc.string()},
        {"PATH=" + bin.string() + ":" + std::getenv("PATH"), "DRAVIK_UI_PICKER_SELFTEST=1", "PSX_EXIT_AFTER_MS=300"});
    EXPECT_EQ(self_test.exit_code, 0) << self_test.err;
    EXPECT_EQ(testsupport::read_text(toml), before);
    EXPECT_EQ(fs::last_write_time(toml), mtime);
}

// The shortcut pads go through the launcher: a pad code the player chose stays, a slot at 0 comes
// back as its default (the Select chord of rewind).
TEST_F(LauncherWindow, HotkeyPadsComeBackFromTheLauncher) {
    LauncherRun f;
    const fs::path toml = f.data / "settings.toml";
    testsupport::write_text(toml, "[hotkeys]\nrewind_pad = 0\nfast_forward_pad = 105\n");
    const auto r = f.run({"--launcher"}, {"LNG_SCRIPT=quit"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string after = testsupport::read_text(toml);
    EXPECT_NE(after.find("rewind_pad = 1272\n"), std::string::npos) << after;
    EXPECT_NE(after.find("fast_forward_pad = 105\n"), std::string::npos) << after;
}

// The title's languages are the launcher's list: the player's choice goes there as its position
// and comes back as the same language.
TEST_F(LauncherWindow, LanguageGoesThroughTheLauncherAndBack) {
    LauncherRun f;
    f.game_config("game.toml", "SLUS-00001",
                  "\n[localization]\ndefault = \"en\"\nlanguages = [{code = \"en\", label = \"English\"}, "
                  "{code = \"fr\", label = \"French\"}, {code = \"de\", label = \"German\"}]\n");
    const fs::path toml = f.data / "settings.toml";
    testsupport::write_text(toml, "[localization]\nlanguage = \"fr\"\n");
    const auto r = f.run({"--launcher"}, {"LNG_SCRIPT=quit"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string after = testsupport::read_text(toml);
    EXPECT_NE(after.find("language = \"fr\"\n"), std::string::npos) << after;
}

TEST_F(LauncherWindow, FirstRunAdoptsARetailBiosBesideTheProgram) {
    LauncherRun f;
    // A program folder that can build BIOS modules, and the expected image in its bios/ folder.
    fs::create_directories(f.dir / "overlay_toolchain");
    testsupport::write_text(f.dir / "overlay_toolchain" / "bios_module_build.py", "");
    testsupport::write_text(f.dir / "overlay_toolchain" / "kestrivel-bios", "");
    testsupport::write_text(f.dir / "overlay_toolchain" / "compiler.txt", "/bin/sh\n");
    fs::create_directories(f.dir / "bios");
    const fs::path image = f.dir / "bios" / "SCPH1001.BIN";
    testsupport::write_file(image, testsupport::crc_forced_bytes(524288, 0x37157331u));
    const fs::path cfg = f.data / "bios.cfg";

    const auto first = f.run({"--launcher"}, {"LNG_SCRIPT=quit"});
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.err.find("kestrivel: setup adopted retail BIOS " + fs::weakly_canonical(image).string() + "\n"),
              std::string::npos)
        << first.err;
    ASSERT_TRUE(fs::exists(cfg));
    EXPECT_NE(testsupport::read_text(cfg).find("SCPH1001.BIN"), std::string::npos) << testsupport::read_text(cfg);

    // An empty bios.cfg is a choice already made: nothing is adopted.
    testsupport::write_text(cfg, "");
    const auto again = f.run({"--launcher"}, {"LNG_SCRIPT=quit"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err.find("adopted retail BIOS"), std::string::npos) << again.err;
    EXPECT_EQ(testsupport::read_text(cfg), "");
}

// The extra player settings of settings.toml take effect at start; an invalid value ("FXAA" is
// not one of the choices) is skipped.
TEST(PlayerSettingsAtStart, ExtraKeysApplyWhenValid) {
    LauncherRun f;
    const fs::path bars = f.boot_disc("bars.cue", "frame_bars");
    testsupport::write_text(f.data / "settings.toml",
                            "[video]\ndithering = \"fine\"\nantialiasing_mode = \"FXAA\"\n"
                            "match_display_max_lines = 120\nfmv_chroma_smoothing = true\nanisotropic_filtering = 8\n");
    debugclient::ProgramRun run({f.exe.string(), "--headless-opengl", "--no-launcher", "--data-dir", f.data.string(),
                                 "--game", f.game.string(), "--disc", bars.string()},
                                f.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"}));
    ASSERT_TRUE(run.listening()) << run.finish().output;
    debugclient::wait_frame(run.port(), 5, 5000);
    const std::string dithering = run.request(R"({"cmd":"dithering","id":1})");
    EXPECT_NE(dithering.find("\"mode\":2"), std::string::npos) << dithering;
    const std::string aa = run.request(R"({"cmd":"post_aa","id":2})");
    EXPECT_NE(aa.find("\"mode\":0"), std::string::npos) << aa;
    // The movie and texture rows of the Settings view reach the renderer.
    const std::string chroma = run.request(R"({"cmd":"fmv_chroma","id":3})");
    EXPECT_NE(chroma.find("\"on\":1"), std::string::npos) << chroma;
    const std::string lod = run.request(R"({"cmd":"texture_lod","id":4})");
    EXPECT_NE(lod.find("\"aniso\":8"), std::string::npos) << lod;
    run.finish();
}

}  // namespace
