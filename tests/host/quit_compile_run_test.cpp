// The debug server's quit and the exit timer compile the code a run captured, as the guest's own
// return does, and the next run is native from its start; one SIGTERM exits at once instead.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

enum class Ending { kStopSignal, kDebugQuit, kExitTimer };

TEST(QuitCompileRun, QuitAndTheExitTimerCompileTheCapturedCodeAndAStopSignalDoesNot) {
    struct Case {
        const char* name;
        Ending ending;
        bool compiles;
    };
    for (const Case& c : {Case{"SIGTERM", Ending::kStopSignal, false},
                          Case{"debug server quit", Ending::kDebugQuit, true},
                          Case{"exit timer", Ending::kExitTimer, true}}) {
        SCOPED_TRACE(c.name);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        const fs::path disc = p.boot_disc("cd.iso", "overlay_crc_endless");
        const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                    " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
        const fs::path game =
            p.game_config("game.toml", "SLUS-00001",
                          "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
        const std::vector<std::string> args = {
            p.exe.string(), "--headless",  "--no-launcher", "--data-dir", (p.dir / "data").string(),
            "--game",       game.string(), "--disc",        disc.string()};
        std::string first;
        if (c.ending == Ending::kExitTimer) {
            platform::ProcessOptions options = p.run_options({"PSX_EXIT_AFTER_MS=1500"});
            options.timeout_ms = testsupport::scaled_ms(180000);
            const platform::ProcessResult r = platform::run_process(args, options);
            EXPECT_EQ(r.exit_code, 0) << r.output;
            first = r.output;
        } else {
            platform::ProcessOptions options = p.run_options({"PSX_DEBUG_SERVER=1"});
            options.timeout_ms = testsupport::scaled_ms(180000);
            debugclient::ProgramRun run(args, options);
            ASSERT_TRUE(run.listening()) << run.finish().output;
            // Well into the interpreted loop, before the first periodic capture.
            debugclient::wait_frame(run.port(), 40, 60000);
            if (c.ending == Ending::kDebugQuit) {
                EXPECT_NE(run.request(R"({"cmd":"quit","id":1})").find("\"ok\":true"), std::string::npos);
            } else {
                const int pid = p.pid();
                ASSERT_GT(pid, 0);
                kill(pid, SIGTERM);
            }
            const platform::ProcessResult& r = run.wait();
            EXPECT_EQ(r.exit_code, 0) << r.output;
            first = r.output;
        }
        EXPECT_NE(first.find("tty: pass 0 crc "), std::string::npos) << first;
        if (!c.compiles) {
            EXPECT_EQ(first.find("kestrivel: compiling the code captured"), std::string::npos) << first;
            continue;
        }
        ASSERT_NE(first.find("kestrivel: compiling the code captured in this run before exiting"), std::string::npos)
            << first;
        ASSERT_NE(first.find("kestrivel: overlay code captured in this run compiled at quit\n"), std::string::npos)
            << first;

        // The next run dispatches native code from its first frames, with no compile of its own.
        debugclient::ProgramRun next(args, p.run_options({"PSX_DEBUG_SERVER=1"}));
        ASSERT_TRUE(next.listening()) << next.finish().output;
        debugclient::wait_frame(next.port(), 10, 60000);
        const std::string status = next.request(R"({"cmd":"overlay_loader_status","id":2})");
        EXPECT_GT(debugclient::int_field(status, "dispatch_native"), 0) << status;
        const std::string compile = next.request(R"({"cmd":"autocompile_status","id":3})");
        EXPECT_EQ(debugclient::int_field(compile, "runs"), 0) << compile;
        next.finish();
    }
}

}  // namespace
