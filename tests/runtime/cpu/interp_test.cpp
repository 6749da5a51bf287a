// Interpreter timing and dispatcher limits on hand-built code (PSX_FORCE_INTERP=1: all RAM runs).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "mods/function_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/icache.h"
#include "psx/memory.h"
#include "psx/mod_immediate.h"
#include "psx/overlay_hooks.h"
#include "psx/pgxp.h"
#include "psx/state_hooks.h"
#include "psx/traps.h"
#include "psx/widescreen_sites.h"
#include "runtime/pgxp/pgxp_internal.h"
#include "tests/runtime/pgxp/pgxp_fixture.h"
#include "tests/support/switch_env.h"

namespace {
// The cycle charges are measured with the instruction cache model off.
const int kIcacheOff = setenv("PSX_ICACHE", "0", 1);

using namespace mips;
constexpr uint32_t kCode = 0x80030000;
constexpr uint32_t kData = 0x80040000;

struct Step {
    uint32_t word;
    uint64_t cycles;
    const char* what;
};

class InterpTiming : public CpuFixture {
protected:
    // Runs the steps one instruction per dispatch and compares each one's charge.
    void run(const std::vector<Step>& steps) {
        uint32_t pc = kCode;
        for (const Step& s : steps) pc = put(pc, {s.word});
        cpu.gpr[A0] = kData;
        pc = kCode;
        for (const Step& s : steps) {
            const uint64_t before = psx_get_cycle_count();
            ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, pc + 4), 1) << s.what;
            ASSERT_EQ(cpu.pc, pc + 4) << s.what;
            EXPECT_EQ(psx_get_cycle_count() - before, s.cycles) << s.what;
            pc += 4;
        }
    }
};

TEST_F(InterpTiming, LoadChargesAndOverlapCredits) {
    ASSERT_EQ(kIcacheOff, 0);
    run({
        {addiu(T0, 0, 1), 1, "plain instruction"},
        {lw(V0, 0, A0), 8, "LW after a non-load: 1 + 7"},
        {lw(V1, 4, A0), 6, "LW after a load: 1 + 5"},
        {lw(V1, 8, A0), 6, "LW into the register the load before it loaded: 1 + 5, as on the bus"},
        {lhu(V1, 12, A0), 6, "LHU into that register again: 1 + 5"},
        {addiu(T1, 0, 1), 1, "first instruction after the load gives v1 its credit"},
        {addiu(T1, 0, 2), 0, "credit 5"},
        {addiu(T1, 0, 3), 0, "credit 4"},
        {addiu(T1, 0, 4), 0, "credit 3"},
        {addiu(T1, 0, 5), 0, "credit 2"},
        {addiu(T1, 0, 6), 0, "credit 1"},
        {addiu(T1, 0, 7), 1, "credit used up"},
    });
}

// Byte loads from RAM are timed by the interpreter itself unless a RAM read watch sends them
// through the bus; both ways charge the same cycles, step by step.
TEST_F(InterpTiming, ByteLoadsChargeAsTheBusPathDoes) {
    const std::vector<uint32_t> code = {
        addiu(T0, 0, 1), lbu(V0, 0, A0), lbu(V1, 1, A0),  lbu(V1, 2, A0),  lb(V0, 3, A0),    addiu(T1, 0, 1),
        addu(T2, V0, 0), lbu(T3, 0, A0), lbu(0, 1, A0),   lb(T4, 2, T3),   addu(T1, T3, T4), addiu(T1, 0, 2),
        lw(V0, 0, A0),   lbu(V0, 4, A0), addiu(T1, 0, 3), addiu(T1, 0, 4),
    };
    uint32_t pc = kCode;
    for (uint32_t w : code) pc = put(pc, {w});
    psx_host_write_word(kData, 0x04030201);
    cpu.gpr[A0] = kData;
    const CPUState start = cpu;
    auto charges = [&](int32_t watch) {
        cpu = start;
        g_ram_read_watch_active = watch;
        std::vector<uint64_t> out;
        for (size_t i = 0; i < code.size(); ++i) {
            const uint32_t at = kCode + uint32_t(4 * i);
            const uint64_t before = psx_get_cycle_count();
            EXPECT_EQ(dirty_ram_dispatch(&cpu, at, at + 4), 1) << i;
            out.push_back(psx_get_cycle_count() - before);
        }
        g_ram_read_watch_active = 0;
        return out;
    };
    const std::vector<uint64_t> fast = charges(0);
    const uint32_t fast_t4 = cpu.gpr[T4];
    EXPECT_EQ(fast, charges(1));
    EXPECT_EQ(cpu.gpr[T4], fast_t4);
    EXPECT_EQ(fast[1], 8u) << "LBU after a non-load: 1 + 7";
    EXPECT_EQ(fast[2], 6u) << "LBU after a load: 1 + 5";
    EXPECT_EQ(fast[3], 6u) << "LBU into the register the load before it loaded: 1 + 5";
}

// The debugger's RAM read watch sees word loads that take the RAM fast path, as it sees bus reads.
TEST_F(InterpTiming, RamReadWatchSeesFastPathWordLoads) {
    static std::vector<std::pair<uint32_t, uint32_t>> seen;
    seen.clear();
    const PsxDebugHooks saved = g_debug_hooks;
    g_debug_hooks.trace_ram_read_watch = [](uint32_t phys, uint32_t value) { seen.emplace_back(phys, value); };
    put(kCode, {lw(V0, 4, A0), lhu(V1, 0, A0)});
    psx_host_write_word(kData + 4, 0xCAFEF00D);
    cpu.gpr[A0] = kData;
    g_ram_read_watch_active = 1;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 4), 1);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode + 4, kCode + 8), 1);
    g_ram_read_watch_active = 0;
    g_debug_hooks = saved;
    ASSERT_EQ(seen.size(), 1u) << "one word load; halfword reads are not watched on the bus either";
    EXPECT_EQ(seen[0].first, (kData + 4) & 0x1FFFFFFFu);
    EXPECT_EQ(seen[0].second, 0xCAFEF00Du);
}

// PSX_POLL_PROOF adds its charge to every main-RAM load, whichever path the interpreter takes for
// it (read once per process, so in a fresh one).
TEST_F(InterpTiming, PollProofAddsToEveryRamLoad) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // LW, LHU, LH, LBU, LB, LWL, LWR.
    const std::vector<uint32_t> loads = {lw(V0, 0, A0), lhu(V0, 2, A0),   lh(V0, 2, A0),   lbu(V0, 1, A0),
                                         lb(V0, 3, A0), I(34, A0, V0, 1), I(38, A0, V0, 2)};
    EXPECT_EXIT(
        {
            testsupport::set_switch("PSX_POLL_PROOF", "16");
            int wrong = 0;
            cpu.gpr[A0] = kData;
            const CPUState start = cpu;
            for (uint32_t w : loads) {
                put(kCode, {addiu(T0, 0, 1), w});
                cpu = start;
                dirty_ram_dispatch(&cpu, kCode, kCode + 4);
                const uint64_t before = psx_get_cycle_count();
                dirty_ram_dispatch(&cpu, kCode + 4, kCode + 8);
                if (psx_get_cycle_count() - before != 1 + 7 + 16) ++wrong;
            }
            std::exit(wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InterpTiming, UserOfTheLoadedRegisterEndsTheOverlap) {
    run({
        {addiu(T0, 0, 1), 1, "plain instruction"},
        {lw(V0, 0, A0), 8, "LW after a non-load"},
        {addiu(T1, 0, 1), 1, "v0 receives credit 5"},
        {addiu(T2, 0, 1), 0, "independent"},
        {addu(T3, V0, 0), 0, "reads v0: uses a credit, ends the overlap"},
        {addiu(T4, 0, 1), 1, "charged again"},
    });
}

// With precise geometry tracking on, the ALU, load and store notes the run's own paths give PGXP
// must be the general step's: the same instructions from the same shadows leave the same shadows.
TEST_F(InterpTiming, PgxpGetsTheGeneralStepsNotes) {
    pgxp_set_enabled(0);
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    ASSERT_TRUE(g_pgxp_active);
    // Each instruction writes a register of its own, so that every note's outcome stays to be seen.
    const std::vector<uint32_t> code = {
        addu(2, T0, T1),   I(9, T0, 3, 0x7FF0), I(13, T1, 5, 0x8001), I(12, T0, 6, 0xF0F0),  I(14, T1, 7, 0x1234),
        lui(10, 0x8765),   sll(11, T0, 16),     R(3, 0, T1, 12, 7),   R(2, 0, T1, 13, 16),   R(4, T0, T1, 14),
        R(42, T0, T1, 15), R(43, T1, T0, 16),   I(10, T0, 17, 0x100), I(11, T1, 18, 0xFFFF), R(35, T1, T0, 19),
        R(37, T0, T1, 20), R(38, T1, T0, 21),   R(39, T0, T1, 22),    R(36, T0, T1, 23),     add(24, T0, T1),
        R(34, T1, T0, 25), I(8, T0, 30, 0x10),  R(6, T0, T1, 31),     R(7, T0, T1, 29),      sw(T0, 0, A0),
        sh(T1, 4, A0),     lw(26, 0, A0),       lhu(27, 4, A0),       addu(28, 26, 27),
    };
    uint32_t end = kCode;
    for (uint32_t w : code) end = put(end, {w});
    cpu.gpr[T0] = 0x00640032;
    cpu.gpr[T1] = 0xFFF00018;
    cpu.gpr[A0] = kData;
    pgxp::Tracker& t = pgxp::tracker();
    t.gpr[T0] = pgxptest::shadow(cpu.gpr[T0], 0x320000 + 0x4000, 0x640000 + 0x8000, 1200, PGXP_X | PGXP_Y | PGXP_Z);
    t.gpr[T1] = pgxptest::shadow(cpu.gpr[T1], 0x180000 + 0x2000, -0x100000, 900, PGXP_X | PGXP_Y | PGXP_Z);
    const CPUState start = cpu;
    PGXPValue shadows[34];
    PgxpScalar scalars[34];
    std::memcpy(shadows, t.gpr, sizeof shadows);
    std::memcpy(scalars, t.gpr_s, sizeof scalars);
    auto registers = [&] {
        std::vector<uint8_t> out(sizeof t.gpr + sizeof t.gpr_s);
        std::memcpy(out.data(), t.gpr, sizeof t.gpr);
        std::memcpy(out.data() + sizeof t.gpr, t.gpr_s, sizeof t.gpr_s);
        return out;
    };

    // The general step's callers start a run with the refusal mark clear (an earlier refused run
    // leaves it set, and a set mark skips the load-delay bookkeeping).
    g_unsupported_seen = 0;
    uint32_t next = 0;
    for (uint32_t i = 0; i < code.size(); ++i)
        ASSERT_EQ(exec_one_fetched_context(&cpu, kCode + 4 * i, code[i], &next, 0, 0, 0), 0) << i;
    traps_commit_delayed_load(&cpu);
    const std::vector<uint8_t> general = registers();
    const CPUState general_cpu = cpu;

    cpu = start;
    std::memcpy(t.gpr, shadows, sizeof shadows);
    std::memcpy(t.gpr_s, scalars, sizeof scalars);
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1);
    traps_commit_delayed_load(&cpu);
    EXPECT_EQ(0, std::memcmp(general_cpu.gpr, cpu.gpr, sizeof cpu.gpr));
    EXPECT_TRUE(registers() == general);
    pgxp_set_enabled(0);
}

class Dispatcher : public CpuFixture {};

// The interpreter keeps a decoded form of each word it ran; a word changed afterwards, by a host
// write or by a guest store, runs as its new self, also once three runs have taken its block past
// the look at its words.
TEST_F(Dispatcher, ChangedCodeRunsAsItsNewWords) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        uint32_t changed;        // the word that is rewritten to load 2 into T0
        uint32_t before, after;  // T1 at the end
    };
    const std::vector<Case> cases = {
        {"straight code", {addiu(T0, 0, 1), addiu(T1, T0, 0)}, 0, 1, 2},
        // Two passes: the second one enters the loop at its branch's target.
        {"a loop",
         {addiu(T3, 0, 2), addiu(T1, 0, 0), addiu(T0, 0, 1), addiu(T3, T3, -1), bne(T3, 0, -3), addu(T1, T1, T0)},
         2,
         2,
         4},
    };
    for (const Case& c : cases) {
        for (const bool guest_store : {false, true}) {
            uint32_t end = kCode;
            for (uint32_t w : c.code) end = put(end, {w});
            const uint32_t changed = kCode + 4 * c.changed;
            for (int run = 0; run < 3; ++run) {
                ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1);
                EXPECT_EQ(cpu.gpr[T1], c.before) << c.what;
            }
            if (guest_store) {
                const uint32_t store_end = put(kCode + 0x200, {sw(T2, 0, A1)});
                cpu.gpr[T2] = addiu(T0, 0, 2);
                cpu.gpr[A1] = changed;
                ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode + 0x200, store_end), 1);
            } else {
                put(changed, {addiu(T0, 0, 2)});
            }
            ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1);
            EXPECT_EQ(cpu.gpr[T1], c.after) << c.what << (guest_store ? ", guest store" : ", host write");
        }
    }
}

// Refused as the first word of a dispatch, a word is not handled; refused later (after a straight
// step, or at the target of a jump or branch the run followed in place) it stops the run with its
// record. Also with the widescreen site rules on, under which the run takes no stretches.
TEST_F(Dispatcher, UnsupportedInstructionFirstIsNotHandledLaterStopsWithRecord) {
    constexpr uint32_t kRegimmRt2 = 0x04020000;
    put(kCode, {kRegimmRt2});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 0);

    constexpr uint32_t kEntry = kCode + 0x100, kTarget = kCode + 0x140;
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t refused_at;
    } cases[] = {
        {"after a straight step", {addiu(T0, 0, 1)}, kEntry + 4},
        {"after a jump", {j(kTarget), addiu(T0, 0, 1)}, kTarget},
        {"after a branch", {beq(ZERO, ZERO, 15), addiu(T0, 0, 1)}, kTarget},
        {"after a register jump", {jr(T1), addiu(T0, 0, 1)}, kTarget},
    };
    for (const int32_t site_rules : {0, 1}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (site_rules ? ", site rules on" : "");
            uint32_t at = kEntry;
            for (uint32_t w : c.words) at = put(at, {w});
            put(at, {kRegimmRt2});
            put(kTarget, {kRegimmRt2});
            cpu.gpr[T0] = 0;
            cpu.gpr[T1] = kTarget;
            const uint64_t midblock = g_dirty_ram_unsupported_midblock;
            g_psx_ws_site_rules_on = site_rules;
            EXPECT_EQ(dirty_ram_dispatch(&cpu, kEntry, 0), 1) << what;
            g_psx_ws_site_rules_on = 0;
            EXPECT_EQ(cpu.pc, 0u) << what;
            EXPECT_EQ(cpu.gpr[T0], 1u) << what;
            EXPECT_EQ(g_dirty_ram_unsupported_midblock, midblock + 1) << what;
            EXPECT_EQ(g_dirty_ram_last_unsupported.entry_pc, kEntry) << what;
            EXPECT_EQ(g_dirty_ram_last_unsupported.pc, c.refused_at) << what;
            EXPECT_EQ(g_dirty_ram_last_unsupported.word, kRegimmRt2) << what;
            EXPECT_STREQ(g_dirty_ram_last_unsupported.reason, "REGIMM rt") << what;
        }
    }
}

TEST_F(Dispatcher, RefusedEncodingsNameTheirReason) {
    struct Case {
        uint32_t word;
        const char* reason;
    } cases[] = {
        // Missing coprocessors and reserved opcodes raise the CPU's exceptions instead.
        {0x04020000, "REGIMM rt"},  // rt = 2
        {0x40200000, "COP0 op"},    // rs = 1
        {0x48200000, "COP2 op"},    // rs = 1, bit 25 clear (with COP2 usable)
    };
    cpu.cop0[COP0_SR] |= 0x40000000u;
    for (const Case& c : cases) {
        put(kCode, {addiu(T0, 0, 1), c.word});
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1) << std::hex << c.word;
        EXPECT_STREQ(g_dirty_ram_last_unsupported.reason, c.reason) << std::hex << c.word;
    }
}

// A jump in a jump's delay slot runs as on the R3000A: one instruction at the first target is the
// second jump's delay slot, then the second target; not taken, the first target runs on.
TEST_F(Dispatcher, BranchInDelaySlotRunsOneInstructionOfTheFirstTarget) {
    struct Case {
        uint32_t slot;
        uint32_t t1, t2;  // T1 and T2 after the run
    } cases[] = {
        {j(kCode + 0x80), 2, 0},
        {beq(0, 0, 0x80 / 4 - 3), 2, 0},  // to kCode + 0x80, relative to the branch in the slot
        {bne(0, 0, 0x80 / 4 - 3), 2, 3},  // not taken
    };
    for (const Case& c : cases) {
        const CPUState start = cpu;
        put(kCode, {addiu(T0, 0, 1), j(kCode + 0x40), c.slot});
        put(kCode + 0x40, {addiu(T1, 0, 2), addiu(T2, 0, 3)});
        const uint32_t end = put(kCode + 0x80, {addiu(T0, T0, 4)});
        put(kCode + 0x48, {j(end), nop()});
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << std::hex << c.slot;
        EXPECT_EQ(cpu.pc, end) << std::hex << c.slot;
        EXPECT_EQ(cpu.gpr[T1], c.t1) << std::hex << c.slot;
        EXPECT_EQ(cpu.gpr[T2], c.t2) << std::hex << c.slot;
        EXPECT_EQ(cpu.gpr[T0], c.t2 ? 1u : 5u) << std::hex << c.slot;
        cpu = start;
    }
}

// An exception at the first target, in the delay slot of the jump that sat in a delay slot,
// belongs to that jump.
TEST_F(Dispatcher, AddressErrorInTheSlotOfABranchInADelaySlotBelongsToThatBranch) {
    cpu.gpr[A0] = kData + 1;
    put(kCode, {addiu(T0, 0, 1), j(kCode + 0x40), j(kCode + 0x80)});
    put(kCode + 0x40, {lw(V0, 0, A0)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[COP0_EPC], kCode + 8);
    EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0xB000007Cu, 0xB0000000u | (4u << 2));
}

TEST_F(Dispatcher, EndlessLoopYieldsAfterExactlyOneMillionInstructions) {
    // loop: addiu t0, t0, 1; j loop; nop  (three instructions a pass)
    put(kCode, {addiu(T0, T0, 1), j(kCode), nop()});
    const uint64_t yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported.reason, "instruction guard");
    EXPECT_EQ(g_dirty_ram_last_unsupported.insns, 1000000u);
    // 333,334 passes of addiu: the yield comes right after the last one, before its jump.
    EXPECT_EQ(cpu.gpr[T0], 333334u);
    EXPECT_EQ(cpu.pc, kCode + 4);
    EXPECT_EQ(g_dirty_ram_last_unsupported.pc, kCode + 4);
}

// A loop that never ends through a conditional branch yields at the guard after the same
// instruction whether its passes run whole or one step at a time, whichever of its instructions
// the guard falls on.
TEST_F(Dispatcher, EndlessBranchLoopYieldsAtTheGuardAsTheGeneralStepDoes) {
    for (uint32_t body = 1; body <= 4; ++body) {
        uint32_t at = kCode;
        for (uint32_t i = 0; i < body; ++i) at = put(at, {addiu(T0 + i, T0 + i, 1 + i)});
        put(at, {bne(T0, 0, -int32_t(body) - 1), addiu(V0, V0, 3)});
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.gpr[T0] = 1;
        const CPUState start = cpu;
        auto run = [&](bool general) {
            cpu = start;
            g_psx_cpu_step_boundary_callback =
                general ? [](CPUState*, uint32_t, uint64_t) {} : PsxStepBoundaryCallback{};
            const uint64_t before = psx_get_cycle_count();
            EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
            g_psx_cpu_step_boundary_callback = nullptr;
            EXPECT_STREQ(g_dirty_ram_last_unsupported.reason, "instruction guard");
            return psx_get_cycle_count() - before;
        };
        const uint64_t own = run(false);
        const CPUState after = cpu;
        const uint32_t own_pc = g_dirty_ram_last_unsupported.pc;
        EXPECT_EQ(own, run(true)) << body;
        EXPECT_EQ(own_pc, g_dirty_ram_last_unsupported.pc) << body;
        EXPECT_EQ(after.pc, cpu.pc) << body;
        EXPECT_EQ(0, std::memcmp(after.gpr, cpu.gpr, sizeof cpu.gpr)) << body;
    }
}

// A loop whose every back edge needs the full poll (a save state is asked for) makes that poll
// without leaving the run; what the poll does after a thousand passes (the state hook's turn, as a
// debugger's, a plugin's, the code cache's or a loaded state's) is seen at once, as by the general
// step: a word of the loop it rewrote runs on the next pass; instruction hooks it switched on see
// every word from the next pass on; native code it made ready at the loop's head is entered there;
// a PC it moved elsewhere ends the dispatch there, nothing of the new place run; a plugin's entry
// hook it placed at the loop's head ends the dispatch there, for the dispatch that runs the hook; a
// load-timing state it changed (a load's credit, as a loaded state leaves it) is charged from the
// next pass on, the block's charges remembered from the state before left unused. Both leave on the
// same cycle with the same registers, having counted the same instructions; also with the
// widescreen site rules on, under which the run takes no stretches.
constexpr uint32_t kElsewhere = kCode + 0x100;
enum class BackEdgeAct { rewrite, hooks, native, move, entry_hook, timing };
struct BackEdgeActs {
    BackEdgeAct act;
    uint32_t acted_at;  // t0 when the hook acted; 0 before
    std::vector<uint32_t> hooked, entered;
};
BackEdgeActs s_act;
// The load-timing state changes a few passes before the loop ends: a run that went on with the
// charges it remembered from the state before would end with the change's credit still unspent.
constexpr uint32_t kTimingChangeAt = 4990;
void act_at_a_back_edge(CPUState* cpu, uint32_t) {
    if (s_act.acted_at || cpu->gpr[T0] < (s_act.act == BackEdgeAct::timing ? kTimingChangeAt : 1000)) return;
    s_act.acted_at = cpu->gpr[T0];
    switch (s_act.act) {
        case BackEdgeAct::rewrite: psx_host_write_word(kCode, addiu(T2, T2, 1)); break;
        case BackEdgeAct::hooks:
            g_mod_runtime_hooks.instruction = [](CPUState*, uint32_t pc, uint32_t) { s_act.hooked.push_back(pc); };
            g_psx_mod_instruction_hooks = 1;
            break;
        case BackEdgeAct::native:
            g_overlay_hooks.is_candidate = [](uint32_t pc) { return int(pc == kCode); };
            g_overlay_hooks.dispatch = [](CPUState*, uint32_t pc) {
                s_act.entered.push_back(pc);
                return 1;
            };
            g_overlay_loader_active = 1;
            break;
        case BackEdgeAct::move: cpu->pc = kElsewhere; break;
        case BackEdgeAct::entry_hook:
            g_mod_runtime_hooks.function_entry_has_hook = [](uint32_t pc) { return int(pc == kCode); };
            g_psx_mod_function_entry_hooks = 1;
            break;
        case BackEdgeAct::timing:
            // A load into T3, which the loop leaves alone, with its credit still to run down.
            cpu->load_credit[T3] = 200;
            cpu->load_credit_reg = T3;
            break;
    }
}

TEST_F(Dispatcher, AFullPollAtABackEdgeIsSeenAtOnceAsByTheGeneralStep) {
    constexpr uint32_t kPasses = 5000, kEnd = kCode + 16;
    struct Run {
        CPUState cpu;
        uint64_t cycles, insns;
        BackEdgeActs acts;
    };
    const struct {
        BackEdgeAct act;
        const char* what;
    } cases[] = {{BackEdgeAct::rewrite, "the loop's first word rewritten"},
                 {BackEdgeAct::hooks, "instruction hooks switched on"},
                 {BackEdgeAct::native, "native code at the loop's head"},
                 {BackEdgeAct::move, "the PC moved"},
                 {BackEdgeAct::entry_hook, "an entry hook at the loop's head"},
                 {BackEdgeAct::timing, "the load-timing state changed"}};
    const ModRuntimeHooks saved_mod = g_mod_runtime_hooks;
    const PsxOverlayHooks saved_overlay = g_overlay_hooks;
    for (const int32_t site_rules : {0, 1})
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (site_rules ? ", site rules on" : "");
            auto run = [&](bool general) {
                put(kCode, {addiu(T0, T0, 1), addiu(T1, T1, -1), bne(T1, ZERO, -3), nop()});
                put(kElsewhere, {addiu(T3, T3, 1), j(kElsewhere), nop()});
                std::memset(cpu.gpr, 0, sizeof cpu.gpr);
                std::memset(cpu.load_credit, 0, sizeof cpu.load_credit);  // no credit left from the run before
                cpu.load_credit_reg = 0;
                cpu.gpr[T1] = kPasses;
                s_act = {c.act, 0, {}, {}};
                g_state_hooks.savestate_poll = act_at_a_back_edge;
                g_psx_savestate_pending = 1;
                g_psx_cpu_step_boundary_callback =
                    general ? [](CPUState*, uint32_t, uint64_t) {} : PsxStepBoundaryCallback{};
                const uint64_t cycles = psx_get_cycle_count(), insns = g_dirty_ram_insns_run;
                g_psx_ws_site_rules_on = site_rules;
                EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kEnd), 1) << what;
                g_psx_ws_site_rules_on = 0;
                g_psx_cpu_step_boundary_callback = nullptr;
                g_psx_savestate_pending = 0;
                g_state_hooks = psx_state_hooks_defaults();
                g_psx_mod_instruction_hooks = 0;
                g_psx_mod_function_entry_hooks = 0;
                g_mod_runtime_hooks = saved_mod;
                g_overlay_loader_active = 0;
                g_overlay_hooks = saved_overlay;
                return Run{cpu, psx_get_cycle_count() - cycles, g_dirty_ram_insns_run - insns, s_act};
            };
            const Run own = run(false), general = run(true);
            for (const Run* r : {&own, &general}) {
                const std::string path = what + (r == &own ? ", in place" : ", general step");
                const uint32_t acted_at = r->acts.acted_at, rest = kPasses - acted_at;
                ASSERT_GE(acted_at, 1000u) << path;
                EXPECT_EQ(r->cpu.gpr[T0],
                          c.act == BackEdgeAct::hooks || c.act == BackEdgeAct::timing ? kPasses : acted_at)
                    << path;
                EXPECT_EQ(r->cpu.gpr[T3], 0u) << path;
                switch (c.act) {
                    case BackEdgeAct::rewrite:
                        EXPECT_EQ(r->cpu.pc, kEnd) << path;
                        EXPECT_EQ(r->cpu.gpr[T2], rest) << path;
                        break;
                    case BackEdgeAct::hooks:
                        EXPECT_EQ(r->cpu.pc, kEnd) << path;
                        ASSERT_EQ(r->acts.hooked.size(), 4u * rest) << path;
                        EXPECT_EQ(r->acts.hooked.front(), kCode) << path;
                        break;
                    case BackEdgeAct::native:
                        EXPECT_EQ(r->cpu.pc, kCode) << path;
                        EXPECT_EQ(r->acts.entered, std::vector<uint32_t>{kCode}) << path;
                        break;
                    case BackEdgeAct::move: EXPECT_EQ(r->cpu.pc, kElsewhere) << path; break;
                    case BackEdgeAct::entry_hook: EXPECT_EQ(r->cpu.pc, kCode) << path; break;
                    case BackEdgeAct::timing: EXPECT_EQ(r->cpu.pc, kEnd) << path; break;
                }
            }
            EXPECT_EQ(own.cycles, general.cycles) << what;
            EXPECT_EQ(own.insns, general.insns) << what;
            EXPECT_EQ(0, std::memcmp(own.cpu.gpr, general.cpu.gpr, sizeof own.cpu.gpr)) << what;
        }
}

TEST_F(Dispatcher, SentinelEntryWithoutHandlerEndsWithPcZero) {
    const uint64_t zero = g_pczero.count;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pczero.count, zero + 1);
}

TEST_F(Dispatcher, ReturnAddressStopsTheRunThere) {
    const uint32_t end = put(kCode, {addiu(T0, 0, 7), addiu(T1, 0, 8)});
    put(end, {cop1()});  // never reached
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1);
    EXPECT_EQ(cpu.pc, end);
    EXPECT_EQ(cpu.gpr[T1], 8u);
}

TEST_F(Dispatcher, SpanRunsAndRefusesBadBounds) {
    uint8_t failure[32];
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode, 10), 1);  // start = end: nothing runs
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode + 2, kCode + 8, 10), 0);
    dirty_ram_span_last_failure(failure);
    uint32_t reason;
    memcpy(&reason, failure, 4);
    EXPECT_EQ(reason, 6u);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(hi, 0u);

    const uint32_t end = put(kCode, {addiu(T0, 0, 3), addiu(T1, T0, 4)});
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, end, 100), 1);
    EXPECT_EQ(cpu.gpr[T1], 7u);
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(hi, 0u);
}

TEST_F(Dispatcher, CallContractHoldsOrLatchesABail) {
    cpu.gpr[29] = 0x801FFF00;
    cpu.gpr[31] = 0x80031000;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80031000, 0x801FFF00), 0);
    cpu.gpr[31] = 0x80032000;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80031000, 0x801FFF00), 1);
    EXPECT_EQ(g_psx_call_bail, 1u);
    EXPECT_EQ(cpu.pc, 0x80032000u);
    // The bail resolves only when the callee comes back exactly at the continuation.
    cpu.pc = 0x80031000;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80031000, 0x801FFF00), 0);
    EXPECT_EQ(g_psx_call_bail, 0u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatcher, AddressErrorInADelaySlotBelongsToTheBranch) {
    // A jump, and a conditional branch whose loop body, branch and slot run as one decoded block.
    for (const uint32_t branch : {j(kCode + 0x40), bne(T0, 0, 14)}) {
        const CPUState start = cpu;
        cpu.gpr[A0] = kData + 1;
        put(kCode, {addiu(T0, 0, 1), branch, lw(V0, 0, A0)});
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
        EXPECT_EQ(cpu.pc, 0x80000080u) << std::hex << branch;
        EXPECT_EQ(cpu.cop0[COP0_EPC], kCode + 4) << std::hex << branch;
        EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (4u << 2)) << std::hex << branch;
        EXPECT_EQ(cpu.cop0[COP0_BADVADDR], kData + 1) << std::hex << branch;
        cpu = start;
    }
}

// Immediate patches and instruction hooks act on every fetched word, the delay slot's included,
// and leave nothing behind: once they are gone the same words run as themselves.
std::vector<std::pair<uint32_t, uint32_t>> g_hooked_words;

TEST_F(Dispatcher, ModPatchesAndHooksSeeEveryFetchedWord) {
    const uint32_t first = addiu(T0, 0, 0x10), slot = addiu(T1, 0, 0x20);
    const uint32_t end = put(kCode, {first, beq(0, 0, 2), slot, nop(), lw(V0, 0, A0)});
    psx_host_write_word(kData, 1);
    psx_host_write_word(kData + 4, 2);
    PsxModImmediateSite sites[2] = {{kCode, first, 1, 1, {0x1234}}, {kCode + 8, slot, 1, 1, {-2}}};
    ASSERT_EQ(psx_mod_immediate_set_sites(sites, 2), 2);
    const ModRuntimeHooks saved = g_mod_runtime_hooks;
    struct Case {
        const char* what;
        int selector, hooks;
        uint32_t t0, t1, v0;
    };
    const Case cases[] = {
        {"patched", 1, 0, 0x1234, 0xFFFFFFFEu, 1},
        {"hooked", 0, 1, 0x10, 0x20, 2},
        {"patched and hooked", 1, 1, 0x1234, 0xFFFFFFFEu, 2},
        {"neither, after both", 0, 0, 0x10, 0x20, 1},
    };
    for (const Case& c : cases) {
        psx_mod_immediate_begin_session(0);
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(1, c.selector);
        psx_mod_immediate_end_activation();
        g_hooked_words.clear();
        g_psx_mod_instruction_hooks = c.hooks;
        g_mod_runtime_hooks.instruction = [](CPUState*, uint32_t pc, uint32_t word) {
            g_hooked_words.emplace_back(pc, word);
        };
        // The hook moves the load one word on.
        g_mod_runtime_hooks.memory_address = [](CPUState*, uint32_t, uint32_t word, uint32_t address) {
            return word == lw(V0, 0, A0) ? address + 4 : address;
        };
        cpu.gpr[A0] = kData;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << c.what;
        traps_commit_delayed_load(&cpu);
        EXPECT_EQ(cpu.gpr[T0], c.t0) << c.what;
        EXPECT_EQ(cpu.gpr[T1], c.t1) << c.what;
        EXPECT_EQ(cpu.gpr[V0], c.v0) << c.what;
        if (c.hooks) {
            const std::vector<std::pair<uint32_t, uint32_t>> seen = {
                {kCode, first}, {kCode + 4, beq(0, 0, 2)}, {kCode + 8, slot}, {kCode + 16, lw(V0, 0, A0)}};
            EXPECT_EQ(g_hooked_words, seen) << c.what;
        } else {
            EXPECT_TRUE(g_hooked_words.empty()) << c.what;
        }
    }
    g_psx_mod_instruction_hooks = 0;
    g_mod_runtime_hooks = saved;
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
}

TEST_F(Dispatcher, ReentrySiteRecordsCountEntriesPerFrame) {
    constexpr uint32_t kSite = 0x8001A954;
    put(kSite, {jr(31), nop()});
    cpu.gpr[31] = kSite + 0x100;
    const uint32_t frames[] = {1, 1, 1, 2};
    uint64_t frame = 0;
    g_debug_hooks.frame_count = &frame;
    for (uint32_t f : frames) {
        frame = f;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kSite, kSite + 0x100), 1);
    }
    char json[2048];
    const int len = dirty_ram_re954_json(json, sizeof json);
    const std::string text(json, size_t(len));
    EXPECT_EQ(text.find("\"reentry_interp_8001A954\":{"), 0u) << text;
    EXPECT_NE(
        text.find("\"dispatch_8001A954\":{\"max_per_frame\":3,\"cur_frame\":2,\"cur_count\":1,\"history\":[{\"f\":1,"
                  "\"n\":3,"),
        std::string::npos)
        << text;
    EXPECT_NE(
        text.find(
            "\"dispatch_80046264\":{\"max_per_frame\":0,\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]},\n"),
        std::string::npos)
        << text;
    g_debug_hooks = psx_debug_hooks_defaults();
}

// The capture takes each dispatch entry for the start of a function. A loop the instruction guard
// breaks, at whichever of its words, leaves only the entries the program makes: the caller's, and
// the call's target (a register call from the uncached alias into the cached one, which the
// interpreter follows in place), each through the alias it was entered by.
TEST_F(Dispatcher, ALoopBrokenAtEachOfItsWordsRecordsOnlyItsFunctionsEntry) {
    constexpr uint32_t kCaller = 0xA0050000, kMix = 0x80050100, kPage = 0x50000;
    constexpr uint32_t jalr_ra = R(9, T9, 0, RA);
    // mix: t0 passes of a five-word loop (mix + 4 to mix + 20), then back.
    put(kMix, {addiu(V0, 0, 0), addu(V0, V0, A0), xor_(V0, V0, A1), addiu(T0, T0, -1), bne(T0, 0, -4),
               addu(V0, V0, T0), jr(RA), nop()});
    const auto clear_marks = [] {
        for (uint32_t w = kPage / 128; w < (kPage + 4096) / 128; ++w) {
            g_dirty_ram_dispatch_pc_bitmap[w] = 0;
            for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) plane[w] = 0;
        }
    };
    const auto marked = [](const uint32_t* bitmap, uint32_t base) {
        std::vector<uint32_t> out;
        for (uint32_t wi = kPage / 4; wi < (kPage + 4096) / 4; ++wi)
            if ((bitmap[wi >> 5] >> (wi & 31)) & 1) out.push_back(base | wi * 4);
        return out;
    };
    clear_marks();
    std::vector<uint32_t> broken_at;  // the loop's words where a run stopped and the next went on
    for (uint32_t phase = 0; phase < 5; ++phase) {
        uint32_t at = kCaller;
        for (uint32_t i = 0; i < phase; ++i) at = put(at, {nop()});
        // 0x40000 passes: a little over one guard's worth of the loop's instructions.
        const uint32_t stop = put(at, {lui(T0, 4), lui(T9, 0x8005), addiu(T9, T9, 0x100), jalr_ra, nop()});
        uint32_t pc = kCaller;
        for (int runs = 0; pc != stop && runs < 16; ++runs) {
            ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, stop), 1) << phase;
            pc = cpu.pc;
            if (pc >= kMix + 4 && pc <= kMix + 20) broken_at.push_back(pc);
        }
        ASSERT_EQ(pc, stop) << phase;
        EXPECT_EQ(cpu.gpr[T0], 0u) << phase;
    }
    std::sort(broken_at.begin(), broken_at.end());
    broken_at.erase(std::unique(broken_at.begin(), broken_at.end()), broken_at.end());
    // Every word of the loop but the delay slot, which runs with its branch.
    EXPECT_EQ(broken_at, (std::vector<uint32_t>{kMix + 4, kMix + 8, kMix + 12, kMix + 16}));
    EXPECT_EQ(marked(g_dirty_ram_dispatch_pc_bitmap, 0x80000000u), (std::vector<uint32_t>{0x80050000, kMix}));
    EXPECT_EQ(marked(g_dirty_ram_dispatch_seg_bitmap[0], 0), std::vector<uint32_t>{});
    EXPECT_EQ(marked(g_dirty_ram_dispatch_seg_bitmap[1], 0x80000000u), std::vector<uint32_t>{kMix});
    EXPECT_EQ(marked(g_dirty_ram_dispatch_seg_bitmap[2], 0xA0000000u), std::vector<uint32_t>{kCaller});
    clear_marks();
}

// The capture's entries of one RAM page, through one alias plane, as base | offset.
std::vector<uint32_t> page_entries(const uint32_t* bitmap, uint32_t page, uint32_t base) {
    std::vector<uint32_t> out;
    for (uint32_t wi = page / 4; wi < (page + 4096) / 4; ++wi)
        if ((bitmap[wi >> 5] >> (wi & 31)) & 1) out.push_back(base | wi * 4);
    return out;
}

void clear_page_entries(uint32_t page) {
    for (uint32_t w = page / 128; w < (page + 4096) / 128; ++w) {
        g_dirty_ram_dispatch_pc_bitmap[w] = 0;
        for (auto& plane : g_dirty_ram_dispatch_seg_bitmap) plane[w] = 0;
    }
}

// A run the guard breaks leaves its stop for its loop's next entry, which resumes it. A nested loop
// (a handler's, a call's) that a longjmp leaves between its runs leaves its stop unused: the loop it
// returns to enters next, and a later nested loop under the same nesting and depth that begins at
// that word begins there as the program enters code, not as a resume.
TEST_F(Dispatcher, ALoopLeftByALongjmpLeavesNoStopForALaterLoop) {
    constexpr uint32_t kPage = 0x60000, kOuter = 0x80060000, kInner = 0x80060100, kInnerRet = 0x80060F00;
    put(kOuter, {addiu(T1, T1, 1), addiu(T1, T1, 1)});
    // The loop's words follow its entry, so that the guard breaks it past the entry.
    put(kInner, {nop(), addiu(T0, T0, 1), beq(0, 0, -2), nop()});
    const struct {
        const char* what;
        bool outer_entered_between, recorded;
    } cases[] = {{"the same loop goes on at its stop", false, false},
                 {"the loop left, the one it returned to entered, a new one begins at the stop", true, true}};
    const int32_t depth = g_psx_dispatch_depth;
    for (const auto& c : cases) {
        g_psx_dispatch_depth = depth + 2;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kInner, kInnerRet), 1) << c.what;
        const uint32_t stop = cpu.pc;
        ASSERT_TRUE(stop == kInner + 4 || stop == kInner + 8 || stop == kInner + 12) << std::hex << stop;
        if (c.outer_entered_between) {
            g_psx_dispatch_depth = depth + 1;
            ASSERT_EQ(dirty_ram_dispatch(&cpu, kOuter, kOuter + 8), 1) << c.what;
            g_psx_dispatch_depth = depth + 2;
        }
        clear_page_entries(kPage);
        ASSERT_EQ(dirty_ram_dispatch(&cpu, stop, kInnerRet), 1) << c.what;
        EXPECT_EQ(page_entries(g_dirty_ram_dispatch_seg_bitmap[1], kPage, 0x80000000u),
                  c.recorded ? std::vector<uint32_t>{stop} : std::vector<uint32_t>{})
            << c.what;
    }
    g_psx_dispatch_depth = depth;
    clear_page_entries(kPage);
}

// Every form of call the interpreter follows records its target, and a linking branch not taken
// calls nothing: the run's entry and the call's target are the page's only entries.
TEST_F(Dispatcher, EachCallFormRecordsItsTarget) {
    constexpr uint32_t kPage = 0x70000, kCaller = 0x80070000, kCallee = 0x80070200;
    constexpr uint32_t jal = 3u << 26 | ((kCallee >> 2) & 0x03FFFFFF);
    constexpr uint32_t to_callee = (kCallee - kCaller - 4) / 4;  // a branch's words from kCaller
    const uint32_t t9_callee[] = {lui(T9, kCallee >> 16), addiu(T9, T9, kCallee & 0xFFFF)};
    struct Case {
        const char* what;
        std::vector<uint32_t> caller, callee;
        bool span;  // run as an address span over the caller's words
        std::vector<uint32_t> entries;
    };
    const Case cases[] = {
        {"JAL, followed in place", {jal, nop()}, {jr(RA), nop()}, false, {kCaller, kCallee}},
        {"JALR linking ra, followed in place",
         {t9_callee[0], t9_callee[1], R(9, T9, 0, RA), nop()},
         {jr(RA), nop()},
         false,
         {kCaller, kCallee}},
        {"JALR linking t0",
         {t9_callee[0], t9_callee[1], R(9, T9, 0, T0), nop()},
         {jr(T0), nop()},
         false,
         {kCaller, kCallee}},
        {"BGEZAL taken", {I(1, ZERO, 17, to_callee), nop()}, {jr(RA), nop()}, false, {kCaller, kCallee}},
        {"BLTZAL not taken", {I(1, ZERO, 16, to_callee), nop()}, {jr(RA), nop()}, false, {kCaller}},
        // The branch's slot holds the call, whose own slot is the branch's target (the return's word).
        {"JAL in a branch's delay slot", {beq(0, 0, 2), jal, nop()}, {jr(RA), nop()}, false, {kCaller, kCallee}},
        // Inside a span the call is made by the jump itself; the span's entries record nothing.
        {"JAL in an address span",
         {beq(0, 0, 3), nop(), jr(RA), nop(), 3u << 26 | (((kCaller + 8) >> 2) & 0x03FFFFFF), nop()},
         {},
         true,
         {kCaller + 8}},
    };
    const CPUState start = cpu;
    for (const Case& c : cases) {
        cpu = start;
        for (uint32_t a = kCaller; a < kCaller + 0x400; a += 4) put(a, {nop()});
        uint32_t end = kCaller;
        for (const uint32_t w : c.caller) end = put(end, {w});
        for (size_t i = 0; i < c.callee.size(); ++i) put(kCallee + uint32_t(4 * i), {c.callee[i]});
        clear_page_entries(kPage);
        if (c.span) {
            ASSERT_EQ(dirty_ram_run_span(&cpu, kCaller, end, 1000), 1) << c.what;
        } else {
            uint32_t pc = kCaller;
            for (int runs = 0; pc != end && runs < 8; ++runs) {
                ASSERT_EQ(dirty_ram_dispatch(&cpu, pc, end), 1) << c.what;
                pc = cpu.pc;
            }
        }
        EXPECT_EQ(cpu.pc, end) << c.what;
        EXPECT_EQ(page_entries(g_dirty_ram_dispatch_seg_bitmap[1], kPage, 0x80000000u), c.entries) << c.what;
    }
    clear_page_entries(kPage);
}

TEST(RecursionGuard, LimitFiveIsRaisedTo32AndTripsOnePastIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::set_switch("PSX_RECURSION_LIMIT", "5");
    EXPECT_EXIT(
        {
            g_psx_dispatch_depth = 32;
            if (dirty_ram_recursion_limit() != 32 || dirty_ram_recursion_guard_check()) _exit(3);
            g_psx_dispatch_depth = 33;
            dirty_ram_recursion_guard_check();
            _exit(4);
        },
        ::testing::ExitedWithCode(1),
        "dispatch recursion guard tripped — runaway self-call \\(see dispatch_depth \\+ dirty_block cycle for the "
        "recursing PC\\)");
    testsupport::set_switch("PSX_RECURSION_LIMIT", nullptr);
}

TEST(CpuStateLayout, StartUpValues) {
    CPUState c;
    memset(&c, 0xAB, sizeof c);
    psx_cpu_state_init(&c);
    EXPECT_EQ(c.load_last_reg, 32);
    EXPECT_EQ(c.read_word, &psx_read_word);
    EXPECT_EQ(c.write_byte, &psx_write_byte);
    EXPECT_EQ(c.gpr[31], 0u);
    EXPECT_EQ(c.ld_pend_reg, 0u);
}
}  // namespace
