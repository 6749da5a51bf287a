// The rollback driver's snapshot cadence: a regular snapshot every interval, dense ones in between
// until they fall out of the window.
#include "netplay/driver/netplay_rollback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netplay/driver/netplay_digest_watch.h"

namespace {

TEST(RollbackCadence, DenseSnapshotsFallOutOfTheWindow) {
    NpDenseFifo fifo{};
    uint32_t evicted[24];
    std::vector<uint32_t> dropped_at_25;
    for (uint32_t t = 1; t <= 25; ++t) {
        if (np_rb_regular_snap(t, 16)) continue;
        const int n = np_rb_tip_dense_push(&fifo, t, 8, evicted);
        if (t <= 8) {
            EXPECT_EQ(n, 0) << t;
        }
        if (t == 24) {
            ASSERT_EQ(n, 1);
            EXPECT_EQ(evicted[0], 15u);  // 16 is regular: 17..24 are the dense window
        }
        if (t == 25) dropped_at_25.assign(evicted, evicted + n);
    }
    EXPECT_EQ(dropped_at_25, std::vector<uint32_t>{17});
    EXPECT_TRUE(np_rb_regular_snap(32, 16));
    EXPECT_FALSE(np_rb_regular_snap(33, 16));
    EXPECT_EQ(np_rb_tip_dense_push(&fifo, 26, 0, evicted), 0);
}

}  // namespace

#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"

namespace {

QNetHistFrame pad(uint32_t tick, uint16_t buttons, int8_t rx = 0, int8_t ry = 0, uint8_t invented = 0) {
    QNetHistFrame f{};
    f.tick = tick;
    f.buttons = buttons;
    f.stick_x = rx;
    f.stick_y = ry;
    f.mode = 1;
    f.aux0 = f.aux1 = 0x80;
    f.valid = 1;
    f.invented = invented;
    return f;
}

TEST(RollbackReconcile, PredictionsAgainstTheRealInput) {
    struct Case {
        QNetHistFrame h, r;
        uint32_t t, t0;
        bool confirmed, silent;
        NpReconcileAction want;
    };
    const Case cases[] = {
        // An equal late input is promoted.
        {pad(100, 0xFFFF, 0, 0, 1), pad(100, 0xFFFF), 100, 105, false, true, NP_RECONCILE_PROMOTE},
        // A late release on a digest-confirmed completed tick: silent.
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, 105, true, true, NP_RECONCILE_PROMOTE_SILENT},
        // The same without the switch, or not yet confirmed: a rewind request.
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, 105, true, false, NP_RECONCILE_REWIND},
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, 105, false, true, NP_RECONCILE_REWIND},
        // Right-stick wobble on a confirmed completed tick is forgiven; unconfirmed, or a dash across the
        // gate, it is not.
        {pad(100, 0xFFFF, 40, 0, 1), pad(100, 0xFFFF, 42, 1), 100, 105, true, true, NP_RECONCILE_PROMOTE_CONTRACT},
        {pad(100, 0xFFFF, 40, 0, 1), pad(100, 0xFFFF, 42, 1), 100, 105, false, true, NP_RECONCILE_REWIND},
        {pad(100, 0xFFFF, 40, 0, 1), pad(100, 0xFFFF, 60, 0), 100, 105, true, true, NP_RECONCILE_REWIND},
        // On the current tick the lenient form judges any difference.
        {pad(105, 0xFFFF, 3, 0, 1), pad(105, 0xFFFF, 5, 2), 105, 105, false, true, NP_RECONCILE_PROMOTE_CONTRACT},
        {pad(105, 0xFFFF, 0, 0, 1), pad(105, 0xFFFE), 105, 105, false, true, NP_RECONCILE_REWIND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(np_rb_reconcile_decide(c.h, c.r, c.t, c.t0, c.confirmed, c.silent), c.want)
            << c.h.buttons << "->" << c.r.buttons << " at " << c.t;
    EXPECT_TRUE(np_rb_release_only(pad(1, 0xBFFF), pad(1, 0xFFFF)));
    EXPECT_FALSE(np_rb_release_only(pad(1, 0xBFFF), pad(1, 0xBFFE)));  // presses something new
    EXPECT_FALSE(np_rb_release_only(pad(1, 0xBFFF, 10), pad(1, 0xFFFF)));
}

// The mode decides what a correction costs: promote-only modes never rewind, the FMV deferral and the
// unlock grace let releases (and, deferring, anything that presses nothing new) through without one.
TEST(RollbackReconcile, TheModesAroundAMovie) {
    const NpWireMode normal{false, false, false}, only{true, false, false}, defer{false, true, false},
        grace{false, false, true};
    QNetHistFrame stick = pad(100, 0xFFFF);
    stick.aux0 = 0x20;
    struct Case {
        QNetHistFrame h, r;
        uint32_t t;
        NpWireMode mode;
        NpWireTreatment want;
    };
    const Case cases[] = {
        {pad(100, 0xFFFF, 0, 0, 1), pad(100, 0xFFFF), 100, only, NP_WIRE_PROMOTE},
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, normal, NP_WIRE_REWIND},
        {pad(100, 0xFFFF, 0, 0, 1), pad(100, 0xFFFE), 100, only, NP_WIRE_PROMOTE_ONLY},
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, defer, NP_WIRE_SOFT},
        {pad(100, 0xBFFF, 0, 0, 1), pad(100, 0xFFFF), 100, grace, NP_WIRE_SOFT},
        // Deferring: a different button held, nothing newly pressed that the prediction had released.
        {pad(100, 0xBFFE, 0, 0, 1), pad(100, 0xFFFE, 5), 100, defer, NP_WIRE_NOPRESS},
        {pad(100, 0xFFFF, 0, 0, 1), pad(100, 0xFFFE), 100, defer, NP_WIRE_REWIND},
        {pad(100, 0xFFFF, 0, 0, 1), pad(100, 0xFFFE), 100, grace, NP_WIRE_REWIND},
        // The left stick on a completed tick rewinds whatever the FMV state.
        {pad(100, 0xFFFF, 0, 0, 1), stick, 100, defer, NP_WIRE_REWIND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(np_rb_wire_treatment(c.h, c.r, c.t, 105, false, true, c.mode), c.want)
            << c.h.buttons << "->" << c.r.buttons << " mode " << c.mode.promote_only << c.mode.fmv_defer
            << c.mode.unlock_grace;
}

TEST(RollbackReconcile, AReleaseScrubsThePredictionsAfterIt) {
    static QNetInputHistory h;
    qnet_ih_reset(&h, 2);
    const QNetHistFrame held = pad(100, 0xBFFF);
    qnet_ih_put(&h, 1, &held);
    for (uint32_t t = 101; t <= 104; ++t) qnet_ih_invent_hold_last(&h, 1, t, nullptr);
    const QNetHistFrame real103 = pad(103, 0xBFFF);
    qnet_ih_put(&h, 1, &real103);  // a real frame is never scrubbed
    const QNetHistFrame release = pad(101, 0xFFFF);
    qnet_ih_promote(&h, 1, &release);
    EXPECT_EQ(np_rb_scrub_ahead(&h, 1, 101, 110, release), 2u);  // 102 and 104
    QNetHistFrame f{};
    ASSERT_EQ(qnet_ih_get(&h, 1, 102, &f), 1);
    EXPECT_EQ(f.buttons, 0xFFFF);
    EXPECT_EQ(f.invented, 1);  // still a prediction: the tick's real input is compared with it
    ASSERT_EQ(qnet_ih_get(&h, 1, 103, &f), 1);
    EXPECT_EQ(f.buttons, 0xBFFF);
    ASSERT_EQ(qnet_ih_get(&h, 1, 104, &f), 1);
    EXPECT_EQ(f.buttons, 0xFFFF);
}

}  // namespace

#include "netplay/driver/netplay_driver_internal.h"

namespace {

TEST(RollbackController, StartingTwiceRestartsTheEpochsAndFrontiersStopAtTheFirstGap) {
    g_np.seat_count = 2;
    g_np.local_slot = 1;
    psx_netplay_rb_bind();
    psx_netplay_rb_bind();
    EXPECT_EQ(psx_netplay_rb_next_epoch_id(), 8u | 1u);
    QNetInputHistory* h = np_rb_input_history();
    // Seat 0 has nothing at tick 0: the frontier of 0 is 0, not all ones.
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u);
    for (uint32_t t = 0; t < 10; ++t)
        for (int seat = 0; seat < 2; ++seat) {
            QNetHistFrame f = pad(t, 0xFFFF);
            qnet_ih_put(h, seat, &f);
        }
    QNetHistFrame predicted = pad(10, 0xFFFF, 0, 0, 1);
    qnet_ih_put(h, 0, &predicted);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 9u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(4), 9u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 9u);
    psx_netplay_rb_unbind();
    g_np = NetplayDriverState{};
}

// After a realign far back, nothing of a seat's own lies within the history's reach: the seat is
// predicted as the idle pad the console gets for a missing input (analog, sticks centred), never as a
// different kind of pad.
TEST(RollbackController, ASeatWithNothingToRepeatIsPredictedAsTheIdlePad) {
    g_np.seat_count = 2;
    psx_netplay_rb_bind();
    QNetInputHistory* h = np_rb_input_history();
    QNetHistFrame old = pad(10, 0xFFFF, 0, 0);
    old.mode = 1;
    old.aux0 = old.aux1 = 0x80;
    qnet_ih_put(h, 0, &old);
    for (int seat = 0; seat < 2; ++seat)
        for (const bool idle : {false, true}) {
            QNetHistFrame f{};
            const uint32_t t = 200 + seat * 2 + (idle ? 1 : 0);
            ASSERT_EQ(idle ? qnet_ih_invent_idle(h, seat, t, &f) : qnet_ih_invent_hold_last(h, seat, t, &f), 1);
            const QNetInputFrame in = np_rb_input_of(f);
            const uint8_t want[7] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1};
            EXPECT_EQ(std::memcmp(in.payload, want, sizeof want), 0)
                << "seat " << seat << (idle ? " idle" : " hold-last") << " mode " << int(f.mode) << " aux "
                << int(f.aux0) << "," << int(f.aux1);
        }
    psx_netplay_rb_unbind();
    g_np = NetplayDriverState{};
}

// A tick counts as played from real inputs with the rows it was played with, not with what the history
// holds by the time it is digested: a replayed tick armed from a row that still held the previous tick's
// value is no tick of real inputs, though the real input is in the history by then.
TEST(RollbackController, ATickIsRealOnlyWithTheRowsItWasPlayedWith) {
    g_np.seat_count = 2;
    psx_netplay_rb_bind();
    QNetInputHistory* h = np_rb_input_history();
    const struct {
        const char* name;
        bool noted;
        uint16_t played, real;
        uint8_t invented;
        bool counts;
    } cases[] = {
        {"nothing noted: the history's rows", false, 0, 0xFFEF, 0, true},
        {"played with the real input", true, 0xFFEF, 0xFFEF, 0, true},
        {"played with the previous tick's value", true, 0xFFFF, 0xFFEF, 0, false},
        {"played with a prediction still standing", true, 0xFFFF, 0xFFFF, 1, false},
    };
    uint32_t t = 40;
    for (const auto& c : cases) {
        ++t;
        const QNetHistFrame host = pad(t, 0xFFFF), guest = pad(t, c.real, 0, 0, c.invented);
        qnet_ih_put(h, 0, &host);
        qnet_ih_put(h, 1, &guest);
        const QNetHistFrame played[2] = {host, pad(t, c.played)};
        if (c.noted) np_rb_note_played(t, played, 2);
        uint32_t history = 0, hash = 0;
        np_rb_tick_inputs_real(t, &history);
        EXPECT_EQ(np_rb_tick_played_real(t, &hash), c.counts) << c.name;
        // The hash is of what was played: once the real input matches it, the tick is compared.
        EXPECT_EQ(hash == history, !c.noted || c.played == c.real) << c.name;
    }
    psx_netplay_rb_unbind();
    g_np = NetplayDriverState{};
}

}  // namespace

namespace {

int all_dispatchable(uint32_t) { return 1; }

TEST(RollbackResumePc, CandidatesAreCheckedAndCanonical) {
    constexpr uint32_t kRam = 0x200000;
    struct Case {
        uint32_t pc;
        bool plausible;
    };
    for (const Case& c : {Case{0x80010000u, true}, Case{0x80000080u, false}, Case{0x80000000u, false},
                          Case{0xBFC00180u, false}, Case{0xBFC01234u, true}, Case{0x80010002u, false},
                          Case{0x80000F00u, false}, Case{0x80200000u, false}, Case{0x801FFFFCu, true}})
        EXPECT_EQ(np_rb_plausible_pc(c.pc, all_dispatchable, kRam), c.plausible) << std::hex << c.pc;
    const uint32_t resume[] = {0, 0x80000080u, 0x8006CD54u};
    EXPECT_EQ(np_rb_pick_resume_pc_from(resume, 3, false, all_dispatchable, kRam), 0x8006CDA0u);
    const uint32_t other[] = {0x800768C8u};
    EXPECT_EQ(np_rb_pick_resume_pc_from(other, 1, false, all_dispatchable, kRam), 0x80076880u);
    // At boot only BIOS ROM PCs count.
    const uint32_t boot[] = {0x80010000u, 0xBFC00420u};
    EXPECT_EQ(np_rb_pick_resume_pc_from(boot, 2, true, all_dispatchable, kRam), 0xBFC00420u);
    EXPECT_EQ(np_rb_pick_resume_pc_from(boot, 1, true, all_dispatchable, kRam), 0u);
    // A RAM PC restored at tick 0 is re-picked; with nothing fitting the reset vector.
    EXPECT_EQ(np_rb_tick0_resume_pc(0x80010000u, boot, 2, all_dispatchable, kRam), 0xBFC00420u);
    EXPECT_EQ(np_rb_tick0_resume_pc(0x80010000u, boot, 1, all_dispatchable, kRam), 0xBFC00000u);
    EXPECT_EQ(np_rb_tick0_resume_pc(0xBFC00500u, boot, 1, all_dispatchable, kRam), 0xBFC00500u);
}

}  // namespace

namespace {

// The digest watch: each row is a stream of commits (peer or local, tick, digest, final, at ms) and
// the verdicts met when checked after each (say at 250 ms, end at 3,000 ms).
struct WatchStep {
    bool peer;
    uint32_t tick, digest;
    bool final;
    uint64_t ms;
    NpDigestVerdict verdict;
};

TEST(DigestWatch, FinalCommitsThatDifferAreSaidThenEndTheMatch) {
    const struct {
        const char* name;
        std::vector<WatchStep> steps;
    } cases[] = {
        {"equal final commits stay quiet", {{false, 5, 1, true, 0, np_dw_quiet}, {true, 5, 1, true, 400, np_dw_quiet}}},
        {"a prediction that differs is no difference",
         {{false, 5, 1, false, 0, np_dw_quiet},
          {true, 5, 2, true, 10, np_dw_quiet},
          {true, 6, 3, true, 900, np_dw_quiet}}},
        {"a difference is said once it stood, then ends the match",
         {{false, 5, 1, true, 0, np_dw_quiet},
          {true, 5, 2, true, 10, np_dw_quiet},
          {true, 6, 9, true, 200, np_dw_quiet},
          {false, 6, 8, true, 260, np_dw_say},
          {false, 7, 8, true, 1000, np_dw_quiet},
          {false, 8, 8, true, 3010, np_dw_end},
          {false, 9, 8, true, 3100, np_dw_quiet}}},
        {"a replay that agrees heals it",
         {{true, 5, 2, true, 0, np_dw_quiet},
          {false, 5, 1, true, 10, np_dw_quiet},
          {false, 6, 1, true, 300, np_dw_say},
          {false, 5, 2, true, 320, np_dw_healed},
          {false, 6, 1, true, 4000, np_dw_quiet}}},
        {"a copy sent before the tick was known final, delivered late, keeps it final",
         {{true, 5, 2, true, 0, np_dw_quiet},
          {true, 5, 2, false, 5, np_dw_quiet},
          {false, 5, 1, true, 10, np_dw_quiet},
          {false, 6, 1, true, 300, np_dw_say}}},
        {"a replay that makes the local commit a prediction keeps the difference apart",
         {{true, 5, 2, true, 0, np_dw_quiet},
          {false, 5, 1, false, 10, np_dw_quiet},
          {false, 5, 1, true, 20, np_dw_quiet},
          {false, 5, 1, true, 280, np_dw_say}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NpDigestWatch w;
        np_dw_reset(&w);
        for (const WatchStep& s : c.steps) {
            np_dw_note(&w, s.peer, s.tick, s.digest, s.final, s.ms);
            EXPECT_EQ(np_dw_check(&w, s.ms, 250, 3000), s.verdict) << "tick " << s.tick << " at " << s.ms;
        }
    }
}

// A load cuts off the timeline a difference was seen on: nothing is said until the next compare after
// the cut, which heals it when the two agree there and says it at once when they still differ. A peer
// replaying from a load is told by its commits going back further than a delayed copy does.
TEST(DigestWatch, ADifferenceOnATimelineALoadCutOffWaitsForTheNextCompare) {
    for (const bool still_differs : {false, true}) {
        SCOPED_TRACE(still_differs ? "still differs" : "agrees after the load");
        for (const bool peer_cut : {false, true}) {
            NpDigestWatch w;
            np_dw_reset(&w);
            for (uint32_t t = 1; t <= 20; ++t) np_dw_note(&w, true, t, t, false, 0);
            np_dw_note(&w, false, 20, 1, true, 0);
            np_dw_note(&w, true, 20, 2, true, 10);
            if (peer_cut)
                np_dw_note(&w, true, 5, 5, false, 20);  // the peer replays from tick 4
            else
                np_dw_cut_after(&w, false, 4);
            EXPECT_EQ(np_dw_check(&w, 300, 250, 3000), np_dw_quiet);
            np_dw_note(&w, true, 6, 6, true, 310);
            np_dw_note(&w, false, 6, still_differs ? 7 : 6, true, 320);
            EXPECT_EQ(np_dw_check(&w, 330, 250, 3000), still_differs ? np_dw_say : np_dw_quiet);
        }
    }
}

// A correction that repairs a difference not said yet says it at once, on the side that begins it and
// on the side that follows it, even when the first compare after its load already agrees; a
// correction of an input that came after the difference leaves it to its own time. The repaired
// difference is said once: the replayed tick compared with the commit the peer sent before it was put
// back is the same difference again. The peer's correction can repair a difference before this side
// has compared any of its ticks (the other side's repair loads a snapshot from before it): its begin
// tells of it, and this side says it too, once, then that it healed or, when the games stay apart,
// ends the match.
TEST(DigestWatch, ADifferenceARepairMendsIsSaidOnceOnEachSide) {
    enum Op { local, peer, cut_local, cut_peer, repair, told };
    struct Step {
        Op op;
        uint32_t tick, digest;  // repair: load tick, mismatch tick
        uint64_t ms;
        NpDigestVerdict verdict;
    };
    // Both sides agree through tick 20; from 21 the peer's game differs (digest 9 where this side has 1).
    const std::vector<Step> differ = {{local, 21, 1, 0, np_dw_quiet}, {peer, 21, 9, 10, np_dw_quiet}};
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool after_differ = true;  // the steps follow `differ`
    } cases[] = {
        {"the side that begins the repair says it before its load",
         {{repair, 16, 21, 40, np_dw_say},
          {cut_local, 16, 0, 41, np_dw_quiet},
          {local, 17, 17, 50, np_dw_healed},
          {local, 21, 1, 60, np_dw_quiet},
          {local, 22, 2, 400, np_dw_quiet},
          {peer, 21, 1, 420, np_dw_quiet}}},
        {"the side that follows it says it while the peer's cut holds it in doubt",
         {{cut_peer, 16, 0, 20, np_dw_quiet},
          {repair, 16, 21, 30, np_dw_say},
          {cut_local, 16, 0, 31, np_dw_quiet},
          {peer, 17, 17, 40, np_dw_quiet},
          {local, 17, 17, 41, np_dw_healed}}},
        {"a correction of a later input is no repair of it",
         {{repair, 16, 25, 40, np_dw_quiet}, {cut_local, 16, 0, 41, np_dw_quiet}, {local, 17, 17, 50, np_dw_quiet}}},
        {"a correction that loads after it is no repair of it",
         {{repair, 21, 21, 40, np_dw_quiet}, {local, 22, 5, 300, np_dw_say}}},
        {"one said in its time is not said again by the repair",
         {{local, 22, 2, 300, np_dw_say},
          {repair, 16, 21, 310, np_dw_quiet},
          {cut_local, 16, 0, 311, np_dw_quiet},
          {local, 17, 17, 320, np_dw_healed}}},
        {"the same difference met again from a later tick first is not said again",
         {{repair, 16, 21, 40, np_dw_say},
          {cut_local, 16, 0, 41, np_dw_quiet},
          {local, 17, 17, 50, np_dw_healed},
          {peer, 22, 8, 55, np_dw_quiet},
          {local, 22, 2, 60, np_dw_quiet},
          {local, 21, 1, 70, np_dw_quiet},
          {local, 23, 3, 400, np_dw_quiet}}},
        {"the same difference seen again after the mend still ends a match that stays apart",
         {{repair, 16, 21, 40, np_dw_say},
          {cut_peer, 16, 0, 41, np_dw_quiet},
          {peer, 17, 17, 50, np_dw_healed},
          {peer, 21, 9, 60, np_dw_quiet},
          {local, 21, 1, 400, np_dw_quiet},
          {local, 22, 1, 3100, np_dw_end}}},
        {"told by the peer, unseen here, it is said at once and then healed",
         {{local, 21, 1, 0, np_dw_quiet},
          {told, 21, 0, 30, np_dw_say},
          {cut_local, 16, 0, 31, np_dw_quiet},
          {local, 17, 17, 50, np_dw_healed}},
         false},
        {"games that stay apart after a told repair end the match",
         {{told, 21, 0, 40, np_dw_say},
          {cut_local, 16, 0, 41, np_dw_quiet},
          {peer, 17, 99, 45, np_dw_quiet},
          {local, 17, 17, 50, np_dw_quiet},
          {local, 18, 5, 3100, np_dw_end}},
         false},
        {"one said here in its time is not said again when told",
         {{local, 22, 2, 300, np_dw_say},
          {told, 21, 0, 310, np_dw_quiet},
          {cut_local, 16, 0, 311, np_dw_quiet},
          {local, 17, 17, 320, np_dw_healed}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NpDigestWatch w;
        np_dw_reset(&w);
        for (uint32_t t = 1; t <= 20; ++t) {
            np_dw_note(&w, false, t, t, true, 0);
            np_dw_note(&w, true, t, t, true, 0);
        }
        std::vector<Step> steps = c.after_differ ? differ : std::vector<Step>{};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        for (const Step& s : steps) {
            if (s.op == local || s.op == peer) np_dw_note(&w, s.op == peer, s.tick, s.digest, true, s.ms);
            if (s.op == cut_local || s.op == cut_peer) np_dw_cut_after(&w, s.op == cut_peer, s.tick);
            if (s.op == repair) np_dw_repair(&w, s.tick, s.digest);
            if (s.op == told) np_dw_told(&w, s.tick, s.ms);
            EXPECT_EQ(np_dw_check(&w, s.ms, 250, 3000), s.verdict) << "step at " << s.ms;
        }
    }
    // The side that repairs tells the peer only of a difference its load cuts from the mismatch on.
    NpDigestWatch w;
    np_dw_reset(&w);
    np_dw_note(&w, false, 21, 1, true, 0);
    np_dw_note(&w, true, 21, 9, true, 0);
    EXPECT_FALSE(np_dw_repair(&w, 16, 25));
    EXPECT_FALSE(np_dw_repair(&w, 21, 21));
    EXPECT_TRUE(np_dw_repair(&w, 16, 21));
}

}  // namespace
