#include "netplay/lockstep_pace.h"

#include <algorithm>

namespace {

constexpr uint64_t kStretchMs = 2000;
constexpr uint64_t kNoticeLoggedEveryMs = 10000;

}  // namespace

int lockstep_pace_rate(const LockstepPaceStretch& s) {
    return s.span_ms ? int(uint64_t(s.ticks) * 1000 / s.span_ms) : 0;
}

LockstepPace lockstep_pace_judge(const LockstepPaceStretch& s) {
    const int rate = lockstep_pace_rate(s);
    if (rate >= 50) return LockstepPace::steady;
    if (rate < 5) return LockstepPace::outage;
    // A computer behind the game finds the other player's input there when it asks: what waiting
    // there is comes from the polls, not from the link.
    if (s.waited_ms * 4 < s.span_ms) return LockstepPace::this_host;
    // The other side's own count settles it: a computer behind the game hardly waited, while a round
    // trip that holds the match keeps both sides waiting. Its tick lengthens the trip measured here
    // too much for the trip to tell them apart on a loaded machine.
    if (s.peer_span_ms && s.peer_span_ms * 2 >= s.span_ms)
        return s.peer_waited_ms * 4 < s.peer_span_ms ? LockstepPace::peer_host : LockstepPace::link;
    // With a peer that tells nothing: a trip per tick and this computer's own work fill about a
    // delay's worth of spans when the round trip holds the match (each trip carries that many ticks),
    // and about one when the match waits on a computer behind the game (the trip measured is what
    // that computer's tick leaves over). The line lies halfway.
    const uint64_t working_ms = s.span_ms > s.waited_ms ? s.span_ms - s.waited_ms : 0;
    if (s.delay >= 2 && s.round_trip_ms &&
        2 * (uint64_t(s.ticks) * s.round_trip_ms + working_ms) <= uint64_t(s.delay + 1) * s.span_ms)
        return LockstepPace::peer_host;
    return LockstepPace::link;
}

int lockstep_pace_needed_delay(int delay, int rate) {
    return std::min(20, (delay * 60 + rate - 1) / std::max(rate, 1) + 1);
}

void lockstep_pace_reset(LockstepPaceWatch* w) { *w = LockstepPaceWatch{}; }

void lockstep_pace_pause(LockstepPaceWatch* w) { w->started = false; }

namespace {

void start_stretch(LockstepPaceWatch* w, const LockstepPaceSample& now) {
    w->start_ms = now.now_ms;
    w->start_tick = now.tick;
    w->start_waited_ms = now.waited_ms;
    w->start_peer_told = now.peer_told;
    w->start_peer_clock_ms = now.peer_clock_ms;
    w->start_peer_waited_ms = now.peer_waited_ms;
}

}  // namespace

bool lockstep_pace_step(LockstepPaceWatch* w, const LockstepPaceSample& now, bool delay_auto,
                        bool (*request_delay)(int delay), LockstepPaceTold* told) {
    if (!w->started || now.tick < w->start_tick || now.waited_ms < w->start_waited_ms) {
        w->started = true;
        start_stretch(w, now);
        return false;
    }
    if (now.now_ms - w->start_ms < kStretchMs) return false;
    LockstepPaceStretch s{now.tick - w->start_tick, now.now_ms - w->start_ms, now.waited_ms - w->start_waited_ms,
                          now.delay, now.round_trip_ms};
    if (w->start_peer_told && now.peer_told) {
        const uint32_t span = now.peer_clock_ms - w->start_peer_clock_ms;
        // A clock that ran back or for more than twice the stretch is another session's, not a count.
        if (span <= 2 * s.span_ms) {
            s.peer_span_ms = span;
            s.peer_waited_ms = std::min<uint64_t>(span, uint32_t(now.peer_waited_ms - w->start_peer_waited_ms));
        }
    }
    start_stretch(w, now);
    *told = LockstepPaceTold{};
    told->pace = lockstep_pace_judge(s);
    told->rate = lockstep_pace_rate(s);
    told->delay = now.delay;
    const auto in_a_row = [&](int& count, LockstepPace pace) {
        count = told->pace == pace ? count + 1 : 0;
        return count >= 2;
    };
    const bool link = in_a_row(w->link_stretches, LockstepPace::link);
    if (in_a_row(w->this_host_stretches, LockstepPace::this_host) && !w->this_host_said)
        told->this_host_line = w->this_host_said = true;
    if (in_a_row(w->peer_host_stretches, LockstepPace::peer_host) && !w->peer_host_said)
        told->peer_host_line = w->peer_host_said = true;
    if (!link) return true;
    const int needed = lockstep_pace_needed_delay(now.delay, told->rate);
    if (delay_auto && needed > now.delay && request_delay && request_delay(needed)) {
        told->raised_to = needed;
        w->link_stretches = 0;
        return true;
    }
    // The notice stays up while the match runs slowly; the log hears of it every 10 s.
    told->notice = true;
    if (!w->notice_logged || now.now_ms - w->notice_logged_ms >= kNoticeLoggedEveryMs) {
        w->notice_logged = true;
        w->notice_logged_ms = now.now_ms;
        told->notice_logged = true;
    }
    return true;
}
