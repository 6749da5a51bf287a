// The per-tick pad record: normalisation, staging of the local sample, the session's sample and publish
// callbacks, and the one routine that puts a seat's pad on its console port.
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_pad_trace.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"
#include "psx/sio.h"

namespace {

// Buttons are active low, so FFFF is nothing pressed, and 0x80 is a centred stick. The first pad,
// in mode 1, stands in for a missing sample or frame. The second, in mode 0, replaces the local
// pad of a host that spectates.
constexpr PsxNetPad kQuietAnalog = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
constexpr PsxNetPad kQuietPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

// The pad last published for a seat with its tick, so psx_netplay_sim_pad can refuse one from
// another tick.
struct SimPadEntry {
    PsxNetPad pad;
    uint32_t tick;
    uint8_t valid;
};
SimPadEntry s_sim_pad_cache[3];

// How far past the live tick a held correction reads ahead: within the peer's window of inputs it takes.
constexpr uint32_t kHeldReadAhead = 8;
// Counted apart by the reason for the hold. Each is reset when it is reported or taken.
uint32_t s_held_reads = 0, s_frozen_reads = 0;

enum class Held { no, correction, frozen };

// Why live play is held past the live tick's read, if it is.
Held live_play_held() {
    if (!np_on() || !g_np.rollback_mode || g_np.barrier_state != NP_BARRIER_NONE) return Held::no;
    // A correction admits (its load and replay), or the ticks it left behind play live again.
    if (np_correction_admits() || qnet_session_sim_tick(g_np.session) < qnet_session_live_tick(g_np.session))
        return Held::correction;
    // The live tick, its own pad read and sent, waits at the end of its prediction for the peer's input:
    // the ticks after it fall due meanwhile as in a correction's hold.
    return qnet_sched_frozen_at_prediction_end() ? Held::frozen : Held::no;
}

// Packs a pad into 8 bytes: buttons low byte first, four stick bytes, mode and the normalized
// flag. Buttons FFF7 become F7 FF. pad_from_frame reads the same layout, so the two must change
// together. The frame is cleared first, so unused bytes are zero and not stack contents.
void frame_of_pad(const PsxNetPad& pad, uint32_t tick, QNetInputFrame* out) {
    std::memset(out, 0, sizeof *out);
    out->tick = tick;
    out->length = 8;
    out->payload[0] = uint8_t(pad.buttons);
    out->payload[1] = uint8_t(pad.buttons >> 8);
    std::memcpy(out->payload + 2, pad.sticks, 4);
    out->payload[6] = pad.mode;
    out->payload[7] = pad.normalized;
    out->valid = 1;
}

// Snaps values within 23 of the centre to it: 105 and 151 become 128, while 104 and 152 stay.
void dead_zone(uint8_t& v) {
    if (v >= 105 && v <= 151) v = 0x80;
}

// An invalid or short frame gives the quiet analog pad. Frames come from peers, so the mode is
// limited to 3 and the pad is normalised again.
PsxNetPad pad_from_frame(const QNetInputFrame& f) {
    PsxNetPad pad = kQuietAnalog;
    if (!f.valid || f.length < 8) return pad;
    pad.buttons = uint16_t(f.payload[0] | (f.payload[1] << 8));
    std::memcpy(pad.sticks, f.payload + 2, 4);
    pad.mode = f.payload[6] > 3 ? 0 : f.payload[6];
    psx_netplay_normalize_pad(&pad);
    return pad;
}

}  // namespace

void np_sim_pad_cache_clear() { std::memset(s_sim_pad_cache, 0, sizeof s_sim_pad_cache); }

// Mode 0 centres all sticks, mode 3 applies the dead zone to the first stick byte only, and modes
// 1 and 2 to all four. A second pass changes nothing, so it does no harm that samples are
// normalised both when staged and when sent.
void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->normalized = 1;
    if (pad->mode > 3) pad->mode = 0;
    if (pad->mode == 0) {
        std::memset(pad->sticks, 0x80, 4);
    } else if (pad->mode == 3) {
        dead_zone(pad->sticks[0]);
    } else {
        for (uint8_t& s : pad->sticks) dead_zone(s);
    }
}

// Connects both ports, whoever is seated. A port loses its config ability only when its pad is on
// a multitap without analog support.
void np_reassert_pad_wiring() {
    sio_set_multitap(0);
    for (int port = 0; port < 2; ++port) {
        sio_connect_pad(port);
        sio_set_pad_config_capable(port, !sio_pad_on_multitap(port) || sio_get_multitap_analog());
    }
}

// Latches the first sample of each simulation tick, so the input for that tick cannot change once
// staged. Later samples of the tick update live_pad alone. Null clears both samples.
void psx_netplay_stage_local(const PsxNetPad* pad) {
    if (!pad) {
        g_np.staged_valid = 0;
        g_np.live_valid = 0;
        return;
    }
    PsxNetPad sample = g_np.host_spectates ? kQuietPad : *pad;
    g_np.live_pad = sample;
    psx_netplay_normalize_pad(&g_np.live_pad);
    g_np.live_valid = 1;
    // Before the session runs there is no tick to latch, so each new sample replaces the staged
    // one.
    if (!np_on() || !qnet_session_is_running(g_np.session)) {
        g_np.staged_pad = g_np.live_pad;
        g_np.staged_valid = 1;
        return;
    }
    const uint32_t sim = qnet_session_sim_tick(g_np.session);
    if (!g_np.staged_tick_valid || g_np.staged_tick != sim) {
        np_pad_trace_stage(sim, g_np.live_pad.buttons, true);
        g_np.staged_pad = g_np.live_pad;
        g_np.staged_valid = 1;
        g_np.staged_tick_valid = 1;
        g_np.staged_tick = sim;
    } else {
        np_pad_trace_stage(sim, g_np.live_pad.buttons, false);
    }
}

// True until a sample has been latched for the current tick, and always before the session runs.
// False when netplay is off.
bool psx_netplay_needs_local_sample() {
    if (!np_on()) return false;
    if (qnet_session_is_running(g_np.session) && g_np.staged_tick_valid)
        return g_np.staged_tick != qnet_session_sim_tick(g_np.session);
    return true;
}

bool psx_netplay_live_pad_buttons(uint16_t* out) {
    const bool have = g_np.live_valid != 0;
    if (out) *out = have ? g_np.live_pad.buttons : 0xFFFF;
    return have;
}

// Stamps the staged pad with the tick the session asks for, without comparing it with staged_tick.
// With nothing staged it sends the quiet analog pad.
void host_sample_local(uint32_t tick, QNetInputFrame* out, void*) {
    if (!out) return;
    PsxNetPad pad = kQuietAnalog;
    if (g_np.staged_valid) {
        pad = g_np.staged_pad;
        pad.normalized = 1;
    }
    psx_netplay_normalize_pad(&pad);
    frame_of_pad(pad, tick, out);
}

bool psx_netplay_held_live_tick(uint32_t* tick) {
    return live_play_held() != Held::no && qnet_session_held_read_next(g_np.session, kHeldReadAhead, tick) != 0;
}

bool psx_netplay_read_held_live_pad(uint32_t tick, const PsxNetPad* pad) {
    // The session's store checks that `tick` is the one to read next.
    const Held held = live_play_held();
    if (!pad || held == Held::no) return false;
    PsxNetPad p = g_np.host_spectates ? kQuietPad : *pad;
    psx_netplay_normalize_pad(&p);
    QNetInputFrame f;
    frame_of_pad(p, tick, &f);
    // A refused read is not counted, so the counters hold only reads the session stored.
    if (!qnet_session_store_held_read(g_np.session, tick, kHeldReadAhead, &f)) return false;
    ++(held == Held::frozen ? s_frozen_reads : s_held_reads);
    return true;
}

void np_note_freeze_end(uint32_t tick) {
    if (psx_netplay_timing_on()) platform::log_error("rb timing freeze end sim=%u live_reads=%u", tick, s_frozen_reads);
    s_frozen_reads = 0;
}

uint32_t np_take_held_live_reads() {
    const uint32_t n = s_held_reads;
    s_held_reads = 0;
    return n;
}

void host_publish(uint32_t tick, const QNetInputFrame* frames, int count, void*) {
    if (!frames || count <= 0) return;
    // The wiring comes first because it resets both ports, and apply_pad_slot then sets the final
    // state of the ports it uses. In the other order the reset could undo that.
    np_reassert_pad_wiring();
    const int n = count < g_np.seat_count ? count : g_np.seat_count;
    for (int seat = 0; seat < n && seat < 3; ++seat) {
        const PsxNetPad pad = pad_from_frame(frames[seat]);
        if (seat < g_np.seat_count) apply_pad_slot(seat, &pad);
        s_sim_pad_cache[seat] = {pad, tick, 1};
    }
}

void apply_pad_slot(int seat, const PsxNetPad* pad) {
    if (!pad || seat < 0 || seat > 8) return;
    int port = seat;
    // The port map decides when it is valid. Without it, a spectating host shifts the seats down
    // by one: seat 0 gets port -1 and is skipped, and seat 1 gets port 0. Otherwise seat and port
    // are equal.
    if (g_np_port_map_valid)
        port = seat < 3 ? g_np_port_of_slot[seat] : -1;
    else if (g_np_host_spectates)
        port = seat - 1;
    if (port != 0 && port != 1) return;
    sio_set_pad_connected(port, 1);
    // A multitap without analog support gets a digital copy with centred sticks. The caller's pad
    // is unchanged, so host_publish still caches the full sample.
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
        sio_set_pad_config_capable(port, 0);
        PsxNetPad digital = *pad;
        std::memset(digital.sticks, 0x80, 4);
        digital.mode = 0;
        psx_pad_apply_to_sio(port, &digital);
    } else {
        sio_set_pad_config_capable(port, 1);
        psx_pad_apply_to_sio(port, pad);
    }
    np_pad_trace_sio(seat, port, g_np.session ? qnet_session_sim_tick(g_np.session) : 0, pad->buttons);
}

// Succeeds only if the seat's pad was published for the current tick. After the tick moves on it
// returns false until the next publish, and out is not written.
bool psx_netplay_sim_pad(int seat, PsxNetPad* out) {
    if (!np_on() || seat < 0 || seat > 2 || seat >= g_np.seat_count) return false;
    const SimPadEntry& e = s_sim_pad_cache[seat];
    if (!e.valid || e.tick != qnet_session_sim_tick(g_np.session)) return false;
    if (out) *out = e.pad;
    return true;
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }
