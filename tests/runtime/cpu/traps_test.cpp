// The trap layer in-process: critical sections served natively (with the thread-block mirror) and
// the shapes of guest vector stub that BREAK accepts.
#include "psx/memory.h"
#include "psx/traps.h"

#include "cpu_fixture.h"
#include "psx/guest_scheduler.h"

namespace {
constexpr uint32_t kSyscallPc = 0x80030000;

class Traps : public CpuFixture {
protected:
    // Runs one guest SYSCALL with the function number in a0 and hands back v0. The pc has to be
    // set again for each call, because a served call leaves it at 0.
    uint32_t syscall(uint32_t a0) {
        cpu.gpr[4] = a0;
        cpu.pc = kSyscallPc;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.pc, 0u);
        return cpu.gpr[2];
    }
};

TEST_F(Traps, CriticalSectionsAreServedNatively) {
    // 0x401 is the current interrupt enable (bit 0) plus mask bit 10. Entering clears bit 0 alone,
    // leaving 0x400, and v0 tells whether interrupts were on: 1 here, 0 when the call is repeated.
    cpu.cop0[COP0_SR] = 0x401;
    g_pc0_reason = 0;
    EXPECT_EQ(syscall(1), 1u);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x400u);
    EXPECT_EQ(g_pc0_reason, 3u);
    EXPECT_EQ(syscall(1), 0u);
    // Leaving sets both bits even when neither was set before: 0 becomes 0x401.
    cpu.cop0[COP0_SR] = 0;
    syscall(2);
    EXPECT_EQ(cpu.cop0[COP0_SR], 0x401u);
}

TEST_F(Traps, EnterCriticalSectionMirrorsIntoTheCurrentThreadBlock) {
    constexpr uint32_t kPcb = 0x80100000, kTable = 0x80100100;
    // 0x80000108 leads through kPcb to the current thread block, here the first of the two in the
    // table that 0x80000110 and 0x80000114 describe by address and byte size.
    psx_host_write_word(0x80000108, kPcb);
    psx_host_write_word(kPcb, kTable);
    psx_host_write_word(0x80000110, kTable);
    psx_host_write_word(0x80000114, 2 * kTcbSize);
    cpu.cop0[COP0_SR] = 0x401;
    cpu.cop0[COP0_CAUSE] = 0x8000042C;
    syscall(1);
    EXPECT_EQ(cpu.read_word(kTable + 0x88), kSyscallPc + 4);
    EXPECT_EQ(cpu.read_word(kTable + 0x08 + 4 * 2), 1u);  // saved v0: interrupts were on
    EXPECT_EQ(cpu.read_word(kTable + 0x94) & 0x404, 0u);  // the saved SR has them off
    // Branch-delay bit 31 is dropped and the exception code goes from 11 (0x2C) to 8 (0x20,
    // syscall), while pending bit 10 stays.
    EXPECT_EQ(cpu.read_word(kTable + 0x98), 0x00000420u);
}

TEST_F(Traps, BreakEntersOnlyAGameVectorStub) {
    // Instruction templates whose low 16 bits are ORed in per case. ADDIU sign-extends its half,
    // so 0x80030000 with 0x9000 makes 0x80029000, not 0x80039000.
    constexpr uint32_t lui_k0 = 0x3C1A0000, ori_k0 = 0x375A0000, addiu_k0 = 0x275A0000, jr_k0 = 0x03400008,
                       jr_k1 = 0x03600008;
    struct Case {
        uint32_t w0, w1, w2, sr;
        int entered;
        const char* what;
    } cases[] = {
        {lui_k0 | 0x8003, ori_k0 | 0x1000, jr_k0, 0, 1, "LUI/ORI/JR into game RAM"},
        {lui_k0 | 0x8003, addiu_k0 | 0x9000, jr_k0, 0, 1, "LUI/ADDIU with a negative low half"},
        {lui_k0 | 0x8000, ori_k0 | 0x0C80, jr_k0, 0, 0, "the kernel's own handler below 0x10000"},
        {lui_k0 | 0x8003, ori_k0 | 0x1000, jr_k1, 0, 0, "JR through another register"},
        {lui_k0 | 0x8003, ori_k0 | 0x1000, jr_k0, 0x400000, 0, "SR.BEV set"},
        {0, 0, 0, 0, 0, "no handler at all"},
    };
    for (const Case& c : cases) {
        psx_host_write_word(0x80000080, c.w0);
        psx_host_write_word(0x80000084, c.w1);
        psx_host_write_word(0x80000088, c.w2);
        cpu.cop0[COP0_SR] = c.sr | 1;
        // Cleared so that values from an earlier case cannot satisfy the checks below.
        cpu.cop0[COP0_EPC] = 0;
        cpu.pc = 0;
        EXPECT_EQ(psx_break_enter_guest_vector(&cpu, 0x80031234), c.entered) << c.what;
        if (c.entered) {
            EXPECT_EQ(cpu.pc, 0x80000080u) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_EPC], 0x80031234u) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x7C, 9u << 2) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_SR] & 0x3F, 4u) << c.what;  // IEc pushed to IEp
        }
    }
    BreakGuestVectorStats stats{};
    psx_break_guest_vector_stats(&stats);
    // A lower bound, since the counters are not zeroed first; two cases of the table enter.
    EXPECT_GE(stats.count, 2u);
    EXPECT_EQ(stats.first_pc, 0x80031234u);
}
}  // namespace
