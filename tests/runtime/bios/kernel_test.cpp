// The bundled kernel's call families as programs meet them: one guest program per family, booted
// by psx-boot in a fresh folder, its mailbox compared with what the console's kernel answers, and
// the run report's census compared with the calls the program's source makes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"
#include "tools/mkdisc.h"

namespace fs = std::filesystem;

namespace {

struct KernelRun {
    platform::ProcessResult result;
    std::string report;
    std::vector<uint32_t> mailbox;
    std::vector<std::string> census;  // "A(33h)", ... in table and number order
};

KernelRun boot(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    platform::ProcessOptions opt;
    opt.working_dir = dir.string();
    opt.env = env;
    opt.env.push_back("PSX_FORCE_INTERP=1");
    opt.timeout_ms = testsupport::scaled_ms(60000);
    std::vector<std::string> argv = {testsupport::build_path("tools/psx-boot").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    KernelRun r;
    r.result = platform::run_process(argv, opt);
    const std::string& out = r.result.output;
    for (size_t at = out.find("result["); at != std::string::npos; at = out.find("result[", at + 1))
        r.mailbox.push_back(uint32_t(std::stoul(out.substr(out.find("=0x", at) + 3, 8), nullptr, 16)));
    if (fs::exists(dir / "psx_last_run_report.json"))
        r.report = testsupport::read_text(dir / "psx_last_run_report.json");
    for (size_t at = r.report.find("\"call\": \""); at != std::string::npos; at = r.report.find("\"call\": \"", at + 1))
        r.census.push_back(r.report.substr(at + 9, 6));
    return r;
}

std::vector<std::string> calls(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at < list.size(); at += 7) out.push_back(list.substr(at, 6));
    return out;
}

struct Family {
    const char* program;
    std::vector<uint32_t> mailbox;
    std::string census;
};

TEST(BundledKernel, FamiliesAnswerAsTheConsoleAndTheCensusListsTheirCalls) {
    const Family families[] = {
        // 3 VBlank waits, the root counter, the callback ran, consumed; DeliverEvent's callback,
        // taken back, delivered again, a disabled wait; the syscall event; six CloseEvents.
        {"kernel_events",
         {3, 1, 1, 0, 1, 0, 1, 0, 1, 6},
         "B(02h) B(04h) B(07h) B(08h) B(09h) B(0Ah) B(0Bh) B(0Ch) B(0Dh) B(20h)"},
        // Our element saw VBlanks, before and after the handler was patched; the lightgun site
        // ran; a vector of our own ran; the exit hook ran and stopped; the early-leaving element kept the VBlank event
        // back until it was dequeued; a dequeued element is no longer called.
        {"kernel_chains",
         {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1},
         "A(44h) B(08h) B(0Ah) B(0Bh) B(0Ch) B(17h) B(18h) B(19h) B(56h) B(57h) B(5Bh) C(02h) C(03h)"},
        // Blocks with header words, first fit, a failed big request, calloc's zeros, realloc's
        // copy and free, and InitHeap dropping every block.
        {"kernel_heap", {1, 1, 0x10, 0, 1, 1, 1, 1, 1, 1, 1, 1}, "A(33h) A(34h) A(37h) A(38h) A(39h)"},
        {"kernel_strings",
         {0xFFFFFFFEu, 0, 1,  1,           1,   1,  0,          0xFFFFFFFFu, 1,    0xFFFFFF1Fu, 0,    1,
          0,           1, 1,  0x30323339u, 1,   1,  1,          1,           1,    1,           0,    0xFFFFFFE1u,
          0,           5, 15, 0,           '+', 15, 'Q' + 0xE1, 16838,       5758, 0xFD000909u, 0x77, 0},
         "A(0Dh) A(10h) A(13h) A(14h) A(15h) A(17h) A(18h) A(19h) A(1Ah) A(1Bh) A(20h) A(23h) A(24h) A(25h) "
         "A(27h) A(2Ah) A(2Bh) A(2Ch) A(2Dh) A(2Fh) A(30h) A(31h)"},
        // A switch round trip; a switch an interrupt handler asked for; a closed slot reopened.
        {"kernel_threads", {0xFF000001u, 1, 1, 2, 1, 1, 0xFF000001u}, "B(0Eh) B(0Fh) B(10h) C(02h) C(03h)"},
        // GetConf's words (and its decodable code), SetConf remaking the blocks; GetSystemInfo and
        // the ROM's region letter; a glyph and a code without one; the kernel's own heap;
        // ChangeClearRCnt's old flags; PAD_init2 and PAD_dr with no pad; the GPU helpers.
        {"kernel_misc",
         {0x10, 4, 0x801FFF00u, 1, 0x00080002u, 8,           0x19951204u, 1, 0x800, 'A', 0xBFC66000u, 1, 0xFFFFFFFFu,
          1,    1, 0,           2, 0,           0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0,     1},
         "A(17h) A(48h) A(4Ah) A(4Dh) A(4Eh) A(9Ch) A(9Dh) A(B4h) B(00h) B(15h) B(16h) B(51h) B(57h) C(0Ah)"},
        // No card: the info call times out and the slot says so; the file layer answers "card
        // error", and refuses a multitap port and an unknown device.
        {"kernel_nocard",
         {1, 1, 0x11, 0xFFFFFFFFu, 0x10, 1, 0xFFFFFFFFu, 6, 0xFFFFFFFFu, 0x13, 0},
         "A(00h) A(70h) A(ABh) B(08h) B(0Ah) B(0Ch) B(12h) B(42h) B(45h) B(4Ah) B(4Bh) B(54h) B(5Ch)"},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.program);
        testsupport::TempDir dir;
        const KernelRun r = boot(dir.path(), {testsupport::guest_exe(f.program).string()});
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_EQ(r.mailbox, f.mailbox);
        EXPECT_EQ(r.census, calls(f.census)) << r.report;
    }
    // With every system call raised as a guest exception, the kernel's syscall element serves the
    // critical sections and ChangeThread, and the programs answer the same.
    for (const Family& f : families) {
        if (strcmp(f.program, "kernel_events") != 0 && strcmp(f.program, "kernel_threads") != 0 &&
            strcmp(f.program, "kernel_chains") != 0)
            continue;
        SCOPED_TRACE(std::string(f.program) + " with system calls as exceptions");
        testsupport::TempDir dir;
        const KernelRun r =
            boot(dir.path(), {testsupport::guest_exe(f.program).string()}, {"PSX_SYSCALL_MODEL=guest-exception"});
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_EQ(r.mailbox, f.mailbox);
    }
}

// The kernel's own paths take the console's time: an interrupt pays the console's dispatch before
// the first chain element runs, a system call pays the console's handler whether the host serves
// it or it is raised as a guest exception, and neither charge reaches a table call or a printf;
// the runtime's own timing charges neither. Figures are cycles on root counter 2 beyond the same
// counter reads with nothing between them (tests/guest/kernel_times.c), in this order: with no
// element of ours, the whole round trip; with one element, then two, then one and one event open
// for the counter, then two, the cycles to the first element's entry and the round trip; both
// events delivered; EnterCriticalSection and ExitCriticalSection; toupper, GetC0Table and
// ChangeClearRCnt; printf of 2, 16 and 64 characters.
TEST(BundledKernel, InterruptsAndSystemCallsTakeTheConsolesTime) {
    struct Timing {
        const char* env;
        std::vector<uint32_t> figures;
    } const timings[] = {
        // The dispatch's 4,176 cycles come before the first element; a second element adds its own
        // code only, and an open event nothing (DeliverEvent walks the whole table either way).
        {"PSX_CONSOLE_TIMING=1",
         {0, 4637, 4455, 4694, 4455, 4714, 4455, 4694, 4455, 4694, 2, 633, 626, 4, 3, 17, 76, 76, 76}},
        // Raised as exceptions, the calls run the vector and C(06h)'s entry in the guest as well.
        {"PSX_SYSCALL_MODEL=guest-exception",
         {0, 4637, 4455, 4694, 4455, 4714, 4455, 4694, 4455, 4694, 2, 645, 638, 4, 3, 17, 76, 76, 76}},
        {"PSX_CONSOLE_TIMING=0", {0, 257, 71, 308, 71, 321, 71, 308, 71, 308, 2, 6, 6, 14, 13, 27, 86, 86, 86}},
    };
    for (const Timing& t : timings) {
        SCOPED_TRACE(t.env);
        testsupport::TempDir dir;
        const KernelRun r = boot(dir.path(), {testsupport::guest_exe("kernel_times").string()}, {t.env});
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_EQ(r.mailbox, t.figures);
    }
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(BundledKernel, CardFilesLandInTheCardImage) {
    testsupport::TempDir dir;
    const KernelRun r =
        boot(dir.path(), {"--cards", (dir / "cards").string(), testsupport::guest_exe("kernel_cards").string()});
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    const std::vector<uint32_t> want = {
        1,     0x2000,      1,    4,           4,    1,
        4,     2,           4,    0x4D43,      1,     // new card, write test, info, load, a raw read of "MC"
        1,     0xFFFFFFFFu, 0x11, 0x2000,             // created; a second create fails with "exists"
        1,     0x2000,      1,                        // listed with its size, alone
        0x100, 0x80,        1,    0xFFFFFFFFu, 0x16,  // seek, read back, a part sector refused
        1,     0xFFFFFFFFu, 2,                        // renamed; the old name is gone
        0x100, 4,           1,    1,                  // an asynchronous write and its two events
        1,     1,           1,    1,           0};    // erase, list, undelete, erase by pattern
    EXPECT_EQ(r.mailbox, want);
    EXPECT_EQ(r.census, calls("A(00h) A(01h) A(02h) A(03h) A(04h) A(17h) A(2Dh) A(70h) A(ABh) A(ACh) A(AFh) B(08h) "
                              "B(0Bh) B(0Ch) B(12h) B(13h) B(42h) B(43h) B(44h) B(45h) B(46h) B(4Ah) B(4Bh) B(4Fh) "
                              "B(50h) B(54h) B(5Ch) B(5Dh)"));

    const std::vector<uint8_t> card = testsupport::read_file(dir / "cards/card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card[0], 'M');
    EXPECT_EQ(card[1], 'C');
    for (uint32_t frame = 0; frame < 16; ++frame) {
        uint8_t x = 0;
        for (uint32_t i = 0; i < 127; ++i) x ^= card[frame * 128 + i];
        EXPECT_EQ(x, card[frame * 128 + 127]) << "directory frame " << frame;
    }
    // Block 1: the renamed file, 8 KiB, alone in its chain; blocks 2-3: the erased two-block file.
    struct Entry {
        uint32_t state, size, next;
        const char* name;
    };
    const Entry entries[] = {
        {0x51, 0x2000, 0xFFFF, "BASLUS-99999KNEW"}, {0xA1, 0x4000, 2, "BASLUS-99999TWO"}, {0xA3, 0, 0xFFFF, ""}};
    for (uint32_t i = 0; i < 3; ++i) {
        const size_t at = (i + 1) * 128;
        EXPECT_EQ(le32(card, at), entries[i].state) << i;
        EXPECT_EQ(le32(card, at + 4), entries[i].size) << i;
        EXPECT_EQ(uint32_t(card[at + 8] | card[at + 9] << 8), entries[i].next) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&card[at + 10])), entries[i].name) << i;
    }
    EXPECT_EQ(le32(card, 4 * 128), 0xA0u);  // still free
    for (uint32_t i = 0; i < 0x2000; ++i) ASSERT_EQ(card[0x2000 + i], uint8_t(i * 7 + 3)) << i;
    for (uint32_t i = 0; i < 0x100; ++i) ASSERT_EQ(card[0x6000 + i], uint8_t(i * 7 + 3)) << i;
}

// Kernel calls (printf reading its last two arguments from the stack, WaitEvent, TestEvent,
// DeliverEvent with a callback) and interrupts leaving through an exit hook leave the caller's
// words above the argument home area and s0-s7/fp as they were, under either timing; the hook and
// the event callback ran.
TEST(BundledKernel, KernelCallsAndHookedInterruptsLeaveTheCallersFrameAndRegisters) {
    const std::vector<std::string> timings[] = {{"PSX_CONSOLE_TIMING=0"}, {}};
    for (const std::vector<std::string>& env : timings) {
        SCOPED_TRACE(env.empty() ? "default timing" : env[0]);
        testsupport::TempDir dir;
        const KernelRun r = boot(dir.path(), {testsupport::guest_exe("kernel_frames").string()}, env);
        ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
        EXPECT_EQ(r.mailbox, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1}));
        EXPECT_NE(r.result.output.find("tty: frames 1 2 2 f00d0010 f00d0014\n"), std::string::npos) << r.result.output;
    }
}

TEST(BundledKernel, ACardFileThatCannotBeRewrittenIsLeftAloneAndTheCallFails) {
    testsupport::TempDir dir;
    // Card data followed by more bytes than a card file's extension may hold: the card is used
    // but never written back.
    std::vector<uint8_t> card(131072 * 2 + 1, 0);
    card[0] = 'M';
    card[1] = 'C';
    card[127] = 'M' ^ 'C';
    for (size_t frame = 1; frame <= 15; ++frame) {  // every block free
        card[frame * 128] = 0xA0;
        card[frame * 128 + 8] = card[frame * 128 + 9] = 0xFF;
        card[frame * 128 + 127] = 0xA0;
    }
    fs::create_directories(dir / "cards");
    testsupport::write_file(dir / "cards/card1.mcd", card);
    const KernelRun r =
        boot(dir.path(), {"--cards", (dir / "cards").string(), testsupport::guest_exe("kernel_cardfail").string()});
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    EXPECT_EQ(r.mailbox, (std::vector<uint32_t>{0xFFFFFFFFu, 0x10}));
    EXPECT_EQ(testsupport::read_file(dir / "cards/card1.mcd"), card);
}

// A PS-X EXE of the given code at 0x80080000.
std::vector<uint8_t> exe_of(const std::vector<uint32_t>& code) {
    std::vector<uint8_t> exe(0x1000, 0);
    memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) exe[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, 0x80080000u);
    put(0x18, 0x80080000u);
    put(0x1C, 0x800);
    for (size_t i = 0; i < code.size(); ++i) put(0x800 + 4 * i, code[i]);
    return exe;
}

// Stores a0 and a1 at 0x800E0000 and returns.
std::vector<uint8_t> child_exe() { return exe_of({0x3C08800Eu, 0xAD040000u, 0xAD050004u, 0x03E00008u, 0}); }

// Appends a0 and sp to the mailbox's results, then calls exit(0).
std::vector<uint8_t> replacing_exe() {
    return exe_of({
        0x3C08800Fu,  // lui t0, 0x800F
        0x8D09000Cu,  // lw t1, 12(t0)
        0x00000000u,  //
        0x00095080u,  // sll t2, t1, 2
        0x01485021u,  // addu t2, t2, t0
        0xAD440010u,  // sw a0, 16(t2)
        0xAD5D0014u,  // sw sp, 20(t2)
        0x25290002u,  // addiu t1, t1, 2
        0xAD09000Cu,  // sw t1, 12(t0)
        0x24040000u,  // li a0, 0
        0x240A00A0u,  // li t2, 0xA0
        0x01400008u,  // jr t2
        0x24090006u,  // li t1, 6 (exit)
    });
}

TEST(BundledKernel, DiscFilesAndExecutablesThroughTheKernel) {
    testsupport::TempDir dir;
    mkdisc::DiscSpec spec;
    std::vector<uint8_t> data(0x3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
    const std::string cnf = "BOOT = cdrom:\\KCD.EXE;1\r\n";
    spec.files = {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
                  {"KCD.EXE", testsupport::read_file(testsupport::guest_exe("kernel_cdrom"))},
                  {"DATA.BIN", data},
                  {"SUB/INNER.TXT", {'i', 'n', 'n', 'e', 'r'}},
                  {"CHILD.EXE", child_exe()},
                  {"CHILD2.EXE", replacing_exe()}};
    std::string error;
    ASSERT_TRUE(mkdisc::write_disc(spec, (dir / "disc.iso").string(), error)) << error;
    const KernelRun r = boot(dir.path(), {"--disc", (dir / "disc.iso").string()});
    ASSERT_EQ(r.result.exit_code, 0) << r.result.output;
    const std::vector<uint32_t> want = {
        1,           0x1000,     1, 0x900, 1,    0xFFFFFFFFu,  // open, read, seek, a refused seek from the end
        0xFFFFFFFFu, 2,                                        // a missing file
        1,           1,          6,                            // a file in a directory; the root listing
        1,           1,          1,                            // CdGetLbn and CdReadSector
        0x80080000u, 1,          1, 0x11,  0x22, 0,            // LoadTest, Load, Exec and the child's stores
        1,           1,          1, 1,     1,    1,  // CdAsyncSeekL and CdAsyncReadSector, each with its event
        1,           0x801FE100u};                   // LoadExec's program: a0 1, the stack it was given
    EXPECT_EQ(r.mailbox, want);
    EXPECT_EQ(r.census, calls("A(00h) A(01h) A(02h) A(04h) A(06h) A(17h) A(2Bh) A(41h) A(42h) A(43h) A(51h) A(71h) "
                              "A(78h) A(7Eh) A(A4h) A(A5h) B(08h) B(0Ah) B(0Ch) B(42h) B(43h) B(54h)"));
    EXPECT_TRUE(r.result.output.find("guest program called exit(0)") != std::string::npos) << r.result.output;
}

}  // namespace
