// The launcher window on the harness's synthetic game under Xvfb (one 1280x1024 screen): the mod
// commit job with its progress modal and close-when-done, commit failures landing in the Mods
// view, the frame's top-right buttons and view changes, the netplay footer's two layouts, the
// automatch label's colour emoji and gamepad navigation on a virtual pad.
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "private_env.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
    bool found() const { return enabled >= 0; }
};

struct Picture {
    int w = 0, h = 0, n = 0;
    unsigned char* px = nullptr;
    explicit Picture(const fs::path& path) { px = stbi_load(path.c_str(), &w, &h, &n, 3); }
    ~Picture() { stbi_image_free(px); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool ok() const { return px != nullptr; }
    const unsigned char* at(int x, int y) const { return px + (size_t(y) * size_t(w) + size_t(x)) * 3; }
};

struct Harness {
    testsupport::TempDir dir;
    fs::path disc = dir / "game.cue";
    fs::path trace = dir / "items.txt";
    // The launcher keeps files beside its program (the remembered ROM of a cartridge console): the
    // harness runs from a link in dir, with the assets it finds there, so the build's folder stays
    // as it was.
    fs::path program = dir / "launcher_harness";
    Harness() {
        testsupport::write_text(disc, "FILE \"game.bin\" BINARY\n");
        std::error_code ec;
        fs::create_hard_link(KESTRIVEL_HARNESS, program, ec);
        if (ec) fs::copy_file(KESTRIVEL_HARNESS, program);
        fs::create_directory_symlink(fs::path(KESTRIVEL_HARNESS).parent_path() / "assets", dir / "assets");
    }

    struct Result {
        int exit_code = -1;
        std::string out, err;
    };

    // Runs the harness on its own Xvfb screen; probe (shell text) runs beside it with $W the window
    // and $p the harness's process.
    Result run(const std::vector<std::string>& env, const std::string& probe = "") const {
        fs::remove(trace);
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env";
        for (const std::string& e : env) cmd += " " + shell_quote(e);
        cmd += " LNG_FORCE_USABLE_BOUNDS=1280x1024 LNG_ITEM_TRACE=" + shell_quote(trace.string());
        cmd += " " + shell_quote(program.string()) + " " + shell_quote(disc.string());
        cmd += " >" + shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) + " &\np=$!\n";
        if (!probe.empty())
            cmd += "W=$(timeout " + testsupport::scaled_seconds(20) +
                   " xdotool search --sync --name '^Harness$' | head -1)\n(" + probe + ") >" +
                   shell_quote((dir / "probe.txt").string()) + " 2>&1\n";
        cmd += "wait $p\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = testsupport::private_env_entries(dir.path());
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24", {"sh", (dir / "run.sh").string()}), o);
        Result r;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        if (fs::exists(dir / "rc.txt")) r.exit_code = std::atoi(testsupport::read_text(dir / "rc.txt").c_str());
        return r;
    }

    Rect item(const std::string& name) const {
        Rect r;
        if (!fs::exists(trace)) return r;
        const std::string text = testsupport::read_text(trace);
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = std::min(text.find('\n', at), text.size());
            char n[96] = "";
            Rect c;
            if (std::sscanf(text.substr(at, end - at).c_str(), "%95s %d %d %d %d %d", n, &c.x, &c.y, &c.w, &c.h,
                            &c.enabled) == 6 &&
                n == name)
                r = c;
            at = end + 1;
        }
        return r;
    }
    std::string items() const { return fs::exists(trace) ? testsupport::read_text(trace) : std::string(); }
};

class LauncherHarness : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not available";
    }
};

std::string script(const std::string& s) { return "LNG_SCRIPT=" + s; }

}  // namespace

// A provider that reports progress: the job starts by itself for the chosen disc, the modal's bar
// moves between two pictures while the reports are 1.5, -0.2 and NaN (no fraction), and a quit
// meanwhile (script or window close) waits for the job: its next report answers 0 and the
// launcher ends closed after the join.
TEST_F(LauncherHarness, CommitJobProgressAndCloseWhenDone) {
    Harness h;
    const auto r = h.run(
        {"LNG_HARNESS_MODS=progress", "LNG_TEST_HIDDEN=1", script("wait:8;shot:p1.png;wait:12;shot:p2.png;quit")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("{\"call\":\"prepare\",\"launch_after\":0}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"call\":\"commit_progress\",\"path\":\"" + h.disc.string() + "\"}"), std::string::npos);
    const size_t stop = r.out.find("\"returned\":0}");
    ASSERT_NE(stop, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"returned\":", stop + 10), std::string::npos) << "reports after the stop";
    EXPECT_NE(r.out.find("launcher result 1\n", stop), std::string::npos) << r.out;

    const Rect bar = h.item("commit_progress");
    ASSERT_TRUE(bar.found()) << h.items();
    EXPECT_FALSE(h.item("play").found());  // the modal replaces the frame
    const Picture a(h.dir / "p1.png"), b(h.dir / "p2.png");
    ASSERT_TRUE(a.ok() && b.ok());
    // The modal's height changes once it is closing, so the bar is looked for near its last place.
    int moved = 0;
    for (int y = std::max(0, bar.y - 40); y < std::min(a.h, bar.y + 40); ++y)
        for (int x = bar.x; x < bar.x + bar.w; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++moved;
    EXPECT_GT(moved, 200);

    const auto closed = h.run({"LNG_HARNESS_MODS=progress"}, "sleep 1; xdotool windowclose $W");
    EXPECT_EQ(closed.exit_code, 0) << closed.err;
    const size_t stop2 = closed.out.find("\"returned\":0}");
    ASSERT_NE(stop2, std::string::npos) << closed.out;
    EXPECT_NE(closed.out.find("launcher result 1\n", stop2), std::string::npos) << closed.out;
}

// Commit failures end the launch and open the Mods view with PLAY back: a synchronous commit that
// answers 0 (its error text empty), and a progress commit that throws without a message.
TEST_F(LauncherHarness, CommitFailuresOpenTheModsView) {
    Harness h;
    const auto sync = h.run(
        {"LNG_HARNESS_MODS=sync_fail", "LNG_TEST_HIDDEN=1", script("wait:3;key:Backspace;key:Space;wait:6;quit")});
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_NE(sync.out.find("{\"call\":\"commit\",\"path\":\"" + h.disc.string() + "\"}\n{\"call\":\"error\"}"),
              std::string::npos)
        << sync.out;
    EXPECT_NE(sync.out.find("launcher result 1\n"), std::string::npos);
    EXPECT_TRUE(h.item("view_4").found()) << h.items();
    EXPECT_EQ(h.item("play").enabled, 1) << h.items();

    const auto thrown = h.run({"LNG_HARNESS_MODS=progress_throw", "LNG_TEST_HIDDEN=1", script("wait:10;quit")});
    EXPECT_EQ(thrown.exit_code, 0) << thrown.err;
    EXPECT_NE(thrown.out.find("commit_progress"), std::string::npos) << thrown.out;
    EXPECT_TRUE(h.item("view_4").found()) << h.items();
    EXPECT_EQ(h.item("play").enabled, 1);
}

// The top-right buttons: Settings alone without a provider; with a provider, assist tools and
// credits four buttons 110 wide, 6 apart, ending at the content's right edge (where PLAY ends).
TEST_F(LauncherHarness, TopRightButtons) {
    Harness h;
    h.run({"LNG_TEST_HIDDEN=1", script("wait:2;quit")});
    const Rect play = h.item("play"), settings = h.item("settings");
    ASSERT_TRUE(play.found() && settings.found()) << h.items();
    const int right = play.x + play.w;
    EXPECT_EQ(settings.x + settings.w, right);
    EXPECT_FALSE(h.item("mods").found());
    EXPECT_FALSE(h.item("assist_tools").found());
    EXPECT_FALSE(h.item("credits").found());

    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=sync_ok", "LNG_HARNESS_ASSIST=1", "LNG_HARNESS_CREDITS=Us",
           script("wait:2;quit")});
    const char* const names[] = {"settings", "mods", "assist_tools", "credits"};
    for (int i = 0; i < 4; ++i) {
        const Rect b = h.item(names[i]);
        ASSERT_TRUE(b.found()) << names[i] << h.items();
        EXPECT_EQ(b.x, right - (3 * 6 + 4 * 110) + i * 116) << names[i];
        EXPECT_EQ(b.w, 110);
        EXPECT_EQ(b.h, 34);
    }
}

// "< Back" goes to the netplay mode page from the Netplay view and to the dashboard from the
// others; a lobby reported by the netplay table opens the Lobby view, and leaving it (no lobby)
// goes back to Netplay.
TEST_F(LauncherHarness, ViewChanges) {
    Harness h;
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_NETPLAY=table", script("view:netplay;wait:2;quit")});
    const Rect back = h.item("back");
    ASSERT_TRUE(back.found()) << h.items();
    const std::string click = "click:" + std::to_string(back.x + back.w / 2) + "," + std::to_string(back.y + 10);
    struct Case {
        const char* view;
        const char* expect;
    } const cases[] = {{"netplay", "view_8"}, {"settings", "view_0"}, {"mods", "view_0"}};
    for (const Case& c : cases) {
        h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_NETPLAY=table", "LNG_HARNESS_MODS=sync_ok", "LNG_HARNESS_PLAYER_NAME=Ann",
               script(std::string("view:") + c.view + ";wait:2;" + click + ";wait:3;quit")});
        EXPECT_TRUE(h.item(c.expect).found()) << c.view << h.items();
    }
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_NETPLAY=table", "LNG_HARNESS_IN_LOBBY=1", script("wait:2;quit")});
    EXPECT_TRUE(h.item("view_7").found()) << h.items();
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_NETPLAY=table", script("view:lobby;wait:2;quit")});
    EXPECT_TRUE(h.item("view_3").found()) << h.items();
}

// The Netplay footer: below 708 pixels of width one "Actions" menu, from 708 the row of four; the
// automatch button queued for 125 s draws its lightning as a colour sprite.
TEST_F(LauncherHarness, NetplayFooterLayouts) {
    Harness h;
    h.run({"LNG_TEST_HIDDEN=1", script("wait:2;quit")});
    const Rect play = h.item("play"), skip = h.item("skip_launcher");
    ASSERT_TRUE(play.found() && skip.found()) << h.items();
    const int width = play.x + play.w - skip.x;  // the footer's width in a 1100-wide window
    for (const int w : {707, 708}) {
        const std::string size = "size:" + std::to_string(1100 - (width - w)) + "x880";
        h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_NETPLAY=table", "LNG_HARNESS_AUTOMATCH_STATE=1",
               "LNG_HARNESS_QUEUED_SECS=125", "LNG_HARNESS_POOL=2",
               script("view:netplay;" + size + ";wait:4;shot:n.png;quit")});
        EXPECT_EQ(h.item("actions").found(), w == 707) << w << h.items();
        EXPECT_EQ(h.item("host_lobby").found(), w == 708) << w;
        EXPECT_EQ(h.item("automatch").found(), w == 708) << w;
    }
    const Rect am = h.item("automatch");
    const Picture p(h.dir / "n.png");
    ASSERT_TRUE(p.ok());
    int warm = 0;
    for (int y = am.y; y < am.y + am.h; ++y)
        for (int x = am.x; x < am.x + am.w; ++x) {
            const unsigned char* c = p.at(x, y);
            if (c[0] > 200 && c[1] > 120 && c[2] < 100) ++warm;
        }
    EXPECT_GT(warm, 10) << "no saturated yellow in the automatch button";
}

// Gamepad navigation on a virtual pad: the focus shows on PLAY from the start, and a stick pushed
// before any button moves nothing; a button held when navigation turns on does nothing until
// released; the d-pad then moves the cursor.
TEST_F(LauncherHarness, GamepadNavigation) {
    Harness h;
    h.run({"LNG_TEST_HIDDEN=1", "LNG_TEST_VPADS=1", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
           "LNG_HARNESS_MODS=sync_ok", script("wait:3;vpadaxis:0,1,32767;wait:6;vpadaxis:0,1,0;wait:3;quit")});
    EXPECT_NE(h.items().find("\nnav_play "), std::string::npos) << h.items();

    const auto held = h.run({"LNG_TEST_HIDDEN=1", "LNG_TEST_VPADS=1", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
                             "LNG_HARNESS_MODS=sync_ok", script("wait:3;vpadbutton:0,0,1;wait:8;quit")});
    EXPECT_EQ(held.out.find("\"call\":\"commit\""), std::string::npos) << "A held at the switch pressed PLAY";
    EXPECT_NE(held.out.find("launcher result 1\n"), std::string::npos) << held.out;

    h.run({"LNG_TEST_HIDDEN=1", "LNG_TEST_VPADS=1", "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
           "LNG_HARNESS_MODS=sync_ok",
           script("wait:3;vpadbutton:0,0,1;wait:3;vpadbutton:0,0,0;wait:3;vpadbutton:0,11,1;wait:3;"
                  "vpadbutton:0,11,0;wait:3;quit")});
    EXPECT_NE(h.items().find("nav_"), std::string::npos) << h.items();
    EXPECT_EQ(h.items().find("\nnav_play "), std::string::npos) << h.items();
}

namespace {

// The provider calls the harness logged, one JSON line each, of the given call name.
std::vector<std::string> calls(const std::string& out, const std::string& name) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        if (line.find("\"call\":\"" + name + "\"") != std::string::npos) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string click_at(const Rect& r) { return "click:" + std::to_string(r.x + r.w / 2) + "," + std::to_string(r.y + r.h / 2); }

}  // namespace

// Settings → Display: opening it switches the resolution package on at 1x and the filtering
// package on, which reads "Faithful"; "Best" writes the 15 options then the 4 switches in table
// order and reads "Best"; a refused write stops there with the provider's text.
TEST_F(LauncherHarness, PicturePresets) {
    Harness h;
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features"};
    auto with = [&](std::vector<std::string> env, const std::string& s) {
        env.insert(env.end(), base.begin(), base.end());
        env.push_back(script(s));
        return env;
    };
    h.run(with({}, "view:settings;wait:4;quit"));
    const Rect display = h.item("settings_tab_display");
    ASSERT_TRUE(display.found()) << h.items();
    const std::string open = "view:settings;wait:4;" + click_at(display) + ";wait:4;";
    auto r = h.run(with({}, open + "quit"));
    EXPECT_TRUE(h.item("preset_Faithful").found()) << h.items();
    const auto opened = calls(r.out, "feature_set_option");
    ASSERT_EQ(opened.size(), 1u) << r.out;
    EXPECT_NE(opened[0].find("\"key\":\"resolution\",\"value\":\"1x\""), std::string::npos);
    EXPECT_EQ(calls(r.out, "feature_enable").size(), 2u) << r.out;
    const Rect best = h.item("preset_best");
    ASSERT_EQ(best.enabled, 1);

    r = h.run(with({}, open + click_at(best) + ";wait:4;quit"));
    EXPECT_TRUE(h.item("preset_Best").found()) << h.items();
    const auto sets = calls(r.out, "feature_set_option");
    ASSERT_EQ(sets.size(), 16u) << r.out;
    EXPECT_NE(sets[1].find("\"key\":\"resolution\",\"value\":\"4x\""), std::string::npos) << sets[1];
    EXPECT_NE(sets[7].find("\"key\":\"video.antialiasing_mode\",\"value\":\"fxaa_hq\""), std::string::npos) << sets[7];
    EXPECT_NE(sets[15].find("\"key\":\"video.supersample\",\"value\":\"1\""), std::string::npos) << sets[15];
    const auto enables = calls(r.out, "feature_enable");
    ASSERT_EQ(enables.size(), 6u) << r.out;
    EXPECT_NE(enables[4].find("psx.enhancement.pgxp\",\"feature\":\"pgxp\",\"enabled\":0"), std::string::npos);
    EXPECT_GT(r.out.find(enables[5]), r.out.find(sets[15]));  // switches after the options

    r = h.run(with({"LNG_HARNESS_REFUSE=video.dithering"}, open + click_at(best) + ";wait:4;quit"));
    EXPECT_EQ(calls(r.out, "feature_set_option").size(), 1u + 8u) << r.out;
    EXPECT_EQ(calls(r.out, "feature_enable").size(), 2u) << r.out;
    EXPECT_TRUE(h.item("preset_Custom").found()) << h.items();
}

// Switching on a feature with two required files without paths asks for them in turn: the first
// pick is stored, a cancel of the second stores nothing; the pickers offer exactly "*.a" and "*.b"
// from the pattern text ",*.a,,*.b".
TEST_F(LauncherHarness, FeatureSwitchAsksForMissingFiles) {
    Harness h;
    const fs::path bin = h.dir / "bin";
    fs::create_directories(bin);
    testsupport::write_text(bin / "zenity",
                            "#!/bin/sh\necho \"$@\" >>\"" + (h.dir / "zenity.txt").string() + "\"\n"
                            "n=$(wc -l <\"" + (h.dir / "zenity.txt").string() + "\")\n"
                            "[ \"$n\" -eq 1 ] && { echo /data/one.a; exit 0; }\nexit 1\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string path = "PATH=" + bin.string() + ":" + std::getenv("PATH");
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", path, script("view:settings;wait:4;quit")});
    const Rect sw = h.item("switch_psx.feature.rewind");
    ASSERT_EQ(sw.enabled, 1) << h.items();
    const auto r = h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", path,
                          script("view:settings;wait:4;" + click_at(sw) + ";wait:4;quit")});
    const auto enables = calls(r.out, "feature_enable");
    ASSERT_EQ(enables.size(), 1u) << r.out;
    EXPECT_NE(enables[0].find("psx.feature.rewind"), std::string::npos);
    const auto sets = calls(r.out, "feature_resource_set_path");
    ASSERT_EQ(sets.size(), 1u) << r.out;
    EXPECT_NE(sets[0].find("\"resource\":\"file0\",\"path\":\"/data/one.a\""), std::string::npos) << sets[0];
    const std::string asked = testsupport::read_text(h.dir / "zenity.txt");
    EXPECT_NE(asked.find("--title=First file"), std::string::npos) << asked;
    EXPECT_NE(asked.find("--title=Second file"), std::string::npos) << asked;
    EXPECT_NE(asked.find("--file-filter= *.a *.b\n"), std::string::npos) << asked;
}

// Installed packages: one version shows no version combo, two show it; "Remove" on index 0 asks,
// removes that package and keeps the selection at 0.
TEST_F(LauncherHarness, ModPackagesPage) {
    Harness h;
    const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features"};
    auto with = [&](const std::string& s) {
        std::vector<std::string> e = env;
        e.push_back(script(s));
        return e;
    };
    h.run(with("view:mods;wait:3;quit"));
    const Rect packages = h.item("mods_page_packages");
    ASSERT_TRUE(packages.found()) << h.items();
    const std::string open = "view:mods;mod-select:0;wait:3;" + click_at(packages) + ";wait:3;";
    h.run(with(open + "quit"));
    EXPECT_TRUE(h.item("mod_detail_0").found()) << h.items();
    EXPECT_FALSE(h.item("mod_version").found());
    const Rect remove = h.item("mod_remove");
    ASSERT_TRUE(remove.found());
    h.run(with("view:mods;mod-select:1;wait:3;" + click_at(packages) + ";wait:3;quit"));
    EXPECT_TRUE(h.item("mod_detail_1").found());
    EXPECT_TRUE(h.item("mod_version").found());

    h.run(with(open + click_at(remove) + ";wait:3;quit"));
    const Rect confirm = h.item("mod_remove_confirm");
    ASSERT_TRUE(confirm.found()) << h.items();
    const auto r = h.run(with(open + click_at(remove) + ";wait:3;" + click_at(confirm) + ";wait:3;quit"));
    const auto removed = calls(r.out, "remove");
    ASSERT_EQ(removed.size(), 1u) << r.out;
    EXPECT_NE(removed[0].find("\"package\":\"pkg.one\""), std::string::npos);
    EXPECT_TRUE(h.item("mod_detail_0").found()) << h.items();
    EXPECT_FALSE(h.item("mod_package_1").found());
}

// Features page: only the Settings packages gives an empty list; "Disable all" never touches
// them; a third refused switch re-enables the first two in reverse; "PGXP" finds "pgxp".
TEST_F(LauncherHarness, ModFeaturesPage) {
    Harness h;
    auto r = h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", script("view:mods;wait:3;quit")});
    EXPECT_TRUE(h.item("mod_no_features").found()) << h.items();
    EXPECT_TRUE(h.item("mod_no_feature_detail").found());
    const Rect disable = h.item("mod_disable_all");
    ASSERT_TRUE(disable.found());
    r = h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features",
               script("view:mods;wait:3;" + click_at(disable) + ";wait:3;quit")});
    EXPECT_TRUE(calls(r.out, "feature_enable").empty()) << r.out;
    EXPECT_TRUE(h.item("mod_status_shown").found());

    const std::vector<std::string> extra = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features",
                                            "LNG_HARNESS_EXTRA_FEATURES=1", "LNG_HARNESS_REFUSE_ENABLE=pgxp"};
    auto with = [&](const std::string& s) {
        std::vector<std::string> e = extra;
        e.push_back(script(s));
        return e;
    };
    r = h.run(with("view:mods;wait:3;" + click_at(disable) + ";wait:3;quit"));
    const auto enables = calls(r.out, "feature_enable");
    ASSERT_EQ(enables.size(), 5u) << r.out;
    EXPECT_NE(enables[0].find("\"feature\":\"a\",\"enabled\":0"), std::string::npos) << enables[0];
    EXPECT_NE(enables[1].find("\"feature\":\"b\",\"enabled\":0"), std::string::npos) << enables[1];
    EXPECT_NE(enables[2].find("\"feature\":\"pgxp\",\"enabled\":0"), std::string::npos) << enables[2];
    EXPECT_NE(enables[3].find("\"feature\":\"b\",\"enabled\":1"), std::string::npos) << enables[3];
    EXPECT_NE(enables[4].find("\"feature\":\"a\",\"enabled\":1"), std::string::npos) << enables[4];

    h.run(with("view:mods;wait:3;quit"));
    EXPECT_TRUE(h.item("mod_feature_a").found()) << h.items();
    const Rect search_at = h.item("mod_disable_all");
    const std::string search = "click:" + std::to_string(search_at.x + search_at.w + 150) + "," +
                               std::to_string(search_at.y + search_at.h / 2);
    h.run(with("view:mods;wait:3;" + search + ";wait:2;text:PGXP;wait:3;quit"));
    EXPECT_TRUE(h.item("mod_feature_pgxp").found()) << h.items();
    EXPECT_FALSE(h.item("mod_feature_a").found());
}

// "Open folder" on a chosen folder hands its file URL to the desktop opener (a stand-in xdg-open).
TEST_F(LauncherHarness, OpenFolderHandsAFileUrlToTheDesktop) {
    Harness h;
    const fs::path bin = h.dir / "bin";
    fs::create_directories(bin);
    fs::create_directories(h.dir / "My Pack");
    testsupport::write_text(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >>\"" + (h.dir / "opened.txt").string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", "LNG_HARNESS_EXTRA_FEATURES=1",
                                          "LNG_HARNESS_FOLDER=" + (h.dir / "My Pack").string(),
                                          "PATH=" + bin.string() + ":" + std::getenv("PATH")};
    auto with = [&](const std::string& s) {
        std::vector<std::string> e = env;
        e.push_back(script(s));
        return e;
    };
    h.run(with("view:mods;wait:3;quit"));
    const Rect open = h.item("open_folder_pack");
    ASSERT_TRUE(open.found()) << h.items();
    h.run(with("view:mods;wait:3;" + click_at(open) + ";wait:10;quit"));
    std::string opened;
    for (int i = 0; i < 50 && !fs::exists(h.dir / "opened.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(h.dir / "opened.txt")) opened = testsupport::read_text(h.dir / "opened.txt");
    EXPECT_EQ(opened, "file://" + (h.dir / "My").string() + "%20Pack\n");
}

// Internal resolution: an old value "1080p" is the only old form listed, "6x" labelled Sharp reads
// "Sharp (1440p)" and "5x" gets its height.
TEST_F(LauncherHarness, InternalResolutionChoices) {
    Harness h;
    const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", "LNG_HARNESS_IR_ON=1"};
    auto with = [&](const std::string& s) {
        std::vector<std::string> e = env;
        e.push_back(script(s));
        return e;
    };
    h.run(with("view:settings;wait:4;quit"));
    const Rect display = h.item("settings_tab_display");
    ASSERT_TRUE(display.found());
    const std::string open = "view:settings;wait:4;" + click_at(display) + ";wait:4;";
    h.run(with(open + "quit"));
    const Rect combo = h.item("psx_internal_resolution");
    ASSERT_EQ(combo.enabled, 1) << h.items();
    h.run(with(open + "click:700,700;wait:2;" + click_at(combo) + ";wait:4;quit"));
    EXPECT_TRUE(h.item("ir_choice_1080p").found()) << h.items();
    EXPECT_TRUE(h.item("ir_choice_Sharp_(1440p)").found());
    EXPECT_TRUE(h.item("ir_choice_5x_(1080p)").found());
    EXPECT_TRUE(h.item("ir_choice_2x").found());
    EXPECT_FALSE(h.item("ir_choice_720p").found());
}

namespace {

// Writes a netplay fixture beside the harness run and names it in the environment.
std::vector<std::string> netplay_env(const Harness& h, const std::string& fixture, std::vector<std::string> more = {}) {
    testsupport::write_text(h.dir / "netplay.json", fixture);
    more.push_back("LNG_HARNESS_NETPLAY=table");
    more.push_back("LNG_HARNESS_NETPLAY_FIXTURE=" + (h.dir / "netplay.json").string());
    more.push_back("LNG_TEST_HIDDEN=1");
    return more;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The mode page's Online card by the sign-in state: without account slots it is enabled (sign-in
// unavailable) or, without connect, disabled; a saved sign-in still being checked keeps it disabled
// until the pages' clock passes 5 s; Online while signed out opens the sign-in page, LAN the list.
TEST_F(LauncherHarness, NetplayModePageCards) {
    Harness h;
    struct Case {
        const char* fixture;
        const char* steps;
        int online_enabled;
    } const cases[] = {
        {"{}", "", 1},
        {"{\"absent\":[\"connect\"]}", "", 0},
        {"{\"account_state\":1}", "", 0},
        {"{\"account_state\":1}", "npclock:6;wait:2;", 1},
    };
    for (const Case& c : cases) {
        h.run(netplay_env(h, c.fixture, {"LNG_HARNESS_PLAYER_NAME=Ann",
                                         script(std::string("view:netplay_mode;wait:2;") + c.steps + "quit")}));
        const Rect online = h.item("online_card");
        ASSERT_TRUE(online.found()) << c.fixture << h.items();
        EXPECT_EQ(online.enabled, c.online_enabled) << c.fixture << " " << c.steps;
    }
    h.run(netplay_env(h, "{\"account_state\":0}", {script("view:netplay_mode;wait:2;quit")}));
    const Rect online = h.item("online_card"), lan = h.item("lan");
    ASSERT_TRUE(online.found() && lan.found()) << h.items();
    h.run(netplay_env(h, "{\"account_state\":0}", {script("view:netplay_mode;wait:2;" + click_at(online) + ";wait:3;quit")}));
    EXPECT_TRUE(h.item("view_9").found()) << h.items();
    h.run(netplay_env(h, "{\"account_state\":0}", {"LNG_HARNESS_PLAYER_NAME=Ann",
                                                  script("view:netplay_mode;wait:2;" + click_at(lan) + ";wait:3;quit")}));
    EXPECT_TRUE(h.item("view_3").found()) << h.items();
}

// Hosting a LAN room: with no name the Player Name modal comes first and Cancel returns to the
// dashboard; Create Lobby stays disabled for the ports "0", "65536", "7a" and "" and is enabled for
// "7777"; one local address is a read-only field, two a combo; Create opens the room, whose
// settings file holds exactly the three lines. Create binds the port it opens, so the room goes on
// a port no other test process holds: the LAN tests of any tree on this machine open theirs on 7777.
TEST_F(LauncherHarness, NetplayHostLobby) {
    Harness h;
    h.run(netplay_env(h, "{}", {script("view:netplay;wait:3;quit")}));
    const Rect cancel = h.item("player_name_cancel");
    ASSERT_TRUE(cancel.found()) << h.items();
    h.run(netplay_env(h, "{}", {script("view:netplay;wait:3;" + click_at(cancel) + ";wait:3;quit")}));
    EXPECT_TRUE(h.item("view_0").found()) << h.items();

    h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script("view:netplay_mode;wait:3;quit")}));
    const Rect lan = h.item("lan");
    ASSERT_TRUE(lan.found()) << h.items();
    const std::string list = "view:netplay_mode;wait:3;" + click_at(lan) + ";wait:3;";
    h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script(list + "quit")}));
    const Rect host = h.item("host_lobby");
    ASSERT_TRUE(host.found()) << h.items();
    const std::string open = list + click_at(host) + ";wait:3;";
    h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script(open + "quit")}));
    const Rect port = h.item("host_port");
    ASSERT_TRUE(port.found()) << h.items();
    EXPECT_TRUE(h.item("host_ip_field").found()) << h.items();
    const std::string clear = click_at(port) + ";key:End;key:Backspace;key:Backspace;key:Backspace;key:Backspace;";
    // The port field takes digits only, so "7a" comes from the network settings file.
    for (const char* typed : {"0", "65536", "7a", "", "7777"}) {
        const bool from_file = std::string(typed) == "7a";
        const std::string text = *typed && !from_file ? std::string("text:") + typed + ";" : std::string();
        if (from_file) {
            fs::create_directories(h.dir / "saves/netplay");
            testsupport::write_text(h.dir / "saves/netplay/network settings", "preferred_port=7a\n");
        }
        h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann",
                                    script(open + (from_file ? std::string() : clear) + text + "wait:2;quit")}));
        fs::remove(h.dir / "saves/netplay/network settings");
        const Rect create = h.item("host_create");
        ASSERT_TRUE(create.found()) << typed << h.items();
        EXPECT_EQ(create.enabled, std::string(typed) == "7777" ? 1 : 0) << "port \"" << typed << "\"";
    }
    h.run(netplay_env(h,
                      "{\"local_addresses\":[{\"address\":\"127.0.0.1\",\"adapter\":\"lo\"},"
                      "{\"address\":\"127.0.0.2\",\"adapter\":\"lo2\"}]}",
                      {"LNG_HARNESS_PLAYER_NAME=Ann", script(open + "quit")}));
    EXPECT_TRUE(h.item("host_ip_combo").found()) << h.items();

    h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script(open + "quit")}));
    const Rect create = h.item("host_create");
    ASSERT_TRUE(create.found());
    const std::string room_port = std::to_string(debugclient::free_port());
    const std::string typed = open + clear + "text:" + room_port + ";wait:2;";
    const auto made =
        h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script(typed + click_at(create) + ";wait:4;quit")}));
    EXPECT_NE(made.out.find("\"call\":\"create\""), std::string::npos) << made.out << h.items();
    EXPECT_NE(made.out.find("\"endpoint\":\"127.0.0.1:" + room_port + "\""), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("\"lan\":1"), std::string::npos);
    EXPECT_TRUE(h.item("view_7").found()) << h.items();
    EXPECT_TRUE(h.item("lobby_players_heading").found());
    EXPECT_EQ(testsupport::read_text(h.dir / "saves/netplay/network settings"),
              "lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=" + room_port + "\n");
}

// The lobby list: a locked lobby's double click opens the password modal without a join; an
// unknown error code is read and cleared once; the players-online panel needs 880 pixels.
TEST_F(LauncherHarness, NetplayLobbyList) {
    Harness h;
    const std::string lobbies =
        "\"lobbies\":[{\"id\":\"lan:127.0.0.1:7777\",\"name\":\"Open\",\"rtt\":-1},"
        "{\"id\":\"abc\",\"name\":\"Shut\",\"locked\":1,\"rtt\":20},"
        "{\"id\":\"far\",\"name\":\"Far\",\"rtt\":35,\"rtt_estimated\":1}]";
    h.run(netplay_env(h, "{" + lobbies + "}", {"LNG_HARNESS_PLAYER_NAME=Ann", script("view:netplay;wait:3;quit")}));
    const Rect locked = h.item("lobby_row_1");
    ASSERT_TRUE(locked.found()) << h.items();
    // Unknown ("—") and estimated ("~35 ms") latencies are muted; a measured one is not.
    for (const auto& [row, normal] : {std::pair{0, 0}, {1, 1}, {2, 0}}) {
        const Rect latency = h.item("lobby_latency_" + std::to_string(row));
        ASSERT_TRUE(latency.found()) << h.items();
        EXPECT_EQ(latency.enabled, normal) << row;
    }
    const std::string dbl = click_at(locked) + ";wait:1;" + click_at(locked) + ";";
    const auto r = h.run(netplay_env(h, "{" + lobbies + ",\"errors\":[\"xyz\"]}",
                                     {"LNG_HARNESS_PLAYER_NAME=Ann", script("view:netplay;wait:3;" + dbl + "wait:3;quit")}));
    EXPECT_TRUE(h.item("join_lobby_password").found()) << h.items();
    EXPECT_EQ(r.out.find("\"call\":\"join\""), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "\"code\":\"xyz\""), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "\"call\":\"clear_last_error\""), 1u);

    const std::string online =
        "{\"account_state\":2,\"account_handle\":\"Ann\",\"connected\":1,"
        "\"online\":[{\"name\":\"Bob\",\"account\":\"b1\"}]}";
    for (const int w : {879, 1100}) {
        // The body is the window less 48 pixels of padding on each side.
        const std::string size = "size:" + std::to_string(w + 48) + "x880";
        h.run(netplay_env(h, online, {script("view:netplay_mode;wait:2;" + size + ";wait:2;quit")}));
        const Rect card = h.item("online_card");
        ASSERT_TRUE(card.found()) << h.items();
        h.run(netplay_env(h, online,
                          {script("view:netplay_mode;" + size + ";wait:2;" + click_at(card) + ";wait:3;quit")}));
        EXPECT_TRUE(h.item("view_3").found()) << w << h.items();
        EXPECT_EQ(h.item("players_online_shown").found(), w >= 1100) << w << h.items();
    }
}

// PLAY on the host: the automatic delay and prediction from the highest peer latency, set_ready(0)
// before the start when the host lacks a lobby mod, and the start handing the match to the host
// program (launcher result 0, Play, with the table's launch record).
TEST_F(LauncherHarness, NetplayLobbyPlay) {
    Harness h;
    auto room = [](int latency, const std::string& extra) {
        return "{\"in_lobby\":1,\"is_host\":1,\"max_slots\":2,\"members\":[{\"seat\":0,\"name\":\"Ann\",\"host\":1,"
               "\"local\":1,\"ready\":1},{\"seat\":1,\"name\":\"Bob\",\"ready\":1,\"latency\":" +
               std::to_string(latency) + "}]" + extra + "}";
    };
    h.run(netplay_env(h, room(49, ""), {"LNG_HARNESS_PLAYER_NAME=Ann", script("wait:4;quit")}));
    const Rect play = h.item("lobby_play");
    ASSERT_TRUE(play.found()) << h.items();
    ASSERT_EQ(play.enabled, 1) << h.items();
    struct Case {
        int latency, delay, prediction;
    } const cases[] = {{49, 4, 8}, {50, 5, 9}, {199, 9, 13}, {200, 10, 14}};
    for (const Case& c : cases) {
        const auto r = h.run(netplay_env(h, room(c.latency, ""),
                                         {"LNG_HARNESS_PLAYER_NAME=Ann", script("wait:4;" + click_at(play) + ";wait:3;quit")}));
        EXPECT_NE(r.out.find("{\"call\":\"input_delay_set\",\"frames\":" + std::to_string(c.delay) + "}"),
                  std::string::npos)
            << c.latency << r.out;
        EXPECT_NE(r.out.find("{\"call\":\"input_prediction_set\",\"frames\":" + std::to_string(c.prediction) + "}"),
                  std::string::npos)
            << c.latency;
    }
    const auto missing = h.run(netplay_env(h, room(20, ",\"lobby_mods_missing\":1,\"launch_after_start\":1"),
                                           {"LNG_HARNESS_PLAYER_NAME=Ann", script("wait:4;" + click_at(play) + ";wait:4;quit")}));
    const size_t ready = missing.out.find("{\"call\":\"set_ready\",\"ready\":0}");
    ASSERT_NE(ready, std::string::npos) << missing.out;
    const size_t start = missing.out.find("\"call\":\"request_start\"");
    EXPECT_LT(ready, start);
    EXPECT_NE(missing.out.find("\"call\":\"clear_launch_pending\"", start), std::string::npos);
    EXPECT_NE(missing.out.find("launcher result 0\nnetplay launch slot 0 session 77\n"), std::string::npos)
        << missing.out;
}

// A pending launch without verified media is refused on stderr and dropped; the guest's footer
// then offers to select the disc.
TEST_F(LauncherHarness, NetplayLaunchRefusedWithoutMedia) {
    Harness h;
    const std::string guest =
        "{\"in_lobby\":1,\"launch_pending\":1,\"max_slots\":2,\"members\":[{\"seat\":0,\"name\":\"Ann\",\"host\":1},"
        "{\"seat\":1,\"name\":\"Bob\",\"local\":1}]}";
    testsupport::write_text(h.disc, "");
    fs::remove(h.disc);
    const auto r = h.run(netplay_env(h, guest, {"LNG_HARNESS_PLAYER_NAME=Bob", script("wait:4;quit")}));
    EXPECT_NE(r.err.find("netplay: launch refused: no verified disc selected\n"), std::string::npos) << r.err;
    EXPECT_EQ(count_of(r.out, "\"call\":\"clear_launch_pending\""), 1u) << r.out;
    EXPECT_TRUE(h.item("lobby_select_rom").found()) << h.items();
}

// Seat swaps: after "Keep my seat" a request within 30 s of the pages' clock is declined without
// asking; one after 31 s opens the modal again.
TEST_F(LauncherHarness, NetplaySeatSwapDeclineWindow) {
    Harness h;
    const std::string room =
        "{\"in_lobby\":1,\"max_slots\":2,\"swap_requests\":2,\"swap_gap\":20,\"members\":[{\"seat\":0,\"name\":"
        "\"Ann\",\"host\":1},{\"seat\":1,\"name\":\"Bob\",\"local\":1}]}";
    h.run(netplay_env(h, room, {"LNG_HARNESS_PLAYER_NAME=Bob", script("wait:4;quit")}));
    const Rect keep = h.item("swap_keep");
    ASSERT_TRUE(keep.found()) << h.items();
    const std::string first = "wait:4;" + click_at(keep) + ";wait:2;";
    const auto soon = h.run(netplay_env(h, room, {"LNG_HARNESS_PLAYER_NAME=Bob", script(first + "npclock:10;wait:40;quit")}));
    EXPECT_EQ(count_of(soon.out, "\"call\":\"seat_swap_respond\",\"accept\":0"), 0u);  // keys are sorted
    EXPECT_EQ(count_of(soon.out, "{\"accept\":0,\"call\":\"seat_swap_respond\""), 2u) << soon.out;
    EXPECT_FALSE(h.item("swap_keep").found()) << h.items();
    const auto late = h.run(netplay_env(h, room, {"LNG_HARNESS_PLAYER_NAME=Bob", script(first + "npclock:31;wait:40;quit")}));
    EXPECT_EQ(count_of(late.out, "{\"accept\":0,\"call\":\"seat_swap_respond\""), 1u) << late.out;
    EXPECT_TRUE(h.item("swap_keep").found()) << h.items();
}

// Pictures of the mode page and of a hosted room: the cards are filled panels on the window's
// background, and the room's enabled PLAY is drawn in the accent purple.
TEST_F(LauncherHarness, NetplayPagesPictures) {
    Harness h;
    h.run(netplay_env(h, "{}", {"LNG_HARNESS_PLAYER_NAME=Ann", script("view:netplay_mode;wait:4;shot:mode.png;quit")}));
    const Rect lan = h.item("lan");
    ASSERT_TRUE(lan.found()) << h.items();
    const Picture mode(h.dir / "mode.png");
    ASSERT_TRUE(mode.ok());
    const unsigned char* inside = mode.at(lan.x + lan.w / 2, lan.y + lan.h - 10);
    const unsigned char* outside = mode.at(lan.x + lan.w / 2, lan.y + lan.h + 60);
    EXPECT_NE(std::memcmp(inside, outside, 3), 0) << "the card is not filled";

    const std::string room =
        "{\"in_lobby\":1,\"is_host\":1,\"max_slots\":2,\"members\":[{\"seat\":0,\"name\":\"Ann\",\"host\":1,"
        "\"local\":1,\"ready\":1},{\"seat\":1,\"name\":\"Bob\",\"ready\":1,\"latency\":42}]}";
    h.run(netplay_env(h, room, {"LNG_HARNESS_PLAYER_NAME=Ann", script("wait:5;shot:room.png;quit")}));
    const Rect play = h.item("lobby_play");
    ASSERT_TRUE(play.found() && play.enabled == 1) << h.items();
    const Picture pic(h.dir / "room.png");
    ASSERT_TRUE(pic.ok());
    int purple = 0;
    for (int y = play.y; y < play.y + play.h; ++y)
        for (int x = play.x; x < play.x + play.w; ++x) {
            const unsigned char* c = pic.at(x, y);
            if (c[2] > 150 && c[0] > 90 && c[1] < 110) ++purple;
        }
    EXPECT_GT(purple, play.w * play.h / 3) << "PLAY is not drawn as the enabled call to action";
}

// The MSU-1 row (SNES) and the HD pack row (NES) appear only for the consoles that offer them: the
// PS1 profile shows neither; a click on each checkbox reaches the saved settings.
TEST_F(LauncherHarness, SiblingConsoleMediaRows) {
    Harness h;
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_MODS=features", script("view:settings;wait:4;quit")});
    EXPECT_TRUE(h.item("settings_tab_general_open").found()) << h.items();
    EXPECT_FALSE(h.item("settings_msu1").found());
    EXPECT_FALSE(h.item("settings_hdpack").found());

    const struct {
        const char* platform;
        const char* row;
        const char* other;
        const char* saved;
        bool browse;  // the NES video panel is the full list, whose HD pack row has no Browse
    } cases[] = {
        {"snes", "settings_msu1", "settings_hdpack", "settings msu1 1 \n", true},
        {"nes", "settings_hdpack", "settings_msu1", "settings hdpack 1 \n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        const std::string platform = std::string("LNG_HARNESS_SYSTEM=") + c.platform;
        h.run({"LNG_TEST_HIDDEN=1", platform, script("size:1200x900;view:settings;wait:4;quit")});
        const Rect row = h.item(c.row);
        ASSERT_EQ(row.enabled, 1) << h.items();
        EXPECT_FALSE(h.item(c.other).found());
        EXPECT_EQ(h.item("msu1_dir_browse").found() || h.item("hdpack_dir_browse").found(), c.browse);
        const std::string click =
            "click:" + std::to_string(row.x + row.h / 2) + "," + std::to_string(row.y + row.h / 2) + ";";
        const auto r =
            h.run({"LNG_TEST_HIDDEN=1", platform,
                   script("size:1200x900;view:settings;wait:4;" + click + "wait:3;shot:" + c.platform + ".png;quit")});
        EXPECT_NE(r.out.find(c.saved), std::string::npos) << r.out;
    }
}

// The other consoles' controller page through the harness's system profiles: a captured key lands
// in each console's own bind file, in its own syntax.
TEST_F(LauncherHarness, OtherConsolesBindFiles) {
    Harness h;
    const fs::path kb = h.dir / "binds.file", config = h.dir / "config.ini";
    const struct {
        const char* system;
        const char* steps;
        const char* expect;
    } kCases[] = {
        {"n64", "player:0;capbtn:0;key:K", "\nkb.A.0=key:14\n"},
        {"genesis", "player:1;capbtn:4;key:K", "[input.p2]\nkey.Up = 12\n"},
        {"gb", "player:0;capbtn:1;key:K", "keyboard.down.0=key:14\n"},
        {"nes", "player:0;capbtn:4;key:K", "[player1]\na = K\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.system);
        fs::remove(kb);
        const std::string shot = std::string(c.system) + ".png";
        const auto r =
            h.run({"LNG_TEST_HIDDEN=1", std::string("LNG_HARNESS_SYSTEM=") + c.system,
                   "LNG_HARNESS_KEYBINDS=" + kb.string(), "LNG_HARNESS_CONFIG=" + config.string(),
                   script(std::string("size:1240x900;view:controller;") + c.steps + ";wait:3;shot:" + shot + ";quit")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string text = fs::exists(kb) ? testsupport::read_text(kb) : std::string();
        EXPECT_NE(text.find(c.expect), std::string::npos) << text << r.err;
        EXPECT_TRUE(h.item("gbind_0_0").found()) << h.items();
    }
}

// The N64 profile's Transfer Pak cards on the dashboard (ports with a cartridge, side by side), and
// "Remove" keeps an empty pak; the GBA profile's solar sensor panel in the Settings view.
TEST_F(LauncherHarness, TransferPakCardsAndSolarPanel) {
    Harness h;
    const std::vector<std::string> paks = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=n64", "LNG_HARNESS_PAKS=4",
                                           "LNG_HARNESS_TPAK1=/x/red.gb", "LNG_HARNESS_TPAK3=/x/bad.gbc"};
    auto env = paks;
    env.push_back(script("size:1240x900;wait:3;quit"));
    h.run(env);
    const Rect first = h.item("pak_card_0"), third = h.item("pak_card_2");
    ASSERT_TRUE(first.found() && third.found()) << h.items();
    EXPECT_FALSE(h.item("pak_card_1").found());
    EXPECT_EQ(first.y, third.y);  // two columns in the right-hand column
    EXPECT_GT(third.x, first.x);
    const Rect remove = h.item("tpak_remove");
    ASSERT_TRUE(remove.found()) << h.items();
    env = paks;
    env.push_back(script("size:1240x900;wait:3;click:" + std::to_string(remove.x + 20) + "," +
                         std::to_string(remove.y + 10) + ";wait:2;quit"));
    h.run(env);
    EXPECT_TRUE(h.item("pak_card_0").found()) << h.items();  // an empty pak stays
    EXPECT_TRUE(h.item("tpak_insert").found());
    env = paks;
    env.push_back(script("size:1240x1000;view:controller;player:0;wait:3;quit"));
    h.run(env);
    EXPECT_TRUE(h.item("cfg_pak").found()) << h.items();  // the port's pak card on the controller page

    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=gba", "LNG_HARNESS_SOLAR=1",
           script("size:1240x900;view:settings;wait:3;quit")});
    EXPECT_TRUE(h.item("solar_live").found()) << h.items();
    EXPECT_TRUE(h.item("solar_full_sun").found());
    h.run({"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=gba", script("size:1240x900;view:settings;wait:3;quit")});
    EXPECT_FALSE(h.item("solar_live").found());
}

// Auto Map on the N64 page: each key press binds the next button; Escape stops the run.
TEST_F(LauncherHarness, OtherConsolesAutoMap) {
    Harness h;
    const fs::path kb = h.dir / "input.cfg";
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=n64",
                                           "LNG_HARNESS_KEYBINDS=" + kb.string()};
    auto env = base;
    env.push_back(script("size:1240x900;view:controller;player:0;wait:3;quit"));
    h.run(env);
    const Rect automap = h.item("auto_map");
    ASSERT_TRUE(automap.found()) << h.items();
    env = base;
    env.push_back(script("size:1240x900;view:controller;player:0;wait:3;click:" + std::to_string(automap.x + 20) + "," +
                         std::to_string(automap.y + 10) + ";wait:2;key:K;wait:2;key:J;wait:2;key:Escape;wait:2;key:M;wait:"
                         "2;quit"));
    const auto r = h.run(env);
    const std::string text = fs::exists(kb) ? testsupport::read_text(kb) : std::string();
    EXPECT_NE(text.find("kb.A.0=key:14\nkb.B.0=key:13\nkb.Z.0=key:225\n"), std::string::npos) << text << r.err;
    EXPECT_EQ(text.find("key:16"), std::string::npos) << text;  // M after Escape binds nothing
}

namespace {

// The text of one section of an ini file, from its header line to the next header.
std::string ini_section(const std::string& text, const std::string& header) {
    const size_t at = text.find("[" + header + "]\n");
    if (at == std::string::npos) return {};
    const size_t end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

}  // namespace

// The SNES and N64 gamepad profile buttons of the controller page on a virtual pad: disabled on the
// keyboard; with the pad chosen, Save stores the pad model's profile, Rename its name, Delete
// empties it. On the SNES a pad chosen again brings its profile's order into effect.
TEST_F(LauncherHarness, GamepadProfileButtonsOfTheOtherConsoles) {
    Harness h;
    const fs::path kb = h.dir / "binds.file", config = h.dir / "config.ini";
    for (const char* system : {"snes", "n64"}) {
        SCOPED_TRACE(system);
        const bool snes = std::string(system) == "snes";
        fs::remove(kb);
        fs::remove(config);
        fs::remove(h.dir / "input.ini");
        const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1",
                                              "LNG_TEST_VPADS=1",
                                              "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
                                              std::string("LNG_HARNESS_SYSTEM=") + system,
                                              "LNG_HARNESS_KEYBINDS=" + kb.string(),
                                              "LNG_HARNESS_CONFIG=" + config.string()};
        const std::string view = "size:1240x900;view:controller;player:0;wait:3;";
        auto run = [&](const std::string& steps) {
            auto e = env;
            e.push_back(script(view + steps + "quit"));
            return h.run(e);
        };
        run("");
        const Rect source = h.item("cfg_source"), save_off = h.item("pad_profile_save");
        ASSERT_TRUE(source.found()) << h.items();
        EXPECT_EQ(save_off.enabled, 0) << h.items();  // the keyboard player has no pad model
        EXPECT_EQ(h.item("pad_profile_delete").enabled, 0);
        run(click_at(source) + ";wait:3;");
        const Rect pad = h.item("src_pad_0");
        ASSERT_TRUE(pad.found()) << h.items();
        const std::string choose = click_at(source) + ";wait:3;" + click_at(pad) + ";wait:3;";
        run(choose + "shot:" + system + "_pad.png;");
        const Rect save = h.item("pad_profile_save"), rename = h.item("pad_profile_rename"),
                   remove = h.item("pad_profile_delete");
        ASSERT_EQ(save.enabled, 1) << h.items();
        EXPECT_EQ(rename.enabled, 1);
        EXPECT_EQ(remove.y, save.y);  // one line with the source combo at this width
        EXPECT_EQ(save.y, source.y);
        EXPECT_LT(source.x + source.w, save.x);
        EXPECT_LT(rename.x + rename.w, remove.x);

        run(choose + click_at(save) + ";wait:3;" + click_at(rename) + ";wait:3;text:Blue;key:Return;wait:3;");
        std::string guid;
        if (snes) {
            const std::string text = fs::exists(config) ? testsupport::read_text(config) : std::string();
            const size_t at = text.find("[Controller.");
            ASSERT_NE(at, std::string::npos) << text;
            guid = text.substr(at + 12, text.find(']', at) - at - 12);
            const std::string profile = ini_section(text, "Controller." + guid);
            EXPECT_NE(profile.find("\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
                      std::string::npos)
                << text;
            EXPECT_NE(profile.find("\nDeadzone = "), std::string::npos) << text;
            EXPECT_NE(profile.find("Blue\nNameCustom = 1\n"), std::string::npos) << text;
        } else {
            const std::string text = testsupport::read_text(h.dir / "input.ini");
            EXPECT_NE(text.find("Blue\n"), std::string::npos) << text;
            EXPECT_NE(text.find("name_custom = 1\n"), std::string::npos) << text;
        }
        run(choose + click_at(remove) + ";wait:3;");
        if (snes) {
            const std::string text = testsupport::read_text(config);
            EXPECT_EQ(ini_section(text, "Controller." + guid),
                      "[Controller." + guid + "]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n")
                << text;
            // A profile order comes into effect when the pad is chosen.
            testsupport::write_text(config, "[Controller." + guid + "]\nControls = A, B\nName = Red Pad\n");
            run(choose);
            const std::string after = testsupport::read_text(config);
            EXPECT_NE(ini_section(after, "GamepadMap").find("\nControls = A, B\n"), std::string::npos) << after;
        } else {
            const std::string text = testsupport::read_text(h.dir / "input.ini");
            EXPECT_EQ(text.find("Blue"), std::string::npos) << text;
        }
    }
}

// The 3D camera card of the NES profile with an enabled camera feature: player 1 only; a click on
// an action arms the capture, a key lands in keybinds.ini's [camera], Escape leaves the file as it
// was, Backspace unbinds.
TEST_F(LauncherHarness, CameraCard) {
    Harness h;
    const fs::path kb = h.dir / "keybinds.ini";
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=nes", "LNG_HARNESS_MODS=features",
                                           "LNG_HARNESS_KEYBINDS=" + kb.string()};
    auto run = [&](const std::string& steps, bool camera = true) {
        auto env = base;
        if (camera) env.push_back("LNG_HARNESS_CAMERA=1");
        env.push_back(script("size:1240x900;view:controller;" + steps + "quit"));
        return h.run(env);
    };
    run("player:0;wait:3;", false);
    EXPECT_FALSE(h.item("cfg_camera").found()) << "no camera feature, no card";
    run("player:1;wait:3;");
    EXPECT_FALSE(h.item("cfg_camera").found()) << "the card is player 1's";
    run("player:0;wait:3;");
    const Rect look_up = h.item("cam_0");
    ASSERT_TRUE(h.item("cfg_camera").found()) << h.items();
    ASSERT_TRUE(look_up.found());
    const std::string arm = "player:0;wait:3;" + click_at(look_up) + ";wait:3;";
    const auto look_up_value = [&] {
        const std::string text = testsupport::read_text(kb);
        const size_t camera = text.find("[camera]\n");
        const size_t at = text.find("\nlook_up = ", camera);
        return camera == std::string::npos || at == std::string::npos
                   ? std::string("?")
                   : text.substr(at + 11, text.find('\n', at + 1) - at - 11);
    };
    run(arm + "key:K;wait:3;");
    EXPECT_EQ(look_up_value(), "K");
    const std::string before = testsupport::read_text(kb);
    run(arm + "key:Escape;wait:3;key:J;wait:3;");
    EXPECT_EQ(testsupport::read_text(kb), before);
    run(arm + "key:BackSpace;wait:3;");
    EXPECT_EQ(look_up_value(), "None");
}

// The Transfer Pak panel of the N64 dashboard with three paks: two columns of 300 px cards, 16 px
// apart, from 616 px of width on; below that one column of full-width cards (600 px at 600).
TEST_F(LauncherHarness, TransferPakColumns) {
    Harness h;
    const std::vector<std::string> base = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=n64", "LNG_HARNESS_PAKS=3",
                                           "LNG_HARNESS_TPAK1=/x/red.gb", "LNG_HARNESS_TPAK2=/x/blue.gb",
                                           "LNG_HARNESS_TPAK3=/x/green.gb"};
    struct Layout {
        std::vector<Rect> cards;
        int columns = 0, panel = 0;
    };
    auto run = [&](int window) {
        auto env = base;
        env.push_back(script("size:" + std::to_string(window) + "x900;wait:3;quit"));
        h.run(env);
        Layout l;
        for (const char* name : {"pak_card_0", "pak_card_1", "pak_card_2"}) l.cards.push_back(h.item(name));
        for (const Rect& c : l.cards) l.columns += c.found() && c.y == l.cards[0].y;
        l.panel = l.columns * l.cards[0].w + (l.columns - 1) * 16;
        return l;
    };
    // The panel's width follows the window's: find the window widths that give 616, 615 and 600 px.
    const Layout a = run(1240), b = run(1250);
    ASSERT_TRUE(a.cards[0].found() && a.cards[1].found() && a.cards[2].found()) << h.items();
    ASSERT_GT(b.panel, a.panel);
    const double per_px = double(b.panel - a.panel) / 10.0;
    const auto window_for = [&](int panel) { return 1240 + int(std::lround((panel - a.panel) / per_px)); };

    const Layout two = run(window_for(616));
    EXPECT_EQ(two.columns, 2) << h.items();
    EXPECT_EQ(two.cards[0].w, 300);
    EXPECT_EQ(two.cards[1].x - (two.cards[0].x + two.cards[0].w), 16);
    EXPECT_GT(two.cards[2].y, two.cards[0].y);
    EXPECT_EQ(two.cards[2].x, two.cards[0].x);
    EXPECT_EQ(run(window_for(615)).columns, 1) << h.items();
    const Layout one = run(window_for(600));
    EXPECT_EQ(one.columns, 1) << h.items();
    EXPECT_EQ(one.cards[0].w, 600);
    EXPECT_EQ(one.cards[1].x, one.cards[0].x);
    EXPECT_LT(one.cards[0].y, one.cards[1].y);
    EXPECT_LT(one.cards[1].y, one.cards[2].y);
}

// The N64 dashboard's controller panel: the shown player's pak kind picker under the card, and the
// pak card beside the player card when the panel is wide enough, else below it; choosing "Transfer
// Pak" for an empty port brings its card.
TEST_F(LauncherHarness, DashboardControllerPak) {
    Harness h;
    auto run = [&](const std::vector<std::string>& extra, const std::string& steps) {
        std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_HARNESS_SYSTEM=n64"};
        env.insert(env.end(), extra.begin(), extra.end());
        env.push_back(script(steps + "quit"));
        return h.run(env);
    };
    for (const int width : {1240, 900}) {
        SCOPED_TRACE(width);
        run({"LNG_HARNESS_PAKS=2", "LNG_HARNESS_TPAK1=/x/red.gb"}, "size:" + std::to_string(width) + "x900;wait:3;");
        const Rect configure = h.item("dash_configure"), kind = h.item("dash_pak_kind"),
                   card = h.item("dash_pak_card");
        ASSERT_TRUE(configure.found() && kind.found() && card.found()) << h.items();
        EXPECT_GT(kind.y, configure.y);  // the picker is under the card's rows
        if (width == 1240) {
            EXPECT_LT(card.y, configure.y) << "beside the player card";
            EXPECT_GT(card.x, kind.x + kind.w);
        } else {
            EXPECT_GT(card.y, kind.y + kind.h) << "below the player card";
            EXPECT_LE(card.x, kind.x);
        }
    }

    run({"LNG_HARNESS_PAKS=2"}, "size:1240x900;wait:3;");
    const Rect empty = h.item("dash_pak_kind");
    ASSERT_TRUE(empty.found()) << h.items();
    EXPECT_FALSE(h.item("dash_pak_card").found()) << "an empty port has no card";
    run({"LNG_HARNESS_PAKS=2"}, "size:1240x900;wait:3;" + click_at(empty) + ";wait:3;");
    const Rect tpak = h.item("pak_kind_1");
    ASSERT_TRUE(tpak.found()) << h.items();
    run({"LNG_HARNESS_PAKS=2"}, "size:1240x900;wait:3;" + click_at(empty) + ";wait:3;" + click_at(tpak) + ";wait:3;");
    EXPECT_TRUE(h.item("dash_pak_card").found()) << h.items();

    run({}, "size:1240x900;wait:3;");
    EXPECT_TRUE(h.item("dash_configure").found()) << h.items();
    EXPECT_FALSE(h.item("dash_pak_kind").found()) << "no pak ports, no picker";
}

// Two pads of one model (virtual pads share a GUID) on the SNES and the NES: player 2 takes the
// second, and player 1's list then disables only that one, told apart by the pads' instances.
TEST_F(LauncherHarness, SourceRowsFollowThePadInstance) {
    Harness h;
    for (const char* system : {"snes", "nes"}) {
        SCOPED_TRACE(system);
        const std::vector<std::string> env = {"LNG_TEST_HIDDEN=1", "LNG_TEST_VPADS=2",
                                              "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS=1",
                                              std::string("LNG_HARNESS_SYSTEM=") + system};
        auto run = [&](const std::string& steps) {
            auto e = env;
            e.push_back(script("size:1240x900;view:controller;player:1;wait:3;" + steps + "quit"));
            return h.run(e);
        };
        run("");
        const Rect source = h.item("cfg_source");
        ASSERT_TRUE(source.found()) << h.items();
        run(click_at(source) + ";wait:3;");
        const Rect first = h.item("src_pad_0"), second = h.item("src_pad_1");
        ASSERT_TRUE(first.found() && second.found()) << h.items();
        EXPECT_EQ(first.enabled, 1);
        EXPECT_EQ(second.enabled, 1);
        run(click_at(source) + ";wait:3;" + click_at(second) + ";wait:3;player:0;wait:3;" + click_at(source) +
            ";wait:3;shot:" + system + "_sources.png;");
        EXPECT_EQ(h.item("src_pad_0").enabled, 1) << h.items();
        EXPECT_EQ(h.item("src_pad_1").enabled, 0) << h.items();
    }
}

// A title that hides the binding card: the controller page keeps the source card and shows no
// binding card, on the PS1 and on another console, in one column and in two (fullscreen on).
TEST_F(LauncherHarness, HiddenBindingCard) {
    Harness h;
    for (const char* system : {"psx", "nes"})
        for (const bool two : {false, true})
            for (const bool hidden : {false, true}) {
                SCOPED_TRACE(std::string(system) + (two ? " two columns" : " one column") + (hidden ? " hidden" : ""));
                h.run({"LNG_TEST_HIDDEN=1", std::string("LNG_HARNESS_SYSTEM=") + system,
                       std::string("LNG_HARNESS_HIDE_BINDS=") + (hidden ? "1" : "0"),
                       std::string("LNG_HARNESS_FULLSCREEN=") + (two ? "1" : "0"),
                       script("size:1240x900;view:controller;player:0;wait:3;quit")});
                const Rect source = h.item("cfg_source");
                ASSERT_TRUE(source.found()) << h.items();
                EXPECT_EQ(source.w < 600, two) << h.items();  // the combo of a half-width card
                EXPECT_EQ(h.item("cfg_binds").found(), !hidden) << h.items();
            }
}
