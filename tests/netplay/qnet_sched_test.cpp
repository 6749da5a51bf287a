// The rollback admission pacer and its miss decision, on an injected clock and scripted statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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
    // A running session with the peer at delay d, bound as the pacer's own.
    std::unique_ptr<qnet_test::Peer> run_session(int32_t d) {
        auto peer = qnet_test::make(2, 0, uint8_t(d));
        peer->s->state = QNET_STATE_RUNNING;
        session = peer->s;
        delay = d;
        return peer;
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
        int32_t lead_min, lead_low;
        uint32_t misses;
        int32_t d, pred_cap;
        uint32_t relayed;
        int32_t want;
    };
    const Case cases[] = {
        {200, 4, 4, 0, 5, 4, 0, 1},     // a quiet loopback link at the floor: lowered until inputs come just in time
        {200, 40, 40, 0, 4, 4, 0, 1},    // never lowered below 1
        {200, 0, 0, 0, 1, 4, 0, 1},     // a delay of 1 that misses nothing is kept
        {200, 3, 1, 6, 8, 4, 0, 8},     // a lead that still missed inputs, a low lead of one tick: kept
        {200, -2, 3, 6, 8, 4, 0, 6},    // missed inputs, a low lead of 3: shed, keeping a tick of it
        {200, -3, 3, 0, 3, 4, 0, 1},    // one stall in a window does not hold the delay
        {200, -3, 2, 0, 3, 4, 0, 2},    // by as much as the low lead is above a tick
        {200, -3, 1, 0, 3, 4, 0, 3},    // a low lead of a tick is the margin between shed and rise
        {200, 0, 0, 0, 3, 4, 0, 3},     // a twentieth of the inputs just on their tick: kept
        {200, 5, 5, 0, 8, 4, 1, 6},     // relayed floor
        {200, -1, -1, 30, 1, 4, 0, 1},   // below the floor, inputs a tick late are replayed
        {200, -3, -3, 30, 1, 4, 0, 3},   // but trailing further brings the delay back towards the floor
        {200, -9, -9, 30, 2, 4, 0, 3},   // not past it
        {200, -4, -4, 30, 3, 4, 0, 3},   // at the floor, trailing as far as prediction reaches: replayed
        {200, -6, -6, 30, 5, 4, 0, 7},   // trailing two past it: two ticks more
        {200, -6, -6, 30, 5, 8, 0, 5},   // a longer prediction reaches further
        {200, -30, -30, 90, 16, 4, 0, 16},  // never above 16
        {200, -6, -3, 30, 3, 4, 0, 3},    // a few ticks trailing past prediction freeze and are made up
        {200, 1, 3, 0, 4, 4, 0, 2},       // the low lead sheds more than the least lead: the latest replay
        {200, 0, 1, 0, 3, 4, 0, 2},       // a rare input just on its tick among inputs a tick early: shed
        {200, 0, 3, 0, 6, 4, 0, 4},       // by no more than that tick: the low lead keeps its margin
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_sched_auto_delay_target(c.ticks, c.lead_min, c.lead_low, c.misses, c.d, c.pred_cap, c.relayed),
                  c.want)
            << c.d << " lead_min " << c.lead_min << " lead_low " << c.lead_low;
}

TEST(QNetSched, TheLowLeadLeavesOutTheLatestTwentiethOfTheTicks) {
    uint32_t counts[63] = {};
    counts[-5 + 31] = 10;
    counts[-1 + 31] = 190;
    counts[2 + 31] = 100;
    EXPECT_EQ(qnet_sched_low_lead(counts, 300), -1);  // 10 of 300 at -5 are left out
    counts[-5 + 31] = 16;
    EXPECT_EQ(qnet_sched_low_lead(counts, 306), -5);  // 16 of 306 are not
    const uint32_t none[63] = {};
    EXPECT_EQ(qnet_sched_low_lead(none, 0), 31);
}

// Five-second windows of arrivals through the pacer over a loopback-fast link, where most inputs come at
// once, some later; each input's lead follows the delay in force, which the host's request sets before
// the next tick. A stall now and then must not hold the delay for good, and a turn waits: a rise a
// window, a shed 30 s.
TEST(QNetSched, TheAutoDelayShedsThroughARareStallAndTurnsOnlyAfterAWait) {
    const struct {
        const char* name;
        uint32_t late;
        int32_t late_trip;  // ticks each late input takes to come
        int windows;
        int32_t delay;  // the delay after them
    } seq[] = {
        {"some inputs only just on their tick: kept", 20, 3, 1, 3},
        {"one stall a window: shed, keeping a tick of the low lead", 1, 6, 1, 1},
        {"a twentieth trailing: the rise waits a window", 20, 4, 1, 1},
        {"and then comes", 20, 4, 1, 3},
        {"quiet again, a stall a window: held 30 s after the rise", 1, 6, 5, 3},
        {"then shed", 1, 6, 1, 1},
    };
    constexpr uint32_t kWindowTicks = 313;  // 16 ms apart: each window's last tick is 5 s after the one before
    Pacer p;
    auto peer = p.run_session(3);
    testing::internal::CaptureStderr();
    uint32_t sim = 1;
    const auto tick = [&](int32_t trip) {
        const int32_t lead = p.delay - trip;
        const QNetSessionStats s = stats(sim + uint32_t(p.delay + lead), lead);
        qnet_sched_pre_admit(sim, sim, &s);
        if (peer->s->pending_delay) {
            p.delay = peer->s->delay = peer->s->pending_delay_value;
            peer->s->pending_delay = 0;
        }
        ++sim;
        p.now += 16;
    };
    tick(0);
    for (const auto& w : seq) {
        const uint32_t step = kWindowTicks / w.late;
        for (int k = 0; k < w.windows; ++k)
            for (uint32_t i = 0; i < kWindowTicks; ++i) tick(i % step == 10 && i / step < w.late ? w.late_trip : 0);
        EXPECT_EQ(p.delay, w.delay) << w.name;
    }
    testing::internal::GetCapturedStderr();
}

// The session's first window is judged as soon as 120 ticks came with every input before its tick: an
// idle host on a quiet link lowers its delay about 2 s into the match. A slow link's window, and every
// later one, waits its 5 s.
TEST(QNetSched, AnIdleHostLowersItsDelayThroughTheSessionEarly) {
    const struct {
        const char* name;
        int32_t delay, lead;
        uint32_t on_tick;  // the one tick whose input came just on it (0: none)
        int early, late;   // the pending delay after 130 ticks, and after 5 s more (0: none)
        const char* line;
    } cases[] = {
        {"quiet link", 6, 5, 0, 1, 1, "ziz: auto delay 6 \xE2\x86\x92 1 (arrival: miss=0/"},
        {"slow link", 3, -6, 0, 0, 5, "ziz: auto delay 3 \xE2\x86\x92 5 (arrival: miss=0/"},
        {"loopback, one input just on its tick", 3, 1, 60, 2, 2, "ziz: auto delay 3 \xE2\x86\x92 2 (arrival: miss=0/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pacer p;
        auto peer = p.run_session(c.delay);
        testing::internal::CaptureStderr();
        uint32_t sim = 1;
        for (; sim <= 130; ++sim, p.now += 16) {
            const int32_t lead = sim == c.on_tick ? 0 : c.lead;
            const QNetSessionStats s = stats(sim + uint32_t(c.delay + lead), lead);
            EXPECT_EQ(qnet_sched_pre_admit(sim, sim, &s), 0);
        }
        EXPECT_EQ(peer->s->pending_delay ? peer->s->pending_delay_value : 0, c.early);
        p.now += 5000;
        const QNetSessionStats s = stats(sim + uint32_t(c.delay + c.lead), c.lead);
        qnet_sched_pre_admit(sim, sim, &s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(err, c.line), 1u) << err;
        EXPECT_EQ(count(err, "(arrival: "), 1u) << err;
        EXPECT_EQ(peer->s->pending_delay ? peer->s->pending_delay_value : 0, c.late);
    }
}

// A window's leads were measured at the delay in force then: once the delay changes (a bump for the
// freezes at the end of prediction, the peer's change coming into force) the ticks before it say nothing
// of the new one. The inputs trailing past prediction at 3 asked for the rise of one the bump gave; judged
// at 4 they would ask for a second one.
TEST(QNetSched, AWindowMeasuredAtAnotherDelayIsNotJudgedAtTheNewOne) {
    constexpr uint32_t kWindowTicks = 313;  // 16 ms apart: each window's last tick is 5 s after the one before
    const struct {
        const char* name;
        uint32_t change_at;  // the window's tick the delay goes from 3 to 4 at (0: never)
        int32_t trip;        // the late inputs' trip from then on, in ticks (8 before)
        int32_t want;        // the delay after the window
    } cases[] = {
        {"unchanged: a tenth trailing a tick past prediction gets the tick", 0, 8, 4},
        {"bumped late in the window: what is left is too short to judge", 250, 8, 4},
        {"bumped early in the window: the ticks at 4 alone are judged", 60, 9, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pacer p;
        auto peer = p.run_session(3);
        testing::internal::CaptureStderr();
        uint32_t sim = 1;
        for (uint32_t i = 0; i <= kWindowTicks; ++i, ++sim, p.now += 16) {
            if (c.change_at && i == c.change_at) p.delay = peer->s->delay = 4;
            const int32_t trip = c.change_at && i >= c.change_at ? c.trip : 8;
            const int32_t lead = p.delay - (i % 10 == 5 ? trip : 1);
            const QNetSessionStats s = stats(sim + uint32_t(p.delay + lead), lead);
            qnet_sched_pre_admit(sim, sim, &s);
            if (peer->s->pending_delay) {
                p.delay = peer->s->delay = peer->s->pending_delay_value;
                peer->s->pending_delay = 0;
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.delay, c.want) << err;
    }
}

TEST(QNetSched, AWindowIsJudgedEarlyOnlyWhenEveryInputCameBeforeItsTick) {
    struct Case {
        uint32_t ticks, misses;
        int32_t lead_min, lead_low, d;
        bool early;
    };
    const Case cases[] = {
        {120, 0, 1, 1, 3, true},    // 120 ticks, every input before its tick
        {119, 0, 3, 3, 3, false},   // too few ticks to say
        {200, 1, 3, 3, 3, false},   // a miss
        {200, 0, 0, 1, 3, true},    // a rare input just on its tick, the rest before theirs
        {200, 0, 0, 0, 3, false},   // a twentieth just on their tick
        {200, 0, -1, 2, 3, false},  // an input late
        {200, 0, 3, 3, 1, false},   // nothing left to shed
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_sched_auto_delay_early(c.ticks, c.misses, c.lead_min, c.lead_low, c.d), c.early)
            << c.ticks << " ticks, " << c.misses << " misses, lead_min " << c.lead_min << ", lead_low " << c.lead_low
            << ", delay " << c.d;
}

// The peer's ack of this side's inputs for a skew of `skew` ticks at delay 5 (the peer's newest input
// as far ahead as this side's tick).
QNetSessionStats skewed(uint32_t sim, int32_t skew) {
    QNetSessionStats s = stats(sim, 0);
    s.peer_ack = uint32_t(int32_t(sim) + 6 - 2 * (skew + 5));
    return s;
}

TEST(QNetSched, ThePeersSkewComesFromItsNewestInputAndItsAck) {
    struct Case {
        uint32_t sim, tip, ack;
        int32_t delay;
        uint32_t age_ms;
        int32_t want_x16;
    };
    const Case cases[] = {
        {100, 100, 98, 3, 0, 0},         // a 3-tick trip each way: the peer's newest input is its tick 3 ago plus 3
        {100, 97, 98, 3, 0, -16 * 3},    // the same trip and inputs 3 ticks older: the peer is 3 behind
        {100, 103, 98, 3, 0, 16 * 3},    // or 3 ahead
        {100, 101, 100, 3, 0, 0},        // a 2-tick trip each way
        {100, 100, 98, 3, 34, 16},       // the same look 2 ticks old: the peer played on meanwhile
        {100, 99, 0, 3, 0, 0},           // no ack yet
        {100, 100, 200, 3, 0, -16 * 3},  // an ack past this side's tick counts no trip
    };
    for (const Case& c : cases)
        EXPECT_EQ(qnet_sched_skew_x16(c.sim, c.tip, c.ack, c.delay, c.age_ms, 17), c.want_x16)
            << c.sim << " " << c.tip << " " << c.ack << " " << c.age_ms;
    // Ahead from a tick on, until back within a quarter of one; far ahead past two and a half.
    EXPECT_FALSE(qnet_sched_still_ahead(false, -15));
    EXPECT_TRUE(qnet_sched_still_ahead(false, -17));
    EXPECT_TRUE(qnet_sched_still_ahead(true, -5));
    EXPECT_FALSE(qnet_sched_still_ahead(true, -3));
}

TEST(QNetSched, OnlyASideAheadOfItsPeerPaysTimeSyncDebt) {
    Pacer p;
    // A 16 ms tick average; inputs trailing a tick over a slow link, the peer as far as this side.
    for (uint32_t w = 10; w <= 40; ++w) {
        QNetSessionStats s = skewed(w, 0);
        s.remote_lead = -1;
        EXPECT_EQ(qnet_sched_pre_admit(w, w, &s), 0);
        for (int i = 0; i < 3; ++i) qnet_sched_pre_admit(w, w, &s);
        p.now += 16;
    }
    EXPECT_EQ(qnet_sched_ahead_of_peer(), 0);
    // The peer eight ticks behind: within a few ticks this side is ahead, its admissions go into debt.
    uint32_t w = 41;
    for (; w < 80 && !qnet_sched_ahead_of_peer(); ++w) {
        const QNetSessionStats s = skewed(w, -8);
        qnet_sched_pre_admit(w, w, &s);
        p.now += 16;
    }
    ASSERT_GE(qnet_sched_ahead_of_peer(), 1);
    EXPECT_LT(w, 60u);
    testing::internal::CaptureStderr();
    const QNetSessionStats held = skewed(w, -8);
    for (int i = 0; i < 20; ++i) qnet_sched_pre_admit(w, w, &held);
    const QNetSessionStats next = skewed(w + 1, -8);
    EXPECT_EQ(qnet_sched_pre_admit(w + 1, w + 1, &next), 1);
    EXPECT_STREQ(qnet_sched_admit_stall_tag(), "timesync_pace");
    p.now += 6;
    EXPECT_EQ(qnet_sched_pre_admit(w + 1, w + 1, &next), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "ziz: timesync pacing (debt="), 1u) << err;
}

TEST(QNetSched, TheLiveScheduleCatchesUpAFewTicksAPeriod) {
    struct Case {
        const char* what;
        int64_t now, deadline, last_release;
        int ahead;
        int64_t moved, owed, release, next, owed_after;
    };
    // A period of 300, an eighth 37; the tick before was released at 900 unless said.
    const Case cases[] = {
        {"the first tick starts now", 1000, 0, 0, 0, 1, 0, 1000, 1300, 0},
        {"early: waits for the deadline", 1000, 1200, 900, 0, 1, 0, 1200, 1500, 0},
        {"late: at once", 1000, 950, 700, 0, 1, 0, 1000, 1250, 0},
        {"late: no closer than a third of a period", 1000, 950, 950, 0, 1, 0, 1050, 1250, 0},
        {"taken back 3 ticks: 3 periods behind", 1000, 1200, 900, 0, -2, 0, 1000, 600, 0},
        {"a realign 45 ticks back: 45 periods behind, made up", 1000, 1200, 900, 0, -44, 0, 1000, -12000, 0},
        {"a realign further back than the lag kept gives it up", 1000, 1200, 900, 0, -60, 100, 1000, 1300, 0},
        {"a lag over a second is given up", 1000 + 61 * 300, 1000, 0, 0, 1, 100, 1000 + 61 * 300, 1000 + 62 * 300, 0},
        {"a tick far ahead of the schedule restarts it", 1000, 1000, 900, 0, 70, 0, 1000, 1300, 0},
        {"a shift landing on zero keeps the schedule", 200, 300, 100, 0, 0, 0, 200, 300, 0},
        {"not ahead: what is owed stays owed", 1000, 1200, 900, 0, 1, 100, 1200, 1500, 100},
        {"ahead on schedule: an eighth owed", 1000, 1200, 900, 1, 1, 0, 1200, 1500, 37},
        {"ahead owing a period: it is paid whole", 1000, 1200, 900, 1, 1, 270, 1500, 1800, 7},
        {"ahead right after a tick: still an eighth", 1000, 1000, 990, 1, 1, 0, 1000, 1300, 37},
        {"ahead behind schedule: a period apart, the lag kept", 1000, 950, 900, 1, 1, 0, 1200, 1250, 0},
        {"far ahead behind schedule: the lag is given up", 1000, 950, 900, 2, 1, 0, 1000, 1300, 37},
        {"far ahead and long behind too, paying a period", 1000, 100, 900, 2, 1, 290, 1300, 1600, 27},
    };
    for (const Case& c : cases) {
        const QNetPaceStep step =
            qnet_sched_pace_step(c.now, c.deadline, c.last_release, 300, c.ahead, c.moved, c.owed);
        EXPECT_EQ(step.release, c.release) << c.what;
        EXPECT_EQ(step.deadline, c.next) << c.what;
        EXPECT_EQ(step.owed, c.owed_after) << c.what;
    }
    // Ahead for nine ticks on schedule (eight eighths of 37 fall short of 300): one period given up, in
    // one piece.
    int64_t deadline = 1000, owed = 0, paid = 0;
    for (int i = 0; i < 9; ++i) {
        const QNetPaceStep step = qnet_sched_pace_step(deadline - 10, deadline, deadline - 300, 300, 1, 1, owed);
        paid += step.release - deadline;
        EXPECT_TRUE(step.release == deadline || step.release == deadline + 300) << i;
        deadline = step.deadline;
        owed = step.owed;
    }
    EXPECT_EQ(paid, 300);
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
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 108, 108, &far, 8, &reason), 0);
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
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

// Freezes a second of ticks apart are stalls of their own; closer ones are one stall. Freezes within
// 10 s of a change the auto delay made, a rise or a shed, are that change settling in. The guest's
// freezes count as the host's do: the host sees them in the guest's newest input (its tick plus the
// delay) against its ack of ours; one stall both sides froze for counts once. The first ticks' freezes
// are the start settling in step. The host's freezes while it plays ahead of the guest are the guest's
// lag, which its pacer levels: a longer delay would not mend them. The guest's count whatever the
// host's look at it says: only the guest's own pacer would level its lead, and its look often differs.
TEST(QNetSched, FiveStallsInFiveSecondsBumpTheDelay) {
    enum Before { kNone, kAutoRise, kAutoShed };
    enum Side { kHost, kGuest, kTurns, kBoth };
    const struct {
        const char* name;
        Before before;      // the auto delay's change before the freezes, which leaves the delay at 5
        uint32_t after_ms;  // from it to the first freeze
        int32_t d;
        uint32_t wire_step;
        bool bumped;
        Side side = kHost;
        uint32_t first_wire = 0;  // 0: 120 ticks after the set-up
        uint32_t stalls = 5;
        int32_t guest_ahead = 0;  // the guest's tick less the host's, as the host sees it
    } cases[] = {
        {"five stalls", kNone, 0, 5, 60, true},
        {"at the top", kNone, 0, 16, 60, false},
        {"one stall", kNone, 0, 5, 1, false},
        {"a second after an auto rise", kAutoRise, 1000, 5, 60, false},
        {"a second after an auto shed", kAutoShed, 1000, 5, 60, false},
        {"the fifth 11 s after an auto rise", kAutoRise, 7000, 5, 60, true},
        {"two of them on the first ticks", kNone, 0, 5, 60, false, kHost, 30},
        {"five of the guest's", kNone, 0, 5, 60, true, kGuest},
        {"the guest's and the host's by turns", kNone, 0, 5, 60, true, kTurns},
        {"three stalls both sides froze for", kNone, 0, 5, 60, false, kBoth, 0, 3},
        {"five stalls both sides froze for", kNone, 0, 5, 60, true, kBoth},
        {"five of the host's, 3 ticks ahead of the guest", kNone, 0, 5, 60, false, kHost, 0, 5, -3},
        {"five of the guest's, 3 ticks ahead of the host as the host sees it", kNone, 0, 5, 60, true, kGuest, 0, 5, 3},
        {"five of the host's, 3 ticks behind the guest", kNone, 0, 5, 60, true, kHost, 0, 5, 3},
        {"five of the guest's, 3 ticks behind the host", kNone, 0, 5, 60, true, kGuest, 0, 5, -3},
        {"five of the host's, a tick ahead of the guest: not yet ahead", kNone, 0, 5, 60, true, kHost, 0, 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pacer p;
        // A slow link rises from 3 to 5 after a window; a quiet one at 6 sheds a tick early.
        const int32_t start = c.before == kAutoRise ? 3 : c.before == kAutoShed ? 6 : c.d;
        const int32_t lead = c.before == kAutoRise ? -6 : 1;
        auto peer = p.run_session(start);
        uint32_t sim = 1;
        if (c.before != kNone) {
            for (; sim <= 130; ++sim, p.now += 16) {
                const QNetSessionStats s = stats(sim + uint32_t(start + lead), lead);
                qnet_sched_pre_admit(sim, sim, &s);
            }
            if (c.before == kAutoRise) p.now += 5000;
            const QNetSessionStats s = stats(sim + uint32_t(start + lead), lead);
            qnet_sched_pre_admit(sim, sim, &s);
            ASSERT_TRUE(peer->s->pending_delay);
            p.delay = peer->s->delay = peer->s->pending_delay_value;
            peer->s->pending_delay = 0;
            ASSERT_EQ(p.delay, c.d);
            p.now += c.after_ms;
        }
        // The host's look at the guest, `ahead` ticks past the host, over a link of `trip` ticks each
        // way: the guest's newest input was sent at `wire`, for that tick plus the delay, and it acks
        // the host's inputs sent a round trip ago. The host is a trip past `wire`, less the guest's lead.
        const auto look = [&](uint32_t wire, uint32_t trip, int32_t ahead) {
            const uint32_t sim = wire + trip - uint32_t(ahead);
            QNetSessionStats s = stats(wire + uint32_t(p.delay), int32_t(wire + uint32_t(p.delay) - sim));
            s.peer_ack = sim - 2 * trip + uint32_t(p.delay) + 1;
            qnet_sched_pre_admit(sim, sim, &s);
        };
        // The guest at `wire` waits (past its prediction cap of 4 from the host's inputs it holds) over
        // a link too slow for the delay, the trip making up what its lead lacks; or plays on a tick
        // later over a quick one.
        const auto guest_at = [&](uint32_t wire, bool waits) {
            look(wire, waits ? uint32_t(p.delay + 5 - c.guest_ahead) : 1, c.guest_ahead);
        };
        testing::internal::CaptureStderr();
        uint32_t host_freezes = 0, guest_freezes = 0;
        for (uint32_t i = 0; i < c.stalls; ++i) {
            const uint32_t wire = (c.first_wire ? c.first_wire : sim + 120) + i * c.wire_step;
            const bool host = c.side == kHost || c.side == kBoth || (c.side == kTurns && i % 2 == 0);
            const bool guest = c.side == kGuest || c.side == kBoth || (c.side == kTurns && i % 2 == 1);
            if (guest) {
                guest_at(wire, true);
                guest_at(wire + 1, false);
                guest_freezes++;
            }
            if (host) {
                if (!guest) look(wire - 2, 1, c.guest_ahead);
                // Where both froze, the host a tick ahead of the guest.
                const uint32_t at = guest ? wire + 1 : wire;
                const QNetSessionStats s = stats(at - 20, 0);
                qnet_sched_on_remote_miss(1, at, at, &s, 8, nullptr);
                qnet_sched_post_admit(0);
                host_freezes++;
            }
            p.now += 1000;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(err, "ziz: pcap FREEZE enter"), host_freezes) << err;
        EXPECT_EQ(count(err, "ziz: peer pcap FREEZE seen"), guest_freezes) << err;
        EXPECT_EQ(count(err, "ziz: adaptive delay bump 5 \xE2\x86\x92 6 (pcap freezes in window; P stays 4)\n"),
                  c.bumped ? 1u : 0u)
            << err;
        if (c.bumped) {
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
    // Lead 0 is predicted at once.
    const QNetSessionStats behind = stats(60, 0);
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 62, 62, &behind, 8, &reason), 0);
    EXPECT_STREQ(reason, "RUNWAY_EMPTY");
}

TEST(QNetSched, WithinThePredictionWindowEveryMissIsPredictedAtOnce) {
    struct Case {
        uint32_t tip, wire;
        const char* reason;
    };
    const Case cases[] = {
        {50, 51, "GAP1_LEGACY"},   // the next tick
        {50, 52, "RUNWAY_EMPTY"},  // deeper
        {50, 58, "RUNWAY_EMPTY"},  // as deep as prediction reaches
        {60, 52, "RUNWAY_EMPTY"},  // a hole before the newest input
        {50, 59, "pcap_freeze"},   // past it: the one wait
    };
    for (bool after_a_correction : {false, true}) {
        Pacer p;
        p.b.rtt_ms = [](void*) { return 70u; };
        qnet_sched_bind(&p.b);
        if (after_a_correction) qnet_sched_note_episode_boundary();
        for (const Case& c : cases) {
            const char* reason = nullptr;
            const QNetSessionStats s = stats(c.tip, int32_t(c.tip) - int32_t(c.wire));
            EXPECT_EQ(qnet_sched_on_remote_miss(1, c.wire, c.wire, &s, 8, &reason),
                      std::string(c.reason) == "pcap_freeze" ? 1 : 0)
                << c.wire;
            EXPECT_STREQ(reason, c.reason) << c.wire;
            qnet_sched_post_admit(0);
        }
    }
    // A grace asked for still waits for the next tick's input.
    Pacer p({"ZIZ_RB_GAP1_GRACE_MS=10"});
    const char* reason = nullptr;
    const QNetSessionStats s = stats(50, -1);
    EXPECT_EQ(qnet_sched_on_remote_miss(1, 51, 51, &s, 8, &reason), 1);
    EXPECT_STREQ(reason, "gap1_grace");
}

TEST(QNetSched, BurstsPrintEverySixteenthInvent) {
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
