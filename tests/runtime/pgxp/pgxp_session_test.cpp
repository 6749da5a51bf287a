// Checkpoints, word capture, the session set-up, the geometry-correction cache and the
// frame-generation sources.
#include <gtest/gtest.h>

#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "psx/pgxp_session.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/pgxp/pgxp_internal.h"
#include "tests/support/switch_env.h"

namespace {

// Opcode 0x2B with rs, rt and offset all 0. The store hook takes the address and value from its
// arguments, and r0 as the source register brings no coordinates along, so what these stores leave
// behind is a plain word.
constexpr uint32_t kSw = 0xAC000000u;

// Packs a screen point as the GTE does, y in the upper half. The mask on x matters for negative
// values: sxy(-50, 7) is 0x0007FFCE, while an unmasked -50 would set the whole upper half and lose
// y.
uint32_t sxy(int x, int y) { return static_cast<uint32_t>(y) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

class PgxpCheckpointTest : public ::testing::Test {
protected:
    // Enabling a tracker that is already on changes nothing, so it is switched off first. That way
    // a test starts from a real off-to-on change whatever the test before it left.
    void SetUp() override {
        pgxp_set_enabled(0);
        pgxp_set_enabled(1);
    }
    // Gives the live table entry, not a copy, so a pointer taken before a store or a rollback sees
    // the result of both. It is null for untracked addresses; the tests here pass RAM addresses.
    PGXPValue* entry(uint32_t address) { return pgxp::locate(address); }
};

// The first store to a word inside a checkpoint saves the old entry and later stores to it add
// nothing, so three stores leave one journal record. Rollback then brings back the state before
// the first of them, not the state before the last.
TEST_F(PgxpCheckpointTest, RollbackRestoresTheShadowJournalledOnce) {
    PGXPValue* e = entry(0x80000300u);
    ASSERT_NE(e, nullptr);
    *e = PGXPValue{0x215534, 0, 3000, PGXP_X | PGXP_Y | PGXP_Z, 0x21, pgxp_test_generation(), {}};
    // Both the entry and the generation have to be copied before the checkpoint opens, as they are
    // what the rollback is measured against.
    const PGXPValue before = *e;
    const uint32_t g = pgxp_test_generation();
    pgxp_checkpoint_begin();
    for (uint32_t v : {1u, 2u, 3u}) psx_pgxp_store(nullptr, kSw, 0x80000300u, v);
    EXPECT_EQ(e->value, 3u);
    EXPECT_EQ(pgxp::checkpoint_journal_count(), 1u);
    // Moves the generation on inside the checkpoint. Rollback has to put the counter back as well
    // as the entry: with the entry's old gen and a newer counter, the restored coordinates would
    // be stale.
    pgxp_invalidate_all();
    pgxp_checkpoint_rollback();
    // Compares the whole struct, so coordinates, flags and gen must return too, not just the guest
    // word.
    EXPECT_EQ(std::memcmp(e, &before, sizeof before), 0);
    EXPECT_EQ(pgxp_test_generation(), g);
}

// A second begin raises a depth and takes no new snapshot. Traced: 9 is stored before the outer
// begin and 10 after the inner one, the first rollback lowers the depth from 2 to 1 and keeps 10,
// and the second reaches 0 and restores 9.
TEST_F(PgxpCheckpointTest, NestedBeginsOnlyCount) {
    PGXPValue* e = entry(0x80000304u);
    psx_pgxp_store(nullptr, kSw, 0x80000304u, 9);
    pgxp_checkpoint_begin();
    pgxp_checkpoint_begin();
    psx_pgxp_store(nullptr, kSw, 0x80000304u, 10);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(e->value, 10u) << "still open";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(e->value, 9u);
    pgxp_checkpoint_rollback();  // at depth 0: nothing
    EXPECT_EQ(e->value, 9u);
}

// A generation wrap clears the tables, which the journal cannot bring back entry by entry.
// Rollback therefore does not return to g; it goes to g + 1, which makes entries from before and
// from inside the checkpoint stale alike.
TEST_F(PgxpCheckpointTest, AWrapInsideThePassInvalidatesOnRollback) {
    psx_pgxp_store(nullptr, kSw, 0x80000308u, 5);
    pgxp_checkpoint_begin();
    const uint32_t g = pgxp_test_generation();
    psx_pgxp_store(nullptr, kSw, 0x80000308u, 6);
    // Puts the counter at its maximum so that the next invalidation wraps. The store of 7 after it
    // is made in the restarted numbering and must not look current once the rollback is done.
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    psx_pgxp_store(nullptr, kSw, 0x80000308u, 7);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    // Starts at 1 so that the 0 expected below has to be written by the call.
    int live = 1;
    pgxp_debug_shadow(0, 0x80000308u, &live, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(live, 0) << "nothing written inside the pass shows";
}

// A captured word may be put back only while a checkpoint is open, the checkpoint is still
// reversible, the generation is the one of the capture, and address and guest word match. The
// blocks below break one of these conditions at a time.
TEST_F(PgxpCheckpointTest, WordCaptureRestoresOnlyInsideACheckpointOfItsGeneration) {
    // Pins the record's layout at build time, so a field added or widened stops here before any
    // test runs.
    static_assert(sizeof(PgxpWordCapture) == 44);
    PGXPValue* e = entry(0x80000400u);
    *e = PGXPValue{0x215534, 0x10000, 3000, PGXP_X | PGXP_Y | PGXP_Z, 0x00010021, pgxp_test_generation(), {}};
    PgxpWordCapture rec{};
    // The entry was filled through 0x80000400 and is captured through another alias. Dropping the
    // segment bits gives 0x00200400, and the 2 MB mask folds that to 0x400, the same entry.
    ASSERT_EQ(pgxp_capture_word_shadow(0xA0200400u, 0x00010021, &rec), 1);
    EXPECT_EQ(rec.address, 0x400u) << "canonical: physical and masked to the RAM size";
    EXPECT_EQ(rec.valid, 1u);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000400u, 0x00010021, &rec), 0) << "no checkpoint";

    pgxp_checkpoint_begin();
    *e = PGXPValue{};
    // The entry was just zeroed, so the coordinate checked next can come only from the record. The
    // entry is stamped with the current generation, which makes it usable at once.
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000400u, 0x00010021, &rec), 1);
    EXPECT_EQ(e->x16, 0x215534);
    EXPECT_EQ(e->gen, pgxp_test_generation());
    // The plain form compares the target with the captured address. The relocated form accepts a
    // different address but still takes the guest word, so a copy of the same word elsewhere can
    // get its coordinates.
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000404u, 0x00010021, &rec), 0) << "another word needs the relocated form";
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(0x80000404u, 0x00010021, &rec), 1);
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000400u, 0x00010022, &rec), 0) << "another guest word";
    // Nothing was recorded at this address, so the capture succeeds with valid at 0: the return
    // value says the address can be captured, valid says whether there was a shadow to keep. The
    // 0x77 put into the entry afterwards makes the zeroing visible.
    PgxpWordCapture invalid{};
    ASSERT_EQ(pgxp_capture_word_shadow(0x80000500u, 0x77, &invalid), 1);
    EXPECT_EQ(invalid.valid, 0u);
    e = entry(0x80000500u);
    e->value = 0x77;
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000500u, 0x77, &invalid), 1);
    EXPECT_EQ(e->value, 0u) << "an invalid record zeroes the entry";
    pgxp_checkpoint_rollback();

    // The wrap inside this checkpoint clears the tables, so the checkpoint can no longer undo what
    // is written in it and the restore is refused.
    pgxp_checkpoint_begin();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000400u, 0x00010021, &rec), 0) << "a lossy checkpoint";
    pgxp_checkpoint_rollback();

    // Here the invalidation comes before the begin, so the checkpoint itself is intact and the
    // refusal is down to the age of the record alone.
    ASSERT_EQ(pgxp_capture_word_shadow(0x80000400u, 0x00010021, &rec), 1);
    pgxp_invalidate_all();
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(0x80000400u, 0x00010021, &rec), 0) << "an older generation";
    pgxp_checkpoint_rollback();

    PgxpWordCapture untouched{};
    // A marker value: a refused capture must leave the caller's record as it was.
    untouched.word = 0xDEAD;
    EXPECT_EQ(pgxp_capture_word_shadow(0x80800000u, 1, &untouched), 0) << "arena beyond its used part";
    EXPECT_EQ(untouched.word, 0xDEADu);
    EXPECT_EQ(pgxp_capture_word_shadow(0x80000402u, 1, &untouched), 0) << "unaligned";
}

// The scope keeps the two settings it found and the end puts them back. The second begin on an
// open scope must be refused: it would record the switched-on state as the one to return to, and
// the end would then leave tracking and CPU mode on.
TEST_F(PgxpCheckpointTest, ProjectiveScopeTurnsTrackingOnWithCpuModeForItsLength) {
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    PgxpProjectiveScope scope{};
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already open";
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
}

// ---- Session ----

TEST(PgxpSession, ArmMergesSettingsOverridesAndRequests) {
    // One row per rule of precedence. A null env pointer leaves that switch unset. Example: in
    // "netplay drops culling" geometry comes from the setting and culling from its switch, yet
    // with netplay at 1 just geometry survives. In "culling needs geometry" the same switch has no
    // geometry to build on, so nothing is turned on.
    struct Case {
        const char* name;
        const char *env_geometry, *env_cpu, *env_culling;
        int geometry_setting, mod_only, netplay;
        int mod_request, mod_cpu, mod_cull;
        const char* builtin_geometry;  // null: no built-in request
        PgxpSessionResult want;
    } cases[] = {
        {"culling needs geometry", nullptr, nullptr, "1", 0, 0, 0, 0, 0, 0, nullptr, {0, 0, 0, 0}},
        {"culling with geometry", "1", nullptr, "1", 0, 0, 0, 0, 0, 0, nullptr, {1, 0, 0, 1}},
        {"empty cpu mode beats the mod", nullptr, "", nullptr, 1, 0, 0, 1, 1, 0, nullptr, {1, 1, 0, 0}},
        {"mod asks cpu mode", nullptr, nullptr, nullptr, 0, 0, 0, 1, 1, 1, nullptr, {1, 1, 1, 1}},
        {"netplay drops culling", nullptr, nullptr, "1", 1, 0, 1, 0, 0, 0, nullptr, {1, 0, 0, 0}},
        {"mod only without a mod", nullptr, nullptr, nullptr, 1, 1, 0, 0, 0, 0, nullptr, {0, 0, 0, 0}},
        {"built-in \"false\" wins", nullptr, nullptr, nullptr, 1, 0, 0, 1, 0, 0, "false", {0, 1, 0, 0}},
        {"built-in other text counts", nullptr, nullptr, nullptr, 0, 0, 0, 1, 0, 0, "yes", {1, 1, 0, 0}},
        {"override off beats everything", "0", nullptr, nullptr, 1, 0, 0, 1, 0, 0, "true", {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // The switches and the session outlive a row, so each row sets all three, null included,
        // and resets the session before it makes its request. The request has to come before the
        // arm, which consumes it.
        testsupport::set_switch("PSX_GEOMETRY_CORRECTION", c.env_geometry);
        testsupport::set_switch("PSX_PGXP_CPU_MODE", c.env_cpu);
        testsupport::set_switch("PSX_PGXP_CULLING", c.env_culling);
        psx_pgxp_session_reset();
        // The built-in branch is tested first. Rows with built-in text also have mod_request at 1,
        // but for them the plain request is never made, so their result rests on the built-in call
        // alone.
        if (c.builtin_geometry)
            builtin_pgxp_activate(c.mod_cull ? "true" : nullptr, c.mod_cpu ? "true" : nullptr, c.builtin_geometry,
                                  nullptr);
        else if (c.mod_request)
            pgxp_mod_request(1, c.mod_cpu, c.mod_cull);
        PgxpSessionSettings s{};
        s.geometry_correction = c.geometry_setting;
        s.mod_only = c.mod_only;
        s.netplay = c.netplay;
        // Must not reach the tracker: nothing in these settings marks the number as chosen by the
        // player, and the check below expects 0.5 in every row.
        s.tolerance = 3.0f;
        PgxpSessionResult r{};
        PgxpSessionReport report{};
        ASSERT_EQ(psx_pgxp_session_arm(&r, &s, &report), &r);
        EXPECT_EQ(r.geometry, c.want.geometry) << c.name;
        EXPECT_EQ(r.texture, c.want.texture) << c.name;
        EXPECT_EQ(r.cpu_mode, c.want.cpu_mode) << c.name;
        EXPECT_EQ(r.culling, c.want.culling) << c.name;
        // Arming also applies the result, so the GTE, the GPU and the tracker are asked as well as
        // the returned struct. A result that is right but not applied fails here.
        EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry) << c.name;
        EXPECT_EQ(gpu_texture_correction_enabled(), c.want.texture) << c.name;
        EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode) << c.name;
        EXPECT_EQ(pgxp_culling(), c.want.culling) << c.name;
        EXPECT_EQ(pgxp_tolerance(), 0.5f) << c.name << ": the player did not set one";
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << c.name << ": the request is taken";
        // The tracker is needed by either correction. With built-in "false", geometry is 0 and
        // texture 1, and tracking must still be on.
        EXPECT_EQ(pgxp_enabled(), c.want.geometry || c.want.texture ? 1 : 0) << c.name;
    }
    // Unsets the switches so that later tests in the process do not inherit the last row.
    for (const char* name : {"PSX_GEOMETRY_CORRECTION", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
        testsupport::set_switch(name, nullptr);
}

// ---- The GTE's correction cache and frame-generation sources ----

class GeometryCacheTest : public ::testing::Test {
protected:
    // Both settings are process-wide and other tests may have changed them, so they are set again
    // for each test.
    void SetUp() override {
        gte_geometry_correction_set(1);
        pgxp_set_position_fallback(1);
    }
    void TearDown() override { gte_geometry_correction_set(0); }
    // Hands the lookup real variables for both outputs, so callers may leave x out. On a miss x
    // still receives whatever the lookup left there, so it is meaningful only when the result is
    // 1.
    static int find(uint32_t word, int* x = nullptr) {
        int y = 0, xx = 0;
        const int r = gte_geometry_correction_lookup(word, &xx, &y);
        if (x) *x = xx;
        return r;
    }
};

// x = 1023 is where the GTE saturates, so a point there may really lie further out; the note is
// dropped and the lookup counts as unrecorded.
TEST_F(GeometryCacheTest, EdgesAreNeverWrittenAndTwoSourcesAreAmbiguous) {
    using Kestrivel::GTE::geometry_correction_note;
    geometry_correction_note(sxy(1023, 0), 1023 * 65536 + 5, 0);
    unsigned unrecorded = 0, ambiguous = 0;
    EXPECT_EQ(find(sxy(1023, 0)), 0);
    gte_geometry_correction_stats(nullptr, nullptr, &unrecorded, nullptr);
    EXPECT_EQ(unrecorded, 1u);

    geometry_correction_note(sxy(10, 10), 10 * 65536 + 100, 10 * 65536);
    int x = 0;
    EXPECT_EQ(find(sxy(10, 10), &x), 1);
    EXPECT_EQ(x, 10 * 65536 + 100);
    // Same packed pixel, but the precise x differs by 100/65536 of a pixel. Nothing tells which
    // point a later lookup means, so the cell refuses both and the native coordinate is used.
    geometry_correction_note(sxy(10, 10), 10 * 65536 + 200, 10 * 65536);
    EXPECT_EQ(find(sxy(10, 10)), 0);
    gte_geometry_correction_stats(nullptr, nullptr, nullptr, &ambiguous);
    EXPECT_EQ(ambiguous, 1u);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(find(sxy(10, 10)), 0) << "a new generation forgets it";
}

// The low bits of x mark the pass that wrote an entry, 1 before the checkpoint and 2 inside it.
// The invalidation makes the second pass write under a new generation, so rollback has to restore
// 100 entries and the counter together.
TEST_F(GeometryCacheTest, CheckpointRestoresEveryEntryOrAdvancesOnANewCache) {
    using Kestrivel::GTE::geometry_correction_note;
    for (int i = 0; i < 100; ++i) geometry_correction_note(sxy(i - 50, 7), (i - 50) * 65536 + 1, 7 * 65536);
    const uint32_t g = gte_precision_generation();
    gte_precision_checkpoint_begin();
    gte_precision_timeline_invalidate();
    for (int i = 0; i < 100; ++i) geometry_correction_note(sxy(i - 50, 7), (i - 50) * 65536 + 2, 7 * 65536);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_precision_generation(), g);
    for (int i = 0; i < 100; ++i) {
        int x = 0;
        ASSERT_EQ(find(sxy(i - 50, 7), &x), 1) << i;
        EXPECT_EQ(x, (i - 50) * 65536 + 1) << i;
    }

    gte_precision_checkpoint_begin();
    // The saved entries belong to the cache that was replaced, so they cannot be put back.
    // Rollback advances to g + 1 instead, the same answer the tracker gives after a wrap.
    Kestrivel::GTE::geometry_cache_test_reallocate();
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_precision_generation(), g + 1);
}

// An invalidation inside a speculative run is owed, not carried out. The inner end pays nothing;
// the outermost end pays it once, hence g + 1.
TEST_F(GeometryCacheTest, SpeculativeRunsOweTheirInvalidation) {
    const uint32_t g = gte_precision_generation();
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), g);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), g);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), g + 1);
}

TEST(FrameGenerationSources, ThirdSourceIsAmbiguousAndOldNotesExpire) {
    uint64_t frame = 100;
    // The hook is pointed at a local variable, so it has to be put back before the test returns.
    // The checks below use EXPECT for this reason too: a failing ASSERT would return early and
    // leave the hook pointing at a dead variable.
    const uint64_t* saved = g_debug_hooks.frame_count;
    g_debug_hooks.frame_count = &frame;
    gte_fg_source_set(1);
    Kestrivel::GTE::GTEState s{};
    // 0x1000 is 1.0 in the GTE's 4.12 format. With an identity rotation and no translation, view
    // space equals the input vector, so view_z is the 1000 given in a.
    s.RT[0][0] = s.RT[1][1] = s.RT[2][2] = 0x1000;
    s.H = 1000;
    const short a[3] = {10, 10, 1000}, b[3] = {300, 10, 1000}, c[3] = {-300, 10, 1000}, near_a[3] = {11, 10, 1000};
    GteFgSource out[2];
    // The notes below share the address 0x80010000, so sources are told apart by their point.
    // near_a is 1 unit from a and merges with it; b is 290 units away and becomes a second source;
    // c is far from both and is one more than a cell can hold.
    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(5, 5)), 0x80010000u, a);
    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(5, 5)), 0x80010000u, near_a);
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 1) << "within 2 units it is the same source";
    EXPECT_EQ(out[0].view_z, 1000);
    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(5, 5)), 0x80010000u, b);
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 2);
    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(5, 5)), 0x80010000u, c);
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 0) << "a third source in one frame";

    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(6, 5)), 0x80010000u, a);
    // The point was noted in frame 100. At 104 its age is 4 and it is still found; at 105 its age
    // is 5 and it has expired.
    frame += 4;
    EXPECT_EQ(gte_fg_source_lookup(sxy(6, 5), out), 1);
    frame += 1;
    EXPECT_EQ(gte_fg_source_lookup(sxy(6, 5), out), 0) << "older than 4 frames";
    frame += 1;
    // The cell became ambiguous in frame 100 and it is now frame 106. The note starts the cell
    // afresh, so c, refused as a third source before, is now its single source.
    Kestrivel::GTE::fgsrc_note(&s, static_cast<int>(sxy(5, 5)), 0x80010000u, c);
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 1) << "a new frame replaces the ambiguous cell";

    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    g_debug_hooks.frame_count = saved;
}

}  // namespace
