// Rollback episodes: the episode record and its lifecycle, the baseline pin, rewind cooldowns, the
// per-episode wire state and the controller's public readings. The stages live beside it:
// netplay_rb_begin (load tick and watermark), _baseline, _replay, _tip_hold, _ownership, _abort, _follow,
// _extend, _snapshots and _pump. Emulation thread only.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/snap_ring.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/host_clock.h"
#include "psx/memory.h"

namespace rb_episode {

// Keeps the state of rollback episodes in one shared record and supplies the helpers that open an
// episode, reset its wire state, hold its baseline pin and time its replay. Starting builds the
// record together with the rollback session, whose load callback merely queues a tick to be loaded
// later. The public functions mostly turn the record into plain values, with fallbacks for when no
// session or episode exists. Ticks and epochs use kNone for "none so far" where 0 is a real value,
// while time stamps use 0.
Episodes e;
uint32_t s_sticky_pc;

uint64_t now_ms() {
    const uint64_t t = psx_host_mono_ms();
    // Never returns 0, so a stored stamp can't be confused with the 0 that the clearing functions
    // write.
    return t ? t : 1;
}

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The finished text goes through "%s" so that a percent sign inside it isn't read as a format.
    // Text past 1023 characters is cut off.
    platform::log_error("%s", text);
}

uint32_t core_of(const CPUState* cpu) {
    if (!cpu) return 0;
    CPUState c;
    std::memcpy(static_cast<void*>(&c), cpu, sizeof c);
    // The pc is zeroed in a copy, so two states that differ only in pc give the same digest and
    // the live CPU is left alone.
    c.pc = 0;
    return netplay_core_digest(&c);
}

void raise_cooldown(uint32_t until, const char* why) {
    // The cooldown only moves forward here: with 500 in force, 480 and 500 are ignored, while 520
    // replaces it and requests a promote sweep.
    if (until <= e.cooldown_until) return;
    e.cooldown_until = until;
    e.promote_sweep = 1;
    logf("rb rewind cooldown until sim=%u (%s)", until, why);
}

void clear_cooldown(const char* why) {
    e.cooldown_until = 0;
    e.promote_sweep = 0;
    logf("rb rewind cooldown cleared (%s)", why);
}

void free_pin() {
    std::free(e.pin_data);
    e.pin_data = nullptr;
    e.pin_size = 0;
    e.pin_valid = 0;
    e.pin_tick = 0;
}

void pin_from_ring(uint32_t t) {
    uint64_t size = 0;
    const uint8_t* blob = ring() ? ziz_snap_ring_peek(ring(), t, &size) : nullptr;
    if (!blob || !size) return;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!copy) return;
    std::memcpy(copy, blob, size_t(size));
    // The old pin is released only once the new copy exists, so a tick the ring doesn't hold or a
    // failed allocation leaves the previous pin usable. The private copy also keeps the pin
    // independent of the ring's own storage.
    free_pin();
    e.pin_data = copy;
    e.pin_size = size_t(size);
    e.pin_tick = t;
    e.pin_valid = 1;
    logf("rb baseline pinned tick=%u bytes=%zu", t, e.pin_size);
}

// Returns 1 once the live state is pinned as tick t. Each return of 0 comes before free_pin, so
// the earlier pin survives a failure.
int pin_from_cpu(uint32_t t) {
    CPUState* cpu = g_np.cpu;
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (!cpu) return 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc) return 0;
    CPUState copy;
    std::memcpy(static_cast<void*>(&copy), cpu, sizeof copy);
    // Only the copy gets the chosen resume pc; the running CPU keeps its own.
    copy.pc = pc;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, bios, entry, &bytes, &size) || !bytes || !size) {
        std::free(bytes);
        return 0;
    }
    free_pin();
    // The pin takes over the saved buffer without copying it, and free_pin later releases it with
    // std::free.
    e.pin_data = bytes;
    e.pin_size = size;
    e.pin_tick = t;
    e.pin_valid = 1;
    uint32_t dropped = 0;
    if (ring()) {
        // The ring receives the same copy as the pin, so both describe tick t alike, and its later
        // snapshots are then dropped because they don't descend from this refreshed state.
        netplay_snap_ring_save(ring(), t, &copy, bios, entry);
        dropped = ziz_snap_ring_drop_after(ring(), t);
    }
    e.auth_snap_through = std::max(e.auth_snap_through, t);
    const uint32_t core = core_of(&copy);
    if (e.audit_valid && e.audit_sim == t && e.audit_core != core)
        logf(
            "rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x \xE2\x80\x94 pc "
            "substitution "
            "shifts digest at save",
            t, core, e.audit_core, cpu->pc, pc);
    logf("rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)", t, size, core,
         dropped);
    return 1;
}

void clear_episode_wire_state() {
    // Both quorums take the peer mask and epoch as they stand at this call, so any change to
    // either has to be made first.
    qnet_rb_quorum_reset(&e.bl_q, peer_mask(), epoch_id());
    qnet_rb_quorum_reset(&e.post_q, peer_mask(), epoch_id());
    e.local_bl_sent = e.local_bl_ready_sent = e.peer_bl_ok = e.peer_bl_ready = 0;
    e.local_bl_core = e.local_bl_av = e.local_bl_ext = 0;
    e.peer_bl_core = e.peer_bl_av = e.peer_bl_ext = 0;
    e.local_post_sent = e.peer_post_ok = 0;
    e.post_av = e.post_target = e.peer_post_av = 0;
    e.seal_wait_ms = e.verify_wait_ms = e.replay_progress_ms = e.handshake_ms = 0;
    e.last_bl_burst_ms = e.last_seal_rexmit_ms = e.last_begin_rexmit_ms = 0;
    e.seal_export_logged = e.seal_rexmit_logged = e.begin_rexmit_logged = e.bl_wait_logged = e.bl_rexmit_logged = 0;
    e.ready_ack_logged = e.seal_rows_wait_logged = e.ready_timeout_logged = e.verify_wait_logged = 0;
    e.arm_stall_logged = 0;
    std::memset(e.peer_progress_tip, 0, sizeof e.peer_progress_tip);
    np_rb_media_kf_mark(false);
}

// Restarts only the exchange after the replay; the baseline exchange and its flags keep their
// state.
void reset_post_state() {
    qnet_rb_quorum_reset(&e.post_q, peer_mask(), epoch_id());
    e.local_post_sent = e.peer_post_ok = 0;
    e.verify_wait_ms = 0;
}

void clear_tip_state() {
    e.tip_hold_until = 0;
    e.tip_hold_enter_ms = e.tip_hold_quiet_t0_ms = 0;
    e.tip_hold_block_quiet = 0;
    e.coalesce_n = 0;
    e.rereplay_pending = 0;
    e.rereplay_from = e.rereplay_mismatch = 0;
    e.extend_from = e.prime_tick = 0;
    e.extend_rereplay = 0;
}

// Logs a line once per distinct value.
uint32_t newest_tick() {
    // Takes the larger of our own tick and the peer's reported tip. A tip of kNone means nothing
    // was reported and is left out.
    uint32_t n = sim_tick();
    if (session()) {
        QNetSessionStats st{};
        qnet_session_get_stats(session(), &st);
        if (st.remote_tip != kNone) n = std::max(n, st.remote_tip);
    }
    return n;
}

// The depth is added to t instead of being subtracted from the newest tick, which would wrap below
// zero during the first ticks. Without a session each tick counts as reachable.
bool within_reach(uint32_t t) { return !session() || t + kMaxRealignDepth >= newest_tick(); }

void retire_unreachable_fork_cap() {
    // A cap of 0 means there is none. Retiring one also resets the streak.
    if (!e.fork_cap || within_reach(e.fork_cap)) return;
    logf("rb fork cap %u retired (beyond the inputs still held; newest=%u)", e.fork_cap, newest_tick());
    e.fork_cap = 0;
    e.fork_streak = 0;
}

namespace {

uint64_t now_us() { return platform::mono_ns() / 1000u; }

// The emulation thread's own processor time: what a replayed tick costs, whatever else the machine runs.
uint64_t thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

void open_episode(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, bool ours, uint8_t flags) {
    QNetRbEpisode ep{};
    ep.epoch_id = E;
    ep.mismatch_tick = M;
    ep.load_tick = L;
    ep.target_tick = T;
    ep.corrected_seat = S;
    ep.origin = ours ? 1 : 0;
    ep.from_peer = ours ? 0 : 1;
    ep.corr_flags = flags;
    qnet_rb_begin_episode(e.rb, &ep);
    const bool repairs = np_frame_commits_repair(L, M);
    // The repair flag is set only for an episode this side opened; one begun by the peer clears
    // it.
    e.repairs_difference = ours && repairs ? 1 : 0;
    // A newer episode supersedes a kept one's begin: the peer must not be sent back to it.
    e.late_begin_valid = 0;
}

void timing_episode_begin() {
    if (!psx_netplay_timing_on()) return;
    // A nonzero start stamp marks an episode being timed. Without it, timing_arm and
    // timing_episode_end do nothing.
    e.hold_t0_us = now_us();
    np_take_held_live_reads();
    e.arm_t0_us = e.replay_us = e.arm_cpu_t0_us = e.replay_cpu_us = e.first_arm_us = e.last_finish_us = 0;
    e.replay_frames = 0;
}

void timing_arm() {
    // Arming again while a tick is already being timed keeps the earlier start, so none of its
    // time is lost.
    if (!psx_netplay_timing_on() || !e.hold_t0_us || e.arm_t0_us) return;
    e.arm_t0_us = now_us();
    e.arm_cpu_t0_us = thread_cpu_us();
    if (!e.first_arm_us) e.first_arm_us = e.arm_t0_us;
}

void timing_finish(bool next_armed) {
    if (!e.arm_t0_us) return;
    const uint64_t now = now_us(), cpu = thread_cpu_us();
    e.replay_us += now - e.arm_t0_us;
    e.replay_cpu_us += cpu - e.arm_cpu_t0_us;
    e.replay_frames++;
    e.last_finish_us = now;
    // If another tick follows, it starts at this same instant and leaves no gap. Armed at 1000 us,
    // finished with next_armed at 5000 and without it at 9000, the total is 8000 us over 2 frames,
    // or 4.00 ms each.
    e.arm_t0_us = next_armed ? now : 0;
    e.arm_cpu_t0_us = cpu;
}

void timing_episode_end(const char* how) {
    if (!e.hold_t0_us) return;
    const uint64_t now = now_us();
    const double hold = double(now - e.hold_t0_us) / 1000.0;
    // Dividing by 1 when nothing was replayed avoids a division by zero; the averages then come
    // out as 0.
    const double n = e.replay_frames ? double(e.replay_frames) : 1.0;
    // Before the first replayed tick (the exchanges and the load) and after the last (the tip's digests).
    const double before = e.first_arm_us ? double(e.first_arm_us - e.hold_t0_us) / 1000.0 : hold;
    // Started at 1000 us, first armed at 21000, last finished at 61000 and ended at 66000, an
    // episode shows hold 65.0, before 20.0 and after 5.0 ms. With no replayed tick, the whole hold
    // counts as before.
    const double after = e.last_finish_us ? double(now - e.last_finish_us) / 1000.0 : 0.0;
    logf(
        "rb timing episode hold_ms=%.1f replayed=%u replay_ms_per_frame=%.2f cpu_ms_per_frame=%.2f end=%s "
        "before_ms=%.1f after_ms=%.1f live_reads=%u",
        hold, e.replay_frames, double(e.replay_us) / 1000.0 / n, double(e.replay_cpu_us) / 1000.0 / n, how, before,
        after, np_take_held_live_reads());
    // Clearing the start stamp makes a second end call for the same episode log nothing.
    e.hold_t0_us = e.arm_t0_us = 0;
}

void note_commit(uint32_t E) {
    e.last_commit_epoch = E;
    // A repeated epoch takes no second slot, since that would push an older one out of the
    // fixed-size list. The index wraps, so a new epoch overwrites the oldest entry.
    if (committed_here(E)) return;
    e.committed_epochs[e.committed_next] = E;
    e.committed_next = (e.committed_next + 1) % std::size(e.committed_epochs);
}

bool committed_here(uint32_t E) {
    return std::find(std::begin(e.committed_epochs), std::end(e.committed_epochs), E) != std::end(e.committed_epochs);
}

bool once(uint32_t* latch, uint32_t value) {
    // Only the last value is remembered: 5, 5, 6, 5 gives true, false, true, true on a latch that
    // started at kNone.
    if (*latch == value) return false;
    *latch = value;
    return true;
}

}  // namespace rb_episode

using namespace rb_episode;

int psx_netplay_rb_active() { return active() ? 1 : 0; }

int psx_netplay_rb_is_resimulating() { return resimulating() ? 1 : 0; }

int psx_netplay_rb_plays_again() {
    // Besides a replay in progress, this covers a simulation that is still behind the session's
    // live tick.
    return resimulating() || (session() && sim_tick() < qnet_session_live_tick(session())) ? 1 : 0;
}

int psx_netplay_rb_tip_holding() { return tip_holding() ? 1 : 0; }

uint32_t psx_netplay_rb_phase() { return phase(); }

uint32_t psx_netplay_rb_episode_target() { return active() ? target_tick() : 0; }

uint32_t psx_netplay_rb_tip_runway() { return e.rb ? qnet_rb_get_tip_runway(e.rb) : 0; }

uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    // No slack is offered while a further replay is pending.
    return e.rb && !e.rereplay_pending ? qnet_rb_get_tip_seal_slack(e.rb) : 0;
}

int psx_netplay_rb_tip_hold_rereplay_pending() { return e.rereplay_pending; }

uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return e.rereplay_pending ? e.rereplay_from : 0; }

void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    if (!tip_holding()) return;
    e.tip_hold_block_quiet = flag ? 1 : 0;
    // Raising the flag also discards the start of the quiet period, so quiet must be counted anew;
    // lowering it leaves that stamp alone.
    if (flag) e.tip_hold_quiet_t0_ms = 0;
}

int psx_netplay_rb_load_pending() {
    return e.pending_load_valid || e.pending_resume_valid || e.live_realign_pending ? 1 : 0;
}

int psx_netplay_rb_join_waiting() { return e.join.valid && !active() ? 1 : 0; }

uint32_t psx_netplay_rb_baseline_fork_cap() { return e.fork_cap; }

int psx_netplay_rb_rewind_suppressed() {
    // The cooldown tick itself is free: until 500, tick 499 is suppressed and 500 isn't. Without a
    // session there is no tick to compare, so any cooldown suppresses.
    return session() ? (sim_tick() < e.cooldown_until ? 1 : 0) : (e.cooldown_until ? 1 : 0);
}

int psx_netplay_rb_take_promote_sweep() {
    const int v = e.promote_sweep;
    // Reading clears the request, so one request leads to one sweep however often it was raised in
    // between.
    e.promote_sweep = 0;
    return v;
}

uint32_t psx_netplay_rb_episode_count() { return e.episode_count; }

bool psx_netplay_timing_on() {
    // The environment is read at the first call and the answer kept for the life of the process.
    // Unset, empty or starting with '0' means off.
    static const bool on = [] {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        return v && *v && *v != '0';
    }();
    return on;
}

uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t v = e.replay_ticks;
    e.replay_ticks = 0;
    return v;
}

uint64_t psx_netplay_rb_replay_ticks_total() { return e.replay_total; }

uint32_t psx_netplay_rb_rtt_estimate_ms() { return qnet_session_round_trip_ms(session()); }

uint32_t psx_netplay_rb_snap_count() { return ring_count(); }

// The low three bits carry the seat, so different seats get different ids for the same next epoch:
// epoch 4 on seat 2 gives (5 << 3) | 2 = 42. The call doesn't advance the epoch itself.
uint32_t psx_netplay_rb_next_epoch_id() { return ((e.epoch + 1) << 3) | (uint32_t(local_seat()) & 7); }

uint32_t np_rb_begin_refused_count() { return e.refused; }

uint32_t psx_netplay_rb_agreed_through(int* valid) {
    // The tick means something only while the flag is set; callers that don't need the flag may
    // pass null.
    if (valid) *valid = e.agreed_valid;
    return e.agreed_through;
}

uint32_t psx_netplay_rb_cooldown_until() { return e.cooldown_until; }

uint32_t psx_netplay_rb_peer_nack_floor() { return e.nack_floor; }

void psx_netplay_rb_test_set_fork_cap(uint32_t cap) { e.fork_cap = cap; }

void psx_netplay_rb_test_set_nack_floor(uint32_t floor) {
    e.nack_floor = floor;
    e.nack_floor_tick = sim_tick();
    e.nack_floor_agreed = e.agreed_through;
}

void psx_netplay_rb_test_note_commit() { e.holdoff_t0_ms = now_ms(); }

void psx_netplay_rb_test_set_phase(uint32_t phase) { qnet_rb_set_phase(e.rb, phase); }

uint32_t np_rb_sticky_pc() { return s_sticky_pc; }

void np_rb_note_good_pc(uint32_t pc) {
    // An implausible pc leaves the last good one in place. Addresses from 0xBFC00000 to
    // 0xBFCFFFFF, where the BIOS ROM sits, are kept as they are; others are stored in canonical
    // form.
    if (np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size))
        s_sticky_pc = (pc >> 20) == 0xBFCu ? pc : np_rb_canonical_pc(pc);
}

void np_rb_episode_start() {
    QNetRollbackConfig cfg{};
    cfg.local_seat = uint32_t(local_seat());
    cfg.input_delay = uint32_t(g_np.input_delay > 0 ? g_np.input_delay : 2);
    cfg.seal_window = 0;
    // The seat count is held between 2 and 8: 0 becomes 2 and 12 becomes 8.
    cfg.seat_count = uint32_t(std::clamp(g_np.seat_count < 2 ? 2 : g_np.seat_count, 2, 8));
    cfg.tip_runway = kMaxSpan;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = 24;
    QNetRollbackCallbacks cb{};
    // Loads nothing itself: it records the tick, and psx_netplay_rb_load_pending reports 1 while
    // that request stands.
    cb.load_state = [](void*, uint32_t tick) {
        e.pending_load_tick = tick;
        e.pending_load_valid = 1;
        return 0;
    };
    // Does no work, so the rollback session can't step the emulator through this callback.
    cb.advance_sim = [](void*, uint32_t) { return 0; };
    cb.state_digest = [](void*, uint32_t) { return core_of(g_np.cpu); };
    cb.hash_confirm_through = [](void*) { return hc_resolved(); };
    cb.get_input_row = [](void*, uint32_t seat, uint32_t tick, QNetHistFrame* out) {
        return np_rb_input_row(int(seat), tick, out);
    };
    // The session and the pin must be released before the record is overwritten, because the
    // record holds the pointers needed to free them.
    if (e.rb) qnet_rb_destroy(e.rb);
    free_pin();
    e = Episodes{};
    e.peer_abort_last_epoch = kNone;
    e.last_begin_mismatch = kNone;
    e.last_commit_epoch = kNone;
    e.peer_commit_epoch = kNone;
    e.abort_class = 1;
    // These remember the last value logged or refused. Starting at kNone lets a first report about
    // tick 0 through.
    e.refused_mismatch = e.cooldown_logged = e.defer_logged = e.floor_logged = e.fork_logged = kNone;
    e.follow_ref_epoch = e.follow_ref_load = kNone;
    e.arm_wait_tick = e.extend_refused_tick = e.stale_post_logged = kNone;
    e.rb = qnet_rb_create(&cfg, &cb);
    if (!e.rb) {
        logf("rb session create FAILED");
        return;
    }
    clear_episode_wire_state();
}

void np_rb_episode_shutdown() {
    if (e.rb) qnet_rb_destroy(e.rb);
    free_pin();
    e = Episodes{};
    e.peer_abort_last_epoch = e.last_begin_mismatch = e.last_commit_epoch = e.peer_commit_epoch = kNone;
    e.abort_class = 1;
    s_sticky_pc = 0;
}

// Forgets stashed messages, the pin, pending loads and saves, and the resume pc, but keeps the
// rollback session, the cooldown, the fork cap and the agreed tick.
void np_rb_episode_cold_reset() {
    std::memset(e.stash_bl, 0, sizeof e.stash_bl);
    std::memset(e.peer_progress_tip, 0, sizeof e.peer_progress_tip);
    e.join.valid = 0;
    e.nack.valid = 0;
    if (e.rb) clear_episode_wire_state();
    free_pin();
    e.replay_ticks = 0;
    e.pending_save_valid = e.pending_load_valid = e.pending_resume_valid = e.live_realign_pending = 0;
    e.realign_clock_valid = 0;
    s_sticky_pc = 0;
}

bool np_rb_episode_running() { return active(); }

uint32_t np_rb_episode_load() { return e.rb ? load_tick() : 0; }

uint32_t np_rb_last_begin_mismatch() { return e.last_begin_mismatch; }

void np_rb_abort_episode(const char* reason) { abort_episode(reason); }

int np_rb_pin_replace(uint32_t tick, const uint8_t* bytes, size_t size) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return 0;
    // The caller keeps its own buffer. Copying before free_pin also allows the bytes to come from
    // the current pin.
    std::memcpy(copy, bytes, size);
    free_pin();
    e.pin_data = copy;
    e.pin_size = size;
    e.pin_tick = tick;
    e.pin_valid = 1;
    return 1;
}

void np_rb_raise_cooldown(uint32_t until, const char* why) { raise_cooldown(until, why); }

void np_rb_clear_cooldown(const char* why) { clear_cooldown(why); }

// Requests a sweep without touching the cooldown.
void np_rb_request_promote_sweep() { e.promote_sweep = 1; }

void np_rb_tip_hold_commit() { tip_commit(); }
