// The RAM-code interpreter's one-record logs (last instruction, last control transfer, last block
// entry) and the instruction-freeze trigger that stops the instruction log at the nth dispatch of
// one address. The debug server reads and arms them between guest instructions.
#pragma once

#include <cstdint>

struct DirtyInsnLogRecord {
    uint64_t sequence;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1,
        current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
};
struct DirtyFlowLogRecord {
    uint64_t sequence;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyBlockLogRecord {
    uint64_t sequence;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};

extern DirtyInsnLogRecord g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
extern DirtyFlowLogRecord g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern DirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;

// The freeze trigger: physical address (0 = off), the dispatch count that freezes, the dispatches
// seen, and the frozen flag (while set the instruction log and the function-entry trace keep
// their last record).
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen;
// Kept for the debug commands; nothing else reads them.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi, g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];

// Notes a control transfer of `kind` (56 = none, 57 = transferred) from pc to target in the
// instruction log: pc, target, frame and the transfer flag, the rest zero. Nothing while frozen.
void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind);
// A dispatch handed to native code: counts dispatches of the freeze address and freezes the
// instruction log at the nth.
void insn_freeze_note_dispatch(uint32_t address);
