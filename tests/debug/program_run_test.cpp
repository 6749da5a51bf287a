// The test support's program run on the real program: a run that never listens on its debug port
// is stopped when finished, with a failure that says so, instead of running to its time limit.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "program_folder.h"
#include "tests/debug/debug_client.h"

namespace {

TEST(ProgramRun, AProgramThatNeverListensIsStoppedAndReported) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("d.cue", "dbg_tour");
    const auto game = p.game_config("game.toml", "SLUS-00001");
    // The debug server turned off: the program runs the endless guest and never listens.
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--data-dir", (p.dir / "data").string(),
                                 "--game", game.string(), "--disc", disc.string()},
                                p.run_options({"PSX_DEBUG_SERVER=0"}), 3000);
    ASSERT_FALSE(run.listening());
    testing::TestPartResultArray failures;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run.finish();
    }
    const platform::ProcessResult& r = run.finish();
    EXPECT_TRUE(run.stopped());
    EXPECT_FALSE(r.timed_out) << r.output;
    const std::string note = "debugclient: the program never listened on debug port " + std::to_string(run.port()) +
                             "; stopped it with ";
    EXPECT_NE(r.output.find(note), std::string::npos) << r.output;
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find(note), std::string::npos)
        << failures.GetTestPartResult(0).message();
}

// A program that ends by itself without listening is no failure and nothing to stop.
TEST(ProgramRun, AProgramThatEndsByItselfIsOnlyWaitedFor) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    // Nothing to boot: the program ends at once.
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher"}, p.run_options({"PSX_DEBUG_SERVER=0"}),
                                3000);
    const platform::ProcessResult& r = run.finish();
    EXPECT_FALSE(run.stopped());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("BIOS boot stopped: no executable to boot"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("debugclient:"), std::string::npos) << r.output;
}

}  // namespace
