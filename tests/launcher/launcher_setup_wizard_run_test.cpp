// The first-run setup wizard of the real program under Xvfb, opened by KESTRIVEL_FORCE_SETUP: its
// rows, a track image picked through a stand-in zenity, a .cue that lets it finish, and the
// built-in browser drawn inside it when no desktop picker exists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;
using testsupport::shell_quote;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0, enabled = -1;
};

// Keeps the lines that parse as a name and five integers and skips the rest. A name traced twice
// keeps its last rectangle, and a trace that was not written gives an empty map, so callers check
// count() before at().
std::map<std::string, Rect> last_frame(const fs::path& file) {
    std::map<std::string, Rect> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        char n[64] = "";
        Rect r;
        if (std::sscanf(line.c_str(), "%63s %d %d %d %d %d", n, &r.x, &r.y, &r.w, &r.h, &r.enabled) == 6) out[n] = r;
    }
    return out;
}

// Integer halves give the centre: x 100 with width 41 presses at 120.
std::string click(const Rect& r) {
    return "click:" + std::to_string(r.x + r.w / 2) + "," + std::to_string(r.y + r.h / 2);
}

struct WizardRun : testsupport::ProgramFolder {
    fs::path cue, track, game, data, bin, trace;
    WizardRun()
        : ProgramFolder(KESTRIVEL_PROGRAM),
          cue(boot_disc("hello.cue", "smoke")),
          game(game_config("game.toml", "SLUS-00001")),
          data(dir / "data"),
          bin(dir / "bin"),
          trace(dir / "items.txt") {
        fs::create_directories(data);
        fs::create_directories(bin);
        // A raw image under the upper-case name a player may pick instead of a sheet.
        track = boot_disc("GAME.BIN", "smoke");
    }

    std::string picker_free_path() const {
        std::string path = bin.string();
        for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin"})
            if (!fs::exists(fs::path(d) / "zenity") && !fs::exists(fs::path(d) / "kdialog"))
                path += std::string(":") + d;
        return path;
    }

    void zenity_answers(const fs::path& chosen) const {
        const fs::path z = bin / "zenity";
        // The absolute interpreter path and the shell's built-in echo let the script work even
        // when /bin and /usr/bin are dropped from PATH.
        testsupport::write_text(z, "#!/bin/sh\necho " + shell_quote(chosen.string()) + "\n");
        ::chmod(z.c_str(), 0755);
    }
    void no_zenity() const { fs::remove(bin / "zenity"); }

    // Runs the launcher with the wizard forced open; the last frame's items.
    std::map<std::string, Rect> run(const std::string& script, int* exit_code = nullptr) const {
        // A stale trace would otherwise pass for the result of a run that drew nothing.
        fs::remove(trace);
        // Relative names in a script, such as wizard.png, land in the fixture folder because of
        // this cd.
        std::string cmd = "cd " + shell_quote(dir.path().string()) + " && env";
        // Each NAME=value is quoted whole, or the semicolons in LNG_SCRIPT would split the shell
        // command.
        for (const std::string& e :
             {std::string("KESTRIVEL_FORCE_SETUP=1"), std::string("LNG_TEST_HIDDEN=1"),
              "LNG_ITEM_TRACE=" + trace.string(), "PATH=" + picker_free_path(), "LNG_SCRIPT=" + script})
            cmd += " " + shell_quote(e);
        cmd += " " + shell_quote(exe.string()) + " --launcher --data-dir " + shell_quote(data.string()) + " --game " +
               shell_quote(game.string()) + " >" + shell_quote((dir / "out.txt").string()) + " 2>" +
               shell_quote((dir / "err.txt").string()) + "\necho $? >" + shell_quote((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        // The script writes rc.txt after the launcher returns. With the old file gone, a run cut
        // off by the timeout reads as -1 and not as an earlier run's 0.
        fs::remove(dir / "rc.txt");
        platform::ProcessOptions o = run_options();
        o.timeout_ms = testsupport::scaled_ms(90000);
        platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1920x1080x24", {"sh", (dir / "run.sh").string()}), o);
        const int rc = fs::exists(dir / "rc.txt") ? std::atoi(testsupport::read_text(dir / "rc.txt").c_str()) : -1;
        if (exit_code) *exit_code = rc;
        EXPECT_EQ(rc, 0) << script << testsupport::read_text(dir / "err.txt");
        return last_frame(trace);
    }
};

class SetupWizard : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

TEST_F(SetupWizard, OpensPicksAndContinuesToTheLauncher) {
    WizardRun f;
    f.no_zenity();
    auto items = f.run("wait:4;shot:wizard.png;quit");
    ASSERT_TRUE(items.count("setup_wizard"));
    EXPECT_EQ(items.at("setup_wizard").w, 640);
    ASSERT_TRUE(items.count("setup_finish"));
    EXPECT_EQ(items.at("setup_finish").enabled, 0);
    ASSERT_TRUE(items.count("setup_media_browse"));
    if (const char* keep = std::getenv("KEEP_SHOT"))
        fs::copy_file(f.dir / "wizard.png", keep, fs::copy_options::overwrite_existing);
    // A copy, since items is replaced by the next run.
    const Rect browse = items.at("setup_media_browse");

    // Without a desktop picker the built-in browser opens inside the wizard, which widens.
    items = f.run("wait:4;" + click(browse) + ";wait:3;quit");
    ASSERT_TRUE(items.count("setup_wizard"));
    EXPECT_EQ(items.at("setup_wizard").w, 720);
    EXPECT_TRUE(items.count("picker_folder"));

    f.zenity_answers(f.track);
    items = f.run("wait:4;" + click(browse) + ";wait:3;quit");
    EXPECT_TRUE(items.count("setup_track_warning"));
    // A pick is remembered at once, in disc.cfg and settings.toml; each run below starts again
    // without a disc.
    EXPECT_NE(testsupport::read_text(f.data / "disc.cfg").find("GAME.BIN"), std::string::npos);
    EXPECT_NE(testsupport::read_text(f.data / "settings.toml").find("GAME.BIN"), std::string::npos);
    auto forget_disc = [&] {
        fs::remove(f.data / "disc.cfg");
        fs::remove(f.data / "settings.toml");
    };
    forget_disc();

    f.zenity_answers(f.cue);
    items = f.run("wait:4;" + click(browse) + ";wait:3;quit");
    EXPECT_FALSE(items.count("setup_track_warning"));
    ASSERT_TRUE(items.count("setup_finish"));
    ASSERT_EQ(items.at("setup_finish").enabled, 1);
    forget_disc();

    // The disc was forgotten, so this run has to pick the .cue again before Finish can be pressed.
    // The Finish position comes from the previous run, which had reached the same state.
    items = f.run("wait:4;" + click(browse) + ";wait:3;" + click(items.at("setup_finish")) + ";wait:3;quit");
    EXPECT_FALSE(items.count("setup_wizard"));
    EXPECT_TRUE(items.count("file:hello.cue"));
}

TEST_F(SetupWizard, QuitEndsTheLauncher) {
    WizardRun f;
    auto items = f.run("wait:4;quit");
    ASSERT_TRUE(items.count("setup_quit"));
    // The launcher ends on the press, before the picture the script would take later.
    f.run("wait:4;" + click(items.at("setup_quit")) + ";wait:30;shot:late.png");
    EXPECT_FALSE(fs::exists(f.dir / "late.png"));
    // The streams are joined so that the message counts on either one.
    const std::string said = testsupport::read_text(f.dir / "err.txt") + testsupport::read_text(f.dir / "out.txt");
    EXPECT_NE(said.find("launcher closed"), std::string::npos);
}

}  // namespace
