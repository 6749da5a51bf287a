// Precise slicing: the block gate, the runner's exits, the checkpoint section and its resume.
#include "psx/cycle_clock.h"
#include "psx/memory.h"
#include "psx/precise_slicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/icache.h"
#include "psx/machine.h"
#include "psx/source_gpu_runtime.h"
#include "tests/runtime/core/core_fakes.h"
#include "tests/runtime/cpu/cpu_fixture.h"
#include "tests/support/switch_env.h"
#include "tests/support/test_support.h"

namespace {
using namespace mips;

// The offset counts instructions from the delay slot, so -1 branches back to the beq itself and 4
// at 0x80010000 lands on 0x80010014.
uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, uint32_t(off)); }

// Fixture for tests that drive the slicing code through process-wide state. SetUp puts that state
// back to a closed gate, no checkpoint and no pending load, so a test must open or fill whatever
// it needs itself.
class SliceTest : public CpuFixture {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        psx_icache_reset();
        core_stub::reset();
        psx_machine_connect_devices();
        core_stub::install_timer_fakes();
        // These globals outlive a test: a gate left at 1, or a checkpoint or load left behind,
        // would change what the next test sees.
        g_psx_precise_slice = 0;
        dirty_ram_checkpoint_leave();
        dirty_ram_ld_delay_discard();
    }

    // Packs words little-endian, as the checkpoint section stores them: 0x80010004 becomes 04 00
    // 01 80, and nine words make 36 bytes.
    static std::vector<uint8_t> section(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> out;
        for (uint32_t w : words)
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
        return out;
    }

    // A timer event `cycles` ahead that the guest has enabled.
    void event_in(uint32_t cycles) {
        // Bit 4 of I_MASK enables timer 0's interrupt. The devices are serviced after this write
        // and before the event is placed, so the distance is measured from the cycle count that
        // servicing leaves.
        psx_write_word(0x1F801074, 0x10);
        psx_devices_service_to_now();
        core_stub::timers().event_at = psx_cycle_count + cycles;
    }
};

TEST_F(SliceTest, GateIsClosedUnlessEnabledFromTheEnvironment) {
    EXPECT_EQ(psx_precise_slice_init_from_env(), 0);
    event_in(5);
    // The bound of 1000 goes far past the event 5 cycles ahead, so only the closed gate can
    // account for the 0.
    EXPECT_EQ(psx_slice_block_impl(&cpu, 0x80010000, 1000, 1), 0);
}

TEST_F(SliceTest, ShortBlockBeforeTheEventRunsNatively) {
    put(0x80010000, {addiu(8, 0, 1), j(0x80010100), nop()});
    g_psx_precise_slice = 1;
    event_in(300);
    // A return of 0 leaves the block to native code: the bound of 10 ends well before the event at
    // 300.
    EXPECT_EQ(psx_slice_block_impl(&cpu, 0x80010000, 10, 0), 0);
    EXPECT_EQ(g_slice_probe_deadline, 300u);
    EXPECT_EQ(g_slice_probe_bound, 10u);
    // The comparison is inclusive, as 300 against 300 already slices. A return of 1 means the
    // runner has executed the block, hence the checks on pc and register 8.
    EXPECT_EQ(psx_slice_block_impl(&cpu, 0x80010000, 300, 0), 1) << "a bound reaching the event slices";
    EXPECT_EQ(cpu.pc, 0x80010100u);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_DISPATCHABLE));
}

TEST_F(SliceTest, MarginPushesTheBlockIntoThePreciseRunner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The margin adds to the bound: 290 + 10 = 300 reaches the event, though a bound of 10 alone
    // runs natively. The switch is set inside the child process so that it can't reach other
    // tests, and the exit code carries the result back.
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_PRECISE_MARGIN", "290");
            put(0x80010000, {j(0x80010100), nop()});
            g_psx_precise_slice = 1;
            event_in(300);
            std::exit(psx_slice_block_impl(&cpu, 0x80010000, 10, 0) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SliceTest, RunnerGivesUpAfterTwoHundredThousandIterations) {
    // The delay-slot load is still pending at every block end, so no end is a safe stop.
    cpu.gpr[29] = 0x80020000;
    // The branch targets itself and its slot reloads register 8 on each pass, so the loop has no
    // exit of its own.
    put(0x80010000, {beq(0, 0, -1), lw(8, 0, 29)});
    cpu.pc = 0x80010000;
    psx_run_precise(&cpu);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_ITERATIONS));
    EXPECT_EQ(g_slice_exit_iter, 200000u);
    // Precise mode has to be cleared on this exit too, not just when the runner finds a safe stop.
    EXPECT_EQ(g_precise_mode, 0u);
}

TEST_F(SliceTest, UnsupportedInstructionStopsTheRunner) {
    put(0x80010000, {addiu(8, 0, 1), 0x04020000u});  // REGIMM with rt = 2: refused
    cpu.pc = 0x80010000;
    psx_run_precise(&cpu);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(PSX_SLICE_EXIT_UNSUPPORTED));
    // The pc stays on the refused instruction: the addiu at 0x80010000 completed, and nothing
    // stepped over the word after it.
    EXPECT_EQ(cpu.pc, 0x80010004u);
}

// Of the nine words, word 0 is the active flag, word 1 the PC and word 3 the branch target; words
// 5 to 8 are the pending load's register, value, age and armed flag. The 35 zero bytes differ from
// the valid inactive section only in length, and register 32 is one past the last.
TEST_F(SliceTest, CheckpointSectionIsValidatedField_by_field) {
    struct Case {
        std::vector<uint8_t> bytes;
        int valid;
        const char* what;
    } cases[] = {
        {section({1, 0x80010004, 1, 0x80010014, 1, 8, 0x1234, 1, 1}), 1, "active delay slot with a pending load"},
        {section({0, 0, 0, 0, 0, 0, 0, 0, 0}), 1, "inactive"},
        {std::vector<uint8_t>(35), 0, "35 bytes"},
        {section({1, 0x80010006, 0, 0, 0, 0, 0, 0, 0}), 0, "misaligned PC"},
        {section({1, 0x80010004, 1, 0x80010016, 1, 0, 0, 0, 0}), 0, "misaligned target"},
        {section({0, 0, 0, 0x80010014, 0, 0, 0, 0, 0}), 0, "inactive with a target"},
        {section({2, 0x80010004, 0, 0, 0, 0, 0, 0, 0}), 0, "active flag 2"},
        {section({0, 0, 0, 0, 0, 32, 0, 0, 1}), 0, "register 32"},
        {section({0, 0, 0, 0, 0, 8, 0, 1, 0}), 0, "age without armed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dirty_ram_checkpoint_validate(c.bytes.data(), uint32_t(c.bytes.size())), c.valid) << c.what;
        // Validation must only look: even the valid active section leaves no resume pending, which
        // takes a read.
        EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0u) << c.what;
    }
}

TEST_F(SliceTest, CheckpointRoundTripsThroughItsSection) {
    dirty_ram_checkpoint_enter(0x80010004, 1, 0x80010014, 1);
    // Same order as words 5 to 8 of the section: register, value, age, armed.
    const uint32_t slot[4] = {8, 0x1234, 1, 1};
    dirty_ram_ld_delay_restore(slot);
    // The argument is a fallback, returned only when no checkpoint is active, as the same call
    // after the leave below shows.
    EXPECT_EQ(dirty_ram_checkpoint_pc(0x80099990), 0x80010004u);
    // The four spare bytes keep a write one word too long inside the array, where the cursor check
    // can report it.
    uint8_t bytes[kDirtyRamCheckpointBytes + 4] = {};
    uint8_t* cursor = bytes;
    EXPECT_EQ(dirty_ram_checkpoint_write(&cursor), 1u);
    EXPECT_EQ(cursor, bytes + kDirtyRamCheckpointBytes);
    // A null cursor is accepted and gives the same result with nowhere to store the bytes.
    EXPECT_EQ(dirty_ram_checkpoint_write(nullptr), 1u);
    // Both halves of the state are cleared before the read; otherwise the comparisons below could
    // pass on leftovers.
    dirty_ram_checkpoint_leave();
    dirty_ram_ld_delay_discard();
    EXPECT_EQ(dirty_ram_checkpoint_pc(0x80099990), 0x80099990u);
    ASSERT_EQ(dirty_ram_checkpoint_read(bytes, kDirtyRamCheckpointBytes), 1);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 1u);
    uint32_t back[4];
    dirty_ram_ld_delay_save(back);
    EXPECT_EQ(std::memcmp(back, slot, sizeof back), 0);
    EXPECT_EQ(dirty_ram_checkpoint_pc(0), 0x80010004u);
}

TEST_F(SliceTest, StateSavedInADelaySlotResumesAtTheBranchTarget) {
    // The beq goes to 0x80010004 + 4 * 4 = 0x80010014, the sixth word, which sets register 10. The
    // word at 0x80010008 sets register 11 and runs only if the saved target is lost.
    put(0x80010000,
        {beq(0, 0, 4), addiu(9, 0, 7), addiu(11, 0, 5), nop(), nop(), addiu(10, 0, 9), j(0x80010100), nop()});
    const auto bytes = section({1, 0x80010004, 1, 0x80010014, 1, 0, 0, 0, 0});
    ASSERT_EQ(dirty_ram_checkpoint_read(bytes.data(), uint32_t(bytes.size())), 1);
    // The pc is taken from the checkpoint before resuming, so execution restarts at the slot,
    // 0x80010004, and not at the branch.
    cpu.pc = dirty_ram_checkpoint_pc(0);
    dirty_ram_checkpoint_resume(&cpu);
    EXPECT_EQ(cpu.gpr[9], 7u) << "the slot instruction finished";
    EXPECT_EQ(cpu.gpr[11], 0u) << "the fall-through path was not taken";
    EXPECT_EQ(cpu.gpr[10], 9u);
    EXPECT_EQ(cpu.pc, 0x80010100u);
    EXPECT_EQ(dirty_ram_checkpoint_resume_pending(), 0u);
    // The first resume used up the pending flag, so a second call has nothing to do and returns 0.
    EXPECT_EQ(dirty_ram_checkpoint_resume(&cpu), 0u);
}

// Under the reference profile an interrupt taken at a delay slot runs the boundary of the branch
// before it once: the branch's fetch after the hand-off models the cache without a second step
// boundary, so the boundary probe writes one row for the branch and one for the slot.
TEST_F(SliceTest, ADelaySlotHandOffProbesTheBranchOnce) {
    psx_machine_connect_reference_runtime();
    SourceGpuRuntimeLinks& l = g_source_gpu_links;
    // The links are process-wide, so the whole set is copied here and put back before the checks.
    const SourceGpuRuntimeLinks saved = l;
    // Lambdas stored as plain function pointers can't capture, so what they share is static.
    // Statics keep their values between runs, hence the resets below.
    static std::vector<uint32_t> rows;
    static int wanted;
    static uint64_t delivered;
    static const uint32_t on = 1;
    rows.clear();
    wanted = 1;
    delivered = 0;
    l.slice_irq_handoff = l.slice_slot_take = &on;
    // Reports an interrupt on the first call only: wanted goes from 1 to 0 and returns 1, and
    // later calls find it at 0 or below.
    l.irq_before_public = [](CPUState*, uint32_t) { return wanted-- > 0 ? 1 : 0; };
    l.check_interrupts_delay_slot = [](CPUState*, uint32_t, uint32_t, int, uint32_t) {
        ++delivered;
        return 1;
    };
    // Points at the counter the fake delivery raises, so the code under test sees the count move
    // when the interrupt is taken.
    l.irq_deliver_count = &delivered;
    l.boundary_probe = [](const CPUState*, uint32_t pc, uint64_t) { rows.push_back(pc); };
    // Installed only around the one fetch, so rows holds nothing from the setup.
    g_psx_cpu_step_boundary_callback = cpu_boundary;
    put(0x80010000, {beq(1, 2, 3), nop()});
    psx_icache_fetch(&cpu, 0x80010004);  // the slot's fetch, as native code makes it
    g_psx_cpu_step_boundary_callback = nullptr;
    l = saved;
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0x80010000u), 1) << "the branch";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0x80010004u), 1) << "the slot";
}

TEST_F(SliceTest, DiagnosticsFileCarriesItsSchema) {
    testsupport::TempDir dir;
    // The argument is a directory; the writer picks the file name, slice-diag.json.
    psx_slice_diag_write(dir.path().string().c_str());
    const std::string text = testsupport::read_text(dir / "slice-diag.json");
    EXPECT_NE(text.find("\"schema\": \"psx-slice-diag-v2\""), std::string::npos) << text;
    // The search stops at the first key, so the layout is checked without pinning the recorded pc.
    EXPECT_NE(text.find("\"last_exit\": {\"pc\""), std::string::npos) << text;
}

}  // namespace
