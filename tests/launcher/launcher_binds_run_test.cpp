// The bind files the real program's launcher leaves in the user data folder, under Xvfb: a fresh
// folder gets the checked-in files, a second run leaves them alone, and a foreign keybinds.ini is
// replaced by the defaults with the runtime's [guncon] section kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

std::string golden(const std::string& name) { return testsupport::read_text(fs::path(KESTRIVEL_GOLDEN) / name); }

struct LauncherQuit : testsupport::ProgramFolder {
    fs::path disc, data;
    LauncherQuit() : ProgramFolder(KESTRIVEL_PROGRAM), disc(boot_disc("hello.cue", "smoke")), data(dir / "data") {
        fs::create_directories(data);
    }
    // One launcher run that quits at once; returns the exit code.
    int run() const {
        platform::ProcessOptions o = run_options({"LNG_SCRIPT=quit"});
        o.timeout_ms = 60000;
        const auto r = platform::run_process({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", exe.string(),
                                              "--launcher", "--data-dir", data.string(), "--disc", disc.string()},
                                             o);
        return r.exit_code;
    }
};

class LauncherBindFiles : public testing::Test {
protected:
    void SetUp() override {
        if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    }
};

TEST_F(LauncherBindFiles, FreshFolderGetsTheDefaultFilesOnce) {
    LauncherQuit f;
    ASSERT_EQ(f.run(), 0);
    const fs::path kb = f.data / "keybinds.ini", pad = f.data / "input.ini";
    EXPECT_EQ(testsupport::read_text(kb), golden("keybinds.ini"));
    EXPECT_EQ(testsupport::read_text(pad), golden("input.ini"));
    const auto kb_time = fs::last_write_time(kb), pad_time = fs::last_write_time(pad);
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(fs::last_write_time(kb), kb_time);
    EXPECT_EQ(fs::last_write_time(pad), pad_time);
    EXPECT_EQ(testsupport::read_text(kb), golden("keybinds.ini"));
    EXPECT_EQ(testsupport::read_text(pad), golden("input.ini"));
}

TEST_F(LauncherBindFiles, ForeignKeybindsAreReplacedKeepingTheGunconSection) {
    LauncherQuit f;
    const std::string guncon = "[guncon]\ntrigger   = Mouse1\na         = Mouse3\n";
    testsupport::write_text(f.data / "keybinds.ini", "# mine\n" + guncon + "[player1]\nup = W\n");
    ASSERT_EQ(f.run(), 0);
    EXPECT_EQ(testsupport::read_text(f.data / "keybinds.ini"), golden("keybinds.ini") + guncon);
}

}  // namespace
