// Native dispatch: the decision whether a shard function runs a guest address (with the reason
// when it does not), the native call and its calling protocol, direct calls from interpreted
// code, the self-modification check of the bus, the services shards call back (guest calls,
// interrupt polls, cycle charging, bad entries) and the runtime service table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "mods/function_hooks.h"
#include "psx/bios.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/data_shards.h"
#include "psx/debug_hooks.h"
#include "psx/dirty_ram_logs.h"
#include "psx/dma_context.h"
#include "psx/draw_distance.h"
#include "psx/exceptions.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "psx/lockstep.h"
#include "psx/memory.h"
#include "psx/mod_immediate.h"
#include "psx/overlay_hooks.h"
#include "psx/pgxp.h"
#include "psx/precise_slicing.h"
#include "psx/source_gpu_runtime.h"
#include "psx/traps.h"
#include "psx/vsync_query_hle.h"
#include "psx/widescreen.h"
#include "psx/widescreen_sites.h"
#include "psx/widescreen_tags.h"

uint32_t g_native_bad_entry = 0;

const char* const kOverlayMissReasonNames[kMissReasonCount] = {
    "miss_cached",
    "no_unit",
    "stale_bytes",
    "outside_window",
    "device_touch",
    "native_off",
    "diff_gate",
    "rank",
    "bad_entry",
    "modified_text_backoff",
    "modified_text_load_bound",
    "kernel_patch",
    "static_text",
};

namespace {

void* s_callbacks[kOverlayServiceSlots];

template <typename F>
void* slot(F* f) {
    return reinterpret_cast<void*>(f);
}

int unit_defer_setting() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        cached = v && (v[0] == '0' || v[0] == 'N' || v[0] == 'n') ? 0 : 1;
    }
    return cached;
}

int unit_irq_defer_setting() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        cached = v && (v[0] == '1' || v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
    }
    return cached;
}

void saturating_add(uint64_t* counter) {
    if (*counter == ~0ull) {
        g_ovl.witness.overflow = 1;
        return;
    }
    ++*counter;
}

bool unsupported_segment(uint32_t address) {
    return (address & 0x60000000u) != 0 && (address & 0xE0000000u) != 0xA0000000u;
}

// A candidate of the segment for the physical address in the exact index.
bool exact_known(uint32_t segment, uint32_t phys) {
    uint32_t s = ovl_hash_slot(phys, kOverlayIdxSlots - 1);
    for (uint32_t probes = 0; probes < kOverlayIdxSlots; ++probes, s = (s + 1) & (kOverlayIdxSlots - 1)) {
        if (g_ovl.idx[s].entry == 0) return false;
        if (g_ovl.idx[s].entry != phys) continue;
        for (int32_t ci = g_ovl.idx[s].head; ci >= 0; ci = g_ovl.cand[ci].next_same_entry)
            if (g_ovl.cand[ci].segment == segment) return true;
        return false;
    }
    return false;
}

// Walks the exact chain: the first validating candidate of the segment, or -1 (stale set when
// candidates of the segment exist but none matched).
int32_t exact_search(uint32_t segment, uint32_t phys, bool* stale) {
    uint32_t s = ovl_hash_slot(phys, kOverlayIdxSlots - 1);
    for (uint32_t probes = 0; probes < kOverlayIdxSlots; ++probes, s = (s + 1) & (kOverlayIdxSlots - 1)) {
        if (g_ovl.idx[s].entry == 0) return -1;
        if (g_ovl.idx[s].entry != phys) continue;
        for (int32_t ci = g_ovl.idx[s].head; ci >= 0; ci = g_ovl.cand[ci].next_same_entry) {
            const OverlayCandidate& c = g_ovl.cand[ci];
            if (c.segment != segment || c.state == 2) continue;
            if (ovl_validate_candidate(ci)) return ci;
            *stale = true;
        }
        return -1;
    }
    return -1;
}

bool page_clean(uint32_t address) { return dirty_ram_is_dirty(address) == 0; }

__attribute__((always_inline)) inline void post_dispatch_pump(CPUState* cpu) {
    if (!g_ovl.irq_post_pump || g_ovl.in_shadow) return;
    if (g_ovl.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        if (g_ovl.irq_last_check != kOverlayNever && now - g_ovl.irq_last_check < g_ovl.irq_budget) {
            ++g_ovl.irq_suppressed;
            return;
        }
        g_ovl.irq_last_check = now;
    }
    if (cpu->pc) {
        psx_check_interrupts_at(cpu, cpu->pc);
    } else {
        psx_check_interrupts(cpu);
    }
}

void note_hot(uint32_t entry) {
    auto& s = g_ovl.native_hot[ovl_hash_slot(entry / 4, 0xFF)];
    if (s.entry != entry) {
        s.entry = entry;
        s.count = 0;
    }
    ++s.count;
}

// native_call's steps before the callee: the ring record, the counters, the active stack.
__attribute__((always_inline)) inline void native_begin(int32_t ci, uint32_t address, PsxNearFrame* fr) {
    const OverlayCandidate& c = g_ovl.cand[ci];
    fr->ring = uint32_t(g_ovl.nring_seq % kOverlayRingSize);
    g_ovl.nring[fr->ring] = OverlayRingRecord{address, c.crc, uint32_t(debug_frame_count()), ++g_ovl.nring_seq, 0};
    fr->saved_inprogress = g_ovl.native_inprogress;
    g_ovl.native_inprogress = c.entry;
    saturating_add(&g_ovl.native_calls_total);
    if (g_ovl.hot_sampling) note_hot(c.entry);
    fr->pushed = g_ovl.active_depth < kOverlayActiveStackCap ? 1 : 0;
    if (fr->pushed) g_ovl.active_stack[g_ovl.active_depth++] = ci;
    if (g_ovl.in_shadow && g_ovl.shadow_cand >= 0 && ci != g_ovl.shadow_cand) {
        bool known = false;
        for (int i = 0; i < g_ovl.shadow_nested_n; ++i) known = known || g_ovl.shadow_nested[i] == ci;
        if (!known && g_ovl.shadow_nested_n < int(sizeof g_ovl.shadow_nested / sizeof g_ovl.shadow_nested[0]))
            g_ovl.shadow_nested[g_ovl.shadow_nested_n++] = ci;
    }
    ++g_ovl.native_dispatches;
    if (ovl_in_kernel_window(address)) ++g_ovl.kernel_window_native;
}

// The calling protocol's steps before the callee and after it.
__attribute__((always_inline)) inline void protocol_begin(CPUState* cpu, const OverlayCandidate& c, uint32_t address,
                                                          PsxNearFrame* fr) {
    cpu->pc = address;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    fr->saved_flush = g_overlay_flush_pending_cycles;
    fr->call_phase = g_exec_phase;
    g_overlay_flush_pending_cycles = c.owner < kOverlayMaxDlls ? g_ovl.dll_flush[c.owner] : nullptr;
    g_exec_phase = 2;
}

__attribute__((always_inline)) inline void protocol_end(const PsxNearFrame* fr) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = fr->saved_flush;
    g_exec_phase = fr->call_phase;
}

// native_begin's records undone after the callee; false when the shard reported a bad entry, which
// then counts as no native run.
__attribute__((always_inline)) inline bool native_unwind(uint32_t address, const PsxNearFrame* fr) {
    if (fr->pushed && g_ovl.active_depth > 0) --g_ovl.active_depth;
    g_ovl.native_inprogress = fr->saved_inprogress;
    g_ovl.nring[fr->ring].returned = 1;
    if (!g_native_bad_entry) return true;
    g_native_bad_entry = 0;
    --g_ovl.native_dispatches;
    if (ovl_in_kernel_window(address)) --g_ovl.kernel_window_native;
    return false;
}

// native_call's steps after the callee; 1 done, 0 when the shard reported a bad entry.
__attribute__((always_inline)) inline int native_end(CPUState* cpu, uint32_t address, const PsxNearFrame* fr) {
    protocol_end(fr);
    post_dispatch_pump(cpu);
    return native_unwind(address, fr) ? 1 : 0;
}

// Runs candidate ci at the address; 1 done, 0 when the shard reported a bad entry.
int native_call(CPUState* cpu, int32_t ci, uint32_t address) {
    PsxNearFrame fr{};
    native_begin(ci, address, &fr);
    protocol_begin(cpu, g_ovl.cand[ci], address, &fr);
    g_ovl.cand[ci].native(cpu);
    return native_end(cpu, address, &fr);
}

// The candidate's verdicts on the kernel's patched ranges and the static recompilation's text,
// made once.
void make_verdicts(OverlayCandidate& c) {
    if (c.kernel_verdict == 0) {
        c.kernel_verdict = 1;
        for (int r = 0; r < c.range_count; ++r)
            if (psx_kernel_patch_range_overlaps(c.range_start[r], c.range_len[r])) {
                c.kernel_verdict = 2;
                break;
            }
    }
    // Both the text image and the static recompilation's coverage are fixed once the game runs:
    // the word-by-word test is made once per candidate, not on every call.
    if (c.static_verdict == 0) {
        c.static_verdict = 1;
        for (int r = 0; r < c.range_count && c.static_verdict == 1; ++r) {
            if (!dirty_ram_text_ref_overlaps(c.range_start[r], c.range_len[r])) continue;
            const uint64_t end = uint64_t(c.range_start[r]) + c.range_len[r];
            for (uint64_t w = c.range_start[r] & ~3u; w < end; w += 4)
                if (psx_game_text_native_ok_full(c.segment | uint32_t(w))) {
                    c.static_verdict = 2;
                    break;
                }
        }
    }
}

// Steps 9.1 to 9.7: admission of a matching candidate.
int admit(CPUState* cpu, int32_t ci, uint32_t address, int* reason) {
    OverlayCandidate& c = g_ovl.cand[ci];
    if (c.device_touch) {
        *reason = kMissDeviceTouch;
        return 0;
    }
    make_verdicts(c);
    if (c.kernel_verdict == 2) {
        *reason = kMissKernelPatch;
        return 0;
    }
    if (c.static_verdict == 2) {
        *reason = kMissStaticText;
        return 0;
    }
    const bool kernel = ovl_in_kernel_window(address);
    if (g_ovl.diff_mode && ovl_shadow_selected(c) && !kernel && !g_ovl.in_shadow &&
        (g_ovl.diff_addr || c.diff_passes <= 31)) {
        // The reference run ends where the return address is first reached; inside the
        // candidate's own code that is not where the call ends, so such an entry stays interpreted.
        // A call that returns outside RAM is a program's own start, which would run the whole
        // program (and every call it makes) as one comparison.
        if (psx_get_in_exception() || ovl_shadow_returns_inside(c, cpu->gpr[31]) ||
            (cpu->gpr[31] & 0x1FFFFFFFu) >= g_psx_ram_size) {
            ++g_ovl.diff_gate_interp;
            *reason = kMissDiffGate;
            return 0;
        }
        if (ovl_run_shadow_diff(cpu, ci, address)) return 1;
        *reason = kMissDiffGate;
        return 0;
    }
    if (!g_ovl.native_exec) {
        ++g_ovl.would_run;
        *reason = kMissNativeOff;
        return 0;
    }
    if (ovl_native_blocked(c.entry)) {
        ++g_ovl.native_block_hits;
        ++g_ovl.would_run;
        *reason = kMissNativeOff;
        return 0;
    }
    if (ovl_tier_held()) {
        ovl_tier_check(address);
        ovl_tier_block_dispatch();
        *reason = kMissNativeOff;
        return 0;
    }
    if (native_call(cpu, ci, address)) return 1;
    *reason = kMissBadEntry;
    return 0;
}

}  // namespace

int ovl_in_kernel_window(uint32_t address) { return (address & 0x1FFF0000u) == 0 ? 1 : 0; }

bool ovl_native_blocked(uint32_t phys) {
    for (uint32_t i = 0; i < g_ovl.native_block_n; ++i)
        if (g_ovl.native_block[i] == phys) return true;
    return false;
}

void ovl_native_call_protocol(CPUState* cpu, const OverlayCandidate& c, uint32_t address) {
    PsxNearFrame fr{};
    protocol_begin(cpu, c, address, &fr);
    c.native(cpu);
    protocol_end(&fr);
}

int ovl_dispatch_seg(CPUState* cpu, uint32_t address, int* reason) {
    const uint32_t p = ovl_phys(address);
    const uint32_t segment = address & 0xE0000000u;
    const uint32_t page = p / 4096;
    const bool kernel = ovl_in_kernel_window(address);
    if (p < 0x800000u && g_ovl.modtext_takeouts[page] > 31 && !kernel && p < g_overlay_region_floor &&
        page_clean(address)) {
        *reason = kMissModifiedTextBackoff;
        return 0;
    }
    if (ovl_tier_held()) {
        ovl_tier_block_dispatch();
        *reason = kMissNativeOff;
        return 0;
    }
    if (unsupported_segment(address)) {
        *reason = kMissOutsideWindow;
        return 0;
    }
    if (psx_mod_function_entry_has_hook(address)) {
        *reason = kMissNativeOff;
        return 0;
    }
    const bool in_window = ovl_lazy_window(address) != 0;
    if (in_window && ovl_lazy_miss_hit(address)) {
        *reason = kMissCached;
        return 0;
    }
    bool stale = false, region_loaded = false;
    for (;;) {
        const int32_t ci = exact_search(segment, p, &stale);
        if (ci >= 0) return admit(cpu, ci, address, reason);
        if (region_loaded || !g_overlay_loader_active || !in_window) break;
        const uint64_t span = g_debug_hooks.host_span_begin();
        const int loaded = ovl_region_load(segment, p);
        g_debug_hooks.host_span_end(6, span, int(p));
        if (!loaded) break;
        region_loaded = true;
        if (!kernel && p < g_overlay_region_floor && page_clean(address)) ovl_lazy_note_load(address);
    }
    if (in_window) {
        ovl_lazy_miss_store(address);
        *reason = stale ? kMissStaleBytes : kMissNoUnit;
        return 0;
    }
    const bool load_bound = page <= kOverlayPages - 1 && !kernel && p < g_overlay_region_floor &&
                            ovl_page_modified_text(page) &&
                            g_ovl.modtext_page_loads[page] >= ovl_modtext_load_limit() && g_overlay_loader_active &&
                            ovl_lazy_entry_exact(address);
    *reason = load_bound ? kMissModifiedTextLoadBound : kMissOutsideWindow;
    return 0;
}

void ovl_count_miss(uint32_t address, int reason) {
    uint64_t* table = ovl_in_kernel_window(address) ? g_ovl.miss_kernel : g_ovl.miss_outside;
    if (reason >= 0 && reason < kMissReasonCount) ++table[reason];
}

int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
    if (!g_overlay_loader_active) return 0;
    mod_runtime_on_loader_dispatch(pc);
    int reason = kMissNoUnit;
    uint32_t snapshot[34];
    const bool logging = overlay_fp_enabled() && overlay_loader_is_candidate(pc);
    if (logging) overlay_regs_snap(snapshot, cpu);
    const int ran = ovl_dispatch_seg(cpu, pc, &reason);
    mod_runtime_loader_dispatch_end();
    ovl_probe_note(pc, ran ? -1 : reason);
    if (ran && logging) overlay_fp_log(pc, snapshot, cpu, 1);
    if (!ran) ovl_count_miss(pc, reason);
    if ((pc >> 29) != 4) ++(ran ? g_ovl.segment_native : g_ovl.segment_alias_interp);
    return ran;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
    if (!g_overlay_loader_active || !g_ovl.native_exec || unsupported_segment(target)) return 0;
    if (!exact_known(target & 0xE0000000u, ovl_phys(target)) && !ovl_lazy_entry_exact(target)) return 0;
    // The call's target ends the interpreted caller's block: an interrupt due is taken there, before
    // the callee's first instruction, as where the callee is interpreted.
    if (dirty_ram_pump_boundary(cpu, target, 1)) return 1;
    cpu->pc = 0;
    uint32_t snapshot[34];
    const bool logging = overlay_fp_enabled() != 0;
    if (logging) {
        overlay_regs_snap(snapshot, cpu);
        insn_freeze_note_dispatch(target);
    }
    const bool defer = unit_defer_setting() != 0;
    if (defer) ++g_call_unit_depth;
    int reason = kMissNoUnit;
    const int ran = ovl_dispatch_seg(cpu, target, &reason);
    if (defer) --g_call_unit_depth;
    ovl_probe_note(target, ran ? -1 : reason);
    const bool kseg0 = (target >> 29) == 4;
    if (ran) {
        if (!kseg0) ++g_ovl.segment_native;
        if (logging) overlay_fp_log(target, snapshot, cpu, 1);
        return 1;
    }
    ovl_count_miss(target, reason);
    if (!kseg0) ++g_ovl.segment_alias_interp;
    return 0;
}

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint64_t lo = ovl_phys(address), hi = lo + size;
    for (int32_t d = 0; d < g_ovl.active_depth; ++d) {
        OverlayCandidate& c = g_ovl.cand[g_ovl.active_stack[d]];
        if (c.state == 2) continue;
        bool overlaps = false;
        for (int r = 0; r < c.range_count && !overlaps; ++r)
            overlaps = lo < uint64_t(c.range_start[r]) + c.range_len[r] && c.range_start[r] < hi;
        if (!overlaps) continue;
        if (c.state == 0) --g_ovl.validated;
        c.state = 2;
        ++g_ovl.self_mod_count;
        g_ovl.last_write_addr = address;
        g_ovl.last_write_size = size;
        g_ovl.last_write_pc = g_debug_last_store_pc;
        ovl_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
    }
}

void ovl_near_memo_forget() {
    if (++g_ovl.near_memo_epoch == 0) {
        for (auto& m : g_ovl.near_memo) m.entry = 0;
        g_ovl.near_memo_epoch = 1;
    }
}

// ---- services shards call ----

namespace {

// Whether admit would take every candidate of the entry once it validates, read without changing
// anything: the verdicts it caches are already made and no candidate touches a device.
// decide: the verdicts not yet made are made first, as admit would make them.
bool near_admissible(uint32_t segment, uint32_t phys, bool decide) {
    uint32_t s = ovl_hash_slot(phys, kOverlayIdxSlots - 1);
    for (uint32_t probes = 0; probes < kOverlayIdxSlots; ++probes, s = (s + 1) & (kOverlayIdxSlots - 1)) {
        if (g_ovl.idx[s].entry == 0) return false;
        if (g_ovl.idx[s].entry != phys) continue;
        for (int32_t ci = g_ovl.idx[s].head; ci >= 0; ci = g_ovl.cand[ci].next_same_entry) {
            OverlayCandidate& c = g_ovl.cand[ci];
            if (c.segment != segment || c.state == 2) continue;
            if (decide && !c.device_touch) make_verdicts(c);
            if (c.device_touch || c.kernel_verdict != 1 || c.static_verdict != 1) return false;
        }
        return true;
    }
    return false;
}

// The candidate near_call runs at the KSEG0 entry, or -1. The last answer stands while no candidate
// was added and no verdict changed (the epoch), the candidate is still validated at the current
// code-write generation (a self-write blacklists it, a watched page's change or a restore moves
// that generation away), which is also when every earlier candidate of the chain still fails.
__attribute__((always_inline)) inline int32_t near_candidate(uint32_t p, bool decide) {
    auto& m = g_ovl.near_memo[(p / 4) & (kOverlayNearMemoSlots - 1)];
    if (m.entry == p && m.epoch == g_ovl.near_memo_epoch) {
        const OverlayCandidate& c = g_ovl.cand[m.cand];
        if (c.state == 0 && c.checked_gen == g_ovl.lazy_watched_code_gen) {
            ++g_ovl.gen_fastpath;
            return m.cand;
        }
    }
    if (!near_admissible(0x80000000u, p, decide)) return -1;
    // A candidate that fails to validate stays as the search left it: the whole call's search
    // finds it so again and counts nothing more.
    bool stale = false;
    const int32_t ci = exact_search(0x80000000u, p, &stale);
    if (ci >= 0 && g_ovl.cand[ci].checked_gen == g_ovl.lazy_watched_code_gen) {
        m.entry = p;
        m.epoch = g_ovl.near_memo_epoch;
        m.cand = ci;
    }
    return ci;
}

// The candidate the loader would run at a KSEG0 entry of native code, or -1, with the checks that
// leave nothing for the dispatcher to do there but run it. Changes nothing but the counts the search
// makes, which the dispatcher would make alike.
__attribute__((always_inline)) inline int32_t entry_pick(uint32_t target, bool decide) {
    const uint32_t p = ovl_phys(target);
    const uint32_t page = p / 4096;
    if ((target >> 29) != 4 || (target & 3) || p < 0x10000u || p >= 0x800000u) return -1;
    if (!g_overlay_loader_active || g_ovl.diff_mode || g_ovl.in_shadow || !g_ovl.native_exec || g_ovl.native_block_n ||
        ovl_tier_held() || overlay_fp_enabled() || g_mod_runtime_hooks.on_dispatch ||
        !dirty_ram_native_entry_plain(target))
        return -1;
    if (g_ovl.modtext_takeouts[page] > 31 && p < g_overlay_region_floor && page_clean(target)) return -1;
    if (ovl_lazy_window(target) && ovl_lazy_miss_hit(target)) return -1;
    return near_candidate(p, decide);
}

// The candidate a guest call from shard code to a KSEG0 entry of native code runs, or -1: where the
// bundled kernel's call loop would only hand the call to the dispatcher, which would only hand it to
// the loader, and the loader would run that candidate. Changes nothing but the counts the search
// makes, which the whole call would make alike.
__attribute__((always_inline)) inline int32_t near_pick(uint32_t target, uint32_t return_address) {
    if (target == return_address || !psx_bios_active || psx_bios_active != psx_bios_bundled()) return -1;
    return entry_pick(target, false);
}

// The steps of those three that do something here, in their order (the candidate's validation
// made by near_pick, the counters, the active stack, the trace's mark, the pump a long interpreted
// stretch owes), without the rest: before the callee ...
__attribute__((always_inline)) inline void near_begin(CPUState* cpu, int32_t ci, uint32_t target,
                                                      uint32_t return_address, PsxNearFrame* fr) {
    fr->target = target;
    fr->return_address = return_address;
    ++g_psx_dispatch_depth;
    dirty_ram_native_entry_begin(cpu, target);
    fr->saved_active = g_dirty_interp_active;
    fr->saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    mod_runtime_on_loader_dispatch(target);
    native_begin(ci, target, fr);
    protocol_begin(cpu, g_ovl.cand[ci], target, fr);
}

// ... and after it. Answers 0 when the callee reported an entry of its own: the whole call then
// runs it again and interprets the entry.
__attribute__((always_inline)) inline int near_end(CPUState* cpu, const PsxNearFrame* fr) {
    const uint32_t target = fr->target, return_address = fr->return_address;
    const int ran = native_end(cpu, target, fr);
    mod_runtime_loader_dispatch_end();
    if (!ran) {
        // A shard whose function reports an entry of its own: the whole call runs it again, then
        // notes and counts the miss and interprets the entry.
        g_dirty_interp_active = fr->saved_active;
        g_exec_phase = fr->saved_phase;
        --g_psx_dispatch_depth;
        return 0;
    }
    if (g_ovl.probe.addr) ovl_probe_note(target, -1);
    dirty_ram_native_entry_end(cpu);
    g_dirty_interp_active = fr->saved_active;
    g_exec_phase = fr->saved_phase;
    --g_psx_dispatch_depth;
    // The call loop goes on from where the callee left, as the whole call would.
    if (cpu->pc == return_address) {
        cpu->pc = 0;
    } else if (cpu->pc != 0) {
        psx_dispatch_call(cpu, cpu->pc, return_address);
    }
    return 1;
}

// 0, having changed nothing, when near_pick chooses no candidate.
int near_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
    const int32_t ci = near_pick(target, return_address);
    if (ci < 0) return 0;
    PsxNearFrame fr{};
    near_begin(cpu, ci, target, return_address, &fr);
    g_ovl.cand[ci].native(cpu);
    return near_end(cpu, &fr);
}

}  // namespace

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
    const uint32_t phase = g_exec_phase;
    g_exec_phase = 3;
    ++g_mixed_depth;
    if (!near_call(cpu, target, return_address)) psx_dispatch_call(cpu, target, return_address);
    --g_mixed_depth;
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

namespace {

// The checks both poll services share; true when the poll goes through.
bool poll_allowed(CPUState* cpu) {
    if (unit_irq_defer_setting() && g_call_unit_depth > 0) {
        ++g_ovl.ci_skip_unit;
        return false;
    }
    if (g_ovl.in_shadow) {
        ++g_ovl.irq_suppressed;
        return false;
    }
    if (g_ovl.irq_suppress) {
        if (g_ovl.irq_rate_limit == 0 || ++g_ovl.irq_calls % g_ovl.irq_rate_limit != 0) {
            ++g_ovl.irq_suppressed;
            return false;
        }
    }
    const uint32_t pending = interrupts_get_i_stat() & interrupts_get_i_mask();
    if (g_ovl.irq_no_cdrom && pending == (1u << PSX_IRQ_CDROM)) {
        ++g_ovl.irq_suppressed;
        return false;
    }
    if (g_ovl.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        if (g_ovl.irq_last_check != kOverlayNever && now - g_ovl.irq_last_check < g_ovl.irq_budget) {
            ++g_ovl.irq_suppressed;
            return false;
        }
        g_ovl.irq_last_check = now;
    }
    if (pending == 0) {
        ++g_ovl.ci_skip_none;
        return false;
    }
    const uint32_t sr = cpu->cop0[COP0_SR];
    if ((sr & 1) == 0 || (sr & 0x400) == 0) {
        ++g_ovl.ci_skip_sr;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++g_ovl.ci_skip_deliv;
        return false;
    }
    ++g_ovl.ci_entered;
    return true;
}

// The CD-ROM line held back for the duration of a poll when deferral is on.
struct CdromDeferral {
    bool held = false;
    CdromDeferral() {
        if (g_ovl.irq_defer_cdrom && (interrupts_get_i_stat() & (1u << PSX_IRQ_CDROM))) {
            interrupts_hold_line(PSX_IRQ_CDROM, 1);
            held = true;
        }
    }
    ~CdromDeferral() {
        if (held) interrupts_hold_line(PSX_IRQ_CDROM, 0);
    }
};

bool inside_innermost(uint32_t pc) {
    if (g_ovl.active_depth <= 0) return false;
    const OverlayCandidate& c = g_ovl.cand[g_ovl.active_stack[g_ovl.active_depth - 1]];
    if ((pc & 0xE0000000u) != c.segment) return false;
    const uint32_t p = ovl_phys(pc);
    for (int r = 0; r < c.range_count; ++r)
        if (p >= c.range_start[r] && uint64_t(p) < uint64_t(c.range_start[r]) + c.range_len[r]) return true;
    return false;
}

}  // namespace

void overlay_ci_wrapper(CPUState* cpu) {
    if (!poll_allowed(cpu)) return;
    CdromDeferral deferral;
    psx_check_interrupts(cpu);
}

namespace {

PsxShardFast s_fast;
// The back-edges a loop whose poll is held back goes without the wait note.
constexpr uint32_t kHeldPollRest = 64;
// The counter a left-out poll adds to (the one poll_allowed would have counted).
uint64_t* s_fast_poll_counter = nullptr;
// The record a direct call hands its callee's entry (slot 81), null when the entry refreshes.
const PsxShardFast* s_near_record = nullptr;

// What the last refresh read: the clock, the end of the room, the next service, SR.
struct FastMark {
    uint64_t now, until, next;
    uint32_t sr;
};
FastMark s_fast_mark;
// The last refresh's record had room and let RAM be read and stored directly, as a GTE site's
// carry needs. A carry leaves room, so this stands until the next refresh.
uint32_t s_fast_gte_carry = 0;

// Cycles a shard keeps to itself reach the clock in one charge later; that is the same only
// while no device service falls in between and the clock takes them unscaled and plainly.
bool plain_clock() {
    return ((g_psx_gcs_recip_q16 ^ 0x10000u) | g_ls_replay_active | g_event_step_conservative | psx_in_device_service |
            g_psx_guest_time_frozen) == 0 &&
           !g_psx_cyc_local_acc;
}

uint32_t fast_room(uint64_t until, uint64_t now) { return uint32_t(std::min<uint64_t>(until - now, 0x40000000u)); }

// Answers fixed for the process once first asked. The record is refreshed after every call a shard
// makes into the runtime, so it reads them once instead of asking each time.
struct FastSettings {
    bool known = false;
    bool unit_irq_defer = false;
    bool load_timing_inline = false;
    bool console_loads_in_line = false;
    bool icache_model = false;
};
FastSettings s_fast_settings;

// The record's pointers are to the runtime's own tables, whose places never move: written once.
[[gnu::noinline, gnu::cold]] void fast_settings_first(FastSettings& f) {
    f.unit_irq_defer = unit_irq_defer_setting() != 0;
    f.load_timing_inline = psx_load_timing_inline_ok() != 0;
    f.console_loads_in_line = psx_console_ram_load_in_line() != 0;
    f.icache_model = psx_icache_enabled() != 0;
    s_fast.icache_tags = g_psx_icache_tv;
    s_fast.store_pages = g_code_guard_store_pages;
    s_fast.exec_pages = g_dirty_ram_exec_page_bitmap;
    s_fast.store_count = &g_guest_store_count;
    s_fast.plain_words = g_code_guard_plain_words;
    s_fast.console_bus = &g_psx_console_bus.load_end;
    f.known = true;
}

const FastSettings& fast_settings() {
    FastSettings& f = s_fast_settings;
    if (!f.known) [[unlikely]]
        fast_settings_first(f);
    return f;
}

// The record's rule for a RAM load's timing (PsxShardFast.load_timing).
uint32_t fast_load_timing(const FastSettings& settings) {
    if (source_gpu_runtime_active()) return 0;
    return settings.load_timing_inline ? 1 : settings.console_loads_in_line ? 2 : 0;
}

// The record's rule for a plain RAM store (PsxShardFast.store_timing): the runtime's own store
// functions add nothing to the issue cycle, the console bus's queue the store first, by a rule the
// shard repeats on the bus's times.
static_assert(offsetof(PsxConsoleBus, load_end) == 0 && offsetof(PsxConsoleBus, drained_at) == 8);
uint32_t fast_store_timing(const CPUState* cpu) {
    if (cpu->write_word == psx_console_store_word && cpu->write_half == psx_console_store_half &&
        cpu->write_byte == psx_console_store_byte)
        return 2;
    return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half && cpu->write_byte == psx_write_byte
               ? 1
               : 0;
}

// The last refresh's record where a refresh now would make the same but for the room: the clock
// took cycles short of the next service, which stands, and SR is as it was. A direct call's steps
// around its callee, and a GTE site's in RAM, change nothing else the record reads. Null otherwise.
// kStepped: after an LWC2's one step, which leaves the batch folded, the clock plain and short of
// the next service, so that those tests are answered; its caller found s_fast_gte_carry set.
template <bool kStepped = false>
const PsxShardFast* fast_carried(const CPUState* cpu) {
    const FastMark& m = s_fast_mark;
    const uint64_t now = kStepped ? psx_cycle_count : psx_cycle_count + g_psx_cyc_batch;
    // plain_clock() by the clock switches' reader bit: between two runtime steps none moved, mostly.
    if ((!kStepped && !s_fast.room) || psx_next_service_cycle != m.next || now < m.now ||
        (!kStepped && now >= m.next) || cpu->cop0[COP0_SR] != m.sr ||
        (!kStepped && !(g_psx_gcs_recip_q16 == 0x10000u && psx_clock_switches_usual())))
        return nullptr;
    s_fast.clock = now;
    s_fast.room = fast_room(m.until, now);
    return &s_fast;
}

// The counter poll_allowed would add to without doing anything else, or null when it would do more.
__attribute__((always_inline)) inline uint64_t* quiet_poll_counter(const CPUState* cpu, const FastSettings& settings) {
    // Each of the overlay's own holds is nearly always off: one test for all of them first.
    if ((g_ovl.irq_budget | uint32_t(g_ovl.irq_suppress) | uint32_t(g_ovl.in_shadow)) != 0 ||
        (settings.unit_irq_defer && g_call_unit_depth > 0)) {
        if (g_ovl.irq_budget || (g_ovl.irq_suppress && g_ovl.irq_rate_limit != 0)) return nullptr;
        if (settings.unit_irq_defer && g_call_unit_depth > 0) return &g_ovl.ci_skip_unit;
        return &g_ovl.irq_suppressed;
    }
    const uint32_t pending = interrupts_get_i_stat() & interrupts_get_i_mask();
    if (g_ovl.irq_no_cdrom && pending == (1u << PSX_IRQ_CDROM)) return &g_ovl.irq_suppressed;
    if (pending == 0) return &g_ovl.ci_skip_none;
    const uint32_t sr = cpu->cop0[COP0_SR];
    if ((sr & 1) == 0 || (sr & 0x400) == 0) return &g_ovl.ci_skip_sr;
    return nullptr;
}

}  // namespace

// The flags are combined with | rather than tested one by one: each is nearly always clear.
const PsxShardFast* overlay_shard_fast_refresh(CPUState* cpu) {
    const FastSettings& settings = fast_settings();
    PsxShardFast& f = s_fast;
    const uint32_t switches = g_psx_store_switches;
    f.ram = g_psx_ram;
    f.ram_mask = g_psx_ram_mask;
    f.direct = ((switches & kStoreSwitchesLoadsNoted) | g_ls_replay_active | uint32_t(g_ram_read_watch_active)) == 0;
    // Cycles a shard keeps to itself reach the clock in one charge later; that is the same only
    // while no device service falls in between and the clock takes them unscaled and plainly. The
    // cycle sampler's samples and the deadline's cap need no device service: the room runs past
    // them, and the next charge takes the samples passed as one, weighted by their count. The end
    // of the room is read only where there is one: a record without room is never carried.
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    const uint64_t next = psx_next_service_cycle;
    const bool plain = plain_clock();
    const uint32_t sr = cpu->cop0[COP0_SR];
    if (plain && now < next) {
        const uint64_t until = std::max(next, psx_cycles_eventless_until());
        f.room = fast_room(until, now);
        s_fast_mark = {now, until, next, sr};
    } else {
        f.room = 0;
        s_fast_mark = {now, next, next, sr};
    }
    // With slicing on a loop's back-edge always polls: that path meets the slicing gate. A service
    // due leaves no room but may leave the poll quiet: a wait loop's back-edge then makes its note,
    // whose flush makes the service first and whose poll goes on where the service raised something.
    const uint32_t slice = g_psx_precise_slice;
    s_fast_poll_counter = plain && !slice ? quiet_poll_counter(cpu, settings) : nullptr;
    f.poll_quiet = s_fast_poll_counter ? 1 : 0;
    f.load_timing = fast_load_timing(settings);
    f.dma_penalty = dma_cpu_read_penalty();
    const bool hooks = g_psx_cpu_step_boundary_callback || g_input_instruction_histogram_active;
    const bool model = settings.icache_model && g_psx_icache_active == 1;
    f.icache = hooks || g_ls_replay_active ? 0 : model ? 1 : 2;
    f.slice = slice;
    // A host store takes the bus's own path (it invalidates precision records on the way).
    f.store_plain = (switches & (kStoreSwitchesWatching | kStoreSwitchHostStore)) == 0 ? 1 : 0;
    f.clock = now;
    f.store_timing = fast_store_timing(cpu);
    s_fast_gte_carry = f.room && f.direct && f.store_plain ? 1 : 0;
    return &f;
}

OverlayNative overlay_near_enter(CPUState* cpu, uint32_t target, uint32_t return_address, PsxNearFrame* fr) {
    // The probe's notes do nothing while it watches no call; otherwise the whole call makes them.
    if (dirty_ram_xprobe_watch_count()) {
        overlay_dispatch_call_probed(cpu, target, return_address);
        return nullptr;
    }
    fr->probed_phase = g_exec_phase;
    g_exec_phase = 3;
    ++g_mixed_depth;
    const int32_t ci = near_pick(target, return_address);
    if (ci >= 0) {
        near_begin(cpu, ci, target, return_address, fr);
        s_near_record = fast_carried(cpu);
        return g_ovl.cand[ci].native;
    }
    psx_dispatch_call(cpu, target, return_address);
    --g_mixed_depth;
    g_exec_phase = fr->probed_phase;
    dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
    return nullptr;
}

const PsxShardFast* overlay_near_leave(CPUState* cpu, const PsxNearFrame* fr) {
    // A callee that met a bad entry left its record untaken.
    s_near_record = nullptr;
    const bool back = cpu->pc == fr->return_address;
    const uint64_t pumps = g_dirty_pump_count;
    const int ran = near_end(cpu, fr);
    if (!ran) psx_dispatch_call(cpu, fr->target, fr->return_address);
    --g_mixed_depth;
    g_exec_phase = fr->probed_phase;
    if (dirty_ram_xprobe_watch_count()) {
        dirty_ram_xprobe_call_note(cpu, fr->target, fr->return_address, 1);
        return nullptr;
    }
    // Only where nothing after the callee's code polled or ran guest code.
    return ran && back && pumps == g_dirty_pump_count && !g_ovl.irq_post_pump ? fast_carried(cpu) : nullptr;
}

OverlayNative overlay_hand_over(CPUState* cpu, uint32_t entry, uint32_t keep_cycles, PsxNearFrame* fr) {
    cpu->pc = entry;
    // The probe watches entries the dispatcher makes: it sees this one there.
    // A part the dispatcher never entered has its verdicts made here, as the dispatcher would.
    const int32_t ci = dirty_ram_xprobe_watch_count() ? -1 : entry_pick(entry, true);
    if (ci < 0) return nullptr;
    fr->target = entry;
    native_begin(ci, entry, fr);
    const OverlayCandidate& c = g_ovl.cand[ci];
    if (keep_cycles && c.owner < kOverlayMaxDlls && g_ovl.dll_flush[c.owner] == g_overlay_flush_pending_cycles) {
        fr->saved_flush = g_overlay_flush_pending_cycles;
        fr->call_phase = g_exec_phase;
        fr->spare[0] = 1;
        g_exec_phase = 2;
    } else {
        fr->spare[0] = 0;
        protocol_begin(cpu, c, entry, fr);
    }
    s_near_record = fast_carried(cpu);
    return g_ovl.cand[ci].native;
}

void overlay_handed_back(CPUState* cpu, const PsxNearFrame* fr) {
    s_near_record = nullptr;
    // Cycles kept stay held on: the part before returns, or turns its loop, with them.
    if (fr->spare[0])
        g_exec_phase = fr->call_phase;
    else
        protocol_end(fr);
    // Never a bad entry while the part before set the entry; should it be, the dispatcher goes on there.
    if (!native_unwind(fr->target, fr)) cpu->pc = fr->target;
}

const PsxShardFast* overlay_shard_gte_record(CPUState* cpu, uint32_t address) {
    // A GTE site's own steps charge the clock and touch the GTE; its memory word may be a device's,
    // whose access may move what the record reads. A watched load or store may do more.
    const uint32_t p = address & 0x1FFFFFFFu;
    const bool memory = address < 0xC0000000u && ((p & 0x1F800000u) == 0 || p - 0x1F800000u < 0x400u);
    return memory && s_fast_gte_carry ? fast_carried(cpu) : nullptr;
}

const PsxShardFast* overlay_shard_lwc2(CPUState* cpu, uint32_t address, uint32_t reg) {
    uint32_t word;
    if (psx_cyc_lwc2_in_step(cpu, address, &word)) {
        gte_write_data(cpu, reg, int(word));
        return s_fast_gte_carry ? fast_carried<true>(cpu) : nullptr;
    }
    psx_gte_stall(cpu);
    gte_write_data(cpu, reg, int(psx_cyc_lwc2_read(cpu, address)));
    return overlay_shard_gte_record(cpu, address);
}

void overlay_shard_polls_skipped(uint32_t count) {
    if (s_fast_poll_counter) *s_fast_poll_counter += count;
}

uint32_t overlay_shard_wait_note(CPUState* cpu, uint32_t resume_pc) {
    const uint64_t* counter = quiet_poll_counter(cpu, fast_settings());
    if (counter == &g_ovl.ci_skip_none) return psx_check_interrupts_wait_note(cpu, resume_pc);
    // Something came to deliver since the record was read: the back-edge's own poll.
    if (!counter) {
        overlay_ci_at_wrapper(cpu, resume_pc);
        return 0;
    }
    // A poll held back (masked, deferred or suppressed) only counts itself, which the shard did,
    // and the interpreter's poll notes nothing there: the loop goes without the note for as many
    // back-edges as the pass cools off for.
    return kHeldPollRest;
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
    if (!poll_allowed(cpu)) return;
    const bool quiet = resume_pc == cpu->gpr[31] || inside_innermost(resume_pc);
    CdromDeferral deferral;
    if (quiet) ++g_idle_note_suppress;
    psx_check_interrupts_at(cpu, resume_pc);
    if (quiet) --g_idle_note_suppress;
}

void overlay_cpu_charge(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
        n = uint32_t(t >> 16);
        if (n == 0) return;
    }
    if (g_psx_cyc_batch) {
        const uint32_t batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (n + batch >= n) {
            n += batch;
        } else {
            psx_cycle_count += batch;
            if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_deadline();
        }
    }
    if (n == 0) return;
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (psx_in_device_service) return;
    if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_deadline();
}

void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    ++g_ovl.bad_entry_count;
    g_native_bad_entry = 1;
    g_ovl.bad_entry_owner = owner;
    g_ovl.bad_entry_pc = pc;
}

// ---- switches ----

void overlay_loader_set_native_exec(int on) {
    if (ovl_tier_held()) {
        if (on) ovl_tier_count(&g_ovl.witness.blocked_flag_changes);
        return;
    }
    g_ovl.native_exec = on ? 1 : 0;
}

int overlay_loader_get_native_exec() { return g_ovl.native_exec; }

uint32_t overlay_loader_native_block_add(uint32_t address) {
    const uint32_t p = ovl_phys(address);
    if (ovl_native_blocked(p)) return g_ovl.native_block_n;
    if (g_ovl.native_block_n >= kOverlayNativeBlockCap) return 0xFFFFFFFFu;
    g_ovl.native_block[g_ovl.native_block_n++] = p;
    return g_ovl.native_block_n;
}

void overlay_loader_native_block_clear() {
    g_ovl.native_block_n = 0;
    g_ovl.native_block_hits = 0;
}

uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t max) {
    for (uint32_t i = 0; out && i < max && i < g_ovl.native_block_n; ++i) out[i] = g_ovl.native_block[i];
    return g_ovl.native_block_n;
}

uint64_t overlay_loader_native_block_hits() { return g_ovl.native_block_hits; }

int overlay_loader_set_irq_suppress(int on, uint32_t rate_limit) {
    g_ovl.irq_suppress = on ? 1 : 0;
    g_ovl.irq_rate_limit = rate_limit;
    g_ovl.irq_calls = 0;
    g_ovl.irq_suppressed = 0;
    return g_ovl.irq_suppress;
}

void overlay_loader_get_irq_suppress(int* on, uint32_t* rate_limit, uint64_t* suppressed) {
    if (on) *on = g_ovl.irq_suppress;
    if (rate_limit) *rate_limit = g_ovl.irq_rate_limit;
    if (suppressed) *suppressed = g_ovl.irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none_pending,
                                     uint64_t* status_register, uint64_t* no_delivery, uint64_t* entered) {
    if (unit) *unit = g_ovl.ci_skip_unit;
    if (suppressed) *suppressed = g_ovl.irq_suppressed;
    if (none_pending) *none_pending = g_ovl.ci_skip_none;
    if (status_register) *status_register = g_ovl.ci_skip_sr;
    if (no_delivery) *no_delivery = g_ovl.ci_skip_deliv;
    if (entered) *entered = g_ovl.ci_entered;
}

int32_t overlay_loader_call_unit_depth() { return g_call_unit_depth; }
int overlay_unit_defer_enabled() { return unit_defer_setting(); }

void overlay_loader_native_nesting(int32_t* depth, uint32_t* in_progress) {
    if (depth) *depth = g_ovl.active_depth;
    if (in_progress) *in_progress = g_ovl.native_inprogress;
}

void overlay_loader_set_native_nesting(int32_t depth, uint32_t in_progress) {
    if (depth >= 0 && depth <= kOverlayActiveStackCap) g_ovl.active_depth = depth;
    g_ovl.native_inprogress = in_progress;
}

uint32_t overlay_loader_native_inprogress() { return g_ovl.native_inprogress; }
uint32_t overlay_loader_get_inprogress() { return g_ovl.native_inprogress; }

void overlay_loader_get_miss_reasons(uint64_t outside[13], uint64_t kernel_window[13]) {
    for (int i = 0; i < kMissReasonCount; ++i) {
        if (outside) outside[i] = g_ovl.miss_outside[i];
        if (kernel_window) kernel_window[i] = g_ovl.miss_kernel[i];
    }
}

void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* misses) {
    uint64_t m = 0;
    for (uint64_t v : g_ovl.miss_kernel) m += v;
    if (native) *native = g_ovl.kernel_window_native;
    if (misses) *misses = m;
}

uint64_t overlay_loader_segment_native() { return g_ovl.segment_native; }
uint64_t overlay_loader_segment_alias_interp() { return g_ovl.segment_alias_interp; }

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
    if (owner) *owner = g_ovl.bad_entry_owner;
    if (pc) *pc = g_ovl.bad_entry_pc;
    if (count) *count = g_ovl.bad_entry_count;
}

// ---- the service table and the core's hooks ----

namespace {
// The function-entry trace as the debug layer has it when the shard calls, not at fill time.
void overlay_fntrace_record(CPUState* cpu, uint32_t fn) { g_debug_hooks.fntrace_record(cpu, fn); }
int overlay_store_lanes(uint32_t addr, uint32_t bus, uint32_t lanes) {
    return psx_write_word_lanes(addr, bus, lanes) ? 1 : 0;
}
}  // namespace

void ovl_fill_callbacks() {
    void** t = s_callbacks;
    t[0] = slot(overlay_dispatch_call_probed);
    t[1] = slot(overlay_ci_wrapper);
    t[2] = slot(overlay_ci_at_wrapper);
    t[3] = slot(overlay_cpu_charge);
    t[4] = slot(gte_execute);
    t[5] = slot(psx_syscall);
    t[6] = slot(psx_unknown_dispatch);
    t[7] = slot(overlay_shard_fast_refresh);
    t[8] = slot(psx_restore_state_escape);
    t[9] = &g_psx_call_bail;
    t[10] = &g_psx_bail_first;
    t[11] = &g_psx_bail_resolved;
    t[12] = slot(psx_ws_backdrop_x);
    t[13] = slot(psx_ws_x_margin);
    t[14] = slot(psx_ws_sprite_tag);
    t[15] = slot(psx_ws_backdrop_value);
    t[16] = slot(psx_native_bad_entry);
    t[17] = slot(psx_cyc_load_word_slow);
    t[18] = slot(psx_cyc_load_half_slow);
    t[19] = slot(psx_cyc_load_byte);
    t[20] = slot(psx_cyc_lwc2_read);
    t[21] = slot(psx_icache_fetch_fn);
    t[22] = slot(psx_muldiv_set);
    t[23] = slot(psx_muldiv_stall);
    t[24] = slot(psx_mult_latency_s);
    t[25] = slot(psx_mult_latency_u);
    t[26] = slot(psx_gte_stall);
    t[27] = slot(psx_gte_read);
    t[28] = slot(psx_slice_block_impl);
    t[29] = slot(gte_read_data);
    t[30] = slot(gte_read_ctrl);
    t[31] = slot(gte_write_data);
    t[32] = slot(gte_write_ctrl);
    t[33] = slot(psx_rfe_mark_escape);
    t[34] = slot(psx_ws_player_x_bound);
    t[35] = slot(gte_precision_store_word);
    t[36] = slot(psx_ws_depth_bound);
    t[37] = slot(psx_ws_plane_nx);
    t[38] = slot(psx_ws_xclip_bound);
    t[39] = slot(psx_ws_cull_keep_result);
    t[40] = slot(psx_ws_aspect_cone_result);
    t[41] = slot(psx_ws_angle_widen);
    t[42] = slot(psx_game_text_native_ok);
    t[43] = const_cast<PgxpHooksTable*>(&pgxp_hooks_table);
    t[44] = slot(psx_ws_screen_x_bound);
    t[45] = slot(psx_mod_function_entry);
    t[46] = &g_debug_last_store_pc;
    t[47] = slot(psx_ws_masked_reject);
    t[48] = slot(psx_ws_nclip_branch);
    t[49] = slot(psx_ws_cull_scale);
    t[50] = slot(gte_nclip_exact_sign);
    t[51] = slot(psx_mod_instruction);
    t[52] = slot(psx_mod_memory_address);
    t[53] = slot(psx_mod_immediate_select);
    t[54] = slot(psx_mod_try_function_replacement);
    t[55] = slot(psx_cpu_step_boundary_enabled);
    t[56] = slot(psx_cpu_step_boundary_fn);
    t[57] = slot(psx_game_break);
    t[58] = slot(source_gpu_runtime_latch_bltz);
    t[59] = slot(overlay_shard_polls_skipped);
    t[60] = slot(psx_vsync_query_hle_try);
    t[61] = slot(psx_draw_distance_clamp_limit);
    t[62] = slot(psx_datashard_enter);
    t[63] = slot(psx_datashard_ret);
    t[64] = slot(ls_at_leader);
    t[65] = slot(ls_func_enter);
    t[66] = slot(ls_func_exit);
    t[67] = slot(overlay_fntrace_record);
    t[68] = slot(gpu_ws_bg2d_begin_view_layer);
    t[69] = slot(gpu_ws_bg2d_end_view_layer);
    t[70] = slot(gpu_ws_tag_background_prim);
    t[71] = slot(gpu_ws_tag_black_reveal_rect);
    t[72] = slot(gpu_ws_tag_repeat_rect);
    t[73] = slot(psx_qo_note_sibling_ot_hint);
    t[74] = slot(overlay_store_lanes);
    t[75] = slot(psx_cyc_load_lanes_slow);
    t[76] = slot(overlay_shard_wait_note);
    t[77] = &g_debug_device_load_pc;
    t[78] = &g_debug_device_load_next;
    t[79] = slot(overlay_near_enter);
    t[80] = slot(overlay_near_leave);
    t[81] = &s_near_record;
    t[82] = slot(overlay_shard_gte_record);
    t[83] = slot(gte_execute_latency);
    t[84] = slot(overlay_hand_over);
    t[85] = slot(overlay_handed_back);
    t[86] = slot(overlay_shard_lwc2);
}

void** overlay_loader_callbacks() {
    ovl_fill_callbacks();
    return s_callbacks;
}

void ovl_install_hooks() {
    PsxOverlayHooks& h = g_overlay_hooks;
    h.dispatch = overlay_loader_dispatch;
    h.call_native = overlay_loader_call_native;
    h.is_candidate = overlay_loader_is_candidate;
    h.resident_crc_at = psx_overlay_resident_crc_at;
    h.note_code_write = overlay_loader_note_code_write;
    h.active_write_check = overlay_loader_active_write_check;
    h.resync_validation_after_restore = overlay_loader_resync_validation_after_restore;
    h.shadow_escape_fixup = overlay_loader_shadow_escape_fixup;
    h.shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail;
    h.shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup;
    h.shadow_diff_active = psx_overlay_shadow_diff_active;
    h.get_miss_reasons = overlay_loader_get_miss_reasons;
}
