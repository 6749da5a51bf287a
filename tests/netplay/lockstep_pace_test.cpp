#include "netplay/lockstep_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// A delay-sync match on a fake clock. Each tick takes the longest of the display's period, this
// computer's work, the other's, and the share of the round trip a tick of the delay leaves; what
// this computer does not spend on its own work it waits in the admission, and so does the other. The
// round trip the link measures is the link's, or, waiting on the other computer, that computer's tick
// (its answers leave once a tick).
struct FakeMatch {
    double host_work_ms, peer_work_ms, round_trip_ms;
    int delay;
    // Every `outage_every_ms` of play the link is quiet for `outage_ms`.
    double outage_every_ms = 0, outage_ms = 0;
    // The other side tells its clock and waits (a build that tells nothing does not).
    bool peer_tells = false;
    // The trip measured when a loaded machine lengthens it past the other computer's tick; 0: as above.
    double trip_seen_ms = 0;
};

struct Outcome {
    int stretches = 0, notices = 0, logged = 0, this_host_lines = 0, peer_host_lines = 0;
    int raised_to = 0, raises = 0;
};

int s_asked = 0;
bool take_delay(int delay) {
    s_asked = delay;
    return true;
}

bool refuse_delay(int) { return false; }

Outcome play(FakeMatch m, bool delay_auto, double seconds, bool paused = false) {
    LockstepPaceWatch w;
    lockstep_pace_reset(&w);
    Outcome o;
    double now = 1000, waited = 0, peer_waited = 0, next_outage = m.outage_every_ms;
    for (uint32_t tick = 0; now < 1000 + seconds * 1000; ++tick) {
        const double link = m.round_trip_ms / m.delay;
        const double tick_ms = std::max({1000.0 / 60, m.host_work_ms, m.peer_work_ms, link});
        double wait = tick_ms > 1000.0 / 60 ? tick_ms - m.host_work_ms : 0;
        double peer_wait = tick_ms > 1000.0 / 60 ? tick_ms - std::min(m.peer_work_ms, tick_ms) : 0;
        if (m.outage_every_ms && now - 1000 >= next_outage) {
            wait += m.outage_ms;
            peer_wait += m.outage_ms;
            next_outage += m.outage_every_ms + m.outage_ms;
        }
        now += m.host_work_ms + wait + (tick_ms > 1000.0 / 60 ? 0 : 1000.0 / 60 - m.host_work_ms);
        waited += wait;
        peer_waited += peer_wait;
        const bool peer_bound = m.peer_work_ms > std::max(m.host_work_ms, link);
        const double measured = m.trip_seen_ms ? m.trip_seen_ms
                                : peer_bound   ? m.peer_work_ms - m.host_work_ms
                                               : m.round_trip_ms;
        if (paused) lockstep_pace_pause(&w);
        LockstepPaceTold told{};
        s_asked = 0;
        LockstepPaceSample sample{uint64_t(now), tick, uint64_t(waited), m.delay, uint32_t(measured)};
        // The other side's clock reads another time of day, and wraps in the match.
        sample.peer_told = m.peer_tells;
        sample.peer_clock_ms = uint32_t(now) + 0xFFFFF000u;
        sample.peer_waited_ms = uint32_t(peer_waited);
        if (!lockstep_pace_step(&w, sample, delay_auto, take_delay, &told)) continue;
        ++o.stretches;
        o.notices += told.notice;
        o.logged += told.notice_logged;
        o.this_host_lines += told.this_host_line;
        o.peer_host_lines += told.peer_host_line;
        if (told.raised_to) {
            EXPECT_EQ(told.raised_to, s_asked);
            ++o.raises;
            o.raised_to = told.raised_to;
            m.delay = told.raised_to;
        }
    }
    return o;
}

// What 12 s of play tell, by what holds the match.
TEST(LockstepPace, TheCauseOfASlowMatchIsToldAndOnlyTheLinkRaisesTheDelay) {
    struct Case {
        const char* name;
        FakeMatch match;
        bool delay_auto;
        bool paused;
        int raised_to, notices_at_least, this_host_lines, peer_host_lines;
    };
    const Case cases[] = {
        // 2 ticks per 60 ms trip: 33 ticks/s, raised once to what the trip needs, then full speed.
        {"fast host, slow link, auto", {3, 3, 60, 2}, true, false, 5, 0, 0, 0},
        {"fast host, slow link, fixed", {3, 3, 60, 2}, false, false, 0, 4, 0, 0},
        // This computer needs 30 ms a tick and finds the other's input waiting.
        {"slow host, fast link", {30, 3, 1, 2}, true, false, 0, 0, 1, 0},
        {"slow host, fast link, fixed", {30, 3, 1, 2}, false, false, 0, 0, 1, 0},
        // The other computer needs 30 ms a tick: this one waits, on a trip of about a tick.
        {"slow peer, fast link", {3, 30, 1, 2}, true, false, 0, 0, 0, 1},
        // Both computers loaded, the other one more, at a higher delay.
        {"slow peer, loaded host, delay 4", {20, 90, 1, 4}, true, false, 0, 0, 0, 1},
        // A loaded computer on a slow link still gains from the raise: the trip holds it below its own pace.
        {"loaded host, slow link", {18, 3, 90, 2}, true, false, 7, 0, 0, 0},
        // Quiet for 5 s after every tenth of a second of play: a wait for the other player, neither
        // slow cause.
        {"outages", {3, 3, 1, 2, 100, 5000}, true, false, 0, 0, 0, 0},
        // A loaded machine lengthens the trip a slow other computer answers in to what a slow link
        // shows: told that it hardly waited, this side keeps the delay; a peer that tells nothing is
        // taken for the link until the raised delay leaves the trip too short to hold the match.
        {"slow peer that tells, trip as a slow link's", {3, 30, 1, 2, 0, 0, true, 60}, true, false, 0, 0, 0, 1},
        {"slow peer that tells, trip as a slow link's, fixed", {3, 30, 1, 2, 0, 0, true, 60}, false, false, 0, 0, 0, 1},
        {"slow peer telling nothing, trip as a slow link's", {3, 30, 1, 2, 0, 0, false, 60}, true, false, 5, 0, 0, 1},
        {"slow peer that tells, loaded host, delay 4", {20, 90, 1, 4, 0, 0, true, 400}, true, false, 0, 0, 0, 1},
        // Told that the other side waits as long as this one, the link holds both: raised as without.
        {"fast peer that tells, slow link", {3, 3, 60, 2, 0, 0, true}, true, false, 5, 0, 0, 0},
        {"fast peer that tells, slow link, fixed", {3, 3, 60, 2, 0, 0, true}, false, false, 0, 4, 0, 0},
        {"loaded peer that tells, slow link", {3, 18, 90, 2, 0, 0, true}, true, false, 7, 0, 0, 0},
        // This computer's own slowness is judged before what the other tells.
        {"slow host, peer tells", {30, 3, 1, 2, 0, 0, true}, true, false, 0, 0, 1, 0},
        // Play that is not judged (rollback, a load) tells nothing, however slowly it runs.
        {"paused", {3, 3, 60, 2}, true, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = play(c.match, c.delay_auto, 12, c.paused);
        EXPECT_EQ(o.raised_to, c.raised_to);
        EXPECT_LE(o.raises, 1);
        if (c.notices_at_least) {
            EXPECT_GE(o.notices, c.notices_at_least);
            EXPECT_EQ(o.logged, 1);  // every 10 s
        } else {
            EXPECT_EQ(o.notices, 0);
        }
        EXPECT_EQ(o.this_host_lines, c.this_host_lines);
        EXPECT_EQ(o.peer_host_lines, c.peer_host_lines);
        if (c.paused) {
            EXPECT_EQ(o.stretches, 0);
        }
    }
}

// A delay the host could not raise (the guest's side, or 20 already) leaves the notice up instead.
TEST(LockstepPace, ARefusedRaiseShowsTheNotice) {
    LockstepPaceWatch w;
    lockstep_pace_reset(&w);
    LockstepPaceTold told{};
    int told_stretches = 0, notices = 0;
    for (uint32_t tick = 0; tick <= 210; ++tick) {
        const LockstepPaceSample s{1000 + uint64_t(tick) * 30, tick, uint64_t(tick) * 27, 2, 60};
        if (!lockstep_pace_step(&w, s, true, refuse_delay, &told)) continue;
        ++told_stretches;
        notices += told.notice;
        EXPECT_EQ(told.raised_to, 0);
        EXPECT_EQ(told.pace, LockstepPace::link);
        EXPECT_EQ(told.rate, 33);
    }
    EXPECT_EQ(told_stretches, 3);
    EXPECT_EQ(notices, 2);
}

}  // namespace
