// Instruction parity: each case's guest code runs once in the interpreter and once as a shard
// built by shardc (with gcc and with tcc), from the same CPU state, RAM and instruction cache, and
// must leave the same registers, COP0, GTE registers, continuation PC, pending load and RAM; in
// timing mode also the same load credits, multiply unit, GTE busy time and elapsed cycles,
// instruction-cache refills included when the cache model is on (the executable runs both ways).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "psx/bios.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/device_table.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/draw_distance.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/machine.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/mod_immediate.h"
#include "psx/precise_slicing.h"
#include "psx/vsync_query_hle.h"
#include "shardc_fixture.h"
#include "tests/runtime/cpu/cpu_fixture.h"

namespace {

using namespace mips;
using Hook = shardc::TitleHook;

#ifndef SHARDC_PARITY_ICACHE
#define SHARDC_PARITY_ICACHE 0
#endif

constexpr uint32_t kBase = 0x80020000u;  // case i at kBase + i * kStride
constexpr uint32_t kStride = 0x100u;
constexpr uint32_t kEnd = 0x80030000u;   // where every case returns to
constexpr uint32_t kData = 0x80040000u;
constexpr uint32_t kDataBytes = 0x80u;

constexpr uint32_t nop = 0;
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return R(0, 0, rt, rd, sa); }
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) { return R(2, 0, rt, rd, sa); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return R(3, 0, rt, rd, sa); }
constexpr uint32_t sllv(uint32_t rd, uint32_t rt, uint32_t rs) { return R(4, rs, rt, rd); }
constexpr uint32_t srlv(uint32_t rd, uint32_t rt, uint32_t rs) { return R(6, rs, rt, rd); }
constexpr uint32_t srav(uint32_t rd, uint32_t rt, uint32_t rs) { return R(7, rs, rt, rd); }
constexpr uint32_t jr(uint32_t rs) { return R(8, rs, 0, 0); }
constexpr uint32_t jalr(uint32_t rs, uint32_t rd = RA) { return R(9, rs, 0, rd); }
constexpr uint32_t mfhi(uint32_t rd) { return R(16, 0, 0, rd); }
constexpr uint32_t mthi(uint32_t rs) { return R(17, rs, 0, 0); }
constexpr uint32_t mflo(uint32_t rd) { return R(18, 0, 0, rd); }
constexpr uint32_t mtlo(uint32_t rs) { return R(19, rs, 0, 0); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return R(24, rs, rt, 0); }
constexpr uint32_t multu(uint32_t rs, uint32_t rt) { return R(25, rs, rt, 0); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return R(26, rs, rt, 0); }
constexpr uint32_t divu(uint32_t rs, uint32_t rt) { return R(27, rs, rt, 0); }
constexpr uint32_t add(uint32_t d, uint32_t s, uint32_t t) { return R(32, s, t, d); }
constexpr uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return R(33, s, t, d); }
constexpr uint32_t sub(uint32_t d, uint32_t s, uint32_t t) { return R(34, s, t, d); }
constexpr uint32_t subu(uint32_t d, uint32_t s, uint32_t t) { return R(35, s, t, d); }
constexpr uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return R(36, s, t, d); }
constexpr uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return R(37, s, t, d); }
constexpr uint32_t xor_(uint32_t d, uint32_t s, uint32_t t) { return R(38, s, t, d); }
constexpr uint32_t nor(uint32_t d, uint32_t s, uint32_t t) { return R(39, s, t, d); }
constexpr uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return R(42, s, t, d); }
constexpr uint32_t sltu(uint32_t d, uint32_t s, uint32_t t) { return R(43, s, t, d); }
constexpr uint32_t bltz(uint32_t rs, int off) { return I(1, rs, 0, uint32_t(off)); }
constexpr uint32_t bgez(uint32_t rs, int off) { return I(1, rs, 1, uint32_t(off)); }
constexpr uint32_t bltzal(uint32_t rs, int off) { return I(1, rs, 16, uint32_t(off)); }
constexpr uint32_t bgezal(uint32_t rs, int off) { return I(1, rs, 17, uint32_t(off)); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t beq(uint32_t s, uint32_t t, int off) { return I(4, s, t, uint32_t(off)); }
constexpr uint32_t bne(uint32_t s, uint32_t t, int off) { return I(5, s, t, uint32_t(off)); }
constexpr uint32_t blez(uint32_t s, int off) { return I(6, s, 0, uint32_t(off)); }
constexpr uint32_t bgtz(uint32_t s, int off) { return I(7, s, 0, uint32_t(off)); }
constexpr uint32_t addi(uint32_t t, uint32_t s, uint32_t imm) { return I(8, s, t, imm); }
constexpr uint32_t addiu(uint32_t t, uint32_t s, uint32_t imm) { return I(9, s, t, imm); }
constexpr uint32_t slti(uint32_t t, uint32_t s, uint32_t imm) { return I(10, s, t, imm); }
constexpr uint32_t sltiu(uint32_t t, uint32_t s, uint32_t imm) { return I(11, s, t, imm); }
constexpr uint32_t andi(uint32_t t, uint32_t s, uint32_t imm) { return I(12, s, t, imm); }
constexpr uint32_t ori(uint32_t t, uint32_t s, uint32_t imm) { return I(13, s, t, imm); }
constexpr uint32_t xori(uint32_t t, uint32_t s, uint32_t imm) { return I(14, s, t, imm); }
constexpr uint32_t lui(uint32_t t, uint32_t imm) { return I(15, 0, t, imm); }
constexpr uint32_t mfc0(uint32_t t, uint32_t d) { return 16u << 26 | t << 16 | d << 11; }
constexpr uint32_t mtc0(uint32_t t, uint32_t d) { return 16u << 26 | 4u << 21 | t << 16 | d << 11; }
constexpr uint32_t mfc2(uint32_t t, uint32_t d) { return 18u << 26 | t << 16 | d << 11; }
constexpr uint32_t cfc2(uint32_t t, uint32_t d) { return 18u << 26 | 2u << 21 | t << 16 | d << 11; }
constexpr uint32_t mtc2(uint32_t t, uint32_t d) { return 18u << 26 | 4u << 21 | t << 16 | d << 11; }
constexpr uint32_t ctc2(uint32_t t, uint32_t d) { return 18u << 26 | 6u << 21 | t << 16 | d << 11; }
constexpr uint32_t lb(uint32_t t, uint32_t o, uint32_t s) { return I(32, s, t, o); }
constexpr uint32_t lh(uint32_t t, uint32_t o, uint32_t s) { return I(33, s, t, o); }
constexpr uint32_t lwl(uint32_t t, uint32_t o, uint32_t s) { return I(34, s, t, o); }
constexpr uint32_t lw(uint32_t t, uint32_t o, uint32_t s) { return I(35, s, t, o); }
constexpr uint32_t lbu(uint32_t t, uint32_t o, uint32_t s) { return I(36, s, t, o); }
constexpr uint32_t lhu(uint32_t t, uint32_t o, uint32_t s) { return I(37, s, t, o); }
constexpr uint32_t lwr(uint32_t t, uint32_t o, uint32_t s) { return I(38, s, t, o); }
constexpr uint32_t sb(uint32_t t, uint32_t o, uint32_t s) { return I(40, s, t, o); }
constexpr uint32_t sh(uint32_t t, uint32_t o, uint32_t s) { return I(41, s, t, o); }
constexpr uint32_t swl(uint32_t t, uint32_t o, uint32_t s) { return I(42, s, t, o); }
constexpr uint32_t sw(uint32_t t, uint32_t o, uint32_t s) { return I(43, s, t, o); }
constexpr uint32_t swr(uint32_t t, uint32_t o, uint32_t s) { return I(46, s, t, o); }
constexpr uint32_t lwc2(uint32_t t, uint32_t o, uint32_t s) { return I(50, s, t, o); }

constexpr uint32_t hi16(uint32_t v) { return v >> 16; }
constexpr uint32_t lo16(uint32_t v) { return v & 0xFFFF; }

struct Case {
    const char* what;
    std::vector<uint32_t> words;  // "jr ra; nop" is appended unless the case ends itself
    bool ends_itself = false;
};

uint32_t at(size_t index, uint32_t word_offset = 0) { return kBase + uint32_t(index) * kStride + word_offset * 4; }

// Case indexes of the cases whose code refers to its own addresses.
enum : size_t { kJalCase = 17, kJalrCase = 18, kJumpTableCase = 19, kCop2Case = 21, kEvictCase = 27 };
// The callee of the eviction case, outside every case and at the cache index of its first line.
uint32_t evicting_callee();

std::vector<Case> cases() {
    std::vector<Case> c = {
        {"register ALU and shifts",
         {lui(T0, 0x8000), ori(T0, T0, 0x1234), addiu(T1, ZERO, 0xFFF9), addu(T2, T0, T1), subu(T3, T1, T0),
          and_(T4, T0, T1), or_(T5, T0, T1), xor_(T6, T0, T1), nor(T7, T0, T1), slt(S0, T1, T0), sltu(S1, T1, T0),
          sll(S2, T0, 3), srl(S3, T1, 4), sra(S4, T1, 4), sllv(S5, T0, T1), srlv(S6, T1, T1), srav(S7, T1, T0),
          addu(ZERO, T0, T1)}},
        {"immediate ALU",
         {addiu(T0, ZERO, 0x8001), slti(T1, T0, 0xFFFF), sltiu(T2, T0, 0xFFFF), andi(T3, T0, 0xF0F0),
          ori(T4, T0, 0x0F0F), xori(T5, T0, 0xFFFF), lui(T6, 0xABCD), sltiu(T7, ZERO, 1), addiu(ZERO, T0, 1)}},
        {"ADD, ADDI and SUB that do not overflow, and an ADD into a pending load",
         {lui(T0, 0x3FFF), ori(T0, T0, 0xFFFF), add(T2, T0, T0), addi(T3, T0, 1), lui(T4, 0x1000), sub(T5, T0, T4),
          lw(T1, 0, A0), add(T1, T0, T0), nop}},
        {"LW r2 then ADDIU r2,r0,5 leaves 5", {lw(V0, 0, A0), addiu(V0, ZERO, 5), nop}},
        {"the load delay slot sees the old value",
         {addiu(V0, ZERO, 1), lw(V0, 0, A0), addu(V1, V0, ZERO), addu(T0, V0, ZERO)}},
        {"LWL into a pending load", {lw(V0, 0, A0), lwl(V0, 5, A0), nop, lw(V1, 8, A0), lwr(V1, 13, A0), nop}},
        {"unaligned word through LWR and LWL", {lwr(T0, 1, A0), lwl(T0, 4, A0), lwl(T1, 10, A0), lwr(T1, 7, A0), nop}},
        {"byte and half loads extend their sign",
         {lb(T0, 3, A0), lbu(T1, 3, A0), lh(T2, 2, A0), lhu(T3, 2, A0), lb(ZERO, 1, A0), nop}},
        {"SWL and SWR at all four alignments",
         {lui(T0, 0x1122), ori(T0, T0, 0x3344), swl(T0, 0, A0), swl(T0, 5, A0), swl(T0, 10, A0), swl(T0, 15, A0),
          swr(T0, 16, A0), swr(T0, 21, A0), swr(T0, 26, A0), swr(T0, 31, A0)}},
        {"byte, half and word stores", {addiu(T0, ZERO, 0xF00D), sb(T0, 33, A0), sh(T0, 34, A0), sw(T0, 36, A0)}},
        {"LH from an odd address is an address error", {addiu(T0, ZERO, 3), lh(T1, 1, A0), addiu(T2, ZERO, 4)}},
        {"an unaligned SW in a delay slot is an address error of the branch",
         {lw(T3, 0, A0), beq(ZERO, ZERO, 3), sw(T3, 2, A0), nop, nop, nop}},
        {"multiply and divide, with division by zero and the one overflow",
         {addiu(T0, ZERO, 0xFFFB), mult(T0, T0), mfhi(S0), mflo(S1), multu(T0, T0), mfhi(S2), mflo(S3),
          div(T0, ZERO), mflo(S4), mfhi(S5), lui(T1, 0x8000), addiu(T2, ZERO, 0xFFFF), div(T1, T2), mflo(S6),
          mfhi(S7), divu(T0, ZERO), mflo(T3), mfhi(T4), addiu(T5, ZERO, 0xFFF9), addiu(T6, ZERO, 2), div(T5, T6),
          mflo(T7), mfhi(T8), mthi(T0), mtlo(T1), divu(T0, T6), mflo(V0), mfhi(V1)}},
        {"a counting loop",
         {addiu(T0, ZERO, 5), addiu(T1, T1, 3), addiu(T0, T0, 0xFFFF), bne(T0, ZERO, -3), addu(T2, T2, T1), nop}},
        {"BLTZAL not taken still writes r31",
         {or_(T9, RA, ZERO), addiu(T0, ZERO, 1), bltzal(T0, 10), addiu(T1, ZERO, 2), or_(S0, RA, ZERO),
          bgezal(T0, 2), nop, addiu(T2, ZERO, 9), or_(S1, RA, ZERO), jr(T9), nop},
         true},
        {"conditional branches taken and not taken",
         {addiu(T0, ZERO, 0xFFFF), bltz(T0, 2), addiu(S0, ZERO, 1), addiu(S0, S0, 16), bgez(T0, 2), addiu(S1, ZERO, 1),
          addiu(S1, S1, 16), blez(ZERO, 2), addiu(S2, ZERO, 1), addiu(S2, S2, 16), bgtz(T0, 2), addiu(S3, ZERO, 1),
          addiu(S3, S3, 16), beq(T0, ZERO, 2), addiu(S4, ZERO, 1), addiu(S4, S4, 16)}},
        {"J inside the function", {j(0), addiu(T0, ZERO, 1), addiu(T1, ZERO, 2), addiu(T2, ZERO, 3)}},
        {"JAL with a load in its delay slot, across the call", {}},
        {"JALR through a function pointer", {}},
        {"a computed jump leaves the function",
         {lui(T0, hi16(kEnd)), ori(T0, T0, lo16(kEnd)), jr(T0), addiu(T1, ZERO, 9)},
         true},
        {"MFC0 is delayed, MTC0 writes COP0",
         {addiu(T0, ZERO, 0x1234), mtc0(T0, 3), mfc0(V0, 3), addu(V1, V0, ZERO), nop, mfc0(T1, 12), addu(T2, T1, ZERO),
          mtc0(T1, 12)}},
        {"COP2 moves, delayed while COP2 is usable",
         {lui(T0, 0x4000), mtc0(T0, 12), addiu(T1, ZERO, 0x1357), mtc2(T1, 0), ctc2(T1, 0), mfc2(V0, 0),
          addu(V1, V0, ZERO), cfc2(T2, 0), nop}},
        {"a load in the JR delay slot reaches its register when the block ends", {addiu(T0, ZERO, 1), jr(RA), lw(T0, 0, A0)}, true},
        {"an unaligned JR target is an address error", {addiu(T0, ZERO, 0x1002), jr(T0), nop}, true},
        {"load credits: loads back to back, into the same register, and an overlap ended early",
         {lw(T0, 0, A0), lw(T1, 4, A0), lw(T1, 8, A0), lhu(T2, 2, A0), lb(T3, 5, A0), nop, nop, addu(T4, T1, T1),
          nop, nop, nop, nop, nop, nop, lw(T5, 12, A0), addiu(T6, ZERO, 1), addiu(T7, ZERO, 2), addu(S0, T5, T6), nop}},
        {"a COP0 read is a load without credit", {lw(T0, 0, A0), mfc0(T1, 12), nop, nop, addu(T2, T0, T1), nop}},
        // Cache lines are four words: a loop entered mid-line that crosses a line start, with a
        // store inside, then straight code across lines.
        {"a loop across a cache line start, and straight code across lines",
         {nop, nop, addiu(T0, ZERO, 3), addiu(T1, T1, 1), sw(T1, 40, A0), addiu(T0, T0, 0xFFFF), bne(T0, ZERO, -4),
          lw(T2, 40, A0), nop, nop, nop, nop, nop, addu(T3, T2, T2)}},
        {"a callee 4 KiB away evicts the caller's cache line before the call returns mid-line", {}},
        {"an ADD that overflows traps and writes nothing, its pending load committed",
         {lui(T0, 0x7FFF), ori(T0, T0, 0xFFFF), lw(T1, 0, A0), add(T1, T0, T0), nop}},
        {"an ADDI that overflows in a delay slot traps as its branch",
         {lui(T0, 0x7FFF), ori(T0, T0, 0xFFFF), beq(ZERO, ZERO, 2), addi(T3, T0, 1), nop, nop}},
        {"a SUB that overflows traps", {lui(T4, 0x8000), addiu(T0, ZERO, 1), sub(T5, T4, T0)}},
        {"COP2 moves with COP2 unusable raise coprocessor 2 unusable",
         {mtc0(ZERO, 12), addiu(T1, ZERO, 0x1357), mtc2(T1, 0), nop}},
        {"a branch reads its operands before its delay slot writes them",
         {addiu(T0, ZERO, 0), beq(T0, ZERO, 2), addiu(T0, ZERO, 5), addiu(T1, ZERO, 1), bne(T0, T2, 2),
          addu(T2, T0, ZERO), addiu(T3, ZERO, 1), addiu(T4, ZERO, 2)}},
        // Two loads into one register leave the no-register slot a credit the loop after them, whose
        // head assumes it counted down, only counts down.
        {"a loop with a load entered while the no-register slot holds a credit",
         {addiu(T2, ZERO, 3), lw(T0, 0, A0), lw(T0, 4, A0), lw(T1, 8, A0), addiu(T2, T2, 0xFFFF), bne(T2, ZERO, -3),
          addu(T3, T1, T0), nop}},
        // Shards read RAM at KSEG0 addresses with one test; the same words at RAM's other addresses.
        {"loads from RAM's KSEG1 and KUSEG addresses",
         {lui(T0, 0xA004), lw(T1, 4, T0), lbu(T2, 1, T0), lui(T3, 0x0004), lh(T4, 2, T3), lw(T5, 8, T3),
          addiu(T6, T0, 0x10), lw(T7, 0, T6), nop}},
        {"BGEZAL in the delay slot of LW ra: the link wins over the load",
         {or_(T9, RA, ZERO), lw(RA, 0, A0), bgezal(ZERO, 1), nop, or_(S0, RA, ZERO), jr(T9), nop},
         true},
        // DPCR takes the bus word whole: no merge with what it held.
        {"SWL and SWR to an on-die register",
         {lui(A1, 0x1F80), ori(A1, A1, 0x10F0), lw(S0, 0, A1), lui(T0, 0xAABB), ori(T0, T0, 0xCCDD), swl(T0, 0, A1),
          lw(T1, 0, A1), swr(T0, 1, A1), lw(T2, 0, A1), sw(S0, 0, A1), nop}},
        // Off RAM the console's bus reads only the bytes an LWL or LWR touches (the 8-bit ROM bus).
        {"LWL and LWR off RAM at several alignments",
         {lui(T0, 0xBFC0), lwl(T1, 1, T0), lwr(T1, 6, T0), lwl(T2, 11, T0), lwr(T2, 8, T0), addu(T3, T1, T2), nop}},
        {"LWC2 after a load and between stores, and a load behind the stores",
         {lui(T0, 0x4000), mtc0(T0, 12), lw(T1, 0, A0), lwc2(0, 4, A0), addu(T2, T1, T1), sw(T1, 40, A0),
          sw(T2, 44, A0), lwc2(1, 8, A0), sw(T1, 48, A0), lw(T3, 12, A0), lwc2(2, 16, A0), addiu(T4, ZERO, 1),
          addu(T5, T3, T4), nop}},
        // An interrupt handler's test of I_STAT against I_MASK: the console's bus hides a device
        // load's last cycles when the code after it reads the register before the next access.
        {"I/O loads back to back, the second into its own base register",
         {lui(V1, 0x1F80), lw(V0, 0x1070, V1), lw(V1, 0x1074, V1), nop, and_(V0, V0, V1), andi(V0, V0, 1), nop}},
        // A device load in a delay slot: the code after it is the branch's way, which reads the
        // register at once, not the word after the slot, which loads.
        {"an I/O load in a taken branch's delay slot, read at once where the branch goes",
         {lui(V1, 0x1F80), beq(ZERO, ZERO, 2), lw(V0, 0x1070, V1), lw(T1, 0, A0), nop, addu(T0, V0, V0), nop}},
    };
    // The J of "J inside the function" skips one word.
    c[16].words[0] = j(at(16, 2));
    // JAL to a callee further on in the same case; the callee reads the load still pending.
    c[kJalCase].words = {or_(S0, RA, ZERO), jal(at(kJalCase, 8)), lw(T0, 0, A0), addu(T1, T0, ZERO),
                         or_(RA, S0, ZERO), jr(RA), nop, nop,
                         addu(T2, T0, ZERO), addiu(T3, ZERO, 7), jr(RA), nop};
    c[kJalrCase].words = {or_(S0, RA, ZERO), lui(T9, hi16(at(kJalrCase, 8))), ori(T9, T9, lo16(at(kJalrCase, 8))),
                          jalr(T9), addiu(T4, ZERO, 1), or_(RA, S0, ZERO), jr(RA), nop,
                          addiu(T3, T4, 7), jr(RA), nop};
    c[kEvictCase].words = {or_(S0, RA, ZERO), jal(evicting_callee()), nop, addiu(T1, ZERO, 5), or_(RA, S0, ZERO),
                           jr(RA), nop};
    for (Case& k : c) {
        if (!k.ends_itself) k.words.insert(k.words.end(), {jr(RA), nop});
        if (k.words.size() * 4 > kStride) std::abort();
    }
    return c;
}

uint32_t evicting_callee() { return at(kEvictCase) + 0x1000u; }

// Calls made through the dispatcher run interpreted.
uint32_t interpret_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    dirty_ram_dispatch(cpu, pc, ret);
    if (cpu->pc == ret) cpu->pc = 0;
    return 1;
}
const PsxBiosBackend kInterpretingBackend = {nullptr, nullptr, interpret_call, nullptr, 0, nullptr, 0, nullptr};

struct State {
    uint32_t gpr[32], hi, lo, cop0[32], pc, pend_reg, pend_value, pend_age;
    std::vector<uint32_t> data;
    // Compared only when the shard mirrors the interpreter's timing.
    bool timing = false;
    uint8_t credit[33];
    uint32_t credit_reg, prev_reg, last_reg, last_credit;
    uint64_t muldiv_busy, gte_busy, cycles, stores;
    uint64_t queue_drains, load_ends;  // the console's bus, cycles from now
    uint32_t gte[64];                  // data registers, then control registers
};

std::string differences(const State& a, const State& b) {
    std::string out;
    auto cmp = [&](const std::string& name, uint32_t x, uint32_t y) {
        if (x == y) return;
        char line[96];
        std::snprintf(line, sizeof line, "  %s: interpreter 0x%08X, native 0x%08X\n", name.c_str(), x, y);
        out += line;
    };
    for (int i = 0; i < 32; ++i) cmp("r" + std::to_string(i), a.gpr[i], b.gpr[i]);
    for (int i = 0; i < 32; ++i) cmp("cop0 " + std::to_string(i), a.cop0[i], b.cop0[i]);
    cmp("hi", a.hi, b.hi);
    cmp("lo", a.lo, b.lo);
    cmp("pc", a.pc, b.pc);
    cmp("ld_pend_reg", a.pend_reg, b.pend_reg);
    cmp("ld_pend_value", a.pend_value, b.pend_value);
    cmp("ld_pend_age", a.pend_age, b.pend_age);
    for (size_t i = 0; i < a.data.size(); ++i) cmp("RAM word " + std::to_string(i), a.data[i], b.data[i]);
    for (int i = 0; i < 64; ++i) cmp((i < 32 ? "GTE data " : "GTE control ") + std::to_string(i & 31), a.gte[i], b.gte[i]);
    if (!a.timing) return out;
    for (int i = 0; i < 33; ++i) cmp("load_credit " + std::to_string(i), a.credit[i], b.credit[i]);
    cmp("load_credit_reg", a.credit_reg, b.credit_reg);
    cmp("load_prev_reg", a.prev_reg, b.prev_reg);
    cmp("load_last_reg", a.last_reg, b.last_reg);
    cmp("load_last_credit", a.last_credit, b.last_credit);
    cmp("multiply unit busy", uint32_t(a.muldiv_busy), uint32_t(b.muldiv_busy));
    cmp("GTE busy", uint32_t(a.gte_busy), uint32_t(b.gte_busy));
    cmp("cycles", uint32_t(a.cycles), uint32_t(b.cycles));
    cmp("stores counted", uint32_t(a.stores), uint32_t(b.stores));
    cmp("write queue drains in", uint32_t(a.queue_drains), uint32_t(b.queue_drains));
    cmp("last bus load ends", uint32_t(a.load_ends), uint32_t(b.load_ends));
    return out;
}

struct Build {
    const char* compiler;
    bool timing;
};
void PrintTo(const Build& b, std::ostream* os) { *os << b.compiler << (b.timing ? " with timing" : ""); }

class ShardcParity : public CpuFixture, public ::testing::WithParamInterface<Build> {
protected:
    void SetUp() override {
        CpuFixture::SetUp();
        ASSERT_EQ(psx_icache_enabled(), SHARDC_PARITY_ICACHE) << "PSX_ICACHE does not match the executable";
        saved_backend_ = psx_bios_active;
        psx_bios_active = &kInterpretingBackend;
    }
    void TearDown() override {
        psx_bios_active = saved_backend_;
        CpuFixture::TearDown();
    }

    void prepare() {
        psx_cpu_state_init(&cpu);
        for (uint32_t r = 1; r < 32; ++r) cpu.gpr[r] = 0x01010101u * r;
        cpu.gpr[A0] = kData;
        cpu.gpr[SP] = 0x801FFF00u;
        cpu.gpr[RA] = kEnd;
        for (uint32_t i = 0; i < kDataBytes; i += 4) psx_host_write_word(kData + i, 0x8F7E6D5Cu ^ (i * 0x01030507u));
        g_psx_call_bail = 0;
        // Both runs start from the same, empty, instruction cache.
        psx_icache_reset();
        // ... and an idle bus: no write queued, no load's tail, no chopped transfer's windows.
        g_psx_console_bus = PsxConsoleBus{};
        g_dma_chop_bus = DmaChopBus{};
        start_ = psx_get_cycle_count();
        stores_ = g_guest_store_count;
    }

    State snapshot() const {
        State s;
        s.timing = GetParam().timing;
        std::memcpy(s.credit, cpu.load_credit, sizeof s.credit);
        s.credit_reg = cpu.load_credit_reg;
        s.prev_reg = cpu.load_prev_reg;
        s.last_reg = cpu.load_last_reg;
        s.last_credit = uint32_t(cpu.load_last_credit);
        const uint64_t now = psx_get_cycle_count();
        s.muldiv_busy = cpu.muldiv_busy_until > now ? cpu.muldiv_busy_until - now : 0;
        s.gte_busy = cpu.gte_busy_until > now ? cpu.gte_busy_until - now : 0;
        gte_registers_to_words(&cpu, s.gte, s.gte + 32);
        s.cycles = now - start_;
        s.stores = g_guest_store_count - stores_;
        const PsxConsoleBus& bus = g_psx_console_bus;
        s.queue_drains = bus.drained_at > now ? bus.drained_at - now : 0;
        s.load_ends = bus.load_end ? now - bus.load_end : 0;
        std::memcpy(s.gpr, cpu.gpr, sizeof s.gpr);
        std::memcpy(s.cop0, cpu.cop0, sizeof s.cop0);
        s.hi = cpu.hi;
        s.lo = cpu.lo;
        s.pc = cpu.pc;
        s.pend_reg = cpu.ld_pend_reg;
        s.pend_value = cpu.ld_pend_value;
        s.pend_age = cpu.ld_pend_age;
        for (uint32_t i = 0; i < kDataBytes; i += 4) s.data.push_back(psx_read_word(kData + i));
        return s;
    }

    // Every case in one window, placed in RAM, and the shard built from it.
    void build_all(const std::vector<Case>& all, shardctest::LoadedShard* shard) {
        std::vector<uint32_t> words, seeds;
        for (size_t i = 0; i < all.size(); ++i) {
            words.resize(i * kStride / 4, 0);
            words.insert(words.end(), all[i].words.begin(), all[i].words.end());
            seeds.push_back(at(i));
        }
        // Only the words of the cases count as executed; the gaps between them do not.
        shardc::CaptureWindow window = shardctest::window_of(kBase, words, seeds);
        for (size_t k = 0; k < words.size(); ++k) {
            const size_t index = k * 4 / kStride, offset = k - index * kStride / 4;
            window.executed[k] = offset < all[index].words.size();
        }
        put(kBase, {});
        for (size_t k = 0; k < words.size(); ++k) psx_host_write_word(kBase + uint32_t(k) * 4, words[k]);
        const uint32_t callee[] = {addiu(T2, ZERO, 7), jr(RA), nop};
        for (uint32_t k = 0; k < 3; ++k) psx_host_write_word(evicting_callee() + 4 * k, callee[k]);
        shardc::EmitOptions options;
        options.timing = GetParam().timing;
        ASSERT_EQ(shard->build(window, GetParam().compiler, options), "");
        EXPECT_EQ(shard->skipped(), "");
    }

    // The words placed at kBase and built into a shard entered at the seeds, with the build's timing.
    void build_words(const std::vector<uint32_t>& words, shardctest::LoadedShard* shard,
                     shardc::EmitOptions options = {}, const std::vector<uint32_t>& seeds = {kBase},
                     size_t split_words = shardc::kSplitWords) {
        for (size_t k = 0; k < words.size(); ++k) psx_host_write_word(kBase + uint32_t(k) * 4, words[k]);
        options.timing = GetParam().timing;
        ASSERT_EQ(shard->build(shardctest::window_of(kBase, words, seeds), GetParam().compiler, options, split_words),
                  "");
    }

    // From prepare()'s state and then `setup`, the state the interpreter leaves entering at pc.
    State interpret(uint32_t pc, const std::function<void()>& setup = {}) {
        prepare();
        if (setup) setup();
        dirty_ram_dispatch(&cpu, pc, kEnd);
        return snapshot();
    }

    // From the same start, one call of the shard's function for pc, its cycles handed to the clock.
    void run_native(const shardctest::LoadedShard& shard, shardctest::LoadedShard::Func func, uint32_t pc,
                    const std::function<void()>& setup = {}) {
        prepare();
        if (setup) setup();
        cpu.pc = pc;
        // As the loader calls it: the runtime may ask for the cycles the shard holds.
        void (*const saved_flush)() = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = shard.flush_hook();
        func(&cpu);
        g_overlay_flush_pending_cycles = saved_flush;
        shard.flush_cycles();
    }

    // From cpu's state, the shard's functions one after another as the dispatcher enters them, until
    // the pc reaches end or limit entries were made (counted in *entries).
    void run_parts(const shardctest::LoadedShard& shard, uint32_t end, int limit, int* entries = nullptr) {
        void (*const saved_flush)() = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = shard.flush_hook();
        int n = 0;
        for (; cpu.pc != end && n < limit; ++n) {
            const auto func = shard.function(cpu.pc);
            ASSERT_NE(func, nullptr) << std::hex << cpu.pc;
            func(&cpu);
            shard.flush_cycles();
        }
        g_overlay_flush_pending_cycles = saved_flush;
        if (entries) *entries = n;
    }

    // The interpreter's cycles from prepare()'s state and `setup`, entering at kBase, up to each of
    // three block ends.
    void reach_block_ends(const uint32_t (&ends)[3], const std::function<void()>& setup, uint64_t (&reach)[3]) {
        for (int k = 0; k < 3; ++k) {
            prepare();
            if (setup) setup();
            dirty_ram_dispatch(&cpu, kBase, ends[k]);
            ASSERT_EQ(cpu.pc, ends[k]);
            reach[k] = psx_get_cycle_count() - start_;
        }
    }

    // An interrupt made due on every cycle of the function at kBase, up to one past the last of its
    // three blocks' ends, is taken at the end of the block that cycle falls in, on the
    // interpreter's cycle, and the run leaves the interpreter's state.
    void expect_each_due_cycle_taken_at_its_blocks_end(const shardctest::LoadedShard& shard,
                                                       shardctest::LoadedShard::Func func, const uint32_t (&ends)[3],
                                                       const uint64_t (&reach)[3],
                                                       const std::function<void()>& setup = {},
                                                       bool may_poll_at_return = false);

    const PsxBiosBackend* saved_backend_ = nullptr;
    uint64_t start_ = 0, stores_ = 0;
};

TEST_P(ShardcParity, EveryCaseLeavesTheInterpretersState) {
    const std::vector<Case> all = cases();
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_all(all, &shard));
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].what);
        const auto func = shard.function(at(i));
        ASSERT_NE(func, nullptr);
        const State interpreted = interpret(at(i));
        run_native(shard, func, at(i));
        EXPECT_EQ(differences(interpreted, snapshot()), "");
    }
}

// A plain shard writes a RAM store itself only where the bus would do nothing more: a store into a
// page where code ran still clears the stored word's marks, store tracking still sees it, and with
// the cache isolated RAM keeps its word, all as the interpreter leaves them.
TEST_P(ShardcParity, StoresTheRuntimeWatchesTakeTheBus) {
    const std::vector<uint32_t> words = {addiu(T0, ZERO, 0x1234), sw(T0, 8, A0), jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t p = (kData + 8) & g_psx_ram_mask, page = p >> 12, word = p >> 2;
    const uint32_t page_bit = 1u << (page & 31), word_bit = 1u << (word & 31);
    struct Case {
        const char* what;
        std::function<void()> setup, undo;
        std::function<bool()> seen;  // what only the bus's path leaves
    } cases[] = {
        {"a page where code ran",
         [&] {
             g_dirty_ram_exec_page_bitmap[page >> 5] |= page_bit;
             g_dirty_ram_exec_pc_bitmap[word >> 5] |= word_bit;
             dirty_ram_forget_plain_word(word);  // as the interpreter's mark does
         },
         [&] {
             g_dirty_ram_exec_page_bitmap[page >> 5] &= ~page_bit;
             g_dirty_ram_exec_pc_bitmap[word >> 5] &= ~word_bit;
         },
         [&] { return (g_dirty_ram_exec_pc_bitmap[word >> 5] & word_bit) == 0; }},
        {"store tracking on",
         [] {
             g_psx_track_last_store = 1;
             g_guest_last_store_addr = 0;
         },
         [] { g_psx_track_last_store = 0; }, [] { return g_guest_last_store_addr == kData + 8; }},
        {"the cache isolated", [&] { cpu.cop0[12] |= 0x10000u; }, [] {},
         [] { return psx_read_word(kData + 8) != 0x1234u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const State interpreted = interpret(kBase, c.setup);
        EXPECT_TRUE(c.seen());
        c.undo();
        run_native(shard, func, kBase, c.setup);
        EXPECT_TRUE(c.seen());
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        c.undo();
    }
}

// The reference-timing profile arms the step-boundary hook, and under it MFC2 and CFC2 take one
// more step before their read: with no load credit outstanding, one cycle each. This build's
// interpreter never runs under that profile, so the shard is held to the interpreter's charges
// plus those two cycles, and to the interpreter's exactly once the hook is gone.
TEST_P(ShardcParity, UnderTheReferenceProfileGteReadsTakeAnExtraStep) {
    if (!GetParam().timing) GTEST_SKIP() << "only timing mode charges steps";
    const std::vector<Case> all = cases();
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_all(all, &shard));
    const auto func = shard.function(at(kCop2Case));
    ASSERT_NE(func, nullptr);
    State expected = interpret(at(kCop2Case));

    static int boundaries;
    boundaries = 0;
    g_psx_cpu_step_boundary_callback = [](CPUState*, uint32_t, uint64_t) { ++boundaries; };
    run_native(shard, func, at(kCop2Case));
    const State armed = snapshot();
    g_psx_cpu_step_boundary_callback = nullptr;
    EXPECT_GT(boundaries, 0);
    expected.cycles += 2;
    EXPECT_EQ(differences(expected, armed), "");

    run_native(shard, func, at(kCop2Case));
    expected.cycles -= 2;
    EXPECT_EQ(differences(expected, snapshot()), "");
}

// A resume point inside a loop is an entry of its own whose function holds the loop's lower words;
// it must start at its own word, not at the lowest one.
TEST_P(ShardcParity, AnEntryInsideALoopStartsAtItsOwnWord) {
    const std::vector<uint32_t> words = {addiu(T0, ZERO, 0), addiu(T0, T0, 1),  sltiu(T1, T0, 4),
                                         bne(T1, ZERO, -3),  addu(T2, T2, T0), jr(RA), nop};
    const uint32_t inside = kBase + 12;  // the BNE
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, {}, {kBase, inside}));
    const auto func = shard.function(inside);
    ASSERT_NE(func, nullptr);
    const State interpreted = interpret(inside);
    run_native(shard, func, inside);
    EXPECT_EQ(differences(interpreted, snapshot()), "");
}

// A function cut into parts leaves for the next part at each cut where the runtime hands over to
// none (here the loader holds no shard), and its parts run one after another, as the dispatcher runs
// them, leave the interpreter's state: a load whose delay slot is past a cut, a multiply whose result
// is read past one, and the loop's back-edge into an earlier part. A tight loop is never cut.
TEST_P(ShardcParity, AFunctionCutIntoPartsLeavesTheInterpretersState) {
    // The cuts fall at the second BEQ, which the MULT falls into, at the ADDIU and the JR, and at the
    // loop's head, which the back-edge reaches from another part.
    const std::vector<uint32_t> words = {beq(ZERO, ZERO, 1), addiu(T0, ZERO, 0), lw(T3, 0, A0),     mult(T3, T0),
                                         beq(T0, T9, 1),     lw(T5, 4, A0),      addu(T6, T6, T5),  mflo(T7),
                                         addiu(T0, T0, 1),   sltiu(T1, T0, 3),   bne(T1, ZERO, -9), addu(T2, T2, T7),
                                         jr(RA),             nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, {}, {kBase}, 4));
    EXPECT_EQ(shard.functions_found(), 5);
    const State interpreted = interpret(kBase);
    prepare();
    cpu.pc = kBase;
    ASSERT_NO_FATAL_FAILURE(run_parts(shard, kEnd, 64));
    EXPECT_EQ(differences(interpreted, snapshot()), "");

    // Where the loop is shorter than a part, the only cut is after it.
    shardctest::LoadedShard looped;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &looped, {}, {kBase}, 9));
    EXPECT_EQ(looped.functions_found(), 2);
    EXPECT_NE(looped.function(kBase + 48), nullptr);
}

// With slicing on, every block leader asks the gate (slot 28) with its word count before it runs:
// a gate that declines changes nothing, and one that runs the block precisely makes the function
// leave where the precise run stopped, from where the interpreter finishes with the same state.
// With slicing off the gate is never asked.
TEST_P(ShardcParity, BlockLeadersAskTheSlicingGateWhenSlicingIsOn) {
    const std::vector<uint32_t> words = {
        addiu(T0, ZERO, 0), addiu(T0, T0, 1), sltiu(T1, T0, 4), bne(T1, ZERO, -3), addu(T2, T2, T0), jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const State interpreted = interpret(kBase);

    struct Gate {
        std::vector<std::pair<uint32_t, uint32_t>> asked;
        bool run = false;
    };
    static Gate gate;
    void** table = overlay_loader_callbacks();
    void* const real = table[28];
    table[28] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t pc, uint32_t words, uint32_t) -> int {
        gate.asked.emplace_back(pc, words);
        if (!gate.run) return 0;
        c->pc = pc;
        psx_run_precise(c);
        return 1;
    });
    const uint32_t saved_slice = g_psx_precise_slice;
    struct Case {
        uint32_t slice;
        bool run;
    };
    for (const Case k : {Case{0, false}, Case{1, false}, Case{1, true}}) {
        SCOPED_TRACE(testing::Message() << "slice " << k.slice << " run " << k.run);
        g_psx_precise_slice = k.slice;
        gate = Gate{{}, k.run};
        run_native(shard, func, kBase);
        if (k.run) {
            ASSERT_EQ(gate.asked.size(), 1u);
            EXPECT_EQ(gate.asked[0], std::make_pair(kBase, 1u));
            ASSERT_NE(cpu.pc, 0u);
            if (cpu.pc != kEnd) dirty_ram_dispatch(&cpu, cpu.pc, kEnd);
        } else if (k.slice) {
            // The entry (one word before the loop head), the loop head at each of its four passes
            // (three words and the slot), and the return after the loop (JR and its slot).
            ASSERT_EQ(gate.asked.size(), 6u);
            EXPECT_EQ(gate.asked[0], std::make_pair(kBase, 1u));
            for (size_t i = 1; i < 5; ++i) EXPECT_EQ(gate.asked[i], std::make_pair(kBase + 4, 4u));
            EXPECT_EQ(gate.asked[5], std::make_pair(kBase + 20, 2u));
        } else {
            EXPECT_TRUE(gate.asked.empty());
        }
        EXPECT_EQ(differences(interpreted, snapshot()), "");
    }
    g_psx_precise_slice = saved_slice;
    table[28] = real;
}

// A function listed as a sprite drawer hands its packet (a0) to the runtime's sprite tag once per
// call, at its entry and before its body runs; another function, or a build without the list, never
// calls it. The function does its own work either way.
TEST_P(ShardcParity, SpriteTagFunctionsTagTheirPacketAtEntry) {
    const std::vector<uint32_t> words = {addiu(A0, A0, 8), addiu(V0, A0, 1), jr(RA), nop};
    struct Seen {
        std::vector<uint32_t> packets;
    };
    static Seen seen;
    const std::vector<uint32_t> none, other = {(kBase + 0x100) & 0x1FFFFFFFu}, listed = {kBase & 0x1FFFFFFFu};
    for (const std::vector<uint32_t>* funcs : {&none, &other, &listed}) {
        shardctest::LoadedShard shard;
        shardc::EmitOptions options;
        options.sprite_tag_funcs = *funcs;
        ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        // Loading a shard fills the table again: the stand-in goes in once it is loaded.
        void** table = overlay_loader_callbacks();
        void* const real = table[14];
        table[14] = reinterpret_cast<void*>(+[](CPUState* c) { seen.packets.push_back(c->gpr[4]); });
        seen.packets.clear();
        run_native(shard, func, kBase, [&] { cpu.gpr[A0] = 0x80012340u; });
        EXPECT_EQ(seen.packets, funcs == &listed ? std::vector<uint32_t>{0x80012340u} : std::vector<uint32_t>{});
        table[14] = real;
        EXPECT_EQ(cpu.gpr[V0], 0x80012349u);
    }
}

// A shard built for a title with a VSync-query routine offers that routine's calls to the runtime's
// shortcut first: answered calls return to the caller at once, the others run the routine.
TEST_P(ShardcParity, TheVSyncQueryEntryAsksTheShortcutFirst) {
    const std::vector<uint32_t> words = {lui(V0, 0x8009), lw(V0, 0, V0), jr(RA), nop};
    for (uint32_t k = 0; k < 4; ++k) psx_host_write_word(0x80090000u + 4 * k, std::vector<uint32_t>{55, 0x1F801814, 0x1F801110, 3}[k]);
    psx_vsync_query_hle_configure(kBase, 0x80090000u, 0x80090004u, 0x80090008u, 0x8009000Cu);
    auto stat = [](const char* name) {
        char buf[1024];
        psx_vsync_query_hle_stats_json(buf, sizeof buf);
        const std::string text = buf, key = std::string("\"") + name + "\":";
        return std::stol(text.substr(text.find(key) + key.size()));
    };
    for (const bool wired : {false, true}) {
        shardctest::LoadedShard shard;
        shardc::EmitOptions options;
        if (wired) options.vsync_query_entry = kBase & 0x1FFFFFFFu;  // any segment names it
        ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        const long calls = stat("calls"), handled = stat("handled"), fallback = stat("fallback_mode");
        for (const uint32_t a0 : {0xFFFFFFFFu, 0u}) {
            run_native(shard, func, kBase, [&] { cpu.gpr[A0] = a0; });
            EXPECT_EQ(cpu.gpr[V0], 55u);
            EXPECT_EQ(cpu.pc, kEnd);
        }
        EXPECT_EQ(stat("calls"), calls + (wired ? 2 : 0));
        EXPECT_EQ(stat("handled"), handled + (wired ? 1 : 0));
        EXPECT_EQ(stat("fallback_mode"), fallback + (wired ? 1 : 0));
    }
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
}

// A shard built with immediate sites reads each site's operand through its group's selector: for
// every selector it leaves the state the interpreter leaves running the word the runtime's patch
// gives (the list's value, or the word's own for selector 0 and past the list); the word of
// another site's address, and an unlisted word, keep their own.
TEST_P(ShardcParity, ImmediateSitesTakeTheSelectedValue) {
    const std::vector<uint32_t> words = {addiu(V0, A0, 0x10),  slti(V1, A0, 5), andi(T0, A1, 0xFF00),
                                         ori(T1, ZERO, 0x7),   lui(T2, 0x1234), addiu(T3, A0, 0x20),
                                         xori(T4, T5, 0x0F0F), jr(RA),          nop};
    const auto site = [&](size_t k, uint32_t group, std::vector<int16_t> values) {
        return shardc::ImmediateSite{(kBase + uint32_t(k) * 4) & 0x1FFFFFFFu, words[k], group, std::move(values)};
    };
    shardc::EmitOptions options;
    options.immediate_sites = {site(0, 2, {-1, 0x1234}), site(1, 2, {-3}),       site(2, 2, {0x00F0, -32768}),
                               site(3, 5, {0x7FFF}),     site(4, 2, {-2, 1, 9}), site(6, 2, {0x5555})};
    options.immediate_sites.push_back({kBase + 20, words[4], 2, {7}});  // another word's address
    std::vector<PsxModImmediateSite> table;
    for (const shardc::ImmediateSite& s : options.immediate_sites) {
        PsxModImmediateSite r{s.address, s.expected, s.group, uint32_t(s.values.size()), {}};
        for (size_t k = 0; k < s.values.size(); ++k) r.values[k] = s.values[k];
        table.push_back(r);
    }
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    psx_mod_immediate_reset();
    ASSERT_EQ(psx_mod_immediate_set_sites(table.data(), int(table.size())), int(table.size()));
    for (const int selector : {0, 1, 2, 3, 15}) {
        SCOPED_TRACE(selector);
        psx_mod_immediate_begin_session(0);
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(2, selector);
        psx_mod_set_immediate_selector(5, selector == 1 ? 1 : 0);
        psx_mod_immediate_end_activation();
        for (size_t k = 0; k < words.size(); ++k) {
            const uint32_t pc = kBase + uint32_t(k) * 4;
            psx_host_write_word(pc, psx_mod_immediate_patch(pc, words[k]));
        }
        const State interpreted = interpret(kBase);
        for (size_t k = 0; k < words.size(); ++k) psx_host_write_word(kBase + uint32_t(k) * 4, words[k]);
        run_native(shard, func, kBase);
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        EXPECT_EQ(cpu.gpr[V0], kData + (selector == 1 ? 0xFFFFFFFFu : selector == 2 ? 0x1234u : 0x10u));
    }
    psx_mod_immediate_reset();
    psx_mod_immediate_set_sites(nullptr, 0);
}

// A shard built with clamp sites bounds the register a site's word reads by the runtime's limit
// while the clamp is on, and leaves the state the interpreter leaves from the bounded register;
// with the clamp off, below the limit, or where the word differs, nothing changes.
TEST_P(ShardcParity, ClampSitesBoundTheRegisterWhileTheClampIsOn) {
    const std::vector<uint32_t> words = {addu(V0, A1, ZERO), slt(V1, T0, A0), addu(T1, T0, ZERO), jr(RA), nop};
    shardc::EmitOptions options;
    options.clamp_sites = {{kBase, words[0], A1}, {kBase + 4, words[1], T0}, {kBase + 8, words[0], T0}};
    const PsxDrawDistanceClampSite table[] = {
        {kBase, words[0], A1, 100}, {kBase + 4, words[1], T0, -5}, {kBase + 8, words[0], T0, 0}};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(table, 3), 3);
    struct Case {
        bool on;
        uint32_t a1, t0;    // before the run
        uint32_t a1b, t0b;  // as the interpreter must start to match
    };
    for (const Case& c :
         {Case{false, 500, 7, 500, 7}, Case{true, 500, 7, 100, 0xFFFFFFFBu},
          Case{true, 50, 0xFFFFFF00u, 50, 0xFFFFFF00u}, Case{true, 0xFFFFFFFFu, 3, 0xFFFFFFFFu, 0xFFFFFFFBu}}) {
        SCOPED_TRACE(std::to_string(c.on) + " " + std::to_string(c.a1) + " " + std::to_string(c.t0));
        // The interpreter runs without the clamp, from the registers the clamp would leave.
        psx_mod_set_draw_distance_clamp(0);
        const State interpreted = interpret(kBase, [&] {
            cpu.gpr[A1] = c.a1b;
            cpu.gpr[T0] = c.t0b;
        });
        psx_mod_set_draw_distance_clamp(c.on ? 1 : 0);
        run_native(shard, func, kBase, [&] {
            cpu.gpr[A1] = c.a1;
            cpu.gpr[T0] = c.t0;
        });
        EXPECT_EQ(differences(interpreted, snapshot()), "");
    }
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

// The widescreen hook slots (68 view-layer begin, 69 end, 70 background, 71 black reveal, 72
// repeat, 73 ordering-table hint) replaced by recorders for a test, and put back after.
struct HookProbe {
    enum : int { kBegin = 68, kEnd, kBackground, kReveal, kRepeat, kOtHint };
    static inline std::vector<std::string> calls;
    void** table = overlay_loader_callbacks();
    void* saved[6];
    static void note(const char* name, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %X %X %X", name, a, b, c);
        calls.push_back(text);
    }
    HookProbe() {
        calls.clear();
        for (int i = 0; i < 6; ++i) saved[i] = table[kBegin + i];
        table[kBegin] = reinterpret_cast<void*>(
            +[](int layer, uint32_t a, uint32_t mask) { note("begin", uint32_t(layer), a, mask); });
        table[kEnd] = reinterpret_cast<void*>(+[](int layer, uint32_t a) { note("end", uint32_t(layer), a); });
        table[kBackground] = reinterpret_cast<void*>(+[](uint32_t a) { note("background", a); });
        table[kReveal] = reinterpret_cast<void*>(+[](uint32_t a) { note("reveal", a); });
        table[kRepeat] = reinterpret_cast<void*>(+[](uint32_t a, int period) { note("repeat", a, uint32_t(period)); });
        table[kOtHint] = reinterpret_cast<void*>(+[](uint32_t a) { note("ot", a); });
    }
    ~HookProbe() {
        for (int i = 0; i < 6; ++i) table[kBegin + i] = saved[i];
    }
};

// A shard built with hook sites hands each site's register to its hook before the site's word
// runs, in table order at one site, and changes nothing the interpreter would leave; a site whose
// word differs calls nothing.
TEST_P(ShardcParity, HookSitesHandTheirRegisterToTheRuntimeBeforeTheWord) {
    const std::vector<uint32_t> words = {addiu(A1, A1, 4),   addu(V0, A0, A1), addiu(T0, T0, 8),
                                         addu(V1, T1, ZERO), jr(RA),           nop};
    shardc::EmitOptions options;
    options.hook_sites = {
        {kBase, words[0], Hook::view_layer_begin, A0, 2, 5, 0},
        {kBase, words[0], Hook::background_tag, A1, 0, 0, 0},
        {kBase + 4, words[1], Hook::repeat_tag, A1, 0, 0, 16},
        {kBase + 4, words[1], Hook::black_reveal_tag, A0, 0, 0, 0},
        {kBase + 8, words[2], Hook::sibling_ot_hint, T0, 0, 0, 0},
        {kBase + 12, words[0], Hook::sibling_ot_hint, T1, 0, 0, 0},
        {kBase + 12, words[3], Hook::view_layer_end, A0, 2, 0, 0},
    };
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const auto setup = [&] {
        cpu.gpr[A0] = 0x800F0100u;
        cpu.gpr[A1] = 0x80090000u;
        cpu.gpr[T0] = 0x800F0010u;
        cpu.gpr[T1] = 7;
    };
    const State interpreted = interpret(kBase, setup);
    HookProbe probe;
    run_native(shard, func, kBase, setup);
    EXPECT_EQ(differences(interpreted, snapshot()), "");
    const std::vector<std::string> expected = {"begin 2 800F0100 5",  "background 80090000 0 0", "repeat 80090004 10 0",
                                               "reveal 800F0100 0 0", "ot 800F0010 0 0",         "end 2 800F0100 0"};
    EXPECT_EQ(HookProbe::calls, expected);
}

// A branch named as an NCLIP site asks the runtime's NCLIP predicate (slot 48) with its address,
// word, register value and own decision, and follows the answer; a branch whose word differs
// decides alone.
TEST_P(ShardcParity, NclipSitesFollowTheRuntimesDecision) {
    const uint32_t blez_a0 = I(6, A0, 0, 4), bgtz_a1 = I(7, A1, 0, 4);
    const std::vector<uint32_t> words = {blez_a0, nop, addiu(V0, ZERO, 1), jr(RA), nop, addiu(V0, ZERO, 2),
                                         jr(RA),  nop};
    static std::vector<std::string> asked;
    for (const uint32_t site_word : {blez_a0, bgtz_a1}) {
        shardc::EmitOptions options;
        options.hook_sites = {{kBase, site_word, Hook::nclip, 0, 0, 0, 0}};
        shardctest::LoadedShard shard;
        ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, options));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        // The loader fills the table when a shard is loaded: the predicate is replaced afterwards.
        void** table = overlay_loader_callbacks();
        void* const saved = table[48];
        table[48] = reinterpret_cast<void*>(+[](uint32_t pc, uint32_t word, int32_t value, int taken) {
            char text[64];
            std::snprintf(text, sizeof text, "%X %X %d %d", pc, word, value, taken);
            asked.push_back(text);
            return taken ? 0 : 1;
        });
        asked.clear();
        run_native(shard, func, kBase, [&] { cpu.gpr[A0] = 5; });
        table[48] = saved;
        if (site_word == blez_a0) {
            EXPECT_EQ(cpu.gpr[V0], 2u);
            EXPECT_EQ(asked, std::vector<std::string>{"80020000 18800004 5 0"});
        } else {
            EXPECT_EQ(cpu.gpr[V0], 1u);
            EXPECT_TRUE(asked.empty());
        }
    }
}

// The service table's poll, record and skipped-poll slots replaced for a test, and put back after with
// the wait note, which a test may replace through `table` (asking for the table fills it again).
struct PollProbe {
    static inline int polls = 0, changed_at = 0;
    static inline uint32_t skipped = 0, room = 0;
    static inline bool quiet = false;
    void** table = overlay_loader_callbacks();
    void* const saved[4] = {table[2], table[7], table[59], table[76]};
    // room: what the record offers a back-edge (0: every one polls, where not quiet); the poll
    // numbered changed_at writes 100 into T1 and goes on where it was. quiet: whether the record
    // calls the poll quiet (where it gives room, or, as with a service due, none).
    PollProbe(uint32_t room_, int changed_at_, int quiet_ = -1) {
        polls = 0;
        skipped = 0;
        room = room_;
        quiet = quiet_ < 0 ? room_ != 0 : quiet_ != 0;
        changed_at = changed_at_;
        table[2] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t) {
            if (++polls == changed_at) c->gpr[T1] = 100;
        });
        table[7] = reinterpret_cast<void*>(+[](CPUState* c) -> const PsxShardFast* {
            static PsxShardFast f;
            f = *overlay_shard_fast_refresh(c);
            f.room = room;
            f.poll_quiet = quiet;
            return &f;
        });
        table[59] = reinterpret_cast<void*>(+[](uint32_t n) { skipped += n; });
    }
    ~PollProbe() {
        table[2] = saved[0];
        table[7] = saved[1];
        table[59] = saved[2];
        table[76] = saved[3];
    }
};

// A back-edge poll that goes on at its own pc with a register changed leaves the function there
// with the record's registers, and the interpreter goes on from them: the shard does not run on
// with the copies it kept.
TEST_P(ShardcParity, APollThatChangesARegisterHandsOverAtItsPc) {
    const std::vector<uint32_t> words = {addiu(T0, ZERO, 3), addiu(T1, T1, 1), addiu(T0, T0, 0xFFFF),
                                         bne(T0, ZERO, -3),  nop,               jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const PollProbe probe(0, 1);
    run_native(shard, func, kBase);
    EXPECT_EQ(PollProbe::polls, 1);
    EXPECT_EQ(cpu.pc, kBase + 4);
    EXPECT_EQ(cpu.gpr[T0], 2u);
    EXPECT_EQ(cpu.gpr[T1], 100u);
    dirty_ram_dispatch(&cpu, cpu.pc, kEnd);
    EXPECT_EQ(cpu.pc, kEnd);
    EXPECT_EQ(cpu.gpr[T0], 0u);
    EXPECT_EQ(cpu.gpr[T1], 102u);
}

// The table CRC loop as a compiler writes it: a byte through a pointer stepped to a bound, a word of
// a table at a base the loop keeps. Plain shards run its passes in a copy without the load tests
// where the room and the addresses allow; every way leaves the interpreter's state and cycles, and
// each of its 99 back-edges either polls or is counted as a poll left out.
TEST_P(ShardcParity, CountedLoopsLeaveTheInterpretersStateAndPolls) {
    constexpr uint32_t kTable = 0x80050000u;
    const std::vector<uint32_t> words = {
        lui(S2, hi16(kTable)), ori(S2, S2, lo16(kTable)), addiu(T7, A0, 100), addiu(V0, ZERO, 0xFFFF),
        lbu(T0, 0, A0),        srl(T1, V0, 8),            xor_(T0, T0, V0),   andi(T0, T0, 0xFF),
        sll(T0, T0, 2),        addu(T0, S2, T0),          lw(V0, 0, T0),      addiu(A0, A0, 1),
        bne(T7, A0, -9),       xor_(V0, V0, T1),          jr(RA),             nop};
    for (uint32_t i = 0; i < 256; ++i) psx_host_write_word(kTable + 4 * i, i * 0x9E3779B9u);
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    struct Case {
        const char* what;
        uint32_t room;
        uint32_t buffer;  // A0
    };
    // Plain shards count a cycle a word, which the comparison leaves out: the passes step by step
    // (no room) give the count the others must meet.
    uint64_t stepped = 0;
    for (const Case& c : {Case{"no room", 0, kData}, Case{"room for every pass", 1000000, kData},
                          Case{"room for a few passes", 25, kData},
                          Case{"the buffer at its KSEG1 address", 1000000, kData | 0xA0000000u},
                          Case{"the buffer at its KUSEG address", 1000000, kData & 0x1FFFFFFFu},
                          Case{"the buffer at a mirror of RAM", 1000000, kData + 0x200000u}}) {
        SCOPED_TRACE(c.what);
        const State interpreted = interpret(kBase, [&] { cpu.gpr[A0] = c.buffer; });
        const PollProbe probe(c.room, 0);
        run_native(shard, func, kBase, [&] { cpu.gpr[A0] = c.buffer; });
        const State native = snapshot();
        EXPECT_EQ(differences(interpreted, native), "");
        EXPECT_EQ(uint32_t(PollProbe::polls) + PollProbe::skipped, 99u);
        if (c.room == 0) {
            EXPECT_EQ(PollProbe::polls, 99);
            stepped = native.cycles;
        } else if (c.buffer == kData) {
            EXPECT_EQ(native.cycles, stepped);
        }
    }
}

// A wait on channel 2's CHCR while the channel sends a linked list (the turning room's texture list):
// under the console's timing the walk holds the bus at each catch-up it steps in, which the
// interpreter meets after every word of the loop; the shard's loop leaves on the interpreter's cycle
// with its registers. Elsewhere the walk holds nothing and both take the same path.
TEST_P(ShardcParity, AWaitOnChannel2SendingAListEndsOnTheInterpretersCycle) {
    constexpr uint32_t kList = 0x80041000u, kChcr = 0x1F8010A8u;
    const std::vector<uint32_t> words = {lui(T0, 0x1F80),
                                         lui(T2, 0x0100),
                                         lw(V0, 0x10A8, T0),
                                         nop,
                                         and_(V0, V0, T2),
                                         bne(V0, ZERO, -4),
                                         nop,
                                         jr(RA),
                                         nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    struct Devices {
        Devices() { psx_machine_connect_devices(); }
        ~Devices() { g_psx_devices = psx_null_devices(); }
    } devices;
    // A node's GP0 words: n draw-mode words, or a filled quad of 128 by 128 pixels.
    const auto modes = [](uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < n; ++k) v.push_back(0xE1000000u | k);
        return v;
    };
    const std::vector<uint32_t> quad = {0x28406080u, 0x00000000u, 0x00000080u, 0x00800000u, 0x00800080u};
    struct Case {
        const char* what;
        std::vector<std::vector<uint32_t>> nodes;
    };
    const Case cases[] = {
        {"nodes of their header alone", {{}, {}, {}, {}, {}, {}, {}, {}}},
        {"nodes of 27 words down to 3 and back", {modes(27), modes(21), modes(15), modes(9), modes(3), modes(27)}},
        {"nodes three words shorter each", {modes(18), modes(15), modes(12), modes(9), modes(6), modes(3)}},
        {"filled quads the GPU draws between nodes of words", {modes(20), quad, modes(6), quad, modes(22), quad}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto setup = [&] {
            gpu_init();
            dma_init();
            uint32_t node = kList;
            for (size_t i = 0; i < c.nodes.size(); ++i) {
                const uint32_t n = uint32_t(c.nodes[i].size());
                const uint32_t next = i + 1 < c.nodes.size() ? node + 4 * (n + 1) : 0x00FFFFFFu;
                psx_host_write_word(node, n << 24 | (next & 0x00FFFFFFu));
                for (uint32_t k = 0; k < n; ++k) psx_host_write_word(node + 4 + 4 * k, c.nodes[i][k]);
                node = next | 0x80000000u;
            }
            psx_write_word(0x1F801814u, 0x04000002u);  // GP1: DMA from the CPU to GP0
            psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | 0x800u);
            psx_write_word(0x1F8010A0u, kList & 0x00FFFFFFu);
            psx_write_word(0x1F8010A4u, 0);
            psx_write_word(kChcr, 0x01000401u);
        };
        const State interpreted = interpret(kBase, setup);
        EXPECT_EQ(psx_read_word(kChcr) & 0x01000000u, 0u);
        run_native(shard, func, kBase, setup);
        EXPECT_EQ(differences(interpreted, snapshot()), "");
    }
}

// A timing shard's record and interrupt poll under an interrupt a device raises `due` cycles after
// the run's `start`: the record offers room up to that cycle and nothing to deliver before it; from
// then on it is pending until a poll takes it. The first poll from then on is noted (where it
// resumes, and its cycle) and delivers nothing.
struct DueInterrupt {
    struct Taken {
        uint32_t pc = 0;
        uint64_t cycles = 0;
    };
    static inline uint64_t start = 0, due = 0;
    static inline std::vector<Taken> taken;
    void** const table = overlay_loader_callbacks();
    void* const saved[3] = {table[2], table[7], table[82]};
    DueInterrupt() {
        table[2] = reinterpret_cast<void*>(+[](CPUState*, uint32_t resume) {
            const uint64_t now = psx_get_cycle_count() - start;
            if (now >= due && taken.empty()) taken.push_back({resume, now});
        });
        table[7] = reinterpret_cast<void*>(+[](CPUState* c) -> const PsxShardFast* {
            static PsxShardFast f;
            f = *overlay_shard_fast_refresh(c);
            const uint64_t now = psx_get_cycle_count() - start;
            f.room = now < due ? uint32_t(due - now) : 1000000u;
            f.poll_quiet = now < due || !taken.empty();
            return &f;
        });
        // The runtime's record after a GTE site knows nothing of the due cycle: the refresh makes it.
        table[82] = reinterpret_cast<void*>(+[](CPUState*, uint32_t) -> const PsxShardFast* { return nullptr; });
    }
    ~DueInterrupt() {
        table[2] = saved[0];
        table[7] = saved[1];
        table[82] = saved[2];
    }
};

void ShardcParity::expect_each_due_cycle_taken_at_its_blocks_end(const shardctest::LoadedShard& shard,
                                                                 shardctest::LoadedShard::Func func,
                                                                 const uint32_t (&ends)[3], const uint64_t (&reach)[3],
                                                                 const std::function<void()>& setup,
                                                                 bool may_poll_at_return) {
    const State interpreted = interpret(kBase, setup);
    DueInterrupt irq;
    for (uint64_t due = 0; due <= reach[2] + 1; ++due) {
        SCOPED_TRACE("due on cycle " + std::to_string(due));
        irq.due = due;
        irq.taken.clear();
        run_native(shard, func, kBase, [&] {
            if (setup) setup();
            irq.start = start_;
        });
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        int block = 0;
        while (block < 3 && reach[block] < due) ++block;
        if (block == 3) {
            // Due after the last block's end: the return's poll, which the interpreter makes where
            // it reaches the return address, may take it there.
            if (may_poll_at_return && !irq.taken.empty())
                EXPECT_EQ(irq.taken[0].pc, kEnd);
            else
                EXPECT_TRUE(irq.taken.empty());
            continue;
        }
        ASSERT_EQ(irq.taken.size(), 1u);
        EXPECT_EQ(irq.taken[0].pc, ends[block]);
        EXPECT_EQ(irq.taken[0].cycles, reach[block]);
    }
}

// An interrupt a device raises in the middle of straight drawing code (packet words built and
// stored, forward branches between the blocks): the interpreter serves the device at the word its
// time falls on and delivers at that block's end. The record offers room up to the interrupt's
// cycle and nothing to deliver before it; from then on it is pending until a poll takes it. A
// timing shard takes it at the same block end on the same cycle, though nothing after the
// interrupt's cycle in the block reaches the clock, and leaves the interpreter's state.
// Three blocks that end at words 13, 22 and 29 (the last falls through its branch): each stores its
// words first and ends in register steps.
std::vector<uint32_t> three_straight_blocks() {
    return {lui(T0, hi16(kData)), ori(T0, T0, lo16(kData)), addiu(T1, ZERO, 0x100), sll(T2, T1, 4), sw(T1, 0, T0),
            sw(T2, 4, T0), or_(T3, T2, T1), addu(T4, T3, T2), sll(T9, T4, 1), xor_(T9, T9, T3), beq(ZERO, ZERO, 2),
            addu(S3, T9, T4), nop,
            // word 13: the first block's way
            ori(T5, T4, 0x5A), sw(T5, 8, T0), sll(T6, T5, 8), or_(T7, T6, T5), srl(S4, T7, 3), addu(S4, S4, T6),
            bne(T7, ZERO, 2), subu(S5, S4, T5), nop,
            // word 22: the second block's way, whose branch falls through to word 29
            xor_(S0, T7, T4), sw(S0, 12, T0), and_(S6, S0, T7), or_(S6, S6, T1), sll(S7, S6, 2), beq(S0, ZERO, 2),
            addu(S7, S7, S0), addiu(S1, S0, 1), addu(S2, S1, S0), jr(RA), nop};
}

TEST_P(ShardcParity, AnInterruptDueInStraightCodeIsTakenAtItsBlocksEnd) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards reach the clock only at their calls";
    const std::vector<uint32_t> words = three_straight_blocks();
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    // Where each block's end goes on, and the interpreter's cycles up to there.
    const uint32_t ends[] = {kBase + 13 * 4, kBase + 22 * 4, kBase + 29 * 4};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, {}, reach));
    const State interpreted = interpret(kBase);
    DueInterrupt irq;
    struct Case {
        const char* what;
        uint64_t due;
        int block;  // the block whose end takes it; -1: none in the function
    };
    const Case cases[] = {
        {"two cycles before the first block's end", reach[0] - 2, 0},
        {"at the first block's last cycle", reach[0], 0},
        {"two cycles before the second block's end", reach[1] - 2, 1},
        {"at the second block's last cycle", reach[1], 1},
        {"two cycles before the end of the block that falls through", reach[2] - 2, 2},
        {"at the last cycle of the block that falls through", reach[2], 2},
        {"after the function", reach[2] + 1000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        irq.due = c.due;
        irq.taken.clear();
        run_native(shard, func, kBase, [&] { irq.start = start_; });
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        if (c.block < 0) {
            EXPECT_TRUE(irq.taken.empty());
            continue;
        }
        ASSERT_EQ(irq.taken.size(), 1u);
        EXPECT_EQ(irq.taken[0].pc, ends[c.block]);
        EXPECT_EQ(irq.taken[0].cycles, reach[c.block]);
    }
}

// The hand-over services as the loader makes them, for the test's own shard: the next part's
// function, which the part before runs. The deepest frame a hand-over was asked from is kept, and
// the deepest of the first `first` hand-overs.
struct HandOver {
    static inline const shardctest::LoadedShard* shard = nullptr;
    static inline uintptr_t deepest = 0, deepest_first = 0;
    static inline int handed = 0, first = 0;
    void** const table = overlay_loader_callbacks();
    void* const saved[2] = {table[84], table[85]};
    explicit HandOver(const shardctest::LoadedShard& s) {
        shard = &s;
        deepest = deepest_first = UINTPTR_MAX;
        handed = first = 0;
        install();
    }
    // Again after something filled the table afresh (overlay_loader_callbacks does).
    void install() const {
        table[84] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t entry, uint32_t, PsxNearFrame*) -> OverlayNative {
            deepest = std::min(deepest, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
            if (++handed <= first) deepest_first = deepest;
            c->pc = entry;
            return shard->function(entry);
        });
        table[85] = reinterpret_cast<void*>(+[](CPUState*, const PsxNearFrame*) {});
    }
    ~HandOver() {
        table[84] = saved[0];
        table[85] = saved[1];
    }
};

// Cut into parts of four words, the three blocks are cut inside each (where the code before falls
// in) and at the word after a delay slot; the parts, handing over to each other, take an interrupt
// due on any cycle at the end of the block that cycle falls in, on the interpreter's cycle, as the
// whole function does, and never at a cut.
TEST_P(ShardcParity, AnInterruptDueInCutCodeIsTakenAtItsBlocksEndNotAtACut) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards reach the clock only at their calls";
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(three_straight_blocks(), &shard, {}, {kBase}, 4));
    EXPECT_GE(shard.functions_found(), 6);
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t ends[] = {kBase + 13 * 4, kBase + 22 * 4, kBase + 29 * 4};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, {}, reach));
    const HandOver over(shard);
    // A part entered inside the last block, after the interrupt came due, polls at the return.
    expect_each_due_cycle_taken_at_its_blocks_end(shard, func, ends, reach, [&] { over.install(); }, true);
    EXPECT_GT(HandOver::handed, 0);
}

// A loop cut into parts: at its head (which the code before falls into), inside a block, at the word
// after a branch's delay slot and at the branch's target. Each part hands over to the next, with no
// dispatcher between, and the loop's back-edge into the first of them goes back down to where that
// part was entered, which runs it again: one entry makes a hundred passes, which end on the
// interpreter's registers and cycles with the stack no deeper than in the first pass.
TEST_P(ShardcParity, ALoopThroughPartsHandsOverForwardAndLeavesAtItsBackEdge) {
    const std::vector<uint32_t> words = {
        addiu(T0, ZERO, 0), addiu(T2, ZERO, 0), lui(T8, hi16(kData)), ori(T8, T8, lo16(kData)),
        // word 4: the loop's head
        lw(T3, 0, T8), addu(T2, T2, T3), sll(T4, T2, 1), xor_(T5, T4, T0),
        // word 8: a cut inside the block
        addiu(T6, T5, 3), lw(T7, 4, T8), addu(S0, S0, T7), beq(T0, T9, 2), addu(S1, S1, T6),
        // word 13, after the delay slot, and 14, the branch's target
        addiu(S2, S2, 1), or_(S3, S3, T5), sw(S3, 8, T8), addiu(T0, T0, 1),
        // word 17
        sltiu(T1, T0, 100), bne(T1, ZERO, -15), addu(S4, S4, T0), jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, {}, {kBase}, 4));
    EXPECT_EQ(shard.functions_found(), 6);
    for (const uint32_t part : {4u, 8u, 13u, 14u, 17u}) EXPECT_NE(shard.function(kBase + part * 4), nullptr) << part;
    const auto setup = [&] { cpu.gpr[T9] = 57; };
    const State interpreted = interpret(kBase, setup);
    HandOver over(shard);
    HandOver::first = 5;
    prepare();
    setup();
    cpu.pc = kBase;
    int entries = 0;
    ASSERT_NO_FATAL_FAILURE(run_parts(shard, kEnd, 1000, &entries));
    EXPECT_EQ(differences(interpreted, snapshot()), "");
    // Four hand-overs a pass and one before the loop, but the branch taken at the 58th pass skips
    // the part after its delay slot.
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(HandOver::handed, 1 + 4 * 100 - 1);
    EXPECT_EQ(HandOver::deepest, HandOver::deepest_first);
}

// The multiply unit's steps (a MULT or DIV starting it, an MFHI or MFLO waiting for it) are made in
// the shard while its cycles stay short of the record's room, and by the runtime once they reach it.
// An interrupt due on any cycle of the function, before a step, inside a wait, on the wait's last
// cycle or where the record gives no room left at a step, is taken at the end of the block that
// cycle falls in, on the interpreter's cycle, and the unit's busy time and the credits are the
// interpreter's.
TEST_P(ShardcParity, AnInterruptDueAroundTheMultiplyUnitsStepsIsTakenAtItsBlocksEnd) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards count no busy time";
    const std::vector<uint32_t> words = {
        // A load's credit is outstanding at the first wait, which takes it.
        addiu(T0, ZERO, 0x1234), lui(T5, hi16(kData)), div(T0, T5), addiu(T1, ZERO, 7), lw(T6, 0, T5), mflo(S0),
        mfhi(S1), mult(S0, T1), beq(ZERO, ZERO, 2), addu(S2, S0, S1), nop,
        // word 11: the first block's way; the MFLO waits for the MULT
        mflo(S3), multu(S3, T1), addiu(S4, S3, 1), mfhi(S5), beq(ZERO, ZERO, 2), mflo(S6), nop,
        // word 18
        addu(S7, S6, S5), divu(S7, T1), jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t ends[] = {kBase + 11 * 4, kBase + 18 * 4, kEnd};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, {}, reach));
    // The waits make the blocks longer than their words.
    ASSERT_GT(reach[0], 11u + 20u);
    expect_each_due_cycle_taken_at_its_blocks_end(shard, func, ends, reach);
}

// The GTE's steps at a register transfer or command (a command waiting for the one before it and
// starting the busy time, an MFC2, CFC2, MTC2 or CTC2 waiting for it) are made in the shard while
// its cycles stay short of the record's room, and by the runtime once they reach it. An interrupt
// due on any cycle of the function, before a step, inside a wait, on the wait's last cycle or where
// the record gives no room left at a step, is taken at the end of the block that cycle falls in, on
// the interpreter's cycle; the GTE's registers and busy time and the credits are the interpreter's.
TEST_P(ShardcParity, AnInterruptDueAroundTheGtesStepsIsTakenAtItsBlocksEnd) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards count no busy time";
    constexpr uint32_t rtps = 0x4A180001u, nclip = 0x4B400006u, rtpt = 0x4A280030u, ignored = 0x4A00001Au;
    const std::vector<uint32_t> words = {
        // A load's credit is outstanding at the first read's wait.
        lui(T5, hi16(kData)), addiu(T1, ZERO, 0x100), mtc2(T1, 0), mtc2(T1, 1), ctc2(T1, 26), rtps, lw(T6, 0, T5),
        mfc2(S0, 14), addu(S1, S0, T6), nclip, beq(ZERO, ZERO, 2), mfc2(S2, 24), nop,
        // word 13: a write waits for the command before it, a command right after a command waits too
        rtpt, mtc2(S0, 2), cfc2(S3, 31), rtps, nclip, beq(ZERO, ZERO, 2), ctc2(S3, 25), nop,
        // word 21: a command the console ignores leaves the busy time as it was
        ignored, mfc2(S5, 7), addu(S6, S5, S2), jr(RA), nop};
    const auto usable = [&] { cpu.cop0[12] |= 0x40000000u; };
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t ends[] = {kBase + 13 * 4, kBase + 21 * 4, kEnd};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, usable, reach));
    // The waits make the blocks longer than their words.
    ASSERT_GT(reach[0], 13u + 10u);
    ASSERT_GT(reach[1] - reach[0], 8u + 20u);
    expect_each_due_cycle_taken_at_its_blocks_end(shard, func, ends, reach, usable);
}

// An LWC2's read of RAM and an SWC2's store into it (after the wait for the command before, in the
// write queue's turn) are made in the shard while its cycles stay short of the record's room, and
// by the runtime once they reach it. An interrupt due on any cycle of the function, inside a wait,
// at the read or where the record gives no room left at the site, is taken at the end of the block
// that cycle falls in, on the interpreter's cycle; the GTE's registers, RAM, the queue and the
// credits are the interpreter's.
TEST_P(ShardcParity, AnInterruptDueAroundAnLwc2OrAnSwc2IsTakenAtItsBlocksEnd) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards count no busy time";
    constexpr uint32_t rtps = 0x4A180001u;
    const std::vector<uint32_t> words = {
        // An SWC2 into a full queue, then an LWC2 the queue holds.
        lui(T5, hi16(kData)), addiu(T1, ZERO, 0x100), sw(T1, 0x20, T5), sw(T1, 0x24, T5), sw(T1, 0x28, T5),
        sw(T1, 0x2C, T5), I(58, T5, 0, 0x30), lwc2(1, 0x20, T5), beq(ZERO, ZERO, 2), mfc2(S0, 1), nop,
        // word 11: an LWC2 and an SWC2 waiting for a command, a load's credit outstanding
        rtps, lwc2(0, 4, T5), lw(T6, 0, T5), rtps, I(58, T5, 14, 0x34), beq(ZERO, ZERO, 2), addu(S1, T6, T6), nop,
        // word 19
        lwc2(2, 0x34, T5), mfc2(S2, 2), jr(RA), nop};
    const auto usable = [&] { cpu.cop0[12] |= 0x40000000u; };
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t ends[] = {kBase + 11 * 4, kBase + 19 * 4, kEnd};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, usable, reach));
    // The commands' waits make the second block longer than its words.
    ASSERT_GT(reach[1] - reach[0], 8u + 20u);
    expect_each_due_cycle_taken_at_its_blocks_end(shard, func, ends, reach, usable);
}

// The same while a chopped DMA transfer's windows run: LWC2s after a store, after a load and after
// another LWC2, and an LWL, LWR and SWC2 among them, whichever of them the runtime makes for the
// record's room, end on the interpreter's cycles.
TEST_P(ShardcParity, AnInterruptDueAroundAnLwc2InAChoppedTransfersWindowsIsTakenAtItsBlocksEnd) {
    if (!GetParam().timing || !psx_console_bus_enabled()) GTEST_SKIP() << "only timing shards on the console's bus";
    const std::vector<uint32_t> words = {
        lui(T5, hi16(kData)), addiu(T1, ZERO, 0x100), sw(T1, 0x20, T5), lwc2(1, 0x20, T5), lw(T6, 0, T5),
        lwc2(2, 4, T5), beq(ZERO, ZERO, 2), mfc2(S0, 1), nop,
        // word 9
        lwc2(0, 8, T5), lwc2(1, 12, T5), lwl(T7, 7, T5), lwr(T7, 4, T5), I(58, T5, 1, 0x24), beq(ZERO, ZERO, 2),
        addu(S1, T7, T6), nop,
        // word 17
        lw(T8, 0x24, T5), lwc2(2, 0x24, T5), mfc2(S2, 2), jr(RA), nop};
    const auto setup = [&] {
        cpu.cop0[12] |= 0x40000000u;
        dma_chop_bus_start(psx_get_cycle_count() + 2, 64, 4, 2);
    };
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    const uint32_t ends[] = {kBase + 9 * 4, kBase + 17 * 4, kEnd};
    uint64_t reach[3];
    ASSERT_NO_FATAL_FAILURE(reach_block_ends(ends, setup, reach));
    expect_each_due_cycle_taken_at_its_blocks_end(shard, func, ends, reach, setup);
}

// The same at the end of a block that leaves through a jump or a call: the interpreter's block
// ends at the jump's target (the callee's entry, for a call) and delivers there. A timing shard
// takes it before the call or the jump leaves the function, at the target, on the same cycle.
TEST_P(ShardcParity, AnInterruptDueBeforeAJumpOrACallIsTakenAtItsTarget) {
    if (!GetParam().timing) GTEST_SKIP() << "plain shards reach the clock only at their calls";
    // Interpreted code outside the shard: two callees and a place a jump goes to, each returning.
    const uint32_t callee = kBase + 0x200, callee2 = kBase + 0x220, away = kBase + 0x240;
    const uint32_t outside[][3] = {
        {addiu(T5, T5, 3), jr(RA), nop}, {addiu(T6, T6, 5), jr(RA), nop}, {addiu(T7, ZERO, 9), jr(RA), nop}};
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 3; ++i) psx_host_write_word(callee + 0x20 * k + 4 * i, outside[k][i]);
    const uint32_t jumps = kBase + 23 * 4;  // the second function
    const std::vector<uint32_t> words = {
        // A JAL, a JALR through ra and the return, each after a store and register steps.
        lui(T0, hi16(kData)), ori(T0, T0, lo16(kData)), or_(S0, RA, ZERO), addiu(T1, ZERO, 0x100), sll(T2, T1, 4),
        sw(T1, 0, T0), or_(T3, T2, T1), addu(T4, T3, T2), jal(callee), sll(S2, T4, 1),
        // word 10, after the call
        lui(T9, hi16(callee2)), ori(T9, T9, lo16(callee2)), sw(T4, 4, T0), xor_(S3, T4, T3), addu(S4, S3, T1), jalr(T9),
        sll(S5, S4, 2),
        // word 17, after the second call
        or_(RA, S0, ZERO), sw(S5, 8, T0), addu(S6, S5, S4), srl(S7, S6, 3), jr(RA), xor_(S1, S7, S6),
        // word 23: a jump through a register that leaves the function
        lui(T0, hi16(kData)), ori(T0, T0, lo16(kData)), addiu(T1, ZERO, 0x55), sw(T1, 12, T0), sll(T2, T1, 3),
        lui(T9, hi16(away)), ori(T9, T9, lo16(away)), addu(T3, T2, T1), jr(T9), xor_(T4, T3, T2)};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard, {}, {kBase, jumps}));
    struct Block {
        const char* what;
        uint32_t entry, target, exit;  // the function's entry, where the block goes on, where the function leaves to
    };
    const Block blocks[] = {{"a JAL to another function", kBase, callee, kEnd},
                            {"a JALR through ra", kBase, callee2, kEnd},
                            {"the return, jr ra", kBase, kEnd, kEnd},
                            {"a JR that leaves the function", jumps, away, away}};
    // The interpreter's cycles up to each block's end.
    uint64_t reach[4];
    for (int k = 0; k < 4; ++k) {
        prepare();
        dirty_ram_dispatch(&cpu, blocks[k].entry, blocks[k].target);
        ASSERT_EQ(cpu.pc, blocks[k].target);
        reach[k] = psx_get_cycle_count() - start_;
    }
    DueInterrupt irq;
    for (int k = 0; k < 4; ++k) {
        const Block& b = blocks[k];
        const auto func = shard.function(b.entry);
        ASSERT_NE(func, nullptr);
        prepare();
        dirty_ram_dispatch(&cpu, b.entry, b.exit);
        const State interpreted = snapshot();
        for (const uint64_t before : {2u, 0u}) {
            SCOPED_TRACE(std::string(b.what) +
                         (before ? ", due two cycles before its end" : ", due on its last cycle"));
            irq.due = reach[k] - before;
            irq.taken.clear();
            run_native(shard, func, b.entry, [&] { irq.start = start_; });
            EXPECT_EQ(differences(interpreted, snapshot()), "");
            EXPECT_EQ(irq.taken.size(), 1u);
            if (irq.taken.empty()) continue;
            EXPECT_EQ(irq.taken[0].pc, b.target);
            EXPECT_EQ(irq.taken[0].cycles, reach[k]);
        }
    }
}

// Passes whose statements the fold may not all merge: a local read twice by its reader, the
// counter read after its step, a register assigned between a value and its reader (which reads it
// too), one read again in the delay slot after its reader; and the signed and halfword loads of a
// pass. Each way leaves the interpreter's registers.
TEST_P(ShardcParity, FoldedCountedPassesLeaveTheInterpretersState) {
    struct Loop {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t back_edges;
    };
    const Loop loops[] = {
        {"a byte chain",
         {addiu(T7, A0, 40), lbu(T0, 0, A0), srl(T1, V1, 8), addu(T2, V1, V1), xor_(T0, T0, V1), addiu(A0, A0, 1),
          andi(V1, T0, 0xFF), addu(T3, A0, T2), xor_(V1, V1, T1), addu(V0, T3, T3), bne(A0, T7, -10),
          subu(T4, V1, T1), jr(RA), nop},
         39},
        {"signed and halfword loads",
         {addiu(T7, A0, 40), lh(T0, 0, A0), lb(T1, 1, A0), addiu(A0, A0, 2), lhu(T2, 0, A0), addu(V0, V0, T0),
          xor_(V1, V1, T1), bne(A0, T7, -7), addu(S0, S0, T2), jr(RA), nop},
         19},
    };
    for (const Loop& l : loops) {
        SCOPED_TRACE(l.what);
        shardctest::LoadedShard shard;
        ASSERT_NO_FATAL_FAILURE(build_words(l.words, &shard));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        for (const uint32_t room : {0u, 1000000u}) {
            SCOPED_TRACE(room);
            const auto setup = [&] {
                cpu.gpr[A0] = kData;
                cpu.gpr[V1] = 0x12345678u;
            };
            const State interpreted = interpret(kBase, setup);
            const PollProbe probe(room, 0);
            run_native(shard, func, kBase, setup);
            EXPECT_EQ(differences(interpreted, snapshot()), "");
            EXPECT_EQ(uint32_t(PollProbe::polls) + PollProbe::skipped, l.back_edges);
        }
    }
}

// A loop that stores and calls nothing may wait: at a back-edge whose poll the record calls quiet it
// makes the interpreter's block-end poll (the wait note, slot 76), also where the record's room is
// spent or it gives none for a service due, since a wait noted at only some of its back-edges shows
// the pass no steady stride. A note's answer leaves that many back-edges without it; a record whose
// poll may deliver has every back-edge poll.
TEST_P(ShardcParity, AWaitLoopMakesItsNoteAtEveryQuietBackEdge) {
    // Words read until a zero one, which a count could not pass in one go: five, so four back-edges.
    const std::vector<uint32_t> words = {lw(V0, 0, A0), addiu(A0, A0, 4), bne(V0, ZERO, -3), nop, jr(RA), nop};
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    static int notes;
    static uint32_t rest;
    struct Counts {
        int notes, polls;
        uint32_t skipped;
    };
    // A timing shard's wait loop with a load reaches the clock at its words once the room is spent,
    // and so finds room again at its back-edge.
    struct Case {
        const char* what;
        uint32_t room;
        bool quiet;
        uint32_t rest;
        Counts plain, timing;
    } cases[] = {
        {"room for the loop", 1000000, true, 0, {4, 0, 4}, {4, 0, 4}},
        {"the room spent", 1, true, 0, {4, 0, 4}, {4, 0, 4}},
        {"room for the loop, each note leaving two out", 1000000, true, 2, {2, 0, 4}, {2, 0, 4}},
        {"the room spent, the first note leaving two out", 1, true, 2, {1, 3, 1}, {2, 0, 4}},
        {"a service due", 0, true, 0, {4, 0, 4}, {4, 0, 4}},
        {"a service due, the first note leaving two out", 0, true, 2, {1, 3, 1}, {1, 3, 1}},
        {"no room, a poll that may deliver", 0, false, 0, {0, 4, 0}, {0, 4, 0}},
    };
    const auto setup = [] { psx_host_write_word(kData + 16, 0); };
    const State interpreted = interpret(kBase, setup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PollProbe probe(c.room, 0, c.quiet);
        probe.table[76] = reinterpret_cast<void*>(+[](CPUState*, uint32_t) -> uint32_t {
            ++notes;
            return rest;
        });
        notes = 0;
        rest = c.rest;
        run_native(shard, func, kBase, setup);
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        const Counts made{notes, PollProbe::polls, PollProbe::skipped},
            expected = GetParam().timing ? c.timing : c.plain;
        EXPECT_EQ(made.notes, expected.notes);
        EXPECT_EQ(made.polls, expected.polls);
        EXPECT_EQ(made.skipped, expected.skipped);
    }
}

// After each GTE site the shard asks slot 82 with the word an LWC2 read or an SWC2 wrote (0 at the
// register transfers and commands), goes on with the record it answers and refreshes only where it
// answers none; either way it leaves the interpreter's state. Without timing a register transfer or
// command that waited for no earlier command left the clock as the record has it: no question then.
// A timing shard makes a transfer's or command's step itself within the record's room: no question.
TEST_P(ShardcParity, AGteSiteRefreshesOnlyWhereTheRuntimeKeepsNoRecord) {
    constexpr uint32_t swc2 = 58u << 26 | A0 << 21 | 0u << 16 | 8u, rtps = 0x4A180001u;
    // A timing shard makes an LWC2 off RAM under the console's bus, and an SWC2 into plain RAM, itself.
    const bool lwc2_in_line = GetParam().timing && psx_console_ram_load_in_line();
    const struct Site {
        const char* what;
        uint32_t word, address;
        bool memory;
        bool in_line = false;
    } sites[] = {
        {"LWC2", lwc2(0, 4, A0), kData + 4, true, lwc2_in_line},
        {"SWC2", swc2, kData + 8, true, GetParam().timing},
        {"MFC2", mfc2(V0, 7), 0, false},
        {"CFC2", cfc2(V0, 31), 0, false},
        {"MTC2", mtc2(T1, 1), 0, false},
        {"CTC2", ctc2(T1, 5), 0, false},
        {"a command", rtps, 0, false},
    };
    static std::vector<uint32_t> asked;
    static bool keep, after_site;
    static int refreshes_after;
    for (const Site& site : sites) {
        shardctest::LoadedShard shard;
        ASSERT_NO_FATAL_FAILURE(build_words({site.word, jr(RA), nop}, &shard));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        for (const bool busy : {false, true}) {
            // A command's last cycles still to run make the site wait.
            const auto setup = [&] {
                cpu.cop0[12] |= 0x40000000u;
                if (busy) cpu.gte_busy_until = psx_get_cycle_count() + 40;
            };
            const State interpreted = interpret(kBase, setup);
            // The loader fills the table when a shard is loaded: the slots are replaced afterwards.
            void** table = overlay_loader_callbacks();
            void* const saved[3] = {table[7], table[82], table[86]};
            table[7] = reinterpret_cast<void*>(+[](CPUState* c) {
                refreshes_after += after_site;
                after_site = false;
                return overlay_shard_fast_refresh(c);
            });
            table[82] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t address) -> const PsxShardFast* {
                asked.push_back(address);
                after_site = true;
                const PsxShardFast* f = overlay_shard_fast_refresh(c);
                return keep ? f : nullptr;
            });
            // A plain shard's LWC2 asks through its own slot, which answers as slot 82 does.
            table[86] = reinterpret_cast<void*>(
                +[](CPUState* c, uint32_t address, uint32_t reg) -> const PsxShardFast* {
                    (void)overlay_shard_lwc2(c, address, reg);
                    asked.push_back(address);
                    after_site = true;
                    const PsxShardFast* f = overlay_shard_fast_refresh(c);
                    return keep ? f : nullptr;
                });
            const bool asks = (site.memory && !site.in_line) || (busy && !GetParam().timing);
            for (const bool k : {true, false}) {
                SCOPED_TRACE(std::string(site.what) + (busy ? ", the GTE busy" : ", the GTE idle") +
                             (k ? ", record kept" : ", none kept"));
                keep = k;
                after_site = false;
                refreshes_after = 0;
                asked.clear();
                run_native(shard, func, kBase, setup);
                EXPECT_EQ(asked, asks ? std::vector<uint32_t>{site.address} : std::vector<uint32_t>{});
                EXPECT_EQ(refreshes_after, asks && !k ? 1 : 0);
                EXPECT_EQ(differences(interpreted, snapshot()), "");
            }
            table[7] = saved[0];
            table[82] = saved[1];
            table[86] = saved[2];
        }
    }
}

// Under the console's bus a timing shard charges a RAM load itself, at the bus's cost with what the
// write queue still holds it for, and queues a plain RAM store itself as the bus does (room in the
// queue, the writes before it, a device load's tail); in a chopped DMA transfer's windows too, which
// no RAM load meets, an LWC2, LWL or LWR, or one the runtime makes, neither. A store into a page where code ran takes the bus's path,
// with the address the rule's test was made on. Either way it leaves the interpreter's credits,
// queue and cycles, and calls the runtime only for the loads and stores the rules leave to it (each
// call, as each refill of the instruction cache, one more refresh of the record after the entry's).
TEST_P(ShardcParity, UnderTheConsoleBusRamLoadsAndStoresAreChargedInLine) {
    if (!GetParam().timing || !psx_console_bus_enabled()) GTEST_SKIP() << "only timing shards on the console's bus";
    constexpr uint32_t swc2 = 58u << 26 | A0 << 21 | 0u << 16 | 8u;
    // I_STAT, a device register whose load leaves the bus a tail.
    const std::vector<uint32_t> io = {lui(T5, 0x1F80), lw(T6, 0x1070, T5)};
    const auto with = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr uint32_t rtps = 0x4A180001u;
    const struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t runtime_loads = 0;
        bool dma_window = false, code_page = false;
        uint32_t gte_sites = 0;  // the LWC2s and SWC2s the runtime makes
    } cases[] = {
        {"loads of each width in a row", {lw(T0, 0, A0), lw(T1, 4, A0), lb(T2, 9, A0), lhu(T3, 14, A0), addu(V0, T0, T1)}},
        {"a load into the register the load before it loaded", {lw(T0, 0, A0), lw(T0, 4, A0), addu(V0, T0, T0)}},
        {"a load whose base the load before it loaded", {lw(T0, 0x10, A0), nop, lw(T1, 0, T0), addu(V0, T1, T1)}},
        {"loads right after a store", {sw(T1, 0x20, A0), lw(T0, 4, A0), lw(T2, 8, A0), addu(V0, T0, T2)}},
        {"stores of each width, then a load", {sb(T1, 0x21, A0), sh(T2, 0x22, A0), sw(T3, 0x24, A0), lw(T0, 4, A0)}},
        {"loads after two stores and work that drains the queue",
         {sw(T1, 0x20, A0), sw(T2, 0x24, A0), lw(T0, 4, A0), addu(T3, T0, T0), addu(T3, T3, T3), addu(T3, T3, T3),
          addu(T3, T3, T3), addu(T3, T3, T3), lw(T2, 8, A0), lw(T4, 12, A0)}},
        {"a full queue holds the fifth and sixth stores",
         {sw(T1, 0x20, A0), sw(T2, 0x24, A0), sh(T3, 0x28, A0), sb(T4, 0x2C, A0), sw(T5, 0x30, A0), sw(T6, 0x34, A0),
          lw(T0, 0x20, A0)}},
        {"a store right after a device load waits for its tail", with(io, {sw(T1, 0x20, A0), lw(T0, 0x20, A0)}), 1},
        {"a store after a device load and the work that hides its tail",
         with(io, {addu(T3, T3, T3), addu(T3, T3, T3), addu(T3, T3, T3), addu(T3, T3, T3), sw(T1, 0x20, A0)}), 1},
        {"loads right after an SWC2", {swc2, lw(T0, 4, A0), lw(T2, 8, A0), addu(V0, T0, T2)}},
        {"loads and a store in a DMA window", {lw(T0, 0, A0), sw(T1, 0x20, A0), lw(T2, 8, A0), lw(T3, 12, A0)}, 0, true},
        {"stores into a page where code ran, around loads",
         {lw(T0, 0, A0), addiu(T2, A0, 0x28), sw(T1, 0x20, A0), lw(T3, 8, A0), sh(T0, 4, T2), lw(T4, 0x20, A0)},
         0, false, true},
        {"an LWC2 and an SWC2 around loads", {lwc2(1, 4, A0), lw(T0, 8, A0), I(58, A0, 1, 0x20), lw(T2, 0x20, A0)}},
        {"an LWC2 right after stores waits for the queue",
         {sw(T1, 0x20, A0), sw(T2, 0x24, A0), lwc2(2, 0x20, A0), mfc2(V0, 2)}},
        {"an SWC2 into a full queue",
         {sw(T1, 0x20, A0), sw(T2, 0x24, A0), sh(T3, 0x28, A0), sw(T4, 0x2C, A0), I(58, A0, 0, 0x30),
          lw(T0, 0x30, A0)}},
        {"an LWC2 and an SWC2 waiting for a command", {rtps, lwc2(0, 4, A0), rtps, I(58, A0, 0, 0x20), mfc2(V0, 14)}},
        {"an LWC2 first in a DMA window", {lwc2(1, 4, A0), lw(T0, 8, A0)}, 0, true},
        {"an LWC2 after a store in a DMA window", {sw(T1, 0x20, A0), lwc2(1, 4, A0), mfc2(V0, 1)}, 0, true},
        {"an LWC2 after a load in a DMA window", {lw(T0, 8, A0), lwc2(1, 4, A0), addu(V0, T0, T0)}, 0, true},
        {"LWC2s back to back in a DMA window", {lwc2(1, 4, A0), lwc2(2, 8, A0), mfc2(V0, 2)}, 0, true},
        {"LWL and LWR after a load in a DMA window", {lw(T0, 0, A0), lwl(T1, 7, A0), lwr(T1, 4, A0), addu(V0, T1, T1)},
         2, true},
        {"an SWC2 after a store, then a load, in a DMA window", {sw(T1, 0x20, A0), I(58, A0, 1, 0x24), lw(T0, 0x24, A0)},
         0, true},
    };
    const uint32_t page = (kData & g_psx_ram_mask) >> 12, page_bit = 1u << (page & 31);
    static uint32_t loads, refreshes, refills, gte_sites, gte_unkept;
    static void* gte_site;
    static void* fetch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> words = c.words;
        words.insert(words.end(), {jr(RA), nop});
        shardctest::LoadedShard shard;
        ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
        const auto func = shard.function(kBase);
        ASSERT_NE(func, nullptr);
        // A word that holds the data's own address, for the load that uses it as a base.
        const auto setup = [&] {
            cpu.cop0[12] |= 0x40000000u;
            psx_host_write_word(kData + 0x10, kData + 0x30);
            if (c.dma_window) dma_chop_bus_start(psx_get_cycle_count() + 2, 64, 4, 2);
            if (!c.code_page) return;
            g_dirty_ram_exec_page_bitmap[page >> 5] |= page_bit;
            // As the interpreter's marks leave them: no word of the page found plain.
            for (uint32_t w = 0; w < kDataBytes; w += 4) dirty_ram_forget_plain_word(((kData + w) & g_psx_ram_mask) >> 2);
        };
        const State interpreted = interpret(kBase, setup);
        g_dma_chop_bus = DmaChopBus{};
        void** table = overlay_loader_callbacks();
        void* const saved[7] = {table[7], table[17], table[18], table[19], table[21], table[82], table[75]};
        table[7] = reinterpret_cast<void*>(+[](CPUState* c) {
            ++refreshes;
            return overlay_shard_fast_refresh(c);
        });
        table[17] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t a, uint32_t rt, uint32_t mask) {
            ++loads;
            return psx_cyc_load_word_slow(c, a, rt, mask);
        });
        table[18] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t a, uint32_t rt, uint32_t mask) {
            ++loads;
            return psx_cyc_load_half_slow(c, a, rt, mask);
        });
        table[19] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t a, uint32_t rt, uint32_t mask) {
            ++loads;
            return psx_cyc_load_byte(c, a, rt, mask);
        });
        table[75] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t a, uint32_t bytes, uint32_t rt, uint32_t mask) {
            ++loads;
            return psx_cyc_load_lanes_slow(c, a, bytes, rt, mask);
        });
        fetch = saved[4];
        table[21] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t pc) {
            ++refills;
            reinterpret_cast<void (*)(CPUState*, uint32_t)>(fetch)(c, pc);
        });
        gte_site = saved[5];
        table[82] = reinterpret_cast<void*>(+[](CPUState* c, uint32_t a) {
            ++gte_sites;
            const PsxShardFast* f = reinterpret_cast<const PsxShardFast* (*)(CPUState*, uint32_t)>(gte_site)(c, a);
            gte_unkept += f ? 0 : 1;
            return f;
        });
        loads = refreshes = refills = gte_sites = gte_unkept = 0;
        run_native(shard, func, kBase, setup);
        g_dma_chop_bus = DmaChopBus{};
        const int slots[7] = {7, 17, 18, 19, 21, 82, 75};
        for (int k = 0; k < 7; ++k) table[slots[k]] = saved[k];
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~page_bit;
        EXPECT_EQ(loads, c.runtime_loads);
        const uint32_t runtime_stores = c.code_page ? 2 : 0;
        EXPECT_EQ(gte_sites, c.gte_sites);
        EXPECT_EQ(refreshes, 1 + refills + c.runtime_loads + runtime_stores + gte_unkept);
    }
}

// A counted loop of 40 word loads proves every one of them at its entry in one statement of some
// 5,600 characters (a 3D title's vertex loops are this long); the unit compiles whole and its
// function runs natively, leaving the interpreter's state.
TEST_P(ShardcParity, AStatementOfThousandsOfCharactersCompilesWhole) {
    constexpr uint32_t kLoads = 40, kPass = kLoads * 4;
    const uint32_t targets[] = {T0, T1, T2, T3, T4, T5, T6, S0, S1, S2, S3, S4, S5, S6, S7, T8, T9, V0, V1};
    std::vector<uint32_t> words = {addiu(T7, A0, 3 * kPass)};
    for (uint32_t k = 0; k < kLoads; ++k) words.push_back(lw(targets[k % std::size(targets)], 4 * k, A0));
    words.insert(words.end(), {addiu(A0, A0, kPass), bne(T7, A0, -int(kLoads) - 2), nop, jr(RA), nop});
    shardctest::LoadedShard shard;
    ASSERT_NO_FATAL_FAILURE(build_words(words, &shard));
    EXPECT_GT(shard.longest_line(), 5000u);
    const auto func = shard.function(kBase);
    ASSERT_NE(func, nullptr);
    for (const uint32_t room : {0u, 1000000u}) {
        SCOPED_TRACE(room);
        const State interpreted = interpret(kBase);
        const PollProbe probe(room, 0);
        run_native(shard, func, kBase);
        EXPECT_EQ(differences(interpreted, snapshot()), "");
        EXPECT_EQ(uint32_t(PollProbe::polls) + PollProbe::skipped, 2u);
    }
}

const auto kBuilds = ::testing::Values(Build{"gcc", false}, Build{"tcc", false}, Build{"gcc", true}, Build{"tcc", true});
std::string build_name(const ::testing::TestParamInfo<Build>& i) {
    return std::string(i.param.compiler) + (i.param.timing ? "_timing" : "");
}
#if SHARDC_PARITY_CONSOLE
INSTANTIATE_TEST_SUITE_P(ConsoleTiming, ShardcParity, kBuilds, build_name);
#elif SHARDC_PARITY_ICACHE
INSTANTIATE_TEST_SUITE_P(CacheOn, ShardcParity, kBuilds, build_name);
#else
INSTANTIATE_TEST_SUITE_P(Builds, ShardcParity, kBuilds, build_name);
#endif

}  // namespace
