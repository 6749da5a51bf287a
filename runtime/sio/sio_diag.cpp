// SIO diagnostic rings and counters read by the debug server and the freeze reports.
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "runtime/sio/sio_internal.h"

using namespace sio;

namespace {

// Records what the port did into fixed-size rings and hands those rings and a set of counters to
// readers. Each writer fills the entry at its index, numbers or counts it, and advances the index
// modulo the ring size, so old entries are overwritten. The getters return pointers to the live
// arrays, with the index of the next entry to write and a running total. Handoff records are kept
// only once handoff_arm has run. The arm audit keeps counters and the latest values per device
// instead of a history.
constexpr uint32_t kGuestProbeAddr = 0x00007514u;

}  // namespace

namespace sio {

// The before values come from the caller while the after values are read from the live state, so
// the call belongs after the byte has been processed.
void trace_byte(uint8_t sent, uint8_t reply, uint8_t card_before, uint8_t dev_before, uint8_t card_abort) {
    SioState& dev = state();
    SioLogs& diag = logs();
    SioTraceRecord& r = diag.trace[diag.trace_idx];
    r.seq = dev.trace_seq;
    r.byte_sent = sent;
    r.answer = reply;
    r.card_state_before = card_before;
    r.card_state_after = static_cast<uint8_t>(dev.mc.state);
    r.device_before = dev_before;
    r.device_after = static_cast<uint8_t>(dev.active_device);
    r.ctrl = dev.ctrl;
    r.func_addr = g_debug_current_func_addr;
    r.card_abort = card_abort;
    // The shift binds tighter than the mask, so this picks bit 2, the CD-ROM interrupt: 0x84 >> 2
    // is 0x21, and & 1 gives 1.
    r.cdrom_irq = static_cast<uint8_t>(interrupts_get_i_stat() >> 2 & 1);
    r.in_exception = psx_get_in_exception() ? 1 : 0;
    r.guest_7514 = static_cast<uint8_t>(psx_read_byte(kGuestProbeAddr));
    r.cop0_sr = memory_get_sr();
    // These are the saved contexts as of the last mc_save_to_slot, which can lag behind the live
    // state above.
    r.slot0_saved_state = static_cast<uint8_t>(dev.mc_slots[0].state);
    r.slot1_saved_state = static_cast<uint8_t>(dev.mc_slots[1].state);
    dev.trace_seq++;
    diag.trace_idx = (diag.trace_idx + 1) % kSioTraceRing;
}

void trace_irq(uint32_t i_stat_before, uint32_t i_stat_after, uint8_t source, uint8_t slot, uint8_t delay) {
    SioState& dev = state();
    SioLogs& diag = logs();
    SioIrqRecord& r = diag.irq[diag.irq_idx];
    r.irq_seq = dev.irq_seq;
    // Ties the interrupt to the seq of a byte in the trace ring, so the two rings can be read
    // together.
    r.byte_seq = dev.irq_pending_byte_seq;
    r.i_stat_before = i_stat_before;
    r.i_stat_after = i_stat_after;
    r.card_state = dev.mc.state;
    r.active_device = dev.active_device;
    r.ctrl = dev.ctrl;
    r.func_addr = g_debug_current_func_addr;
    r.guest_7514 = psx_read_byte(kGuestProbeAddr) & 0xFF;
    r.source = source;
    r.slot = slot;
    r.ack_delay = delay;
    dev.irq_seq++;
    diag.irq_idx = (diag.irq_idx + 1) % kSioIrqRing;
}

void handoff_arm() { logs().handoff_armed = true; }

void handoff_record(uint8_t kind, uint8_t value) {
    SioState& dev = state();
    SioLogs& diag = logs();
    if (!diag.handoff_armed) return;
    SioCardHandoff& r = diag.handoff[diag.handoff_idx];
    r.kind = kind;
    r.value = value;
    // Keeps the eleven interrupt sources, bits 0 to 10.
    r.i_mask = static_cast<uint16_t>(interrupts_get_i_mask() & 0x7FF);
    r.last_store_pc = g_debug_last_store_pc;
    r.func_addr = g_debug_current_func_addr;
    r.ctrl = dev.ctrl;
    r.stat = dev.stat;
    r.card_state = dev.mc.state;
    r.cycle = psx_get_cycle_count();
    diag.handoff_idx = (diag.handoff_idx + 1) % kSioHandoffRing;
    diag.handoff_count++;
}

}  // namespace sio

uint32_t sio_get_trace(const void** ring, uint32_t* index) {
    SioState& dev = state();
    SioLogs& diag = logs();
    if (ring) *ring = diag.trace;
    if (index) *index = diag.trace_idx;
    return dev.trace_seq;
}

uint32_t sio_get_seq() { return state().trace_seq; }

uint32_t sio_get_irq_ring(const void** ring, uint32_t* index) {
    SioState& dev = state();
    SioLogs& diag = logs();
    if (ring) *ring = diag.irq;
    if (index) *index = diag.irq_idx;
    return dev.irq_seq;
}

const SioCardHandoff* sio_get_card_handoff(uint32_t* index, uint32_t* count) {
    SioLogs& diag = logs();
    if (index) *index = diag.handoff_idx;
    if (count) *count = diag.handoff_count;
    return diag.handoff;
}

uint32_t sio_card_handoff_cap() { return kSioHandoffRing; }
bool sio_card_handoff_armed() { return logs().handoff_armed; }

// Logs only changes of bit 0x80, the controller and card interrupt. Going from 0x0C to 0x8C gives
// kind 2, the way back kind 3, and a write that leaves the bit alone gives nothing.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    SioLogs& diag = logs();
    if (!diag.handoff_armed || !((old_mask ^ new_mask) & 0x80)) return;
    handoff_record((new_mask & 0x80) ? 2 : 3, 0);
}

void sio_card_arm_audit_record(int device, int armed, uint16_t control, uint16_t stat_before, uint16_t stat_after,
                               int32_t countdown) {
    SioState& dev = state();
    // Entry 0 is the card, 1 the pad, 2 any other device; sio_get_card_arm_countdown_after relies
    // on the card being first.
    ArmAudit& a = dev.audit[device == 2 ? 0 : device == 1 ? 1 : 2];
    a.decisions++;
    // At most one outcome counter moves, and a missing acknowledge is tested before a disabled
    // interrupt. With armed 0, stat_after 0x87 and control 0x0003, disabled grows. If control has
    // 0x1000 as well, only decisions does.
    if (armed)
        a.armed++;
    else if (!(stat_after & 0x80))
        a.no_ack++;
    else if (!(control & 0x1000))
        a.disabled++;
    a.ctrl = control;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown_after = countdown;
}

// Seven values per device, so the pad's begin at out[7]. countdown_after is not among them.
void sio_get_card_arm_audit(uint32_t out[21]) {
    SioState& dev = state();
    for (int i = 0; i < 3; ++i) {
        const ArmAudit& a = dev.audit[i];
        uint32_t* o = out + i * 7;
        o[0] = a.decisions;
        o[1] = a.armed;
        o[2] = a.no_ack;
        o[3] = a.disabled;
        o[4] = a.ctrl;
        o[5] = a.stat_before;
        o[6] = a.stat_after;
    }
}

int32_t sio_get_card_arm_countdown_after() { return state().audit[0].countdown_after; }

uint32_t sio_get_mc_probe_count() { return state().mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return state().mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return state().mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return state().mc_read_count; }
// Grows at the last byte of a read, while mc_read_count grows at the command, so the gap between
// them shows reads that did not finish.
uint32_t sio_get_mc_read_done() { return state().mc_read_done; }
uint32_t sio_get_mc_last_caller() { return state().mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return state().mc_abort_count; }
uint32_t sio_get_mc_abort_state() { return state().mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl() { return state().mc_abort_ctrl; }
// Sampled before each step, so a state shows up here only once another byte arrives in it.
uint32_t sio_get_mc_max_state() { return state().mc_max_state; }
