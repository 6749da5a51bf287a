// The real program's launcher window under Xvfb finds its bundled pictures, fonts and flag sheet
// beside the program and names its colour emoji backend once; without the flag sheet it says so
// and leaves flags to the emoji font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "program_folder.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct LooksRun : testsupport::ProgramFolder {
    fs::path disc, game;
    LooksRun() : ProgramFolder(KESTRIVEL_PROGRAM), disc(boot_disc("hello.cue", "smoke")), game(game_config("game.toml", "SLUS-00001")) {}

    platform::ProcessResult run() const {
        platform::ProcessOptions o = run_options({"LNG_TEST_HIDDEN=1", "LNG_SCRIPT=wait:3;quit"});
        o.timeout_ms = testsupport::scaled_ms(60000);
        return platform::run_process(
            testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24",
                                  {exe.string(), "--data-dir", (dir / "data").string(), "--game", game.string(),
                                   "--launcher", "--disc", disc.string()}),
            o);
    }
};

TEST(LauncherLooksRun, BundledAssetsAndTheEmojiBackendLine) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not available";
    LooksRun p;
    ASSERT_TRUE(fs::exists(p.dir / "assets" / "img" / "flags.png")) << "the program folder has the built assets";
    const platform::ProcessResult r = p.run();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(count(r.output, "[dui] color emoji backend: "), 1u) << r.output;
    EXPECT_EQ(count(r.output, "[dui] color emoji backend: freetype; flags: bundled sheet\n"), 1u) << r.output;
    EXPECT_EQ(r.output.find("no flag sheet"), std::string::npos);

    // A program folder whose assets lack the sheet: the notice, and flags from the emoji font.
    const fs::path own = p.dir / "own_assets";
    fs::copy(p.dir / "assets", own, fs::copy_options::recursive);
    fs::remove(own / "img" / "flags.png");
    fs::remove(p.dir / "assets");
    fs::rename(own, p.dir / "assets");
    const platform::ProcessResult bare = p.run();
    EXPECT_EQ(bare.exit_code, 0) << bare.output;
    EXPECT_NE(bare.output.find("[dui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n"),
              std::string::npos)
        << bare.output;
    EXPECT_EQ(count(bare.output, "[dui] color emoji backend: freetype; flags: provider\n"), 1u) << bare.output;
}

}  // namespace
