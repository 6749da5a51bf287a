// Projection capture and replay with the real GTE: RTPT records of two frames pair by call site and
// inputs, replays inside a pass run with the blended matrix for that one command only.
#include <gtest/gtest.h>

#include <cstring>

#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/gte.h"
#include "psx/machine.h"
#include "render/render_passes/render_pass_projection.h"

namespace {

constexpr uint32_t kRtpt = 0x00080030u;

class Projections : public ::testing::Test {
protected:
    static void SetUpTestSuite() { psx_machine_bring_up(PsxMachineConfig{}); }
    void SetUp() override {
        // The return address register identifies the call site, so with a fixed value the records
        // of different frames can pair.
        cpu.gpr[31] = 0x80012340u;
        for (int i = 0; i < 6; i += 2) {
            // Loads three vertices with x of 100, 300 and 500, y of 50 and z of 0. Each takes two
            // data registers, with x and y packed into the first.
            gte_write_data(&cpu, unsigned(i), int(uint32_t(uint16_t(int16_t(100 * (i + 1)))) | uint32_t(50) << 16));
            gte_write_data(&cpu, unsigned(i + 1), 0);
        }
        gte_write_ctrl(&cpu, 24, 160 << 16);
        gte_write_ctrl(&cpu, 25, 120 << 16);
        gte_write_ctrl(&cpu, 26, 1000);
        history = psx_projection_create(8);
    }
    // The pass flag is a global, so it is cleared here even when a test stops early with it
    // raised.
    void TearDown() override {
        psx_projection_destroy(history);
        g_psx_render_pass_active = 0;
    }
    // Rotation about z by (c, s) in 4.12 and the translation z.
    void set_matrix(int c, int s, int tz) {
        auto pack = [](int l, int h) { return uint32_t(uint16_t(int16_t(l))) | uint32_t(uint16_t(int16_t(h))) << 16; };
        // The control registers hold the rotation row by row, two 16-bit entries to a word. The
        // ninth entry has a word of its own, followed by the three translations.
        const uint32_t words[8] = {pack(c, -s), pack(0, s), pack(c, 0), pack(0, 0), 4096, 0, 0, uint32_t(tz)};
        for (unsigned r = 0; r < 8; r++) gte_write_ctrl(&cpu, r, int(words[r]));
    }
    // Records one captured frame with a single RTPT. Ending the capture pairs it with the one
    // before, so the stats are meaningful from the second call on.
    void frame(int c, int s, int tz) {
        psx_projection_capture_begin(history);
        set_matrix(c, s, tz);
        gte_execute(&cpu, int(kRtpt));
        psx_projection_capture_end(history, 1, 1000.0);
    }
    uint32_t project() {
        gte_execute(&cpu, int(kRtpt));
        // Data register 14 holds the screen position of the third vertex after RTPT, with x and y
        // in one word.
        return gte_read_data(&cpu, 14);
    }
    CPUState cpu{};
    ProjectionHistory* history = nullptr;
};

TEST_F(Projections, CapacityLimits) {
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
}

TEST_F(Projections, AMovedMatrixReplaysBlendedForOneCommand) {
    frame(4096, 0, 1000);
    // 4096 times the cosine and sine of 22.5 degrees is about 3784 and 1567. That is about 0.39
    // rad, well under the turn limit.
    frame(3784, 1567, 1000);  // 22.5 degrees on
    ProjectionStats st{};
    psx_projection_stats(history, &st);
    EXPECT_EQ(st.captured, 1u);
    EXPECT_EQ(st.matched, 1u);
    EXPECT_EQ(st.moved, 1u);
    // Taken before the pass starts, so this is the plain result of the current matrix and the
    // reference for the later checks.
    const uint32_t now = project();
    uint32_t ctrl[8], after[8];
    for (unsigned r = 0; r < 8; r++) ctrl[r] = gte_read_ctrl(&cpu, r);
    g_psx_render_pass_active = 1;
    // Phases count in parts of 65536, so 32768 is halfway between the two frames.
    psx_projection_replay_begin(history, 32768);
    const uint32_t between = project();
    EXPECT_NE(between, now);
    for (unsigned r = 0; r < 8; r++) after[r] = gte_read_ctrl(&cpu, r);
    // The blended matrix must not stay in the control registers, or later commands would use it
    // too.
    EXPECT_EQ(std::memcmp(ctrl, after, sizeof ctrl), 0);
    psx_projection_stats(history, &st);
    EXPECT_EQ(st.replayed, 1u);
    EXPECT_EQ(project(), now);  // each record replays once per pass
    psx_projection_replay_end(history);
    // Phase 70,000 means the current frame itself.
    psx_projection_replay_begin(history, 70000);
    EXPECT_EQ(project(), now);
    psx_projection_replay_end(history);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Projections, UnchangedAndTooFarTurnsAreNotReplayed) {
    frame(4096, 0, 1000);
    frame(4096, 0, 1000);
    ProjectionStats st{};
    psx_projection_stats(history, &st);
    EXPECT_EQ(st.matched, 1u);
    EXPECT_EQ(st.moved, 0u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(history, 32768);
    // Calling the hook directly shows its answer: 0 means it did not replay, and the command has
    // to run as usual.
    EXPECT_EQ(psx_projection_command(&cpu, kRtpt), 0);
    psx_projection_replay_end(history);
    // The flag is lowered first because the next call captures an ordinary frame outside a pass.
    g_psx_render_pass_active = 0;

    frame(0, 4096, 1000);  // a quarter turn: more than 1.2 rad
    psx_projection_stats(history, &st);
    EXPECT_EQ(st.rejected, 1u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(history, 32768);
    EXPECT_EQ(psx_projection_command(&cpu, kRtpt), 0);
    psx_projection_replay_end(history);
}

TEST_F(Projections, OverflowPairsNothingAndBreaksTheNextPair) {
    ProjectionHistory* small = psx_projection_create(1);
    psx_projection_capture_begin(small);
    set_matrix(4096, 0, 1000);
    gte_execute(&cpu, int(kRtpt));
    // The history has room for one record, so this second command overflows the capture.
    gte_execute(&cpu, int(kRtpt));
    psx_projection_capture_end(small, 1, 1000.0);
    ProjectionStats st{};
    psx_projection_stats(small, &st);
    EXPECT_EQ(st.overflowed, 1u);
    psx_projection_capture_begin(small);
    gte_execute(&cpu, int(kRtpt));
    psx_projection_capture_end(small, 1, 1000.0);
    psx_projection_stats(small, &st);
    // The new record has the same inputs as before but finds no partner, because an overflowed
    // capture cannot be paired with.
    EXPECT_EQ(st.matched, 0u);
    EXPECT_EQ(st.unmatched, 1u);
    // Takes no history argument, yet the stats of this one are cleared, so the reset reaches
    // histories that are still alive.
    psx_projection_reset_session();
    psx_projection_stats(small, &st);
    EXPECT_EQ(st.captured, 0u);
    psx_projection_destroy(small);
}

}  // namespace
