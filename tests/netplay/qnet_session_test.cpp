// Peer sessions on 127.0.0.1 with an injected clock: handshake, lockstep admission, input windows,
// desync detection, delay changes, the LAN hub and liveness.
#include "netplay/qnet/qnet_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netplay/qnet/qnet_session_internal.h"
#include "qnet_test_peers.h"

namespace {

using namespace qnet_test;

TEST(QNetSession, CreationRules) {
    QNetSessionCallbacks cb{sample, publish, nullptr, nullptr, nullptr};
    QNetSessionConfig c{8, 8, 0, 2, 3, 7, kQNetMagic, 0};
    QNetSession* observer = qnet_session_create(&c, &cb);
    ASSERT_NE(observer, nullptr);
    EXPECT_TRUE(qnet_session_is_observer(observer));
    EXPECT_EQ(observer->wire_slot, 8);
    qnet_session_destroy(observer);
    c.relay_slot = 5;
    EXPECT_EQ(qnet_session_create(&c, &cb), nullptr);
    c = {1, 0, 0, 2, 3, 7, kQNetMagic, 0};
    EXPECT_EQ(qnet_session_create(&c, &cb), nullptr);
    c = {2, 3, 0, 2, 3, 7, kQNetMagic, 0};
    EXPECT_EQ(qnet_session_create(&c, &cb), nullptr);
    QNetSessionCallbacks missing{sample, nullptr, nullptr, nullptr, nullptr};
    c = {2, 0, 0, 2, 3, 7, kQNetMagic, 0};
    EXPECT_EQ(qnet_session_create(&c, &missing), nullptr);
    EXPECT_STREQ(qnet_admit_stall_name(9), "unknown");
    EXPECT_STREQ(qnet_admit_stall_name(6), "wait_remote_input");
}

TEST(QNetSession, HostLearnsItsGuestAndBothRunInLockstep) {
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    link(*host, *guest);
    EXPECT_EQ(qnet_session_sim_tick(host->s), 0u);
    EXPECT_EQ(qnet_session_sim_tick(guest->s), 0u);
    // D = 2: ticks 0 and 1 hold the empty frames of START; the first admission samples tick 2.
    QNetInputFrame f{};
    ASSERT_TRUE(qnet_session_peek_input(host->s, 0, 1, &f));
    EXPECT_EQ(f.length, 0);
    qnet_session_try_admit(host->s, 0);
    ASSERT_FALSE(host->sampled.empty());
    EXPECT_EQ(host->sampled[0], 0u);
    ASSERT_TRUE(qnet_session_peek_input(host->s, 0, 2, &f));
    EXPECT_EQ(f.length, 8);
    EXPECT_EQ(f.payload[0], 0);
    for (uint32_t t = 0; t < 40; ++t) {
        for (int i = 0; i < 50; ++i) {
            const bool a = host->published.size() > t || qnet_session_try_admit(host->s, t);
            const bool b = guest->published.size() > t || qnet_session_try_admit(guest->s, t);
            if (a && b) break;
            pump({host->s, guest->s}, 1);
        }
        ASSERT_EQ(host->published.size(), t + 1) << t;
        ASSERT_EQ(guest->published.size(), t + 1) << t;
        qnet_session_advance(host->s);
        qnet_session_advance(guest->s);
    }
    for (size_t i = 0; i < host->published.size(); ++i) EXPECT_EQ(host->published[i], guest->published[i]) << i;
    // Tick 10 carries both seats' tick-8 samples.
    EXPECT_EQ(host->published[10].second[0], 8);
    EXPECT_EQ(host->published[10].second[1], uint8_t(8 * 3));
    EXPECT_EQ(host->published[10].second[10], uint8_t(8 * 3 + 100));
    QNetSessionStats st;
    qnet_session_get_stats(host->s, &st);
    EXPECT_EQ(st.admitted_ticks, 40u);
    EXPECT_EQ(st.running, 1u);
    EXPECT_STREQ(st.path, "lan");
    // The host, once running, ignores a second address.
    RawPeer stranger(port_of(host->s));
    uint8_t b[kQNetMaxDatagram];
    stranger.send(b, qnet_proto_encode_bye(b, sizeof b, kQNetMagic, 7, 1));
    pump({host->s}, 2);
    EXPECT_FALSE(qnet_session_peer_disconnected(host->s, 0));
    // A real BYE ends it.
    qnet_session_send_bye(guest->s);
    pump({host->s}, 2);
    EXPECT_TRUE(qnet_session_peer_disconnected(host->s, 0));
}

TEST(QNetSession, WithoutDelayAMissingRemoteInputIsReported) {
    auto host = make(2, 0, 0), guest = make(2, 1, 0);
    link(*host, *guest);
    EXPECT_EQ(qnet_session_try_admit(host->s, 0), 0);
    QNetSessionStats st;
    qnet_session_get_stats(host->s, &st);
    EXPECT_EQ(st.admit_result, uint32_t(QNET_ADMIT_WAIT_REMOTE_INPUT));
    EXPECT_EQ(host->sampled.at(0), 0u);
    EXPECT_EQ(qnet_session_try_admit(host->s, 5), 0);
    qnet_session_get_stats(host->s, &st);
    EXPECT_EQ(st.admit_result, uint32_t(QNET_ADMIT_SIM_MISMATCH));
    EXPECT_EQ(st.stall_episodes, 1u);
    EXPECT_EQ(st.consecutive_stalls, 2u);
}

TEST(QNetSession, InputWindowAroundTheSimTick) {
    auto host = make(2, 0, 2, 3);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    RawPeer guest(port_of(host->s));
    ASSERT_NO_FATAL_FAILURE(join_raw(host->s, guest));
    uint8_t b[kQNetMaxDatagram];
    auto send_tick = [&](uint32_t tick) {
        QNetInputFrame f{};
        f.tick = tick;
        f.length = 8;
        f.payload[0] = uint8_t(tick);
        guest.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 7, 1, 0, 0, &f, 1));
        pump({host->s}, 1);
    };
    // W = R + 8 = 11: D + W = 13 ahead is kept, 14 is not. A correction replaying from an earlier tick
    // keeps taking the peer's inputs up to the furthest tick reached, the most its raised target asks
    // for, within a seal window (64) of the replayed tick, so that no slot the replay reads is
    // overwritten; never more than live play would take.
    const struct {
        uint32_t reached, replayed, kept;
    } windows[] = {{0, 0, 13}, {35, 30, 43}, {60, 30, 60}, {200, 20, 84}};
    for (const auto& w : windows) {
        qnet_session_set_sim_tick(host->s, w.reached);
        qnet_session_set_sim_tick(host->s, w.replayed);
        qnet_session_clear_remote_inputs(host->s);
        send_tick(w.kept);
        send_tick(w.kept + 1);
        EXPECT_TRUE(qnet_session_peek_remote_input(host->s, 1, w.kept, nullptr)) << w.reached << " " << w.replayed;
        EXPECT_FALSE(qnet_session_peek_remote_input(host->s, 1, w.kept + 1, nullptr)) << w.reached << " " << w.replayed;
        EXPECT_EQ(qnet_session_live_tick(host->s), w.reached);
    }
    // 12 behind: dropped when a later tick is held, kept when nothing later is.
    qnet_session_set_sim_tick(host->s, 20);
    send_tick(8);
    EXPECT_FALSE(qnet_session_peek_remote_input(host->s, 1, 8, nullptr));
    qnet_session_clear_remote_inputs(host->s);
    send_tick(8);
    EXPECT_TRUE(qnet_session_peek_remote_input(host->s, 1, 8, nullptr));
    // The first copy of a tick wins.
    QNetInputFrame f{};
    f.tick = 8;
    f.length = 8;
    f.payload[0] = 99;
    guest.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 7, 1, 0, 0, &f, 1));
    pump({host->s}, 1);
    ASSERT_TRUE(qnet_session_peek_remote_input(host->s, 1, 8, &f));
    EXPECT_EQ(f.payload[0], 8);
    EXPECT_GE(qnet_session_remote_arrival_age_ms(host->s, 1, 8), 0);
    EXPECT_EQ(qnet_session_remote_arrival_age_ms(host->s, 1, 9), -1);
    // Another session id changes nothing.
    f.tick = 9;
    guest.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 8, 1, 0, 0, &f, 1));
    pump({host->s}, 1);
    EXPECT_FALSE(qnet_session_peek_remote_input(host->s, 1, 9, nullptr));
}

// A raw peer answers the host's bundles a set trip after they leave (on the injected clock), a tick
// apart: the host's round trip reads it back within the peer's tick, and after a load starts the ticks
// again the new timeline's trip, not one read against the old timeline's sends.
TEST(QNetSession, TheRoundTripComesFromThePeersAcknowledgements) {
    auto host = make(2, 0, 2);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    RawPeer guest(port_of(host->s));
    ASSERT_NO_FATAL_FAILURE(join_raw(host->s, guest));
    uint8_t b[kQNetMaxDatagram];
    EXPECT_EQ(qnet_session_round_trip_ms(host->s), 0u);
    std::map<uint32_t, uint64_t> seen;  // the host's ticks, when the guest first had them
    auto play = [&](uint32_t ticks, uint64_t trip, uint16_t epoch) {
        seen.clear();
        for (uint32_t tick = 0; tick < ticks; ++tick) {
            g_now += 17;
            uint32_t held = 0;
            while (seen.count(held) && seen[held] + trip <= g_now) ++held;
            QNetInputFrame f{};
            f.tick = tick;
            f.length = 8;
            guest.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 7, 1, epoch, held, &f, 1));
            qnet_session_wait_recv(host->s, 5);
            qnet_session_pump(host->s);
            qnet_session_set_sim_tick(host->s, tick);
            qnet_session_prepare_local_tip(host->s, tick);
            usleep(500);
            for (const QNetDecoded& d : guest.drain())
                if (d.type == QNET_MSG_INPUT && d.epoch == epoch)
                    for (int i = 0; i < d.frame_count; ++i) seen.emplace(d.frames[i].tick, g_now);
        }
    };
    play(180, 100, 0);
    EXPECT_GE(qnet_session_round_trip_ms(host->s), 100u);
    EXPECT_LE(qnet_session_round_trip_ms(host->s), 100u + 2 * 17);
    qnet_session_hard_resync(host->s);
    const uint8_t pad[2] = {0xFF, 0xFF};
    qnet_session_prime_delay_inputs(host->s, pad, 2);
    play(180, 200, 1);
    EXPECT_GE(qnet_session_round_trip_ms(host->s), 200u);
    EXPECT_LE(qnet_session_round_trip_ms(host->s), 200u + 2 * 17);
}

// Each confirm tells the peer this side's clock and how long its admissions have waited, the wait
// still open included; what the peer tells is kept, its newest, and a peer of an older build that
// tells nothing leaves it untold.
TEST(QNetSession, ConfirmsTellEachSidesWaitsToTheOther) {
    auto host = make(2, 0, 2);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    RawPeer guest(port_of(host->s));
    ASSERT_NO_FATAL_FAILURE(join_raw(host->s, guest));
    uint8_t b[kQNetMaxDatagram];
    QNetInputFrame in[4]{};
    for (uint32_t t = 0; t < 4; ++t) in[t].tick = t;
    guest.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 7, 1, 0, 0, in, 4));
    pump({host->s}, 1);
    // The host's newest confirm of a tick, as the guest reads it.
    auto newest = [&](uint32_t tick) {
        QNetDecoded last{};
        for (const QNetDecoded& d : guest.drain())
            if (d.type == QNET_MSG_INPUT_CONFIRM && d.tick == tick) last = d;
        return last;
    };
    auto told = [&](uint32_t* clock, uint32_t* waited) { return qnet_session_peer_pace(host->s, clock, waited); };
    uint32_t clock = 0, waited = 0;
    EXPECT_EQ(told(&clock, &waited), 0);
    // The guest's confirm is missing: the wait opens, and 300 ms into it the confirm tells them.
    EXPECT_EQ(qnet_session_try_admit(host->s, 0), 0);
    g_now += 300;
    EXPECT_EQ(qnet_session_try_admit(host->s, 0), 0);
    const QNetDecoded c0 = newest(0);
    ASSERT_EQ(c0.type, QNET_MSG_INPUT_CONFIRM);
    ASSERT_TRUE(c0.pace_known);
    EXPECT_EQ(c0.pace_clock_ms, uint32_t(g_now));
    EXPECT_EQ(c0.pace_waited_ms, 300u);
    // An older build's confirm tells nothing; this build's, with the same inputs, tells its pace.
    guest.send(b, qnet_proto_encode_input_confirm(b, sizeof b, kQNetMagic, 7, 1, 0, 0, c0.checksum));
    pump({host->s}, 1);
    EXPECT_EQ(told(&clock, &waited), 0);
    guest.send(b, qnet_proto_encode_input_confirm_pace(b, sizeof b, kQNetMagic, 7, 1, 0, 0, c0.checksum, 5000, 40));
    g_now += 100;
    qnet_session_wait_recv(host->s, 5);
    qnet_session_pump(host->s);
    EXPECT_EQ(qnet_session_try_admit(host->s, 0), 1);
    ASSERT_EQ(told(&clock, &waited), 1);
    EXPECT_EQ(clock, 5000u);
    EXPECT_EQ(waited, 40u);
    // A confirm overtaken on the way tells an older pace, and one without a pace nothing: both leave it.
    guest.send(b, qnet_proto_encode_input_confirm_pace(b, sizeof b, kQNetMagic, 7, 1, 0, 0, c0.checksum, 4990, 10));
    guest.send(b, qnet_proto_encode_input_confirm(b, sizeof b, kQNetMagic, 7, 1, 0, 0, c0.checksum));
    pump({host->s}, 1);
    ASSERT_EQ(told(&clock, &waited), 1);
    EXPECT_EQ(clock, 5000u);
    EXPECT_EQ(waited, 40u);
    // The closed wait (410 ms, the pump's 10 with it) is summed, and the next one's open part added.
    qnet_session_advance(host->s);
    EXPECT_EQ(qnet_session_try_admit(host->s, 1), 0);
    newest(1);
    g_now += 50;
    EXPECT_EQ(qnet_session_try_admit(host->s, 1), 0);
    const QNetDecoded c1 = newest(1);
    ASSERT_TRUE(c1.pace_known);
    EXPECT_EQ(c1.pace_waited_ms, 410u + 50u);
}

// A hub's guests say, each for every seat, the last tick they hold without a gap: the hub's round
// trip is its slowest guest's.
TEST(QNetSession, AHubsRoundTripIsItsSlowestGuests) {
    auto hub = make(3, 0, 2);
    ASSERT_EQ(qnet_session_start_lan_hub(hub->s, "127.0.0.1:0"), 0);
    RawPeer g1(port_of(hub->s)), g2(port_of(hub->s));
    uint8_t b[kQNetMaxDatagram];
    for (uint8_t slot : {1, 2}) {
        RawPeer& g = slot == 1 ? g1 : g2;
        g.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, slot, 3, 2, 2));
        g.send(b, qnet_proto_encode_ready(b, sizeof b, kQNetMagic, 7, slot));
    }
    pump({hub->s}, 3);
    ASSERT_TRUE(qnet_session_is_running(hub->s));
    struct Guest {
        RawPeer& peer;
        uint8_t slot;
        uint64_t trip;
        std::map<uint32_t, uint64_t> seen;
    } guests[] = {{g1, 1, 60, {}}, {g2, 2, 140, {}}};
    for (uint32_t tick = 0; tick < 180; ++tick) {
        g_now += 17;
        for (Guest& g : guests) {
            uint32_t held = 0;
            while (g.seen.count(held) && g.seen[held] + g.trip <= g_now) ++held;
            const uint32_t acks[3] = {held ? held - 1 : 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
            QNetInputFrame f{};
            f.tick = tick;
            f.length = 8;
            g.peer.send(b, qnet_proto_encode_input_acks(b, sizeof b, kQNetMagic, 7, g.slot, 0, 0, &f, 1, acks, 3));
        }
        qnet_session_wait_recv(hub->s, 5);
        qnet_session_pump(hub->s);
        qnet_session_set_sim_tick(hub->s, tick);
        qnet_session_prepare_local_tip(hub->s, tick);
        usleep(500);
        for (Guest& g : guests)
            for (const QNetDecoded& d : g.peer.drain())
                if (d.type == QNET_MSG_INPUT && d.sender == 0)
                    for (int i = 0; i < d.frame_count; ++i) g.seen.emplace(d.frames[i].tick, g_now);
    }
    EXPECT_GE(qnet_session_round_trip_ms(hub->s), 140u);
    EXPECT_LE(qnet_session_round_trip_ms(hub->s), 140u + 2 * 17);
}

TEST(QNetSession, DifferentInputForATickIsADesyncOnBothSides) {
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    link(*host, *guest);
    // The guest holds a forged copy of the host's tick 10 before the real one arrives.
    QNetInputFrame forged{};
    forged.tick = 10;
    forged.length = 8;
    forged.valid = 1;
    std::memset(forged.payload, 0xEE, 8);
    qnet_ring_store(&guest->s->remote[0], &forged);
    for (uint32_t t = 0; t <= 10; ++t) {
        for (int i = 0; i < 50; ++i) {
            const bool a = host->published.size() > t || qnet_session_try_admit(host->s, t);
            const bool b = guest->published.size() > t || qnet_session_try_admit(guest->s, t);
            if (a && b) break;
            pump({host->s, guest->s}, 1);
        }
        if (t < 10) {
            qnet_session_advance(host->s);
            qnet_session_advance(guest->s);
        }
    }
    uint32_t ht = 0, hl = 0, hr = 0, gt = 0, gl = 0, gr = 0;
    ASSERT_TRUE(qnet_session_input_desync(host->s, &ht, &hl, &hr));
    ASSERT_TRUE(qnet_session_input_desync(guest->s, &gt, &gl, &gr));
    EXPECT_EQ(ht, 10u);
    EXPECT_EQ(gt, 10u);
    EXPECT_EQ(hl, gr);
    EXPECT_EQ(hr, gl);
    // The confirm window reaches D ticks ahead, so admission stops before tick 10 itself.
    EXPECT_GE(host->published.size(), 8u);
    EXPECT_LE(host->published.size(), 10u);
    EXPECT_EQ(qnet_session_try_admit(host->s, qnet_session_sim_tick(host->s)), 0);
    QNetSessionStats st;
    qnet_session_get_stats(host->s, &st);
    EXPECT_EQ(st.admit_result, uint32_t(QNET_ADMIT_DESYNC));
}

// Two sessions 20 ticks into a match at a delay of 3 (`before` runs at its start); the guest's
// correction then puts its game back to tick 12, holding live play at tick 20.
void held_at_20(Peer& host, Peer& guest, void (*before)(QNetSession*) = nullptr) {
    link(host, guest);
    if (before) before(guest.s);
    for (uint32_t t = 0; t < 20; ++t) {
        for (Peer* p : {&host, &guest}) {
            ASSERT_EQ(qnet_session_prepare_local_tip(p->s, t), 1);
            qnet_session_advance(p->s);
        }
        pump({host.s, guest.s}, 1);
    }
    qnet_session_set_sim_tick(guest.s, 12);
    guest.sampled.clear();
}

int read_held(Peer& p, uint32_t tick, uint8_t first_byte, uint32_t most_ahead = 8) {
    QNetInputFrame f{};
    f.length = 8;
    f.payload[0] = first_byte;
    return qnet_session_store_held_read(p.s, tick, most_ahead, &f);
}

// The live ticks falling due while the correction holds are read in order: each goes out at once, so
// the host holds it before the replay ends, and the tick's own admission after the replay plays it and
// reads the pad no more.
TEST(QNetSession, LiveTicksReadWhileACorrectionHoldsGoOutAndAreNotReadAgain) {
    auto host = make(2, 0, 3), guest = make(2, 1, 3);
    held_at_20(*host, *guest);
    uint32_t next = 0;
    ASSERT_EQ(qnet_session_held_read_next(guest->s, 8, &next), 1);
    EXPECT_EQ(next, 20u);
    EXPECT_EQ(read_held(*guest, 21, 0xA1), 0);
    EXPECT_EQ(read_held(*guest, 20, 0xA0), 1);
    EXPECT_EQ(read_held(*guest, 21, 0xA1), 1);
    pump({host->s, guest->s}, 2);
    for (uint32_t t : {23u, 24u}) {
        QNetInputFrame in{};
        ASSERT_EQ(qnet_session_peek_remote_input(host->s, 1, t, &in), 1) << t;
        EXPECT_EQ(in.payload[0], t == 23 ? 0xA0 : 0xA1) << t;
    }
    for (uint32_t t = 13; t <= 22; ++t) {
        qnet_session_set_sim_tick(guest->s, t);
        qnet_session_prepare_local_tip(guest->s, t);
    }
    EXPECT_EQ(guest->sampled, std::vector<uint32_t>{22});
    QNetInputFrame in{};
    ASSERT_EQ(qnet_session_peek_local_input(guest->s, 24, &in), 1);
    EXPECT_EQ(in.payload[0], 0xA1);
}

// How far a held correction reads: up to its bound past the live tick, not into a delay change (the
// ticks from it read at their admissions, with the new delay), nothing while inputs are held back; a
// delay raised before the hold reads at the raised delay.
TEST(QNetSession, AHeldCorrectionReadsNoLiveTickPastItsBounds) {
    const auto none = [](QNetSession*) {};
    const struct {
        const char* what;
        uint32_t most_ahead;
        void (*before)(QNetSession*);
        void (*held)(QNetSession*);
        uint32_t read_through;  // the last live tick read; 19 none
    } cases[] = {
        {"within the bound", 2, none, none, 22},
        {"a delay change due at tick 26", 8, none, [](QNetSession* s) { qnet_session_request_delay_change(s, 4); }, 25},
        {"inputs held back", 8, none, [](QNetSession* s) { qnet_session_set_input_send_suppress(s, 1); }, 19},
        {"a delay raised at tick 14", 8, [](QNetSession* s) { qnet_session_request_delay_change(s, 4); }, none, 28},
    };
    for (const auto& c : cases) {
        auto host = make(2, 0, 3), guest = make(2, 1, 3);
        held_at_20(*host, *guest, c.before);
        c.held(guest->s);
        uint32_t last = 19, next = 0;
        while (qnet_session_held_read_next(guest->s, c.most_ahead, &next) && next == last + 1 &&
               read_held(*guest, next, uint8_t(next), c.most_ahead))
            last = next;
        EXPECT_EQ(last, c.read_through) << c.what;
        EXPECT_EQ(
            qnet_session_peek_local_input(guest->s, c.read_through + qnet_session_committed_delay(guest->s), nullptr),
            1)
            << c.what;
    }
}

TEST(QNetSession, CoordinatedDelayChange) {
    auto host = make(2, 0, 3), guest = make(2, 1, 3);
    link(*host, *guest);
    qnet_session_set_sim_tick(host->s, 100);
    qnet_session_set_sim_tick(guest->s, 120);
    EXPECT_EQ(qnet_session_request_delay_change(host->s, 3), 0);
    EXPECT_EQ(qnet_session_request_delay_change(host->s, 6), 1);
    EXPECT_EQ(host->s->pending_delay_tick, 114u);
    // A peer already at tick 120 applies the new delay at once.
    pump({guest->s}, 2);
    EXPECT_EQ(qnet_session_committed_delay(guest->s), 6);
    qnet_session_set_sim_tick(host->s, 105);
    EXPECT_EQ(qnet_session_request_delay_change(host->s, 6), 1);
    EXPECT_EQ(host->s->pending_delay_tick, 114u);
    RawPeer probe(port_of(guest->s));
    while (qnet_session_sim_tick(host->s) < 113) qnet_session_advance(host->s);
    EXPECT_EQ(qnet_session_committed_delay(host->s), 3);
    qnet_session_advance(host->s);
    EXPECT_EQ(qnet_session_committed_delay(host->s), 6);
    // Clamped to 1..20.
    EXPECT_EQ(qnet_session_request_delay_change(host->s, 40), 1);
    EXPECT_EQ(host->s->pending_delay_value, 20);
    EXPECT_EQ(qnet_session_request_delay_change(host->s, 0), 1);
    EXPECT_EQ(host->s->pending_delay_value, 1);
}

TEST(QNetSession, GuestAdoptsTheHostDelayOnlyBeforeRunning) {
    auto guest = make(2, 1, 2);
    ASSERT_EQ(qnet_session_start_lan(guest->s, "127.0.0.1:0", ""), 0);
    RawPeer host(port_of(guest->s));
    uint8_t b[kQNetMaxDatagram];
    host.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 0, 2, 4, 2));
    pump({guest->s}, 2);
    EXPECT_EQ(qnet_session_committed_delay(guest->s), 4);
    QNetInputFrame f{};
    EXPECT_TRUE(qnet_session_peek_input(guest->s, 1, 3, &f));
    host.send(b, qnet_proto_encode_start(b, sizeof b, kQNetMagic, 7, 0));
    pump({guest->s}, 2);
    ASSERT_TRUE(qnet_session_is_running(guest->s));
    qnet_session_set_sim_tick(guest->s, 500);
    testing::internal::CaptureStderr();
    host.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 0, 2, 6, 2));
    host.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 0, 2, 6, 2));
    pump({guest->s}, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qnet_session_committed_delay(guest->s), 4);
    const std::string line = "dravik-net: HELLO delay mismatch local=4 peer=6 after RUNNING";
    // The line is printed once per process: a repeated run of this test finds it already said.
    static bool printed = false;
    if (printed) {
        EXPECT_EQ(err.find(line), std::string::npos);
        return;
    }
    printed = true;
    ASSERT_NE(err.find(line), std::string::npos);
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos);
}

TEST(QNetSession, ALostStartIsRepeatedForTheGuestsReady) {
    auto host = make(2, 0, 2);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    RawPeer guest(port_of(host->s));
    ASSERT_NO_FATAL_FAILURE(join_raw(host->s, guest, 2));
    uint8_t b[kQNetMaxDatagram];
    guest.drain();  // the START is lost
    guest.send(b, qnet_proto_encode_ready(b, sizeof b, kQNetMagic, 7, 1));
    pump({host->s}, 1);
    int starts = 0;
    for (const QNetDecoded& d : guest.drain()) starts += d.type == QNET_MSG_START;
    EXPECT_EQ(starts, 1);
}

TEST(QNetSession, LanHubRelaysBetweenGuests) {
    auto hub = make(3, 0, 2);
    ASSERT_EQ(qnet_session_start_lan_hub(hub->s, "127.0.0.1:0"), 0);
    RawPeer g1(port_of(hub->s)), g2(port_of(hub->s));
    uint8_t b[kQNetMaxDatagram];
    g1.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 1, 3, 2, 2));
    g2.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 2, 3, 2, 2));
    pump({hub->s}, 2);
    g1.drain();
    g2.drain();
    QNetInputFrame f{};
    f.tick = 0;
    f.length = 8;
    g1.send(b, qnet_proto_encode_input(b, sizeof b, kQNetMagic, 7, 1, 0, 0, &f, 1));
    // A START from a guest moves no member address.
    g2.send(b, qnet_proto_encode_start(b, sizeof b, kQNetMagic, 7, 0));
    pump({hub->s}, 2);
    auto inputs_from = [](const std::vector<QNetDecoded>& list, int sender) {
        int n = 0;
        for (const QNetDecoded& d : list) n += d.type == QNET_MSG_INPUT && d.sender == sender;
        return n;
    };
    auto starts = [](const std::vector<QNetDecoded>& list) {
        int n = 0;
        for (const QNetDecoded& d : list) n += d.type == QNET_MSG_START;
        return n;
    };
    const auto at1 = g1.drain(), at2 = g2.drain();
    EXPECT_EQ(inputs_from(at2, 1), 1);
    EXPECT_EQ(inputs_from(at1, 1), 0);
    EXPECT_GE(starts(at1), 1);
    EXPECT_TRUE(hub->s->transport.member_known[1] && hub->s->transport.member_known[2]);
    EXPECT_FALSE(hub->s->transport.member_known[0]);
    // BYE from seat 1 of 3.
    g1.send(b, qnet_proto_encode_bye(b, sizeof b, kQNetMagic, 7, 1));
    pump({hub->s}, 2);
    EXPECT_EQ(qnet_session_disconnected_peers(hub->s, 0), 0x2u);
    EXPECT_EQ(qnet_session_peer_gone_mask(hub->s), 0x2u);
}

// A peer that stops answering (a stopped or suspended process) gets a few datagrams a burst, the
// bursts further apart the longer it stays silent, so its socket never fills before the goodbye,
// which always goes out; the first datagram it sends again ends the holding back.
TEST(QNetSession, ASilentPeerGetsFewDatagramsAndAlwaysTheGoodbye) {
    auto host = make(2, 0, 2), guest = make(2, 1, 2);
    link(*host, *guest);
    const int fd = int(guest->s->transport.socket);
    auto arrived = [fd] {
        usleep(5000);
        int n = 0;
        uint8_t b[kQNetMaxDatagram];
        while (recv(fd, b, sizeof b, MSG_DONTWAIT) > 0) ++n;
        return n;
    };
    arrived();
    // The host waits for tick 0's remote input with its clock moving a millisecond a step; the
    // guest neither reads nor sends.
    auto wait_ms = [&](int ms) {
        for (int i = 0; i < ms; ++i) {
            ++g_now;
            qnet_session_pump(host->s);
            qnet_session_try_admit(host->s, 0);
        }
        return arrived();
    };
    // A silent peer hears the usual resends, but no more than 64 of them before the bursts begin:
    // they alone would fill half its socket's buffer.
    const int first = wait_ms(900);
    EXPECT_GT(first, 40);
    EXPECT_LE(first, 64 + 16);
    wait_ms(100);
    struct Window {
        int from, seconds;
        int most;  // four datagrams a burst: a burst every 250, 500, 1000, 2000, then 4000 ms
    } const windows[] = {{1, 1, 16}, {2, 1, 8}, {4, 1, 4}, {8, 2, 4}, {16, 8, 8}};
    int at = 1;
    for (const Window& w : windows) {
        if (w.from > at) wait_ms((w.from - at) * 1000);
        const int n = wait_ms(w.seconds * 1000);
        at = w.from + w.seconds;
        EXPECT_LE(n, w.most) << "from second " << w.from;
        EXPECT_GT(n, 0) << "from second " << w.from << ": the peer is still kept alive";
    }
    qnet_session_send_bye(host->s);
    EXPECT_EQ(arrived(), 3);

    // Heard again: the usual resends.
    auto again = make(2, 0, 2), peer = make(2, 1, 2);
    link(*again, *peer);
    for (int i = 0; i < 1500; ++i) {
        ++g_now;
        qnet_session_pump(again->s);
        qnet_session_try_admit(again->s, 0);
    }
    qnet_session_pump(peer->s);
    const int before = int(again->s->datagrams);
    pump({peer->s, again->s}, 2);
    EXPECT_GT(int(again->s->datagrams), before);
    const int fd2 = int(peer->s->transport.socket);
    uint8_t b[kQNetMaxDatagram];
    while (recv(fd2, b, sizeof b, MSG_DONTWAIT) > 0) {
    }
    int n = 0;
    for (int i = 0; i < 200; ++i) {
        ++g_now;
        qnet_session_pump(again->s);
        qnet_session_try_admit(again->s, 0);
    }
    usleep(5000);
    while (recv(fd2, b, sizeof b, MSG_DONTWAIT) > 0) ++n;
    EXPECT_GT(n, 8) << "once the peer speaks, the resends are no longer held back";
}

TEST(QNetSession, SilenceAndWireVersions) {
    auto host = make(2, 0, 2);
    ASSERT_EQ(qnet_session_start_lan(host->s, "127.0.0.1:0", ""), 0);
    // Never heard: no verdict within the grace after creation.
    EXPECT_FALSE(qnet_session_peer_disconnected(host->s, 1500));
    RawPeer guest(port_of(host->s));
    uint8_t b[kQNetMaxDatagram];
    testing::internal::CaptureStderr();
    guest.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 1, 2, 2, 3));
    pump({host->s}, 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dravik-net: peer slot 1 speaks wire version 3, this build 2"),
              std::string::npos);
    EXPECT_EQ(qnet_session_peer_wire_version_mismatch(host->s), 3);
    EXPECT_EQ(host->s->state, int(QNET_STATE_HELLO));
    // A HELLO for another seat count only stamps the receive times.
    guest.send(b, qnet_proto_encode_hello(b, sizeof b, kQNetMagic, 7, 1, 3, 2, 2));
    pump({host->s}, 2);
    EXPECT_EQ(host->s->state, int(QNET_STATE_HELLO));
    EXPECT_GE(qnet_session_peer_rx_age_ms(host->s, 1), 0);
    // Heard, then silent past the time-out (the session stamps receive times with its own clock).
    host->s->last_rx_ms = qnet_os_monotonic_ms() - 1500;
    EXPECT_TRUE(qnet_session_peer_disconnected(host->s, 1500));
    g_now += 1500;
    EXPECT_EQ(qnet_session_disconnected_peers(host->s, 1500), 0x2u);
    qnet_session_touch_peer_liveness(host->s);
    EXPECT_EQ(qnet_session_disconnected_peers(host->s, 1500), 0u);
}

}  // namespace
