// The rollback controller: its snapshot ring and input history, their lifecycle across bind, start, new
// timelines and unbind, the snapshot cadence settings and the input rows sealed into the history.
#include "netplay/driver/netplay_rollback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/interrupts.h"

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
uint32_t s_timelines = 0;
QNetInputHistory s_hist;
// The hash of the rows each of the last 128 ticks was last played with.
struct PlayedRows {
    uint32_t tick, hash;
    uint8_t valid;
};
PlayedRows s_played[kQNetIhSlots];

// The hash of a tick's rows, seat by seat from kRowsHashSeed.
constexpr uint32_t kRowsHashSeed = 2166136261u;
uint32_t rows_hash_step(uint32_t x, const QNetHistFrame& h) {
    const uint32_t row[6] = {h.buttons, uint32_t(uint8_t(h.stick_x)), uint32_t(uint8_t(h.stick_y)), h.mode, h.aux0,
                             h.aux1};
    for (uint32_t v : row) x = (x ^ v) * 16777619u;
    return x;
}

}  // namespace

// The console's pad record as a history frame and back: the first stick pair centred, the second raw.
QNetHistFrame np_rb_frame_of(const QNetInputFrame& in, uint32_t tick) {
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

QNetInputFrame np_rb_input_of(const QNetHistFrame& h) {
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
void psx_netplay_rb_cold_reset() {
    psx_netplay_local_view_clear();
    np_rb_fmv_reset();
    np_rb_heal_reset();
    np_rb_media_kf_reset();
    np_rb_wire_reset();
    np_rb_boot_dig0_reset();
    s_rb.dense = NpDenseFifo{};
    np_rb_episode_cold_reset();
}

namespace {

void reset_input_history() {
    qnet_ih_reset(&s_hist, g_np.seat_count);
    std::memset(s_played, 0, sizeof s_played);
    // What a seat is predicted to do when nothing of its own can be repeated: the pad of a missing
    // input. The history's bare default is a digital pad with its right stick in a corner; a pad that
    // answers differently changes the guest's timing, which no input comparison would notice.
    const QNetHistFrame idle = np_rb_frame_of(QNetInputFrame{}, 0);
    for (int seat = 0; seat < kQNetIhSeats; ++seat) qnet_ih_set_neutral(&s_hist, seat, &idle);
}

}  // namespace

void psx_netplay_rb_bind() {
    psx_netplay_rb_cold_reset();
    reset_input_history();
    s_rb.bound = 1;
}

void psx_netplay_rb_new_timeline() {
    ++s_timelines;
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

uint32_t psx_netplay_rb_timelines() { return s_timelines; }

void psx_netplay_rb_start() {
    if (!s_rb.bound || !g_np.session) {
        psx_netplay_rb_unbind();
        return;
    }
    if (s_rb.started) np_rb_episode_shutdown();
    np_rb_resync_reset();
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
    np_rb_resync_reset();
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
            const QNetHistFrame f = np_rb_frame_of(in, tick);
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
    if (!np_on() || !g_np.rollback_mode || g_np.tick_admitted) return 1;
    const int b = g_np.barrier_state;
    if (b == NP_BARRIER_NONE) return np_try_admit_rollback();
    // A save's barrier and a load's probe and transfer play on, and the resumed game runs the tick after
    // the realign's snapshot: it is admitted first. A frame run unadmitted counts as no tick: the game
    // would stand a frame past its clock, apart from the peer's.
    if (b == NP_BARRIER_SAVE_COORD || b == NP_BARRIER_SAVE_PROBE || b == NP_BARRIER_SAVE_XFER ||
        b == NP_BARRIER_LOAD_PROBE || b == NP_BARRIER_LOAD_XFER)
        return np_try_admit_rollback();
    // Not reached in the other barriers, which run no realign: a memory card's stands before the match's
    // first tick, when no snapshot exists; a load being applied replaces the machine, and its new
    // timeline drops the realign.
    return 1;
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

bool np_rb_snapshot_before(uint32_t tick) {
    const ZizSnapRing* ring = np_rb_ring();
    return ring && ziz_snap_ring_count(ring) && ziz_snap_ring_oldest_tick(ring) < tick;
}

bool np_rb_tick_inputs_real(uint32_t tick, uint32_t* hash) {
    const int seats = std::min(g_np.seat_count, 8);
    bool real = seats > 0;
    uint32_t x = kRowsHashSeed;
    for (int seat = 0; seat < seats; ++seat) {
        QNetHistFrame h{};
        if (!qnet_ih_get(&s_hist, seat, tick, &h) || !h.valid) {
            if (hash) *hash = 0;
            return false;
        }
        real = real && !h.invented;
        x = rows_hash_step(x, h);
    }
    if (hash) *hash = x;
    return real;
}

void np_rb_note_played(uint32_t tick, const QNetHistFrame* rows, int seats) {
    uint32_t x = kRowsHashSeed;
    for (int seat = 0; seat < seats; ++seat) x = rows_hash_step(x, rows[seat]);
    s_played[tick & 0x7F] = PlayedRows{tick, x, 1};
}

bool np_rb_tick_played_real(uint32_t tick, uint32_t* hash) {
    uint32_t now = 0;
    const bool real = np_rb_tick_inputs_real(tick, &now);
    const PlayedRows& p = s_played[tick & 0x7F];
    const uint32_t played = p.valid && p.tick == tick ? p.hash : now;
    if (hash) *hash = played;
    return real && played == now;
}

int np_rb_boot_gate_armed() { return s_rb.bound && s_rb.ring; }
