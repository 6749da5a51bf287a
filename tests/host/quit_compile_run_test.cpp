// The debug server's quit and the exit timer compile the code a run captured, as the guest's own
// return does, and the next run is native from its start; one SIGTERM exits at once instead. A
// compile longer than the quit's limit is cancelled there and goes on in the next run, until one
// run ends native, with no compiler left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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

// The program's arguments for the title of the folder's game.toml, whose compile command is shardc
// with `shardc_flags`, booting the endless CRC program.
std::vector<std::string> title_args(testsupport::ProgramFolder& p, const std::string& shardc_flags) {
    const fs::path disc = p.boot_disc("cd.iso", "overlay_crc_endless");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string()) + shardc_flags;
    const fs::path game =
        p.game_config("game.toml", "SLUS-00001",
                      "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
    return {p.exe.string(), "--headless",  "--no-launcher", "--data-dir", (p.dir / "data").string(),
            "--game",       game.string(), "--disc",        disc.string()};
}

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
        const std::vector<std::string> args = title_args(p, "");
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

// The processes whose command line names the folder (the compilers' paths all lie in it).
std::vector<std::string> processes_naming(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read.
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char& ch : cmdline)
            if (ch == '\0') ch = ' ';
        if (cmdline.find(folder.string()) != std::string::npos) found.push_back(pid + ": " + cmdline);
    }
    return found;
}

// A title whose compile takes longer than the quit's limit (gcc behind a script that first naps
// over one unit, or over the link): each quit waits its limit at most, cancels the compile, and
// keeps what was built; the next run goes on with it from its start, in the background, and within
// a few runs one ends native. No run says a compile failed, and none leaves a compiler running.
TEST(QuitCompileRun, ACompileLongerThanTheQuitsLimitEndsNativeWithinAFewRuns) {
    for (const char* slow : {"unit", "link"}) {
        SCOPED_TRACE(slow);
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        fs::create_symlink("/bin/sleep", p.dir / "nap");
        const fs::path cc = p.dir / "slow-cc";
        // Ten seconds (scaled): more than the quit's six and than a run's eight of play, less than both.
        const int scale = testsupport::time_scale();
        testsupport::write_text(cc, "#!/bin/sh\ncase \" $* \" in\n  *\" -shared \"*) what=link ;;\n  *-0.c\\ *) "
                                    "what=unit ;;\n  *) what= ;;\nesac\n[ \"$what\" = " +
                                        std::string(slow) + " ] && '" + (p.dir / "nap").string() +
                                        "' " + std::to_string(10 * scale) + "\nexec gcc \"$@\"\n");
        fs::permissions(cc, fs::perms::owner_all);
        const std::vector<std::string> args =
            title_args(p, " --unit-kb 8 --compiler " + platform::text_shell_quote(cc.string()));
        const fs::path note = p.dir / "data" / "captures" / "SLUS-00001" / "overlay_captures.json.compile-unfinished";
        uint64_t native = 0;
        for (int run = 1; run <= 4 && native == 0; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            platform::ProcessOptions options = p.run_options({"PSX_EXIT_AFTER_MS=" + std::to_string(8000 * scale),
                                                                     "PSX_QUIT_COMPILE_MS=" + std::to_string(6000 * scale)});
            options.timeout_ms = testsupport::scaled_ms(120000);
            const platform::ProcessResult r = platform::run_process(args, options);
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(processes_naming(p.dir.path()), std::vector<std::string>{}) << r.output;
            for (const char* failed : {"overlay compile: a unit failed", "overlay autocompile failed"})
                EXPECT_EQ(r.output.find(failed), std::string::npos) << r.output;
            // A compile the quit cut is noted for the next run and says it was cancelled.
            if (fs::exists(note)) {
                EXPECT_NE(r.output.find("kestrivel: overlay compile cancelled at quit"), std::string::npos) << r.output;
            }
            const nlohmann::json report =
                nlohmann::json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
            native = report["overlay_loader"]["disp_native"];
            if (run == 1) {
                EXPECT_EQ(native, 0u) << r.output;
            }
        }
        EXPECT_GT(native, 0u);
    }
}

}  // namespace
