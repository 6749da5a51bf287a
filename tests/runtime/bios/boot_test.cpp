// End-to-end boots through the bundled backend: psx-boot runs each program in a fresh folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

struct BootRun {
    platform::ProcessResult result;
    std::string crash, report;  // psx_crash.txt and psx_last_run_report.json, when written
    bool has(const std::string& text) const { return result.output.find(text) != std::string::npos; }
};

BootRun boot(const std::filesystem::path& exe, const std::vector<std::string>& env = {}, bool disc = false) {
    testsupport::TempDir dir;
    platform::ProcessOptions opt;
    opt.working_dir = dir.path().string();
    opt.env = env;
    opt.env.push_back("PSX_FORCE_INTERP=1");
    opt.timeout_ms = testsupport::scaled_ms(60000);
    BootRun r;
    std::vector<std::string> argv = {testsupport::build_path("tools/psx-boot").string(), exe.string()};
    if (disc) argv.insert(argv.begin() + 1, "--disc");
    r.result = platform::run_process(argv, opt);
    if (std::filesystem::exists(dir / "psx_crash.txt")) r.crash = testsupport::read_text(dir / "psx_crash.txt");
    if (std::filesystem::exists(dir / "psx_last_run_report.json"))
        r.report = testsupport::read_text(dir / "psx_last_run_report.json");
    return r;
}

std::vector<uint32_t> mailbox(const BootRun& r) {
    std::vector<uint32_t> out;
    const std::string& s = r.result.output;
    for (size_t at = s.find("result["); at != std::string::npos; at = s.find("result[", at + 1)) {
        const size_t eq = s.find("=0x", at);
        out.push_back(uint32_t(std::stoul(s.substr(eq + 3, 8), nullptr, 16)));
    }
    return out;
}

TEST(BundledBoot, HelloPrintsThroughTheKernelAndCompletes) {
    // The bundled sample without its three seconds of pictures.
    const BootRun r = boot(testsupport::guest_exe("bios_hello"));
    ASSERT_TRUE(r.result.started) << r.result.error;
    EXPECT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_TRUE(r.has("kestrivel runtime: executing from PC=0xBFC00000\n"));
    EXPECT_TRUE(r.has("tty: Hello from Kestrivel\n"));
    EXPECT_TRUE(r.has("kestrivel runtime: execution completed, PC=0x"));
    EXPECT_TRUE(r.has("scheduler=0 "));
    EXPECT_TRUE(r.has(
        "kestrivel: bios_backend=HLE (host kernel fallback)  bios_boot=host boot (no intro)  image=Kestrivel HLE"));
    EXPECT_TRUE(r.has("mailbox magic=0x58424D4B status=1 retval=0 count=1"));
    EXPECT_EQ(mailbox(r), std::vector<uint32_t>{55});  // fib(10)
}

TEST(BundledBoot, FailureRuns) {
    testsupport::TempDir dir;
    std::vector<uint8_t> bad(2048 + 2048, 0);
    memcpy(bad.data(), "PS-X EXF", 8);
    testsupport::write_file(dir / "bad.exe", bad);
    struct Case {
        const char* name;
        std::filesystem::path exe;
        std::vector<std::string> env;
        int exit_code;
        const char* output;  // in stdout/stderr
        const char* crash;   // in psx_crash.txt
        const char* report;  // in psx_last_run_report.json
    };
    const Case cases[] = {
        {"bad magic", dir / "bad.exe", {}, 1, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'", "", ""},
        {"unimplemented kernel call",
         testsupport::guest_exe("bios_fail_unimplemented"),
         {},
         1,
         "kernel call B(47h) AddDrv not implemented (ra=0x",
         "kernel call B(47h) AddDrv not implemented",
         "\"reason\": \"kernel call B(47h) AddDrv not implemented\""},
        {"unknown target",
         testsupport::guest_exe("bios_fail_unknown"),
         {},
         1,
         "",
         "FAIL-FAST unknown dispatch: addr=0xBFC01000 phys=0x1FC01000 ra=0x",
         "\"reason\": \"fail_fast_unknown_dispatch\""},
        {"unknown target, empty switch",
         testsupport::guest_exe("bios_fail_unknown"),
         {"PSX_FAIL_FAST_UNKNOWN_DISPATCH="},
         1,
         "",
         "FAIL-FAST unknown dispatch: addr=0xBFC01000",
         "\"addr\": \"0xBFC01000\""},
        {"unknown target survived",
         testsupport::guest_exe("bios_fail_unknown"),
         {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=0"},
         0,
         "pc0_reason=4",
         "",
         ""},
        {"BREAK stays fatal past the vector stub",
         testsupport::guest_exe("bios_fail_break"),
         {},
         1,
         "",
         "BREAK @ PC=0x",
         ""},
        {"misaligned jump",
         testsupport::guest_exe("bios_fail_misaligned"),
         {},
         1,
         "",
         "nothing handled, cause 4 at EPC=0x",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BootRun r = boot(c.exe, c.env);
        ASSERT_TRUE(r.result.started) << r.result.error;
        EXPECT_EQ(r.result.exit_code, c.exit_code) << r.result.output;
        EXPECT_TRUE(r.has(c.output)) << r.result.output;
        EXPECT_NE(r.crash.find(c.crash), std::string::npos) << r.crash;
        EXPECT_NE(r.report.find(c.report), std::string::npos) << r.report;
        if (c.exit_code != 0) {
            EXPECT_FALSE(r.has("execution completed"));
        }
    }
    // The broken EXE stops before any guest code: nothing reached the TTY or the mailbox.
    const BootRun r = boot(dir / "bad.exe");
    EXPECT_FALSE(r.has("tty:"));
    EXPECT_FALSE(r.has("mailbox"));
    // The survived jump came back to the program, which went on to finish.
    const BootRun s = boot(testsupport::guest_exe("bios_fail_unknown"), {"PSX_FAIL_FAST_UNKNOWN_DISPATCH=0"});
    EXPECT_EQ(mailbox(s), (std::vector<uint32_t>{0x57A7, 0x600D}));
}

TEST(BundledBoot, VBlankEventsThroughTheHostHandler) {
    const BootRun r = boot(testsupport::guest_exe("bios_events"));
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    // Handles, EnableEvent, TestEvent before VBlank, became ready, consumed, callback ran, CloseEvent x2.
    EXPECT_EQ(mailbox(r), (std::vector<uint32_t>{0xF1000000u, 0xF1000001u, 1, 0, 1, 0, 1, 1, 1}));
}

TEST(BundledBoot, ThreadsOverTheTcbTable) {
    for (const char* scheduler : {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"}) {
        SCOPED_TRACE(scheduler);
        const BootRun r = boot(testsupport::guest_exe("bios_threads"), {scheduler});
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_TRUE(r.has(scheduler[18] == '0' ? "thread scheduler = LLE (host fibers)"
                                               : "thread scheduler = HLE (deterministic TCB)"));
        // Handle, worker's first run, ChangeThread's 1, runs so far, second run, runs, CloseThread, reopened slot.
        EXPECT_EQ(mailbox(r), (std::vector<uint32_t>{0xFF000001u, 0xB1, 1, 1, 0xB2, 2, 1, 0xFF000001u}));
    }
}

// An interrupt handler's ChangeThread only makes another thread current; the fiber scheduler cannot
// carry that out, and the run stops instead of spinning.
TEST(BundledBoot, FiberThreadsRefuseAThreadSwitchMadeByAHandler) {
    const BootRun r = boot(testsupport::guest_exe("kernel_threads"), {"PSX_HLE_SCHEDULER=0"});
    EXPECT_EQ(r.result.exit_code, 1) << r.result.output;
    EXPECT_NE(r.crash.find("is running TCB 0x"), std::string::npos) << r.crash;
    EXPECT_NE(r.crash.find("a thread switch made outside ChangeThread cannot be carried out on fibers"),
              std::string::npos);
}

TEST(BundledBoot, DiscBootFollowsSystemCnf) {
    testsupport::TempDir dir;
    // The program with its header's gp0 set, so the hand-off can show it.
    std::vector<uint8_t> bytes = testsupport::read_file(testsupport::guest_exe("bios_kernel"));
    const uint32_t gp0 = 0x8001F000u;
    for (int i = 0; i < 4; ++i) bytes[0x14 + size_t(i)] = uint8_t(gp0 >> (8 * i));
    testsupport::write_file(dir / "kernel.exe", bytes);
    const std::string exe = (dir / "kernel.exe").string();
    struct Case {
        const char* name;
        std::vector<std::string> files;  // mkdisc --file/--text arguments
        int exit_code;
        // TCBs, EvCBs, argument word, on STACK, current TCB live; then syscall 0 (v0 kept), its event
        // not ready, syscall 7 (v0 kept), its event ready; strlen called through JALR; a0 and gp at
        // the hand-off.
        std::vector<uint32_t> mailbox;
        const char* output;
        uint32_t claimed_size;  // the boot file's data length in its directory record; 0: as written
    };
    const std::vector<uint32_t> defaults = {4, 16, 0, 0, 0x4000, 0x5A5A, 0, 0x5A5A, 1, 6, 1, gp0};
    const Case cases[] = {
        {"keys applied",
         {"--file", "GAME/MAIN.EXE=" + exe, "--text",
          "SYSTEM.CNF=BOOT = cdrom:\\game\\main.exe;1 ab12\\r\\nTCB = 6\\r\\nEVENT = 20\\r\\nSTACK = 801FE000\\r\\n"},
         0,
         {6, 32, 0x32316261u, 1, 0x4000, 0x5A5A, 0, 0x5A5A, 1, 6, 1, gp0},
         "",
         0},
        {"counts capped to the kernel heap",
         {"--file", "A.EXE=" + exe, "--text", "SYSTEM.CNF=BOOT=cdrom:A.EXE\\nTCB=40\\nEVENT=400\\nSTACK=801FE000\\n"},
         0,
         {16, 128, 0, 1, 0x4000, 0x5A5A, 0, 0x5A5A, 1, 6, 1, gp0},
         "",
         0},
        {"no SYSTEM.CNF boots PSX.EXE",
         {"--file", "PSX.EXE=" + exe},
         0,
         defaults,
         "has no SYSTEM.CNF; booting PSX.EXE",
         0},
        {"a line without '=' falls back to PSX.EXE",
         {"--file", "PSX.EXE=" + exe, "--text", "SYSTEM.CNF=TCB = 8\\r\\nBOOT cdrom:\\MAIN.EXE;1\\r\\n"},
         0,
         defaults,
         "cannot be used (the line \"BOOT cdrom:\\MAIN.EXE;1\" has no '='); booting PSX.EXE",
         0},
        {"no BOOT line falls back to PSX.EXE",
         {"--file", "PSX.EXE=" + exe, "--text", "SYSTEM.CNF=TCB = 8\\r\\n"},
         0,
         defaults,
         "cannot be used (it has no BOOT line); booting PSX.EXE",
         0},
        {"a value that is not hexadecimal falls back to PSX.EXE",
         {"--file", "PSX.EXE=" + exe, "--text", "SYSTEM.CNF=BOOT = cdrom:\\PSX.EXE;1\\r\\nTCB = eight\\r\\n"},
         0,
         defaults,
         "cannot be used (its TCB value \"eight\" is not hexadecimal); booting PSX.EXE",
         0},
        {"no boot executable",
         {"--text", "SYSTEM.CNF=BOOT = cdrom:\\NONE.EXE;1\\r\\n"},
         1,
         {},
         "the disc has no boot executable NONE.EXE",
         0},
        // Refused from the directory record, before 4 GiB are allocated and read.
        {"boot file larger than any EXE",
         {"--file", "A.EXE=" + exe, "--text", "SYSTEM.CNF=BOOT=cdrom:A.EXE\n"},
         1,
         {},
         "the boot executable A.EXE claims 4294967295 bytes; a PS-X EXE holds at most 8390656",
         0xFFFFFFFFu},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string iso = (dir / ("disc" + std::to_string(n++) + ".iso")).string();
        std::vector<std::string> argv = {testsupport::build_path("tools/mkdisc").string()};
        argv.insert(argv.end(), c.files.begin(), c.files.end());
        argv.push_back(iso);
        const platform::ProcessResult made = platform::run_process(argv);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        if (c.claimed_size) {
            ASSERT_TRUE(testsupport::set_iso_file_size(iso, "A.EXE", c.claimed_size));
        }
        const BootRun r = boot(iso, {}, true);
        EXPECT_EQ(r.result.exit_code, c.exit_code) << r.result.output;
        EXPECT_EQ(mailbox(r), c.mailbox);
        EXPECT_TRUE(r.has(c.output)) << r.result.output;
    }
}

}  // namespace
