// The host VBlank's diagnostics: the post-load probe, the run-time performance log and the OpenXR
// readiness receipt, in tables and on the real program.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/post_load_probe.h"
#include "host/runtime_perf.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// An accepted interval is pulled into 250 to 600000 ms, so "100" gives 250 and "1000000" gives
// 600000. A number too large for 64 bits is still accepted and lands on the upper limit. A sign, a
// leading space, trailing letters or empty text is refused.
TEST(FrameDiagnostics, PerformanceIntervalIsClamped) {
    struct Case {
        const char* text;
        bool ok;
        int ms;
    } cases[] = {
        {"100", true, 250},         {"250", true, 250},       {"5000", true, 5000}, {"600000", true, 600000},
        {"1000000", true, 600000},  {"99999999999999999999", true, 600000},
        {"", false, 5000},          {"12ms", false, 5000},    {"-300", false, 5000}, {" 300", false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The refused rows expect this same 5000 back, so a parser that stored the 12 of "12ms"
        // before refusing it would fail here.
        int ms = 5000;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok);
        EXPECT_EQ(ms, c.ms);
    }
}

TEST(FrameDiagnostics, ProbeStallsLinesAndPcTables) {
    // GP0 moves (1) or not (0) at each probe; the stall runs that end, and where.
    PostLoadStall stall;
    // Each run of zeros is reported once, by the first 1 after it, and every other call returns 0.
    // Indexes 1 to 3 are a run of three, so index 4 returns 3; indexes 8 to 17 are ten, so index
    // 18 returns 10.
    const int moves[] = {1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const int ended[] = {0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    // The stall object carries the current run's length from call to call, so the probes have to
    // be fed in order to the one object.
    for (size_t i = 0; i < std::size(moves); ++i) EXPECT_EQ(stall.note(moves[i] != 0), ended[i]) << i;

    std::vector<int> due;
    for (int n = 1; n <= 300; ++n)
        if (post_load_probe_line_due(n, 300)) due.push_back(n);
    // Guards the indexing below, which reaches due[33].
    ASSERT_GE(due.size(), 34u);
    // The list is ascending without duplicates and starts no lower than 1, so a 32 at index 31
    // proves that every number from 1 to 32 is due. The next two entries then show that 33 to 44
    // and 46 to 59 are not.
    EXPECT_EQ(due[31], 32);
    EXPECT_EQ(due[32], 45);
    EXPECT_EQ(due[33], 60);
    EXPECT_EQ(due.back(), 300);
    // 299 is due here because it equals the total: the last VBlank gets its line wherever the
    // count ends.
    EXPECT_TRUE(post_load_probe_line_due(299, 299));

    PostLoadPcTable t{};
    // Nine distinct PCs go into a table that holds eight. The ninth is dropped, and adding it
    // again does not claim a row either, so used stays at 8.
    for (uint32_t pc = 1; pc <= 9; ++pc) t.add(pc);
    t.add(9);
    EXPECT_EQ(t.used, 8);
    // Row 0 belongs to PC 1, the first one added. Starting one below the maximum, the first add
    // reaches 0xFFFFFFFF and the second has to stay there instead of wrapping to 0.
    t.count[0] = 0xFFFFFFFEu;
    t.add(1);
    t.add(1);
    EXPECT_EQ(t.count[0], 0xFFFFFFFFu);
}

struct Program : testsupport::ProgramFolder {
    fs::path disc, game;
    // The base is built first, because boot_disc and game_config belong to it; argv() can then
    // name the paths stored here.
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("bars.cue", "frame_bars");
        game = game_config("game.toml", "SLUS-00001");
    }
    std::vector<std::string> argv() const {
        return {exe.string(), "--headless", "--no-launcher", "--data-dir", (dir / "data").string(),
                "--game",     game.string(), "--disc",       disc.string()};
    }
};

std::string ask(int port, const std::string& line) { return debugclient::request_joined(port, line, 30000); }

// Waits up to 60 seconds unless the call says otherwise.
bool wait_until(const std::function<bool()>& done, int seconds = 60) { return testsupport::wait_until(done, seconds); }

// A state load arms the probe: 300 lines' worth of VBlanks, a line for every stall and for the
// numbers the schedule names, then the DONE line.
TEST(FrameDiagnostics, PostLoadProbeOnTheRealProgram) {
    Program p;
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_POST_LOAD_PROBE=1"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(p.argv(), o, 30000);
    // A plain if instead of an assertion, so that a program that never listened is still finished
    // and its output can be printed with the failure further down.
    if (run.listening()) {
        const int port = run.port();
        debugclient::wait_frame(port, 30, 30000);
        // The generation is the sign that a state operation has completed. The save has to raise
        // it above this value and the load above this value plus one: from 4, the waits end at 5
        // and 6. Without the first wait, the load could be requested before slot 2 had been
        // written.
        const long before = debugclient::int_field(ask(port, R"({"cmd":"savestate_status","id":1})"), "generation");
        ask(port, R"({"cmd":"savestate","id":2,"slot":2,"op":"save"})");
        wait_until([&] {
            return debugclient::int_field(ask(port, R"({"cmd":"savestate_status","id":3})"), "generation") > before;
        });
        ask(port, R"({"cmd":"savestate","id":4,"slot":2,"op":"load"})");
        wait_until([&] {
            return debugclient::int_field(ask(port, R"({"cmd":"savestate_status","id":5})"), "generation") >
                   before + 1;
        });
        // Read after the load has completed, so the wait is counted from there: 300 probed VBlanks
        // and 20 to spare. If the load ends at frame 50, the run goes on to frame 370.
        const long loaded = debugclient::int_field(ask(port, R"({"cmd":"frame","id":6})"), "frame");
        debugclient::wait_frame(port, loaded + 320, 60000);
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(run.listening()) << result.output;
    const std::string& out = result.output;
    EXPECT_NE(out.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("post_load_probe DONE: n=300 swap_tot="), std::string::npos) << out;
    // Captures the probe number and the GP0 count. The dot does not match a line break, so both
    // values come from the same printed line.
    const std::regex line(R"(post_load_probe #(\d+): live=0x[0-9A-F]{8} .* gp0=(\d+) cd\()");
    std::vector<int> seen;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        const int n = std::stoi((*it)[1]);
        seen.push_back(n);
        // A line for a VBlank that drew is one the schedule names.
        if (std::stoull((*it)[2]) != 0) {
            // The check runs one way only. A line with gp0=0 may stand outside the schedule, since
            // stalls print lines of their own.
            EXPECT_TRUE(post_load_probe_line_due(n, 300)) << n;
        }
    }
    // Samples the schedule at its edges: the start, the end of the unbroken run at 32, the two
    // wider steps after it and the final VBlank.
    for (const int n : {1, 2, 32, 45, 60, 300})
        EXPECT_NE(std::find(seen.begin(), seen.end(), n), seen.end()) << n;
    // The guest keeps storing to memory, and the probe counts it.
    const std::regex stores(R"( stores=(\d+) )");
    // One non-zero count is enough; single lines may report no stores.
    bool stored = false;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), stores); it != std::sregex_iterator(); ++it)
        stored = stored || std::stoull((*it)[1]) > 0;
    EXPECT_TRUE(stored);
}

TEST(FrameDiagnostics, PerformanceLogAndReadinessReceipt) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool existing_receipt;
        std::vector<std::string> want;
        const char* receipt;  // the receipt's start, or null when none may be written
    } cases[] = {
        {"performance log every 250 ms",
         {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=100"},
         false,
         {"kestrivel: runtime cadence: guest=", "kestrivel: GL readback="},
         nullptr},
        {"invalid interval", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=fast"}, false,
         {"kestrivel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='fast'\n"}, nullptr},
        {"receipt path exists", {"PSX_OPENXR_READY_FILE=%DIR%/ready.json"}, true,
         {"kestrivel: refusing existing OpenXR readiness path '%DIR%/ready.json'\n"}, nullptr},
        {"invalid load slot", {"PSX_OPENXR_READY_FILE=%DIR%/ready.json", "PSX_LOAD_SLOT=99"}, false, {},
         "{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",\"frame\":"},
    };
    // Not const, because the placeholders in env and want are replaced in place once this case's
    // folder exists.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        auto fill = [&](std::string& s) {
            if (const size_t at = s.find("%DIR%"); at != std::string::npos) s.replace(at, 5, p.dir.path().string());
        };
        for (std::string& e : c.env) fill(e);
        for (std::string& w : c.want) fill(w);
        const fs::path receipt = p.dir / "ready.json";
        // Written before the run, so the check afterwards can tell a refused path from one that
        // was overwritten.
        if (c.existing_receipt) testsupport::write_text(receipt, "kept");
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=2000"});
        const platform::ProcessResult r = platform::run_process(p.argv(), p.run_options(env));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        for (const std::string& w : c.want) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
        // The guest's sound keeps pace with its frames (44,100 samples a second at about 60 frames),
        // however fast the machine runs them.
        std::smatch spu;
        const std::regex spu_rate(R"(runtime cadence: guest=([0-9.]+) Hz, spu=([0-9.]+) Hz)");
        // Rows without the performance log skip this. Once the words appear, the line must also
        // have the expected form, so a changed format fails instead of passing unchecked.
        if (r.output.find("runtime cadence") != std::string::npos) {
            ASSERT_TRUE(std::regex_search(r.output, spu, spu_rate)) << r.output;
            const double frames = std::stod(spu[1]), samples = std::stod(spu[2]);
            // Skips an interval with next to no frames, where the ratio would mean nothing or
            // divide by zero. At the nominal rates it is 44100 / 60 = 735 samples a frame, well
            // inside the limits of 400 and 1100.
            if (frames >= 1.0) {
                EXPECT_GT(samples / frames, 400.0) << spu[0];
                EXPECT_LT(samples / frames, 1100.0) << spu[0];
            }
        }
        if (c.existing_receipt) {
            EXPECT_EQ(testsupport::read_text(receipt), "kept");
        }
        if (c.receipt) {
            ASSERT_TRUE(fs::exists(receipt)) << r.output;
            // Searching backwards from position 0 can match only at the start, so this compares
            // the prefix and leaves the varying frame number open.
            EXPECT_EQ(testsupport::read_text(receipt).rfind(c.receipt, 0), 0u) << testsupport::read_text(receipt);
        } else if (!c.existing_receipt) {
            EXPECT_FALSE(fs::exists(receipt));
        }
    }
}

// The frame report and the benchmark window, each switch read once per run: what a run prints for
// good and bad values.
TEST(FrameDiagnostics, FrameReportAndBenchmarkWindow) {
    // The shared end of the three refusal messages in the table.
    const std::string bad_bench = "(expected start:end, start >= 1, end > start)\n";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> want, absent;
        // The exact number of [BENCH] lines, so a valid window must report once and not again on
        // later frames.
        size_t bench_lines;
    } cases[] = {
        {"report every second", {"PSX_FRAME_REPORT_MS=1000"}, {"kestrivel: frame report every 1000 ms\n"}, {}, 0},
        {"negative report interval", {"PSX_FRAME_REPORT_MS=-5"}, {}, {"frame report", "kestrivel: frames="}, 0},
        {"report interval not a number", {"PSX_FRAME_REPORT_MS=x"}, {}, {"frame report", "kestrivel: frames="}, 0},
        {"bench window",
         {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=10:20"},
         {"kestrivel: runtime perf diagnostics enabled: interval=5000 ms, bench=10:20\n",
          "[BENCH] window=10:20 frames=10 wall_ms="},
         {"ignoring invalid PSX_BENCH_WINDOW"},
         1},
        {"bench from frame 0", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=0:5"},
         {"kestrivel: ignoring invalid PSX_BENCH_WINDOW='0:5' " + bad_bench,
          "kestrivel: runtime perf diagnostics enabled: interval=5000 ms\n"}, {}, 0},
        {"bench ending before it starts", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=20:10"},
         {"kestrivel: ignoring invalid PSX_BENCH_WINDOW='20:10' " + bad_bench}, {}, 0},
        {"bench with a tail", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=10:20x"},
         {"kestrivel: ignoring invalid PSX_BENCH_WINDOW='10:20x' " + bad_bench}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p;
        std::vector<std::string> env = c.env;
        // The run ends well before the default 5000 ms performance interval, so the bench line
        // cannot depend on a periodic report.
        env.insert(env.end(), {"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=2500"});
        const platform::ProcessResult r = platform::run_process(p.argv(), p.run_options(env));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        for (const std::string& w : c.want) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << r.output;
        for (const std::string& a : c.absent) EXPECT_EQ(r.output.find(a), std::string::npos) << a << "\n" << r.output;
        size_t bench = 0;
        for (size_t at = r.output.find("[BENCH]"); at != std::string::npos; at = r.output.find("[BENCH]", at + 1)) bench++;
        EXPECT_EQ(bench, c.bench_lines) << r.output;
    }
    // A report line carries every field.
    Program p;
    const platform::ProcessResult r =
        platform::run_process(p.argv(), p.run_options({"SDL_AUDIODRIVER=dummy", "PSX_EXIT_AFTER_MS=2500",
                                                       "PSX_FRAME_REPORT_MS=1000"}));
    // Fixes the order of the fields and that nothing follows real_fps. Only emu_busy may be
    // negative.
    const std::regex line(R"(kestrivel: frames=\d+ elapsed_ms=\d+ fps=[0-9.]+ avg_fps=[0-9.]+ emu_busy=-?[0-9.]+% )"
                          R"(render_busy=[0-9.]+% dynres=\d+ load=[0-9.]+ gen_fps=[0-9.]+ real_fps=[0-9.]+\n)");
    EXPECT_TRUE(std::regex_search(r.output, line)) << r.output;
}

// Unlike the interval, a bad window is refused and never clamped: an end too large for 64 bits
// fails, and so does the empty window 10:10.
TEST(FrameDiagnostics, BenchWindowsAreParsedStrictly) {
    const struct {
        const char* text;
        bool ok;
        uint64_t start, end;
    } cases[] = {{"10:20", true, 10, 20}, {"1:2", true, 1, 2},      {"0:5", false, 0, 0},  {"20:10", false, 0, 0},
                 {"10:10", false, 0, 0},  {"10:20x", false, 0, 0}, {"", false, 0, 0},     {":5", false, 0, 0},
                 {"5:", false, 0, 0},     {" 1:5", false, 0, 0},   {"1:99999999999999999999", false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Refused rows expect both values still 0, so "10:20x" must not leave its readable 10
        // behind.
        uint64_t a = 0, b = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &a, &b), c.ok);
        EXPECT_EQ(a, c.start);
        EXPECT_EQ(b, c.end);
    }
}

}  // namespace
