// The RAM-code interpreter: one R3000A instruction at a time on CPUState, with load and branch
// delay slots, load-latency credits, address errors and call-outs to native code.
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "mods/function_hooks.h"
#include "psx/bios.h"
#include "psx/callret_watch.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/mmio.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/exceptions.h"
#include "psx/func_override.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mips_decode.h"
#include "psx/mod_immediate.h"
#include "psx/overlay_hooks.h"
#include "psx/pgxp.h"
#include "psx/precise_slicing.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/state_hooks.h"
#include "psx/traps.h"
#include "psx/widescreen_sites.h"
#include "runtime/cpu/ws_site_rules.h"

Cop0Slot cop0_slot;
uint32_t g_unsupported_seen = 0, g_unsupported_pc = 0, g_unsupported_insn = 0;
const char* g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts = 0;

// Forcing the steps into their runners is where the interpreter's speed comes from, and where
// clang with the fuzz build's instrumentation spends most of its time; there they are only inline.
#ifdef KESTRIVEL_FUZZ_BUILD
#define KESTRIVEL_HOT
#else
#define KESTRIVEL_HOT __attribute__((always_inline))
#endif

namespace {
using mips_decode::branch_target;
using mips_decode::fn_of;
using mips_decode::jump_target;
using mips_decode::op_of;
using mips_decode::rd_of;
using mips_decode::rs_of;
using mips_decode::rt_of;
using mips_decode::simm;

bool in_span(uint32_t pc) {
    uint32_t lo, hi;
    dirty_ram_span_get(&lo, &hi);
    uint32_t p = pc & 0x1FFFFFFF;
    return hi != 0 && p >= lo && p < hi;
}

KESTRIVEL_HOT inline void commit_delayed_load(CPUState* cpu) { traps_commit_delayed_load(cpu); }

// A delayed load's value waits in ld_pend while its register keeps the old value for the delay
// slot; an older load still pending for another register reaches it first.
KESTRIVEL_HOT inline void pend_load(CPUState* cpu, uint32_t rt, uint32_t old, uint32_t loaded) {
    if (cpu->ld_pend_reg && cpu->ld_pend_reg != rt) commit_delayed_load(cpu);
    cpu->gpr[rt] = old;
    cpu->ld_pend_reg = rt;
    cpu->ld_pend_value = loaded;
    cpu->ld_pend_age = 0;
}

// A link an instruction writes wins over a load still pending for its register.
KESTRIVEL_HOT inline void write_link(CPUState* cpu, uint32_t reg, uint32_t value) {
    cpu->gpr[reg] = value;
    cpu->gpr[0] = 0;
    if (cpu->ld_pend_reg == reg) {
        cpu->ld_pend_reg = 0;
        cpu->ld_pend_age = 0;
    }
}

int refuse(uint32_t pc, uint32_t word, const char* reason) {
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = word;
    g_unsupported_reason = reason;
    return 1;
}

// How deep branches in delay slots are nested (past a few the chain is refused: nothing but a loop
// of jumps with no other instruction makes one), and the innermost such branch's PC.
int s_slot_depth = 0;
uint32_t s_slot_branch_pc = 0;
constexpr int kSlotDepthMax = 8;

// Exception entry for the instruction `word` at pc: ExcCode `code`. CAUSE bits 28-29 take the
// word's bits 26-27 whatever the exception, as the console's do: the coprocessor number of a
// coprocessor instruction, and for a SH 1, for a SW 3.
int raise_exception(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t word) {
    traps_commit_delayed_load(cpu);
    uint32_t* c0 = cpu->cop0;
    c0[COP0_EPC] = pc;
    c0[COP0_CAUSE] = (c0[COP0_CAUSE] & 0x4FFFFF83u) | (code << 2) | (((word >> 26) & 3) << 28);
    // In a branch delay slot the exception belongs to the branch, as on the hardware.
    // The slot of a branch that was itself in a delay slot follows that branch, not pc - 4.
    if (cop0_slot.active && cop0_slot.slot_pc == pc) {
        c0[COP0_EPC] = s_slot_depth ? s_slot_branch_pc : pc - 4;
        c0[COP0_CAUSE] |= 0x80000000u;
    }
    c0[COP0_SR] = (c0[COP0_SR] & ~0x3Fu) | ((c0[COP0_SR] << 2) & 0x3F);
    cpu->pc = (c0[COP0_SR] & 0x400000) ? 0xBFC00180 : 0x80000080;
    return 1;
}

int address_error(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr, uint32_t code) {
    cpu->cop0[COP0_BADVADDR] = addr;
    return raise_exception(cpu, pc, code, word);
}

// The breakpoint unit has a break enabled (DCIC's debug enable and its program counter or data
// address enable): only then does every instruction take the general step, which checks
// instructions, loads and stores against it. Set when the guest writes DCIC.
bool s_break_armed = false;

bool break_enabled(uint32_t dcic) { return (dcic & 0x00800000u) && (dcic & 0x03000000u); }

// DCIC as the guest writes it: bits 6-11 and 16-22 read 0.
void dcic_write(CPUState* cpu, uint32_t value) {
    cpu->cop0[COP0_DCIC] = value & 0xFF80F03Fu;
    s_break_armed = break_enabled(value);
}

// A break noted in DCIC (status bits `noted`); with its trap enable the debug exception is raised
// at the instruction, to 0x80000040 (0xBFC00140 with BEV), and the instruction does not run (1).
int debug_break(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t dcic, uint32_t noted) {
    uint32_t* c0 = cpu->cop0;
    c0[COP0_DCIC] = dcic | 1u | noted;
    if (!(dcic & 0x80000000u)) return 0;
    raise_exception(cpu, pc, 9, word);
    cpu->pc = (c0[COP0_SR] & 0x400000) ? 0xBFC00140 : 0x80000040;
    return 1;
}

// The instruction at pc against BPC and BPCM. Either of DCIC's kernel and user enables lets the
// unit break in any mode: the console breaks in kernel mode with the user enable alone.
__attribute__((noinline)) int pc_break(CPUState* cpu, uint32_t pc, uint32_t word) {
    const uint32_t dcic = cpu->cop0[COP0_DCIC];
    if (!(dcic & 0x01000000u) || !(dcic & 0x60000000u)) return 0;
    if ((pc ^ cpu->cop0[COP0_BPC]) & cpu->cop0[COP0_BPCM]) return 0;
    return debug_break(cpu, pc, word, dcic, 0x2u);
}

// A load (write false) or store at addr against BDA and BDAM; a break stops the access.
__attribute__((noinline)) int data_break(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr, bool write) {
    const uint32_t dcic = cpu->cop0[COP0_DCIC];
    if (!(dcic & 0x02000000u) || !(dcic & (write ? 0x08000000u : 0x04000000u)) || !(dcic & 0x60000000u)) return 0;
    if ((addr ^ cpu->cop0[COP0_BDA]) & cpu->cop0[COP0_BDAM]) return 0;
    return debug_break(cpu, pc, word, dcic, write ? 0x14u : 0xCu);
}
KESTRIVEL_HOT inline bool breaks(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr, bool write) {
    return s_break_armed && data_break(cpu, pc, word, addr, write);
}
// A store (opcode op) asks only when it does not fault on its alignment first.
KESTRIVEL_HOT inline bool store_breaks(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr, uint32_t op) {
    const uint32_t align = op == 41 ? 1 : op == 43 ? 3 : 0;
    return s_break_armed && (addr & align) == 0 && data_break(cpu, pc, word, addr, true);
}

// COPz, LWCz and SWCz: the coprocessor-unusable exception unless SR allows the coprocessor.
int coprocessor_unusable(CPUState* cpu, uint32_t pc, uint32_t word) { return raise_exception(cpu, pc, 11, word); }
// LWC0 and SWC0 need SR.CU0 even in kernel mode, where the COP0 operations do not.
bool usable(const CPUState* cpu, uint32_t word) {
    const uint32_t sr = cpu->cop0[COP0_SR], op = word >> 26;
    if (op == 48 || op == 56) return (sr >> 28) & 1;
    return mips_decode::coprocessor_usable(mips_decode::coprocessor_of(word), sr);
}

// How a step charges its cycles. The clock's in-line charge, which folds the batch and serves the
// devices where it must:
struct ClockCharge {
    static constexpr bool kBatchOnly = false;
    KESTRIVEL_HOT void charge(uint32_t n) { psx_cyc_charge_inline(n); }
};
// Inside a plain stretch, where the caller made sure that every charge of the step stays inside the
// open batch and that the batch's switches are those of its plain case: the in-line charge's
// addition, made to a copy of the batch that the stretch stores back once at its end (nothing a
// stretch step runs reads the clock).
struct BatchCharge {
    static constexpr bool kBatchOnly = true;
    uint32_t batch;
    // The batch's limit as the in-line charge works it out; no fold can happen inside a stretch, so
    // it holds for the whole stretch.
    uint32_t limit;
    uint32_t at_open;
    KESTRIVEL_HOT void charge(uint32_t n) { batch += n; }
    // What the in-line charges would have left in the clock.
    KESTRIVEL_HOT void close() const {
        if (batch != at_open) {
            g_psx_cyc_batch_limit = limit;
            g_psx_cyc_batch = batch;
        }
    }
};

// The step's own cycle, unless an earlier load's credit covers it. A lockstep replay charges
// nothing unless it replays the clock too (the native side of a shadow comparison).
template <class Clock>
KESTRIVEL_HOT inline void charge_issue(CPUState* cpu, Clock& ck) {
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    if (credit)
        --credit;
    else if (Clock::kBatchOnly || !g_ls_replay_active || psx_cycle_replay_running())
        ck.charge(1);
}

// The credit rotation after the step's own cycle: the last load's credit reaches its register.
KESTRIVEL_HOT inline void rotate_credits(CPUState* cpu) {
    uint8_t last = cpu->load_last_reg;
    cpu->load_credit[last] = uint8_t(cpu->load_last_credit);
    cpu->load_prev_reg = last;
    cpu->load_credit_reg = uint8_t(cpu->load_credit_reg | (last & 31));
    cpu->load_last_reg = 32;
}

template <class Clock>
KESTRIVEL_HOT inline void charge_step(CPUState* cpu, uint32_t word, Clock& ck) {
    charge_issue(cpu, ck);
    const uint8_t roles = mips_decode::roles_of(word);
    if (roles & mips_decode::kRoleRs) cpu->load_credit[rs_of(word)] = 0;
    if (roles & mips_decode::kRoleRt) cpu->load_credit[rt_of(word)] = 0;
    if (roles & mips_decode::kRoleRd) cpu->load_credit[rd_of(word)] = 0;
    if (roles & mips_decode::kRoleR31) cpu->load_credit[31] = 0;
    rotate_credits(cpu);
}

// How a main-RAM load of a word or halfword is timed, read once: untimed (the load delay off), in
// line by the runtime's own rule or by the console's, or on the bus path, which adds
// PSX_POLL_PROOF's charge.
enum RamLoadTiming { kUntimed, kInLine, kInLineConsole, kOnTheBus };
KESTRIVEL_HOT inline RamLoadTiming ram_load_timing() {
    static const RamLoadTiming t = !psx_load_delay_enabled() ? kUntimed
                                   : psx_load_timing_inline_ok() ? kInLine
                                   : psx_console_bus_enabled() && psx_switches().core.poll_proof <= 0 ? kInLineConsole
                                                                                                   : kOnTheBus;
    return t;
}

KESTRIVEL_HOT inline bool ram_inline() {
    const RamLoadTiming t = ram_load_timing();
    return t == kInLine || t == kInLineConsole;
}

// Under the console's timing a load waits for the write queue to drain: a block, whose charges are
// remembered, takes no load while the queue holds a write, and a stretch's load keeps its wait
// inside the batch.
KESTRIVEL_HOT inline bool console_queue_busy(uint32_t batch) {
    return ram_load_timing() == kInLineConsole && g_psx_console_bus.drained_at > psx_cycle_count + batch;
}
KESTRIVEL_HOT inline uint32_t console_queue_wait(uint32_t batch) {
    return ram_load_timing() == kInLineConsole ? psx_console_queue_wait(psx_cycle_count + batch) : 0;
}

// A byte load from main RAM timed in line: the normal profile's bus timing for it (no DMA wait,
// no poll-proof charge), charged where it would fold and service the same way, and charged before
// the read as there: a catch-up the charge runs may store into RAM.
KESTRIVEL_HOT inline bool byte_fast_path_normal(uint32_t addr) {
    return addr < 0xC0000000 && (addr & 0x1F800000) == 0 && !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording &&
           !g_ls_replay_active && g_dma_exec_depth == 0 && !g_ram_read_watch_active && !g_psx_cyc_local_acc &&
           g_psx_gcs_recip_q16 == 0x10000u && g_psx_cyc_bb_defer <= 0 && ram_inline();
}
KESTRIVEL_HOT inline bool byte_fast_path(uint32_t addr) {
    return byte_fast_path_normal(addr) && !source_gpu_runtime_active();
}

// A main-RAM load's charge as the bus path makes it: the issue cycle, the previous load's credit
// placed (a previous load into the same register still counts as a load), then 7 cycles after an
// instruction that was not a load and 5 after one that was.
// On the console's bus the load's issue cycle is its own (no earlier load's tail hides a bus
// access), the queue's drain comes first, and the load leaves a tail of two cycles for the
// independent instructions after it to hide.
template <class Clock>
KESTRIVEL_HOT inline void charge_fast_ram_load(CPUState* cpu, uint32_t rs, uint32_t rt, Clock& ck) {
    if (ram_load_timing() == kInLineConsole) {
        if (rs) cpu->load_credit[rs] = 0;
        psx_load_place_previous(cpu, rt);
        cpu->load_last_credit = kPsxConsoleRamTail;
        // The issue cycle and the access in one charge; the queue is looked at after the issue.
        uint32_t n = 1 + kPsxConsoleRamRead + kPsxConsoleRamTail;
        if (g_psx_console_bus.drained_at) {
            if constexpr (Clock::kBatchOnly)
                n += psx_console_queue_wait(psx_cycle_count + ck.batch + 1);
            else
                n += psx_console_queue_wait(psx_get_cycle_count() + 1);
        }
        ck.charge(n);
        cpu->load_last_reg = uint8_t(rt);
        return;
    }
    if (Clock::kBatchOnly)
        charge_issue(cpu, ck);
    else
        psx_load_issue_cycle(cpu);
    if (rs) cpu->load_credit[rs] = 0;
    psx_load_place_previous(cpu, rt);
    cpu->load_last_credit = 5;
    ck.charge(cpu->load_prev_reg == 32 ? 7 : 5);
    cpu->load_last_reg = uint8_t(rt);
}

KESTRIVEL_HOT inline bool ram_fast_path(uint32_t addr) {
    return addr < 0xC0000000 && (addr & 0x1F800000) == 0 && !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording &&
           ram_load_timing() != kOnTheBus;
}

// N bytes of guest RAM at p, in host order (the guest's).
template <size_t N>
KESTRIVEL_HOT inline auto ram_value(const uint8_t* p) {
    using T = std::conditional_t<N == 4, uint32_t, std::conditional_t<N == 2, uint16_t, uint8_t>>;
    T v;
    std::memcpy(&v, p, N);
    return v;
}

KESTRIVEL_HOT inline uint32_t ram_read(uint32_t addr, int width) {
    static_assert(std::endian::native == std::endian::little, "guest RAM is read in host order");
    const uint8_t* p = g_psx_ram + (addr & 0x1FFFFFFF & g_psx_ram_mask);
    if (width == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

uint32_t fetch_word(CPUState* cpu, uint32_t pc) {
    uint32_t cached;
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &cached)) return cached;
    if ((pc & 0x1F800000) == 0 && pc < 0xC0000000) return ram_read(pc & ~3u, 4);
    return cpu->read_word(pc);
}

void software_interrupt_check(CPUState* cpu, uint32_t pc, int* result) {
    uint32_t sr = cpu->cop0[COP0_SR];
    if ((cpu->cop0[COP0_CAUSE] & sr & 0x300) == 0 || !(sr & 1)) return;
    cpu->pc = pc + 4;
    uint32_t saved = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = pc + 4;
    const uint64_t delivered = g_irq_deliver_count;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved;
    if (cpu->pc == 0) cpu->pc = pc + 4;
    *result = ((cpu->pc ^ (pc + 4)) & 0x1FFFFFFF) != 0 ? 1 : 0;
    if (g_irq_deliver_count != delivered) dirty_ram_note_handler_went_on(cpu->pc, pc + 4);
}

// A call made from interpreted code (JAL, or JALR with rd = 31 outside a span).
int call_out_body(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool jalr) {
    uint32_t sp_before = cpu->gpr[29];
    cpu->pc = 0;
    bool ran = g_psx_func_override_hook && g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu);
    if (!ran) {
        cpu->pc = 0;
        ran = g_overlay_loader_active && g_overlay_hooks.call_native(cpu, target);
    }
    if (!ran) {
        bool inline_ok;
        if (jalr) {
            inline_ok = is_local_dirty_target(target);
        } else {
            uint32_t p = target & 0x1FFFFFFF;
            bool ram = (target & 0x1F800000) == 0 && target < 0xC0000000;
            uint32_t w = ram ? ram_read(target & ~3u, 4) : 0;
            inline_ok = ram && (p & g_psx_ram_mask) > 0xFFFF && dirty_ram_is_dirty(target) &&
                        dirty_ram_word_looks_decodable(w) && w != 0xFFFFFFFF && w != 0xFFFFFFFD;
        }
        // A hooked function is entered through the dispatch, which runs its hooks.
        if (inline_ok && g_psx_mod_function_entry_hooks && psx_mod_function_entry_has_hook(target)) inline_ok = false;
        if (inline_ok) {
            dirty_ram_note_call_target(target);
            cpu->pc = target;
            return 1;
        }
        return dispatch_nonlocal_call(cpu, target, pc + 8, next);
    }
    if (g_psx_call_bail || cpu->pc) {
        dirty_ram_note_native_left(cpu->pc);
        return 1;
    }
    if (jalr) {
        if (psx_call_contract(cpu, pc + 8, sp_before)) return 1;
    } else if (cpu->gpr[29] != sp_before || cpu->gpr[31] != pc + 8) {
        g_psx_call_bail = 1;
        ++g_psx_bail_first;
        psx_bail_record(pc + 8, sp_before, cpu->gpr[31], cpu->gpr[29]);
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    cpu->pc = pc + 8;
    if (dirty_ram_pump_boundary(cpu, pc + 8, 5)) {
        dirty_ram_note_native_left(cpu->pc);
        return 1;
    }
    cpu->pc = 0;
    *next = pc + 8;
    return 0;
}

int call_out(CPUState* cpu, uint32_t pc, uint32_t target, uint32_t* next, bool jalr) {
    if (__builtin_expect(!callret_armed(), 1)) return call_out_body(cpu, pc, target, next, jalr);
    const uint64_t watched = callret_begin(cpu, pc, target);
    const int r = call_out_body(cpu, pc, target, next, jalr);
    if (watched) {
        const uint32_t resumed = r ? cpu->pc : *next;
        const uint32_t saved = cpu->pc;
        cpu->pc = resumed;
        callret_end(watched, cpu, resumed == target && r ? 3 : resumed == pc + 8 ? 1 : 2);
        cpu->pc = saved;
    }
    return r;
}

int branch(CPUState* cpu, uint32_t pc, uint32_t target, bool taken) {
    int r = exec_delay_slot(cpu, pc + 4, taken ? target : pc + 8, taken);
    if (r) return r;
    cpu->pc = taken ? target : pc + 8;
    return 1;
}

constexpr bool is_jump(uint32_t word) {
    const uint32_t op = op_of(word);
    return op == 2 || op == 3 || (op == 0 && (fn_of(word) == 8 || fn_of(word) == 9));
}

// JAL and JALR: no block starts at one (block_build), and no stretch step runs it.
constexpr bool is_call(uint32_t word) {
    const uint32_t op = op_of(word);
    return op == 3 || (op == 0 && fn_of(word) == 9);
}

// J, JAL, JR and JALR after their charge, vs the value of rs: the link, the delay slot (slot(target)
// runs it), then the jump or the call. The link is written before the slot, so that it wins over a
// load into the same register still pending, and the slot's own load stays pending past it.
template <class Slot>
KESTRIVEL_HOT inline int jump_body(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t vs, uint32_t* next, Slot slot) {
    const uint32_t op = op_of(word);
    if (op == 0) {
        const uint32_t f = fn_of(word), rd = rd_of(word);
        if (vs & 3) return address_error(cpu, pc, word, vs, 4);
        if (f == 9 && rd) write_link(cpu, rd, pc + 8);
        const int d = slot(vs);
        if (d) return d;
        if (f == 9 && rd == 31 && !g_precise_mode && !in_span(pc)) return call_out(cpu, pc, vs, next, true);
        if (f == 9 && rd) dirty_ram_note_call_target(vs);
        if (f == 9 && rd == 31 && callret_armed()) callret_begin(cpu, pc, vs);
        cpu->pc = vs;
        return 1;
    }
    const uint32_t target = jump_target(word, pc);
    if (op == 3) write_link(cpu, 31, pc + 8);
    const int d = slot(target);
    if (d) return d;
    if (op == 3 && !g_precise_mode && !in_span(pc)) return call_out(cpu, pc, target, next, false);
    if (op == 3) dirty_ram_note_call_target(target);
    if (op == 3 && callret_armed()) callret_begin(cpu, pc, target);
    cpu->pc = target;
    return 1;
}

// The instruction prologue every step runs: the executed-word bitmap, the next PC, the step
// boundary and the instruction cache.
inline int icache_on() {
    static const int on = psx_icache_enabled();
    return on;
}

// The PC whose reference boundary the interrupt check before it already ran (none: 1, never a PC
// the interpreter fetches), so that the instruction's prologue does not run it twice.
uint32_t s_boundary_ran_pc = 1;

// The last catch-up's finding that the reference CPU boundary has nothing to do still holds: the
// deadline it set stands and no register access but loads that wait for an event came since.
inline bool reference_boundary_quiet() {
    return g_psx_boundary_quiet && psx_next_service_cycle == g_psx_boundary_quiet_deadline &&
           psx_cycle_count < g_psx_boundary_quiet_deadline && !g_ls_replay_active && !g_psx_cyc_local_acc &&
           g_psx_cyc_bb_defer <= 0 && g_mmio_access_count - g_mmio_event_wait_reads == g_psx_boundary_quiet_accesses;
}

// A quiet boundary's own first step only: the batched cycles stay short of the deadline they were
// batched against.
inline void fold_for_quiet_boundary() {
    if (g_psx_cyc_batch) psx_cycles_fold_pending();
}

// Under the reference profile the boundary runs inside an interpreter checkpoint, so that a state
// saved there resumes at this instruction (in its delay slot when it is one).
__attribute__((noinline)) void reference_boundary(CPUState* cpu, uint32_t pc) {
    if (!source_gpu_runtime_active()) {
        psx_cpu_step_boundary_fn(cpu, pc);
        return;
    }
    if (s_boundary_ran_pc == pc) {
        s_boundary_ran_pc = 1;
        return;
    }
    if (reference_boundary_quiet()) {
        fold_for_quiet_boundary();
        return;
    }
    const bool slot = cop0_slot.active && cop0_slot.slot_pc == pc;
    dirty_ram_checkpoint_enter(pc, slot ? 1 : 0, slot ? cop0_slot.target : 0, slot ? cop0_slot.taken : 0);
    psx_cpu_step_boundary_fn(cpu, pc);
    dirty_ram_checkpoint_leave();
}

// A plain stretch has checked the step boundary and the cache tag before the step, and sets the
// next PC itself where it stops; kMarked: the stretch's loop has marked the word as executed.
template <bool kChecked = false, bool kMarked = false>
KESTRIVEL_HOT inline void prologue(CPUState* cpu, uint32_t pc, uint32_t* next) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (!kMarked && (pc & 3) == 0 && phys < g_psx_ram_size) {
        uint32_t wi = phys >> 2;
        uint32_t bitm = 1u << (wi & 31);
        if (!(g_dirty_ram_exec_pc_bitmap[wi >> 5] & bitm)) {
            g_dirty_ram_exec_pc_bitmap[wi >> 5] |= bitm;
            g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
            g_code_guard_plain_words[wi >> 5] &= ~bitm;
        }
    }
    if (kChecked) return;
    *next = pc + 4;
    if (g_psx_cpu_step_boundary_callback) reference_boundary(cpu, pc);
    if (g_input_instruction_histogram_active) input_instruction_histogram_sample(pc);
    // As the issue cycle, a replay fetches through the cache only when it replays the clock too.
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && icache_on() && (!g_ls_replay_active || psx_cycle_replay_running()))
        psx_icache_fetch_miss(cpu, pc);
}

// Under the reference profile an interrupt is taken before any instruction that may be interrupted,
// as the console takes it: the instruction's boundary first (it may raise a line), then the ask. A
// COP2 instruction is never interrupted before it; in the BIOS ROM only where the dispatcher may
// enter. 1 when an interrupt was taken (the instruction did not run; cpu->pc is where to go on).
__attribute__((noinline)) int reference_irq_before(CPUState* cpu, uint32_t pc, uint32_t word, bool in_slot,
                                                   uint32_t target, uint32_t taken) {
    if (g_psx_cpu_step_boundary_callback) {
        if (s_boundary_ran_pc != pc && reference_boundary_quiet())
            fold_for_quiet_boundary();
        else
            reference_boundary(cpu, pc);
        s_boundary_ran_pc = pc;
    }
    if ((word >> 26) == 0x12) return 0;
    const uint32_t entry_pc = cpu->pc;
    cpu->pc = pc;
    const bool deliverable = precise_irq_deliverable(cpu) != 0;
    cpu->pc = entry_pc;
    if (!deliverable) return 0;
    const uint32_t at = in_slot ? pc - 4 : pc;
    const uint32_t phys = at & 0x1FFFFFFFu;
    if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && !psx_is_dispatchable(at)) return 0;
    const uint64_t delivered = g_irq_deliver_count;
    if (in_slot) {
        psx_check_interrupts_delay_slot(cpu, pc, target, int(taken), word);
    } else {
        cpu->pc = pc;
        const uint32_t saved = g_dirty_safe_resume_pc;
        g_dirty_safe_resume_pc = pc;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = saved;
        if (cpu->pc == 0) cpu->pc = pc;
    }
    if (g_irq_deliver_count == delivered) {
        cpu->pc = entry_pc;
        return 0;
    }
    dirty_ram_note_handler_went_on(cpu->pc, in_slot ? pc - 4 : pc);
    // Back at this instruction after the handler, its boundary is a new one.
    s_boundary_ran_pc = 1;
    ++g_slice_irq_taken;
    return 1;
}

// PGXP's note of a register-only ALU instruction, SPECIAL or immediate, with the operands its rules
// take: shifts pass rt and the amount, HI/LO moves the moved value twice, the SLT forms nothing, the
// immediate forms rs and the immediate (zero-extended for ANDI, ORI, XORI and LUI).
inline void pgxp_alu_note(CPUState* cpu, uint32_t word, uint32_t res, uint32_t vs, uint32_t vt) {
    const uint32_t op = op_of(word), f = fn_of(word);
    uint32_t a = vs, b = vt;
    if (op == 0) {
        if (f <= 7) {
            a = vt;
            b = f < 4 ? mips_decode::sa_of(word) : vs;
        } else if (f <= 19) {
            a = b = res;
        } else if (f == 42 || f == 43) {
            a = b = 0;
        }
    } else if (op == 10 || op == 11) {
        a = b = 0;
    } else {
        b = op >= 12 ? (word & 0xFFFF) : uint32_t(simm(word));
    }
    psx_pgxp_alu(cpu, word, res, a, b);
}

// One instruction; inlined into the load-delay bookkeeping around it, which runs every step.
// The word as fetched, before an immediate patch: memory-address hooks are keyed by it.
uint32_t s_fetched_word = 0;

// A load's or store's address after the mods' memory-address hooks, which exist only with
// instruction hooks; those runs take the general step, the only one that asks.
// A load outside RAM, with its pc published for the devices that may refuse it.
template <class Load>
KESTRIVEL_HOT inline uint32_t device_load(uint32_t pc, Load load) {
    g_debug_device_load_pc = pc;
    g_debug_device_load_next = cop0_slot.active && cop0_slot.slot_pc == pc ? cop0_slot.target : pc + 4;
    const uint32_t v = load();
    g_debug_device_load_pc = 0;
    return v;
}

KESTRIVEL_HOT inline uint32_t hooked(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr) {
    if (!g_psx_mod_instruction_hooks) [[likely]]
        return addr;
    return psx_mod_memory_address(cpu, pc, g_psx_mod_immediate_live ? s_fetched_word : word, addr);
}

// The HI/LO steps (MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV, DIVU: function f of SPECIAL) after
// their charge, the general step's and the straight run's alike.
KESTRIVEL_HOT inline void hilo_op(CPUState* cpu, uint32_t word, uint32_t f, uint32_t vs, uint32_t vt, uint32_t rd) {
    switch (f) {
        case 16:
            psx_muldiv_stall(cpu);
            cpu->gpr[rd] = cpu->hi;
            break;
        case 17: cpu->hi = vs; break;
        case 18:
            psx_muldiv_stall(cpu);
            cpu->gpr[rd] = cpu->lo;
            break;
        case 19: cpu->lo = vs; break;
        case 24: {
            int64_t p = int64_t(int32_t(vs)) * int64_t(int32_t(vt));
            cpu->lo = uint32_t(p);
            cpu->hi = uint32_t(uint64_t(p) >> 32);
            psx_muldiv_set(cpu, psx_mult_latency_s(vs));
            psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
            break;
        }
        case 25: {
            uint64_t p = uint64_t(vs) * uint64_t(vt);
            cpu->lo = uint32_t(p);
            cpu->hi = uint32_t(p >> 32);
            psx_muldiv_set(cpu, psx_mult_latency_u(vs));
            psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
            break;
        }
        case 26:
            if (vt == 0) {
                cpu->lo = int32_t(vs) >= 0 ? 0xFFFFFFFF : 1;
                cpu->hi = vs;
            } else if (vs == 0x80000000 && vt == 0xFFFFFFFF) {
                cpu->lo = 0x80000000;
                cpu->hi = 0;
            } else {
                cpu->lo = uint32_t(int32_t(vs) / int32_t(vt));
                cpu->hi = uint32_t(int32_t(vs) % int32_t(vt));
            }
            psx_muldiv_set(cpu, 37);
            psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
            break;
        case 27:
            if (vt == 0) {
                cpu->lo = 0xFFFFFFFF;
                cpu->hi = vs;
            } else {
                cpu->lo = vs / vt;
                cpu->hi = vs % vt;
            }
            psx_muldiv_set(cpu, 37);
            psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, vs, vt);
            break;
    }
}

KESTRIVEL_HOT inline int step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    prologue(cpu, pc, next);

    const uint32_t op = op_of(word);
    ClockCharge ck;
    if (op < 32 || op > 38) charge_step(cpu, word, ck);

    uint32_t* r = cpu->gpr;
    const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
    const uint32_t vs = r[rs], vt = r[rt];
    int result = 0;
    const auto general_slot = [cpu, pc](uint32_t target) { return exec_delay_slot(cpu, pc + 4, target, 1); };
    if (g_psx_ws_site_rules_on) [[unlikely]] {
        const int ws = psx_ws_interp_site(cpu, pc, word);
        if (ws >= 0) return ws;
    }

    switch (op) {
        case 0: {
            const uint32_t f = fn_of(word), sa = (word >> 6) & 31;
            switch (f) {
                case 0: r[rd] = vt << sa; break;
                case 2: r[rd] = vt >> sa; break;
                case 3: r[rd] = uint32_t(int32_t(vt) >> sa); break;
                case 4: r[rd] = vt << (vs & 31); break;
                case 6: r[rd] = vt >> (vs & 31); break;
                case 7: r[rd] = uint32_t(int32_t(vt) >> (vs & 31)); break;
                case 8:
                case 9: return jump_body(cpu, pc, word, vs, next, general_slot);
                case 12:
                    cpu->pc = pc;
                    psx_syscall(cpu, (word >> 6) & 0xFFFFF);
                    return cpu->pc != 0 ? 1 : 0;
                case 13:
                    if ((cop0_slot.active && cop0_slot.slot_pc == pc) || !psx_break_enter_guest_vector(cpu, pc))
                        psx_break(cpu, (word >> 6) & 0xFFFFF, pc);
                    return 1;
                case 16:
                case 17:
                case 18:
                case 19:
                case 24:
                case 25:
                case 26:
                case 27: hilo_op(cpu, word, f, vs, vt, rd); break;
                case 32:
                case 34:
                    if (mips_decode::signed_overflow(word, vs, vt)) return raise_exception(cpu, pc, 12, word);
                    r[rd] = f == 32 ? vs + vt : vs - vt;
                    break;
                case 33: r[rd] = vs + vt; break;
                case 35: r[rd] = vs - vt; break;
                case 36: r[rd] = vs & vt; break;
                case 37: r[rd] = vs | vt; break;
                case 38: r[rd] = vs ^ vt; break;
                case 39: r[rd] = ~(vs | vt); break;
                case 42: r[rd] = int32_t(vs) < int32_t(vt) ? 1 : 0; break;
                case 43: r[rd] = vs < vt ? 1 : 0; break;
                default: return raise_exception(cpu, pc, 10, word);  // an unassigned function: reserved instruction
            }
            r[0] = 0;
            if (g_pgxp_active && (f <= 7 || f >= 32 || (f >= 16 && f <= 19)))
                pgxp_alu_note(cpu, word, f == 17 ? cpu->hi : f == 19 ? cpu->lo : r[rd], vs, vt);
            return 0;
        }
        case 1: {
            bool link = rt == 16 || rt == 17;
            if (rt != 0 && rt != 1 && !link) return refuse(pc, word, "REGIMM rt");
            bool taken = (rt & 1) ? int32_t(vs) >= 0 : int32_t(vs) < 0;
            if (link) write_link(cpu, 31, pc + 8);
            if (link && taken) dirty_ram_note_call_target(branch_target(word, pc));
            return branch(cpu, pc, branch_target(word, pc), taken);
        }
        case 2:
        case 3: return jump_body(cpu, pc, word, vs, next, general_slot);
        case 4: return branch(cpu, pc, branch_target(word, pc), vs == vt);
        case 5: return branch(cpu, pc, branch_target(word, pc), vs != vt);
        case 6: return branch(cpu, pc, branch_target(word, pc), int32_t(vs) <= 0);
        case 7: return branch(cpu, pc, branch_target(word, pc), int32_t(vs) > 0);
        case 8:
            if (mips_decode::signed_overflow(word, vs, vt)) return raise_exception(cpu, pc, 12, word);
            r[rt] = vs + simm(word);
            break;
        case 9: r[rt] = vs + simm(word); break;
        case 10: r[rt] = int32_t(vs) < int32_t(simm(word)) ? 1 : 0; break;
        case 11: r[rt] = vs < simm(word) ? 1 : 0; break;
        case 12: r[rt] = vs & (word & 0xFFFF); break;
        case 13: r[rt] = vs | (word & 0xFFFF); break;
        case 14: r[rt] = vs ^ (word & 0xFFFF); break;
        case 15: r[rt] = (word & 0xFFFF) << 16; break;
        case 16: {
            if (rs == 0 || rs == 2) {
                r[rt] = cpu->cop0[rd];
                r[0] = 0;
                cpu->load_last_reg = uint8_t(rt);
                cpu->load_last_credit = 0;
                psx_pgxp_alu(cpu, word, r[rt], 0, 0);
                return 0;
            }
            if (rs == 4 || rs == 6) {
                if (rd == COP0_CAUSE)
                    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x300u) | (vt & 0x300);
                else if (rd == COP0_DCIC)
                    dcic_write(cpu, vt);
                else
                    cpu->cop0[rd] = vt;
                if (rd == COP0_SR || rd == COP0_CAUSE) software_interrupt_check(cpu, pc, &result);
                return result;
            }
            if (rs >= 16) {
                // RFE; every other operation of COP0 does nothing.
                if (fn_of(word) != 16) return 0;
                uint32_t& sr = cpu->cop0[COP0_SR];
                sr = (sr & ~0xFu) | ((sr >> 2) & 0xF);
                psx_rfe_mark_escape();
                return 0;
            }
            return refuse(pc, word, "COP0 op");
        }
        // COP1 and COP3 do not exist: usable or not, their operations have no effect, and no more
        // have the loads and stores of coprocessors 0, 1 and 3.
        case 17:
        case 19:
        case 48:
        case 49:
        case 51:
        case 56:
        case 57:
        case 59: return usable(cpu, word) ? 0 : coprocessor_unusable(cpu, pc, word);
        case 18: {
            if (!usable(cpu, word)) return coprocessor_unusable(cpu, pc, word);
            uint32_t moved = vt;
            if (word & (1u << 25)) {
                gte_execute(cpu, word & 0x1FFFFFF);
            } else if (rs == 0 || rs == 2) {
                if (source_gpu_runtime_active()) charge_step(cpu, word, ck);
                psx_gte_read(cpu, rt);
                moved = rs == 0 ? gte_read_data(cpu, rd) : gte_read_ctrl(cpu, rd);
                r[rt] = moved;
                r[0] = 0;
            } else if (rs == 4 || rs == 6) {
                psx_gte_stall(cpu);
                if (rs == 4)
                    gte_write_data(cpu, rd, vt);
                else
                    gte_write_ctrl(cpu, rd, vt);
            } else {
                return refuse(pc, word, "COP2 op");
            }
            psx_pgxp_cop2(cpu, word, moved, 0);
            return 0;
        }
        case 32:
        case 36: {
            uint32_t addr = hooked(cpu, pc, word, vs + simm(word));
            if (breaks(cpu, pc, word, addr, false)) return 1;
            uint32_t v;
            if (byte_fast_path(addr)) {
                ClockCharge ck;
                charge_fast_ram_load(cpu, rs, rt, ck);
                v = ram_read(addr, 1);
            } else {
                v = device_load(pc, [&] { return psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF; });
            }
            r[rt] = op == 32 ? uint32_t(int32_t(int8_t(v))) : v;
            r[0] = 0;
            psx_pgxp_load(cpu, word, addr, r[rt]);
            return 0;
        }
        case 33:
        case 34:
        case 35:
        case 37:
        case 38: {
            uint32_t addr = hooked(cpu, pc, word, vs + simm(word));
            int width = (op == 37 || op == 33) ? 2 : 4;
            bool unaligned_ok = op == 34 || op == 38;
            if (!unaligned_ok && (addr & uint32_t(width - 1))) return address_error(cpu, pc, word, addr, 4);
            if (breaks(cpu, pc, word, addr, false)) return 1;
            uint32_t a = unaligned_ok ? (addr & ~3u) : addr;
            uint32_t v;
            if (ram_fast_path(a)) {
                v = ram_read(a, width);
                if (width == 4 && g_ram_read_watch_active)
                    g_debug_hooks.trace_ram_read_watch(a & 0x1FFFFFFF & g_psx_ram_mask, v);
                ClockCharge ck;
                if (ram_inline()) charge_fast_ram_load(cpu, rs, rt, ck);
            } else {
                v = device_load(pc, [&] {
                    if (width == 2) return psx_cyc_load_half_slow(cpu, a, rt, 1u << rs) & 0xFFFF;
                    if (!unaligned_ok) return psx_cyc_load_word_slow(cpu, a, rt, 1u << rs);
                    return psx_cyc_load_lanes_slow(cpu, a, op == 34 ? (addr & 3) + 1 : 4 - (addr & 3), rt, 1u << rs);
                });
            }
            uint32_t base = (cpu->ld_pend_reg && cpu->ld_pend_reg == rt) ? cpu->ld_pend_value : vt;
            uint32_t sh = (addr & 3) * 8;
            switch (op) {
                case 34: r[rt] = (base & (0x00FFFFFFu >> sh)) | (v << (24 - sh)); break;
                case 38: r[rt] = (base & ~(0xFFFFFFFFu >> sh)) | (v >> sh); break;
                case 33: r[rt] = uint32_t(int32_t(int16_t(v))); break;
                default: r[rt] = v; break;
            }
            r[0] = 0;
            psx_pgxp_load(cpu, word, addr, r[rt]);
            return 0;
        }
        case 40:
        case 41:
        case 42:
        case 43:
        case 46: {
            uint32_t addr = hooked(cpu, pc, word, vs + simm(word));
            g_debug_last_store_pc = pc;
            if (store_breaks(cpu, pc, word, addr, op)) return 1;
            if (op == 40) {
                cpu->write_byte(addr, vt);
            } else if (op == 41) {
                if (addr & 1) return address_error(cpu, pc, word, addr, 5);
                cpu->write_half(addr, vt);
            } else if (op == 43) {
                if (addr & 3) return address_error(cpu, pc, word, addr, 5);
                cpu->write_word(addr, vt);
            } else {
                uint32_t a = addr & ~3u, sh = (addr & 3) * 8;
                // An I/O register takes the bus word the store drives, not a merge with a read-back;
                // RAM and the scratchpad skip the call.
                const uint32_t bus = op == 42 ? vt >> (24 - sh) : vt << sh;
                const uint32_t lanes = op == 42 ? 0xFu >> (3 - (addr & 3)) : (0xFu << (addr & 3)) & 0xFu;
                const bool io = a < 0xC0000000u && (a & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u;
                if (!(io && psx_write_word_lanes(a, bus, lanes))) {
                    uint32_t mem = device_load(pc, [&] { return cpu->read_word(a); });
                    if (op == 42)
                        mem = (mem & ~(0xFFFFFFFFu >> (24 - sh))) | bus;
                    else
                        mem = (mem & ~(0xFFFFFFFFu << sh)) | bus;
                    cpu->write_word(a, mem);
                }
            }
            psx_pgxp_store(cpu, word, addr, op == 40 ? (vt & 0xFF) : op == 41 ? (vt & 0xFFFF) : vt);
            return 0;
        }
        case 50: {
            if (!usable(cpu, word)) return coprocessor_unusable(cpu, pc, word);
            uint32_t addr = hooked(cpu, pc, word, vs + simm(word));
            if (breaks(cpu, pc, word, addr, false)) return 1;
            psx_gte_stall(cpu);
            const uint32_t loaded = device_load(pc, [&] { return psx_cyc_lwc2_read(cpu, addr); });
            gte_write_data(cpu, rt, loaded);
            psx_pgxp_cop2(cpu, word, loaded, addr);
            return 0;
        }
        case 58: {
            if (!usable(cpu, word)) return coprocessor_unusable(cpu, pc, word);
            uint32_t addr = hooked(cpu, pc, word, vs + simm(word));
            if (breaks(cpu, pc, word, addr, true)) return 1;
            psx_gte_stall(cpu);
            const uint32_t stored = gte_read_data(cpu, rt);
            cpu->write_word(addr, stored);
            gte_precision_store_word(addr, rt);
            psx_pgxp_cop2(cpu, word, stored, addr);
            return 0;
        }
        default: return raise_exception(cpu, pc, 10, word);  // reserved instruction
    }
    // Immediate ALU group.
    r[0] = 0;
    if (g_pgxp_active) pgxp_alu_note(cpu, word, r[rt], vs, vt);
    return 0;
}
}  // namespace

int exec_one_fetched_inner(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, uint32_t unpatched) {
    (void)unpatched;
    return step(cpu, pc, word, next);
}

namespace {
// The load delay slot at the start of every instruction: a pending load's first instruction still
// sees the old value; at the second the value is written.
KESTRIVEL_HOT inline void pend_advance(CPUState* cpu) {
    if (cpu->ld_pend_reg) {
        if (cpu->ld_pend_age == 0) {
            cpu->ld_pend_age = 1;
        } else {
            commit_delayed_load(cpu);
        }
    }
}

// One instruction after the load delay slot has advanced, with the delayed-load bookkeeping.
KESTRIVEL_HOT inline int context_body(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    const uint32_t rs_before = cpu->gpr[rs_of(word)];
    const uint32_t rt_before = cpu->gpr[rt_of(word)];
    const bool load = mips_decode::is_delayed_load(word, cpu->cop0[COP0_SR]);
    const uint32_t rt = rt_of(word);
    const uint32_t old = cpu->gpr[rt];
    int r = step(cpu, pc, word, next);
    if (g_unsupported_seen) return r;
    if (load) {
        if (r) return r;
        pend_load(cpu, rt, old, cpu->gpr[rt]);
        return 0;
    }
    // Only a pending load can be cancelled; most steps have none and skip the decode. A link has
    // cancelled it already, before the delay slot, whose own load may be the one pending now.
    if (cpu->ld_pend_reg && mips_decode::written_register(word, rs_before, rt_before) == cpu->ld_pend_reg &&
        !mips_decode::is_control_transfer(word)) {
        cpu->ld_pend_reg = 0;
        cpu->ld_pend_age = 0;
    }
    return r;
}

// One instruction with the load-delay bookkeeping around it.
KESTRIVEL_HOT inline int context_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (source_gpu_runtime_active() && reference_irq_before(cpu, pc, word, false, 0, 0)) [[unlikely]]
        return 1;
    pend_advance(cpu);
    return context_body(cpu, pc, word, next);
}

// Mod instruction hooks and immediate patches see every fetched word, so while either is live
// each instruction takes the general step; so it does while the breakpoint unit is armed, whose
// checks only the general step makes.
KESTRIVEL_HOT inline bool mod_words_live() {
    return (g_psx_mod_immediate_live | g_psx_mod_instruction_hooks | s_break_armed) != 0;
}

// The hooks see the word as fetched; it runs patched.
__attribute__((noinline)) uint32_t mod_word(CPUState* cpu, uint32_t pc, uint32_t word) {
    s_fetched_word = word;
    if (g_psx_mod_instruction_hooks) psx_mod_instruction(cpu, pc, word);
    return g_psx_mod_immediate_live ? psx_mod_immediate_patch(pc, word) : word;
}

__attribute__((noinline)) int mod_context_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (source_gpu_runtime_active() && reference_irq_before(cpu, pc, word, false, 0, 0)) [[unlikely]]
        return 1;
    pend_advance(cpu);
    if (s_break_armed && pc_break(cpu, pc, word)) [[unlikely]]
        return 1;
    return context_body(cpu, pc, mod_word(cpu, pc, word), next);
}

// The general instruction of a straight run, kept out of line so that the run's own loop stays
// small.
__attribute__((noinline)) int context_body_call(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    return context_body(cpu, pc, word, next);
}

// The register-only ALU instructions a straight run executes in its own loop: they read and write
// general registers and nothing else, so they end no run.
enum Alu : uint8_t {
    kNotAlu,
    kSll,
    kSrl,
    kSra,
    kSllv,
    kSrlv,
    kSrav,
    kAdd,
    kAddu,
    kSub,
    kSubu,
    kAnd,
    kOr,
    kXor,
    kNor,
    kSlt,
    kSltu,
    kAddi,
    kAddiu,
    kSlti,
    kSltiu,
    kAndi,
    kOri,
    kXori,
    kLui,
};

struct AluTables {
    uint8_t special[64]{};
    uint8_t op[64]{};
    constexpr AluTables() {
        special[0] = kSll;
        special[2] = kSrl;
        special[3] = kSra;
        special[4] = kSllv;
        special[6] = kSrlv;
        special[7] = kSrav;
        // ADD, SUB and ADDI may raise the overflow exception: they take the general step.
        special[33] = kAddu;
        special[35] = kSubu;
        special[36] = kAnd;
        special[37] = kOr;
        special[38] = kXor;
        special[39] = kNor;
        special[42] = kSlt;
        special[43] = kSltu;
        op[9] = kAddiu;
        op[10] = kSlti;
        op[11] = kSltiu;
        op[12] = kAndi;
        op[13] = kOri;
        op[14] = kXori;
        op[15] = kLui;
    }
};
inline constexpr AluTables kAlu;

// The loads with a path of their own (LWL and LWR, which merge, take the general step).
constexpr bool is_plain_load(uint32_t word) {
    const uint32_t op = op_of(word);
    return op == 32 || op == 33 || op == 35 || op == 36 || op == 37;
}

// Conditional branches that neither link nor jump to a register.
constexpr bool is_plain_branch(uint32_t word) {
    const uint32_t op = op_of(word);
    return (op >= 4 && op <= 7) || (op == 1 && rt_of(word) <= 1);
}

// A code word decoded for the run's own paths, kept per word slot and used while the word there
// is still the one it was decoded from. The tag is the complement of the word, so that the zeroed
// table holds the correct (refused) decode of 0xFFFFFFFF.
struct Decoded {
    uint32_t ntag;
    uint8_t kind;  // the ALU kind, kNotAlu for any other instruction
    uint8_t load;  // a plain load's primary opcode, else 0
    uint8_t branch;  // BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ: the primary opcode, else 0
    uint8_t store;   // SB, SH, SW: the primary opcode, else 0
    uint8_t rs, rt, rd, sa;
    // The registers whose load credits the step clears, a repeat filling an unused place.
    uint8_t clear[3];
    uint8_t align;  // a plain load's alignment mask
    uint32_t simm;
    uint32_t xim;  // an ALU instruction's immediate as its kind extends it
};

constexpr Decoded decode(uint32_t word) {
    Decoded d{};
    d.ntag = ~word;
    d.kind = op_of(word) == 0 ? kAlu.special[fn_of(word)] : kAlu.op[op_of(word)];
    d.load = is_plain_load(word) ? uint8_t(op_of(word)) : 0;
    d.branch = is_plain_branch(word) ? uint8_t(op_of(word)) : 0;
    d.store = op_of(word) == 40 || op_of(word) == 41 || op_of(word) == 43 ? uint8_t(op_of(word)) : 0;
    d.rs = uint8_t(rs_of(word));
    d.rt = uint8_t(rt_of(word));
    d.rd = uint8_t(rd_of(word));
    d.sa = uint8_t(mips_decode::sa_of(word));
    d.simm = simm(word);
    d.xim = d.kind == kLui ? (word & 0xFFFF) << 16 : d.kind >= kAndi ? word & 0xFFFF : d.simm;
    d.align = d.load == 35 ? 3 : (d.load == 33 || d.load == 37) ? 1 : 0;
    const uint8_t roles = mips_decode::roles_of(word);
    uint8_t regs[4]{};
    int n = 0;
    if (roles & mips_decode::kRoleRs) regs[n++] = d.rs;
    if (roles & mips_decode::kRoleRt) regs[n++] = d.rt;
    if (roles & mips_decode::kRoleRd) regs[n++] = d.rd;
    if (roles & mips_decode::kRoleR31) regs[n++] = 31;
    // The ALU, branch and store steps use the list; each of them names one to three registers.
    for (int i = 0; i < 3; ++i) d.clear[i] = n ? regs[i < n ? i : n - 1] : 0;
    return d;
}
static_assert(decode(0xFFFFFFFFu).ntag == 0 && decode(0xFFFFFFFFu).kind == kNotAlu && decode(0xFFFFFFFFu).load == 0 &&
              decode(0xFFFFFFFFu).branch == 0 && decode(0xFFFFFFFFu).store == 0);

constexpr uint32_t kDecodedSlots = 1u << 15;
Decoded s_decoded[kDecodedSlots];

__attribute__((noinline)) void decode_into(Decoded& d, uint32_t word) { d = decode(word); }

KESTRIVEL_HOT inline Decoded& decoded_slot(uint32_t pc) { return s_decoded[(pc >> 2) & (kDecodedSlots - 1)]; }

KESTRIVEL_HOT inline const Decoded& decoded_in(Decoded& d, uint32_t word) {
    if (d.ntag != ~word) decode_into(d, word);
    return d;
}

KESTRIVEL_HOT inline const Decoded& decoded(uint32_t pc, uint32_t word) { return decoded_in(decoded_slot(pc), word); }

// The charge of a step decoded in a record: as charge_step with the record's credit list.
template <class Clock>
KESTRIVEL_HOT inline void charge_decoded(CPUState* cpu, const Decoded& d, Clock& ck) {
    charge_issue(cpu, ck);
    cpu->load_credit[d.clear[0]] = 0;
    cpu->load_credit[d.clear[1]] = 0;
    cpu->load_credit[d.clear[2]] = 0;
    // After a step that loaded nothing, with no load before it either, the rotation only renews
    // the no-register slot's credit.
    if (cpu->load_last_reg == 32 && cpu->load_prev_reg == 32)
        cpu->load_credit[32] = uint8_t(cpu->load_last_credit);
    else
        rotate_credits(cpu);
}

// The ALU kinds, in their order.
#define KESTRIVEL_ALU_KINDS(X)                                                                                   \
    X(kSll)                                                                                                      \
    X(kSrl)                                                                                                      \
    X(kSra)                                                                                                      \
    X(kSllv)                                                                                                     \
    X(kSrlv) X(kSrav) X(kAdd) X(kAddu) X(kSub) X(kSubu) X(kAnd) X(kOr) X(kXor) X(kNor) X(kSlt) X(kSltu) X(kAddi) \
        X(kAddiu) X(kSlti) X(kSltiu) X(kAndi) X(kOri) X(kXori) X(kLui)

// An ALU kind's result from x and y, the values of rs and rt, the shift amount and the immediate as
// the kind extends it.
template <uint8_t kKind>
KESTRIVEL_HOT inline uint32_t alu_op(uint32_t x, uint32_t y, uint32_t sa, uint32_t xim) {
    if constexpr (kKind == kSll) return y << sa;
    if constexpr (kKind == kSrl) return y >> sa;
    if constexpr (kKind == kSra) return uint32_t(int32_t(y) >> sa);
    if constexpr (kKind == kSllv) return y << (x & 31);
    if constexpr (kKind == kSrlv) return y >> (x & 31);
    if constexpr (kKind == kSrav) return uint32_t(int32_t(y) >> (x & 31));
    if constexpr (kKind == kAdd || kKind == kAddu) return x + y;
    if constexpr (kKind == kSub || kKind == kSubu) return x - y;
    if constexpr (kKind == kAnd) return x & y;
    if constexpr (kKind == kOr) return x | y;
    if constexpr (kKind == kXor) return x ^ y;
    if constexpr (kKind == kNor) return ~(x | y);
    if constexpr (kKind == kSlt) return int32_t(x) < int32_t(y) ? 1 : 0;
    if constexpr (kKind == kSltu) return x < y ? 1 : 0;
    if constexpr (kKind == kAddi || kKind == kAddiu) return x + xim;
    if constexpr (kKind == kSlti) return int32_t(x) < int32_t(xim) ? 1 : 0;
    if constexpr (kKind == kSltiu) return x < xim ? 1 : 0;
    if constexpr (kKind == kAndi) return x & xim;
    if constexpr (kKind == kOri) return x | xim;
    if constexpr (kKind == kXori) return x ^ xim;
    if constexpr (kKind == kLui) return xim;
}

// The register an ALU kind writes: rt for the immediate forms, rd for the others.
constexpr uint32_t alu_dest(uint32_t kind, uint32_t rt, uint32_t rd) { return kind >= kAddi ? rt : rd; }
// ADD, SUB and ADDI: whether they write, and so cancel a pending load, depends on overflow.
constexpr bool alu_may_overflow(uint32_t kind) { return kind == kAdd || kind == kSub || kind == kAddi; }

// A decoded ALU instruction's operation on the registers, from the values of its operands before
// it; the register a pending load into which it cancels.
KESTRIVEL_HOT inline uint32_t alu_exec(uint32_t* r, const Decoded& d, uint32_t word, uint32_t vs, uint32_t vt) {
    // An ADD, SUB or ADDI that overflows cancels no pending load.
    switch (d.kind) {
#define KESTRIVEL_ALU_CASE(k)                                                            \
    case k: {                                                                            \
        const uint32_t dest = alu_dest(k, d.rt, d.rd);                                   \
        r[dest] = alu_op<k>(vs, vt, d.sa, d.xim);                                        \
        return alu_may_overflow(k) ? mips_decode::written_register(word, vs, vt) : dest; \
    }
        KESTRIVEL_ALU_KINDS(KESTRIVEL_ALU_CASE)
#undef KESTRIVEL_ALU_CASE
        default: return 0;
    }
}

// An ALU instruction exactly as context_body runs it, after the load delay slot advanced.
// !kCharged: a block whose charges were worked out for its whole run leaves them out.
template <bool kMarked = false, bool kCharged = true, class Clock>
KESTRIVEL_HOT inline void alu_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const Decoded& d,
                                   Clock& ck) {
    uint32_t* r = cpu->gpr;
    const uint32_t rs = d.rs, rt = d.rt, rd = d.rd;
    prologue<Clock::kBatchOnly, kMarked>(cpu, pc, next);
    if (kCharged) charge_decoded(cpu, d, ck);
    // The prologue and the charge leave the registers alone: these are the values before the step.
    const uint32_t vs = r[rs], vt = r[rt];
    const uint32_t w = alu_exec(r, d, word, vs, vt);
    r[0] = 0;
    // Uncharged, the step runs on remembered charges, which are never taken with PGXP on.
    if (kCharged && g_pgxp_active) pgxp_alu_note(cpu, word, r[alu_dest(d.kind, rt, rd)], vs, vt);
    if (cpu->ld_pend_reg && w == cpu->ld_pend_reg) {
        cpu->ld_pend_reg = 0;
        cpu->ld_pend_age = 0;
    }
}

// LB, LBU, LH, LHU and LW exactly as context_body runs them, after the load delay slot advanced.
template <bool kMarked = false, bool kCharged = true, class Clock>
KESTRIVEL_HOT inline int load_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const Decoded& d,
                                   Clock& ck) {
    uint32_t* r = cpu->gpr;
    const uint32_t op = d.load, rs = d.rs, rt = d.rt;
    const uint32_t old = r[rt];
    prologue<Clock::kBatchOnly, kMarked>(cpu, pc, next);
    const uint32_t addr = r[rs] + d.simm;
    uint32_t v;
    if (op == 32 || op == 36) {
        if (Clock::kBatchOnly || byte_fast_path(addr)) {
            if (kCharged) charge_fast_ram_load(cpu, rs, rt, ck);
            v = ram_read(addr, 1);
        } else {
            v = device_load(pc, [&] { return psx_cyc_load_byte(cpu, addr, rt, 1u << rs) & 0xFF; });
        }
        r[rt] = op == 32 ? uint32_t(int32_t(int8_t(v))) : v;
    } else {
        const int width = op == 35 ? 4 : 2;
        if (addr & uint32_t(width - 1)) return address_error(cpu, pc, word, addr, 4);
        if (Clock::kBatchOnly || ram_fast_path(addr)) {
            v = ram_read(addr, width);
            if (!Clock::kBatchOnly && width == 4 && g_ram_read_watch_active)
                g_debug_hooks.trace_ram_read_watch(addr & 0x1FFFFFFF & g_psx_ram_mask, v);
            if (kCharged && (Clock::kBatchOnly || ram_inline())) charge_fast_ram_load(cpu, rs, rt, ck);
        } else {
            v = device_load(pc, [&] {
                return width == 2 ? psx_cyc_load_half_slow(cpu, addr, rt, 1u << rs) & 0xFFFF
                                  : psx_cyc_load_word_slow(cpu, addr, rt, 1u << rs);
            });
        }
        r[rt] = op == 33 ? uint32_t(int32_t(int16_t(v))) : v;
    }
    r[0] = 0;
    if (g_pgxp_active) psx_pgxp_load(cpu, word, addr, r[rt]);
    if (g_unsupported_seen || rt == 0) return 0;
    pend_load(cpu, rt, old, r[rt]);
    return 0;
}

// The dispatcher's fetch: the reference profile's cached word, else guest RAM, else the bus.
KESTRIVEL_HOT inline uint32_t dispatch_fetch(CPUState* cpu, uint32_t pc) {
    uint32_t cached;
    if (source_gpu_runtime_active() && psx_icache_cached_word(pc, &cached)) return cached;
    if ((pc & 0x1F800000) == 0 && pc < 0xC0000000) return ram_read(pc & ~3u, 4);
    return cpu->read_word(pc & ~3u);
}

// A decoded conditional branch's condition.
KESTRIVEL_HOT inline bool branch_taken(const Decoded& d, uint32_t vs, uint32_t vt) {
    switch (d.branch) {
        case 1: return (d.rt & 1) ? int32_t(vs) >= 0 : int32_t(vs) < 0;
        case 4: return vs == vt;
        case 5: return vs != vt;
        case 6: return int32_t(vs) <= 0;
        default: return int32_t(vs) > 0;
    }
}

// A conditional branch exactly as context_body runs it, after the load delay slot advanced (it
// writes no register, so it cancels no pending load).
KESTRIVEL_HOT inline int branch_step(CPUState* cpu, uint32_t pc, uint32_t* next, const Decoded& d) {
    prologue(cpu, pc, next);
    ClockCharge ck;
    charge_decoded(cpu, d, ck);
    const uint32_t vs = cpu->gpr[d.rs], vt = cpu->gpr[d.rt];
    const bool taken = branch_taken(d, vs, vt);
    return branch(cpu, pc, pc + 4 + (d.simm << 2), taken);
}

// SB, SH and SW exactly as context_body runs them, after the load delay slot advanced (they write
// no register, so they cancel no pending load).
KESTRIVEL_HOT inline int store_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const Decoded& d) {
    prologue(cpu, pc, next);
    ClockCharge ck;
    charge_decoded(cpu, d, ck);
    const uint32_t vt = cpu->gpr[d.rt];
    const uint32_t addr = cpu->gpr[d.rs] + d.simm;
    g_debug_last_store_pc = pc;
    if (d.store == 40) {
        cpu->write_byte(addr, vt);
    } else if (d.store == 41) {
        if (addr & 1) return address_error(cpu, pc, word, addr, 5);
        cpu->write_half(addr, vt);
    } else {
        if (addr & 3) return address_error(cpu, pc, word, addr, 5);
        cpu->write_word(addr, vt);
    }
    if (g_pgxp_active) psx_pgxp_store(cpu, word, addr, d.store == 40 ? (vt & 0xFF) : d.store == 41 ? (vt & 0xFFFF) : vt);
    return 0;
}

// A plain stretch: straight-line ALU instructions and main-RAM loads whose every charge stays
// inside the clock's open batch, so that none of them can fold it or serve a device, with the
// clock's switches in their plain case, no step boundary or instruction histogram asked for, the
// reference profile off and the cache tag of every instruction present. Such a step runs with the
// checks the stretch made once instead of per step and charges by adding to the batch, as the
// clock's own in-line charge would. Only the ALU and load steps, COP2 operations and LWC2 from main
// RAM, and their PGXP hooks run inside a stretch.
inline bool stretch_allowed() {
    return !g_psx_ws_site_rules_on && g_psx_gcs_recip_q16 == 0x10000u && !g_ls_replay_active && !g_event_step_conservative &&
           !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_bb_defer <= 0 &&
           !g_psx_cpu_step_boundary_callback && !g_input_instruction_histogram_active && !source_gpu_runtime_active();
}

// The executed-word bitmap as a stretch marks it, one page in order: the bitmap word of the current
// 32 words kept in a register (nothing a stretch step runs writes the bitmaps), marked as the
// prologue marks it. A page above the RAM's size (a mirror) and an unaligned PC are not marked.
// A word the stretch then leaves to another path is marked again there, to no effect.
struct ExecMarks {
    uint32_t* word = nullptr;
    uint32_t bits = 0;
    uint32_t page_bit = 0;
    uint32_t* page_word = nullptr;
    KESTRIVEL_HOT explicit ExecMarks(uint32_t pc) {
        const uint32_t phys = pc & 0x1FFFFFFF;
        if ((pc & 3) != 0 || phys >= g_psx_ram_size) return;
        page_word = &g_dirty_ram_exec_page_bitmap[phys >> 17];
        page_bit = 1u << ((phys >> 12) & 31);
        load(phys);
    }
    KESTRIVEL_HOT void load(uint32_t phys) {
        word = &g_dirty_ram_exec_pc_bitmap[phys >> 7];
        bits = *word;
    }
    KESTRIVEL_HOT void mark(uint32_t pc) {
        const uint32_t bit = 1u << ((pc >> 2) & 31);
        if (word && !(bits & bit)) {
            bits |= bit;
            *word = bits;
            *page_word |= page_bit;
            g_code_guard_plain_words[word - g_dirty_ram_exec_pc_bitmap] &= ~bit;
        }
    }
    // The next word's PC, on the same page.
    KESTRIVEL_HOT void advance(uint32_t npc) {
        if (word && (npc & 0x7C) == 0) load(npc & 0x1FFFFFFF);
    }
};

// A stretch's batch holds up to this many cycles, short of the next service as the clock's is: a
// longer batch lets blocks with loads and queued stores, whose dearest charges come to a good part
// of the clock's 64, run whole more often, and folds no later than the service it stops short of.
constexpr uint32_t kStretchBatchCap = 256;
// The open batch as the in-line charge works out its limit, copied for a stretch (false when a
// charge would serve the devices at once).
KESTRIVEL_HOT inline bool stretch_open(BatchCharge* bt) {
    const uint32_t b = g_psx_cyc_batch;
    uint32_t limit = g_psx_cyc_batch_limit;
    if (b == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) return false;
        const uint64_t dist = psx_next_service_cycle - psx_cycle_count;
        limit = dist < kStretchBatchCap ? uint32_t(dist) : kStretchBatchCap;
    }
    *bt = {b, limit, b};
    return true;
}

// Whether the CPU's stores go through the console's write queue, read once.
KESTRIVEL_HOT inline bool console_stores() {
    static const bool on = psx_console_bus_enabled() != 0;
    return on;
}

// COP2 operations and LWC2 (opcodes 18 and 50, which differ in bit 5 alone).
constexpr bool gte_op(uint32_t word) { return ((word >> 26) | 32) == 50; }
static_assert(gte_op(18u << 26) && gte_op(50u << 26) && !gte_op(58u << 26) && !gte_op(16u << 26));
// The GTE words gte_stretch_step may run: LWC2, commands, MFC2, CFC2, MTC2 and CTC2.
constexpr bool block_gte(uint32_t word) {
    return gte_op(word) && ((word >> 26) == 50 || ((word >> 25) & 1) || (rs_of(word) & ~6u) == 0);
}
static_assert(block_gte(0x4A080030u) && block_gte(0x480B8800u) && block_gte(0x48C20800u) && block_gte(0xC8800000u) &&
              !block_gte(0x49000000u) && !block_gte(0x40026000u));

// The most a GTE step adds to the batch: its issue cycle, an LWC2's read and the wait for the GTE.
KESTRIVEL_HOT inline uint64_t gte_step_most(const CPUState* cpu, uint32_t word, const BatchCharge& bt) {
    const uint64_t at = psx_cycle_count + bt.batch;
    const uint32_t read_most = (word >> 26) != 50 ? 0
                               : console_stores() ? kPsxConsoleRamRead + kPsxConsoleRamTail + psx_console_queue_wait(at)
                                                  : kPsxLwc2RamWait + 2;
    return 1 + read_most + (cpu->gte_busy_until > at ? cpu->gte_busy_until - at : 0);
}

// A COP2 operation or an LWC2 inside a plain stretch, as the general step runs it, the waits for the GTE's
// busy time added to the open batch as its fold and stall charge them there: both stay short of
// the service, so no device is owed anything. False with nothing done where the coprocessor is
// unusable, a projection hook is set, the operation is none the GTE has, or the wait does not fit.
template <bool kMarked>
KESTRIVEL_HOT inline bool gte_stretch_step(CPUState* cpu, uint32_t pc, uint32_t word, const Decoded& d, uint32_t* next,
                                           BatchCharge& bt) {
    const bool command = (word >> 25) & 1;
    const bool lwc2 = (word >> 26) == 50;
    const uint32_t rs = d.rs, rt = d.rt;
    uint32_t* r = cpu->gpr;
    const uint32_t addr = r[rs] + d.simm;
    const bool console = console_stores();
    if (lwc2) {
        // From main RAM, read in line, with no DMA wait and no poll-proof charge.
        static const bool plain = psx_switches().core.poll_proof <= 0;
        if ((addr & 3) != 0 || addr >= 0xC0000000 || (addr & 0x1F800000) != 0 || !plain || g_dma_cpu_read_wait ||
            g_ls_mode || g_dma_exec_depth != 0 || g_ds_recording || g_ram_read_watch_active)
            return false;
    } else if (!command && (rs & ~6u) != 0) {
        return false;
    }
    if (!((cpu->cop0[COP0_SR] >> 30) & 1) || g_psx_projection_command) return false;
    if (bt.batch + gte_step_most(cpu, word, bt) >= bt.limit) return false;
    prologue<true, kMarked>(cpu, pc, next);
    charge_decoded(cpu, d, bt);
    auto stall = [&]() -> uint32_t {
        const uint64_t now = psx_cycle_count + bt.batch;
        if (cpu->gte_busy_until <= now) return 0;
        const uint32_t wait = uint32_t(cpu->gte_busy_until - now);
        bt.charge(wait);
        return wait;
    };
    const uint32_t vt = r[rt];
    if (lwc2) {
        stall();
        g_debug_device_load_next = cop0_slot.active && cop0_slot.slot_pc == pc ? cop0_slot.target : pc + 4;
        // The bus path's own bookkeeping and charge for a main-RAM word.
        cpu->load_credit[cpu->load_credit_reg] = 0;
        cpu->load_credit_reg = 0;
        if (console) {
            cpu->load_last_credit = 0;
            bt.charge(kPsxConsoleRamRead + kPsxConsoleRamTail + psx_console_queue_wait(psx_cycle_count + bt.batch));
        } else {
            cpu->load_last_credit = kPsxLwc2RamWait;
            bt.charge(kPsxLwc2RamWait + (cpu->load_prev_reg == 32 ? 2 : 0));
        }
        cpu->load_last_reg = 32;
        const uint32_t loaded = ram_read(addr, 4);
        gte_write_data(cpu, rt, int(loaded));
        psx_pgxp_cop2(cpu, word, loaded, addr);
        return true;
    }
    if (command) {
        if (gte_execute_impl(cpu, word & 0x1FFFFFF, false)) {
            stall();
            cpu->gte_busy_until = psx_cycle_count + bt.batch + PSX_GTE_LAT_M1[word & 0x3F];
        }
        psx_pgxp_cop2(cpu, word, vt, 0);
        return true;
    }
    if (rs >= 4) {
        stall();
        if (rs == 4)
            gte_write_data(cpu, d.rd, int(vt));
        else
            gte_write_ctrl(cpu, d.rd, int(vt));
        psx_pgxp_cop2(cpu, word, vt, 0);
        return true;
    }
    // MFC2 and CFC2: the wait for the GTE becomes the credit of a load, whose value arrives after
    // the load delay.
    cpu->load_last_credit = int32_t(stall());
    cpu->load_last_reg = uint8_t(rt);
    const uint32_t moved = rs == 0 ? gte_read_data(cpu, d.rd) : gte_read_ctrl(cpu, d.rd);
    r[rt] = moved;
    r[0] = 0;
    psx_pgxp_cop2(cpu, word, moved, 0);
    if (g_unsupported_seen || rt == 0) return true;
    pend_load(cpu, rt, vt, moved);
    return true;
}

// A GTE step of a block run on its remembered charges (PGXP off, the coprocessor usable, no
// projection hook, LWC2's switches checked on entry): its operation alone, the waits and the GTE's
// busy time put in place where the run ends. False with nothing done where an LWC2 leaves main RAM.
KESTRIVEL_HOT inline bool gte_memo_step(CPUState* cpu, uint32_t pc, uint32_t word, const Decoded& d) {
    uint32_t* r = cpu->gpr;
    const uint32_t rs = d.rs, rt = d.rt;
    if ((word >> 26) == 50) {
        const uint32_t addr = r[rs] + d.simm;
        if ((addr & 3) != 0 || addr >= 0xC0000000 || (addr & 0x1F800000) != 0) return false;
        g_debug_device_load_next = cop0_slot.active && cop0_slot.slot_pc == pc ? cop0_slot.target : pc + 4;
        gte_write_data(cpu, rt, int(ram_read(addr, 4)));
        return true;
    }
    if ((word >> 25) & 1) {
        gte_execute_impl(cpu, word & 0x1FFFFFF, false);
        return true;
    }
    const uint32_t vt = r[rt];
    if (rs >= 4) {
        if (rs == 4)
            gte_write_data(cpu, d.rd, int(vt));
        else
            gte_write_ctrl(cpu, d.rd, int(vt));
        return true;
    }
    const uint32_t moved = rs == 0 ? gte_read_data(cpu, d.rd) : gte_read_ctrl(cpu, d.rd);
    r[rt] = moved;
    r[0] = 0;
    if (g_unsupported_seen || rt == 0) return true;
    pend_load(cpu, rt, vt, moved);
    return true;
}

// One step of a plain stretch when the stretch's conditions hold for it; otherwise false with
// nothing done.
// The record's slot comes from the caller, which walks a page's slots in order.
template <bool kMarked = false>
KESTRIVEL_HOT inline bool stretch_step(CPUState* cpu, uint32_t pc, uint32_t word, Decoded& slot, uint32_t* next,
                                       BatchCharge& bt) {
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && icache_on()) return false;
    const Decoded& d = decoded_in(slot, word);
    if (d.kind != kNotAlu) {
        if (bt.batch + 1 >= bt.limit) return false;
        alu_step<kMarked>(cpu, pc, word, next, d, bt);
        return true;
    }
    if (!d.load) return gte_op(word) && gte_stretch_step<kMarked>(cpu, pc, word, d, next, bt);
    // A load charges at most its issue cycle and 7.
    if (bt.batch + 8 + console_queue_wait(bt.batch) >= bt.limit) return false;
    const uint32_t op = d.load;
    const uint32_t addr = cpu->gpr[d.rs] + d.simm;
    if (op == 32 || op == 36) {
        if (!byte_fast_path_normal(addr)) return false;
    } else if ((addr & (op == 35 ? 3u : 1u)) || !ram_fast_path(addr) || g_ram_read_watch_active ||
               !ram_inline()) {
        return false;
    }
    load_step<kMarked>(cpu, pc, word, next, d, bt);
    return true;
}

// A jump exactly as context_body runs it, after the load delay slot advanced (its link has cancelled
// a pending load into its register already).
__attribute__((noinline)) int jump_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    prologue(cpu, pc, next);
    ClockCharge ck;
    charge_step(cpu, word, ck);
    return jump_body(cpu, pc, word, cpu->gpr[rs_of(word)], next,
                     [cpu, pc](uint32_t target) { return exec_delay_slot(cpu, pc + 4, target, 1); });
}

// MFHI, MTHI, MFLO, MTLO, MULT, MULTU, DIV or DIVU (SPECIAL functions 16 to 19 and 24 to 27).
constexpr bool is_hilo(uint32_t word) { return op_of(word) == 0 && (fn_of(word) & 0x34) == 0x10; }

// A HI/LO step as context_body runs it, charged from its decoded record (which clears the same
// credits as its roles): no load, no exception, and only MFHI and MFLO write a register.
KESTRIVEL_HOT inline int hilo_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, const Decoded& d) {
    prologue(cpu, pc, next);
    ClockCharge ck;
    charge_decoded(cpu, d, ck);
    uint32_t* r = cpu->gpr;
    const uint32_t f = fn_of(word), vs = r[d.rs], vt = r[d.rt];
    hilo_op(cpu, word, f, vs, vt, d.rd);
    r[0] = 0;
    if (g_pgxp_active && f <= 19) pgxp_alu_note(cpu, word, f == 17 ? cpu->hi : f == 19 ? cpu->lo : r[d.rd], vs, vt);
    if (g_unsupported_seen) return 0;
    if (cpu->ld_pend_reg && (f == 16 || f == 18) && d.rd == cpu->ld_pend_reg) {
        cpu->ld_pend_reg = 0;
        cpu->ld_pend_age = 0;
    }
    return 0;
}

// One instruction after the load delay slot advanced, through the decoded record's own path where
// it has one (a delay slot never reaches the branch path: its branches were refused). Widescreen
// site rules are asked by the general step only.
KESTRIVEL_HOT inline int decoded_step(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (g_psx_ws_site_rules_on) return context_body_call(cpu, pc, word, next);
    const Decoded& d = decoded(pc, word);
    ClockCharge ck;
    if (d.kind != kNotAlu) {
        alu_step(cpu, pc, word, next, d, ck);
        return 0;
    }
    if (d.load) return load_step(cpu, pc, word, next, d, ck);
    if (d.branch) return branch_step(cpu, pc, next, d);
    if (d.store) return store_step(cpu, pc, word, next, d);
    if (is_jump(word)) return jump_step(cpu, pc, word, next);
    if (is_hilo(word)) return hilo_step(cpu, pc, word, next, d);
    return context_body_call(cpu, pc, word, next);
}

// A branch or jump in the delay slot of another, as the R3000A runs it: its own delay slot is the
// instruction at the first one's destination `after`, then it goes to its own target. Not taken,
// it only links and the first branch goes on to `after` (0). Taken, nonzero with cpu->pc where to
// go on, as for a slot that raised an exception.
__attribute__((noinline)) int slot_transfer(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t after, uint32_t* next) {
    prologue(cpu, pc, next);
    ClockCharge ck;
    charge_step(cpu, word, ck);
    const uint32_t op = op_of(word), rt = rt_of(word);
    const uint32_t vs = cpu->gpr[rs_of(word)], vt = cpu->gpr[rt];
    const uint32_t rel = branch_target(word, pc);
    bool taken = true;
    uint32_t dest = rel;
    switch (op) {
        case 0:
            if (vs & 3) return address_error(cpu, pc, word, vs, 4);
            dest = vs;
            if (fn_of(word) == 9 && rd_of(word)) write_link(cpu, rd_of(word), pc + 8);
            break;
        case 1:
            if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return refuse(pc, word, "REGIMM rt");
            taken = (rt & 1) ? int32_t(vs) >= 0 : int32_t(vs) < 0;
            if (rt & 16) write_link(cpu, 31, pc + 8);
            break;
        case 2:
        case 3:
            dest = jump_target(word, pc);
            if (op == 3) write_link(cpu, 31, pc + 8);
            break;
        case 4: taken = vs == vt; break;
        case 5: taken = vs != vt; break;
        case 6: taken = int32_t(vs) <= 0; break;
        default: taken = int32_t(vs) > 0; break;
    }
    if (!taken) return 0;
    if (s_slot_depth >= kSlotDepthMax) return refuse(pc, word, "control-transfer in delay slot");
    if ((op == 0 && fn_of(word) == 9 && rd_of(word)) || (op == 1 && (rt & 16)) || op == 3)
        dirty_ram_note_call_target(dest);
    const uint32_t outer_branch = s_slot_branch_pc;
    ++s_slot_depth;
    s_slot_branch_pc = pc;
    const int r = exec_delay_slot(cpu, after, dest, 1);
    s_slot_branch_pc = outer_branch;
    --s_slot_depth;
    if (r) return r;
    cpu->pc = dest;
    return 1;
}

// A branch's delay slot; kInStretch: the stretch's conditions are known to hold. open: the batch as
// the stretch would open it for the slot, where the caller holds it already.
template <bool kInStretch>
KESTRIVEL_HOT inline int delay_slot_step(CPUState* cpu, uint32_t slot_pc, uint32_t target, uint32_t taken,
                                         const BatchCharge* open = nullptr) {
    const bool mod = !kInStretch && mod_words_live();
    const bool stretch = kInStretch || (!mod && stretch_allowed());
    uint32_t word;
    if (!stretch)
        word = fetch_word(cpu, slot_pc);
    else if ((slot_pc & 0x1F800000) == 0 && slot_pc < 0xC0000000)
        word = ram_read(slot_pc & ~3u, 4);
    else
        word = cpu->read_word(slot_pc);
    uint64_t taken_before = g_slice_irq_taken;
    cop0_slot = {slot_pc, target, taken, 1};
    uint32_t next = slot_pc + 4;
    cpu->pc = 0;
    // A nested slot's branch is not where its own slot sits before: no interrupt is taken there.
    if (source_gpu_runtime_active() && s_slot_depth == 0 &&
        reference_irq_before(cpu, slot_pc, word, true, target, taken)) [[unlikely]] {
        cop0_slot.active = 0;
        return 1;
    }
    pend_advance(cpu);
    int r = 0;
    bool done = mips_decode::is_control_transfer(word);
    if (done) {
        r = slot_transfer(cpu, slot_pc, word, target, &next);
    } else if (stretch) {
        BatchCharge bt;
        if ((open ? (bt = *open, true) : stretch_open(&bt)) &&
            stretch_step(cpu, slot_pc, word, decoded_slot(slot_pc), &next, bt)) {
            bt.close();
            done = true;
        }
    }
    if (mod && !done)
        r = s_break_armed && pc_break(cpu, slot_pc, word)
                ? 1
                : context_body_call(cpu, slot_pc, mod_word(cpu, slot_pc, word), &next);
    else if (!done)
        r = decoded_step(cpu, slot_pc, word, &next);
    ++g_dirty_ram_insns_run;
    cop0_slot.active = 0;
    if (g_unsupported_seen) return 0;
    if (g_slice_irq_taken != taken_before) return 1;
    // An exception raised by the slot instruction (address error, trap into the guest vector)
    // wins over the branch: the vector must not be overwritten by the branch target.
    if (r && cpu->pc) return 2;
    return 0;
}

// A conditional branch inside a plain stretch, its delay slot on the same page: branch_step with
// the stretch's checks made and its charge added to the batch. -1 with nothing done when it does
// not fit.
KESTRIVEL_HOT inline int stretch_branch(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, BatchCharge& bt) {
    const Decoded& d = decoded(pc, word);
    if (!d.branch || ((pc + 4) & 0xFFC) == 0) return -1;
    if (bt.batch + 1 >= bt.limit) return -1;
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && icache_on()) return -1;
    prologue<true>(cpu, pc, next);
    *next = pc + 4;
    charge_decoded(cpu, d, bt);
    bt.close();
    const uint32_t vs = cpu->gpr[d.rs], vt = cpu->gpr[d.rt];
    const bool taken = branch_taken(d, vs, vt);
    const uint32_t dest = taken ? branch_target(word, pc) : pc + 8;
    const int r = delay_slot_step<true>(cpu, pc + 4, dest, taken);
    if (r) return r;
    cpu->pc = dest;
    return 1;
}

// A jump where a stretch or an open block ends, its delay slot on the same page: jump_step with the
// stretch's checks made and its charge added to a batch opened for it. -1 with nothing done when
// it does not fit. Out of line: it holds a whole delay slot and the run calls it from two places.
__attribute__((noinline)) int stretch_jump(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next) {
    if (!is_jump(word) || ((pc + 4) & 0xFFC) == 0) return -1;
    BatchCharge bt;
    if (!stretch_open(&bt) || bt.batch + 1 >= bt.limit) return -1;
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc && icache_on()) return -1;
    prologue<true>(cpu, pc, next);
    *next = pc + 4;
    charge_step(cpu, word, bt);
    bt.close();
    // The slot's batch is the one the jump closed: reopening it would find it as it is.
    const BatchCharge slot_bt{bt.batch, bt.limit, bt.batch};
    return jump_body(cpu, pc, word, cpu->gpr[rs_of(word)], next, [cpu, pc, &slot_bt](uint32_t target) KESTRIVEL_HOT {
        return delay_slot_step<true>(cpu, pc + 4, target, 1, &slot_bt);
    });
}

// A decoded block: the run of a RAM page's words from an entry PC that a stretch would run one by
// one (ALU instructions and plain loads) and the stores between them, up to a conditional branch
// and its delay slot or, open, up to a step the stretch does not run, on the same page, decoded
// once. What the stretch checks per step is worked out when the block is built and checked once
// per entry: the words still in RAM, the cache tag of each word, the batch's room for the block's
// dearest charges, the guard, the return address and the loads' switches. The steps then run with
// the stretch's own step functions and the executed-word marks are set once. A block that cannot
// prove the stretch's result identical is not entered and the stretch runs instead. A store runs
// in the block only where it writes nothing but its bytes (block_store); any other stops the block
// there, as a load off main RAM does, and goes through the full store path.
constexpr uint32_t kBlockMaxWords = 64;
constexpr uint32_t kBlockSlots = 1024;
enum : uint8_t { kBlockByteLoads = 1, kBlockWideLoads = 2 };

// The load-timing state every charge of a block depends on, and nothing else does: the load
// credits and the last loads' registers and credit, CPUState's bytes from load_credit up to the
// pending load. A block whose steps all take its own paths charges a function of this state alone
// (no PGXP, every charge inside the open batch), so one run from a state gives the charges and the
// final state of every later run from it.
constexpr size_t kTimingOffset = offsetof(CPUState, load_credit);
constexpr size_t kTimingBytes = offsetof(CPUState, ld_pend_reg) - kTimingOffset;
static_assert(offsetof(CPUState, gpr) == 0, "the plan reaches the CPU through its registers");
static_assert(kTimingBytes == 40 && offsetof(CPUState, load_last_credit) + 4 == offsetof(CPUState, ld_pend_reg));
struct TimingState {
    uint64_t w[kTimingBytes / 8];
};
// Word by word: one 40-byte copy is a string move (rep movs) here, slow by itself, and its 4-byte
// stores cannot feed the 8-byte loads that read the state back.
KESTRIVEL_HOT inline uint64_t timing_word(const CPUState* cpu, int i) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(cpu) + kTimingOffset + 8 * i, 8);
    return v;
}
KESTRIVEL_HOT inline TimingState timing_of(const CPUState* cpu) {
    return {{timing_word(cpu, 0), timing_word(cpu, 1), timing_word(cpu, 2), timing_word(cpu, 3), timing_word(cpu, 4)}};
}
// Written out, as the compiler keeps a loop of five with its counter and reloads.
KESTRIVEL_HOT inline void set_timing(CPUState* cpu, const TimingState& t) {
    uint8_t* at = reinterpret_cast<uint8_t*>(cpu) + kTimingOffset;
    const uint64_t w0 = t.w[0], w1 = t.w[1], w2 = t.w[2], w3 = t.w[3], w4 = t.w[4];
    std::memcpy(at, &w0, 8);
    std::memcpy(at + 8, &w1, 8);
    std::memcpy(at + 16, &w2, 8);
    std::memcpy(at + 24, &w3, 8);
    std::memcpy(at + 32, &w4, 8);
}
KESTRIVEL_HOT inline bool timing_is(const CPUState* cpu, const TimingState& t) {
    return ((timing_word(cpu, 0) ^ t.w[0]) | (timing_word(cpu, 1) ^ t.w[1]) | (timing_word(cpu, 2) ^ t.w[2]) |
            (timing_word(cpu, 3) ^ t.w[3]) | (timing_word(cpu, 4) ^ t.w[4])) == 0;
}
// The loads and stores of a block whose charges are remembered (the delay slot's included).
constexpr uint32_t kMemoLoads = 32;
// After this many tries in a row that came to nothing, a queued block's next kMemoSkip entries do
// not try to remember.
constexpr uint8_t kMemoFailsBeforeSkip = 2, kMemoSkip = 255;

// A straight step of a block as it runs when the block is entered with no load pending, its load
// delay worked out when the block was built: a load's value waits in a local and a commit step
// writes it where the delay ends; an ALU step that cancels the pending load simply has no commit
// after it. A load whose delay slot neither reads nor writes its register writes it at once (no
// commit), keeping the value in the local for a stop at the slot. ALU steps keep their kinds; these
// follow them.
// A loop's passes (see Block::loop) add the closing branch, which leaves the passes where it is
// not taken, and the end of a pass. A store (SB, SH, SW) runs where it is quiet (psx_quiet_store)
// and leaves the plan otherwise, as a load off main RAM does.
enum : uint8_t {
    kPlanCommit = kLui + 1,
    // Loads: kPlanLoads + 4 * width (LB, LBU, LH, LHU, LW) + kLoadDirect and kLoadCommitFirst
    // (a pending load committed before the value is taken).
    kPlanLoads,
    kPlanLoadNone = kPlanLoads + 20,  // a load into $zero: only whether it leaves main RAM
    kPlanEnd,
    kPlanBeq,
    kPlanBne,
    kPlanBlez,
    kPlanBgtz,
    kPlanBltz,
    kPlanBgez,
    kPlanPass,
    kPlanStoreB,
    kPlanStoreH,
    kPlanStoreW,
    // GTE steps, the GTE's register in sa: LWC2, a command (its word in imm), MTC2, CTC2, and MFC2
    // and CFC2, which take the load delay as a load does: kPlanMfc2 + 4 * (0 MFC2, 1 CFC2) + mode.
    kPlanLwc2,
    kPlanGteCommand,
    kPlanMtc2,
    kPlanCtc2,
    kPlanMfc2,
    kPlanOps = kPlanMfc2 + 8
};
constexpr uint8_t kLoadDirect = 2, kLoadCommitFirst = 1;
// The plan ops that take a value into a register after the load delay, and their mode bits.
constexpr bool plan_load_like(uint8_t op) { return (op >= kPlanLoads && op < kPlanLoadNone) || op >= kPlanMfc2; }
constexpr uint8_t plan_load_mode(uint8_t op) { return uint8_t((op - (op >= kPlanMfc2 ? kPlanMfc2 : kPlanLoads)) & 3); }
constexpr uint8_t plan_load_op(uint32_t opcode, uint8_t mode) {
    return uint8_t(kPlanLoads +
                   4 * (opcode == 32   ? 0
                        : opcode == 36 ? 1
                        : opcode == 33 ? 2
                        : opcode == 37 ? 3
                                       : 4) +
                   mode);
}
struct PlanOp {
    const void* code;  // the step's code in the plan's runner
    uint8_t op;
    uint8_t rd;  // the register written: an ALU step's destination, a load's, a commit's
    uint8_t rs, rt;
    uint8_t sa;
    uint8_t step;          // the block's step
    uint8_t commit_first;  // a load: the register of a pending load it commits first, else 0
    uint8_t pad;
    uint32_t imm;       // an ALU step's immediate (extended as the step extends it), a load's offset
    // A load: the address bits that take it off the plan (alignment, not main RAM). A store stays on
    // the plan where its address's off_path bits are store_at: aligned, and for a queued block where
    // the remembered run's store went (bit 23 tells the scratchpad from RAM among quiet stores).
    uint32_t off_path;
    uint32_t store_at;
    uint32_t pc;  // the step's PC, which a store and an LWC2 note
};
// The load delay before a straight step when the plan runs: the pending register (0 for none), its
// age, whether a load has set the pending value yet, and whether the load wrote it at once.
struct PlanPend {
    uint8_t reg, age, valued, direct;
};

struct PlanHeld {
    uint8_t newer, older;
    bool operator==(const PlanHeld&) const = default;
};

// A block's run whose charges are remembered (see Block::memo). What an entry reads comes first, on
// the way's first cache line.
constexpr uint32_t kMemoWays = 4;
struct alignas(64) BlockMemo {
    TimingState memo_in;
    uint32_t memo_cycles;
    // A queued block's remembered run: the queue and the bus's last load as it found them
    // (queue_state), the most its steps' room checks asked beyond the batch it found, the drain it
    // left and the drain before each load and store, relative to its entry cycle (kNoDrain: nothing
    // queued yet), and which of its stores went to the scratchpad (bit load_at), not into the queue.
    uint32_t memo_queue;
    uint32_t memo_need;
    int32_t memo_drain_out;
    // A GTE block's remembered run: the GTE's busy cycles left at its entry (gte_state), and the end
    // of its busy time it left and before each load and store, relative to its entry (kNoDrain:
    // as it found it).
    uint32_t memo_gte_in;
    bool memo_fixed;  // memo_out is memo_in: a whole run leaves the state as it found it
    int32_t memo_gte_out;
    uint32_t memo_spad;  // a queued run's stores that went to the scratchpad, as above
    TimingState memo_out;
    TimingState memo_before[kMemoLoads];
    uint32_t memo_cycles_before[kMemoLoads];
    int32_t memo_drain_before[kMemoLoads];
    int32_t memo_gte_before[kMemoLoads];
};

// The table is large, so a block's fields are placed by when a run reads them: what every entry
// reads on the first cache line, then what the run's end reads, and the rest after (each line
// elsewhere is one more wait for memory).
struct alignas(64) Block {
    uint32_t entry;    // 0: empty
    uint8_t len;       // the words checked on entry: the block's, or those its build looked at
    uint8_t straight;  // the steps before the branch; the branch is ops[straight]
    bool open;         // no branch closes it: ops[straight] is a step the stretch does not run
    // A J (jump 2) or JR (jump 8) closes it in place of a conditional branch, taken always; a JR to
    // a misaligned address leaves the block there (its load_at is a place among the loads').
    uint8_t jump;
    bool ok;           // false: no block starts here, for as long as these words stay
    uint8_t loads;
    uint8_t nloads;  // the loads and stores: the steps where a run may leave the block
    bool stores;
    // It holds GTE steps (block_gte), whose waits are not in max_cycles: it runs step-checked
    // (kBlockChecked), each step checking its own room, or on charges remembered from such a run.
    bool gte;
    bool lwc2;  // among them an LWC2, which counts among the loads and stores
    // Its delay slot is an ALU step that writes $zero and cannot overflow (a NOP): on remembered
    // charges, with PGXP off, it changes nothing.
    bool slot_idle;
    bool cut;   // open at its size: the run goes on at ops[straight] with the next block
    // Its stores go into the console's write queue: their waits and those of the loads after them
    // are not in max_cycles, so each such step checks its own room (its wait and rest) and leaves
    // the block where the batch has none, as the stretch stops where a step does not fit.
    bool queued;
    // A run's charges can be remembered: few enough loads and stores. Where its stores go into the
    // queue the charges depend on the queue's state too, and with GTE steps on the GTE's busy time
    // and the queue's state, remembered beside them.
    bool memo_able;
    // A whole run's charges, remembered from one that started in memo_in: what the batch gained
    // and the state it ended in; before each load, the state and the batch's gain so far, for a
    // run that leaves the block there.
    bool memo;
    // A queued block's tries in a row to remember its charges that left the block before its end or
    // replaced a remembered run that no entry used, and the entries left before it tries again,
    // charged in the stretch's own loop meanwhile: a block that leaves at a store off its path, or
    // seldom finds the queue as it was, would otherwise pay for remembering on every entry.
    uint8_t memo_fails, memo_skip;
    bool memo_used;  // an entry ran on the remembered charges since they were remembered
    // The place among the loads and stores of the first load (the straight steps' or the slot's).
    // A block without stores entered while the queue holds a write waits for it there alone, and
    // that wait changes no load-timing state: its remembered charges are those of an entry with the
    // queue empty, the wait added to them from that load on.
    uint8_t first_load;
    // Runs remembered from up to kMemoWays entry states: memo tells whether the current way holds
    // one, valid which ways do. An entry in the state another way remembered goes on with that
    // way (memo_switch), so that a block entered from a few places keeps a run for each.
    uint8_t way, valid;
    // The straight steps' plan for an entry with no load pending, where plan_ok.
    bool plan_ok;
    uint8_t plan_len;
    // A block that branches back to its own entry with an ALU delay slot: one pass of it as the
    // plan runs it, the branch, the slot with the load delay around it and the chain's commit,
    // ending in kPlanPass, for passes made one after the other (loop_ok).
    bool loop_ok;
    PlanHeld loop_held;  // the registers a pass starts and ends with held (see plan_link)
    // The generations (g_dirty_ram_exec_gen, g_psx_icache_tag_gen) at which the words were last
    // found as they are and all marked executed, and the tags as the block needs them; 0: never.
    uint64_t words_gen, tags_gen;
    uint32_t max_cycles;  // the most the straight steps, the branch and the slot can add to the batch
    PlanPend end_pend;     // plan_pend[straight], where the run's end reads it
    BlockMemo* way_at;     // &ways[way]
    // The closing branch's word and decode and its delay slot's (words and ops at straight and the
    // one after), on the second line, where the run's end reads them: set where the block closes.
    uint32_t end_words[2];
    Decoded end_ops[2];
    uint32_t words[kBlockMaxWords];
    Decoded ops[kBlockMaxWords];
    PlanPend plan_pend[kBlockMaxWords + 1];  // before each straight step, and after the last
    // Before the branch: the ALU instructions in a row from each one on, 0 where the credits
    // cannot be quiet.
    uint8_t alu_run[kBlockMaxWords];
    // Before the branch: the ALU instructions in a row from each one on.
    uint8_t alu_row[kBlockMaxWords];
    uint16_t rest[kBlockMaxWords];
    uint8_t load_at[kBlockMaxWords];  // a load's or store's place among them
    uint32_t placed_spad;  // the memo_spad the plan's store places were made for (plan_store_places)
    PlanOp plan[2 * kBlockMaxWords];
    BlockMemo ways[kMemoWays];
    PlanOp loop[2 * kBlockMaxWords + 6];
    KESTRIVEL_HOT BlockMemo& cur() { return *way_at; }
    KESTRIVEL_HOT const BlockMemo& cur() const { return *way_at; }
    KESTRIVEL_HOT void set_way(uint32_t w) {
        way = uint8_t(w);
        way_at = &ways[w];
    }
};
static_assert(offsetof(Block, end_words) == 64 && offsetof(Block, words) <= 128,
              "an entry's checks read the block's first line alone, the run's end the second");
static_assert(offsetof(BlockMemo, memo_fixed) < 64, "a remembered run's entry reads the way's first line alone");

Block s_blocks[kBlockSlots];

KESTRIVEL_HOT inline Block& block_slot(uint32_t pc) { return s_blocks[((pc >> 2) ^ (pc >> 12)) & (kBlockSlots - 1)]; }

// The most a step the stretch runs adds to the batch: an ALU instruction its issue cycle, a load
// that and 7.
constexpr uint32_t stretch_cost(const Decoded& d) { return d.load ? 8 : 1; }

// Whether an instruction reads or writes the register reg (a branch's fields counted as read).
constexpr bool touches(const Decoded& d, uint32_t reg) {
    return d.rs == reg || d.rt == reg || (d.kind != kNotAlu && alu_dest(d.kind, d.rt, d.rd) == reg);
}

// On a cache line's start: where the link would put it moves with code added anywhere before it,
// and a loop's passes run some 3 % slower 32 bytes into a line than at its start.
template <bool kLoop>
__attribute__((aligned(64))) int plan_exec(uint32_t* r, const Block& b, uint32_t* pv_out, uint32_t passes = 0,
                                           uint32_t* done = nullptr, uint32_t* pass_pv = nullptr);
// The code of each plan op in plan_exec<kLoop>, which hands its table out when called without registers.
template <bool kLoop>
const void* const* s_plan_code = nullptr;
// Which of a plan op's fields name registers it reads: bit 0 rs, bit 1 rt.
constexpr uint32_t plan_reads(uint8_t op) {
    if (op >= kPlanLwc2) return op == kPlanLwc2 ? 1 : op == kPlanMtc2 || op == kPlanCtc2 ? 2 : 0;
    if (op == kSll || op == kSrl || op == kSra) return 2;
    if (op < kAddi || op == kPlanBeq || op == kPlanBne || op >= kPlanStoreB) return 3;
    if (op < kLui || (op >= kPlanLoads && op <= kPlanLoadNone) || (op > kPlanBne && op < kPlanPass)) return 1;
    return 0;
}
// The register a plan op writes, 0 for none; a load that commits a pending one first and writes at
// once writes two registers, the pending one here in *first.
constexpr uint8_t plan_writes(const PlanOp& o, uint8_t* first) {
    *first = 0;
    if (o.op < kLui + 1 || o.op == kPlanCommit) return o.rd;
    if (plan_load_like(o.op)) {
        const uint8_t mode = plan_load_mode(o.op);
        if (mode & kLoadCommitFirst) *first = o.commit_first;
        if (mode & kLoadDirect) return o.rd;
        return 0;
    }
    return 0;
}
// The plan's runner keeps the values of two registers written lately in host registers as well as
// in the register file, so that a step reading one does not wait for its store to come back through
// memory: a chain of dependent steps, a loop's carried value above all, then runs at the speed of
// its operations. A write is held when its register is read again within the next few steps;
// holding moves the newer held value to the older place. Each op's code is the form that takes
// each operand from where it is and holds or not, worked out from the two registers held before
// the first op (0: none).
constexpr uint32_t kPlanHoldReach = 4;
constexpr uint32_t kPlanForms = 18;  // rs from memory, newer or older; rt the same; held or not
// Whether register w written by ops[i] is read within the next kPlanHoldReach ops before it is
// written again; a loop's pass goes on at its first op.
inline bool plan_read_soon(const PlanOp* ops, uint32_t n, uint32_t i, uint8_t w, bool loop) {
    for (uint32_t k = 1; k <= kPlanHoldReach; ++k) {
        uint32_t j = i + k;
        if (j >= n) {
            if (!loop) return false;
            j -= n;
        }
        const uint32_t reads = plan_reads(ops[j].op);
        if (((reads & 1) && ops[j].rs == w) || ((reads & 2) && ops[j].rt == w)) return true;
        uint8_t first;
        if (plan_writes(ops[j], &first) == w || first == w) return false;
    }
    return false;
}
// One walk over the ops from `held`: each op's form (when forms is given) and what is held after.
inline PlanHeld plan_walk(const PlanOp* ops, uint32_t n, PlanHeld held, bool loop, uint8_t* forms) {
    for (uint32_t i = 0; i < n; ++i) {
        const PlanOp& o = ops[i];
        const uint32_t reads = plan_reads(o.op);
        auto from = [&](uint8_t reg) -> uint32_t {
            if (reg == 0) return 0;
            return reg == held.newer ? 1 : reg == held.older ? 2 : 0;
        };
        const uint32_t fs = (reads & 1) ? from(o.rs) : 0;
        const uint32_t ft = (reads & 2) ? from(o.rt) : 0;
        uint8_t first;
        const uint8_t w = plan_writes(o, &first);
        for (const uint8_t x : {first, w}) {
            if (x == 0) continue;
            if (held.newer == x) held.newer = 0;
            if (held.older == x) held.older = 0;
        }
        const bool hold = w != 0 && plan_read_soon(ops, n, i, w, loop);
        if (hold) held = {w, held.newer};
        if (forms) forms[i] = uint8_t((fs * 3 + ft) * 2 + (hold ? 1 : 0));
    }
    return held;
}
// plain: every op in its first form, reading memory and holding nothing.
template <bool kLoop>
void plan_link(PlanOp* ops, uint32_t n, const Block& b, PlanHeld held, bool plain = false) {
    if (!s_plan_code<kLoop>) {
        uint32_t unused;
        plan_exec<kLoop>(nullptr, b, &unused);
    }
    uint8_t forms[2 * kBlockMaxWords + 6] = {};
    if (!plain) plan_walk(ops, n, held, kLoop, forms);
    for (uint32_t i = 0; i < n; ++i) ops[i].code = s_plan_code<kLoop>[forms[i] * kPlanOps + ops[i].op];
}

// The loop's pass of a planned block that branches back to its entry with an ALU delay slot: the
// plan's steps, the branch, then the load delay as the slot's step advances it, the slot's
// operation (cancelling a pending load into its destination), and the commit the chain's poll makes.
void loop_build(Block& b) {
    b.loop_ok = false;
    if (b.open || b.jump) return;
    const uint32_t m = b.straight;
    const Decoded& bd = b.ops[m];
    const Decoded& sd = b.ops[m + 1];
    if (sd.kind == kNotAlu || alu_may_overflow(sd.kind) || branch_target(b.words[m], b.entry + 4 * m) != b.entry)
        return;
    uint32_t n = b.plan_len;
    std::memcpy(b.loop, b.plan, n * sizeof(PlanOp));
    PlanOp o{};
    o.step = uint8_t(m);
    o.rs = bd.rs;
    o.rt = bd.rt;
    o.op = bd.branch == 4   ? kPlanBeq
           : bd.branch == 5 ? kPlanBne
           : bd.branch == 6 ? kPlanBlez
           : bd.branch == 7 ? kPlanBgtz
           : (bd.rt & 1)    ? kPlanBgez
                            : kPlanBltz;
    b.loop[n++] = o;
    PlanPend p = b.plan_pend[m];
    PlanOp c{};
    c.op = kPlanCommit;
    c.step = uint8_t(m + 1);
    if (p.reg) {
        if (p.age == 0) {
            p.age = 1;
        } else {
            c.rd = p.reg;
            if (!p.direct) b.loop[n++] = c;
            p.reg = 0;
        }
    }
    const uint8_t dest = uint8_t(alu_dest(sd.kind, sd.rt, sd.rd));
    if (dest) {
        PlanOp a{};
        a.op = sd.kind;
        a.rd = dest;
        a.rs = sd.rs;
        a.rt = sd.rt;
        a.sa = sd.sa;
        a.imm = sd.xim;
        a.step = uint8_t(m + 1);
        b.loop[n++] = a;
        if (p.reg == dest) p.reg = 0;
    }
    if (p.reg) {
        c.rd = p.reg;
        b.loop[n++] = c;
    }
    b.loop[n] = PlanOp{};
    b.loop[n].op = kPlanPass;
    // A pass starts with what the one before it left held, the first with those registers loaded:
    // a state that a pass leaves as it found it, else nothing held.
    PlanHeld held{0, 0};
    for (uint32_t k = 0; k < 3; ++k) held = plan_walk(b.loop, n + 1, held, true, nullptr);
    const bool plain = !(plan_walk(b.loop, n + 1, held, true, nullptr) == held);
    if (plain) held = {0, 0};
    b.loop_held = held;
    plan_link<true>(b.loop, n + 1, b, held, plain);
    b.loop_ok = true;
}

// The plan of a block's straight steps (plan_ok false where the load delay cannot be worked out
// beforehand: an ADD, SUB or ADDI into the pending register cancels it only when it does not overflow).
void plan_build(Block& b) {
    b.plan_ok = false;
    uint32_t n = 0;
    PlanPend pend{0, 0, 0, 0};
    for (uint32_t i = 0; i < b.straight; ++i) {
        b.plan_pend[i] = pend;
        const Decoded& d = b.ops[i];
        PlanOp o{};
        o.step = uint8_t(i);
        o.pc = b.entry + 4 * i;
        o.rs = d.rs;
        o.rt = d.rt;
        o.sa = d.sa;
        if (d.kind != kNotAlu) {
            o.op = d.kind;
            o.rd = uint8_t(alu_dest(d.kind, d.rt, d.rd));
            o.imm = d.xim;
            if (pend.reg && o.rd == pend.reg) {
                if (alu_may_overflow(d.kind)) return;
                pend.reg = pend.age = pend.direct = 0;
            }
            if (o.rd) b.plan[n++] = o;
        } else if (d.store) {
            o.op = d.store == 40 ? kPlanStoreB : d.store == 41 ? kPlanStoreH : kPlanStoreW;
            o.imm = d.simm;
            o.off_path = d.store == 40 ? 0 : d.store == 41 ? 1 : 3;
            b.plan[n++] = o;
        } else if (!d.load) {
            // A GTE step (block_gte).
            const uint32_t word = b.words[i];
            o.sa = (word >> 26) == 50 ? d.rt : d.rd;
            if ((word >> 26) == 50) {
                o.op = kPlanLwc2;
                o.imm = d.simm;
                b.plan[n++] = o;
            } else if ((word >> 25) & 1) {
                o.op = kPlanGteCommand;
                o.imm = word & 0x1FFFFFF;
                b.plan[n++] = o;
            } else if (d.rs >= 4) {
                o.op = d.rs == 4 ? kPlanMtc2 : kPlanCtc2;
                b.plan[n++] = o;
            } else if (d.rt) {
                // MFC2 and CFC2 as a load of the register's value; into $zero they do nothing.
                o.rd = d.rt;
                o.commit_first = pend.reg && pend.reg != d.rt && !pend.direct ? pend.reg : 0;
                const bool direct = !(b.open && i + 1 == b.straight) && !touches(b.ops[i + 1], d.rt);
                o.op = uint8_t(kPlanMfc2 + (d.rs == 2 ? 4 : 0) + (direct ? kLoadDirect : 0) +
                               (o.commit_first ? kLoadCommitFirst : 0));
                pend = {d.rt, 0, 1, direct};
                b.plan[n++] = o;
            }
        } else {
            o.rd = d.rt;
            o.imm = d.simm;
            o.off_path = d.align | 0x1F800000u;
            if (d.rt) {
                o.commit_first = pend.reg && pend.reg != d.rt && !pend.direct ? pend.reg : 0;
                // The delay slot is the next straight step or the branch (step straight); in an
                // open block the step after it may use the register in ways its fields do not show.
                const bool direct = !(b.open && i + 1 == b.straight) && !touches(b.ops[i + 1], d.rt);
                o.op =
                    plan_load_op(d.load, uint8_t((direct ? kLoadDirect : 0) | (o.commit_first ? kLoadCommitFirst : 0)));
                pend = {d.rt, 0, 1, direct};
            } else {
                o.op = kPlanLoadNone;
            }
            b.plan[n++] = o;
        }
        if (pend.reg) {
            if (pend.age == 0) {
                pend.age = 1;
            } else {
                PlanOp c{};
                c.op = kPlanCommit;
                c.rd = pend.reg;
                c.step = uint8_t(i);
                if (!pend.direct) b.plan[n++] = c;
                pend.reg = pend.age = pend.direct = 0;
            }
        }
    }
    b.plan_pend[b.straight] = pend;
    b.end_pend = pend;
    b.plan_len = uint8_t(n);
    b.plan[n] = PlanOp{};
    b.plan[n].op = kPlanEnd;
    plan_link<false>(b.plan, n + 1, b, PlanHeld{0, 0});
    b.plan_ok = true;
    loop_build(b);
}

__attribute__((noinline)) void block_build(Block& b, uint32_t pc, const uint8_t* page) {
    b.entry = pc;
    b.ok = false;
    b.words_gen = b.tags_gen = 0;
    b.plan_ok = false;
    b.loop_ok = false;
    b.memo = false;
    b.set_way(0);
    b.valid = 0;
    b.memo_fails = b.memo_skip = 0;
    b.memo_used = false;
    b.first_load = 0;
    b.nloads = 0;
    b.loads = 0;
    b.stores = false;
    b.gte = false;
    b.lwc2 = false;
    b.slot_idle = false;
    b.cut = false;
    b.memo_able = false;
    b.queued = false;
    b.open = false;
    b.jump = 0;
    b.max_cycles = 0;
    b.len = 0;
    const uint32_t room = (0x1000 - (pc & 0xFFC)) / 4;
    const uint32_t limit = room < kBlockMaxWords ? room : kBlockMaxWords;
    uint32_t i = 0;
    for (; i < limit; ++i) {
        uint32_t word;
        std::memcpy(&word, page + ((pc + 4 * i) & 0xFFC), 4);
        b.words[i] = word;
        b.ops[i] = decode(word);
        b.len = uint8_t(i + 1);
        const Decoded& d = b.ops[i];
        const bool gte = block_gte(word);
        const bool straight = d.kind != kNotAlu || d.load || d.store || gte;
        if (!straight) break;
        b.gte |= gte;
        if (gte && (word >> 26) == 50) {
            b.lwc2 = true;
            b.load_at[i] = b.nloads++;
        } else if (d.load) {
            if (!b.loads) b.first_load = b.nloads;
            b.loads |= (d.load == 32 || d.load == 36) ? kBlockByteLoads : kBlockWideLoads;
            b.load_at[i] = b.nloads++;
        } else if (d.store) {
            b.stores = true;
            b.load_at[i] = b.nloads++;
        }
        b.max_cycles += stretch_cost(d);
    }
    if (i == limit) {
        // As many straight words as a block holds: an open block cut before the last, which the
        // run goes on with (its word checked on entry). At the page's end the stretch stops anyway.
        if (limit < kBlockMaxWords) return;
        i = limit - 1;
        b.cut = true;
        b.max_cycles -= stretch_cost(b.ops[i]);
    }
    const Decoded& d = b.ops[i];
    const uint32_t closing = b.words[i];
    uint8_t jump = 0;
    if (!b.cut && op_of(closing) == 2) jump = 2;
    if (!b.cut && op_of(closing) == 0 && fn_of(closing) == 8) jump = 8;
    b.open = b.cut || (!d.branch && !jump);
    if (jump) {
        // A jump whose delay slot is not a step the stretch runs on the same page ends an open
        // block before it, as any other step does.
        bool slot_ok = i + 1 < limit;
        if (slot_ok) {
            uint32_t word;
            std::memcpy(&word, page + ((pc + 4 * i + 4) & 0xFFC), 4);
            const Decoded s = decode(word);
            slot_ok = s.kind != kNotAlu || s.load || s.store;
        }
        if (!slot_ok) b.open = true;
    }
    if (b.open) {
        // A step the stretch does not run ends the block before it (its word checked on entry).
        if (i == 0) return;
    } else {
        // The delay slot must be a step the stretch runs, on the same page.
        if (i + 1 >= limit) return;
        uint32_t word;
        std::memcpy(&word, page + ((pc + 4 * i + 4) & 0xFFC), 4);
        b.words[i + 1] = word;
        b.ops[i + 1] = decode(word);
        b.len = uint8_t(i + 2);
        const Decoded& s = b.ops[i + 1];
        if (s.kind == kNotAlu && !s.load && !s.store) return;
        b.slot_idle = s.kind != kNotAlu && alu_dest(s.kind, s.rt, s.rd) == 0 && !alu_may_overflow(s.kind);
        b.jump = jump;
        if (jump == 8) b.load_at[i] = b.nloads++;
        if (s.load) {
            if (!b.loads) b.first_load = b.nloads;
            b.loads |= (s.load == 32 || s.load == 36) ? kBlockByteLoads : kBlockWideLoads;
            b.load_at[i + 1] = b.nloads++;
        } else if (s.store) {
            b.stores = true;
            b.load_at[i + 1] = b.nloads++;
        }
        b.max_cycles += 1 + stretch_cost(s);
    }
    b.straight = uint8_t(i);
    b.ok = true;
    if (!b.open) {
        b.end_words[0] = b.words[i];
        b.end_words[1] = b.words[i + 1];
        b.end_ops[0] = b.ops[i];
        b.end_ops[1] = b.ops[i + 1];
    }
    b.queued = b.stores && console_stores();
    b.memo_able = b.nloads <= kMemoLoads;
    // What the steps after each one can add to the batch, the queue's and the GTE's waits aside.
    uint32_t after = 0;
    if (!b.open) {
        b.rest[i + 1] = 0;
        after = stretch_cost(b.ops[i + 1]);
        b.rest[i] = uint16_t(after);
        after += 1;
    }
    for (uint32_t k = i; k-- > 0;) {
        b.rest[k] = uint16_t(after);
        after += stretch_cost(b.ops[k]);
    }
    uint8_t in_row = 0;
    for (uint32_t k = i; k-- > 0;) {
        in_row = b.ops[k].kind != kNotAlu ? uint8_t(in_row + 1) : 0;
        b.alu_run[k] = b.alu_row[k] = in_row;
    }
    // One or two steps after a load its credit is still to be placed: no quiet row starts there.
    for (uint32_t k = 0; k < i; ++k)
        if (b.ops[k].load) {
            if (k + 1 < i) b.alu_run[k + 1] = 0;
            if (k + 2 < i) b.alu_run[k + 2] = 0;
        }
    // Charges remembered are the only way into the plan.
    plan_build(b);
}

// Four words at once, for the entry checks.
typedef uint32_t Words4 __attribute__((vector_size(16)));
KESTRIVEL_HOT inline Words4 load4(const void* p) {
    Words4 v;
    std::memcpy(&v, p, 16);
    return v;
}

// How far the block's words in RAM (lane-wise OR of the differences; kWords false: not looked at)
// and, where the cache is on, their cache tags differ from the block's, four words at a time (the
// last four overlapping).
template <bool kWords = true>
KESTRIVEL_HOT inline void block_compare(const Block& b, uint32_t pc, const uint8_t* at, uint32_t* words_differ,
                                        uint32_t* tags_differ) {
    const uint32_t* tv = &g_psx_icache_tv[(pc >> 2) & 0x3FF];
    const bool tags = icache_on();
    const uint32_t n = b.len;
    if (n < 4) {
        uint32_t dw = 0, dt = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (kWords) {
                uint32_t w;
                std::memcpy(&w, at + 4 * i, 4);
                dw |= w ^ b.words[i];
            }
            if (tags) dt |= tv[i] ^ (pc + 4 * i);
        }
        *words_differ = dw;
        *tags_differ = dt;
        return;
    }
    const Words4 lanes = {0, 4, 8, 12};
    Words4 dw = {}, dt = {};
    for (uint32_t i = 0;; i += 4) {
        if (i + 4 > n) i = n - 4;
        if (kWords) dw |= load4(at + 4 * i) ^ load4(&b.words[i]);
        if (tags) dt |= load4(tv + i) ^ (lanes + (pc + 4 * i));
        if (i + 4 == n) break;
    }
    *words_differ = dw[0] | dw[1] | dw[2] | dw[3];
    *tags_differ = dt[0] | dt[1] | dt[2] | dt[3];
}

// Whether the n executed-word marks from word wi on (at most 32, inside one page) are all set.
KESTRIVEL_HOT inline bool marks_set32(uint32_t wi, uint32_t n) {
    const uint64_t want = ((uint64_t(1) << n) - 1) << (wi & 31);
    const uint32_t* at = &g_dirty_ram_exec_pc_bitmap[wi >> 5];
    const uint64_t have = (want >> 32 ? uint64_t(at[1]) << 32 : 0) | at[0];
    return (have & want) == want;
}

// The same for a block's words, at most 64.
KESTRIVEL_HOT inline bool marks_set(uint32_t wi, uint32_t n) {
    static_assert(kBlockMaxWords <= 64);
    if (n > 32) {
        if (!marks_set32(wi, 32)) return false;
        wi += 32;
        n -= 32;
    }
    return marks_set32(wi, n);
}

// The words [pc, pc + 4n) of main RAM are all marked executed, and so their page: a store over any
// of them then takes the store path's side effects, which move g_dirty_ram_exec_gen.
KESTRIVEL_HOT inline bool block_words_marked(uint32_t pc, uint32_t n) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    return phys < g_psx_ram_size && ((g_dirty_ram_exec_page_bitmap[phys >> 17] >> ((phys >> 12) & 31)) & 1) &&
           marks_set(phys >> 2, n);
}

// The RAM page a stretch at pc fetches from: worked out where a step or a build reads it, not at
// every turn of the run's loop.
KESTRIVEL_HOT inline const uint8_t* ram_page(uint32_t pc) {
    return g_psx_ram + (pc & 0x1FFFFFFF & g_psx_ram_mask & ~0xFFFu);
}

// The block at pc, built if its slot holds another or its words changed; null where none starts.
// *tags_ok: every word of it is in the instruction cache, or the cache is off. *marked: its words
// are all marked executed. Words found as they are and marked at the generation that still holds
// are not looked at again, nor tags found so.
KESTRIVEL_HOT inline Block* block_at(uint32_t pc, bool* tags_ok, bool* marked) {
    Block& b = block_slot(pc);
    uint32_t words_differ = 1, tags_differ = 1;
    if (b.entry == pc && b.words_gen == g_dirty_ram_exec_gen) {
        *marked = true;
        if (b.tags_gen != g_psx_icache_tag_gen && icache_on()) {
            block_compare<false>(b, pc, nullptr, &words_differ, &tags_differ);
            if (tags_differ == 0) b.tags_gen = g_psx_icache_tag_gen;
            *tags_ok = tags_differ == 0;
        } else {
            *tags_ok = true;
        }
        return b.ok ? &b : nullptr;
    }
    const uint8_t* page = ram_page(pc);
    if (b.entry == pc) block_compare(b, pc, page + (pc & 0xFFC), &words_differ, &tags_differ);
    if (words_differ) {
        block_build(b, pc, page);
        if (!b.ok) return nullptr;
        block_compare(b, pc, page + (pc & 0xFFC), &words_differ, &tags_differ);
    }
    *marked = block_words_marked(pc, b.len);
    if (*marked) b.words_gen = g_dirty_ram_exec_gen;
    b.tags_gen = tags_differ == 0 ? g_psx_icache_tag_gen : 0;
    *tags_ok = tags_differ == 0;
    return b.ok ? &b : nullptr;
}

// The per-entry checks of the stretch's steps that no step of the block changes.
// Entered again after running whole, only the batch's room and the guard can have changed.
// fits: the batch has room for its dearest charges, else its steps check their own (kBlockChecked).
// busy: where given, a block with loads and no stores is entered while the queue holds a write
// (one that drains within a full queue's writes), and *busy set.
KESTRIVEL_HOT inline bool block_enterable(const Block& b, uint32_t pc, const BatchCharge& bt, uint64_t count,
                                          uint64_t last, uint32_t ret, bool again, bool fits = true,
                                          bool* busy = nullptr, bool marked = false) {
    if (fits && bt.batch + b.max_cycles >= bt.limit) return false;
    // Charges remembered without the queue's waits take no load while it holds a write unless the
    // caller adds the first load's wait (Block::first_load); a block that stores into the queue is
    // charged step by step, its bound taking the waits, or on charges remembered with the queue's
    // state.
    if (b.loads && !b.queued && console_queue_busy(bt.batch)) {
        constexpr uint64_t kFull = uint64_t(kPsxConsoleQueueDepth) * kPsxConsoleRamWrite;
        if (!busy || g_psx_console_bus.drained_at - (psx_cycle_count + bt.batch) > kFull) return false;
        *busy = true;
    }
    // The stretch stops after a straight step at the guard or when the next PC is the return address.
    if (b.straight && count + b.straight > last) return false;
    if (again) return true;
    const uint32_t to_ret = ret - pc - 4;
    if (to_ret < 4u * b.straight && (to_ret & 3) == 0) return false;
    // Marked words lie inside RAM as it is now: a change of its size moves the generation they were
    // found marked at.
    if ((pc & 3) != 0 || (!marked && (pc & 0x1FFFFFFF) >= g_psx_ram_size)) return false;
    // Lockstep, a data shard's recording and a DMA's run are store switches, tested in their word.
    if (b.loads & kBlockByteLoads) {
        if (g_dma_cpu_read_wait ||
            (g_psx_store_switches & kStoreSwitchesLoadsNoted) ||
            g_ls_replay_active || g_ram_read_watch_active || g_psx_cyc_local_acc || g_psx_gcs_recip_q16 != 0x10000u ||
            g_psx_cyc_bb_defer > 0 || !ram_inline())
            return false;
    }
    if (b.loads & kBlockWideLoads) {
        if (g_dma_cpu_read_wait || (g_psx_store_switches & (kStoreSwitchLockstep | kStoreSwitchDataShard)) ||
            g_ram_read_watch_active || !ram_inline())
            return false;
    }
    return true;
}

// A step of a block that has no room in the batch may charge through the clock where its most,
// `most`, leaves the count short of the next service: the batch closed first, so that the clock's
// in-line charge folds it as the general step's does.
KESTRIVEL_HOT inline bool clock_step_short_of_service(const BatchCharge& bt, uint32_t most) {
    if (psx_cycle_count + bt.batch + most >= psx_next_service_cycle) return false;
    bt.close();
    return true;
}

// A block's load at addr takes the stretch's path: main RAM, aligned (align the load's mask).
KESTRIVEL_HOT inline bool block_load_ok(uint32_t align, uint32_t addr) {
    return (addr & align) == 0 && addr < 0xC0000000 && (addr & 0x1F800000) == 0;
}

// A block's store, as store_step would make it, where it only writes its bytes and counts: aligned,
// through the runtime's own store functions or the console's queue, PGXP off, and quiet on the bus
// (psx_quiet_store); kCharged: charged into the batch, where a wait for the queue must leave room
// for the rest of the block. Uncharged (a remembered run's), a queued store must go where the
// remembered run's went (spad: to the scratchpad), and neither waits nor joins the queue: the
// remembered drain is put in place where the run ends. False with nothing done otherwise. The
// block's words must be marked executed first: a store into their page is then never quiet, so
// the block's own words go through the full path, which sees code being changed.
template <bool kCharged>
KESTRIVEL_HOT inline bool block_store(CPUState* cpu, uint32_t pc, const Decoded& d, BatchCharge& bt, uint32_t rest,
                                      bool spad = false) {
    const uint32_t addr = cpu->gpr[d.rs] + d.simm;
    const uint32_t width = d.store == 40 ? 1 : d.store == 41 ? 2 : 4;
    if ((addr & (width - 1)) || g_pgxp_active) return false;
    const auto fn = width == 4 ? cpu->write_word : width == 2 ? cpu->write_half : cpu->write_byte;
    const bool own = fn == (width == 4 ? psx_write_word : width == 2 ? psx_write_half : psx_write_byte);
    const bool queued = !own && fn == (width == 4   ? psx_console_store_word
                                       : width == 2 ? psx_console_store_half
                                                    : psx_console_store_byte);
    if (!(own || queued)) return false;
    if constexpr (!kCharged) {
        if (queued && ((addr & 0x1F800000u) != 0) != spad) return false;
        if (!psx_quiet_store(addr, cpu->gpr[d.rt], width)) return false;
        g_debug_last_store_pc = pc;
        return true;
    }
    // The wait is at most this: the issue cycle may still come before it.
    if (queued && (addr & 0x1F800000u) == 0 &&
        bt.batch + 1 + psx_console_store_wait(psx_cycle_count + bt.batch) + rest >= bt.limit)
        return false;
    if (!psx_quiet_store(addr, cpu->gpr[d.rt], width)) return false;
    g_debug_last_store_pc = pc;
    charge_decoded(cpu, d, bt);
    if (queued && (addr & 0x1F800000u) == 0) {
        const uint64_t now = psx_cycle_count + bt.batch;
        const uint32_t wait = psx_console_store_wait(now);
        bt.charge(wait);
        psx_console_store_queue(now + wait);
    }
    return true;
}

// A block's stores can run in its plan: the runtime's own store functions, which write through
// psx_quiet_store's path when it is quiet, or for a queued block the queue's.
KESTRIVEL_HOT inline bool plan_stores_ok(const Block& b, const CPUState* cpu) {
    if (!b.stores) return true;
    if (b.queued)
        return cpu->write_word == psx_console_store_word && cpu->write_half == psx_console_store_half &&
               cpu->write_byte == psx_console_store_byte;
    return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half && cpu->write_byte == psx_write_byte;
}

// A block's plan can run it now: built, no load pending into its first steps, no unsupported
// instruction seen, and its stores where the plan put them.
KESTRIVEL_HOT inline bool plan_runs(const Block& b, const CPUState* cpu) {
    return b.plan_ok && (cpu->ld_pend_reg | cpu->ld_pend_age | g_unsupported_seen) == 0 && plan_stores_ok(b, cpu);
}

// What a queued block's charges depend on beside the load-timing state, at guest cycle `now`: how
// far off the queue's drain and the end of the bus's last load's hidden tail lie (0 where past),
// kNoQueueState where either is too far off to remember. A block's steps leave load_end as it is.
constexpr uint32_t kNoQueueState = ~0u;
constexpr int32_t kNoDrain = -0x7FFFFFFF - 1;
KESTRIVEL_HOT inline uint32_t queue_state(uint64_t now) {
    const uint64_t d = g_psx_console_bus.drained_at, t = g_psx_console_bus.load_end + kPsxConsoleTailHiddenFrom;
    const uint64_t dr = d > now ? d - now : 0, tr = t > now ? t - now : 0;
    return (dr | tr) > 0xFFFF ? kNoQueueState : uint32_t(dr | tr << 16);
}
// A queued block's remembered run holds for an entry at the open batch: the queue as it found it,
// and room for what its room checks asked.
KESTRIVEL_HOT inline bool queue_memo_fits(const Block& b, const BatchCharge& bt) {
    return queue_state(psx_cycle_count + bt.batch) == b.cur().memo_queue && bt.batch + b.cur().memo_need < bt.limit;
}
// The drain a remembered run left, put back for an entry at cycle `now`.
KESTRIVEL_HOT inline void queue_drain_put(int32_t rel, uint64_t now) {
    if (rel != kNoDrain) g_psx_console_bus.drained_at = now + uint64_t(int64_t(rel));
}
// Where a run's stores left the drain, relative to its entry cycle (any store into the queue moves
// it). Plain functions rather than the run's lambdas: a lambda that another one captures has its
// closure built at every entry of the run, even where nothing calls it.
KESTRIVEL_HOT inline int32_t drain_since(uint64_t drained_in, uint64_t entry_cycle) {
    const uint64_t d = g_psx_console_bus.drained_at;
    return d == drained_in ? kNoDrain : int32_t(int64_t(d - entry_cycle));
}
// What a GTE block's charges depend on beside the load-timing state and the queue's, at guest cycle
// `now`: the GTE's busy cycles left (0 where past), kNoQueueState where too far off to remember.
KESTRIVEL_HOT inline uint32_t gte_state(const CPUState* cpu, uint64_t now) {
    const uint64_t b = cpu->gte_busy_until;
    return b <= now ? 0 : b - now > 0xFFFF ? kNoQueueState : uint32_t(b - now);
}
// Where a run's commands left the end of the GTE's busy time, relative to its entry cycle, and that
// end put back for an entry at `now`.
KESTRIVEL_HOT inline int32_t gte_busy_since(const CPUState* cpu, uint64_t busy_in, uint64_t entry_cycle) {
    const uint64_t g = cpu->gte_busy_until;
    return g == busy_in ? kNoDrain : int32_t(int64_t(g - entry_cycle));
}
KESTRIVEL_HOT inline void gte_busy_put(CPUState* cpu, uint64_t now, int32_t rel) {
    if (rel != kNoDrain) cpu->gte_busy_until = now + uint64_t(int64_t(rel));
}
// A GTE block's remembered run holds for an entry at the open batch: the switches its GTE steps
// ask for, the load-timing state (timed: known to be memo_in), the GTE and the queue as it found
// them, and room for what its room checks asked.
KESTRIVEL_HOT inline bool gte_memo_fits(const Block& b, const CPUState* cpu, const BatchCharge& bt, bool timed) {
    static const bool plain = psx_switches().core.poll_proof <= 0;
    if (!b.memo || g_pgxp_active || !((cpu->cop0[COP0_SR] >> 30) & 1) || g_psx_projection_command) return false;
    if (b.lwc2 && (!plain || g_dma_cpu_read_wait ||
                   (g_psx_store_switches & kStoreSwitchesLoadsNoted) ||
                   g_ram_read_watch_active))
        return false;
    const uint64_t now = psx_cycle_count + bt.batch;
    return bt.batch + b.cur().memo_need < bt.limit && gte_state(cpu, now) == b.cur().memo_gte_in &&
           queue_state(now) == b.cur().memo_queue && (timed || timing_is(cpu, b.cur().memo_in));
}

// No load credit outstanding, no load in the last two steps and none pending, PGXP off: an ALU
// step then charges its issue cycle, clears credits that are already 0, renews the no-register
// slot's credit, cancels nothing and notes nothing; only its operation and its cycle remain.
KESTRIVEL_HOT inline bool credits_quiet(const CPUState* cpu) {
    uint64_t c[4];
    std::memcpy(c, cpu->load_credit, sizeof c);
    return (c[0] | c[1] | c[2] | c[3]) == 0 && cpu->load_last_reg == 32 && cpu->load_prev_reg == 32 &&
           cpu->load_credit_reg < 32 && cpu->ld_pend_reg == 0 && !g_pgxp_active;
}

// The operations of a block's ALU steps [i, i + n), nothing pending and nothing to note.
KESTRIVEL_HOT inline void alu_row_exec(uint32_t* r, const Block& b, uint32_t i, uint32_t n) {
    for (uint32_t k = i; k < i + n; ++k) {
        const Decoded& a = b.ops[k];
        alu_exec(r, a, b.words[k], r[a.rs], r[a.rt]);
        r[0] = 0;
    }
}

// The n words from word wi on, as (bitmap word, mask) pairs of a one-bit-a-word bitmap.
template <class F>
KESTRIVEL_HOT inline void for_word_masks(uint32_t wi, uint32_t n, F f) {
    while (n) {
        const uint32_t bit = wi & 31;
        const uint32_t take = n < 32 - bit ? n : 32 - bit;
        f(wi >> 5, (take == 32 ? ~0u : ((1u << take) - 1)) << bit);
        wi += take;
        n -= take;
    }
}

// The executed-word marks of the words [pc, pc + 4n), as the stretch's per-step marks leave them.
KESTRIVEL_HOT inline void block_mark(uint32_t pc, uint32_t n) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    uint32_t wi = phys >> 2;
    // Marked when it last ran, as a block mostly is: a block's words (at most 64) lie in up to three
    // bitmap words, looked at together.
    if (marks_set(wi, n)) return;
    bool added = false;
    for_word_masks(wi, n, [&](uint32_t i, uint32_t mask) KESTRIVEL_HOT {
        uint32_t& word = g_dirty_ram_exec_pc_bitmap[i];
        if ((word & mask) != mask) {
            word |= mask;
            g_code_guard_plain_words[i] &= ~mask;
            added = true;
        }
    });
    if (added) g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}

// A block not yet marked whole runs its build's decode of words that its own stores may rewrite
// before they run: none of them may take a plain store, so that such a store leaves the block and
// the words are fetched again, as the step-by-step fetch would see them.
KESTRIVEL_HOT inline void block_words_not_plain(uint32_t pc, uint32_t n) {
    for_word_masks((pc & 0x1FFFFFFF) >> 2, n,
                   [](uint32_t i, uint32_t mask) KESTRIVEL_HOT { g_code_guard_plain_words[i] &= ~mask; });
}

// The load delay as the plan leaves it before a step, put where the steps' own paths keep it.
KESTRIVEL_HOT inline void plan_pend_store(CPUState* cpu, const PlanPend& p, uint32_t value) {
    cpu->ld_pend_reg = p.reg;
    cpu->ld_pend_age = p.age;
    if (p.valued) cpu->ld_pend_value = value;
}

constexpr int kPassesMade = -2;

// A run about to be remembered takes a way of its own: one that holds none, else the one after the
// current, so that the runs of the other ways stay.
KESTRIVEL_HOT inline void memo_take_way(Block& b) {
    const uint32_t free = ~uint32_t(b.valid) & ((1u << kMemoWays) - 1);
    b.set_way(free ? uint32_t(std::countr_zero(free)) : (b.way + 1u) % kMemoWays);
    b.valid &= uint8_t(~(1u << b.way));
    b.memo = false;
}

KESTRIVEL_HOT inline void memo_failed(Block& b) {
    if (++b.memo_fails < kMemoFailsBeforeSkip) return;
    b.memo_fails = 0;
    b.memo_skip = kMemoSkip;
}

// A queued block's remembered run's store places in its plan's and loop's stores, which then
// leave where a store goes elsewhere.
void plan_store_places(Block& b) {
    b.placed_spad = b.cur().memo_spad;
    for (PlanOp* ops : {b.plan_ok ? b.plan : nullptr, b.loop_ok ? b.loop : nullptr}) {
        for (PlanOp* o = ops; o && o->op != kPlanEnd && o->op != kPlanPass; ++o)
            if (o->op >= kPlanStoreB && o->op <= kPlanStoreW) {
                o->off_path |= 0x00800000u;  // its alignment, from plan_build, and bit 23
                o->store_at = ((b.cur().memo_spad >> b.load_at[o->step]) & 1) << 23;
            }
    }
}

// An entry that the current way's run does not fit (or that finds none there): another way whose
// run was remembered from the load-timing state the entry finds (and, for a queued block, the
// queue's state, with room for what its checks asked) becomes the current one. False where none.
__attribute__((noinline)) bool memo_switch(Block& b, const CPUState* cpu, const BatchCharge& bt) {
    const uint32_t queue = b.queued ? queue_state(psx_cycle_count + bt.batch) : 0;
    for (uint32_t w = 0; w < kMemoWays; ++w) {
        if (!((b.valid >> w) & 1) || (w == b.way && b.memo)) continue;
        const BlockMemo& m = b.ways[w];
        if (!timing_is(cpu, m.memo_in)) continue;
        if (b.queued && (m.memo_queue != queue || bt.batch + m.memo_need >= bt.limit)) continue;
        b.set_way(w);
        b.memo = true;
        if (b.queued && b.stores && b.placed_spad != m.memo_spad) plan_store_places(b);
        return true;
    }
    return false;
}

// The plan's straight steps: the step index where a load leaves main RAM, else -1; *pv the last
// loaded value. Each step jumps straight to the next one's code (PlanOp::code, from this table).
// kLoop: the loop's passes, at most `passes` of them: kPassesMade when all were made, else as the
// plan answers for the pass that stopped (-1: its branch was not taken); *done the passes made,
// *pass_pv the last loaded value when the last of them ended.
// Without registers (r null) it only hands out its table (s_plan_code).
template <bool kLoop>
__attribute__((noinline, aligned(64))) int plan_exec(uint32_t* r, const Block& b, uint32_t* pv_out, uint32_t passes,
                                                     uint32_t* done, uint32_t* pass_pv) {
    // Each op in its forms (see plan_link), in the order of PLAN_FORMS: rs from memory (sm), the
    // newer held value (sa) or the older (sb); rt the same; the write held (h1) or not (h0).
#define PLAN_FORMS(X, ...)                                                                                          \
    X(__VA_ARGS__, sm, tm, h0)                                                                                      \
    X(__VA_ARGS__, sm, tm, h1) X(__VA_ARGS__, sm, ta, h0) X(__VA_ARGS__, sm, ta, h1) X(__VA_ARGS__, sm, tb, h0)     \
        X(__VA_ARGS__, sm, tb, h1) X(__VA_ARGS__, sa, tm, h0) X(__VA_ARGS__, sa, tm, h1) X(__VA_ARGS__, sa, ta, h0) \
            X(__VA_ARGS__, sa, ta, h1) X(__VA_ARGS__, sa, tb, h0) X(__VA_ARGS__, sa, tb, h1)                        \
                X(__VA_ARGS__, sb, tm, h0) X(__VA_ARGS__, sb, tm, h1) X(__VA_ARGS__, sb, ta, h0)                    \
                    X(__VA_ARGS__, sb, ta, h1) X(__VA_ARGS__, sb, tb, h0) X(__VA_ARGS__, sb, tb, h1)
#define PLAN_ALU_L(l, S, T, H) &&l##__##S##_##T##_##H
#define PLAN_LOAD_L(l, S, H) &&l##__##S##_##H
#define PLAN_FORM_ROW(unused, S, T, H)                                                                                 \
    &&end, PLAN_ALU_L(sll, S, T, H), PLAN_ALU_L(srl, S, T, H), PLAN_ALU_L(sra, S, T, H), PLAN_ALU_L(sllv, S, T, H),    \
        PLAN_ALU_L(srlv, S, T, H), PLAN_ALU_L(srav, S, T, H), PLAN_ALU_L(addu, S, T, H), PLAN_ALU_L(addu, S, T, H),    \
        PLAN_ALU_L(subu, S, T, H), PLAN_ALU_L(subu, S, T, H), PLAN_ALU_L(and_, S, T, H), PLAN_ALU_L(or_, S, T, H),     \
        PLAN_ALU_L(xor_, S, T, H), PLAN_ALU_L(nor, S, T, H), PLAN_ALU_L(slt, S, T, H), PLAN_ALU_L(sltu, S, T, H),      \
        PLAN_ALU_L(addiu, S, T, H), PLAN_ALU_L(addiu, S, T, H), PLAN_ALU_L(slti, S, T, H), PLAN_ALU_L(sltiu, S, T, H), \
        PLAN_ALU_L(andi, S, T, H), PLAN_ALU_L(ori, S, T, H), PLAN_ALU_L(xori, S, T, H), &&lui__##H, &&commit__##H,     \
        PLAN_LOAD_L(lb, S, H), PLAN_LOAD_L(lb_c, S, H), PLAN_LOAD_L(lb_d, S, H), PLAN_LOAD_L(lb_dc, S, H),             \
        PLAN_LOAD_L(lbu, S, H), PLAN_LOAD_L(lbu_c, S, H), PLAN_LOAD_L(lbu_d, S, H), PLAN_LOAD_L(lbu_dc, S, H),         \
        PLAN_LOAD_L(lh, S, H), PLAN_LOAD_L(lh_c, S, H), PLAN_LOAD_L(lh_d, S, H), PLAN_LOAD_L(lh_dc, S, H),             \
        PLAN_LOAD_L(lhu, S, H), PLAN_LOAD_L(lhu_c, S, H), PLAN_LOAD_L(lhu_d, S, H), PLAN_LOAD_L(lhu_dc, S, H),         \
        PLAN_LOAD_L(lw, S, H), PLAN_LOAD_L(lw_c, S, H), PLAN_LOAD_L(lw_d, S, H), PLAN_LOAD_L(lw_dc, S, H),             \
        &&load_none__##S, &&end, &&beq__##S##_##T, &&bne__##S##_##T, &&blez__##S, &&bgtz__##S, &&bltz__##S,            \
        &&bgez__##S, &&pass, &&store8__##S##_##T, &&store16__##S##_##T, &&store32__##S##_##T, &&lwc2__##S,             \
        &&gte_command, &&mtc2__##T, &&ctc2__##T, &&mfc2__##H, &&mfc2_c__##H, &&mfc2_d__##H, &&mfc2_dc__##H,            \
        &&cfc2__##H, &&cfc2_c__##H, &&cfc2_d__##H, &&cfc2_dc__##H,
    static const void* const kCode[kPlanForms * kPlanOps] = {PLAN_FORMS(PLAN_FORM_ROW, 0)};
#undef PLAN_FORM_ROW
#undef PLAN_ALU_L
#undef PLAN_LOAD_L
    static_assert(kSll == 1 && kAdd == 7 && kSub == 9 && kAnd == 11 && kSlt == 15 && kAddi == 17 && kAndi == 21 &&
                  kLui == 24 && kPlanCommit == 25 && kPlanLoads == 26 && kPlanLoadNone == 46 && kPlanEnd == 47 &&
                  kPlanBeq == 48 && kPlanBgez == 53 && kPlanPass == 54 && kPlanStoreW == 57 && kPlanMfc2 == 62 &&
                  kPlanOps == 70);
    static_assert(plan_load_op(36, kLoadDirect | kLoadCommitFirst) == kPlanLoads + 7 && plan_load_op(35, 0) == 42);
    if (__builtin_expect(r == nullptr, 0)) {
        s_plan_code<kLoop> = kCode;
        return -1;
    }
    // Main RAM, read as ram_read reads it; nothing a step does moves it.
    const uint8_t* const ram = g_psx_ram;
    const uint32_t ram_mask = g_psx_ram_mask & 0x1FFFFFFFu;
    uint32_t pv = 0, addr, ended_pv = 0, to_go = passes, v;
    // The values of the registers held, as plan_link placed them.
    uint32_t newer = kLoop ? r[b.loop_held.newer] : 0, older = kLoop ? r[b.loop_held.older] : 0;
    const PlanOp* const first = kLoop ? b.loop : b.plan;
    const PlanOp* o = first;
#define PLAN_NEXT goto*(++o)->code
#define PLAN_V_sm r[o->rs]
#define PLAN_V_sa newer
#define PLAN_V_sb older
#define PLAN_V_tm r[o->rt]
#define PLAN_V_ta newer
#define PLAN_V_tb older
#define PLAN_HOLD_h0(x)
#define PLAN_HOLD_h1(x) \
    older = newer;      \
    newer = x;
#define PLAN_LOAD(S)                                                 \
    addr = PLAN_V_##S + o->imm;                                      \
    if ((addr & o->off_path) != 0 || addr >= 0xC0000000u) goto left; \
    addr &= ram_mask
    goto * o->code;
#define KESTRIVEL_PLAN_ALU_FORM(k, label, S, T, H)                                   \
    label##__##S##_##T##_##H : v = alu_op<k>(PLAN_V_##S, PLAN_V_##T, o->sa, o->imm); \
    r[o->rd] = v;                                                                    \
    PLAN_HOLD_##H(v) PLAN_NEXT;
#define KESTRIVEL_PLAN_ALU(k, label) PLAN_FORMS(KESTRIVEL_PLAN_ALU_FORM, k, label)
    KESTRIVEL_PLAN_ALU(kSll, sll)
    KESTRIVEL_PLAN_ALU(kSrl, srl)
    KESTRIVEL_PLAN_ALU(kSra, sra)
    KESTRIVEL_PLAN_ALU(kSllv, sllv)
    KESTRIVEL_PLAN_ALU(kSrlv, srlv)
    KESTRIVEL_PLAN_ALU(kSrav, srav)
    KESTRIVEL_PLAN_ALU(kAddu, addu)
    KESTRIVEL_PLAN_ALU(kSubu, subu)
    KESTRIVEL_PLAN_ALU(kAnd, and_)
    KESTRIVEL_PLAN_ALU(kOr, or_)
    KESTRIVEL_PLAN_ALU(kXor, xor_)
    KESTRIVEL_PLAN_ALU(kNor, nor)
    KESTRIVEL_PLAN_ALU(kSlt, slt)
    KESTRIVEL_PLAN_ALU(kSltu, sltu)
    KESTRIVEL_PLAN_ALU(kAddiu, addiu)
    KESTRIVEL_PLAN_ALU(kSlti, slti)
    KESTRIVEL_PLAN_ALU(kSltiu, sltiu)
    KESTRIVEL_PLAN_ALU(kAndi, andi)
    KESTRIVEL_PLAN_ALU(kOri, ori)
    KESTRIVEL_PLAN_ALU(kXori, xori)
#undef KESTRIVEL_PLAN_ALU
#undef KESTRIVEL_PLAN_ALU_FORM
lui__h0:
    r[o->rd] = o->imm;
    PLAN_NEXT;
lui__h1:
    r[o->rd] = o->imm;
    PLAN_HOLD_h1(o->imm) PLAN_NEXT;
commit__h0:
    r[o->rd] = pv;
    PLAN_NEXT;
commit__h1:
    r[o->rd] = pv;
    PLAN_HOLD_h1(pv) PLAN_NEXT;
    // Each width four ways: the value waits in pv, or a pending load is committed first, or the
    // register is written at once too (its delay slot does not touch it), or both.
#define KESTRIVEL_PLAN_LOAD_WAY(label, T, kCommitFirst, kDirect, S, H) \
    label##__##S##_##H : PLAN_LOAD(S);                                 \
    if (kCommitFirst) r[o->commit_first] = pv;                         \
    pv = uint32_t(T(ram_value<sizeof(T)>(ram + addr)));                \
    if (kDirect) {                                                     \
        r[o->rd] = pv;                                                 \
        PLAN_HOLD_##H(pv)                                              \
    }                                                                  \
    PLAN_NEXT;
#define KESTRIVEL_PLAN_LOAD_FORM(label, T, S, H)             \
    KESTRIVEL_PLAN_LOAD_WAY(label, T, false, false, S, H)    \
    KESTRIVEL_PLAN_LOAD_WAY(label##_c, T, true, false, S, H) \
    KESTRIVEL_PLAN_LOAD_WAY(label##_d, T, false, true, S, H) \
    KESTRIVEL_PLAN_LOAD_WAY(label##_dc, T, true, true, S, H)
#define KESTRIVEL_PLAN_LOAD(label, T)          \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sm, h0) \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sm, h1) \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sa, h0) \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sa, h1) \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sb, h0) \
    KESTRIVEL_PLAN_LOAD_FORM(label, T, sb, h1)
    KESTRIVEL_PLAN_LOAD(lb, int8_t)
    KESTRIVEL_PLAN_LOAD(lbu, uint8_t)
    KESTRIVEL_PLAN_LOAD(lh, int16_t)
    KESTRIVEL_PLAN_LOAD(lhu, uint16_t)
    KESTRIVEL_PLAN_LOAD(lw, uint32_t)
#undef KESTRIVEL_PLAN_LOAD_WAY
#undef KESTRIVEL_PLAN_LOAD_FORM
#undef KESTRIVEL_PLAN_LOAD
#define KESTRIVEL_PLAN_LOAD_NONE(S) \
    load_none__##S : PLAN_LOAD(S);  \
    PLAN_NEXT;
    KESTRIVEL_PLAN_LOAD_NONE(sm)
    KESTRIVEL_PLAN_LOAD_NONE(sa)
    KESTRIVEL_PLAN_LOAD_NONE(sb)
#undef KESTRIVEL_PLAN_LOAD_NONE
#define KESTRIVEL_PLAN_BRANCH(label, taken) \
    label:                                  \
    if (!(taken)) goto not_taken;           \
    PLAN_NEXT;
#define KESTRIVEL_PLAN_BRANCH2(S, T)                                \
    KESTRIVEL_PLAN_BRANCH(beq__##S##_##T, PLAN_V_##S == PLAN_V_##T) \
    KESTRIVEL_PLAN_BRANCH(bne__##S##_##T, PLAN_V_##S != PLAN_V_##T)
    KESTRIVEL_PLAN_BRANCH2(sm, tm)
    KESTRIVEL_PLAN_BRANCH2(sm, ta)
    KESTRIVEL_PLAN_BRANCH2(sm, tb)
    KESTRIVEL_PLAN_BRANCH2(sa, tm)
    KESTRIVEL_PLAN_BRANCH2(sa, ta)
    KESTRIVEL_PLAN_BRANCH2(sa, tb)
    KESTRIVEL_PLAN_BRANCH2(sb, tm)
    KESTRIVEL_PLAN_BRANCH2(sb, ta)
    KESTRIVEL_PLAN_BRANCH2(sb, tb)
#undef KESTRIVEL_PLAN_BRANCH2
#define KESTRIVEL_PLAN_BRANCH1(S)                              \
    KESTRIVEL_PLAN_BRANCH(blez__##S, int32_t(PLAN_V_##S) <= 0) \
    KESTRIVEL_PLAN_BRANCH(bgtz__##S, int32_t(PLAN_V_##S) > 0)  \
    KESTRIVEL_PLAN_BRANCH(bltz__##S, int32_t(PLAN_V_##S) < 0)  \
    KESTRIVEL_PLAN_BRANCH(bgez__##S, int32_t(PLAN_V_##S) >= 0)
    KESTRIVEL_PLAN_BRANCH1(sm)
    KESTRIVEL_PLAN_BRANCH1(sa)
    KESTRIVEL_PLAN_BRANCH1(sb)
#undef KESTRIVEL_PLAN_BRANCH1
#undef KESTRIVEL_PLAN_BRANCH
    // As block_store runs a store of the block's own path; the run that chose the plan checked the
    // store functions and PGXP. A queued block's store must go where the remembered run's did
    // (PlanOp::store_at: among quiet stores bit 23 tells the scratchpad from RAM).
#define KESTRIVEL_PLAN_STORE(W, S, T)                                                                \
    store##W##__##S##_##T : addr = PLAN_V_##S + o->imm;                                              \
    if ((addr & o->off_path) != o->store_at || !psx_quiet_store(addr, PLAN_V_##T, W / 8)) goto left; \
    g_debug_last_store_pc = o->pc;                                                                   \
    PLAN_NEXT;
#define KESTRIVEL_PLAN_STORES(S, T) \
    KESTRIVEL_PLAN_STORE(8, S, T)   \
    KESTRIVEL_PLAN_STORE(16, S, T)  \
    KESTRIVEL_PLAN_STORE(32, S, T)
    KESTRIVEL_PLAN_STORES(sm, tm)
    KESTRIVEL_PLAN_STORES(sm, ta)
    KESTRIVEL_PLAN_STORES(sm, tb)
    KESTRIVEL_PLAN_STORES(sa, tm)
    KESTRIVEL_PLAN_STORES(sa, ta)
    KESTRIVEL_PLAN_STORES(sa, tb)
    KESTRIVEL_PLAN_STORES(sb, tm)
    KESTRIVEL_PLAN_STORES(sb, ta)
    KESTRIVEL_PLAN_STORES(sb, tb)
#undef KESTRIVEL_PLAN_STORES
#undef KESTRIVEL_PLAN_STORE
    // GTE steps as gte_memo_step runs them (the run that chose the plan checked the GTE's switches):
    // an LWC2 off main RAM leaves there.
#define KESTRIVEL_PLAN_LWC2(S)                                                                         \
    lwc2__##S : addr = PLAN_V_##S + o->imm;                                                            \
    if ((addr & 0x1F800003u) != 0 || addr >= 0xC0000000u) goto left;                                   \
    g_debug_device_load_next = o->pc + 4;                                                              \
    gte_write_data(reinterpret_cast<CPUState*>(r), o->sa, int(ram_value<4>(ram + (addr & ram_mask)))); \
    PLAN_NEXT;
    KESTRIVEL_PLAN_LWC2(sm)
    KESTRIVEL_PLAN_LWC2(sa)
    KESTRIVEL_PLAN_LWC2(sb)
#undef KESTRIVEL_PLAN_LWC2
gte_command:
    gte_execute_impl(reinterpret_cast<CPUState*>(r), o->imm, false);
    PLAN_NEXT;
#define KESTRIVEL_PLAN_MOVE_TO(label, write, T)                                   \
    label##__##T : write(reinterpret_cast<CPUState*>(r), o->sa, int(PLAN_V_##T)); \
    PLAN_NEXT;
    KESTRIVEL_PLAN_MOVE_TO(mtc2, gte_write_data, tm)
    KESTRIVEL_PLAN_MOVE_TO(mtc2, gte_write_data, ta)
    KESTRIVEL_PLAN_MOVE_TO(mtc2, gte_write_data, tb)
    KESTRIVEL_PLAN_MOVE_TO(ctc2, gte_write_ctrl, tm)
    KESTRIVEL_PLAN_MOVE_TO(ctc2, gte_write_ctrl, ta)
    KESTRIVEL_PLAN_MOVE_TO(ctc2, gte_write_ctrl, tb)
#undef KESTRIVEL_PLAN_MOVE_TO
    // MFC2 and CFC2 the four ways of a load.
#define KESTRIVEL_PLAN_MOVE_WAY(label, read, kCommitFirst, kDirect, H) \
    label##__##H : if (kCommitFirst) r[o->commit_first] = pv;          \
    pv = read(reinterpret_cast<CPUState*>(r), o->sa);                  \
    if (kDirect) {                                                     \
        r[o->rd] = pv;                                                 \
        PLAN_HOLD_##H(pv)                                              \
    }                                                                  \
    PLAN_NEXT;
#define KESTRIVEL_PLAN_MOVE_FROM(label, read, H)             \
    KESTRIVEL_PLAN_MOVE_WAY(label, read, false, false, H)    \
    KESTRIVEL_PLAN_MOVE_WAY(label##_c, read, true, false, H) \
    KESTRIVEL_PLAN_MOVE_WAY(label##_d, read, false, true, H) \
    KESTRIVEL_PLAN_MOVE_WAY(label##_dc, read, true, true, H)
    KESTRIVEL_PLAN_MOVE_FROM(mfc2, gte_read_data, h0)
    KESTRIVEL_PLAN_MOVE_FROM(mfc2, gte_read_data, h1)
    KESTRIVEL_PLAN_MOVE_FROM(cfc2, gte_read_ctrl, h0)
    KESTRIVEL_PLAN_MOVE_FROM(cfc2, gte_read_ctrl, h1)
#undef KESTRIVEL_PLAN_MOVE_FROM
#undef KESTRIVEL_PLAN_MOVE_WAY
#undef PLAN_FORMS
#undef PLAN_V_sm
#undef PLAN_V_sa
#undef PLAN_V_sb
#undef PLAN_V_tm
#undef PLAN_V_ta
#undef PLAN_V_tb
#undef PLAN_NEXT
#undef PLAN_LOAD
#undef PLAN_HOLD_h0
#undef PLAN_HOLD_h1
pass:
    if (!kLoop) goto end;
    ended_pv = pv;
    if (--to_go == 0) {
        *done = passes;
        *pass_pv = ended_pv;
        return kPassesMade;
    }
    o = first;
    goto * o->code;
not_taken:
    *pv_out = pv;
    if (kLoop) {
        *done = passes - to_go;
        *pass_pv = ended_pv;
    }
    return -1;
left:
    *pv_out = pv;
    if (kLoop) {
        *done = passes - to_go;
        *pass_pv = ended_pv;
    }
    return o->step;
end:
    *pv_out = pv;
    return -1;
}

KESTRIVEL_HOT inline int run_plan(uint32_t* r, const Block& b, uint32_t* pv_out) {
    return plan_exec<false>(r, b, pv_out);
}

constexpr int kBlockLeft = -3;

// How many passes of a loop block, from the clock at cyc and the count at insns, certainly pass the
// checks the pass loop of run_stretch makes before and after each one, whatever the registers: the
// batch's room for the block's dearest charges and the service deadline past the pass's charges, the
// guard, the promised chains, and a chain's count short of the dispatcher's turn and its guard. The
// switches those checks read do not change during a pass; 0 when one is set.
KESTRIVEL_HOT inline uint32_t loop_passes(const Block& b, uint64_t cyc, uint64_t due, uint64_t insns, uint64_t last,
                                          uint64_t insns_at_entry, uint32_t chains) {
    if (g_psx_cpu_step_boundary_callback ||
        (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending | g_psx_savestate_pending))
        return 0;
    const uint64_t per = b.straight + 2;
    const uint32_t mc = b.cur().memo_cycles;
    const uint64_t most = b.max_cycles > mc ? b.max_cycles : mc;
    if (mc == 0 || b.max_cycles >= kPsxCycBatchCap || cyc + most >= due || insns + b.straight > last) return 0;
    uint64_t k = (due - cyc - most - 1) / mc + 1;
    const uint64_t by_guard = (last - insns - b.straight) / per + 1;
    if (by_guard < k) k = by_guard;
    if (chains < k) k = chains;
    // A pass's chain counts n = insns + per - insns_at_entry; it must not reach a multiple of 4,096
    // nor the dispatcher's guard.
    const uint64_t n = insns + per - insns_at_entry;
    uint64_t stop = (n + 4095) & ~uint64_t(4095);
    if (kDispatchInstructionGuard < stop) stop = kDispatchInstructionGuard;
    if (n >= stop) return 0;
    const uint64_t by_turn = (stop - n - 1) / per + 1;
    if (by_turn < k) k = by_turn;
    return uint32_t(k);
}

// How a block runs: its steps charged, remembering the charges where it can; uncharged with the
// remembered charges; or that with its straight steps run by the plan.
// kBlockPlannedRan: as kBlockPlanned with the plan already run (its result given).
// kBlockChecked: charged, for a batch without room for the block's dearest charges or a block with
// GTE steps: each step checks its own room as the stretch does and the run leaves the block at the
// first that has none.
enum BlockMode { kBlockCharged, kBlockMemo, kBlockPlanned, kBlockPlannedRan, kBlockChecked };
// A block entered at *pc_io after its checks passed, as the stretch and its closing branch run
// it: kBlockLeft with the marks, the count and *pc_io, *word_io where the stretch would stop when a
// load or a store leaves the stretch's path or an open block ends, else the closing branch's
// result (*pc_io, *word_io the branch's).
// The count reaches g_dirty_ram_insns_run before the delay slot runs, as in the stretch. *whole
// stays true when every step took the block's own path, which writes no cache tag and no memory
// but its quiet stores' bytes, never into the block's own page.
// kBlockMemo and kBlockPlanned: the load-timing state is the block's memo_in, so the steps run
// uncharged and the remembered charges and state are put in place where the run ends;
// kBlockCharged: with PGXP off, the run remembers its charges for the next entry from the same state.
// kQueued: the block's stores go into the queue (runs of such blocks are made out of line, so that
// the stretch's own loop does not carry the queue's bookkeeping).
// kGte: a block with GTE steps, out of line as well: step-checked, remembering the charges with the
// GTE's busy time and the queue's state unless its tries are skipped, or on the remembered charges.
// kMayRecord false: a charged run that remembers nothing (a queued run while its tries are skipped).
// wait: a block without stores on its remembered charges, entered while the queue holds a write:
// its first load's wait (see Block::first_load). Such a block charged out of line as a queued one
// remembers its charges without its first load's wait.
template <BlockMode kMode, bool kQueued = false, bool kGte = false, bool kMayRecord = true>
KESTRIVEL_HOT inline int run_block(CPUState* cpu, Block& b, uint32_t* pc_io, uint32_t* word_io, uint32_t* next,
                                   BatchCharge& bt, uint64_t* count_io, bool marked, bool* whole, int plan_at = -1,
                                   uint32_t plan_pv = 0, uint32_t wait = 0) {
    constexpr bool kMemo = kMode != kBlockCharged && kMode != kBlockChecked;
    constexpr bool kChecked = kMode == kBlockChecked;
    // The run notes what its room checks ask and the queue's state: a queued or a GTE block's.
    constexpr bool kNoted = kQueued || kGte;
    // Its stores go into the queue: known here except for a step-checked run.
    const bool queued = kQueued || ((kChecked || kMode == kBlockCharged) && b.queued);
    // A recorded run of a block without stores entered while the queue holds a write: its first
    // load's wait, left out of what it remembers.
    uint32_t waited = 0;
    const uint32_t pc = *pc_io;
    uint32_t* r = cpu->gpr;
    const uint32_t m = b.straight;
    const uint32_t batch_at_entry = bt.batch;
    // A queued or GTE block remembers only out of line.
    bool record = kMayRecord && !g_pgxp_active && b.memo_able &&
                  (kGte ? kChecked && b.memo_skip == 0 : kMode == kBlockCharged && (kQueued || !b.queued));
    TimingState entry_state;
    // A queued block's run: its entry cycle, the queue's state and drain as it found them, and, where
    // it is remembered, the most its room checks ask beyond the batch and its scratchpad stores; a
    // GTE block's the GTE's busy time as it found it.
    const uint64_t entry_cycle = psx_cycle_count + batch_at_entry;
    uint64_t drained_in = 0, gte_busy_in = 0;
    uint32_t queue_in = 0, gte_in = 0, need = 0, spad = 0;
    if constexpr (kNoted && kMemo) {
        b.memo_used = true;
        b.memo_fails = 0;
    }
    if (kNoted && record) {
        if (b.memo && !b.memo_used) memo_failed(b);
        queue_in = queue_state(entry_cycle);
        drained_in = g_psx_console_bus.drained_at;
        record = queue_in != kNoQueueState;
        if (kGte) {
            gte_busy_in = cpu->gte_busy_until;
            gte_in = gte_state(cpu, entry_cycle);
            record = record && gte_in != kNoQueueState;
        }
    }
    if (record) {
        entry_state = timing_of(cpu);
        memo_take_way(b);
    }
    // The way the run takes its remembered charges from or remembers them in.
    BlockMemo& M = b.cur();
    // The helpers below are forced inline as the steps are: the stretch's loop, grown by the queue's
    // checks, otherwise keeps the plan's run end and exit out of line, a call at every planned entry.
    // A recorded GTE block's room check other than its loads' and stores': what it asks.
    auto note_ask = [&](uint64_t most) KESTRIVEL_HOT {
        const uint64_t ask = bt.batch - batch_at_entry + most;
        if (ask > need) need = ask > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ask);
    };
    // A recorded run's store: where it went, and what its room check asks.
    auto note_store = [&](uint32_t i, const Decoded& d, uint32_t rest) KESTRIVEL_HOT {
        if ((r[d.rs] + d.simm) & 0x1F800000u) {
            spad |= 1u << b.load_at[i];
            return;
        }
        const uint32_t ask = bt.batch - batch_at_entry + 1 + psx_console_store_wait(psx_cycle_count + bt.batch) + rest;
        if (ask > need) need = ask;
    };
    auto note_load = [&](uint32_t rest) KESTRIVEL_HOT {
        const uint32_t ask = bt.batch - batch_at_entry + 8 + console_queue_wait(bt.batch) + rest;
        if (ask > need) need = ask;
    };
    // Where a run leaves the block at a load, the charges and state before that load.
    auto before_load = [&](uint32_t i) KESTRIVEL_HOT {
        const uint32_t k = b.load_at[i];
        if constexpr (kMemo) {
            set_timing(cpu, M.memo_before[k]);
            bt.charge(M.memo_cycles_before[k] + (k > b.first_load ? wait : 0));
            if constexpr (kQueued) queue_drain_put(M.memo_drain_before[k], entry_cycle);
            if constexpr (kGte) gte_busy_put(cpu, entry_cycle, M.memo_gte_before[k]);
        } else if (record) {
            // The first load's charge after this takes the queue's wait (as charge_fast_ram_load
            // works it out).
            if (kQueued && !b.queued && k == b.first_load)
                waited = psx_console_queue_wait(psx_cycle_count + bt.batch + 1);
            M.memo_before[k] = timing_of(cpu);
            M.memo_cycles_before[k] = bt.batch - batch_at_entry - (k > b.first_load ? waited : 0);
            if constexpr (kQueued) M.memo_drain_before[k] = drain_since(drained_in, entry_cycle);
            if constexpr (kGte) M.memo_gte_before[k] = gte_busy_since(cpu, gte_busy_in, entry_cycle);
        }
    };
    // Where the run ends inside the block: the remembered charges and state put in place, or remembered.
    auto at_run_end = [&]() KESTRIVEL_HOT {
        if constexpr (kMemo) {
            if (!M.memo_fixed) set_timing(cpu, M.memo_out);
            bt.charge(M.memo_cycles + wait);
            if constexpr (kQueued) queue_drain_put(M.memo_drain_out, entry_cycle);
            if constexpr (kGte) gte_busy_put(cpu, entry_cycle, M.memo_gte_out);
        } else if (record) {
            M.memo_in = entry_state;
            M.memo_out = timing_of(cpu);
            M.memo_fixed = timing_is(cpu, entry_state);
            M.memo_cycles = bt.batch - batch_at_entry - waited;
            if constexpr (kNoted) {
                b.memo_used = false;
                M.memo_queue = queue_in;
                M.memo_need = need;
            }
            if constexpr (kQueued) {
                M.memo_spad = spad;
                M.memo_drain_out = drain_since(drained_in, entry_cycle);
                if (b.stores) plan_store_places(b);
            }
            if constexpr (kGte) {
                M.memo_gte_in = gte_in;
                M.memo_gte_out = gte_busy_since(cpu, gte_busy_in, entry_cycle);
            }
            b.memo = true;
            b.valid |= uint8_t(1u << b.way);
        }
    };
    // Where a load leaves main RAM: the stretch stops there.
    auto left = [&](uint32_t i) KESTRIVEL_HOT {
        if constexpr (kNoted)
            if (record && !b.memo) memo_failed(b);
        if (!marked) block_mark(pc, i + 1);
        *count_io += i;
        g_dirty_ram_insns_run = *count_io;
        *pc_io = pc + 4 * i;
        *word_io = b.words[i];
        return kBlockLeft;
    };
    if constexpr (kMode == kBlockPlanned || kMode == kBlockPlannedRan) {
        uint32_t pv = plan_pv;
        int at = plan_at;
        if constexpr (kMode == kBlockPlanned) {
            // The plan's stores find the block's page marked executed, as block_store's do: a
            // marked word has its page marked.
            if (b.stores && !marked) {
                block_mark(pc, 1);
                block_words_not_plain(pc, b.len);
            }
            at = run_plan(r, b, &pv);
        }
        if (at >= 0) {
            plan_pend_store(cpu, b.plan_pend[at], pv);
            before_load(uint32_t(at));
            return left(uint32_t(at));
        }
        plan_pend_store(cpu, b.end_pend, pv);
    }
    for (uint32_t i = 0; kMode != kBlockPlanned && kMode != kBlockPlannedRan && i < m; ++i) {
        const Decoded& d = b.ops[i];
        const uint32_t spc = pc + 4 * i;
        if (d.kind != kNotAlu) {
            if (kMemo) {
                const uint32_t row = b.alu_row[i];
                if (row > 1 && cpu->ld_pend_reg == 0) {
                    // Nothing pending: each step is its operation.
                    alu_row_exec(r, b, i, row);
                    i += row - 1;
                    continue;
                }
                alu_step<true, false>(cpu, spc, b.words[i], next, d, bt);
            } else {
                const uint32_t row = b.alu_run[i];
                if (row > 1 && (!kChecked || bt.batch + row < bt.limit) && credits_quiet(cpu)) {
                    // No load credit and no pending load: each step is its issue cycle and its operation.
                    if (kGte && record) note_ask(row);
                    alu_row_exec(r, b, i, row);
                    bt.charge(row);
                    cpu->load_credit[32] = uint8_t(cpu->load_last_credit);
                    i += row - 1;
                    continue;
                }
                if (kChecked && bt.batch + 1 >= bt.limit) {
                    if (!clock_step_short_of_service(bt, 1)) return left(i);
                    // The step charges through the clock, which folds the batch as the general
                    // step's charge does and serves nothing; the block goes on in a batch opened
                    // after. Such a run is not remembered.
                    record = false;
                    ClockCharge ck;
                    alu_step<true>(cpu, spc, b.words[i], next, d, ck);
                    stretch_open(&bt);
                } else {
                    if (kGte && record) note_ask(1);
                    alu_step<true>(cpu, spc, b.words[i], next, d, bt);
                }
            }
        } else if (d.store) {
            if (kChecked && bt.batch + 1 >= bt.limit) return left(i);
            if (!marked) {
                block_mark(pc, i + 1);
                block_words_not_plain(pc, b.len);
            }
            if (record) {
                before_load(i);
                if (kGte) note_ask(1);
                if (kNoted) note_store(i, d, kChecked ? 0 : b.rest[i]);
            }
            if (!block_store<!kMemo>(cpu, spc, d, bt, kChecked ? 0 : b.rest[i], (uint64_t(M.memo_spad) >> b.load_at[i]) & 1)) {
                if (kMemo) before_load(i);
                return left(i);
            }
        } else if (!d.load) {
            // A GTE step, with its own room checked, or on the remembered charges.
            if constexpr (kGte && kMemo) {
                if (!gte_memo_step(cpu, spc, b.words[i], d)) {
                    before_load(i);
                    return left(i);
                }
            } else {
                if (kGte && record) {
                    if ((b.words[i] >> 26) == 50) before_load(i);
                    note_ask(gte_step_most(cpu, b.words[i], bt));
                }
                if (!kChecked || !gte_stretch_step<true>(cpu, spc, b.words[i], d, next, bt)) return left(i);
            }
        } else if (block_load_ok(d.align, r[d.rs] + d.simm) &&
                   !(kChecked
                         ? bt.batch + 8 + console_queue_wait(bt.batch) >= bt.limit
                         : !kMemo && queued && bt.batch + 8 + console_queue_wait(bt.batch) + b.rest[i] >= bt.limit)) {
            if (record) {
                before_load(i);
                if (kNoted) note_load(kChecked ? 0 : b.rest[i]);
            }
            load_step<true, !kMemo>(cpu, spc, b.words[i], next, d, bt);
        } else {
            if (kMemo) before_load(i);
            return left(i);
        }
        pend_advance(cpu);
    }
    if (b.open) {
        // The stretch stops before the step after the straight ones, with their charges.
        at_run_end();
        return left(m);
    }
    // The branch and the least its slot adds; the slot checks its own waits.
    if (kChecked && bt.batch + 1 + stretch_cost(b.end_ops[1]) >= bt.limit) return left(m);
    const Decoded& bd = b.end_ops[0];
    if (b.jump == 8) {
        // A JR to a misaligned address: its address error is the stretch's jump's to raise.
        if (record) before_load(m);
        if (r[bd.rs] & 3) {
            if (kMemo) before_load(m);
            return left(m);
        }
    }
    if (kGte && record) note_ask(1 + stretch_cost(b.end_ops[1]));
    if (!marked) block_mark(pc, m + 2);
    *count_io += m;
    g_dirty_ram_insns_run = *count_io;
    const uint32_t bpc = pc + 4 * m;
    *pc_io = bpc;
    *word_io = b.end_words[0];
    *next = bpc + 4;
    if (!kMemo) {
        if (b.jump)
            charge_step(cpu, b.end_words[0], bt);
        else
            charge_decoded(cpu, bd, bt);
    }
    const bool taken = b.jump || branch_taken(bd, r[bd.rs], r[bd.rt]);
    const uint32_t dest = b.jump == 8 ? r[bd.rs]
                          : b.jump    ? jump_target(b.end_words[0], bpc)
                          : taken     ? branch_target(b.end_words[0], bpc)
                                      : bpc + 8;
    // The delay slot, as delay_slot_step runs it inside a stretch. On its own path it can neither
    // trap nor reach a device, so only the general step needs the slot noted and the interrupts
    // counted.
    const uint32_t spc = bpc + 4;
    uint32_t snext = spc + 4;
    pend_advance(cpu);
    const Decoded& sd = b.end_ops[1];
    bool slot_own = true;
    if (sd.kind != kNotAlu) {
        if (!kMemo || !b.slot_idle) alu_step<true, !kMemo>(cpu, spc, b.end_words[1], &snext, sd, bt);
    } else if (sd.store) {
        if (record) {
            before_load(m + 1);
            if (kNoted) note_store(m + 1, sd, 0);
        }
        if (!block_store<!kMemo>(cpu, spc, sd, bt, 0, (uint64_t(M.memo_spad) >> b.load_at[m + 1]) & 1)) {
            if (kMemo) before_load(m + 1);
            slot_own = false;
        }
    } else if (block_load_ok(sd.align, r[sd.rs] + sd.simm) &&
               !(!kMemo && queued && bt.batch + 8 + console_queue_wait(bt.batch) >= bt.limit)) {
        if (record) {
            before_load(m + 1);
            if (kNoted) note_load(0);
        }
        load_step<true, !kMemo>(cpu, spc, b.end_words[1], &snext, sd, bt);
    } else {
        if (kMemo) before_load(m + 1);
        slot_own = false;
    }
    if (slot_own) {
        at_run_end();
        bt.close();
        ++g_dirty_ram_insns_run;
        cpu->pc = dest;
        return 1;
    }
    bt.close();
    const uint64_t taken_before = g_slice_irq_taken;
    cop0_slot = {spc, dest, taken, 1};
    cpu->pc = 0;
    const int res = decoded_step(cpu, spc, b.end_words[1], &snext);
    *whole = false;
    ++g_dirty_ram_insns_run;
    cop0_slot.active = 0;
    if (!g_unsupported_seen) {
        if (g_slice_irq_taken != taken_before) return 1;
        // An exception raised by the slot instruction wins over the branch.
        if (res && cpu->pc) return 2;
    }
    cpu->pc = dest;
    return 1;
}

// A block run out of line, step-checked or queued, on the run's state handed over in place (the
// PC, the word, the batch, the count and whether the block ran whole): the stretch's own loop stays
// as small as before, and the call passes everything in registers. The stretch keeps all but the PC
// in this record throughout, so that a call copies nothing else in or out.
struct BlockRun {
    uint32_t pc, word;
    BatchCharge bt;
    uint64_t count;
    bool whole;
};
// A block run step-checked: one without GTE steps and without room for its dearest charges, or a
// GTE block whose remembered charges do not hold, which remembers them unless its tries are skipped.
__attribute__((noinline)) int run_block_checked(CPUState* cpu, Block& b, BlockRun& c, uint32_t* next, bool marked) {
    BatchCharge& bt = c.bt;
    int r;
    if (!b.gte) {
        r = run_block<kBlockChecked>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked, &c.whole);
    } else {
        r = b.queued
                ? run_block<kBlockChecked, true, true>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked, &c.whole)
                : run_block<kBlockChecked, false, true>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked, &c.whole);
        if (b.memo_skip) --b.memo_skip;
    }
    if (r == kBlockLeft && !b.open && !b.jump && c.pc == b.entry + 4u * b.straight) {
        // Left at its branch: the branch as a stretch ends with it, its slot on its own.
        g_dirty_ram_insns_run = c.count;
        r = stretch_branch(cpu, c.pc, c.word, next, bt);
        if (r < 0) bt.close();
        c.whole = false;
    }
    return r;
}

// A GTE block on its remembered charges where the plan cannot run them.
__attribute__((noinline)) int run_block_gte_memo(CPUState* cpu, Block& b, BlockRun& c, uint32_t* next, bool marked) {
    return b.queued
               ? run_block<kBlockMemo, true, true>(cpu, b, &c.pc, &c.word, next, c.bt, &c.count, marked, &c.whole)
               : run_block<kBlockMemo, false, true>(cpu, b, &c.pc, &c.word, next, c.bt, &c.count, marked, &c.whole);
}

// A block with GTE steps: through the plan on its remembered charges where they hold (timed: the
// load-timing state is known to be the block's memo_in), else in the runners above. The planned run
// has a function of its own, so that the others' state does not crowd its registers.
__attribute__((noinline)) int run_block_gte(CPUState* cpu, Block& b, BlockRun& c, uint32_t* next, bool marked,
                                            bool timed) {
    if (!gte_memo_fits(b, cpu, c.bt, timed)) return run_block_checked(cpu, b, c, next, marked);
    if (!plan_runs(b, cpu))
        return run_block_gte_memo(cpu, b, c, next, marked);
    return b.queued
               ? run_block<kBlockPlanned, true, true>(cpu, b, &c.pc, &c.word, next, c.bt, &c.count, marked, &c.whole)
               : run_block<kBlockPlanned, false, true>(cpu, b, &c.pc, &c.word, next, c.bt, &c.count, marked, &c.whole);
}

// A queued block that fits the batch, or one with loads entered while the queue holds a write:
// charged and remembered, charged alone while its tries are skipped, or on its remembered charges
// where the plan cannot run them.
__attribute__((noinline)) int run_block_queued_charged(CPUState* cpu, Block& b, BlockRun& c, uint32_t* next,
                                                       bool marked, bool memo_hit) {
    BatchCharge& bt = c.bt;
    if (memo_hit) return run_block<kBlockMemo, true>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked, &c.whole);
    if (b.memo_skip) {
        --b.memo_skip;
        return run_block<kBlockCharged, true, false, false>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked,
                                                            &c.whole);
    }
    return run_block<kBlockCharged, true>(cpu, b, &c.pc, &c.word, next, bt, &c.count, marked, &c.whole);
}

// Such a block on its remembered charges (memo_hit) through the plan where it can, in a function of
// its own as the GTE blocks' planned run is; else as above.
__attribute__((noinline)) int run_block_queued(CPUState* cpu, Block& b, BlockRun& c, uint32_t* next, bool marked,
                                               bool memo_hit) {
    if (!memo_hit || !plan_runs(b, cpu))
        return run_block_queued_charged(cpu, b, c, next, marked, memo_hit);
    return run_block<kBlockPlanned, true>(cpu, b, &c.pc, &c.word, next, c.bt, &c.count, marked, &c.whole);
}
}  // namespace

int exec_one_fetched_context(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next, int in_delay_slot,
                             uint32_t branch_target, uint32_t taken) {
    (void)in_delay_slot;
    (void)branch_target;
    (void)taken;
    if (mod_words_live()) [[unlikely]]
        return mod_context_step(cpu, pc, word, next);
    return context_step(cpu, pc, word, next);
}

int exec_delay_slot(CPUState* cpu, uint32_t slot_pc, uint32_t target, uint32_t taken) {
    return delay_slot_step<false>(cpu, slot_pc, target, taken);
}

void interp_breakpoints_follow_dcic(const CPUState* cpu) { s_break_armed = break_enabled(cpu->cop0[COP0_DCIC]); }

namespace {
// Where a plain stretch can start: a RAM page above the kernel's 64 KiB, the stretch's switches
// in their plain case.
KESTRIVEL_HOT inline bool stretch_at(uint32_t pc) {
    return (pc & 0x1F800000) == 0 && pc < 0xC0000000 && (pc & 0x1FFFFFFF) >= 0x10000 && stretch_allowed();
}

constexpr int kStretchStopped = -2;

// The stretch's steps one by one from *pc_io, then its closing branch: kStretchStopped when it
// stopped at one of the run's exits after a step, else the branch's result as stretch_branch gives it.
KESTRIVEL_HOT inline int stretch_steps(CPUState* cpu, uint32_t* pc_io, uint32_t* word_io, uint32_t* next, uint32_t ret,
                                       uint64_t last, uint64_t insns_at_entry, uint64_t* run, const uint8_t* page,
                                       BatchCharge& bt, uint64_t count) {
    const uint64_t count_at_open = count;
    uint32_t pc = *pc_io, word = *word_io;
    Decoded* slot = &decoded_slot(pc);
    ExecMarks marks(pc);
    bool stopped = false;
    while (marks.mark(pc), stretch_step<true>(cpu, pc, word, *slot, next, bt)) {
        const uint32_t npc = pc + 4;
        if (count >= last || npc == ret || (npc & 0xFFC) == 0) {
            *next = npc;
            stopped = true;
            break;
        }
        ++count;
        ++slot;
        marks.advance(npc);
        pc = npc;
        std::memcpy(&word, page + (pc & 0xFFC), 4);
        pend_advance(cpu);
    }
    g_dirty_ram_insns_run = count;
    if (count != count_at_open) *run = count - insns_at_entry;
    *pc_io = pc;
    *word_io = word;
    if (stopped) {
        bt.close();
        return kStretchStopped;
    }
    const int r = stretch_branch(cpu, pc, word, next, bt);
    if (r < 0) bt.close();
    return r;
}

// A COP2 operation or an LWC2 where a block ended or where none starts, run as a stretch step so
// that the run goes on after it: 0 when it ran and the run goes on at *pc_io, its load delay advanced;
// kStretchStopped when it stopped at one of the run's exits, as stretch_steps stops there; -1 when
// it is not one a stretch runs. The batch is closed in every case.
KESTRIVEL_HOT inline int gte_between_blocks(CPUState* cpu, uint32_t* pc_io, uint32_t* word_io, uint32_t* next,
                                            uint32_t ret, uint64_t last, uint64_t insns_at_entry, uint64_t* run,
                                            const uint8_t* page, BatchCharge& bt) {
    const uint32_t pc = *pc_io;
    const uint64_t count = g_dirty_ram_insns_run;
    const bool ran = stretch_step(cpu, pc, *word_io, decoded_slot(pc), next, bt);
    bt.close();
    if (!ran) return -1;
    const uint32_t npc = pc + 4;
    if (count >= last || npc == ret || (npc & 0xFFC) == 0) {
        *next = npc;
        return kStretchStopped;
    }
    g_dirty_ram_insns_run = count + 1;
    *run = count + 1 - insns_at_entry;
    *pc_io = npc;
    std::memcpy(word_io, page + (npc & 0xFFC), 4);
    pend_advance(cpu);
    return 0;
}

// The chains to one PC that dirty_ram_chain_repeats promised would go as the one before it did,
// made here in place, and reported together before anything else can look at their records.
struct RepeatedChains {
    uint32_t pc = 0;
    uint32_t left = 0;
    uint32_t made = 0;
    uint64_t insns_at_last = 0;
    void report() {
        if (made) dirty_ram_chain_repeated(made, insns_at_last);
        made = left = 0;
    }
    ~RepeatedChains() { report(); }
    // After a block that ran whole (only its registers, the clock and the count moved): the chain
    // dirty_ram_chain_in_place would make to cpu->pc, made as it would make it, when promised.
    KESTRIVEL_HOT bool chain(CPUState* cpu, uint64_t insns_at_entry) {
        if (!left || cpu->pc != pc) return false;
        if (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending | g_psx_savestate_pending)
            return false;
        const uint64_t n = g_dirty_ram_insns_run + 1 - insns_at_entry;
        if ((n & 4095) == 0 || n >= kDispatchInstructionGuard) return false;
        if (psx_cycle_count + g_psx_cyc_batch >= psx_next_service_cycle) return false;
        // The quiet poll's load-delay flush and fold, then the chain's count.
        commit_delayed_load(cpu);
        psx_cyc_fold_short_of_service();
        insns_at_last = ++g_dirty_ram_insns_run;
        --left;
        ++made;
        return true;
    }
};

// A block's run handed back to the caller: its PC and word, and the count where it moved.
KESTRIVEL_HOT inline void run_handed_back(uint32_t* pc_io, uint32_t* word_io, uint64_t* run, uint32_t pc, uint32_t word,
                                          uint64_t count, uint64_t count_at_open, uint64_t insns_at_entry) {
    if (count != count_at_open) *run = count - insns_at_entry;
    *pc_io = pc;
    *word_io = word;
}

// Plain stretches from *pc_io, out of the run's loop so that their state fits in registers:
// kStretchStopped when one stopped at one of the run's exits after a step (*pc_io and *word_io
// that step's, *next the PC after it), -1 when the step at *pc_io is not one a stretch runs, else
// the result of the conditional branch one ended with. A taken branch the run would follow in
// place is followed here, as the run does, and the next stretch starts at its target; the
// target's step is then the run's next, its load delay advanced.
__attribute__((noinline)) int run_stretch(CPUState* cpu, uint32_t* pc_io, uint32_t* word_io, uint32_t* next, uint32_t ret,
                                          uint64_t last, uint64_t insns_at_entry, uint64_t* run, bool one_block) {
    uint32_t pc = *pc_io;
    // The run's word, batch, count and whether a block ran whole, kept in the record the out-of-line
    // block runners take: a call there hands over the PC alone.
    BlockRun st{pc, *word_io, {}, 0, true};
    uint32_t& word = st.word;
    BatchCharge& bt = st.bt;
    uint64_t& count = st.count;
    bool& whole = st.whole;
    // A block that just ran whole and was followed in place: the quiet poll between changes no
    // memory, no cache tag and no executed-word mark, so entering it again needs no look at its
    // words and tags and no marking.
    Block* again = nullptr;
    // A block whose memo_in the load-timing state is known to be: it just ran whole from there on
    // its remembered charges and leaves the state as it found it; a chain does not touch the state.
    const Block* timed = nullptr;
    RepeatedChains repeats;
    // The word at pc is not fetched yet: after a chain it is read where a step needs it, as a
    // block's run gives the word it stops at.
    bool word_due = false;
    for (;;) {
        if (!stretch_open(&bt)) {
            if (word_due) word = dispatch_fetch(cpu, pc);
            break;
        }
        // The instruction count kept here and stored back where the stretch stops: nothing a
        // stretch step runs reads it.
        uint64_t count_at_open = g_dirty_ram_insns_run;
        count = count_at_open;
        int r;
        // A block's branch followed in place hands its count, PC and word back only where the run
        // returns after it: the chain's way on does not read them.
        bool hand_back = false;
        bool tags_ok = true, marked = true;
        const bool again_hit = again && again->entry == pc;
        // A block entered again: its words were marked executed when it last ran, and nothing
        // cleared the marks since.
        Block* block = again_hit ? again : block_at(pc, &tags_ok, &marked);
        again = nullptr;
        // Run step-checked: a block with GTE steps, and one of eight steps or more without room for
        // its dearest charges (a shorter one is left to the stretch, which measured cheaper).
        const bool fits = block && !block->gte && (bt.batch + block->max_cycles < bt.limit || block->straight < 8);
        // Without room for its first step either, the stretch's step stops as soon.
        // A block without stores entered while the queue holds a write (busy) runs on its remembered
        // charges with its first load's wait added, else out of line, charged as a queued block is.
        bool busy = false;
        if (block && tags_ok && (fits || bt.batch + stretch_cost(block->ops[0]) < bt.limit) &&
            block_enterable(*block, pc, bt, count, last, ret, again_hit, fits, &busy, marked)) {
            word_due = false;
            whole = true;
            bool memo_hit = fits && block->memo && !g_pgxp_active &&
                            (block == timed || timing_is(cpu, block->cur().memo_in)) &&
                            (!block->queued || queue_memo_fits(*block, bt));
            if (!memo_hit && fits && !g_pgxp_active && (block->valid & ~(block->memo ? 1u << block->way : 0u)))
                memo_hit = memo_switch(*block, cpu, bt);
            // The way a hit runs on; a run on it remembers nothing, so it stays the current one.
            const BlockMemo& memo = block->cur();
            // A busy block runs on its remembered charges with its first load's wait where they fit
            // the batch with it, else out of line.
            uint32_t wait = 0;
            if (busy && memo_hit) {
                wait =
                    psx_console_queue_wait(psx_cycle_count + bt.batch + memo.memo_cycles_before[block->first_load] + 1);
                memo_hit = bt.batch + block->max_cycles + wait < bt.limit;
            }
            // A queued block runs out of line on its remembered charges or to remember them; while
            // it does not try, it is charged here.
            bool queued_out = false;
            if (busy && !memo_hit) {
                queued_out = true;
            } else if (block->queued && fits) {
                if (memo_hit || block->memo_skip == 0)
                    queued_out = true;
                else
                    --block->memo_skip;
            }
            if (!fits || queued_out) {
                st.pc = pc;
                r = fits         ? run_block_queued(cpu, *block, st, next, marked, memo_hit)
                    : block->gte ? run_block_gte(cpu, *block, st, next, marked, block == timed)
                                 : run_block_checked(cpu, *block, st, next, marked);
                pc = st.pc;
            } else if (!memo_hit)
                r = run_block<kBlockCharged>(cpu, *block, &pc, &word, next, bt, &count, marked, &whole);
            else if (plan_runs(*block, cpu)) {
                r = run_block<kBlockPlanned>(cpu, *block, &pc, &word, next, bt, &count, marked, &whole, -1, 0,
                                             wait);
                // A loop of this one block: while each pass ends back at its entry, whole, the
                // chain repeats and the next entry's checks pass, the passes follow one another
                // here, each with the chain and the entry checks the run's loop would make, in its
                // order. The first check that fails leaves the state as the run's loop has it there.
                if (memo_hit && memo.memo_fixed && !one_block && !block->jump) {
                    bool at_top = false;
                    while (r == 1 && whole && cpu->pc == block->entry && !g_psx_cpu_step_boundary_callback &&
                           repeats.left && repeats.pc == block->entry && repeats.chain(cpu, insns_at_entry)) {
                        *run = g_dirty_ram_insns_run - insns_at_entry;
                        pc = cpu->pc;
                        word = block->words[0];
                        *next = pc + 4;
                        pend_advance(cpu);
                        at_top = true;
                        const uint32_t m = block->straight;
                        const Decoded& sd = block->end_ops[1];
                        if (sd.kind != kNotAlu && memo.memo_cycles && !g_psx_cyc_batch) {
                            // The passes with an ALU delay slot, the count and the clock kept here
                            // and put in place where they stop: at an entry whose checks fail, with
                            // the entry's state; after a pass the plan leaves or the branch does not
                            // close, through the block's own path; after a pass whose chain fails,
                            // with the state that pass leaves.
                            const Block& b = *block;
                            const Decoded& bd = b.end_ops[0];
                            const uint32_t entry = b.entry, bpc = entry + 4 * m;
                            uint32_t* gr = cpu->gpr;
                            uint64_t insns = g_dirty_ram_insns_run;
                            uint64_t cyc = psx_cycle_count;
                            bool top = true;
                            for (;;) {
                                const uint64_t due = psx_next_service_cycle;
                                if (cyc >= due) break;
                                uint64_t dist = due - cyc;
                                uint32_t limit = dist < kStretchBatchCap ? uint32_t(dist) : kStretchBatchCap;
                                if (b.max_cycles >= limit || (m && insns + m > last) || g_pgxp_active ||
                                    (cpu->ld_pend_reg | cpu->ld_pend_age | g_unsupported_seen) != 0)
                                    break;
                                uint32_t pv;
                                int at;
                                const uint32_t passes =
                                    b.loop_ok ? loop_passes(b, cyc, due, insns, last, insns_at_entry, repeats.left) : 0;
                                if (passes) {
                                    // Passes that no check below can stop, made in one go; a pass that
                                    // its plan or its branch stops goes on below as its run_plan would.
                                    uint32_t done, pass_pv;
                                    at = plan_exec<true>(gr, b, &pv, passes, &done, &pass_pv);
                                    if (done) {
                                        cyc += uint64_t(done) * memo.memo_cycles;
                                        insns += uint64_t(done) * (m + 2);
                                        repeats.insns_at_last = insns;
                                        repeats.left -= done;
                                        repeats.made += done;
                                        if (b.end_pend.valued) cpu->ld_pend_value = pass_pv;
                                    }
                                    if (at == kPassesMade) continue;
                                    dist = due - cyc;
                                    limit = dist < kStretchBatchCap ? uint32_t(dist) : kStretchBatchCap;
                                } else {
                                    at = run_plan(gr, b, &pv);
                                }
                                if (at >= 0 || !branch_taken(bd, gr[bd.rs], gr[bd.rt])) {
                                    psx_cycle_count = cyc;
                                    g_dirty_ram_insns_run = insns;
                                    *run = insns - insns_at_entry;
                                    bt = {0, limit, 0};
                                    count_at_open = count = insns;
                                    r = run_block<kBlockPlannedRan>(cpu, *block, &pc, &word, next, bt, &count, true,
                                                                    &whole, at, pv);
                                    top = false;
                                    break;
                                }
                                plan_pend_store(cpu, b.end_pend, pv);
                                const uint64_t before = insns;
                                insns += m;
                                pend_advance(cpu);
                                const uint32_t w = alu_exec(gr, sd, b.end_words[1], gr[sd.rs], gr[sd.rt]);
                                gr[0] = 0;
                                if (cpu->ld_pend_reg && w == cpu->ld_pend_reg) {
                                    cpu->ld_pend_reg = 0;
                                    cpu->ld_pend_age = 0;
                                }
                                ++insns;
                                const uint64_t n = insns + 1 - insns_at_entry;
                                if (!repeats.left || g_psx_cpu_step_boundary_callback ||
                                    (g_unsupported_seen | g_psx_call_bail | g_rfe_escape_pending |
                                     g_psx_savestate_pending) ||
                                    (n & 4095) == 0 || n >= kDispatchInstructionGuard ||
                                    cyc + memo.memo_cycles >= psx_next_service_cycle) {
                                    psx_cycle_count = cyc;
                                    g_psx_cyc_batch = memo.memo_cycles;
                                    g_psx_cyc_batch_limit = limit;
                                    g_dirty_ram_insns_run = insns;
                                    *run = before - insns_at_entry;
                                    count_at_open = before;
                                    count = insns - 1;
                                    bt = {memo.memo_cycles, limit, 0};
                                    pc = bpc;
                                    word = b.end_words[0];
                                    *next = bpc + 4;
                                    cpu->pc = entry;
                                    r = 1;
                                    top = false;
                                    break;
                                }
                                commit_delayed_load(cpu);
                                cyc += memo.memo_cycles;
                                repeats.insns_at_last = ++insns;
                                --repeats.left;
                                ++repeats.made;
                                pend_advance(cpu);
                            }
                            if (top) {
                                psx_cycle_count = cyc;
                                g_dirty_ram_insns_run = insns;
                                *run = insns - insns_at_entry;
                                break;
                            }
                            at_top = false;
                            continue;
                        }
                        if (!stretch_open(&bt)) break;
                        count_at_open = count = g_dirty_ram_insns_run;
                        if (!block_enterable(*block, pc, bt, count, last, ret, true) || !block->memo || g_pgxp_active ||
                            (cpu->ld_pend_reg | cpu->ld_pend_age | g_unsupported_seen) != 0)
                            break;
                        at_top = false;
                        r = run_block<kBlockPlanned>(cpu, *block, &pc, &word, next, bt, &count, true, &whole);
                    }
                    if (at_top) {
                        again = block;
                        timed = block;
                        continue;
                    }
                }
            } else
                r = run_block<kBlockMemo>(cpu, *block, &pc, &word, next, bt, &count, marked, &whole, -1, 0, wait);
            if (whole) again = block;
            timed = memo_hit && whole && memo.memo_fixed ? block : nullptr;
            if (r == 1)
                hand_back = true;
            else
                run_handed_back(pc_io, word_io, run, pc, word, count, count_at_open, insns_at_entry);
            if (r == kBlockLeft && block->cut && pc == block->entry + 4u * block->straight) {
                // A block cut at its size: the run goes on with the next one, on the block's page.
                // A whole run leaves the stretch's switches as its entry found them.
                bt.close();
                again = nullptr;
                timed = nullptr;
                if (!whole && !stretch_at(pc)) break;
                continue;
            }
            if (r == kBlockLeft && is_jump(word)) {
                // An open block ends before a jump: the run takes it and chains on from its target.
                bt.close();
                again = nullptr;
                timed = nullptr;
                repeats.report();
                r = stretch_jump(cpu, pc, word, next);
                if (r < 0) return r;
            } else if (r == kBlockLeft) {
                if (!gte_op(word)) {
                    bt.close();
                    return -1;
                }
                // An open block ends before a GTE operation: the run takes it and goes on.
                const int g =
                    gte_between_blocks(cpu, &pc, &word, next, ret, last, insns_at_entry, run, ram_page(pc), bt);
                *pc_io = pc;
                *word_io = word;
                if (g) return g;
                again = nullptr;
                timed = nullptr;
                if (!stretch_at(pc)) break;
                continue;
            }
        } else {
            // A stretch at pc that passed the page test, or a block entry that did.
            if (word_due) std::memcpy(&word, ram_page(pc) + (pc & 0xFFC), 4);
            word_due = false;
            if (!block && gte_op(word)) {
                // No block starts at a GTE operation.
                timed = nullptr;
                const int g =
                    gte_between_blocks(cpu, &pc, &word, next, ret, last, insns_at_entry, run, ram_page(pc), bt);
                *pc_io = pc;
                *word_io = word;
                if (g) return g;
                if (!stretch_at(pc)) break;
                continue;
            } else {
                timed = nullptr;
                // A stretch that starts at a call is the call alone: no step runs before it (the call
                // marks its own word).
                r = is_call(word)
                        ? -1
                        : stretch_steps(cpu, &pc, &word, next, ret, last, insns_at_entry, run, ram_page(pc), bt, count);
                *pc_io = pc;
                *word_io = word;
                if (r == kStretchStopped) return r;
                if (r < 0 && is_jump(word)) {
                    repeats.report();
                    r = stretch_jump(cpu, pc, word, next);
                }
            }
        }
        if (r != 1 || one_block || g_psx_cpu_step_boundary_callback) {
            if (hand_back) run_handed_back(pc_io, word_io, run, pc, word, count, count_at_open, insns_at_entry);
            return r;
        }
        // A chain made as the one before leaves the stretch's switches as they were.
        const bool repeated = again && repeats.chain(cpu, insns_at_entry);
        if (!repeated) {
            repeats.report();
            const int chained = dirty_ram_chain_in_place(cpu, cpu->pc, ret, insns_at_entry);
            if (!chained) {
                if (hand_back) run_handed_back(pc_io, word_io, run, pc, word, count, count_at_open, insns_at_entry);
                return r;
            }
            if (chained == 2) {
                // Past the full poll the stretch goes on as the dispatcher's next run would begin.
                if (mod_words_live()) [[unlikely]] {
                    dirty_ram_chain_left_after_poll();
                    if (hand_back) run_handed_back(pc_io, word_io, run, pc, word, count, count_at_open, insns_at_entry);
                    return r;
                }
                again = nullptr;
                timed = nullptr;
            } else if (again && again->entry == cpu->pc) {
                repeats.pc = cpu->pc;
                repeats.left = dirty_ram_chain_repeats(cpu, cpu->pc, again->stores);
            }
        }
        *run = g_dirty_ram_insns_run - insns_at_entry;
        pc = cpu->pc;
        const bool again_at = again && again->entry == pc;
        if (again_at) word = again->words[0];
        *next = pc + 4;
        pend_advance(cpu);
        // After a block that ran whole, the quiet poll's chain (the full one clears `again`) leaves
        // the switches as the block's entry found them, and its target passed the page test.
        if (!repeated && !again && !stretch_at(pc)) {
            if (!again_at) word = dispatch_fetch(cpu, pc);
            break;
        }
        word_due = !again_at;
    }
    *pc_io = pc;
    *word_io = word;
    return -1;
}
}  // namespace

int exec_run_straight(CPUState* cpu, uint32_t* pc_io, uint32_t* word_io, uint32_t* next, uint32_t ret, bool single,
                      bool one_block, uint64_t insns_at_entry, uint64_t* n) {
    uint32_t pc = *pc_io, word = *word_io;
    if (mod_words_live()) [[unlikely]]
        return mod_context_step(cpu, pc, word, next);
    if (single) return context_step(cpu, pc, word, next);
    uint64_t run = *n;
    // The count at which the instruction just run would leave the dispatcher at its guard.
    const uint64_t last = insns_at_entry + kDispatchInstructionGuard - 1;
    for (;;) {
        if (source_gpu_runtime_active() && reference_irq_before(cpu, pc, word, false, 0, 0)) [[unlikely]] {
            *pc_io = pc;
            *word_io = word;
            *n = run;
            return 1;
        }
        pend_advance(cpu);
        int r = -1;
        // The stretch's closing branch, whose chain in place the stretch has already asked for.
        bool stretch_branched = false;
        // A stretch stays in one RAM page above the kernel's 64 KiB, so that of the run's exit tests
        // only the guard, the return address and the page's end remain, and it fetches from the
        // page directly. Its steps set no refusal.
        if (stretch_at(pc)) {
            r = run_stretch(cpu, &pc, &word, next, ret, last, insns_at_entry, &run, one_block);
            if (r == kStretchStopped) {
                *pc_io = pc;
                *word_io = word;
                *n = run;
                return 0;
            }
            stretch_branched = r > 0;
        }
        if (r < 0) r = decoded_step(cpu, pc, word, next);
        const uint32_t npc = *next;
        // Anything the dispatcher acts on after an instruction ends the run with that instruction;
        // a ret of 0 needs no test of its own, as the low 64 KiB stop it.
        if (r || g_unsupported_seen || g_dirty_ram_insns_run >= last || (word & 0xFFE00000u) == 0x40800000u ||
            npc == ret || (npc & 0x1FFFFFFF) < 0x10000 || (npc >> 12) != (pc >> 12)) {
            // A branch or jump the dispatcher would follow is followed here, its poll made in place:
            // the loop's next pass runs without leaving the interpreter, its poll on the same cycle.
            int chained = 0;
            if (r == 1 && !stretch_branched && !one_block && mips_decode::is_control_transfer(word) &&
                !g_psx_cpu_step_boundary_callback)
                chained = dirty_ram_chain_in_place(cpu, cpu->pc, ret, insns_at_entry);
            if (chained == 2 && mod_words_live()) [[unlikely]] {
                dirty_ram_chain_left_after_poll();
                chained = 0;
            }
            if (chained) {
                run = g_dirty_ram_insns_run - insns_at_entry;
                pc = cpu->pc;
                word = dispatch_fetch(cpu, pc);
                *next = pc + 4;
                continue;
            }
            *pc_io = pc;
            *word_io = word;
            *n = run;
            return r;
        }
        ++g_dirty_ram_insns_run;
        run = g_dirty_ram_insns_run - insns_at_entry;
        pc = npc;
        word = dispatch_fetch(cpu, pc);
        *next = pc + 4;
    }
}
