// The real program asked over the debug port about texture replacement. No run opens a session
// (only the mod runtime's plugin would), so the commands report none and refuse to switch.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace {

// Starts the real program headless on a test disc and sends four requests to its debug port, then
// compares the replies once the program has ended. The replies are kept in strings that stay empty
// if the port never opens, so the comparisons fail in that case too.
TEST(HdTexturesRun, CommandsReportNoSessionAndRefuseToSwitch) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("bars.cue", "frame_bars");
    platform::ProcessOptions o;
    o.working_dir = p.dir.path().string();
    o.env = {"KESTRIVEL_BIOS_DIR=" + (p.dir / "store").string(), "PSX_FORCE_INTERP=1", "PSX_DEBUG_SERVER=1",
             "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    o.timeout_ms = testsupport::scaled_ms(60000);
    std::string state, refused, bad, uploads;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o, 30000);
    const int port = run.port();
    if (run.listening()) {
        state = debugclient::request_first(port, R"({"cmd":"hd_textures","id":1})");
        // This value is valid, so the missing session is the reason for the refusal.
        refused = debugclient::request_first(port, R"({"cmd":"hd_textures","id":2,"replacements":1})");
        // There is no session here either, yet the reply is about the value, so the range is
        // checked first.
        bad = debugclient::request_first(port, R"({"cmd":"hd_textures","id":3,"dump":2})");
        uploads = debugclient::request_first(port, R"({"cmd":"hd_uploads","id":4,"x":640,"y":0})");
    }
    // Finishing comes before the checks, so the program is stopped whatever they find.
    run.finish();
    // The reply goes on after these fields, so just its beginning is compared.
    EXPECT_EQ(state.rfind("{\"id\":1,\"ok\":true,\"root\":\"\",\"active\":false,\"replacements\":false,\"dump\":false,"
                          "\"format\":0,\"backend\":\"software\",\"replacement_backend_supported\":false,",
                          0),
              0u)
        << state;
    EXPECT_EQ(refused, "{\"id\":2,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}");
    EXPECT_EQ(bad, "{\"id\":3,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}");
    EXPECT_EQ(uploads, "{\"id\":4,\"ok\":true,\"count\":0,\"uploads\":[]}");
}

}  // namespace
