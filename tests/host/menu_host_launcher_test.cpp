// The in-game menu's launcher settings: live values out, edits posted with their video request.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>

#include "host/input/players.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/osd/host_osd.h"
#include "host/video/video_settings.h"
#include "config/user_settings.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menus/psx_menu_provider_internal.h"
#include "host/player_settings_package.h"
#include "launcher/contracts/launcher_game_info.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The getter reads video values from g_mh.video_current and deadzones from g_players, so the test
// sets those globals directly. It fills in only the fields the menu owns, so a caller can pass a
// record that already holds other settings.
TEST(MenuHostLauncherSettings, LiveValuesOut) {
    g_mh.video_current = {};
    g_mh.video_current.vsync = -1;
    g_mh.video_current.fullscreen = 2;
    // Raw deadzones run from 0 to 32767 and leave as percent: 16384 * 100 / 32767 is about 50.002,
    // which gives 50, and both ends map exactly.
    const int deadzones[][2] = {{16384, 50}, {0, 0}, {32767, 100}};
    for (const auto& d : deadzones) {
        g_players[0].deadzone = d[0];
        DravikLauncherCSettings s{};
        s.window_width = 1600;  // not the menu's: kept
        mh_launcher_settings_get(&s);
        EXPECT_EQ(s.deadzone_pct[0], d[1]) << d[0];
        // The launcher numbers vsync differently from the host, so the host's -1 leaves as 3,
        // while the fullscreen value 2 passes through unchanged.
        EXPECT_EQ(s.vsync, 3);
        EXPECT_EQ(s.fullscreen, 2);
        EXPECT_EQ(s.window_width, 1600);
    }
    // A null record must be accepted without a crash; there is no result to check, so returning at
    // all is the pass.
    mh_launcher_settings_get(nullptr);
}

// The launcher tells two pads of one model apart by joystick instance + 1, with 0 for none.
TEST(MenuHostLauncherSettings, PadInstanceOutCountsFromOne) {
    // The shift by one lets a zeroed record mean that no pad is preferred: -1 becomes 0, and the
    // valid instance 0 becomes 1 and stays distinct from it.
    const int instances[][2] = {{-1, 0}, {0, 1}, {5, 6}};
    for (const auto& c : instances) {
        g_players[1].preferred_instance = c[0];
        DravikLauncherCSettings s{};
        mh_launcher_settings_get(&s);
        EXPECT_EQ(s.pad_index[1], c[1]) << c[0];
    }
    // g_players is shared by the tests in this process, so the slot goes back to no preferred pad.
    g_players[1].preferred_instance = -1;
}

// The request starts from the current video settings and takes over what the record says. Internal
// resolution therefore stays 3 here, although nothing in the record asks for it.
TEST(MenuHostLauncherSettings, VideoRequestFromARecord) {
    g_mh.video_current = {};
    g_mh.video_current.fullscreen = 2;
    g_mh.video_current.internal_resolution = 3;
    DravikLauncherCSettings s{};
    s.fullscreen = 1;
    // A record's 1 must not turn the running mode 2 into 1; with the current mode at 0 the same
    // record does give 1.
    EXPECT_EQ(mh_launcher_video_request(s).fullscreen, 2) << "exclusive stays exclusive";
    EXPECT_EQ(mh_launcher_video_request(s).internal_resolution, 3);
    g_mh.video_current.fullscreen = 0;
    EXPECT_EQ(mh_launcher_video_request(s).fullscreen, 1);
    s.fullscreen = 0;
    EXPECT_EQ(mh_launcher_video_request(s).fullscreen, 0);
    // Launcher values 1 to 4 map to the host's 1, 0, -1 and 2. The values 0 and 5 lie outside that
    // range and give 1 here.
    const int vsync[][2] = {{0, 1}, {5, 1}, {1, 1}, {2, 0}, {3, -1}, {4, 2}};
    for (const auto& v : vsync) {
        s.vsync = v[0];
        EXPECT_EQ(mh_launcher_video_request(s).vsync, v[1]) << v[0];
    }
}

TEST(MenuHostLauncherSettings, GameInformationOfTheRunningGame) {
    g_mh.session_disc.clear();
    DravikLauncherCGameInfo info{};
    mh_launcher_game_info(&info);
    EXPECT_EQ(info.disc_count, 0);
    // Even with a count of 0 the disc array is present and its first entry readable, so the label
    // can be shown without a session disc.
    ASSERT_NE(info.discs, nullptr);
    EXPECT_STREQ(info.discs[0].label, "Game disc");
    EXPECT_EQ(info.max_players, 2);
    EXPECT_EQ(info.offer_vsync, 1);
    EXPECT_EQ(info.offer_rewind, 0);
    g_mh.session_disc = "/games/a.cue";
    // The record is emptied first so that the checks below can't pass on values left from the
    // first call.
    info = {};
    mh_launcher_game_info(&info);
    EXPECT_EQ(info.disc_count, 1);
    EXPECT_STREQ(info.discs[0].path, "/games/a.cue");
    mh_launcher_game_info(nullptr);
}

// An edit is only stored here: the whole record goes into the single slot g_mh.ls_post and
// ls_pending is raised. Posts don't queue up or merge, so volume 10 is gone once the second record
// arrives.
TEST(MenuHostLauncherSettings, PostsTheLastEdit) {
    g_mh.video_current = {};
    g_mh.video_current.fullscreen = 2;
    g_mh.video_current.vsync = 0;
    DravikLauncherCSettings first{}, second{};
    first.fullscreen = 1;
    first.volume = 10;
    second.fullscreen = 1;
    second.volume = 70;
    for (const int vsync : {0, 5}) {
        first.vsync = vsync;
        mh_launcher_settings_apply(&first);
    }
    mh_launcher_settings_apply(&second);
    {
        // g_mh.mu guards the posted record and its flag. The inner scope releases it before the
        // next call into the menu host, since a std::mutex can't be locked twice by one thread.
        std::lock_guard<std::mutex> lock(g_mh.mu);
        EXPECT_TRUE(g_mh.ls_pending);
        EXPECT_EQ(g_mh.ls_post.volume, 70) << "the second post replaces the first";
    }
    EXPECT_EQ(mh_launcher_settings_apply(nullptr), 0);
}

// Calls the step that applies a post directly, without going through the pending slot. Its result
// tells whether the players or volume were saved, not whether the values took effect.
TEST(MenuHostLauncherSettings, ThePostLimitsDeadzonesAndSavesOnlyChanges) {
    testsupport::TempDir dir;
    g_overlay_settings_path = dir / "settings.toml";
    // Each player starts at the opposite end from the limit its post should reach, so both values
    // have to move for the checks to pass.
    g_players[0].deadzone = 0;
    g_players[1].deadzone = 32767;
    host_volume_set(40);
    DravikLauncherCSettings s{};
    // Percentages are limited to 0..100 before conversion: 150 becomes 100 and then 32767, and -5
    // becomes 0.
    s.deadzone_pct[0] = 150;
    s.deadzone_pct[1] = -5;
    s.volume = 40;
    s.vsync = 1;
    // The same record is applied again further down. Its 150 and -5 then limit to what the players
    // already hold, so the comparison has to be made on the limited values for that call to report
    // no change.
    EXPECT_TRUE(mh_apply_launcher_settings_post(s));
    EXPECT_EQ(g_players[0].deadzone, 32767);
    EXPECT_EQ(g_players[1].deadzone, 0);
    const std::string saved = testsupport::read_text(g_overlay_settings_path);
    EXPECT_NE(saved.find("p1_deadzone = 32767"), std::string::npos) << saved;

    // Nothing changed: the players and volume are not saved again (the video keeps its own save).
    EXPECT_FALSE(mh_apply_launcher_settings_post(s));

    // A file that no longer parses is never written over.
    testsupport::write_text(g_overlay_settings_path, "[video\n");
    // The new volume takes effect in the running game even though the save is refused, hence false
    // together with a live volume of 80.
    s.volume = 80;
    EXPECT_FALSE(mh_apply_launcher_settings_post(s));
    EXPECT_EQ(testsupport::read_text(g_overlay_settings_path), "[video\n");
    EXPECT_EQ(host_volume_get(), 80);
    // The global path points into this test's temporary folder and must not outlast it.
    g_overlay_settings_path.clear();
}

// The built-in menu's launcher rows over the host's own table: the deadzones post a launcher record,
// the player settings rows read and save settings.toml through the wrapped provider.
TEST(MenuHostLauncherSettings, MenuRowsReachTheSettings) {
    testsupport::TempDir dir;
    const fs::path toml = dir / "settings.toml";
    testsupport::write_text(toml, "settings_format = 2\n");
    player_settings_configure(toml, player_settings_baseline(false, false, false, 180, "cards"));
    // Only the version and the three launcher callbacks are set; the rest of the table stays null.
    PsxMenuHost host{};
    host.version = 2;
    host.launcher_game_info = mh_launcher_game_info;
    host.launcher_settings_get = mh_launcher_settings_get;
    host.launcher_settings_apply = mh_launcher_settings_apply;
    DravikRuntimeUiItem items[64]{};
    const size_t n = dui_psx::launcher_rows_build(&host, items, 64);
    // Looks only at the n rows that were built and returns null for an unknown key, which the
    // checks for left-out rows below rely on.
    auto find = [&](const char* key) -> const DravikRuntimeUiItem* {
        for (size_t i = 0; i < n; ++i)
            if (std::string(items[i].key) == key) return &items[i];
        return nullptr;
    };
    const DravikRuntimeUiItem* p1 = find("controls.p1_deadzone");
    ASSERT_NE(p1, nullptr);
    EXPECT_STREQ(p1->section, "Controls");
    // Changed after the rows were built: a row fetches its value through the host table at each
    // read, so it shows 50 rather than an earlier value.
    g_players[0].deadzone = 16384;
    int v = -1;
    ASSERT_EQ(dui_psx::launcher_rows_get(p1, &v), 1);
    EXPECT_EQ(v, 50);
    EXPECT_EQ(dui_psx::launcher_rows_set(p1, 55), 1);
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        EXPECT_TRUE(g_mh.ls_pending);
        EXPECT_EQ(g_mh.ls_post.deadzone_pct[0], 55);
        // Nothing in this test consumes the post and g_mh outlives it, so the flag is lowered by
        // hand.
        g_mh.ls_pending = false;
    }

    const DravikRuntimeUiItem* fast_boot = find("settings.general.video.fast_boot");
    ASSERT_NE(fast_boot, nullptr);
    EXPECT_EQ(fast_boot->kind, 0);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(std::string(fast_boot->section).rfind("Settings/", 0), 0u) << fast_boot->section;
    EXPECT_EQ(dui_psx::launcher_rows_set(fast_boot, 1), 1);
    ASSERT_EQ(dui_psx::launcher_rows_get(fast_boot, &v), 1);
    EXPECT_EQ(v, 1);
    const DravikRuntimeUiItem* dithering = find("settings.display.video.dithering");
    ASSERT_NE(dithering, nullptr);
    ASSERT_EQ(dithering->kind, 2);
    ASSERT_EQ(dithering->choice_count, 3u);
    // A choice row is set by index, and the file gets the choice's text: index 2 is stored as
    // "fine".
    EXPECT_EQ(dui_psx::launcher_rows_set(dithering, 2), 1);
    // Loading the file afresh proves that the rows wrote to disk. Fast boot has a field of its
    // own, while dithering is found under its dotted key in extra_settings.
    const KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(toml);
    EXPECT_TRUE(file.has_fast_boot && file.fast_boot);
    EXPECT_EQ(file.extra_settings.at("video.dithering"), "fine");
    // Decimals and texts stay in the launcher.
    EXPECT_EQ(find("settings.display.video.bloom"), nullptr);
    EXPECT_EQ(find("settings.display.video.post_shader"), nullptr);
    // Rows that are not the launcher's are left to the menu.
    DravikRuntimeUiItem other{};
    other.key = "graphics.vsync";
    // -1 tells the menu that the row belongs to someone else, as distinct from the 1 of a row that
    // was set.
    EXPECT_EQ(dui_psx::launcher_rows_set(&other, 1), -1);
    EXPECT_EQ(dui_psx::launcher_rows_get(&other, &v), 0);
}

}  // namespace

namespace {

// The in-game menu's mod rows ask the running plan: a live option of a feature whose plugin takes
// live changes answers 1, another feature's 0; both are posted for the pause service.
TEST(MenuHostMods, LiveOptionsAnswerFromTheRunningPlan) {
    testsupport::TempDir dir;
    // Both plugins are registered before the runtime builds its plan from the manifest that names
    // them. Only the first also registers a handler for option changes, and that is the difference
    // the answers below depend on.
    KestrivelV4::mod_register_vblank_plugin("t.menu_live", [] {});
    KestrivelV4::mod_register_vblank_plugin("t.menu_other", [] {});
    psx_mod_register_option_changed_plugin("t.menu_live", [](const char*, const char*) { return 1; });
    std::ofstream(dir / "disc.iso", std::ios::binary) << std::string(4096, '\0');
    fs::create_directories(dir / "mods/installed/p/1.0.0");
    testsupport::write_text(dir / "mods/installed/p/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\n"
                            "game_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                            "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n"
                            "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\n"
                            "max = 9999\ndefault = 1234\n"
                            "[[plugin]]\nfeature = \"f\"\nid = \"t.menu_live\"\n"
                            "[[plugin]]\nfeature = \"g\"\nid = \"t.menu_other\"\n");
    std::string error;
    ASSERT_TRUE(KestrivelV4::mod_runtime_initialize(dir / "mods", "GAME", 0, dir / "disc.iso", &error)) << error;
    ASSERT_TRUE(KestrivelV4::mod_runtime_commit(dir / "disc.iso", &error, true)) << error;
    EXPECT_EQ(mh_mod_set("p", "f", "speed", "7"), 1);
    // Feature g's plugin has no change handler, so the answer is 0, but the edit is still queued.
    EXPECT_EQ(mh_mod_set("p", "g", "mode", "1"), 0);
    EXPECT_EQ(mh_mod_set("p", "f", "", "false"), 0);  // a feature switch waits for the next start
    // The plugin registry outlives the test, so its entries are removed before later tests run.
    KestrivelV4::mod_clear_plugins_for_tests();
    std::lock_guard<std::mutex> lock(g_mh.mu);
    // All three edits are queued, including the two answered with 0: the answer tells whether a
    // change is live, not whether it was accepted.
    EXPECT_EQ(g_mh.mod_posts.size(), 3u);
    g_mh.mod_posts.clear();
}

}  // namespace
