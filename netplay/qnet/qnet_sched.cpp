// The pacer's admission side: binding, delay sync, pre- and post-admission, time sync, auto delay,
// scorecard.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_sched_internal.h"
#include "netplay/qnet/qnet_session.h"

namespace qnet_sched {

// A copy of the caller's binding; the accessors below give a neutral value when a pointer or
// callback in it is missing.
QNetSchedBinding g_bind;
int g_bound;
State g;
// Unlike g, which each bind clears, this outlives sessions: it keeps the switches, the log timers
// and auto delay's history until qnet_sched_forget_process_state.
Process g_proc;

uint32_t now() { return g_bind.now_ms ? g_bind.now_ms(g_bind.user) : 0; }
// Zero in a time field means "not set", so a clock reading of 0 is stored as 1.
uint32_t stamp(uint32_t t) { return t ? t : 1; }
int32_t delay() { return g_bind.delay ? *g_bind.delay : 0; }
int32_t pred_cap() { return g_bind.pred_cap ? *g_bind.pred_cap : 0; }
// Unbound gives -1, because 0 is the slot that proposes delay changes.
int32_t local_slot() { return g_bind.local_slot ? *g_bind.local_slot : -1; }
QNetSession* session() { return g_bind.session_ref ? *g_bind.session_ref : nullptr; }
uint32_t rtt_raw() { return g_bind.rtt_ms ? g_bind.rtt_ms(g_bind.user) : 0; }
bool has_rtt() { return g_bind.rtt_ms != nullptr; }
bool cb_bool(bool (*fn)(void*)) { return fn && fn(g_bind.user); }

void log(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "ziz: %s", text);
    std::fflush(stderr);
}

void set_tag(const char* text) { qnet_sched_set_admit_stall(text); }

namespace {

// The first name wins, and a variable set to an empty text counts as unset.
const char* env_pair(const char* first, const char* second) {
    const char* v = std::getenv(first);
    if (v && *v) return v;
    v = std::getenv(second);
    return v && *v ? v : nullptr;
}

// atoi decides, so a text without a leading number, such as "yes", reads as 0 and turns the switch
// off.
int env_flag(const char* first, const char* second, int fallback) {
    const char* v = env_pair(first, second);
    return v ? (std::atoi(v) != 0) : fallback;
}

}  // namespace

// The environment is read once; later changes to it go unseen until the process state is
// forgotten.
void read_switches() {
    if (g_proc.switches_read) return;
    g_proc.switches_read = 1;
    g_proc.real_delay = !env_flag("ZIZ_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", 0);
    if (g_proc.real_delay)
        log("consumption REAL-DELAY (\xC2\xA7" "44: guest tick T plays wire T; local sample stored at T+D \xE2\x80\x94 D "
            "is a real cushion; ZIZ_RB_ZERO_DELAY=1 restores legacy)\n");
    else
        log("consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit \xE2\x80\x94 no "
            "cushion, permanent pred_depth 1)\n");
    g_proc.timesync = env_flag("ZIZ_RB_TIMESYNC", "PSX_RB_TIMESYNC", 1);
    g_proc.auto_delay = env_flag("ZIZ_RB_AUTO_DELAY", "PSX_RB_AUTO_DELAY", 1);
    if (g_proc.auto_delay)
        log("auto delay ON (\xC2\xA7" "57: D provisioned from arrival misses/lateness, host-proposed; "
            "ZIZ_RB_AUTO_DELAY=0 off)\n");
    const char* diag = env_pair("ZIZ_CROSS_OS_PACING_DIAG", "PSX_NETPLAY_CROSS_OS_PACING_DIAG");
    g_proc.cross_os = diag && !std::strcmp(diag, "1");
    g_proc.adapt_delay = env_flag("ZIZ_RB_ADAPT_DELAY", "PSX_RB_ADAPT_DELAY", 1);
    const char* floor = env_pair("ZIZ_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS");
    g_proc.grace_floor = floor ? std::clamp(std::atoi(floor), 0, 200) : 8;
    g_proc.gap1_on = env_flag("ZIZ_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", 1);
    const char* cap = env_pair("ZIZ_RB_GAP1_GRACE_MS", "PSX_RB_GAP1_GRACE_MS");
    // -1 marks a cap that was not given, which a configured 0 must stay distinct from.
    g_proc.gap1_cap = cap ? std::clamp(std::atoi(cap), 0, 40) : -1;
    // -1 means no target has been judged yet; auto_delay_step tests for it before it compares a
    // shed with an earlier one.
    g_proc.auto_last_target = -1;
}

namespace {

// Puts a floor under the reported round trip for the runway line: D=4 gives 17, D=6 gives 25 held
// to 24, and a D of zero or less gives 17.
uint32_t effective_rtt() {
    const int32_t d = delay();
    const uint32_t raw = rtt_raw();
    if (d > 0) return std::max<uint32_t>(uint32_t(std::clamp(17 * d / 4, 8, 24)), raw);
    return std::max<uint32_t>(raw, 17);
}

// The session counters keep running, so their present values are saved as baselines and the
// scorecard prints differences. The minima and maxima start at opposite ends so that the first
// sample replaces them.
void scorecard_reset(uint32_t t) {
    g.sc_started = 1;
    g.sc_start_ms = t;
    g.sc_episodes = g_bind.episode_count ? g_bind.episode_count(g_bind.user) : 0;
    g.sc_replay_total = g_bind.replay_ticks_total ? g_bind.replay_ticks_total(g_bind.user) : 0;
    g.sc_gap1 = g.invent_gap1;
    g.sc_tip_stale = g.invent_tip_stale;
    g.sc_lead_min = INT32_MAX;
    g.sc_lead_max = INT32_MIN;
    g.sc_lead_sum = 0;
    g.sc_lead_n = 0;
    g.sc_slack_min = UINT32_MAX;
    g.sc_slack_max = 0;
    g.sc_slack_sum = 0;
    g.sc_slack_n = 0;
    g.sc_misses = 0;
}

// Prints at most once a second, and just with the diagnostic switch on. The d_ values are what was
// added since the previous line, not session totals.
void cross_os_line(uint32_t t, uint32_t sim, const QNetSessionStats* st) {
    if (!g_proc.cross_os || (g_proc.cross_os_ms && t - g_proc.cross_os_ms < 1000)) return;
    g_proc.cross_os_ms = stamp(t);
    const uint32_t c[8] = {g.invent_gap1, g.invent_gap2, g.invent_gap3p, g.gap1_grace,
                           g.invent_tip_stale, g.invent_runway_empty, g.cushion_wait, 0};
    uint32_t d[8];
    for (int i = 0; i < 7; ++i) {
        d[i] = c[i] - g_proc.prev[i];
        g_proc.prev[i] = c[i];
    }
    const uint32_t d_debt = uint32_t(g.debt_added - g_proc.prev_debt_added);
    g_proc.prev_debt_added = g.debt_added;
    log("cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u debt_ms=%u "
        "d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u cushion_wait=%u stall=%s "
        "freeze=%d\n",
        "linux", local_slot(), sim, st->remote_tip, st->remote_lead, delay(), pred_cap(), g.tip_ema_ms,
        g.tip_seen ? t - g.tip_last_ms : 0u, g.ts_debt_ms, d_debt, d[0], d[1], d[2], d[3], d[4], d[5], d[6],
        g.stall_tag[0] ? g.stall_tag : "-", g.pcap_frozen);
}

void arrival_window_reset() {
    std::memset(g.arr_lead_counts, 0, sizeof g.arr_lead_counts);
    g.arr_ticks = g.arr_misses = g.late_count = g.late_sum = g.late_max = 0;
    g.arr_lead_sum = 0;
    g.arr_lead_min = INT32_MAX;
}

// Judges the window of arrival leads about every five seconds and clears it. Both sides update
// their transit estimate from it, but just slot 0 goes on to propose a delay, which the session
// then has to accept.
void auto_delay_step(uint32_t t) {
    if (!g_proc.auto_delay || !session() || !g_proc.real_delay) return;
    const bool early =
        !g.auto_judged && qnet_sched_auto_delay_early(g.arr_ticks, g.arr_misses, g.arr_lead_min,
                                                      qnet_sched_low_lead(g.arr_lead_counts, g.arr_ticks), delay());
    // The first call of the process passes as well; with few ticks counted it ends at the 120-tick
    // test, having started the five-second clock.
    if (g_proc.auto_evaluated && t - g_proc.auto_eval_ms < 5000 && !early) return;
    g_proc.auto_evaluated = 1;
    // Copied out first, because the reset below clears the window even when the judgement is then
    // given up.
    const uint32_t n = g.arr_ticks, m = g.arr_misses, late_n = g.late_count, late_sum = g.late_sum,
                   late_max = g.late_max;
    const int64_t lead_sum = g.arr_lead_sum;
    const int32_t lead_min = g.arr_lead_min;
    const int32_t lead_low = qnet_sched_low_lead(g.arr_lead_counts, n);
    arrival_window_reset();
    g_proc.auto_eval_ms = stamp(t);
    // Leads gathered up to a media stretch are thrown away with the window instead of being
    // judged.
    if (cb_bool(g_bind.media_active)) return;
    // Too few ticks to judge by; the streak is broken too, so that two agreeing windows must
    // follow one another.
    if (n < 120) {
        g_proc.auto_streak = 0;
        return;
    }
    g.auto_judged = 1;
    const int32_t d = delay();
    // Sixteenths of a tick. An input sent D ahead that arrives with lead L spent about D - 1 - L
    // ticks travelling: with D=4 and an average lead of 1 this is 48 - 16 = 32, or two ticks. The
    // limit of 192 is twelve ticks.
    const int32_t sample = std::clamp<int32_t>(int32_t((d - 1) * 16 - lead_sum * 16 / int64_t(n)), 0, 192);
    // The first sample is taken whole, then each new one weighs an eighth: 32 against an estimate
    // of 40 gives (32 + 280) / 8 = 39.
    g.transit_x16 = g.transit_set ? uint32_t((sample + 7 * int32_t(g.transit_x16)) / 8) : uint32_t(sample);
    g.transit_set = 1;
    if (local_slot() != 0) return;
    const uint32_t rate = m * 1000 / n;
    const int32_t next = qnet_sched_auto_delay_target(n, lead_min, lead_low, m, d, pred_cap(), g_bind.relayed);
    if (next == d) {
        g_proc.auto_streak = 0;
        g_proc.auto_last_target = d;
        return;
    }
    const bool changed_before = g_proc.auto_change_ms != 0;
    int32_t want = next;
    // A raise goes out at once if the process has made no change yet. After that the same target
    // must come up in two judged windows running, so one bad window does not add delay.
    if (want > d) {
        if (!changed_before || want != g_proc.auto_last_target) {
            const bool wait = changed_before;
            g_proc.auto_last_target = want;
            g_proc.auto_streak = 1;
            if (wait) return;
        } else if (++g_proc.auto_streak < 2) {
            return;
        }
    } else {
        const int needed = changed_before ? 2 : 1;
        // When the previous target was a shed too, the milder of the two is kept: at D=6, a 3
        // followed by a 4 asks for 4. Differing sheds therefore still count as agreement, which
        // differing raises do not.
        if (g_proc.auto_last_target >= 0 && g_proc.auto_last_target < d) {
            want = std::max(want, g_proc.auto_last_target);
            g_proc.auto_last_target = want;
            g_proc.auto_streak++;
        } else if (want == g_proc.auto_last_target) {
            g_proc.auto_streak++;
        } else {
            g_proc.auto_last_target = want;
            g_proc.auto_streak = 1;
        }
        if (g_proc.auto_streak < needed) return;
        // After a first change, shedding also waits for 30 seconds since the last change and since
        // the last freeze. The streak is kept meanwhile, so the shed can go out at the first
        // window after that.
        if (changed_before && t - g_proc.auto_change_ms < 30000) return;
        if (g.pcap_last_freeze_ms && t - g.pcap_last_freeze_ms < 30000) return;
    }
    // A refused request records nothing, so no waiting time starts and a later window can ask
    // again.
    if (!qnet_session_request_delay_change(session(), want)) return;
    g_proc.auto_change_ms = stamp(t);
    g.delay_change_ms = stamp(t);
    g_proc.auto_streak = 0;
    log("auto delay %d \xE2\x86\x92 %d (arrival: miss=%u/%u (%u\xE2\x80\xB0) late avg=%ums max=%ums n=%u lead_avg=%.2f "
        "lead_min=%d lead_low=%d transit_est=%.2f ticks)\n",
        d, want, m, n, rate, late_n ? late_sum / late_n : 0u, late_max, late_n, double(lead_sum) / n, lead_min,
        lead_low, g.transit_x16 / 16.0);
}

// The guest's view of the link, from what it sent last: its newest input is its tick plus the delay,
// and its ack the first of ours it lacks. Past the prediction cap from that, it waits, as the host
// does at its own freezes.
void peer_freeze_step(uint32_t t, uint32_t remote_tip, uint32_t peer_ack) {
    // Runs on slot 0 alone, and not before the peer has acknowledged something, since without an
    // ack there is nothing to measure its prediction from.
    if (local_slot() != 0 || !peer_ack || !session()) return;
    const int64_t peer_wire = int64_t(remote_tip) - delay();
    // With tip 110 and D=4 the peer is at 106. If its ack is 98 it holds our inputs up to 97, and
    // with a cap of 8 it may run to 105, so 106 counts as frozen.
    const bool frozen = peer_wire > int64_t(peer_ack) - 1 + std::clamp(pred_cap(), 2, 16);
    // Counted on entry to the freeze, so messages that repeat the same state do not count it
    // again.
    if (frozen && !g.peer_frozen) {
        log("peer pcap FREEZE seen wire=%lld acked=%u D=%d\n", static_cast<long long>(peer_wire), peer_ack - 1,
            delay());
        count_freeze_for_bump(uint32_t(peer_wire), t, false);
    }
    g.peer_frozen = frozen ? 1 : 0;
}

void scorecard_step(uint32_t t, bool new_tick, uint32_t wire, const QNetSessionStats* st) {
    if (!g.sc_started) scorecard_reset(t);
    // Admission may be tried several times for one tick; sampling on a new tick keeps a waiting
    // tick from weighing more.
    if (new_tick) {
        const int32_t lead = st->remote_lead;
        g.sc_lead_min = std::min(g.sc_lead_min, lead);
        g.sc_lead_max = std::max(g.sc_lead_max, lead);
        g.sc_lead_sum += lead;
        g.sc_lead_n++;
        for (int seat = 0; seat < 8 && session(); ++seat) {
            const int64_t age = qnet_session_remote_arrival_age_ms(session(), seat, wire);
            // A negative age is no measurement, and cast to unsigned it would become a huge
            // maximum.
            if (age < 0) continue;
            const uint32_t a = uint32_t(age);
            g.sc_slack_min = std::min(g.sc_slack_min, a);
            g.sc_slack_max = std::max(g.sc_slack_max, a);
            g.sc_slack_sum += a;
            g.sc_slack_n++;
        }
    }
    if (t - g.sc_start_ms < 30000) return;
    // Both counters are running totals, so the baselines are taken off; with no episodes the
    // average depth prints as 0 rather than dividing by zero.
    const uint32_t eps = (g_bind.episode_count ? g_bind.episode_count(g_bind.user) : 0) - g.sc_episodes;
    const uint64_t replay = (g_bind.replay_ticks_total ? g_bind.replay_ticks_total(g_bind.user) : 0) - g.sc_replay_total;
    log("scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d max=%d "
        "slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d\n",
        (t - g.sc_start_ms) / 1000.0, eps, eps ? double(replay) / eps : 0.0, g.invent_gap1 - g.sc_gap1,
        g.invent_tip_stale - g.sc_tip_stale, g.sc_misses, g.sc_lead_n ? double(g.sc_lead_sum) / g.sc_lead_n : 0.0,
        g.sc_lead_n ? g.sc_lead_min : 0, g.sc_lead_n ? g.sc_lead_max : 0,
        g.sc_slack_n ? double(g.sc_slack_sum) / g.sc_slack_n : 0.0, g.sc_slack_n ? g.sc_slack_min : 0u,
        g.sc_slack_max, g.sc_slack_n, g.transit_set ? g.transit_x16 / 16.0 : -1.0, delay());
    scorecard_reset(t);
}

}  // namespace

void maybe_log_counters(uint32_t t) {
    // The first call after a reset prints at once. The values are session totals, except for the
    // current settings and estimates among them.
    if (g.counter_line_ms && t - g.counter_line_ms < 5000) return;
    g.counter_line_ms = stamp(t);
    log("admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
        "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
        "pcap_enters=%u freeze=%d D=%d P=%d mispredict=%u note_late=%u suppressed_rb=%u suppressed_off=%u "
        "debt_ms=%u debt_added=%u\n",
        g.invent_gap1, g.invent_gap2, g.invent_gap3p, g.gap1_grace, g.gap1_case_a, g.gap1_case_b, g.tip_ema_ms,
        g.invent_runway_empty, g.invent_tip_stale, g.invent_gap1_legacy, g.cushion_wait, g.pcap_stalls,
        g.pcap_enters, g.pcap_frozen, delay(), pred_cap(), g.mispredicts, g.notes_applied,
        g.suppressed_rb, g.suppressed_off, g.ts_debt_ms, g.debt_added);
}

}  // namespace qnet_sched

using namespace qnet_sched;

// Finds the lowest lead that more than a twentieth of the ticks were at or below; index i stands
// for lead i - 31. Of 100 ticks, five at -2 and the rest at 1 give 1, because 5 * 20 does not
// exceed 100, while six at -2 give -2. An empty window gives 31.
int32_t qnet_sched_low_lead(const uint32_t* counts, uint32_t ticks) {
    uint32_t below = 0;
    for (int32_t i = 0; i < 63; ++i) {
        below += counts[i];
        if (below * 20 > ticks) return i - 31;
    }
    return 31;
}

int32_t qnet_sched_auto_delay_target(uint32_t ticks, int32_t lead_min, int32_t lead_low, uint32_t misses, int32_t d,
                                     int32_t pred_cap, uint32_t relayed) {
    // Rollback predicts what is late, so the delay only has to keep the other player's inputs within the
    // ticks a prediction may run ahead of them: the rest of the trip is replayed. Inputs that always came
    // before their tick shed the delay they did not need; so does a low lead above a tick, less that tick,
    // since one stall of a busy machine a window must not hold a delay for good, and the tick kept lies
    // between it and a rise. Below rollback's floor a link must stay fast: inputs more than a tick late
    // bring the delay back towards the floor, since there a slow link has nearly every tick predicted. At
    // the floor and above, inputs trailing further than prediction reaches get the ticks missing.
    // A rare input just on its tick among inputs a tick early is no reason to keep that tick: shed, it
    // comes a tick late and is predicted.
    const int32_t reach = std::max(pred_cap, 1);
    // With no misses, a lowest lead of 0 and a low lead of 1 shed one tick, while a lowest lead of
    // 3 sheds three.
    int32_t shed = ticks && misses == 0 && lead_min >= 0 ? std::max(lead_min, std::min(lead_low, 1)) : 0;
    // This path ignores misses and the single worst lead: with a worst of -5 but a low lead of 3,
    // two ticks are still shed.
    if (ticks && lead_low > 1) shed = std::max(shed, lead_low - 1);
    // A shed goes first, so the raises below are reached just when nothing can be spared. With a
    // reach of 8 and a low lead of -11, a delay at or above the floor grows by 3.
    int32_t target = d;
    if (shed > 0)
        target = d - shed;
    else if (d < kQNetRollbackDelayFloor && lead_low < -1)
        target = std::min(d + (-1 - lead_low), kQNetRollbackDelayFloor);
    else if (lead_low < -reach)
        target = d + (-reach - lead_low);
    // Over a relay a shed stops at 6, and a delay already below 6 is not lowered further;
    // otherwise it may go down to 1. No result exceeds 16.
    return std::clamp(target, relayed ? std::min(d, 6) : 1, 16);
}

// These conditions make the shed at least one tick, so judging a window early can lower the delay
// or leave it, but not raise it.
bool qnet_sched_auto_delay_early(uint32_t ticks, uint32_t misses, int32_t lead_min, int32_t lead_low, int32_t d) {
    return ticks >= kQNetAutoDelayEarlyTicks && misses == 0 && lead_min >= 0 && lead_low > 0 && d > 1;
}

// Compares the two sides' ticks in sixteenths; negative means this side is ahead. With sim 100,
// D=2, tip 99, ack 97 and age 0, the tip looks three ticks behind (-48), but the round trip is 100
// - 97 + 2 + 1 = 6 ticks and half of it gives 48 back, so the sides are level.
int32_t qnet_sched_skew_x16(uint32_t sim, uint32_t remote_tip, uint32_t peer_ack, int32_t delay, uint32_t age_ms,
                            uint32_t tick_ms) {
    // Without an ack the trip cannot be told from a real skew, so the sides count as level.
    if (!peer_ack) return 0;
    const int64_t round_trip = int64_t(sim) - int64_t(peer_ack) + delay + 1;
    // Both came with the peer's newest message: its age is in the tip's trip, and half of it in the
    // round trip.
    const int64_t age_x16 = tick_ms ? int64_t(age_ms) * 16 / tick_ms : 0;
    const int64_t skew = 16 * (int64_t(remote_tip) - int64_t(sim) - delay) + 8 * std::max<int64_t>(round_trip, 0) +
                         age_x16 / 2;
    return int32_t(std::clamp<int64_t>(skew, -16 * 64, 16 * 64));
}

int32_t qnet_sched_smoothed_skew_x16() { return g.skew_ema_set ? g.skew_ema_x16 : 0; }

// Entering and leaving use different thresholds, so a skew that hovers near one of them does not
// switch the pacing back and forth.
bool qnet_sched_still_ahead(bool ahead, int32_t skew_x16) {
    return skew_x16 < (ahead ? kQNetAheadLeaveSkewX16 : kQNetAheadEnterSkewX16);
}

// Gives 2 when far ahead, 1 when ahead and 0 otherwise; qnet_sched_pace_step takes these same
// levels.
int qnet_sched_ahead_of_peer() { return g.ahead ? (g.skew_ema_x16 <= kQNetFarAheadSkewX16 ? 2 : 1) : 0; }

// Works out when this tick may be released, the deadline of the next one and the time still owed
// to the peer. The caller passes the deadline and the owed time back in on the next call.
QNetPaceStep qnet_sched_pace_step(int64_t now, int64_t deadline, int64_t last_release, int64_t period, int ahead,
                                  int64_t ticks_moved, int64_t owed) {
    // The schedule is one of ticks: a correction or a realign that took the game back left its ticks to
    // play again, and they are behind it (further than the lag kept, the lag is given up below).
    // Zero means not started; a shift that lands on it leaves the schedule running.
    const bool started = deadline != 0 && period > 0;
    // A normal advance of one tick changes nothing. With a period of 16 and the game taken back
    // two ticks, the deadline moves by -3 * 16 = -48, so the replayed ticks count as late.
    if (started) deadline += (ticks_moved - 1) * period;
    // Too far off in either direction, the schedule starts afresh from now, so a long pause is not
    // followed by a rush of ticks.
    if (!started || now - deadline > kQNetPaceMaxLagPeriods * period ||
        deadline - now > kQNetPaceMaxLagPeriods * period)
        return QNetPaceStep{now, now + period, 0};
    // Keeping the debt below one period means that a single step gives up no more than one whole
    // period.
    owed = std::clamp<int64_t>(owed, 0, period - 1);
    if (ahead >= 2 || (ahead && now <= deadline)) {
        // An eighth of a period given up each tick, a whole period once owed; far ahead, the lag too:
        // it is the peer's (the freezes at the end of prediction).
        owed += period / 8;
        // Taking the later of the two drops any lag, because the next deadline is counted from
        // this release. With a period of 16, 2 are owed per tick, so starting from nothing the
        // eighth tick waits 16 longer.
        int64_t release = std::max(deadline, now);
        if (owed >= period) {
            release += period;
            owed -= period;
        }
        return QNetPaceStep{release, release + period, owed};
    }
    if (now <= deadline) return QNetPaceStep{deadline, deadline + period, owed};
    // Behind schedule; a little ahead of the peer the ticks keep the period and the lag waits for it.
    const int64_t spacing = ahead ? period : period / kQNetPaceBurst;
    // The next deadline still follows the old one, so the lag stays on the books and is worked off
    // in ticks spaced at least this far from the last release.
    return QNetPaceStep{std::max(now, last_release + spacing), deadline + period, owed};
}

// Leads are folded in with min and max, so the extremes have to start beyond any real value. The
// scorecard seeds its own on first use.
void qnet_sched_reset_session() {
    g = State{};
    g.arr_lead_min = INT32_MAX;
    g.lead_min = INT32_MAX;
    g.lead_max = INT32_MIN;
}

// The binding is copied, so the caller's struct may go away, but the variables its pointers name
// are read on use and must stay alive while bound. Any session state is lost, even when the same
// binding is given again.
void qnet_sched_bind(const QNetSchedBinding* binding) {
    qnet_sched_reset_session();
    g_bind = binding ? *binding : QNetSchedBinding{};
    g_bound = binding != nullptr;
}

void qnet_sched_forget_process_state() {
    g_proc = Process{};
    qnet_sched_bind(nullptr);
}

int qnet_sched_auto_delay_enabled() {
    read_switches();
    return g_proc.auto_delay;
}

int qnet_sched_real_delay_enabled() {
    read_switches();
    return g_proc.real_delay;
}

// With a real delay the sample was stored ahead, so tick and wire number agree. In the other mode
// tick 100 at D=3 plays wire 103, and the shift stops at 255.
uint32_t qnet_sched_wire_for_sim(uint32_t sim) {
    if (qnet_sched_real_delay_enabled()) return sim;
    if (!g_bind.delay || *g_bind.delay < 0) return sim;
    return sim + uint32_t(std::min(*g_bind.delay, 255));
}

// Writes the session's agreed delay into the bound variable, from which delay() then reads it.
void qnet_sched_sync_delay_from_session() {
    QNetSession* s = session();
    if (!s || !g_bind.delay) return;
    uint32_t c = uint8_t(qnet_session_committed_delay(s));
    // Zero means there is no committed delay to take, so the local value stands.
    if (c < 1) return;
    if (int32_t(c) != *g_bind.delay) {
        log("delay committed %d \xE2\x86\x92 %u (session)\n", *g_bind.delay, c);
        *g_bind.delay = int32_t(c);
    }
}

// Returns 1 to hold this tick, after which the caller asks again, and 0 to go on. Tip arrivals and
// the peer's freeze are tracked before any hold, so they stay current while waiting; lead
// statistics, debt and auto delay run just when no hold applies.
int qnet_sched_pre_admit(uint32_t sim, uint32_t wire, const QNetSessionStats* stats) {
    if (!stats) return 0;
    read_switches();
    const uint32_t t = now();
    const uint32_t tip = stats->remote_tip;
    const int32_t lead = stats->remote_lead;
    // 1. remote tip arrival
    if (!g.tip_seen) {
        g.tip_seen = 1;
        g.tip_last_ms = stamp(t);
        g.tip_last = tip;
    } else if (tip != g.tip_last) {
        const uint32_t dt = t - g.tip_last_ms;
        g.tip_last_ms = stamp(t);
        g.tip_last = tip;
        // Longer gaps are pauses, not the rhythm of arrivals, and stay out of the average. A new
        // gap weighs a quarter: 28 against 20 gives (60 + 28) / 4 = 22.
        if (dt >= 1 && dt <= 250) g.tip_ema_ms = g.tip_ema_ms ? (3 * g.tip_ema_ms + dt) / 4 : dt;
    }
    peer_freeze_step(t, tip, stats->peer_ack);
    // 2. a hold the console asks for
    const char* hold_tag = nullptr;
    // This hold comes before the pacing, so while it lasts no debt is paid off.
    if (g_bind.pre_admit_hold && g_bind.pre_admit_hold(g_bind.user, sim, wire, &hold_tag)) {
        set_tag(hold_tag && *hold_tag ? hold_tag : "pre_admit_hold");
        cross_os_line(t, sim, stats);
        return 1;
    }
    const bool episode = cb_bool(g_bind.episode_active);
    const bool media = cb_bool(g_bind.media_active);
    // The signed difference survives the clock's wrap: at 0xFFFFFFF0 with an end of 5 it is -21,
    // still before the end.
    const bool ts_on = g_proc.timesync && !(g.ts_off_until && int32_t(t - g.ts_off_until) < 0);
    // 3. time-sync pacing
    if (!episode && ts_on) {
        // Pending debt is dropped, so neither the media stretch nor the play after it is slowed by
        // an earlier lead.
        if (media) {
            g.ts_debt_ms = 0;
            g.ts_stall_until = 0;
            g.ts_logged = 0;
        } else {
            // Taken once per wire tick. Without this test each retry during the stall would shave
            // again and extend its own wait.
            if (wire != g.ts_last_wire) {
                // A tick's length is taken between consecutive wire numbers, since a jump spans an
                // unknown number of ticks.
                if (g.ts_last_wire != 0 && wire == g.ts_last_wire + 1) {
                    const uint32_t dt = t - g.ts_last_wire_ms;
                    if (dt >= 1 && dt <= 250) g.ts_tick_ema_ms = g.ts_tick_ema_ms ? (7 * g.ts_tick_ema_ms + dt) / 8 : dt;
                }
                g.ts_last_wire = wire;
                g.ts_last_wire_ms = stamp(t);
                if (g.ts_debt_ms > 0) {
                    const uint32_t before = g.ts_debt_ms;
                    // Payment is spread out to keep the slowdown small: a debt of 20 ms is paid as
                    // 6, 6, 6 and 2 over four ticks.
                    const uint32_t shave = std::min<uint32_t>(before, 6);
                    g.ts_debt_ms -= shave;
                    g.ts_stall_until = stamp(t + shave);
                    if (g.ts_debt_ms == 0) g.ts_logged = 0;
                    if (!g.ts_logged) {
                        log("timesync pacing (debt=%u ms tick=%u ms \xE2\x80\x94 shaving <=6 ms/tick)\n", before,
                            g.ts_tick_ema_ms);
                        g.ts_logged = 1;
                    }
                }
            }
            if (g.ts_stall_until && int32_t(t - g.ts_stall_until) < 0) {
                set_tag("timesync_pace");
                cross_os_line(t, sim, stats);
                return 1;
            }
            g.ts_stall_until = 0;
        }
    }
    // 4. lead statistics
    g.lead_min = std::min(g.lead_min, lead);
    g.lead_max = std::max(g.lead_max, lead);
    g.lead_sum += lead;
    g.lead_n++;
    // The totals above count each call that gets past the holds, a retried tick included. What
    // follows must take a tick once.
    const bool new_tick = !g.sim_seen || sim != g.last_sim;
    if (new_tick) {
        g.sim_seen = 1;
        g.last_sim = sim;
        // Leads outside this range are left out of the skew, as they are out of the arrival window
        // below.
        if (stats->peer_ack && lead >= -31 && lead <= 31) {
            // Until a tick has been measured, 17 ms stands in for its length.
            const uint32_t tick_ms = g.ts_tick_ema_ms ? g.ts_tick_ema_ms : 17;
            const uint32_t age_ms = uint32_t(std::clamp<int64_t>(stats->rx_age_ms, 0, 1000));
            const int32_t skew = qnet_sched_skew_x16(sim, tip, stats->peer_ack, delay(), age_ms, tick_ms);
            // Kept 64 times finer: a sixty-fourth of a small skew would round away.
            g.skew_acc = g.skew_ema_set ? g.skew_acc + skew - g.skew_acc / 64 : skew * 64;
            // A first skew of 32 stores 2048; a following 0 leaves 2048 - 32 = 2016, which reads
            // as 31. A change thus takes dozens of ticks to show, and one odd message hardly moves
            // the pacing.
            g.skew_ema_x16 = g.skew_acc / 64;
            g.skew_ema_set = 1;
            g.ahead = qnet_sched_still_ahead(g.ahead != 0, g.skew_ema_x16) ? 1 : 0;
        }
        // A lead moves with the delay: a window measured at another delay (a freeze's bump, the peer's
        // change coming into force) would raise or shed once more what the change already did.
        if (g.arr_delay != delay()) {
            arrival_window_reset();
            g.arr_delay = delay();
        }
        // Ticks during an episode or while the tip is held say little about the link. The range
        // test also keeps the index lead + 31 between 0 and 62.
        if (!episode && !cb_bool(g_bind.tip_holding) && lead >= -31 && lead <= 31) {
            g.arr_ticks++;
            g.arr_lead_sum += lead;
            g.arr_lead_min = std::min(g.arr_lead_min, lead);
            g.arr_lead_counts[lead + 31]++;
        }
    }
    // 5. ahead debt
    if (g_proc.timesync) {
        // Over a link slower than the delay every side's inputs trail: only a side a tick ahead of
        // its peer is ahead.
        if (media || episode || cb_bool(g_bind.tip_holding) || cb_bool(g_bind.lockstep_no_invent) ||
            !qnet_sched_ahead_of_peer()) {
            // Any break starts the count again. Debt is added on the eighth call ahead in a row
            // and then on every fourth: 12, 16 and so on.
            g.ts_ahead_streak = 0;
        } else if (++g.ts_ahead_streak >= 8 && (g.ts_ahead_streak - 8) % 4 == 0) {
            // Half a tick, within 4 to 12 ms: at 16 ms a tick this adds 8, and the debt stops at
            // 48, three ticks.
            const uint32_t add = g.ts_tick_ema_ms ? std::clamp<uint32_t>(g.ts_tick_ema_ms / 2, 4, 12) : 8;
            const uint32_t cap = g.ts_tick_ema_ms ? 3 * g.ts_tick_ema_ms : 50;
            g.ts_debt_ms = std::min(g.ts_debt_ms + add, cap);
            g.debt_added += add;
        }
    }
    // 6. runway line
    if (!g_proc.runway_line_ms || t - g_proc.runway_line_ms >= 1000) {
        g_proc.runway_line_ms = stamp(t);
        log("runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
            "rtt=%u rtt_raw=%u\n",
            sim, wire, tip, std::max(delay(), 0), pred_cap(), wire > tip ? wire - tip : 0u, lead, lead,
            effective_rtt(), rtt_raw());
    }
    // 7. phase line
    if (!g_proc.phase_line_ms || t - g_proc.phase_line_ms >= 1000) {
        g_proc.phase_line_ms = stamp(t);
        const bool any = g.lead_n > 0;
        log("phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
            "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
            "suppressed_off=%u D=%d skew=%.2f\n",
            local_slot(), sim, lead, any ? int32_t(g.lead_sum / g.lead_n) : lead, any ? g.lead_min : lead,
            any ? g.lead_max : lead, g.ts_debt_ms, g.debt_added, g.mispredicts,
            g.mispredicts ? g.mispredict_age_sum / g.mispredicts : 0u, g.mispredict_age_max, g.notes_applied,
            g.suppressed_rb, g.suppressed_off, delay(), qnet_sched_smoothed_skew_x16() / 16.0);
        // Cleared after printing, so the next line's average and extremes cover just the time
        // since this one.
        g.lead_min = INT32_MAX;
        g.lead_max = INT32_MIN;
        g.lead_sum = 0;
        g.lead_n = 0;
    }
    cross_os_line(t, sim, stats);
    // Comes after this tick's lead was counted and its window checked against the current delay,
    // so the judgement rests on leads of one delay.
    auto_delay_step(t);
    scorecard_step(t, new_tick, wire, stats);
    return 0;
}

// An admitted tick ends the freeze, whatever made the admission possible.
void qnet_sched_post_admit(int log_stats) {
    qnet_sched_clear_admit_stall();
    if (g.pcap_frozen) {
        g.pcap_frozen = 0;
        log("pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", delay(), g.pcap_enters);
    }
    if (log_stats) maybe_log_counters(now());
}

int qnet_sched_frozen_at_prediction_end() { return g.pcap_frozen; }

// age is in ticks, as its comparison with the delay shows. The statistics are kept in any case;
// debt is added just when pacing is on, no rollback, hold or media is active, and this side is
// ahead of its peer.
void qnet_sched_note_mispredict(uint32_t age) {
    read_switches();
    g.mispredicts++;
    g.mispredict_age_sum += age;
    g.mispredict_age_max = std::max(g.mispredict_age_max, age);
    if (!g_proc.timesync) return;
    if (cb_bool(g_bind.episode_active) || cb_bool(g_bind.tip_holding) || cb_bool(g_bind.media_active)) {
        g.suppressed_rb++;
        return;
    }
    // Over a slow link both sides mispredict: a side behind that slowed down too lost the time for both.
    if (!qnet_sched_ahead_of_peer()) {
        g.suppressed_off++;
        return;
    }
    const uint32_t t = now();
    if (g.ts_off_until) {
        if (int32_t(t - g.ts_off_until) < 0) {
            g.suppressed_off++;
            return;
        }
        g.ts_off_until = 0;
    }
    const uint32_t avg = g.ts_tick_ema_ms;
    // A tick and a quarter: 20 ms at 16 ms a tick, with the debt again limited to three ticks.
    uint32_t step = avg ? 5 * avg / 4 : 20;
    const uint32_t cap = avg ? 3 * avg : 50;
    const int32_t d = delay() <= 0 ? 2 : delay();
    // A late input that reaches back beyond the delay costs more: age 7 at D=3 with a step of 20
    // adds 4 * 20 / 4, making 40. The test also keeps the unsigned subtraction from wrapping.
    if (int64_t(age) > d) step += (age - uint32_t(d)) * step / 4;
    if (g.ts_debt_ms >= cap) {
        // Eighteen in a row that find the debt already full show that slowing down does not help,
        // so pacing rests for ten seconds and the debt is forgotten.
        if (++g.ts_pegged_streak >= 18) {
            g.ts_off_until = stamp(t + 10000);
            g.ts_debt_ms = 0;
            g.ts_pegged_streak = 0;
            log("timesync OFF 10s (mispredicts keep landing at the pacing cap \xE2\x80\x94 transit latency, not phase "
                "skew)\n");
            return;
        }
    } else {
        g.ts_pegged_streak = 0;
    }
    g.ts_debt_ms = std::min(g.ts_debt_ms + step, cap);
    g.notes_applied++;
    // Counts the full step even where the cap cut it, so this total can exceed the debt that was
    // really taken on.
    g.debt_added += step;
}

// The run of mispredicts that switches pacing off must fall within one stretch between boundaries.
void qnet_sched_note_episode_boundary() {
    g.ts_pegged_streak = 0;
}

void qnet_sched_timesync_on_episode_boundary() { qnet_sched_note_episode_boundary(); }

// The text is copied and cut to the tag's size, so the caller need not keep it. Null or empty
// clears the tag.
void qnet_sched_set_admit_stall(const char* text) {
    if (!text || !*text) {
        g.stall_tag[0] = 0;
        return;
    }
    std::snprintf(g.stall_tag, sizeof g.stall_tag, "%s", text);
}

void qnet_sched_clear_admit_stall() { g.stall_tag[0] = 0; }

// Points into the session state, so the text changes with the next set, clear or reset.
const char* qnet_sched_admit_stall_tag() { return g.stall_tag; }
