#include "netplay/driver/netplay_rollback.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/bisect_traces.h"
#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_pad_trace.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/checksum.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/savestate.h"

namespace {

constexpr uint32_t kRingDepth = 40;
constexpr uint32_t kSnapInterval = 16;
constexpr uint32_t kTipDense = 8;

struct Controller {
    int bound, started;
    ZizSnapRing* ring;
    NpDenseFifo dense;
};
Controller s_rb;
QNetInputHistory s_hist;

struct BootDig0 {
    int local_valid, peer_valid, synced;
    uint32_t local_core, peer_core;
    uint32_t mismatch_local, mismatch_peer, mismatch_since_ms, last_rexmit_ms;
    int wait_logged, mismatch_logged;
};
BootDig0 s_dig0;

// Snapshot telemetry, for the process.
uint32_t s_tele_n;
uint64_t s_tele_bytes, s_tele_dirty;
double s_tele_ms;
uint32_t s_tele_incr;

uint32_t mono32() {
    const uint32_t t = uint32_t(ziz_mono_ms());
    return t ? t : 1;
}

bool rollback_on() { return np_on() && g_np.rollback_mode; }


void resend_dig0() {
    if (!g_np.session || s_dig0.synced) return;
    const uint32_t now = mono32();
    if (s_dig0.last_rexmit_ms && now - s_dig0.last_rexmit_ms <= 99) return;
    s_dig0.last_rexmit_ms = now;
    qnet_session_send_rb_frame_commit(g_np.session, 0, s_dig0.local_core);
}

QNetSessionStats session_stats() {
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    return st;
}

// The console's pad record as a history frame and back: the first stick pair centred, the second raw.
QNetHistFrame frame_of(const QNetInputFrame& in, uint32_t tick) {
    QNetHistFrame f{};
    f.tick = tick;
    f.valid = 1;
    if (!in.valid || in.length < 8) {
        f.buttons = 0xFFFF;
        f.mode = 1;
        f.aux0 = f.aux1 = 0x80;
        return f;
    }
    f.buttons = uint16_t(in.payload[0] | (in.payload[1] << 8));
    f.stick_x = int8_t(int(in.payload[2]) - 128);
    f.stick_y = int8_t(int(in.payload[3]) - 128);
    f.aux0 = in.payload[4];
    f.aux1 = in.payload[5];
    f.mode = in.payload[6] > 3 ? 0 : in.payload[6];
    return f;
}

QNetInputFrame input_of(const QNetHistFrame& h) {
    QNetInputFrame f{};
    f.tick = h.tick;
    f.length = 8;
    f.valid = 1;
    f.payload[0] = uint8_t(h.buttons);
    f.payload[1] = uint8_t(h.buttons >> 8);
    f.payload[2] = uint8_t(int(h.stick_x) + 128);
    f.payload[3] = uint8_t(int(h.stick_y) + 128);
    f.payload[4] = h.aux0;
    f.payload[5] = h.aux1;
    f.payload[6] = h.mode;
    f.payload[7] = 1;
    return f;
}

bool same_input(const QNetHistFrame& a, const QNetHistFrame& b) {
    return a.buttons == b.buttons && a.stick_x == b.stick_x && a.stick_y == b.stick_y && a.mode == b.mode &&
           a.aux0 == b.aux0 && a.aux1 == b.aux1;
}

void publish_hist(uint32_t tick) {
    QNetInputFrame frames[8];
    const int seats = std::min(g_np.seat_count, 8);
    for (int seat = 0; seat < seats; ++seat) {
        QNetHistFrame h{};
        if (!qnet_ih_get(&s_hist, seat, tick, &h)) h = s_hist.defaults[seat], h.tick = tick;
        frames[seat] = input_of(h);
    }
    host_publish(tick, frames, seats, nullptr);
}

// Tests of the audit's section walk: the first start offset whose chain ends at the blob's end after at
// least six sections.
long audit_chain_start(const uint8_t* blob, size_t size) {
    for (size_t start = 0; start <= 252; start += 4) {
        size_t at = start;
        int sections = 0;
        while (at + 16 <= size) {
            int32_t tag;
            uint64_t len;
            std::memcpy(&tag, blob + at, 4);
            std::memcpy(&len, blob + at + 8, 8);
            if (tag <= 0 || len > size) break;
            at += 16 + len;
            ++sections;
        }
        if (at == size && sections >= 6) return long(start);
    }
    return -1;
}

}  // namespace

// ---- controller ----

// Settings of the snapshot cadence, read once.
uint32_t np_rb_snap_interval() {
    static const uint32_t v = [] {
        const char* t = std::getenv("PSX_NET_SNAP_INTERVAL");
        char* end = nullptr;
        const long n = t && *t ? std::strtol(t, &end, 10) : 0;
        return t && *t && !*end && n >= 1 && n <= 32 ? uint32_t(n) : kSnapInterval;
    }();
    return v;
}

uint32_t np_rb_snap_dense() {
    static const uint32_t v = [] {
        const char* t = std::getenv("PSX_NET_SNAP_DENSE");
        char* end = nullptr;
        const long n = t && *t ? std::strtol(t, &end, 10) : -1;
        return t && *t && !*end && n >= 0 && n <= 24 ? uint32_t(n) : kTipDense;
    }();
    return v;
}

uint32_t np_rb_fmv_snap_interval_from(const char* text, bool media_kf) {
    char* end = nullptr;
    const long n = text && *text ? std::strtol(text, &end, 10) : 0;
    if (text && *text && !*end && n >= 1 && n <= 16) return uint32_t(n);
    return media_kf ? 2 : 4;
}

uint32_t fmv_media_snap_interval() {
    static const uint32_t v = np_rb_fmv_snap_interval_from(std::getenv("PSX_NET_FMV_SNAP_INTERVAL"),
                                                           np_rb_media_kf_enabled());
    return v;
}

NpSnapCadence np_rb_snap_cadence(const NpSnapCadenceInputs& in, uint32_t t) {
    if (in.fmv) return in.fmv_interval > 1 && t % in.fmv_interval != 0 ? np_snap_none : np_snap_take_fmv;
    const bool settled = in.sim >= in.settle_until && !in.platform_nondet && !in.desync_hold &&
                         (!in.media_end || in.sim >= in.lockstep_until + 32 || in.sim >= in.media_end + 332);
    if (!settled) return np_snap_take_fmv;
    if (in.interval > 1 && t % in.interval != 0) return in.dense ? np_snap_take_dense : np_snap_none;
    return np_snap_take;
}

ZizSnapRing* np_rb_ring() { return s_rb.started ? s_rb.ring : nullptr; }
NpDenseFifo& np_rb_dense_fifo() { return s_rb.dense; }
QNetInputFrame np_rb_input_of(const QNetHistFrame& h) { return input_of(h); }

void psx_netplay_rb_cold_reset() {
    psx_netplay_local_view_clear();
    np_rb_fmv_reset();
    np_rb_heal_reset();
    np_rb_media_kf_reset();
    np_rb_wire_reset();
    s_dig0 = BootDig0{};
    s_rb.dense = NpDenseFifo{};
    np_rb_episode_cold_reset();
}

namespace {

void reset_input_history() {
    qnet_ih_reset(&s_hist, g_np.seat_count);
    // What a seat is predicted to do when nothing of its own can be repeated: the pad of a missing
    // input. The history's bare default is a digital pad with its right stick in a corner; a pad that
    // answers differently changes the guest's timing, which no input comparison would notice.
    const QNetHistFrame idle = frame_of(QNetInputFrame{}, 0);
    for (int seat = 0; seat < kQNetIhSeats; ++seat) qnet_ih_set_neutral(&s_hist, seat, &idle);
}

}  // namespace

void psx_netplay_rb_bind() {
    psx_netplay_rb_cold_reset();
    reset_input_history();
    s_rb.bound = 1;
}

void psx_netplay_rb_new_timeline() {
    if (!s_rb.started) return;
    psx_netplay_local_view_clear();
    np_rb_fmv_reset();
    np_rb_heal_reset();
    np_rb_media_kf_reset();
    np_rb_wire_reset();
    s_rb.dense = NpDenseFifo{};
    if (s_rb.ring) ziz_snap_ring_clear(s_rb.ring);
    // The load rewrote VRAM without dirty marks: the next capture takes it whole.
    boot_state_vram_mirror_reset();
    reset_input_history();
    np_rb_episode_shutdown();
    np_rb_episode_start();
    platform::log_error("rb new timeline from sim 0 (coordinated load: snapshots, input rows and episodes dropped)");
}

void psx_netplay_rb_start() {
    if (!s_rb.bound || !g_np.session) {
        psx_netplay_rb_unbind();
        return;
    }
    if (s_rb.started) np_rb_episode_shutdown();
    psx_irq_clear_resume_latches();
    s_rb.started = 1;
    if (!s_rb.ring) s_rb.ring = ziz_snap_ring_create(kRingDepth);
    s_rb.dense = NpDenseFifo{};
    if (s_rb.ring) {
        ziz_snap_ring_clear(s_rb.ring);
        // Captures store only the VRAM rows written since the previous one.
        gpu_vram_dirty_set_tracking(1);
        boot_state_vram_mirror_reset();
        np_rb_episode_start();
        platform::log_error("rb snap ring ready depth=%u snap_interval=%u tip_dense=%u", ziz_snap_ring_depth(s_rb.ring),
                            np_rb_snap_interval(), np_rb_snap_dense());
    } else {
        s_rb.started = 0;
        platform::log_error("rb snap ring create FAILED \xE2\x80\x94 rewind disabled");
    }
}

void psx_netplay_rb_unbind() {
    if (s_rb.started) {
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        psx_irq_clear_resume_latches();
    }
    np_rb_episode_shutdown();
    s_rb.bound = s_rb.started = 0;
    if (s_rb.ring) ziz_snap_ring_clear(s_rb.ring);
    psx_netplay_rb_cold_reset();
}

QNetInputHistory* np_rb_input_history() { return &s_hist; }

bool np_rb_input_row(int seat, uint32_t tick, QNetHistFrame* out) {
    if (g_np.session && seat >= 0) {
        QNetInputFrame in{};
        const uint32_t w = np_sched_wire_for_sim(tick);
        const int ok = seat == g_np.local_slot ? qnet_session_peek_local_input(g_np.session, w, &in)
                                               : qnet_session_peek_remote_input(g_np.session, seat, w, &in);
        if (ok && in.valid && in.length >= 8) {
            const QNetHistFrame f = frame_of(in, tick);
            if (qnet_ih_promote(&s_hist, seat, &f)) {
                if (out) *out = f;
                return true;
            }
        }
    }
    QNetHistFrame h{};
    if (qnet_ih_get(&s_hist, seat, tick, &h) && h.valid) {
        if (out) *out = h;
        return true;
    }
    return qnet_ih_invent_idle(&s_hist, seat, tick, out) != 0;
}

int psx_netplay_live_realign_admit() {
    if (!np_on() || !g_np.rollback_mode || g_np.tick_admitted || g_np.barrier_state != NP_BARRIER_NONE) return 1;
    return np_try_admit_rollback();
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
    const uint32_t none = start ? start - 1 : 0;
    const int seats = std::min(g_np.seat_count > 0 ? g_np.seat_count : s_hist.seat_count, 8);
    uint32_t last = none;
    for (uint32_t t = start; t <= start + 127 && t >= start; ++t) {
        for (int seat = 0; seat < seats; ++seat) {
            QNetInputFrame in{};
            const bool wire = g_np.session && seat != g_np.local_slot &&
                              qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &in) &&
                              in.valid && in.length >= 8;
            QNetHistFrame h{};
            const bool held = qnet_ih_get(&s_hist, seat, t, &h) && h.valid && !h.invented;
            if (!wire && !held) return last;
        }
        last = t;
    }
    return last;
}

// ---- boot digest gate ----

void psx_netplay_rb_boot_dig0_note_local(uint32_t core) {
    s_dig0.local_core = core;
    s_dig0.local_valid = 1;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t core) {
    s_dig0.peer_core = core;
    s_dig0.peer_valid = 1;
}

int psx_netplay_rb_boot_dig0_gate() {
    if (s_dig0.synced || !s_rb.bound || !g_np.session || !s_rb.ring) return 0;
    if (!s_dig0.local_valid) {
        uint32_t d = 0;
        if (!qnet_hc_local_digest(&g_np.hash_confirm, 0, &d)) {
            if (!s_dig0.wait_logged) {
                s_dig0.wait_logged = 1;
                platform::log_error("rb boot dig0 wait \xE2\x80\x94 local dig0 not published");
            }
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_local(d);
    }
    if (!s_dig0.peer_valid) {
        uint32_t d = 0;
        if (!qnet_hc_peer_digest(&g_np.hash_confirm, 0, &d)) {
            if (!s_dig0.wait_logged) {
                s_dig0.wait_logged = 1;
                platform::log_error("rb boot dig0 wait \xE2\x80\x94 peer dig0 missing (rexmit local=%08x)", s_dig0.local_core);
            }
            resend_dig0();
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_peer(d);
    }
    if (s_dig0.local_core == s_dig0.peer_core) {
        s_dig0.wait_logged = s_dig0.mismatch_logged = 0;
        s_dig0.mismatch_since_ms = 0;
        s_dig0.last_rexmit_ms = 0;
        resend_dig0();
        s_dig0.synced = 1;
        platform::log_error("rb boot dig0 synced core=%08x", s_dig0.local_core);
        return 0;
    }
    resend_dig0();
    if (!s_dig0.mismatch_since_ms || s_dig0.mismatch_local != s_dig0.local_core ||
        s_dig0.mismatch_peer != s_dig0.peer_core) {
        s_dig0.mismatch_local = s_dig0.local_core;
        s_dig0.mismatch_peer = s_dig0.peer_core;
        s_dig0.mismatch_since_ms = mono32();
    }
    if (!s_dig0.mismatch_logged) {
        s_dig0.mismatch_logged = 1;
        platform::log_error("rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)",
                            s_dig0.local_core, s_dig0.peer_core);
    }
    return 1;
}

uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return s_dig0.synced ? 0 : s_dig0.mismatch_since_ms; }

// ---- pacer binding and gates ----

uint32_t np_gate_now_ms(void*) { return uint32_t(ziz_mono_ms()); }
uint32_t np_gate_rtt_ms(void*) { return psx_netplay_rb_rtt_estimate_ms(); }
bool np_gate_episode_active(void*) { return psx_netplay_rb_active() != 0; }
bool np_gate_tip_holding(void*) { return psx_netplay_rb_tip_holding() != 0; }
bool np_gate_lockstep_no_invent(void*) { return psx_netplay_rb_lockstep_no_invent() != 0; }
const char* np_gate_lockstep_stall_tag(void*) {
    if (psx_netplay_rb_fmv_media_active()) return "fmv_media";
    if (psx_netplay_rb_fmv_desync_hold()) return "fmv_desync_hold";
    if (psx_netplay_rb_fmv_settle_active()) return "fmv_settle";
    return "fmv_lockstep";
}
bool np_gate_media_active(void*) { return psx_netplay_rb_fmv_media_active() != 0; }
bool np_gate_desync_hold(void*) { return psx_netplay_rb_fmv_desync_hold() != 0; }

bool np_gate_pre_admit_hold(void*, uint32_t tick, uint32_t, const char** out_tag) {
    if (tick != 1 || psx_netplay_rb_active() || !psx_netplay_rb_boot_dig0_gate()) return false;
    if (out_tag) *out_tag = "boot_dig0_wait";
    return true;
}

uint32_t np_gate_episode_count(void*) { return psx_netplay_rb_episode_count(); }
uint64_t np_gate_replay_ticks_total(void*) { return psx_netplay_rb_replay_ticks_total(); }

void np_sched_bind(int relayed) {
    static QNetSchedBinding b;
    b = QNetSchedBinding{};
    b.session_ref = &g_np.session;
    b.delay = &g_np.input_delay;
    b.pred_cap = &g_np.prediction;
    b.local_slot = &g_np.local_slot;
    b.relayed = relayed ? 1 : 0;
    b.now_ms = np_gate_now_ms;
    b.rtt_ms = np_gate_rtt_ms;
    b.episode_active = np_gate_episode_active;
    b.tip_holding = np_gate_tip_holding;
    b.lockstep_no_invent = np_gate_lockstep_no_invent;
    b.lockstep_stall_tag = np_gate_lockstep_stall_tag;
    b.media_active = np_gate_media_active;
    b.desync_hold = np_gate_desync_hold;
    b.pre_admit_hold = np_gate_pre_admit_hold;
    b.episode_count = np_gate_episode_count;
    b.replay_ticks_total = np_gate_replay_ticks_total;
    qnet_sched_bind(&b);
}

void np_sched_unbind() { qnet_sched_bind(nullptr); }
uint32_t np_sched_wire_for_sim(uint32_t tick) { return qnet_sched_wire_for_sim(tick); }
int np_sched_real_delay_enabled() { return qnet_sched_real_delay_enabled(); }
void np_sched_sync_delay_from_session() { qnet_sched_sync_delay_from_session(); }
int np_sched_pre_admit(uint32_t tick, uint32_t wire, const QNetSessionStats* stats) {
    return qnet_sched_pre_admit(tick, wire, stats);
}
int np_sched_on_remote_miss(int seat, uint32_t tick, uint32_t wire, const QNetSessionStats* stats, int cap,
                            const char** out) {
    return qnet_sched_on_remote_miss(seat, tick, wire, stats, cap, out);
}
void np_sched_note_remote_hit() { qnet_sched_note_remote_hit(); }
void np_sched_post_admit(int predicted) { qnet_sched_post_admit(predicted); }
const char* np_sched_admit_stall_tag() { return qnet_sched_admit_stall_tag(); }
void np_sched_note_mispredict(uint32_t age) { qnet_sched_note_mispredict(age); }

// ---- snapshot ring glue ----

namespace {
bool bios_rom(uint32_t pc) { return pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu; }
bool vector(uint32_t pc) { return pc >= 0x80000000u && pc <= 0x800000FFu && (pc & 0x7F) == 0; }
}  // namespace

bool np_rb_plausible_pc(uint32_t pc, int (*dispatchable)(uint32_t), uint32_t ram_size) {
    if ((pc & 3) || vector(pc) || pc == 0xBFC00180u || !dispatchable || !dispatchable(pc)) return false;
    if (bios_rom(pc)) return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys < ram_size;
}

uint32_t np_rb_canonical_pc(uint32_t pc) {
    if (pc == 0x8006CD54u || pc == 0x8006CDA0u) return 0x8006CDA0u;
    if (pc == 0x80076880u || pc == 0x800768C8u) return 0x80076880u;
    return pc;
}

uint32_t np_rb_pick_resume_pc_from(const uint32_t* candidates, int count, bool boot, int (*dispatchable)(uint32_t),
                                   uint32_t ram_size) {
    for (int i = 0; i < count; ++i) {
        const uint32_t pc = candidates[i];
        if (boot) {
            if (!(pc & 3) && !vector(pc) && pc != 0xBFC00180u && bios_rom(pc) && dispatchable && dispatchable(pc))
                return pc;
        } else if (np_rb_plausible_pc(pc, dispatchable, ram_size)) {
            return bios_rom(pc) ? pc : np_rb_canonical_pc(pc);
        }
    }
    return 0;
}

uint32_t np_rb_tick0_resume_pc(uint32_t restored, const uint32_t* candidates, int count,
                               int (*dispatchable)(uint32_t), uint32_t ram_size) {
    if (bios_rom(restored) && np_rb_plausible_pc(restored, dispatchable, ram_size)) return restored;
    const uint32_t pick = np_rb_pick_resume_pc_from(candidates, count, true, dispatchable, ram_size);
    return pick ? pick : 0xBFC00000u;
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t c[6] = {psx_last_irq_check_pc(), np_rb_sticky_pc(), psx_compiled_irq_resume_pc(), cpu ? cpu->gpr[31] : 0,
                           hint, cpu ? cpu->pc : 0};
    const bool boot = !g_np.session || qnet_session_sim_tick(g_np.session) == 0;
    return np_rb_pick_resume_pc_from(c, 6, boot, psx_is_dispatchable, g_psx_ram_size);
}

uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
    const uint32_t compiled = psx_compiled_irq_resume_pc();
    if (compiled && psx_is_dispatchable(compiled)) return compiled;
    const uint32_t checked = psx_last_irq_check_pc();
    if (checked && psx_is_dispatchable(checked)) return checked;
    return cpu ? cpu->pc : checked;
}

void netplay_snap_audit_note(uint32_t tick, const uint8_t* blob, size_t size) {
    static FILE* file = nullptr;
    static bool opened = false;
    if (!opened) {
        opened = true;
        const char* dir = std::getenv("PSX_RB_SNAP_AUDIT");
        if (dir && *dir) {
            char path[600];
            std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, psx_netplay_local_slot());
            file = std::fopen(path, "w");
        }
    }
    if (!file || !blob) return;
    const long start = audit_chain_start(blob, size);
    if (start < 0) return;
    std::fprintf(file, "%c %u", psx_netplay_is_resimulating() ? 'R' : 'L', tick);
    for (size_t at = size_t(start); at + 16 <= size;) {
        int32_t tag;
        uint64_t len;
        std::memcpy(&tag, blob + at, 4);
        std::memcpy(&len, blob + at + 8, 8);
        const uint8_t* payload = blob + at + 16;
        std::fprintf(file, " %x:%08lx", unsigned(tag), (unsigned long)crc32_compute(payload, size_t(len)));
        if (tag != 16 && len <= 4096) {
            std::fputc('=', file);
            for (uint64_t i = 0; i < len; ++i) std::fprintf(file, "%02x", payload[i]);
        }
        at += 16 + len;
    }
    std::fputc('\n', file);
}

int netplay_snap_ring_save(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                           uint32_t entry_pc) {
    if (!ring || !cpu) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!psx_capture_ring_save(ring, tick, cpu, bios_checksum, entry_pc)) return 0;
    uint64_t size = 0;
    const uint8_t* blob = ziz_snap_ring_peek(ring, tick, &size);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const uint32_t dirty = boot_state_last_vram_dirty_rows();
    const int incr = boot_state_last_vram_incremental();
    s_tele_n++;
    s_tele_bytes += size;
    s_tele_ms += ms;
    s_tele_dirty += dirty;
    if (incr) s_tele_incr++;
    if (s_tele_n % 64 == 0) {
        std::fprintf(stderr,
                     "kestrivel: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u "
                     "incr=%d (avg_dirty=%.1f incr%%=%.0f)\n",
                     s_tele_n, ms, s_tele_ms / s_tele_n, size_t(size), double(s_tele_bytes) / s_tele_n, dirty, incr,
                     double(s_tele_dirty) / s_tele_n, s_tele_incr * 100.0 / s_tele_n);
        std::fflush(stderr);
    }
    netplay_snap_audit_note(tick, blob, size_t(size));
    return 1;
}

int netplay_snap_ring_load(ZizSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    uint64_t size = 0;
    const uint8_t* blob = ring ? ziz_snap_ring_peek(ring, tick, &size) : nullptr;
    if (!blob || !size || !cpu) return 0;
    return boot_state_load_buffer(blob, size_t(size), bios_checksum, entry_pc, cpu);
}

// ---- admission ----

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
        const uint32_t edge = psx_netplay_rb_episode_target() + psx_netplay_rb_tip_hold_invent_slack();
        if (edge < t && g_np.seat_count > 0) {
            for (int seat = 0; seat < std::min(g_np.seat_count, 8); ++seat) {
                QNetInputFrame in{};
                uint16_t buttons = 0xFFFF;
                if (seat == g_np.local_slot) {
                    if (qnet_session_peek_local_input(s, w, &in)) buttons = frame_of(in, t).buttons;
                    else if (g_np.staged_valid) buttons = g_np.staged_pad.buttons;
                } else if (!qnet_session_peek_remote_input(s, seat, w, &in)) {
                    qnet_sched_set_admit_stall("tip_hold_remote");
                    return 0;
                } else {
                    buttons = frame_of(in, t).buttons;
                }
                if (buttons != 0xFFFF) {
                    qnet_sched_set_admit_stall("tip_hold_buttons");
                    return 0;
                }
            }
        }
    }
    const int cap = std::clamp(g_np.prediction, 2, 16);
    bool predicted = false;
    QNetHistFrame rows[8];
    bool real[8] = {};
    const int seats = std::min(g_np.seat_count, 8);
    for (int seat = 0; seat < seats; ++seat) {
        QNetInputFrame in{};
        if (seat == g_np.local_slot) {
            if (!qnet_session_peek_local_input(s, w, &in)) host_sample_local(w, &in, nullptr);
            rows[seat] = frame_of(in, t);
            real[seat] = true;
        } else if (qnet_session_peek_remote_input(s, seat, w, &in)) {
            rows[seat] = frame_of(in, t);
            real[seat] = true;
            np_sched_note_remote_hit();
        } else {
            if (np_sched_on_remote_miss(seat, t, w, &st, cap, nullptr)) {
                np_reassert_pad_wiring();
                return 0;
            }
            predicted = true;
        }
    }
    for (int seat = 0; seat < seats; ++seat) {
        if (real[seat])
            qnet_ih_put(&s_hist, seat, &rows[seat]);
        else if (qnet_ih_invent_hold_last(&s_hist, seat, t, nullptr) && np_pad_diag_enabled()) {
            QNetHistFrame h{};
            if (qnet_ih_get(&s_hist, seat, t, &h)) np_pad_trace_invent(seat, t, h.buttons);
        }
    }
    np_sched_post_admit(predicted ? 1 : 0);
    publish_hist(t);
    g_np.tick_admitted = 1;
    return 1;
}

bool np_rb_release_only(const QNetHistFrame& h, const QNetHistFrame& r) {
    if (h.stick_x != r.stick_x || h.stick_y != r.stick_y || h.buttons == r.buttons) return false;
    const uint16_t pressed_r = uint16_t(~r.buttons), released_h = h.buttons;
    const uint16_t released_r = r.buttons, held_h = uint16_t(~h.buttons);
    return (pressed_r & released_h) == 0 && (released_r & held_h) != 0;
}

NpReconcileAction np_rb_reconcile_decide(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                         bool hash_confirmed, bool hc_silent) {
    if (same_input(h, r)) return NP_RECONCILE_PROMOTE;
    const bool completed = t < t0;
    const bool left_same = h.mode == r.mode && h.aux0 == r.aux0 && h.aux1 == r.aux1;
    if (completed && left_same && h.buttons != r.buttons && hc_silent && hash_confirmed)
        return NP_RECONCILE_PROMOTE_SILENT;
    QNetContractParams p;
    qnet_input_contract_params_init_defaults(&p);
    QNetContractFrame cp{}, cr{};
    qnet_ih_frame_to_contract(&h, &cp);
    qnet_ih_frame_to_contract(&r, &cr);
    cr.tick = cp.tick;
    const bool right_only = left_same && h.buttons == r.buttons;
    if (!completed || right_only) {
        // Completed ticks: only analog wobble of the right stick is forgiven; the current tick: any
        // difference the contract finds insignificant.
        // An invented prediction is only forgiven on a tick the digests already confirm.
        QNetContractHooks hooks{};
        hooks.user = &hash_confirmed;
        hooks.promote_gate = [](void* user) { return *static_cast<const bool*>(user); };
        if (qnet_input_contract_stick_replace_decide(&cp, &cr, completed ? 1 : 0, &p, &hooks) > 1)
            return NP_RECONCILE_PROMOTE_CONTRACT;
    }
    return NP_RECONCILE_REWIND;
}

NpWireTreatment np_rb_wire_treatment(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                     bool hash_confirmed, bool hc_silent, NpWireMode mode) {
    const NpReconcileAction act = np_rb_reconcile_decide(h, r, t, t0, hash_confirmed, hc_silent);
    if (act == NP_RECONCILE_PROMOTE) return NP_WIRE_PROMOTE;
    if (act == NP_RECONCILE_PROMOTE_SILENT) return NP_WIRE_SILENT;
    if (mode.promote_only) return NP_WIRE_PROMOTE_ONLY;
    if (act == NP_RECONCILE_PROMOTE_CONTRACT) return NP_WIRE_CONTRACT;
    const bool left_same = h.mode == r.mode && h.aux0 == r.aux0 && h.aux1 == r.aux1;
    if (!left_same && t < t0) return NP_WIRE_REWIND;
    const bool release = np_rb_release_only(h, r);
    if (!mode.fmv_defer && mode.unlock_grace && release) return NP_WIRE_SOFT;
    if (mode.fmv_defer) {
        if (release) return NP_WIRE_SOFT;
        const uint16_t pressed_r = uint16_t(~r.buttons), released_h = h.buttons;
        if ((pressed_r & released_h) == 0) return NP_WIRE_NOPRESS;
    }
    return NP_WIRE_REWIND;
}

uint32_t np_rb_scrub_ahead(QNetInputHistory* hist, int seat, uint32_t t, uint32_t end, const QNetHistFrame& r) {
    uint32_t n = 0;
    for (uint32_t k = t + 1; k <= end && k > t; ++k) {
        QNetHistFrame f{};
        if (!qnet_ih_get(hist, seat, k, &f) || !f.invented || same_input(f, r)) continue;
        QNetHistFrame real = r;
        real.tick = k;
        qnet_ih_promote(hist, seat, &real);
        ++n;
    }
    return n;
}

namespace {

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

void scrub(int seat, uint32_t t, uint32_t t0, const QNetHistFrame& r) {
    const uint32_t end = t0 > UINT32_MAX - 9 ? t0 : t0 + 9;
    const uint32_t n = np_rb_scrub_ahead(&s_hist, seat, t, end, r);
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
DeferredRewind s_deferred;

// The ticks of the last lines the wire and the self-test logged: a new session counts ticks from 0 again.
struct WireLogTicks {
    uint32_t diag = UINT32_MAX, silent = UINT32_MAX, no_resim = UINT32_MAX, soft = UINT32_MAX, selftest = 0;
};
WireLogTicks s_log_ticks;

void run_deferred_rewind() {
    if (!s_deferred.valid) return;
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
    if (psx_netplay_rb_begin_rewind(s_deferred.tick, s_deferred.seat)) {
        g_np.tick_admitted = 0;
        s_deferred = DeferredRewind{};
    }
}

struct WireFirst {
    uint32_t n, t;
    int seat;
    uint16_t pub, wire;
    void note(uint32_t tick, int s, uint16_t p, uint16_t w) {
        if (!n++) t = tick, seat = s, pub = p, wire = w;
    }
};

}  // namespace

void np_rb_wire_reset() {
    s_deferred = DeferredRewind{};
    s_log_ticks = WireLogTicks{};
}

void np_rollback_reconcile_wire() {
    if (!rollback_on() || !qnet_session_is_running(g_np.session)) return;
    uint32_t& s_diag_tick = s_log_ticks.diag;
    const uint32_t t0 = qnet_session_sim_tick(g_np.session);
    const char* promote_only = psx_netplay_rb_take_promote_sweep() ? "sweep"
                               : psx_netplay_rb_rewind_suppressed() ? "cooldown"
                               : psx_netplay_rb_lockstep_no_invent() ? "fmv-lockstep"
                                                                      : nullptr;
    NpWireMode mode{promote_only != nullptr, false, false};
    if (!promote_only) {
        mode.fmv_defer = psx_netplay_rb_fmv_defer_rewind() != 0;
        mode.unlock_grace = !mode.fmv_defer && psx_netplay_rb_fmv_unlock_grace_active() != 0;
        if (!mode.fmv_defer) run_deferred_rewind();
    }
    WireFirst silent{}, no_resim{}, soft{};
    const char* no_resim_reason = promote_only ? promote_only : "?";
    const char* soft_reason = nullptr;
    const uint32_t from = t0 > 64 ? t0 - 64 : 0;
    for (int seat = 0; seat < std::min(g_np.seat_count, 8); ++seat) {
        if (seat == g_np.local_slot) continue;
        for (uint32_t t = from; t <= t0; ++t) {
            QNetHistFrame h{};
            if (!qnet_ih_get(&s_hist, seat, t, &h) || !h.invented) continue;
            QNetInputFrame in{};
            if (!qnet_session_peek_remote_input(g_np.session, seat, np_sched_wire_for_sim(t), &in)) continue;
            const QNetHistFrame r = frame_of(in, t);
            NetplayPromoteGate gate{&g_np.hash_confirm, t};
            const NpWireTreatment what =
                np_rb_wire_treatment(h, r, t, t0, np_hash_confirm_promote_gate(&gate), hc_silent_on(), mode);
            if (what != NP_WIRE_PROMOTE && what != NP_WIRE_SILENT) np_sched_note_mispredict(t0 - t);
            qnet_ih_promote(&s_hist, seat, &r);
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
                if (t < t0 && (!s_deferred.valid || t < s_deferred.tick)) s_deferred = DeferredRewind{true, false, t, seat};
                no_resim.note(t, seat, h.buttons, r.buttons);
                break;
            case NP_WIRE_SOFT:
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
                if (begun)
                    g_np.tick_admitted = 0;
                else if (psx_netplay_rb_tip_holding())
                    psx_netplay_rb_tip_hold_block_quiet(1);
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

int np_rb_tip_dense_push(NpDenseFifo* fifo, uint32_t t, uint32_t window, uint32_t* evicted) {
    if (!fifo || window == 0) return 0;
    const uint32_t w = std::min<uint32_t>(window, 24);
    int out = 0;
    while (fifo->n >= w) {
        const uint32_t oldest = (fifo->head + 24 - fifo->n) % 24;
        if (evicted) evicted[out] = fifo->ticks[oldest];
        ++out;
        fifo->n--;
    }
    fifo->ticks[fifo->head] = t;
    fifo->head = (fifo->head + 1) % 24;
    fifo->n++;
    return out;
}

bool np_rb_regular_snap(uint32_t t, uint32_t interval) { return interval <= 1 || t % interval == 0; }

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

void np_rb_produce_local_tip_for_sim(uint32_t t) {
    if (!np_on() || !qnet_session_is_running(g_np.session) || qnet_session_sim_tick(g_np.session) != t) return;
    if (psx_start_bisect_no_replay_produce()) return;
    if (g_np.live_valid) {
        g_np.staged_pad = g_np.live_pad;
        psx_netplay_normalize_pad(&g_np.staged_pad);
        g_np.staged_valid = 1;
    }
    g_np.staged_tick_valid = 0;
    qnet_session_prepare_local_tip(g_np.session, t);
    g_np.staged_tick = t;
    g_np.staged_tick_valid = 1;
    if (psx_start_bisect_enabled()) {
        const int pressed = g_np.staged_valid ? ((g_np.staged_pad.buttons & 0x0008) ? 0 : 1) : -1;
        psx_start_bisect_log("tip", t, -1, pressed, pressed, -1, 1, psx_netplay_rb_tip_holding(),
                             psx_netplay_rb_is_resimulating());
    }
}

void np_rb_det_selftest(uint32_t t) {
    static const int k = [] {
        const char* v = std::getenv("PSX_RB_DET_SELFTEST");
        return v && *v ? int(std::strtol(v, nullptr, 10)) : 0;
    }();
    uint32_t& s_last = s_log_ticks.selftest;
    // A rewind moves the tick back below the last self-test: that is no elapsed interval.
    if (k <= 0 || g_np.local_slot != 0 || t <= 63 || t < s_last || t - s_last < uint32_t(k)) return;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending()) return;
    s_last = t;
    std::fprintf(stderr, "kestrivel: rb det-selftest rewind mismatch=%u\n", t - 16);
    std::fflush(stderr);
    psx_netplay_rb_begin_rewind(t - 16, g_np.seat_count > 1 ? 1 : 0);
}
