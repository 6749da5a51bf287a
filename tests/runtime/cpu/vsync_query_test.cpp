// The VSync-query shortcut against the guest routine it stands for: the same registers, stack
// words and guest cycles as the interpreter running it, and each refusal counted.
#include <cstring>
#include <string>

#include "cpu_fixture.h"
#include "psx/cycle_step.h"
#include "psx/icache.h"
#include "psx/vsync_query_hle.h"

namespace {

using namespace mips;
constexpr uint32_t kEntry = 0x80031000, kReturn = 0x80030008;
// Four consecutive words, so SetUp fills them with a single put at kCounter.
constexpr uint32_t kCounter = 0x80090000, kGpustatPtr = 0x80090004, kTimer1Ptr = 0x80090008, kCache = 0x8009000C;

// The builder takes the function code first and rd last, unlike the assembler order used by the
// callers.
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(35, rs, rt, rd); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return I(12, rs, rt, imm); }
// BLTZ shares opcode 1 with other branches and is picked by a zero rt field. The offset counts
// words from the delay slot.
constexpr uint32_t bltz(uint32_t rs, int32_t words) { return I(1, rs, 0, uint32_t(words)); }

class VsyncQuery : public CpuFixture {
protected:
    // Lays the routine and its data into guest RAM, then sets up a call to it. The routine opens a
    // 32-byte frame, saves s0, s1 and ra at offsets 16, 20 and 24, and restores them, so what
    // outlives it is v0, v1, the three stack words and the time spent.
    void SetUp() override {
        CpuFixture::SetUp();
        // The routine as the title's library lays it out.
        put(kEntry, {lui(V0, 0x8009),      lw(V0, 4, V0),   lui(V1, 0x8009), lw(V1, 8, V1),     addiu(SP, SP, 0xFFE0),
                     sw(RA, 24, SP),       sw(S1, 20, SP),  sw(S0, 16, SP),  lw(S0, 0, V0),     lw(V0, 0, V1),
                     lui(V1, 0x8009),      lw(V1, 12, V1),  nop(),           subu(V0, V0, V1),  bltz(A0, 1),
                     andi(S1, V0, 0xFFFF), lui(V0, 0x8009), lw(V0, 0, V0),   j(kEntry + 0x130), nop()});
        put(kEntry + 0x130, {lw(RA, 24, SP), lw(S1, 20, SP), lw(S0, 16, SP), addiu(SP, SP, 32), jr(RA), nop()});
        // The counter value, the addresses of GPUSTAT and the timer 1 counter, and the word the
        // routine subtracts from the timer reading. A wrong pointer in the second word is what the
        // layout refusal below depends on.
        put(kCounter, {1234, 0x1F801814, 0x1F801110, 77});
        // A negative argument selects the query; the shortcut refuses a0 = 0.
        cpu.gpr[A0] = 0xFFFFFFFF;
        cpu.gpr[SP] = 0x801FFF00;
        cpu.gpr[RA] = kReturn;
        cpu.gpr[S0] = 0x5050;
        cpu.gpr[S1] = 0x6060;
    }
    // Reads one counter out of the JSON text. The key is searched with its quotes and colon, so a
    // name that is part of a longer one does not match it. An absent name gives -1.
    static long stat(const std::string& name) {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        const std::string text = buf, key = "\"" + name + "\":";
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
    }
};

TEST_F(VsyncQuery, ShortcutLeavesWhatTheRoutineLeaves) {
    const CPUState start = cpu;
    // Each run starts from the same instruction cache: the console's timing charges its refills, so
    // a run after another finds the routine's lines in it. Cold first, then warm.
    const auto interpret = [&](bool cold) {
        cpu = start;
        if (cold) psx_icache_reset();
        const uint64_t t = psx_get_cycle_count();
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kEntry, kReturn), 1);
        return psx_get_cycle_count() - t;
    };
    // Declarators are evaluated left to right, so the cold run comes first and fills the cache for
    // the warm one.
    const uint64_t interpreted = interpret(true), interpreted_warm = interpret(false);
    const CPUState after_interp = cpu;
    ASSERT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[V0], 1234u);

    // The same start again, through the shortcut.
    cpu = start;
    // The interpreter has already written these slots. Zeroing them means the check further down
    // passes only if the shortcut stores the registers itself.
    psx_host_write_word(0x801FFF00 - 32 + 16, 0);
    psx_host_write_word(0x801FFF00 - 32 + 20, 0);
    psx_host_write_word(0x801FFF00 - 32 + 24, 0);
    psx_vsync_query_hle_configure(kEntry, kCounter, kGpustatPtr, kTimer1Ptr, kCache);
    // The counters run on from test to test, so the checks compare against a reading taken here.
    const long calls = stat("calls"), handled = stat("handled");
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kEntry + 4), 0);  // not the entry: not even counted
    EXPECT_EQ(stat("calls"), calls);
    // Puts the cache back to the state of the cold interpreted run; without it the cycle counts
    // would not be comparable.
    psx_icache_reset();
    const uint64_t t1 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 1);
    EXPECT_EQ(psx_get_cycle_count() - t1, interpreted);
    EXPECT_EQ(stat("calls"), calls + 1);
    EXPECT_EQ(stat("handled"), handled + 1);
    EXPECT_EQ(cpu.pc, kReturn);
    for (uint32_t r : {V0, V1, A0, S0, S1, SP, RA}) EXPECT_EQ(cpu.gpr[r], after_interp.gpr[r]) << "r" << r;
    for (uint32_t off : {16u, 20u, 24u})
        EXPECT_EQ(psx_read_word(0x801FFF00 - 32 + off), off == 24 ? kReturn : off == 20 ? 0x6060u : 0x5050u);
    // Pending load credits change the cost of the instructions that follow, so they have to match
    // as well as the registers.
    EXPECT_EQ(0, std::memcmp(cpu.load_credit, after_interp.load_credit, sizeof cpu.load_credit));

    // No cache reset this time: the count equals the warm run only if the first shortcut call left
    // the routine's lines in the cache.
    cpu = start;
    const uint64_t t2 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 1);
    EXPECT_EQ(psx_get_cycle_count() - t2, interpreted_warm);
}

TEST_F(VsyncQuery, RefusalsAreCountedAndLeaveTheCpu) {
    psx_vsync_query_hle_configure(kEntry, kCounter, kGpustatPtr, kTimer1Ptr, kCache);
    const CPUState start = cpu;
    cpu.gpr[A0] = 0;
    long before = stat("fallback_mode");
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 0);
    EXPECT_EQ(stat("fallback_mode"), before + 1);
    cpu.gpr[A0] = 0xFFFFFFFF;
    // Being switched off is counted under the same name as a wrong argument, hence before + 2.
    psx_vsync_query_hle_set_enabled(0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 0);
    EXPECT_EQ(stat("fallback_mode"), before + 2);
    psx_vsync_query_hle_set_enabled(1);
    // The pointer is now 4 below the GPUSTAT address that SetUp stored, which is refused as a
    // layout mismatch.
    psx_host_write_word(kGpustatPtr, 0x1F801810);
    before = stat("fallback_layout");
    const uint64_t t = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 0);
    EXPECT_EQ(stat("fallback_layout"), before + 1);
    EXPECT_EQ(psx_get_cycle_count(), t);
    // Comparable with start because a0 was put back to 0xFFFFFFFF above.
    EXPECT_EQ(0, std::memcmp(cpu.gpr, start.gpr, sizeof cpu.gpr));
    // No CD-ROM load: a listed site skips nothing.
    psx_host_write_word(kGpustatPtr, 0x1F801814);
    psx_vsync_query_hle_add_event_horizon_site(kReturn);
    before = stat("horizon_hits");
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kEntry), 1);
    EXPECT_EQ(stat("horizon_hits"), before);
}

TEST_F(VsyncQuery, CycleStepTakesACreditInsteadOfACycle) {
    // Index 32 lies past the general registers 0 to 31. It holds a credit of 2, and a load to
    // register 5 with a credit of 4 is still waiting to be booked.
    cpu.load_credit_reg = 32;
    cpu.load_credit[32] = 2;
    cpu.load_last_reg = 5;
    cpu.load_last_credit = 4;
    const uint64_t t = psx_get_cycle_count();
    psx_cyc_step(&cpu, 1u << 7);
    // The step is paid from the credit (2 becomes 1), so the clock stands still. The waiting load
    // then moves into slot 5, and 32 in load_last_reg marks that none is waiting.
    EXPECT_EQ(psx_get_cycle_count(), t);
    EXPECT_EQ(cpu.load_credit[32], 1);
    EXPECT_EQ(cpu.load_credit[5], 4);
    EXPECT_EQ(cpu.load_credit_reg, 32 | 5);
    EXPECT_EQ(cpu.load_prev_reg, 5);
    EXPECT_EQ(cpu.load_last_reg, 32);
}

}  // namespace
