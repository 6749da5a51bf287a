// The shadow pair's access trace through the real bus: one run records, the second replays.
#include <functional>

#include "cpu_fixture.h"
#include "psx/cpu_hooks.h"
#include "psx/lockstep.h"
#include "psx/memory.h"

namespace {

// Each run makes three accesses in a fixed order. The parameters let a replay differ from the
// recording in the first load's address or in the stored value alone.
class ShadowTrace : public CpuFixture {
protected:
    // The run both sides perform: a load, a store of what was loaded plus one, a second load.
    static void run(uint32_t load_addr, uint32_t store_delta) {
        const uint32_t v = psx_read_word(load_addr);
        psx_write_word(0x80001000, v + store_delta);
        (void)psx_read_word(0x80001004);
    }
};

TEST_F(ShadowTrace, ReplayAnswersLoadsFromTheRecordingAndOnlyComparesStores) {
    psx_write_word(0x80000800, 41);
    psx_write_word(0x80001004, 7);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);  // one recording at a time
    run(0x80000800, 1);
    // exc starts at 1 so that the 0 expected below proves the call wrote it; kind starts at 9
    // further down for the same reason.
    uint32_t ops = 0, exc = 1;
    ASSERT_EQ(ls_shadow_record_end(&ops, &exc), 1);
    EXPECT_EQ(ops, 3u);
    EXPECT_EQ(exc, 0u);
    // Stores made while recording do reach RAM: 41 + 1.
    EXPECT_EQ(psx_read_word(0x80001000), 42u);

    psx_write_word(0x80000800, 99);  // the replay must not see this
    psx_write_word(0x80001000, 5);   // nor overwrite this
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1u);
    // RAM holds 99 by now, so 41 can only come from the recording.
    EXPECT_EQ(psx_read_word(0x80000800), 41u);
    psx_write_word(0x80001000, 42);
    EXPECT_EQ(psx_read_word(0x80001004), 7u);
    uint32_t kind = 9, pc, addr, exp, act;
    EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &addr, &exp, &act), 1);
    EXPECT_EQ(ops, 3u);
    EXPECT_EQ(kind, 0u);
    // The replay has to be over before the next read, which is meant to see RAM itself and find
    // the 5 still there.
    EXPECT_EQ(g_ls_mode, 0u);
    EXPECT_EQ(g_ls_replay_active, 0u);
    EXPECT_EQ(psx_read_word(0x80001000), 5u);
}

// Kind 1 is a load address, 2 a store address and 3 a stored value. The expected field carries the
// replay's side and the actual field the recording's: the replay stores 41 + 2 = 43 where 42 was
// recorded. A differing number of accesses fails with kind 0, so the return value, not the kind,
// decides whether the runs agree.
TEST_F(ShadowTrace, TheFirstDifferenceIsReported) {
    struct Case {
        const char* name;
        std::function<void()> replay;
        uint32_t kind, expected, actual;
    } cases[] = {
        {"store value", [] { run(0x80000800, 2); }, 3, 43, 42},
        {"load address", [] { run(0x80000804, 1); }, 1, 0x80000804, 0x80000800},
        {"store address",
         [] {
             (void)psx_read_word(0x80000800);
             psx_write_word(0x80001008, 42);
         },
         2, 0x80001008, 0x80001000},
        {"one load more", [] { run(0x80000800, 1), (void)psx_read_word(0x80000800); }, 0, 0, 0},
        {"one load fewer",
         [] {
             (void)psx_read_word(0x80000800);
             psx_write_word(0x80001000, 42);
         },
         0, 0, 0},
    };
    for (const Case& c : cases) {
        psx_write_word(0x80000800, 41);
        ASSERT_EQ(ls_shadow_record_begin(), 1) << c.name;
        run(0x80000800, 1);
        // Both outputs are optional and may be null.
        ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1) << c.name;
        ASSERT_EQ(ls_shadow_replay_begin(), 1) << c.name;
        c.replay();
        uint32_t ops, kind, pc, addr, exp, act;
        EXPECT_EQ(ls_shadow_replay_end(&ops, &kind, &pc, &addr, &exp, &act), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(exp, c.expected) << c.name;
        EXPECT_EQ(act, c.actual) << c.name;
    }
}

TEST_F(ShadowTrace, AnOverflowingOrUnreplayableRecordingCannotBeReplayed) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // The last read is one too many: the count stays at 65536, the recording ends with 0 and a
    // replay is then refused.
    for (int i = 0; i < 65537; ++i) (void)psx_read_word(0x80000800);
    uint32_t ops = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
    EXPECT_EQ(ops, 65536u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);

    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // The mark alone makes the recording fail at its end, even though no access was made.
    ls_shadow_record_unreplayable();
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);

    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // Aborting closes the open recording; without it the next begin would return 0, as a second
    // begin does in the first test.
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0u);
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    // The recorder's state is global, so no recording is left open for the next test.
    ls_shadow_abort();
}

}  // namespace
