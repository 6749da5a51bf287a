// Rollback admission and reconciliation: a tick's input rows are taken or predicted, the real input that
// arrives later is set against the prediction, and the end of a tick runs the snapshot and the checks.
#include "netplay/driver/netplay_rollback.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/bisect_traces.h"
#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_pad_trace.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"

namespace {

// Admits ticks with real or predicted input and later corrects the predictions. Admission collects
// one row per seat, stores the rows in the input history and publishes the tick to the host.
// Reconciliation rescans the recent history for invented rows, puts the real input in their place
// once it has arrived, and decides whether the simulation must rewind or the difference can be let
// go. The end of a tick ties this to the pump, the snapshot and the self-test. The two static
// records, the deferred rewind and the log ticks, have to be reset between sessions.
bool rollback_on() { return np_on() && g_np.rollback_mode; }

QNetSessionStats session_stats() {
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    return st;
}

// The tick and the invented mark are left out, so a prediction equals the real row when the pad
// data agrees.
bool same_input(const QNetHistFrame& a, const QNetHistFrame& b) {
    return a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y && a.mode == b.mode &&
           a.aux0 == b.aux0 && a.aux1 == b.aux1;
}

// A seat without a row for this tick plays its default row, stamped with the tick. The host and
// the record of played input get the same rows, so the record shows what was really played.
void publish_hist(uint32_t tick) {
    QNetInputFrame frames[8];
    QNetHistFrame rows[8];
    const int seats = std::min(g_np.seat_count, 8);
    for (int seat = 0; seat < seats; ++seat) {
        QNetHistFrame& h = rows[seat];
        if (!qnet_ih_get(np_rb_input_history(), seat, tick, &h)) h = np_rb_input_history()->defaults[seat], h.tick = tick;
        frames[seat] = np_rb_input_of(h);
    }
    np_rb_note_played(tick, rows, seats);
    host_publish(tick, frames, seats, nullptr);
}

}  // namespace

// Returns 1 once the tick is admitted. Each refusal returns 0 before the input history is touched,
// because rows are gathered first and stored only when every seat has passed, so the same tick can
// be tried again.
int np_try_admit_rollback() {
    QNetSession* s = g_np.session;
    const uint32_t t = qnet_session_sim_tick(s);
    psx_netplay_rb_lockstep_no_invent();
    np_sched_sync_delay_from_session();
    if (!qnet_session_prepare_local_tip(s, t)) {
        qnet_sched_set_admit_stall("prepare_tip");
        np_reassert_pad_wiring();
        return 0;
    }
    const uint32_t w = np_sched_wire_for_sim(t);
    const QNetSessionStats st = session_stats();
    if (np_sched_pre_admit(t, w, &st)) {
        np_reassert_pad_wiring();
        return 0;
    }
    if (psx_netplay_rb_tip_holding()) {
        // Past a held tip nothing is invented: every seat's real input must be there and idle.
        if (psx_netplay_rb_tip_hold_rereplay_pending() && psx_netplay_rb_tip_hold_rereplay_from() < t) {
            qnet_sched_set_admit_stall("tip_hold_deferred");
            return 0;
        }
        // Ticks up to the episode's target plus the slack skip the idle test. With target 100 and
        // slack 2, tick 103 is the first one tested.
        const uint32_t edge = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_hold_invent_slack();
        if (edge < t && g_np.seat_count > 0) {
            for (int seat = 0; seat < std::min(g_np.seat_count, 8); ++seat) {
                QNetInputFrame in{};
                // Buttons are active low, so 0xFFFF means nothing is pressed. A local seat with
                // neither a queued nor a staged input therefore counts as idle, whereas a remote
                // seat without input stalls the tick.
                uint16_t buttons = 0xFFFF;
                if (seat == g_np.local_slot) {
                    if (qnet_session_peek_local_input(s, w, &in)) buttons = np_rb_frame_of(in, t).buttons;
                    else if (g_np.staged_valid) buttons = g_np.staged_pad.buttons;
                } else if (!qnet_session_peek_remote_input(s, seat, w, &in)) {
                    qnet_sched_set_admit_stall("tip_hold_remote");
                    return 0;
                } else {
                    buttons = np_rb_frame_of(in, t).buttons;
                }
                if (buttons != 0xFFFF) {
                    qnet_sched_set_admit_stall("tip_hold_buttons");
                    return 0;
                }
            }
        }
    }
    // The configured prediction is forced into 2 to 16: a setting of 0 still gives 2, and 40 gives
    // 16.
    const int cap = std::clamp(g_np.prediction, 2, 16);
    bool predicted = false;
    QNetHistFrame rows[8];
    bool real[8] = {};
    const int seats = std::min(g_np.seat_count, 8);
    for (int seat = 0; seat < seats; ++seat) {
        QNetInputFrame in{};
        if (seat == g_np.local_slot) {
            // The local seat is never predicted: what the session does not hold yet is sampled
            // from the host.
            if (!qnet_session_peek_local_input(s, w, &in)) host_sample_local(w, &in, nullptr);
            rows[seat] = np_rb_frame_of(in, t);
            real[seat] = true;
        } else if (qnet_session_peek_remote_input(s, seat, w, &in)) {
            rows[seat] = np_rb_frame_of(in, t);
            real[seat] = true;
            np_sched_note_remote_hit();
        } else {
            // A prediction no snapshot lies before could never be corrected: the first ticks of a
            // timeline wait for the real input.
            if (!np_rb_snapshot_before(t)) {
                qnet_sched_set_admit_stall("no_snapshot_wait");
                np_reassert_pad_wiring();
                return 0;
            }
            // The scheduler has the last word on whether this miss may be predicted, and a nonzero
            // answer refuses the tick.
            if (np_sched_on_remote_miss(seat, t, w, &st, cap, nullptr)) {
                np_reassert_pad_wiring();
                return 0;
            }
            predicted = true;
        }
    }
    for (int seat = 0; seat < seats; ++seat) {
        if (real[seat])
            qnet_ih_put(np_rb_input_history(), seat, &rows[seat]);
        else if (qnet_ih_invent_hold_last(np_rb_input_history(), seat, t, nullptr) && np_pad_diag_enabled()) {
            QNetHistFrame h{};
            if (qnet_ih_get(np_rb_input_history(), seat, t, &h)) np_pad_trace_invent(seat, t, h.buttons);
        }
    }
    // Read before np_sched_post_admit, so that a freeze ending with this admission is still seen
    // and noted.
    const bool was_frozen = qnet_sched_frozen_at_prediction_end() != 0;
    np_sched_post_admit(predicted ? 1 : 0);
    if (was_frozen) np_note_freeze_end(t);
    publish_hist(t);
    g_np.tick_admitted = 1;
    return 1;
}

// True when the real input r only lets go of buttons that the prediction h held, with the left
// stick values unchanged. Buttons are active low: h=BFFF against r=FFFF is a release, the reverse
// is a new press and gives false. Mode and the aux values are not looked at, so callers have to
// compare those themselves.
bool np_rb_release_only(const QNetHistFrame& h, const QNetHistFrame& r) {
    if (h.stick_x != r.stick_x || h.stick_y != r.stick_y || h.buttons == r.buttons) return false;
    const uint16_t pressed_r = uint16_t(~r.buttons), released_h = h.buttons;
    const uint16_t released_r = r.buttons, held_h = uint16_t(~h.buttons);
    return (pressed_r & released_h) == 0 && (released_r & held_h) != 0;
}

// Grades the difference between the played row h and the real row r. Tick t counts as completed
// when it lies below the simulation tick t0. Equal rows are promoted, and differences nothing
// below forgives end in a rewind, so the order of the tests runs from cheapest outcome to dearest.
NpReconcileAction np_rb_reconcile_decide(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                         bool hash_confirmed, bool hc_silent) {
    if (same_input(h, r)) return NP_RECONCILE_PROMOTE;
    const bool completed = t < t0;
    const bool left_same = h.mode == r.mode && h.aux0 == r.aux0 && h.aux1 == r.aux1;
    // On a completed tick a difference in the buttons or sticks is forgiven once the digests agree
    // through that tick, since matching state shows that it had no effect there. It needs
    // differing buttons and equal mode and aux values.
    if (completed && left_same && h.buttons != r.buttons && hc_silent && hash_confirmed)
        return NP_RECONCILE_PROMOTE_SILENT;
    QNetContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    QNetContractFrame cp{}, cr{};
    qnet_ih_frame_to_contract(&h, &cp);
    qnet_ih_frame_to_contract(&r, &cr);
    // Both frames get the same tick so that the contract weighs the input alone.
    cr.tick = cp.tick;
    const bool right_only = left_same && h.buttons == r.buttons;
    if (!completed || right_only) {
        // Completed ticks: only analog wobble of the right stick is forgiven; the current tick: any
        // difference the contract finds insignificant.
        // An invented prediction is only forgiven on a tick the digests already confirm.
        QNetContractHooks hooks{};
        hooks.user = &hash_confirmed;
        // The hook gets its answer through the user pointer, which refers to this function's own
        // parameter and so must not be kept beyond the call.
        hooks.promote_gate = [](void* user) { return *static_cast<const bool*>(user); };
        if (qnet_input_contract_stick_replace_decide(&cp, &cr, completed ? 1 : 0, &p, &hooks) > 1)
            return NP_RECONCILE_PROMOTE_CONTRACT;
    }
    return NP_RECONCILE_REWIND;
}

// Turns the decision into what the wire pass does with the row. Promote-only comes before the
// contract result, so in that mode even a difference the contract would forgive is reported as not
// resimulated. The two softer outcomes exist only under the deferral and grace modes; otherwise
// what is left rewinds.
NpWireTreatment np_rb_wire_treatment(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                     bool hash_confirmed, bool hc_silent, NpWireMode mode) {
    const NpReconcileAction act = np_rb_reconcile_decide(h, r, t, t0, hash_confirmed, hc_silent);
    if (act == NP_RECONCILE_PROMOTE) return NP_WIRE_PROMOTE;
    if (act == NP_RECONCILE_PROMOTE_SILENT) return NP_WIRE_SILENT;
    if (mode.promote_only) return NP_WIRE_PROMOTE_ONLY;
    if (act == NP_RECONCILE_PROMOTE_CONTRACT) return NP_WIRE_CONTRACT;
    const bool left_same = h.mode == r.mode && h.aux0 == r.aux0 && h.aux1 == r.aux1;
    // Comes before the release tests because np_rb_release_only does not see mode or aux: a
    // completed tick that differs there must not pass as a plain release.
    if (!left_same && t < t0) return NP_WIRE_REWIND;
    const bool release = np_rb_release_only(h, r);
    if (!mode.fmv_defer && mode.unlock_grace && release) return NP_WIRE_SOFT;
    if (mode.fmv_defer) {
        if (release) return NP_WIRE_SOFT;
        const uint16_t pressed_r = uint16_t(~r.buttons), released_h = h.buttons;
        // No button is down that the prediction had up. This also covers rows whose buttons agree
        // and whose sticks differ, which the release test turns away.
        if ((pressed_r & released_h) == 0) return NP_WIRE_NOPRESS;
    }
    return NP_WIRE_REWIND;
}

// Rewrites the predictions after t, up to and including end, with the input r, and returns how
// many it changed. Missing rows, real rows and rows that already match are left alone. The k > t
// test ends the loop when k wraps past the largest tick, where k <= end alone would go on from 0.
uint32_t np_rb_scrub_ahead(QNetInputHistory* hist, int seat, uint32_t t, uint32_t end, const QNetHistFrame& r) {
    uint32_t n = 0;
    for (uint32_t k = t + 1; k <= end && k > t; ++k) {
        QNetHistFrame f{};
        if (!qnet_ih_get(hist, seat, k, &f) || !f.invented || same_input(f, r)) continue;
        // Still a prediction, a better one: the real input of the tick is compared with it when it
        // arrives. Marked real, a press after the release was never corrected and the games parted.
        QNetHistFrame guess = r;
        guess.tick = k;
        guess.invented = 1;
        qnet_ih_put(hist, seat, &guess);
        ++n;
    }
    return n;
}

namespace {

// The variable is read once, on the first call, so later changes to it have no effect. Only a
// value that parses as zero and begins with 0 or a sign switches the feature off: "0" does, while
// "1", an empty value and a word like "no" leave it on.
bool hc_silent_on() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_RB_HC_SILENT");
        const bool off = v && *v && std::strtol(v, nullptr, 10) == 0 && (v[0] == '0' || v[0] == '-' || v[0] == '+');
        std::fprintf(stderr,
                     "kestrivel: rb hc-silent promote %s (button mispredict + hash_confirm through tick → "
                     "hist only; PSX_RB_HC_SILENT=0 disables)\n",
                     off ? "OFF" : "ON");
        std::fflush(stderr);
        return !off;
    }();
    return on;
}

// Covers the predictions up to nine ticks past the simulation tick, so t0=100 ends at 109. Close
// to the largest tick the end stays at t0 instead of overflowing.
void scrub(int seat, uint32_t t, uint32_t t0, const QNetHistFrame& r) {
    const uint32_t end = t0 > UINT32_MAX - 9 ? t0 : t0 + 9;
    const uint32_t n = np_rb_scrub_ahead(np_rb_input_history(), seat, t, end, r);
    if (n)
        std::fprintf(stderr, "kestrivel: rb scrub-ahead release slot=%d from=%u end=%u sim=%u n=%u btn=%04x\n", seat, t,
                     end, t0, n, r.buttons);
}

}  // namespace

namespace {

// A completed-tick correction met in a promote-only mode: rewound once the mode is over.
struct DeferredRewind {
    bool valid, logged;
    uint32_t tick;
    int seat;
};
// One entry is enough: it keeps the earliest tick, and a rewind to that tick plays the later ones
// again too.
DeferredRewind s_deferred;

// The ticks of the last lines the wire and the self-test logged: a new session counts ticks from 0 again.
struct WireLogTicks {
    uint32_t diag = UINT32_MAX, silent = UINT32_MAX, no_resim = UINT32_MAX, soft = UINT32_MAX, selftest = 0;
};
WireLogTicks s_log_ticks;

void run_deferred_rewind() {
    if (!s_deferred.valid) return;
    // If the digests have meanwhile agreed through the tick, the correction made no difference and
    // the rewind is dropped.
    if (qnet_hc_confirm_through(&g_np.hash_confirm, s_deferred.tick)) {
        s_deferred = DeferredRewind{};
        return;
    }
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    if (!s_deferred.logged) {
        s_deferred.logged = true;
        std::fprintf(stderr,
                     "kestrivel: rb deferred rewind t=%u slot=%d (completed-tick correction was promote-only in "
                     "cooldown)\n",
                     s_deferred.tick, s_deferred.seat);
        std::fflush(stderr);
    }
    // A refused rewind leaves the entry in place for the next pass. Once begun, the admission of
    // the current tick is withdrawn, since the simulation goes back to an earlier one.
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) {
        g_np.tick_admitted = 0;
        s_deferred = DeferredRewind{};
    }
}

// Counts the events of one pass but keeps the details of the first only, so a pass logs one line
// per kind.
struct WireFirst {
    uint32_t n, t;
    int seat;
    uint16_t pub, wire;
    void note(uint32_t tick, int s, uint16_t p, uint16_t w) {
        if (!n++) t = tick, seat = s, pub = p, wire = w;
    }
};

}  // namespace

// A deferred tick left over from the previous session would otherwise trigger a rewind in the new
// one, whose ticks start again from 0.
void np_rb_wire_reset() {
    s_deferred = DeferredRewind{};
    s_log_ticks = WireLogTicks{};
}

// Sets predicted rows of the remote seats against the real input that has arrived. The history
// takes the real row whatever the outcome; the treatment only settles whether the simulation
// rewinds, whether later predictions are rewritten and what is logged.
void np_rollback_reconcile_wire() {
    if (!rollback_on() || !qnet_session_is_running(g_np.session)) return;
    uint32_t& s_diag_tick = s_log_ticks.diag;
    const uint32_t t0 = qnet_session_sim_tick(g_np.session);
    // The first reason that applies is used, and it later appears in the log line. Any of them
    // makes the whole pass promote-only.
    const char* promote_only = psx_netplay_rb_take_promote_sweep() ? "sweep"
                               : psx_netplay_rb_rewind_suppressed() ? "cooldown"
                               : psx_netplay_rb_lockstep_no_invent() ? "fmv-lockstep"
                                                                      : nullptr;
    NpWireMode mode{promote_only != nullptr, false, false};
    if (!promote_only) {
        // Deferral and unlock grace exclude each other, and neither is set in a promote-only pass.
        // A rewind put off earlier runs only when promote-only and deferral are both off.
        mode.fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
        mode.unlock_grace = !mode.fmv_defer && psx_netplay_rb_fmv_unlock_grace_active() != 0;
        if (!mode.fmv_defer) run_deferred_rewind();
    }
    WireFirst silent{}, no_resim{}, soft{};
    const char* no_resim_reason = promote_only ? promote_only : "?";
    const char* soft_reason = nullptr;
    // The scan reaches back 64 ticks and includes the current one: t0=100 covers 36 to 100, and a
    // young session starts at 0.
    const uint32_t from = t0 > 64 ? t0 - 64 : 0;
    for (int seat = 0; seat < std::min(g_np.seat_count, 8); ++seat) {
        if (seat == g_np.local_slot) continue;
        for (uint32_t t = from; t <= t0; ++t) {
            QNetHistFrame h{};
            if (!qnet_ih_get(np_rb_input_history(), seat, t, &h) || !h.invented) continue;
            QNetInputFrame in{};
            if (!qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &in)) continue;
            const QNetHistFrame r = np_rb_frame_of(in, t);
            NetplayPromoteGate gate{&g_np.hash_confirm, t};
            const NpWireTreatment what =
                np_rb_wire_treatment(h, r, t, t0, np_hash_confirm_promote_gate(&gate), hc_silent_on(), mode);
            // The age passed on is the distance to the current tick, 0 for a miss on that tick
            // itself. Silent promotions are not counted as mispredictions.
            if (what != NP_WIRE_PROMOTE && what != NP_WIRE_SILENT) np_sched_note_mispredict(t0 - t);
            // Done before the switch, so that a rewind begun there finds the real input already in
            // the history.
            qnet_ih_promote(np_rb_input_history(), seat, &r);
            const bool release = what != NP_WIRE_PROMOTE && np_rb_release_only(h, r);
            switch (what) {
            case NP_WIRE_PROMOTE: break;
            case NP_WIRE_SILENT:
                if (release) scrub(seat, t, t0, r);
                silent.note(t, seat, h.buttons, r.buttons);
                break;
            case NP_WIRE_CONTRACT:
                if (release) scrub(seat, t, t0, r);
                break;
            case NP_WIRE_PROMOTE_ONLY:
                // Only a completed tick needs a later rewind, and an earlier tick replaces the one
                // on record.
                if (t < t0 && (!s_deferred.valid || t < s_deferred.tick)) s_deferred = DeferredRewind{true, false, t, seat};
                no_resim.note(t, seat, h.buttons, r.buttons);
                break;
            case NP_WIRE_SOFT:
                // The tick itself is not played again. Rewriting the predictions that follow keeps
                // the released button from staying down in them.
                scrub(seat, t, t0, r);
                soft_reason = mode.fmv_defer ? nullptr : "unlock-grace-release";
                soft.note(t, seat, h.buttons, r.buttons);
                break;
            case NP_WIRE_NOPRESS:
                no_resim_reason = "fmv-nopress";
                no_resim.note(t, seat, h.buttons, r.buttons);
                break;
            case NP_WIRE_REWIND: {
                if (release) scrub(seat, t, t0, r);
                // Without episodes a differing prediction cannot be resimulated: the history takes the real
                // input and the frame commits report the divergence it leaves.
                const int begun = psx_netplay_rb_begin_rewind(t, seat);
                // The scan continues after a rewind has begun, still using the t0 read at the
                // start, so the remaining rows also receive their real input.
                if (begun)
                    g_np.tick_admitted = 0;
                else if (psx_netplay_rb_tip_holding())
                    psx_netplay_rb_tip_hold_block_quiet(1);
                // At most one request line per simulation tick, however many rows ask.
                if (s_diag_tick != t0) {
                    s_diag_tick = t0;
                    std::fprintf(stderr,
                                 "kestrivel: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x \xE2\x86\x92 "
                                 "episode_open=%u begin_refused=%u contract_promote=%u\n",
                                 t0, t, seat, h.buttons, r.buttons, begun ? 1u : 0u, np_rb_begin_refused_count(), 0u);
                    std::fflush(stderr);
                }
                break;
            }
            }
        }
    }
    uint32_t &s_silent_tick = s_log_ticks.silent, &s_no_resim_tick = s_log_ticks.no_resim, &s_soft_tick = s_log_ticks.soft;
    // The remembered ticks start at UINT32_MAX, so a summary at tick 0 is still printed.
    if (silent.n && s_silent_tick != t0) {
        s_silent_tick = t0;
        std::fprintf(stderr,
                     "kestrivel: rb wire hc-silent-promote sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x (digests "
                     "matched through t \xE2\x80\x94 hist only, no resim)\n",
                     t0, silent.n, silent.t, silent.seat, silent.pub, silent.wire);
    }
    if (no_resim.n && s_no_resim_tick != t0) {
        s_no_resim_tick = t0;
        std::fprintf(stderr,
                     "kestrivel: rb wire promote-no-resim sim=%u n=%u reason=%s first_t=%u slot=%d pub=%04x wire=%04x "
                     "(hist ok; sim NOT rolled back \xE2\x80\x94 remote feels rejected)\n",
                     t0, no_resim.n, no_resim_reason, no_resim.t, no_resim.seat, no_resim.pub, no_resim.wire);
    }
    if (soft.n && s_soft_tick != t0) {
        s_soft_tick = t0;
        std::fprintf(stderr, "kestrivel: rb wire soft-promote release-only sim=%u n=%u first_t=%u slot=%d pub=%04x wire=%04x%s%s\n",
                     t0, soft.n, soft.t, soft.seat, soft.pub, soft.wire, soft_reason ? " reason=" : "",
                     soft_reason ? soft_reason : "");
    }
    if (silent.n || no_resim.n || soft.n) std::fflush(stderr);
}

// Runs the closing steps of a tick in a fixed order. With a tip held, the wire is reconciled
// before the pump as well as at the end, because the pump can release the hold and should see
// corrections that have already arrived.
void np_rb_tick_end(uint32_t tick) {
    if (!rollback_on()) return;
    if (psx_netplay_rb_tip_holding() && qnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
    psx_netplay_rb_pump();
    psx_netplay_rb_request_snap(tick);
    rb_fmv_tick_settle();
    np_rb_det_selftest(tick);
    if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, psx_netplay_snap_resume_hint(g_np.cpu));
    if (tick == 0) {
        uint32_t d = 0;
        if (qnet_hc_local_digest(&g_np.hash_confirm, 0, &d)) psx_netplay_rb_boot_dig0_note_local(d);
    }
    np_rollback_reconcile_wire();
}

// Does nothing unless t is the session's current simulation tick. A valid live pad is normalized
// and staged first; without one, the pad staged earlier stays in use.
void np_rb_produce_local_tip_for_sim(uint32_t t) {
    if (!np_on() || !qnet_session_is_running(g_np.session) || qnet_session_sim_tick(g_np.session) != t) return;
    if (psx_start_bisect_no_replay_produce()) return;
    if (g_np.live_valid) {
        g_np.staged_pad = g_np.live_pad;
        psx_netplay_normalize_pad(&g_np.staged_pad);
        g_np.staged_valid = 1;
    }
    // The staged tick is marked invalid while the tip is prepared, so the old tick number cannot
    // pass for the new one in the meantime.
    g_np.staged_tick_valid = 0;
    qnet_session_prepare_local_tip(g_np.session, t);
    g_np.staged_tick = t;
    g_np.staged_tick_valid = 1;
    if (psx_start_bisect_enabled()) {
        // Logs 1 for pressed, 0 for released and -1 when no pad is staged. The bit is active low,
        // hence the reversed test.
        const int pressed = g_np.staged_valid ? ((g_np.staged_pad.buttons & 0x0008) ? 0 : 1) : -1;
        psx_start_bisect_log("tip", t, -1, pressed, pressed, -1, 1, psx_netplay_rb_tip_holding(),
                             psx_netplay_rb_plays_again());
    }
}

// Forces a rewind of 16 ticks at intervals to exercise resimulation. It is off unless the variable
// gives a positive interval, and only slot 0 starts it. With an interval of 120, tick 120 asks for
// a rewind to 104, and the next request comes at 240 at the earliest.
void np_rb_det_selftest(uint32_t t) {
    static const int k = [] {
        const char* v = std::getenv("PSX_RB_DET_SELFTEST");
        return v && *v ? int(std::strtol(v, nullptr, 10)) : 0;
    }();
    uint32_t& s_last = s_log_ticks.selftest;
    // A rewind moves the tick back below the last self-test: that is no elapsed interval.
    if (k <= 0 || g_np.local_slot != 0 || t <= 63 || t < s_last || t - s_last < uint32_t(k)) return;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    // Set before the request and whatever its result, so a refused rewind also waits out the full
    // interval.
    s_last = t;
    std::fprintf(stderr, "kestrivel: rb det-selftest rewind mismatch=%u\n", t - 16);
    std::fflush(stderr);
    psx_netplay_rb_begin_rewind(t - 16, g_np.seat_count > 1 ? 1 : 0);
}
