// The end-of-tick digest: each finished tick's core digest goes to the peers as a frame commit, the
// peers' commits are matched against it, and the first tick the two machines disagree on is logged
// with the local state parts so the logs can be compared part by part.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_digest_watch.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/mdec.h"
#include "psx/spu.h"

namespace {

struct PartEntry {
    uint32_t tick;
    NetplayCoreDigestParts parts;
    uint32_t av, cd, spu, mdec, aux;
    uint8_t valid, real, final, replayed, said;
    uint32_t inputs;  // the hash of the rows the tick was played with
    uint32_t spu_parts[3];
};

PartEntry s_part_ring[128];
int64_t s_fork_tick = -1;
uint32_t s_fork_first_sim = 0, s_fork_last_attempt_sim = 0;
int s_core_diverge_logged = 0;
int64_t s_live_dig_last_tick = -1;
uint32_t s_live_dig_last_core = 0;
uint32_t s_heal_log = 0;
// The realigns the rollback host was refused in a row for one difference.
uint32_t s_fork_refusals = 0;
int s_diverged = 0;
// A final commit stood apart from the peer's this long: said, then the match ends.
constexpr uint32_t kDifferSayMs = 100;
constexpr uint32_t kDifferEndMs = 3000;
// A difference mended at once is still told for this long.
constexpr uint64_t kDifferShownMs = 1500;
NpDigestWatch s_watch;
uint64_t s_differ_said_ms = 0;

bool spu_parts_enabled() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_RB_SPU_PARTS");
        const bool yes = v && std::strcmp(v, "1") == 0;
        if (yes) platform::log_error("rb SPU part digests on (PSX_RB_SPU_PARTS=1 \xE2\x80\x94 regs/voices/tail)");
        return yes;
    }();
    return on;
}

uint32_t crc_of_pair(uint32_t a, uint32_t b) {
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(a >> (8 * i));
        bytes[4 + i] = uint8_t(b >> (8 * i));
    }
    return crc32_compute(bytes, sizeof bytes);
}

// Around a movie the recovery waits for the FMV windows, unless the desync hold or a post-movie heal
// lets it through; never into the movie itself.
bool fmv_allows_recovery(uint32_t tick) {
    const bool windows = psx_netplay_rb_fmv_defer_rewind() || psx_netplay_rb_lockstep_no_invent();
    if (windows && !psx_netplay_rb_fmv_desync_hold() && !psx_netplay_rb_post_fmv_heal_eligible()) return false;
    return !psx_netplay_rb_fmv_episode_unsafe(tick);
}

// A tick is final when its inputs and those of every tick since a tick both machines' digests agree on
// were real, or predictions the real input later matched: its state holds no misprediction. Only the
// last play of each tick counts. A correction kept before its digests were compared counts as agreed
// through its tip, so a tip played from a misprediction ends the walk too.
bool tick_final(uint32_t tick, bool real) {
    if (!real) return false;
    if (!g_np.rollback_mode) return true;
    for (uint32_t back = 1; back <= 127; ++back) {
        if (back > tick) return true;
        const uint32_t k = tick - back;
        const PartEntry& prev = s_part_ring[k & 0x7F];
        const bool held = prev.valid && prev.tick == k;
        uint32_t now = 0;
        if (held && !prev.real && !(np_rb_tick_inputs_real(k, &now) && now == prev.inputs)) return false;
        if (held && prev.final) return true;
        if (qnet_hc_confirm_through(&g_np.hash_confirm, k)) return true;
        if (!held) return false;
    }
    return false;
}

// A tick played on a prediction the real input later matched holds no misprediction either. At a delay
// below the link's transit no input comes in time, so without this no tick would ever be final and the
// watch would compare nothing: once every seat's input of a tick is here and equals what it was played
// with, its commit goes out again, final. Only ticks before the one just played: during a replay the
// ring's later entries are still of the timeline being replaced.
void promote_matched(uint32_t tick) {
    if (!g_np.rollback_mode) return;
    const uint64_t now_ms = platform::mono_ms();
    for (uint32_t k = tick > 64 ? tick - 64 : 1; k < tick; ++k) {
        PartEntry& p = s_part_ring[k & 0x7F];
        uint32_t inputs = 0;
        if (!p.valid || p.tick != k || p.final || !np_rb_tick_inputs_real(k, &inputs) || inputs != p.inputs) continue;
        if (!tick_final(k, true)) continue;
        p.final = 1;
        np_dw_note(&s_watch, false, k, p.parts.core, true, now_ms);
        qnet_session_send_rb_frame_commit(g_np.session, k, p.parts.core, 1);
    }
}

void watch_step() {
    // A load under way replaces both games: the difference is decided by the compares after it.
    const uint32_t end_ms = np_games_being_replaced() ? UINT32_MAX : kDifferEndMs;
    switch (np_dw_check(&s_watch, platform::mono_ms(), kDifferSayMs, end_ms)) {
    case np_dw_quiet: break;
    case np_dw_say:
        s_differ_said_ms = platform::mono_ms();
        platform::log_error(
            "rb GAMES DIFFER sim=%u local=%08x peer=%08x said_at=%u (%s)", s_watch.tick, s_watch.local, s_watch.peer,
            g_np.session ? qnet_session_sim_tick(g_np.session) : 0,
            s_watch.told ? "told by the other machine's correction" : "both played it from real inputs only");
        break;
    case np_dw_healed:
        platform::log_error("rb games back in step (difference from sim=%u repaired)", s_watch.tick);
        break;
    case np_dw_end: np_note_unrepairable("the games stayed different", s_watch.tick); break;
    }
}

// A full tick's line states a game both machines hold: the tick is final (it, and every tick back to one
// both agree on, was played from inputs that held), or both machines' digests agree through it. A line
// written for a predicted tick could be cut off uncorrected by a load that starts the stretch again.
bool settled(const PartEntry& p) {
    if (p.final || qnet_hc_confirm_through(&g_np.hash_confirm, p.tick)) return true;
    uint32_t now = 0;
    return np_rb_tick_inputs_real(p.tick, &now) && now == p.inputs && tick_final(p.tick, true);
}

void say_digest(PartEntry& p) {
    p.said = 1;
    // A replayed tick prints again: its line then shows the corrected state, the last one for that sim.
    // So does a tick played again live after an episode that ended short of this side's old tip.
    if (!p.replayed && s_live_dig_last_tick == int64_t(p.tick) && s_live_dig_last_core == p.parts.core) return;
    s_live_dig_last_tick = p.tick;
    s_live_dig_last_core = p.parts.core;
    platform::log_error(
        "rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x mod=%08x "
        "av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x",
        "local", p.tick, p.parts.core, p.parts.cpu, p.parts.clk, p.parts.tim, p.parts.ram, p.parts.dirty, p.parts.mod,
        p.av, p.cd, p.spu, p.mdec, p.aux);
    if (spu_parts_enabled())
        platform::log_error("rb spu parts sim=%u regs=%08x voices=%08x tail=%08x", p.tick, p.spu_parts[0],
                            p.spu_parts[1], p.spu_parts[2]);
}

// Full ticks land in four slots of the ring; their lines are said in tick order once settled. While a
// rollback load is queued (a realign, or a correction's snapshot not yet resumed from), the ticks
// after it are of a timeline it replaces, whatever inputs they were played with: their lines wait
// for them to be played again.
void say_settled_digests() {
    if (g_np.rollback_mode && psx_netplay_rb_load_pending()) return;
    for (;;) {
        PartEntry* next = nullptr;
        for (uint32_t slot = 0; slot < 128; slot += 32) {
            PartEntry& p = s_part_ring[slot];
            if (p.valid && !p.said && (!next || p.tick < next->tick) && settled(p)) next = &p;
        }
        if (!next) return;
        say_digest(*next);
    }
}

// The host resyncs a difference no realign reaches: one found too far back, or one whose realigns are
// refused again and again. True while the resync is under way.
bool resync_taken() {
    if (!g_np.rollback_mode || !g_np.session || g_np.local_slot != 0) return false;
    if (np_rb_resync_running()) return true;
    const bool said = s_watch.differs && s_watch.said && !s_watch.recheck;
    uint32_t hc_tick = 0, local = 0, peer = 0;
    const bool hc = qnet_hc_peek_mismatch(&g_np.hash_confirm, &hc_tick, &local, &peer);
    if (!said && !hc) return false;
    uint32_t first = said ? s_watch.tick : hc_tick;
    if (hc && int32_t(hc_tick - first) < 0) first = hc_tick;
    NpDifference d{};
    d.first = first;
    d.refusals = hc && s_fork_tick == int64_t(hc_tick) ? s_fork_refusals : 0;
    d.said = said;
    d.stood_ms = said ? platform::mono_ms() - s_watch.since_ms : 0;
    if (!np_rb_resync_wanted(d)) return false;
    return np_rb_resync_begin(first) != 0;
}

}  // namespace

void np_note_unrepairable(const char* why, uint32_t tick) {
    if (s_diverged) return;
    s_diverged = 1;
    platform::log_error("rb DIVERGED at sim=%u \xE2\x80\x94 %s; the match ends", tick, why);
}

int np_games_differ(uint32_t* tick) {
    const bool standing = s_watch.differs && s_watch.said;
    if (!np_on() || (!standing && (!s_differ_said_ms || platform::mono_ms() - s_differ_said_ms >= kDifferShownMs)))
        return 0;
    if (tick) *tick = s_watch.tick;
    return 1;
}

void np_frame_commits_reset() {
    std::memset(s_part_ring, 0, sizeof s_part_ring);
    s_fork_tick = -1;
    s_fork_first_sim = s_fork_last_attempt_sim = 0;
    s_live_dig_last_tick = -1;
    s_live_dig_last_core = 0;
    s_heal_log = 0;
    s_fork_refusals = 0;
    s_diverged = 0;
    np_dw_reset(&s_watch);
    s_differ_said_ms = 0;
}

void np_frame_commits_cut_after(uint32_t tick) { np_dw_cut_after(&s_watch, false, tick); }

// Said before the load: the first compare after it may already agree.
bool np_frame_commits_repair(uint32_t load, uint32_t mismatch) {
    const bool stands = np_dw_repair(&s_watch, load, mismatch);
    watch_step();
    return stands;
}

void np_frame_commits_told(uint32_t mismatch) {
    np_dw_told(&s_watch, mismatch, platform::mono_ms());
    watch_step();
}

int psx_netplay_match_diverged() { return np_on() && s_diverged ? 1 : 0; }

bool np_frame_commit_core(uint32_t tick, uint32_t* core) {
    const PartEntry& e = s_part_ring[tick & 0x7F];
    if (!e.valid || e.tick != tick) return false;
    if (core) *core = e.parts.core;
    return true;
}

void psx_netplay_bind_cpu(CPUState* cpu) { g_np.cpu = cpu; }

void psx_netplay_hc_fork_recovery_restart() {
    if (!g_np.session) return;
    const uint32_t sim = qnet_session_sim_tick(g_np.session);
    s_fork_first_sim = s_fork_last_attempt_sim = sim;
    platform::log_error("rb hc-fork recovery restart (sim=%u \xE2\x80\x94 fresh persist)", sim);
}

void psx_netplay_hc_fork_recovery_clear() {
    s_fork_tick = -1;
    s_fork_first_sim = s_fork_last_attempt_sim = 0;
}

bool np_hash_confirm_promote_gate(const NetplayPromoteGate* gate) {
    return gate && gate->record && qnet_hc_confirm_through(gate->record, gate->tick);
}

void np_tick_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    psx_cycles_fold_pending();
    psx_devices_service_to_now();
    spu_catch_up();
    netplay_core_digest_parts(cpu, out);
}

void np_emit_frame_commit(uint32_t tick) {
    if (!g_np.cpu || !g_np.session) return;
    const bool resim = g_np.rollback_mode && psx_netplay_rb_is_resimulating();
    // Ticks played past a held tip are never committed: the episode may still replay them. The peer's
    // record heals over the gap they leave.
    if (g_np.rollback_mode && psx_netplay_rb_tip_holding() && !resim) return;
    // Live 24-bit movie frames are not committed: the picture path may differ between the machines.
    if (!resim && gpu_display_is_depth24() && mdec_recently_active(8)) return;
    CPUState cpu;
    std::memcpy(static_cast<void*>(&cpu), g_np.cpu, sizeof cpu);
    cpu.pc = 0;
    PartEntry e{};
    e.tick = tick;
    np_tick_digest_parts(&cpu, &e.parts);
    const bool full = tick % 32 == 0;
    if (full) {
        e.av = netplay_av_digest();
        e.cd = netplay_cdrom_digest();
        e.spu = netplay_spu_digest();
        e.mdec = netplay_mdec_digest();
        e.aux = crc_of_pair(e.spu, e.mdec);
        if (spu_parts_enabled()) spu_snapshot_part_digests(e.spu_parts);
    }
    // Tests only: PSX_NET_TEST_BOOT_DIG0_SKEW makes this machine's tick 0 look different to its peer.
    static const bool skew = [] {
        const char* v = std::getenv("PSX_NET_TEST_BOOT_DIG0_SKEW");
        return v && *v && *v != '0';
    }();
    if (skew && tick == 0) e.parts.core ^= 0x5A5A5A5Au;
    e.valid = 1;
    // What the tick was played with counts, not what the history holds now: a replayed tick armed from a
    // sealed row that differs from the real input is no tick of real inputs.
    e.real = !g_np.rollback_mode || np_rb_tick_played_real(tick, &e.inputs) ? 1 : 0;
    e.final = tick_final(tick, e.real) ? 1 : 0;
    e.replayed = resim ? 1 : 0;
    e.said = full ? 0 : 1;
    s_part_ring[tick & 0x7F] = e;
    promote_matched(tick);
    qnet_hc_note_local(&g_np.hash_confirm, tick, e.parts.core);
    if (tick) np_dw_note(&s_watch, false, tick, e.parts.core, e.final, platform::mono_ms());
    qnet_session_send_rb_frame_commit(g_np.session, tick, e.parts.core, e.final);
    // Each commit travels again with the next four. A commit that never arrives holds the peer's
    // confirmation back until the gap ages out of its record, 128 ticks later, and with it every
    // episode whose load lies past it; with three sends a 10 % loss still did that about once in
    // 1,000 ticks.
    for (uint32_t back = 1; back <= 4 && back <= tick; ++back) {
        const PartEntry& prev = s_part_ring[(tick - back) & 0x7F];
        if (prev.valid && prev.tick == tick - back)
            qnet_session_send_rb_frame_commit(g_np.session, prev.tick, prev.parts.core, prev.final);
    }
    qnet_hc_heal_stale_gap(&g_np.hash_confirm);
    say_settled_digests();
    np_check_core_diverge();
}

void np_drain_peer_frame_commits() {
    if (!g_np.session) return;
    uint32_t tick = 0, digest = 0;
    uint8_t flags = 0;
    bool took = false;
    while (qnet_session_take_rb_frame_commit(g_np.session, &tick, &digest, &flags)) {
        // Tick 0 is the boot digest gate's.
        if (tick) np_dw_note(&s_watch, true, tick, digest, (flags & 1) != 0, platform::mono_ms());
        if (g_np.rollback_mode && psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
        qnet_hc_note_peer_from(&g_np.hash_confirm, qnet_session_rb_last_take_from(g_np.session), tick, digest);
        took = true;
    }
    if (!took) return;
    if (qnet_hc_heal_stale_gap(&g_np.hash_confirm)) {
        const uint32_t resolved = qnet_hc_resolved_through(&g_np.hash_confirm);
        if (resolved != s_heal_log) {
            s_heal_log = resolved;
            platform::log_error("rb hash_confirm heal stale gap \xE2\x86\x92 resolved=%u", resolved);
        }
    }
    say_settled_digests();
    np_check_core_diverge();
}

void np_check_core_diverge() {
    watch_step();
    if (resync_taken()) return;
    uint32_t tick = 0, local = 0, peer = 0;
    if (!qnet_hc_peek_mismatch(&g_np.hash_confirm, &tick, &local, &peer)) {
        s_fork_tick = -1;
        s_fork_refusals = 0;
        return;
    }
    if (g_np.rollback_mode && psx_netplay_rb_abort_resim_core_mismatch(tick, local, peer)) return;
    const uint32_t sim = g_np.session ? qnet_session_sim_tick(g_np.session) : 0;
    if (!g_np.rollback_mode) np_note_unrepairable("lockstep digests disagree and cannot be repaired", tick);
    if (g_np.rollback_mode && g_np.session && g_np.local_slot == 0 && !psx_netplay_rb_platform_fork_accepted(tick) &&
        !psx_netplay_rb_active() && !psx_netplay_rb_tip_holding() && !psx_netplay_rb_load_pending() &&
        !psx_netplay_rb_rewind_suppressed() && fmv_allows_recovery(tick)) {
        // A divergence without a misprediction: the host resyncs the state with an episode once it persists.
        if (s_fork_tick != int64_t(tick)) {
            s_fork_tick = tick;
            s_fork_first_sim = sim;
            s_fork_refusals = 0;
        } else {
            const uint32_t backoff = psx_netplay_rb_baseline_fork_cap() ? 256 : 32;
            const bool backed_off = !s_fork_last_attempt_sim || s_fork_last_attempt_sim > sim ||
                                    sim - s_fork_last_attempt_sim >= backoff;
            if (sim - s_fork_first_sim > 15 && backed_off && !np_rb_realign_reaches(tick)) {
                // No snapshot within the inputs still held: counted as refused, it is resynced.
                s_fork_last_attempt_sim = sim;
                ++s_fork_refusals;
            } else if (sim - s_fork_first_sim > 15 && backed_off) {
                s_fork_last_attempt_sim = sim;
                platform::log_error("rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict \xE2\x80\x94 "
                                    "state resync episode%s)",
                                    tick, sim - s_fork_first_sim,
                                    psx_netplay_rb_baseline_fork_cap() ? "; fork_cap backoff" : "");
                psx_netplay_rb_request_post_fmv_heal_kf();
                // A realign refused again and again is resynced instead (np_rb_repair_for).
                if (psx_netplay_rb_begin_rewind(tick, g_np.seat_count > 1 ? 1 : 0))
                    s_fork_refusals = 0;
                else
                    ++s_fork_refusals;
            }
        }
    }
    if (s_fork_tick != int64_t(tick)) {
        s_fork_tick = tick;
        s_fork_refusals = 0;
    }
    if (s_core_diverge_logged) return;
    s_core_diverge_logged = 1;
    const PartEntry& e = s_part_ring[tick & 0x7F];
    if (e.valid && e.tick == tick) {
        platform::log_error("rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x tim=%08x "
                            "ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
                            "dig at same sim)",
                            tick, local, peer, e.parts.cpu, e.parts.clk, e.parts.tim, e.parts.ram, e.parts.dirty, e.av,
                            e.cd, e.spu, e.mdec, e.aux);
    } else {
        platform::log_error("rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring \xE2\x80\x94 "
                            "see prior rb live dig lines)",
                            tick, local, peer);
    }
}
