// The real program on the fiber scheduler, asked over the debug port for its kernel bless counters.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace {

TEST(KernelBlessRun, TheProgramAnswersItsCountersOnFibers) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("bars.cue", "frame_bars");
    platform::ProcessOptions o;
    o.working_dir = p.dir.path().string();
    o.env = {"KESTRIVEL_BIOS_DIR=" + (p.dir / "store").string(),
             "PSX_FORCE_INTERP=1",
             "PSX_DEBUG_SERVER=1",
             "PSX_HLE_SCHEDULER=0",
             "SDL_VIDEODRIVER=dummy",
             "SDL_AUDIODRIVER=dummy"};
    o.timeout_ms = testsupport::scaled_ms(60000);
    std::string reply;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o, 30000);
    if (run.listening()) reply = run.request(R"({"cmd":"kernel_bless","id":7})");
    const platform::ProcessResult& result = run.finish();
    EXPECT_NE(result.output.find("kestrivel: thread scheduler = LLE (host fibers) (PSX_HLE_SCHEDULER)\n"),
              std::string::npos)
        << result.output;
    // The bundled BIOS has no natively compiled kernel: no bodies, no verdicts, no patch ranges.
    EXPECT_EQ(reply,
              "{\"id\":7,\"ok\":true,\"entries\":0,\"clean\":0,\"mismatch\":0,\"native_hits\":0,\"verifies\":0,"
              "\"invalidations\":0,\"patch_ranges\":0,\"patch_skips\":0}");
}

}  // namespace
