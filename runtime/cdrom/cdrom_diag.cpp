// Diagnostic rings: register/event trace, command history and sector history. Fixed static
// arrays; each record carries its sequence number so readers can tell live slots from stale ones.
#include "runtime/cdrom/cdrom_diag.h"

#include <cstring>

#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"

namespace {

CdromTraceEntry cdrom_trace[kCdromTraceEntries];
uint64_t cdrom_trace_seq = 0;
CdromCommandRecord command_history[kCdromCommandHistoryEntries];
uint64_t command_history_seq = 0;
CdromSectorRecord sector_history[kCdromSectorHistoryEntries];
uint64_t sector_history_seq = 0;

int clamp16(int n) { return n < 0 ? 0 : n > 16 ? 16 : n; }

}  // namespace

void trace_cdrom(char kind, uint32_t addr, uint32_t val, uint8_t w) {
    CdromDiagState s;
    cdrom_diag_fill_state(&s);
    const uint64_t n = cdrom_trace_seq++;
    CdromTraceEntry& e = cdrom_trace[n % kCdromTraceEntries];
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
    e.index = s.index;
    e.stat = s.stat;
    e.irq_enable = s.irq_enable;
    e.irq_flag = s.irq_flag;
    e.param = uint8_t(s.param_count);
    e.resp_read = uint8_t(s.response_read);
    e.resp_count = uint8_t(s.response_count);
    e.sector_avail = s.sector_avail;
    e.request = s.request;
    e.mode = s.mode;
    e.pending_cmd = s.pending_cmd;
    e.pending = s.pending;
    e.reading = uint8_t(s.reading);
    e.read_cmd = s.read_cmd;
    e.sector_pos = s.sector_pos;
    e.sector_size = s.sector_size;
    e.pending_delay = s.pending_delay;
    e.read_delay = s.read_delay;
}

void record_command_history(char kind, uint8_t command, const uint8_t* params, int count) {
    CdromDiagState s;
    cdrom_diag_fill_state(&s);
    const uint64_t n = command_history_seq;
    CdromCommandRecord& r = command_history[n % kCdromCommandHistoryEntries];
    std::memset(&r, 0, sizeof r);
    command_history_seq = n + 1;
    r.seq = n;
    r.cycle = psx_cycle_count;
    r.frame = uint32_t(debug_frame_count());
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    r.i_stat = interrupts_get_i_stat();
    r.kind = uint8_t(kind);
    r.cmd = command;
    const int pc = params ? clamp16(count) : 0;
    r.param_count = uint8_t(pc);
    if (pc) std::memcpy(r.params, params, size_t(pc));
    r.stat = s.stat;
    r.request = s.request;
    r.irq_enable = s.irq_enable;
    r.irq_flag = s.irq_flag;
    r.mode = s.mode;
    std::memcpy(r.seek_msf, s.seek_msf, 3);
    std::memcpy(r.read_msf, s.read_msf, 3);
    r.read_cmd = s.read_cmd;
    r.reading = s.reading ? 1 : 0;
    r.pending_cmd = s.pending_cmd;
    r.pending = s.pending;
    r.queued_cmd = s.queued_cmd;
    r.queued = s.queued;
    // The reference clock and its CD-DA Play record are not built: their fields stay zero.
    const int rc = clamp16(s.response_count);
    r.response_count = uint8_t(rc);
    if (rc) std::memcpy(r.response, s.response, size_t(rc));
}

void record_sector_history(int32_t lba, int32_t size, uint8_t mode, uint8_t have_raw, const uint8_t* data,
                           const CdromSectorInfo* info) {
    const uint64_t n = sector_history_seq++;
    CdromSectorRecord& r = sector_history[n % kCdromSectorHistoryEntries];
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
    std::memset(r.bytes + len, 0, size_t(128 - len));
}

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out) {
    if (out) *out = cdrom_trace;
    return cdrom_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = command_history;
    return command_history_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = sector_history;
    return sector_history_seq;
}

void cdrom_debug_clear_trace() {
    std::memset(cdrom_trace, 0, sizeof cdrom_trace);
    cdrom_trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
    std::memset(command_history, 0, sizeof command_history);
    command_history_seq = 0;
}
void cdrom_debug_clear_sector_history() {
    std::memset(sector_history, 0, sizeof sector_history);
    sector_history_seq = 0;
}
