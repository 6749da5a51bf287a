// Replay and verify: each replayed tick is armed with the sealed inputs, finished like a live frame, and
// the tip's digest is posted to the peers and compared. Emulation thread only.
#include <cstdio>
#include <cstring>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"
#include "psx/bios.h"
#include "psx/cycle_clock.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"

namespace rb_episode {

namespace {

// The digest has three sources. An "arm" line reuses the digest that the "fin" line of t - 1
// stored, since the state before t is the state after t - 1: "fin" at 120 serves "arm" at 121. A
// "fin" line asks the tick's commit for its digest. When neither applies, a copy of the CPU is
// hashed, and without a CPU the digest stays 0.
void audit_line(uint32_t t, const char* tag) {
    uint32_t core = 0;
    if (!std::strcmp(tag, "arm") && e.audit_valid && e.audit_sim + 1 == t) {
        core = e.audit_core;
    } else if (!std::strcmp(tag, "fin") && np_frame_commit_core(t, &core)) {
        // The tick's commit digested this very state a moment ago (its PC does not count).
    } else if (g_np.cpu) {
        CPUState c;
        // The PC may be swapped for the sticky one before hashing, so that is done on a copy and
        // the running CPU keeps its own.
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        if (!np_rb_plausible_pc(c.pc, psx_is_dispatchable, g_psx_ram_size) && s_sticky_pc &&
            np_rb_plausible_pc(s_sticky_pc, psx_is_dispatchable, g_psx_ram_size))
            c.pc = s_sticky_pc;
        core = core_of(&c);
    }
    // The stored digest is used twice: by the next tick's "arm" line, and by
    // try_apply_pending_load, which compares it with the snapshot it loads for the same tick.
    if (!std::strcmp(tag, "fin")) {
        e.audit_valid = 1;
        e.audit_sim = t;
        e.audit_core = core;
    }
    char seats[256] = "";
    size_t len = 0;
    // snprintf returns the length it wanted, not the length it wrote, so len is a true offset only
    // while each seat's text fits. The loop therefore stops once fewer than about 40 bytes are
    // left.
    for (int s = 0; s < seat_count() && len < sizeof seats - 40; ++s) {
        QNetHistFrame f{};
        int w;
        if (qnet_rb_get_sealed_frame(e.rb, uint32_t(s), t, &f))
            w = std::snprintf(seats + len, sizeof seats - len, " s%d=%04x%s:t%u:%02x%02x%02x%02x", s, f.buttons,
                              f.mode ? "A" : "", unsigned(f.mode), uint8_t(f.stick_x), uint8_t(f.stick_y), f.aux0,
                              f.aux1);
        else
            w = std::snprintf(seats + len, sizeof seats - len, " s%d=----", s);
        if (w > 0) len += size_t(w);
    }
    logf("rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu%s", tag, t, core, core,
         (unsigned long long)psx_get_cycle_count(), seats);
}

// Needs the peers' view that take_post_view stored in e. Equal digests hand the tip to the
// ownership code; otherwise the rollback core is told of the divergence first and the episode is
// then aborted into a realign. If both digests differ, the reason names only the core one.
void post_decision() {
    if (e.peer_post_core == e.post_core && e.peer_post_av == e.post_av) {
        ownership_on_post_match(e.post_target);
        return;
    }
    char reason[128];
    if (e.peer_post_core != e.post_core)
        std::snprintf(reason, sizeof reason, "post core diverge local=%08x peer=%08x", e.post_core, e.peer_post_core);
    else
        std::snprintf(reason, sizeof reason, "post av diverge local=%08x peer=%08x", e.post_av, e.peer_post_av);
    qnet_rb_on_post_diverge(e.rb);
    abort_episode_realign(reason);
}

// Reduces the collected reports to one pair of digests. This machine's own pair goes in as the
// reference, and the last two words are zero just as in the reports on_post notes. Call it once
// the quorum is complete.
void take_post_view() {
    const uint32_t ref[4] = {e.post_core, e.post_av, 0, 0};
    uint32_t view[4] = {};
    int seat = -1;
    qnet_rb_quorum_view(&e.post_q, ref, view, &seat);
    e.peer_post_core = view[0];
    e.peer_post_av = view[1];
    e.peer_post_ok = 1;
}

// A local row sealed before its sample was taken (a span past this machine's own live play) is
// invented; the sample the replay has taken since is what the wire sent the peers for the tick, so
// the row is taken again before the tick plays.
void refresh_invented_local_row(uint32_t t) {
    const int me = local_seat();
    QNetHistFrame f{};
    // Nothing is done for a machine without a seat of its own, for a tick with no sealed row, or
    // for a row that came from a real sample.
    if (me >= seat_count() || !qnet_rb_get_sealed_frame(e.rb, uint32_t(me), t, &f) || !f.invented) return;
    qnet_rb_resign_slot_range(e.rb, uint32_t(me), t, t);
    // The row is read back because signing it again may leave it invented; the seals are exported
    // only when a real sample has replaced it.
    if (qnet_rb_get_sealed_frame(e.rb, uint32_t(me), t, &f) && !f.invented) export_local_seals();
}

}  // namespace

// Gives the guest one tick's inputs and sets needs_advance, the flag that psx_netplay_rb_try_admit
// lets the tick run on and psx_netplay_rb_finish_frame requires. Check rows_ready for the tick
// first: a row that is not sealed is filled from a fallback here, not waited for.
void arm_replay_tick(uint32_t t) {
    timing_arm();
    if (e.rb) {
        // Must come before the loop, which reads the sealed rows; after it, the invented row would
        // already have been copied into the tick.
        refresh_invented_local_row(t);
        QNetInputFrame frames[8];
        QNetHistFrame rows[8];
        const int n = seat_count();
        QNetInputHistory* hist = np_rb_input_history();
        for (int s = 0; s < n; ++s) {
            QNetHistFrame& f = rows[s];
            f = QNetHistFrame{};
            // The sealed row wins, then a valid row of the input history, then the seat's default,
            // so a seat has some input even when nothing is known for the tick.
            if (!qnet_rb_get_sealed_frame(e.rb, uint32_t(s), t, &f) && !(qnet_ih_get(hist, s, t, &f) && f.valid))
                f = hist->defaults[s];
            // A default row does not carry this tick's number, so it is stamped before the rows
            // are noted as played.
            f.tick = t;
            frames[s] = np_rb_input_of(f);
        }
        np_rb_note_played(t, rows, n);
        host_publish(t, frames, n, nullptr);
    }
    e.replay_ticks++;
    e.replay_total++;
    e.needs_advance = 1;
    // Restarts the clock that psx_netplay_rb_poll_replay_stall watches; clearing the logged flag
    // next to it lets a later stall be reported again.
    e.replay_progress_ms = now_ms();
    e.arm_stall_logged = 0;
    logf("rb arm sim=%u (target=%u)", t, target_tick());
    audit_line(t, "arm");
}

// Returns 1 when the tick can be armed. Without sealed inputs, or for a tick outside the sealed
// span, there is nothing to wait for and arm_replay_tick takes its fallbacks. Inside the span one
// lacking seat is enough for 0, and the callers ask again later.
int rows_ready(uint32_t t) {
    if (!e.rb || !qnet_rb_inputs_sealed(e.rb) || !qnet_rb_tick_in_sealed_span(e.rb, t)) return 1;
    for (int s = 0; s < seat_count(); ++s) {
        const uint32_t seat = uint32_t(s);
        // The local row is only queried, while a peer's row goes through take_arrived_peer_row, so
        // a row that has come in meanwhile can satisfy the wait.
        if (s == local_seat() ? qnet_rb_seat_row_authoritative(e.rb, seat, t) : take_arrived_peer_row(seat, t))
            continue;
        // The barrier may ask many times for the same tick, so the wait is logged once per tick.
        if (once(&e.arm_wait_tick, t))
            logf("rb arm wait rows sim=%u slot=%d (seat row not authoritative \xE2\x80\x94 waiting for peer seals)", t,
                 s);
        return 0;
    }
    return 1;
}

// Pins the tip, digests it, posts the digests and then either decides at once or lets play run on.
// It is entered from the last replayed tick, or from psx_netplay_rb_flush_resume when the span was
// empty.
void enter_verify_at_tip(uint32_t tip) {
    if (!pin_from_cpu(tip)) logf("rb verify tip pin FAILED tip=%u", tip);
    e.post_av = netplay_av_digest();
    if (g_np.cpu) {
        CPUState c;
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        // The PC is zeroed in the copy so that it cannot make the posted core digest differ
        // between machines whose game state is equal.
        c.pc = 0;
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(&c, &parts);
        e.post_core = parts.core;
        logf(
            "rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x ram=%08x "
            "dirty=%08x "
            "spad=%08x dma=%08x",
            parts.core, netplay_aux_digest(), parts.core, netplay_master_digest(&c), parts.cpu, parts.clk, parts.tim,
            parts.ram, parts.dirty, netplay_spad_digest(), netplay_dma_digest());
    } else {
        e.post_core = 0;
    }
    e.post_target = tip;
    qnet_rb_set_phase(e.rb, rb_verify);
    e.verify_wait_ms = now_ms();
    if (session()) qnet_session_send_rb_post(session(), epoch_id(), tip, e.post_core, e.post_av, 1);
    // on_post takes no decision before this is set, because until then the peers' digests would
    // have no local post to be compared with.
    e.local_post_sent = 1;
    // A quorum that is already complete is used now; otherwise on_post takes the view when the
    // last report comes.
    if (qnet_rb_quorum_complete(&e.post_q)) take_post_view();
    logf("rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, e.post_core, e.post_av,
         netplay_cdrom_digest(), e.peer_post_ok);
    if (e.peer_post_ok) {
        post_decision();
        return;
    }
    // Waiting here for the peer's digests held live play for a round trip. Play runs on from the tip and
    // the digests are compared when they come; a movie's keyframe episode, or more than one peer, waits.
    if (!session() || keyframe_episode() || __builtin_popcount(peer_mask()) != 1) return;
    // The late fields are a copy of this post that outlasts the episode: on_post compares the
    // peer's answer with them, and resend_late_post repeats them until then.
    e.late_post_valid = 1;
    e.late_post_epoch = e.guess_epoch = epoch_id();
    e.late_post_tip = tip;
    e.late_post_core = e.post_core;
    e.late_post_av = e.post_av;
    e.late_post_ms = e.late_post_send_ms = now_ms();
    // An initiator that has no baseline from the peer yet also keeps what its begin message said,
    // so that it can be sent again along with the post.
    e.late_begin_valid = initiator() && !e.peer_bl_ok;
    if (e.late_begin_valid) {
        const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
        e.late_begin_mismatch = qnet_rb_get_mismatch_tick(e.rb);
        e.late_begin_load = load_tick();
        e.late_begin_target = target_tick();
        e.late_begin_corr = uint32_t(corr > 0 ? corr : 0);
        // Keeps the lowest correction flag and adds 8 for an episode that repairs a difference:
        // correction flags of 3 with a repair give 1 | 8 = 9.
        e.late_begin_flags = uint8_t((qnet_rb_get_corr_flags(e.rb) & 1) | (e.repairs_difference ? 8 : 0));
    }
    // The tip is treated as matched before the peer has answered. This comes last, so the late
    // fields are copied while the episode's own values still stand.
    ownership_on_post_match(tip);
}

// Repeats the kept post at least 40 ms apart and gives up after 1999 ms. A post kept at 10000 ms
// is first repeated at 10040 and dropped by the first call from 12000 on.
void resend_late_post() {
    if (!e.late_post_valid || !session()) return;
    const uint64_t now = now_ms();
    if (now - e.late_post_ms > 1999) {
        logf("rb post late none tip=%u epoch=%u (the tick digests go on comparing)", e.late_post_tip,
             e.late_post_epoch);
        e.late_post_valid = 0;
        return;
    }
    if (now - e.late_post_send_ms < 40) return;
    e.late_post_send_ms = now;
    // The begin goes ahead of the post because a machine that is not in the episode drops the
    // post, as on_post shows.
    if (e.late_begin_valid)
        qnet_session_send_rb_sync(session(), e.late_post_epoch, e.late_begin_mismatch, e.late_begin_load,
                                  e.late_begin_target, uint8_t(e.late_begin_corr), 1, e.late_begin_flags);
    qnet_session_send_rb_post(session(), e.late_post_epoch, e.late_post_tip, e.late_post_core, e.late_post_av, 1);
}

// A report can answer two things: the kept tip of an episode that play has already left, or the
// running verify phase. The first is tested before active(), since that episode may no longer be
// running.
void on_post(int sender, uint32_t E, uint32_t tick, uint32_t core, uint32_t av) {
    if (e.late_post_valid && E == e.late_post_epoch && tick == e.late_post_tip) {
        // Cleared whatever the result, which also ends the resending; a second copy of the same
        // report then has to pass the checks of the running episode.
        e.late_post_valid = 0;
        if (core == e.late_post_core && av == e.late_post_av) {
            logf("rb post late match tip=%u epoch=%u after %u ms", tick, E, unsigned(now_ms() - e.late_post_ms));
            confirm_guess(tick);
            return;
        }
        // The kept tip was not the peer's: every later tick's digest differs too, and the host's
        // state resync that a lasting difference starts repairs it.
        logf("rb post late DIVERGE tip=%u epoch=%u local=%08x/%08x peer=%08x/%08x", tick, E, e.late_post_core,
             e.late_post_av, core, av);
        return;
    }
    if (!active() || E != epoch_id() || phase() != rb_verify) return;
    if (tick != target_tick()) {
        if (once(&e.stale_post_logged, target_tick()))
            logf("rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)", tick, target_tick(), core);
        return;
    }
    // Reports are collected for one epoch at a time, so the first report of a new epoch empties
    // the collection before it is noted.
    if (e.post_q.epoch != E) qnet_rb_quorum_reset(&e.post_q, peer_mask(), E);
    const int seat = map_seat(sender);
    if (seat < 0) return;
    const uint32_t report[4] = {core, av, 0, 0};
    qnet_rb_quorum_note(&e.post_q, seat, E, report, true);
    if (!qnet_rb_quorum_complete(&e.post_q)) return;
    take_post_view();
    if (!e.local_post_sent) return;
    if (e.verify_wait_ms) {
        const uint64_t d = now_ms() - e.verify_wait_ms;
        // A running average in which a new wait counts for a quarter: 80 ms so far and a wait of
        // 120 give (120 + 240) / 4 = 90. The first wait is taken as it is, and waits over 2000 ms
        // are left out.
        if (d <= 2000) e.verify_ema_ms = e.verify_ema_ms ? uint32_t((d + 3ull * e.verify_ema_ms) / 4) : uint32_t(d);
    }
    post_decision();
}

}  // namespace rb_episode

using namespace rb_episode;

// Closes one replayed tick: audit, snapshot, session advance, ownership step, then either the
// verify at the tip or the arming of the next tick. It does nothing unless arm_replay_tick has
// armed a tick in the replay phase.
void psx_netplay_rb_finish_frame() {
    if (!e.rb || !session() || !e.needs_advance || phase() != rb_replay) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t S = sim_tick();
    e.replay_progress_ms = now_ms();
    logf("rb finish_frame sim=%u target=%u", S, target_tick());
    audit_line(S, "fin");
    psx_netplay_rb_request_snap(S);
    // The save must be tried before the session advances: psx_netplay_rb_poll drops a pending
    // snapshot as soon as the clock is past its tick.
    if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, psx_netplay_snap_resume_hint(g_np.cpu));
    qnet_session_advance(session());
    e.needs_advance = 0;
    psx_netplay_rb_ownership_step();
    if (S >= target_tick()) {
        timing_finish(false);
        enter_verify_at_tip(S);
        return;
    }
    bool armed = false;
    if (phase() == rb_replay && S + 1 <= target_tick()) {
        qnet_session_set_sim_tick(session(), S + 1);
        // If a peer's row is still lacking, the tick stays unarmed with the clock already on it,
        // and psx_netplay_rb_try_admit arms it when the rows are there.
        if (rows_ready(S + 1)) {
            arm_replay_tick(S + 1);
            armed = true;
        }
    }
    timing_finish(armed);
}

void psx_netplay_rb_poll_replay_stall() {
    // A progress time of 0 means that no clock runs. Arming a tick, finishing one and resuming the
    // guest each restart it.
    if (phase() == rb_replay && e.replay_progress_ms && now_ms() - e.replay_progress_ms > 4999)
        abort_episode("replay stall (no finish_frame after resume)");
}

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t t, uint32_t peer) {
    if (phase() != rb_replay && phase() != rb_verify) return 0;
    // A peer's commit for a tick after the replay's start may still be of its timeline before its own
    // correction: sent before its episode began and delivered late by the link, or resent with its next
    // four. Taken as a divergence it aborted sound replays; the POST at the target decides instead.
    const uint32_t from = e.prime_tick ? e.prime_tick : load_tick();
    // At or before the start both sides should hold the same state, so such a commit is not
    // ignored. With no prime tick and a load of 100, a differing commit for 100 returns 0 and one
    // for 101 returns 1.
    if (t <= from) return 0;
    uint32_t local = 0;
    // A commit is ignored when there is no local digest for the tick or the two differ; an equal
    // one returns 0 and is handled normally.
    return !qnet_hc_local_digest(hc(), t, &local) || local != peer ? 1 : 0;
}

// For a differing commit the abort is left to ticks from the load to the replay's start, since
// later ones are ignored above. With a load of 100 and a prime tick of 104, a mismatch at 102
// aborts and one at 105 waits for the post.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t t, uint32_t local, uint32_t peer) {
    if (!active() || (phase() != rb_replay && phase() != rb_verify)) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(t, peer) || t < load_tick()) return 0;
    char reason[96];
    std::snprintf(reason, sizeof reason, "resim core diverge sim=%u local=%08x peer=%08x", t, local, peer);
    logf("rb ABORT \xE2\x80\x94 %s (no false POST commit)", reason);
    qnet_rb_on_post_diverge(e.rb);
    abort_episode_realign(reason);
    return 1;
}
