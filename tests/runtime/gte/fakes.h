// Recording fakes for the GTE's neighbours (widescreen, netplay, PGXP) and a register fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/gte.h"
#include "psx/pgxp.h"

namespace gtefake {

// One projected vertex: x is in 16.16 fixed point (260 << 16 for column 260), while sxy packs
// whole pixels with Y in the high half.
struct Push {
    int32_t x, y;
    uint16_t z;
    uint32_t sxy;
};

// native_43 and netplay are answers a test may choose; the names below them are records filled by
// the fakes.
extern int native_43;
extern int netplay;
extern unsigned ws_project_notes;
extern unsigned sxy_notes;
extern std::vector<Push> pushes;
extern std::vector<PGXPMvmva> mvmva;
extern std::vector<unsigned> op_ends;
extern std::vector<unsigned> regs_written;
extern std::vector<unsigned> regs_stored;

void reset();

}  // namespace gtefake

// One register access: 'D'/'C' data/control, register, value (written, or expected on read).
struct RegOp {
    char kind;
    unsigned reg;
    // Signed registers read back sign-extended, so -0x8000 in IR1 is expected as 0xFFFF8000.
    uint32_t value;
};

// GoogleTest builds a new fixture for each test, so cpu starts zeroed, but the GTE's globals
// outlive it and need SetUp.
class GteTest : public ::testing::Test {
protected:
    CPUState cpu{};

    void SetUp() override;

    void apply(const std::vector<RegOp>& ops) {
        for (const auto& op : ops) {
            if (op.kind == 'D')
                gte_write_data(&cpu, op.reg, static_cast<int>(op.value));
            else
                gte_write_ctrl(&cpu, op.reg, static_cast<int>(op.value));
        }
    }
    void expect(const std::vector<RegOp>& ops) {
        for (const auto& op : ops) {
            const uint32_t got = op.kind == 'D' ? gte_read_data(&cpu, op.reg) : gte_read_ctrl(&cpu, op.reg);
            EXPECT_EQ(got, op.value) << op.kind << op.reg;
        }
    }
    uint32_t data(unsigned reg) { return gte_read_data(&cpu, reg); }
    uint32_t ctrl(unsigned reg) { return gte_read_ctrl(&cpu, reg); }
    void run(uint32_t word) { gte_execute(&cpu, static_cast<int>(word)); }
    void vector(int i, int16_t x, int16_t y, int16_t z) {
        // The 16-bit cast keeps a negative x from spilling into y: (100, -50) becomes 0xFFCE0064.
        gte_write_data(&cpu, 2 * i, static_cast<int>(static_cast<uint16_t>(x) | static_cast<uint32_t>(y) << 16));
        gte_write_data(&cpu, 2 * i + 1, z);
    }
    // RT = identity, TR = 0, H = 1000, screen centre (160, 120), DQA = 0x100, DQB = 0x100000.
    void projection_setup() {
        // TR is not written; it is 0 because cpu is zeroed, so reset cpu first when reusing this
        // in a loop.
        apply({{'C', 0, 0x1000},
               {'C', 2, 0x1000},
               {'C', 4, 0x1000},
               {'C', 26, 1000},
               {'C', 24, 160 << 16},
               {'C', 25, 120 << 16},
               {'C', 27, 0x100},
               {'C', 28, 0x100000}});
    }
};
