// Reliable state transfers and state probes between linked sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "qnet_test_peers.h"

namespace {

using namespace qnet_test;

// Fills n bytes from a linear congruential sequence with a fixed seed, so the same n gives the
// same bytes on each call and a shorter blob is a prefix of a longer one. The first state is
// 3554416254, whose bits 16 to 23 give 220 as the first byte.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // The low bits of a sequence modulo a power of two repeat after a few steps, so the byte
        // comes from higher up.
        b = uint8_t(x >> 16);
    }
    return v;
}

// Slot 0 listens and slot 1 dials it, with an input delay of 2 on both. link() asserts inside
// SetUp, so the test body is skipped when the pair does not come up.
struct LinkedXfer : ::testing::Test {
    std::unique_ptr<Peer> host = make(2, 0, 2), guest = make(2, 1, 2);
    void SetUp() override { link(*host, *guest); }
    void deliver(int rounds = 3) { pump({host->s, guest->s}, rounds); }
};

TEST(QNetTransfer, FiveMiBUnderLossArrivesWhileAdmissionWaitsAndKeepalivesFlow) {
    // The simulator takes its settings from the environment, so the loss is set before the
    // sessions exist and removed once they are linked, or later tests would inherit it. The
    // fixture links before a test body runs, which is too early for this.
    setenv("QNET_SIM_LOSS_PCT", "20", 1);
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    testing::internal::CaptureStderr();
    link(*host, *guest);
    unsetenv("QNET_SIM_LOSS_PCT");
    const std::vector<uint8_t> blob = pattern(5u << 20);
    ASSERT_EQ(qnet_session_state_begin(host->s, 3, 9, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(qnet_session_state_begin(host->s, 3, 9, blob.data(), uint32_t(blob.size())), -1);  // one at a time
    // This time is on the fake clock, which moves 10 ms a round. A later value at the end means
    // that hellos went out during the transfer.
    const uint64_t hello_before = host->s->last_hello_ms;
    bool saw_stall = false;
    // At most 3000 rounds, 30 s of fake time. Admission is tried in each round because the refusal
    // shows only while the transfer is under way, and a refusal for another reason does not count.
    for (int i = 0; i < 3000 && qnet_session_state_busy(host->s); ++i) {
        pump({host->s, guest->s}, 1);
        if (qnet_session_try_admit(guest->s, qnet_session_sim_tick(guest->s)) == 0 &&
            guest->s->admit_result == QNET_ADMIT_STATE_XFER)
            saw_stall = true;
    }
    // The host can be done while the guest still counts as busy, so the guest gets rounds of its
    // own.
    for (int i = 0; i < 50 && qnet_session_state_busy(guest->s); ++i) pump({host->s, guest->s}, 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(saw_stall);
    EXPECT_STREQ(qnet_admit_stall_name(QNET_ADMIT_STATE_XFER), "state_xfer");
    EXPECT_GT(host->s->last_hello_ms, hello_before);
    EXPECT_NE(log.find("qnet_state: xfer_id=1 op=3 5242880/5242880 acked"), std::string::npos);
    int seat = -1;
    uint8_t kind = 0, tag = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // The data pointer refers to storage the test does not own, so size and checksum are compared
    // before the transfer is finished below.
    ASSERT_EQ(qnet_session_state_take_ready_from(guest->s, &seat, &kind, &tag, &data, &size), 1);
    EXPECT_EQ(seat, 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(tag, 9);
    ASSERT_EQ(size, blob.size());
    EXPECT_EQ(qnet_proto_checksum(data, size), qnet_proto_checksum(blob.data(), blob.size()));
    // The sender reports its own completed transfer through the same call, under its own seat 0.
    // Null is accepted for the outputs the caller does not want.
    ASSERT_EQ(qnet_session_state_take_ready_from(host->s, &seat, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(seat, 0);
    qnet_session_state_finish(guest->s, 0);
    qnet_session_state_finish(host->s, 0);
    EXPECT_EQ(qnet_session_state_inbound_mask(guest->s), 0u);
    EXPECT_EQ(qnet_session_state_take_ready(host->s, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(LinkedXfer, SideRulesForKinds) {
    const std::vector<uint8_t> blob = pattern(64);
    // Kind 5 is refused from the host and kind 3 from the guest, while the same kinds pass the
    // other way round.
    EXPECT_EQ(qnet_session_state_begin(host->s, 5, 0, blob.data(), 64), -1);
    EXPECT_EQ(qnet_session_state_begin(guest->s, 3, 0, blob.data(), 64), -1);
    EXPECT_EQ(qnet_session_state_begin(host->s, 3, 0, blob.data(), 0), -1);
    // The blob holds only 64 bytes, so the size has to be refused before any data is read.
    EXPECT_EQ(qnet_session_state_begin(host->s, 3, 0, blob.data(), kQNetMaxBlob + 1), -1);
    ASSERT_EQ(qnet_session_state_begin(guest->s, 5, 0, blob.data(), 64), 0);
    // The mask keeps bits 24 to 30 and drops the counter below them. For seat 1 the seat part is
    // 0, which leaves bit 30 alone.
    EXPECT_EQ(guest->s->xfer.send.id & 0x7F000000u, 0x40000000u);  // guest ids carry bit 30 and seat - 1
    for (int i = 0; i < 20 && qnet_session_state_busy(host->s) + qnet_session_state_busy(guest->s); ++i) deliver(1);
    int seat = -1;
    ASSERT_EQ(qnet_session_state_take_ready_from(host->s, &seat, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(seat, 1);
}

TEST_F(LinkedXfer, RepeatedBeginAfterFinishIsAnsweredWithTheFullSize) {
    const std::vector<uint8_t> blob = pattern(3000);
    ASSERT_EQ(qnet_session_state_begin(host->s, 2, 0, blob.data(), 3000), 0);
    // One bit per seat: 1 << 1 for the guest in slot 1.
    EXPECT_EQ(qnet_session_state_pending_receivers(host->s), 0x2u);
    for (int i = 0; i < 20 && !host->s->xfer.send.complete; ++i) deliver(1);
    ASSERT_TRUE(host->s->xfer.send.complete);
    ASSERT_EQ(qnet_session_state_take_ready(guest->s, nullptr, nullptr, nullptr, nullptr), 1);
    qnet_session_state_finish(guest->s, 0);
    // The host forgets the acknowledgement and announces the same transfer again.
    host->s->xfer.send.complete = 0;
    host->s->xfer.send.acked[1] = 0;
    // With the fake clock at 1000 or more, a begin time of 0 lies far in the past, so the
    // announcement is due again.
    host->s->xfer.send.begin_ms = 0;
    deliver(3);
    // The guest has already finished this transfer, so it acknowledges all 3000 bytes at once. The
    // empty inbound mask below shows that it did not open a second receive for them.
    EXPECT_EQ(host->s->xfer.send.acked[1], 3000u);
    EXPECT_TRUE(host->s->xfer.send.complete);
    EXPECT_EQ(qnet_session_state_inbound_mask(guest->s), 0u);
}

TEST_F(LinkedXfer, DroppingTheOnlySlowReceiverCompletesTheSend) {
    const std::vector<uint8_t> blob = pattern(100);
    ASSERT_EQ(qnet_session_state_begin(host->s, 2, 0, blob.data(), 100), 0);
    QNetXferSend& x = host->s->xfer.send;
    // The send record is edited by hand to have receivers in seats 1 and 2, though the session has
    // two seats. Seat 1 has all 100 bytes and seat 2 none, which leaves 0x4 pending. Nothing is
    // pumped, so only the drop can complete the send.
    x.receivers = 0x6;
    x.acked[1] = 100;
    x.acked[2] = 0;
    EXPECT_EQ(qnet_session_state_pending_receivers(host->s), 0x4u);
    EXPECT_EQ(qnet_session_state_drop_peer(host->s, 2), 1);
    EXPECT_TRUE(x.complete);
    // Seat 2 is no longer a receiver, so a second drop changes nothing and returns 0.
    EXPECT_EQ(qnet_session_state_drop_peer(host->s, 2), 0);
}

// A raw socket standing in for the guest sees how a blob is cut into chunks.
TEST(QNetTransfer, A1121ByteBlobIsTwoChunks) {
    auto host = make(2, 0, 2);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    RawPeer raw(port_of(host->s));
    uint8_t buf[kQNetMaxDatagram];
    int n = qnet_proto_encode_hello(buf, sizeof buf, kQNetMagic, 7, 1, 2, 2, kQNetWireVersion);
    raw.send(buf, n);
    n = qnet_proto_encode_ready(buf, sizeof buf, kQNetMagic, 7, 1);
    raw.send(buf, n);
    pump({host->s}, 3);
    ASSERT_TRUE(qnet_session_is_running(host->s));
    // Empties the socket of the handshake's datagrams, so that what is read later belongs to the
    // transfer.
    raw.drain();
    const std::vector<uint8_t> blob = pattern(1121);
    // No pump follows before the socket is read: the begin call itself has to send both chunks.
    ASSERT_EQ(qnet_session_state_begin(host->s, 0, 0, blob.data(), 1121), 0);
    std::vector<std::pair<uint32_t, uint16_t>> chunks;
    for (const QNetDecoded& d : raw.drain())
        if (d.type == QNET_MSG_STATE_CHUNK) chunks.emplace_back(d.offset, d.chunk_length);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::make_pair(0u, uint16_t(1120)));
    EXPECT_EQ(chunks[1], std::make_pair(1120u, uint16_t(1)));
}

TEST(QNetTransfer, IceWindowShrinksOnTimeoutAndGrowsOnProgress) {
    QNetXferWindow w{12000, 5, 170}, learned{262144, 64, 80};
    // A timeout takes the window from 12000 to 8192 bytes and the step from 5 chunks to 4, and
    // lengthens the wait from 170 to 180 ms. The learned record, at 262144 before, is brought down
    // to the same window.
    qnet_xfer_window_on_timeout(&w, &learned);
    EXPECT_EQ(w.window_bytes, 8192u);
    EXPECT_EQ(w.chunks_per_step, 4u);
    EXPECT_EQ(w.timeout_ms, 180u);
    EXPECT_EQ(learned.window_bytes, 8192u);
    QNetXferWindow g{260000, 63, 42};
    qnet_xfer_window_on_progress(&g);
    EXPECT_EQ(g.window_bytes, 262144u);
    EXPECT_EQ(g.chunks_per_step, 64u);
    EXPECT_EQ(g.timeout_ms, 40u);
}

TEST(QNetTransfer, TransferIdsCompareInSerialArithmetic) {
    EXPECT_EQ(qnet_xfer_id_compare(5, 5), 0);
    EXPECT_EQ(qnet_xfer_id_compare(6, 5), 1);
    EXPECT_EQ(qnet_xfer_id_compare(5, 6), -1);
    // In 24 bits, 1 - 0xFFFFFF is 2, a small step forward, so the first id is the newer one.
    EXPECT_EQ(qnet_xfer_id_compare(0x40000001u, 0x40FFFFFFu), 1);  // 24-bit wrap when both carry bit 30
    // The ids are 0x800000 apart, exactly half of the 24-bit range, and this order of arguments
    // counts as older.
    EXPECT_EQ(qnet_xfer_id_compare(0x40800005u, 0x40000005u), -1);
    // Without bit 30 the difference wraps at 30 bits: 1 - 0x3FFFFFFF is again 2.
    EXPECT_EQ(qnet_xfer_id_compare(1, 0x3FFFFFFFu), 1);
}

TEST_F(LinkedXfer, MatchingProbeHoldsTheGuestUntilDone) {
    ASSERT_EQ(qnet_session_state_probe(host->s, 0, 3, 500, 77), 0);
    EXPECT_EQ(qnet_session_state_probe(host->s, 0, 3, 500, 77), -1);  // still awaiting replies
    deliver();
    // The outputs start at values other than the expected ones, so a call that left them alone
    // would fail.
    uint8_t kind = 9, slot = 0;
    uint32_t size = 0, tick = 0;
    ASSERT_EQ(qnet_session_state_probe_pending(guest->s, &kind, &slot, &size, &tick), 1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(slot, 3);
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(tick, 77u);
    EXPECT_EQ(qnet_session_state_busy(guest->s), 1);
    ASSERT_EQ(qnet_session_state_probe_reply(guest->s, 1), 0);
    EXPECT_EQ(qnet_session_state_probe_reply(guest->s, 1), -1);
    deliver();
    int all = 0;
    ASSERT_EQ(qnet_session_state_probe_take_reply(host->s, &all), 1);
    EXPECT_EQ(all, 1);
    // Answering does not release the guest. It stays busy until the host finishes the probe and
    // that news is delivered.
    EXPECT_EQ(qnet_session_state_busy(guest->s), 1);
    qnet_session_state_probe_finish(host->s);
    EXPECT_EQ(qnet_session_state_busy(host->s), 0);
    deliver();
    EXPECT_EQ(qnet_session_state_busy(guest->s), 0);
}

TEST_F(LinkedXfer, MismatchHoldsTheGuestUntilTheTransferAndRepeatsTheAnswerByItself) {
    ASSERT_EQ(qnet_session_state_probe(host->s, 0, 1, 300, 5), 0);
    deliver();
    ASSERT_EQ(qnet_session_state_probe_reply(guest->s, 0), 0);
    deliver();
    int all = 1;
    ASSERT_EQ(qnet_session_state_probe_take_reply(host->s, &all), 1);
    EXPECT_EQ(all, 0);
    int match = 1;
    EXPECT_EQ(qnet_session_state_probe_take_reply_from(host->s, 1, &match), 1);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(qnet_session_state_probe_take_reply_from(host->s, 2, &match), 0);
    // The host asks again: the guest answers from its record.
    host->s->xfer.probe.replied = 0;
    deliver();
    EXPECT_EQ(qnet_session_state_probe_take_reply(host->s, &all), 1);
    // The repeated question does not come up as pending again, so the guest's program is not asked
    // twice.
    EXPECT_EQ(qnet_session_state_probe_pending(guest->s, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnet_session_state_busy(guest->s), 1);
    qnet_session_state_probe_finish(host->s);
    const std::vector<uint8_t> blob = pattern(300);
    // Same kind and slot as the probe: the arrival of this file is what ends the guest's hold.
    ASSERT_EQ(qnet_session_state_begin(host->s, 0, 1, blob.data(), 300), 0);
    for (int i = 0; i < 20 && !guest->s->xfer.recv[0].complete; ++i) deliver(1);
    EXPECT_FALSE(guest->s->xfer.probe.active);
    EXPECT_EQ(qnet_session_state_busy(guest->s), 0);
}

// While a file is compared or sent, input bundles wait, unless the session lets them through a
// save's: a rollback game plays on through its save, and with no input from the peer it stalled until
// the transfer ended. A load's transfer holds them back either way.
TEST(QNetTransfer, InputsGoThroughASavesTransferOnlyWhenLetThrough) {
    // Kind 0 is a save and kind 1 a load, and probe chooses between asking about the file and
    // sending it. Each case links a fresh pair, as the one before leaves its transfer open.
    const struct {
        const char* what;
        bool through;
        uint8_t kind;
        bool probe, arrives;
    } cases[] = {
        {"save file", true, 0, false, true},  {"save probe", true, 0, true, true},
        {"save, held", false, 0, false, false}, {"load file", true, 1, false, false},
    };
    // 256 KiB make 235 chunks of up to 1120 bytes, enough to keep the transfer open while the
    // input is sent.
    const std::vector<uint8_t> blob = pattern(256u << 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = make(2, 0, 2), guest = make(2, 1, 2);
        link(*host, *guest);
        qnet_session_set_inputs_through_saves(host->s, c.through ? 1 : 0);
        if (c.probe)
            ASSERT_EQ(qnet_session_state_probe(host->s, c.kind, 3, uint32_t(blob.size()), 77), 0);
        else
            ASSERT_EQ(qnet_session_state_begin(host->s, c.kind, 3, blob.data(), uint32_t(blob.size())), 0);
        ASSERT_EQ(qnet_session_state_busy(host->s), 1);
        qnet_session_set_sim_tick(host->s, 10);
        // With an input delay of 2, the input prepared at tick 10 is for tick 12, the one looked
        // up on the guest.
        ASSERT_EQ(qnet_session_prepare_local_tip(host->s, 10), 1);
        // One round is enough for a bundle that is let through. After more rounds the transfer
        // could end and a held bundle would go out as well.
        pump({host->s, guest->s}, 1);
        EXPECT_EQ(qnet_session_peek_remote_input(guest->s, 0, 12, nullptr), c.arrives ? 1 : 0);
    }
}

TEST_F(LinkedXfer, ProbeRulesAndSizeZero) {
    EXPECT_EQ(qnet_session_state_probe(host->s, 5, 0, 10, 0), -1);
    EXPECT_EQ(qnet_session_state_probe(guest->s, 0, 0, 10, 0), -1);
    ASSERT_EQ(qnet_session_state_probe(host->s, 0, 2, 0, 0), 0);
    // A probe of size 0 is accepted but holds nobody: the host is free at once and the guest as
    // soon as it has answered.
    EXPECT_EQ(qnet_session_state_busy(host->s), 0);
    deliver();
    ASSERT_EQ(qnet_session_state_probe_reply(guest->s, 1), 0);
    EXPECT_EQ(qnet_session_state_busy(guest->s), 0);
    deliver();
    ASSERT_EQ(qnet_session_state_probe_take_reply(host->s, nullptr), 1);
    qnet_session_state_probe_finish(host->s);
    EXPECT_FALSE(host->s->xfer.probe.done_valid);  // no DONE for a size-0 probe
    uint32_t expected = 0;
    EXPECT_EQ(qnet_session_state_probe_replies(host->s, &expected, nullptr, nullptr), 0);
}

}  // namespace
