// The reference drive's command sequencer and ready gate: a written command is taken up after a
// jittered delay, one parameter at a time, and nothing new is raised for a while after the guest
// cleared the last flag.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/debug_hooks.h"
#include "runtime/cdrom/cdrom_internal.h"

namespace cdrom {

namespace {

[[noreturn]] void refuse(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::exit(2);
}

}  // namespace

void source_write_command(uint8_t command) {
    CdromController& c = cdrom_ctl();
    if (c.param_count > 16) refuse("[CDROM] Invalid source clock argument count\n");
    if (c.s_ref.cdda && (command == 0x04 || command == 0x05)) refuse("[CDROM] Source CDDA scan commands unqualified\n");
    if (!c.s_ref.cdda && command == 0x03) refuse("[CDROM] Source clock CDDA Play seek is not qualified\n");
    const int n = c.param_count < 0 ? 0 : c.param_count;
    SourceModel& m = c.src;
    m.args_remaining = n;
    m.command_phase = -1;
    // The draw comes first: a recording replays only when every command write takes its word here.
    const uint32_t r = source_clock_random(3000);
    QueuedCommand& q = c.queued_cmd;
    q = QueuedCommand{};
    q.command = command;
    std::memcpy(q.params, c.param_fifo, size_t(n));
    q.param_count = n;
    q.busy = 1;
    m.command_due = now() + 12315 + r;
    if (c.pending.active) {
        c.pending.active = 0;
        trace_cdrom('X', 0, c.pending.command, 0);
    }
    c.param_count = 0;
    trace_cdrom('Q', 0, command, 0);
    record_command_history('Q', command, q.params, n);
}

void source_write_param(uint8_t value) {
    CdromController& c = cdrom_ctl();
    if (c.queued_cmd.busy) refuse("[CDROM] Source argument after command write is unqualified\n");
    // Counted past 16 so that the command write can refuse an overlong list.
    if (c.param_count < 16) c.param_fifo[c.param_count] = value;
    if (c.param_count <= 16) c.param_count++;
}

bool source_gate_open() {
    const CdromController& c = cdrom_ctl();
    return !c.s_ref.source_clock || now() >= c.src.ready_due;
}

void source_close_gate() { cdrom_ctl().src.ready_due = now() + 2000; }

void source_try_release() {
    CdromController& c = cdrom_ctl();
    QueuedCommand& q = c.queued_cmd;
    SourceModel& m = c.src;
    if (!q.busy || c.irq_flag || now() < m.command_due || now() < m.ready_due) return;
    if (m.command_phase < 1) {
        if (m.args_remaining > 0) {
            m.args_remaining--;
            m.command_phase = 0;
            m.command_due = now() + 1815;
        } else {
            m.command_phase = 1;
            m.command_due = now() + 8500;
        }
        return;
    }
    const int n = q.param_count < 0 ? 0 : q.param_count > 16 ? 16 : q.param_count;
    std::memcpy(c.param_fifo, q.params, size_t(n));
    c.param_count = n;
    const uint8_t command = q.command;
    q = QueuedCommand{};
    m.command_phase = 0;
    exec_command(command);
}

uint32_t source_cycles_to_service() {
    const CdromController& c = cdrom_ctl();
    if (!c.queued_cmd.busy || c.irq_flag) return 0xFFFFFFFFu;
    const uint64_t due = c.src.command_due > c.src.ready_due ? c.src.command_due : c.src.ready_due;
    return uint32_t(until(due));
}

}  // namespace cdrom
