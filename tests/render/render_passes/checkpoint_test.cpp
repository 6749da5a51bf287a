// The render-pass checkpoint on the real machine (software renderer, no BIOS): what a pass changes
// is put back, the state hash proves it, and host nesting counters left raised are listed and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/machine.h"
#include "psx/memory.h"
#include "render/render_passes/rp_internal.h"

namespace {

// The machine is brought up once and shared, so guest RAM and the nesting counters carry over
// between tests. Each test therefore saves its own checkpoint, while cpu starts zeroed every time.
class Checkpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite() { psx_machine_bring_up(PsxMachineConfig{}); }
    CPUState cpu{};
};

TEST_F(Checkpoint, RestoreUndoesRamScratchpadInterruptAndRegisterChanges) {
    cpu.gpr[4] = 0x1234;
    psx_write_word(0x80001000u, 0xCAFEF00Du);
    ASSERT_EQ(checkpoint_save(&cpu), nullptr);
    const uint64_t saved = state_hash(&cpu);
    const uint32_t mask = interrupts_get_i_mask();
    psx_write_word(0x80001000u, 0x11111111u);
    // This word lies 16 bytes below the end of the 2 MB RAM, so a restore that covered just the
    // low part would be noticed.
    psx_write_word(0x801FFFF0u, 0x22222222u);
    psx_write_word(0x1F800010u, 0x33333333u);
    // Flipping two bits guarantees a value different from the saved mask, whatever that was.
    psx_write_word(0x1F801074u, mask ^ 0x5u);
    cpu.gpr[4] = 0x5678;
    cpu.hi = 9;
    // Without this check, a hash that ignored the changes would also pass the comparison after the
    // restore.
    EXPECT_NE(state_hash(&cpu), saved);
    checkpoint_restore(&cpu);
    EXPECT_EQ(state_hash(&cpu), saved);
    EXPECT_EQ(psx_peek_word_untraced(0x80001000u), 0xCAFEF00Du);
    EXPECT_EQ(interrupts_get_i_mask(), mask);
    EXPECT_EQ(cpu.gpr[4], 0x1234u);
}

TEST_F(Checkpoint, RaisedNestingCountersAreListedAndPutBack) {
    ASSERT_EQ(checkpoint_save(&cpu), nullptr);
    char detail[192];
    checkpoint_nesting_diff(detail, sizeof detail, 0, 0);
    EXPECT_STREQ(detail, "");
    EXPECT_TRUE(checkpoint_nesting_balanced());
    const int32_t call_unit = g_call_unit_depth, store_depth = g_host_store_depth;
    // The two counters rise by different amounts so that the message shows each one's own
    // difference from the checkpoint.
    g_call_unit_depth += 1;
    g_host_store_depth += 2;
    checkpoint_nesting_diff(detail, sizeof detail, 0, 0);
    EXPECT_STREQ(detail, "call unit +1, host store depth +2");
    EXPECT_FALSE(checkpoint_nesting_balanced());
    checkpoint_restore(&cpu);
    EXPECT_EQ(g_call_unit_depth, call_unit);
    EXPECT_EQ(g_host_store_depth, store_depth);
    EXPECT_TRUE(checkpoint_nesting_balanced());
}

}  // namespace
