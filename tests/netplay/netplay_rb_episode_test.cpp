// Rollback episodes against a peer: the driver's controller is bound to one session and the test
// plays the other seat through a second session linked over 127.0.0.1, sending and taking the
// episode-control messages by hand. Snapshots are stand-in blobs in the controller's ring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/snap_ring.h"
#include "qnet_test_peers.h"

namespace {

struct Sync {
    uint32_t epoch, a, b, c;
    uint8_t seat, kind, flags;
};

class RbEpisode : public ::testing::Test {
protected:
    std::unique_ptr<qnet_test::Peer> host = qnet_test::make(2, 0, 5), guest = qnet_test::make(2, 1, 5);

    void SetUp() override {
        qnet_test::link(*host, *guest);
        g_np = NetplayDriverState{};
        g_np.active = 1;
        g_np.session = host->s;
        g_np.rollback_mode = 1;
        g_np.seat_count = 2;
        g_np.local_slot = 0;
        g_np.input_delay = 5;
        g_np_peer_seats = 2;
        qnet_hc_reset(&g_np.hash_confirm);
        qnet_hc_set_peer_mask(&g_np.hash_confirm, 2);
        psx_netplay_rb_bind();
        psx_netplay_rb_start();
        ASSERT_NE(np_rb_ring(), nullptr);
    }
    void TearDown() override {
        psx_netplay_rb_unbind();
        g_np = NetplayDriverState{};
        g_np_peer_seats = 0;
    }
    static void snaps(std::initializer_list<uint32_t> ticks) {
        for (uint32_t t : ticks) {
            auto* blob = static_cast<uint8_t*>(std::calloc(1, 16));
            ziz_snap_ring_store(np_rb_ring(), t, blob, 16);
        }
    }
    // Both machines' digests agree for ticks 0..t.
    static void confirm_through(uint32_t t) {
        for (uint32_t u = 0; u <= t; ++u) {
            qnet_hc_note_local(&g_np.hash_confirm, u, 0x1000 + u);
            qnet_hc_note_peer_from(&g_np.hash_confirm, 1, u, 0x1000 + u);
        }
    }
    void at_tick(uint32_t t) { qnet_session_set_sim_tick(host->s, t); }
    // The notices the guest session received from the controller.
    std::vector<Sync> guest_syncs() {
        qnet_test::pump({host->s, guest->s}, 3);
        std::vector<Sync> out;
        Sync s{};
        while (qnet_session_take_rb_sync(guest->s, &s.epoch, &s.a, &s.b, &s.c, &s.seat, &s.kind, &s.flags))
            out.push_back(s);
        return out;
    }
    // Delivers what the guest sent and runs the controller's pump.
    void deliver() {
        qnet_test::pump({guest->s, host->s}, 3);
        psx_netplay_rb_pump();
    }
    static const Sync* first_begin(const std::vector<Sync>& list) {
        for (const Sync& s : list)
            if (s.kind == 1) return &s;
        return nullptr;
    }
};

TEST_F(RbEpisode, TheLoadTickComesFromConfirmedIntervalSnapshots) {
    // Snapshots 32, 40 and 48 (40 dense), digests confirmed through 47: the interval snapshot 32.
    snaps({32, 40, 48});
    confirm_through(47);
    uint32_t load = 0;
    ASSERT_EQ(np_rb_choose_load_tick(60, &load), 1);
    EXPECT_EQ(load, 32u);
}

TEST_F(RbEpisode, TheFirstEpisodeBootstrapsTheWatermarkAtTheNewestIntervalSnapshot) {
    snaps({16, 32, 40});
    int valid = 1;
    psx_netplay_rb_agreed_through(&valid);
    EXPECT_EQ(valid, 0);
    uint32_t load = 0;
    ASSERT_EQ(np_rb_choose_load_tick(45, &load), 1);
    EXPECT_EQ(psx_netplay_rb_agreed_through(&valid), 32u);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(load, 32u);
}

TEST_F(RbEpisode, ABeginAnnouncesACappedSpanAndSealsTheRows) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(200);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
    EXPECT_EQ(psx_netplay_rb_phase(), 1u);
    const std::vector<Sync> got = guest_syncs();
    const Sync* b = first_begin(got);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->epoch, 8u);
    EXPECT_EQ(b->a, 150u);
    EXPECT_EQ(b->b, 144u);
    // max(mismatch, sim) + 2 is far past the load: the span stops 24 ticks after it.
    EXPECT_EQ(b->c, 144u + 24u);
    EXPECT_EQ(b->seat, 1u);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 168u);
    // A mismatch before the load tick does not extend the running episode.
    EXPECT_EQ(psx_netplay_rb_tip_extend(140, 1), 0);
}

TEST_F(RbEpisode, RefusalsByForkCapAndNackFloor) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    struct Case {
        uint32_t fork_cap, floor, mismatch;
        int begun;
        uint32_t load;
    };
    // A fork cap of 100 and a mismatch at 150 search below 100; a load at the NACK floor is refused.
    const Case cases[] = {{100, 0, 150, 1, 96}, {0, 144, 150, 0, 0}, {100, 96, 150, 0, 0}, {0, 0, 150, 1, 144}};
    for (const Case& c : cases) {
        psx_netplay_rb_start();
        snaps({96, 112, 128, 144});
        psx_netplay_rb_test_set_fork_cap(c.fork_cap);
        psx_netplay_rb_test_set_nack_floor(c.floor);
        EXPECT_EQ(psx_netplay_rb_begin_rewind(c.mismatch, 1), c.begun) << c.fork_cap << " " << c.floor;
        const std::vector<Sync> got = guest_syncs();
        const Sync* b = first_begin(got);
        if (c.begun) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->b, c.load);
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(psx_netplay_rb_active(), 0);
        }
    }
}

TEST_F(RbEpisode, PeerNoticesAbortsNacksAndDualBegins) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    // A class-3 abort of an idle seat, received three times: a 90-tick cooldown, applied once.
    for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(guest->s, 9, 3, 0, 0, 0, 2, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_cooldown_until(), 160u + 90u);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(150, 1), 0);

    psx_netplay_rb_start();
    snaps({96, 112, 128, 144});
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
    guest_syncs();
    // Both seats began at once: seat 0's episode survives, seat 1's notice is dropped.
    qnet_session_send_rb_sync(guest->s, 9, 150, 144, 152, 1, 1, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_next_epoch_id(), 16u);
    // A NACK refusing load 0 with no frontier: a plain abort and a 24-tick cooldown.
    qnet_session_send_rb_sync(guest->s, 8, 150, 0, 0, 1, 0, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_cooldown_until(), 160u + 24u);
    bool abort_class1 = false;
    for (const Sync& s : guest_syncs()) abort_class1 |= s.kind == 2 && s.epoch == 8 && s.a == 1;
    EXPECT_TRUE(abort_class1);
}

TEST_F(RbEpisode, AFollowerRefusesZombiesAndJoinsLaterLoads) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(130);
    // A load ahead of the local tick is joined once the simulation passes it.
    qnet_session_send_rb_sync(guest->s, 9, 150, 146, 152, 1, 1, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    snaps({146});
    at_tick(147);
    psx_netplay_rb_pump();
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 152u);

    psx_netplay_rb_start();
    snaps({96, 112, 128, 144});
    at_tick(160);
    // No snapshot of the load tick and the tick already passed: a NACK carrying the frontier.
    qnet_session_send_rb_sync(guest->s, 17, 150, 100, 152, 1, 1, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    bool nack = false;
    for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == 17 && s.b == 100 && s.c == 150;
    EXPECT_TRUE(nack);
}

// A media episode (flag 4) loads the host's keyframe, which this side does not install: refused with a
// NACK, with its own line when the player turned media keyframes off.
class RbMediaEpisode : public RbEpisode {
protected:
    bool refused() {
        snaps({96, 112, 128, 144});
        confirm_through(150);
        at_tick(160);
        qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 4);
        deliver();
        bool nack = false;
        for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == 17;
        return nack && psx_netplay_rb_active() == 0;
    }
};

TEST_F(RbMediaEpisode, RefusedWithMediaKeyframesOn) {
    if (std::getenv("PSX_NET_FMV_MEDIA_KF")) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(refused());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrivel: rb follow REFUSED epoch=17 load=144 \xE2\x80\x94 MEDIA-KF keyframe install "
                       "unavailable\n"),
              std::string::npos)
        << log;
}

// The switch is read once per process: the switched-off case runs in a fresh one.
TEST_F(RbMediaEpisode, RefusedWithItsOwnLineWithMediaKeyframesOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
            std::exit(refused() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "kestrivel: rb follow REFUSED epoch=17 \xE2\x80\x94 MEDIA-KF disabled but peer requested media episode");
}

TEST_F(RbEpisode, MessagesAheadOfTheEpisodeAreStashedThenUsed) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    QNetHistFrame rows[9];
    for (uint32_t k = 0; k < 9; ++k) {
        rows[k] = QNetHistFrame{};
        rows[k].tick = 144 + k;
        rows[k].buttons = 0xFFFF;
        rows[k].valid = 1;
    }
    // Nine seal messages before the notice: the ninth takes slot 7.
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows);
    qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, bytes, 9);
    for (uint32_t k = 1; k < 9; ++k) qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, k, bytes + 16 * k, 1);
    qnet_session_send_rb_baseline(guest->s, 17, 144, 0xC0DE, 0, 0xA5, 0xE7);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrivel: rb seal_rows unstash epoch=17 slot=7 row_begin=8 n=1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("slot=8"), std::string::npos) << log;
    // Every row of the peer is there: the episode asks for its load and takes the stashed baseline.
    EXPECT_EQ(psx_netplay_rb_phase(), 2u);
    EXPECT_NE(log.find("kestrivel: rb baseline unstash seat=1 epoch=17 dig=0000c0de ready=0\n"), std::string::npos)
        << log;
}

TEST(RbTipHold, CapsAndChainThresholds) {
    EXPECT_EQ(np_rb_tip_hold_cap_ms(false, false), 2000u);
    EXPECT_EQ(np_rb_tip_hold_cap_ms(false, true), 500u);
    EXPECT_EQ(np_rb_tip_hold_cap_ms(true, true), 400u);
    for (const auto& [delay, ahead] : {std::pair{0u, 6u}, {2u, 6u}, {5u, 6u}, {9u, 8u}})
        EXPECT_EQ(np_rb_chain_min_ahead(delay), ahead) << delay;
}

}  // namespace
