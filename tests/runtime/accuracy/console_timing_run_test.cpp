// The real program boots our GPU drawing, DMA, bus, video and MDEC timing programs from a disc; the
// debug port reads what they measured with the busy bits and the root counters. By default and
// with PSX_CONSOLE_TIMING=1 the figures are the console's; with PSX_CONSOLE_TIMING=0 the runtime's own.
#include <gtest/gtest.h>

#include <cstdio>

#include "console_lines.h"
#include "guest_mailbox_run.h"
#include "tests/runtime/accuracy/console_draw_dma_figures.h"

namespace {

enum class Timing { console, own, unset };

// The console's timing or the runtime's own, set whatever the default; or the switch left unset.
testsupport::MailboxRun run(const char* guest, Timing timing, size_t results) {
    testsupport::MailboxGuest g{guest, {}};
    if (timing == Timing::console) g.env.push_back("PSX_CONSOLE_TIMING=1");
    if (timing == Timing::own) g.env.push_back("PSX_CONSOLE_TIMING=0");
    auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    EXPECT_EQ(r.results.size(), results) << r.output;
    if (r.results.size() != results) r.results.assign(results, 0xFFFFFFFFu);
    return r;
}

template <size_t N>
void expect_figures(const testsupport::MailboxRun& r, const console_figures::Figure (&table)[N]) {
    for (const console_figures::Figure& f : table) {
        const uint32_t v = r.results[f.result];
        std::printf("console timing, real program: %s: %u\n", f.what, v);
        EXPECT_GE(v, f.low()) << f.what;
        EXPECT_LE(v, f.high()) << f.what;
    }
}

template <size_t N>
void expect_spans(const testsupport::MailboxRun& r, const console_figures::Span (&table)[N]) {
    for (const console_figures::Span& f : table) {
        const uint32_t v = r.results[f.result];
        std::printf("console timing, real program: %s: %u\n", f.what, v);
        EXPECT_GE(v, f.low) << f.what;
        EXPECT_LE(v, f.high) << f.what;
    }
}

TEST(ConsoleTimingRun, DrawsKeepTheReadyBitsClearForTheConsolesTime) {
    const auto r = run("gpu_draw_time_hold", Timing::console, 17);
    EXPECT_EQ(r.results[0], 1u) << "GPUSTAT bit 26 is 0 right after a 128x128 fill written to GP0, bit 28 is 1";
    EXPECT_GT(r.results[1], 1000u) << "cycles until the fill ends";
    EXPECT_LT(r.results[1], 4000u) << "cycles until the fill ends";
    EXPECT_EQ(r.results[2], 1u) << "the same right after the fill sent by DMA";
    expect_figures(r, console_figures::kDrawHBlanks);
}

TEST(ConsoleTimingRun, DrawingTakesNoTimeOnTheRuntimesOwnTiming) {
    const auto r = run("gpu_draw_time_hold", Timing::own, 17);
    EXPECT_EQ(r.results[0], 0u) << "the ready bits stay set after a fill";
    EXPECT_EQ(r.results[2], 0u) << "and after a fill sent by DMA";
    EXPECT_LT(r.results[3], 200u) << "400 fills end within a few lines";
}

TEST(ConsoleTimingRun, GpuDmaTakesTheConsolesTime) {
    const auto r = run("dma_timing_hold", Timing::console, 30);
    std::printf("console timing, real program: the CPU loop idle: %u cycles\n", r.results[9]);
    EXPECT_NEAR(r.results[9], 16040, 400) << "the loop idle";
    expect_figures(r, console_figures::kGpuDmaCycles);
    EXPECT_EQ(r.results[14], 0u) << "GPUSTAT bit 26 after an upload two words short: the GPU is busy";
    EXPECT_EQ(r.results[15], 1u) << "and ready once the two words are written";
}

// A chopped transfer waited for by polling CHCR: the polling loop's loads meet the DMA's windows.
TEST(ConsoleTimingRun, ChoppedWindowsMeetThePollingLoop) {
    const auto r = run("dma_chop_hold", Timing::console, 13);
    std::printf("console timing, real program: 1,000 passes of the polling loop idle: %u cycles\n", r.results[0]);
    for (const console_figures::Figure& f : console_figures::kChopCycles)
        std::printf("console timing, real program: %s: %.2f cycles a word\n", f.what, r.results[f.result] / 2048.0);
    expect_figures(r, console_figures::kChopCycles);
}

// An image by block DMA beside a 640x480 display: a burst that outruns the GPU loses words and the
// image stays incomplete; blocks of 16, VBlank, a 320-wide display and a disabled one lose none.
TEST(ConsoleTimingRun, AnImageOutrunningTheGpuStaysIncomplete) {
    const auto r = run("gpu_upload_fifo_hold", Timing::console, 16);
    const char* what[] = {"one burst",       "blocks of 16", "blocks of 128",   "chopped 16/16",
                          "chopped 128/128", "in VBlank",    "320x240 display", "display off"};
    for (size_t i = 0; i < 8; ++i) {
        const bool lost = i == 0 || i == 2 || i == 4;
        EXPECT_EQ(r.results[2 * i], lost ? 0u : 1u) << what[i] << ": GPUSTAT bit 26 after the DMA";
        EXPECT_EQ(r.results[2 * i + 1], lost ? 0x001Fu : 0x0FFFu) << what[i] << ": the image's last pixel";
    }
}

// A burst holds the bus to its end: the CPU's next read waits for all of it. Between the blocks of
// sync mode 1 and in a chopped transfer's CPU windows the CPU reads at once; a block holds the bus
// while its words move, so a loop of loads beside 2,048 words in blocks takes about that much longer.
TEST(ConsoleTimingRun, ABurstHoldsTheCpuOffTheBusUntilItEnds) {
    const auto r = run("dma_timing_hold", Timing::console, 30);
    std::printf("console timing, real program: first reads %u, %u, %u cycles\n", r.results[26], r.results[27],
                r.results[28]);
    EXPECT_NEAR(r.results[26], r.results[0], r.results[0] / 50) << "sync mode 0: the read waits for the burst";
    EXPECT_LT(r.results[27], 100u) << "sync mode 1 in blocks of 16";
    EXPECT_LT(r.results[28], 100u) << "sync mode 0 chopped 16/16";
    std::printf("console timing, real program: the counter loop idle %u, beside blocks of 16 %u cycles\n",
                r.results[11], r.results[29]);
    // The console's RAM moves 16 words in 17 cycles: 2,176 for the 2,048, the words that move with
    // the store that starts the transfer among them; the loop's other instructions hide a little.
    EXPECT_GT(r.results[29], r.results[11] + 2000) << "the loop's loads wait while each block's words move";
    EXPECT_LT(r.results[29], r.results[11] + 2300) << "and run between the blocks";
}

// The runtime's own walk holds the CPU when it starts, not beside the program.
TEST(ConsoleTimingRun, LinkedListLeavesTheLoopAloneOnTheRuntimesOwnTiming) {
    const auto r = run("dma_timing_hold", Timing::own, 30);
    EXPECT_NEAR(r.results[10], r.results[9], r.results[9] / 50) << "the loop beside the walk";
}

TEST(ConsoleTimingRun, LoadsWaitOnEachBusAsTheConsolesDo) {
    expect_spans(run("bus_timing_hold", Timing::console, 56), console_figures::kLoadWaits);
}

// The runtime's own load timing: the BIOS ROM and the expansion buses cost as little as an
// unlisted I/O register, whatever the width.
TEST(ConsoleTimingRun, ExpansionAndRomLoadsAreCheapOnTheRuntimesOwnTiming) {
    const auto r = run("bus_timing_hold", Timing::own, 56);
    for (size_t region : {1u, 3u, 4u, 5u}) {
        EXPECT_EQ(r.results[region * 3 + 2], r.results[region * 3]) << "region " << region << ": 32-bit as 8-bit";
        EXPECT_LT(r.results[region * 3 + 2], 400u) << "region " << region;
    }
}

// A register read that the code tests at once costs only its issue cycle, by default too: a
// counter's count between two such reads is the instructions between them.
TEST(ConsoleTimingRun, PolledReadsCostTheirIssueCycle) {
    for (const Timing timing : {Timing::console, Timing::unset}) {
        SCOPED_TRACE(timing == Timing::console ? "PSX_CONSOLE_TIMING=1" : "unset");
        const auto r = run("poll_read_timing_hold", timing, 4);
        expect_spans(r, console_figures::kPollReads);
        testsupport::expect_console_lines(
            r.output, {"poll reads around a 1000-cycle wait: 1007", "poll reads around a 5000-cycle wait: 5007",
                       "delay-slot reads around a 1000-cycle wait: 1007", "sampling loop pass: 117"});
    }
}

// A store to RAM and the loads after it: a RAM load waits for the queued write to drain, a
// register read two cycles more, while the bus recovers from the write. A loop that counts how
// often it sees each value of a counter reset at its target then costs a number of cycles prime to
// the counter's 12 and sees every value, 0 twice as often (the console's timer log: 1,667 and 833
// of 10,000), and a loop that stores its result five instructions before it reads the counter again
// runs an odd number of cycles beyond its instructions (the console's log of counter 2 at an
// eighth of the clock read 1,011 cycles apart: 127 on three passes in a row). The runtime's own
// timing has no queue.
TEST(ConsoleTimingRun, QueuedStoresHoldTheLoadsAfterThem) {
    const auto own = run("store_queue_timing_hold", Timing::own, 8);
    EXPECT_EQ(own.results[0], own.results[2]) << "no queue: a RAM load costs what a register read does";
    EXPECT_EQ(own.results[7], 13u) << "no queue: 11 instructions and the read's 2 cycles";
    for (const Timing timing : {Timing::console, Timing::unset}) {
        SCOPED_TRACE(timing == Timing::console ? "PSX_CONSOLE_TIMING=1" : "unset");
        const auto r = run("store_queue_timing_hold", timing, 8);
        EXPECT_EQ(r.results[0], 16u) << "sh, then a tested register read: 6 instructions, the drain and recovery";
        EXPECT_EQ(r.results[2], 16u) << "sw, then lw of the same word: 6 instructions, the drain and the load";
        EXPECT_EQ(r.results[1], r.results[2]) << "a RAM load of another word waits for the drain too";
        EXPECT_GT(r.results[3], r.results[1] + 5) << "a second store in the queue is waited for";
        EXPECT_EQ(r.results[4], 23u) << "the counting loop's pass";
        EXPECT_EQ(r.results[5], 200u) << "0 seen in 2 of each 12 passes' cycles";
        EXPECT_EQ(r.results[6], 100u) << "the target seen in 1 of them";
        EXPECT_EQ(r.results[7], own.results[7] + 3) << "sw, five nops, a tested register read: 3 cycles' wait";
    }
}

// The console's video timing, asked for and by default.
TEST(ConsoleTimingRun, VideoLinesFramesAndDotClocks) {
    for (const Timing timing : {Timing::console, Timing::unset}) {
        SCOPED_TRACE(timing == Timing::console ? "PSX_CONSOLE_TIMING=1" : "unset");
        const auto r = run("video_clock_hold", timing, 23);
        expect_spans(r, console_figures::kVideoTiming);
        EXPECT_EQ(r.results[22], 263u) << "HBlanks in a frame: 263 whole lines";
        testsupport::expect_console_lines(r.output, {"hblanks in a frame: 263"});
    }
}

// The runtime's own video timing: 60 frames a second, a fifth of the CPU clock per dot.
TEST(ConsoleTimingRun, VideoTimingIsTheRuntimesOwnWhenAskedFor) {
    const auto r = run("video_clock_hold", Timing::own, 23);
    EXPECT_NEAR(r.results[0], 2146, 2) << "cycles per line";
    EXPECT_NEAR(r.results[1], 564480, 200) << "cycles per frame";
    for (int i = 2; i <= 6; ++i) EXPECT_NEAR(r.results[i], 5000, 60) << "cycles per 1,000 dots, width " << i - 2;
}

// A 15-bit macroblock read by the CPU: 8x8 blocks Y1..Y4 of 32 words each, as the console hands
// them out, whatever the timing. Results: words 0, 4, 31, 32, 64, 96.
TEST(ConsoleTimingRun, MdecCpuReadsComeBlockByBlock) {
    const auto c = run("mdec_order_hold", Timing::own, 6);
    testsupport::expect_console_lines(c.output, {
                                                    "word 4 is Y1 as word 0: yes",
                                                    "word 31 is Y1 as word 0: yes",
                                                    "word 32 begins Y2: yes",
                                                    "word 64 begins Y3: yes",
                                                    "word 96 begins Y4: yes",
                                                });
    EXPECT_EQ(c.results[1], c.results[0]) << "word 4 is still Y1";
    EXPECT_EQ(c.results[2], c.results[0]) << "word 31 is Y1's last";
    EXPECT_NE(c.results[3], c.results[0]) << "word 32 begins Y2";
    EXPECT_NE(c.results[4], c.results[3]) << "word 64 begins Y3";
    EXPECT_NE(c.results[5], c.results[4]) << "word 96 begins Y4";
}

// A decode fed word by word: the status shows decoding keeping up with the input and the input
// FIFO filling behind the unread output, with or without the console's timing.
TEST(ConsoleTimingRun, MdecDecodesAsTheInputArrives) {
    const auto c = run("mdec_stream_hold", Timing::console, 4);
    std::printf("console timing, real program: MDEC status after 33 words 0x%08X, FIFO full after %u words\n",
                c.results[0], c.results[1]);
    EXPECT_EQ(c.results[0], 0x3E0100DFu) << "the console's status after 33 words";
    EXPECT_EQ(c.results[1], 65u) << "words written when the input FIFO reads full";
    EXPECT_EQ(c.results[2] & 0x40000000u, 0u) << "the FIFO drains once the macroblock is read";
    EXPECT_EQ(c.results[3], 0x8604FFFFu) << "all decoded and read";
    const auto own = run("mdec_stream_hold", Timing::own, 4);
    EXPECT_EQ(own.results[0], 0x3E0100DFu) << "the console's status after 33 words, on the runtime's own timing";
    EXPECT_EQ(own.results[1], 65u) << "words written when the input FIFO reads full";
}

}  // namespace
