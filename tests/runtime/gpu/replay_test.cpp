/*
 * Runs the replay program as a child process on GPU scripts and checks what it leaves behind: exit
 * status, printed words, raw VRAM dump and PNG. The helper sends both output streams to files in
 * the test's temporary directory and reads them back once the child has ended. One test pins a
 * good script's results, the other the messages for refused scripts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

struct ReplayRun {
    int status;
    std::string out;
    std::string err;
};

// The shell truncates both files on every call, so a loop sharing one directory sees just the
// latest run's text. A child that did not exit normally gives status -1, which matches neither 0
// nor 1.
ReplayRun run_replay(const std::string& args, const testsupport::TempDir& dir) {
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    const std::string cmd = std::string(GPU_REPLAY_PATH) + " " + args + " >" + out + " 2>" + err;
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testsupport::read_text(out), testsupport::read_text(err)};
}

// VRAM is 1024 pixels a row, two bytes each, low byte first: (48, 0) starts at byte 96, where 00
// 7C reads as 0x7C00.
uint16_t pixel(const std::vector<uint8_t>& raw, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 1024 + x) * 2;
    return static_cast<uint16_t>(raw[i] | raw[i + 1] << 8);
}

TEST(GpuReplay, GoldenScriptGivesVramAndReadWords) {
    testsupport::TempDir dir;
    const std::string script = testsupport::source_path("tests/runtime/gpu/data/replay_basic.gpu").string();
    const ReplayRun r = run_replay(script + " " + (dir / "out").string(), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "gpustat 0x1C802000\n"
              "gpuread 0xFC000066\n"
              "gpuread 0x00000033\n"
              "gpustat 0x14802000\n"
              "gpuread 0x00000002\n");
    const std::vector<uint8_t> raw = testsupport::read_file(dir / "out.raw");
    ASSERT_EQ(raw.size(), 1024u * 512u * 2u);
    // Corners are paired with neighbours just outside: (16, 16) and (31, 31) are set, (15, 16) and
    // (16, 32) are not. The 0x03E0 block continues from (1023, 511) to (0, 0), wrapping both ways.
    struct Expect {
        int x, y;
        uint16_t value;
    } expects[] = {
        {16, 16, 0x001F}, {31, 31, 0x001F}, {15, 16, 0},         {32, 31, 0},         {16, 32, 0},
        {48, 0, 0x7C00},  {63, 7, 0x7C00},  {64, 8, 0},          {64, 0, 0x0066},     {65, 0, 0xFC00},
        {66, 0, 0x0033},  {67, 0, 0},       {1020, 510, 0x03E0}, {1023, 511, 0x03E0}, {0, 0, 0x03E0},
        {3, 1, 0x03E0},   {4, 0, 0},        {100, 100, 0x001F},  {115, 115, 0x001F},  {116, 100, 0},
    };
    for (const Expect& e : expects) EXPECT_EQ(pixel(raw, e.x, e.y), e.value) << e.x << "," << e.y;
    const std::vector<uint8_t> png = testsupport::read_file(dir / "out.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

TEST(GpuReplay, BadScriptsNameTheFileAndLine) {
    testsupport::TempDir dir;
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"gp0 E1000000\nfoo 1\n", ":2: unknown command: foo"},
        {"gp0 XYZ\n", ":1: expected a 32-bit hexadecimal value"},
        {"gp0 1FFFFFFFF\n", ":1: expected a 32-bit hexadecimal value"},
        {"read -1\n", ":1: expected a word count"},
        {"gp1 0 1\n", ":1: unexpected text after the argument"},
    };
    for (const Case& c : cases) {
        const auto script = dir / "bad.gpu";
        testsupport::write_text(script, c.text);
        const ReplayRun r = run_replay(script.string() + " " + (dir / "bad").string(), dir);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find(script.string() + c.message), std::string::npos) << r.err;
        // The first case fails on its second line, after a valid command, so output must wait
        // until the whole script is accepted.
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.raw")) << "nothing is written for a refused script";
    }
    const ReplayRun missing = run_replay((dir / "missing.gpu").string(), dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.gpu: cannot open the script"), std::string::npos) << missing.err;
}

}  // namespace
