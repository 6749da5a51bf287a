// The trap layer: system calls served natively or raised as guest exceptions, BREAK into the
// guest's own vector, and the crash file for faults the guest cannot recover from.
#include "psx/traps.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"
#include "psx/bios.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/kernel_time.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "platform/run_files.h"

// System calls, BREAKs and failed fetches arrive here and end in one of three ways: served
// natively, entered as a guest exception, or written to the crash file. psx_syscall handles
// critical sections and thread changes itself unless a switch selects the exception model, and
// sends other calls through the guest vector. psx_game_break tries the guest's own handler first
// and crashes if none is recognised. The exception routes share enter_exception, which updates
// EPC, CAUSE and SR together, and the entry points commit a pending delayed load before the guest
// state is handed over.
uint32_t g_pc0_reason = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_prev_ra = 0, g_ra_tw_pc = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

namespace {
// -1 means that the switch has not been read yet; afterwards the cached value is used.
int s_syscall_model = -1;
int s_critical_model = -1;
uint32_t s_break_guest_count = 0, s_break_guest_first_pc = 0, s_break_guest_first_code = 0;
int s_adel_reports = 0;

int syscall_model() {
    if (s_syscall_model < 0) s_syscall_model = psx_switches().cpu.syscall_exception;
    return s_syscall_model;
}
int critical_model() {
    if (s_critical_model < 0) s_critical_model = psx_switches().cpu.critical_section_exception;
    return s_critical_model;
}

// Exception entry for code `exc`; returns the vector. CAUSE bits 28-29 take the trapping word's
// bits 26-27: 0 for SYSCALL and BREAK (SPECIAL words); a failed fetch has no word and keeps them.
uint32_t enter_exception(CPUState* cpu, uint32_t pc, uint32_t exc, bool reference_aware) {
    // The masks drop the old exception code and the delay-slot bit. With CAUSE 0xB0000400, a
    // SYSCALL (8) leaves 0x00000420, while a failed fetch (6) leaves 0x30000418. The first mask
    // keeps nothing but the interrupt-pending bits.
    uint32_t mask = (reference_aware && source_gpu_runtime_active()) ? 0x0000FF00
                    : exc == 6                                        ? 0x7FFFFF83
                                                                      : 0x4FFFFF83;
    uint32_t* c0 = cpu->cop0;
    c0[COP0_EPC] = pc;
    c0[COP0_CAUSE] = (c0[COP0_CAUSE] & mask) | (exc << 2);
    if (cop0_slot.active && cop0_slot.slot_pc == pc) {  // a trap in a delay slot belongs to the branch
        // The return then runs the branch again; resuming at the slot itself would lose the jump.
        c0[COP0_EPC] = pc - 4;
        c0[COP0_CAUSE] |= 0x80000000u;
    }
    // Pushes the mode and interrupt-enable bits: 0x401 becomes 0x404, so the handler starts in
    // kernel mode with interrupts off.
    c0[COP0_SR] = (c0[COP0_SR] & ~0x3Fu) | ((c0[COP0_SR] << 2) & 0x3C);
    // Bit 22 of SR selects the ROM vector instead of the one in RAM.
    return (c0[COP0_SR] & 0x400000) ? 0xBFC00180 : 0x80000080;
}

// Sets cpu->pc to the vector and returns 1 without dispatching, unlike the last path of
// psx_syscall. A call made inside an exception ends the process.
int guest_exception_syscall(CPUState* cpu, uint32_t pc) {
    if (psx_get_in_exception()) {
        fprintf(stderr, "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X\n", pc);
        fflush(stderr);
        exit(1);
    }
    cpu->pc = enter_exception(cpu, pc, 8, true);
    return 1;
}

// Leaves in the current TCB what a kernel SYSCALL would have left there, for guest code that reads
// the block. Does nothing when there is no valid current thread.
void critical_context_save(CPUState* cpu, uint32_t kind, uint32_t resume, uint32_t sr0) {
    if (!cpu->read_word || !cpu->write_word) return;
    if (!cpu->read_word(0x108)) return;
    uint32_t tcb = psx_sched_current_tcb(cpu);
    if (!tcb || !psx_sched_tcb_valid(cpu, tcb)) return;
    psx_save_context_to_tcb(cpu, tcb, resume);
    uint32_t sr = cpu->read_word(tcb + 0x94);
    if (kind == 1) {
        // The saved SR is in pushed form, so the enable bit to change is bit 2 (0x004), next to
        // interrupt mask bit 10 (0x400). Entering clears both, so a saved 0x404 becomes 0; leaving
        // sets both.
        sr &= ~0x404u;
        cpu->write_word(tcb + 0x08 + 4 * 2, (sr0 & 0x401) == 0x401 ? 1 : 0);
    } else {
        sr |= 0x404;
    }
    cpu->write_word(tcb + 0x94, sr);
    cpu->write_word(tcb + 0x98, (cpu->cop0[COP0_CAUSE] & 0x7FFFFF83) | 0x20);
}
}  // namespace

void trap_crash(const char* message) {
    // Written before psx_debug_fatal, so that the report exists even if that call ends the
    // process. A null message gives a file with an empty line.
    psx::atomic_write_file(platform::run_file_path("psx_crash.txt"), std::string(message ? message : "") + "\n",
                           nullptr);
    psx_debug_fatal(message);
}

int psx_guest_syscalls_active() { return syscall_model(); }

int psx_syscall(CPUState* cpu, uint32_t code) {
    (void)code;
    const uint32_t a0 = cpu->gpr[4];
    const uint32_t sr0 = cpu->cop0[COP0_SR];
    const uint32_t pc = cpu->pc;
    traps_commit_delayed_load(cpu);
    if (syscall_model()) return guest_exception_syscall(cpu, pc);
    if (a0 == 1 || a0 == 2) {
        if (critical_model()) return guest_exception_syscall(cpu, pc);
        // Uses the SR from before the change, and runs before SR is modified below, so the block
        // describes the moment of the call.
        critical_context_save(cpu, a0, pc + 4, sr0);
        if (psx_switches().core.console_timing) psx_cyc_charge(kKernelSyscallCycles);
        if (a0 == 1) {
            g_pc0_reason = 3;
            // Reports whether interrupts were enabled: with SR 0x401 the guest gets 1 and SR
            // becomes 0x400.
            cpu->gpr[2] = sr0 & 1;
            cpu->cop0[COP0_SR] = sr0 & ~1u;
        } else {
            cpu->cop0[COP0_SR] = sr0 | 0x401;
            g_pc0_reason = 3;
        }
        cpu->pc = 0;
        return 0;
    }
    if (a0 == 3) {
        if (psx_switches().core.console_timing) psx_cyc_charge(kKernelSyscallCycles);
        return psx_sched_change_thread(cpu, cpu->gpr[5], sr0);
    }
    // A zero first word at the vector means that no handler is installed, and dispatching there
    // would run empty memory.
    if (cpu->read_word(0x80000080) == 0) {
        char msg[96];
        snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, pc);
        trap_crash(msg);
    }
    uint32_t vector = enter_exception(cpu, pc, 8, false);
    cpu->pc = vector;
    psx_dispatch(cpu, vector);
    return 1;
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
    traps_commit_delayed_load(cpu);
    char msg[64];
    snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFF);
    trap_crash(msg);
}

int psx_io_executable(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // The mask folds the cached and uncached segments together, so 0x9F801C00 counts as
    // 0x1F801C00. 0xDF801C00 would fold to the same value, hence the separate upper limit.
    return pc < 0xC0000000u &&
           ((phys >= 0x1F801080u && phys <= 0x1F8010FFu) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu));
}

// The console executes the words its DMA registers and its SPU answer with; every other address of
// the scratchpad and I/O window (the scratchpad, I_STAT, the MDEC among them) fails the fetch.
int psx_instruction_bus_error(CPUState* cpu, uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // 0 means that this address raises no bus error here; 1 means that cpu->pc already points at
    // the exception vector.
    if (pc >= 0xC0000000u || phys < 0x1F800000u || phys >= 0x1F804000u || psx_io_executable(pc)) return 0;
    traps_commit_delayed_load(cpu);
    cpu->pc = enter_exception(cpu, pc, 6, false);
    return 1;
}

// Accepts the vector only if it holds LUI, then ORI or ADDIU, then JR, all on the same register,
// and works out the jump target from them. Any mismatch returns 0 with the exception registers
// unchanged.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc) {
    traps_commit_delayed_load(cpu);
    if (psx_get_in_exception() || (cpu->cop0[COP0_SR] & 0x400000)) return 0;
    const uint32_t w0 = cpu->read_word(0x80000080), w1 = cpu->read_word(0x80000084), w2 = cpu->read_word(0x80000088);
    if ((w0 >> 26) != 15) return 0;
    const uint32_t reg = (w0 >> 16) & 31;
    const uint32_t op1 = w1 >> 26;
    if ((op1 != 13 && op1 != 9) || ((w1 >> 21) & 31) != reg || ((w1 >> 16) & 31) != reg) return 0;
    const uint32_t hi = (w0 & 0xFFFF) << 16;
    // ADDIU sign-extends its immediate and ORI does not: LUI 0x8002 with 0x9000 gives 0x80019000
    // through ADDIU but 0x80029000 through ORI.
    const uint32_t target = op1 == 13 ? (hi | (w1 & 0xFFFF)) : hi + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
    if ((w2 & 0xFC1FFFFF) != 8 || ((w2 >> 21) & 31) != reg) return 0;
    const uint32_t phys = target & 0x1FFFFFFF;
    // The handler must lie in main RAM above the first 64 KB, which belong to the kernel; a vector
    // still leading into the kernel is not the game's own.
    if (phys < 0x10000 || phys > 0x1FFFFF) return 0;
    enter_exception(cpu, pc, 9, true);
    cpu->pc = 0x80000080;
    if (s_break_guest_count == 0) {
        s_break_guest_first_pc = pc;
        // The BREAK code is the 20-bit field at bits 6 to 25 of the instruction word.
        s_break_guest_first_code = (cpu->read_word(pc) >> 6) & 0xFFFFF;
    }
    if (s_break_guest_count != 0xFFFFFFFF) ++s_break_guest_count;
    return 1;
}

int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector) {
    psx_devices_mmio_sync();
    if (!no_vector && psx_break_enter_guest_vector(cpu, pc)) return 1;
    psx_break(cpu, code, pc);
}

void psx_arith_overflow(CPUState* cpu) {
    char msg[48];
    snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc) {
    char msg[1024];
    const uint32_t* r = cpu->gpr;
    int n =
        snprintf(msg, sizeof msg,
                 "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at "
                 "0x800DFEE0:",
                 addr, pc, r[31], r[2], r[4], r[25], ++s_adel_reports);
    // snprintf returns the length it wanted to write, so n can pass the buffer size; each further
    // append is tested first, as the remaining size would otherwise wrap.
    for (int i = 0; i <= 10 && n > 0 && size_t(n) < sizeof msg; ++i)
        n += snprintf(msg + n, sizeof msg - size_t(n), " [%d]=0x%08X", i, cpu->read_word(0x800DFEE0 + 4 * uint32_t(i)));
    if (n > 0 && size_t(n) < sizeof msg)
        snprintf(msg + n, sizeof msg - size_t(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                 cpu->read_word(0x800DFF0C), r[16], r[17], r[18]);
    trap_crash(msg);
}

void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Fires on the change of ra to 1, not while it stays 1, and holds the first hit until
    // g_ra_tw_latched is cleared.
    if (g_ra_tw_latched || cpu->gpr[31] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = uint32_t(debug_frame_count());
    g_ra_tw_in_exc = psx_get_in_exception();
    g_ra_tw_sp = cpu->gpr[29];
}

void psx_break_guest_vector_stats(BreakGuestVectorStats* out) {
    if (out) *out = {s_break_guest_count, s_break_guest_first_pc, s_break_guest_first_code};
}

uint32_t traps_parity_rw(CPUState* cpu, uint32_t addr) { return cpu->read_word(addr); }
