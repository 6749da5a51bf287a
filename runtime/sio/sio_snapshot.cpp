// SIO snapshot: port registers, pacing, controller and card protocol state (not the card images).
#include <cstring>
#include <initializer_list>

#include "psx/cpu_timing.h"
#include "psx/state_section.h"
#include "runtime/sio/sio_internal.h"

using namespace sio;

namespace {

// Body bytes without profile extras: 545 from body_core_fields plus the 16 motor bytes.
// indices_ok, replay_body_ok and sio_snapshot_section_ends hold fixed offsets into this layout, so
// adding, widening or moving a field means updating them too.
constexpr uint32_t kBaseBody = 561;
constexpr uint32_t kMotorBytes = 16;
constexpr uint32_t kProfileFixed = 20;  // pulse, timed flag, buttons, sticks
constexpr uint32_t kNoSlot = 0xFF;

// Decides where the mode_locked pair is stored: in the body when true, in the trailer when false.
// Writer, reader and size functions all ask here, so the pair is never stored twice.
bool body_has_lock() { return state().source_pad_ack == 2 || state().source_card != 0; }

// Size of the conditional tail of profile_extra_fields; its branches must match that function's
// one for one. With source_pad_ack at 2 and pad_mode_model set it gives 4 + 4 + 4 = 12, so the
// body is 561 + 20 + 12 = 593 bytes.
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
// Steering, motor command and device take two bytes each, one per pad; the lock pair adds two more
// when the body does not carry it.
uint32_t trailer_size() { return body_has_lock() ? 6 : 8; }
bool plain_profiles() { return !state().profile_extras() && !state().pad_mode_model; }

// One context takes 143 bytes, with data_idx 137 bytes in. indices_ok relies on both numbers: the
// contexts start at 185 and 185 + 143 = 328.
void context_fields(StateSection& io, McContext& c) {
    io.field(c.state);
    io.field(c.cmd);
    io.field(c.sector);
    io.field(c.msb);
    io.field(c.lsb);
    io.field(c.data);
    io.field(c.data_idx);
    io.field(c.checksum);
    io.field(c.flag);
}

// The body up to and including the interrupt sequence (545 bytes).
void body_core_fields(StateSection& io, SioState& d) {
    io.field(d.tx_data);
    io.field(d.rx_data);
    // The pointer type pins the width: a member changed to another integer type stops compiling
    // here instead of silently shifting each later offset.
    for (uint16_t* v : {&d.stat, &d.mode, &d.ctrl, &d.baud}) io.field(*v);
    io.field(d.pads[0].analog);
    io.field(d.pads[1].analog);
    io.field(d.pad_connected);
    io.field(d.pad_state);
    io.field(d.selected_slot);
    io.field(d.pad_response);
    io.field(d.pad_response_len);
    io.field(d.pad_response_idx);
    io.field(d.pad_current_cmd);
    io.as<uint8_t>(d.pads[0].in_config);
    io.as<uint8_t>(d.pads[1].in_config);
    for (SioPadSlot& s : d.pads) io.as<int16_t>(s.type_req);
    // The live card fields are listed by hand because mc_slot sits between state and cmd, which
    // context_fields has no place for.
    io.field(d.mc.state);
    io.field(d.mc_slot);
    io.field(d.mc.cmd);
    io.field(d.mc.sector);
    io.field(d.mc.msb);
    io.field(d.mc.lsb);
    io.field(d.mc.data);
    io.field(d.mc.data_idx);
    io.field(d.mc.checksum);
    io.field(d.mc.flag);
    context_fields(io, d.mc_slots[0]);
    context_fields(io, d.mc_slots[1]);
    for (uint32_t* v : {&d.active_device, &d.timing_active, &d.shift_active}) io.field(*v);
    io.as<uint8_t>(d.shift_byte);
    io.field(d.shift_remaining);
    io.field(d.tx_buffered);
    io.as<uint8_t>(d.tx_buffer);
    for (uint32_t* v : {&d.shift_ack_irq_en, &d.tx_buffer_ack_irq_en, &d.pending_ack, &d.ack_remaining,
                        &d.pending_ack_irq_en, &d.bus_owner, &d.bus_byte_index, &d.irq_pending})
        io.field(*v);
    io.field(d.irq_countdown);
    io.field(d.ack_visible_reads);
    io.field(d.irq_pending_source);
    io.field(d.irq_pending_slot);
    io.as<uint8_t>(d.irq_pending_delay);
    io.field(d.irq_pending_mc_state);
    io.field(d.irq_pending_byte_seq);
    io.field(d.irq_seq);
}

void motor_fields(StateSection& io, SioState& d) {
    io.field(d.pads[0].rumble_map);
    io.field(d.pads[1].rumble_map);
    io.field(d.pads[0].rumble_small);
    io.field(d.pads[1].rumble_small);
    io.field(d.pads[0].rumble_large);
    io.field(d.pads[1].rumble_large);
}

// Stores one bool per pad as a byte, pad 0 first. The format has no tags, so the order of the
// calls is the layout.
void pair_fields(StateSection& io, SioState& d, bool SioPadSlot::*field) {
    io.as<uint8_t>(d.pads[0].*field);
    io.as<uint8_t>(d.pads[1].*field);
}

// The fixed 20 bytes come first, then flag pairs that depend on the active profile. replay_body_ok
// requires each byte after the fixed part to be 0 or 1, so a wider value added there would fail
// validation.
void profile_extra_fields(StateSection& io, SioState& d) {
    io.field(d.ack_pulse_remaining);
    io.field(d.pending_ack_timed);
    io.field(d.pads[0].buttons);
    io.field(d.pads[1].buttons);
    io.field(d.pads[0].stick);
    io.field(d.pads[1].stick);
    if (body_has_lock()) {
        pair_fields(io, d, &SioPadSlot::mode_locked);
        pair_fields(io, d, &SioPadSlot::supports_config);
    }
    if (d.source_pad_ack) {
        io.field(d.pad_dtr_session_first);
        io.field(d.pad_dtr_session_mute);
    }
    if (d.source_pad_ack == 1) pair_fields(io, d, &SioPadSlot::power_on_first);
    if (d.pad_mode_model) {
        pair_fields(io, d, &SioPadSlot::mode_button);
        pair_fields(io, d, &SioPadSlot::mode_previous);
    }
}

void body_fields(StateSection& io, SioState& d) {
    body_core_fields(io, d);
    motor_fields(io, d);
    if (d.profile_extras()) profile_extra_fields(io, d);
}

void trailer_fields(StateSection& io, SioState& d) {
    for (SioPadSlot& s : d.pads) io.field(s.jogcon_last_steering);
    for (SioPadSlot& s : d.pads) io.field(s.jogcon_motor_command);
    if (!body_has_lock()) pair_fields(io, d, &SioPadSlot::mode_locked);
    for (SioPadSlot& s : d.pads) io.field(s.analog_device);
}

// Fields that index the sector buffer or the per-slot arrays must stay in range.
bool indices_ok(const StateSection& in) {
    auto word = [&](uint32_t at) { return in.peek<uint32_t>(at); };
    if (word(17) > 1 || word(38) > 23 || word(42) > 1 || word(179) > 128) return false;
    for (uint32_t ctx : {185u, 328u})
        if (word(ctx) > 23 || word(ctx + 137) > 128) return false;
    return word(471) <= 2;
}

// Checks against the profile active now, not one named in the buffer, so the same profile must be
// set up before loading as when saving.
bool replay_body_ok(const uint8_t* buf, uint32_t len) {
    if (!buf || !sio_replay_snapshot_shape_ok(len)) return false;
    const StateSection in = StateSection::reading(buf, len);
    if (!indices_ok(in)) return false;
    if (!state().profile_extras()) return true;
    // These two words are ack_pulse_remaining and pending_ack_timed. The buttons and sticks after
    // them may hold any value, so the byte loop starts beyond them.
    if (in.peek<uint32_t>(kBaseBody) > kAckPulse || in.peek<uint32_t>(kBaseBody + 4) > 1) return false;
    for (uint32_t i = kBaseBody + kProfileFixed; i < len; ++i)
        if (buf[i] > 1) return false;
    return true;
}

// Expects a buffer that replay_body_ok has accepted and does no range checks of its own, apart
// from dropping an overlong pad response.
void parse_body(const uint8_t* buf, uint32_t len) {
    SioState& dev = state();
    if (!g_psx_render_pass_active) {
        pad_history_reset(0);
        pad_history_reset(1);
    }
    StateSection io = StateSection::reading(buf, len);
    body_core_fields(io, dev);
    // Derived rather than stored: selected slot 0 with pads_swapped at 1 gives logical pad 1.
    dev.pad_active_logical = dev.selected_slot < 2 ? (dev.selected_slot ^ dev.pads_swapped) & 1 : kNoSlot;
    // An overlong response does not fail the load; the pad exchange is reset to idle instead, so
    // the length cannot run past the eight-byte response.
    if (dev.pad_response_len > 8) {
        dev.pad_state = 0;
        dev.pad_response_len = 0;
        dev.pad_response_idx = 0;
    }
    dev.trace_seq = dev.irq_pending_byte_seq;
    // The 545-byte form ends before the motor fields, so they get defaults here. It is accepted
    // only without profile extras, which is why returning early skips nothing else.
    if (len == kBaseBody - kMotorBytes) {
        static const uint8_t kMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (SioPadSlot& s : dev.pads) {
            memcpy(s.rumble_map, kMap, 6);
            s.rumble_small = s.rumble_large = 0;
        }
        return;
    }
    motor_fields(io, dev);
    if (dev.profile_extras()) profile_extra_fields(io, dev);
}

}  // namespace

// Measures by running the real field list in sizing mode, whereas the writer takes its length from
// body_size(). The two must agree.
uint32_t sio_replay_snapshot_bytes() {
    StateSection io = StateSection::sizing();
    body_fields(io, state());
    return io.offset();
}

void sio_replay_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    StateSection io = StateSection::writing(buf, body_size());
    body_fields(io, state());
}

// Without extras, 561 and 545 are both accepted; with extras, only the exact body size is.
bool sio_replay_snapshot_shape_ok(uint32_t len) {
    const uint32_t body = body_size();
    return len == body || (!state().profile_extras() && len == body - kMotorBytes);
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
    SioState& dev = state();
    StateSection io = StateSection::writing(buf, sio_snapshot_bytes());
    body_fields(io, dev);
    trailer_fields(io, dev);
}

// Shorter forms are accepted only for plain profiles. With an eight-byte trailer the lengths are
// 569 (full), 565 (trailer cut to four bytes), 561 (no trailer) and 545 (no motor fields either).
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
    // Bytes 2 and 3 are the JogCon motor commands, limited to 0..15. Bytes 4 and 5 are the lock
    // flags, present only in the eight-byte trailer.
    if (t[2] > 15 || t[3] > 15) return 0;
    if (tl == 8 && (t[4] > 1 || t[5] > 1)) return 0;
    if (tl == trailer_size()) {
        // The device pair closes a complete trailer, so it is found from the end, whether or not
        // the lock pair precedes it.
        const uint8_t* device = t + tl - 2;
        for (int i = 0; i < 2; ++i)
            if (device[i] != SIO_PAD_ANALOG && device[i] != SIO_PAD_JOGCON) return 0;
    }
    return 1;
}

// Validates everything before touching state, so a return of 0 leaves the port as it was.
int sio_snapshot_read(const uint8_t* buf, uint32_t len) {
    if (!sio_snapshot_validate(buf, len)) return 0;
    SioState& dev = state();
    const uint32_t body = body_size();
    parse_body(buf, len < body ? len : body);
    const uint32_t tl = len > body ? len - body : 0;
    // Defaults go in first, so a snapshot without a trailer does not keep values from the running
    // session. jogcon_motor_strength is not in the format and restarts at 0 on every load.
    for (SioPadSlot& s : dev.pads) {
        s.jogcon_last_steering = 0;
        s.jogcon_motor_command = 0;
        s.jogcon_motor_strength = 0;
        s.analog_device = SIO_PAD_ANALOG;
    }
    if (tl == 0) {
        // When the body carries the locks, parse_body has just restored them, and clearing them
        // here would undo that.
        if (!body_has_lock()) dev.pads[0].mode_locked = dev.pads[1].mode_locked = false;
        return 1;
    }
    // A four-byte trailer stops after the JogCon bytes.
    StateSection io = StateSection::reading(buf + body, tl);
    trailer_fields(io, dev);
    // Lock and device have no bytes in this form, so they are set to defaults after trailer_fields
    // has run over them.
    if (tl == 4) {
        dev.pads[0].mode_locked = dev.pads[1].mode_locked = false;
        dev.pads[0].analog_device = dev.pads[1].analog_device = SIO_PAD_ANALOG;
    }
    return 1;
}

// End offsets of consecutive sections: port registers, pad state, card state through
// active_device, pacing through ack_visible_reads, then everything left.
void sio_snapshot_section_ends(uint32_t out[5]) {
    out[0] = 10;
    out[1] = 38;
    out[2] = 475;
    out[3] = 533;
    out[4] = sio_snapshot_bytes();
}

// The first three sizes are differences of the section ends: 38 - 10 = 28, 475 - 38 = 437 and 533
// - 475 = 58.
void sio_source_survey_sizes(uint32_t out[5]) {
    SioState& dev = state();
    out[0] = 28;
    out[1] = 437;
    out[2] = 58;
    out[3] = dev.profile_extras() ? 0 : 8;
    out[4] = 296;
}

// Reports 1 for a side that is in mid-exchange, and only if its source model is switched on. The
// shift and acknowledge fields count towards the pad whoever owns the bus. Either pointer may be
// null; the return value covers both.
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
