// CD-ROM controller register face: the four ports, the parameter and response FIFOs, the command
// queue, two-stage interrupt delivery and the per-slice service; the state record and its reset.
#include <cstring>

#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/spu.h"
#include "psx/switches.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

CdromState::CdromState() = default;

namespace {
CdromState s_cdrom;
// Set where the device step found the drive idle; every way to its state but the device step's
// own look wakes it, so an idle drive costs the catch-ups one flag.
bool s_asleep = false;
}  // namespace

CdromState& cdrom_state() {
    s_asleep = false;
    return s_cdrom;
}

void resp_clear() {
    CdromController& c = cdrom_ctl();
    c.response_count = c.response_read = 0;
}

void resp_push(uint8_t b) {
    CdromController& c = cdrom_ctl();
    if (c.response_count < 16) c.response_fifo[c.response_count++] = b;
}

namespace {

void try_raise(bool immediate) {
    CdromController& c = cdrom_ctl();
    if (!c.irq_flag || now() < c.cdrom_irq_present_due || c.cdrom_intc_request_latched) return;
    if (!(c.irq_flag & c.irq_enable & 7)) {
        if (immediate) trace_cdrom('f', 0, c.irq_flag, 0);
        return;
    }
    const CdromExceptionProbe probe = cdrom_state().s_cd_exception_probe;
    if (probe && probe() && now() < c.cdrom_irq_present_due + kExceptionGrace) return;
    psx_irq_raise(PSX_IRQ_CDROM, c.irq_flag);
    if (c.irq_flag == 1) timing_raised();
    c.cdrom_intc_request_latched = 1;
    c.cdrom_intc_latched_generation = c.cdrom_irq_generation;
    g_debug_hooks.event_ring_record(3, 2);
    trace_cdrom('F', 0, c.irq_flag, 0);
}

}  // namespace

void fire_cdrom_irq() { try_raise(true); }
void present_cdrom_irq() { try_raise(false); }

void set_response(uint8_t type) {
    CdromController& c = cdrom_ctl();
    c.cdrom_irq_generation = int32_t(uint32_t(c.cdrom_irq_generation) + 1u);  // wraps, never overflows
    c.irq_flag = type;
    c.cdrom_intc_request_latched = 0;
    // Under console timing the command's latency was paid before it ran; the reference drive
    // presents at once and opens its ready gate.
    c.cdrom_irq_present_due = now() + (type == 1 || c.s_ref.console || c.s_ref.source_clock ? 0 : kIrqDelay);
    if (c.s_ref.source_clock) c.src.ready_due = 0;
    trace_cdrom('I', 0, type, 0);
    g_debug_hooks.event_ring_record_aux(10, 19, type);
    fire_cdrom_irq();
}

void respond_stat(uint8_t type) {
    resp_push(cdrom_ctl().stat_reg);
    set_response(type);
}

void respond_error(uint8_t code) {
    resp_push(cdrom_ctl().stat_reg | 1);
    resp_push(code);
    set_response(5);
}

namespace {

int clamp_count(int32_t n) { return n < 0 ? 0 : n > 16 ? 16 : n; }

void try_execute_queued_command() {
    CdromController& c = cdrom_ctl();
    if (c.s_ref.source_clock) return source_try_release();
    QueuedCommand& q = c.queued_cmd;
    if (!q.busy || c.irq_flag || now() < q.due) return;
    const int n = clamp_count(q.param_count);
    std::memcpy(c.param_fifo, q.params, size_t(n));
    c.param_count = n;
    const uint8_t command = q.command;
    q.command = 0;
    q.params[0] = 0;
    q.param_count = 0;
    q.busy = 0;
    q.due = 0;
    if (c.queued_next.busy) {
        q = c.queued_next;
        c.queued_next = QueuedCommand{};
        q.due = c.s_ref.console ? now() + console_ack_cycles(q.command, q.param_count) : 0;
    }
    exec_command(command);
}

void write_command(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (c.s_ref.source_clock) return source_write_command(command);
    if (!c.irq_flag && !c.s_ref.console) return exec_command(command);
    // A command already waiting keeps its place; the new one waits behind it (a third replaces
    // the second).
    QueuedCommand& q = c.queued_cmd.busy ? c.queued_next : c.queued_cmd;
    // The console's firmware takes a command up tens of thousands of cycles after the write, and
    // the busy bit shows meanwhile.
    q.due = c.s_ref.console && &q == &c.queued_cmd ? now() + console_ack_cycles(command, c.param_count) : 0;
    const int n = clamp_count(c.param_count);
    q.command = command;
    std::memcpy(q.params, c.param_fifo, size_t(n));
    q.param_count = n;
    q.busy = 1;
    c.param_count = 0;
    trace_cdrom('Q', 0, command, 0);
    record_command_history('Q', command, q.params, n);
    cd_bisect_cmd_log("QUEUE", command, q.params, n);
}

void acknowledge(uint8_t value) {
    CdromController& c = cdrom_ctl();
    const uint8_t before = c.irq_flag & 0x1F;
    c.irq_flag = uint8_t(c.irq_flag & ~(value & 0x1F));
    if (before && !(c.irq_flag & 0x1F)) {
        c.cdrom_intc_request_latched = 0;
        if (c.s_ref.source_clock) source_close_gate();
    }
    if (value & 0x40) c.param_count = 0;
    if (c.pending_dataready && c.pending_present_due == 0) c.pending_present_due = now() + 2000;
    if (before && !c.irq_flag) present_lid_open_irq_if_ready();
    process_pending();
    try_execute_queued_command();
}

uint8_t read_status() {
    CdromController& c = cdrom_ctl();
    uint8_t v = c.index_reg & 3;
    if (c.param_count == 0) v |= 0x08;
    if (c.param_count < 16) v |= 0x10;
    if (c.response_read < c.response_count) v |= 0x20;
    if (source_fifo_on() ? source_fifo_has_data() : (c.request_reg & 0x80) && slot_has_data(c.s_data_fifo))
        v |= 0x40;
    else if (c.s_ring_read != c.s_ring_write)
        cdrom_stats().s_ring_starved++;
    if (c.queued_cmd.busy) v |= 0x80;
    return v;
}

// The controller as cdrom_init leaves it, before the disc: the CD volumes, the host's speed
// settings and the subchannel record carry over.
void reset_controller(const ReferenceFlags& flags) {
    CdromController& c = cdrom_ctl();
    CdromController fresh;
    std::memcpy(fresh.cd_pending_vol, c.cd_pending_vol, sizeof fresh.cd_pending_vol);
    std::memcpy(fresh.cd_decode_vol, c.cd_decode_vol, sizeof fresh.cd_decode_vol);
    fresh.g_game_divisor = c.g_game_divisor;
    fresh.g_instant_max_per_frame = c.g_instant_max_per_frame;
    std::memcpy(fresh.s_last_subq, c.s_last_subq, sizeof fresh.s_last_subq);
    fresh.s_last_subq_valid = c.s_last_subq_valid;
    fresh.s_ref = flags;
    c = fresh;
}

}  // namespace

}  // namespace cdrom

using namespace cdrom;

void cdrom_init(const char* image_path) {
    const ReferenceFlags flags = read_reference_switches();
    close_stream_window();
    reset_controller(flags);
    spu_cd_audio_reset();
    cdrom_debug_clear_sector_history();
    source_cdda_clear_play_debug();
    CdromState& st = cdrom_state();
    CdromController& c = st.ctl;
    if (image_path) {
        if (st.iso_handle) iso_close(st.iso_handle);
        st.iso_handle = iso_open(image_path);
    }
    if (has_disc())
        c.stat_reg = c.s_ref.cold_status ? 0x12 : 0x02;
    else
        c.stat_reg = 0x10;
    c.s_source_seek_paused = has_disc() ? 1 : 0;
    const PsxSwitches::Cdrom& sw = psx_switches().cdrom;
    c.s_ref.tray = sw.tray_model == "octoshock-2.10" && sw.drive_model == "octoshock-2.7";
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    trace_cdrom('N', 0, has_disc() ? 1 : 0, 0);
}

uint32_t cdrom_read(uint32_t address) {
    CdromController& c = cdrom_ctl();
    if (c.src.lid_notice_pending) process_source_lid_notice();
    uint8_t v = 0;
    switch (address) {
        case 0x1F801800: v = read_status(); break;
        case 0x1F801801:
            if (c.index_reg >= 2)
                v = c.cd_pending_vol[c.index_reg - 2];
            else if (c.response_read < c.response_count)
                v = c.response_fifo[c.response_read++];
            break;
        case 0x1F801802:
            if (c.index_reg >= 2)
                v = c.cd_pending_vol[c.index_reg];
            else
                v = read_data_byte();
            break;
        case 0x1F801803: v = (c.index_reg & 1) ? uint8_t(c.irq_flag | 0xE0) : c.irq_enable; break;
        default: return 0;
    }
    trace_cdrom('R', address, v, 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    CdromController& c = cdrom_ctl();
    const uint8_t v = uint8_t(value);
    if (address < 0x1F801800u || address > 0x1F801803u) return;
    if (c.src.lid_notice_pending) process_source_lid_notice();
    trace_cdrom('W', address, v, 1);
    const int port = int(address & 3);
    if (port == 0) {
        c.index_reg = v & 3;
        return;
    }
    switch (port * 4 + c.index_reg) {
        case 4: write_command(v); break;
        case 7: c.cd_pending_vol[3] = v; break;
        case 8:
            if (c.s_ref.source_clock)
                source_write_param(v);
            else if (c.param_count < 16)
                c.param_fifo[c.param_count++] = v;
            break;
        case 9: c.irq_enable = v & 0x1F; break;
        case 10: c.cd_pending_vol[0] = v; break;
        case 11: c.cd_pending_vol[2] = v; break;
        case 12: write_request(v); break;
        case 13: acknowledge(v); break;
        case 14: c.cd_pending_vol[1] = v; break;
        case 15:
            if (v & 0x20) std::memcpy(c.cd_decode_vol, c.cd_pending_vol, sizeof c.cd_decode_vol);
            break;
        default: break;
    }
}

namespace {
// Nothing is due, pending or streaming (and no reference model runs a clock of its own): every
// step of cdrom_advance would return at once and no event is coming. Asked at each device catch-up
// and next-event question, many per frame.
bool drive_idle(const CdromController& c) {
    return !c.s_ref.source_clock && !c.s_ref.cdda && !c.irq_flag && !c.s_lid.open && !c.s_lid.due &&
           !c.s_lid_irq_pending && !c.src.lid_notice_pending && !c.pending.active && !c.queued_cmd.busy &&
           !c.pending_present_due && !c.reading && !c.cdda_playing && !c.cdda_data_end_pending &&
           !c.xa_data_end_pending;
}
}  // namespace

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4) || s_asleep) return 0xFFFFFFFFu;
    const CdromController& c = s_cdrom.ctl;
    if (drive_idle(c)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&](uint32_t cycles) {
        if (cycles < best) best = cycles;
    };
    // The reference drive's ready gate holds second responses and deferred data-ready back.
    const uint64_t gate = c.s_ref.source_clock ? c.src.ready_due : 0;
    const uint64_t pending_due = c.pending.due > gate ? c.pending.due : gate;
    if (c.irq_flag & c.irq_enable & 7) {
        // Once raised, an unacknowledged response needs no further service until it is acknowledged.
        if (!c.cdrom_intc_request_latched) take(uint32_t(until(c.cdrom_irq_present_due)));
        if (c.pending.active && pending_due > now()) take(uint32_t(until(pending_due)));
    } else if (c.pending.active) {
        if (pending_due > now())
            take(uint32_t(until(pending_due)));
        else if (!c.irq_flag)
            take(0);
    }
    if (c.pending_present_due) take(uint32_t(until(c.pending_present_due > gate ? c.pending_present_due : gate)));
    const QueuedCommand& q = c.queued_cmd;
    if (c.s_ref.source_clock)
        take(source_cycles_to_service());
    else if (q.busy && !c.irq_flag)
        take(q.due > now() ? uint32_t(until(q.due)) : 0);
    if (c.reading && c.read_delay > 0 && !(c.s_warm_route_active && consumer_busy())) take(uint32_t(c.read_delay));
    // A reference drive's spin-up ends at its own cycle: the ring is emptied then.
    if (reference_lid_model() && !c.s_lid.open && c.s_lid.due) take(uint32_t(until(c.s_lid.due)));
    return best;
}

void cdrom_advance(uint32_t elapsed) {
    if (s_asleep) return;
    if (drive_idle(s_cdrom.ctl)) {
        s_asleep = true;
        return;
    }
    CdromController& c = cdrom_ctl();
    process_lid_state();
    present_cdrom_irq();
    if (c.src.lid_notice_pending) process_source_lid_notice();
    source_process_reset();
    source_cdda_present();
    process_pending();
    try_execute_queued_command();
    present_pended_dataready();
    if (c.reading && !accel_consumer_wait(elapsed)) sector_pump(elapsed);
    process_cdda_stream(elapsed);
    if (c.xa_data_end_pending && !c.irq_flag) {
        c.xa_data_end_pending = 0;
        resp_clear();
        respond_stat(4);
    }
    process_lid_state();
    present_cdrom_irq();
}

void cdrom_tick() { cdrom_advance(33868); }

void cdrom_set_exception_probe(CdromExceptionProbe probe) { cdrom_state().s_cd_exception_probe = probe; }

void cdrom_debug_get_delivery_counters(CdromDeliveryCounters* out) {
    if (!out) return;
    const CdromController& c = cdrom_ctl();
    out->int1_pended = c.s_int1_pended;
    out->int1_lost = c.s_int1_lost;
    out->dataready_fires = c.s_dataready_fires;
    out->ring_starved = cdrom_stats().s_ring_starved;
    out->ring_dropped = cdrom_stats().s_ring_dropped;
}
