// SIO0 port: registers, byte pacing in guest cycles, routing to the devices, the ACK interrupt.
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/sio.h"
#include "psx/switches.h"
#include "render/frame_timing.h"
#include "runtime/sio/sio_internal.h"

namespace sio {

namespace {
// The one port state that the functions below share. Other source files reach it through
// sio::state(), so a change to a field's meaning here also affects code that goes through that
// reference.
SioState s_sio;
SioLogs s_sio_logs;
}  // namespace

SioState& state() { return s_sio; }
SioLogs& logs() { return s_sio_logs; }

}  // namespace sio

using namespace sio;

namespace {

// Largest 32-bit value, so every real cycle count compares below it in sio_cycles_to_irq.
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// Snapshots the port into the starvation ring. In this file kind 1 marks a register read, 2 a
// register write with its low byte, and 13 a step of pace_walk.
void starve(uint32_t kind, uint32_t byte, uint32_t width) {
    SioState& dev = s_sio;
    starvation_ring_record(kind, byte, width, dev.ctrl, dev.stat, dev.shift_active, dev.shift_remaining,
                           dev.tx_buffered, dev.pending_ack, dev.ack_remaining, dev.bus_owner, dev.bus_byte_index,
                           dev.active_device, dev.mc.state, dev.pad_state, dev.selected_slot, dev.timing_active);
}

// The format must hold exactly one %s for value. Being noreturn, it lets read_profiles treat an
// unsupported setting as the end of the run.
[[noreturn]] void refuse(const char* fmt, const char* value) {
    platform::log_raw(fmt, value);
    std::abort();
}

// Turns the switch strings into profile fields once; later calls return at the flag. An empty
// string leaves its field as it was.
void read_profiles() {
    SioState& dev = s_sio;
    if (dev.profiles_read) return;
    dev.profiles_read = true;
    const PsxSwitches::Sio& sw = psx_switches().sio;
    if (const char* v = sw.pad_command_model.c_str(); *v) {
        if (!strcmp(v, "pin-f"))
            dev.pin_f_commands = 1;
        else
            refuse("Unsupported pad command model: %s\n", v);
    }
    if (const char* v = sw.mode_model.c_str(); *v) {
        if (!strcmp(v, "nymashock-1.29.0")) {
            dev.pad_mode_model = 1;
            dev.pad_mode_on_input = 1;
        } else if (!strcmp(v, "octoshock-2.4.2")) {
            dev.pad_mode_model = 1;
        }
    }
    if (const char* v = sw.card_model.c_str(); *v) {
        if (!strcmp(v, "nymashock-1.29.0") || !strcmp(v, "nymashock-1.32.1") || !strcmp(v, "nymashock-2.8"))
            dev.source_card = 1;
        else
            refuse("Unsupported input route card model: %s\n", v);
    }
    if (const char* v = sw.pad_ack_model.c_str(); *v) {
        if (!strcmp(v, "nymashock-1.29.0-dualshock") || !strcmp(v, "nymashock-1.32.1-dualshock")) {
            dev.source_pad_ack = 2;
        } else if (!strcmp(v, "nymashock-2.8-gamepad")) {
            dev.source_pad_ack = 2;
            dev.source_pad_plain = 1;
        } else if (!strcmp(v, "octoshock-2.2.2-digital")) {
            dev.source_pad_ack = 1;
        } else {
            refuse("Unsupported input route pad ACK model: %s\n", v);
        }
    }
    // Read here rather than at the first data write so that the conflict is a start-up error.
    if (sw.pad_sync_rx >= 0) dev.sync_rx = sw.pad_sync_rx == 1;
    // The two settings exclude each other because a synchronous pad byte is answered inside
    // write_data with its own fixed delay. It never reaches complete_shift, which is where
    // source_pad_ack chooses the ACK delay.
    if (dev.sync_rx && dev.source_pad_ack) {
        platform::log_raw("Source pad ACK timing requires cycle-paced RX\n");
        std::abort();
    }
}

// Drops the byte being shifted, the buffered byte, the awaited ACK and a running ACK pulse. It
// does not touch stat, bus_owner or timing_active, so callers must set those to match.
void clear_pacing() {
    SioState& dev = s_sio;
    dev.shift_active = dev.shift_remaining = dev.shift_byte = dev.shift_ack_irq_en = 0;
    dev.tx_buffered = dev.tx_buffer = dev.tx_buffer_ack_irq_en = 0;
    dev.pending_ack = dev.ack_remaining = dev.pending_ack_irq_en = dev.pending_ack_timed = 0;
    dev.ack_pulse_remaining = 0;
}

// A running ACK pulse counts as in flight because pace_walk still has to lower stat bit 7 when it
// ends.
bool in_flight() {
    return s_sio.shift_active || s_sio.tx_buffered || s_sio.pending_ack || s_sio.ack_pulse_remaining;
}

// The countdown drops by one per call, not per cycle, and calls come from register accesses as
// well as from the tick functions. A countdown of 3 therefore fires on the third call.
void legacy_step() {
    SioState& dev = s_sio;
    if (!dev.irq_pending || dev.irq_countdown <= 0) return;
    if (--dev.irq_countdown != 0) return;
    dev.irq_pending = 0;
    dev.ack_visible_reads = 2;
    // With the interrupt latch (bit 9) still set, only the ACK and transmit bits are refreshed and
    // no second interrupt is raised.
    if (dev.stat & 0x200) {
        dev.stat |= 0x0085;
        return;
    }
    dev.stat |= 0x0285;
    const uint32_t before = interrupts_get_i_stat();
    psx_irq_raise(7, 1);
    g_debug_hooks.event_ring_record_aux(10, 0x1C, 1);
    trace_irq(before, interrupts_get_i_stat(), 2, static_cast<uint8_t>(dev.selected_slot), 0);
}

// A pad_active_logical of 0 or 1 is used directly. Any larger value falls back to the selected
// slot with the swap applied: slot 0 with pads_swapped 1 gives pad 1.
int pad_slot_served() {
    SioState& dev = s_sio;
    if (dev.pad_active_logical < 2) return static_cast<int>(dev.pad_active_logical);
    return static_cast<int>((dev.selected_slot ^ dev.pads_swapped) & 1);
}

// Runs when a byte's shift time is used up. Only now does the device see the byte, so its reply
// and status changes appear at the end of the transfer rather than at the register write. It then
// schedules the ACK and starts the buffered byte, if there is one.
void complete_shift() {
    SioState& dev = s_sio;
    const uint8_t b = static_cast<uint8_t>(dev.shift_byte);
    if (b == 0x01 && dev.active_device == 2 && dev.mc.state >= 10 && dev.mc.state <= 12) dev.pace_01_in_card_data++;
    sio_process_byte(b);
    dev.shift_active = 0;
    // Bit 7 set after processing is taken as the acknowledge for this byte. It is removed from
    // stat here so that the guest sees it only when ack_arrive sets it again after the delay.
    const bool acked = dev.stat & 0x80;
    dev.stat &= ~0x80;
    dev.irq_pending_slot = static_cast<uint8_t>(dev.selected_slot);
    dev.irq_pending_mc_state = static_cast<uint8_t>(dev.mc.state);
    dev.irq_pending_byte_seq = dev.trace_seq;
    dev.irq_pending_source = dev.active_device == 2 ? 1 : 2;
    // The default ACK is untimed and lasts for a number of status reads. The card and pad profiles
    // below choose their own delay and mark the ACK as timed, which makes ack_arrive hold it for a
    // pulse measured in cycles.
    uint32_t delay = kAckDelay;
    uint32_t timed = 0;
    if (dev.active_device == 2 && dev.source_card) {
        delay = kAckDelayCard;
        timed = 1;
    } else if (dev.active_device == 1 && dev.source_pad_ack == 2) {
        if (dev.source_pad_plain || dev.pads[pad_slot_served()].supports_config) {
            delay = kAckDelayTimedPad;
            timed = 1;
        }
    } else if (dev.active_device == 1 && dev.source_pad_ack == 1) {
        if (dev.pads[pad_slot_served()].analog == SIO_PAD_DIGITAL) {
            delay = kAckDelayTimedPad;
            timed = 1;
        }
    }
    dev.irq_pending_delay = static_cast<uint16_t>(delay);
    if (acked) {
        dev.pending_ack = 1;
        dev.ack_remaining = delay;
        dev.pending_ack_timed = timed;
        // Uses the interrupt enable captured when the byte was written, so a later control write
        // cannot take it away from this byte.
        dev.pending_ack_irq_en = dev.shift_ack_irq_en;
    }
    // The buffered byte starts at once with a full kByteCycles and brings its own captured
    // interrupt enable. Status bit 0 is set only in the other branch, where nothing is left to
    // send.
    if (dev.tx_buffered) {
        dev.stat |= 0x0006;
        dev.bus_byte_index++;
        dev.shift_byte = dev.tx_buffer;
        dev.shift_ack_irq_en = dev.tx_buffer_ack_irq_en;
        dev.shift_active = 1;
        dev.shift_remaining = kByteCycles;
        dev.tx_buffered = 0;
        dev.tx_buffer_ack_irq_en = 0;
        dev.pace_promotions++;
        if (dev.bus_owner == 1) dev.pace_promotions_card++;
    } else {
        dev.stat |= 0x0007;
        // An ACK or pulse still counting needs the clock, so timing stops here only when neither
        // remains.
        if (!dev.pending_ack && !dev.ack_pulse_remaining) dev.timing_active = 0;
    }
}

// Makes the ACK visible in stat bit 7, then decides whether it raises the interrupt. An untimed
// ACK is lowered by status reads in sio_read, a timed one by pace_walk when its pulse runs out.
void ack_arrive() {
    SioState& dev = s_sio;
    dev.ack_visible_reads = 2;
    dev.pending_ack = 0;
    dev.stat |= 0x80;
    if (dev.pending_ack_timed) {
        dev.pending_ack_timed = 0;
        dev.ack_pulse_remaining = kAckPulse;
        // Zero turns off the lowering by reads, so polling the status register cannot cut a timed
        // pulse short.
        dev.ack_visible_reads = 0;
        dev.timing_active = 1;
    }
    // Either enable is enough: the one captured with the byte, or control bit 12 as it stands now.
    if (!dev.pending_ack_irq_en && !(dev.ctrl & 0x1000)) return;
    dev.pending_ack_irq_en = 0;
    // Bit 9 is a latch that the guest clears by writing control bit 4. While it stays set, further
    // ACKs raise no new interrupt.
    if (dev.stat & 0x200) return;
    dev.stat |= 0x200;
    const uint32_t before = interrupts_get_i_stat();
    psx_irq_raise(7, 0);
    g_debug_hooks.event_ring_record_aux(10, 0x1C, 0);
    if (dev.irq_pending_source == 1) handoff_record(5, 0);
    trace_irq(before, interrupts_get_i_stat(), dev.irq_pending_source, dev.irq_pending_slot,
              static_cast<uint8_t>(dev.irq_pending_delay));
    dev.ack_count++;
    if (!in_flight()) dev.timing_active = 0;
}

// Splits the given cycles at each event, so that work started by one event uses up the rest of the
// same call. With shift_remaining 100 and cycles 250, the byte completes at 100 and an ACK it
// schedules begins counting within the remaining 150.
void pace_walk(uint32_t cycles) {
    SioState& dev = s_sio;
    uint32_t left = cycles;
    for (;;) {
        // Counts already at zero (a tie, or a restored state) are handled without time passing.
        if (dev.shift_active && dev.shift_remaining == 0) {
            complete_shift();
            // Completing a byte can start another or schedule an ACK, so all counts are checked
            // again before more time passes.
            continue;
        }
        if (dev.pending_ack && dev.ack_remaining == 0) {
            ack_arrive();
            continue;
        }
        if (left == 0 || !in_flight()) break;
        starve(13, 0, 0);
        enum { kNone, kShift, kAck, kPulse } ev = kNone;
        uint32_t step = left;
        // Finds the nearest event within the cycles left. The strict comparisons further down let
        // a shift win a tie against an ACK, and let both win against the end of a pulse. If
        // nothing is due, step stays at left and the counts merely shrink.
        if (dev.shift_active && dev.shift_remaining <= left) {
            ev = kShift;
            step = dev.shift_remaining;
        }
        if (dev.pending_ack && dev.ack_remaining <= left && (ev == kNone || dev.ack_remaining < step)) {
            ev = kAck;
            step = dev.ack_remaining;
        }
        if (dev.ack_pulse_remaining && dev.ack_pulse_remaining <= left &&
            (ev == kNone || dev.ack_pulse_remaining < step)) {
            ev = kPulse;
            step = dev.ack_pulse_remaining;
        }
        // All running counts move by the same step. The clamps keep these unsigned counts from
        // wrapping below zero.
        if (dev.shift_active) dev.shift_remaining -= step < dev.shift_remaining ? step : dev.shift_remaining;
        if (dev.pending_ack) dev.ack_remaining -= step < dev.ack_remaining ? step : dev.ack_remaining;
        if (dev.ack_pulse_remaining) {
            dev.ack_pulse_remaining -= step < dev.ack_pulse_remaining ? step : dev.ack_pulse_remaining;
            // The end of a pulse is dealt with here, which is why kPulse has no branch after the
            // subtraction.
            if (dev.ack_pulse_remaining == 0) dev.stat &= ~0x80;
        }
        left -= step;
        if (ev == kShift)
            complete_shift();
        else if (ev == kAck)
            ack_arrive();
    }
    // ack_arrive returns early when it raises no interrupt and then leaves timing_active set. With
    // the profile extras on, this line clears it once nothing is in flight.
    if (dev.profile_extras() && !in_flight()) dev.timing_active = 0;
}

// A TXEN 1->0 change cancels what is in flight.
void cancel_in_flight(bool keep_bus_owner) {
    SioState& dev = s_sio;
    // A pulse alone does not count here, since its ACK has already arrived. It is left to run out.
    if (!(dev.shift_active || dev.tx_buffered || dev.pending_ack)) return;
    dev.shift_active = dev.shift_remaining = 0;
    dev.tx_buffered = 0;
    dev.tx_buffer_ack_irq_en = 0;
    dev.pending_ack = dev.ack_remaining = dev.pending_ack_irq_en = dev.pending_ack_timed = 0;
    // The owner and byte index survive while the device stays selected, so the next byte is not
    // mistaken for the first of a transaction.
    if (!keep_bus_owner) dev.bus_owner = dev.bus_byte_index = 0;
    dev.stat |= 0x0005;
    // A running pulse still needs pace_walk to lower bit 7, so timing stays on for it.
    dev.timing_active = dev.ack_pulse_remaining ? 1 : 0;
}

// Returns the live card context, both saved ones and the pad to idle when the select line drops.
// The card's flag is not reset, which is why write_ctrl copies it to the slot beforehand.
void reset_fsms_at_deselect() {
    SioState& dev = s_sio;
    dev.mc.state = 0;
    dev.mc.cmd = 0;
    dev.mc.sector = 0;
    dev.mc.msb = dev.mc.lsb = 0;
    dev.mc.data_idx = 0;
    dev.mc.checksum = 0;
    for (McContext& c : dev.mc_slots) {
        c.state = 0;
        c.cmd = 0;
        c.sector = 0;
        c.msb = c.lsb = 0;
        c.data_idx = 0;
        c.checksum = 0;
    }
    // clear_pacing below drops a running pulse, and with it the step that would have lowered bit 7
    // later.
    if (dev.profile_extras()) dev.stat &= ~0x80;
    dev.stat |= 0x0005;
    dev.pad_state = 0;
    dev.active_device = 0;
    clear_pacing();
    dev.bus_owner = dev.bus_byte_index = 0;
    dev.timing_active = 0;
}

// Acts on the differences between the old and new control values. The bits used are 0 transmit
// enable, 1 device select, 4 acknowledge, 6 reset, 12 ACK interrupt enable and 13 port.
void write_ctrl(uint16_t v) {
    SioState& dev = s_sio;
    const uint16_t old = dev.ctrl;
    dev.ctrl = v;
    const bool dtr_old = old & 2, dtr_new = v & 2;
    const uint32_t port_old = (old >> 13) & 1, port_new = (v >> 13) & 1;
    // A selection ends when select drops, the port changes or the port is reset. The mode button
    // change is then applied to the port being left.
    const bool deselects = dtr_old && (!dtr_new || port_old != port_new || (v & 0x40));
    if (dev.pad_mode_model && deselects) pad_apply_mode_button_edge(static_cast<int>(port_old));
    if (dev.source_pad_ack) {
        if (dtr_old && (!dtr_new || (v & 0x40))) {
            dev.pad_dtr_session_first[port_old] = 0;
            dev.pad_dtr_session_mute[port_old] = 0;
        }
        const bool selects = (!dtr_old && dtr_new) || (dtr_old && dtr_new && port_old != port_new);
        // Marks the next byte as the first of a new selection on this port. sio_process_byte uses
        // that mark to decide whether the pad stays silent.
        if (selects) {
            dev.pad_dtr_session_first[port_new] = 1;
            dev.pad_dtr_session_mute[port_new] = 0;
            if (dtr_old && port_old != port_new) {
                dev.pad_dtr_session_first[port_old] = 0;
                dev.pad_dtr_session_mute[port_old] = 0;
            }
        }
    }
    if (v & 0x10) {
        // The acknowledge clears the interrupt latch. Bit 7 is cleared as well, unless a timed
        // pulse is running, which ends by its own count.
        dev.stat &= dev.ack_pulse_remaining ? ~0x200 : ~0x280;
        dev.ack_visible_reads = 0;
    }
    if (v & 0x40) {
        // The abort details must be taken before the reset below clears the card state.
        if (dev.active_device == 2 && dev.mc.state != 0) {
            dev.mc_abort_count++;
            dev.mc_abort_state = dev.mc.state;
            dev.mc_abort_ctrl = v;
        }
        // The argument tells the ways of closing apart: 2 for a new probe during a transfer, 3 for
        // a port reset, 4 for a byte that no device takes, 6 for a deselect.
        if (txn_is_open()) txn_close(3);
        dev.stat = 0x0005;
        // The control register reads 0 after a reset, whatever else was in v. The code below still
        // works from the bits of v, while the next control write will see select as previously
        // off.
        dev.mode = dev.ctrl = dev.baud = 0;
        dev.pad_state = 0;
        dev.mc.state = 0;
        dev.mc_slots[0].state = dev.mc_slots[1].state = 0;
        dev.active_device = 0;
        dev.irq_pending = 0;
        dev.irq_countdown = 0;
        clear_pacing();
        dev.bus_owner = dev.bus_byte_index = 0;
        dev.timing_active = 0;
    }
    const bool txen_off = (old & 1) && !(v & 1);
    if (dtr_old) {
        if (txen_off) cancel_in_flight(dtr_new);
        if (!dtr_new) {
            if (dev.active_device == 2) {
                if (txn_is_open()) txn_close(6);
                // Only the flag is carried over to the slot; the reset that follows wipes the rest
                // of the transfer.
                dev.mc_slots[dev.mc_slot & 1].flag = dev.mc.flag;
            }
            reset_fsms_at_deselect();
        }
    } else {
        // A new selection starts again at byte 0, which makes write_data choose the bus owner
        // afresh.
        if (dtr_new) dev.bus_owner = dev.bus_byte_index = 0;
        if (txen_off) cancel_in_flight(dtr_new);
    }
}

void write_data(uint8_t byte) {
    SioState& dev = s_sio;
    dev.tx_writes++;
    dev.last_ctrl_on_tx = dev.ctrl;
    dev.tx_data = byte;
    if (byte == 0x81 && (dev.ctrl & 2)) handoff_arm();
    if (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57) handoff_record(4, byte);
    // With transmit disabled the byte is counted and then goes nowhere: no shift starts and no
    // device sees it.
    if (!(dev.ctrl & 1)) {
        dev.tx_gated++;
        return;
    }
    // With sync_rx set, pad bytes are processed during the write and the reply is ready at once;
    // only the ACK waits. An active card is excluded, and a transaction opened by 0x81 stays on
    // the paced path.
    if (dev.sync_rx && dev.active_device != 2 && (dev.active_device == 1 || dev.bus_owner == 2 || byte == 0x01)) {
        clear_pacing();
        dev.timing_active = 0;
        dev.bus_byte_index++;
        dev.bus_owner = 2;
        const uint16_t before = dev.stat;
        sio_process_byte(byte);
        const int device = dev.active_device == 2 ? 2 : dev.active_device == 1 ? 1 : 0;
        const bool armed = (dev.stat & 0x80) && (dev.ctrl & 0x1000);
        if (armed) {
            // The mask clears bits 0, 2 and 7. The ACK becomes visible only when ack_arrive runs,
            // kAckDelaySync cycles later.
            dev.stat &= 0xFF7A;
            dev.pending_ack = 1;
            dev.ack_remaining = kAckDelaySync;
            dev.pending_ack_irq_en = 1;
            dev.timing_active = 1;
            dev.irq_pending_source = 2;
            dev.irq_pending_delay = kAckDelay;
            g_debug_hooks.event_ring_record_aux(9, 0x1C, kAckDelaySync);
        } else {
            dev.stat |= 0x0005;
        }
        sio_card_arm_audit_record(device, armed, dev.ctrl, before, dev.stat, dev.irq_countdown);
        return;
    }
    // The first byte of a transaction names the owner: 0x81 gives 1 (card), 0x01 gives 2 (pad),
    // anything else 3.
    if (dev.bus_byte_index == 0) dev.bus_owner = byte == 0x81 ? 1 : byte == 0x01 ? 2 : 3;
    dev.bus_byte_index++;
    // The port holds two bytes, one shifting and one buffered. A third byte written before the
    // first completes is dropped and only counted.
    if (!dev.shift_active) {
        dev.stat &= ~0x0005;
        dev.shift_active = 1;
        dev.shift_remaining = kByteCycles;
        dev.shift_byte = byte;
        // Captured now because the guest may rewrite the control register before the byte
        // completes.
        dev.shift_ack_irq_en = (dev.ctrl >> 12) & 1;
        dev.timing_active = 1;
    } else if (!dev.tx_buffered) {
        dev.stat &= ~0x0004;
        dev.tx_buffered = 1;
        dev.tx_buffer = byte;
        dev.tx_buffer_ack_irq_en = (dev.ctrl >> 12) & 1;
        dev.pace_buffered++;
    } else {
        dev.pace_dropped++;
    }
}

void count_access() {
    SioState& dev = s_sio;
    // The mask makes the debug hooks poll once in every 1024 register accesses.
    if ((++dev.access_count & 1023) == 0) g_debug_hooks.poll();
}

// A byte with no device active: a controller or card selection, or a resumed card transfer.
void route_unselected(uint8_t byte, bool muted) {
    SioState& dev = s_sio;
    dev.selected_slot = (dev.ctrl >> 13) & 1;
    if (byte == 0x01 && !muted) {
        // A card transfer in progress is parked in its slot before the pad takes over, so that it
        // can be resumed by a later byte.
        if (dev.mc.state != 0) {
            mc_save_to_slot(static_cast<int>(dev.mc_slot));
            dev.mc.state = 0;
        }
        dev.active_device = 1;
        pad_process_byte(byte);
        return;
    }
    // Must come before the state checks below, which look at the live context and so need the
    // selected slot's transfer in it.
    mc_load_slot(static_cast<int>(dev.selected_slot));
    if (byte == 0x81) {
        dev.mc_probe_count++;
        dev.mc_last_caller = g_debug_current_func_addr;
        // A probe arriving while the slot is mid-transfer abandons that transfer: it is counted,
        // closed and restarted from idle.
        if (dev.mc.state != 0) {
            dev.mc_abort_count++;
            dev.mc_abort_state = dev.mc.state;
            dev.mc_abort_ctrl = dev.ctrl;
            if (txn_is_open()) txn_close(2);
            dev.mc.state = 0;
        }
        txn_open();
        dev.active_device = 2;
        mc_process_byte(byte);
        return;
    }
    // Any byte other than a probe continues a transfer that was parked in this slot.
    if (dev.mc.state != 0 && dev.mc_slot == dev.selected_slot) {
        dev.active_device = 2;
        mc_process_byte(byte);
        return;
    }
    if (txn_is_open()) txn_close(4);
    dev.mc.state = 0;
    // No device answers, so the guest reads 0xFF with the transmit bits set.
    dev.rx_data = 0xFF;
    dev.stat |= 0x0005;
}

}  // namespace

// Passes one byte to whichever device is active: 0 none, 1 pad, 2 card. It is called from
// complete_shift for paced bytes and directly from write_data for synchronous ones.
void sio_process_byte(uint8_t byte) {
    SioState& dev = s_sio;
    const uint8_t card_before = static_cast<uint8_t>(dev.mc.state);
    const uint8_t dev_before = static_cast<uint8_t>(dev.active_device);
    const uint32_t aborts_before = dev.mc_abort_count;
    bool muted = false;
    if (dev.source_pad_ack) {
        const uint32_t p = (dev.ctrl >> 13) & 1;
        // Only the first byte after selection decides. If it is not 0x01 the pad is muted for the
        // rest of that selection, so after 0x81 a later 0x01 does not wake it.
        if (dev.pad_dtr_session_first[p]) {
            dev.pad_dtr_session_mute[p] = byte != 0x01;
            dev.pad_dtr_session_first[p] = 0;
        }
        muted = dev.pad_dtr_session_mute[p];
    }
    if (dev.active_device == 0) {
        route_unselected(byte, muted);
    } else if (dev.active_device == 1) {
        pad_process_byte(byte);
    } else if (dev.mc.state == 0) {
        // The card is still the active device but its transfer has ended. A new probe starts over
        // on it, 0x01 hands the bus to the pad, and other bytes get 0xFF.
        if (byte == 0x81) {
            dev.mc_probe_count++;
            dev.mc_last_caller = g_debug_current_func_addr;
            txn_open();
            mc_process_byte(byte);
        } else {
            dev.active_device = 0;
            dev.selected_slot = (dev.ctrl >> 13) & 1;
            if (byte == 0x01 && !muted) {
                dev.active_device = 1;
                pad_process_byte(byte);
            } else {
                dev.rx_data = 0xFF;
                dev.stat |= 0x0005;
            }
        }
    } else {
        mc_process_byte(byte);
    }
    // Comes last because it records the reply and compares the abort count with its value at
    // entry.
    trace_byte(byte, dev.rx_data, card_before, dev_before, dev.mc_abort_count != aborts_before);
}

int sio_init() {
    SioState& dev = s_sio;
    // Done first so that an unsupported setting aborts before any register or device is set up.
    read_profiles();
    dev.tx_data = 0;
    dev.rx_data = 0xFF;
    dev.stat = 0x0005;
    dev.mode = dev.ctrl = dev.baud = 0;
    dev.sio1_mode = dev.sio1_ctrl = dev.sio1_misc = dev.sio1_baud = 0;
    dev.active_device = dev.selected_slot = dev.bus_owner = dev.bus_byte_index = 0;
    pad_power_on_all();
    mc_reset_all_for_init();
    clear_pacing();
    dev.timing_active = 0;
    dev.ack_visible_reads = 0;
    dev.irq_pending = 0;
    dev.irq_countdown = 0;
    dev.pad_dtr_session_first[0] = dev.pad_dtr_session_first[1] = 0;
    dev.pad_dtr_session_mute[0] = dev.pad_dtr_session_mute[1] = 0;
    dev.hold_armed = false;
    return 0;
}

namespace {

// SIO1's internal register reads back byte-swapped; with characters shorter than 8 bits only the
// low five bits of each byte come through, the bits above them set (two below 7 bits, one at 7).
uint32_t sio1_misc_read(const SioState& dev) {
    // Stored 0x1234 swaps to 0x3412. With 7-bit characters that is masked to 0x1412 and reads back
    // as 0x9492.
    const uint32_t swapped = (dev.sio1_misc >> 8 | dev.sio1_misc << 8) & 0xFFFFu;
    switch ((dev.sio1_mode >> 2) & 3u) {
        case 3: return swapped;
        case 2: return (swapped & 0x1F1Fu) | 0x8080u;
        default: return (swapped & 0x1F1Fu) | 0xC0C0u;
    }
}

}  // namespace

uint32_t sio_read(uint32_t addr) {
    SioState& dev = s_sio;
    count_access();
    // Runs before the register is looked up, so an interrupt that falls due on this access already
    // shows in the value returned.
    legacy_step();
    // Strips the segment bits, so 0xBF801044 and 0x9F801044 both reach the register at 0x1F801044.
    const uint32_t a = addr & 0x1FFFFFFFu;
    starve(1, 0, 0);
    switch (a) {
        case 0x1F801040: {
            const uint32_t v = dev.rx_data;
            // Reading clears the receive flag but keeps rx_data, so a second read returns the same
            // byte.
            dev.stat &= ~0x0002;
            if (dev.active_device == 2 && dev.mc.state >= 10 && dev.mc.state <= 12)
                g_debug_hooks.card_data_writes_arm(dev.rx_data, static_cast<int>(dev.mc.state),
                                                   static_cast<uint8_t>(dev.mc.data_idx),
                                                   static_cast<uint8_t>(dev.mc_slot));
            return v;
        }
        case 0x1F801044: {
            const uint32_t v = dev.stat;
            // The value was copied before the bit is cleared, so an ack_visible_reads of 2 shows
            // the ACK to exactly two reads and hides it from the third.
            if (dev.ack_visible_reads > 0 && --dev.ack_visible_reads == 0) dev.stat &= ~0x80;
            return v;
        }
        case 0x1F801048: return dev.mode;
        case 0x1F80104A: return dev.ctrl;
        case 0x1F80104E: return dev.baud;
        case 0x1F801058: return dev.sio1_mode;
        case 0x1F80105A: return dev.sio1_ctrl;
        case 0x1F80105C: return sio1_misc_read(dev);
        case 0x1F80105E: return dev.sio1_baud;
        default: return 0;
    }
}

void sio_write(uint32_t addr, uint32_t value) {
    SioState& dev = s_sio;
    count_access();
    legacy_step();
    const uint32_t a = addr & 0x1FFFFFFFu;
    starve(2, value & 0xFF, 0);
    switch (a) {
        case 0x1F801040: write_data(static_cast<uint8_t>(value)); break;
        // Keeps bits 0 to 5 and bit 8; the others read back as 0.
        case 0x1F801048: dev.mode = static_cast<uint16_t>(value & 0x13F); break;
        case 0x1F80104A: write_ctrl(static_cast<uint16_t>(value)); break;
        case 0x1F80104E: dev.baud = static_cast<uint16_t>(value); break;
        case 0x1F801058: dev.sio1_mode = static_cast<uint16_t>(value & 0xFF); break;
        // Bit 6 resets the port: the control register reads 0 afterwards.
        case 0x1F80105A: dev.sio1_ctrl = (value & 0x40) ? 0 : static_cast<uint16_t>(value); break;
        case 0x1F80105C: dev.sio1_misc = static_cast<uint16_t>(value); break;
        case 0x1F80105E: dev.sio1_baud = static_cast<uint16_t>(value); break;
        default: break;
    }
}

// A call with zero cycles still enters pace_walk while timing is active, which settles counts that
// already stand at zero. The two counters record only calls with a nonzero amount.
void sio_advance(uint32_t cycles) {
    SioState& dev = s_sio;
    if (cycles) dev.advance_called++;
    if (!dev.timing_active) return;
    if (cycles) dev.advance_with_work++;
    pace_walk(cycles);
}

// Unlike sio_advance, this skips pacing for zero cycles, but it always steps the legacy countdown.
void sio_tick(uint32_t cycles) {
    SioState& dev = s_sio;
    if (cycles > 0 && dev.timing_active) pace_walk(cycles);
    legacy_step();
}

void sio_tick_quantum() {
    SioState& dev = s_sio;
    if (dev.timing_active) pace_walk(64);
    legacy_step();
}

// Tells the caller how far it may run before the port needs attention, or kNoEvent if interrupt 7
// is masked. With 300 cycles of shift and 120 of ACK left, the answer is 120.
uint32_t sio_cycles_to_irq(uint32_t i_mask) {
    SioState& dev = s_sio;
    if (!(i_mask & 0x80)) return kNoEvent;
    uint32_t r = (dev.irq_pending && dev.irq_countdown > 0) ? static_cast<uint32_t>(dev.irq_countdown) : kNoEvent;
    if (dev.timing_active) {
        if (dev.pending_ack && dev.ack_remaining > 0 && dev.ack_remaining < r) r = dev.ack_remaining;
        // A completed shift raises no interrupt itself, but it can schedule the ACK that does. The
        // caller must stop there and ask again.
        if (dev.shift_active && dev.shift_remaining > 0 && dev.shift_remaining < r) r = dev.shift_remaining;
    }
    return r;
}

uint16_t sio_peek_stat() { return s_sio.stat; }
uint16_t sio_peek_ctrl() { return s_sio.ctrl; }
uint8_t sio_peek_rx_data() { return s_sio.rx_data; }
uint32_t sio_peek_ack_visible_reads() { return s_sio.ack_visible_reads; }

// Any nonzero value is stored as 1, because pad_slot_served XORs it with the slot number.
void sio_set_pads_swapped(int swapped) { s_sio.pads_swapped = swapped ? 1 : 0; }
int sio_get_pads_swapped() { return static_cast<int>(s_sio.pads_swapped); }
void sio_set_multitap(int) {}
int sio_get_multitap() { return 0; }
void sio_set_multitap_port(int) {}
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { s_sio.multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog() { return static_cast<int>(s_sio.multitap_analog_hack); }

// The saved contexts count too, since a pad byte can park a card transfer and leave the live state
// at 0.
int sio_card_protocol_active() {
    return s_sio.mc.state != 0 || s_sio.mc_slots[0].state != 0 || s_sio.mc_slots[1].state != 0;
}

// Returns true while a card transfer is making progress. Each change of trace_seq restarts a
// window of 5644800 cycles. If the window runs out with no change the answer becomes false, and
// stays so until trace_seq moves, so a stalled transfer cannot hold the picture forever.
bool sio_hold_present_for_card() {
    SioState& dev = s_sio;
    if (!sio_card_protocol_active()) {
        dev.hold_armed = false;
        return false;
    }
    const uint64_t now = psx_get_cycle_count();
    if (dev.hold_armed && dev.trace_seq == dev.hold_seq) return now - dev.hold_cycle < 5644800u;
    dev.hold_armed = true;
    dev.hold_cycle = now;
    dev.hold_seq = dev.trace_seq;
    return true;
}

uint32_t sio_get_tx_writes() { return s_sio.tx_writes; }
uint32_t sio_get_tx_gated() { return s_sio.tx_gated; }
uint32_t sio_get_last_ctrl_on_tx() { return s_sio.last_ctrl_on_tx; }
uint64_t sio_get_advance_called() { return s_sio.advance_called; }
uint64_t sio_get_advance_with_work() { return s_sio.advance_with_work; }

void sio_get_pace_state(uint64_t out[16]) {
    SioState& dev = s_sio;
    // Readers find values by position, so the order is fixed and the constant entries must keep
    // their places. The caller provides room for all 16.
    const uint64_t v[16] = {1,
                            64,
                            dev.shift_active,
                            dev.shift_remaining,
                            dev.tx_buffered,
                            dev.pending_ack,
                            dev.ack_remaining,
                            dev.bus_owner,
                            dev.bus_byte_index,
                            dev.pace_buffered,
                            dev.pace_dropped,
                            0,
                            dev.pace_promotions,
                            dev.pace_promotions_card,
                            dev.pace_01_in_card_data,
                            0};
    memcpy(out, v, sizeof v);
}

int sio_timing_active() { return s_sio.timing_active ? 1 : 0; }

// Fills all ten entries with zero, so the caller's array must be that long.
void sio_get_burst_stats(uint64_t out[10]) { memset(out, 0, 10 * sizeof(uint64_t)); }

void sio_get_freeze_diag(uint32_t* irq_pending_out, int32_t* countdown, uint16_t* stat_out, uint16_t* ctrl_out,
                         uint32_t* card_active) {
    SioState& dev = s_sio;
    // Each output is optional; a null pointer skips that value.
    if (irq_pending_out) *irq_pending_out = dev.irq_pending;
    if (countdown) *countdown = dev.irq_countdown;
    if (stat_out) *stat_out = dev.stat;
    if (ctrl_out) *ctrl_out = dev.ctrl;
    if (card_active) *card_active = sio_card_protocol_active() ? 1 : 0;
}
