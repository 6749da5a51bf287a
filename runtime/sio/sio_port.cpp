// SIO0 port: registers, byte pacing in guest cycles, routing to the devices, the ACK interrupt.
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "render/frame_timing.h"
#include "runtime/sio/sio_internal.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/sio.h"

namespace sio {

uint8_t tx_data = 0, rx_data = 0xFF;
uint16_t stat = 0x0005, mode = 0, ctrl = 0, baud = 0;
uint16_t sio1_mode = 0, sio1_ctrl = 0, sio1_baud = 0;
uint32_t active_device = 0, selected_slot = 0, bus_owner = 0, bus_byte_index = 0;

uint32_t timing_active = 0, shift_active = 0, shift_remaining = 0, shift_byte = 0, shift_ack_irq_en = 0;
uint32_t tx_buffered = 0, tx_buffer = 0, tx_buffer_ack_irq_en = 0;
uint32_t pending_ack = 0, ack_remaining = 0, pending_ack_irq_en = 0, pending_ack_timed = 0;
uint32_t ack_pulse_remaining = 0, ack_visible_reads = 0;
uint8_t irq_pending_source = 0, irq_pending_slot = 0, irq_pending_mc_state = 0;
uint16_t irq_pending_delay = 0;
uint32_t irq_pending_byte_seq = 0, irq_seq = 0;
uint32_t irq_pending = 0;
int32_t irq_countdown = 0;

uint32_t pads_swapped = 0, multitap_analog_hack = 0, pin_f_commands = 0, pad_mode_model = 0, pad_mode_on_input = 0;
uint32_t source_card = 0, source_pad_ack = 0, source_pad_plain = 0;
uint8_t pad_dtr_session_first[2] = {0, 0}, pad_dtr_session_mute[2] = {0, 0};

uint64_t pace_buffered = 0, pace_dropped = 0, pace_promotions = 0, pace_promotions_card = 0, pace_01_in_card_data = 0;

}  // namespace sio

using namespace sio;

namespace {

uint64_t s_access_count = 0;
uint32_t s_tx_writes = 0, s_tx_gated = 0, s_last_ctrl_on_tx = 0;
uint64_t s_advance_called = 0, s_advance_with_work = 0;
uint32_t s_ack_count = 0;

bool s_profiles_read = false;
bool s_sync_rx = false;

bool s_hold_armed = false;
uint64_t s_hold_cycle = 0;
uint32_t s_hold_seq = 0;

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

void starve(uint32_t kind, uint32_t byte, uint32_t width) {
    starvation_ring_record(kind, byte, width, ctrl, stat, shift_active, shift_remaining, tx_buffered, pending_ack,
                           ack_remaining, bus_owner, bus_byte_index, active_device, mc.state, pad_state, selected_slot,
                           timing_active);
}

[[noreturn]] void refuse(const char* fmt, const char* value) {
    platform::log_raw(fmt, value);
    std::abort();
}

bool env_set(const char* name, const char** out) {
    const char* v = getenv(name);
    *out = v;
    return v && *v;
}

void read_profiles() {
    if (s_profiles_read) return;
    s_profiles_read = true;
    const char* v = nullptr;
    if (env_set("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", &v)) {
        if (!strcmp(v, "pin-f"))
            pin_f_commands = 1;
        else
            refuse("Unsupported pad command model: %s\n", v);
    }
    if (env_set("PSX_INPUT_ROUTE_MODE_MODEL", &v)) {
        if (!strcmp(v, "nymashock-1.29.0")) {
            pad_mode_model = 1;
            pad_mode_on_input = 1;
        } else if (!strcmp(v, "octoshock-2.4.2")) {
            pad_mode_model = 1;
        }
    }
    if (env_set("PSX_INPUT_ROUTE_CARD_MODEL", &v)) {
        if (!strcmp(v, "nymashock-1.29.0") || !strcmp(v, "nymashock-1.32.1") || !strcmp(v, "nymashock-2.8"))
            source_card = 1;
        else
            refuse("Unsupported input route card model: %s\n", v);
    }
    if (env_set("PSX_INPUT_ROUTE_PAD_ACK_MODEL", &v)) {
        if (!strcmp(v, "nymashock-1.29.0-dualshock") || !strcmp(v, "nymashock-1.32.1-dualshock")) {
            source_pad_ack = 2;
        } else if (!strcmp(v, "nymashock-2.8-gamepad")) {
            source_pad_ack = 2;
            source_pad_plain = 1;
        } else if (!strcmp(v, "octoshock-2.2.2-digital")) {
            source_pad_ack = 1;
        } else {
            refuse("Unsupported input route pad ACK model: %s\n", v);
        }
    }
    // Read here rather than at the first data write so that the conflict is a start-up error.
    if (env_set("PSX_SIO_PAD_SYNC_RX", &v)) s_sync_rx = v[0] == '1';
    if (s_sync_rx && source_pad_ack) {
        platform::log_raw("Source pad ACK timing requires cycle-paced RX\n");
        std::abort();
    }
}

void clear_pacing() {
    shift_active = shift_remaining = shift_byte = shift_ack_irq_en = 0;
    tx_buffered = tx_buffer = tx_buffer_ack_irq_en = 0;
    pending_ack = ack_remaining = pending_ack_irq_en = pending_ack_timed = 0;
    ack_pulse_remaining = 0;
}

bool in_flight() { return shift_active || tx_buffered || pending_ack || ack_pulse_remaining; }

void legacy_step() {
    if (!irq_pending || irq_countdown <= 0) return;
    if (--irq_countdown != 0) return;
    irq_pending = 0;
    ack_visible_reads = 2;
    if (stat & 0x200) {
        stat |= 0x0085;
        return;
    }
    stat |= 0x0285;
    const uint32_t before = interrupts_get_i_stat();
    psx_irq_raise(7, 1);
    g_debug_hooks.event_ring_record_aux(10, 0x1C, 1);
    trace_irq(before, interrupts_get_i_stat(), 2, static_cast<uint8_t>(selected_slot), 0);
}

int pad_slot_served() {
    if (pad_active_logical < 2) return static_cast<int>(pad_active_logical);
    return static_cast<int>((selected_slot ^ pads_swapped) & 1);
}

void complete_shift() {
    const uint8_t b = static_cast<uint8_t>(shift_byte);
    if (b == 0x01 && active_device == 2 && mc.state >= 10 && mc.state <= 12) pace_01_in_card_data++;
    sio_process_byte(b);
    shift_active = 0;
    const bool acked = stat & 0x80;
    stat &= ~0x80;
    irq_pending_slot = static_cast<uint8_t>(selected_slot);
    irq_pending_mc_state = static_cast<uint8_t>(mc.state);
    irq_pending_byte_seq = trace_seq;
    irq_pending_source = active_device == 2 ? 1 : 2;
    uint32_t delay = kAckDelay;
    uint32_t timed = 0;
    if (active_device == 2 && source_card) {
        delay = kAckDelayCard;
        timed = 1;
    } else if (active_device == 1 && source_pad_ack == 2) {
        if (source_pad_plain || pads[pad_slot_served()].supports_config) {
            delay = kAckDelayTimedPad;
            timed = 1;
        }
    } else if (active_device == 1 && source_pad_ack == 1) {
        if (pads[pad_slot_served()].analog == SIO_PAD_DIGITAL) {
            delay = kAckDelayTimedPad;
            timed = 1;
        }
    }
    irq_pending_delay = static_cast<uint16_t>(delay);
    if (acked) {
        pending_ack = 1;
        ack_remaining = delay;
        pending_ack_timed = timed;
        pending_ack_irq_en = shift_ack_irq_en;
    }
    if (tx_buffered) {
        stat |= 0x0006;
        bus_byte_index++;
        shift_byte = tx_buffer;
        shift_ack_irq_en = tx_buffer_ack_irq_en;
        shift_active = 1;
        shift_remaining = kByteCycles;
        tx_buffered = 0;
        tx_buffer_ack_irq_en = 0;
        pace_promotions++;
        if (bus_owner == 1) pace_promotions_card++;
    } else {
        stat |= 0x0007;
        if (!pending_ack && !ack_pulse_remaining) timing_active = 0;
    }
}

void ack_arrive() {
    ack_visible_reads = 2;
    pending_ack = 0;
    stat |= 0x80;
    if (pending_ack_timed) {
        pending_ack_timed = 0;
        ack_pulse_remaining = kAckPulse;
        ack_visible_reads = 0;
        timing_active = 1;
    }
    if (!pending_ack_irq_en && !(ctrl & 0x1000)) return;
    pending_ack_irq_en = 0;
    if (stat & 0x200) return;
    stat |= 0x200;
    const uint32_t before = interrupts_get_i_stat();
    psx_irq_raise(7, 0);
    g_debug_hooks.event_ring_record_aux(10, 0x1C, 0);
    if (irq_pending_source == 1) handoff_record(5, 0);
    trace_irq(before, interrupts_get_i_stat(), irq_pending_source, irq_pending_slot, static_cast<uint8_t>(irq_pending_delay));
    s_ack_count++;
    if (!in_flight()) timing_active = 0;
}

void pace_walk(uint32_t cycles) {
    uint32_t left = cycles;
    for (;;) {
        // Counts already at zero (a tie, or a restored state) are handled without time passing.
        if (shift_active && shift_remaining == 0) {
            complete_shift();
            continue;
        }
        if (pending_ack && ack_remaining == 0) {
            ack_arrive();
            continue;
        }
        if (left == 0 || !in_flight()) break;
        starve(13, 0, 0);
        enum { kNone, kShift, kAck, kPulse } ev = kNone;
        uint32_t step = left;
        if (shift_active && shift_remaining <= left) {
            ev = kShift;
            step = shift_remaining;
        }
        if (pending_ack && ack_remaining <= left && (ev == kNone || ack_remaining < step)) {
            ev = kAck;
            step = ack_remaining;
        }
        if (ack_pulse_remaining && ack_pulse_remaining <= left && (ev == kNone || ack_pulse_remaining < step)) {
            ev = kPulse;
            step = ack_pulse_remaining;
        }
        if (shift_active) shift_remaining -= step < shift_remaining ? step : shift_remaining;
        if (pending_ack) ack_remaining -= step < ack_remaining ? step : ack_remaining;
        if (ack_pulse_remaining) {
            ack_pulse_remaining -= step < ack_pulse_remaining ? step : ack_pulse_remaining;
            if (ack_pulse_remaining == 0) stat &= ~0x80;
        }
        left -= step;
        if (ev == kShift)
            complete_shift();
        else if (ev == kAck)
            ack_arrive();
    }
    if (profile_extras() && !in_flight()) timing_active = 0;
}

// A TXEN 1->0 change cancels what is in flight.
void cancel_in_flight(bool keep_bus_owner) {
    if (!(shift_active || tx_buffered || pending_ack)) return;
    shift_active = shift_remaining = 0;
    tx_buffered = 0;
    tx_buffer_ack_irq_en = 0;
    pending_ack = ack_remaining = pending_ack_irq_en = pending_ack_timed = 0;
    if (!keep_bus_owner) bus_owner = bus_byte_index = 0;
    stat |= 0x0005;
    timing_active = ack_pulse_remaining ? 1 : 0;
}

void reset_fsms_at_deselect() {
    mc.state = 0;
    mc.cmd = 0;
    mc.sector = 0;
    mc.msb = mc.lsb = 0;
    mc.data_idx = 0;
    mc.checksum = 0;
    for (McContext& c : mc_slots) {
        c.state = 0;
        c.cmd = 0;
        c.sector = 0;
        c.msb = c.lsb = 0;
        c.data_idx = 0;
        c.checksum = 0;
    }
    if (profile_extras()) stat &= ~0x80;
    stat |= 0x0005;
    pad_state = 0;
    active_device = 0;
    clear_pacing();
    bus_owner = bus_byte_index = 0;
    timing_active = 0;
}

void write_ctrl(uint16_t v) {
    const uint16_t old = ctrl;
    ctrl = v;
    const bool dtr_old = old & 2, dtr_new = v & 2;
    const uint32_t port_old = (old >> 13) & 1, port_new = (v >> 13) & 1;
    const bool deselects = dtr_old && (!dtr_new || port_old != port_new || (v & 0x40));
    if (pad_mode_model && deselects) pad_apply_mode_button_edge(static_cast<int>(port_old));
    if (source_pad_ack) {
        if (dtr_old && (!dtr_new || (v & 0x40))) {
            pad_dtr_session_first[port_old] = 0;
            pad_dtr_session_mute[port_old] = 0;
        }
        const bool selects = (!dtr_old && dtr_new) || (dtr_old && dtr_new && port_old != port_new);
        if (selects) {
            pad_dtr_session_first[port_new] = 1;
            pad_dtr_session_mute[port_new] = 0;
            if (dtr_old && port_old != port_new) {
                pad_dtr_session_first[port_old] = 0;
                pad_dtr_session_mute[port_old] = 0;
            }
        }
    }
    if (v & 0x10) {
        stat &= ack_pulse_remaining ? ~0x200 : ~0x280;
        ack_visible_reads = 0;
    }
    if (v & 0x40) {
        if (active_device == 2 && mc.state != 0) {
            mc_abort_count++;
            mc_abort_state = mc.state;
            mc_abort_ctrl = v;
        }
        if (txn_is_open()) txn_close(3);
        stat = 0x0005;
        mode = ctrl = baud = 0;
        pad_state = 0;
        mc.state = 0;
        mc_slots[0].state = mc_slots[1].state = 0;
        active_device = 0;
        irq_pending = 0;
        irq_countdown = 0;
        clear_pacing();
        bus_owner = bus_byte_index = 0;
        timing_active = 0;
    }
    const bool txen_off = (old & 1) && !(v & 1);
    if (dtr_old) {
        if (txen_off) cancel_in_flight(dtr_new);
        if (!dtr_new) {
            if (active_device == 2) {
                if (txn_is_open()) txn_close(6);
                mc_slots[mc_slot & 1].flag = mc.flag;
            }
            reset_fsms_at_deselect();
        }
    } else {
        if (dtr_new) bus_owner = bus_byte_index = 0;
        if (txen_off) cancel_in_flight(dtr_new);
    }
}

void write_data(uint8_t byte) {
    s_tx_writes++;
    s_last_ctrl_on_tx = ctrl;
    tx_data = byte;
    if (byte == 0x81 && (ctrl & 2)) handoff_arm();
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) handoff_record(4, byte);
    if (!(ctrl & 1)) {
        s_tx_gated++;
        return;
    }
    if (s_sync_rx && active_device != 2 && (active_device == 1 || bus_owner == 2 || byte == 0x01)) {
        clear_pacing();
        timing_active = 0;
        bus_byte_index++;
        bus_owner = 2;
        const uint16_t before = stat;
        sio_process_byte(byte);
        const int device = active_device == 2 ? 2 : active_device == 1 ? 1 : 0;
        const bool armed = (stat & 0x80) && (ctrl & 0x1000);
        if (armed) {
            stat &= 0xFF7A;
            pending_ack = 1;
            ack_remaining = kAckDelaySync;
            pending_ack_irq_en = 1;
            timing_active = 1;
            irq_pending_source = 2;
            irq_pending_delay = kAckDelay;
            g_debug_hooks.event_ring_record_aux(9, 0x1C, kAckDelaySync);
        } else {
            stat |= 0x0005;
        }
        sio_card_arm_audit_record(device, armed, ctrl, before, stat, irq_countdown);
        return;
    }
    if (bus_byte_index == 0) bus_owner = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
    bus_byte_index++;
    if (!shift_active) {
        stat &= ~0x0005;
        shift_active = 1;
        shift_remaining = kByteCycles;
        shift_byte = byte;
        shift_ack_irq_en = (ctrl >> 12) & 1;
        timing_active = 1;
    } else if (!tx_buffered) {
        stat &= ~0x0004;
        tx_buffered = 1;
        tx_buffer = byte;
        tx_buffer_ack_irq_en = (ctrl >> 12) & 1;
        pace_buffered++;
    } else {
        pace_dropped++;
    }
}

void count_access() {
    if ((++s_access_count & 1023) == 0) g_debug_hooks.poll();
}

// A byte with no device active: a controller or card selection, or a resumed card transfer.
void route_unselected(uint8_t byte, bool muted) {
    selected_slot = (ctrl >> 13) & 1;
    if (byte == 0x01 && !muted) {
        if (mc.state != 0) {
            mc_save_to_slot(static_cast<int>(mc_slot));
            mc.state = 0;
        }
        active_device = 1;
        pad_process_byte(byte);
        return;
    }
    mc_load_slot(static_cast<int>(selected_slot));
    if (byte == 0x81) {
        mc_probe_count++;
        mc_last_caller = g_debug_current_func_addr;
        if (mc.state != 0) {
            mc_abort_count++;
            mc_abort_state = mc.state;
            mc_abort_ctrl = ctrl;
            if (txn_is_open()) txn_close(2);
            mc.state = 0;
        }
        txn_open();
        active_device = 2;
        mc_process_byte(byte);
        return;
    }
    if (mc.state != 0 && mc_slot == selected_slot) {
        active_device = 2;
        mc_process_byte(byte);
        return;
    }
    if (txn_is_open()) txn_close(4);
    mc.state = 0;
    rx_data = 0xFF;
    stat |= 0x0005;
}

}  // namespace

void sio_process_byte(uint8_t byte) {
    const uint8_t card_before = static_cast<uint8_t>(mc.state);
    const uint8_t dev_before = static_cast<uint8_t>(active_device);
    const uint32_t aborts_before = mc_abort_count;
    bool muted = false;
    if (source_pad_ack) {
        const uint32_t p = (ctrl >> 13) & 1;
        if (pad_dtr_session_first[p]) {
            pad_dtr_session_mute[p] = byte != 0x01;
            pad_dtr_session_first[p] = 0;
        }
        muted = pad_dtr_session_mute[p];
    }
    if (active_device == 0) {
        route_unselected(byte, muted);
    } else if (active_device == 1) {
        pad_process_byte(byte);
    } else if (mc.state == 0) {
        if (byte == 0x81) {
            mc_probe_count++;
            mc_last_caller = g_debug_current_func_addr;
            txn_open();
            mc_process_byte(byte);
        } else {
            active_device = 0;
            selected_slot = (ctrl >> 13) & 1;
            if (byte == 0x01 && !muted) {
                active_device = 1;
                pad_process_byte(byte);
            } else {
                rx_data = 0xFF;
                stat |= 0x0005;
            }
        }
    } else {
        mc_process_byte(byte);
    }
    trace_byte(byte, rx_data, card_before, dev_before, mc_abort_count != aborts_before);
}

int sio_init() {
    read_profiles();
    tx_data = 0;
    rx_data = 0xFF;
    stat = 0x0005;
    mode = ctrl = baud = 0;
    sio1_mode = sio1_ctrl = sio1_baud = 0;
    active_device = selected_slot = bus_owner = bus_byte_index = 0;
    pad_power_on_all();
    mc_reset_all_for_init();
    clear_pacing();
    timing_active = 0;
    ack_visible_reads = 0;
    irq_pending = 0;
    irq_countdown = 0;
    pad_dtr_session_first[0] = pad_dtr_session_first[1] = 0;
    pad_dtr_session_mute[0] = pad_dtr_session_mute[1] = 0;
    s_hold_armed = false;
    return 0;
}

uint32_t sio_read(uint32_t addr) {
    count_access();
    legacy_step();
    const uint32_t a = addr & 0x1FFFFFFFu;
    starve(1, 0, 0);
    switch (a) {
        case 0x1F801040: {
            const uint32_t v = rx_data;
            stat &= ~0x0002;
            if (active_device == 2 && mc.state >= 10 && mc.state <= 12)
                g_debug_hooks.card_data_writes_arm(rx_data, static_cast<int>(mc.state), static_cast<uint8_t>(mc.data_idx),
                                     static_cast<uint8_t>(mc_slot));
            return v;
        }
        case 0x1F801044: {
            const uint32_t v = stat;
            if (ack_visible_reads > 0 && --ack_visible_reads == 0) stat &= ~0x80;
            return v;
        }
        case 0x1F801048: return mode;
        case 0x1F80104A: return ctrl;
        case 0x1F80104E: return baud;
        case 0x1F801058: return sio1_mode;
        case 0x1F80105A: return sio1_ctrl;
        case 0x1F80105E: return sio1_baud;
        default: return 0;
    }
}

void sio_write(uint32_t addr, uint32_t value) {
    count_access();
    legacy_step();
    const uint32_t a = addr & 0x1FFFFFFFu;
    starve(2, value & 0xFF, 0);
    switch (a) {
        case 0x1F801040: write_data(static_cast<uint8_t>(value)); break;
        case 0x1F801048: mode = static_cast<uint16_t>(value); break;
        case 0x1F80104A: write_ctrl(static_cast<uint16_t>(value)); break;
        case 0x1F80104E: baud = static_cast<uint16_t>(value); break;
        case 0x1F801058: sio1_mode = static_cast<uint16_t>(value); break;
        case 0x1F80105A: sio1_ctrl = static_cast<uint16_t>(value); break;
        case 0x1F80105E: sio1_baud = static_cast<uint16_t>(value); break;
        default: break;
    }
}

void sio_advance(uint32_t cycles) {
    if (cycles) s_advance_called++;
    if (!timing_active) return;
    if (cycles) s_advance_with_work++;
    pace_walk(cycles);
}

void sio_tick(uint32_t cycles) {
    if (cycles > 0 && timing_active) pace_walk(cycles);
    legacy_step();
}

void sio_tick_quantum() {
    if (timing_active) pace_walk(64);
    legacy_step();
}

uint32_t sio_cycles_to_irq(uint32_t i_mask) {
    if (!(i_mask & 0x80)) return kNoEvent;
    uint32_t r = (irq_pending && irq_countdown > 0) ? static_cast<uint32_t>(irq_countdown) : kNoEvent;
    if (timing_active) {
        if (pending_ack && ack_remaining > 0 && ack_remaining < r) r = ack_remaining;
        if (shift_active && shift_remaining > 0 && shift_remaining < r) r = shift_remaining;
    }
    return r;
}

uint16_t sio_peek_stat() { return stat; }
uint16_t sio_peek_ctrl() { return ctrl; }
uint8_t sio_peek_rx_data() { return rx_data; }
uint32_t sio_peek_ack_visible_reads() { return ack_visible_reads; }

void sio_set_pads_swapped(int swapped) { pads_swapped = swapped ? 1 : 0; }
int sio_get_pads_swapped() { return static_cast<int>(pads_swapped); }
void sio_set_multitap(int) {}
int sio_get_multitap() { return 0; }
void sio_set_multitap_port(int) {}
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog() { return static_cast<int>(multitap_analog_hack); }

int sio_card_protocol_active() { return mc.state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0; }

bool sio_hold_present_for_card() {
    if (!sio_card_protocol_active()) {
        s_hold_armed = false;
        return false;
    }
    const uint64_t now = psx_get_cycle_count();
    if (s_hold_armed && trace_seq == s_hold_seq) return now - s_hold_cycle < 5644800u;
    s_hold_armed = true;
    s_hold_cycle = now;
    s_hold_seq = trace_seq;
    return true;
}

uint32_t sio_get_tx_writes() { return s_tx_writes; }
uint32_t sio_get_tx_gated() { return s_tx_gated; }
uint32_t sio_get_last_ctrl_on_tx() { return s_last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return s_advance_called; }
uint64_t sio_get_advance_with_work() { return s_advance_with_work; }

void sio_get_pace_state(uint64_t out[16]) {
    const uint64_t v[16] = {1,
                            64,
                            shift_active,
                            shift_remaining,
                            tx_buffered,
                            pending_ack,
                            ack_remaining,
                            bus_owner,
                            bus_byte_index,
                            pace_buffered,
                            pace_dropped,
                            0,
                            pace_promotions,
                            pace_promotions_card,
                            pace_01_in_card_data,
                            0};
    memcpy(out, v, sizeof v);
}

void sio_get_burst_stats(uint64_t out[10]) { memset(out, 0, 10 * sizeof(uint64_t)); }

void sio_get_freeze_diag(uint32_t* irq_pending_out, int32_t* countdown, uint16_t* stat_out, uint16_t* ctrl_out,
                         uint32_t* card_active) {
    if (irq_pending_out) *irq_pending_out = irq_pending;
    if (countdown) *countdown = irq_countdown;
    if (stat_out) *stat_out = stat;
    if (ctrl_out) *ctrl_out = ctrl;
    if (card_active) *card_active = sio_card_protocol_active() ? 1 : 0;
}
