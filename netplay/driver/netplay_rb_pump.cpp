// The rollback controller's pump: the episode messages of the session are taken and handed to their
// stages once per host frame, and the handshakes that wait on a peer are resent or timed out. Emulation
// thread only.
#include <algorithm>
#include <cstring>

#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

using namespace rb_episode;

// Takes the session's episode messages once per call and then moves the current episode along.
// Resolved marks, sync messages, seal rows, baselines and POSTs are drained in that order, and the
// phases are served afterwards from seal through baseline and replay to verify. The phase is read
// afresh before each block, so one call can carry an episode through several phases. Seal rows and
// baselines that arrive ahead of their episode are stashed in e. Lost messages are covered by
// resending, and a silent peer by timeouts that restart while its input tip still advances.
void psx_netplay_rb_pump() {
    if (!e.rb || !session()) return;
    QNetSession* s = session();
    uint32_t a, b, c, d, f, g;
    uint8_t seat, kind, flags;
    uint32_t rt = 0;
    if (np_rb_media_kf_episode()) np_rb_media_kf_host_step();
    np_rb_platform_kf_stream_step();
    resend_late_post();
    while (qnet_session_take_rb_resolved(s, &rt)) apply_peer_resolved(qnet_session_rb_last_take_from(s), rt);
    qnet_hc_heal_stale_gap(hc());
    advance_agreed_from_hc();
    // The peer has not yet confirmed all that was advertised, so the mark is repeated in threes,
    // at most once per 100 ms. After a send at 1000, 1099 still waits and 1100 sends. A stamp
    // later than now sends at once, which also keeps the unsigned subtraction from wrapping.
    if (e.peer_resolved_through < e.local_advertised_through) {
        const uint64_t now = now_ms();
        if (!e.resolved_hb_ms || e.resolved_hb_ms > now || now - e.resolved_hb_ms > 99) {
            for (int i = 0; i < 3; ++i) qnet_session_send_rb_resolved(s, e.local_advertised_through);
            e.resolved_hb_ms = now;
        }
    }
    while (qnet_session_take_rb_sync(s, &a, &b, &c, &d, &seat, &kind, &flags)) {
        const int from = qnet_session_rb_last_take_from(s);
        if (psx_netplay_content_note(a, b, c, d, seat, kind, flags)) continue;
        switch (kind) {
            case 3:
                // A commit at tick 0 is ignored, and within one epoch only a higher tick counts.
                // After epoch 5 tick 300, a repeat is dropped, while epoch 5 tick 310 and epoch 6
                // tick 290 are both taken.
                if (c && !(a == e.peer_commit_epoch && c <= e.peer_commit_tick)) {
                    e.peer_commit_epoch = a;
                    e.peer_commit_tick = c;
                    apply_peer_resolved(from, c);
                    if (active()) maybe_abandon_tip_extend();
                }
                break;
            case 2: on_abort(a, b, c); break;
            case 0: on_nack(a, c, d); break;
            default: begin_follower(a, b, c, d, int(seat), flags); break;
        }
    }
    uint8_t rows[64 * 16];
    uint16_t count = 0;
    while (qnet_session_take_rb_seal_rows(s, &a, &b, &c, &seat, &d, rows, &count)) {
        QNetHistFrame frames[64];
        const uint32_t n = std::min<uint32_t>(count, 64);
        std::memcpy(frames, rows, n * sizeof(QNetHistFrame));
        if (active() && a == epoch_id()) {
            qnet_rb_apply_peer_seal_rows(e.rb, a, b, c, seat, d, frames, n);
            if (phase() == rb_seal && peer_rows_here()) enter_awaiting_baseline();
            continue;
        }
        // The episode is already over on this side, so its seal is answered instead of taking up a
        // stash slot.
        if (!active() && a == e.last_commit_epoch) {
            answer_committed_seal(a, b, c);
            continue;
        }
        // The first free slot is used. With all eight taken, slot 7 is overwritten and the seven
        // others stay.
        int slot = 7;
        for (int i = 0; i < 8; ++i)
            if (!e.stash_seal[i].valid) {
                slot = i;
                break;
            }
        StashSeal& st = e.stash_seal[slot];
        st.valid = 1;
        st.epoch = a;
        st.base = b;
        st.target = c;
        st.seat = seat;
        st.first = d;
        st.n = std::min<uint32_t>(n, 24);
        std::memcpy(st.rows, frames, st.n * sizeof(QNetHistFrame));
        if (!e.stash_seal_logged) {
            e.stash_seal_logged = 1;
            logf("rb seal_rows stashed epoch=%u slot=%d row_begin=%u n=%u (episode not active yet)", a, slot, d, st.n);
        }
    }
    while (qnet_session_take_rb_baseline(s, &a, &b, &c, &d, &f, &g)) {
        const int sender = map_seat(qnet_session_rb_last_take_from(s));
        if (e.late_post_valid && a == e.late_post_epoch) e.late_begin_valid = 0;
        if (active() && a == epoch_id()) {
            accept_peer_baseline(sender, a, b, c, uint8_t(d), f, g);
        } else if (sender >= 0) {
            // One entry per sending seat: a newer baseline replaces the stashed one.
            e.stash_bl[sender] = StashBaseline{1, uint8_t(d), a, b, c, f, g};
            if (!e.stash_bl_logged) {
                e.stash_bl_logged = 1;
                logf("rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)", a, b, c);
            }
        }
    }
    while (qnet_session_take_rb_post(s, &a, &b, &c, &d, &flags)) on_post(qnet_session_rb_last_take_from(s), a, b, c, d);
    if (e.nack.valid) {
        // One NACK goes out per pump, 24 in all, and then the request is dropped.
        if (e.nack_sends < 24) {
            send_nack(e.nack, false);
            e.nack_sends++;
        } else {
            e.nack.valid = 0;
        }
    }
    // Asked again outside the row loop, because the rows can be complete without a new message in
    // this pass.
    if (phase() == rb_seal && peer_rows_here()) enter_awaiting_baseline();
    if (phase() == rb_seal) {
        export_local_seals();
        maybe_rexmit_begin();
        if (e.seal_wait_ms) {
            const uint32_t mask = qnet_rb_expected_peer_mask(e.rb);
            bool progress = false;
            for (int st = 0; st < 8; ++st) {
                // Only expected seats whose rows are still incomplete can extend the wait. The
                // first tip seen from a seat is merely recorded: 0 to 120 is no progress, 120 to
                // 121 restarts the timer.
                if (!(mask >> st & 1u) || qnet_rb_peer_seal_rows_complete(e.rb, uint32_t(st))) continue;
                uint32_t tip = 0;
                if (qnet_session_remote_tip(s, st, &tip) && tip > e.peer_progress_tip[st]) {
                    if (e.peer_progress_tip[st]) progress = true;
                    e.peer_progress_tip[st] = tip;
                }
            }
            if (progress)
                e.seal_wait_ms = now_ms();
            else if (now_ms() - e.seal_wait_ms > 3999)
                abort_episode("seal timeout (peer missing snap / NACK lost)");
        }
    }
    if (phase() == rb_baseline) {
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
    }
    if (!active()) {
        apply_stashed_begin();
        // A join waits until the simulation has passed its load tick. The notice is copied and
        // cleared first, so it is used once, even if its epoch turns out to be committed here.
        if (!active() && e.join.valid && sim_tick() > e.join.load) {
            const Notice n = e.join;
            e.join.valid = 0;
            if (!committed_here(n.epoch)) {
                logf("rb follow JOIN epoch=%u load=%u (sim=%u)", n.epoch, n.load, sim_tick());
                e.joining = 1;
                begin_follower(n.epoch, n.mismatch, n.load, n.target, n.seat, n.flags);
                e.joining = 0;
            }
        }
        if (!active()) retry_owed();
    }
    if (phase() == rb_replay) {
        // Until its own POST is out, a follower repeats its baseline on each pump, an initiator
        // only while the peer's is still missing.
        if (e.local_bl_sent && !e.local_post_sent) {
            if (!initiator())
                send_baseline_burst(1, 1);
            else if (!e.peer_bl_ready)
                send_baseline_burst(0, 1);
        }
        psx_netplay_rb_poll_replay_stall();
    }
    if (phase() == rb_verify && e.local_post_sent && !e.peer_post_ok) {
        // A true result ends the whole pass, so neither the resend nor the tip-hold release below
        // runs.
        if (maybe_abandon_tip_extend()) return;
        if (!e.verify_wait_logged) {
            e.verify_wait_logged = 1;
            logf("rb verify wait peer POST core=%08x", e.post_core);
        }
        qnet_session_send_rb_post(s, epoch_id(), target_tick(), e.post_core, e.post_av, 1);
        if (!e.verify_wait_ms) {
            e.verify_wait_ms = now_ms();
        } else {
            const uint32_t missing = qnet_rb_quorum_missing(&e.post_q);
            bool progress = false;
            for (int st = 0; st < 8; ++st) {
                if (!(missing >> st & 1u)) continue;
                uint32_t tip = 0;
                if (qnet_session_remote_tip(s, st, &tip) && tip > e.peer_progress_tip[st]) {
                    // Unlike in the seal wait, only tips up to the target tick count as progress.
                    // With target 500, a step from 498 to 499 restarts the timer, but one from 501
                    // to 502 is only recorded, so a peer playing past the target cannot put off
                    // the timeout.
                    if (e.peer_progress_tip[st] && tip <= target_tick()) progress = true;
                    e.peer_progress_tip[st] = tip;
                }
            }
            if (progress)
                e.verify_wait_ms = now_ms();
            else if (now_ms() - e.verify_wait_ms > 3999)
                abort_episode_realign("verify timeout (peer POST missing)");
        }
    }
    if (tip_holding()) tip_hold_release();
}
