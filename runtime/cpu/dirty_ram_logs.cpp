// The interpreter's one-record logs and the instruction-freeze trigger (see dirty_ram_logs.h).
#include "psx/dirty_ram_logs.h"

#include "psx/debug_hooks.h"

// Holds just the latest record of each log beside a running sequence number.
// insn_freeze_note_dispatch counts dispatches of one chosen address and at the nth sets
// g_insn_log_frozen, after which dirty_ram_log_marker leaves the instruction record as it stands.
DirtyInsnLogRecord g_dirty_ram_insn_log{};
uint64_t g_dirty_ram_insn_log_seq = 0;
DirtyFlowLogRecord g_dirty_ram_flow_log{};
uint64_t g_dirty_ram_flow_log_seq = 0;
DirtyBlockLogRecord g_dirty_ram_block_log{};
uint64_t g_dirty_ram_block_log_seq = 0;

uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 1, g_insn_freeze_count = 0, g_insn_log_frozen = 0;
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0, g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind) {
    if (g_insn_log_frozen) return;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.sequence = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.target = target;
    g_dirty_ram_insn_log.frame = static_cast<uint32_t>(debug_frame_count());
    // Markers are stored less 56, so kind 58 becomes 2.
    g_dirty_ram_insn_log.transferred = static_cast<uint8_t>(kind - 56);
}

void insn_freeze_note_dispatch(uint32_t address) {
    // The chosen address must be given without segment bits, as 0x80010000 is compared as
    // 0x00010000; 0 switches the trigger off.
    if (g_insn_freeze_addr == 0 || (address & 0x1FFFFFFFu) != g_insn_freeze_addr) return;
    if (++g_insn_freeze_count >= g_insn_freeze_nth) g_insn_log_frozen = 1;
}
