// The debug server's trace rings: record layouts, the rings and their counters. The dump commands,
// the freeze dumps and whatever fills a ring all use these layouts.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- guest write traces ----
struct WtraceRecord {
    uint64_t seq;
    uint32_t addr, old_value, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4,
        s5, frame;
    uint8_t width;
    int8_t dma_ch;
};
struct WtraceAllRecord {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame;
    uint8_t width;
};
struct WtraceTransRecord {
    uint64_t seq;
    uint32_t addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t width;
};
constexpr int kCallFocusFields = 50;
// Field indexes of a call-focus record, in record order.
enum CallFocusField : int { kCfFunc = 0, kCfRa, kCfPc, kCfFrame, kCfSp };
struct CallFocusRecord {
    uint64_t seq;
    uint32_t field[kCallFocusFields];
};
extern const char* const kCallFocusNames[kCallFocusFields];

constexpr uint32_t kWtraceCapacity = 262144, kWtraceBootCapacity = 262144, kWtraceAllCapacity = 4194304,
                   kWtraceTransCapacity = 1048576, kCallFocusCapacity = 1048576, kWtraceRangeSlots = 64;

struct WtraceRange {
    uint32_t lo, hi;
};
extern WtraceRange s_wtrace_ranges[kWtraceRangeSlots];
extern uint32_t s_wtrace_range_count;
extern WtraceRecord* s_wtrace;
extern uint64_t s_wtrace_seq;
extern uint32_t s_wtrace_head;
extern WtraceRecord* s_wtrace_boot;
extern uint64_t s_wtrace_boot_total;
extern uint32_t s_wtrace_boot_count;
extern WtraceAllRecord* s_wtrace_all;
extern uint64_t s_wtrace_all_seq;
extern uint32_t s_wtrace_all_head;
extern WtraceTransRecord* s_wtrace_trans;
extern uint64_t s_wtrace_trans_seq;
extern CallFocusRecord* s_call_focus;
extern uint64_t s_call_focus_seq;
extern uint32_t s_wtrace_boot_range_count, s_wtrace_trans_range_count, s_wtrace_env_ranges;
extern char s_wtrace_env_error[96];

// Reads PSX_WTRACE_BOOT_RANGES text: the number of ranges, or -1 with the refusal in error.
int wtrace_parse_boot_ranges(const char* text, char* error, size_t error_size);
// The store hook of the write traces; nothing in this build calls it.
void debug_server_trace_write_check();

// ---- hardware-register traces ----
struct MmioTraceRecord {
    uint64_t seq;
    uint32_t addr, value, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t width;
};
constexpr uint32_t kMmioTraceCapacity = 262144, kRtraceRangeSlots = 8;
extern WtraceRange s_mmio_rtrace_ranges[kRtraceRangeSlots];
extern uint32_t s_mmio_rtrace_range_count;
extern MmioTraceRecord* s_mmio_rtrace;
extern uint64_t s_mmio_rtrace_seq;
extern uint32_t s_mmio_rtrace_head;
extern MmioTraceRecord* s_mmio_trace;
extern uint64_t s_mmio_trace_seq;
extern uint32_t s_mmio_trace_head;
extern uint32_t g_capture_freeze_frame;

// ---- probe trace ----
struct ProbeTraceRecord {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t in_exc;
};
constexpr uint32_t kProbeTraceCapacity = 65536;
extern ProbeTraceRecord s_probe_trace[kProbeTraceCapacity];
extern uint64_t s_probe_trace_seq;
// The probe-trace hook handed to BIOS modules; nothing is recorded in this build.
void debug_server_log_probe();
// The cycle hook; nothing is recorded in this build.
void debug_server_cyc_observe();
// Appends the PCs of a text list to the PC probe; the number of PCs listed afterwards.
int pc_probe_parse_list(const char* text);

// ---- register and guest-thread traces ----
struct SregTraceRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s[8], prev_s[4], a[4], stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr,
        task_state, task_mode, task_submode, frame;
    uint8_t reason;
};
struct ThreadTraceRecord {
    uint64_t seq;
    uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
        a[4], s[4], sr, epc, saved_a[4], saved_s[4], saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state,
        task_mode, task_submode, i_stat, i_mask, frame;
    uint8_t in_exc;
};
struct RestoreTraceRecord {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc,
        i_stat, i_mask, frame;
    uint8_t in_exc;
};
constexpr uint32_t kSregTraceCapacity = 262144, kThreadTraceCapacity = 65536, kRestoreTraceCapacity = 65536;
extern SregTraceRecord* s_sreg_trace;
extern uint64_t s_sreg_trace_seq;
extern ThreadTraceRecord s_thread_trace[kThreadTraceCapacity];
extern uint64_t s_thread_trace_seq;
extern RestoreTraceRecord s_restore_trace[kRestoreTraceCapacity];
extern uint64_t s_restore_trace_seq;
const char* thread_kind_name(uint32_t kind);
const char* restore_kind_name(uint32_t kind);
// One thread event record as a JSON object (a comma first unless first); the new position.
size_t append_thread_entry(char* buf, size_t pos, size_t size, const ThreadTraceRecord& r, bool first);

// ---- event-callback snapshots ----
struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint32_t tag, evcb_base, evcb_total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
    uint32_t entries[32][7];
};
constexpr uint32_t kEvcbRingCapacity = 4096;
extern EvcbSnapshot* s_evcb_ring;
extern uint64_t s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
extern int s_evcb_pending_active;
// Reads the BIOS event table as it stands now.
void evcb_take_snapshot(EvcbSnapshot* out);

// ---- start-up of the trace families (zeroes counters, allocates the rings) ----
void debug_write_trace_startup();
void debug_register_trace_startup();
void debug_pc_probe_startup();
void debug_thread_trace_startup();
void debug_irq_trace_startup();
void debug_frame_history_startup();
void debug_function_trace_startup();

// ---- function entry and exit rings ----
struct FnEntryRecord {
    uint64_t seq, exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
};
constexpr uint32_t kFnRingCapacity = 262144;
extern FnEntryRecord* s_fn_entry;
extern FnExitRecord* s_fn_exit;
extern uint64_t s_fn_entry_seq, s_fn_exit_seq;
extern uint32_t s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active;
// Reads PSX_FN_FILTER text ("lo" and "hi" joined by ':', ';', ',' or '-'); false unless lo < hi.
bool fn_filter_parse(const char* text, uint32_t* lo, uint32_t* hi);
// All of the above, as the debug server's start runs them.
void debug_trace_startup();
