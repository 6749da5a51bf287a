// The CPU and GTE hooks on hand-made shadows: loads, stores, the ALU, multiply/divide and COP2
// transfers, each called as the interpreter calls it after the instruction.
#include <gtest/gtest.h>

#include "psx/pgxp.h"
#include "runtime/pgxp/pgxp_internal.h"
#include "tests/runtime/pgxp/pgxp_fixture.h"

namespace {

// Builds a MIPS immediate-type word. The mask keeps a negative offset or immediate from spilling
// into the register fields.
uint32_t itype(unsigned op, unsigned rs, unsigned rt, uint32_t imm = 0) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
// The opcode field stays 0, so funct picks the operation. The register numbers matter to the
// hooks: they find the source shadows and the destination through these fields.
uint32_t rtype(unsigned funct, unsigned rs, unsigned rt, unsigned rd, unsigned sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
// sub picks the direction: 0 is MFC2, from the GTE to a CPU register, and 4 is MTC2, the other
// way. rt is the CPU register and rd the GTE register.
uint32_t cop2(unsigned sub, unsigned rt, unsigned rd) { return 0x48000000u | sub << 21 | rt << 16 | rd << 11; }

using pgxptest::shadow;

constexpr uint16_t kXYZ = PGXP_X | PGXP_Y | PGXP_Z;
constexpr uint32_t kA = 0x80000800u;

class PgxpTracking : public ::testing::Test {
protected:
    // The tracker is shared by the tests, so settings they change are put back here; several tests
    // leave CPU mode on.
    void SetUp() override {
        pgxp_set_enabled(0);
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_tolerance(0.5f);
    }
    // These accessors return references into the tracker's own tables, so assigning to one plants
    // a shadow with no instruction run, and reading one sees what the last hook did.
    PGXPValue& gpr(unsigned r) { return pgxp::tracker().gpr[r]; }
    PGXPValue& gte(unsigned r) { return pgxp::tracker().gte[r]; }
    // Dereferences without a null check, so pass tracked addresses only.
    PGXPValue& mem(uint32_t a) { return *pgxp::locate(a); }
    bool live(const PGXPValue& v) { return pgxp::current(v); }
    void cpu_mode(bool on) { pgxp_set_cpu_mode(on); }
};

// A load keeps a coordinate only where the loaded bits still equal the recorded word. Here
// 0x00050021 was recorded and 0x00090021 is read: the low halves match and x stays, the high
// halves differ, so y goes and depth with it.
TEST_F(PgxpTracking, LoadsFollowTheWordTheyRead) {
    mem(kA) = shadow(0x00050021, 0x215534, 0x55555, 3000, kXYZ);
    psx_pgxp_load(nullptr, itype(0x23, 0, 8), kA, 0x00090021);  // LW: high half changed behind PGXP's back
    EXPECT_EQ(gpr(8).flags, PGXP_X);
    EXPECT_EQ(gpr(8).x16, 0x215534);
    EXPECT_EQ(mem(kA).value, 0x00090021u) << "the entry owns the loaded word";

    mem(kA) = shadow(0xFFFB0021, 0x215534, -5 * 65536 + 0x4000, 3000, kXYZ);
    // The half read at kA + 2 is the entry's y, so it lands in the register's x: 0xFFFB is -5 and
    // the precise value -4.75. The register's upper half is just sign extension, 0xFFFF, so its y
    // is exactly -1.0.
    psx_pgxp_load(nullptr, itype(0x21, 0, 9), kA + 2, 0xFFFFFFFB);  // LH of the high half
    EXPECT_EQ(gpr(9).flags, PGXP_X | PGXP_Y);
    EXPECT_EQ(gpr(9).x16, -5 * 65536 + 0x4000);
    EXPECT_EQ(gpr(9).y16, static_cast<int32_t>(0xFFFF0000u));

    // A byte cannot carry a coordinate. The register still gets a current shadow without flags,
    // which replaces whatever older coordinates it held.
    psx_pgxp_load(nullptr, itype(0x20, 0, 10), kA, 0x21);  // LB
    EXPECT_TRUE(live(gpr(10)));
    EXPECT_EQ(gpr(10).flags, 0);
    psx_pgxp_load(nullptr, itype(0x23, 0, 0), kA, 1);  // r0 is never written
    EXPECT_FALSE(live(gpr(0)));
}

TEST_F(PgxpTracking, StoresWriteTheEntryOrStaleIt) {
    // SH into a stale entry records the stored half only; a later LW keeps that half's coordinate.
    gpr(8) = shadow(0x21, 0x215534, 0, 3000, kXYZ);
    // The stored half comes from the register's x and goes to the upper half of the word, so it
    // becomes the entry's y. The other half is unknown and recorded as 0.
    psx_pgxp_store(nullptr, itype(0x29, 0, 8), kA + 2, 0x21);
    EXPECT_EQ(mem(kA).value, 0x00210000u);
    EXPECT_EQ(mem(kA).flags, PGXP_Y);
    EXPECT_EQ(mem(kA).y16, 0x215534);
    psx_pgxp_load(nullptr, itype(0x23, 0, 9), kA, 0x00210000);
    EXPECT_EQ(gpr(9).flags, PGXP_Y);

    psx_pgxp_store(nullptr, itype(0x2B, 0, 0), kA + 4, 0);  // SW r0
    EXPECT_TRUE(live(mem(kA + 4)));
    EXPECT_EQ(mem(kA + 4).flags, 0);
    // kA + 5 lies in the word just written at kA + 4. An unaligned store changes an unspecified
    // part of it as far as the entry is concerned, so the entry becomes stale.
    psx_pgxp_store(nullptr, itype(0x2A, 0, 8), kA + 5, 0x21);  // SWL, partial
    EXPECT_FALSE(live(mem(kA + 4)));

    mem(kA + 8) = shadow(0x00050021, 0x215534, 0x50000, 3000, kXYZ);
    // The byte turns 0x0021 into 0x0022, so x no longer matches its half and is dropped; the
    // untouched upper half keeps y.
    psx_pgxp_store(nullptr, itype(0x28, 0, 8), kA + 8, 0x22);  // SB into the low half
    EXPECT_EQ(mem(kA + 8).value, 0x00050022u);
    EXPECT_EQ(mem(kA + 8).flags, PGXP_Y);

    PgxpStoreRecord* ring = nullptr;
    unsigned capacity = 0;
    // The return value is a running total that is not wrapped, so it also names the next slot: the
    // record written below is at before % capacity.
    const uint64_t before = pgxp_store_ring(&ring, &capacity);
    ASSERT_EQ(capacity, 0x40000u);
    psx_pgxp_store(nullptr, itype(0x2B, 0, 8), kA + 12, 0x21);
    ASSERT_EQ(pgxp_store_ring(&ring, &capacity), before + 1);
    const PgxpStoreRecord& r = ring[before % capacity];
    EXPECT_EQ(r.op, 0x2B);
    EXPECT_EQ(r.a, kA + 12);
    // Register 8 still has the shadow planted at the top of the test, so the record shows a live
    // source and its precise x.
    EXPECT_EQ(r.src_live, 1);
    EXPECT_EQ(r.x16, 0x215534);
}

TEST_F(PgxpTracking, AluRules) {
    // The operands go to register 8 and 9 and the result to 10. "ANDI 0xFF" turns 300 into 44, a
    // step of 256 that is no multiple of 2048, so x cannot simply be moved and is dropped. The
    // two-source ADDU in CPU mode adds coordinates, 33.33 + 16.5 = 49.83, or 0x31D534. In "ADDIU
    // carry" 0xFFFF + 5 runs over into the upper half, so the halves no longer add separately and
    // both coordinates go.
    struct Case {
        const char* name;
        bool cpu;
        uint32_t word, result, a, b;
        PGXPValue rs, rt;
        uint16_t flags;
        int32_t x16;
    } cases[] = {
        // A flag in bit 13 masked off: the coordinate moves back by whole 2048-pixel steps.
        {"ANDI 0x7FF", false, itype(0x0C, 8, 10, 0x7FF), 0x21, 0x2021, 0x7FF, shadow(0x2021, 0x20215534, 0, 3000, kXYZ),
         {}, PGXP_X | PGXP_Y, 0x215534},
        {"ANDI 0xFF drops x", false, itype(0x0C, 8, 10, 0xFF), 0x2C, 0x12C, 0xFF, shadow(0x12C, 0x12C8000, 0, 0, kXYZ),
         {}, PGXP_Y, 0},
        {"ADDU rs, r0 copies", false, rtype(0x21, 8, 0, 10), 0x21, 0x21, 0, shadow(0x21, 0x215534, 0, 3000, kXYZ), {},
         kXYZ, 0x215534},
        {"ADDU two sources, basic", false, rtype(0x21, 8, 9, 10), 0x31, 0x21, 0x10,
         shadow(0x21, 0x215534, 0, 3000, kXYZ), shadow(0x10, 0x108000, 0, 0, PGXP_X | PGXP_Y), 0, 0},
        {"ADDU two sources, CPU mode", true, rtype(0x21, 8, 9, 10), 0x31, 0x21, 0x10,
         shadow(0x21, 0x215534, 0, 3000, kXYZ), shadow(0x10, 0x108000, 0, 0, PGXP_X | PGXP_Y), kXYZ, 0x31D534},
        {"ADDIU carry, CPU mode", true, itype(0x09, 8, 10, 5), 0x10004, 0xFFFF, 5,
         shadow(0xFFFF, -1 * 65536 + 0x100, 0, 0, PGXP_X | PGXP_Y), {}, 0, 0},
        {"LUI", false, itype(0x0F, 0, 10, 0x1234), 0x12340000, 0, 0x1234, {}, {}, PGXP_X | PGXP_Y, 0},
        {"SLL 16, CPU mode", true, rtype(0x00, 0, 8, 10, 16), 0x00210000, 0x21, 16,
         shadow(0x21, 0x215534, 0, 0, PGXP_X | PGXP_Y), {}, PGXP_X | PGXP_Y, 0},
    };
    for (const Case& c : cases) {
        cpu_mode(c.cpu);
        gpr(8) = c.rs;
        gpr(9) = c.rt;
        psx_pgxp_alu(nullptr, c.word, c.result, c.a, c.b);
        // Register 10 must be current even in rows that expect no flags: a result without
        // coordinates still has to replace the shadow of the row before.
        EXPECT_TRUE(live(gpr(10))) << c.name;
        EXPECT_EQ(gpr(10).value, c.result) << c.name;
        EXPECT_EQ(gpr(10).flags, c.flags) << c.name;
        if (c.flags & PGXP_X) {
            EXPECT_EQ(gpr(10).x16, c.x16) << c.name;
        }
    }
    // The table has no column for y, so the shift is run again to check it. In the row above x is
    // 0 because the shift fills the lower half with zeros.
    cpu_mode(true);
    gpr(8) = shadow(0x21, 0x215534, 0, 0, PGXP_X | PGXP_Y);
    psx_pgxp_alu(nullptr, rtype(0x00, 0, 8, 10, 16), 0x00210000, 0x21, 16);
    EXPECT_EQ(gpr(10).y16, 0x215534) << "SLL by 16 moves x into y";
}

// LO gets a scalar only if it stands for the true result. In "MULT overflows" hi is 1 over lo 0,
// so the product does not fit in LO; dividing by zero has no quotient. HI gets a current shadow in
// each row but no scalar.
TEST_F(PgxpTracking, MultiplyAndDivideGiveLoAScalarOnlyWhenExact) {
    cpu_mode(true);
    gpr(8) = shadow(0x21, 0x215534, 0, 0, PGXP_X | PGXP_Y);  // scalar 33.33
    struct Case {
        const char* name;
        uint32_t word, hi, lo, rs, rt;
        bool scalar;
    } cases[] = {
        {"MULT fits", rtype(0x18, 8, 9, 0), 0, 66, 0x21, 2, true},
        {"MULT overflows", rtype(0x18, 8, 9, 0), 1, 0, 0x21, 0x80000000u, false},
        {"DIV by zero", rtype(0x1A, 8, 9, 0), 0x21, 0xFFFFFFFFu, 0x21, 0, false},
        {"DIV", rtype(0x1A, 8, 9, 0), 1, 16, 0x21, 2, true},
    };
    for (const Case& c : cases) {
        psx_pgxp_muldiv(nullptr, c.word, c.hi, c.lo, c.rs, c.rt);
        const PgxpScalar& lo = pgxp::tracker().gpr_s[pgxp::kLo];
        // Comparing the word as well keeps a scalar left by an earlier row from passing for this
        // one.
        EXPECT_EQ(pgxp::scalar_current(lo) && lo.word == c.lo, c.scalar) << c.name;
        EXPECT_TRUE(live(gpr(pgxp::kHi))) << c.name;
        EXPECT_FALSE(pgxp::scalar_current(pgxp::tracker().gpr_s[pgxp::kHi])) << c.name;
    }
}

TEST_F(PgxpTracking, Cop2TransfersMoveShadowsLikeTheWords) {
    // Fills SXY0 to SXY2 with 10.25, 11.25 and 12.25. Register 8 takes the first before the next
    // push moves the queue to 11, 12, 20, so it must keep its own copy.
    for (int i = 0; i < 3; ++i)
        pgxp_gte_push_sxy((10 + i) * 65536 + 0x4000, 0, 1000, static_cast<uint32_t>(10 + i));
    psx_pgxp_cop2(nullptr, cop2(0, 8, 12), 10, 0);  // MFC2 SXY0: the first point
    EXPECT_EQ(gpr(8).x16, 10 * 65536 + 0x4000);
    pgxp_gte_push_sxy(20 * 65536, 0, 1000, 20);
    psx_pgxp_cop2(nullptr, cop2(0, 9, 14), 20, 0);  // MFC2 SXY2 after another push
    EXPECT_EQ(gpr(9).x16, 20 * 65536);

    // MTC2 into SXYP: the FIFO moves down and SXY2 and SXYP share the register's shadow.
    pgxp_gte_reg_written(15, 10);
    psx_pgxp_cop2(nullptr, cop2(4, 8, 15), 10, 0);
    EXPECT_EQ(gte(14).x16, 10 * 65536 + 0x4000);
    EXPECT_EQ(gte(15).x16, 10 * 65536 + 0x4000);
    EXPECT_EQ(gte(13).x16, 20 * 65536);

    PgxpStoreRecord* ring = nullptr;
    unsigned capacity = 0;
    const uint64_t before = pgxp_store_ring(&ring, &capacity);
    // An I/O address has no entry to write, so the store is not logged and the total stays put.
    // The same instruction aimed at RAM adds one record.
    psx_pgxp_cop2(nullptr, 0xE80E0000u, 10, 0x1F801810u);  // SWC2 to an I/O port
    EXPECT_EQ(pgxp_store_ring(&ring, &capacity), before);
    psx_pgxp_cop2(nullptr, 0xE80E0000u, 10, kA);
    ASSERT_EQ(pgxp_store_ring(&ring, &capacity), before + 1);
    EXPECT_EQ(ring[before % capacity].op, 0x3A);
    EXPECT_EQ(mem(kA).x16, 10 * 65536 + 0x4000);

    const uint32_t words[3] = {13, 20, 10};
    int64_t cross = 0;
    EXPECT_EQ(pgxp_gte_nclip_precise(words, &cross), 0) << "SXY0 owns 12, not 13";
}

TEST_F(PgxpTracking, ProjectionRefusalsAndAcceptance) {
    int32_t x16 = 0;
    float rec[4] = {};
    // The native GTE result is trusted for range. "mac3 4095" shifts down to a depth of 0, and H =
    // 6000 is twice the depth of 3000, where the GTE's divide overflows.
    struct Case {
        const char* name;
        int64_t mac3;
        int shift;
        unsigned h;
        int result;
    } cases[] = {
        {"shift 0", 3000 * 4096, 0, 1000, 0},
        {"mac3 4095", 4095, 12, 1, 0},
        {"divide overflow", 3000 * 4096, 12, 6000, 0},
        {"plain", 3000 * 4096, 12, 1000, 1},
    };
    // x16 is shared by the rows and checked after the loop, so the accepted row has to stay last.
    for (const Case& c : cases)
        EXPECT_EQ(pgxp_project_precise(100 * 4096, 0, c.mac3, c.shift, 100, 0, static_cast<int>(c.mac3 >> 12), c.h, 0,
                                       0, 1, 1, &x16, rec),
                  c.result)
            << c.name;
    EXPECT_EQ(x16, 0x215555) << "100 * 1000 / 3000 in 16.16";
    // The word 0x21 is x = 33, y = 0. 0x215555 is 33.33 and has the same integer part; 0x225555 is
    // 34.33 and passes only once preserve projection widens the band.
    EXPECT_EQ(pgxp_ppp_accept(0x215555, 0, 0x21), 1);
    EXPECT_EQ(pgxp_ppp_accept(0x225555, 0, 0x21), 0) << "preserve projection off: exact integer parts only";
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_ppp_accept(0x225555, 0, 0x21), 1);
}

TEST_F(PgxpTracking, MvmvaScalarsAndCommandEnds) {
    cpu_mode(true);
    PGXPMvmva rec{};
    rec.translation_select = 2;
    rec.mac[0] = 7;
    rec.ir[0] = 7;
    // Planted so that there is something to lose: with the far colour as translation the command
    // must drop this scalar and still record the integer 7 in register 25.
    pgxp::tracker().gte_s[9] = {1.5, 1, pgxp_test_generation()};
    pgxp_gte_mvmva(&rec);
    EXPECT_FALSE(pgxp::scalar_current(pgxp::tracker().gte_s[9])) << "far colour only resets";
    EXPECT_EQ(gte(25).value, 7u);

    // IR from a precise scalar times an identity row.
    rec = PGXPMvmva{};
    rec.matrix_select = 0;
    rec.vector_select = 3;
    rec.translation_select = 3;
    rec.shift = 12;
    rec.matrix[0] = 0x1000;
    rec.vector[0] = 33;
    rec.mac[0] = 33;
    rec.ir[0] = 33;
    // The scalar's word has to equal the integer operand, 33, or it would describe another value.
    // The row is 1.0, 0, 0 with no translation, so 33.25 must come through unchanged where the
    // integer result is 33.
    pgxp::tracker().gte_s[9] = {33.25, 33, pgxp_test_generation()};
    pgxp_gte_mvmva(&rec);
    const PgxpScalar& mac1 = pgxp::tracker().gte_s[25];
    ASSERT_TRUE(pgxp::scalar_current(mac1));
    EXPECT_DOUBLE_EQ(mac1.value, 33.25);
    // NCLIP does not write register 25, so its scalar still holds. RTPS overwrites it, and a
    // scalar kept past that point would describe a value that is gone.
    pgxp_gte_op_end(0x06);
    EXPECT_TRUE(pgxp::scalar_current(pgxp::tracker().gte_s[25])) << "NCLIP keeps them";
    pgxp_gte_op_end(0x01);
    EXPECT_FALSE(pgxp::scalar_current(pgxp::tracker().gte_s[25])) << "RTPS drops them";
}

}  // namespace
