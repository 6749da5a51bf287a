// The in-game menu's launcher settings: live values out, edits posted with their video request.
#include <gtest/gtest.h>

#include "host/input/players.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/osd/host_osd.h"
#include "host/video/video_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(MenuHostLauncherSettings, LiveValuesOut) {
    g_mh.video_current = {};
    g_mh.video_current.vsync = -1;
    g_mh.video_current.fullscreen = 2;
    const int deadzones[][2] = {{16384, 50}, {0, 0}, {32767, 100}};
    for (const auto& d : deadzones) {
        g_players[0].deadzone = d[0];
        DravikLauncherCSettings s{};
        s.window_width = 1600;  // not the menu's: kept
        mh_launcher_settings_get(&s);
        EXPECT_EQ(s.deadzone_pct[0], d[1]) << d[0];
        EXPECT_EQ(s.vsync, 3);
        EXPECT_EQ(s.fullscreen, 2);
        EXPECT_EQ(s.window_width, 1600);
    }
    mh_launcher_settings_get(nullptr);
}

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
        std::lock_guard<std::mutex> lock(g_mh.mu);
        EXPECT_TRUE(g_mh.ls_pending);
        EXPECT_EQ(g_mh.ls_post.volume, 70) << "the second post replaces the first";
    }
    EXPECT_EQ(mh_launcher_settings_apply(nullptr), 0);
}

TEST(MenuHostLauncherSettings, ThePostLimitsDeadzonesAndSavesOnlyChanges) {
    testsupport::TempDir dir;
    g_overlay_settings_path = dir / "settings.toml";
    g_players[0].deadzone = 0;
    g_players[1].deadzone = 32767;
    host_volume_set(40);
    DravikLauncherCSettings s{};
    s.deadzone_pct[0] = 150;
    s.deadzone_pct[1] = -5;
    s.volume = 40;
    s.vsync = 1;
    EXPECT_TRUE(mh_apply_launcher_settings_post(s));
    EXPECT_EQ(g_players[0].deadzone, 32767);
    EXPECT_EQ(g_players[1].deadzone, 0);
    const std::string saved = testsupport::read_text(g_overlay_settings_path);
    EXPECT_NE(saved.find("p1_deadzone = 32767"), std::string::npos) << saved;

    // Nothing changed: the players and volume are not saved again (the video keeps its own save).
    EXPECT_FALSE(mh_apply_launcher_settings_post(s));

    // A file that no longer parses is never written over.
    testsupport::write_text(g_overlay_settings_path, "[video\n");
    s.volume = 80;
    EXPECT_FALSE(mh_apply_launcher_settings_post(s));
    EXPECT_EQ(testsupport::read_text(g_overlay_settings_path), "[video\n");
    EXPECT_EQ(host_volume_get(), 80);
    g_overlay_settings_path.clear();
}

}  // namespace
