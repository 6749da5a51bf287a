// The guest code dispatcher: native shard first, then admission to the interpreter, the
// interpretation loop with its poll points, the instruction guard and the recursion guard.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx/bios.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "mods/function_hooks.h"
#include "platform/log.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/quiet_switches.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/traps.h"
#include "runtime/core/quiet_poll.h"

uint32_t g_dirty_interp_chain_target = 0;
uint64_t g_psx_bail_first = 0, g_psx_bail_resolved = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint32_t g_nl_exit_code = 0;
LastUnsupported g_dirty_ram_last_unsupported;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_window_dispatches = 0,
         g_dirty_ram_native_handoffs = 0, g_dirty_ram_guard_yields = 0, g_dirty_pump_count = 0,
         g_dirty_pump_max_gap_insns = 0, g_async_rfe_fire_count = 0, g_sentinel_reach_dirty = 0,
         g_sentinel_reach_traps = 0, g_sentinel_reach_async = 0;
PcZeroLatch g_pczero;

namespace {
DirtyPcEntry s_pc_table[kDirtyPcTableSize];
int32_t s_rec_limit = 0;
bool s_rec_guard = false;
uint32_t s_span_lo = 0, s_span_hi = 0;
uint8_t s_span_failure[32];
uint32_t s_interp_entry_poll = 0;
uint64_t s_last_dirty_irq_pump_insns = 0;
// A chain that made the block-boundary poll in place and then did not run on: that poll's answer,
// which the dispatcher takes for its own (-1: none waits).
int s_chain_boundary = -1;
constexpr uint32_t kSentinel = 0x80000048;
constexpr uint64_t kInstructionGuard = kDispatchInstructionGuard;

struct SiteRecord {
    struct {
        uint32_t frame, count;
        uint64_t cycle;
    } history[32];
    uint64_t closed;
    uint32_t cur_count;
    uint32_t cur_frame = 0xFFFFFFFF;
    uint32_t max_per_frame;
};
SiteRecord g_site_dd954, g_site_dd264, g_site_interp;

// Unchanged game text is meant for native code; without it the run stops at this refusal, and the
// player is told once what would let the game run.
void note_game_code_refused(uint32_t entry) {
    static bool told = false;
    if (told) return;
    told = true;
    platform::log_error(
        "the game's code at 0x%08X has no native code in this build, so it cannot run; set PSX_FORCE_INTERP=1 to run "
        "it in the interpreter",
        entry);
}

void site_note(SiteRecord& s) {
    uint32_t frame = uint32_t(debug_frame_count());
    if (s.cur_frame == frame) {
        ++s.cur_count;
        return;
    }
    if (s.cur_frame != 0xFFFFFFFF) {
        auto& h = s.history[s.closed & 31];
        h.frame = s.cur_frame;
        h.count = s.cur_count;
        h.cycle = psx_get_cycle_count();
        ++s.closed;
        if (s.cur_count > s.max_per_frame) s.max_per_frame = s.cur_count;
    }
    s.cur_frame = frame;
    s.cur_count = 1;
}

bool entry_poll_enabled() {
    static int cached = -1;
    if (cached < 0) cached = psx_switches().cpu.dirty_entry_poll;
    return cached;
}

inline bool is_ram_addr(uint32_t a) { return (a & 0x1F800000) == 0 && a < 0xC0000000; }
inline uint32_t ram_off(uint32_t a) { return (a & 0x1FFFFFFF) & g_psx_ram_mask; }
inline bool same_phys(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }

__attribute__((always_inline)) inline uint32_t fetch(CPUState* cpu, uint32_t pc) {
    uint32_t cached;
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &cached)) return cached;
    if (is_ram_addr(pc)) {
        uint32_t w;
        memcpy(&w, g_psx_ram + (ram_off(pc) & ~3u), 4);
        return w;
    }
    return cpu->read_word(pc & ~3u);
}

DirtyPcEntry* pc_table_probe(uint32_t phys) {
    uint32_t idx = (phys * 0x9E3779B1u) & (kDirtyPcTableSize - 1);
    for (uint32_t i = 0; i < 128; ++i) {
        DirtyPcEntry& e = s_pc_table[(idx + i) & (kDirtyPcTableSize - 1)];
        if (e.pc == phys) return &e;
        if (e.pc == 0) {
            e.pc = phys;
            const uint32_t g = ((idx + i) & (kDirtyPcTableSize - 1)) / kDirtyPcTableGroup;
            g_dirty_ram_pc_table_groups[g / 64] |= uint64_t(1) << (g % 64);
            return &e;
        }
    }
    return nullptr;
}

void mark_dispatch_bitmaps(uint32_t pc) {
    if (!is_ram_addr(pc)) return;
    uint32_t wi = (pc & 0x7FFFFF) >> 2;
    uint32_t bit = 1u << (wi & 31);
    g_dirty_ram_dispatch_pc_bitmap[wi >> 5] |= bit;
    int seg = pc < 0x80000000 ? 0 : pc < 0xA0000000 ? 1 : 2;
    g_dirty_ram_dispatch_seg_bitmap[seg][wi >> 5] |= bit;
    dirty_ram_forget_plain_word(wi);
}

// Where the last run stopped on the program's own way (the next instruction, a branch's or a
// return's destination), for the next entry to tell that it resumed that run. The loop that made a
// run is the one that enters next (a nested loop, a call's or a handler's, runs within a run), so
// whichever entry comes next uses the record up: a loop left by a longjmp leaves no stop behind
// for a later loop under the same exception nesting and dispatch depth.
struct ResumeRecord {
    int32_t nest, depth;
    uint32_t pc, ret;  // pc 0: none
};
ResumeRecord s_resume;
// Where native code or a host function a call ran left the run to go on, as the interpreter last
// noted it (0: none since the run's last straight stretch began).
uint32_t s_native_left_pc = 0;

bool resumes_run(uint32_t entry, uint32_t ret) {
    const int32_t nest = psx_exception_nest_depth(), depth = g_psx_dispatch_depth;
    const ResumeRecord& r = s_resume;
    const bool resumed = r.pc != 0 && r.pc == entry && r.ret == ret && r.nest == nest && r.depth == depth;
    s_resume.pc = 0;
    return resumed;
}

// flow: the PC the program's own way reached where the run stopped (0: an event, native code or a
// host function chose where it goes on). The loop's own end is no place to resume.
void note_run_stop(uint32_t flow, uint32_t pc, uint32_t ret) {
    s_resume = {psx_exception_nest_depth(), g_psx_dispatch_depth, flow != 0 && pc == flow && pc != ret ? pc : 0, ret};
}

// One poll with the interpreter's resume context set to (pc, site); the previous context is kept.
// A handler it ran that went on elsewhere than pc made that place an entry.
void poll_with_context(CPUState* cpu, uint32_t pc, uint32_t site) {
    if (!g_sd_watch_off) sd_watch("dirty_irq_before", cpu, pc, int(site));
    uint32_t saved_pc = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = site;
    const uint64_t delivered = g_irq_deliver_count;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    if (g_irq_deliver_count != delivered) dirty_ram_note_handler_went_on(cpu->pc, pc);
}

void exit_pump(CPUState* cpu) {
    uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap <= 4095) return;
    ++g_dirty_pump_count;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    uint32_t pc = cpu->pc;
    dirty_ram_ld_delay_flush(cpu);
    poll_with_context(cpu, pc, 6);
    if (cpu->pc == 0 && pc != 0) {
        cpu->pc = pc;
        ++g_async_rfe_fire_count;
    }
}

void fail_span(uint32_t reason, uint32_t pc, uint32_t start, uint32_t end, uint32_t ra, uint32_t detail,
               uint64_t insns) {
    uint32_t w[6] = {reason, pc, start, end, ra, detail};
    memcpy(s_span_failure, w, 24);
    memcpy(s_span_failure + 24, &insns, 8);
}
}  // namespace

DirtyPcEntry* g_dirty_ram_pc_table = s_pc_table;
uint64_t g_dirty_ram_pc_table_groups[kDirtyPcTableSize / kDirtyPcTableGroup / 64];

int32_t dirty_ram_recursion_limit() {
    if (s_rec_limit == 0) s_rec_limit = psx_switches().cpu.recursion_limit;
    return s_rec_limit;
}

int dirty_ram_recursion_guard_check() {
    if (!s_rec_guard && g_psx_dispatch_depth > dirty_ram_recursion_limit()) {
        s_rec_guard = true;
        psx_debug_fatal(
            "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the "
            "recursing PC)");
    }
    return s_rec_guard ? 1 : 0;
}

int dirty_ram_word_looks_decodable(uint32_t w) {
    uint32_t op = w >> 26;
    if (op == 0) {
        switch (w & 63) {
            case 0:
            case 2:
            case 3:
            case 4:
            case 6:
            case 7:
            case 8:
            case 9:
            case 12:
            case 13:
            case 16:
            case 17:
            case 18:
            case 19:
            case 24:
            case 25:
            case 26:
            case 27:
            case 32:
            case 33:
            case 34:
            case 35:
            case 36:
            case 37:
            case 38:
            case 39:
            case 42:
            case 43: return 1;
            default: return 0;
        }
    }
    if (op == 1) {
        uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    if ((op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 || op == 48 ||
        op == 50 || op == 56 || op == 58)
        return 1;
    return 0;
}

uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    traps_commit_delayed_load(cpu);
    uint32_t committed = 0;
    if (s_ld_pend_armed) {
        if (s_ld_pend_rt) cpu->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
        committed = s_ld_pend_rt;
        s_ld_pend_armed = s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = 0;
        cpu->gpr[0] = 0;
    }
    return committed;
}

int is_local_dirty_target(uint32_t addr) {
    if (addr >= 0xC0000000 || (addr & 0x1F800000)) return 0;
    return ram_off(addr) > 0xFFFF && dirty_ram_is_dirty(addr) ? 1 : 0;
}

void dirty_ram_irq_ambient_resync_after_restore() {
    s_interp_entry_poll = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

uint32_t dirty_ram_interp_is_active() { return g_dirty_interp_active; }
uint32_t psx_exec_phase() { return g_exec_phase; }

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_span_lo;
    if (hi) *hi = s_span_hi;
}
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    s_span_lo = lo;
    s_span_hi = hi;
}
void dirty_ram_span_last_failure(uint8_t* out) {
    if (out) memcpy(out, s_span_failure, sizeof s_span_failure);
}

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, uint32_t site) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    cpu->pc = pc;
    if (!psx_interrupts_checked_at_current_cycle(pc)) {
        dirty_ram_ld_delay_flush(cpu);
        poll_with_context(cpu, pc, site);
    }
    if (g_psx_call_bail) return 1;
    if (cpu->pc == 0) {
        ++g_async_rfe_fire_count;
        cpu->pc = pc;
    } else if (!same_phys(cpu->pc, pc)) {
        return 1;
    }
    cpu->pc = pc;
    if (site == 1) return (psx_defer_switch_pending() && !psx_get_in_exception()) ? 1 : 0;
    return 0;
}

namespace {
// The chain past a quiet poll that answered 0: the full poll (a wait loop's note, a service due, an
// interrupt to deliver), the dispatcher's counts and block-boundary poll made here, then its tests
// before it runs on at npc.
__attribute__((noinline)) int chain_full_poll(CPUState* cpu, uint32_t npc) {
    ++g_dirty_ram_insns_run;
    ++g_dirty_ram_blocks_run;
    const int left = dirty_ram_pump_boundary(cpu, npc, 1);
    if (!left && !(g_psx_mod_function_entry_hooks && psx_mod_function_entry_has_hook(npc)) && dirty_ram_is_dirty(npc) &&
        !(g_overlay_loader_active && g_overlay_hooks.is_candidate(npc)))
        return 2;
    --g_dirty_ram_insns_run;
    --g_dirty_ram_blocks_run;
    s_chain_boundary = left;
    return 0;
}

// The chain's counts once it is made.
[[gnu::always_inline]] inline int chain_made(CPUState* cpu, uint32_t npc) {
    ++g_dirty_ram_insns_run;
    ++g_dirty_ram_blocks_run;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    cpu->pc = npc;
    return 1;
}

// The chain's tests before its poll: false when it refuses.
[[gnu::always_inline]] inline bool chain_may(uint32_t npc, uint32_t ret, uint64_t insns_at_entry) {
    if (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending) return false;
    if (npc == 0 || npc == ret || !is_ram_addr(npc) || ram_off(npc) <= 0xFFFF) return false;
    const uint64_t n = g_dirty_ram_insns_run + 1 - insns_at_entry;
    if ((n & 4095) == 0 || n >= kInstructionGuard || !dirty_ram_is_dirty(npc)) return false;
    // Native code at the target is entered through the dispatcher; any other target of a title
    // with the code cache on chains here as it would without the cache.
    return !(g_overlay_loader_active && g_overlay_hooks.is_candidate(npc));
}

// dirty_ram_chain_in_place in every case.
__attribute__((noinline)) int chain_in_place_full(CPUState* cpu, uint32_t npc, uint32_t ret, uint64_t insns_at_entry) {
    if (!chain_may(npc, ret, insns_at_entry)) return 0;
    const int poll = psx_check_interrupts_quiet(cpu, npc, (cpu->ld_pend_reg | s_ld_pend_armed) == 0);
    if (poll == 0) return chain_full_poll(cpu, npc);
    // The poll's load-delay flush; a watched PC is reported as the dispatcher's poll reports it.
    if (poll == 1) {
        if (!g_sd_watch_off) sd_watch("dirty_irq_before", cpu, npc, 1);
        traps_commit_delayed_load(cpu);
        if (s_ld_pend_armed) dirty_ram_ld_delay_flush(cpu);
    }
    return chain_made(cpu, npc);
}
}  // namespace

namespace {
// The chain's switches (quiet_switches.h) as its quiet way needs them: no code cache, no watched
// PC, none of the dispatcher's own delayed loads, no RFE escape, and the quiet poll's own
// (quiet_clock, quiet_state, no state request, no match, no held lockstep record, the whole skip
// off).
bool chain_switches_quiet() {
    return !g_overlay_loader_active && g_sd_watch_off && !s_ld_pend_armed && !g_rfe_escape_pending &&
           irq::quiet_clock() && irq::quiet_state() && !g_psx_savestate_pending && !g_netplay_match_live &&
           g_ls_suppress_record == 0 && g_idle_skip_enabled == 0;
}

// The chain's tests before its poll where its switches stand quiet.
[[gnu::always_inline]] inline bool chain_may_settled(uint32_t npc, uint32_t ret, uint64_t insns_at_entry) {
    if (g_unsupported_seen | g_psx_call_bail) return false;
    if (npc == 0 || npc == ret || !is_ram_addr(npc) || ram_off(npc) <= 0xFFFF) return false;
    const uint64_t n = g_dirty_ram_insns_run + 1 - insns_at_entry;
    return (n & 4095) != 0 && n < kInstructionGuard && dirty_ram_is_dirty(npc);
}

// The chain past a quiet poll that wants a note its quiet way leaves out (the detector's or the
// RAM-wait pass's), its switches quiet: the poll goes on from the note as the full quiet poll would.
__attribute__((noinline)) int chain_noted(CPUState* cpu, uint32_t npc) {
    if (psx_check_interrupts_quiet_noted(cpu, npc, cpu->ld_pend_reg == 0) == 0) return chain_full_poll(cpu, npc);
    traps_commit_delayed_load(cpu);
    return chain_made(cpu, npc);
}

__attribute__((noinline)) int chain_switches_moved(CPUState* cpu, uint32_t npc, uint32_t ret, uint64_t insns_at_entry);
}  // namespace

// Mirrors the dispatcher's steps after a run that ended with a transfer (r != 0): the counts, the
// block-boundary poll at site 1, the return address, the target's admission, the debugger's turn
// and the guard. Any of them but the poll that would do more than count refuses, before anything is
// changed; a poll the quiet one cannot stand in for is made in full, and the tests after it.
// Nearly every block's end asks it: while no switch moved since the chain last found them quiet
// (and under the page rules alone or every game page) it is made without a call
// and without their tests, so that it saves no register; the other cases are made in full.
__attribute__((flatten)) int dirty_ram_chain_in_place(CPUState* cpu, uint32_t npc, uint32_t ret,
                                                      uint64_t insns_at_entry) {
    if (quiet_switches_moved(kQuietSwitchesChain) || uint8_t(g_dirty_ram_switch_rule) > 1) [[unlikely]]
        return chain_switches_moved(cpu, npc, ret, insns_at_entry);
    if (!chain_may_settled(npc, ret, insns_at_entry)) return 0;
    const int poll = psx_check_interrupts_quiet_settled(cpu, npc);
    if (poll < 0) return chain_noted(cpu, npc);
    if (poll == 0) return chain_full_poll(cpu, npc);
    if (poll == 1) traps_commit_delayed_load(cpu);
    return chain_made(cpu, npc);
}

namespace {
// A switch was written since the chain last found them quiet (or the rule asks for the full way): they are looked at again, and the quiet way taken where it may be.
__attribute__((noinline)) int chain_switches_moved(CPUState* cpu, uint32_t npc, uint32_t ret, uint64_t insns_at_entry) {
    const bool quiet = chain_switches_quiet();
    if (quiet) quiet_switches_seen_quiet(kQuietSwitchesChain);
    if (quiet && uint8_t(g_dirty_ram_switch_rule) <= 1) return dirty_ram_chain_in_place(cpu, npc, ret, insns_at_entry);
    return chain_in_place_full(cpu, npc, ret, insns_at_entry);
}
}  // namespace

void dirty_ram_chain_left_after_poll() {
    --g_dirty_ram_insns_run;
    --g_dirty_ram_blocks_run;
    s_chain_boundary = 0;
}

uint32_t dirty_ram_chain_repeats(CPUState* cpu, uint32_t npc, bool stores) {
    if (s_ld_pend_armed || (g_overlay_loader_active && g_overlay_hooks.is_candidate(npc))) return 0;
    return psx_check_interrupts_quiet_repeats(cpu, npc, stores);
}

void dirty_ram_chain_repeated(uint32_t n, uint64_t insns_at_last) {
    if (n == 0) return;
    psx_check_interrupts_quiet_repeated(n);
    g_dirty_ram_blocks_run += n;
    s_last_dirty_irq_pump_insns = insns_at_last;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next) {
    uint32_t phase = g_exec_phase;
    g_exec_phase = 3;
    cpu->pc = 0;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc) {
        g_nl_exit_code = 12;
        s_native_left_pc = cpu->pc;
        return 1;
    }
    g_nl_exit_code = 13;
    cpu->pc = ret;
    if (!psx_interrupts_checked_at_current_cycle(ret)) poll_with_context(cpu, ret, 5);
    if (cpu->pc == 0) cpu->pc = ret;
    if (!same_phys(cpu->pc, ret) || g_psx_call_bail) {
        s_native_left_pc = cpu->pc;
        return 1;
    }
    cpu->pc = 0;
    if (next) *next = ret;
    return 0;
}

int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before) {
    if (g_psx_call_bail) {
        if (cpu->pc == ret && cpu->gpr[29] == sp_before) {
            g_psx_call_bail = 0;
            cpu->pc = 0;
            ++g_psx_bail_resolved;
            return 0;
        }
        return 1;
    }
    if (cpu->gpr[29] == sp_before && cpu->gpr[31] == ret) return 0;
    g_psx_call_bail = 1;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp_before, cpu->gpr[31], cpu->gpr[29]);
    cpu->pc = cpu->gpr[31];
    return 1;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t entry, uint32_t ret) {
    dirty_ram_recursion_guard_check();
    g_debug_hooks.fntrace_maybe_mark_game_started(cpu, entry);
    mod_runtime_on_dispatch(entry);
    const uint32_t saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const uint32_t phys = entry & 0x1FFFFFFF;
    const uint32_t off = is_ram_addr(entry) ? ram_off(entry) : phys;
    bool site_pc = false;
    if (entry == 0x8001A954 || entry == 0x80046264) {
        site_note(entry == 0x8001A954 ? g_site_dd954 : g_site_dd264);
        site_pc = true;
    }
    const bool span_entry = s_span_hi != 0 && phys >= s_span_lo && phys < s_span_hi && entry != kSentinel &&
                            (!site_pc || phys >= s_span_lo);
    const uint64_t insns_at_entry = g_dirty_ram_insns_run;
    DirtyPcEntry* te = nullptr;
    uint64_t n = 0;
    uint32_t pc = entry;
    int result = 1;
    bool entry_clean = false;  // admitted from a page that was not dirty
    // A run that goes on where the last one of this loop stopped is no entry the program makes.
    const bool resumed = resumes_run(entry, ret);
    uint32_t flow = 0;  // see note_run_stop

    // A plugin's entry hook or replacement may take the call over: the guest resumes at ra.
    if ((g_psx_mod_function_entry_hooks || g_psx_mod_function_replacements) && entry != kSentinel &&
        (psx_mod_function_entry(cpu, entry) || psx_mod_try_function_replacement(cpu, entry)))
        goto handled;

    if (!span_entry) {
        if (entry == kSentinel) {
            ++g_sentinel_reach_dirty;
            if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
            cpu->pc = 0;
            g_sentinel_reach_async = g_async_rfe_resume_pc;
            if (psx_get_in_exception()) {
                g_dirty_interp_active = saved_active;
                g_exec_phase = saved_phase;
                psx_exception_longjmp();
            }
            if (g_async_rfe_resume_pc) {
                cpu->pc = g_async_rfe_resume_pc;
                ++g_async_rfe_fire_count;
                goto handled;
            }
            goto zero_pc;
        }
        if (g_overlay_loader_active && g_overlay_hooks.dispatch(cpu, entry)) goto handled;
        entry_clean = !dirty_ram_is_dirty(entry);
        if (entry_clean) {
            uint32_t w = fetch(cpu, entry);
            bool accepted = (is_ram_addr(entry) && off < g_psx_ram_size &&
                             (off >= g_overlay_region_floor || (off >= 0x10000 && off < g_text_image_lo))) ||
                            psx_io_executable(entry);
            if (!accepted || w == 0xFFFFFFFF || w == 0xFFFFFFFD || !dirty_ram_word_looks_decodable(w)) {
                if (!accepted && is_ram_addr(entry) && off >= g_text_image_lo && off < g_psx_ram_size)
                    note_game_code_refused(entry);
                g_dirty_interp_active = saved_active;
                g_exec_phase = saved_phase;
                return 0;
            }
            dirty_ram_mark_executable_range(off, 4);
        }
        if (off < 0x10000 || off >= g_overlay_region_floor || dirty_ram_is_dirty(entry)) ++g_dirty_window_dispatches;
        g_unsupported_seen = 0;
        if (is_ram_addr(entry)) {
            te = pc_table_probe(off);
            if (!resumed) mark_dispatch_bitmaps(entry);
            if (te) {
                ++te->dispatches;
                if (entry != g_dirty_interp_chain_target) {
                    ++te->fresh_entries;
                    te->resident_crc = g_overlay_hooks.resident_crc_at(off, &te->resident_flag);
                    te->caller_ra = cpu->gpr[31];
                }
            }
        }
    }
    g_unsupported_seen = 0;

    g_dirty_interp_chain_target = 0;
    if (entry_poll_enabled()) {
        bool poll = psx_interrupt_delivery_needed(cpu) || (psx_defer_switch_pending() && !psx_get_in_exception());
        if (!poll) poll = ((++s_interp_entry_poll) & 63) == 0;
        if (poll) {
            cpu->pc = entry;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            dirty_ram_ld_delay_flush(cpu);
            psx_check_interrupts_at(cpu, entry);
            if (cpu->pc == 0) cpu->pc = entry;
            if (!same_phys(cpu->pc, entry)) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = cpu->pc;
                goto handled;
            }
        }
    }

    {
        const bool one_block = span_entry || off <= 0xFFFF;
        bool page_clean = entry_clean;
        for (;;) {
            if (n >= kInstructionGuard) {
                g_dirty_ram_last_unsupported = {entry, cpu->gpr[31],   cpu->gpr[29],       n,
                                                pc,    fetch(cpu, pc), "instruction guard"};
                ++g_dirty_ram_guard_yields;
                ++g_dirty_ram_blocks_run;
                cpu->pc = pc;
                flow = pc;
                if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= 4096) {
                    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                    dirty_ram_ld_delay_flush(cpu);
                    poll_with_context(cpu, pc, 4);
                    if (cpu->pc == 0) {
                        cpu->pc = pc;
                        ++g_async_rfe_fire_count;
                    }
                }
                goto handled;
            }
            uint32_t word = fetch(cpu, pc);
            uint32_t next = pc + 4;
            s_native_left_pc = 0;
            int r = exec_run_straight(cpu, &pc, &word, &next, ret, page_clean, one_block, insns_at_entry, &n);
            // The answer of a boundary poll the run's chain made already, taken once.
            const int polled = s_chain_boundary;
            s_chain_boundary = -1;
            if (g_unsupported_seen) {
                if (n == 0) {
                    // The run cannot go on here: say why (the first few times).
                    static uint32_t s_refusals_told = 0;
                    if (s_refusals_told < 8) {
                        ++s_refusals_told;
                        platform::log_error("the interpreter refuses the word 0x%08X at PC=0x%08X (%s)",
                                            g_unsupported_insn, g_unsupported_pc, g_unsupported_reason);
                    }
                    result = 0;
                    goto out;
                }
                g_dirty_ram_last_unsupported = {
                    entry, cpu->gpr[31], cpu->gpr[29], n, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason};
                ++g_dirty_ram_unsupported_midblock;
                cpu->pc = 0;
                goto zero_pc;
            }
            ++g_dirty_ram_insns_run;
            n = g_dirty_ram_insns_run - insns_at_entry;
            bool redirected = false;  // an interrupt the MTC0 let through moved the PC
            if ((word >> 26) == 0x10 && ((word >> 21) & 31) == 4 &&
                (((word >> 11) & 31) == COP0_SR || ((word >> 11) & 31) == COP0_CAUSE)) {
                uint32_t sr = cpu->cop0[COP0_SR];
                if ((sr & cpu->cop0[COP0_CAUSE] & 0x300) && (sr & 1)) {
                    uint32_t np = r ? cpu->pc : next;
                    if (!np) np = pc + 4;
                    cpu->pc = np;
                    dirty_ram_ld_delay_flush(cpu);
                    poll_with_context(cpu, np, 1);
                    if (cpu->pc == 0) cpu->pc = np;
                    if (!same_phys(cpu->pc, np)) {
                        r = 1;
                        redirected = true;
                    } else if (!r) {
                        next = np;
                    }
                }
            }
            if (r) {
                ++g_dirty_ram_blocks_run;
                flow = redirected || cpu->pc == s_native_left_pc ? 0 : cpu->pc;
                int left = polled;
                if (left < 0) {
                    if (g_psx_call_bail) goto handled;
                    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
                    if (cpu->pc == 0) goto zero_pc;
                    left = dirty_ram_pump_boundary(cpu, cpu->pc, 1);
                }
                if (left) goto handled;
                if (cpu->pc == 0) goto zero_pc;
                if (one_block || (ret && cpu->pc == ret)) goto handled;
                const uint32_t npc = cpu->pc;
                // A hooked function is entered through the dispatch, which runs its hooks.
                if (g_psx_mod_function_entry_hooks && psx_mod_function_entry_has_hook(npc)) goto handled;
                if (!is_ram_addr(npc) || ram_off(npc) <= 0xFFFF || !dirty_ram_is_dirty(npc)) goto handled;
                if (g_overlay_loader_active && g_overlay_hooks.is_candidate(npc) &&
                    g_overlay_hooks.dispatch(cpu, npc)) {
                    ++g_dirty_ram_native_handoffs;
                    flow = 0;
                    goto handled;
                }
                if ((n & 4095) == 0) {
                    g_debug_hooks.poll();
                    g_debug_hooks.wait_if_paused();
                }
                page_clean = false;
                pc = npc;
                continue;
            }
            const uint32_t npc = next;
            flow = npc;
            if (ret && npc == ret) {
                cpu->pc = npc;
                dirty_ram_pump_boundary(cpu, npc, 2);
                goto handled;
            }
            if (!s_ld_pend_armed && (npc & 0x1FFFFFFF) < 0x10000 && psx_kernel_patch_range_ends_at(npc & 0x1FFFFFFF) &&
                psx_kernel_bless_dispatchable(npc & 0x1FFFFFFF)) {
                cpu->pc = npc;
                ++g_dirty_ram_native_handoffs;
                goto handled;
            }
            if (((npc >> 12) != (pc >> 12) || page_clean) && !dirty_ram_is_dirty(npc)) {
                cpu->pc = npc;
                g_debug_hooks.publish_note(10, npc, entry);
                dirty_ram_pump_boundary(cpu, npc, 3);
                goto handled;
            }
            if ((npc >> 12) != (pc >> 12)) page_clean = false;
            pc = npc;
        }
    }

zero_pc:
    ++g_pczero.count;
    if (!g_pczero.latched) {
        g_pczero = {g_pczero.count,        1, entry, cpu->gpr[31], psx_get_in_exception(), g_async_rfe_resume_pc,
                    g_dirty_safe_resume_pc};
    }
handled:
    if (te) te->insns += g_dirty_ram_insns_run - insns_at_entry;
    g_dirty_interp_chain_target = cpu->pc;
    exit_pump(cpu);
    note_run_stop(flow, cpu->pc, ret);
    result = 1;
out:
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return result;
}

int dirty_ram_native_entry_plain(uint32_t entry) {
    return s_span_hi == 0 && entry != kSentinel && entry != 0x8001A954 && entry != 0x80046264 &&
           (g_psx_mod_function_entry_hooks | g_psx_mod_function_replacements) == 0;
}

void dirty_ram_native_entry_begin(CPUState* cpu, uint32_t entry) {
    dirty_ram_recursion_guard_check();
    g_debug_hooks.fntrace_maybe_mark_game_started(cpu, entry);
    mod_runtime_on_dispatch(entry);
}

void dirty_ram_native_entry_end(CPUState* cpu) {
    g_dirty_interp_chain_target = cpu->pc;
    exit_pump(cpu);
}

void dirty_ram_note_call_target(uint32_t target) { mark_dispatch_bitmaps(target); }

void dirty_ram_note_native_left(uint32_t pc) { s_native_left_pc = pc; }

void dirty_ram_note_handler_went_on(uint32_t pc, uint32_t resume) {
    if (pc != 0 && !same_phys(pc, resume)) mark_dispatch_bitmaps(pc);
}

namespace {
__attribute__((format(printf, 4, 5))) void append(char* buf, uint32_t size, uint32_t* len, const char* fmt, ...) {
    if (*len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, size - *len, fmt, ap);
    va_end(ap);
    if (n > 0) *len = *len + uint32_t(n) < size ? *len + uint32_t(n) : size - 1;
}

// Appends one site member; history stops early when fewer than 96 bytes remain.
void site_json(const char* name, const SiteRecord& s, char* buf, uint32_t size, uint32_t* len) {
    append(buf, size, len, "\"%s\":{\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
           s.max_per_frame, s.cur_frame, s.cur_count);
    const uint64_t shown = s.closed < 32 ? s.closed : 32;
    for (uint64_t i = 0; i < shown; ++i) {
        if (size - *len < 96) break;
        const auto& h = s.history[(s.closed - shown + i) & 31];
        append(buf, size, len, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count,
               static_cast<unsigned long long>(h.cycle));
    }
    append(buf, size, len, "]},\n");
}
}  // namespace

int dirty_ram_re954_json(char* buf, uint32_t size) {
    if (!buf || size == 0) return 0;
    uint32_t len = 0;
    buf[0] = '\0';
    site_json("reentry_interp_8001A954", g_site_interp, buf, size, &len);
    site_json("dispatch_8001A954", g_site_dd954, buf, size, &len);
    site_json("dispatch_80046264", g_site_dd264, buf, size, &len);
    return int(len);
}

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t budget) {
    memset(s_span_failure, 0, sizeof s_span_failure);
    uint32_t ps = start & 0x1FFFFFFF, pe = end & 0x1FFFFFFF;
    if (!cpu || (start & 3) || (end & 3) || s_span_hi != 0 || ps > pe || (start ^ end) > 0x1FFFFFFF) {
        fail_span(6, start, start, end, cpu ? cpu->gpr[31] : 0, 0, 0);
        return 0;
    }
    s_span_lo = ps;
    s_span_hi = pe;
    cpu->pc = start;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    uint32_t pc = start, ret = cpu->gpr[31];
    uint32_t reason = 0, detail = 0;
    for (;;) {
        if (pc == end) break;
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        uint32_t pp = pc & 0x1FFFFFFF;
        if (pp >= ps && pp < pe) {
            if (g_dirty_ram_insns_run - insns0 > budget) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(cpu, pc, end)) {
                reason = 5;
                break;
            }
            pc = cpu->pc;
            ret = cpu->gpr[31];
            continue;
        }
        uint32_t call_site = ret - 8, cp = call_site & 0x1FFFFFFF, rp = ret & 0x1FFFFFFF;
        bool ok = cp >= ps && cp < pe && ((rp >= ps && rp < pe) || ret == end);
        if (ok) {
            uint32_t w = cpu->read_word(call_site);
            ok = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9);
        }
        if (!ok) {
            reason = 2;
            break;
        }
        cpu->pc = 0;
        psx_dispatch_call(cpu, pc, ret);
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (cpu->pc && cpu->pc != ret) {
            reason = 7;
            detail = cpu->pc;
            break;
        }
        pc = ret;
    }
    s_span_lo = s_span_hi = 0;
    if (reason) {
        fail_span(reason, pc, start, end, cpu->gpr[31], detail, g_dirty_ram_insns_run - insns0);
        return 0;
    }
    cpu->pc = end;
    return 1;
}
