// The seal and baseline exchange: sealed input rows go to every peer, each side reports the digest of the
// state it loaded, checked as it comes, or before the replay for a movie's keyframe. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

namespace {

void bl_publish() {
    e.peer_bl_ok = qnet_rb_quorum_complete(&e.bl_q) ? 1 : 0;
    e.peer_bl_ready = qnet_rb_quorum_all_ready(&e.bl_q) ? 1 : 0;
    if (e.peer_bl_ok) {
        const uint32_t ref[4] = {e.local_bl_core, e.local_bl_av, e.local_bl_ext, 0};
        uint32_t view[4] = {};
        int seat = -1;
        qnet_rb_quorum_view(&e.bl_q, e.local_bl_sent ? ref : nullptr, view, &seat);
        e.peer_bl_core = view[0];
        e.peer_bl_av = view[1];
        e.peer_bl_ext = view[2];
    }
}

uint32_t ready_budget_ms() {
    if (e.verify_ema_ms < 4) return 4000;
    return std::max<uint32_t>(4000, std::min<uint32_t>(10 * e.verify_ema_ms, 12000));
}

void enter_replay() {
    const uint32_t L = load_tick(), T = target_tick();
    qnet_hc_prime_after(hc(), L);
    qnet_rb_set_phase(e.rb, rb_replay);
    reset_post_state();
    if (T < L + 1) {
        if (session()) qnet_session_set_sim_tick(session(), L);
        e.needs_advance = 0;
        logf("rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)", L,
             e.pending_resume_valid, e.peer_bl_ready, initiator() ? 0 : 1);
        if (!e.pending_resume_valid) {
            enter_verify_at_tip(L);
        } else {
            e.empty_span_pending = 1;
            logf("rb empty span defer verify (flush_resume will POST)");
        }
        return;
    }
    if (session()) qnet_session_set_sim_tick(session(), L + 1);
    e.replay_progress_ms = now_ms();
    if (rows_ready(L + 1)) arm_replay_tick(L + 1);
    logf("rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)", L + 1, T,
         L + 1, e.pending_resume_valid, e.peer_bl_ready, initiator() ? 0 : 1, L);
}

}  // namespace

void export_local_seals() {
    if (!session() || !e.rb || !qnet_rb_inputs_sealed(e.rb)) return;
    const int seat = local_seat();
    QNetHistFrame rows[24];
    uint32_t total = 0, valid = 0;
    for (uint32_t first = 0;; first += 24) {
        uint32_t n = 0;
        if (!qnet_rb_export_seal_rows_chunk(e.rb, uint32_t(seat), first, 24, rows, &n) || n == 0) break;
        qnet_session_send_rb_seal_rows(session(), epoch_id(), qnet_rb_get_seal_base_tick(e.rb), target_tick(),
                                       uint8_t(seat), first, reinterpret_cast<const uint8_t*>(rows), int(n));
        total += n;
        for (uint32_t k = 0; k < n; ++k) valid += rows[k].valid ? 1 : 0;
        if (n < 24) break;
    }
    if (total && !e.seal_export_logged) {
        e.seal_export_logged = 1;
        logf("rb seal export slot=%d rows=%u valid=%u span=%u", seat, total, valid, qnet_rb_get_seal_span(e.rb));
    }
}

void answer_committed_seal(uint32_t E, uint32_t base, uint32_t target) {
    if (!session() || E != e.last_commit_epoch || target < base || target - base >= 64) return;
    // A peer that has kept it too sends rows of it only as answers or late: no answer goes back.
    if (e.peer_commit_epoch == E) return;
    const uint64_t now = now_ms();
    // Rows still on their way when the peer had this side's digests need no answer; a peer that waits
    // for rows sends them on, every frame or every 40 ms.
    if (e.committed_seal_epoch != E) {
        e.committed_seal_epoch = E;
        e.committed_seal_answers = 0;
        e.committed_seal_first_ms = now;
        e.committed_seal_ms = 0;
    }
    if (now - e.committed_seal_first_ms < 250) return;
    if (e.committed_seal_ms && now - e.committed_seal_ms < 40) return;
    // The seal's own wait gives up after 4 s: a second of answers covers a lossy link.
    if (++e.committed_seal_answers > 25) return;
    e.committed_seal_ms = now;
    const int seat = local_seat();
    QNetHistFrame rows[24];
    for (uint32_t first = 0; first <= target - base; first += 24) {
        const uint32_t n = std::min<uint32_t>(24, target - base + 1 - first);
        for (uint32_t k = 0; k < n; ++k) {
            rows[k] = QNetHistFrame{};
            if (!np_rb_input_row(seat, base + first + k, &rows[k])) rows[k].valid = 0;
            rows[k].tick = base + first + k;
        }
        qnet_session_send_rb_seal_rows(session(), E, base, target, uint8_t(seat), first,
                                       reinterpret_cast<const uint8_t*>(rows), int(n));
    }
    if (once(&e.committed_seal_logged, E))
        logf("rb seal answer of committed epoch=%u base=%u target=%u (the peer still seals it)", E, base, target);
}

void send_begin(uint32_t M, uint32_t T, uint8_t flags) {
    if (!session()) return;
    const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
    if (np_rb_media_kf_episode()) flags |= 4;
    if (e.repairs_difference) flags |= 8;
    // Begun again from the frontier the peer's refusal named, or the newest snapshot before it held here.
    if (e.peer_ahead_light) flags |= 16;
    qnet_session_send_rb_sync(session(), epoch_id(), M, load_tick(), T, uint8_t(corr > 0 ? corr : 0), 1, flags);
}

// The begin goes out again until the peers have shown they have it: their baselines, and their rows
// for its whole span, since a raised target is only told by a begin (the baselines do not carry it).
void maybe_rexmit_begin() {
    if (!initiator() || (phase() != rb_seal && phase() != rb_baseline) || (e.peer_bl_ok && peer_rows_here())) return;
    const uint64_t now = now_ms();
    if (e.last_begin_rexmit_ms && now - e.last_begin_rexmit_ms < 40) return;
    e.last_begin_rexmit_ms = now;
    if (!e.begin_rexmit_logged) {
        e.begin_rexmit_logged = 1;
        logf("rb BEGIN rexmit epoch=%u load=%u target=%u", epoch_id(), load_tick(), target_tick());
    }
    send_begin(qnet_rb_get_mismatch_tick(e.rb), target_tick(), uint8_t(qnet_rb_get_corr_flags(e.rb) & 1));
}

void enter_awaiting_baseline() {
    qnet_rb_set_phase(e.rb, rb_baseline);
    e.local_bl_sent = 0;
    e.local_bl_core = 0;
    e.local_bl_ready_sent = 0;
    e.snap_applied = 0;
    if (e.live_realign_pending && e.pending_load_valid) {
        e.carried_realign = 1;
        e.carried_realign_tick = e.pending_load_tick;
    }
    e.pending_load_tick = load_tick();
    e.pending_load_valid = 1;
    e.live_realign_pending = 0;
    e.empty_span_pending = 0;
    logf("rb episode load_tick=%u (snap pending)", load_tick());
    if (active()) apply_stashed_baseline();
}

void send_baseline_burst(int ready, int resend) {
    if (!session() || !e.local_bl_sent) return;
    const uint64_t now = now_ms();
    const bool first_ready = ready && !e.local_bl_ready_sent;
    if (!first_ready && e.last_bl_burst_ms && now - e.last_bl_burst_ms < 40) return;
    e.last_bl_burst_ms = now;
    for (int i = 0; i < 8; ++i)
        qnet_session_send_rb_baseline(session(), epoch_id(), load_tick(), e.local_bl_core, uint32_t(ready ? 1 : 0),
                                      e.local_bl_av, e.local_bl_ext);
    if (first_ready) logf("rb baseline ready-ACK sent load=%u (burst=%d)", load_tick(), 8);
    if (ready) e.local_bl_ready_sent = 1;
    if (resend && !e.bl_rexmit_logged) {
        e.bl_rexmit_logged = 1;
        logf("rb baseline rexmit load=%u dig=%08x ready=%d", load_tick(), e.local_bl_core, ready);
    }
}

void maybe_send_baseline() {
    if (!session() || !g_np.cpu || !e.rb || !e.snap_applied || e.pending_load_valid) return;
    const uint64_t now = now_ms();
    if (qnet_rb_inputs_sealed(e.rb) && !e.peer_post_ok &&
        (!e.last_seal_rexmit_ms || now - e.last_seal_rexmit_ms > 39)) {
        e.last_seal_rexmit_ms = now;
        if (!e.seal_rexmit_logged) {
            e.seal_rexmit_logged = 1;
            logf("rb seal rexmit base=%u span=%u", qnet_rb_get_seal_base_tick(e.rb), qnet_rb_get_seal_span(e.rb));
        }
        export_local_seals();
    }
    maybe_rexmit_begin();
    if (!e.local_bl_sent) {
        NetplayCoreDigestParts parts{};
        CPUState c;
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        c.pc = 0;
        netplay_core_digest_parts(&c, &parts);
        e.local_bl_core = parts.core;
        e.local_bl_av = netplay_av_digest();
        e.local_bl_ext = netplay_baseline_ext_digest();
        e.local_bl_sent = 1;
        e.last_bl_burst_ms = 0;
        e.handshake_ms = now;
        const bool light = qnet_rb_recommend_light_tip(e.rb);
        const int n = light ? 1 : 8;
        for (int i = 0; i < n; ++i)
            qnet_session_send_rb_baseline(session(), epoch_id(), load_tick(), e.local_bl_core, 0, e.local_bl_av,
                                          e.local_bl_ext);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        logf(
            "rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts cpu=%08x clk=%08x "
            "tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x sio=%08x "
            "sioP=%08x/%08x/%08x/%08x/%08x",
            load_tick(), e.local_bl_core, e.local_bl_av, e.local_bl_ext, netplay_cdrom_digest(), n, light ? 1u : 0u,
            parts.cpu, parts.clk, parts.tim, parts.ram, parts.dirty, netplay_spu_digest(), netplay_mdec_digest(),
            netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio.part[0],
            sio.part[1], sio.part[2], sio.part[3], sio.part[4]);
        return;
    }
    if (!e.peer_bl_ok) {
        if (!e.bl_wait_logged) {
            e.bl_wait_logged = 1;
            logf("rb waiting peer baseline (local core=%08x)", e.local_bl_core);
        }
        send_baseline_burst(0, 1);
        return;
    }
    if (!initiator()) {
        if (e.local_bl_ready_sent && phase() != rb_baseline && phase() != rb_replay) return;
        send_baseline_burst(1, 1);
    } else if (!e.peer_bl_ready) {
        send_baseline_burst(0, 1);
    } else if (!e.peer_post_ok && (phase() == rb_baseline || phase() == rb_replay || phase() == rb_verify)) {
        send_baseline_burst(1, 1);
    }
}

int map_seat(int sender) {
    if (sender >= 0 && sender < 8 && (peer_mask() >> sender & 1u)) return sender;
    return qnet_rb_quorum_sole_seat(peer_mask());
}

void accept_peer_baseline(int seat, uint32_t E, uint32_t L, uint32_t core, uint8_t ready, uint32_t av, uint32_t ext) {
    if (e.bl_q.epoch != E) qnet_rb_quorum_reset(&e.bl_q, peer_mask(), E);
    seat = map_seat(seat);
    if (seat < 0) return;
    const bool was_ready = e.peer_bl_ready;
    const uint32_t report[4] = {core, av, ext, 0};
    qnet_rb_quorum_note(&e.bl_q, seat, E, report, (ready & 1) != 0);
    bl_publish();
    if (!was_ready && e.peer_bl_ready) logf("rb peer baseline ready-ACK received load=%u (every seat)", L);
    const uint32_t now[6] = {uint32_t(seat), E, L, core, av, uint32_t(ready)};
    if (std::memcmp(now, e.peer_baseline_logged, sizeof now) != 0) {
        std::memcpy(e.peer_baseline_logged, now, sizeof now);
        logf(
            "rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u (local_applied=%d phase=%d)",
            seat, E, L, core, av, ext, unsigned(ready), e.snap_applied, int(phase()));
    }
    maybe_send_baseline();
    maybe_enter_replay();
}

void apply_stashed_baseline() {
    for (int s = 0; s < 8; ++s) {
        StashBaseline& b = e.stash_bl[s];
        if (!b.valid || b.epoch != epoch_id() || !active()) continue;
        b.valid = 0;
        logf("rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u", s, b.epoch, b.core, unsigned(b.ready));
        accept_peer_baseline(s, b.epoch, b.load, b.core, b.ready, b.av, b.ext);
    }
}

namespace {

// The peers' baselines against this side's; a mismatch ends the episode and realigns.
bool baselines_agree() {
    char reason[192];
    if (e.peer_bl_core != e.local_bl_core) {
        std::snprintf(reason, sizeof reason, "baseline core mismatch local=%08x peer=%08x", e.local_bl_core,
                      e.peer_bl_core);
    } else if (e.peer_bl_av != e.local_bl_av) {
        std::snprintf(reason, sizeof reason, "baseline av mismatch local=%08x peer=%08x", e.local_bl_av, e.peer_bl_av);
    } else if (e.peer_bl_ext != e.local_bl_ext) {
        std::snprintf(reason, sizeof reason,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      e.local_bl_ext, e.peer_bl_ext, netplay_aux_digest(), netplay_cdrom_digest(),
                      netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
    } else {
        e.baseline_matched = 1;
        return true;
    }
    abort_episode_realign(reason);
    return false;
}

}  // namespace

// Only an episode that loads a movie's keyframe waits for the peers' baselines, their ready answers and
// their sealed rows: its follower must not replay before the host's keyframe is in place.
bool keyframe_episode() { return np_rb_media_kf_episode() || np_rb_heal().heal_kf; }

namespace {

// The peers' real inputs that came after the rows were sealed stand for the rows no seal carries: a
// peer that ended its side before it heard of a raised target never seals the rows past its own.
void take_arrived_peer_rows() {
    const uint32_t mask = qnet_rb_expected_peer_mask(e.rb);
    const uint32_t base = qnet_rb_get_seal_base_tick(e.rb), span = qnet_rb_get_seal_span(e.rb);
    for (uint32_t s = 0; s < 8; ++s) {
        if (!(mask >> s & 1u)) continue;
        for (uint32_t t = base; t < base + span; ++t) take_arrived_peer_row(s, t);
    }
}

}  // namespace

bool take_arrived_peer_row(uint32_t seat, uint32_t t) {
    if (qnet_rb_seat_row_authoritative(e.rb, seat, t)) return true;
    qnet_rb_resign_slot_range(e.rb, seat, t, t);
    return qnet_rb_seat_row_authoritative(e.rb, seat, t);
}

// Any other episode takes the peers' real inputs it holds already instead of waiting a round trip for
// their seals; a seal that disagrees shows in the digests at the tip. Those that came after the rows
// were sealed count too: a peer whose correction this side follows may have ended it before its seals
// got here, and then sends none again, while it waits on this side's next inputs.
bool peer_rows_here() {
    if (qnet_rb_all_peer_seal_rows_complete(e.rb)) return true;
    if (keyframe_episode()) return false;
    if (!qnet_rb_all_peer_rows_in_hand(e.rb)) take_arrived_peer_rows();
    return qnet_rb_all_peer_rows_in_hand(e.rb);
}

// Any other correction replays once this side's snapshot is loaded and every seat's rows are here: the
// peers' baselines are checked as they come (a mismatch realigns) and the digests at the tip decide it.
void maybe_enter_replay() {
    if (!active()) return;
    if (e.bl_q.epoch == epoch_id()) bl_publish();
    if ((phase() == rb_replay || phase() == rb_verify) && e.local_bl_sent && e.peer_bl_ok && !e.baseline_matched &&
        !keyframe_episode()) {
        baselines_agree();
        return;
    }
    if (!e.snap_applied || !e.local_bl_sent || phase() == rb_replay) return;
    if (!e.peer_bl_ok && keyframe_episode()) return;
    if (!peer_rows_here()) {
        if (!e.seal_rows_wait_logged && now_ms() - e.handshake_ms >= 500) {
            e.seal_rows_wait_logged = 1;
            char list[64] = "";
            size_t len = 0;
            for (int s = 0; s < seat_count() && len < 52; ++s) {
                if (s == local_seat()) continue;
                const int w = std::snprintf(list + len, sizeof list - len, " slot%d=%u", s,
                                            qnet_rb_peer_seal_rows_complete(e.rb, uint32_t(s)) ? 1u : 0u);
                if (w > 0) len = std::min(sizeof list - 1, len + size_t(w));
            }
            logf("rb waiting peer seal rows base=%u span=%u%s", qnet_rb_get_seal_base_tick(e.rb),
                 qnet_rb_get_seal_span(e.rb), list);
        }
        // A peer that ended its side before it heard of a raised target never seals the rows past its
        // own: the correction ends in a realign instead of waiting for them for good.
        if (e.handshake_ms && now_ms() - e.handshake_ms >= ready_budget_ms())
            abort_episode_realign("seal rows timeout (the peer's rows never covered the target)");
        return;
    }
    if (phase() != rb_baseline) return;
    if (!keyframe_episode()) {
        if (e.peer_bl_ok && !baselines_agree()) return;
        e.episode_load_tick = load_tick();
        send_baseline_burst(1, 0);
        enter_replay();
        return;
    }
    char reason[192];
    if (e.peer_bl_core != e.local_bl_core) {
        std::snprintf(reason, sizeof reason, "baseline core mismatch local=%08x peer=%08x", e.local_bl_core,
                      e.peer_bl_core);
        abort_episode_realign(reason);
        return;
    }
    if (e.peer_bl_av != e.local_bl_av) {
        std::snprintf(reason, sizeof reason, "baseline av mismatch local=%08x peer=%08x", e.local_bl_av, e.peer_bl_av);
        abort_episode_realign(reason);
        return;
    }
    if (e.peer_bl_ext != e.local_bl_ext) {
        std::snprintf(reason, sizeof reason,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      e.local_bl_ext, e.peer_bl_ext, netplay_aux_digest(), netplay_cdrom_digest(),
                      netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
        abort_episode_realign(reason);
        return;
    }
    e.baseline_matched = 1;
    e.episode_load_tick = load_tick();
    if (e.handshake_ms && session()) {
        const uint32_t not_ready = qnet_rb_quorum_not_ready(&e.bl_q);
        for (int s = 0; s < 8; ++s) {
            if (!(not_ready >> s & 1u)) continue;
            uint32_t tip = 0;
            if (qnet_session_remote_tip(session(), s, &tip) && tip > e.peer_progress_tip[s]) {
                if (e.peer_progress_tip[s]) e.handshake_ms = now_ms();
                e.peer_progress_tip[s] = tip;
            }
        }
    }
    if (qnet_rb_recommend_light_tip(e.rb)) {
        if (!e.peer_bl_ready && __builtin_popcount(peer_mask()) > 1) {
            send_baseline_burst(1, 0);
            return;
        }
        e.peer_bl_ready = 1;
        send_baseline_burst(1, 0);
        logf("rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)", load_tick(),
             target_tick());
        enter_replay();
        return;
    }
    const uint32_t B = ready_budget_ms();
    const uint64_t waited = now_ms() - e.handshake_ms;
    if (!initiator()) {
        send_baseline_burst(1, 0);
        if (!e.peer_bl_ready) {
            if (waited >= B) {
                if (!e.ready_timeout_logged) {
                    e.ready_timeout_logged = 1;
                    logf("rb ready timeout \xE2\x80\x94 abort (no initiator GO) waited=%ums budget=%u",
                         unsigned(waited), B);
                }
                abort_episode_realign("ready timeout (initiator never sent GO)");
            }
            return;
        }
    } else {
        if (!e.peer_bl_ready) {
            send_baseline_burst(0, 1);
            if (waited >= B) {
                if (!e.ready_timeout_logged) {
                    e.ready_timeout_logged = 1;
                    logf("rb ready timeout \xE2\x80\x94 abort (no peer ready-ACK) waited=%ums budget=%u",
                         unsigned(waited), B);
                }
                abort_episode_realign("ready timeout (peer never ACK'd baseline)");
            }
            return;
        }
        send_baseline_burst(1, 0);
    }
    enter_replay();
}

}  // namespace rb_episode
