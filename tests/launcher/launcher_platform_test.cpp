// The launcher window's size rule, the desktop's scale, the picker's file filter, the colour key and the test script
// driver's reading and stepping.
#include <algorithm>
#include "launcher/launcher_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher_desktop_scale.h"
#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_script.h"
#include "launcher/ui/window_close_watch.h"
#include "platform/stoppable_wait.h"

namespace {

TEST(LauncherPlatform, InitialSizeFitsTheUsableArea) {
    struct Case {
        int avail_w, avail_h, w, h;
    } const cases[] = {
        {1366 - 64, 728 - 64, 830, 664},  // scaled, both above the minimums
        {1024 - 64, 700 - 64, 820, 636},  // width raised to 820
        {1920 - 64, 1080 - 64, 1100, 880},
        {0, 0, 1100, 880},     // no usable area
        {700, 500, 625, 500},  // too small for the minimums: scaled alone
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        launcher_platform_fit_size(1100, 880, c.avail_w, c.avail_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.avail_w << "x" << c.avail_h;
        EXPECT_EQ(h, c.h) << c.avail_w << "x" << c.avail_h;
    }
}

// The desktop's scale under X11: Xft.dpi first, else the screen's own density, in quarter steps.
// The size remembered at close: the one asked for while the window keeps the size the display cut
// it to (a window manager may round it by a unit or two), the window's own once the player resized.
TEST(LauncherPlatform, ACutWindowRemembersTheSizeAskedFor) {
    struct Case {
        const char* name;
        int wanted_w, wanted_h, opened_w, opened_h, now_w, now_h, keep_w, keep_h;
    } const cases[] = {
        {"cut at 2x on 1080 lines", 1280, 800, 925, 515, 925, 515, 1280, 800},
        {"cut, rounded by the window manager", 1280, 800, 925, 515, 924, 516, 1280, 800},
        {"cut, then resized by the player", 1280, 800, 925, 515, 700, 450, 700, 450},
        {"fits, resized by the player", 1280, 800, 1280, 800, 1400, 900, 1400, 900},
        {"fits, unchanged", 1280, 800, 1280, 800, 1280, 800, 1280, 800},
        {"opened without a wanted size", 0, 0, 0, 0, 1000, 700, 1000, 700},
    };
    for (const Case& c : cases) {
        LauncherPlatform p{};
        p.wanted_w = c.wanted_w, p.wanted_h = c.wanted_h, p.opened_w = c.opened_w, p.opened_h = c.opened_h;
        p.logical_w = c.now_w, p.logical_h = c.now_h;
        int w = 0, h = 0;
        launcher_platform_size_to_keep(&p, &w, &h);
        EXPECT_EQ(w, c.keep_w) << c.name;
        EXPECT_EQ(h, c.keep_h) << c.name;
    }
}

TEST(LauncherPlatform, DesktopScaleFromXftDpiOrTheScreen) {
    struct Case {
        const char* resources;
        int px, mm;
        float scale;
    } const cases[] = {
        {"Xft.dpi:\t192\n", 1920, 508, 2.f},
        {"Xft.antialias:\t1\n  Xft.dpi :  144\nXft.hinting:\t1\n", 0, 0, 1.5f},
        {"Xft.dpi:\t96\n", 3840, 600, 1.f},  // the desktop says 1 on a dense screen
        {"Xft.dpi:\t110\n", 0, 0, 1.f},      // a little above 96 stays 1
        {"Xft.dpi:\t120\n", 0, 0, 1.25f},
        {"Xft.dpi:\t1000\n", 0, 0, 4.f},
        {"Xft.dpix:\t192\nXft.dpi:\n", 1920, 508, 1.f},  // no value: the screen, 96 dpi
        {nullptr, 3840, 508, 2.f},                       // 192 dpi
        {"", 2560, 600, 1.f},                            // 108 dpi
        {nullptr, 1920, 0, 1.f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(launcher_desktop_scale_of(c.resources, c.px, c.mm), c.scale)
            << (c.resources ? c.resources : "(none)") << c.px << "/" << c.mm;
}

TEST(LauncherPlatform, ColourKeyTolerance) {
    uint8_t px[] = {10, 20, 30, 255, 10, 20, 30, 255, 11, 20, 30, 255, 40, 20, 30, 255};
    launcher_image_apply_colorkey(px, 4, 1, 0);
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 0);
    EXPECT_EQ(px[11], 255);
    launcher_image_apply_colorkey(px, 4, 1, 24);
    EXPECT_EQ(px[11], 0);
    EXPECT_EQ(px[15], 255);
    LauncherTexture none{};
    launcher_texture_free(&none);  // nothing to delete, no context needed
    EXPECT_EQ(launcher_image_load_rgba("", nullptr, nullptr), nullptr);
}

TEST(LauncherFilePickers, FilterTakesWholeExtensionsInAnyCase) {
    const char* cue[] = {"*.cue"};
    const char* any[] = {"*.bin", "*.*"};
    const char* literal[] = {"game.cue"};
    struct Case {
        const char* path;
        const char* const* patterns;
        int count;
        int accepted;
    } const cases[] = {
        {"/x/GAME.CUE", cue, 1, 1},     {"/x/game.Cue", cue, 1, 1},     {"/x/game.cue.bak", cue, 1, 0},
        {"/x/game.bin", cue, 1, 0},     {"/x/cue", cue, 1, 0},          {"C:\\my.games\\disc", cue, 1, 0},
        {"/x/anything.iso", any, 2, 1}, {"/x/game.cue", literal, 1, 0}, {"/x/.cue", cue, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_file_filter_accepts(c.path, c.patterns, c.count), c.accepted) << c.path;
}

TEST(LauncherFilePickers, TryFamilyRefusesBadBuffers) {
    EXPECT_EQ(launcher_try_pick_folder(nullptr, nullptr, 10), -1);
    char out[4] = "x";
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, 0), -1);
    EXPECT_EQ(out[0], 'x');
}

struct ScriptRun {
    LauncherModel model{};
    explicit ScriptRun(const std::string& script) {
        setenv("LNG_SCRIPT", script.c_str(), 1);
        launcher_debug_init();
        unsetenv("LNG_SCRIPT");
    }
    // Steps until the script closes the launcher; the number of steps taken.
    int run(int limit = 1000) {
        int steps = 0;
        while (model.outcome == 0 && steps < limit) {
            launcher_debug_step(nullptr, &model);
            ++steps;
        }
        return steps;
    }
};

// A script runs whole or not at all: one cut at a limit would skip its last steps and still close
// the launcher as if it had ended.
TEST(LauncherScript, RunsWholeOrIsRefused) {
    const auto players = [](int n, const std::string& pad = "") {
        std::string script;
        for (int i = 0; i < n; ++i) script += pad + "player:" + std::to_string(i % 8) + ";";
        return script;
    };
    const struct Case {
        std::string script;
        bool active;
    } cases[] = {
        {players(256), true},
        {players(257), false},
        {players(40, std::string(180, ' ')), true},  // 7,600 characters
        {players(50, std::string(180, ' ')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.script.size()) + " characters");
        ScriptRun run(c.script);
        EXPECT_EQ(launcher_debug_active() != 0, c.active);
        if (!c.active) continue;
        const int commands = int(std::count(c.script.begin(), c.script.end(), ';'));
        EXPECT_EQ(run.run(), commands + 1);  // every command, then the close
        EXPECT_EQ(run.model.outcome, 2);
        EXPECT_EQ(run.model.config_player, (commands - 1) % 8);
    }
}

TEST(LauncherScript, CommandsAndWaits) {
    ScriptRun run(" view:settings; wait:3;;player:9");
    EXPECT_EQ(run.run(), 1 + 1 + 3 + 1 + 1);
    EXPECT_EQ(run.model.view, 1);
    EXPECT_EQ(run.model.config_player, 7);

    ScriptRun negative("player:-2;view:nowhere;quit;view:mods");
    EXPECT_EQ(negative.run(), 3);
    EXPECT_EQ(negative.model.config_player, 0);
    EXPECT_EQ(negative.model.view, 0);

    ScriptRun trailing("quit ");  // a trailing blank makes the command unknown
    EXPECT_EQ(trailing.run(), 2);

    ScriptRun empty(" ; ;");
    EXPECT_FALSE(launcher_debug_active());
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
}

TEST(LauncherScript, PendingStepsRunOnlyScreenCommands) {
    ScriptRun run("wait:1;view:mods;quit");
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // wait:1 is read
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // the wait is spent
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);  // view:mods waits for a normal step
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    launcher_debug_step(nullptr, &run.model);
    EXPECT_EQ(run.model.view, 4);
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 1);
}

TEST(LauncherNames, OutOfRangeIsAQuestionMark) {
    EXPECT_STREQ(launcher_hotkey_name(27), "?");
    EXPECT_STREQ(launcher_hotkey_name(26), "Diagnostic capture mark");
    EXPECT_STREQ(launcher_view_name(8), "?");
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_EQ(launcher_model_relay_error_text("need_players", 0), nullptr);
    EXPECT_NE(launcher_model_relay_error_text("relay_unavailable", 1),
              launcher_model_relay_error_text("relay_unavailable", 0));
}

TEST(LauncherView, NetplayContextIsToldOnce) {
    static int calls[2];
    calls[0] = calls[1] = 0;
    LauncherModel m{};
    m.netplay_available = true;
    m.set_netplay_context = [](int active) { ++calls[active ? 1 : 0]; };
    launcher_model_set_view(&m, 3);
    m.netplay_list_requested = true;
    launcher_model_set_view(&m, 7);
    EXPECT_EQ(calls[1], 1);
    EXPECT_FALSE(m.netplay_list_requested);
    launcher_model_set_view(&m, 0);
    EXPECT_EQ(calls[0], 1);
    launcher_model_set_view(&m, 10);
    EXPECT_EQ(m.view, 0);
    launcher_model_open_config(&m, 9);
    EXPECT_EQ(m.config_player, 7);
    launcher_model_open_config(&m, -1);
    EXPECT_EQ(m.config_player, 0);
    EXPECT_EQ(launcher_model_scroll_into_view(20, 40, 0, 100, 10), 0.0f);
    EXPECT_EQ(launcher_model_scroll_into_view(90, 120, 0, 100, 10), 30.0f);
    EXPECT_EQ(launcher_model_scroll_into_view(-20, 10, 0, 100, 10), -30.0f);
}

// The program's stop request made before the launcher's own signal watch began (a game ran first
// and polled for it) closes the launcher as the watch's own signal does.
bool g_stop_pending = false;

TEST(LauncherPlatform, AStopRequestFromBeforeTheWatchClosesTheLauncher) {
    const platform::StopWaitHooks hooks{[] { return 0; }, [] { return g_stop_pending; }, [](int) {}};
    platform::stop_wait_set_hooks(&hooks);
    window_close_watch_start(nullptr);
    EXPECT_FALSE(window_close_requested());
    g_stop_pending = true;
    EXPECT_TRUE(window_close_requested());
    window_close_watch_stop();
    platform::stop_wait_set_hooks(nullptr);
}

}  // namespace
