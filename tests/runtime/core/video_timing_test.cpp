// Video timing, VBlank edges, the card hold and the SPU sample event.
#include "psx/cpu_state.h"
#include "psx/video_timing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/switch_env.h"

namespace {

using VideoTimingTest = MachineTest;

// Zero stands for no edge seen yet, so a test must reset it before installing note_edge.
uint64_t g_first_edge_cycle = 0;
int g_pumps = 0;
// Records the clock at the first edge and ignores later ones, as one long advance can raise
// several.
void note_edge() {
    if (!g_first_edge_cycle) g_first_edge_cycle = psx_cycle_count;
}
void pump() { g_pumps++; }

TEST_F(VideoTimingTest, EdgesFollowThePeriodAndCarryTheOvershoot) {
    // One cycle short of the 564,480-cycle period, so nothing may fire yet.
    psx_advance_cycles(564479);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(i_stat() & 1u, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(i_stat() & 1u, 1u);
    EXPECT_EQ(core_stub::gpu().host_frames, 1u);
    // One period and one cycle: the edge fires and the extra cycle counts towards the next period.
    psx_advance_cycles(564481);
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1u);

    // One step of two periods fires two edges.
    interrupts_advance_cycles(2 * 564480);
    EXPECT_EQ(g_vblank_raise_count, 4u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1u);
    // One cycle is already spent, leaving 564,480 - 1.
    EXPECT_EQ(interrupts_cycles_to_vblank(), 564479u);
}

TEST_F(VideoTimingTest, PalSwitch) {
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    // Any non-zero argument would select PAL, which 7 shows by returning 0 for no change; the
    // generation therefore rises once for the two calls.
    EXPECT_EQ(psx_video_timing_set_pal(7), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    // 314 lines of 2,157 cycles make 677,298, which is 78 short of the period, so the period
    // cannot be rebuilt from these two values.
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    psx_advance_cycles(677375);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

// The counters' HBlank is the end of the line the horizontal display range leaves uncovered: the
// console pauses a sync-mode-0 counter 543 cycles for the usual 2,560 clocks and 461 for the
// 2,688 a 368-dot picture is given. An empty range never ends its HBlank.
TEST_F(VideoTimingTest, HBlankIsThePartOfTheLineTheDisplayRangeLeaves) {
    struct Case {
        const char* what;
        int pal;
        uint32_t x1, x2, hblank;
    };
    const Case cases[] = {
        {"NTSC, 2,560 clocks", 0, 0x260, 0xC60, 543},
        {"NTSC, 2,688 clocks", 0, 0x21B, 0xC9B, 461},
        {"PAL, 2,560 of 3,406 clocks", 1, 0x260, 0xC60, 538},
        {"a range past the line", 0, 0x000, 0xFFF, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        psx_video_timing_set_pal(k.pal);
        psx_video_timing_set_display_range(k.x1, k.x2);
        const uint32_t line = g_psx_hblank_cycles;
        EXPECT_EQ(g_psx_hblank_length_cycles, k.hblank);
        uint32_t left = 0;
        // One cycle before HBlank, left counts down to its start. For the first row that is cycle
        // 1,602 of 2,146 with 1 left; at 1,603 HBlank begins with 543 left.
        EXPECT_FALSE(psx_video_timing_in_hblank(line - k.hblank - 1, &left));
        EXPECT_EQ(left, 1u);
        // With a length of zero this position is already the line's end, which lies outside
        // HBlank.
        EXPECT_EQ(psx_video_timing_in_hblank(line - k.hblank, &left), k.hblank > 0);
        if (k.hblank > 0) {
            EXPECT_EQ(left, k.hblank);
        }
        EXPECT_FALSE(psx_video_timing_in_hblank(line, nullptr)) << "the next line starts outside it";
    }
    psx_video_timing_set_pal(0);
    psx_video_timing_set_display_range(0x260, 0x260);
    uint32_t left = 0;
    for (uint32_t since : {0u, 1000u, g_psx_hblank_cycles - 1, g_psx_hblank_cycles})
        EXPECT_TRUE(psx_video_timing_in_hblank(since, &left)) << since << " cycles in, an empty range";
    // Again 2,560 clocks wide but starting elsewhere: the length follows the width and comes back
    // after an empty range.
    psx_video_timing_set_display_range(0x200, 0xC00);
    EXPECT_EQ(g_psx_hblank_length_cycles, 543u);
}

TEST_F(VideoTimingTest, CardExchangeHoldsTheEdgeUntilTenPeriodsWithoutProgress) {
    auto& sio = core_stub::sio_state();
    sio.card_protocol_active = 1;
    core_stub::gpu().vblank_callback = note_edge;
    g_first_edge_cycle = 0;
    // Progress every 100,000 cycles for three periods: no edge.
    for (int i = 0; i < 17; i++) {
        // A changed sequence number is what counts as progress. 17 steps make 1,700,000 cycles,
        // just past three periods.
        sio.seq++;
        psx_advance_cycles(100000);
    }
    EXPECT_EQ(g_vblank_raise_count, 0u);
    const uint64_t last_progress = psx_cycle_count - 100000;  // seen at the start of the last catch-up
    // The hold runs out 100,000 cycles before this advance ends, so the edge falls inside it.
    psx_advance_cycles(10 * 564480);
    core_stub::gpu().vblank_callback = nullptr;
    EXPECT_GT(g_vblank_raise_count, 0u);
    EXPECT_EQ(g_first_edge_cycle, last_progress + 10ull * 564480);
}

TEST_F(VideoTimingTest, SpuSampleDeadline) {
    psx_advance_cycles(1000);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // no pump
    psx_set_midframe_audio_pump(pump);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // SPU IRQ disabled
    core_stub::set_spu_ctrl(0x40);
    // Samples are 768 cycles apart: from cycle 1,000 the next boundary is 1,536, hence 536.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 536u);
    // The catch-up stops on every boundary and pumps there.
    g_pumps = 0;
    psx_next_service_cycle = 0;  // as the SPU control write would
    // Runs from 1,000 to 4,072 and crosses 1,536, 2,304, 3,072 and 3,840, so four pumps.
    psx_advance_cycles(768 * 4);
    EXPECT_EQ(g_pumps, 4);
    psx_set_midframe_audio_pump(nullptr);
}

// Runs in the death test's child. The switch is set before the machine boots, and the result
// travels back as the exit code, 0 for a match and 3 otherwise.
[[noreturn]] void sample_events_child(const char* value, uint32_t expect) {
    testsupport::set_switch("PSX_SPU_SAMPLE_EVENTS", value);
    CPUState cpu{};
    boot_machine(cpu);
    psx_advance_cycles(1000);
    psx_set_midframe_audio_pump(pump);
    core_stub::set_spu_ctrl(0x40);
    std::exit(psx_spu_sample_event_cycles_to_next() == expect ? 0 : 3);
}

TEST(VideoTimingEnvTest, SampleEventsSwitch) {
    // This style re-executes the binary for the child, so it does not inherit the parent's machine
    // state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sample_events_child("0", 0xFFFFFFFFu), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(sample_events_child("00", 536u), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(sample_events_child("", 536u), testing::ExitedWithCode(0), "");
}

}  // namespace
