// Rollback snapshots, loads and guest resume. Snapshots are taken at tick ends and safe points; loads and
// resumes happen only in the admission barrier between guest frames. A resume ends in
// psx_scheduler_resume_at, which does not return: nothing between the barrier and that jump owns an
// object with a destructor. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/savestate_frontend.h"

namespace rb_episode {

namespace {

// Notes a dense snapshot and lets old ones go. While a replay is to be repeated or a tip is held,
// C is the last tick that may be evicted and the window grows to 24. With C at 100, an oldest tick
// of 99 may leave and one of 101 stops the eviction.
void tip_dense_push(uint32_t t) {
    const uint32_t W = snap_dense();
    if (!W) return;
    NpDenseFifo& f = np_rb_dense_fifo();
    uint32_t C = 0;
    if (e.rereplay_pending && e.rereplay_from)
        C = e.rereplay_from;
    else if (tip_holding() && e.agreed_valid)
        C = e.agreed_through;
    uint32_t window = W;
    if (C && W < 24) {
        window = 24;
        // With protected ticks and a free slot, nothing is evicted at all.
        if (f.n < 24) {
            f.ticks[f.head] = t;
            f.head = (f.head + 1) % 24;
            f.n++;
            return;
        }
    }
    while (f.n >= window) {
        const uint32_t oldest = (f.head + 24 - f.n) % 24;
        const uint32_t d = f.ticks[oldest];
        if (C && d > C) break;
        // The tick leaves the FIFO here in each case. The continues below only spare its snapshot,
        // which then stays in the ring without being counted in the dense window.
        f.n--;
        if (e.pin_valid && e.pin_tick == d) continue;
        // A tick on the regular interval stays, whether a tip hold took it or not: the peer keeps its own
        // and may rest its watermark on it, refusing every older load.
        if (np_rb_regular_snap(d, snap_interval())) continue;
        // A timeline's first snapshot stays until an interval one is held: a load often leaves tick 0
        // without one (no dispatchable PC), and a difference found a few dozen ticks later then has
        // nothing before it to load.
        if (d < snap_interval() && d == ring_oldest()) continue;
        const bool in_agreed = e.agreed_valid && d >= e.agreed_span_lo && d <= e.agreed_through;
        // The load tick of a running episode and the agreed span are spared too, because a load
        // may still ask for them.
        if (!(active() && d == load_tick()) && !in_agreed && ring()) ziz_snap_ring_drop_tick(ring(), d);
    }
    // If the loop stopped at a protected tick, the FIFO can still be full. Then t is not noted
    // here, though the caller queues its snapshot all the same.
    if (f.n < 24) {
        f.ticks[f.head] = t;
        f.head = (f.head + 1) % 24;
        f.n++;
    }
}

// A load starts a new timeline after its tick: the snapshots an earlier replay took past it belong to the
// old one, and live play must take its own there, or a peer's load of such a tick finds none.
void replaced_after(uint32_t L) { e.auth_snap_through = std::min(e.auth_snap_through, L); }

// Loading a state is not enough by itself: the boot state, the disc deadlines and the save state
// frontend are brought in line with it. Both load paths call this after the CPU has its resume PC.
void after_restore() {
    boot_state_resync_after_load();
    cdrom_resync_deadlines_after_restore();
    g_savestate_frontend.on_rb_snap_loaded();
}

// Overwrites the CPU. The caller must have checked that the pin holds L before asking for it; the
// ring path finds a lacking tick by itself.
bool restore(uint32_t L, bool from_pin, CPUState* cpu) {
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (from_pin) return boot_state_load_buffer(e.pin_data, e.pin_size, bios, entry, cpu) != 0;
    return netplay_snap_ring_load(ring(), L, cpu, bios, entry) != 0;
}

// Restores the pending tick and leaves a resume PC behind; the jump itself is left to
// psx_netplay_rb_flush_resume. A live realign, a continued ownership, a tip extension and a plain
// episode load share the work but differ in where the state comes from and in what follows.
void try_apply_pending_load() {
    CPUState* cpu = g_np.cpu;
    if (!ring() || !cpu || !e.pending_load_valid) return;
    const uint32_t L = e.pending_load_tick;
    const bool live = e.live_realign_pending != 0;
    if (!live && e.extend_rereplay && keep_live(L)) {
        e.extend_rereplay = 0;
        return;
    }
    // The media keyframe comes first; the load then restores it from the pin.
    if (!live && psx_netplay_rb_media_kf_busy()) return;
    // Kept in a local because the flag is cleared just below, while the movie check at the end
    // still needs to know.
    const bool skip_snap = e.skip_snap != 0;
    if (!live && e.skip_snap) {
        e.skip_snap = 0;
        if (e.agreed_valid && L == e.agreed_through) {
            // The pin is tried first. If the ring has to serve instead, the pin is renewed from
            // it, so it holds L again for the next load.
            bool ok = e.pin_valid && e.pin_tick == L && restore(L, true, cpu);
            if (!ok && held(L) && restore(L, false, cpu)) {
                ok = true;
                pin_from_ring(L);
            }
            if (ok) {
                replaced_after(L);
                uint32_t pc = np_rb_canonical_pc(cpu->pc);
                if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) pc = pick_snap_resume_pc(cpu, pc);
                if (!pc) {
                    logf("rb ownership skip-snap FAILED load=%u \xE2\x80\x94 no safe resume pc", L);
                    abort_episode("ownership skip-snap: no resume pc");
                    return;
                }
                cpu->pc = pc;
                np_rb_note_good_pc(pc);
                after_restore();
                settle_owed(L);
                e.pending_resume_pc = pc;
                // The stored digest described the state before this load, so the next "arm" line
                // must not reuse it.
                e.audit_valid = 0;
                e.pending_load_valid = 0;
                e.pending_resume_valid = 1;
                e.snap_applied = 1;
                e.carried_realign = 0;
                e.episode_load_tick = L;
                // A snapshot holds the state at the end of its tick, so the clock goes to the one
                // after: a load of 200 continues with 201.
                if (session()) qnet_session_set_sim_tick(session(), L + 1);
                logf("rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", L, pc,
                     L + 1);
                maybe_send_baseline();
                return;
            }
            // The request is still pending, so the ordinary path below makes its own attempt at
            // the same tick.
            logf("rb ownership skip-snap FAILED load=%u \xE2\x80\x94 fall through", L);
        }
    }
    // The pin may stand in for the ring in a live realign, a tip extension or a media keyframe
    // episode; a plain episode load reads the ring.
    const bool from_pin =
        e.pin_valid && e.pin_tick == L && e.pin_data && (live || e.extend_rereplay || np_rb_media_kf_episode());
    if (!restore(L, from_pin, cpu)) {
        logf("rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)", L,
             e.pin_valid && e.pin_tick == L ? 1 : 0, held(L) ? 1 : 0, ring_count(), ring_newest());
        // Both requests are withdrawn, or the barrier would try the same failing load again each
        // time.
        e.live_realign_pending = 0;
        e.pending_load_valid = 0;
        if (live && e.realign_clock_valid && session()) {
            // The machine still holds the game of the tick the realign set the clock back from.
            qnet_session_set_sim_tick(session(), e.realign_clock_from);
            logf("rb realign to tick=%u not done \xE2\x80\x94 the clock goes back to sim=%u", L, e.realign_clock_from);
        }
        e.realign_clock_valid = 0;
        if (!live) abort_episode("snap load failed");
        return;
    }
    e.realign_clock_valid = 0;
    replaced_after(L);
    const uint32_t restored = np_rb_canonical_pc(cpu->pc);
    const uint32_t audit = e.audit_valid && e.audit_sim == L ? e.audit_core : 0;
    // Taken before audit_valid is cleared further down. A separate flag is needed because a digest
    // may itself be 0.
    const bool audit_known = e.audit_valid && e.audit_sim == L;
    e.pending_load_valid = 0;
    e.live_realign_pending = 0;
    e.carried_realign = 0;
    e.audit_valid = 0;
    uint32_t pc = restored;
    if (L == 0) {
        uint32_t c[2] = {s_sticky_pc, restored};
        // Tick 0 resumes only in the BIOS, with the sticky PC tried before the restored one.
        pc = np_rb_tick0_resume_pc(restored, c, 2, psx_is_dispatchable, g_psx_ram_size);
        if (pc != restored) logf("rb snap tick=0 rejected game pc=0x%08x -> 0x%08x", restored, pc);
    } else if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) {
        pc = pick_snap_resume_pc(cpu, pc);
        if (!pc) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", L, restored);
            if (live)
                logf("rb realign FAILED \xE2\x80\x94 %s", msg);
            else
                abort_episode(msg);
            return;
        }
    }
    // The comparison is with the CPU's own PC, not with the canonical one, so a PC that was merely
    // folded into its pair is written back too.
    if (pc != cpu->pc) {
        logf("rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x", L, cpu->pc, pc);
        cpu->pc = pc;
    }
    if (np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) np_rb_note_good_pc(pc);
    after_restore();
    settle_owed(L);
    // Commits recorded for later ticks belong to the timeline this load has left and would be
    // compared with the new one.
    np_frame_commits_cut_after(L);
    const uint32_t core = core_of(cpu);
    // The snapshot should equal what the tick's "fin" line digested. A difference is only logged,
    // and the load goes on.
    if (audit_known && audit != core)
        logf(
            "rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s \xE2\x80\x94 loaded "
            "snap "
            "differs from just-simulated state",
            L, core, audit, pc, restored, from_pin ? "pin" : "ring");
    e.pending_resume_pc = pc;
    e.pending_resume_valid = 1;
    g_np.tick_admitted = 0;
    if (live) {
        invalidate_evidence(L);
        if (session()) qnet_session_set_sim_tick(session(), L + 1);
        logf("rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x", L, pc, core, netplay_cdrom_digest());
        // A replay's ports hold the rows of the tick it armed last: the tick after the load is armed
        // again, not run on them.
        if (active() && phase() == rb_replay && L < target_tick()) e.needs_advance = 0;
        // A realign to the tick that the episode is about to load serves as its load too, so the
        // baseline can go out without restoring the same tick twice.
        if (active() && phase() == rb_baseline && load_tick() == L) {
            e.episode_load_tick = L;
            e.snap_applied = 1;
            pin_from_ring(L);
            logf("rb realign also episode snap load=%u (handshake)", L);
            maybe_send_baseline();
        }
        return;
    }
    // An extension replays from inside the episode, so the episode's own load tick and pin are
    // left alone and only the repeated replay is armed.
    if (e.extend_rereplay) {
        e.extend_rereplay = 0;
        logf("rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)", L, pc, load_tick());
        arm_rereplay_after_load(L);
        return;
    }
    e.episode_load_tick = L;
    e.snap_applied = 1;
    if (session()) qnet_session_set_sim_tick(session(), L + 1);
    // With L pinned, a later ownership continue can start from it even if the ring has dropped it.
    pin_from_ring(L);
    logf("rb snap applied tick=%u pc=0x%08x (resume deferred)", L, pc);
    // Only a media keyframe makes a movie's state the same on every machine.
    if (psx_netplay_rb_fmv_media_active()) {
        np_rb_fmv_note_episode_load(L);
        // Loads in the keyframe episodes, ownership continues and loads of tick 0 are let through;
        // any other load into a movie is given up for a realign.
        if (!np_rb_media_kf_episode() && !skip_snap && L != 0) {
            char why[64];
            std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", L);
            abort_episode_realign(why);
            return;
        }
    }
    maybe_send_baseline();
}

// Live play and replays both take their cadence from these inputs, so one rule decides for both.
// Without a session the tick counts as 0.
NpSnapCadenceInputs cadence_inputs() {
    const RbFmvView fmv = rb_fmv_view();
    NpSnapCadenceInputs in{};
    in.fmv = psx_netplay_rb_fmv_media_active() != 0;
    in.fmv_interval = fmv_media_snap_interval();
    in.interval = snap_interval();
    in.dense = snap_dense();
    in.sim = session() ? sim_tick() : 0;
    in.settle_until = fmv.settle_until;
    in.media_end = fmv.media_end;
    in.lockstep_until = fmv.lockstep_until;
    in.platform_nondet = np_rb_heal().platform_nondet;
    in.desync_hold = fmv.desync_hold;
    return in;
}

// A replayed tick is snapshotted where live play keeps a snapshot for later loads (the interval,
// movies and the settle window after them, media keyframe episodes); a capture costs several replayed
// frames. Live play took its own snapshot of the tick before the correction: that one belongs to the
// mispredicted timeline and is dropped, so no later load picks it.
void resim_snap(uint32_t t) {
    const NpSnapCadence cadence = np_rb_snap_cadence(cadence_inputs(), t);
    // A dense verdict is not enough here: during a replay such a tick is not captured, and its old
    // snapshot is dropped below.
    if (cadence == np_snap_take || cadence == np_snap_take_fmv || np_rb_media_kf_episode() || np_rb_heal().heal_kf) {
        e.pending_save_tick = t;
        e.pending_save_valid = 1;
        return;
    }
    // Snapshots in the agreed span are kept, since a load may still go back to a tick that both
    // machines have agreed on.
    const bool in_agreed = e.agreed_valid && t >= e.agreed_span_lo && t <= e.agreed_through;
    if (!in_agreed && held(t)) ziz_snap_ring_drop_tick(ring(), t);
}

}  // namespace

}  // namespace rb_episode

using namespace rb_episode;

// Only queues the tick; psx_netplay_rb_poll takes the snapshot once the guest is at a usable PC.
// There is one slot, so a newer request replaces one still waiting. A pinned tick needs no
// snapshot of its own.
void psx_netplay_rb_request_snap(uint32_t t) {
    if (!ring() || (e.pin_valid && e.pin_tick == t)) return;
    // A realign queued during this tick leaves its state behind: it is no snapshot of the new timeline.
    if (e.live_realign_pending) {
        e.pending_save_valid = 0;
        return;
    }
    if (e.rb) {
        // This tick's state is the one the episode loads from, so it is not captured over.
        if (active() && t == load_tick()) return;
        if (resimulating()) {
            resim_snap(t);
            return;
        }
        // A replay has already captured up to this tick, and live play must not overwrite that.
        // With the mark at 120, tick 118 returns and 121 goes on; a load lowers the mark again.
        if (e.auth_snap_through && e.auth_snap_through >= t) return;
        // While a tip is held every tick is captured, whatever the cadence says, and the FIFO
        // limits how many stay.
        if (tip_holding() && snap_dense() > 0) {
            tip_dense_push(t);
            e.pending_save_tick = t;
            e.pending_save_valid = 1;
            return;
        }
    } else if (e.auth_snap_through && e.auth_snap_through >= t) {
        return;
    }
    // Only a dense capture enters the FIFO; an interval or movie capture is not evicted through
    // it.
    switch (np_rb_snap_cadence(cadence_inputs(), t)) {
        case np_snap_none: return;
        case np_snap_take_dense: tip_dense_push(t); break;
        case np_snap_take_fmv: e.fmv_dense_through = std::max(e.fmv_dense_through, t); break;
        case np_snap_take: break;
    }
    e.pending_save_tick = t;
    e.pending_save_valid = 1;
}

// Takes the queued snapshot if it can. Without a usable PC, or when the save fails, the request
// stays and the next call tries again, until the clock has moved on.
void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint) {
    if (!ring() || !cpu) return;
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (e.live_realign_pending) e.pending_save_valid = 0;
    if (!e.pending_save_valid || !bios || !entry) return;
    const uint32_t t = e.pending_save_tick;
    // Once the clock is past t, the guest no longer holds the state at the end of t: a request for
    // 50 is dropped at 51, not saved under a wrong tick.
    if (session() && sim_tick() > t) {
        if (!e.drop_logged) {
            e.drop_logged = 1;
            logf("rb snap save DROP tick=%u \xE2\x80\x94 sim advanced to %u before a dispatchable PC (stale defer)", t,
                 sim_tick());
        }
        e.pending_save_valid = 0;
        return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (!pc) {
        if (!e.deferred_logged) {
            e.deferred_logged = 1;
            logf(
                "rb snap save DEFERRED tick=%u \xE2\x80\x94 no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                "check=0x%08x)",
                t, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        return;
    }
    CPUState c;
    std::memcpy(static_cast<void*>(&c), cpu, sizeof c);
    // The chosen PC goes into a copy, so the snapshot can be resumed from it while the running
    // guest is not disturbed.
    c.pc = pc;
    if (!netplay_snap_ring_save(ring(), t, &c, bios, entry)) {
        if (!e.failed_logged) {
            e.failed_logged = 1;
            logf("rb snap save FAILED tick=%u (ring stays empty until saves succeed)", t);
        }
        return;
    }
    np_rb_note_good_pc(pc);
    // Marks the replay's capture as the one to keep, which psx_netplay_rb_request_snap respects
    // when live play reaches the tick.
    if (resimulating()) e.auth_snap_through = std::max(e.auth_snap_through, t);
    if (psx_netplay_rb_fmv_media_active()) {
        uint64_t size = 0;
        const uint8_t* blob = ziz_snap_ring_peek(ring(), t, &size);
        if (blob && size) np_rb_media_crc_note(t, uint32_t(size), qnet_checksum(blob, size_t(size)));
    }
    e.pending_save_valid = 0;
    // Cleared after a success, so the next deferral or failure is logged again, once.
    e.deferred_logged = e.failed_logged = 0;
    if (!e.save_ok_logged) {
        e.save_ok_logged = 1;
        logf("rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", t, pc, snap_interval(), ring_count());
    }
}

// Jumps into the restored guest. It goes ahead only for a live realign that may be admitted, or in
// an episode's replay phase; otherwise the resume stays pending.
void psx_netplay_rb_flush_resume() {
    if (!e.pending_resume_valid || !g_np.cpu) return;
    const bool live_ok = !active() && psx_netplay_live_realign_admit();
    if (!live_ok && !(active() && phase() == rb_replay)) return;
    CPUState* cpu = g_np.cpu;
    uint32_t pc = e.pending_resume_pc;
    // Checked again because the resume was deferred since the load; if no other address will do,
    // the resume is withdrawn and the episode aborted.
    if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, pc);
        logf("rb flush_resume unsafe pc=0x%08x alt=0x%08x", pc, alt);
        if (!alt) {
            e.pending_resume_valid = 0;
            e.empty_span_pending = 0;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        pc = alt;
    }
    // With no tick to replay, no finished frame would ever start the verify. It has to happen
    // here, before the jump, on the state just loaded.
    if (e.empty_span_pending && phase() == rb_replay) {
        e.empty_span_pending = 0;
        logf("rb flush_resume empty-span verify tip=%u pc=0x%08x", target_tick(), pc);
        enter_verify_at_tip(target_tick());
    }
    // Must be cleared before the jump, which does not come back; left set, it would make the next
    // barrier resume the guest again.
    e.pending_resume_valid = 0;
    e.replay_progress_ms = now_ms();
    pc = np_rb_canonical_pc(pc);
    np_rb_note_good_pc(pc);
    logf(
        "rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d xa=%d fmv_pending=%d "
        "i_stat=%08x sr=%08x",
        pc, gpu_display_is_depth24() ? 1 : 0, 0, 0, 0, 0, cdrom_xa_stream_active() ? 1 : 0, 0, 0u, cpu->cop0[12]);
    gpu_vblank_clear_deferred_present();
    cpu->pc = pc;
    psx_scheduler_resume_at(pc);
}

// Returns 1 when the guest may run an armed replay tick and 0 when it must be held. The barrier
// can call it repeatedly: each call does whatever step is possible and keeps the rest for later.
int psx_netplay_rb_try_admit() {
    // A live realign, or a load left over with no episode running, goes before everything else. It
    // returns 0 even on success, because the guest has to be resumed first.
    if (e.live_realign_pending || (e.pending_load_valid && !active())) {
        try_apply_pending_load();
        return 0;
    }
    if (!session() || !active()) return 0;
    if (e.pending_resume_valid && phase() != rb_replay && phase() != rb_baseline) return 0;
    switch (phase()) {
        case rb_seal: return 0;
        case rb_baseline:
            if (e.pending_load_valid) try_apply_pending_load();
            // All steps are tried in one call, so a load whose baseline is already answered can
            // enter the replay without another pass.
            maybe_send_baseline();
            maybe_enter_replay();
            return phase() == rb_replay && e.needs_advance && !e.pending_resume_valid ? 1 : 0;
        case rb_replay: {
            if (e.pending_load_valid && !e.snap_applied) {
                try_apply_pending_load();
                return e.needs_advance && !e.pending_resume_valid ? 1 : 0;
            }
            if (e.pending_resume_valid) return 0;
            // The tick is armed already; arming it again would count it twice.
            if (e.needs_advance) return 1;
            const uint32_t S = sim_tick();
            if (S > target_tick()) {
                if (!e.arm_stall_logged) {
                    e.arm_stall_logged = 1;
                    logf("rb try_admit stall sim=%u > target=%u (phase=Replay)", S, target_tick());
                }
                return 0;
            }
            // Picks up the tick that psx_netplay_rb_finish_frame left unarmed for want of a peer's
            // row.
            if (rows_ready(S)) {
                arm_replay_tick(S);
                return 1;
            }
            return 0;
        }
        default: return 0;
    }
}

int psx_netplay_rb_resume_pending() { return e.pending_resume_valid; }

// Finds an address to go on from when a resumed guest ends at a null PC, trying the return address
// first. It works only while a top-level resume is active, and a failure ends that resume, so
// later calls return 0 at once.
uint32_t np_rb_recover_null_pc(CPUState* cpu) {
    if (!psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t c[4] = {ra, s_sticky_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : c) {
        if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) continue;
        logf("rb recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)", pc, ra, s_sticky_pc);
        np_rb_note_good_pc(pc);
        return pc;
    }
    logf("rb recover null-pc FAILED ra=0x%08x sticky=0x%08x", ra, s_sticky_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}
