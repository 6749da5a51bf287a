// Native code compared with the interpreter block by block and function by function: the hooks
// generated code calls at block leaders and around a function record its accesses through the
// bus, then the interpreter runs the same code from a snapshot of the registers with every load
// answered from the recording, and the first difference is kept for the debug server.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bounded_print.h"
#include "lockstep_internal.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/lockstep.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"

namespace {

// Only the first 48 records of a recording are copied into a verdict, however long the recording
// was.
constexpr int kDivTrace = 48;
constexpr uint32_t kBlockStepCap = 512;
// Reaching this in function mode is itself reported, as kind 10; a replay that arrives at its stop
// address with exactly this many steps is not capped.
constexpr uint32_t kFuncStepCap = 250000;

// Indexed by Divergence::kind. The numbering parts from the function table at 4, where that one
// has "pc": a wrong store value is 4 here and 5 there.
const char* const kBlockKinds[] = {"none",      "reg",       "hi",         "lo",       "write-val",
                                   "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",           "pc",         "write-val",
                                  "read-addr", "write-addr", "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// Kind 0 means no difference so far, and found is raised only with a nonzero kind. Expected holds
// the interpreter's side, actual the native one. Once found is set the mode takes no more samples
// until its window is set again.
struct Divergence {
    bool found;
    uint32_t kind, frame, at, pc, addr, expected, actual, reg;  // at: the block or the function entry
    uint32_t trace_ops, trace_present, steps, idx;
    LsTraceRecord trace[kDivTrace];
    uint32_t trace_n;
};

// While prev_valid is set, a recording runs that began at leader `block` with the registers in r0;
// the next leader closes it.
struct BlockMode {
    int lo, hi, record_only;
    CPUState r0;
    uint32_t block;
    bool prev_valid;
    Divergence div;
    uint64_t checked;
};

// Active spans enter to exit, recording only the part from the first leader on. Entry is the
// address that exit must match; dispatch_entry is the leader where r0 was taken and where the
// replay starts.
struct FuncMode {
    int lo, hi, record_only;
    bool active, recording, saw_irq;
    uint32_t entry, dispatch_entry, frame;
    CPUState r0;
    Divergence div;
    uint64_t checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
};

BlockMode s_blk;
FuncMode s_fn;

uint32_t frame_now() { return uint32_t(debug_frame_count()); }
// Both ends count: with 10 and 12, frames 10, 11 and 12 are inside. A hi of zero or less turns the
// mode off whatever lo is.
bool in_window(int lo, int hi) {
    const int64_t f = int64_t(debug_frame_count());
    return hi > 0 && f >= lo && f <= hi;
}
// The segment bits are dropped first, so 0x80010000 becomes 0x10000 and passes, while 0x8000FFFC
// falls in the lowest 64 KB, which is left out.
bool code_in_ram(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return p > 0xFFFFu && p < g_psx_ram_size;
}

void start_recording(const CPUState* cpu) {
    std::memcpy(&s_blk.r0, cpu, sizeof(CPUState));
    ls_trace_reset();
    g_ls_mode = 1;
}

// The committed value of a register: a load still pending into it counts as landed.
uint32_t reg_value(const CPUState& c, uint32_t r) { return c.ld_pend_reg == r && r ? c.ld_pend_value : c.gpr[r]; }

// The replay of the trace by the interpreter from a copy of a snapshot. Stops after `cap` steps,
// at stop_pc, after a control transfer when `one_block`, at an unsupported word, a mismatch or
// the end of the trace.
struct Replay {
    // The interpreter works on this copy, so the live registers stay untouched by the replay.
    CPUState c;
    uint32_t pc, steps;
    bool unsupported, capped;
    uint32_t unsupported_word;
};

// Instruction words are read straight from RAM and not through the bus, so they use up no recorded
// access. A misaligned address or one beyond RAM is refused, and the caller's word keeps its zero.
bool fetch(uint32_t pc, uint32_t* word) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if ((pc & 3) || p >= g_psx_ram_size) return false;
    const uint8_t* b = memory_get_ram_ptr() + (p & g_psx_ram_mask);
    *word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

void run_replay(Replay& r, const CPUState& start, uint32_t from, uint32_t stop_pc, uint32_t cap, bool one_block) {
    LockstepTrace& t = ls_trace();
    std::memcpy(&r.c, &start, sizeof(CPUState));
    r.pc = from;
    r.steps = 0;
    r.unsupported = r.capped = false;
    r.unsupported_word = 0;
    // The interpreter's own records stay as a normal run left them.
    const uint32_t seen = g_unsupported_seen, upc = g_unsupported_pc, uinsn = g_unsupported_insn;
    const char* reason = g_unsupported_reason;
    const LastUnsupported last = g_dirty_ram_last_unsupported;
    const uint32_t store_pc = g_debug_last_store_pc, func = g_debug_current_func_addr;
    const uint32_t precise = g_precise_mode;
    // The recording is read again from its start, and the latches of an earlier replay must go or
    // the loop would stop after its first step.
    t.cursor = 0;
    t.replay_done = t.mismatch = false;
    // Cleared so that a set flag after a step can only come from that step.
    g_unsupported_seen = 0;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    // Calls continue in place, as in the precise runner, rather than through the dispatcher.
    g_precise_mode = 1;
    for (;;) {
        // The stop address is not tested before the first step: a block that branches to itself
        // has from equal to stop_pc, and would otherwise end with nothing executed.
        if (r.steps > 0 && (r.pc == stop_pc || t.mismatch || t.replay_done)) break;
        if (r.steps >= cap) {
            r.capped = true;
            break;
        }
        uint32_t word = 0;
        const bool fetched = fetch(r.pc, &word);
        const uint32_t op = mips_decode::op_of(word), f = mips_decode::fn_of(word);
        // Kernel calls and breaks would act on the machine; they end the comparison.
        if (!fetched || mips_decode::refusal(word) || (op == 0 && (f == 12 || f == 13))) {
            r.unsupported = true;
            r.unsupported_word = word;
            break;
        }
        // Set before the step, since compare_function names this instruction when the recording
        // runs out.
        t.cur_pc = r.pc;
        uint32_t next = r.pc + 4;
        // Zero marks "no target left in the state". After the step a nonzero value, with a nonzero
        // result, is the next address; otherwise `next` is, which starts as the following word.
        r.c.pc = 0;
        const int res = exec_one_fetched_context(&r.c, r.pc, word, &next, 0, 0, 0);
        ++r.steps;
        if (g_unsupported_seen) {
            r.unsupported = true;
            r.unsupported_word = word;
            break;
        }
        r.pc = (res && r.c.pc) ? r.c.pc : next;
        // A block ends with its transfer even if that leads somewhere other than stop_pc; one that
        // falls through into the next leader ends by the address test above.
        if (one_block && mips_decode::is_control_transfer(word)) break;
    }
    g_precise_mode = precise;
    // Set to 0 rather than put back, as both callers have already ended their recording before
    // they ask for a replay.
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_unsupported_seen = seen;
    g_unsupported_pc = upc;
    g_unsupported_insn = uinsn;
    g_unsupported_reason = reason;
    g_dirty_ram_last_unsupported = last;
    g_debug_last_store_pc = store_pc;
    g_debug_current_func_addr = func;
}

// The index counts within the whole recording, so it can lie past the copied records: with 200
// recorded and the cursor at 120, records 0 to 47 are kept and idx is 120.
void keep_trace(Divergence& d) {
    const LockstepTrace& t = ls_trace();
    d.idx = t.cursor;
    d.trace_present = t.count;
    d.trace_n = t.count < uint32_t(kDivTrace) ? t.count : uint32_t(kDivTrace);
    std::memcpy(d.trace, t.records, d.trace_n * sizeof(LsTraceRecord));
}

// The access kind of the latched mismatch in a mode's numbering (load address, store address,
// store value).
uint32_t access_kind(uint32_t m_kind, uint32_t read, uint32_t write_addr, uint32_t write_val) {
    return m_kind == 1 ? read : m_kind == 2 ? write_addr : write_val;
}

// Block comparison: from the snapshot to the new leader reached natively with state `now`.
void compare_block(uint32_t leader, const CPUState* now) {
    Replay r;
    run_replay(r, s_blk.r0, s_blk.block, leader, kBlockStepCap, true);
    // Counted whatever the outcome, including a replay that an unsupported word cut short and that
    // gives no verdict.
    ++s_blk.checked;
    const LockstepTrace& t = ls_trace();
    // Kind is still 0 here because ls_at_leader stops sampling after a find; the tests below rely
    // on that to keep only the first difference.
    Divergence& d = s_blk.div;
    // Accesses are judged before registers: a wrong address or stored value points at one
    // instruction, while register values past that point say little.
    if (t.mismatch) {
        d.kind = access_kind(t.m_kind, 5, 6, 4);
        d.pc = t.m_pc;
        d.addr = t.m_addr;
        d.expected = t.m_expected;
        d.actual = t.m_actual;
    } else if (r.pc == leader && !r.unsupported && t.cursor == t.count && now) {
        // Where both reached the new leader, the registers must agree too.
        for (uint32_t reg = 1; reg < 32 && !d.kind; ++reg)
            if (reg_value(r.c, reg) != reg_value(*now, reg)) {
                d.kind = 1;
                d.reg = reg;
                d.expected = reg_value(r.c, reg);
                d.actual = reg_value(*now, reg);
            }
        if (!d.kind && r.c.hi != now->hi) d.kind = 2, d.expected = r.c.hi, d.actual = now->hi;
        if (!d.kind && r.c.lo != now->lo) d.kind = 3, d.expected = r.c.lo, d.actual = now->lo;
        // A register difference shows only at the end of the block, so the block's start is given
        // instead of an instruction.
        if (d.kind) d.pc = s_blk.block;
    } else if (r.pc == leader && !r.unsupported && t.cursor < t.count) {
        // Native code made more accesses than the interpreter needed to reach the same leader.
        d.kind = 8;
        d.pc = r.pc;
    }
    if (!d.kind) return;
    d.found = true;
    d.frame = frame_now();
    d.at = s_blk.block;
    keep_trace(d);
}

void compare_function(const CPUState* fin) {
    Replay r;
    run_replay(r, s_fn.r0, s_fn.dispatch_entry, fin->pc, kFuncStepCap, false);
    ++s_fn.checked;
    const LockstepTrace& t = ls_trace();
    Divergence& d = s_fn.div;
    // Steps and trace_ops are written for every comparison, so without a find they describe the
    // latest segment.
    d.steps = r.steps;
    d.trace_ops = t.cursor;
    // Capped and unsupported replays come first: they never reached the function's end, so neither
    // leftover records nor registers could be judged.
    if (r.capped) {
        d.kind = 10;
        d.pc = r.pc;
    } else if (r.unsupported) {
        d.kind = 11;
        d.pc = r.pc;
        d.actual = r.unsupported_word;
    } else if (t.mismatch) {
        d.kind = access_kind(t.m_kind, 6, 7, 5);
        d.pc = t.m_pc;
        d.addr = t.m_addr;
        d.expected = t.m_expected;
        d.actual = t.m_actual;
    } else if (t.replay_done) {
        d.kind = 8;
        d.pc = t.cur_pc;  // the instruction that asked for more
    } else if (t.cursor < t.count) {
        d.kind = 9;
        d.pc = r.pc;
    } else if (r.pc != fin->pc) {
        d.kind = 4;
        d.pc = r.pc;
        d.expected = r.pc;
        d.actual = fin->pc;
    } else {
        // By now the replay stands at the final address with the whole recording used up, so the
        // states are comparable. Register 0 is skipped, and the lowest differing register wins
        // over HI and LO.
        for (uint32_t reg = 1; reg < 32 && !d.kind; ++reg)
            if (reg_value(r.c, reg) != reg_value(*fin, reg)) {
                d.kind = 1;
                d.reg = reg;
                d.expected = reg_value(r.c, reg);
                d.actual = reg_value(*fin, reg);
            }
        if (!d.kind && r.c.hi != fin->hi) d.kind = 2, d.expected = r.c.hi, d.actual = fin->hi;
        if (!d.kind && r.c.lo != fin->lo) d.kind = 3, d.expected = r.c.lo, d.actual = fin->lo;
        if (d.kind) d.pc = r.pc;
    }
    if (!d.kind) return;
    d.found = true;
    // The frame noted on entry, which can be earlier than the current one if the function ran
    // across a frame boundary.
    d.frame = s_fn.frame;
    d.at = s_fn.entry;
    keep_trace(d);
}

int put_trace(char* buf, int cap, int at, const Divergence& d) {
    at = put(buf, cap, at, "\"trace\":[");
    // An entry such as ,"W4:80010000=00000010" takes 23 characters, so 48 free bytes leave room
    // for it, the closing brackets and the terminator. The brackets also close the object the
    // caller opened, so the trace has to be its last member.
    for (uint32_t i = 0; i < d.trace_n && cap - at >= 48; ++i) {
        const LsTraceRecord& rec = d.trace[i];
        at = put(buf, cap, at, "%s\"%c%u:%08X=%08X\"", i ? "," : "", rec.kind ? 'W' : 'R', unsigned(rec.width), rec.addr,
                 rec.value);
    }
    return put(buf, cap, at, "]}");
}

}  // namespace

bool ls_compare_busy() { return s_blk.prev_valid || s_fn.active; }

void ls_compare_note_exception() {
    // Only a mark: recording goes on, and ls_func_exit then drops the segment, as the handler's
    // accesses may be mixed into it.
    if (s_fn.active) s_fn.saw_irq = true;
}

void ls_compare_abort() {
    // Read before the flags are cleared below, since it decides whether the recording mode is ours
    // to end; with another owner of the trace the mode is left alone.
    const bool recording = s_blk.prev_valid || s_fn.recording;
    if (s_fn.active) ++s_fn.skipped_unhandled;
    s_blk.prev_valid = false;
    s_fn.active = s_fn.recording = false;
    if (recording && g_ls_mode == 1 && ls_trace().owner == 0) g_ls_mode = 0;
}

// A new window starts a new comparison: the last one's verdict and counts go.
void ls_set_window(int lo, int hi) {
    s_blk.lo = lo;
    s_blk.hi = hi;
    // Clearing the verdict also re-arms the mode, which stays idle while found is set.
    s_blk.div = Divergence{};
    s_blk.checked = 0;
}
// When on, recordings are still made and counted but not replayed.
void ls_set_record_only(int on) { s_blk.record_only = on ? 1 : 0; }
void ls_func_set_window(int lo, int hi) {
    s_fn.lo = lo;
    s_fn.hi = hi;
    s_fn.div = Divergence{};
    s_fn.checked = s_fn.skipped_irq = s_fn.skipped_overflow = s_fn.skipped_unhandled = s_fn.skipped_conflict =
        s_fn.skipped_disabled = 0;
}
void ls_func_set_record_only(int on) { s_fn.record_only = on ? 1 : 0; }

CPUState* ls_at_leader(uint32_t pc, CPUState* cpu) {
    // A function segment records from its first leader on.
    if (s_fn.active) {
        // Later leaders of the same segment fail this test and pass straight through, so one
        // recording covers the whole function.
        if (!s_fn.recording && !s_fn.div.found && g_ls_mode == 0) {
            std::memcpy(&s_fn.r0, cpu, sizeof(CPUState));
            ls_trace_reset();
            s_fn.dispatch_entry = pc | 0x80000000u;
            s_fn.recording = true;
            g_ls_mode = 1;
        }
        return cpu;
    }
    // Mode 2 means a replay is running, and starting a recording then would reset the trace it
    // reads from.
    if (s_blk.hi <= 0 || s_blk.div.found || g_ls_mode == 2 || ls_trace().owner != 0) return cpu;
    if (!in_window(s_blk.lo, s_blk.hi)) {
        // The open recording is dropped uncompared, as its end lies outside the window.
        if (s_blk.prev_valid) {
            s_blk.prev_valid = false;
            g_ls_mode = 0;
        }
        return cpu;
    }
    // One state serves two blocks: with leaders A, B and C, the call at B closes and compares A to
    // B, then uses the same registers as the snapshot for B to C.
    if (s_blk.prev_valid) {
        s_blk.prev_valid = false;
        g_ls_mode = 0;
        // An overflowed recording lacks accesses the replay would ask for, so the block is counted
        // without being compared.
        if (s_blk.record_only || ls_trace().overflow) {
            ++s_blk.checked;
        } else {
            compare_block(pc | 0x80000000u, cpu);
            if (s_blk.div.found) return cpu;
        }
    }
    // Such a leader ends the chain: the block before it has been compared, and recording resumes
    // at the next leader in RAM.
    if (!code_in_ram(pc)) return cpu;
    start_recording(cpu);
    s_blk.block = pc | 0x80000000u;
    s_blk.prev_valid = true;
    return cpu;
}

void ls_func_enter(uint32_t pc, uint32_t flag) {
    if (s_fn.hi <= 0 || s_fn.div.found || !flag) return;
    // A function entered inside an active segment is not nested; it only adds to the conflict
    // count.
    if (s_fn.active || s_blk.prev_valid || g_ls_mode != 0 || ls_trace().owner != 0) {
        ++s_fn.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_fn.skipped_irq;
        return;
    }
    if (!in_window(s_fn.lo, s_fn.hi)) {
        ++s_fn.skipped_disabled;
        return;
    }
    if (!code_in_ram(pc)) return;
    s_fn.entry = pc;
    s_fn.frame = frame_now();
    s_fn.saw_irq = false;
    s_fn.active = true;
    // Recording waits for the first leader, where ls_at_leader takes the snapshot; without a
    // leader before the exit the segment counts as unhandled.
    s_fn.recording = false;
}

void ls_func_exit(uint32_t pc, CPUState* cpu, uint32_t flag) {
    if (!s_fn.active) return;
    const bool recorded = s_fn.recording;
    // Ended before any comparison, so that nothing done from here on is added to the trace.
    if (recorded) g_ls_mode = 0;
    s_fn.active = false;
    s_fn.recording = false;
    // The exit of an inner function also ends the segment. Enter A, enter B, exit B gives two
    // conflicts, and A's own exit then finds nothing active.
    if (pc != s_fn.entry) {
        ++s_fn.skipped_conflict;
    } else if (!recorded || !flag || !cpu) {
        ++s_fn.skipped_unhandled;
    } else if (s_fn.saw_irq) {
        ++s_fn.skipped_irq;
    } else if (ls_trace().overflow) {
        ++s_fn.skipped_overflow;
    } else if (s_fn.record_only) {
        ++s_fn.checked;
    } else {
        compare_function(cpu);
    }
}

int ls_get_diverge_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    const Divergence& d = s_blk.div;
    int at = put(buf, cap, 0,
                 "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
                 "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"record_only\":%d,"
                 "\"blocks_checked\":%llu,\"window\":[%d,%d],\"div_idx\":%u,",
                 d.found ? 1 : 0, kBlockKinds[d.kind < 10 ? d.kind : 0], d.frame, d.at, d.pc, d.addr, d.expected,
                 d.actual, d.reg, s_blk.record_only, (unsigned long long)s_blk.checked, s_blk.lo, s_blk.hi, d.idx);
    at = put_trace(buf, cap, at, d);
    return at;
}

int ls_get_func_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    const Divergence& d = s_fn.div;
    // The key trace_ops carries the number of recorded accesses, filled in only on a find, while
    // replay_ops carries the field trace_ops, the accesses the replay consumed.
    int at = put(buf, cap, 0,
                 "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
                 "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"record_only\":%d,"
                 "\"segments_checked\":%llu,\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,"
                 "\"skipped_conflict\":%llu,\"skipped_disabled\":%llu,\"window\":[%d,%d],\"trace_ops\":%u,"
                 "\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%u,",
                 d.found ? 1 : 0, kFuncKinds[d.kind < 12 ? d.kind : 0], d.frame, d.at, d.pc, d.addr, d.expected,
                 d.actual, d.reg, s_fn.record_only, (unsigned long long)s_fn.checked,
                 (unsigned long long)s_fn.skipped_irq, (unsigned long long)s_fn.skipped_overflow,
                 (unsigned long long)s_fn.skipped_unhandled, (unsigned long long)s_fn.skipped_conflict,
                 (unsigned long long)s_fn.skipped_disabled, s_fn.lo, s_fn.hi, d.trace_present, d.trace_ops, d.steps,
                 d.idx);
    at = put_trace(buf, cap, at, d);
    return at;
}
