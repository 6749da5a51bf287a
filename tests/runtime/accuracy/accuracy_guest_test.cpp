// Our console-accuracy programs through psx-run: each compares what a register, a coprocessor or the
// kernel gives with the value a console gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "tests/runtime/accuracy/console_draw_dma_figures.h"

namespace {

struct GuestRun {
    int exit_code = -1;
    bool timed_out = false;
    std::string output;
    std::vector<uint32_t> results;
};

// tool: "psx-run" (the test backend) or "psx-boot" (the bundled kernel).
GuestRun run_guest(const std::string& program, const char* tool = "psx-run", int timeout_ms = 120000,
                   const char* extra_env = nullptr) {
    testsupport::TempDir dir;
    platform::ProcessOptions options;
    options.working_dir = dir.path().string();
    options.env = {"PSX_ICACHE=0"};
    if (extra_env) options.env.push_back(extra_env);
    options.timeout_ms = timeout_ms;
    auto r = platform::run_process(
        {testsupport::build_path(std::string("tools/") + tool).string(), testsupport::guest_exe(program).string()},
        options);
    GuestRun run;
    EXPECT_TRUE(r.started) << r.error;
    run.timed_out = r.timed_out;
    if (timeout_ms >= 120000) {
        EXPECT_FALSE(r.timed_out);
    }
    run.exit_code = r.exit_code;
    run.output = r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, value = 0;
        if (sscanf(line.c_str(), "result[%u]=0x%X", &index, &value) == 2) run.results.push_back(value);
    }
    return run;
}

struct Expect {
    uint32_t value;
    const char* what;
};

void expect_results(const GuestRun& run, const std::vector<Expect>& expected) {
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), expected.size()) << run.output;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(run.results[i], expected[i].value) << "result " << i << ": " << expected[i].what;
}

TEST(AccuracyPrograms, IoRegisterWidthsAndMasks) {
    // With the instruction cache: a refill reaches the bus a load reads.
    expect_results(run_guest("io_widths", "psx-run", 120000, "PSX_ICACHE=1"),
                   {
                       {0x345678, "sb 0x12345678 to DMA0 MADR: the whole register, 24 bits kept"},
                       {0x12345678, "sb to DPCR"},
                       {0x340038, "sb to DICR"},
                       {0x678, "sb to I_MASK: its low half"},
                       {0x1002, "sh to JOY_CTRL stores"},
                       {0x78, "lbu T0_TARGET"},
                       {0x78, "lbu SIO_MODE"},
                       {0x78, "lbu SPUCNT"},
                       {0x18, "lbu CD-ROM status"},
                       {0x1818, "lhu CD-ROM status: the byte twice"},
                       {0x18181818, "lw CD-ROM status: the byte four times"},
                       {0, "DICR bits 6-14 read 0"},
                       {2, "D6 CHCR 0 reads bit 1"},
                       {2, "D6 CHCR keeps bits 24, 28, 30 only"},
                       {0x13F, "JOY_MODE keeps bits 0-5 and 8"},
                       {0xFF, "SIO_MODE keeps 8 bits"},
                       {0, "JOY_CTRL reset bit clears it"},
                       {3, "SIO_CTRL stores"},
                       {0, "SIO_CTRL reset bit clears it"},
                       {0xFF, "EXP2 byte"},
                       {0xFFFF, "EXP2 halfword"},
                       {0xFFFFFFFF, "EXP2 word"},
                       {0x14802000, "GPUSTAT after GP1(00h)"},
                       {0x2000, "GPUSTAT bit 13 at 320x240 without interlace"},
                       {0x80040000, "MDEC status after a reset"},
                       {1, "lhu GPUSTAT is its low half"},
                       {1, "lbu GPUSTAT is its low byte"},
                       {2, "a word store to JOY_MODE leaves JOY_CTRL"},
                       {3, "a word store to SIO_MODE leaves SIO_CTRL"},
                       {2, "a halfword store to the CD-ROM port writes its bytes in turn"},
                       {0, "a word store to the CD-ROM port: the last byte's index"},
                       {0xAA, "swl +0 to DPCR latches the shifted register whole"},
                       {0xBBCCDD00, "swr +1 to DPCR"},
                       {0xC07F, "SPU main volume reads back as written while sweeping"},
                       {0x8F00, "SPU voice volume too"},
                       {0, "sb +1 to the SPU: only the high-byte strobe, dropped"},
                       {0xCCDD0000, "sb +2 to the SPU: the neighbour's halfword"},
                       {0xBBCC, "swl +2 to the SPU: the low halfword only"},
                       {0xAABBCCDD, "swl +3 to the SPU: both halfwords"},
                       {0xDD00, "swr +1 to the SPU: the low halfword only"},
                       {0, "swr +3 to the SPU: dropped"},
                       {0xC0C0, "SIO_MISC after 0 with 5-bit characters"},
                       {0xD4D2, "SIO_MISC after 1234: swapped, five bits a byte"},
                       {0x12340678, "lw I_MASK after sb: the upper half is the bus's last word"},
                       {0x12340678, "lw I_MASK after sh"},
                       {0x12345678, "lw T0_TARGET after sb"},
                       {0x12345678, "lw T0_TARGET after sh"},
                       {0xFF785678, "lw EXP3 after sb: the held halfword, then the low byte under ones"},
                       {0xFF341234, "lw EXP3 after sw: the upper halfword went last"},
                       {0xFF78, "lhu EXP3 after sb"},
                       {0x78, "lbu EXP3 after sb"},
                       {0x7F78, "lhu EXP3 after sh: the high byte's lower seven lines have risen"},
                       {0x3C195678, "lw T0_TARGET behind the refill of the line two instructions on"},
                       {0x12345678, "lw T0_TARGET with that line cached: the store's upper half"},
                   });
}

TEST(AccuracyPrograms, TextureDisableAllowanceAndUnknownGp1Commands) {
    expect_results(run_guest("gpu_gp1_allow"), {
                                                   {0, "E1 bit 11 without GP1(09h)"},
                                                   {1, "E1 bit 11 with GP1(09h) set"},
                                                   {1, "clearing GP1(09h) keeps bit 15"},
                                                   {0, "the next E1 clears it"},
                                                   {0, "E1 without bit 11"},
                                                   {0x14802000, "unknown GP1 commands change nothing"},
                                                   {1, "a textured polygon's page bit 11 with GP1(09h) set"},
                                                   {4, "DMA direction 0: no request (bit 28 set)"},
                                                   {5, "direction 1: the FIFO has room"},
                                                   {5, "direction 2: bit 25 is bit 28"},
                                                   {4, "direction 3: bit 25 is bit 27"},
                                               });
}

TEST(AccuracyPrograms, CpuExceptionsIntoTheProgramsVector) {
    std::vector<Expect> expected;
    auto raised = [&](uint32_t cause, const char* what) {
        expected.push_back({cause, what});
        expected.push_back({1, "EPC is the instruction"});
    };
    raised(0x2000002C, "RTPS with CU2 = 0: coprocessor 2 unusable");
    raised(0x2000002C, "MTC2 with CU2 = 0");
    raised(0x2000002C, "LWC2 with CU2 = 0");
    raised(0x2000002C, "SWC2 with CU2 = 0");
    raised(0x1000002C, "MFC1 with CU1 = 0");
    raised(0x1000002C, "LWC1 with CU1 = 0");
    raised(0x3000002C, "COP3 with CU3 = 0");
    raised(0x3000002C, "SWC3 with CU3 = 0");
    raised(0, "COP1 with CU1 = 1: no effect");
    raised(0, "SWC3 with CU3 = 1: no effect");
    raised(0, "SWC0 with CU0 = 1: no effect");
    expected.push_back({0x11111111, "the stores of the missing coprocessors wrote nothing"});
    raised(0x0000002C, "LWC0 with CU0 = 0 in kernel mode: coprocessor 0 unusable");
    raised(0x0000002C, "SWC0 with CU0 = 0 in kernel mode");
    raised(0, "a COP0 operation other than RFE does nothing");
    raised(0x30, "ADD 0x7FFFFFFF + 0x7FFFFFFF: overflow");
    raised(0x30, "ADDI 0x7FFFFFFF + 1: overflow");
    raised(0x30, "SUB 0 - 0x80000000: overflow");
    raised(0, "ADDU wraps");
    raised(0x28, "primary opcode 3Fh: reserved instruction");
    raised(0x28, "SPECIAL function 01h: reserved instruction");
    for (const char* where : {"scratchpad", "I_STAT", "MDEC port"}) {
        expected.push_back({1, "EPC is the fetched address"});
        expected.push_back({0x18, where});
    }
    for (const char* where : {"SPU voice 0", "DMA0 BCR", "DPCR"}) {
        expected.push_back({0, "no exception: EPC untouched"});
        expected.push_back({0, where});
    }
    expect_results(run_guest("cpu_exceptions"), expected);
}

// None of it is timing: the console's timing changes nothing.
TEST(AccuracyPrograms, ControlFlowAroundDelaySlotsAndTheBreakpointUnit) {
    for (const char* timing : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"}) {
        SCOPED_TRACE(timing);
        expect_results(run_guest("cpu_control", "psx-run", 120000, timing),
                       {
                           {0x101, "a jump in a jump's slot: one instruction at the first target, then the second's"},
                           {0x111, "a branch not taken in a jump's slot: the first target runs on"},
                           {0x00140001, "a JAL in a branch's slot links to itself + 8 and runs one target instruction"},
                           {12, "JAL in the delay slot of LW ra: the link wins"},
                           {12, "BGEZAL in the delay slot of LW ra"},
                           {12, "JALR t1 in the delay slot of LW t1"},
                           {0xCA800000, "DCIC reads back as written"},
                           {0, "a store outside BDAM does not break"},
                           {0, "and stores"},
                           {1, "sw $0 to BDA breaks"},
                           {0x24, "ExcCode 9"},
                           {1, "EPC is the store"},
                           {0x15, "DCIC notes the break, its data address and the write"},
                           {0, "into the debug vector, not the general one"},
                           {5, "an instruction at BPC breaks before it runs"},
                           {2, "into the debug vector"},
                           {1, "EPC is that instruction"},
                           {0x03, "DCIC notes the break and its program counter"},
                           {0x10000014, "CAUSE after SH to DPCR + 1"},
                           {0x30000014, "CAUSE after SW to DPCR + 2"},
                           {0x00000024, "CAUSE after a BREAK that follows them"},
                       });
    }
}

TEST(AccuracyPrograms, AnExceptionNothingHandlesStopsTheRunSayingWhy) {
    const GuestRun run = run_guest("cpu_stop", "psx-boot");
    EXPECT_NE(run.output.find("tty: before"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tty: after"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("A(40h)"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("cause 10 at EPC="), std::string::npos) << run.output;
}

TEST(AccuracyPrograms, KernelCallsAsTheConsoleAnswersThem) {
    const GuestRun run = run_guest("kernel_accuracy", "psx-boot");
    expect_results(run, {
                            {1, "the program's A(40h) function ran once"},
                            {5, "for the misaligned store (AdES)"},
                            {1, "SetRCnt(0xF2000002, ...) is counter 2"},
                            {1000, "its target was written"},
                            {0, "ioctl FIOCSCAN: nothing waiting"},
                        });
    EXPECT_NE(run.output.find("tty: A(40h) handler: cause 5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("tty: [3 ][7  ][005]"), std::string::npos) << run.output;
}

TEST(AccuracyPrograms, GetcharWaitsForInputThatNeverComes) {
    const GuestRun run = run_guest("kernel_getchar", "psx-boot", 4000);
    EXPECT_NE(run.output.find("tty: waiting"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tty: got"), std::string::npos) << run.output.substr(0, 2000);
    // Either the wait went on until the test ended it, or the kernel stopped it and said why.
    EXPECT_TRUE(run.timed_out || run.output.find("A(3Bh) getchar waits") != std::string::npos) << run.output;
}

}  // namespace

namespace {

struct Range {
    const char* what;
    uint32_t low, high;
};

void expect_ranges(const GuestRun& run, size_t first, const std::vector<Range>& table) {
    ASSERT_GE(run.results.size(), first + table.size()) << run.output;
    for (size_t i = 0; i < table.size(); ++i) {
        const uint32_t v = run.results[first + i];
        std::printf("console timing: %s: %u\n", table[i].what, v);
        EXPECT_GE(v, table[i].low) << table[i].what;
        EXPECT_LE(v, table[i].high) << table[i].what;
    }
}

template <size_t N>
void expect_figures(const GuestRun& run, const console_figures::Figure (&table)[N]) {
    for (const console_figures::Figure& f : table) {
        ASSERT_GT(run.results.size(), f.result) << run.output;
        const uint32_t v = run.results[f.result];
        std::printf("console timing: %s: %u\n", f.what, v);
        EXPECT_GE(v, f.low()) << f.what;
        EXPECT_LE(v, f.high()) << f.what;
    }
}

}  // namespace

// The console's video timing and root-counter behaviour, measured by our program with the counters
// under PSX_CONSOLE_TIMING=1; the ranges are the console's.
TEST(ConsoleTiming, VideoLinesFramesDotClocksAndCounterSyncModes) {
    const GuestRun run = run_guest("video_clock", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 23u) << run.output;
    expect_ranges(run, 0,
                  {
                      {"cycles per NTSC line (3,413 video clocks x 7/11 = 2,172)", 2165, 2180},
                      {"cycles per NTSC frame (about 571,300)", 570500, 572000},
                      {"cycles per 1,000 dots at 256 wide (10 clocks x 7/11)", 6300, 6430},
                      {"cycles per 1,000 dots at 320 wide (8 clocks)", 5040, 5140},
                      {"cycles per 1,000 dots at 368 wide (7 clocks)", 4410, 4500},
                      {"cycles per 1,000 dots at 512 wide (5 clocks)", 3150, 3215},
                      {"cycles per 1,000 dots at 640 wide (853 a line: 2,546 and two polling passes)", 2520, 2585},
                      {"counter 1 sync mode 2 outside VBlank", 0, 0},
                      {"counter 1 sync mode 3 before the first VBlank", 0, 0},
                      {"zero reads of 100, counter 0 sync mode 2 (outside HBlank)", 55, 95},
                      {"per mille counted by counter 0 sync mode 0 (paused in HBlank)", 650, 850},
                  });
    for (uint32_t v = 0; v <= 10; ++v)
        EXPECT_GE(run.results[11 + v], 3u) << "a target-10 counter reads " << v << " about as often as the others";
    EXPECT_EQ(run.results[22], 263u) << "a frame is 263 whole lines";
}

// With PSX_CONSOLE_TIMING=0 the runtime keeps its own figures: 60 frames a second, a fifth of the
// clock per dot at every width. What the counters read is the console's either way: sync modes
// hold and a counter shows its target for a tick.
TEST(ConsoleTiming, OwnTimingKeepsTheRuntimesFigures) {
    const GuestRun run = run_guest("video_clock", "psx-run", 120000, "PSX_CONSOLE_TIMING=0");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 23u) << run.output;
    EXPECT_NEAR(run.results[0], 2146, 2);
    EXPECT_NEAR(run.results[1], 564480, 200);
    for (int i = 2; i <= 6; ++i) EXPECT_NEAR(run.results[i], 5000, 60);
    EXPECT_EQ(run.results[7], 0u) << "counter 1 sync mode 2 outside VBlank";
    EXPECT_EQ(run.results[8], 0u) << "counter 1 sync mode 3 before the first VBlank";
    EXPECT_GE(run.results[21], 3u) << "the target reads for a tick";
}

// The GPU's drawing time under console timing: the ready bits stay clear while a draw runs, and
// 400 full-screen operations take the console's HBlanks (within 8 %).
TEST(ConsoleTiming, GpuDrawTimeShowsInTheReadyBits) {
    const GuestRun run = run_guest("gpu_draw_time", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 17u) << run.output;
    EXPECT_EQ(run.results[0], 1u) << "bit 26 is 0 right after a 128x128 fill, bit 28 stays 1: nothing waits";
    EXPECT_GT(run.results[1], 1000u) << "cycles until the fill ends";
    EXPECT_EQ(run.results[2], 1u) << "the same after a fill sent by DMA";
    expect_figures(run, console_figures::kDrawHBlanks);
}

// GPUSTAT bits 25-28 (in the low four bits) before, right after and after a 128x128 rectangle under
// console timing: bit 26 is 0 while a draw runs, bit 28 only while words wait behind it.
TEST(ConsoleTiming, ReadyBitsWhileARectangleDraws) {
    const GuestRun run = run_guest("gpu_busy_bits", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    expect_results(run, {
                            {0xA, "CPU, direction 0: before"},
                            {0x8, "right after the last word: drawing, nothing waits"},
                            {0xA, "after"},
                            {0xB, "linked list of two rectangles, direction 2: before"},
                            {0x0, "right after CHCR: the second waits, no request"},
                            {0xB, "after"},
                            {0xB, "block of NOP, rectangle, NOP, rectangle, direction 1: before"},
                            {0x1, "right after CHCR: the FIFO has room"},
                            {0xB, "after"},
                            {0xB, "the same block, direction 2: before"},
                            {0x0, "right after CHCR"},
                            {0xB, "after"},
                        });
}

// A 64x64 image sent by block DMA under console timing: while a 640x480 display scans out, the GPU
// writes a pixel a GPU clock and its 16-word FIFO overflows under a long burst, losing words: the
// image stays incomplete (bit 26 0, its last pixel unwritten) until GP1(01h).
TEST(ConsoleTiming, AnImageOutrunningTheGpuLosesWordsWhileTheScanoutStarvesIt) {
    const GuestRun run = run_guest("gpu_upload_fifo", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    expect_results(run, {
                            {0, "sync mode 0, one burst: bit 26"},
                            {0x001F, "its last pixel: the fill's"},
                            {1, "sync mode 1 in blocks of 16: the FIFO empties between them"},
                            {0x0FFF, "the image's last pixel"},
                            {0, "blocks of 128"},
                            {0x001F, "blocks of 128: lost words"},
                            {1, "chopped, 16 words / 16 clocks"},
                            {0x0FFF, "chopped 16/16: all there"},
                            {0, "chopped, 128 words / 128 clocks"},
                            {0x001F, "chopped 128/128: lost words"},
                            {1, "one burst in VBlank"},
                            {0x0FFF, "VBlank: all there"},
                            {1, "one burst beside a 320x240 display"},
                            {0x0FFF, "320x240: all there"},
                            {1, "one burst, display off"},
                            {0x0FFF, "display off: all there"},
                        });
}

// GP0(60h) keeps 10 bits of the width and 9 of the height: which of pixels (0,0), (1,0), (0,1) a
// rectangle at 0,0 draws.
TEST(AccuracyPrograms, FlatRectangleSizeKeepsTenAndNineBits) {
    expect_results(run_guest("gpu_rect_size"), {
                                                   {7, "2x2"},
                                                   {0, "1024 wide draws nothing"},
                                                   {5, "1025 wide draws one column"},
                                                   {0, "512 high draws nothing"},
                                                   {3, "513 high draws one row"},
                                               });
}

// On the runtime's own timing drawing takes no time: the ready bits never clear.
TEST(ConsoleTiming, DrawingTakesNoTimeOnTheOwnTiming) {
    const GuestRun run = run_guest("gpu_draw_time", "psx-run", 120000, "PSX_CONSOLE_TIMING=0");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 17u) << run.output;
    EXPECT_EQ(run.results[0], 0u);
    EXPECT_EQ(run.results[2], 0u);
}

// GPU DMA of 2,048 words under console timing, and CPU loops beside a linked-list DMA that holds
// the bus: the console's cycles.
TEST(ConsoleTiming, GpuDmaTakesTheConsolesTime) {
    const GuestRun run = run_guest("dma_timing", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 30u) << run.output;
    EXPECT_NEAR(run.results[9], 16040, 400) << "the loop idle";
    expect_figures(run, console_figures::kGpuDmaCycles);
}

// Cycles per data load under console timing, in hundredths, and the part of a load that the
// independent instructions after it hide: the console's figures.
TEST(ConsoleTiming, LoadsWaitOnEachBusAsTheConsolesDo) {
    const GuestRun run = run_guest("bus_timing", "psx-run", 120000, "PSX_CONSOLE_TIMING=1");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.results.size(), 56u) << run.output;
    for (const console_figures::Span& f : console_figures::kLoadWaits) {
        const uint32_t v = run.results[f.result];
        std::printf("console timing: %s, hundredths: %u\n", f.what, v);
        EXPECT_GE(v, f.low) << f.what;
        EXPECT_LE(v, f.high) << f.what;
    }
}

// A 15-bit macroblock read by the CPU comes out as the console hands it out: 8x8 blocks Y1..Y4
// in turn (32 words each). That is no timing: it holds with or without PSX_CONSOLE_TIMING.
TEST(AccuracyPrograms, MdecCpuReadsComeBlockByBlock) {
    for (const char* env : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"}) {
        SCOPED_TRACE(env);
        const GuestRun run = run_guest("mdec_order", "psx-run", 120000, env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run.results.size(), 6u) << run.output;
        const std::vector<uint32_t>& w = run.results;  // words 0, 4, 31, 32, 64, 96
        EXPECT_EQ(w[1], w[0]) << "word 4 is still Y1";
        EXPECT_EQ(w[2], w[0]) << "word 31 is Y1's last";
        EXPECT_NE(w[3], w[0]) << "word 32 begins Y2";
        EXPECT_NE(w[4], w[3]) << "word 64 begins Y3";
        EXPECT_NE(w[5], w[4]) << "word 96 begins Y4";
    }
}

// A decode fed word by word: decoding keeps up with the input, so after 32 words the status
// shows Y1 waiting and Y2 coming in; with the output unread Y2 is held and Y3 ends in the second
// 32 words, which the decoder then has not used up: the input FIFO reads full after 64. That is no
// timing: it holds with or without PSX_CONSOLE_TIMING.
TEST(AccuracyPrograms, MdecDecodesAsTheInputArrives) {
    for (const char* env : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"}) {
        SCOPED_TRACE(env);
        const GuestRun run = run_guest("mdec_stream", "psx-run", 120000, env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run.results.size(), 4u) << run.output;
        EXPECT_EQ(run.results[0], 0x3E0100DFu) << "status after 33 words";
        EXPECT_EQ(run.results[1], 65u) << "words written, the command word included, when the input FIFO reads full";
        EXPECT_EQ(run.results[2] & 0x40000000u, 0u) << "the FIFO drains once the macroblock is read";
        EXPECT_EQ(run.results[3], 0x8604FFFFu) << "all decoded and read";
    }
}

// The decoder takes its input 32 words at a time, once it has used up the words before, however
// short the blocks; a 15-bit block goes out to the output FIFO once at most 17 words of the one
// before wait. With blocks ending at words 1, 2, 3, 33, 65 and 97 the console's status changes
// after 32 words written, reads full after 96, and then, as the output is read, after 15 reads
// (Y2 out), 47 (Y3 out), 71 (the data-out request drops, Y4's input not in) and 96 (empty).
TEST(AccuracyPrograms, MdecTakesItsInput32WordsAtATime) {
    const uint32_t left = 194 - 96 - 1;  // the parameter countdown once 96 words are in
    const uint32_t expected[] = {32,         0x3E010000u | (194 - 32 - 1), 96, 0x6E010000u | left,
                                 15,         0x3E020000u | left,           47, 0x3E030000u | left,
                                 71,         0x36030000u | left,           96, 0xB6030000u | left,
                                 0x8604FFFFu};
    for (const char* env : {"PSX_CONSOLE_TIMING=0", "PSX_CONSOLE_TIMING=1"}) {
        SCOPED_TRACE(env);
        const GuestRun run = run_guest("mdec_fifo", "psx-run", 120000, env);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run.results.size(), std::size(expected)) << run.output;
        for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(run.results[i], expected[i]) << "result " << i;
    }
}
