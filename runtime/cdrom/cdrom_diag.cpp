// Diagnostic rings: register/event trace, command history and sector history, each a fixed ring
// in the controller's record; every record copies the controller fields of its moment.
#include <cstring>

#include "platform/zero_pages.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "runtime/cdrom/cdrom_internal.h"

using namespace cdrom;

namespace {

// The parameter and response FIFOs and the history's copies of them are 16-byte arrays, so a count
// that bounds a memcpy goes through here first: 20 becomes 16, and -1 becomes 0 before it could
// turn into a huge size_t.
int clamp_to_fifo(int n) { return n < 0 ? 0 : n > 16 ? 16 : n; }

// The rings sit beside the controller in CdromState, not inside it, so a controller started afresh
// by cdrom_init keeps its earlier history.
CdromDiagRings& rings() { return cdrom_state().diag; }

}  // namespace

// The slot is not cleared before use, so a field added to the entry must also be assigned here, or
// it shows the value left from the ring's previous lap.
void trace_cdrom(char kind, uint32_t addr, uint32_t val, uint8_t w) {
    const CdromController& c = cdrom_ctl();
    CdromDiagRings& d = rings();
    // The counter runs on without wrapping at the ring's size; only the slot index wraps, so the
    // newest entry lies at (seq - 1) % kCdromTraceEntries.
    const uint64_t n = d.cdrom_trace_seq++;
    CdromTraceEntry& e = d.cdrom_trace[n % kCdromTraceEntries];
    e.seq = n;
    e.cycle = psx_cycle_count;
    e.guest_ra = g_debug_hooks.guest_ra();
    e.addr = addr;
    e.val = val;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.frame = uint32_t(debug_frame_count());
    e.i_stat = interrupts_get_i_stat();
    e.kind = uint8_t(kind);
    e.w = w;
    e.index = c.index_reg;
    e.stat = c.stat_reg;
    e.irq_enable = c.irq_enable;
    e.irq_flag = c.irq_flag;
    e.param = uint8_t(c.param_count);
    e.resp_read = uint8_t(c.response_read);
    e.resp_count = uint8_t(c.response_count);
    e.sector_avail = slot_has_data(c.s_data_fifo) ? 1 : 0;
    e.request = c.request_reg;
    e.mode = c.mode_reg;
    e.pending_cmd = c.pending.command;
    e.pending = c.pending.active ? 1 : 0;
    e.reading = uint8_t(c.reading);
    e.read_cmd = c.read_cmd;
    e.sector_pos = c.s_data_fifo.pos;
    e.sector_size = c.s_data_fifo.size;
    // The due time is an absolute cycle, stored here as cycles remaining. Zero means either
    // nothing pending or a response already due; the pending flag tells the two apart.
    e.pending_delay = c.pending.active ? until(c.pending.due) : 0;
    e.read_delay = c.read_delay;
}

void record_command_history(char kind, uint8_t command, const uint8_t* params, int count) {
    const CdromController& c = cdrom_ctl();
    CdromDiagRings& d = rings();
    const uint64_t n = d.command_history_seq;
    CdromCommandRecord& r = d.command_history[n % kCdromCommandHistoryEntries];
    // Params, response and the CD-DA play record are filled only in part or under a condition, so
    // the slot is wiped first to keep an older command's bytes from showing through.
    std::memset(&r, 0, sizeof r);
    d.command_history_seq = n + 1;
    r.seq = n;
    r.cycle = psx_cycle_count;
    r.frame = uint32_t(debug_frame_count());
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = interrupts_get_i_stat();
    r.kind = uint8_t(kind);
    r.cmd = command;
    // A null params pointer gives a count of zero whatever the caller passed, which also skips the
    // copy.
    const int pc = params ? clamp_to_fifo(count) : 0;
    r.param_count = uint8_t(pc);
    if (pc) std::memcpy(r.params, params, size_t(pc));
    r.stat = c.stat_reg;
    r.request = c.request_reg;
    r.irq_enable = c.irq_enable;
    r.irq_flag = c.irq_flag;
    r.mode = c.mode_reg;
    r.seek_msf[0] = c.seek_min;
    r.seek_msf[1] = c.seek_sec;
    r.seek_msf[2] = c.seek_sect;
    // The read position is held in 32-bit fields as plain binary numbers, as next_read_lba uses
    // them without BCD conversion; each part is narrowed to a byte.
    r.read_msf[0] = uint8_t(c.read_min);
    r.read_msf[1] = uint8_t(c.read_sec);
    r.read_msf[2] = uint8_t(c.read_sect);
    r.read_cmd = c.read_cmd;
    r.reading = c.reading ? 1 : 0;
    r.pending_cmd = c.pending.command;
    r.pending = c.pending.active ? 1 : 0;
    r.queued_cmd = c.queued_cmd.command;
    r.queued = c.queued_cmd.busy ? 1 : 0;
    r.source_clock = c.s_ref.source_clock ? 1 : 0;
    // The tape's cursor and call count are recorded only with the source clock on; otherwise both
    // read 0, and source_clock tells that from a real zero.
    r.random_cursor = c.s_ref.source_clock ? source_clock_tape().cursor : 0;
    r.random_calls = c.s_ref.source_clock ? source_clock_calls() : 0;
    const SourceCddaPlayDebug& play = source_cdda_play_debug();
    // The play record is a single shared one that may stem from an earlier command 0x03, so it is
    // attached only if it was made in this very cycle.
    if (kind == 'C' && command == 0x03 && play.recorded && play.cycle == r.cycle) r.source_cdda_play = play;
    // The response is copied from the FIFO's start, including bytes the program has already read.
    const int rc = clamp_to_fifo(c.response_count);
    r.response_count = uint8_t(rc);
    if (rc) std::memcpy(r.response, c.response_fifo, size_t(rc));
}

// The size is kept as given while at most 128 bytes of data are stored: a 2340-byte sector records
// size 2340 and bytes_len 128. Data and info may both be null.
void record_sector_history(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* data,
                           const CdromSectorInfo* info) {
    CdromDiagRings& d = rings();
    const uint64_t n = d.sector_history_seq++;
    CdromSectorRecord& r = d.sector_history[n % kCdromSectorHistoryEntries];
    r.seq = n;
    r.lba = lba;
    r.size = size;
    r.frame = uint32_t(debug_frame_count());
    r.mode = mode;
    r.have_raw = have_raw ? 1 : 0;
    if (info)
        r.info = *info;
    else
        r.info = CdromSectorInfo{};
    const int32_t len = data ? (size < 0 ? 0 : size > 128 ? 128 : size) : 0;
    r.bytes_len = uint16_t(len);
    if (len) std::memcpy(r.bytes, data, size_t(len));
    // The unused tail is zeroed because the slot is reused: a length of 100 clears 28 bytes, 128
    // clears none, and null data clears them all.
    std::memset(r.bytes + len, 0, size_t(128 - len));
}

// Hands out the live ring, not a copy, so later records change what the pointer shows. The result
// counts records since the last clear, including overwritten ones, and a null out asks for the
// count alone.
uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out) {
    if (out) *out = rings().cdrom_trace;
    return rings().cdrom_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = rings().command_history;
    return rings().command_history_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = rings().sector_history;
    return rings().sector_history_seq;
}

void cdrom_debug_clear_trace() {
    CdromDiagRings& d = rings();
    platform::zero_pages(d.cdrom_trace, sizeof d.cdrom_trace);
    // Numbering restarts with the ring, so the next entry goes to slot 0. A zeroed slot carries
    // sequence 0, just like a real first entry, so readers need the count to tell them apart.
    d.cdrom_trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
    CdromDiagRings& d = rings();
    platform::zero_pages(d.command_history, sizeof d.command_history);
    d.command_history_seq = 0;
}
void cdrom_debug_clear_sector_history() {
    CdromDiagRings& d = rings();
    platform::zero_pages(d.sector_history, sizeof d.sector_history);
    d.sector_history_seq = 0;
}

uint32_t g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
uint32_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (!out) return;
    const CdromController& c = cdrom_ctl();
    const CdromLoadStats& st = cdrom_stats();
    // Built in a zeroed local and stored in one assignment at the end, so a field not set below
    // reaches the caller as 0.
    CdromDebugSnapshot s{};
    s.trace_count = rings().cdrom_trace_seq;
    s.has_disc = has_disc() ? 1 : 0;
    s.index = c.index_reg;
    s.stat = c.stat_reg;
    s.request = c.request_reg;
    s.irq_enable = c.irq_enable;
    s.irq_flag = c.irq_flag;
    s.mode = c.mode_reg;
    s.param_count = c.param_count;
    s.response_read = c.response_read;
    s.response_count = c.response_count;
    s.sector_available = slot_has_data(c.s_data_fifo) ? 1 : 0;
    s.sector_read_pos = c.s_data_fifo.pos;
    s.sector_size = c.s_data_fifo.size;
    s.reading = c.reading;
    s.read_msf[0] = uint8_t(c.read_min);
    s.read_msf[1] = uint8_t(c.read_sec);
    s.read_msf[2] = uint8_t(c.read_sect);
    s.read_cmd = c.read_cmd;
    s.read_delay = c.read_delay;
    s.int1_pended = c.s_int1_pended;
    s.int1_lost = c.s_int1_lost;
    s.int1_pending_now = c.pending_dataready ? 1 : 0;
    s.accel_consumer_waits = st.s_accel_consumer_waits;
    s.accel_consumer_wait_cycles = st.s_accel_consumer_wait_cycles;
    s.ring_starved = st.s_ring_starved;
    s.ring_dropped = st.s_ring_dropped;
    s.filter_file = c.filter_file;
    s.filter_channel = c.filter_channel;
    s.muted = c.cd_muted;
    s.seek_msf[0] = c.seek_min;
    s.seek_msf[1] = c.seek_sec;
    s.seek_msf[2] = c.seek_sect;
    s.pending_cmd = c.pending.command;
    s.pending_active = c.pending.active;
    s.pending_delay = c.pending.active ? until(c.pending.due) : 0;
    s.pending_phase = c.pending.scheduled;
    s.last_lba = c.last_sector_lba;
    s.last_size = c.last_sector_size;
    s.last_frame = c.last_sector_frame;
    s.last_mode = c.last_sector_mode;
    s.last_have_raw = c.last_sector_have_raw;
    s.i_stat = interrupts_get_i_stat();
    *out = s;
}

int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* dest, CdromLastSectorInfo* info) {
    const CdromController& c = cdrom_ctl();
    // The info is filled before the range checks, so a caller gets it even when no bytes are
    // copied. Its read_pos and size describe the data FIFO; the remaining sector fields describe
    // the last sector.
    if (info) {
        info->available = slot_has_data(c.s_data_fifo) ? 1 : 0;
        info->read_pos = c.s_data_fifo.pos;
        info->size = c.s_data_fifo.size;
        info->lba = c.last_sector_lba;
        info->last_size = c.last_sector_size;
        info->frame = c.last_sector_frame;
        info->mode = c.last_sector_mode;
        info->have_raw = c.last_sector_have_raw;
    }
    int32_t size = c.last_sector_size;
    // The recorded size is limited to the buffer's 2340 bytes for the copy; info's last_size keeps
    // the unlimited value.
    if (size > int32_t(sizeof c.last_sector_buffer)) size = int32_t(sizeof c.last_sector_buffer);
    // An LBA of -1 means no sector has been read yet. The offset test also rejects a size of zero
    // or less.
    if (c.last_sector_lba < 0 || offset < 0 || offset >= size || length <= 0 || !dest) return 0;
    // Comparing with size - offset avoids the overflow that offset + length could cause. With size
    // 2048, offset 2000 and length 100, 48 bytes are copied.
    const int32_t n = length < size - offset ? length : size - offset;
    std::memcpy(dest, c.last_sector_buffer + offset, size_t(n));
    return n;
}
