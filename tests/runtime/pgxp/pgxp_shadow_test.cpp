// The precise-geometry tracker in-process: address mapping, generations, agreement and tolerance,
// checkpoints and word capture, the session set-up, and the GTE's correction cache and
// frame-generation sources.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/pgxp_session.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/pgxp/pgxp_internal.h"
#include "tests/runtime/pgxp/pgxp_fixture.h"
#include "tests/support/switch_env.h"

namespace {

constexpr uint32_t kSw = 0xAC000000u;  // SW r0, 0(r0): the hooks take the address and value given
constexpr uint32_t kSwc2Sxy2 = 0xE80E0000u;

// These settings are process-wide, so the ones the tests change are put back here. Switching off
// before on matters, because enabling a tracker that is already on does nothing and old entries
// would stay current.
void reset_tracker() {
    pgxp_set_enabled(0);
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
    pgxp_set_preserve_projection(0);
    pgxp_set_culling(0);
    pgxp_set_projection_tracking(0);
}

// A current memory entry with the given contents.
PGXPValue* seed(uint32_t address, uint32_t word, int32_t x16, int32_t y16, uint16_t z, uint16_t flags) {
    // Writes the table directly, past the hooks, so a test can build combinations of word,
    // coordinates and flags that no store would produce. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value; the null test below therefore has to
    // stand on its own.
    PGXPValue* e = pgxp::locate(address);
    EXPECT_NE(e, nullptr);
    if (e) *e = pgxptest::shadow(word, x16, y16, z, flags);
    return e;
}

struct Shadow {
    int live = 0;
    uint32_t value = 0, flags = 0;
    int32_t x16 = 0, y16 = 0;
    uint16_t z = 0;
};
// Reads space 0, the memory table, and fails the test when the address is untracked. Tests of
// untracked addresses call pgxp_debug_shadow themselves. The contents are filled in for a stale
// entry too, so check live before relying on them.
Shadow shadow_at(uint32_t address) {
    Shadow s;
    EXPECT_EQ(pgxp_debug_shadow(0, address, &s.live, &s.value, &s.flags, &s.x16, &s.y16, &s.z), 1) << std::hex
                                                                                                    << address;
    return s;
}

class PgxpTest : public ::testing::Test {
protected:
    void SetUp() override { reset_tracker(); }
};

// ---- Mapping ----

TEST_F(PgxpTest, AliasesOfOneWordReachOneEntryAndIoIsUntracked) {
    // The alias 0x80201000 reaches 0x1000 only with the 2 MB mask, so the test stops here under
    // another RAM size.
    ASSERT_EQ(g_psx_ram_mask, 0x1FFFFFu);
    psx_pgxp_store(nullptr, kSw, 0x80001000u, 0x1234);
    // The first three differ in segment bits, the fourth lies one RAM size higher, and the last
    // points into the middle of the word. Each must find the single store made above.
    for (uint32_t alias : {0x80001000u, 0xA0001000u, 0x00001000u, 0x80201000u, 0x80001002u}) {
        const Shadow s = shadow_at(alias);
        EXPECT_EQ(s.live, 1) << std::hex << alias;
        EXPECT_EQ(s.value, 0x1234u) << std::hex << alias;
    }
    uint32_t n = 0;
    ASSERT_NE(pgxp::locate(0x1F8003FCu, &n), nullptr);
    // Scratchpad entries follow those of RAM in one table. Offset 0x3FC divided by 4 is 255, the
    // last word of the 1 KB scratchpad.
    EXPECT_EQ(n, pgxp::kMemEntries + 255);
    EXPECT_EQ(pgxp::locate(0x9F8003FCu), pgxp::locate(0x1F8003FCu));
    // 0x1F800400 is the first address past the scratchpad, so this also checks that its range ends
    // where it should. The rest are I/O ports and the BIOS.
    for (uint32_t untracked : {0x1F801000u, 0x1F800400u, 0xBFC00000u, 0x1F801810u}) {
        EXPECT_EQ(pgxp::locate(untracked), nullptr) << std::hex << untracked;
        EXPECT_EQ(pgxp_debug_shadow(0, untracked, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // Null outputs are allowed and turn the call into a plain range check: index 34 is out of
    // range in space 1, index 31 is within space 2.
    EXPECT_EQ(pgxp_debug_shadow(1, 34, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_debug_shadow(2, 31, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(PgxpTest, GenerationsStaleEverythingAndTheWrapClearsTheTables) {
    seed(0x80000100u, 7, 0, 0, 0, PGXP_X);
    // Invalidation moves the generation and leaves the entries in place; an entry is live only
    // while its gen equals the counter.
    pgxp_invalidate_all();
    EXPECT_EQ(shadow_at(0x80000100u).live, 0);

    seed(0x80000100u, 7, 0, 0, 0, PGXP_X);
    pgxp_set_enabled(1);  // already on: nothing changes
    EXPECT_EQ(shadow_at(0x80000100u).live, 1);

    // At the top of the range the counter restarts at 1 and the tables are cleared. Without the
    // clearing, an old entry could become current again once the counter came back to its number.
    // Starting at 1 and not 0 keeps zeroed entries, whose gen is 0, stale.
    pgxp_test_set_generation(0xFFFFFFFFu);
    seed(0x80000100u, 7, 0, 0, 0, PGXP_X);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    const Shadow s = shadow_at(0x80000100u);
    EXPECT_EQ(s.value, 0u) << "cleared, not merely stale";
}

// Changing projection tracking normally invalidates. Inside a suppression that step is owed: with
// two begins, the first end leaves the generation at g and the second moves it to g + 1. An end
// returns 1 if it closed a begin and 0 if there was none.
TEST_F(PgxpTest, SuppressionDefersInvalidationToTheOutermostEnd) {
    EXPECT_EQ(pgxp_suppress_end(), 0) << "end without a begin";
    const uint32_t g = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    pgxp_set_projection_tracking(1);
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(pgxp_test_active(), 1u);
}

// The low half of a word carries x and the high half y. Going from 0x00050021 to 0x00050099
// changes the low half, so x is dropped and y stays. Depth and projection describe the point as a
// whole, so a change in either half drops them too.
TEST_F(PgxpTest, OwningWordUpdateKeepsTheUntouchedHalf) {
    struct Case {
        const char* name;
        uint32_t new_word;
        uint16_t flags_after;
    } cases[] = {
        {"low half changed", 0x00050099u, PGXP_Y},
        {"high half changed", 0x00990021u, PGXP_X},
        {"unchanged", 0x00050021u, PGXP_X | PGXP_Y | PGXP_Z | PGXP_PROJ},
    };
    for (const Case& c : cases) {
        PGXPValue v{};
        v.value = 0x00050021u;
        v.flags = PGXP_X | PGXP_Y | PGXP_Z | PGXP_PROJ;
        pgxp::own_word(v, c.new_word);
        EXPECT_EQ(v.flags, c.flags_after) << c.name;
        EXPECT_EQ(v.value, c.new_word) << c.name;
    }
}

// ---- Agreement and tolerance ----

TEST_F(PgxpTest, AgreementAndToleranceFollowTheBands) {
    // p is in 16.16 and i is the integer the GTE gave. With neither option, p must lie inside
    // pixel i. Tolerance then measures how far p lies outside that pixel: with i = 5, "1.4 wide"
    // is 6.4, which is 0.4 past the edge at 6 and passes 0.5, while "1.6 wide" is 6.6, 0.6 past
    // it, and fails. A negative tolerance switches the limit off.
    struct Case {
        const char* name;
        int i;
        int32_t p;
        bool wide, preserve;
        float tolerance;
        bool agrees, tolerated;
    } cases[] = {
        {"+0x1FFFF plain", 5, 5 * 65536 + 0x1FFFF, false, false, 0.5f, false, false},
        {"+0x1FFFF wide", 5, 5 * 65536 + 0x1FFFF, true, false, 0.5f, true, false},
        {"+0x1FFFF preserve", 5, 5 * 65536 + 0x1FFFF, false, true, -1.0f, true, true},
        {"-0x3FFFF preserve", 5, 5 * 65536 - 0x3FFFF, false, true, -1.0f, true, true},
        {"-0x3FFFF wide preserve", 5, 5 * 65536 - 0x3FFFF, true, true, -1.0f, false, false},
        {"-0x3FFFF plain", 5, 5 * 65536 - 0x3FFFF, false, false, -1.0f, false, false},
        {"1023 exact part", 1023, 1023 * 65536 + 0x8000, false, true, -1.0f, true, true},
        {"1023 beyond", 1023, 1024 * 65536, false, true, -1.0f, false, false},
        {"one pixel wide", 5, 6 * 65536, true, false, 0.5f, true, true},
        {"fraction 0.4", 5, 5 * 65536 + 0x6666, false, false, 0.5f, true, true},
        // The GTE truncated: every fraction of the pixel is a correct precise value.
        {"fraction 0.6", 5, 5 * 65536 + 0x9999, false, false, 0.5f, true, true},
        {"fraction 0.99", 5, 5 * 65536 + 0xFD70, false, false, 0.5f, true, true},
        // Outside the pixel (the wider bands) the distance counts from its edges.
        {"0.4 before, preserve", 5, 5 * 65536 - 0x6666, false, true, 0.5f, true, true},
        {"0.6 before, preserve", 5, 5 * 65536 - 0x9999, false, true, 0.5f, true, false},
        {"1.4 wide", 5, 6 * 65536 + 0x6666, true, false, 0.5f, true, true},
        {"1.6 wide", 5, 6 * 65536 + 0x9999, true, false, 0.5f, true, false},
        {"tolerance off", 5, 5 * 65536 + 0x9999, false, false, -1.0f, true, true},
    };
    for (const Case& c : cases) {
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(c.tolerance);
        EXPECT_EQ(pgxp::agrees(c.p, c.i, c.wide, -1), c.agrees) << c.name;
        // Tolerance is asked only for values that agree, so the last column of a refused row is
        // not read.
        if (c.agrees) {
            EXPECT_EQ(pgxp::within_tolerance(c.p, c.i, c.wide), c.tolerated) << c.name;
        }
    }
}

TEST_F(PgxpTest, LookupCountsEachRefusal) {
    // A row gives the shadow, the native x and the counter that must move by 1. An accepted lookup
    // returns 2 with the precise x; a refused one returns 0 with the native x shifted into 16.16.
    // In "wide, 0x1FFFF" x is almost 35 for a native 33, inside the wide band but nearly a whole
    // pixel past the edge at 34, so x is refused while the depth of 3000 is still handed out as
    // depth_only.
    struct Case {
        const char* name;
        uint32_t word;
        int x;
        int32_t x16;
        uint16_t flags;
        float tolerance;
        int result;
        int32_t out_x16;
        uint16_t out_z;
        // A pointer to member, so the row itself names the statistic and one loop can check them
        // all.
        uint64_t PgxpStats::*counter;
    } cases[] = {
        {"accepted", 0x21, 33, 0x215534, PGXP_X | PGXP_Y | PGXP_Z, 0.5f, 2, 0x215534, 3000, &PgxpStats::dataflow_hit},
        {"off by one", 0x21, 33, 0x225534, PGXP_X | PGXP_Y | PGXP_Z, 0.5f, 0, 33 << 16, 0, &PgxpStats::trunc_reject},
        {"wide, one pixel", 0x21, 33, 0x220000, PGXP_X | PGXP_Y | PGXP_Z | PGXP_X_WIDE, 0.5f, 2, 0x220000, 3000,
         &PgxpStats::dataflow_hit},
        {"wide, 0x1FFFF", 0x21, 33, 0x21FFFF + 0x10000, PGXP_X | PGXP_Y | PGXP_Z | PGXP_X_WIDE, 0.5f, 0, 33 << 16,
         3000, &PgxpStats::depth_only},
        {"wide, tolerance off", 0x21, 33, 0x21FFFF + 0x10000, PGXP_X | PGXP_Y | PGXP_X_WIDE, -1.0f, 2, 0x22FFFF, 0,
         &PgxpStats::dataflow_hit},
        {"x without y", 0x21, 33, 0x215534, PGXP_X, 0.5f, 0, 33 << 16, 0, &PgxpStats::value_mismatch},
        {"other word (the shadow owns 0x21)", 0x22, 34, 0x215534, PGXP_X | PGXP_Y, 0.5f, 0, 34 << 16, 0, &PgxpStats::value_mismatch},
        // A flag in bit 13 of the x field is not drawn: the candidate moves back by 8192 pixels.
        {"stray high bit", 0x2021, 33, 0x20215534, PGXP_X | PGXP_Y, 0.5f, 2, 0x215534, 0, &PgxpStats::dataflow_hit},
        {"field 0x0400", 0x0400, -1024, 0x04000000, PGXP_X | PGXP_Y, 0.5f, 0, -1024 * 65536, 0,
         &PgxpStats::trunc_reject},
    };
    // With the position fallback on, a refused lookup might still be answered by screen position,
    // which would hide the refusal under test.
    pgxp_set_position_fallback(0);
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        // The row that asks for word 0x22 gets a shadow owning 0x21: the game has changed the word
        // since the coordinates were recorded, so they no longer belong to it.
        seed(0x80000200u, c.word == 0x22 ? 0x21 : c.word, c.x16, 0, 3000, c.flags);
        PgxpStats before{}, after{};
        pgxp_get_stats(&before);
        // y16 and z start at values no row expects, so an output left unwritten shows up as a
        // failure.
        int32_t x16 = 0, y16 = -1;
        uint16_t z = 1;
        EXPECT_EQ(pgxp_get_precise_vertex(0x80000200u, c.word, c.x, 0, &x16, &y16, &z), c.result) << c.name;
        pgxp_get_stats(&after);
        EXPECT_EQ(x16, c.out_x16) << c.name;
        EXPECT_EQ(y16, 0) << c.name;
        EXPECT_EQ(z, c.out_z) << c.name;
        EXPECT_EQ(after.*c.counter - before.*c.counter, 1u) << c.name;
        EXPECT_EQ(after.lookups - before.lookups, 1u) << c.name;
        // The probe must reach the same verdict as the real lookup. It runs after the second
        // reading of the counters and so cannot disturb the differences checked above.
        EXPECT_EQ(pgxp_probe_precise_vertex(0x80000200u, c.word, c.x, 0), c.result) << c.name;
    }
}

}  // namespace
