// End to end: our precise-geometry programs run through the interpreter on a fresh machine whose
// session was armed from the PSX_* overrides; the shadows and counters are read afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/dma_context.h"
#include "psx/guest_runner.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/pgxp_session.h"
#include "tests/support/switch_env.h"
#include "tests/support/test_support.h"

namespace {

// The runner calls this as its prepare hook, so a test has to set its switches before run().
// Settings not named here stay zero.
void arm_session() {
    PgxpSessionSettings s{};
    s.position_fallback = 1;
    s.tolerance = 0.5f;
    PgxpSessionResult r{};
    psx_pgxp_session_arm(&r, &s, nullptr);
}

// Returns the words the guest left in its mailbox. Failures here are only EXPECTs, so the vector
// may come back short, and callers that index it assert its size first.
std::vector<uint32_t> run(const char* program) {
    PsxRunResult r;
    std::string error;
    PsxRunOptions options;
    options.prepare = arm_session;
    EXPECT_TRUE(psx_run_exe(testsupport::guest_exe(program).string(), &r, error, options)) << error;
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.mailbox_status, 1u);
    return {r.results, r.results + r.mailbox_count};
}

// Tests subtract two snapshots, so counts already present do not matter.
PgxpStats stats() {
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
}

struct Lookup {
    int result;
    int32_t x16, y16;
    uint16_t z;
};
// Looks up a packed vertex whose y is 0, so word and x must agree: 0x21 goes with 33. The result
// is 2 for a hit on the address's shadow, 1 for the position cache and 0 when neither gives a
// precise position.
Lookup look(uint32_t address, uint32_t word, int x) {
    Lookup l{};
    l.result = pgxp_get_precise_vertex(address, word, x, 0, &l.x16, &l.y16, &l.z);
    return l;
}

class PgxpGuest : public ::testing::Test {
protected:
    // The switches outlive a test, so each one is cleared to keep it from arming the next session.
    void TearDown() override {
        for (const char* name : {"PSX_GEOMETRY_CORRECTION", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
            testsupport::set_switch(name, nullptr);
    }
};

TEST_F(PgxpGuest, FlowCarriesTheProjectedVertexIntoMemory) {
    testsupport::set_switch("PSX_GEOMETRY_CORRECTION", "1");
    testsupport::set_switch("PSX_PGXP_CPU_MODE", nullptr);
    const std::vector<uint32_t> mb = run("pgxp_flow");
    ASSERT_EQ(mb.size(), 7u);
    const uint32_t a = mb[0];
    EXPECT_EQ(mb[1], 0x00000021u);
    EXPECT_EQ(std::vector<uint32_t>(mb.begin() + 2, mb.end()),
              (std::vector<uint32_t>{0x21, 0x21, 0x26, 0x22, 0x00FFFFFF}));
    // The later expectations hold only for basic tracking, so stop here if CPU mode is on.
    ASSERT_EQ(pgxp_cpu_mode(), 0);

    for (uint32_t word_address : {a, a + 4}) {
        int live = 0;
        uint32_t value = 0, flags = 0;
        // Starts at -1 because the expected y is 0, which an unwritten variable would otherwise
        // match.
        int32_t x16 = 0, y16 = -1;
        uint16_t z = 0;
        ASSERT_EQ(pgxp_debug_shadow(0, word_address, &live, &value, &flags, &x16, &y16, &z), 1);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(value, 0x21u);
        EXPECT_EQ(flags, 0x07u);
        // 16.16 fixed point: 0x21 is 33 and 0x5534 / 65536 is about 0.333, the fraction missing
        // from the stored integer word.
        EXPECT_EQ(x16, 0x00215534);
        EXPECT_EQ(y16, 0);
        EXPECT_EQ(z, 3000);
    }

    PgxpStats before = stats();
    Lookup l = look(a, 0x21, 33);
    PgxpStats after = stats();
    EXPECT_EQ(l.result, 2);
    EXPECT_EQ(l.x16, 0x00215534);
    EXPECT_EQ(l.z, 3000);
    EXPECT_EQ(after.lookups - before.lookups, 1u);
    EXPECT_EQ(after.dataflow_hit - before.dataflow_hit, 1u);
    EXPECT_EQ(after.w_valid - before.w_valid, 1u);

    EXPECT_EQ(look(a + 8, 0x26, 38).result, 0) << "basic tracking loses the coordinate through ADDIU";

    before = stats();
    // The lookup passes the word as it now stands, 0x22, which no longer equals the value kept in
    // the shadow.
    EXPECT_EQ(look(a + 12, 0x22, 34).result, 0);
    EXPECT_EQ(stats().value_mismatch - before.value_mismatch, 1u) << "SB rewrote the word";

    before = stats();
    // This address yields no shadow hit, which leaves the cache to answer from the coordinates
    // alone.
    l = look(0xFFFFFFFFu, 0x21, 33);
    EXPECT_EQ(l.result, 1) << "the geometry-correction cache";
    EXPECT_EQ(l.x16, 0x00215534);
    EXPECT_EQ(l.z, 3000) << "the projection's depth travels with the cached position";
    EXPECT_EQ(stats().fallback_hit - before.fallback_hit, 1u);

    EXPECT_EQ(look(a + 16, 0x21, 33).result, 1) << "the guest's DMA staled the shadow; the cache answers";

    // A DMA store of the very same value still makes the shadow stale.
    ++g_dma_exec_depth;
    // The raised depth marks this store as DMA; it is lowered straight after so that later writes
    // count as ordinary ones.
    psx_write_word(a + 4, 0x21);
    --g_dma_exec_depth;
    // Starts at 1 so that a 0 can only come from the call.
    int live = 1;
    pgxp_debug_shadow(0, a + 4, &live, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(look(a + 4, 0x21, 33).result, 1);
}

TEST_F(PgxpGuest, CpuModeCarriesTheCoordinateThroughAddiu) {
    testsupport::set_switch("PSX_GEOMETRY_CORRECTION", "1");
    testsupport::set_switch("PSX_PGXP_CPU_MODE", "1");
    const std::vector<uint32_t> mb = run("pgxp_flow");
    ASSERT_EQ(mb.size(), 7u);
    ASSERT_EQ(pgxp_cpu_mode(), 1);
    const Lookup l = look(mb[0] + 8, 0x26, 38);
    EXPECT_EQ(l.result, 2);
    // ADDIU added 5 to the whole part, 33 to 38, and the fraction 0x5534 came through unchanged.
    EXPECT_EQ(l.x16, 0x00265534);
    EXPECT_EQ(l.z, 0) << "the scalar rule rewrites the stored entry without depth";
}

TEST_F(PgxpGuest, PreciseCullingReplacesTheZeroWinding) {
    struct Case {
        const char* culling;
        uint32_t mac0;
        uint64_t corrected;
    } cases[] = {{"1", 0xFFFFFFBDu, 1}, {nullptr, 0, 0}};
    // As packed vertices, the first three results are x 33, 133 and 233 on y 0, one straight line,
    // so the integer winding is 0. The precise winding is 0xFFFFFFBD, or -67. Both cases count the
    // disagreement, but the guest sees the precise value only with culling on.
    for (const Case& c : cases) {
        testsupport::set_switch("PSX_GEOMETRY_CORRECTION", "1");
        testsupport::set_switch("PSX_PGXP_CULLING", c.culling);
        // The snapshots enclose the whole run because the winding is computed inside the guest
        // program.
        const PgxpStats before = stats();
        const std::vector<uint32_t> mb = run("pgxp_nclip");
        const PgxpStats after = stats();
        EXPECT_EQ(mb, (std::vector<uint32_t>{0x21, 0x85, 0xE9, c.mac0})) << (c.culling ? "culling" : "no culling");
        EXPECT_EQ(after.nclip_precise - before.nclip_precise, 1u);
        EXPECT_EQ(after.nclip_disagree - before.nclip_disagree, 1u);
        EXPECT_EQ(after.nclip_corrected - before.nclip_corrected, c.corrected);
    }
}

}  // namespace
