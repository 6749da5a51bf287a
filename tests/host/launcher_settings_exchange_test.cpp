// The conversions between the host's values and the launcher's.
#include "host/launcher_settings_exchange.h"

#include <gtest/gtest.h>

#include "host/command_line.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/paths.h"
#include "host/state/host_state.h"
#include "test_support.h"

namespace {

TEST(LauncherSettingsExchange, Vsync) {
    const int to_launcher[][2] = {{-1, 3}, {0, 2}, {1, 1}, {2, 4}, {5, 1}, {-7, 1}};
    for (const auto& c : to_launcher) EXPECT_EQ(launcher_vsync_from_host(c[0]), c[1]) << c[0];
    const int to_host[][3] = {{1, 9, 1}, {2, 9, 0}, {3, 9, -1}, {4, 9, 2}, {0, 9, 9}, {5, 2, 2}};
    for (const auto& c : to_host) EXPECT_EQ(host_vsync_from_launcher(c[0], c[1]), c[2]) << c[0];
}

TEST(LauncherSettingsExchange, AspectAndDeadzone) {
    EXPECT_EQ(launcher_aspect_from_host(16, 9), 1);
    EXPECT_EQ(launcher_aspect_from_host(21, 9), 2);
    EXPECT_EQ(launcher_aspect_from_host(8, 7), 0);
    int num = 0, den = 0;
    host_aspect_from_launcher(2, &num, &den);
    EXPECT_EQ(num * 100 + den, 2109);
    host_aspect_from_launcher(7, &num, &den);
    EXPECT_EQ(num * 100 + den, 403);

    const int pct[][2] = {{15728, 48}, {32767, 100}, {0, 0}, {3277, 10}, {1, 0}, {16550, 51}};
    for (const auto& c : pct) EXPECT_EQ(deadzone_pct_from_host(c[0]), c[1]) << c[0];
    const int back[][2] = {{45, 14745}, {100, 32767}, {50, 16383}, {0, 0}};
    for (const auto& c : back) EXPECT_EQ(deadzone_from_pct(c[0]), c[1]) << c[0];
}

TEST(LauncherSettingsExchange, DevicesThereAndBack) {
    struct Case {
        const char* device;
        int32_t source;
    } to_launcher[] = {{"keyboard", 1}, {" Mouse ", 3}, {"guncon", 4}, {"none", 0}, {"gamepad", 2}, {"8BitDo Pro 2", 2}};
    for (const Case& c : to_launcher) EXPECT_EQ(launcher_source_of_device(c.device), c.source) << c.device;

    struct Back {
        int32_t source;
        const char* pad_name;
        const char* current;
        const char* device;
    } back[] = {
        {4, "", "keyboard", "guncon"},
        {3, "", "keyboard", "mouse"},
        {1, "", "gamepad", "keyboard"},
        {0, "", "keyboard", "none"},
        {2, "8BitDo Pro 2", "keyboard", "8BitDo Pro 2"},  // the launcher's named controller wins
        {2, "", "Pad X", "Pad X"},                        // a named controller stays chosen
        {2, "", "keyboard", "gamepad"},
        {2, "", "none", "gamepad"},
        {7, "", "mouse", "mouse"},
    };
    for (const Back& c : back)
        EXPECT_EQ(launcher_device_of_source(c.source, c.pad_name, c.current), c.device) << c.source << " " << c.current;
}

// The four shortcut pads go to the launcher through the pad-code rule and come back through it; a
// slot the launcher left at 0 takes the default (the Select chords when the title allows them).
TEST(LauncherSettingsExchange, HotkeyPadsThereAndBack) {
    g_title_select_shortcuts = true;
    g_title_direct_shortcut = -1;
    g_hotkey_pad_rewind = 50, g_hotkey_pad_save_state_menu = 0, g_hotkey_pad_fast_forward = 1600;
    g_hotkey_pad_fast_forward_toggle = 27;
    DravikLauncherCSettings out;
    launcher_settings_fill(&out);
    EXPECT_EQ(out.assist_pad[0], 1272);  // 50 is no pad code
    EXPECT_EQ(out.assist_pad[1], 0);
    EXPECT_EQ(out.assist_pad[2], 1600);
    EXPECT_EQ(out.assist_pad[3], 0);

    out.assist_pad[0] = 0, out.assist_pad[1] = 27, out.assist_pad[2] = 105, out.assist_pad[3] = 1001;
    KestrivelV4::UserSettings snapshot;
    launcher_settings_read_back(out, snapshot);
    EXPECT_EQ(g_hotkey_pad_rewind, 1272u);
    EXPECT_EQ(g_hotkey_pad_save_state_menu, 2040u);
    EXPECT_EQ(g_hotkey_pad_fast_forward, 105u);
    EXPECT_EQ(g_hotkey_pad_fast_forward_toggle, 1001u);
    EXPECT_EQ(snapshot.rewind_pad, 1272u);
    EXPECT_EQ(snapshot.save_state_menu_pad, 2040u);
    EXPECT_EQ(snapshot.fast_forward_pad, 105u);
    EXPECT_EQ(snapshot.fast_forward_toggle_pad, 1001u);
}

// The launcher's UI scale reaches the file only when the player changed it; Desktop takes the key
// out again.
TEST(LauncherSettingsExchange, UiScaleOnlyWhenChanged) {
    g_run.launcher_ui_scale = 150;
    DravikLauncherCSettings out{};
    launcher_settings_fill(&out);
    EXPECT_EQ(out.ui_scale, 150);
    KestrivelV4::UserSettings snapshot;
    launcher_settings_read_back(out, snapshot);
    EXPECT_FALSE(snapshot.has_launcher_ui_scale) << "unchanged: the file keeps what it had";
    out.ui_scale = 200;
    launcher_settings_read_back(out, snapshot);
    EXPECT_TRUE(snapshot.has_launcher_ui_scale);
    EXPECT_EQ(snapshot.launcher_ui_scale, 200);
    out.ui_scale = 0;
    launcher_settings_read_back(out, snapshot);
    EXPECT_FALSE(snapshot.has_launcher_ui_scale);
    EXPECT_EQ(g_run.launcher_ui_scale, 0);
}

// After Play: the launcher's disc becomes the run's and disc.cfg's, and the cards folder the player
// settings chose becomes the run's unless the command line named one.
TEST(LauncherSettingsExchange, PlayTakesTheDiscAndTheCardsFolder) {
    testsupport::TempDir dir;
    run_folders_set_data_dir(dir.path());
    const std::string exe = (dir.path() / "kestrivel").string();
    g_run.memcard_dir = dir.path() / "cards";
    KestrivelV4::UserSettings snapshot;
    snapshot.has_memcard_dir = true, snapshot.memcard_dir = dir.path() / "mine";
    StartOptions o;
    launcher_disc_persist(o, (dir.path() / "game.cue").c_str(), 0, snapshot);
    EXPECT_EQ(g_run.memcard_dir, dir.path() / "mine");
    ASSERT_NE(o.disc_path, nullptr);
    EXPECT_EQ(std::string(o.disc_path), (dir.path() / "game.cue").string());
    EXPECT_EQ(read_cached_path("disc.cfg"), dir.path() / "game.cue");
    EXPECT_TRUE(snapshot.has_disc_path);

    // --memcard-dir wins; no disc from the launcher leaves disc.cfg alone.
    g_run.memcard_dir = dir.path() / "cards";
    o.memcard_dir = "cli";
    launcher_disc_persist(o, "", 0, snapshot);
    EXPECT_EQ(g_run.memcard_dir, dir.path() / "cards");
    EXPECT_EQ(read_cached_path("disc.cfg"), dir.path() / "game.cue");
    run_folders_set_data_dir({});
}

}  // namespace
