// The decoder's register rules over every class of instruction word, with rs, rt and rd naming
// different registers so that a rule taking the wrong field shows; and its branch and jump targets.
#include "psx/mips_decode.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "cpu_fixture.h"

namespace {

using mips::I;
using mips::R;

constexpr uint32_t S = 5, T = 6, D = 7;
constexpr uint32_t s = 1u << S, t = 1u << T;

// A coprocessor word: COPz with its rs field (the operation) and rt, rd as given.
constexpr uint32_t cop(uint32_t z, uint32_t op, uint32_t rt, uint32_t rd) {
    return (16 + z) << 26 | op << 21 | rt << 16 | rd << 11;
}

struct Case {
    const char* name;
    uint32_t word;
    uint32_t reads;
    uint32_t written;
};

const Case kCases[] = {
    {"SLL reads rt only", R(0, S, T, D, 3), t, D},
    {"SRAV", R(7, S, T, D), s | t, D},
    {"JR", R(8, S, T, D), s, 0},
    {"JALR links rd", R(9, S, 0, D), s, D},
    {"SYSCALL", R(12, S, T, D), 0, 0},
    {"BREAK", R(13, S, T, D), 0, 0},
    {"MFHI", R(16, S, T, D), 0, D},
    {"MTLO", R(19, S, T, D), s, 0},
    {"MULTU", R(25, S, T, D), s | t, 0},
    {"ADD", R(32, S, T, D), s | t, D},
    {"SLTU", R(43, S, T, D), s | t, D},
    {"ADDU naming $0", R(33, 0, 0, 0), 1, 0},
    {"reserved function 1", R(1, S, T, D), 0, 0},
    {"reserved function 40", R(40, S, T, D), 0, 0},
    {"BLTZ", I(1, S, 0, 8), s, 0},
    {"BGEZAL links r31", I(1, S, 17, 8), s, 31},
    {"refused REGIMM rt", I(1, S, 2, 8), 0, 0},
    {"J", 2u << 26 | 0x03FFFFFFu, 0, 0},
    {"JAL links r31", 3u << 26 | 0x03FFFFFFu, 0, 31},
    {"BEQ", I(4, S, T, 8), s | t, 0},
    {"BGTZ ignores rt", I(7, S, T, 8), s, 0},
    {"ADDI", I(8, S, T, 0x7FFF), s, T},
    {"XORI", I(14, S, T, 0xFFFF), s, T},
    {"LUI", I(15, S, T, 1), 0, T},
    {"MFC0", cop(0, 0, T, 12), 0, T},
    {"CFC0", cop(0, 2, T, 12), 0, T},
    {"MTC0", cop(0, 4, T, 12), t, 0},
    {"RFE", 0x42000010u, 0, 0},
    {"refused COP0 operation", cop(0, 1, T, 12), 0, 0},
    {"MFC2", cop(2, 0, T, D), 0, T},
    {"CTC2", cop(2, 6, T, D), t, 0},
    {"GTE command (RTPS)", 0x4A180001u, 0, 0},
    {"COP1 move", cop(1, 0, T, D), 0, 0},
    {"LB", I(32, S, T, 4), s, T},
    {"LW", I(35, S, T, 4), s, T},
    {"LW into $0", I(35, S, 0, 4), s, 0},
    {"LWL merges into rt", I(34, S, T, 4), s | t, T},
    {"LWR merges into rt", I(38, S, T, 4), s | t, T},
    {"SB", I(40, S, T, 4), s | t, 0},
    {"SWL", I(42, S, T, 4), s | t, 0},
    {"SWR", I(46, S, T, 4), s | t, 0},
    {"reserved opcode 44", I(44, S, T, 4), 0, 0},
    {"LWC2", I(50, S, T, 4), s, 0},
    {"SWC2", I(58, S, T, 4), s, 0},
    {"LWC0", I(48, S, T, 4), 0, 0},
    {"SWC3", I(59, S, T, 4), 0, 0},
    {"reserved opcode 63", I(63, S, T, 4), 0, 0},
};

TEST(MipsDecode, RegistersReadAndWritten) {
    for (const Case& c : kCases) {
        EXPECT_EQ(mips_decode::registers_read(c.word), c.reads) << c.name;
        EXPECT_EQ(mips_decode::register_written(c.word), c.written) << c.name;
    }
}

// Branch offsets count from the delay slot; a jump keeps the delay slot's top four address bits.
TEST(MipsDecode, BranchAndJumpTargets) {
    EXPECT_EQ(mips_decode::branch_target(I(5, S, 0, 0xFFFF), 0x80010010u), 0x80010010u);
    EXPECT_EQ(mips_decode::branch_target(I(4, 0, 0, 0x7FFF), 0x80010000u), 0x80030000u);
    EXPECT_EQ(mips_decode::branch_target(I(1, S, 1, 0x8000), 0x80020000u), 0x80000004u);
    EXPECT_EQ(mips_decode::jump_target(2u << 26 | 0x0004000u, 0x80010000u), 0x80010000u);
    EXPECT_EQ(mips_decode::jump_target(3u << 26 | 0x3FFFFFFu, 0x8FFFFFFCu), 0x9FFFFFFCu);
}

}  // namespace
