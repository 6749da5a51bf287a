// The guest main loop's results, thread control block validity and the scheduler's save-state section.
#include <csetjmp>
#include <cstring>

#include "cpu_fixture.h"
#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"

namespace {
// How scripted_dispatch leaves its one dispatch: by a plain return, by asking for the lobby and
// then returning, or by jumping to the scheduler's buffer without returning.
enum class Behaviour { Return, Lobby, Stop };
Behaviour s_behaviour;
int s_dispatches;

void scripted_dispatch(CPUState*, uint32_t) {
    ++s_dispatches;
    if (s_behaviour == Behaviour::Lobby) psx_request_return_to_lobby();
    if (s_behaviour == Behaviour::Stop) {
        // The result goes in before the jump, since siglongjmp does not come back here; it lands
        // in the running psx_scheduler_run, which hands the 3 out as its result.
        g_sched_escape = {3, 0, 0};
        siglongjmp(g_scheduler_jmpbuf, 1);
    }
}

const PsxBiosImage kScriptedImage = {0, 0, 0, 0, 0, 0, 0, 0, "", "scripted", 0};
const PsxBiosBackend kScripted = {&kScriptedImage, scripted_dispatch, nullptr, nullptr, 0, nullptr, 0, nullptr};

class MainLoop : public CpuFixture {};

TEST_F(MainLoop, ResultFollowsHowTheGuestLeft) {
    struct Case {
        Behaviour behaviour;
        int result;
    } cases[] = {{Behaviour::Return, 0}, {Behaviour::Lobby, 4}, {Behaviour::Stop, 3}};
    ASSERT_EQ(psx_bios_activate(&kScripted), 1);
    // The order counts: the lobby request stays set once the second case makes it, so Return runs
    // before it, and Stop then shows that an escape's own result, 3, wins over a request still
    // pending.
    for (const Case& c : cases) {
        s_behaviour = c.behaviour;
        s_dispatches = 0;
        cpu.pc = 0x80010000;
        EXPECT_EQ(psx_scheduler_run(&cpu), c.result);
        EXPECT_EQ(s_dispatches, 1);
        // Has to hold after the Stop case too, where the jump skips whatever would have run after
        // the dispatch returned.
        EXPECT_EQ(g_in_scheduler_run, 0u);
    }
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

class Tcbs : public CpuFixture {
protected:
    static constexpr uint32_t kBase = 0x80100000, kSize = 2 * kTcbSize;
    void SetUp() override {
        CpuFixture::SetUp();
        // The table's address is read from 0x110 in low RAM and its size in bytes from 0x114; here
        // it holds two blocks.
        psx_host_write_word(0x80000110, kBase);
        psx_host_write_word(0x80000114, kSize);
    }
};

TEST_F(Tcbs, ValidOnlyOnBlockBoundariesInsideTheTable) {
    struct Case {
        uint32_t tcb;
        int valid;
    } cases[] = {
        {kBase, 1},         {kBase + kTcbSize, 1}, {kBase + 1, 0}, {kBase + kTcbSize - 1, 0},
        {kBase + kSize, 0}, {kBase - kTcbSize, 0}, {0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_sched_tcb_valid(&cpu, c.tcb), c.valid) << std::hex << c.tcb;
    // With a size of zero even the table's own base is no valid block.
    psx_host_write_word(0x80000114, 0);
    EXPECT_EQ(psx_sched_tcb_valid(&cpu, kBase), 0);
}

TEST_F(Tcbs, SaveSkipsK0AndRestorePopsSrAndSetsK0ToResume) {
    for (uint32_t n = 1; n < 32; ++n) cpu.gpr[n] = 0x100 + n;
    cpu.hi = 0x11;
    cpu.lo = 0x22;
    cpu.cop0[COP0_SR] = 0x401;
    // A marker in r26's slot (register n lies at 0x08 + 4n): finding it after the save proves that
    // the slot was skipped.
    psx_host_write_word(kBase + 0x08 + 4 * 26, 0xDEAD);
    psx_save_context_to_tcb(&cpu, kBase, 0x80012340);
    EXPECT_EQ(cpu.read_word(kBase + 0x08 + 4 * 26), 0xDEADu);
    EXPECT_EQ(cpu.read_word(kBase + 0x08 + 4 * 31), 0x11Fu);
    EXPECT_EQ(cpu.read_word(kBase + 0x88), 0x80012340u);
    // The save shifts SR's low mode bits left by two, 0x01 to 0x04, and keeps 0x400; the restore
    // shifts them back to 0x401.
    EXPECT_EQ(cpu.read_word(kBase + 0x94), 0x404u);  // pushed form

    CPUState other;
    psx_cpu_state_init(&other);
    EXPECT_EQ(psx_restore_context_from_tcb(&other, kBase), 0x80012340u);
    EXPECT_EQ(other.gpr[26], 0x80012340u);
    EXPECT_EQ(other.gpr[25], 0x119u);
    EXPECT_EQ(other.hi, 0x11u);
    EXPECT_EQ(other.cop0[COP0_SR], 0x401u);
}

TEST_F(Tcbs, SnapshotSectionRoundTripAndRefusals) {
    uint8_t section[16];
    psx_scheduler_set_return_tcb(kBase + kTcbSize);
    ASSERT_EQ(psx_scheduler_snapshot_write(section, 16), 1);
    EXPECT_EQ(psx_scheduler_snapshot_write(section, 15), 0);
    const uint8_t expected[16] = {0xC0, 0x00, 0x10, 0x80};  // the return TCB, then reserved zeros
    EXPECT_EQ(memcmp(section, expected, 16), 0);
    psx_scheduler_set_return_tcb(0);
    EXPECT_EQ(psx_scheduler_snapshot_read(section, 16, &cpu), 1);
    EXPECT_EQ(psx_scheduler_return_tcb(), kBase + kTcbSize);

    uint8_t bad[16];
    memcpy(bad, section, 16);
    bad[8] = 1;  // a reserved word
    EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0);
    memcpy(bad, section, 16);
    bad[0] = 1;  // one byte off a block
    EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0);
    // A refused section leaves the return TCB as it was.
    EXPECT_EQ(psx_scheduler_return_tcb(), kBase + kTcbSize);

    // Validation against a saved RAM image reads the table from that image.
    static uint8_t ram[0x200];
    // Guest RAM still holds a valid table, so the refusal below can only come from the zeroed
    // image.
    memset(ram, 0, sizeof ram);
    EXPECT_EQ(psx_scheduler_snapshot_validate(section, 16, ram), 0);
    const uint32_t table[2] = {kBase, kSize};
    memcpy(ram + 0x110, table, 8);
    EXPECT_EQ(psx_scheduler_snapshot_validate(section, 16, ram), 1);
    psx_scheduler_set_return_tcb(0);
}
}  // namespace
