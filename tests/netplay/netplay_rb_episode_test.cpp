// Rollback episodes against a peer: the test plays the other seat (rb_session_fixture.h), sending
// and taking the episode-control messages by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_pad_trace.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/snap_ring.h"
#include "psx/boot_state.h"
#include "psx/cpu_state.h"
#include "psx/gpu.h"
#include "psx/sio.h"
#include "psx/savestate.h"

#include "rb_session_fixture.h"
#include "test_support.h"

namespace {

struct Sync {
    uint32_t epoch, a, b, c;
    uint8_t seat, kind, flags;
};

class RbEpisode : public RbSessionFixture {
protected:
    // The notices the guest session received from the controller.
    std::vector<Sync> guest_syncs() {
        qnet_test::pump({host->s, guest->s}, 3);
        std::vector<Sync> out;
        Sync s{};
        while (qnet_session_take_rb_sync(guest->s, &s.epoch, &s.a, &s.b, &s.c, &s.seat, &s.kind, &s.flags))
            out.push_back(s);
        return out;
    }
    static const Sync* first_begin(const std::vector<Sync>& list) {
        for (const Sync& s : list)
            if (s.kind == 1) return &s;
        return nullptr;
    }
    // Nine peer rows from tick 144 with every button up.
    static std::array<QNetHistFrame, 9> idle_rows() {
        std::array<QNetHistFrame, 9> rows{};
        for (uint32_t k = 0; k < rows.size(); ++k) {
            rows[k].tick = 144 + k;
            rows[k].buttons = 0xFFFF;
            rows[k].valid = 1;
        }
        return rows;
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

// Nothing confirmed yet, as in the first ticks after a shared load: the load is the newest snapshot
// before the mismatch, never the mismatched tick's own, whose state holds the tick's misprediction
// that a replay from it would keep.
TEST_F(RbEpisode, WithNothingConfirmedTheLoadIsBeforeTheMismatch) {
    const struct {
        std::vector<uint32_t> held;
        uint32_t mismatch;
        int chosen;
        uint32_t load;
    } cases[] = {
        {{3, 4, 5, 6, 7, 8, 9, 10}, 6, 1, 5},  // every tick held, none on the interval yet
        {{1, 2, 3, 4, 5, 6, 7, 8}, 7, 1, 6},
        {{17, 20, 33, 40}, 33, 1, 20},  // past the interval, none on it
        {{6}, 6, 0, 0},                 // only the mismatched tick's own: no load mends it
        {{0, 1}, 0, 0, 0},              // last: its snapshot on the interval sets the watermark
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mismatch=" << c.mismatch);
        ziz_snap_ring_clear(np_rb_ring());
        for (uint32_t t : c.held) snaps({t});
        uint32_t load = 0;
        ASSERT_EQ(np_rb_choose_load_tick(c.mismatch, &load), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(load, c.load);
        }
    }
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
    // A mismatch before the load tick, or at it (its snapshot holds that tick's play), does not extend
    // the running episode.
    EXPECT_EQ(psx_netplay_rb_tip_extend(140, 1), 0);
    EXPECT_EQ(psx_netplay_rb_tip_extend(144, 1), 0);
    EXPECT_EQ(psx_netplay_rb_episode_target(), 168u);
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

// A correction refused before its load (here at the peer's NACK floor) stays owed: the next episode
// loads before its mismatch rather than after it, and with no other mismatch it begins again once play
// is idle. A load after it would keep the tick it mispredicted for good.
TEST_F(RbEpisode, ARefusedCorrectionIsOwedUntilALoadBeforeItsMismatch) {
    for (const bool later_mismatch : {true, false}) {
        psx_netplay_rb_start();
        snaps({96, 112, 128, 144, 160});
        confirm_through(147);
        at_tick(170);
        qnet_session_send_rb_resolved(guest->s, 165);
        deliver();
        psx_netplay_rb_test_set_nack_floor(144);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 0);
        EXPECT_EQ(first_begin(guest_syncs()), nullptr);
        psx_netplay_rb_test_set_nack_floor(0);
        if (later_mismatch)
            EXPECT_EQ(psx_netplay_rb_begin_rewind(168, 1), 1);
        else
            psx_netplay_rb_pump();
        const std::vector<Sync> got = guest_syncs();
        const Sync* b = first_begin(got);
        ASSERT_NE(b, nullptr) << "later mismatch " << later_mismatch;
        EXPECT_EQ(b->a, 150u) << "later mismatch " << later_mismatch;
        EXPECT_EQ(b->b, 144u) << "later mismatch " << later_mismatch;
    }
}

// The peer refuses this side's load at its own agreed tick (its snapshot of that tick is missing): the
// NACK floor it leaves sits at the agreed tick and refuses every load the correction can choose. Held
// until a commit, it stops corrections for good: none comes while every load is refused. It goes after
// a second of play, the correction owed is begun again and the peer can follow it; once the agreed tick
// passes the one the NACK left, the loads start past the floor.
TEST_F(RbEpisode, ANackFloorAtTheAgreedTickIsReleasedAndTheCorrectionBegunAgain) {
    const struct {
        const char* name;
        uint32_t played;
        bool agreed_moves;
        uint32_t load;  // 0: no begin
    } cases[] = {
        {"a tick short of a second", 59, false, 0},
        {"a second of play", 60, false, 144},
        {"the agreed tick passes it", 8, true, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_start();
        snaps({96, 112, 128, 144});
        confirm_through(150);
        at_tick(160);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
        const std::vector<Sync> first = guest_syncs();
        const Sync* begin = first_begin(first);
        ASSERT_NE(begin, nullptr);
        ASSERT_EQ(begin->b, 144u);
        // A copy of an earlier case's refusal would be taken for a resent one: the mismatch it echoes tells
        // them apart.
        qnet_session_send_rb_sync(guest->s, begin->epoch, 150 + c.played, 144, 144, 1, 0, 0);
        deliver();
        ASSERT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(first_begin(guest_syncs()), nullptr);
        // Play runs on live: the owed correction is tried again each tick, and refused.
        at_tick(161);
        psx_netplay_rb_pump();
        ASSERT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(first_begin(guest_syncs()), nullptr);
        if (c.agreed_moves) {
            snaps({160});
            confirm_through(170);
        }
        at_tick(160 + c.played);
        psx_netplay_rb_pump();
        const uint32_t mismatch = 160 + c.played + 2;
        if (c.agreed_moves) psx_netplay_rb_begin_rewind(mismatch, 1);
        const std::vector<Sync> again = guest_syncs();
        const Sync* b = first_begin(again);
        if (!c.load) {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->b, c.load);
        // The peer follows it: its rows come, and the correction goes on to its baseline.
        std::vector<QNetHistFrame> rows(b->c - b->b + 1);
        for (uint32_t k = 0; k < rows.size(); ++k) {
            rows[k].tick = b->b + k;
            rows[k].buttons = 0xFFFF;
            rows[k].valid = 1;
        }
        for (uint32_t first = 0; first < rows.size(); first += 24)
            qnet_session_send_rb_seal_rows(guest->s, b->epoch, b->b, b->c, 1, first,
                                           reinterpret_cast<const uint8_t*>(rows.data() + first),
                                           int(std::min<size_t>(24, rows.size() - first)));
        deliver();
        EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(rb_baseline));
    }
}

// A refusal is logged once per epoch and load. The next session numbers its epochs from the start
// again, so the same notice there is news and is logged again.
TEST_F(RbEpisode, ARefusalIsLoggedOncePerSession) {
    auto refusal_lines = [&] {
        snaps({96, 112, 128, 144});
        confirm_through(150);
        at_tick(160);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 2; ++i) {
            qnet_session_send_rb_sync(guest->s, 17, 150, 100, 152, 1, 1, 0);
            deliver();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "kestrivel: rb follow REFUSED epoch=17 load=100 \xE2\x80\x94 snap missing";
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(refusal_lines(), 1);
    psx_netplay_rb_unbind();
    psx_netplay_rb_bind();
    psx_netplay_rb_start();
    EXPECT_EQ(refusal_lines(), 1);
}

// Media episodes (flag 4) take their load state from the host seat: a media keyframe. The ring holds
// real save-state containers where the keyframe's integrity is checked.
class RbMediaEpisode : public RbEpisode {
protected:
    static constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;
    void SetUp() override {
        RbEpisode::SetUp();
        savestate_configure(nullptr, kBios, kEntry, nullptr, 0);
    }
    void TearDown() override {
        savestate_configure(nullptr, 0, 0, nullptr, 0);
        RbEpisode::TearDown();
    }
    static std::vector<uint8_t> container(uint32_t bios, uint32_t pc) {
        CPUState cpu{};
        cpu.pc = pc;
        uint8_t* bytes = nullptr;
        size_t size = 0;
        EXPECT_TRUE(boot_state_save_buffer_raw(&cpu, bios, kEntry, &bytes, &size));
        std::vector<uint8_t> out(bytes, bytes + size);
        std::free(bytes);
        return out;
    }
    static void real_snap(uint32_t t, const std::vector<uint8_t>& blob) {
        auto* copy = static_cast<uint8_t*>(std::malloc(blob.size()));
        std::memcpy(copy, blob.data(), blob.size());
        ziz_snap_ring_store(np_rb_ring(), t, copy, blob.size());
    }
    // Pads of a known kind, as every captured machine has, and the ring: three snapshots that hold
    // nothing, then a loadable one at 144, the tick the corrections load.
    void ring_to_144() {
        sio_init();
        snaps({96, 112, 128});
        real_snap(144, container(kBios, 0x80010100u));
    }
    // A started match at tick 160, the ring to 144 and the peer's rows through 150, and an idle peer's
    // abort that asks for a realign to 144.
    void realign_to_144_asked() {
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        qnet_session_send_rb_sync(guest->s, 9, 0, 144, 0, 1, 2, 0);
        deliver();
    }
    // One admission, with a CPU record a snapshot's load can fill.
    static void admit_with_cpu() {
        CPUState cpu{};
        psx_cpu_state_init(&cpu);
        g_np.cpu = &cpu;
        psx_netplay_rb_try_admit();
        g_np.cpu = nullptr;
    }
    // Begins this side's correction of mismatch 150 at tick 160 from the snapshot at 144 and delivers the
    // peer's sealed rows for its whole span, idle or with the buttons given; the begin's epoch and target.
    std::pair<uint32_t, uint32_t> begin_with_peer_rows(uint16_t buttons = 0xFFFF) {
        at_tick(160);
        EXPECT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
        const std::vector<Sync> sent = guest_syncs();
        const Sync* begin = first_begin(sent);
        EXPECT_NE(begin, nullptr);
        if (!begin) return {0, 0};
        const uint32_t epoch = begin->epoch, target = begin->c;
        std::vector<QNetHistFrame> rows(target - 144 + 1);
        for (uint32_t k = 0; k < rows.size(); ++k) {
            rows[k].tick = 144 + k;
            rows[k].buttons = buttons;
            rows[k].valid = 1;
        }
        qnet_session_send_rb_seal_rows(guest->s, epoch, 144, target, 1, 0,
                                       reinterpret_cast<const uint8_t*>(rows.data()), int(rows.size()));
        deliver();
        return {epoch, target};
    }
    // This side's input sampled from tick 144 and its correction begun with the peer's rows as above;
    // waiting runs while the correction waits for its snapshot, then one admission loads it. The begin's
    // epoch and target, a target of 0 when it did not begin.
    std::pair<uint32_t, uint32_t> correction_loaded(const std::function<void()>& waiting = {},
                                                    uint16_t buttons = 0xFFFF) {
        ring_to_144();
        confirm_through(150);
        at_tick(144);
        EXPECT_EQ(qnet_session_prepare_local_tip(host->s, 144), 1);
        const std::pair<uint32_t, uint32_t> begun = begin_with_peer_rows(buttons);
        if (!begun.second || psx_netplay_rb_active() != 1) return {begun.first, 0};
        if (waiting) waiting();
        admit_with_cpu();
        return begun;
    }
    // Follows the guest's correction epoch 17 of mismatch 150 from the snapshot at 144, through 152, with
    // the guest's sealed rows, and applies its load; log: what the driver said while applying it.
    void follow_and_load(std::string* log = nullptr, const std::array<QNetHistFrame, 9>& rows = idle_rows()) {
        qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
        deliver();
        qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
        deliver();
        ASSERT_EQ(psx_netplay_rb_phase(), 2u);
        CPUState cpu{};
        psx_cpu_state_init(&cpu);
        g_np.cpu = &cpu;
        if (log) testing::internal::CaptureStderr();
        psx_netplay_rb_try_admit();
        if (log) *log = testing::internal::GetCapturedStderr();
        g_np.cpu = nullptr;
    }
    // The peer's correction followed from 144 and replayed through its target: kept here, none open.
    void follow_and_keep() {
        follow_and_load();
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t t = 145; t <= 152; ++t) {
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        ASSERT_EQ(psx_netplay_rb_active(), 0);
    }
    // A movie on ticks 100..199 as the timeline saw it; the next live evaluation ends it.
    static void movie() {
        for (uint32_t t = 100; t < 200; ++t) {
            RbFmvInputs in{};
            in.sim = t;
            in.bound = true;
            in.depth24 = in.mdec = true;
            rb_fmv_update(in);
        }
    }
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
    // A skip must come from the test body itself: GTEST_SKIP inside a helper only leaves the helper.
    static bool media_kf_overridden() { return std::getenv("PSX_NET_FMV_MEDIA_KF") != nullptr; }
};

// The follower waits for the keyframe; the host's probe of the same bytes seals its own snapshot, one of
// the same size but another checksum is a miss.
TEST_F(RbMediaEpisode, AFollowerInstallsItsOwnSnapshotWhenTheProbeMatches) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    const std::vector<uint8_t> blob = container(kBios, 0x80010100u);
    snaps({96, 112, 128});
    real_snap(144, blob);
    confirm_through(150);
    at_tick(160);
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 4);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
    EXPECT_NE(log.find("kestrivel: rb follow epoch=17 mismatch=150 load=144 target=152 media_kf=1"), std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    const uint32_t crc = qnet_checksum(blob.data(), blob.size());
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(blob.size()), crc ^ 1u), 0);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
    EXPECT_EQ(psx_netplay_rb_media_kf_probe_match(uint32_t(blob.size()), crc), 1);
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
    EXPECT_EQ(np_rb_media_crc_peer_match_through(), 144u);
    EXPECT_TRUE(np_rb_media_crc_has(144));
}

// Without a snapshot of the load tick a media episode is still followed; received bytes for another BIOS
// abort it, the host's bytes are installed into the pin and the ring.
TEST_F(RbMediaEpisode, ReceivedKeyframesAreCheckedThenInstalled) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    const std::vector<uint8_t> foreign = container(kBios ^ 0xFFu, 0x80010100u);
    const std::vector<uint8_t> good = container(kBios, 0x80010200u);
    struct {
        uint32_t epoch;
        const std::vector<uint8_t>* bytes;
        const char* line;
        int active_after;
    } cases[] = {{17, &foreign, "kestrivel: rb MEDIA-KF install reject load=146", 0},
                 {25, &good, "kestrivel: rb MEDIA-KF installed load=146", 1}};
    for (const auto& c : cases) {
        qnet_session_send_rb_sync(guest->s, c.epoch, 150, 146, 152, 1, 1, 4);
        deliver();
        ASSERT_EQ(psx_netplay_rb_active(), 1) << c.epoch;
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(c.bytes->data(), c.bytes->size()), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_active(), c.active_after) << log;
    }
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0);
    uint64_t size = 0;
    const uint8_t* held = ziz_snap_ring_peek(np_rb_ring(), 146, &size);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(held, held + size), good);
    // Outside a media episode a transfer is not this module's.
    psx_netplay_rb_start();
    EXPECT_EQ(psx_netplay_rb_media_kf_on_ready(good.data(), good.size()), 0);
}

// After a movie the driver's fork recovery asks for a heal: the host's episode is an apply-only media
// keyframe episode. The peer's probe answer decides: a miss sends the host's bytes, a match sends nothing.
TEST_F(RbMediaEpisode, TheHostProbesThenSendsOrSealsTheHealKeyframe) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    const std::vector<uint8_t> blob = container(kBios, 0x80010100u);
    for (const int peer_matches : {0, 1}) {
        psx_netplay_rb_start();
        snaps({96, 112, 128});
        real_snap(144, blob);
        confirm_through(150);
        movie();
        at_tick(210);
        psx_netplay_rb_fmv_defer_rewind();
        testing::internal::CaptureStderr();
        psx_netplay_rb_request_post_fmv_heal_kf();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1) << testing::internal::GetCapturedStderr();
        const Sync* b = nullptr;
        const std::vector<Sync> got = guest_syncs();
        b = first_begin(got);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->flags & 4, 4);
        EXPECT_EQ(b->b, 144u);
        EXPECT_EQ(b->c, 144u);
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
        psx_netplay_rb_pump();
        uint8_t kind = 0, slot = 0;
        uint32_t size = 0, hash = 0;
        bool probed = false;
        for (int i = 0; i < 20 && !probed; ++i) {
            qnet_test::pump({host->s, guest->s}, 1);
            probed = qnet_session_state_probe_pending(guest->s, &kind, &slot, &size, &hash) != 0;
        }
        ASSERT_TRUE(probed);
        EXPECT_EQ(kind, 3);
        EXPECT_EQ(size, blob.size());
        EXPECT_EQ(hash, qnet_checksum(blob.data(), blob.size()));
        qnet_session_state_probe_reply(guest->s, peer_matches);
        for (int i = 0; i < 20 && psx_netplay_rb_media_kf_busy(); ++i) deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 0) << log;
        EXPECT_NE(log.find("kestrivel: rb begin post-FMV heal KF"), std::string::npos) << log;
        EXPECT_NE(log.find("media_kf=1 heal=1"), std::string::npos) << log;
        EXPECT_NE(log.find(peer_matches ? "kestrivel: rb MEDIA-KF hash match load=144"
                                        : "kestrivel: rb MEDIA-KF transfer start load=144"),
                  std::string::npos)
            << log;
        bool received = false;
        for (int i = 0; i < 200 && !received && !peer_matches; ++i) {
            qnet_test::pump({host->s, guest->s}, 1);
            int seat = -1;
            uint8_t k = 0, tag = 0;
            const uint8_t* data = nullptr;
            uint32_t n = 0;
            if (qnet_session_state_take_ready_from(guest->s, &seat, &k, &tag, &data, &n)) {
                received = true;
                EXPECT_EQ(k, 3);
                EXPECT_EQ(std::vector<uint8_t>(data, data + n), blob);
                qnet_session_state_finish_from(guest->s, seat, 0);
            }
        }
        EXPECT_EQ(received, !peer_matches);
        // The host's own finished send.
        for (int i = 0; i < 20 && !peer_matches; ++i) {
            qnet_test::pump({host->s, guest->s}, 1);
            int seat = -1;
            uint8_t k = 0, tag = 0;
            const uint8_t* data = nullptr;
            uint32_t n = 0;
            if (qnet_session_state_take_ready_from(host->s, &seat, &k, &tag, &data, &n)) {
                qnet_session_state_finish_from(host->s, seat, 0);
                break;
            }
        }
    }
}

// In the platform-nondeterministic state the host streams heal episodes at the fork; the same stale fork
// seen a seventh time is accepted as the platform's, and no episode starts for it any more.
TEST_F(RbMediaEpisode, AStaleForkRepeatedBecomesThePlatformsFork) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    confirm_through(200);
    qnet_hc_note_local(&g_np.hash_confirm, 201, 0xAAAAu);
    qnet_hc_note_peer_from(&g_np.hash_confirm, 1, 201, 0xBBBBu);
    testing::internal::CaptureStderr();
    rb_post_fmv_platform_nondet_enter(200, 201, 200, "test");
    for (uint32_t k = 0; k < 7; ++k) {
        at_tick(216 + 16 * k);
        np_rb_platform_kf_stream_step();
    }
    EXPECT_EQ(psx_netplay_rb_platform_fork_accepted(201), 1);
    EXPECT_EQ(psx_netplay_rb_begin_rewind(201, 1), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrivel: rb \xC2\xA7" "114 platform nondet keep-live pin=200 fork=201 live=200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrivel: rb \xC2\xA7" "115 KF stream CAP fork=312 count=7 sim=312"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrivel: rb \xC2\xA7" "115 platform fork accepted through=311 fork=201"), std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrivel: rb begin REFUSED mismatch=201 \xE2\x80\x94 \xC2\xA7" "115 platform fork already accepted"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_fmv_desync_hold(), 0);
}

// Inside the lockstep window after a movie a plain BEGIN is refused, unless it loads inside the movie's
// window: then this seat follows it as a media keyframe episode.
TEST_F(RbMediaEpisode, AfterAMovieOnlyEpisodesIntoItsWindowAreFollowed) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    movie();
    at_tick(200);
    psx_netplay_rb_fmv_defer_rewind();
    snaps({208, 240});
    confirm_through(250);
    at_tick(260);
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, 17, 250, 240, 252, 1, 1, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    bool nack = false;
    for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == 17;
    EXPECT_TRUE(nack);
    qnet_session_send_rb_sync(guest->s, 25, 212, 208, 214, 1, 1, 0);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrivel: rb follow REFUSED epoch=17 load=240 \xE2\x80\x94 FMV lockstep\n"), std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
    EXPECT_NE(log.find("kestrivel: rb follow epoch=25 mismatch=212 load=208 target=214 media_kf=1"), std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_media_kf_busy(), 1);
}

// While the machines settle after a movie every tick is snapshotted, off the interval. Before a
// watermark exists those snapshots are loadable like interval ones. Without media keyframes the load is
// the newest tick the peer resolved, not a newer snapshot it may not hold alike; with them the walk
// starts just before the mismatch, since the episode hands its keyframe to the peer.
TEST_F(RbMediaEpisode, SnapshotsWhileSettlingAfterAMovieAreLoadable) {
    movie();
    at_tick(208);
    psx_netplay_rb_fmv_defer_rewind();
    for (uint32_t t = 209; t <= 222; ++t) {  // no tick on the interval of 16
        at_tick(t);
        psx_netplay_rb_request_snap(t);
        snaps({t});
    }
    qnet_session_send_rb_resolved(guest->s, 220);
    deliver();
    uint32_t load = 0;
    ASSERT_EQ(np_rb_choose_load_tick(223, &load), 1);
    EXPECT_EQ(load, np_rb_media_kf_enabled() ? 222u : 220u);
}

// A mismatch inside a movie with media keyframes on: the load walk starts just before the mismatch and
// takes the movie's own snapshots (on its interval of 2) over the older agreed one.
TEST_F(RbMediaEpisode, AMismatchInAMovieLoadsTheMoviesNewestSnapshot) {
    if (!np_rb_media_kf_enabled()) GTEST_SKIP() << "media keyframes are off";
    movie();
    snaps({96, 112, 128, 146});
    testing::internal::CaptureStderr();
    uint32_t load = 0;
    const int chosen = np_rb_choose_load_tick(150, &load);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chosen, 1) << log;
    EXPECT_EQ(load, 146u) << log;
    EXPECT_NE(log.find("kestrivel: rb choose_load MEDIA-KF raise walk 128\xE2\x86\x92"
                       "149 (mismatch=150 agreed=128 hc_iv=0)"),
              std::string::npos)
        << log;
}

// Heals that looped four times on one fork outside the platform-nondeterministic state are not asked
// for again.
TEST_F(RbMediaEpisode, HealRequestsStopAfterFourLoopsOnOneFork) {
    if (media_kf_overridden()) GTEST_SKIP() << "PSX_NET_FMV_MEDIA_KF is set";
    movie();
    at_tick(210);
    psx_netplay_rb_fmv_defer_rewind();
    np_rb_heal().loop_count = 4;
    psx_netplay_rb_request_post_fmv_heal_kf();
    EXPECT_FALSE(np_rb_heal().request);
    np_rb_heal().loop_count = 3;
    psx_netplay_rb_request_post_fmv_heal_kf();
    EXPECT_TRUE(np_rb_heal().request);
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

// A tip hold snapshots every tick into the dense window, the tick on the regular interval too. Once
// live play has moved the window past it, that one is still held: the peer keeps its own regular
// snapshot and may refuse every load older than it, and without it no episode could start again.
TEST_F(RbEpisode, ARegularSnapshotTakenInATipHoldOutlivesTheDenseWindow) {
    snaps({256});
    psx_netplay_rb_test_set_phase(rb_commit);
    for (uint32_t t = 270; t <= 274; ++t) {
        at_tick(t);
        psx_netplay_rb_request_snap(t);
        snaps({t});
    }
    psx_netplay_rb_test_set_phase(rb_live);
    for (uint32_t t = 275; t <= 290; ++t) {
        at_tick(t);
        psx_netplay_rb_request_snap(t);
        if (!np_rb_regular_snap(t, np_rb_snap_interval())) snaps({t});
    }
    ZizSnapRing* ring = np_rb_ring();
    EXPECT_TRUE(ziz_snap_ring_has(ring, 256));
    EXPECT_TRUE(ziz_snap_ring_has(ring, 272));
    // The dense ones of the hold have fallen out; the newest ones are the window.
    for (uint32_t t : {270u, 271u, 273u, 274u}) EXPECT_FALSE(ziz_snap_ring_has(ring, t)) << t;
    EXPECT_TRUE(ziz_snap_ring_has(ring, 290));
}

// A timeline whose tick 0 has no snapshot (a load's first tick often has no dispatchable PC) keeps
// its first one past the dense window, until the interval's: a difference found later in its first
// ticks has a tick before it to load on both machines.
TEST_F(RbEpisode, ATimelinesFirstSnapshotOutlivesTheDenseWindow) {
    const uint32_t interval = np_rb_snap_interval();
    ASSERT_GT(interval, 2u);
    for (uint32_t t = 1; t <= 2 * interval + 8; ++t) {
        at_tick(t);
        psx_netplay_rb_request_snap(t);
        snaps({t});
    }
    ZizSnapRing* ring = np_rb_ring();
    EXPECT_TRUE(ziz_snap_ring_has(ring, 1));
    EXPECT_FALSE(ziz_snap_ring_has(ring, 2));
    EXPECT_TRUE(ziz_snap_ring_has(ring, interval));
    EXPECT_TRUE(ziz_snap_ring_has(ring, 2 * interval + 8));
}

// While an episode replays, a peer's commit for a tick after the load that disagrees with this
// machine's digest may be of the peer's timeline before its own correction, delivered late: it is
// dropped, not taken for a divergence. At the load tick, for an agreeing digest, or outside the
// replay, it counts.
TEST_F(RbEpisode, APeersCommitAfterTheLoadThatDisagreesIsDroppedWhileReplaying) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(152);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
    const Sync* b = nullptr;
    const std::vector<Sync> got = guest_syncs();
    ASSERT_NE(b = first_begin(got), nullptr);
    const uint32_t load = b->b;
    ASSERT_EQ(load, 144u);
    const struct {
        uint32_t phase, tick, digest;
        int dropped;
    } cases[] = {
        {rb_replay, 147, 0xBAD, 1},     {rb_verify, 149, 0xBAD, 1},     {rb_replay, 147, 0x1000 + 147, 0},
        {rb_replay, load, 0xBAD, 0},    {rb_replay, 140, 0xBAD, 0},     {rb_baseline, 147, 0xBAD, 0},
    };
    for (const auto& c : cases) {
        psx_netplay_rb_test_set_phase(c.phase);
        EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(c.tick, c.digest), c.dropped)
            << "phase " << c.phase << " tick " << c.tick;
    }
}

// A coordinated load can replace the game inside a replayed tick: that tick, and those replayed after
// it until the ticks count again, are the loaded game's, so none is committed as the old timeline's.
TEST_F(RbEpisode, NoReplayedTickIsCommittedWhileACoordinatedLoadApplies) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(152);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    const struct {
        int barrier;
        bool committed;
    } cases[] = {{NP_BARRIER_LOAD_APPLYING, false}, {NP_BARRIER_LOAD_READY, false}, {NP_BARRIER_NONE, true}};
    uint32_t tick = 145;
    for (const auto& c : cases) {
        at_tick(tick);
        psx_netplay_rb_test_set_phase(rb_replay);
        g_np.barrier_state = c.barrier;
        psx_netplay_finish_frame();
        EXPECT_EQ(np_frame_commit_core(tick, nullptr), c.committed) << "barrier " << c.barrier;
        ++tick;
    }
    g_np.barrier_state = NP_BARRIER_NONE;
    psx_netplay_bind_cpu(nullptr);
}

// A coordinated load applied while a key is held: the loaded game's delay ticks and its first sample
// reach the peer as the neutral pad the next 64 ticks' samples are, as at a match's start. A held key
// in them was repeated by the peer's prediction into the neutral ticks after them, and corrected.
TEST_F(RbEpisode, TheLoadedGamesFirstTicksReachThePeerAsTheNeutralPad) {
    host->s->callbacks.sample_local = host_sample_local;
    const PsxNetPad held{0xBFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    psx_netplay_stage_local(&held);
    // The guest counts from 0 on the new timeline first, so it takes what the host sends from there.
    qnet_session_hard_resync(guest->s);
    np_commit_load_sync();
    ASSERT_EQ(qnet_session_sim_tick(host->s), 0u);
    ASSERT_EQ(qnet_session_prepare_local_tip(host->s, 0), 1);
    qnet_test::pump({host->s, guest->s}, 4);
    const uint8_t neutral[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    const uint32_t sampled = uint32_t(qnet_session_committed_delay(host->s));
    for (uint32_t t = 0; t <= sampled; ++t) {
        QNetInputFrame in{};
        ASSERT_EQ(qnet_session_peek_remote_input(guest->s, 0, t, &in), 1) << "tick " << t;
        ASSERT_EQ(in.length, 8) << "tick " << t;
        EXPECT_EQ(std::memcmp(in.payload, neutral, sizeof neutral), 0)
            << "tick " << t << " buttons " << std::hex << (in.payload[0] | in.payload[1] << 8);
    }
}

// A live tick frozen at the end of its prediction (the guest's inputs reach tick 17, two ticks of
// prediction from tick 20) has read and sent its own pad; the pads of the ticks after it are still read
// while it waits, in order and not in a barrier, and sent at once. The tick each read lands on (the
// delay later) plays it when admitted, not the pad the player holds by then.
TEST_F(RbEpisode, AFrozenLiveTickStillReadsAndSendsTheNextTicksPads) {
    qnet_sched_forget_process_state();
    host->s->callbacks.sample_local = host_sample_local;
    g_np.gameplay_open = 1;
    g_np.prediction = 2;
    snaps({16});
    const auto guest_plays_to = [&](uint32_t last) {
        for (uint32_t t = qnet_session_sim_tick(guest->s); t <= last; ++t) {
            ASSERT_EQ(qnet_session_prepare_local_tip(guest->s, t), 1);
            qnet_session_advance(guest->s);
        }
        deliver();
    };
    const auto pad = [](uint16_t buttons) { return PsxNetPad{buttons, {0x80, 0x80, 0x80, 0x80}, 0, 1}; };
    const PsxNetPad own = pad(0xFFEF), read_frozen = pad(0xFFDF), later = pad(0xFFBF);
    guest_plays_to(12);
    at_tick(20);
    uint32_t tick = 0;
    EXPECT_FALSE(psx_netplay_held_live_tick(&tick)) << "nothing holds live play yet";
    psx_netplay_stage_local(&own);
    ASSERT_EQ(psx_netplay_poll_admit(), 0);
    ASSERT_STREQ(qnet_sched_admit_stall_tag(), "pcap_freeze");
    g_np.barrier_state = NP_BARRIER_SAVE_COORD;
    EXPECT_FALSE(psx_netplay_held_live_tick(&tick)) << "in a save's barrier";
    g_np.barrier_state = NP_BARRIER_NONE;
    ASSERT_TRUE(psx_netplay_held_live_tick(&tick));
    EXPECT_EQ(tick, 21u);
    EXPECT_FALSE(psx_netplay_read_held_live_pad(22, &later)) << "out of order";
    ASSERT_TRUE(psx_netplay_read_held_live_pad(21, &read_frozen));
    ASSERT_TRUE(psx_netplay_held_live_tick(&tick));
    EXPECT_EQ(tick, 22u);
    qnet_test::pump({host->s, guest->s}, 3);
    const uint32_t lands = 21 + uint32_t(qnet_session_committed_delay(host->s));
    QNetInputFrame in{};
    ASSERT_EQ(qnet_session_peek_remote_input(guest->s, 0, lands, &in), 1);
    EXPECT_EQ(in.payload[0] | in.payload[1] << 8, 0xFFDF);
    // The guest's inputs come: the freeze ends, and the ticks after it are read at their admissions.
    guest_plays_to(lands);
    for (uint32_t t = 20; t <= lands; ++t) {
        if (t > 20) psx_netplay_stage_local(&later);
        ASSERT_EQ(psx_netplay_poll_admit(), 1) << "tick " << t;
        EXPECT_FALSE(psx_netplay_held_live_tick(&tick)) << "tick " << t << " admitted";
        PsxNetPad played{};
        ASSERT_TRUE(psx_netplay_sim_pad(0, &played)) << "tick " << t;
        EXPECT_EQ(played.buttons, t < lands ? 0xFFEF : 0xFFDF) << "tick " << t;
        psx_netplay_finish_frame();
    }
    qnet_sched_forget_process_state();
}

TEST_F(RbEpisode, MessagesAheadOfTheEpisodeAreStashedThenUsed) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    const std::array<QNetHistFrame, 9> rows = idle_rows();
    // Nine seal messages before the notice: the ninth takes slot 7.
    const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data());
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

// A plain episode whose snapshot holds a 24-bit movie picture: the load lands in movie media, which
// only a media keyframe makes alike on every machine, so the episode ends in a realign.
TEST_F(RbMediaEpisode, APlainEpisodeLoadIntoMovieMediaAborts) {
    sio_init();  // pads of a known kind, as every captured machine has
    gpu_write_gp1(0x08000010u);  // 24-bit display
    const std::vector<uint8_t> blob = container(kBios, 0x80010100u);
    gpu_write_gp1(0x08000000u);
    ASSERT_EQ(gpu_display_is_depth24(), 0);
    snaps({96, 112, 128});
    real_snap(144, blob);
    confirm_through(150);
    at_tick(160);
    std::string log;
    follow_and_load(&log);
    ASSERT_FALSE(HasFatalFailure());
    const bool movie = gpu_display_is_depth24() != 0;
    gpu_write_gp1(0x08000000u);
    ASSERT_TRUE(movie) << log;
    EXPECT_NE(log.find("kestrivel: rb snap applied tick=144 "), std::string::npos) << log;
    EXPECT_NE(log.find("kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf="), std::string::npos) << log;
    EXPECT_NE(log.find("kestrivel: rb episode ABORT \xE2\x80\x94 episode load into FMV media (load=144)"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    const RbFmvView v = rb_fmv_view();
    EXPECT_EQ(v.media_lo, 144u);
    EXPECT_EQ(v.media_hi, 144u);
}

// Plain episodes whose load is applied from a real container in the ring, then cut off.
using RbCutOffEpisode = RbMediaEpisode;

// Cut off after its load, a correction leaves the game on its own timeline: the snapshots after the
// mismatch were taken on the timeline it replaced, so a realign the peer then asks for loads none of
// them, but the correction's own load.
TEST_F(RbCutOffEpisode, AfterItsLoadNoSnapshotOfTheReplacedTimelineIsLoaded) {
    ring_to_144();
    snaps({152, 156});
    confirm_through(150);
    at_tick(160);
    follow_and_load();
    ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
    // The peer ends the episode and asks for a realign to its tick 156.
    qnet_session_send_rb_sync(guest->s, 17, 1, 156, 0, 1, 2, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(qnet_session_sim_tick(host->s), 145u);
    ZizSnapRing* ring = np_rb_ring();
    for (uint32_t t : {96u, 112u, 128u, 144u}) EXPECT_TRUE(ziz_snap_ring_has(ring, t)) << t;
    for (uint32_t t : {152u, 156u}) EXPECT_FALSE(ziz_snap_ring_has(ring, t)) << t;
}

// The peer refuses this side's correction after its load was applied, its own tick being ahead: the
// snapshots taken past the load on the timeline the correction replaced are dropped before that tick
// counts as agreed, so the realign that follows loads none of them.
TEST_F(RbCutOffEpisode, ACorrectionThePeerRefusesAfterItsLoadRealignsToNoSnapshotOfTheReplacedTimeline) {
    ring_to_144();
    snaps({152, 156});
    confirm_through(150);
    at_tick(160);
    ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
    const std::vector<Sync> sent = guest_syncs();
    const Sync* begin = first_begin(sent);
    ASSERT_NE(begin, nullptr);
    const uint32_t epoch = begin->epoch;
    std::array<QNetHistFrame, 19> rows{};
    for (uint32_t k = 0; k < rows.size(); ++k) {
        rows[k].tick = 144 + k;
        rows[k].buttons = 0xFFFF;
        rows[k].valid = 1;
    }
    qnet_session_send_rb_seal_rows(guest->s, epoch, 144, 162, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()),
                                   uint32_t(rows.size()));
    deliver();
    admit_with_cpu();
    ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, epoch, 150, 144, 156, 1, 0, 0);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    ZizSnapRing* ring = np_rb_ring();
    for (uint32_t t : {152u, 156u}) EXPECT_FALSE(ziz_snap_ring_has(ring, t)) << t << "\n" << log;
    EXPECT_EQ(log.find("rb realign queued tick=156 "), std::string::npos) << log;
}

// The peer refuses this side's correction after its load was applied and its replay ran on to 158,
// naming its frontier: a tick both games agree on. The correction is begun again from it (or from the
// newest snapshot before it held here, told as an answer to the refusal) and replays to the live tick,
// with no realign on either side (the abort the peer is sent asks for none); a realign there played
// every tick after it again at the live rate, seen as the game going back. Where that snapshot is off the
// interval (the refused load itself, or one only this side may have taken), the answer loads the interval
// snapshot before it, which the peer keeps through its replays. A frontier at the refused load itself (the
// peer holds no snapshot there) still realigns to it.
TEST_F(RbCutOffEpisode, ARefusalNamingAFrontierHeldHereIsAnsweredWithACorrectionFromIt) {
    const struct {
        const char* name;
        uint32_t frontier;
        uint32_t refused;  // the load the refusal names
        uint32_t load;     // of the correction begun again; 0: none
        uint32_t realign;  // 0: none queued
        uint32_t off;      // a snapshot held here off the interval; 0: none
    } cases[] = {
        {"frontier ahead of the load", 152, 144, 152, 0, 0},
        {"frontier behind the load", 128, 144, 128, 0, 0},
        {"frontier ahead, not held", 150, 144, 144, 0, 0},
        {"frontier at the refused load", 144, 144, 0, 144, 0},
        {"frontier ahead, the refused load the newest held, off the interval", 150, 148, 144, 0, 148},
        {"frontier ahead, the newest held before it off the interval", 150, 144, 144, 0, 147},
        {"frontier ahead, held off the interval", 147, 144, 147, 0, 147},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_start();
        const auto [epoch, target] = correction_loaded([&] {
            snaps({152});
            if (c.off) snaps({c.off});
        });
        ASSERT_NE(target, 0u);
        ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
        at_tick(158);
        guest_syncs();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, epoch, 150, c.refused, c.frontier, 1, 0, 0);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        const std::vector<Sync> sent = guest_syncs();
        const Sync* again = first_begin(sent);
        bool abort_asks_realign = false;
        for (const Sync& s : sent) abort_asks_realign |= s.kind == 2 && s.epoch == epoch && s.b != 0;
        EXPECT_EQ(abort_asks_realign, false) << log;
        if (c.realign) {
            EXPECT_NE(log.find("rb realign queued tick=" + std::to_string(c.realign) + " "), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("rb realign queued"), std::string::npos) << log;
        }
        if (!c.load) {
            EXPECT_EQ(again, nullptr) << log;
            continue;
        }
        ASSERT_NE(again, nullptr) << log;
        EXPECT_NE(again->epoch, epoch);
        EXPECT_EQ(again->b, c.load);
        EXPECT_NE(again->flags & 16, 0);
        // The replay reaches the live tick it was refused at (or a correction's longest span), not a few
        // ticks past its load.
        EXPECT_GE(again->c, std::min(158u, c.load + 24)) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 1);
    }
}

// The peer refuses the answer too (it holds no snapshot of the refused load after all): it is not begun
// again, so no correction and refusal follow each other for good; the game plays on from where it stands.
TEST_F(RbCutOffEpisode, AnAnswerRefusedInTurnIsNotBegunAgain) {
    const auto [epoch, target] = correction_loaded();
    ASSERT_NE(target, 0u);
    at_tick(158);
    guest_syncs();
    qnet_session_send_rb_sync(guest->s, epoch, 150, 144, 150, 1, 0, 0);
    deliver();
    const std::vector<Sync> first = guest_syncs();
    const Sync* answer = first_begin(first);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->b, 144u);
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, answer->epoch, answer->a, 144, 150, 1, 0, 0);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<Sync> second = guest_syncs();
    const Sync* again = first_begin(second);
    EXPECT_TRUE(again == nullptr || again->b != 144u) << log;
    EXPECT_EQ(log.find("rb NACK reopen"), std::string::npos) << log;
}

// The peer's correction loads a tick behind this side's agreed tick (150). Told as an answer to this
// side's refusal, it is followed when that snapshot is held here: a state both games agree on. Otherwise
// it is refused as a zombie load, or for the snapshot missing.
TEST_F(RbEpisode, AnAnswerToARefusalIsFollowedFromBehindTheAgreedTick) {
    const struct {
        const char* name;
        uint32_t load;
        uint8_t flags;
        int followed;
    } cases[] = {
        {"an answer from a held snapshot", 144, 16, 1},
        {"a plain correction", 144, 0, 0},
        {"an answer from a snapshot not held", 136, 16, 0},
    };
    uint32_t epoch = 9;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_start();
        snaps({96, 112, 128, 144});
        confirm_through(150);
        at_tick(160);
        rb_episode::set_agreed(150, 150);
        epoch += 8;
        qnet_session_send_rb_sync(guest->s, epoch, 158, c.load, 160, 1, 1, c.flags);
        deliver();
        EXPECT_EQ(psx_netplay_rb_active(), c.followed);
        bool nack = false;
        for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == epoch;
        EXPECT_EQ(nack, !c.followed);
    }
}

// An idle machine is told of the peer's abort with a realign to 150 (the peer mends its own game).
// When the correction never reached this game and both sides' frontiers agree at this side's agreed tick
// (144, at or before the realign), the game plays on; one it followed and kept, or an agreed tick past the
// realign, still goes back.
TEST_F(RbCutOffEpisode, AnIdlePeersAbortRealignsOnlyWhenTheFrontiersDoNotAgree) {
    const struct {
        const char* name;
        bool followed;
        uint32_t agreed;
        uint32_t realign;  // 0: none queued
    } cases[] = {
        {"frontiers agree", false, 144, 0},
        {"its correction was followed and kept", true, 144, 144},
        {"agreed past the realign", false, 152, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_start();
        ring_to_144();
        snaps({152});
        confirm_through(155);
        at_tick(160);
        uint32_t epoch = 41;
        if (c.followed) {
            ASSERT_NO_FATAL_FAILURE(follow_and_keep());
            epoch = 17;
            at_tick(160);
        }
        rb_episode::set_agreed(c.agreed, c.agreed);
        qnet_session_send_rb_resolved(guest->s, 152);
        deliver();
        guest_syncs();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, epoch, 0, 150, 0, 1, 2, 0);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.realign) {
            EXPECT_NE(log.find("rb realign queued tick=" + std::to_string(c.realign) + " "), std::string::npos) << log;
            EXPECT_EQ(qnet_session_sim_tick(host->s), c.realign + 1);
        } else {
            EXPECT_EQ(log.find("rb realign queued"), std::string::npos) << log;
            EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
            EXPECT_EQ(qnet_session_sim_tick(host->s), 160u);
        }
    }
}

// The peer ends the correction this side follows and realigns its own game to 144, both frontiers agreeing
// there. Before this side's load the correction has not touched its game, which plays on; after it, the
// game goes back with the peer's.
TEST_F(RbCutOffEpisode, APeersAbortInsideAFollowRealignsOnlyAGameItsLoadReached) {
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "load applied" : "load not applied");
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(155);
        at_tick(160);
        rb_episode::set_agreed(144, 144);
        qnet_session_send_rb_resolved(guest->s, 152);
        deliver();
        const std::array<QNetHistFrame, 9> rows = idle_rows();
        qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
        deliver();
        qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
        deliver();
        ASSERT_EQ(psx_netplay_rb_active(), 1);
        if (loaded) admit_with_cpu();
        guest_syncs();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, 17, 1, 144, 0, 1, 2, 0);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
        if (loaded) {
            EXPECT_NE(log.find("rb realign queued tick=144 "), std::string::npos) << log;
            EXPECT_EQ(qnet_session_sim_tick(host->s), 145u);
        } else {
            EXPECT_EQ(log.find("rb realign queued"), std::string::npos) << log;
            EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
            EXPECT_EQ(qnet_session_sim_tick(host->s), 160u);
        }
    }
}

// This side's earlier correction replayed and snapshotted through 160; the peer's correction then loads
// 144, so the game plays 145..160 again on another timeline. Live play snapshots those ticks again: a
// peer's load of one of them (here 152, on the interval) otherwise finds none here, and its refusal
// takes both games back to an older snapshot.
TEST_F(RbCutOffEpisode, ALoadBeforeTheTicksAReplaySnapshottedHasLivePlaySnapshotThemAgain) {
    ring_to_144();
    confirm_through(150);
    at_tick(160);
    rb_episode::e.auth_snap_through = 160;
    follow_and_load();
    ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
    psx_netplay_rb_test_set_phase(rb_live);
    at_tick(152);
    psx_netplay_rb_request_snap(152);
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    cpu.pc = kEntry;
    psx_netplay_rb_poll(&cpu, kEntry);
    EXPECT_TRUE(ziz_snap_ring_has(np_rb_ring(), 152));
}

// After the peer's correction loads 144 at tick 160, live play runs 145..160 a second time: the pad trace
// marks those ticks as replays, as it marks the correction's own, and the ticks past the old tip as live.
// The switch is read once per process: the case runs in a fresh one.
TEST_F(RbCutOffEpisode, ThePadTraceMarksTheTicksPlayedAgainUpToTheOldTip) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto marks = [&] {
        setenv("PSX_RB_PAD_TRACE", "1", 1);
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        follow_and_load();
        if (qnet_session_sim_tick(host->s) != 145) return false;
        psx_netplay_rb_test_set_phase(rb_live);
        const struct {
            uint32_t tick;
            uint16_t buttons;
            const char* mark;
        } ticks[] = {{152, 0xFFF7, " resim=1 "}, {159, 0xFFFF, " resim=1 "}, {161, 0xFFF7, " resim=0 "}};
        bool ok = true;
        for (const auto& t : ticks) {
            at_tick(t.tick);
            testing::internal::CaptureStderr();
            np_pad_trace_stage(t.tick, t.buttons, true);
            const std::string log = testing::internal::GetCapturedStderr();
            const bool line = log.find("rb pad-trace stage sim=" + std::to_string(t.tick) + " ") != std::string::npos;
            if (!line || log.find(t.mark) == std::string::npos) {
                std::fprintf(stderr, "tick %u: %s", t.tick, log.c_str());
                ok = false;
            }
        }
        return ok;
    };
    EXPECT_EXIT(std::exit(marks() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// While a rollback load is queued, a full tick after it is of the timeline the load replaces, however
// settled its inputs: its line waits, and is said once the load is no longer queued.
TEST_F(RbCutOffEpisode, ATicksLineWaitsWhileARealignIsQueued) {
    ring_to_144();
    snaps({152, 156});
    confirm_through(200);
    at_tick(160);
    follow_and_load();
    qnet_session_send_rb_sync(guest->s, 17, 1, 156, 0, 1, 2, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_load_pending(), 1);
    CPUState cpu{};
    psx_netplay_bind_cpu(&cpu);
    testing::internal::CaptureStderr();
    np_emit_frame_commit(160);
    // The peer's digest of the tick agrees: the tick is settled.
    uint32_t core = 0;
    ASSERT_TRUE(np_frame_commit_core(160, &core));
    qnet_hc_note_peer_from(&g_np.hash_confirm, 1, 160, core);
    np_emit_frame_commit(161);
    const std::string held = testing::internal::GetCapturedStderr();
    EXPECT_EQ(held.find("rb live dig local sim=160 "), std::string::npos) << held;
    psx_netplay_rb_cold_reset();
    ASSERT_EQ(psx_netplay_rb_load_pending(), 0);
    testing::internal::CaptureStderr();
    np_emit_frame_commit(162);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("rb live dig local sim=160 "), std::string::npos) << said;
    psx_netplay_bind_cpu(nullptr);
}

// A realign sets the clock back before its load. A correction that takes its place and ends before its
// own load leaves the realign to be done: the game still stands at the tick it had reached.
TEST_F(RbEpisode, ACorrectionEndedBeforeItsLoadLeavesTheRealignItReplacedToBeDone) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    // An idle peer's abort asks for a realign to 128.
    qnet_session_send_rb_sync(guest->s, 9, 1, 128, 0, 1, 2, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_load_pending(), 1);
    ASSERT_EQ(qnet_session_sim_tick(host->s), 129u);
    std::array<QNetHistFrame, 19> rows{};
    for (uint32_t k = 0; k < rows.size(); ++k) {
        rows[k].tick = 112 + k;
        rows[k].buttons = 0xFFFF;
        rows[k].valid = 1;
    }
    qnet_session_send_rb_seal_rows(guest->s, 17, 112, 130, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()),
                                   int(rows.size()));
    deliver();
    qnet_session_send_rb_sync(guest->s, 17, 120, 112, 130, 1, 1, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_phase(), 2u);
    qnet_session_send_rb_sync(guest->s, 17, 1, 0, 0, 1, 2, 0);
    deliver();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    EXPECT_EQ(qnet_session_sim_tick(host->s), 129u);
}

// A realign sets the clock back before its load. A load that then fails leaves the machine at the
// tick it had reached: the clock goes back there, so no tick is played twice on a later game.
TEST_F(RbEpisode, ARealignWhoseLoadFailsPutsTheClockBack) {
    snaps({96, 112, 128, 144});
    confirm_through(150);
    at_tick(160);
    // An idle peer's abort asks for a realign to 128, whose snapshot cannot be loaded.
    qnet_session_send_rb_sync(guest->s, 9, 1, 128, 0, 1, 2, 0);
    deliver();
    ASSERT_EQ(qnet_session_sim_tick(host->s), 129u);
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    g_np.cpu = &cpu;
    testing::internal::CaptureStderr();
    psx_netplay_rb_try_admit();
    const std::string said = testing::internal::GetCapturedStderr();
    g_np.cpu = nullptr;
    ASSERT_NE(said.find("rb snap load FAILED tick=128 "), std::string::npos) << said;
    EXPECT_EQ(qnet_session_sim_tick(host->s), 160u) << said;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
}

// A realign the peer asks for while a correction waits at its baseline, its load not yet applied,
// takes the load's place: the correction ends and the peer is told, instead of waiting for a load that
// is never applied while the clock stands still.
TEST_F(RbCutOffEpisode, ARealignThatOvertakesACorrectionBeforeItsLoadEndsIt) {
    sio_init();
    snaps({96, 112});
    real_snap(128, container(kBios, 0x80010100u));
    real_snap(144, container(kBios, 0x80010100u));
    confirm_through(150);
    at_tick(160);
    const std::array<QNetHistFrame, 9> rows = idle_rows();
    qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
    deliver();
    qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_phase(), 2u);
    guest_syncs();
    // An abort of another epoch asks for a realign to 128.
    qnet_session_send_rb_sync(guest->s, 9, 1, 128, 0, 1, 2, 0);
    deliver();
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    g_np.cpu = &cpu;
    for (int i = 0; i < 3; ++i) psx_netplay_rb_try_admit();
    g_np.cpu = nullptr;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(qnet_session_sim_tick(host->s), 129u);
    bool told = false;
    for (const Sync& s : guest_syncs()) told |= s.kind == 2 && s.epoch == 17;
    EXPECT_TRUE(told);
}

// A realign applied while this side's correction waits for the peer's rows puts its snapshot into the
// machine and defers the resume. The peer then refuses or ends the correction: the resume at the
// snapshot's PC is still owed, the clock stays at the tick after it, and no correction replaces it
// unloaded. Dropped, the guest ran on from the replaced timeline's frames and ended at address 0.
TEST_F(RbCutOffEpisode, ARefusedOrEndedCorrectionKeepsTheResumeOfASnapshotAlreadyLoaded) {
    // The peer's notice of the correction: a NACK (kind 0: mismatch, refused load, the peer's tip) or
    // an abort (kind 2: class, realign).
    struct Case {
        const char* what;
        uint8_t kind;
        uint32_t a, b, c;
    };
    for (const Case& c : {Case{"refused, the peer ahead", 0, 150, 144, 156}, Case{"refused", 0, 150, 0, 0},
                          Case{"ended", 2, 1, 0, 0}}) {
        SCOPED_TRACE(c.what);
        realign_to_144_asked();
        ASSERT_EQ(psx_netplay_rb_load_pending(), 1);
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
        const std::vector<Sync> sent = guest_syncs();
        const Sync* begin = first_begin(sent);
        ASSERT_NE(begin, nullptr);
        const uint32_t epoch = begin->epoch;
        ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_seal));
        CPUState cpu{};
        psx_cpu_state_init(&cpu);
        g_np.cpu = &cpu;
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
        ASSERT_EQ(psx_netplay_rb_resume_pending(), 1);
        ASSERT_EQ(cpu.pc, 0x80010100u);
        ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, epoch, c.a, c.b, c.c, 1, c.kind, 0);
        deliver();
        for (int i = 0; i < 3; ++i) psx_netplay_rb_try_admit();
        const std::string log = testing::internal::GetCapturedStderr();
        g_np.cpu = nullptr;
        EXPECT_NE(log.find("rb episode ABORT"), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_resume_pending(), 1) << log;
        EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << log;
        EXPECT_EQ(cpu.pc, 0x80010100u);
        EXPECT_EQ(qnet_session_sim_tick(host->s), 145u) << log;
        psx_netplay_rb_cold_reset();
    }
}

// A realign applied while a coordinated save's barrier, or a load's probe or transfer, stands resumes
// the game on the tick after its load: that tick is admitted before the resume, as it is outside a
// barrier. Resumed unadmitted, the game ran a frame no tick counted and stood one frame past its
// clock: every digest after it differed from the peer's.
TEST_F(RbCutOffEpisode, ARealignDuringASaveOrALoadResumesOnAnAdmittedTick) {
    const struct {
        int barrier;
        bool written;
    } cases[] = {
        {NP_BARRIER_SAVE_COORD, false}, {NP_BARRIER_SAVE_COORD, true}, {NP_BARRIER_SAVE_PROBE, true},
        {NP_BARRIER_SAVE_XFER, true},   {NP_BARRIER_LOAD_PROBE, false}, {NP_BARRIER_LOAD_XFER, false},
        {NP_BARRIER_NONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "barrier " << c.barrier << " written " << c.written);
        realign_to_144_asked();
        CPUState cpu{};
        psx_cpu_state_init(&cpu);
        g_np.cpu = &cpu;
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
        g_np.cpu = nullptr;
        ASSERT_EQ(psx_netplay_rb_resume_pending(), 1);
        ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
        // The peer's input of the tick is here.
        qnet_session_set_sim_tick(guest->s, 145);
        ASSERT_EQ(qnet_session_prepare_local_tip(guest->s, 145), 1);
        deliver();
        g_np.barrier_state = c.barrier;
        g_np.save_target_hold = c.written ? 1 : 0;
        EXPECT_EQ(psx_netplay_live_realign_admit(), 1);
        EXPECT_EQ(g_np.tick_admitted, 1);
        // The tick plays the input this side sent for it.
        QNetInputFrame sent{};
        ASSERT_EQ(qnet_session_peek_local_input(host->s, np_sched_wire_for_sim(145), &sent), 1);
        PsxNetPad played{};
        ASSERT_TRUE(psx_netplay_sim_pad(0, &played));
        EXPECT_EQ(played.buttons, uint16_t(sent.payload[0] | (sent.payload[1] << 8)));
        g_np.barrier_state = NP_BARRIER_NONE;
        g_np.save_target_hold = 0;
        g_np.tick_admitted = 0;
        psx_netplay_rb_cold_reset();
    }
}

// A peer's abort of another epoch can ask for a realign to the running episode's load tick or one
// before it, its snapshot already applied: honoured inside the replay, the games parted on the tick
// after it. The episode ends first (the peer is told, with the realign), then the realign is done,
// also while the replay stands at its first tick (the clock is already where the realign sets it).
TEST_F(RbCutOffEpisode, ARealignToOrBeforeTheRunningEpisodesLoadEndsItFirst) {
    for (const auto& [realign, played] : {std::pair{128u, 3u}, {144u, 3u}, {144u, 0u}}) {
        SCOPED_TRACE(testing::Message() << "realign " << realign << " after " << played << " ticks");
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        follow_and_load();
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t t = 145; t < 145 + played; ++t) {
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_replay));
        guest_syncs();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, 9, 0, realign, 0, 1, 2, 0);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_NE(log.find("rb realign queued tick=" + std::to_string(realign) + " "), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
        EXPECT_EQ(qnet_session_sim_tick(host->s), realign + 1);
        bool told = false;
        for (const Sync& s : guest_syncs()) told |= s.kind == 2 && s.epoch == 17 && s.b == realign;
        EXPECT_TRUE(told);
    }
}

// A follower's span can reach past the ticks this machine has sampled its own pad for (it stood
// further on before a realign): those local rows are sealed invented. The replay samples them on its
// way, and every tick it plays takes this seat's input the peer was sent for it, not the invented one.
TEST_F(RbCutOffEpisode, AReplayedTickPlaysTheLocalInputThePeerWasSent) {
    ring_to_144();
    confirm_through(150);
    at_tick(144);
    ASSERT_EQ(qnet_session_prepare_local_tip(host->s, 144), 1);  // samples through 149
    at_tick(146);
    follow_and_load();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(qnet_session_sim_tick(host->s), 145u);
    for (uint32_t t = 145; t <= 152; ++t) {
        ASSERT_EQ(qnet_session_sim_tick(host->s), t);
        QNetInputFrame sent{};
        ASSERT_EQ(qnet_session_peek_local_input(host->s, np_sched_wire_for_sim(t), &sent), 1) << t;
        PsxNetPad played{};
        ASSERT_TRUE(psx_netplay_sim_pad(0, &played)) << t;
        EXPECT_EQ(played.buttons, uint16_t(sent.payload[0] | (sent.payload[1] << 8))) << "tick " << t;
        if (t == 152) break;
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_finish_frame();
    }
}

// The peer's span can reach past the ticks it has sampled its own pad for: it seals those rows
// invented, and its replay plays the input it samples on the way. A replay here waits at such a row
// for the peer's real input, sent again with its seal or over the input exchange, instead of playing
// the invented one.
TEST_F(RbCutOffEpisode, AReplayWaitsForThePeersRealInputWhereItsSealedRowWasInvented) {
    for (const bool resealed : {true, false}) {
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        std::array<QNetHistFrame, 9> rows = idle_rows();
        for (uint32_t k = 6; k < rows.size(); ++k) rows[k].invented = 1;  // ticks 150..152
        follow_and_load(nullptr, rows);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t t = 145; t < 150; ++t) {
            ASSERT_EQ(qnet_session_sim_tick(host->s), t) << "resealed " << resealed;
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        ASSERT_EQ(qnet_session_sim_tick(host->s), 150u);
        // The resume at the load's PC needs the guest's loop; what the admission does after it is the case.
        psx_netplay_rb_cold_reset();
        ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_replay));
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0) << "resealed " << resealed;
        uint16_t real = 0;
        if (resealed) {
            real = 0xFFEF;
            for (uint32_t k = 6; k < rows.size(); ++k) {
                rows[k].invented = 0;
                rows[k].buttons = real;
            }
            qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()),
                                           9);
        } else {
            qnet_session_set_sim_tick(guest->s, 150);
            ASSERT_EQ(qnet_session_prepare_local_tip(guest->s, 150), 1);
            QNetInputFrame sent{};
            ASSERT_EQ(qnet_session_peek_local_input(guest->s, 150, &sent), 1);
            real = uint16_t(sent.payload[0] | (sent.payload[1] << 8));
        }
        deliver();
        EXPECT_EQ(psx_netplay_rb_try_admit(), 1) << "resealed " << resealed;
        PsxNetPad played{};
        ASSERT_TRUE(psx_netplay_sim_pad(1, &played)) << "resealed " << resealed;
        EXPECT_EQ(played.buttons, real) << "resealed " << resealed;
    }
}

// The side that corrects a difference the digests showed says so in its begin (flag 8): the peer then
// says it too, though it may have compared none of those ticks. A difference before the mismatch is no
// part of the correction (the corrected input came later), and a correction with none says nothing.
TEST_F(RbCutOffEpisode, ACorrectionOfADifferenceTheDigestsShowedSaysItRepairsIt) {
    const struct {
        const char* name;
        uint32_t differs_at;  // 0: the games agree
        bool repairs;
    } cases[] = {
        {"no difference", 0, false},
        {"a difference at the mismatch", 150, true},
        {"a difference after the mismatch", 152, true},
        {"a difference before the mismatch", 148, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psx_netplay_rb_start();
        np_frame_commits_reset();
        snaps({96, 112, 128, 144});
        at_tick(160);
        if (c.differs_at) {
            const uint32_t t = c.differs_at;
            // Both machines agree through the tick before it and played it from real inputs only.
            confirm_through(t - 1);
            for (int seat = 0; seat < 2; ++seat) {
                QNetHistFrame f{};
                f.tick = t;
                f.buttons = 0xFFFF;
                f.valid = 1;
                ASSERT_EQ(qnet_ih_put(np_rb_input_history(), seat, &f), 1);
            }
            CPUState cpu{};
            psx_cpu_state_init(&cpu);
            psx_netplay_bind_cpu(&cpu);
            np_emit_frame_commit(t);
            psx_netplay_bind_cpu(nullptr);
            uint32_t core = 0;
            ASSERT_TRUE(np_frame_commit_core(t, &core));
            qnet_session_send_rb_frame_commit(guest->s, t, core ^ 1u, 1);
            qnet_test::pump({guest->s, host->s}, 3);
            np_drain_peer_frame_commits();
        } else {
            confirm_through(150);
        }
        testing::internal::CaptureStderr();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(150, 1), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::vector<Sync> sent = guest_syncs();
        const Sync* begin = first_begin(sent);
        ASSERT_NE(begin, nullptr);
        ASSERT_EQ(begin->b, 144u);
        EXPECT_EQ((begin->flags & 8) != 0, c.repairs) << log;
        // A repair says the difference at once.
        uint32_t tick = 0;
        if (c.repairs) {
            EXPECT_EQ(np_games_differ(&tick), 1) << log;
        }
    }
}

// The host's state resync of a difference planted on this side can load before this side has compared a
// digest of it. Its begin says it repairs a difference, and this side's player is told of it too; a
// begin that repairs none says nothing.
TEST_F(RbCutOffEpisode, AFollowedRepairOfADifferenceIsSaidOnThisSideToo) {
    for (const uint8_t flags : {uint8_t(0), uint8_t(8)}) {
        psx_netplay_rb_start();
        np_frame_commits_reset();
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        const std::array<QNetHistFrame, 9> rows = idle_rows();
        qnet_session_send_rb_seal_rows(guest->s, 17, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
        deliver();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, flags);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
        const bool told = flags == 8;
        EXPECT_EQ(log.find("rb GAMES DIFFER sim=150 ") != std::string::npos, told) << log;
        uint32_t tick = 0;
        EXPECT_EQ(np_games_differ(&tick), told ? 1 : 0) << log;
    }
}

// A tip kept before the peer's digests at it came is a guess: the peer's later correction from before
// it is followed. Refused as a zombie load, it left the games apart until a state resync. Once the
// peer's digests at the tip match, a load before it is a zombie.
TEST_F(RbCutOffEpisode, APeersCorrectionOfAKeptTipIsFollowedUntilItsDigestsMatch) {
    for (const bool matched : {false, true}) {
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(150);
        at_tick(144);
        ASSERT_EQ(qnet_session_prepare_local_tip(host->s, 144), 1);
        at_tick(146);
        follow_and_load();
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t t = 145; t <= 152; ++t) {
            ASSERT_EQ(qnet_session_sim_tick(host->s), t);
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        // Play ran on from the tip before the peer's digests at it came.
        ASSERT_EQ(psx_netplay_rb_active(), 0);
        qnet_test::pump({host->s, guest->s}, 3);
        uint32_t E = 0, tick = 0, core = 0, av = 0, kept_core = 0, kept_av = 0;
        uint8_t flag = 0;
        bool posted = false;
        while (qnet_session_take_rb_post(guest->s, &E, &tick, &core, &av, &flag))
            if (E == 17 && tick == 152) posted = true, kept_core = core, kept_av = av;
        ASSERT_TRUE(posted);
        if (matched) {
            qnet_session_send_rb_post(guest->s, 17, 152, kept_core, kept_av, 1);
            deliver();
        }
        guest_syncs();
        // The peer's correction from 144, the tip's own load.
        at_tick(156);
        const std::array<QNetHistFrame, 9> rows = idle_rows();
        qnet_session_send_rb_seal_rows(guest->s, 25, 144, 152, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
        deliver();
        qnet_session_send_rb_sync(guest->s, 25, 148, 144, 152, 1, 1, 0);
        deliver();
        bool nack = false;
        for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == 25;
        EXPECT_EQ(nack, matched) << "matched " << matched;
        EXPECT_EQ(psx_netplay_rb_active(), matched ? 0 : 1) << "matched " << matched;
    }
}

// A peer's abort of another epoch can set the clock back to a tick this replay has played. The tick
// after it is armed again: run on the ports the replay had armed for a later tick, it would play that
// tick's inputs.
TEST_F(RbCutOffEpisode, ARealignInsideAReplayArmsTheTickAfterItAgain) {
    ring_to_144();
    confirm_through(150);
    for (uint32_t t = 140; t <= 146; ++t) {  // each tick's own local input
        at_tick(t);
        ASSERT_EQ(qnet_session_prepare_local_tip(host->s, t), 1);
    }
    follow_and_load();
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t t = 145; t < 148; ++t) {
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_finish_frame();
    }
    ASSERT_EQ(qnet_session_sim_tick(host->s), 148u);
    real_snap(146, container(kBios, 0x80010100u));
    qnet_session_send_rb_sync(guest->s, 9, 0, 146, 0, 1, 2, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_load_pending(), 1);
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    g_np.cpu = &cpu;
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    ASSERT_EQ(psx_netplay_rb_resume_pending(), 1);
    // The resume at the load's PC needs the guest's loop; what the admission does after it is the case.
    psx_netplay_rb_cold_reset();
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_replay));
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    g_np.cpu = nullptr;
    ASSERT_EQ(qnet_session_sim_tick(host->s), 147u);
    QNetInputFrame sent{};
    ASSERT_EQ(qnet_session_peek_local_input(host->s, np_sched_wire_for_sim(147), &sent), 1);
    PsxNetPad played{};
    ASSERT_TRUE(psx_netplay_sim_pad(0, &played));
    EXPECT_EQ(played.buttons, uint16_t(sent.payload[0] | (sent.payload[1] << 8)));
}

// This side's correction of 150 from 144, kept before the peer's digests at its tip came, and the
// peer's own correction begun before it had this one. Both sides following the other's, or refusing it
// as behind their own kept tip, left the games apart: one correction is kept on both. The peer's of
// the same number is dropped, neither followed nor refused (the lower seat's wins, and the peer follows
// it); a later-numbered one, begun once the peer had followed this side's, is followed.
TEST_F(RbCutOffEpisode, TwoCorrectionsBegunApartResolveToOne) {
    for (const bool later : {false, true}) {
        psx_netplay_rb_start();
        const auto [ours, tip] = correction_loaded();
        ASSERT_NE(tip, 0u);
        for (uint32_t t = 145; t <= tip && psx_netplay_rb_active(); ++t) {
            ASSERT_EQ(qnet_session_sim_tick(host->s), t);
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        ASSERT_EQ(psx_netplay_rb_active(), 0) << "later " << later;
        guest_syncs();
        const uint32_t theirs = later ? ours + 9 : ours + 1, load = later ? 128 : 144;
        qnet_session_send_rb_sync(guest->s, theirs, 150, load, load + 8, 1, 1, 0);
        testing::internal::CaptureStderr();
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        bool nack = false;
        for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == theirs;
        EXPECT_FALSE(nack) << "later " << later << "\n" << log;
        EXPECT_EQ(psx_netplay_rb_active(), later ? 1 : 0) << "later " << later << "\n" << log;
    }
}

// The peer's correction, begun apart from this side's own, was refused here (its load behind the agreed
// tick) before this side's correction was kept. Sent again, it would win over the kept tip as a
// later-numbered begin does (above), but its initiator ended it on the refusal: it is refused again,
// also when other begins of the peer were refused after it.
TEST_F(RbCutOffEpisode, ABeginRefusedHereIsNotTakenOverTheKeptTipLater) {
    for (const uint32_t later_refusals : {0u, 3u}) {
        SCOPED_TRACE(later_refusals);
        psx_netplay_rb_start();
        ring_to_144();
        confirm_through(150);
        at_tick(160);
        rb_episode::set_agreed(150, 150);
        const uint32_t theirs = psx_netplay_rb_next_epoch_id() + 9;
        const auto nacked = [&](uint32_t epoch) {
            bool nack = false;
            for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == epoch;
            return nack;
        };
        qnet_session_send_rb_sync(guest->s, theirs, 150, 128, 136, 1, 1, 0);
        deliver();
        ASSERT_TRUE(nacked(theirs));
        for (uint32_t k = 1; k <= later_refusals; ++k) {
            qnet_session_send_rb_sync(guest->s, theirs + 8 * k, 150, 128, 136, 1, 1, 0);
            deliver();
            ASSERT_TRUE(nacked(theirs + 8 * k));
        }
        const auto [ours, tip] = correction_loaded();
        ASSERT_NE(tip, 0u);
        ASSERT_LT(ours, theirs);
        for (uint32_t t = 145; t <= tip && psx_netplay_rb_active(); ++t) {
            np_rb_produce_local_tip_for_sim(t);
            psx_netplay_rb_finish_frame();
        }
        ASSERT_EQ(psx_netplay_rb_active(), 0);
        guest_syncs();
        testing::internal::CaptureStderr();
        qnet_session_send_rb_sync(guest->s, theirs, 150, 128, 136, 1, 1, 0);
        deliver();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
        EXPECT_TRUE(nacked(theirs)) << log;
    }
}

// The peer sends the begin of its correction again until it hears from this side: one this side followed
// and kept needs no answer, also after it kept a later one; a refusal had the peer correct again from
// this side's agreed tick for nothing.
TEST_F(RbCutOffEpisode, ABeginOfACorrectionKeptHereBeforeTheLastIsIgnored) {
    ring_to_144();
    confirm_through(170);
    at_tick(160);
    ASSERT_NO_FATAL_FAILURE(follow_and_keep());
    real_snap(152, container(kBios, 0x80010100u));
    at_tick(168);
    std::array<QNetHistFrame, 9> rows = idle_rows();
    for (uint32_t k = 0; k < rows.size(); ++k) rows[k].tick = 152 + k;
    qnet_session_send_rb_seal_rows(guest->s, 25, 152, 160, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()), 9);
    deliver();
    qnet_session_send_rb_sync(guest->s, 25, 158, 152, 160, 1, 1, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_active(), 1);
    admit_with_cpu();
    for (uint32_t t = 153; t <= 160 && psx_netplay_rb_active(); ++t) {
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_finish_frame();
    }
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    at_tick(168);
    guest_syncs();
    testing::internal::CaptureStderr();
    qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
    deliver();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    bool nack = false;
    for (const Sync& s : guest_syncs()) nack |= s.kind == 0 && s.epoch == 17;
    EXPECT_FALSE(nack) << log;
}

// A peer's correction followed while its last rows have not reached this side: the peer may have ended
// its side before its seals came, and sends none again. Its inputs for those rows still come over the
// input exchange once it plays on; they are taken, and the load goes ahead instead of holding both
// games until the seal wait gives up four seconds later.
TEST_F(RbCutOffEpisode, AFollowedCorrectionTakesThePeersRowsThatCameAfterItsSeal) {
    ring_to_144();
    confirm_through(150);
    at_tick(150);
    qnet_session_set_sim_tick(guest->s, 143);
    ASSERT_EQ(qnet_session_prepare_local_tip(guest->s, 143), 1);  // samples through 148
    deliver();
    qnet_session_send_rb_sync(guest->s, 17, 150, 144, 152, 1, 1, 0);
    deliver();
    ASSERT_EQ(psx_netplay_rb_active(), 1);
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_seal));
    qnet_session_set_sim_tick(guest->s, 148);
    ASSERT_EQ(qnet_session_prepare_local_tip(guest->s, 148), 1);  // through 153
    deliver();
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(rb_baseline));
}

// A correction this side committed before the peer's follow of it had its rows: the peer goes on
// sending its own rows of it, and gets this side's rows of the span back, the inputs this side sent for
// those ticks. Unanswered, the peer waited four seconds for the seals, and this side for its inputs.
TEST_F(RbCutOffEpisode, ACommittedCorrectionsRowsAreSentAgainToAPeerStillSealingIt) {
    const auto [epoch, tip] = correction_loaded();
    ASSERT_NE(tip, 0u);
    for (uint32_t t = 145; t <= tip && psx_netplay_rb_active(); ++t) {
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_finish_frame();
    }
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    qnet_test::pump({host->s, guest->s}, 3);
    while (qnet_session_take_rb_seal_rows(guest->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    }
    std::vector<QNetHistFrame> rows(tip - 144 + 1);
    for (uint32_t k = 0; k < rows.size(); ++k) {
        rows[k].tick = 144 + k;
        rows[k].buttons = 0xFFFF;
        rows[k].valid = 1;
    }
    const auto send_rows = [&] {
        qnet_session_send_rb_seal_rows(guest->s, epoch, 144, tip, 1, 0, reinterpret_cast<const uint8_t*>(rows.data()),
                                       int(rows.size()));
        deliver();
        qnet_test::pump({host->s, guest->s}, 3);
    };
    // Rows that were on their way as the correction was kept get no answer; rows still sent later do.
    send_rows();
    EXPECT_EQ(qnet_session_take_rb_seal_rows(guest->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(260));
    send_rows();
    std::vector<bool> answered(rows.size());
    uint32_t e = 0, base = 0, target = 0, first = 0;
    uint8_t seat = 9;
    uint8_t got[64 * 16];
    uint16_t n = 0;
    while (qnet_session_take_rb_seal_rows(guest->s, &e, &base, &target, &seat, &first, got, &n)) {
        EXPECT_EQ(e, epoch);
        EXPECT_EQ(base, 144u);
        EXPECT_EQ(target, tip);
        EXPECT_EQ(seat, 0u);
        for (uint32_t i = 0; i < n && first + i < rows.size(); ++i) {
            QNetHistFrame f{};
            std::memcpy(&f, got + 16 * i, sizeof f);
            const uint32_t t = 144 + first + i;
            QNetInputFrame sent{};
            ASSERT_EQ(qnet_session_peek_local_input(host->s, np_sched_wire_for_sim(t), &sent), 1) << t;
            EXPECT_TRUE(f.valid) << t;
            EXPECT_EQ(f.buttons, uint16_t(sent.payload[0] | (sent.payload[1] << 8))) << t;
            answered[first + i] = true;
        }
    }
    for (uint32_t k = 0; k < answered.size(); ++k) EXPECT_TRUE(answered[k]) << "row " << k;
}

// The host's load asked for while a correction waits for its load or replays: its probe and transfer
// would let the live admission play the replay's tick again and again on a clock that stands still,
// frames a failed load leaves in the game. The load is not lost: it starts once the correction has ended.
TEST_F(RbCutOffEpisode, AHostLoadAskedDuringACorrectionStartsWhenItEnds) {
    testsupport::TempDir dir;
    savestate_configure(dir.path().c_str(), kBios, kEntry, nullptr, 0);
    const std::vector<uint8_t> file = container(kBios, 0x80010100u);
    ASSERT_EQ(savestate_write_slot(3, file.data(), file.size()), 1);
    g_np.gameplay_open = 1;
    const auto [epoch, tip] = correction_loaded([] {
        testing::internal::CaptureStdout();
        EXPECT_EQ(np_request_load(3), 1);
        np_barrier_pump();
        EXPECT_EQ(g_np.barrier_state, NP_BARRIER_NONE);
    });
    ASSERT_NE(tip, 0u);
    for (uint32_t t = 145; t <= tip && psx_netplay_rb_active(); ++t) {
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_finish_frame();
        np_barrier_pump();
        EXPECT_EQ(g_np.barrier_state, NP_BARRIER_NONE) << "tick " << t;
    }
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    psx_netplay_rb_cold_reset();
    np_barrier_pump();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_np.barrier_state, NP_BARRIER_LOAD_PROBE) << out;
    EXPECT_NE(out.find("kestrivel: netplay load slot=3 deferred \xE2\x80\x94 a correction is running"), std::string::npos)
        << out;
    EXPECT_NE(out.find("kestrivel: netplay load slot=3 \xE2\x80\x94 hash probe"), std::string::npos) << out;
    g_np.barrier_state = NP_BARRIER_NONE;
    qnet_session_state_probe_finish(host->s);
}

// A correction found while a load's file is compared, or still running when the file starts to be
// sent (a guest whose hash missed), replays on its own admission, as in a save's barrier: each tick
// plays the peer's sealed row and moves the clock on, and the correction ends at its tip while the
// barrier stands. The live admission never loaded the snapshot of a correction begun there, and
// played the replay's ticks on its own rows.
TEST_F(RbCutOffEpisode, ACorrectionDuringALoadsProbeOrTransferReplaysOnItsOwnAdmission) {
    const std::vector<uint8_t> file(64 * 1024, 0x5A);
    const uint16_t held = 0xBFFF;
    for (const int barrier : {NP_BARRIER_LOAD_PROBE, NP_BARRIER_LOAD_XFER}) {
        SCOPED_TRACE(testing::Message() << "barrier " << barrier);
        psx_netplay_rb_start();
        g_np.gameplay_open = 1;
        g_np.barrier_slot = 3;
        if (barrier == NP_BARRIER_LOAD_PROBE) {
            ASSERT_EQ(
                qnet_session_state_probe(host->s, 1, 3, uint32_t(file.size()), qnet_checksum(file.data(), file.size())),
                0);
            g_np.barrier_state = barrier;
        }
        const auto [epoch, tip] = correction_loaded({}, held);
        ASSERT_NE(tip, 0u);
        if (barrier == NP_BARRIER_LOAD_XFER) {
            // Sent to a peer that takes none of it yet: the transfer stays open.
            ASSERT_EQ(qnet_session_state_begin(host->s, 1, 3, file.data(), uint32_t(file.size())), 0);
            g_np.barrier_state = barrier;
        }
        // The guest's loop has taken the snapshot's resume.
        psx_netplay_rb_cold_reset();
        for (uint32_t t = 145; t <= tip && psx_netplay_rb_active(); ++t) {
            ASSERT_EQ(psx_netplay_poll_admit(), 1) << "tick " << t;
            ASSERT_EQ(qnet_session_sim_tick(host->s), t);
            PsxNetPad played{};
            ASSERT_TRUE(psx_netplay_sim_pad(1, &played));
            EXPECT_EQ(played.buttons, held) << "tick " << t;
            psx_netplay_finish_frame();
        }
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(qnet_session_sim_tick(host->s), tip + 1);
        EXPECT_EQ(g_np.barrier_state, barrier);
        g_np.barrier_state = NP_BARRIER_NONE;
        if (barrier == NP_BARRIER_LOAD_PROBE)
            qnet_session_state_probe_finish(host->s);
        else
            qnet_session_state_finish(host->s, 0);
    }
}

TEST(RbTipHold, CapsAndChainThresholds) {
    EXPECT_EQ(np_rb_tip_hold_cap_ms(false, false), 2000u);
    EXPECT_EQ(np_rb_tip_hold_cap_ms(false, true), 500u);
    EXPECT_EQ(np_rb_tip_hold_cap_ms(true, true), 400u);
    for (const auto& [delay, ahead] : {std::pair{0u, 6u}, {2u, 6u}, {5u, 6u}, {9u, 8u}})
        EXPECT_EQ(np_rb_chain_min_ahead(delay), ahead) << delay;
}

// A correction raised before its replay while the peer's rows reach only the first target: the begin
// that raised it may be lost, and the peer's baseline does not show its target, so the begin goes on
// being sent until the peer's rows for the raised span are here; a peer that ended its side first never
// sends them, so the wait has a budget and then realigns. Without either the replay waits for good.
TEST_F(RbCutOffEpisode, ARaisedTargetIsSentAgainUntilThePeersRowsCoverItOrTheWaitEndsInARealign) {
    ring_to_144();
    confirm_through(150);
    const auto [epoch, target] = begin_with_peer_rows();
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_baseline));
    // The peer's next input differs: the target is raised, and that begin is lost.
    ASSERT_EQ(psx_netplay_rb_tip_extend(target + 1, 1), 1);
    ASSERT_EQ(psx_netplay_rb_episode_target(), target + 1);
    guest_syncs();
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    g_np.cpu = &cpu;
    psx_netplay_rb_try_admit();
    psx_netplay_rb_pump();
    qnet_test::pump({host->s, guest->s}, 3);
    uint32_t be = 0, bl = 0, core = 0, ready = 0, av = 0, ext = 0;
    ASSERT_TRUE(qnet_session_take_rb_baseline(guest->s, &be, &bl, &core, &ready, &av, &ext));
    qnet_session_send_rb_baseline(guest->s, epoch, 144, core, 0, av, ext);
    deliver();
    guest_syncs();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    psx_netplay_rb_pump();
    bool raised = false;
    for (const Sync& s : guest_syncs()) raised |= s.kind == 1 && s.epoch == epoch && s.c == target + 1;
    EXPECT_TRUE(raised);
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(rb_baseline));
    // The rows never come: the correction ends in a realign once the wait outlasts its budget.
    testing::internal::CaptureStderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(4050));
    g_np.cpu = &cpu;
    psx_netplay_rb_pump();
    g_np.cpu = nullptr;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
    EXPECT_NE(log.find("seal rows timeout"), std::string::npos) << log;
}

// The peer ended its side at the first target and played on: its inputs for the rows up to this side's
// tip, where the target was raised, come as plain inputs while this side, its sim put back to the load,
// waits in the baseline phase. They are taken, though they lie further ahead of the loaded tick than
// the input window: the replay starts at once instead of waiting for the budget's realign (four
// seconds of a held game).
TEST_F(RbCutOffEpisode, ARaisedTargetsRowsThePeerPlayedLiveAreTakenWhileTheLoadWaits) {
    ring_to_144();
    confirm_through(150);
    const uint32_t raised = 170;
    const auto [epoch, target] = begin_with_peer_rows();
    ASSERT_LT(target, raised);
    ASSERT_EQ(psx_netplay_rb_phase(), uint32_t(rb_baseline));
    // Played on to its tip before the load, this side raises the target there.
    at_tick(raised);
    ASSERT_EQ(psx_netplay_rb_tip_extend(raised, 1), 1);
    ASSERT_EQ(psx_netplay_rb_episode_target(), raised);
    guest_syncs();
    CPUState cpu{};
    psx_cpu_state_init(&cpu);
    g_np.cpu = &cpu;
    psx_netplay_rb_try_admit();
    psx_netplay_rb_pump();
    ASSERT_LT(qnet_session_sim_tick(host->s), raised - 16);
    qnet_test::pump({host->s, guest->s}, 3);
    uint32_t be = 0, bl = 0, core = 0, ready = 0, av = 0, ext = 0;
    ASSERT_TRUE(qnet_session_take_rb_baseline(guest->s, &be, &bl, &core, &ready, &av, &ext));
    qnet_session_send_rb_baseline(guest->s, epoch, 144, core, 0, av, ext);
    // The peer plays live through the raised target.
    for (uint32_t t = target - 5; t + 5 <= raised; ++t) {
        qnet_session_set_sim_tick(guest->s, t);
        qnet_session_prepare_local_tip(guest->s, t);
    }
    deliver();
    deliver();
    g_np.cpu = nullptr;
    EXPECT_EQ(psx_netplay_rb_phase(), uint32_t(rb_replay));
    EXPECT_EQ(psx_netplay_rb_active(), 1);
}

}  // namespace
