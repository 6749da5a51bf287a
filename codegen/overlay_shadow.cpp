// Shadow comparison: a call runs in the interpreter (whose result the guest keeps) while every
// memory access is recorded, then the shard function runs on a copy of the entry state with its
// loads answered from the recording; the first difference stops the function from running natively.
// Also the fix-ups before an escape unwinds native code.
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/lockstep.h"
#include "psx/overlay_hooks.h"

namespace {

constexpr int kShadowRecordCap = 512;
constexpr int kShadowRecordsPerEntry = 16;
constexpr int kShadowRedispatchCap = 8192;
constexpr uint32_t kDiffPassLimit = 32;

bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
    for (int i = 0; i < a.range_count; ++i)
        for (int j = 0; j < b.range_count; ++j) {
            const uint64_t sa = a.range_start[i], ea = sa + a.range_len[i];
            const uint64_t sb = b.range_start[j], eb = sb + b.range_len[j];
            if (sa < eb && sb < ea) return true;
        }
    return false;
}

bool contains(const OverlayCandidate& c, uint32_t p) {
    for (int r = 0; r < c.range_count; ++r)
        if (p >= c.range_start[r] && uint64_t(p) < uint64_t(c.range_start[r]) + c.range_len[r]) return true;
    return false;
}

void save_context() {
    auto& s = g_ovl.shadow_saved;
    s.irq_suppress = g_ovl.irq_suppress;
    s.native_exec = g_ovl.native_exec;
    s.mmio_watch = g_shadow_mmio_watch;
    s.exec_phase = g_exec_phase;
    s.call_bail = g_psx_call_bail;
    s.func_addr = g_debug_current_func_addr;
    s.irq_calls = g_ovl.irq_calls;
    s.irq_suppressed = g_ovl.irq_suppressed;
    s.gte_sandbox = s.cycle_replay = false;
}

void restore_switches() {
    g_ovl.native_exec = g_ovl.shadow_saved.native_exec;
    g_ovl.irq_suppress = g_ovl.shadow_saved.irq_suppress;
    g_ovl.in_shadow = 0;
}

void restore_context() {
    const auto& s = g_ovl.shadow_saved;
    restore_switches();
    g_shadow_mmio_watch = s.mmio_watch;
    g_exec_phase = s.exec_phase;
    g_psx_call_bail = s.call_bail;
    g_debug_current_func_addr = s.func_addr;
    g_ovl.irq_calls = s.irq_calls;
    g_ovl.irq_suppressed = s.irq_suppressed;
    g_ovl.shadow_cand = -1;
}

struct Divergence {
    int kind = 0;
    int index = -1;
    uint32_t native = 0, interp = 0;
};

template <typename T>
bool first_difference(const T* a, const T* b, int n, int kind, Divergence* d) {
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) {
            *d = Divergence{kind, i, uint32_t(a[i]), uint32_t(b[i])};
            return true;
        }
    return false;
}

bool differs(uint64_t a, uint64_t b, int kind, Divergence* d) {
    if (a == b) return false;
    *d = Divergence{kind, -1, uint32_t(a), uint32_t(b)};
    return true;
}

// The first difference between the native copy and the interpreter's result, in kind order.
// A PC of 0 is a return to the return address, as the dispatcher leaves it either way.
Divergence compare(const CPUState& n, const CPUState& i, uint32_t return_address, uint64_t native_cycles,
                   uint64_t interp_cycles) {
    Divergence d;
    uint32_t n_data[32], n_ctrl[32], i_data[32], i_ctrl[32];
    gte_registers_to_words(&n, n_data, n_ctrl);
    gte_registers_to_words(&i, i_data, i_ctrl);
    if (differs(n.pc ? n.pc : return_address, i.pc ? i.pc : return_address, 1, &d) ||
        first_difference(n.gpr, i.gpr, 32, 2, &d) || differs(n.hi, i.hi, 3, &d) || differs(n.lo, i.lo, 4, &d) ||
        first_difference(n.cop0, i.cop0, 32, 5, &d) || first_difference(n_data, i_data, 32, 6, &d) ||
        first_difference(n_ctrl, i_ctrl, 32, 7, &d) || differs(n.muldiv_busy_until, i.muldiv_busy_until, 8, &d) ||
        differs(n.gte_busy_until, i.gte_busy_until, 9, &d) ||
        first_difference(n.load_credit, i.load_credit, 33, 10, &d) ||
        differs(n.load_credit_reg, i.load_credit_reg, 11, &d) || differs(n.load_prev_reg, i.load_prev_reg, 12, &d) ||
        differs(n.load_last_reg, i.load_last_reg, 13, &d) ||
        differs(uint32_t(n.load_last_credit), uint32_t(i.load_last_credit), 14, &d) ||
        differs(native_cycles, interp_cycles, 15, &d))
        return d;
    return Divergence{};
}

struct ReplayReport {
    bool started = false;
    bool equal = false;
    uint32_t ops = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
};

void record_divergence(int32_t ci, const Divergence& d, const ReplayReport& replay, uint32_t trace_ops,
                       uint64_t native_cycles, uint64_t interp_cycles) {
    const OverlayCandidate& c = g_ovl.cand[ci];
    int same = 0;
    for (int i = 0; i < g_ovl.sdiv_n; ++i) same += g_ovl.sdiv[i].addr == c.entry;
    if (g_ovl.sdiv_n >= kShadowRecordCap || same >= kShadowRecordsPerEntry) return;
    OverlayShadowRecord& r = g_ovl.sdiv[g_ovl.sdiv_n++];
    r = OverlayShadowRecord{};
    r.seq = g_ovl.shadow_comparisons;
    r.addr = c.entry;
    r.kind = d.kind;
    r.index = (d.kind == 2 || d.kind == 5 || d.kind == 6 || d.kind == 7 || d.kind == 10) ? d.index : -1;
    r.cycle_native = int64_t(native_cycles);
    r.cycle_interp = int64_t(interp_cycles);
    r.trace_ops = trace_ops;
    r.replay_ops = replay.ops;
    r.trace_kind = int32_t(replay.kind);
    r.trace_pc = replay.pc;
    r.trace_addr = replay.addr;
    r.trace_expected = replay.expected;
    r.trace_actual = replay.actual;
    r.reg = d.kind == 2 ? d.index : -1;
    r.reg_native = d.native;
    r.reg_interp = d.interp;
    r.hi = d.kind == 3;
    r.lo = d.kind == 4;
    r.ram_off = -1;
}

// Native run of candidate ci on the copy, from the start cycle, against the recording.
ReplayReport native_replay(CPUState* copy, int32_t ci, uint32_t address, uint32_t return_address, uint64_t start_cycle,
                           uint64_t* end_cycle) {
    ReplayReport rep;
    auto& saved = g_ovl.shadow_saved;
    const bool access = ls_shadow_replay_begin() != 0;
    const bool icache = access && psx_icache_shadow_replay_begin() != 0;
    saved.cycle_replay = icache && psx_cycle_replay_begin(start_cycle) != 0;
    saved.gte_sandbox = saved.cycle_replay && gte_replay_side_effects_begin() != 0;
    *end_cycle = start_cycle;
    if (saved.gte_sandbox) {
        rep.started = true;
        g_ovl.shadow_cand = ci;
        g_ovl.shadow_nested_n = 0;
        // The calls the function makes run natively too, as they would outside the comparison.
        g_ovl.native_exec = g_ovl.shadow_saved.native_exec;
        ovl_native_call_protocol(copy, g_ovl.cand[ci], address);
        for (int n = 0; copy->pc != 0 && copy->pc != return_address && !g_psx_call_bail && n < kShadowRedispatchCap;
             ++n) {
            const uint32_t phase = g_exec_phase;
            g_exec_phase = 3;
            const uint32_t pc = copy->pc;
            copy->pc = 0;
            psx_dispatch_call(copy, pc, return_address);
            g_exec_phase = phase;
        }
        g_ovl.shadow_cand = -1;
        g_ovl.native_exec = 0;
    }
    if (saved.gte_sandbox) gte_replay_side_effects_end();
    if (saved.cycle_replay) *end_cycle = psx_cycle_replay_end();
    saved.gte_sandbox = saved.cycle_replay = false;
    if (icache) psx_icache_shadow_replay_end();
    if (access) {
        rep.equal = ls_shadow_replay_end(&rep.ops, &rep.kind, &rep.pc, &rep.addr, &rep.expected, &rep.actual) != 0;
    } else {
        ls_shadow_abort();
    }
    psx_icache_shadow_abort();
    return rep;
}

// The console's bus as the reference run left it: the live run's, whatever the native run did.
PsxConsoleBus s_bus_after_reference{};

void cleanup_after_escape() {
    const bool native_running = g_ovl.shadow_cand >= 0;
    if (native_running) g_psx_console_bus = s_bus_after_reference;
    if (native_running) {
        OverlayCandidate& c = g_ovl.cand[g_ovl.shadow_cand];
        c.diff_passes = 0;
        c.device_touch = 1;
        ovl_near_memo_forget();
    }
    auto& saved = g_ovl.shadow_saved;
    if (saved.gte_sandbox) gte_replay_side_effects_end();
    if (saved.cycle_replay) psx_cycle_replay_end();
    saved.gte_sandbox = saved.cycle_replay = false;
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++g_ovl.shadow_escapes;
    if (native_running) {
        ++g_ovl.shadow_escapes_native;
        gte_precision_speculative_end();
    }
    restore_context();
}

void flush_pending_cycles() {
    void (*const flush)() = g_overlay_flush_pending_cycles;
    if (flush) flush();
    g_overlay_flush_pending_cycles = nullptr;
}

}  // namespace

bool ovl_shadow_selected(const OverlayCandidate& c) {
    if (g_ovl.diff_addr == 0) return true;
    const uint32_t d = ovl_phys(g_ovl.diff_addr);
    if (c.entry == d || contains(c, d)) return true;
    for (int32_t i = 0; i < g_ovl.cand_n; ++i)
        if (g_ovl.cand[i].entry == d && ranges_overlap(c, g_ovl.cand[i])) return true;
    return false;
}

bool ovl_shadow_returns_inside(const OverlayCandidate& c, uint32_t return_address) {
    const uint32_t ra = ovl_phys(return_address);
    if (contains(c, ra)) return true;
    // An entry inside another function's code (a loop's exit the dispatcher met) holds that
    // function's return address: the call it would end is not this entry's.
    for (int32_t i = 0; i < g_ovl.cand_n; ++i) {
        const OverlayCandidate& o = g_ovl.cand[i];
        if (&o != &c && o.entry != c.entry && contains(o, c.entry) && contains(o, ra)) return true;
    }
    return false;
}

int ovl_run_shadow_diff(CPUState* cpu, int32_t ci, uint32_t address) {
    OverlayCandidate& c = g_ovl.cand[ci];
    g_ovl.in_shadow = 1;
    g_ovl.shadow_epoch = psx_exception_setjmp_epoch();
    save_context();
    g_ovl.irq_suppress = 1;
    g_ovl.native_exec = 0;
    g_ovl.shadow_scheduler_bail = 0;

    const CPUState entry = *cpu;
    const uint32_t return_address = cpu->gpr[31];
    const uint64_t start_cycle = psx_get_cycle_count();
    const uint32_t start_fraction = g_psx_gcs_frac;
    // The write queue and the last load's tail the function meets, for the native run too.
    const PsxConsoleBus start_bus = g_psx_console_bus;

    const bool icache_rec = psx_icache_shadow_record_begin() != 0;
    const bool recording = icache_rec && ls_shadow_record_begin() != 0;
    if (icache_rec && !recording) psx_icache_shadow_abort();
    cpu->pc = 0;
    const int ran = dirty_ram_dispatch(cpu, address, return_address);
    uint32_t trace_ops = 0, saw_exception = 0;
    const bool usable = recording && ls_shadow_record_end(&trace_ops, &saw_exception) && !saw_exception;
    ++g_ovl.shadow_comparisons;
    // A reference run that left the function before its return (into ROM or a vector the
    // interpreter does not run) holds only a part of the call: nothing to compare the native run with.
    const bool returned = cpu->pc == return_address || cpu->pc == 0;
    if (!ran || !usable || !returned) {
        ls_shadow_abort();
        ++g_ovl.shadow_skipped;
        psx_icache_shadow_abort();
        restore_switches();
        return ran ? 1 : 0;
    }
    const uint64_t interp_end = psx_get_cycle_count();
    const uint32_t func_addr_after = g_debug_current_func_addr, call_bail_after = g_psx_call_bail;
    const uint64_t irq_calls_after = g_ovl.irq_calls, irq_suppressed_after = g_ovl.irq_suppressed;

    // The native run starts from the clock the reference run started from (its start cycle
    // already holds the batch) and leaves the live batch and fraction as the reference run left them.
    const uint32_t batch = g_psx_cyc_batch, batch_limit = g_psx_cyc_batch_limit, fraction = g_psx_gcs_frac;
    g_psx_cyc_batch = g_psx_cyc_batch_limit = 0;
    g_psx_gcs_frac = start_fraction;
    CPUState copy = entry;
    uint64_t native_end = start_cycle;
    s_bus_after_reference = g_psx_console_bus;
    g_psx_console_bus = start_bus;
    const ReplayReport replay = native_replay(&copy, ci, address, return_address, start_cycle, &native_end);
    g_psx_console_bus = s_bus_after_reference;
    g_psx_cyc_batch = batch;
    g_psx_cyc_batch_limit = batch_limit;
    g_psx_gcs_frac = fraction;
    g_debug_current_func_addr = func_addr_after;
    g_ovl.irq_calls = irq_calls_after;
    g_ovl.irq_suppressed = irq_suppressed_after;
    g_psx_call_bail = call_bail_after;

    const uint64_t native_cycles = native_end - start_cycle, interp_cycles = interp_end - start_cycle;
    Divergence d;
    if (!replay.started || !replay.equal) {
        d.kind = 16;
    } else {
        d = compare(copy, *cpu, return_address, native_cycles, interp_cycles);
        if (d.kind == 0 && g_ovl.shadow_scheduler_bail) d.kind = 18;
    }
    if (d.kind == 0) {
        if (c.diff_passes < kDiffPassLimit) ++c.diff_passes;
        for (int i = 0; i < g_ovl.shadow_nested_n; ++i) {
            OverlayCandidate& n = g_ovl.cand[g_ovl.shadow_nested[i]];
            if (n.diff_passes < kDiffPassLimit) ++n.diff_passes;
        }
    } else {
        ++g_ovl.shadow_divergences;
        c.diff_passes = 0;
        c.device_touch = 1;
        for (int i = 0; i < g_ovl.shadow_nested_n; ++i) {
            OverlayCandidate& n = g_ovl.cand[g_ovl.shadow_nested[i]];
            n.diff_passes = 0;
            n.device_touch = 1;
        }
        ovl_near_memo_forget();
        if (g_ovl.shadow_scheduler_bail && c.state != 2) {
            if (c.state == 0) --g_ovl.validated;
            c.state = 2;
            ovl_msg("blacklist shadow scheduler divergence 0x%08X", c.entry);
        }
        auto& detail = g_ovl.shadow_detail;
        if (!detail.captured) {
            detail.captured = 1;
            detail.addr = c.entry;
            std::memcpy(detail.native_gpr, copy.gpr, sizeof detail.native_gpr);
            std::memcpy(detail.interp_gpr, cpu->gpr, sizeof detail.interp_gpr);
            detail.native_hi = copy.hi;
            detail.interp_hi = cpu->hi;
            detail.native_lo = copy.lo;
            detail.interp_lo = cpu->lo;
        }
        record_divergence(ci, d, replay, trace_ops, native_cycles, interp_cycles);
    }
    restore_switches();
    return 1;
}

int psx_overlay_shadow_diff_active() { return g_ovl.in_shadow; }

int overlay_loader_set_diff_mode(int on) {
    g_ovl.diff_mode = on ? 1 : 0;
    return g_ovl.diff_mode;
}

int overlay_loader_shadow_native_thread_switch_bail() {
    if (!g_ovl.in_shadow || g_ovl.shadow_cand < 0) return 0;
    g_ovl.shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    flush_pending_cycles();
    if (g_ovl.in_shadow && g_ovl.shadow_epoch >= epoch) cleanup_after_escape();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
    flush_pending_cycles();
    if (g_ovl.in_shadow) cleanup_after_escape();
    // The escape unwinds to the scheduler's top level: no native function is running any more.
    g_ovl.active_depth = 0;
    g_ovl.native_inprogress = 0;
}

void overlay_loader_get_shadow_summary(uint64_t* comparisons, uint64_t* divergences, uint32_t* detail_entry) {
    if (comparisons) *comparisons = g_ovl.shadow_comparisons;
    if (divergences) *divergences = g_ovl.shadow_divergences;
    if (detail_entry) *detail_entry = g_ovl.shadow_detail.captured ? g_ovl.shadow_detail.addr : 0;
}
