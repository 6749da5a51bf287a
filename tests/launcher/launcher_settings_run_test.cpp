// The Settings view of the real program under Xvfb: its tabs and card columns by width, a picture
// of the page, and changes made there reaching settings.toml.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
    bool found() const { return enabled >= 0; }
};

struct SettingsRun : testsupport::ProgramFolder {
    fs::path disc, game, data;
    SettingsRun()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          disc(boot_disc("hello.cue", "smoke")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data") {
        fs::create_directories(data);
    }
    fs::path trace() const { return dir / "items.txt"; }

    // The built-in enhancement packages beside the copy of the program, as they ship.
    void add_bundled_mods() const {
        fs::create_directories(dir / "mods");
        fs::create_directory_symlink(fs::path(KESTRIVEL_PROGRAM).parent_path() / "mods" / "bundled",
                                     dir / "mods" / "bundled");
    }

    // The launcher with a script; the program's exit code. env adds variables to the run.
    int run(const std::string& script, const std::string& env = "") const {
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env " + env +
                          " LNG_SCRIPT=" + shell_quote(script) + " LNG_ITEM_TRACE=" + shell_quote(trace().string()) +
                          " " + shell_quote(exe.string()) + " --data-dir " + shell_quote(data.string()) + " --game " +
                          shell_quote(game.string()) + " --disc " + shell_quote(disc.string()) + " --launcher >" +
                          shell_quote((dir / "out.txt").string()) + " 2>" + shell_quote((dir / "err.txt").string()) +
                          "\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1920x1080x24", {"sh", (dir / "run.sh").string()}), o);
        return fs::exists(dir / "rc.txt") ? std::atoi(testsupport::read_text(dir / "rc.txt").c_str()) : -1;
    }

    Rect traced(const std::string& name) const {
        Rect r;
        if (!fs::exists(trace())) return r;
        const std::string text = testsupport::read_text(trace());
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

    std::string click(const Rect& r) const {
        return "click:" + std::to_string(r.x + r.w / 2) + "," + std::to_string(r.y + r.h / 2);
    }
};

class SettingsView : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

// With the INPUT card (multitap offered) the widest layout has four columns.
int columns_for(int width, bool input) { return width >= 1180 ? (input ? 4 : 3) : width >= 760 ? 2 : 1; }

// The General tab opens first; its cards take 3, 2 or 1 columns by the content width; the Display
// sub-tab's cards stack in a narrow window.
TEST_F(SettingsView, GeneralTabColumnsFollowTheWidth) {
    SettingsRun f;
    for (const int window_w : {1400, 1000, 700}) {
        SCOPED_TRACE(window_w);
        ASSERT_EQ(f.run("size:" + std::to_string(window_w) + "x800;view:settings;wait:4;shot:s.png;quit"), 0)
            << testsupport::read_text(f.dir / "err.txt");
        ASSERT_TRUE(f.traced("settings_tab_general_open").found());
        EXPECT_TRUE(f.traced("settings_tab_display").found());
        const Rect width = f.traced("settings_general_width");
        ASSERT_TRUE(width.found());
        const int want = columns_for(width.w, f.traced("settings_multitap").found());
        EXPECT_TRUE(f.traced("settings_columns_" + std::to_string(want)).found()) << "content width " << width.w;
        EXPECT_TRUE(f.traced("settings_card_system").found());
        EXPECT_TRUE(f.traced("settings_card_audio").found());
    }
    // The Display sub-tab stacks its two cards below 760 px.
    ASSERT_EQ(f.run("size:700x800;view:settings;wait:4;quit"), 0);
    const Rect display = f.traced("settings_tab_display");
    ASSERT_TRUE(display.found());
    ASSERT_EQ(f.run("size:700x800;view:settings;wait:4;" + f.click(display) + ";wait:4;quit"), 0);
    EXPECT_TRUE(f.traced("display_cards_stacked").found());
}

// Volume "-" in the General tab's Audio card is saved to settings.toml when the launcher closes;
// the Display tab shows the preset line (Custom without the mod packages); coming back to the view
// opens General.
TEST_F(SettingsView, VolumeChangeReachesSettingsToml) {
    SettingsRun f;
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;quit"), 0);
    const Rect minus = f.traced("settings_volume_minus");
    const Rect display = f.traced("settings_tab_display");
    ASSERT_TRUE(minus.found());
    ASSERT_TRUE(display.found());
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(minus) + ";wait:2;" + f.click(minus) + ";wait:2;" +
                    // The tab takes a click once the pointer has left the other widgets (1.86 tabs
                    // overlap-test against the previous frame's hovered item).
                    "click:700,700;wait:2;" + f.click(display) + ";wait:4;shot:d.png;quit"),
              0);
    EXPECT_TRUE(f.traced("settings_tab_display_open").found());
    EXPECT_TRUE(f.traced("preset_Custom").found());
    EXPECT_TRUE(f.traced("display_cards_side").found());
    EXPECT_EQ(f.traced("preset_best").enabled, 0);
    const std::string toml = testsupport::read_text(f.data / "settings.toml");
    EXPECT_NE(toml.find("volume = 90"), std::string::npos) << toml;

    // Leaving the view and coming back opens General again.
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(display) +
                    ";wait:3;view:dashboard;wait:3;view:settings;wait:3;quit"),
              0);
    EXPECT_TRUE(f.traced("settings_tab_general_open").found());
}

// A runtime row is saved into settings.toml as soon as it is clicked, and the next start shows the
// saved value (a second click turns it back off). Closing without touching the window size leaves
// window_width out of the file.
TEST_F(SettingsView, RuntimeRowIsSavedAndShownNextStart) {
    SettingsRun f;
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;quit"), 0) << testsupport::read_text(f.dir / "err.txt");
    const Rect fast_boot = f.traced("mod_toggle_video.fast_boot");
    ASSERT_TRUE(fast_boot.found()) << testsupport::read_text(f.trace());
    EXPECT_EQ(fast_boot.enabled, 1);
    const fs::path toml = f.data / "settings.toml";
    const std::string before = fs::exists(toml) ? testsupport::read_text(toml) : "";
    EXPECT_EQ(before.find("window_width"), std::string::npos) << before;

    for (const char* want : {"fast_boot=true", "fast_boot=false"}) {
        ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(fast_boot) + ";wait:2;quit"), 0);
        const std::string text = testsupport::read_text(toml);
        std::string packed = text;
        packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
        EXPECT_NE(packed.find(want), std::string::npos) << text;
        EXPECT_EQ(text.find("window_width"), std::string::npos) << text;
    }
}

// Restore Defaults brings back the game's values over what settings.toml held at start.
TEST_F(SettingsView, RestoreDefaultsResetsTheSettingsFile) {
    SettingsRun f;
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;quit"), 0);
    const Rect minus = f.traced("settings_volume_minus");
    const Rect restore = f.traced("restore_defaults");
    ASSERT_TRUE(minus.found());
    ASSERT_TRUE(restore.found());
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(minus) + ";wait:2;quit"), 0);
    ASSERT_NE(testsupport::read_text(f.data / "settings.toml").find("volume = 95"), std::string::npos);

    // A new start reads 95 from the file; the defaults are still the game's.
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(restore) + ";wait:3;shot:r.png;quit"), 0);
    const Rect confirm = f.traced("restore_confirm");
    ASSERT_TRUE(confirm.found());
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(restore) + ";wait:3;" + f.click(confirm) +
                    ";wait:3;quit"),
              0);
    const std::string toml = testsupport::read_text(f.data / "settings.toml");
    EXPECT_NE(toml.find("volume = 100"), std::string::npos) << toml;
}

// The picture presets with the built-in packages: a fresh install reads "Default"; "Best" writes
// its options into settings.toml and the game then starts OpenGL at 4x; "Faithful" reads back as
// Faithful; PGXP switched on after "Best" reads "Custom".
TEST_F(SettingsView, PresetsReachSettingsAndTheGame) {
    SettingsRun f;
    f.add_bundled_mods();
    const std::string open = "size:1400x900;view:settings;wait:4;";
    ASSERT_EQ(f.run(open + "quit"), 0) << testsupport::read_text(f.dir / "err.txt");
    const Rect display = f.traced("settings_tab_display");
    ASSERT_TRUE(display.found());
    // The first click brings the pointer over the tab (1.86 tabs test against the last hovered item).
    const std::string on_display = open + f.click(display) + ";wait:2;" + f.click(display) + ";wait:4;";
    ASSERT_EQ(f.run(on_display + "quit"), 0);
    // A fresh install is neither preset and says so: its picture is the defaults.
    EXPECT_TRUE(f.traced("preset_Default").found()) << testsupport::read_text(f.trace());
    // Presentation's numbers are sliders.
    const Rect presentation = f.traced("display_tab_presentation");
    ASSERT_TRUE(presentation.found());
    ASSERT_EQ(f.run(on_display + f.click(presentation) + ";wait:2;" + f.click(presentation) + ";wait:4;quit"), 0);
    for (const char* slider : {"mod_slider_video.bloom", "mod_slider_video.supersample"})
        EXPECT_EQ(f.traced(slider).enabled, 1) << slider;
    const Rect best = f.traced("preset_best"), faithful = f.traced("preset_faithful");
    ASSERT_EQ(best.enabled, 1) << testsupport::read_text(f.trace());
    ASSERT_EQ(faithful.enabled, 1);

    ASSERT_EQ(f.run(on_display + f.click(best) + ";wait:4;shot:best.png;quit"), 0);
    EXPECT_TRUE(f.traced("preset_Best").found()) << testsupport::read_text(f.trace());
    const std::string toml = testsupport::read_text(f.data / "settings.toml");
    std::string packed = toml;
    packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
    EXPECT_NE(packed.find("antialiasing_mode=\"fxaa_hq\""), std::string::npos) << toml;
    EXPECT_NE(packed.find("dithering=\"fine\""), std::string::npos) << toml;

    // A new start shows Best again; Play starts the game's OpenGL renderer at 4x.
    ASSERT_EQ(f.run(on_display + "quit"), 0);
    EXPECT_TRUE(f.traced("preset_Best").found());
    const Rect play = f.traced("play");
    ASSERT_EQ(play.enabled, 1);
    ASSERT_EQ(f.run(on_display + f.click(play) + ";wait:60", "PSX_EXIT_AFTER_MS=1500 PSX_HOST_REFRESH_HZ=60"), 0);
    const std::string out = testsupport::read_text(f.dir / "out.txt") + testsupport::read_text(f.dir / "err.txt");
    EXPECT_NE(out.find("internal scale 4x"), std::string::npos) << out;

    // PGXP on after Best is a custom picture.
    ASSERT_EQ(f.run(on_display + "quit"), 0);
    const Rect pgxp_tab = f.traced("display_tab_pgxp");
    ASSERT_TRUE(pgxp_tab.found()) << testsupport::read_text(f.trace());
    ASSERT_EQ(f.run(on_display + f.click(pgxp_tab) + ";wait:2;" + f.click(pgxp_tab) + ";wait:4;quit"), 0);
    const Rect pgxp = f.traced("switch_psx.enhancement.pgxp");
    ASSERT_EQ(pgxp.enabled, 1) << testsupport::read_text(f.trace());
    ASSERT_EQ(f.run(on_display + f.click(pgxp_tab) + ";wait:2;" + f.click(pgxp_tab) + ";wait:4;" + f.click(pgxp) +
                    ";wait:4;shot:pgxp.png;quit"),
              0);
    EXPECT_TRUE(f.traced("preset_Custom").found()) << testsupport::read_text(f.trace());

    const Rect faithful_again = f.traced("preset_faithful");
    ASSERT_EQ(f.run(on_display + f.click(faithful_again) + ";wait:4;shot:faithful.png;quit"), 0);
    EXPECT_TRUE(f.traced("preset_Faithful").found()) << testsupport::read_text(f.trace());
}

// A dialog closed with a key leaves the focus drawn on the control that opened it, with no arrow
// pressed first; Escape and the dialog's default button alike.
TEST_F(SettingsView, AKeyThatClosesADialogLeavesTheFocusShown) {
    SettingsRun f;
    ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;quit"), 0);
    const Rect restore = f.traced("restore_defaults");
    ASSERT_TRUE(restore.found());
    for (const char* keys : {"key:escape", "key:Tab;wait:1;key:Return"}) {
        SCOPED_TRACE(keys);
        ASSERT_EQ(f.run("size:1400x900;view:settings;wait:4;" + f.click(restore) + ";wait:3;" + keys + ";wait:3;quit"), 0);
        EXPECT_FALSE(f.traced("restore_cancel").found()) << "the dialog closed";
        EXPECT_TRUE(f.traced("nav_restore_defaults").found()) << testsupport::read_text(f.trace());
    }
}

// On the Mods page the detail pane follows the focus: a row clicked, then keys walk down the list,
// and the details are those of the row the focus stands on.
TEST_F(SettingsView, TheModsDetailFollowsTheKeys) {
    SettingsRun f;
    f.add_bundled_mods();
    ASSERT_EQ(f.run("size:1400x900;view:mods;wait:4;quit"), 0) << testsupport::read_text(f.dir / "err.txt");
    const Rect first = f.traced("mod_feature_8mb-ram");
    ASSERT_TRUE(first.found()) << testsupport::read_text(f.trace());
    ASSERT_EQ(f.run("size:1400x900;view:mods;wait:4;" + f.click(first) + ";wait:3;key:Down;wait:3;key:Down;wait:3;quit"),
              0);
    const std::string items = testsupport::read_text(f.trace());
    const size_t nav = items.find("\nnav_mod_");
    ASSERT_NE(nav, std::string::npos) << items;
    std::string id = items.substr(nav + 9, items.find(' ', nav) - nav - 9);
    id = id.substr(id.find('_') + 1);  // "switch_<id>" or "feature_<id>"
    EXPECT_NE(id, "8mb-ram");
    EXPECT_TRUE(f.traced("mod_feature_detail_" + id).found()) << id << "\n" << items;
}

// An enabled mod whose manifest says it switches VSync off replaces the DISPLAY card's VSync combo
// with the disabled row naming it.
TEST_F(SettingsView, AModThatForcesVsyncOffOverridesTheVsyncRow) {
    SettingsRun f;
    f.add_bundled_mods();
    fs::create_directories(f.dir / "mods/installed/hz/1.0.0");
    testsupport::write_text(f.dir / "mods/installed/hz/1.0.0/manifest.toml",
                            "format_version = 13\nid = \"hz\"\nversion = \"1.0.0\"\nname = \"Hz\"\n"
                            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"fast\"\nname = \"High refresh\"\n"
                            "default_enabled = true\nvsync = \"off\"\n");
    const std::string open = "size:1400x900;view:settings;wait:4;";
    ASSERT_EQ(f.run(open + "quit"), 0) << testsupport::read_text(f.dir / "err.txt");
    const Rect display = f.traced("settings_tab_display");
    ASSERT_TRUE(display.found());
    ASSERT_EQ(f.run(open + f.click(display) + ";wait:2;" + f.click(display) + ";wait:4;shot:vsync.png;quit"), 0);
    const Rect row = f.traced("vsync_overridden");
    ASSERT_TRUE(row.found()) << testsupport::read_text(f.trace()) << testsupport::read_text(f.dir / "out.txt");
    EXPECT_EQ(row.enabled, 0);
}

}  // namespace
