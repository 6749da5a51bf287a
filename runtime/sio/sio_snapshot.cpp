// SIO snapshot: port registers, pacing, controller and card protocol state (not the card images).
#include <cstring>
#include <initializer_list>

#include "psx/cpu_timing.h"
#include "runtime/sio/sio_internal.h"

using namespace sio;

namespace {

constexpr uint32_t kBaseBody = 561;
constexpr uint32_t kMotorBytes = 16;
constexpr uint32_t kProfileFixed = 20;  // pulse, timed flag, buttons, sticks
constexpr uint32_t kNoSlot = 0xFF;

bool body_has_lock() { return state().source_pad_ack == 2 || state().source_card != 0; }

uint32_t profile_pair_bytes() {
    SioState& dev = state();
    if (!dev.profile_extras()) return 0;
    uint32_t n = 0;
    if (body_has_lock()) n += 4;
    if (dev.source_pad_ack) n += 4;
    if (dev.source_pad_ack == 1) n += 2;
    if (dev.pad_mode_model) n += 4;
    return n;
}

uint32_t body_size() { return kBaseBody + (state().profile_extras() ? kProfileFixed + profile_pair_bytes() : 0); }
uint32_t trailer_size() { return body_has_lock() ? 6 : 8; }
bool plain_profiles() { return !state().profile_extras() && !state().pad_mode_model; }

struct Writer {
    static constexpr bool kReading = false;
    uint8_t* p;
    uint8_t* end;
    uint32_t n = 0;
    void b(uint8_t& v) {
        n++;
        if (p && p < end) *p++ = v;
    }
    void h(uint16_t& v) {
        uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
        b(lo);
        b(hi);
    }
    void w(uint32_t& v) {
        for (int i = 0; i < 4; ++i) {
            uint8_t x = static_cast<uint8_t>(v >> (8 * i));
            b(x);
        }
    }
    void bytes(uint8_t* v, uint32_t k) {
        for (uint32_t i = 0; i < k; ++i) b(v[i]);
    }
};

struct Reader {
    static constexpr bool kReading = true;
    const uint8_t* p;
    const uint8_t* end;
    void b(uint8_t& v) { v = p < end ? *p++ : 0; }
    void h(uint16_t& v) {
        uint8_t lo, hi;
        b(lo);
        b(hi);
        v = static_cast<uint16_t>(lo | hi << 8);
    }
    void w(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t x;
            b(x);
            v |= static_cast<uint32_t>(x) << (8 * i);
        }
    }
    void bytes(uint8_t* v, uint32_t k) {
        for (uint32_t i = 0; i < k; ++i) b(v[i]);
    }
};

template <class IO>
void io_bool(IO& io, bool& v) {
    uint8_t x = v ? 1 : 0;
    io.b(x);
    if (IO::kReading) v = x != 0;
}

template <class IO>
void io_context(IO& io, McContext& c) {
    io.w(c.state);
    io.b(c.cmd);
    io.h(c.sector);
    io.b(c.msb);
    io.b(c.lsb);
    io.bytes(c.data, 128);
    io.w(c.data_idx);
    io.b(c.checksum);
    io.b(c.flag);
}

// The body up to and including the interrupt sequence (545 bytes).
template <class IO>
void io_body_core(IO& io) {
    SioState& dev = state();
    io.b(dev.tx_data);
    io.b(dev.rx_data);
    io.h(dev.stat);
    io.h(dev.mode);
    io.h(dev.ctrl);
    io.h(dev.baud);
    io.b(dev.pads[0].analog);
    io.b(dev.pads[1].analog);
    io.b(dev.pad_connected);
    io.w(dev.pad_state);
    io.w(dev.selected_slot);
    io.bytes(dev.pad_response, 8);
    io.b(dev.pad_response_len);
    io.b(dev.pad_response_idx);
    io.b(dev.pad_current_cmd);
    io_bool(io, dev.pads[0].in_config);
    io_bool(io, dev.pads[1].in_config);
    for (SioPadSlot& s : dev.pads) {
        uint16_t req = static_cast<uint16_t>(static_cast<int16_t>(s.type_req));
        io.h(req);
        if (IO::kReading) s.type_req = static_cast<int8_t>(static_cast<int16_t>(req));
    }
    io.w(dev.mc.state);
    io.w(dev.mc_slot);
    io.b(dev.mc.cmd);
    io.h(dev.mc.sector);
    io.b(dev.mc.msb);
    io.b(dev.mc.lsb);
    io.bytes(dev.mc.data, 128);
    io.w(dev.mc.data_idx);
    io.b(dev.mc.checksum);
    io.b(dev.mc.flag);
    io_context(io, dev.mc_slots[0]);
    io_context(io, dev.mc_slots[1]);
    io.w(dev.active_device);
    io.w(dev.timing_active);
    io.w(dev.shift_active);
    uint8_t sb = static_cast<uint8_t>(dev.shift_byte);
    io.b(sb);
    if (IO::kReading) dev.shift_byte = sb;
    io.w(dev.shift_remaining);
    io.w(dev.tx_buffered);
    uint8_t tb = static_cast<uint8_t>(dev.tx_buffer);
    io.b(tb);
    if (IO::kReading) dev.tx_buffer = tb;
    io.w(dev.shift_ack_irq_en);
    io.w(dev.tx_buffer_ack_irq_en);
    io.w(dev.pending_ack);
    io.w(dev.ack_remaining);
    io.w(dev.pending_ack_irq_en);
    io.w(dev.bus_owner);
    io.w(dev.bus_byte_index);
    io.w(dev.irq_pending);
    uint32_t cd = static_cast<uint32_t>(dev.irq_countdown);
    io.w(cd);
    if (IO::kReading) dev.irq_countdown = static_cast<int32_t>(cd);
    io.w(dev.ack_visible_reads);
    io.b(dev.irq_pending_source);
    io.b(dev.irq_pending_slot);
    uint8_t delay = static_cast<uint8_t>(dev.irq_pending_delay);
    io.b(delay);
    if (IO::kReading) dev.irq_pending_delay = delay;
    io.b(dev.irq_pending_mc_state);
    io.w(dev.irq_pending_byte_seq);
    io.w(dev.irq_seq);
}

template <class IO>
void io_motors(IO& io) {
    SioState& dev = state();
    io.bytes(dev.pads[0].rumble_map, 6);
    io.bytes(dev.pads[1].rumble_map, 6);
    io.b(dev.pads[0].rumble_small);
    io.b(dev.pads[1].rumble_small);
    io.b(dev.pads[0].rumble_large);
    io.b(dev.pads[1].rumble_large);
}

template <class IO>
void io_pair(IO& io, bool SioPadSlot::*field) {
    SioState& dev = state();
    io_bool(io, dev.pads[0].*field);
    io_bool(io, dev.pads[1].*field);
}

template <class IO>
void io_profile_extras(IO& io) {
    SioState& dev = state();
    io.w(dev.ack_pulse_remaining);
    io.w(dev.pending_ack_timed);
    io.h(dev.pads[0].buttons);
    io.h(dev.pads[1].buttons);
    io.bytes(dev.pads[0].stick, 4);
    io.bytes(dev.pads[1].stick, 4);
    if (body_has_lock()) {
        io_pair(io, &SioPadSlot::mode_locked);
        io_pair(io, &SioPadSlot::supports_config);
    }
    if (dev.source_pad_ack) {
        for (uint8_t& f : dev.pad_dtr_session_first) io.b(f);
        for (uint8_t& m : dev.pad_dtr_session_mute) io.b(m);
    }
    if (dev.source_pad_ack == 1) io_pair(io, &SioPadSlot::power_on_first);
    if (dev.pad_mode_model) {
        io_pair(io, &SioPadSlot::mode_button);
        io_pair(io, &SioPadSlot::mode_previous);
    }
}

template <class IO>
void io_body(IO& io) {
    SioState& dev = state();
    io_body_core(io);
    io_motors(io);
    if (dev.profile_extras()) io_profile_extras(io);
}

template <class IO>
void io_trailer(IO& io) {
    SioState& dev = state();
    for (SioPadSlot& s : dev.pads) {
        uint8_t v = static_cast<uint8_t>(s.jogcon_last_steering);
        io.b(v);
        if (IO::kReading) s.jogcon_last_steering = static_cast<int8_t>(v);
    }
    for (SioPadSlot& s : dev.pads) io.b(s.jogcon_motor_command);
    if (!body_has_lock()) io_pair(io, &SioPadSlot::mode_locked);
    for (SioPadSlot& s : dev.pads) io.b(s.analog_device);
}

uint32_t rd32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Fields that index the sector buffer or the per-slot arrays must stay in range.
bool indices_ok(const uint8_t* buf) {
    if (rd32(buf + 17) > 1 || rd32(buf + 38) > 23 || rd32(buf + 42) > 1 || rd32(buf + 179) > 128) return false;
    for (uint32_t ctx : {185u, 328u})
        if (rd32(buf + ctx) > 23 || rd32(buf + ctx + 137) > 128) return false;
    return rd32(buf + 471) <= 2;
}

bool replay_body_ok(const uint8_t* buf, uint32_t len) {
    SioState& dev = state();
    if (!buf || !sio_replay_snapshot_shape_ok(len)) return false;
    if (!indices_ok(buf)) return false;
    if (!dev.profile_extras()) return true;
    if (rd32(buf + kBaseBody) > kAckPulse || rd32(buf + kBaseBody + 4) > 1) return false;
    for (uint32_t i = kBaseBody + kProfileFixed; i < len; ++i)
        if (buf[i] > 1) return false;
    return true;
}

void parse_body(const uint8_t* buf, uint32_t len) {
    SioState& dev = state();
    if (!g_psx_render_pass_active) {
        pad_history_reset(0);
        pad_history_reset(1);
    }
    Reader r{buf, buf + len};
    io_body_core(r);
    dev.pad_active_logical = dev.selected_slot < 2 ? (dev.selected_slot ^ dev.pads_swapped) & 1 : kNoSlot;
    if (dev.pad_response_len > 8) {
        dev.pad_state = 0;
        dev.pad_response_len = 0;
        dev.pad_response_idx = 0;
    }
    dev.trace_seq = dev.irq_pending_byte_seq;
    if (len == kBaseBody - kMotorBytes) {
        static const uint8_t kMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (SioPadSlot& s : dev.pads) {
            memcpy(s.rumble_map, kMap, 6);
            s.rumble_small = s.rumble_large = 0;
        }
        return;
    }
    io_motors(r);
    if (dev.profile_extras()) io_profile_extras(r);
}

}  // namespace

uint32_t sio_replay_snapshot_bytes() {
    Writer w{nullptr, nullptr};
    io_body(w);
    return w.n;
}

void sio_replay_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    Writer w{buf, buf + body_size()};
    io_body(w);
}

bool sio_replay_snapshot_shape_ok(uint32_t len) {
    SioState& dev = state();
    const uint32_t body = body_size();
    return len == body || (!dev.profile_extras() && len == body - kMotorBytes);
}

int sio_replay_snapshot_validate(const uint8_t* buf, uint32_t len) { return replay_body_ok(buf, len) ? 1 : 0; }

int sio_replay_snapshot_read(const uint8_t* buf, uint32_t len) {
    if (!sio_replay_snapshot_validate(buf, len)) return 0;
    parse_body(buf, len);
    return 1;
}

uint32_t sio_snapshot_bytes() { return body_size() + trailer_size(); }

void sio_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    Writer w{buf, buf + sio_snapshot_bytes()};
    io_body(w);
    io_trailer(w);
}

bool sio_snapshot_shape_ok(uint32_t len) {
    const uint32_t body = body_size(), full = body + trailer_size();
    if (len == full) return true;
    return plain_profiles() && (len == full - 4 || len == body || len == body - kMotorBytes);
}

int sio_snapshot_validate(const uint8_t* buf, uint32_t len) {
    if (!buf || !sio_snapshot_shape_ok(len)) return 0;
    const uint32_t body = body_size();
    if (!replay_body_ok(buf, len < body ? len : body)) return 0;
    if (len <= body) return 1;
    const uint8_t* t = buf + body;
    const uint32_t tl = len - body;
    if (t[2] > 15 || t[3] > 15) return 0;
    if (tl == 8 && (t[4] > 1 || t[5] > 1)) return 0;
    if (tl == trailer_size()) {
        const uint8_t* dev = t + tl - 2;
        for (int i = 0; i < 2; ++i)
            if (dev[i] != SIO_PAD_ANALOG && dev[i] != SIO_PAD_JOGCON) return 0;
    }
    return 1;
}

int sio_snapshot_read(const uint8_t* buf, uint32_t len) {
    SioState& dev = state();
    if (!sio_snapshot_validate(buf, len)) return 0;
    const uint32_t body = body_size();
    parse_body(buf, len < body ? len : body);
    const uint32_t tl = len > body ? len - body : 0;
    for (SioPadSlot& s : dev.pads) {
        s.jogcon_last_steering = 0;
        s.jogcon_motor_command = 0;
        s.jogcon_motor_strength = 0;
        s.analog_device = SIO_PAD_ANALOG;
    }
    if (tl == 0) {
        if (!body_has_lock()) dev.pads[0].mode_locked = dev.pads[1].mode_locked = false;
        return 1;
    }
    Reader r{buf + body, buf + len};
    io_trailer(r);
    if (tl == 4) {
        dev.pads[0].mode_locked = dev.pads[1].mode_locked = false;
        dev.pads[0].analog_device = dev.pads[1].analog_device = SIO_PAD_ANALOG;
    }
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    out[0] = 10;
    out[1] = 38;
    out[2] = 475;
    out[3] = 533;
    out[4] = sio_snapshot_bytes();
}

void sio_source_survey_sizes(uint32_t out[5]) {
    SioState& dev = state();
    out[0] = 28;
    out[1] = 437;
    out[2] = 58;
    out[3] = dev.profile_extras() ? 0 : 8;
    out[4] = 296;
}

int sio_source_fsm_live(uint32_t* pad, uint32_t* card) {
    SioState& dev = state();
    const uint32_t p = dev.source_pad_ack && (dev.bus_owner == 2 || dev.shift_active || dev.tx_buffered ||
                                              dev.pending_ack || dev.ack_remaining || dev.ack_pulse_remaining ||
                                              dev.pending_ack_timed || dev.tx_buffer_ack_irq_en);
    const uint32_t c =
        dev.source_card && (dev.bus_owner == 1 || dev.mc.state || dev.mc_slots[0].state || dev.mc_slots[1].state);
    if (pad) *pad = p;
    if (card) *card = c;
    return p || c;
}
