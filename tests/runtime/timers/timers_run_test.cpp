// The real program runs our counter program from a disc; the program prints what the console prints
// for counters 0 and 1 in their sync modes and for a counter reset at its target, and the debug
// port reads its measurements. Sync modes and the target's tick change what a program reads, not
// when: they hold whatever the timing, PSX_CONSOLE_TIMING=1 or not.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "console_lines.h"
#include "guest_mailbox_run.h"

namespace {

struct Range {
    const char* what;
    uint32_t low, high;
};

testsupport::MailboxRun run_sync(bool console) {
    testsupport::MailboxGuest g{"timer_sync_hold", {}};
    g.env.push_back(console ? "PSX_CONSOLE_TIMING=1" : "PSX_CONSOLE_TIMING=0");
    auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    EXPECT_EQ(r.results.size(), 20u) << r.output;
    if (r.results.size() != 20u) r.results.assign(20, 0xFFFFFFFFu);
    return r;
}

const std::vector<std::string> kConsoleLines = {
    "counter 1 sync 2 outside vblank: 0",
    "counter 1 sync 2 counts inside vblank: yes",
    "counter 1 sync 3 before a vblank: 0",
    "counter 1 sync 3 runs after a vblank: yes",
    "counter 0 sync 2 mostly 0 outside hblank: yes",
    "counter 0 sync 0 pauses in hblank: yes",
    "counter 0 sync 1 resets at each hblank: yes",
    "a counter reset at target 10 reads 0 to 10: yes",
    "counter 0 sync 3 set inside hblank, in that hblank: 0",
    "counter 0 sync 3 set inside hblank runs from the next one: yes",
};

class TimersRun : public ::testing::TestWithParam<bool> {};

TEST_P(TimersRun, SyncModesAndTheTargetTickAsTheConsoleHasThem) {
    const bool console = GetParam();
    const auto r = run_sync(console);
    testsupport::expect_console_lines(r.output, kConsoleLines);
    const Range table[] = {
        {"counter 1 sync mode 2 outside VBlank reads 0", 0, 0},
        {"counter 1 sync mode 2 counts cycles inside VBlank (read 3,000 after it began)", 2500, 3500},
        {"counter 1 sync mode 3 before the first VBlank reads 0", 0, 0},
        {"counter 1 sync mode 3 runs free after a VBlank (50,000 cycles and the rest of it)", 50000, 65535},
        {"counter 0 sync mode 2: zero reads of 100 (outside HBlank)", 55, 95},
        {"counter 0 sync mode 0: per mille counted (paused in HBlank)", 650, 850},
        {"counter 0 sync mode 1: highest read (reset at every HBlank, a line is 2,172 cycles)", 1500, 2172},
        {"counter 0 sync mode 3 set just after an HBlank began, 200 cycles on (that HBlank releases nothing)", 0, 0},
        {"counter 0 sync mode 3 set just after an HBlank began, 2,500 cycles on (released by the next one)", 200, 800},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        const size_t at = i < 7 ? i : i + 11;  // results 7-17 are the target-10 reads
        std::printf("timers%s, real program: %s: %u\n", console ? " (console timing)" : "", table[i].what,
                    r.results[at]);
        EXPECT_GE(r.results[at], table[i].low) << table[i].what;
        EXPECT_LE(r.results[at], table[i].high) << table[i].what;
    }
    for (uint32_t v = 0; v <= 10; ++v)
        EXPECT_GE(r.results[7 + v], 3u) << "a target-10 counter reads " << v << " about as often as the others";
}

// The console's dots per line (the width's whole dots of a 3,413-clock NTSC or 3,406-clock PAL
// line), its lines per frame, and counter 2's own clock and reset at a mode write.
TEST(TimerLinesRun, DotsPerLineAndFramesAsTheConsoleCountsThem) {
    testsupport::MailboxGuest g{"timer_lines_hold", {"PSX_CONSOLE_TIMING=1"}};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    testsupport::expect_console_lines(r.output,
                                      {
                                          "NTSC dots per line at 256 wide: 341",
                                          "NTSC dots per line at 320 wide: 426",
                                          "NTSC dots per line at 368 wide: 487",
                                          "NTSC dots per line at 512 wide: 682",
                                          "NTSC dots per line at 640 wide: 853",
                                          "PAL dots per line at 256 wide: 340",
                                          "PAL dots per line at 320 wide: 426",
                                          "PAL dots per line at 368 wide: 486",
                                          "PAL dots per line at 512 wide: 681",
                                          "PAL dots per line at 640 wide: 851",
                                          "NTSC hblanks in a frame: 263",
                                          "PAL hblanks in a frame: 314",
                                          "counter 2 reads below 10 right after a mode write: yes",
                                          "counter 2 at an eighth reads below 10 right after a mode write: yes",
                                          "cycles per counter 2 tick at an eighth of the clock: 8",
                                      });
}

// The runtime's own timing keeps a fifth of the clock per dot at every width, but what a mode write
// does to counter 2 is the console's either way.
TEST(TimerLinesRun, OwnTimingKeepsItsDotClockAndTheConsolesCounterTwo) {
    testsupport::MailboxGuest g{"timer_lines_hold", {"PSX_CONSOLE_TIMING=0"}};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    testsupport::expect_console_lines(r.output,
                                      {
                                          "NTSC dots per line at 256 wide: 429",
                                          "PAL dots per line at 640 wide: 431",
                                          "counter 2 reads below 10 right after a mode write: yes",
                                          "counter 2 at an eighth reads below 10 right after a mode write: yes",
                                          "cycles per counter 2 tick at an eighth of the clock: 8",
                                      });
}

// The counters' HBlank lasts what the horizontal display range leaves of the line: the console's
// counter 0 in sync mode 0 pauses 544 cycles with the usual 2,560-clock range and about 463 with
// the 2,688 clocks a 368-dot picture is given; an empty range holds HBlank on, so counter 1 on
// HBlank counts none. Sync modes are the console's whatever the timing; counter 1 counts HBlanks as
// they begin only under the console's (the runtime's own counts a line's length from the mode write).
class TimerHblankRun : public ::testing::TestWithParam<bool> {};

TEST_P(TimerHblankRun, HBlankIsWhatTheDisplayRangeLeavesOfTheLine) {
    const bool console = GetParam();
    testsupport::MailboxGuest g{"timer_hblank_hold", {console ? "PSX_CONSOLE_TIMING=1" : "PSX_CONSOLE_TIMING=0"}};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 4u) << r.output;
    testsupport::expect_console_lines(
        r.output, {"an empty display range holds hblank: no hblank begins and sync mode 0 stays paused: yes"});
    struct Case {
        const char* what;
        uint32_t low, high;
    };
    const Case table[] = {
        {"HBlank cycles, 2,560-clock range", 541, 546},
        {"HBlank cycles, 2,688-clock range", 458, 466},
        {"HBlanks counted with an empty range", 0, 0},
        {"sync mode 0 cycles counted with an empty range", 0, 0},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        EXPECT_GE(r.results[i], table[i].low) << table[i].what;
        EXPECT_LE(r.results[i], table[i].high) << table[i].what;
    }
}

INSTANTIATE_TEST_SUITE_P(Timing, TimerHblankRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "console" : "own"; });

INSTANTIATE_TEST_SUITE_P(Timing, TimersRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "console" : "own"; });

}  // namespace
