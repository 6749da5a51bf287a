// The rollback episode record: creation, sealing, peer rows, the light-tip test and the event queue.
#include <gtest/gtest.h>

#include "netplay/qnet/qnet_rollback.h"

namespace {

// Input rows the tests hand out: seat 1's rows are real unless the tick is in the invented set.
struct Rows {
    // The default lies above the ticks used here, so seat 1's rows are all real until a test
    // lowers it.
    uint32_t invented_from = 0xFFFFFFFFu;
};

bool get_row(void* user, uint32_t seat, uint32_t tick, QNetHistFrame* out) {
    const Rows* r = static_cast<const Rows*>(user);
    *out = QNetHistFrame{};
    out->tick = 0;  // the record forces the tick
    // The seat sits in the low bits, so seat 1's local row reads 0xF001 and can be told from the
    // 0x1234 the peer's rows carry.
    out->buttons = uint16_t(0xF000 | seat);
    out->valid = 1;
    out->invented = seat == 1 && tick >= r->invented_from;
    return true;
}
int load(void*, uint32_t) { return 1; }
int advance(void*, uint32_t) { return 1; }

struct Fixture {
    Rows rows;
    QNetRollback* rb = nullptr;
    explicit Fixture(QNetRollbackConfig c = {0, 2, 0, 2, 24, 0, 24, 0}) {
        QNetRollbackCallbacks cb{};
        // The callbacks reach the rows through this pointer into the fixture itself, so a test can
        // change invented_from after creation and the next seal sees it. A copied fixture would
        // still point at the first one's rows and destroy the same record twice.
        cb.user = &rows;
        cb.load_state = load;
        cb.advance_sim = advance;
        cb.get_input_row = get_row;
        rb = qnet_rb_create(&c, &cb);
    }
    ~Fixture() { qnet_rb_destroy(rb); }
};

TEST(QNetRollback, CreationNormalisesTheConfig) {
    {
        // A runway of 40 is cut to 32, and a slack of 0 becomes 2. The peer mask of 2 is bit 1
        // alone: seat 1, without the local seat 0.
        Fixture f({0, 2, 0, 0, 40, 0, 0, 0});
        ASSERT_NE(f.rb, nullptr);
        EXPECT_EQ(qnet_rb_get_tip_runway(f.rb), 32u);
        EXPECT_EQ(qnet_rb_get_tip_seal_slack(f.rb), 2u);
        EXPECT_EQ(qnet_rb_get_light_tip_max_depth(f.rb), 16u);
        EXPECT_EQ(qnet_rb_expected_peer_mask(f.rb), 2u);
        EXPECT_EQ(qnet_rb_get_corrected_slot(f.rb), -1);
    }
    // A slack of all ones asks for none, as 0 means the default. The temporary fixture lives until
    // the end of the full expression, so the record still exists during the call.
    EXPECT_EQ(qnet_rb_get_tip_seal_slack(Fixture({0, 2, 0, 2, 10, 0xFFFFFFFFu, 0, 0}).rb), 0u);
    EXPECT_EQ(qnet_rb_get_tip_seal_slack(Fixture({0, 2, 0, 2, 0, 0, 0, 0}).rb), 0u);
    // With two seats, slot 3 is refused, while slot 2, one past the last seat, makes an observer.
    // The fixture's destructor then passes null to qnet_rb_destroy.
    EXPECT_EQ(Fixture({3, 2, 0, 2, 0, 0, 0, 0}).rb, nullptr);
    Fixture observer({2, 2, 0, 2, 0, 0, 0, 0});
    ASSERT_NE(observer.rb, nullptr);
    EXPECT_TRUE(qnet_rb_is_observer(observer.rb));
    EXPECT_EQ(qnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(qnet_rb_get_corrected_slot(nullptr), -1);
}

TEST(QNetRollback, SealingStaysWithinTheWindow) {
    Fixture f;
    // Both ends count: 100 to 163 is 64 ticks, the widest span accepted. Ending at 164 makes 65,
    // which is refused and also drops the earlier seal, so tick 120 is no longer in a sealed span.
    qnet_rb_seal_inputs(f.rb, 100, 163);
    EXPECT_TRUE(qnet_rb_inputs_sealed(f.rb));
    EXPECT_EQ(qnet_rb_get_seal_span(f.rb), 64u);
    EXPECT_TRUE(qnet_rb_peer_seal_rows_complete(f.rb, 1));
    QNetHistFrame out{};
    EXPECT_EQ(qnet_rb_get_sealed_frame(f.rb, 1, 130, &out), 1);
    EXPECT_EQ(out.tick, 130u);
    qnet_rb_seal_inputs(f.rb, 100, 164);
    EXPECT_FALSE(qnet_rb_inputs_sealed(f.rb));
    EXPECT_FALSE(qnet_rb_tick_in_sealed_span(f.rb, 120));
}

TEST(QNetRollback, PeerRowsMergeWithoutOverwritingRealOnes) {
    Fixture f;
    f.rows.invented_from = 105;  // seat 1's rows from 105 on are only predictions locally
    const QNetRbEpisode e{8, 100, 100, 110, 1, 1, 0, 0};
    qnet_rb_begin_episode(f.rb, &e);
    EXPECT_EQ(qnet_rb_get_phase(f.rb), uint32_t(rb_seal));
    qnet_rb_seal_inputs(f.rb, 100, 110);
    EXPECT_FALSE(qnet_rb_peer_seal_rows_complete(f.rb, 1));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(f.rb, 1, 104));
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(f.rb, 1, 105));
    EXPECT_FALSE(qnet_rb_all_peer_rows_in_hand(f.rb));  // a prediction in the span needs the peer's seal
    {
        Fixture held;  // every row of the peer is real here already: no seal to wait for
        qnet_rb_seal_inputs(held.rb, 100, 110);
        EXPECT_TRUE(qnet_rb_all_peer_rows_in_hand(held.rb));
        // Only the last tick of the span is now a prediction, and that one row is enough to need
        // the peer's seal. Rows are read while sealing, hence the second seal call.
        held.rows.invented_from = 110;
        qnet_rb_seal_inputs(held.rb, 100, 110);
        EXPECT_FALSE(qnet_rb_all_peer_rows_in_hand(held.rb));
        EXPECT_FALSE(qnet_rb_all_peer_rows_in_hand(nullptr));
    }
    // One row for each tick from 100 to 110: the first five, to 104, are marked invented and the
    // six from 105 are real.
    QNetHistFrame peer[11] = {};
    for (uint32_t k = 0; k < 11; ++k) {
        peer[k].valid = 1;
        peer[k].buttons = 0x1234;
        peer[k].invented = k < 5;  // the peer's own copy of real rows, sent invented
    }
    EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(f.rb, 9, 100, 110, 1, 0, peer, 11));   // other epoch
    EXPECT_FALSE(qnet_rb_apply_peer_seal_rows(f.rb, 8, 100, 109, 1, 0, peer, 11));   // earlier target
    // Starting from verify shows that a later target sends the episode back to replay, as the
    // added ticks have not been played yet.
    qnet_rb_set_phase(f.rb, rb_verify);
    // The target moves from 110 to 112, but the 11 rows from offset 0 end at tick 110.
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(f.rb, 8, 100, 112, 1, 0, peer, 11));
    EXPECT_EQ(qnet_rb_get_target_tick(f.rb), 112u);
    EXPECT_EQ(qnet_rb_get_phase(f.rb), uint32_t(rb_replay));
    QNetHistFrame out{};
    qnet_rb_get_sealed_frame(f.rb, 1, 102, &out);
    EXPECT_EQ(out.buttons, 0xF001);  // the real row stays
    qnet_rb_get_sealed_frame(f.rb, 1, 107, &out);
    EXPECT_EQ(out.buttons, 0x1234);
    EXPECT_FALSE(qnet_rb_all_peer_seal_rows_complete(f.rb));  // rows 111 and 112 still missing
    // Offset 11 is tick 111, counted from the span's start at 100. The two rows come from the
    // start of the array, so they are marked invented: they complete the seal without becoming
    // authoritative.
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(f.rb, 8, 100, 112, 1, 11, peer, 2));
    EXPECT_TRUE(qnet_rb_all_peer_seal_rows_complete(f.rb));
    // Rows the peer sealed before it sampled its pad are told, not final: it plays its real input there.
    EXPECT_FALSE(qnet_rb_seat_row_authoritative(f.rb, 1, 111));
    EXPECT_FALSE(qnet_rb_all_peer_rows_in_hand(f.rb));
    // The same two ticks again, now with real rows from index 5 on, which replace the invented
    // ones.
    ASSERT_TRUE(qnet_rb_apply_peer_seal_rows(f.rb, 8, 100, 112, 1, 11, peer + 5, 2));
    EXPECT_TRUE(qnet_rb_seat_row_authoritative(f.rb, 1, 111));
    EXPECT_TRUE(qnet_rb_all_peer_rows_in_hand(f.rb));  // received rows count, predicted locally or not
    QNetHistFrame chunk[4];
    uint32_t n = 0;
    // The span 100 to 112 has 13 rows, so offset 10 leaves 3 of the 4 asked for. Offset 13, just
    // past the end, still succeeds with a count of 0.
    ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(f.rb, 1, 10, 4, chunk, &n));
    EXPECT_EQ(n, 3u);
    ASSERT_TRUE(qnet_rb_export_seal_rows_chunk(f.rb, 1, 13, 4, chunk, &n));
    EXPECT_EQ(n, 0u);
    qnet_rb_set_phase(f.rb, rb_verify);
    ASSERT_TRUE(qnet_rb_enter_tip_hold(f.rb));
    EXPECT_TRUE(qnet_rb_is_tip_holding(f.rb));
    EXPECT_EQ(qnet_rb_resolved_through(f.rb), 112u);
    // Demotion lowers the resolved tick from 112 to 90, and a peer convergence of 80, being lower,
    // does not pull it down further.
    qnet_rb_demote_resolved_through(f.rb, 90);
    qnet_rb_set_peer_convergence(f.rb, 80);
    EXPECT_EQ(qnet_rb_resolved_through(f.rb), 90u);
}

TEST(QNetRollback, LightTipsTargetsAndEvents) {
    // The plain test accepts a depth of 2 ticks and refuses 3, while the _ex form takes its limit
    // as the last argument: a depth of 16 passes at 16 and fails at 15.
    EXPECT_TRUE(qnet_rb_is_light_tip_candidate(100, 102, 0));
    EXPECT_FALSE(qnet_rb_is_light_tip_candidate(100, 103, 0));
    EXPECT_TRUE(qnet_rb_is_light_tip_candidate_ex(100, 116, 90, 16));
    EXPECT_FALSE(qnet_rb_is_light_tip_candidate_ex(100, 116, 90, 15));
    // A target before the start is refused, though the unsigned difference 99 - 100 would wrap to
    // a huge depth.
    EXPECT_FALSE(qnet_rb_is_light_tip_candidate(100, 99, 0));
    Fixture f;
    // The second tick plus 2 wins when it is later: 20 gives 22 over 10. Here 5 gives only 7, so
    // the first tick is kept, and with nothing added, since 2 more would wrap it to 0.
    EXPECT_EQ(qnet_rb_suggest_target(f.rb, 0xFFFFFFFEu, 5), 0xFFFFFFFEu);
    EXPECT_EQ(qnet_rb_suggest_target(f.rb, 10, 20), 22u);
    // Both episodes cover the same ticks, so the differing recommendation does not come from their
    // depth.
    const QNetRbEpisode light{8, 100, 100, 102, 1, 1, 0, 0}, from_peer{16, 100, 100, 102, 1, 0, 1, 0};
    qnet_rb_begin_episode(f.rb, &light);
    EXPECT_TRUE(qnet_rb_recommend_light_tip(f.rb));
    qnet_rb_begin_episode(f.rb, &from_peer);
    EXPECT_FALSE(qnet_rb_recommend_light_tip(f.rb));
    QNetRbEvent ev{}, out{};
    for (int i = 0; i < 8; ++i) {
        ev.bytes[0] = uint8_t(i);
        qnet_rb_enqueue_event(f.rb, &ev);
    }
    // Eight events went in and seven come out, 0 to 6 in order: a full queue drops the newest
    // event and keeps the older ones.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(qnet_rb_drain_next_event(f.rb, &out));
        EXPECT_EQ(out.bytes[0], i);
    }
    EXPECT_FALSE(qnet_rb_drain_next_event(f.rb, &out));
    // Leaves one event pending, so that the reset has something to clear.
    qnet_rb_enqueue_event(f.rb, &ev);
    qnet_rb_session_reset(f.rb);
    EXPECT_FALSE(qnet_rb_has_pending_events(f.rb));
    EXPECT_EQ(qnet_rb_get_phase(f.rb), uint32_t(rb_live));
}

}  // namespace
