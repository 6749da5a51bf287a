// A straight run against the general step on hand-built code (PSX_FORCE_INTERP=1: all RAM runs),
// built under the runtime's own timing and under the console's.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_fixture.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace {
using namespace mips;
// The programs build this address and kData by hand, as lui(T2, 0x8003) or lui(A1, 0x8004), so
// changing either constant means changing those words too. It lies on a 128-byte boundary, which
// makes a program's first word bit 0 of a word in the executed-word bitmap.
constexpr uint32_t kCode = 0x80030000;
constexpr uint32_t kData = 0x80040000;

// HI, LO and the load-timing state two runs of one program must leave alike.
void expect_same_hilo_and_loads(const CPUState& after, const CPUState& cpu, const char* what) {
    // load_last_credit is not compared here: MatchTheGeneralStep checks it itself, and
    // HiLoStepsMatchTheGeneralStep leaves it out.
    EXPECT_EQ(after.hi, cpu.hi) << what;
    EXPECT_EQ(after.lo, cpu.lo) << what;
    EXPECT_EQ(after.ld_pend_reg, cpu.ld_pend_reg) << what;
    EXPECT_EQ(after.ld_pend_value, cpu.ld_pend_value) << what;
    EXPECT_EQ(0, std::memcmp(after.load_credit, cpu.load_credit, sizeof cpu.load_credit)) << what;
    EXPECT_EQ(after.load_credit_reg, cpu.load_credit_reg) << what;
    EXPECT_EQ(after.load_prev_reg, cpu.load_prev_reg) << what;
    EXPECT_EQ(after.load_last_reg, cpu.load_last_reg) << what;
}

constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return R(24, rs, rt, 0); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return R(25, rs, rt, 0); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return R(26, rs, rt, 0); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return R(27, rs, rt, 0); }
constexpr uint32_t mfhi(uint32_t rd) { return R(16, 0, 0, rd); }
constexpr uint32_t mthi(uint32_t rs) { return R(17, rs, 0, 0); }
constexpr uint32_t mflo(uint32_t rd) { return R(18, 0, 0, rd); }
constexpr uint32_t mtlo(uint32_t rs) { return R(19, rs, 0, 0); }
// The rs field of a coprocessor word picks the transfer: 0 and 2 read a data or control register
// into rt, 4 and 6 write one from it. The rd field names the GTE register.
constexpr uint32_t cop2(uint32_t rs, uint32_t rt, uint32_t rd) { return 18u << 26 | rs << 21 | rt << 16 | rd << 11; }
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return cop2(0, rt, rd); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) { return cop2(2, rt, rd); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return cop2(4, rt, rd); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) { return cop2(6, rt, rd); }
// GTE commands are whole words: the same primary opcode, 18, as the transfers above, but with bit
// 25 set, which tells a command from a move.
constexpr uint32_t kRtps = 0x4A080001, kNclip = 0x4A000006, kRtpt = 0x4A080030;
constexpr uint32_t lwc2(uint32_t rt, uint32_t off, uint32_t rs) { return I(50, rs, rt, off); }
constexpr uint32_t swc2(uint32_t rt, uint32_t off, uint32_t rs) { return I(58, rs, rt, off); }
constexpr uint32_t lwl(uint32_t rt, uint32_t off, uint32_t rs) { return I(34, rs, rt, off); }
constexpr uint32_t lwr(uint32_t rt, uint32_t off, uint32_t rs) { return I(38, rs, rt, off); }
constexpr uint32_t swl(uint32_t rt, uint32_t off, uint32_t rs) { return I(42, rs, rt, off); }
constexpr uint32_t swr(uint32_t rt, uint32_t off, uint32_t rs) { return I(46, rs, rt, off); }
// Only bits 27 to 2 of the target fit into the word; the top four come from the delay slot's
// address when it runs. For kCode + 36, 0x80030024, the field is 0xC009.
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }
// The count is in words from the delay slot, not from the branch. A negative one goes in as two's
// complement: -9 becomes 0xFFFFFFF7, whose low 16 bits are the offset field.
constexpr uint32_t bltz(uint32_t rs, int32_t words) { return I(1, rs, 0, uint32_t(words)); }
constexpr uint32_t bgez(uint32_t rs, int32_t words) { return I(1, rs, 1, uint32_t(words)); }
constexpr uint32_t bgtz(uint32_t rs, int32_t words) { return I(7, rs, 0, uint32_t(words)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, imm); }
constexpr uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t imm) { return I(11, rs, rt, imm); }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return I(12, rs, rt, imm); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(35, rs, rt, rd); }
// The two versions of a word that the self-rewriting programs swap. They differ only in what they
// add to T3, so T3 tells at the end how often each one ran, and a stale copy of the code shows as
// a wrong sum.
constexpr uint32_t kAddOne = addiu(T3, T3, 1), kAddSeven = addiu(T3, T3, 7);

class StraightRuns : public CpuFixture {};

// A straight run executes ALU instructions, RAM loads and branches in its own paths, charging them
// into the open cycle batch; a step boundary callback sends every step through the general one.
// Both must end with the same registers, load delay, load credits, cycle count and executed-word
// marks.
TEST_F(StraightRuns, MatchTheGeneralStep) {
    struct Program {
        const char* what;
        std::vector<uint32_t> code;
        // Set for a program whose words do not all run, or one that must know its return address
        // in advance. Either way the check of single executed-word marks is skipped, and the two
        // runs' marks are only compared with each other.
        int ret = -1;  // the word whose address is the run's return address; -1: the end
        bool chop = false;  // run in a chopped DMA transfer's windows
        uint32_t base = kCode;  // where the code runs: kCode or one of its mirrors
        // The store takes away the word's executed mark, so the mark check expects 0 for this
        // address and 1 for the rest of the program. The default 0 matches no code address.
        uint32_t rewritten = 0;  // a word the program's store rewrites after it last runs, unmarked
    };
    // Loops, so that the interpreter's remembered blocks run them too.
    const std::vector<uint32_t> store_loop = {
        addiu(T0, 0, 12), lui(A1, 0x1F80), sw(T0, 0, A0), sh(T0, 4, A0), sb(T0, 6, A0), sw(T0, 0, A1),
        sw(T0, 8, A0), sw(T0, 12, A0), lw(V0, 0, A0), lhu(V1, 4, A1), lb(T1, 6, A0), addu(T2, T2, V0),
        addu(T2, T2, T1), addiu(T0, T0, -1), bne(T0, 0, -13), sw(T2, 16, A0), lw(T3, 16, A0), addu(T4, T3, T3)};
    // The branch is word 12 and its slot word 13, so -11 goes back to word 2, past the setup.
    // Timer and DMA registers are written back with the values just read, and the slot's own
    // device load is still in its delay when the next pass starts with a RAM load.
    const std::vector<uint32_t> device_loop = {
        lui(A1, 0x1F80), addiu(T0, 0, 10), lw(V0, 0, A0), lhu(T3, 0x1118, A1), lw(V1, 4, A0), lw(T4, 0x10F0, A1),
        addu(T2, T2, V0), sh(T3, 0x1118, A1), sw(T4, 0x10F0, A1), lhu(T5, 0x1DAE, A1), lbu(T6, 0x1800, A1),
        addiu(T0, T0, -1), bne(T0, 0, -11), lw(T7, 0x1814, A1), addu(S0, T6, T5)};
    // The branch goes back to word 1. Each pass stores a GTE result at A0 + 8 and moves A0 on by
    // 4, so LWC2 reads that word one pass later and LW two passes later: a wrong result in one
    // pass spreads into those after it.
    const std::vector<uint32_t> muldiv_gte_loop = {
        addiu(T0, 0, 10), lw(V0, 0, A0), mtc2(V0, 0), mult(V0, T0), lwc2(1, 4, A0), kRtps, div(V0, T0), mfc2(T1, 14),
        swc2(14, 8, A0), mflo(T2), ctc2(T2, 0), cfc2(T3, 0), mfhi(T4), addu(T5, T5, T1), addiu(A0, A0, 4),
        addiu(T0, T0, -1), bne(T0, 0, -16), mfc2(T6, 24), addu(T7, T6, T5)};
    // 30 words, then a loop of 46 from there: blocks longer than 32 words, the loop's from the middle
    // of a word of the executed-word bitmap.
    std::vector<uint32_t> long_loop(29, addiu(T4, T4, 3));
    // Word 29, the last before the loop: the 29 additions ahead of it push the loop's start to
    // word 30, two bits before the end of the first bitmap word.
    long_loop.push_back(addiu(T0, 0, 6));
    // Forty words, 30 to 69. The index wraps at 16, so the loads stay within offsets 0 to 60 and
    // never read what the stores below write at 64 to 71.
    for (uint32_t i = 0; i < 20; ++i) long_loop.insert(long_loop.end(), {lw(V0, 4 * (i % 16), A0), addu(T1, T1, V0)});
    // The branch is word 74 and its slot word 75, so -45 returns to word 30. With the last
    // addition the program has 77 words and reaches into the third bitmap word.
    long_loop.insert(long_loop.end(), {sw(T1, 64, A0), sh(T1, 68, A0), sb(T1, 70, A0), addiu(T0, T0, -1),
                                       bne(T0, 0, -45), nop(), addu(T5, T1, T4)});
    // Each entry shares the layout the run below relies on: A0 points at the data, execution
    // starts at word 0 and ends by reaching the return address. Branch counts and jump targets
    // such as kCode + 32 are worked out by hand from word positions, so putting a word in or
    // taking one out means recounting them. A program may have 128 words at most, the range of
    // marks that is checked.
    const std::vector<Program> programs = {
        {"ALU and loads",
         {lui(T0, 0x7FFF), addiu(T0, T0, -1), lui(T1, 0x8000), add(T2, T1, T0), sll(T3, T0, 3), lw(V0, 0, A0),
          addu(T4, V0, T0), lw(V0, 4, A0), lw(V0, 8, A0), lhu(V1, 2, A0), lh(V1, 6, A0), lbu(T2, 5, A0), lb(T3, 7, A0),
          lw(0, 0, A0), addiu(T4, T4, 1), addiu(T4, T4, 1), addiu(T4, T4, 1), addiu(T4, T4, 1)}},
        {"a pending load cancelled by a write and by an ADD",
         {lw(V0, 0, A0), addiu(V0, 0, 5), lw(T0, 4, A0), add(T0, 0, 0), lw(T1, 8, A0), lui(T1, 1), nop(), lw(T2, 0, A0),
          addu(T3, T2, T2), addu(T4, T2, T2)}},
        {"a loop over bytes, its branch and delay slots crossing the batch's limit",
         {addiu(T0, 0, 40), lbu(V0, 0, A0), addu(T1, T1, V0), addiu(T0, T0, -1), bne(T0, 0, -4), addiu(A0, A0, 1),
          sll(T2, T1, 1)}},
        {"straight code over two words of the executed-word bitmap", std::vector<uint32_t>(40, addiu(T4, T4, 3))},
        {"straight code into a loop of 20 loads and 3 stores over three words of the executed-word bitmap",
         long_loop},
        {"a loop whose branch loads in its delay slot, the load delay running on at the branch's target",
         {addiu(T0, 0, 12), addu(T1, T1, V0), addu(T2, T2, V0), addiu(A0, A0, 4), addiu(T0, T0, -1), bne(T0, 0, -5),
          lw(V0, 0, A0), sll(T3, T1, 2)}},
        {"a loop whose loads leave main RAM for the scratchpad every other pass, in its body and its delay slot",
         {lui(A1, 0x8004), lui(6, 0x9F84), addiu(T0, 0, 8), lbu(T2, 1, A1), addu(T1, T1, T2), xor_(A1, A1, 6),
          addiu(T0, T0, -1), bne(T0, 0, -5), lw(V1, 4, A1), addu(T3, T3, V1)}},
        {"a loop whose loads meet in the delay: cancelled by a write, committed by the next load, replaced by "
         "one into the same register, into r0",
         {addiu(T0, 0, 30), lw(V0, 0, A0), addiu(V0, V0, 1), lw(V1, 4, A0), lw(T2, 8, A0), lw(T2, 12, A0), lb(0, 1, A0),
          addu(T3, T3, T2), addu(T3, T3, V1), addiu(A0, A0, 4), addiu(T0, T0, -1), bne(T0, 0, -11), addu(T4, T4, V0)}},
        {"a loop with an ADD into the register its load is still loading",
         {addiu(T0, 0, 30), lui(T1, 0x2000), lw(V1, 0, A0), add(V1, T1, T1), addu(T3, T3, V1), addiu(A0, A0, 4),
          addiu(T0, T0, -1), bne(T0, 0, -6), nop()}},
        {"a loop whose second load leaves main RAM for four passes out of eight while the first is in its delay",
         {lui(A1, 0x8004), lui(14, 0x8004), lui(6, 0x9F84), addiu(T0, 0, 24), lw(V0, 0, A0), lbu(T2, 1, A1),
          addu(T1, T1, T2), addu(T3, T3, V0), I(12, T0, 13, 4), R(43, 0, 13, 13), R(35, 0, 13, 13), R(36, 13, 6, 13),
          xor_(A1, 14, 13), addiu(A0, A0, 4), addiu(T0, T0, -1), bne(T0, 0, -12), nop()}},
        {"a loop through every other ALU kind, on a loaded value",
         {addiu(T0, 0, 20),   lw(V0, 0, A0),      addiu(A0, A0, 4),      R(2, 0, T1, 13, 3),
          R(3, 0, T1, 14, 2), R(4, T0, T1, 15),   R(6, T0, T1, 24),      R(7, T0, T1, 25),
          R(35, T2, 13, T2),  R(37, 14, 15, T3),  R(39, 24, 25, T4),     R(42, T3, T4, 13),
          I(10, T4, 14, 5),   I(11, T3, 15, 100), I(13, 13, 24, 0x1234), I(14, 14, 25, 0x8001),
          addu(T1, T1, V0),   addu(T1, T1, 13),   addu(T1, T1, 14),      addu(T1, T1, 15),
          addu(T1, T1, 24),   addu(T1, T1, 25),   addu(T1, T1, T2),      addu(T1, T1, T3),
          addu(T1, T1, T4),   addiu(T0, T0, -1),  bne(T0, 0, -26),       nop()}},
        {"a loop entered first by a branch with no load before it, then from its own delay slot's load",
         {addiu(T0, 0, 12), beq(0, 0, 1), nop(), addu(T1, T1, V0), addiu(T0, T0, -1), bne(T0, 0, -3), lw(V0, 0, A0),
          addu(T3, T3, V0)}},
        {"a load loop polled 20,000 times, over the 4096-instruction and maintenance turns",
         {addiu(T0, 0, 20000), lbu(V0, 0, A0), addu(T1, T1, V0), addiu(T0, T0, -1), bne(T0, 0, -4), lw(V1, 4, A0),
          addu(T3, T3, V1)}},
        {"a loop whose branch and jump store in their delay slots, a byte and then the word its load reads back",
         {addiu(T0, 0, 6), lw(V1, 0, A0), addu(T1, T1, V1), addiu(T0, T0, -1), beq(T0, 0, 3), sb(T1, 1, A0),
          j(kCode + 4), sw(T1, 0, A0), lw(V0, 0, A0), addiu(T2, T2, 1), addu(T4, T4, V0)}},
        {"a loop whose jumps follow a load and run a load and an ALU step in their delay slots",
         {addiu(T0, 0, 6), lw(V0, 0, A0), addiu(T0, T0, -1), beq(T0, 0, 7), addu(T1, T1, V0), lw(V1, 4, A0),
          j(kCode + 32), lw(V0, 8, A0), addu(T2, T2, V1), j(kCode + 4), addu(T3, T3, V0), addu(T4, T1, T2)}},
        {"a loop closed by JR storing into the scratchpad in its delay slot, a halfword in its branch's slot, and "
         "the branch's target that same delay slot",
         {lui(A1, 0x1F80), lui(T2, 0x8003), addiu(T2, T2, 16), addiu(T0, 0, 5), addu(T1, T1, T0), addiu(T0, T0, -1),
          beq(T0, 0, 2), sh(T1, 2, A0), jr(T2), sw(T1, 0, A1), lw(V1, 0, A0), lw(V0, 0, A1), addu(T3, T3, V1),
          addu(T4, T4, V0)}},
        {"a loop closed by J after an ALU step into the first entry's block, its delay slot rewriting the word "
         "at its target (restored first), and the branch out of it",
         {lui(T5, kAddSeven >> 16), ori(T5, T5, kAddSeven & 0xFFFF), lui(T6, kAddOne >> 16),
          ori(T6, T6, kAddOne & 0xFFFF), lui(A2, 0x8003), sw(T6, 32, A2), addiu(T0, 0, 4), nop(), kAddOne,
          lw(V0, 0, A0), addu(T1, T1, V0), addiu(T0, T0, -1), beq(T0, 0, 4), nop(), addiu(T2, T2, 1),
          j(kCode + 32), sw(T5, 32, A2), addu(T4, T3, T1)}},
        {"a loop run twice, its branch's delay slot rewritten between the two rounds (restored first)",
         {lui(T5, kAddSeven >> 16), ori(T5, T5, kAddSeven & 0xFFFF), lui(T6, kAddOne >> 16),
          ori(T6, T6, kAddOne & 0xFFFF), lui(A2, 0x8003), sw(T6, 48, A2), addiu(S0, 0, 2), addiu(T0, 0, 5),
          lw(V0, 0, A0), addu(T1, T1, V0), addiu(T0, T0, -1), bne(T0, 0, -4), kAddOne, sw(T5, 48, A2),
          addiu(S0, S0, -1), bne(S0, 0, -9), nop(), addu(T4, T3, T1)},
         -1,
         false,
         kCode,
         kCode + 48},
        {"JR in the delay slot of a load into its register, going where the register pointed before, then JR "
         "after a load into another register, each slot reading the load",
         {lui(T2, 0x8003), addiu(T3, T2, 40), addiu(T2, T2, 28), sw(T3, 20, A0), lw(T2, 20, A0), jr(T2),
          addu(T1, T2, 0), lw(V0, 0, A0), jr(T1), addu(T5, V0, V0), addiu(T4, T4, 1), addu(T6, T5, T4)}},
        {"a loop calling through JAL in the delay slot of a load into the link register, an ALU step in its slot, "
         "the function adding the link and returning through JR with a store in its slot",
         {addiu(T0, 0, 5), lw(31, 4, A0), jal(kCode + 36), addu(T1, T1, 31), addiu(T0, T0, -1), bne(T0, 0, -5), nop(),
          j(kCode + 48), nop(), addu(T2, T2, 31), jr(31), sw(T2, 0, A0), addu(T4, T2, T1)}},
        {"a loop calling through JAL whose delay slot loads into the link register: the target's first step reads "
         "the link, its second the loaded word",
         {addiu(T0, 0, 5), addu(T1, T1, T0), jal(kCode + 36), lw(31, 4, A0), addiu(T0, T0, -1), bne(T0, 0, -5), nop(),
          j(kCode + 52), nop(), addu(T2, T2, 31), addu(T3, T3, 31), j(kCode + 16), nop(), addu(T4, T2, T3)}},
        {"a loop calling through JAL whose delay slot rewrites the word at its target, the function putting it back "
         "in its return's slot",
         {lui(T5, kAddSeven >> 16), ori(T5, T5, kAddSeven & 0xFFFF), lui(T6, kAddOne >> 16),
          ori(T6, T6, kAddOne & 0xFFFF), lui(A2, 0x8003), addiu(T0, 0, 4), addu(T1, T1, T0), jal(kCode + 52),
          sw(T5, 52, A2), addiu(T0, T0, -1), bne(T0, 0, -5), nop(), j(kCode + 68), kAddOne, addu(T2, T2, T3), jr(31),
          sw(T6, 52, A2), addu(T4, T2, T1)}},
        {"a loop calling one function with a load and a store from three places, each leaving the load timing "
         "its own way: after a word load, a step after a byte load, and from the second call's return with a "
         "load in its slot",
         {addiu(T0, 0, 6), lw(V0, 0, A0), jal(kCode + 60), nop(), lbu(V1, 4, A0), addu(T5, T5, V0), jal(kCode + 60),
          addu(T5, T5, V1), jal(kCode + 60), lw(T2, 8, A0), addiu(T0, T0, -1), bne(T0, 0, -11), nop(),
          j(kCode + 88), nop(), lw(T3, 12, A0), addu(T4, T4, T3), sw(T4, 16, A0), lw(T6, 16, A0), addu(T7, T7, T6),
          jr(31), addu(S0, S0, T7), addu(S1, T7, T2)}},
        {"a J with a J in its delay slot: the first target's word runs as the second's slot (words skipped: the "
         "end as the return address)",
         {addiu(T1, 0, 1), j(kCode + 20), j(kCode + 28), addiu(T1, T1, 100), nop(), addiu(T2, T1, 2),
          addiu(T2, T2, 100), addu(T3, T2, T1)},
         8},
        {"a loop entered at a target whose next words hold the return address",
         {addiu(T0, 0, 3), beq(0, 0, 2), nop(), addiu(T1, T1, 1), addiu(T0, T0, -1), addiu(T2, T2, 1), bne(T0, 0, -4),
          nop()},
         6},
        {"stores of each width filling the write queue, then RAM loads of each width behind them",
         {lui(T1, 0x1234), addiu(T1, T1, 0x5678), sw(T1, 0, A0), sh(T1, 4, A0), sb(T1, 6, A0), sw(T1, 8, A0),
          sw(T1, 12, A0), sw(T1, 16, A0), lw(V0, 0, A0), lh(V1, 4, A0), lbu(T2, 6, A0), lb(T3, 8, A0), lhu(T4, 12, A0),
          addu(T5, V0, V1), swl(T5, 21, A0), swr(T5, 26, A0), lwl(T6, 21, A0), lwr(T6, 18, A0), addu(T7, T6, T6)}},
        {"a loop storing into RAM and into the scratchpad in turn: the block of loads after the stores starts "
         "with the queue holding writes and with it empty in turn, from the same load timing",
         {addiu(T0, 0, 12), lui(A1, 0x1F80), xor_(A3, A0, A1), addu(A2, A0, 0), sw(T0, 0, A2), bne(0, 0, 1),
          sw(T0, 4, A2), lw(V0, 8, A0), addu(T1, T1, V0), lw(V1, 0, A0), addu(T2, T2, V1), xor_(A2, A2, A3),
          addiu(T0, T0, -1), bne(T0, 0, -10), nop(), addu(T3, T1, T2)}},
        {"scratchpad loads and stores of each width among RAM ones",
         {lui(A1, 0x1F80), lw(V0, 0, A0), sw(V0, 0, A1), sh(V0, 4, A1), sb(V0, 6, A1), lw(V1, 0, A1), lhu(T2, 4, A1),
          lb(T3, 6, A1), sw(T3, 0, A0), lw(T4, 0, A1), lbu(T5, 0, A0), lwl(T6, 3, A1), lwr(T6, 0, A1), swl(T6, 9, A1),
          lw(T7, 8, A1), addu(T7, T6, T5)}},
        {"device registers' loads and stores of each width (GPU, timer, DMA, SPU, CD-ROM, interrupt mask) after "
         "RAM stores and with a load's credit outstanding, each register written back as read",
         {lui(A1, 0x1F80), sw(T1, 0, A0), lw(V0, 0, A0), lw(V1, 0x1814, A1), addu(T2, V0, V0), lhu(T3, 0x1118, A1),
          lw(T4, 0x10F0, A1), lhu(T5, 0x1D80, A1), lbu(T6, 0x1800, A1), lw(T7, 0x1074, A1), sh(T3, 0x1118, A1),
          sw(T4, 0x10F0, A1), sh(T5, 0x1D80, A1), sb(0, 0x1800, A1), sw(T7, 0x1074, A1), sw(0, 0x1810, A1),
          lw(S0, 4, A0), lhu(S1, 0x1118, A1), addu(S2, S0, S1)}},
        {"RAM through its KUSEG and KSEG1 addresses and a mirror above its size: loads and stores of each width, "
         "LWL/LWR, LWC2",
         {lui(A1, 0xA004), lui(A2, 0x0004), lui(A3, 0x8024), lw(V0, 0, A1), sw(V0, 4, A2), lw(V1, 4, A3), lh(T1, 6, A1),
          lbu(T2, 5, A2), sb(T2, 9, A3), lwc2(0, 8, A3), lwl(T3, 11, A1), lwr(T3, 8, A1), sh(T3, 12, A1), lhu(T4, 12, A3),
          lw(T5, 12, A2), addu(T6, T5, T4), lb(T7, 9, A1), addu(S0, T7, V1)}},
        {"BIOS ROM loads of each width after a store and a RAM load",
         {lui(A2, 0xBFC0), sw(T1, 0, A0), lw(V0, 0, A2), lbu(V1, 1, A2), lh(T2, 2, A2), lw(T3, 0, A0), lw(T4, 0x100, A2),
          addu(T5, T3, T4), lwl(T6, 7, A2), lw(T7, 4, A0)}},
        {"multiplies and divides, their results read at once, after a load and a store, and by MTHI/MTLO",
         {lui(T1, 0x1234), addiu(T2, 0, -7), mult(T1, T2), mflo(V0), mfhi(V1), multu(T1, T2), lw(T3, 0, A0),
          addu(T4, T3, T3), mflo(T5), div(T1, T2), addiu(T6, 0, 1), sw(T6, 0, A0), mfhi(T7), divu(T1, 0), mflo(S0),
          mfhi(S1), mthi(T1), mtlo(T2), mult(T3, T3), lw(S2, 4, A0), addu(S3, S2, S2), mfhi(S4)}},
        {"a loop of loads and multiplies, its branch's delay slot reading HI",
         {addiu(T0, 0, 10), lw(V0, 0, A0), mult(V0, T0), addiu(A0, A0, 4), mflo(T1), addu(T2, T2, T1),
          addiu(T0, T0, -1), bne(T0, 0, -7), mfhi(T3), addu(T4, T3, T2)}},
        {"GTE transfers and commands, their results read at once and after loads and stores",
         {lui(T1, 0x0010), addiu(T1, T1, 0x20), mtc2(T1, 0), mtc2(T1, 1), ctc2(T1, 0), ctc2(T1, 2), ctc2(T1, 4),
          cfc2(V0, 0), mfc2(V1, 0), lwc2(2, 0, A0), sw(V1, 0, A0), lwc2(3, 4, A0), kRtps, mfc2(T2, 14), kNclip,
          mfc2(T3, 24), swc2(14, 8, A0), lw(T4, 8, A0), cfc2(T5, 31), addu(T6, T4, T5), sw(T6, 12, A0), kRtpt, kNclip,
          lw(T7, 12, A0), mfc2(S0, 12), addu(S1, S0, T7)}},
        {"a loop of GTE commands fed by LWC2 and read by MFC2 in its branch's delay slot",
         {addiu(T0, 0, 8), lwc2(0, 0, A0), lwc2(1, 4, A0), kRtps, addiu(A0, A0, 8), addiu(T0, T0, -1), bne(T0, 0, -6),
          mfc2(T1, 14), addu(T2, T2, T1)}},
        {"branches, a call and a loop with device, scratchpad and RAM loads and stores in their delay slots",
         {lui(A1, 0x1F80), addiu(T0, 0, 3), lhu(V0, 0x1118, A1), bgez(T0, 1), sh(T0, 0x1118, A1), nop(),
          jal(kCode + 4 * 8), lw(V1, 0x1814, A1), sw(V1, 0, A0), addiu(T0, T0, -1), bgtz(T0, -9), lw(T2, 0, A1),
          bltz(T0, 1), sb(T2, 4, A1), lbu(T3, 0x1800, A1), addu(T4, T3, V1)}},
        {"RAM, scratchpad and device loads and stores in a chopped DMA transfer's windows, and a loop polling DPCR",
         {lui(A1, 0x1F80), sw(T1, 0, A0), lw(V0, 0, A0), lw(V1, 0x10F0, A1), lw(T2, 4, A0), sh(T2, 0, A1),
          lhu(T3, 0x1118, A1), lwc2(0, 0, A0), lwl(T4, 7, A0), lwr(T4, 4, A0), sh(T3, 0x1118, A1), lhu(S3, 0x1DAE, A1),
          sw(T4, 8, A0), lw(T5, 8, A0),
          lbu(T6, 0x1800, A1), addu(T7, T6, T5), addiu(T0, 0, 20), lw(S0, 0x10F0, A1), lw(S1, 0, A0),
          addiu(T0, T0, -1), bne(T0, 0, -4), sw(S1, 4, A0), addu(S2, S1, S0)},
         -1,
         true},
        {"RAM loads and stores, MULT and GTE commands in a chopped DMA transfer's windows",
         {lw(V0, 0, A0), sw(V0, 4, A0), lw(V1, 4, A0), mult(V0, V1), lwc2(0, 8, A0), lwc2(1, 12, A0), kRtps,
          lw(T1, 16, A0), mflo(T2), mfc2(T3, 14), sw(T3, 20, A0), lw(T4, 20, A0), addu(T5, T4, T2)},
         -1,
         true},
        {"a loop storing each width into RAM and the scratchpad, the queue full when it loads them back", store_loop},
        {"the same in a chopped DMA transfer's windows", store_loop, -1, true},
        {"a loop of device loads and write-backs between RAM loads, a device load in its delay slot", device_loop},
        {"the same in a chopped DMA transfer's windows", device_loop, -1, true},
        {"a loop of MULT, DIV, GTE transfers, commands and stores", muldiv_gte_loop},
        {"the same in a chopped DMA transfer's windows", muldiv_gte_loop, -1, true},
        {"a loop with loads, a store and a GTE step run from KSEG1, past the instruction cache",
         {addiu(T0, 0, 6), lw(V0, 0, A0), sw(V0, 4, A0), lwc2(0, 8, A0), kRtps, addu(T1, T1, V0), addiu(T0, T0, -1),
          bne(T0, 0, -7), lbu(V1, 4, A0), addu(T2, T1, V1)},
         -1,
         false,
         kCode | 0x20000000},
    };
    // The cycles already open in the clock's batch, or charged past it, before a run.
    const uint32_t kRooms[] = {0, 13, 40, 62, 517, 3001};
    // Static because the callback is a plain function pointer: the lambda assigned to it can
    // capture nothing, but may still name a static.
    static uint64_t boundaries = 0;
    // What the polls between the steps counted: checks, their quiet exits and maintenance turns (the
    // dispatcher's own poll on entry and exit, which comes or not by how many entries and
    // instructions earlier runs made, may add one each), the dispatcher's blocks and instructions.
    using Polls = std::array<uint64_t, 6>;
    auto polls = [] {
        Polls v{};
        // The first three counters come back through pointers; the other outputs are not wanted
        // here. All six values are running totals, so only the difference between two readings
        // says something about a run.
        psx_interrupt_check_path_diag(&v[0], &v[1], &v[2], nullptr, nullptr, nullptr);
        v[3] = psx_interrupt_fast_maintenance();
        v[4] = g_dirty_ram_blocks_run;
        v[5] = g_dirty_ram_insns_run;
        return v;
    };
    // The counts of the latest run; the next run overwrites them, so the caller copies them before
    // running again.
    Polls polls_seen{};
    for (const Program& p : programs) {
        uint32_t at = p.base;
        // put returns the address after what it wrote, so after the loop the address is the
        // program's end.
        for (uint32_t w : p.code) at = put(at, {w});
        const uint32_t end = at;
        // The run stops where the PC meets this address, so a program that sets ret ends there,
        // and the words behind it are there to be skipped or to lie next to the code that runs.
        // The true end is kept for the cleanup.
        if (p.ret >= 0) at = p.base + 4 * uint32_t(p.ret);
        cpu.gpr[A0] = kData;
        cpu.cop0[COP0_SR] |= 0x40000000u;  // the GTE usable
        // Registers that a program does not set hold what the program before left, as only A0 and
        // SR are prepared above. The comparison rests on both runs starting from this one copy,
        // not on fixed values.
        const CPUState start = cpu;
        // One bitmap word stands for 32 instructions, 128 bytes, so the index is the physical
        // address shifted right by 7: 0x30000 gives 0x600. Masking off the segment bits makes the
        // program run from KSEG1 use the same marks. Four words cover 128 instructions.
        const uint32_t first_mark = (kCode & 0x1FFFFFFF) >> 7, marks = 4;
        // Time left rather than the absolute end: the clock goes on between runs, so the
        // busy-until counts of two equal runs differ while the cycles remaining do not.
        uint64_t muldiv_left = 0, gte_left = 0;
        uint32_t room = 0;
        // Runs the program once from the same start, in its straight paths or, when general is
        // set, through the general step. It returns the cycles taken and leaves the rest of the
        // outcome in cpu, the polls and the two remaining times. The order inside matters: state
        // is reset first, then the clock is moved on, and only then does the measuring start.
        auto run = [&](bool general) {
            cpu = start;
            // Both runs read the same data: a program's stores change it.
            for (uint32_t i = 0; i < 64; ++i) psx_host_write_word(kData + 4 * i, 0x80F17F01u * (i + 3));
            boundaries = 0;
            // Clears the marks of the run before, so that what is read afterwards comes from this
            // run alone.
            dirty_ram_interp_bitmaps_reset();
            // Both runs start with no check remembered (the clock restarted for each test).
            psx_irq_clear_resume_latches();
            // ... an empty instruction cache and an idle bus.
            psx_icache_reset();
            g_psx_console_bus = PsxConsoleBus{};
            // A transfer left open by an earlier program would go on taking bus time from this
            // one.
            g_dma_chop_bus = DmaChopBus{};
            // The clock's open batch and the next service as far away as the room says.
            if (room < kPsxCycBatchCap)
                psx_cyc_charge_inline(room);
            else
                psx_cyc_charge(room);
            // Comes after the charge because the start is given as an absolute count, two cycles
            // from now; set before it, the transfer would start at a different distance for each
            // room.
            if (p.chop) dma_chop_bus_start(psx_get_cycle_count() + 2, 64, 4, 2);
            // Having a callback at all is what forces the general step; this one only counts, so
            // it does not touch what is compared. The straight run needs it empty.
            g_psx_cpu_step_boundary_callback =
                general ? [](CPUState*, uint32_t, uint64_t) { ++boundaries; } : PsxStepBoundaryCallback{};
            // Read after the room's charge, so those cycles are not part of the result and the
            // runs from different rooms can be compared.
            const uint64_t before = psx_get_cycle_count();
            const Polls polls_before = polls();
            EXPECT_EQ(dirty_ram_dispatch(&cpu, p.base, at), 1) << p.what;
            // The callback is global: left in place it would send the next straight run through
            // the general step as well, and the test would compare that step with itself.
            g_psx_cpu_step_boundary_callback = nullptr;
            EXPECT_EQ(cpu.pc, at) << p.what;
            g_dma_chop_bus = DmaChopBus{};
            const Polls polls_after = polls();
            for (size_t i = 0; i < polls_seen.size(); ++i) polls_seen[i] = polls_after[i] - polls_before[i];
            const uint64_t now = psx_get_cycle_count();
            // A unit that finished before the end counts as 0; without the test the unsigned
            // subtraction would wrap to a huge number.
            muldiv_left = cpu.muldiv_busy_until > now ? cpu.muldiv_busy_until - now : 0;
            gte_left = cpu.gte_busy_until > now ? cpu.gte_busy_until - now : 0;
            return now - before;
        };
        std::vector<uint64_t> own_by_room;
        // Each room puts the ends of the cycle batches at other places in the program, so a step
        // that charges wrongly only next to such an end still shows. Every room runs the program
        // twice, straight first.
        for (const uint32_t k : kRooms) {
            room = k;
            const uint64_t own = run(false);
            const Polls own_polls = polls_seen;
            // Copied now because the general run below writes the same two variables, just as it
            // overwrites cpu and polls_seen.
            const uint64_t own_muldiv_left = muldiv_left, own_gte_left = gte_left;
            const CPUState after = cpu;
            // A copy of the bitmap words, since the next run clears the bitmap itself.
            std::vector<uint32_t> own_marks(g_dirty_ram_exec_pc_bitmap + first_mark,
                                            g_dirty_ram_exec_pc_bitmap + first_mark + marks);
            // One word here covers 128 KB, 32 pages of 4 KB: the code's physical address 0x30000
            // shifted right by 17 gives word 1.
            const uint32_t own_pages = g_dirty_ram_exec_page_bitmap[(kCode & 0x1FFFFFFF) >> 17];
            // Goes through all 128 words in range, not just the program's: those before the end
            // must be marked and those after it must not, which catches a block that marks more
            // than it ran. A program with ret set is left out, as the condition fails at once.
            for (uint32_t a = p.base; p.ret < 0 && a < p.base + 32 * 4 * marks; a += 4) {
                const uint32_t wi = (a & 0x1FFFFFFF) >> 2;
                // The word index splits into a bitmap word, the upper bits, and a bit, the low
                // five. For the program's word 33 that is bit 1 of the second bitmap word.
                EXPECT_EQ((g_dirty_ram_exec_pc_bitmap[wi >> 5] >> (wi & 31)) & 1, a < at && a != p.rewritten ? 1u : 0u)
                    << p.what << " at " << std::hex << a;
            }
            const uint64_t general = run(true);
            EXPECT_EQ(0, std::memcmp(own_marks.data(), g_dirty_ram_exec_pc_bitmap + first_mark, marks * 4)) << p.what;
            EXPECT_EQ(own_pages, g_dirty_ram_exec_page_bitmap[(kCode & 0x1FFFFFFF) >> 17]) << p.what;
            // Proves that the second run did go through the general step; otherwise two straight
            // runs would agree and the test would pass without comparing anything.
            EXPECT_GT(boundaries, 0u) << p.what;
            EXPECT_EQ(own, general) << p.what << ", room " << room;
            // Two is the room for the dispatcher's own poll, one on entry and one on exit. The
            // unsigned difference is cast to signed before the absolute value, so 5 - 6 counts as
            // 1 and not as a number near the 64-bit limit.
            for (int i : {0, 1, 2, 3})
                EXPECT_LE(std::llabs(int64_t(own_polls[i] - polls_seen[i])), 2) << p.what << " " << i;
            // Blocks and instructions have no such leeway: both ways must divide the program into
            // the same blocks and count the same instructions.
            EXPECT_EQ(own_polls[4], polls_seen[4]) << p.what;
            EXPECT_EQ(own_polls[5], polls_seen[5]) << p.what;
            for (int g = 0; g < 32; ++g) EXPECT_EQ(after.gpr[g], cpu.gpr[g]) << p.what << " r" << g;
            EXPECT_EQ(0, std::memcmp(&after.gte, &cpu.gte, sizeof cpu.gte)) << p.what;
            EXPECT_EQ(own_muldiv_left, muldiv_left) << p.what;
            EXPECT_EQ(own_gte_left, gte_left) << p.what;
            expect_same_hilo_and_loads(after, cpu, p.what);
            // Checked here and not in the shared helper, which the HI/LO test also uses.
            EXPECT_EQ(after.load_last_credit, cpu.load_last_credit) << p.what;
            own_by_room.push_back(own);
        }
        // The guest's cycles do not hang on where the interpreter's batches fall.
        for (uint64_t c : own_by_room) EXPECT_EQ(c, own_by_room[0]) << p.what;
        // Clears up to the real end, not the return address, so the words behind a ret are removed
        // too. What remains is zero, which decodes as a NOP, so a shorter program is not followed
        // by the tail of a longer one.
        for (uint32_t a = p.base; a < end; a += 4) psx_host_write_word(a, 0);
    }
}

// A straight run's HI/LO steps, charged from their decoded records, against the general step run one
// instruction at a time (the run above takes the decoded steps in both its runs): the same
// registers, HI and LO, load delay, load credits, multiply unit's busy time and cycles.
TEST_F(StraightRuns, HiLoStepsMatchTheGeneralStep) {
    struct Program {
        std::string what;
        std::vector<uint32_t> code;
    };
    // The first two programs are written out; the loops below add the ones that differ only in the
    // distance between an operation and the read of its result. None of them stores to memory.
    std::vector<Program> programs = {
        {"on the registers loads just filled, MFLO and MFHI into a register still loading",
         {lw(V0, 0, A0), mflo(V0), lw(V1, 4, A0), mult(V1, V1), lw(T1, 8, A0), mthi(T1), mfhi(T2), lw(T3, 12, A0),
          mfhi(T3), addu(T4, T3, V0), lw(T5, 16, A0), divu(T5, V1), lw(T6, 20, A0), mtlo(T6), mflo(T7),
          addu(S0, T7, T6)}},
        {"each result read at once while the unit is busy, dividing by zero and overflowing",
         {lui(T1, 0x8000), addiu(T2, 0, -7), mult(T1, T2), mflo(V0), multu(T1, T2), mfhi(V1), div(T1, T2), mflo(T3),
          divu(T1, 0), mfhi(T4), div(T2, 0), mflo(T5), addiu(T6, 0, -1), div(T1, T6), mfhi(T7), mflo(S0)}},
    };
    // The unit's remaining cycles a later MFLO or MFHI waits on: read 0 to 40 steps after a short and
    // a long MULT and a DIV, the steps between run as straight code charged in the open batch, and
    // across block ends (a loop of n passes, a jump) before the read.
    const struct {
        const char* what;
        // The operands set up below make the first MULT short and the MULTU long, as the
        // multiplier takes longer for a larger first operand: T1 is 0x33, T5 is 0x71230000. T2,
        // -9, is the second operand of all three.
        uint32_t op;
    } units[] = {{"a short MULT", mult(T1, T2)}, {"a long MULTU", multu(T5, T2)}, {"a DIV", div(T5, T2)}};
    for (const auto& u : units) {
        const std::vector<uint32_t> setup = {addiu(T1, 0, 0x33), lui(T5, 0x7123), addiu(T2, 0, -9)};
        // Starts with the result read at once and goes on one step at a time, so each program
        // moves the read one step closer to the unit's finish and then past it. A wait that is one
        // cycle out shows at the distances around that point.
        for (uint32_t k = 0; k <= 40; ++k) {
            Program straight{std::string(u.what) + " read " + std::to_string(k) + " steps later", setup};
            straight.code.push_back(u.op);
            straight.code.insert(straight.code.end(), k, addiu(T3, T3, 1));
            // MFHI follows MFLO directly, so once the first read has waited the second should find
            // the unit idle; the sum uses both values.
            straight.code.insert(straight.code.end(), {mflo(V0), mfhi(V1), addu(T4, V0, V1)});
            programs.push_back(std::move(straight));
        }
        // Four steps a pass with the branch's slot, so 14 passes put 56 steps between the
        // operation and its read. The count register is set after the operation, and the branch's
        // -3 returns to the addition into T3.
        for (uint32_t n = 1; n <= 14; ++n) {
            Program loop{std::string(u.what) + " read after a loop of " + std::to_string(n) + " passes", setup};
            loop.code.insert(loop.code.end(), {u.op, addiu(T0, 0, n), addiu(T3, T3, 1), addiu(T0, T0, -1),
                                               bne(T0, 0, -3), nop(), mfhi(V1), mflo(V0), addu(T4, V0, V1)});
            programs.push_back(std::move(loop));
        }
        // Built from word positions: the jump at word 3 + 1 goes to word 7 and skips word 6; the
        // BEQ at word 8 runs the operation in its slot and goes on at word 11, skipping word 10.
        // Adding a setup word would move these targets.
        programs.push_back({std::string(u.what) + " read after a jump, and one in a branch's delay slot read at "
                                                  "its target",
                            {setup[0], setup[1], setup[2], u.op, j(kCode + 4 * 7), nop(), addiu(T3, T3, 1), mfhi(V1),
                             beq(0, 0, 2), u.op, addiu(T3, T3, 1), addiu(T3, T3, 1), mflo(V0), addu(T4, V0, V1)}});
    }
    for (const auto& p : programs) {
        uint32_t end = kCode;
        for (uint32_t w : p.code) end = put(end, {w});
        cpu.gpr[A0] = kData;
        // Written once for a program and not before each run, which is enough because these
        // programs only load. One that stored would need the data written again inside run, as the
        // test above does.
        for (uint32_t i = 0; i < 8; ++i) psx_host_write_word(kData + 4 * i, 0x80F17F01u * (i + 3));
        const CPUState start = cpu;
        uint64_t muldiv_left = 0;
        uint32_t room = 0;
        // Like the run above, but the general side steps the program itself instead of asking the
        // dispatcher with a callback set. Both sides return the cycles taken and leave the
        // registers in cpu.
        auto run = [&](bool general) {
            cpu = start;
            dirty_ram_interp_bitmaps_reset();
            psx_icache_reset();
            g_psx_console_bus = PsxConsoleBus{};
            psx_cyc_charge_inline(room);
            const uint64_t before = psx_get_cycle_count();
            if (general) {
                g_unsupported_seen = 0;
                // A branch or jump runs its delay slot and returns 1 with the PC it goes on at.
                uint32_t pc = kCode, next = 0;
                // Steps until the PC leaves the program; 1000 bounds a loop that fails to end,
                // well above the 65 or so steps of the longest one here. The instruction word
                // comes from the vector at the PC's position, so the fetch does not depend on what
                // RAM holds.
                for (int steps = 0; pc >= kCode && pc < end && steps < 1000; ++steps)
                    pc = exec_one_fetched_context(&cpu, pc, p.code[(pc - kCode) / 4], &next, 0, 0, 0) ? cpu.pc : next;
                // Tells a normal finish from the step limit or a jump to somewhere outside the
                // code.
                EXPECT_EQ(pc, end) << p.what;
            } else {
                EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << p.what;
            }
            const uint64_t now = psx_get_cycle_count();
            muldiv_left = cpu.muldiv_busy_until > now ? cpu.muldiv_busy_until - now : 0;
            return now - before;
        };
        // The cycles already open in the clock's batch before a run: where the straight code's batches close.
        for (const uint32_t k : {0u, 13u, 62u}) {
            room = k;
            // The order in this declaration is needed: the run finishes before the second variable
            // is initialised, so that one gets this run's remaining time.
            const uint64_t own = run(false), own_muldiv_left = muldiv_left;
            const CPUState after = cpu;
            // The general run takes place inside the check; from here on cpu and muldiv_left are
            // its results, which the lines below compare with the copies.
            EXPECT_EQ(own, run(true)) << p.what << ", room " << room;
            EXPECT_EQ(own_muldiv_left, muldiv_left) << p.what << ", room " << room;
            EXPECT_EQ(0, std::memcmp(after.gpr, cpu.gpr, sizeof cpu.gpr)) << p.what;
            expect_same_hilo_and_loads(after, cpu, p.what.c_str());
        }
        for (uint32_t a = kCode; a < end; a += 4) psx_host_write_word(a, 0);
    }
}

// A store function replaced for one width (a watch or a shadow wraps it) once the interpreter has
// remembered and planned a loop's blocks sees every store of that width on the loop's next run,
// whatever other widths the same block stores with the runtime's own functions, in its straight
// steps or in its branch's delay slot.
void (*s_replaced_forward)(uint32_t, uint32_t) = nullptr;
uint32_t s_replaced_calls = 0;
// One function serves all three widths, since the store pointers share this signature. It passes
// the store on, so memory ends up as it would without the replacement and only the count is added.
void replaced_store(uint32_t addr, uint32_t value) {
    ++s_replaced_calls;
    s_replaced_forward(addr, value);
}

TEST_F(StraightRuns, StoresOfAReplacedWidthGoThroughItsFunction) {
    // Enough passes for the loop's blocks to be remembered and planned within the first run,
    // before the function is replaced.
    constexpr uint32_t kPasses = 12;
    enum Width { kByte, kHalf, kWord };
    const struct {
        const char* what;
        Width replaced;
        std::vector<uint32_t> body;  // stored each pass, before the loop's count and branch
        uint32_t slot;               // the branch's delay slot
        uint32_t per_pass;           // stores of the replaced width a pass
    } cases[] = {
        {"a byte among words", kByte, {sw(T0, 0, A0), sb(T0, 4, A0), sw(T0, 8, A0)}, nop(), 1},
        {"a halfword among words", kHalf, {sw(T0, 0, A0), sh(T0, 4, A0)}, nop(), 1},
        {"a word among halfwords and bytes", kWord, {sh(T0, 0, A0), sw(T0, 4, A0), sb(T0, 8, A0)}, nop(), 1},
        {"bytes alone", kByte, {sb(T0, 0, A0), sb(T0, 1, A0)}, nop(), 2},
        {"a byte in the delay slot after words", kByte, {sw(T0, 0, A0), sw(T0, 4, A0)}, sb(T0, 8, A0), 1},
        {"a halfword in the delay slot after a byte", kHalf, {sb(T0, 0, A0)}, sh(T0, 4, A0), 1},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> code = {addiu(T0, 0, kPasses)};
        code.insert(code.end(), c.body.begin(), c.body.end());
        // The count goes from the slot back to word 1, past the setup of T0: with three body words
        // the slot is word 6 and the branch -5. The final addition is outside the loop.
        code.insert(code.end(), {addiu(T0, T0, -1), bne(T0, 0, -int32_t(c.body.size()) - 2), c.slot, addu(T1, T0, T0)});
        uint32_t end = kCode;
        for (uint32_t w : code) end = put(end, {w});
        cpu.gpr[A0] = kData;
        dirty_ram_interp_bitmaps_reset();
        g_psx_console_bus = PsxConsoleBus{};
        const CPUState start = cpu;
        // The first run uses the runtime's own store functions and is there to get the blocks
        // remembered. The bitmaps are not reset between it and the second run, since that might
        // drop the very blocks under test.
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << c.what;
        // Has to come before the function is replaced: the copy includes the store pointers, so
        // assigning it later would put the original back and nothing would be counted.
        cpu = start;
        // A reference to the pointer inside cpu, so the assignment below changes what the
        // interpreter calls and not a local copy.
        auto& fn = c.replaced == kByte ? cpu.write_byte : c.replaced == kHalf ? cpu.write_half : cpu.write_word;
        s_replaced_forward = fn;
        s_replaced_calls = 0;
        fn = replaced_store;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << c.what;
        // Put back before the next case. Otherwise its start would already hold replaced_store,
        // and a case of the same width would make the function forward to itself without end.
        fn = s_replaced_forward;
        EXPECT_EQ(cpu.pc, end) << c.what;
        // Every pass counts, the first included: 12 for one store a pass, 24 for the case of two
        // bytes.
        EXPECT_EQ(s_replaced_calls, kPasses * c.per_pass) << c.what;
        for (uint32_t a = kCode; a < end; a += 4) psx_host_write_word(a, 0);
    }
}

// A loop's stores run on remembered charges through its plan from the third pass on. A store that
// falls off its alignment on the fourth leaves the plan for the full store path, which raises the
// address error at its own word and writes nothing; aligned, the loop runs to its end. Each store
// before wrote its bytes, and the debugger's note names the last store made.
TEST_F(StraightRuns, APlannedStoreOffItsAlignmentRaisesItsAddressError) {
    const struct {
        const char* what;
        uint32_t store;    // stores T1 at A2: A0 while T0 > 5, A0 + off after
        uint32_t off;      // how far off its alignment
        // Memory is zeroed first, so a halfword store leaves 0x3344 in the low half and zeros
        // above it.
        uint32_t written;  // the word at A0 after the aligned stores
    } cases[] = {
        {"a word store two bytes off", sw(T1, 0, A2), 2, 0x11223344u},
        {"a halfword store a byte off", sh(T1, 0, A2), 1, 0x3344u},
        {"a word store that stays aligned", sw(T1, 0, A2), 0, 0x11223344u},
    };
    for (const auto& c : cases) {
        const CPUState start = cpu;
        for (uint32_t i = 0; i < 4; ++i) psx_host_write_word(kData + 4 * i, 0);
        // The setup of T0 is word 0 at kCode and the loop starts one word later, so the addresses
        // checked below are given from loop: the store under test is its fifth word, loop + 16,
        // and the byte store after it loop + 20.
        const uint32_t loop = put(kCode, {addiu(T0, 0, 8)});
        // The address is worked out without a branch, so each pass runs the same block. T0 goes 8,
        // 7, 6 and SLTIU gives 0, leaving A2 at A0. At 5 it gives 1, the subtraction turns that
        // into all ones, ANDI keeps just off, and A2 becomes A0 + off on the fourth pass.
        const uint32_t end = put(loop, {sltiu(A2, T0, 6), subu(A2, 0, A2), andi(A2, A2, c.off), addu(A2, A2, A0),
                                        c.store, sb(T1, 8, A0), addiu(T0, T0, -1), bne(T0, 0, -8), nop()});
        cpu.gpr[A0] = kData;
        cpu.gpr[T1] = 0x11223344u;
        dirty_ram_interp_bitmaps_reset();
        g_psx_console_bus = PsxConsoleBus{};
        // The dispatcher returns 1 when the program leaves through an exception as well, so the PC
        // tells the two endings apart.
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << c.what;
        if (c.off) {
            // The general exception vector. EPC names the store itself because it is not in a
            // delay slot, and the cause field, bits 6 to 2, holds 5, an address error on a store.
            EXPECT_EQ(cpu.pc, 0x80000080u) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_EPC], loop + 16) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x7Cu, 5u << 2) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_BADVADDR], kData + c.off) << c.what;
            // Still 5: the exception came before the fourth pass counted down, so nothing behind
            // the store ran.
            EXPECT_EQ(cpu.gpr[T0], 5u) << c.what;
        } else {
            EXPECT_EQ(cpu.pc, end) << c.what;
            EXPECT_EQ(cpu.gpr[T0], 0u) << c.what;
        }
        uint32_t words[3] = {};
        // Read after the run to show what reached memory: the aligned stores at A0, nothing in the
        // next word, and the low byte 0x44 of T1 at A0 + 8.
        for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(psx_peek_word(kData + 4 * i, &words[i]), 1);
        EXPECT_EQ(words[0], c.written) << c.what;
        EXPECT_EQ(words[1], 0u) << c.what;
        EXPECT_EQ(words[2], 0x44u) << c.what;
        // The note is expected to move to the failing store too, loop + 16, although it wrote
        // nothing. In the aligned case the last store is the byte store at loop + 20.
        EXPECT_EQ(g_debug_last_store_pc, c.off ? loop + 16 : loop + 20) << c.what;
        for (uint32_t a = kCode; a < end; a += 4) psx_host_write_word(a, 0);
        // Takes back what the exception changed in the coprocessor registers, so the next case
        // starts as this one did.
        cpu = start;
    }
}

// A loop's block runs on remembered charges through its plan from its third pass on, its delay slot
// on the block's own path while that slot's load or store stays aligned. A slot that falls off its
// alignment on the fourth pass leaves that path for the general step, which raises the address error
// as the branch's delay slot's: EPC at the branch, BD set, nothing stored. The loop's blocks differ
// in what they hold beside the slot: nothing, stores, a GTE step.
TEST_F(StraightRuns, ADelaySlotOffItsAlignmentRaisesItsAddressErrorAtTheBranch) {
    const struct {
        const char* what;
        // Each kind of content puts the block on a different plan, while the slot stays the same
        // kind of step; the loop's length changes with it, so the branch count and EPC are
        // computed and not written out.
        std::vector<uint32_t> body;  // the block's steps between its address work and its count
        uint32_t slot;               // loads into T2 or stores T1 at A2: A0 while T0 > 5, A0 + off after
        uint32_t off;                // how far off its alignment
        // The aligned case raises nothing, so its 0 is not compared.
        uint32_t code;               // the exception's code: 4 a load's, 5 a store's
        uint32_t written;            // the word at A0 after the aligned passes
    } cases[] = {
        {"a word load two bytes off", {}, lw(T2, 0, A2), 2, 4, 0},
        {"a halfword load a byte off", {}, lh(T2, 0, A2), 1, 4, 0},
        {"a word store two bytes off, after a store", {sb(T1, 8, A0)}, sw(T1, 0, A2), 2, 5, 0x11223344u},
        {"a halfword store a byte off", {}, sh(T1, 0, A2), 1, 5, 0x3344u},
        {"a halfword load a byte off, after a GTE step", {mtc2(T1, 0)}, lh(T2, 0, A2), 1, 4, 0},
        {"a word load that stays aligned", {}, lw(T2, 0, A2), 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CPUState start = cpu;
        for (uint32_t i = 0; i < 4; ++i) psx_host_write_word(kData + 4 * i, 0);
        const uint32_t loop = put(kCode, {addiu(T0, 0, 8)});
        // The same address work as in the test above: A2 is A0 while T0 is 8, 7 and 6, and A0 +
        // off when it reaches 5.
        std::vector<uint32_t> code = {sltiu(A2, T0, 6), subu(A2, 0, A2), andi(A2, A2, c.off), addu(A2, A2, A0)};
        code.insert(code.end(), c.body.begin(), c.body.end());
        code.push_back(addiu(T0, T0, -1));
        // Taken before the branch is appended, so the size is the branch's own position: five
        // words with an empty body, which puts it at loop + 20.
        const uint32_t branch = loop + 4 * uint32_t(code.size());
        // The size in the count is read before the insertion happens. With five words in front the
        // branch gets -6, and its slot, the seventh word, less six is the loop's first word.
        code.insert(code.end(), {bne(T0, 0, -int32_t(code.size()) - 1), c.slot, addu(T3, T2, T2)});
        uint32_t end = loop;
        for (uint32_t w : code) end = put(end, {w});
        cpu.gpr[A0] = kData;
        cpu.gpr[T1] = 0x11223344u;
        cpu.cop0[COP0_SR] |= 0x40000000u;  // the GTE usable
        dirty_ram_interp_bitmaps_reset();
        g_psx_console_bus = PsxConsoleBus{};
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, end), 1) << c.what;
        if (c.off) {
            // The exception enters at the same vector as a store outside a slot would; what
            // differs is EPC and the BD bit. Returning to the slot alone would lose the branch, so
            // EPC names the branch and both run again.
            EXPECT_EQ(cpu.pc, 0x80000080u) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_EPC], branch) << c.what;
            // The mask keeps bit 31, BD, and the code field, so a store gives 0x80000014 and a
            // load 0x80000010. Pending interrupt bits are left out.
            EXPECT_EQ(cpu.cop0[COP0_CAUSE] & 0x8000007Cu, 0x80000000u | c.code << 2) << c.what;
            EXPECT_EQ(cpu.cop0[COP0_BADVADDR], kData + c.off) << c.what;
            // One less than in the test above, since the countdown comes before the branch here
            // and the fourth pass has already taken 5 to 4.
            EXPECT_EQ(cpu.gpr[T0], 4u) << c.what;
        } else {
            EXPECT_EQ(cpu.pc, end) << c.what;
            EXPECT_EQ(cpu.gpr[T0], 0u) << c.what;
        }
        uint32_t word = 0;
        // Zero in the load cases, and in the store cases what the three aligned passes wrote: the
        // failing slot adds nothing.
        ASSERT_EQ(psx_peek_word(kData, &word), 1);
        EXPECT_EQ(word, c.written) << c.what;
        // Removes this case's code, as the next one may be shorter and ends at another address.
        for (uint32_t a = kCode; a < end; a += 4) psx_host_write_word(a, 0);
        cpu = start;
    }
}

}  // namespace
