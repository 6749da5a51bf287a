// A fresh machine on the real bus, one CPU record, and MIPS encoders for hand-built code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

namespace mips {
// The general registers by their conventional names.
constexpr uint32_t ZERO = 0, AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, A3 = 7, T0 = 8, T1 = 9, T2 = 10, T3 = 11,
                   T4 = 12, T5 = 13, T6 = 14, T7 = 15, S0 = 16, S1 = 17, S2 = 18, S3 = 19, S4 = 20, S5 = 21, S6 = 22,
                   S7 = 23, T8 = 24, T9 = 25, K0 = 26, K1 = 27, GP = 28, SP = 29, FP = 30, RA = 31;
// Register-form instructions have opcode 0, so only the function code in the low bits tells them
// apart. Fields aren't masked: a register above 31 would spill into its neighbour. Example: jr(RA)
// is 31 << 21 | 8, or 0x03E00008.
constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
// The mask lets callers pass negative immediates; without it the sign bits of -1 would overwrite
// the opcode and both registers. Example: addiu(V0, 0, 7) is 0x24020007.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
// The all-zero word is sll zero, zero, 0, which changes nothing.
constexpr uint32_t nop() { return 0; }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return I(9, rs, rt, imm); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(33, rs, rt, rd); }
constexpr uint32_t lb(uint32_t rt, uint32_t off, uint32_t rs) { return I(32, rs, rt, off); }
constexpr uint32_t lbu(uint32_t rt, uint32_t off, uint32_t rs) { return I(36, rs, rt, off); }
constexpr uint32_t lhu(uint32_t rt, uint32_t off, uint32_t rs) { return I(37, rs, rt, off); }
constexpr uint32_t lw(uint32_t rt, uint32_t off, uint32_t rs) { return I(35, rs, rt, off); }
constexpr uint32_t sw(uint32_t rt, uint32_t off, uint32_t rs) { return I(43, rs, rt, off); }
constexpr uint32_t lh(uint32_t rt, uint32_t off, uint32_t rs) { return I(33, rs, rt, off); }
constexpr uint32_t sh(uint32_t rt, uint32_t off, uint32_t rs) { return I(41, rs, rt, off); }
constexpr uint32_t sb(uint32_t rt, uint32_t off, uint32_t rs) { return I(40, rs, rt, off); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, imm); }
constexpr uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return R(32, rs, rt, rd); }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return R(0, 0, rt, rd, sa); }
// The offset counts instructions from the delay slot, not from the branch: -1 branches to itself
// and -2 to the instruction before it.
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) { return I(5, rs, rt, uint32_t(words)); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return I(4, rs, rt, uint32_t(words)); }
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) { return R(38, rs, rt, rd); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t jr(uint32_t rs) { return R(8, rs, 0, 0); }
constexpr uint32_t cop1() { return 17u << 26; }
}  // namespace mips

class CpuFixture : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the record starts zeroed every
    // time.
    CPUState cpu{};

    void SetUp() override {
        memory_init("/dev/zero");
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cpu_state_init(&cpu);
        // The core reads the status and cause registers through these pointers, so a test that
        // changes cop0 in the record needs no further call.
        memory_set_sr_ptr(&cpu.cop0[COP0_SR]);
        psx_irq_set_cause_ptr(&cpu.cop0[COP0_CAUSE]);
        // These are globals, so they are set again for each test in case an earlier one changed
        // them.
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
    }

    // The core keeps pointers into this record; none may outlive it.
    void TearDown() override {
        // TearDown runs before the fixture object is destroyed, so the pointers are dropped while
        // cpu still exists.
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
    }

    // Host-writes the words from addr on; returns the address after them.
    uint32_t put(uint32_t addr, std::initializer_list<uint32_t> words) {
        // Three words at 0x80030000 return 0x8003000C, so the result can be passed to the next
        // call to continue the code.
        for (uint32_t w : words) {
            psx_host_write_word(addr, w);
            addr += 4;
        }
        return addr;
    }
};
