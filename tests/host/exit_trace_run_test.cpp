// The end of a normal run: the exit trace with the function-trace tail, and the slice diagnostics.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/text.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> program(const testsupport::ProgramFolder& p, const fs::path& disc) {
    return {p.exe.string(), "--headless", "--data-dir", (p.dir / "data").string(), "--disc", disc.string()};
}

TEST(ExitTraceRun, TraceCountsWhatTheFunctionTraceHoldsAndTheSliceDiagnosticsArePrinted) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("smoke.iso", "smoke");
    const fs::path trace = p.dir / "data" / "psx_cps_exit_trace.json";
    {
        // Held at its end, the machine still answers: the trace's count is the ring's total.
        debugclient::ProgramRun run(program(p, disc),
                                    p.run_options({"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_FNTRACE_ALL=1"}));
        ASSERT_TRUE(run.listening()) << run.finish().output;
        for (int i = 0; i < 200 && !fs::exists(trace); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(trace));
        const std::string text = testsupport::read_text(trace);
        const long seq = debugclient::int_field(text, "fntrace_seq");
        ASSERT_GE(seq, 0) << text;
        const std::string dump = run.request(R"({"cmd":"fntrace_dump","id":1,"count":1})");
        EXPECT_EQ(debugclient::int_field(dump, "total"), seq) << dump;
        EXPECT_EQ(long(debugclient::count_of(text, "{\"seq\":")), std::min(seq, 128L)) << text;
        // The tail ends with the newest entry.
        if (seq > 0) {
            EXPECT_NE(text.find("{\"seq\":" + std::to_string(seq - 1) + ",\"frame\":"), std::string::npos) << text;
        }
        run.finish();
    }
    fs::remove(trace);
    const auto r = platform::run_process(program(p, disc), p.run_options());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t done = r.output.find("kestrivel runtime: execution completed, PC=0x");
    const size_t diag = r.output.find("kestrivel runtime: [slice diag] slice_fired=");
    ASSERT_NE(diag, std::string::npos) << r.output;
    EXPECT_LT(done, diag);
    for (const char* field : {" slice_irq_taken=", " dirty_insns=", " exit_pc=0x",
                              " reason=", " iter=", " dispatchable=", " dirty=", " in_text=", " want="})
        EXPECT_NE(r.output.find(field, diag), std::string::npos) << field;
    EXPECT_GE(debugclient::int_field(testsupport::read_text(trace), "fntrace_seq"), 0);
}

// The function trace is fed by native code: a title run from its code cache, with every entry
// recorded, ends with a trace that counts what the ring holds, and its newest entries.
TEST(ExitTraceRun, ANativeRunFeedsTheFunctionTraceItEndsWith) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "overlay_crc");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const fs::path game = p.game_config(
        "game.toml", "SLUS-00001", "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
    const std::vector<std::string> args = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()};
    const fs::path trace = p.dir / "data" / "psx_cps_exit_trace.json";
    // The first run interprets and compiles what it ran at quit: interpreted code feeds no trace.
    platform::ProcessOptions first_options = p.run_options({"PSX_FNTRACE_ALL=1"});
    first_options.timeout_ms = testsupport::scaled_ms(180000);
    const platform::ProcessResult first = platform::run_process(args, first_options);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_EQ(debugclient::int_field(testsupport::read_text(trace), "fntrace_seq"), 0);
    ASSERT_NE(first.output.find("compiled at quit"), std::string::npos) << first.output;
    fs::remove(trace);

    debugclient::ProgramRun run(args, p.run_options({"PSX_DEBUG_SERVER=1", "PSX_EXIT_HALT=1", "PSX_FNTRACE_ALL=1"}));
    ASSERT_TRUE(run.listening()) << run.finish().output;
    for (int i = 0; i < 600 && !fs::exists(trace); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(trace));
    const std::string text = testsupport::read_text(trace);
    const long seq = debugclient::int_field(text, "fntrace_seq");
    EXPECT_GT(seq, 0) << text;
    const std::string dump = run.request(R"({"cmd":"fntrace_dump","id":1,"count":1})");
    EXPECT_EQ(debugclient::int_field(dump, "total"), seq) << dump;
    EXPECT_EQ(long(debugclient::count_of(text, "{\"seq\":")), std::min(seq, 128L)) << text;
    EXPECT_NE(text.find("{\"seq\":" + std::to_string(seq - 1) + ",\"frame\":"), std::string::npos) << text;
    // The newest entry in the file is the newest in the ring.
    const std::string newest = "\"target\":\"";
    const size_t in_dump = dump.find(newest), in_file = text.rfind(newest);
    ASSERT_NE(in_dump, std::string::npos) << dump;
    ASSERT_NE(in_file, std::string::npos) << text;
    EXPECT_EQ(dump.substr(in_dump, 24), text.substr(in_file, 24));
    run.finish();
}

}  // namespace
