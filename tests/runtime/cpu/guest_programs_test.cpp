// Our own guest programs run end to end through psx-run (child processes, PSX_FORCE_INTERP=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace {
// The -1 defaults tell a value that was never read from a real 0, which several tests expect for
// both exit_code and scheduler.
struct GuestRun {
    int exit_code = -1;
    std::string output;
    std::string crash;  // psx_crash.txt, when written
    int scheduler = -1;
    unsigned long long cycles = 0;
    std::vector<uint32_t> results;
};

// Runs one program in a directory of its own, since psx_crash.txt lands in the working directory
// and must not be mixed up between runs. The directory goes away on return, so the crash text is
// copied out before that. A failed start or a timeout is reported with EXPECT, as ASSERT cannot be
// used in a function that returns a value; callers still get a GuestRun and check its exit code.
GuestRun run_guest(const std::string& program, std::vector<std::string> env = {}) {
    testsupport::TempDir dir;
    platform::ProcessOptions options;
    options.working_dir = dir.path().string();
    env.push_back("PSX_ICACHE=0");
    options.env = env;
    options.timeout_ms = testsupport::scaled_ms(120000);
    auto r = platform::run_process(
        {testsupport::build_path("tools/psx-run").string(), testsupport::guest_exe(program).string()}, options);
    GuestRun run;
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    run.exit_code = r.exit_code;
    run.output = r.output;
    if (std::filesystem::exists(dir / "psx_crash.txt")) run.crash = testsupport::read_text(dir / "psx_crash.txt");
    // Sanitizer builds may print a warning first.
    if (const size_t at = r.output.find("scheduler="); at != std::string::npos)
        sscanf(r.output.c_str() + at, "scheduler=%d cycles=%llu", &run.scheduler, &run.cycles);
    // Lines that do not match in both fields, such as the scheduler line or a warning, are
    // skipped. The printed index is read but not used: results holds the values in the order they
    // were printed.
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, value = 0;
        if (sscanf(line.c_str(), "result[%u]=0x%X", &index, &value) == 2) run.results.push_back(value);
    }
    return run;
}

// The table is matched by position, so its rows have to stay in the order in which the guest
// program reports. Division by zero does not trap: -5/0 leaves 1 in LO and the dividend,
// 0xFFFFFFFB, in HI, whereas 5/0 leaves 0xFFFFFFFF and 5.
TEST(GuestPrograms, InstructionSuite) {
    GuestRun run = run_guest("cpu_insn");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    struct Expect {
        uint32_t value;
        const char* what;
    } expected[] = {
        {1, "use after LW in its delay slot sees the old register"},
        {0x1234, "the instruction after that sees the loaded value"},
        {5, "ADDIU to the loaded register in the delay slot wins"},
        {0xCCDD3344, "LWL in the delay slot merges into the pending value"},
        {0xFFFFFFFF, "DIV 5/0 LO"},
        {5, "DIV 5/0 HI"},
        {1, "DIV -5/0 LO"},
        {0xFFFFFFFB, "DIV -5/0 HI"},
        {0x80000000, "DIV 0x80000000/-1 LO"},
        {0, "DIV 0x80000000/-1 HI"},
        {0xFFFFFFFF, "DIVU 7/0 LO"},
        {7, "DIVU 7/0 HI"},
        {0x55, "ADD 0x7FFFFFFF+1 traps on the overflow and leaves its register alone"},
        {0x77, "LH from an odd address does not load"},
        {4, "LH odd: CAUSE code 4 (AdEL)"},
        {1, "LH odd: EPC is the LH"},
        {1, "LH odd: BadVaddr is the address"},
        {1, "LH odd: the vector at 0x80000080 ran once"},
        {1, "CAUSE 0x300 with SR 0x301: one software interrupt"},
        {1, "software interrupt EPC = PC + 4 of the CAUSE write"},
        {0x300, "software interrupt: IP0/IP1 pending, ExcCode 0"},
    };
    // Has to stop the test on a mismatch: the loop below indexes run.results by the table's
    // length.
    ASSERT_EQ(run.results.size(), std::size(expected)) << run.output;
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(run.results[i], expected[i].value) << "result " << i << ": " << expected[i].what;
}

TEST(GuestPrograms, VBlankInterruptEndToEnd) {
    GuestRun run = run_guest("cpu_irq");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.scheduler, 0);
    // A lower bound, not an exact count: 3 x 564480 = 1693440 cycles, the 3 matching the handler
    // runs checked below.
    EXPECT_GE(run.cycles, 3ull * 564480);
    ASSERT_EQ(run.results.size(), 2u) << run.output;
    EXPECT_EQ(run.results[0], 3u) << "handler runs";
    EXPECT_EQ(run.results[1], 0u) << "registers changed across deliveries";
}

// The model name is matched by exact case: Guest-Exception behaves like the default, where the
// system calls are answered without the guest's handler running. With guest-exception all three
// calls reach that handler, hence 3 runs and ExcCode 8 (Sys), and SR keeps 0x401 after the first.
TEST(GuestPrograms, CriticalSectionSystemCalls) {
    struct Case {
        const char* model;
        std::vector<uint32_t> results;
    } cases[] = {
        // v0 of SYSCALL 1, SR & 0x401 after it, v0 of a second SYSCALL 1, SR after SYSCALL 2,
        // handler runs, last ExcCode.
        {nullptr, {1, 0x400, 0, 0x401, 0, 0}},
        {"PSX_SYSCALL_MODEL=Guest-Exception", {1, 0x400, 0, 0x401, 0, 0}},
        {"PSX_SYSCALL_MODEL=guest-exception", {0, 0x401, 0, 0, 3, 8}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env;
        // A std::string cannot be built from a null pointer, so the default case adds no entry.
        if (c.model) env.push_back(c.model);
        GuestRun run = run_guest("cpu_traps", env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.results, c.results) << (c.model ? c.model : "default model");
    }
}

TEST(GuestPrograms, UnrecoverableTrapsWriteTheCrashFile) {
    struct Case {
        const char* program;
        const char* format;  // the crash text with the PC read back through %X
        const char* tail;    // what follows the PC
    } cases[] = {
        {"cpu_sys7", "SYSCALL 7 with no handler @ PC=0x%X%n", "\n"},
        {"cpu_break", "BREAK @ PC=0x%X%n", ", code=0x00123\n"},
    };
    for (const Case& c : cases) {
        GuestRun run = run_guest(c.program);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        unsigned pc = 0;
        int used = 0;
        // %n stores how many characters were consumed and is not counted in sscanf's result, so
        // one conversion is a full match. Ending the test here on an empty crash text also keeps
        // size() - 1 below from wrapping round.
        ASSERT_EQ(sscanf(run.crash.c_str(), c.format, &pc, &used), 1) << c.program << ": " << run.crash;
        // Only the upper half is compared, so the program may grow or move its trap anywhere
        // within 0x80010000 to 0x8001FFFF.
        EXPECT_EQ(pc & 0xFFFF0000u, 0x80010000u) << c.program;
        EXPECT_EQ(run.crash.substr(size_t(used)), c.tail) << c.program;
        // The crash text's final newline is cut off, so the console message is matched whatever
        // follows it.
        EXPECT_NE(run.output.find(std::string("FATAL: ") + run.crash.substr(0, run.crash.size() - 1)),
                  std::string::npos);
    }
}

TEST(GuestPrograms, ChangeThreadRunsTheTargetAndResumesTheCaller) {
    // The same under the HLE scheduler and on host fibers.
    for (const char* scheduler : {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"}) {
        SCOPED_TRACE(scheduler);
        GuestRun run = run_guest("cpu_threads", {scheduler});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        // The number is 0 under both settings, so it does not tell which scheduler ran; only the
        // environment entry selects that.
        EXPECT_EQ(run.scheduler, 0);
        EXPECT_EQ(run.results, (std::vector<uint32_t>{0xA, 0xB, 0xB0B, 1, 0xA2}));
    }
}

TEST(GuestPrograms, UnusableExecutableIsRefusedByName) {
    testsupport::TempDir dir;
    // Eight bytes hold just the magic, with none of the header fields that should follow it.
    testsupport::write_text(dir / "short.exe", "PS-X EXE");
    auto r = platform::run_process({testsupport::build_path("tools/psx-run").string(), (dir / "short.exe").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("kestrivel: psx-run: " + (dir / "short.exe").string() + ": "), std::string::npos)
        << r.output;
}

TEST(GuestPrograms, GameTextIsRefusedWithoutForcedInterpretation) {
    // This entry overrides the PSX_FORCE_INTERP=1 that the other programs run with. The program is
    // one that passes when interpreted, so the refusal comes from the setting alone.
    GuestRun run = run_guest("cpu_insn", {"PSX_FORCE_INTERP=0"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("the dispatcher cannot run PC=0x80010000"), std::string::npos) << run.output;
}
}  // namespace
