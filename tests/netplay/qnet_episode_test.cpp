// Episode-control queues, frame commits, link transfers and mod sets between two linked sessions.
#include <gtest/gtest.h>

#include "qnet_test_peers.h"

namespace {

using namespace qnet_test;

// Sends episode-control messages between two linked sessions and checks what the receiving side
// keeps, merges, evicts or drops. A test queues messages on one session, calls deliver() to pump
// both sessions, and then takes them from the other one; a take removes what it returns, so the
// order of takes matters. The fixture builds a new pair for each test, so queues and drop counts
// start afresh, and the guest shows up at the host as seat 1. The last test uses a session that
// was never linked.
struct Linked : ::testing::Test {
    std::unique_ptr<Peer> host = make(2, 0, 2), guest = make(2, 1, 2);
    void SetUp() override { link(*host, *guest); }
    void deliver() { pump({host->s, guest->s}, 3); }
};

TEST_F(Linked, RbSyncQueueDropsThe33rdAndPrintsOnFirstAnd64thDrop) {
    // Numbers 0 to 31 fill the 32 entries and number 32 is dropped. The changing i keeps the
    // messages from being exact repeats of one another.
    for (uint32_t i = 0; i < 33; ++i) ASSERT_EQ(qnet_session_send_rb_sync(guest->s, 1, i, 0, 0, 1, 2, 0), 0);
    // An exact repeat of a queued entry is not a drop.
    qnet_session_send_rb_sync(guest->s, 1, 0, 0, 0, 1, 2, 0);
    // The drop is counted and logged while the receiver is pumped, so the capture has to surround
    // deliver().
    testing::internal::CaptureStderr();
    deliver();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qnet_session_rb_ctrl_dropped(host->s), 1u);
    EXPECT_NE(err.find("dravik_net: RB_SYNC dropped -- episode-control queue full (32 entries, 1 dropped this session)"),
              std::string::npos);
    // Nothing has been taken, so the queue is still full and these 63 are all dropped: 1 + 63 =
    // 64, the next count that prints.
    for (uint32_t i = 100; i < 163; ++i) qnet_session_send_rb_sync(guest->s, 1, i, 0, 0, 1, 2, 0);
    testing::internal::CaptureStderr();
    deliver();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qnet_session_rb_ctrl_dropped(host->s), 64u);
    EXPECT_NE(err.find("64 dropped this session"), std::string::npos);
    // This text would also match 12, 22 and so on up to 62, so it rules out a line for those drops
    // as well as for the second.
    EXPECT_EQ(err.find("2 dropped this session"), std::string::npos);
    // Starts at 99 so that the 0 must come from the take, which returns the oldest entry first.
    uint32_t v1 = 99;
    uint8_t kind = 0;
    ASSERT_EQ(qnet_session_take_rb_sync(host->s, nullptr, &v1, nullptr, nullptr, nullptr, &kind, nullptr), 1);
    EXPECT_EQ(v1, 0u);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(qnet_session_rb_last_take_from(host->s), 1);
}

TEST_F(Linked, RbPostEvictsOlderEpochsOnlyAndBaselinesMergePerTick) {
    // 5 + i / 8 gives epochs 5 to 8 with eight entries each, which fills the queue; the tick is i.
    for (uint32_t i = 0; i < 32; ++i) qnet_session_send_rb_post(guest->s, 5 + i / 8, i, i, 0, 0);
    deliver();
    // Epoch 4 is older than everything queued, so it may evict nothing and is itself dropped and
    // counted.
    qnet_session_send_rb_post(guest->s, 4, 500, 0, 0, 0);
    deliver();
    EXPECT_EQ(qnet_session_rb_ctrl_dropped(host->s), 1u);
    // Epoch 9 is newer, so it pushes out epoch 5, tick 0. The drop count stays at 1: an eviction
    // is not counted.
    qnet_session_send_rb_post(guest->s, 9, 600, 7, 8, 1);
    deliver();
    EXPECT_EQ(qnet_session_rb_ctrl_dropped(host->s), 1u);
    uint32_t epoch = 0, tick = 0;
    ASSERT_EQ(qnet_session_take_rb_post(host->s, &epoch, &tick, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(epoch, 5u);
    EXPECT_EQ(tick, 1u);  // tick 0 was evicted

    qnet_session_send_rb_baseline(guest->s, 3, 40, 1, 2, 3, 4);
    // Same epoch and tick as the one before, so its values replace the queued ones instead of
    // taking a second entry, and the second take below finds nothing.
    qnet_session_send_rb_baseline(guest->s, 3, 40, 5, 6, 7, 8);
    deliver();
    uint32_t v[4] = {};
    ASSERT_EQ(qnet_session_take_rb_baseline(host->s, nullptr, nullptr, &v[0], &v[1], &v[2], &v[3]), 1);
    EXPECT_EQ(v[0], 5u);
    EXPECT_EQ(v[3], 8u);
    EXPECT_EQ(qnet_session_take_rb_baseline(host->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Linked, ResolvedKeepsTheLaterTickAndCommitsOverwriteTheOldest) {
    qnet_session_send_rb_resolved(guest->s, 40);
    deliver();
    // 38 arrives later but is the lower tick, so it does not replace 40. One tick is held, not a
    // queue, and one take empties it.
    qnet_session_send_rb_resolved(guest->s, 38);
    deliver();
    uint32_t tick = 0;
    ASSERT_EQ(qnet_session_take_rb_resolved(host->s, &tick), 1);
    EXPECT_EQ(tick, 40u);
    EXPECT_EQ(qnet_session_take_rb_resolved(host->s, &tick), 0);

    for (uint32_t t = 0; t < 257; ++t) {
        qnet_session_send_rb_frame_commit(guest->s, t, t ^ 0xABCDu, uint8_t(t & 1));
        if (t % 32 == 31) deliver();
    }
    deliver();
    uint32_t digest = 0;
    uint8_t flags = 0;
    // 257 commits were sent and tick 256 took the place of tick 0, so the oldest one left is tick
    // 1.
    ASSERT_EQ(qnet_session_take_rb_frame_commit(host->s, &tick, &digest, &flags), 1);
    EXPECT_EQ(tick, 1u);
    EXPECT_EQ(digest, 1u ^ 0xABCDu);
    EXPECT_EQ(flags, 1u);
}

TEST_F(Linked, SealRowsRebuildInputHistoryFramesAndAHardResyncEmptiesTheQueues) {
    // Bytes 4 to 12 of each 16-byte row get i * 16 + b, a different value for each row and byte,
    // so swapped rows or shifted bytes would show. Row 2, byte 12 is 44.
    uint8_t frames[3][16] = {};
    for (int i = 0; i < 3; ++i)
        for (int b = 4; b < 13; ++b) frames[i][b] = uint8_t(i * 16 + b);
    ASSERT_EQ(qnet_session_send_rb_seal_rows(guest->s, 2, 10, 20, 1, 11, &frames[0][0], 3), 0);
    EXPECT_EQ(qnet_session_send_rb_seal_rows(guest->s, 2, 10, 20, 1, 11, nullptr, 3), -1);
    qnet_session_send_rb_frame_commit(guest->s, 1, 1, 0);
    qnet_session_send_sio_multi_xfer(guest->s, 3, 0xDEADBEEF, 1, 2);
    deliver();
    uint8_t out[3][16];
    // Filled with 0xEE to tell bytes the take never writes, such as byte 13, from bytes it sets to
    // 0.
    std::memset(out, 0xEE, sizeof out);
    uint32_t first = 0;
    uint16_t count = 0;
    ASSERT_EQ(qnet_session_take_rb_seal_rows(host->s, nullptr, nullptr, nullptr, nullptr, &first, &out[0][0], &count), 1);
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(count, 3);
    // The row was sent with 0 in this byte; the take fills in the tick itself, 11 + 2 = 13.
    EXPECT_EQ(out[2][0], 13);  // tick = first + row
    EXPECT_EQ(out[2][12], 2 * 16 + 12);
    EXPECT_EQ(out[2][13], 0xEE);

    // The seal rows are already taken, but the frame commit is still waiting. The resync throws it
    // away and sets the remembered sender back to -1.
    qnet_session_hard_resync(host->s);
    EXPECT_EQ(qnet_session_take_rb_frame_commit(host->s, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnet_session_rb_last_take_from(host->s), -1);
    // Link transfers survive, delivered twice.
    uint8_t kind = 0;
    uint32_t value = 0;
    EXPECT_EQ(qnet_session_poll_sio_multi_xfer(host->s, &kind, &value, nullptr, nullptr), 1);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(qnet_session_poll_sio_multi_xfer(host->s, nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(Linked, RollbackPeerSlotFiltersEpisodeMessagesFromOtherSeats) {
    // Episode messages are now wanted from seat 3 alone, and the guest sends from seat 1.
    qnet_session_set_rb_peer_slot(host->s, 3);
    qnet_session_send_rb_sync(guest->s, 1, 1, 1, 1, 1, 1, 0);
    qnet_session_send_rb_post(guest->s, 1, 1, 1, 1, 0);
    qnet_session_send_rb_resolved(guest->s, 5);
    deliver();
    EXPECT_EQ(qnet_session_take_rb_sync(host->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnet_session_take_rb_post(host->s, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The resolved tick still gets through: the seat filter holds back syncs and posts but not
    // this message.
    EXPECT_EQ(qnet_session_take_rb_resolved(host->s, nullptr), 1);
}

TEST_F(Linked, ModSetsAndAcknowledgements) {
    ASSERT_EQ(qnet_session_send_modset(host->s, "abcdefghijkl"), 0);
    EXPECT_EQ(qnet_session_send_modset(host->s, nullptr), -1);
    ASSERT_EQ(qnet_session_send_modset_ack(guest->s, 2, "accepted"), 0);
    deliver();
    // The text has 12 characters and needs 13 bytes with its terminator, so a buffer of 10 makes
    // the take return 0.
    char small[10];
    EXPECT_EQ(qnet_session_take_modset(guest->s, small, sizeof small), 0);
    char big[64];
    EXPECT_EQ(qnet_session_take_modset(guest->s, big, sizeof big), 0);  // lost with the failed take
    uint8_t status = 0;
    // Unlike a mod set, an acknowledgement's text is cut to fit: three characters and the
    // terminator.
    char ack[4];
    ASSERT_EQ(qnet_session_take_modset_ack(host->s, &status, ack, sizeof ack), 1);
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(ack, "acc");
    EXPECT_EQ(qnet_session_rb_last_take_from(host->s), 1);
}

TEST(QNetEpisodeControl, SendingNeedsARunningSession) {
    // Never linked, so the session is not running and its sends return -1, the same result a null
    // session gives.
    auto lone = make(2, 0, 2);
    EXPECT_EQ(qnet_session_send_rb_sync(lone->s, 1, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(qnet_session_send_rb_frame_commit(nullptr, 1, 1, 0), -1);
    EXPECT_EQ(qnet_session_send_sio_multi_xfer(lone->s, 0, 0, 0, 0), -1);
    EXPECT_EQ(qnet_session_rb_last_take_from(nullptr), -1);
}

}  // namespace
