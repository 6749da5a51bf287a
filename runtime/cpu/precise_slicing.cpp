// Precise interrupt slicing: runs guest code one instruction at a time so that an interrupt is
// taken at an exact instruction boundary, decides per block whether native code may run up to
// the next device event, and keeps the interpreter checkpoint that save states carry.
#include "psx/precise_slicing.h"

#include <algorithm>
#include <cstdio>

#include "platform/atomic_file.h"
#include "psx/bios.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "runtime/core/core_internal.h"
#include "runtime/cpu/ws_site_rules.h"

uint32_t g_psx_precise_slice = 0;
// These four words describe one delayed load and are saved, restored and discarded together.
QuietSwitch<uint32_t> s_ld_pend_armed{0};
uint32_t s_ld_pend_rt = 0, s_ld_pend_val = 0, s_ld_pend_age = 0;
uint64_t g_slice_fired = 0, g_slice_irq_taken = 0, g_slice_entry_deliverable = 0;
uint32_t g_slice_probe_pc = 0;
uint64_t g_slice_probe_deadline = 0, g_slice_probe_bound = 0, g_slice_probe_cycle = 0;
uint32_t g_slice_exit_pc = 0, g_slice_exit_reason = 0, g_slice_exit_iter = 0, g_slice_exit_want = 0,
         g_slice_exit_in_text = 0, g_slice_exit_dirty = 0, g_slice_exit_dispatchable = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0, g_slice_last_committed = 0,
         g_slice_last_istat = 0, g_slice_last_imask = 0, g_slice_last_sr = 0;
uint64_t g_sd_nd_in_exception = 0, g_sd_nd_cooldown = 0, g_sd_nd_taken = 0, g_sd_nd_declined_by_check = 0;
uint32_t g_sd_nd_first_inexc_pc = 0, g_sd_nd_first_cooldown_pc = 0, g_sd_nd_first_declined_pc = 0;
uint64_t g_source_cpu_facts_uncached = 0;
// reference_slicing() fills these two from the switches, and the reference runtime reads them
// through pointers.
uint32_t g_psx_slice_irq_handoff = 0, g_psx_slice_slot_take = 0;

namespace {
// Bounds one precise run, so control returns even if the guest never reaches a dispatchable
// address.
constexpr uint32_t kMaxIterations = 200000;

uint32_t s_checkpoint[5];  // active, pc, delay slot, target, taken
// Set only when a state is read. dirty_ram_checkpoint_enter leaves it alone, so a checkpoint taken
// during normal running is not resumed by the next precise run.
uint32_t s_checkpoint_resume = 0;

bool precise_always() {
    static const bool on = psx_switches().cpu.precise_always;
    return on;
}

uint64_t precise_margin() {
    static const uint64_t margin = psx_switches().cpu.precise_margin;
    return margin;
}

// The interrupt test after all batched cycles are folded in.
int deliverable(CPUState* cpu, bool count_refusals, uint32_t pc) {
    core_fold_pending_cycles();
    const uint32_t sr = cpu->cop0[COP0_SR];
    // Cause bits 8 and 9 are the software interrupts, already masked here by their enable bits in
    // SR.
    const uint32_t sw = cpu->cop0[COP0_CAUSE] & sr & 0x300u;
    if (sw == 0 && (g_core_i_stat & g_core_i_mask) == 0) return 0;
    // Bit 0 of SR enables interrupts globally and bit 10 enables the hardware line. A software
    // request needs only the global bit, since its own mask was applied above.
    if (!(sr & 1) || !(sw != 0 || (sr & (1u << 10)))) return 0;
    if (psx_get_in_exception()) {
        // The post-increment lets only the first refusal store its pc, while every one is counted.
        if (count_refusals && !g_sd_nd_in_exception++) g_sd_nd_first_inexc_pc = pc;
        return 0;
    }
    if (psx_interrupt_cooldown_active()) {
        if (count_refusals && !g_sd_nd_cooldown++) g_sd_nd_first_cooldown_pc = pc;
        return 0;
    }
    return 1;
}

uint32_t fetch(CPUState* cpu, uint32_t pc) {
    uint32_t w;
    // Under the reference runtime a cached word wins over memory, because the cache can still hold
    // an instruction that RAM no longer does.
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &w)) return w;
    // Main RAM and its mirrors are read directly, with the mask folding mirrors together:
    // 0x80010004 reads offset 0x10004. Other addresses go through the bus.
    if ((pc & 0x1F800000u) == 0 && pc < 0xC0000000u) {
        const uint8_t* p = g_psx_ram + (((pc & 0x1FFFFFFFu) & g_psx_ram_mask) & ~3u);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return cpu->read_word(pc & ~3u);
}

void put_word(uint8_t* p, uint32_t v) {
    for (int b = 0; b < 4; ++b) p[b] = uint8_t(v >> (8 * b));
}

uint32_t get_word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The reference profile's slicing settings, read at the first block it gates.
struct ReferenceSlicing {
    bool phase;
    uint32_t mode;
};
// The initializer runs once and also publishes the handoff and slot settings, so switches changed
// later have no effect here. A negative slice_irq_handoff means it follows the deadline phase
// switch.
const ReferenceSlicing& reference_slicing() {
    static const ReferenceSlicing settings = [] {
        const PsxSwitches::Cpu& c = psx_switches().cpu;
        g_psx_slice_irq_handoff =
            c.slice_irq_handoff < 0 ? (c.slice_gpu_deadline_phase ? 1u : 0u) : uint32_t(c.slice_irq_handoff);
        g_psx_slice_slot_take = c.slice_slot_take ? 1 : 0;
        return ReferenceSlicing{c.slice_gpu_deadline_phase, c.slice_bound};
    }();
    return settings;
}

// Opcodes 32 to 38 are the CPU loads from LB to LWR, and 50 is LWC2.
bool is_load(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op >= 32 && op <= 38) || op == 50;
}
bool is_muldiv(uint32_t w) { return (w >> 26) == 0 && (w & 0x3F) >= 0x18 && (w & 0x3F) <= 0x1B; }
bool is_gte_command(uint32_t w) { return (w >> 26) == 0x12 && (w & (1u << 25)); }
// Matches MFC2 and CFC2, the moves out of the GTE. A move to register 0 is left out because its
// result is discarded.
bool reads_gte(uint32_t w) {
    const uint32_t rs = (w >> 21) & 0x1F, rt = (w >> 16) & 0x1F;
    return (w >> 26) == 0x12 && (rs == 0 || rs == 2) && rt != 0;
}

// Pending unit time, then each instruction's cost, each load's, each GTE command's latency and 37
// for each multiply or divide.
uint64_t detailed_bound(CPUState* cpu, uint32_t block_pc, uint32_t count, uint64_t pending, uint64_t per_insn,
                        uint64_t per_load) {
    // For 4 instructions with one load, no pending time, 8 per instruction and 240 per load, the
    // bound is 32 + 240 = 272.
    uint64_t b = pending + per_insn * count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = fetch(cpu, block_pc + 4 * i);
        if (is_load(w)) b += per_load;
        if (is_gte_command(w)) b += psx_gte_cmd_latency(w);
        if (is_muldiv(w)) b += 37;
    }
    return b;
}

// Instruction-cache refills of a block: 7 for each of its lines the cache does not hold.
uint64_t refill_bound(uint32_t block_pc, uint32_t count) {
    // Addresses from 0xA0000000 up and blocks over 1024 instructions are not looked up in the
    // cache; each instruction is charged a full refill.
    if (block_pc > 0x9FFFFFFFu || count > 1024) {
        ++g_source_cpu_facts_uncached;
        return 7ull * count;
    }
    uint64_t b = 0;
    uint32_t word;
    const uint32_t end = block_pc + 4 * count;
    // Starts at the 16-byte line holding the first instruction. A block of 4 at 0x80010008 ends at
    // 0x80010018 and touches two lines, so it costs at most 14.
    for (uint32_t line = block_pc & ~15u; line < end; line += 16)
        if (!psx_icache_cached_word(line, &word)) b += 7;
    return b;
}

// The block's bound under the reference profile; 0xFFFFFFFF and force set when it must run
// precisely whatever the deadline.
uint64_t reference_bound(CPUState* cpu, uint32_t block_pc, uint32_t count, uint64_t deadline, bool halted,
                         bool* force) {
    const uint32_t mode = reference_slicing().mode;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t pending = (cpu->gte_busy_until > now ? cpu->gte_busy_until - now : 0) +
                             (cpu->muldiv_busy_until > now ? cpu->muldiv_busy_until - now : 0);
    const bool cu2 = cpu->cop0[COP0_SR] & (1u << 30);
    // 0x80000 instructions fill 2 MB, so a block is large when it is longer than that or runs past
    // the first 2 MB of physical memory.
    const bool large = count > 0x80000 || (block_pc & 0x1FFFFFFFu) + 4ull * count > 0x200000;
    // SR bit 30 makes the GTE usable. Only then can a GTE read in the block force precise
    // execution, and the scan stops at the first one found.
    if (cu2) {
        for (uint32_t i = 0; i < count && i < 0x80000 && !*force; ++i)
            if (reads_gte(fetch(cpu, block_pc + 4 * i))) *force = true;
        if ((mode == 0 || mode == 1 || mode == 3) && large) *force = true;
    }
    // This mode adds no cycle estimate: only the margin, a forced run or the caller's other
    // conditions can send the block to the interpreter.
    if (mode == 3) return 0;
    if (mode == 2)
        return detailed_bound(cpu, block_pc, count, pending, 1, halted ? 240 : 40) + refill_bound(block_pc, count);
    const bool light = mode == 1 && !halted;
    const uint64_t per_load = light ? 40 : 240, worst = light ? 128 : 328;
    const uint64_t quick = pending + uint64_t(count) * worst;
    // The flat estimate avoids fetching the block. Ten instructions in the light case with nothing
    // pending give 1280, which is returned at once for a deadline of 2000; for a deadline of 1000
    // the block is walked instead.
    if (quick < deadline) return quick;
    if (large) return 0xFFFFFFFFull;
    return detailed_bound(cpu, block_pc, count, pending, 8, per_load);
}
}  // namespace

int psx_precise_slice_init_from_env() {
    g_psx_precise_slice = psx_switches().cpu.precise_slice ? 1 : 0;
    return int(g_psx_precise_slice);
}

// Hands out addresses rather than values, so the runtime sees the settings change after it is
// connected.
void psx_precise_slice_connect_reference_runtime() {
    SourceGpuRuntimeLinks& l = g_source_gpu_links;
    l.slice_irq_handoff = &g_psx_slice_irq_handoff;
    l.slice_slot_take = &g_psx_slice_slot_take;
    l.precise_mode = &g_precise_mode;
    l.irq_before_public = psx_precise_irq_before_public;
    l.bltz_taken = dirty_ram_bltz_taken;
}

// Refusals are counted only outside precise mode, so the per-instruction tests of a precise run do
// not swell the counters.
int precise_irq_deliverable(CPUState* cpu) { return deliverable(cpu, !g_precise_mode, cpu->pc); }

int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc) {
    if (!deliverable(cpu, false, pc)) return 0;
    if (!psx_irq_opcode_eligible(pc)) return 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // An address in the BIOS ROM is accepted only if it is dispatchable.
    if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && !psx_is_dispatchable(pc)) return 0;
    return 1;
}

// Interprets from cpu->pc and leaves cpu->pc at the place where execution must continue. The three
// mode globals are set for the run and put back at the end, and the return value is the
// g_dirty_interp_active seen on entry. Interrupts are tested before each instruction, so one is
// taken between instructions and never inside a block.
uint32_t psx_run_precise(CPUState* cpu) {
    const uint32_t saved_mode = g_precise_mode, saved_phase = g_exec_phase, saved_active = g_dirty_interp_active;
    g_precise_mode = g_exec_phase = g_dirty_interp_active = 1;
    uint32_t pc = cpu->pc;
    g_slice_last_first_pc = pc;
    g_slice_last_first_insn = fetch(cpu, pc);
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
    g_slice_exit_in_text = g_slice_exit_dirty = g_slice_exit_dispatchable = 0;
    g_unsupported_seen = 0;

    if (s_checkpoint_resume) {
        // Copied out first, because leaving the checkpoint clears the array and the resume flag.
        const uint32_t slot = s_checkpoint[2], target = s_checkpoint[3], taken = s_checkpoint[4];
        dirty_ram_checkpoint_leave();
        // A state saved in a delay slot finishes that slot with its branch outcome before the loop
        // begins. Without this the branch would be lost and execution would run straight on from
        // the slot.
        if (slot) {
            const int r = exec_delay_slot(cpu, pc, target, taken);
            pc = r ? cpu->pc : (taken ? target : pc + 4);
        }
    }

    uint32_t reason = PSX_SLICE_EXIT_ITERATIONS, iter = 0;
    for (; iter < kMaxIterations; ++iter) {
        bool delivered = false;
        if (deliverable(cpu, false, pc)) {
            cpu->pc = pc;
            g_slice_last_committed = pc;
            g_slice_last_istat = g_core_i_stat;
            g_slice_last_imask = g_core_i_mask;
            g_slice_last_sr = cpu->cop0[COP0_SR];
            const uint32_t saved_pc = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
            // Delivery sees this instruction as the point to return to; both globals are restored
            // afterwards so an outer user keeps its own values.
            g_dirty_safe_resume_pc = pc;
            g_cosim_dirty_pump_site = 7;
            psx_check_interrupts(cpu);
            g_dirty_safe_resume_pc = saved_pc;
            g_cosim_dirty_pump_site = saved_site;
            // A zero pc after the check names no place to go, so execution continues at the
            // instruction that was about to run.
            if (cpu->pc == 0) {
                cpu->pc = pc;
                ++g_async_rfe_fire_count;
            }
            pc = cpu->pc;
            ++g_slice_irq_taken;
            delivered = true;
        }
        const uint32_t word = fetch(cpu, pc);
        uint32_t next = pc + 4;
        // Cleared so that a nonzero value afterwards shows the instruction set a new pc; otherwise
        // execution goes on at next.
        cpu->pc = 0;
        const int r = exec_one_fetched_context(cpu, pc, word, &next, 0, 0, 0);
        ++g_dirty_ram_insns_run;
        // Leaves before pc advances, so the exit pc is the unsupported instruction itself. The
        // break skips the loop's own increment, hence the explicit one here and at the other
        // exits.
        if (g_unsupported_seen) {
            reason = PSX_SLICE_EXIT_UNSUPPORTED;
            ++iter;
            break;
        }
        uint32_t npc = (r && cpu->pc) ? cpu->pc : next;
        // Unlike the unsupported exit, this one moves pc forward first, so the finished
        // instruction is not run twice.
        if (g_psx_call_bail) {
            pc = npc;
            reason = PSX_SLICE_EXIT_BAIL;
            ++iter;
            break;
        }
        pc = npc;
        // Control goes back to native code only after an instruction with a nonzero result or an
        // interrupt, not whenever straight-line code passes a dispatchable address. A pending
        // delayed load also keeps the loop going, so that it is settled here first.
        if (cpu->ld_pend_reg == 0 && (r || delivered) && psx_is_dispatchable(pc)) {
            reason = PSX_SLICE_EXIT_DISPATCHABLE;
            ++iter;
            break;
        }
    }

    cpu->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_dispatchable = cpu->ld_pend_reg == 0 ? uint32_t(psx_is_dispatchable(pc)) : 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(pc) ? 1 : 0;
    g_debug_hooks.publish_note(9, pc, g_slice_last_first_pc);
    g_precise_mode = saved_mode;
    g_exec_phase = saved_phase;
    g_dirty_interp_active = saved_active;
    return saved_active;
}

// Returns 1 when the block was already handled by the interpreter, with cpu->pc at the
// continuation, and 0 when native code may run it. Inside a precise run or an exception it
// declines, which keeps precise runs from nesting.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t count, uint32_t force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    uint64_t deadline, want;
    const SourceGpuRuntimeLinks& links = g_source_gpu_links;
    const bool halted = source_gpu_runtime_active() && links.dma_cpu_source_halted && links.dma_cpu_source_halted();
    if (source_gpu_runtime_active()) {
        const ReferenceSlicing& r = reference_slicing();
        core_fold_pending_cycles();
        // Cycles are folded and devices brought up to date before the deadlines are read, so both
        // distances are measured from the present cycle.
        psx_devices_service_to_now();
        const uint64_t gpu =
            r.phase ? source_gpu_runtime_cycles_to_slice_deadline() : source_gpu_runtime_cycles_to_event();
        deadline = std::min<uint64_t>(cycles_to_next_event(), gpu);
        bool forced = force != 0;
        // Blocks outside the first 2 MB of physical memory skip the detailed bound: 0x80010000
        // gives 0 here, while 0xBFC00000 gives 0x1FC00000.
        if (forced || (block_pc & 0x1FE00000u))
            want = uint64_t(count) + precise_margin();
        else
            want = std::min<uint64_t>(reference_bound(cpu, block_pc, count, deadline, halted, &forced), 0xFFFFFFFFull) +
                   precise_margin();
        // reference_bound may have set forced through its pointer, so the flag is tested again
        // after the call.
        if (forced || halted) force = 1;
    } else {
        deadline = cycles_to_next_event();
        want = uint64_t(count) + precise_margin();
    }
    const bool overflow = want > 0xFFFFFFFFull;
    const uint64_t bound = overflow ? 0xFFFFFFFFull : want;
    // Recorded for every gate decision that gets this far, including those that let native code
    // run.
    g_slice_probe_pc = block_pc;
    g_slice_probe_deadline = deadline;
    g_slice_probe_bound = bound;
    g_slice_probe_cycle = psx_get_cycle_count();
    const int irq = precise_irq_deliverable(cpu);
    // Equality counts as too close. Without the reference runtime, 100 instructions and a margin
    // of 0 run precisely when the deadline is 100 and natively when it is 101, if nothing else
    // asks for precision.
    if (force || irq || precise_always() || overflow || bound >= deadline) {
        cpu->pc = block_pc;
        ++g_slice_fired;
        if (irq) ++g_slice_entry_deliverable;
        g_slice_last_block = block_pc;
        psx_run_precise(cpu);
        return 1;
    }
    return 0;
}

// Flags are reduced to 0 or 1, the only values dirty_ram_checkpoint_validate accepts.
void dirty_ram_checkpoint_enter(uint32_t pc, uint32_t delay_slot, uint32_t target, uint32_t taken) {
    s_checkpoint[0] = 1;
    s_checkpoint[1] = pc;
    s_checkpoint[2] = delay_slot ? 1 : 0;
    s_checkpoint[3] = target;
    s_checkpoint[4] = taken ? 1 : 0;
}

void dirty_ram_checkpoint_leave() {
    for (uint32_t& w : s_checkpoint) w = 0;
    // A resume read from a state has nothing left to resume once the checkpoint is gone.
    s_checkpoint_resume = 0;
}

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_checkpoint[0] ? s_checkpoint[1] : pc; }

// Writes nine little-endian words: five for the checkpoint and four for the delayed load, which
// are zero under the reference runtime. A null cursor writes nothing, but the armed flag is still
// returned.
uint32_t dirty_ram_checkpoint_write(uint8_t** cursor) {
    const bool reference = source_gpu_runtime_active() != 0;
    const uint32_t words[9] = {s_checkpoint[0],
                               s_checkpoint[1],
                               s_checkpoint[2],
                               s_checkpoint[3],
                               s_checkpoint[4],
                               reference ? 0 : s_ld_pend_rt,
                               reference ? 0 : s_ld_pend_val,
                               reference ? 0 : s_ld_pend_age,
                               reference ? 0u : uint32_t(s_ld_pend_armed)};
    if (cursor && *cursor) {
        for (int i = 0; i < 9; ++i) put_word(*cursor + 4 * i, words[i]);
        *cursor += kDirtyRamCheckpointBytes;
    }
    return words[8];
}

// Checks a section without changing any state. Both addresses must be word aligned, and an
// inactive checkpoint must be all zero. Under the reference runtime the load words must be zero;
// otherwise the register must be at most 31, and a set age requires an armed load.
int dirty_ram_checkpoint_validate(const uint8_t* section, uint32_t length) {
    if (!section || length != kDirtyRamCheckpointBytes) return 0;
    uint32_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = get_word(section + 4 * i);
    if (w[0] > 1 || w[2] > 1 || w[4] > 1) return 0;
    if ((w[1] & 3) || (w[3] & 3)) return 0;
    if (!w[0] && (w[1] || w[2] || w[3] || w[4])) return 0;
    if (source_gpu_runtime_active()) return (w[5] | w[6] | w[7] | w[8]) == 0 ? 1 : 0;
    if (w[5] > 31 || w[7] > 1 || w[8] > 1) return 0;
    if (w[7] && !w[8]) return 0;
    return 1;
}

int dirty_ram_checkpoint_read(const uint8_t* section, uint32_t length) {
    // Validation comes first, so a rejected section leaves the current checkpoint and delayed load
    // untouched.
    if (!dirty_ram_checkpoint_validate(section, length)) return 0;
    uint32_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = get_word(section + 4 * i);
    // Under the reference runtime these four words are zero in a valid section, and the existing
    // delayed load is left as it is.
    if (!source_gpu_runtime_active()) {
        s_ld_pend_rt = w[5];
        s_ld_pend_val = w[6];
        s_ld_pend_age = w[7];
        s_ld_pend_armed = w[8];
    }
    for (int i = 0; i < 5; ++i) s_checkpoint[i] = w[i];
    // Only an active checkpoint asks for a resume; the next psx_run_precise consumes it.
    s_checkpoint_resume = w[0];
    return 1;
}

uint32_t dirty_ram_checkpoint_resume_pending() { return s_checkpoint_resume; }

// The caller must have loaded cpu->pc already, since the run starts there and not at the
// checkpoint's stored pc.
uint32_t dirty_ram_checkpoint_resume(CPUState* cpu) {
    if (!s_checkpoint_resume) return 0;
    return psx_run_precise(cpu);
}

// The order is register, value, age, armed, and dirty_ram_ld_delay_restore reads it back the same
// way.
void dirty_ram_ld_delay_save(uint32_t record[4]) {
    if (!record) return;
    record[0] = s_ld_pend_rt;
    record[1] = s_ld_pend_val;
    record[2] = s_ld_pend_age;
    record[3] = s_ld_pend_armed;
}

void dirty_ram_ld_delay_restore(const uint32_t record[4]) {
    if (!record) return;
    s_ld_pend_rt = record[0];
    s_ld_pend_val = record[1];
    s_ld_pend_age = record[2];
    s_ld_pend_armed = record[3];
}

void dirty_ram_ld_delay_discard() { s_ld_pend_armed = s_ld_pend_rt = s_ld_pend_val = s_ld_pend_age = 0; }

void psx_slice_diag_write(const char* directory) {
    if (!directory) return;
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/slice-diag.json", directory);
    // A path that does not fit is abandoned, because a truncated one would name a different file.
    if (n < 0 || size_t(n) >= sizeof path) return;
    char text[2048];
    std::snprintf(text, sizeof text,
                  "{\n  \"schema\": \"psx-slice-diag-v2\",\n"
                  "  \"scope\": \"composed counters; legacy phase/deadline histograms not collected\",\n"
                  "  \"precise_slice_enabled\": %u,\n  \"slices_fired\": %llu,\n  \"slice_irqs\": %llu,\n"
                  "  \"interpreted_instructions\": %llu,\n"
                  "  \"last_gate\": {\"pc\": %u, \"deadline\": %llu, \"bound\": %llu, \"cycle\": %llu},\n"
                  "  \"last_exit\": {\"pc\": %u, \"reason\": %u, \"iterations\": %u},\n"
                  "  \"block_facts_cache\": {\"hits\": 0, \"fills\": 0, \"uncached\": %llu}\n}\n",
                  g_psx_precise_slice, (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                  (unsigned long long)g_dirty_ram_insns_run, g_slice_probe_pc,
                  (unsigned long long)g_slice_probe_deadline, (unsigned long long)g_slice_probe_bound,
                  (unsigned long long)g_slice_probe_cycle, g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
                  (unsigned long long)g_source_cpu_facts_uncached);
    psx::atomic_write_file(path, text, nullptr);
}
