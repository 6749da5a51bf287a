// The rollback admission pacer and its miss decision, on an injected clock and scripted statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "netplay/qnet/qnet_sched.h"
#include "qnet_test_peers.h"

namespace {

struct Pacer {
    uint32_t now = 1000;
    int32_t delay = 5, cap = 4, slot = 0;
    QNetSession* session = nullptr;
    QNetSchedBinding b{};
    explicit Pacer(std::initializer_list<const char*> env = {}, uint32_t relayed = 0) {
        for (const char* name : {"ZIZ_RB_ZERO_DELAY", "ZIZ_RB_GAP1_INVENT", "ZIZ_RB_GAP1_GRACE_MS", "ZIZ_RB_TIMESYNC"})
            unsetenv(name);
        for (const char* e : env) putenv(const_cast<char*>(e));
        qnet_sched_forget_process_state();
        b.session_ref = &session;
        b.delay = &delay;
        b.pred_cap = &cap;
        b.local_slot = &slot;
        b.relayed = relayed;
        b.user = this;
        b.now_ms = [](void* u) { return static_cast<Pacer*>(u)->now; };
        qnet_sched_bind(&b);
    }
    ~Pacer() {
        qnet_sched_forget_process_state();
        for (const char* name : {"ZIZ_RB_ZERO_DELAY", "ZIZ_RB_GAP1_INVENT", "ZIZ_RB_GAP1_GRACE_MS", "ZIZ_RB_TIMESYNC"})
            unsetenv(name);
    }
};

QNetSessionStats stats(uint32_t tip, int32_t lead) {
    QNetSessionStats s{};
    s.remote_tip = tip;
    s.remote_lead = lead;
    return s;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(QNetSched, WireTicksFollowTheConsumptionMode) {
    {
        Pacer p;
        EXPECT_EQ(qnet_sched_real_delay_enabled(), 1);
        EXPECT_EQ(qnet_sched_wire_for_sim(100), 100u);
    }
    Pacer p({"ZIZ_RB_ZERO_DELAY=1"});
    p.delay = 3;
    EXPECT_EQ(qnet_sched_wire_for_sim(100), 103u);
    p.delay = 300;
    EXPECT_EQ(qnet_sched_wire_for_sim(100), 355u);
    p.delay = -1;
    EXPECT_EQ(qnet_sched_wire_for_sim(100), 100u);
}

TEST(QNetSched, AutoDelayProposals) {
    struct Case {
        uint32_t ticks;
        int32_t lead_min;
        uint32_t misses;
        int32_t d, pred_cap;
        uint32_t relayed;
        int32_t want;
    };
    const Case cases[] = {
        {200, 4, 0, 5, 4, 0, 1},     // a quiet loopback link at the floor: lowered until inputs come just in time
        {200, 40, 0, 4, 4, 0, 1},    // never lowered below 1
        {200, 0, 0, 1, 4, 0, 1},     // a delay of 1 that misses nothing is kept
        {200, 3, 6, 8, 4, 0, 8},     // a lead that still missed inputs is not shed
        {200, 5, 0, 8, 4, 1, 6},     // relayed floor
        {200, -1, 30, 1, 4, 0, 1},   // below the floor, inputs a tick late are replayed
        {200, -3, 30, 1, 4, 0, 3},   // but trailing further brings the delay back towards the floor
        {200, -9, 30, 2, 4, 0, 3},   // not past it
        {200, -4, 30, 3, 4, 0, 3},   // at the floor, trailing as far as prediction reaches: replayed
        {200, -6, 30, 5, 4, 0, 7},   // trailing two past it: two ticks more
        {200, -6, 30, 5, 8, 0, 5},   // a longer prediction reaches further
        {200, -30, 90, 16, 4, 0, 16},  // never above 16
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_sched_auto_delay_target(c.ticks, c.lead_min, c.misses, c.d, c.pred_cap, c.relayed), c.want)
            << c.d << " lead_min " << c.lead_min;
}

TEST(QNetSched, AnIdleHostLowersItsDelayThroughTheSession) {
    Pacer p;
    auto peer = qnet_test::make(2, 0, 6);
    peer->s->state = QNET_STATE_RUNNING;
    p.session = peer->s;
    p.delay = 6;
    for (uint32_t sim = 1; sim <= 201; ++sim) {
        const QNetSessionStats s = stats(sim + 5, 5);
        EXPECT_EQ(qnet_sched_pre_admit(sim, sim, &s), 0);
        p.now += 16;
    }
    p.now += 5000;
    testing::internal::CaptureStderr();
    const QNetSessionStats s = stats(207, 5);
    qnet_sched_pre_admit(202, 202, &s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "ziz: auto delay 6 \xE2\x86\x92 1 (arrival: miss=0/"), 1u) << err;
    EXPECT_EQ(peer->s->pending_delay_value, 1);
}

TEST(QNetSched, TimeSyncDebtGrowsWhileAheadAndIsShavedPerTick) {
    Pacer p;
    // A 16 ms tick average, not ahead.
    for (uint32_t w = 1; w <= 10; ++w) {
        const QNetSessionStats s = stats(w, 0);
        qnet_sched_pre_admit(w, w, &s);
        p.now += 16;
    }
    testing::internal::CaptureStderr();
    // Twenty ahead admissions of one wire tick: 8 ms at the 8th, 12th, 16th and 20th.
    for (int i = 0; i < 20; ++i) {
        const QNetSessionStats s = stats(10, -1);
        EXPECT_EQ(qnet_sched_pre_admit(10, 10, &s), 0);
    }
    const QNetSessionStats s = stats(11, -1);
    EXPECT_EQ(qnet_sched_pre_admit(11, 11, &s), 1);
    EXPECT_STREQ(qnet_sched_admit_stall_tag(), "timesync_pace");
    p.now += 6;
    EXPECT_EQ(qnet_sched_pre_admit(11, 11, &s), 0);
    // More ahead admissions stop at the cap of three ticks.
    for (int i = 0; i < 40; ++i) qnet_sched_pre_admit(11, 11, &s);
    p.now += 2000;
    qnet_sched_pre_admit(11, 11, &s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "ziz: timesync pacing (debt="), 1u) << err;
    EXPECT_EQ(count(err, "ziz: timesync pacing (debt=32 ms tick=16 ms"), 1u) << err;
    EXPECT_NE(err.find(" debt_ms=48 "), std::string::npos) << err;
}

TEST(QNetSched, BootTipAndPredictionCap) {
    Pacer p;
    p.delay = 3;
    testing::internal::CaptureStderr();
    const char* reason = nullptr;
    for (uint32_t w = 3; w < 6; ++w) {
        const QNetSessionStats s = stats(2, 0);
        EXPECT_EQ(qnet_sched_on_remote_miss(1, w, w, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "boot_tip_wait");
    }
    const QNetSessionStats far = stats(100, 0);
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 109, 109, &far, 8, &reason), 1);
    EXPECT_STREQ(reason, "pcap_freeze");
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 108, 108, &far, 8, &reason), 1);
    EXPECT_STRNE(reason, "pcap_freeze");
    qnet_sched_post_admit(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "ziz: boot tip wait sim="), 1u) << err;
    EXPECT_EQ(count(err, "ziz: pcap FREEZE enter wire=109 remote=100 P=8 gap=9 D=3\n"), 1u) << err;
    EXPECT_EQ(count(err, "ziz: pcap FREEZE exit"), 1u) << err;
    const QNetSessionStats none{};
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 1, 1, nullptr, 8, &reason), 1);
    EXPECT_EQ(reason, nullptr);
    (void)none;
}

TEST(QNetSched, ThreeFreezesInFiveSecondsBumpTheDelay) {
    for (const auto& [d, bumped] : {std::pair{5, true}, {16, false}}) {
        Pacer p;
        auto peer = qnet_test::make(2, 0, uint8_t(d));
        peer->s->state = QNET_STATE_RUNNING;
        p.session = peer->s;
        p.delay = d;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            const QNetSessionStats s = stats(100, 0);
            qnet_sched_on_remote_miss(1, 120, 120, &s, 8, nullptr);
            qnet_sched_post_admit(0);
            p.now += 1000;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(err, "ziz: pcap FREEZE enter"), 3u) << err;
        EXPECT_EQ(count(err, "ziz: adaptive delay bump 5 \xE2\x86\x92 6 (pcap freezes in window; P stays 4)\n"),
                  bumped ? 1u : 0u)
            << err;
        if (bumped) {
            EXPECT_EQ(peer->s->pending_delay_value, 6);
        }
    }
}

TEST(QNetSched, StaleTipWaitsThenInvents) {
    Pacer p({"ZIZ_RB_GAP1_INVENT=0"});
    const char* reason = nullptr;
    const QNetSessionStats s = stats(50, 3);
    p.now = 5000;
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "tip_stale_wait");
    p.now += 149;
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 1);
    p.now += 1;
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 0);
    EXPECT_STREQ(reason, "TIP_STALE");
    // Lead 0 takes the runway path.
    const QNetSessionStats behind = stats(60, 0);
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 61, 61, &behind, 8, &reason), 1);
    EXPECT_STREQ(reason, "runway_grace");
}

TEST(QNetSched, DeepGapsWaitForTheRoundTripAndGapOneCapZeroInventsAtOnce) {
    {
        Pacer p;
        p.b.rtt_ms = [](void*) { return 70u; };
        qnet_sched_bind(&p.b);
        const char* reason = nullptr;
        const QNetSessionStats s = stats(50, 0);
        EXPECT_EQ(qnet_sched_on_remote_miss(1, 52, 52, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "depth_stale_wait");
        p.now += 69;
        EXPECT_EQ(qnet_sched_on_remote_miss(1, 52, 52, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "depth_stale_wait");
        p.now += 1;
        EXPECT_EQ(qnet_sched_on_remote_miss(1, 52, 52, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "runway_grace");
    }
    Pacer p({"ZIZ_RB_GAP1_GRACE_MS=0"});
    const char* reason = nullptr;
    const QNetSessionStats s = stats(50, 1);
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 0);
    EXPECT_STREQ(reason, "GAP1_LEGACY");
}

TEST(QNetSched, CushionRebuildHoldsAndBurstsPrintEverySixteenthInvent) {
    {
        Pacer p({"ZIZ_RB_GAP1_GRACE_MS=0"});
        qnet_sched_note_episode_boundary();
        const char* reason = nullptr;
        const QNetSessionStats s = stats(50, 1);
        EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 1);
        EXPECT_STREQ(reason, "cushion_rebuild");
    }
    Pacer p({"ZIZ_RB_GAP1_GRACE_MS=0"});
    testing::internal::CaptureStderr();
    for (uint32_t w = 51; w < 51 + 50; ++w) {
        const QNetSessionStats s = stats(w - 1, 1);
        EXPECT_EQ(qnet_sched_on_remote_miss(1, w, w, &s, 8, nullptr), 0);
        p.now += 1;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "ziz: invent sim="), 4u) << err;
    EXPECT_EQ(count(err, " reason=GAP1_LEGACY (burst)\n"), 3u) << err;
}

TEST(QNetSched, StallTagsAreCut) {
    Pacer p;
    qnet_sched_set_admit_stall(std::string(100, 'x').c_str());
    EXPECT_EQ(std::string(qnet_sched_admit_stall_tag()).size(), 79u);
    qnet_sched_set_admit_stall("");
    EXPECT_STREQ(qnet_sched_admit_stall_tag(), "");
}

}  // namespace
