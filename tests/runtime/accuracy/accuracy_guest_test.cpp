// Our console-accuracy programs through psx-run: each compares what a register, a coprocessor or the
// kernel gives with the value a console gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"

namespace {

struct GuestRun {
    int exit_code = -1;
    bool timed_out = false;
    std::string output;
    std::vector<uint32_t> results;
};

// tool: "psx-run" (the test backend) or "psx-boot" (the bundled kernel).
GuestRun run_guest(const std::string& program, const char* tool = "psx-run", int timeout_ms = 120000) {
    testsupport::TempDir dir;
    platform::ProcessOptions options;
    options.working_dir = dir.path().string();
    options.env = {"PSX_ICACHE=0"};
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
    expect_results(run_guest("io_widths"),
                   {
                       {0x345678, "sb 0x12345678 to DMA0 MADR: the whole register, 24 bits kept"},
                       {0x12345678, "sb to DPCR"},
                       {0x340038, "sb to DICR"},
                       {0x678, "sb to I_MASK"},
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
    raised(0, "SWC0 in kernel mode: no effect");
    expected.push_back({0x11111111, "the stores of the missing coprocessors wrote nothing"});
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
    expect_results(run_guest("cpu_exceptions"), expected);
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
