// Exceptions and the priority chains: the exception body C(06h) leads to, the kernel's own chain
// elements (syscall, root counters, VBlank, pads and cards, default interrupt events), the exit
// record and ReturnFromException, and the chain calls SysEnqIntRP/SysDeqIntRP.
#include <csetjmp>
#include <cstdio>
#include <initializer_list>

#include "platform/log.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/cpu_dispatch.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/kernel_time.h"
#include "psx/switches.h"
#include "psx/traps.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

constexpr uint32_t kIStat = 0x1F801070u, kIMask = 0x1F801074u;
constexpr uint32_t kMaxChain = 256;  // a longer chain is a corrupt list, not a real one

// One exception the kernel is running: where ReturnFromException unwinds to, the dispatcher
// state the frames it skips would have restored, and the host stack position of the frame that
// runs it, which tells a live exception from one a thread switch or a state load jumped over.
struct ExceptionFrame {
    sigjmp_buf jump;
    uintptr_t host_frame;
    int32_t nest;  // interrupt deliveries under way when it began
    int32_t dispatch_depth, call_unit_depth;
    uint32_t interp_active, exec_phase, safe_resume_pc, pump_site, call_bail;
    CallState calls;
};
constexpr uint32_t kMaxFrames = 8;
ExceptionFrame s_frames[kMaxFrames];
uint32_t s_depth = 0;

// Root counters 0-2 and VBlank acknowledge their own line (ChangeClearRCnt); on by default so a
// program that only opens the events never meets an interrupt storm.
uint32_t s_clear_rcnt[4] = {1, 1, 1, 1};
uint32_t s_irq_auto_ack[11] = {};
uint32_t s_vblank_seen = 0;

uint32_t pending(CPUState* cpu) { return rd32(cpu, kIStat) & rd32(cpu, kIMask) & 0x7FF; }
void acknowledge(CPUState* cpu, uint32_t bits) { wr32(cpu, kIStat, ~bits); }

uint32_t current_tcb(CPUState* cpu) {
    const uint32_t pcb = rd32(cpu, kTotPcb);
    return pcb ? rd32(cpu, pcb) : 0;
}

// Drops frames a thread switch or a state load jumped over: their host frames lie below ours, or
// the interrupt delivery they ran in is over.
// A frame is dead once the host stack was unwound past it: a guest handler that returned with its
// own RFE leaves through the core's escape, and the next exception enters at the same host depth.
void drop_dead_frames(uintptr_t here) {
    while (s_depth &&
           (s_frames[s_depth - 1].host_frame <= here || s_frames[s_depth - 1].nest > psx_exception_nest_depth()))
        --s_depth;
}

uint32_t syscall_element(CPUState* cpu) {
    if (((cpu->cop0[COP0_CAUSE] >> 2) & 31) != 8) return 0;
    const uint32_t t = current_tcb(cpu);
    wr32(cpu, t + 0x88, rd32(cpu, t + 0x88) + 4);
    const uint32_t a0 = rd32(cpu, t + 0x08 + 4 * 4), sr = rd32(cpu, t + 0x94);
    switch (a0) {
        case 0: break;
        case 1:
            wr32(cpu, t + 0x08 + 4 * 2, (sr & 0x404) == 0x404 ? 1 : 0);
            wr32(cpu, t + 0x94, sr & ~0x404u);
            break;
        case 2: wr32(cpu, t + 0x94, sr | 0x404); break;
        case 3: wr32(cpu, rd32(cpu, kTotPcb), rd32(cpu, t + 0x08 + 4 * 5)); break;
        default: deliver_event(cpu, 0xF0000010u, 0x4000); break;
    }
    return 0;
}

uint32_t counter_element(CPUState* cpu, uint32_t counter) {
    const uint32_t bit = counter == 3 ? 1u : 0x10u << counter;
    if (!(pending(cpu) & bit)) return 0;
    deliver_event(cpu, 0xF2000000u + counter, 2);
    if (counter == 3) {
        s_vblank_seen = 1;
        cd_vblank(cpu);
    }
    if (s_clear_rcnt[counter]) acknowledge(cpu, bit);
    return 0;
}

uint32_t default_interrupt_element(CPUState* cpu) {
    static const uint32_t kClass[11] = {0xF0000001u, 0xF0000002u, 0xF0000003u, 0xF0000004u, 0xF0000005u, 0xF0000006u,
                                        0xF0000006u, 0xF0000008u, 0xF0000008u, 0xF0000009u, 0xF000000Au};
    const uint32_t lines = pending(cpu);
    for (uint32_t n = 0; n < 11; ++n) {
        if (!(lines & (1u << n))) continue;
        deliver_event(cpu, kClass[n], 0x1000);
        if (s_irq_auto_ack[n]) acknowledge(cpu, 1u << n);
    }
    return 0;
}

// Calls a chain function: the kernel's own directly, a game's through the dispatcher.
uint32_t call_chain_function(CPUState* cpu, uint32_t func, uint32_t a0) {
    if (is_trap(func)) {
        const uint32_t off = (func & 0x1FFFFFFFu) - (internal_trap(kTrapSyscallElement) & 0x1FFFFFFFu);
        if (off / 4 <= kTrapCdElement - kTrapSyscallElement && !(off & 3))
            return run_element(cpu, InternalTrap(kTrapSyscallElement + off / 4));
    }
    return call_guest(cpu, func, a0);
}

void run_chains(CPUState* cpu) {
    const uint32_t excb = rd32(cpu, kTotExcb);
    for (uint32_t prio = 0; prio < 4; ++prio) {
        uint32_t elem = rd32(cpu, excb + 8 * prio);
        for (uint32_t n = 0; elem && n < kMaxChain; ++n) {
            const uint32_t next = rd32(cpu, elem);
            const uint32_t func1 = rd32(cpu, elem + 8), func2 = rd32(cpu, elem + 4);
            cpu->gpr[29] = kExceptionStackTop - 0x18;
            const uint32_t v0 = func1 ? call_chain_function(cpu, func1, 0) : 0;
            // What func2 receives is not documented; it gets func1's result.
            if (v0 && func2) call_chain_function(cpu, func2, v0);
            elem = next;
        }
    }
}

// The four words a lightgun game may have put at C(06h)+0x80 run on every exception.
void run_patched_call_site(CPUState* cpu) {
    const uint32_t site = kExceptionHandler + 0x80;
    bool patched = false;
    for (uint32_t i = 0; i < 4; ++i) patched = patched || rd32(cpu, site + 4 * i) != 0;
    if (!patched) return;
    const uint32_t phase = g_exec_phase;
    g_exec_phase = 3;
    cpu->pc = 0;
    psx_dispatch_call(cpu, site, site + 0x10);
    g_exec_phase = phase;
}

// Reloads the current thread's context with RFE applied and leaves the exception: through the
// running exception's frame, or (outside one) by answering the PC to resume at.
uint32_t return_from_exception(CPUState* cpu) {
    const uint32_t t = current_tcb(cpu);
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) cpu->gpr[n] = rd32(cpu, t + 0x08 + 4 * n);
    cpu->hi = rd32(cpu, t + 0x8C);
    cpu->lo = rd32(cpu, t + 0x90);
    const uint32_t sr = rd32(cpu, t + 0x94);
    cpu->cop0[COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_irq_refresh_cause_ip2();
    const uint32_t epc = rd32(cpu, t + 0x88);
    cpu->gpr[26] = epc;
    drop_dead_frames(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    if (s_depth) {
        cpu->pc = epc;
        siglongjmp(s_frames[s_depth - 1].jump, 1);
    }
    return epc;
}

uint32_t leave_through_exit_record(CPUState* cpu) {
    const uint32_t rec = rd32(cpu, kExitRecordPtr);
    const uint32_t pc = rd32(cpu, rec);
    if (pc == call_trap(0xB0, 0x17)) return return_from_exception(cpu);
    cpu->gpr[31] = pc;
    cpu->gpr[29] = rd32(cpu, rec + 4);
    cpu->gpr[30] = rd32(cpu, rec + 8);
    for (uint32_t i = 0; i < 8; ++i) cpu->gpr[16 + i] = rd32(cpu, rec + 0xC + 4 * i);
    cpu->gpr[28] = rd32(cpu, rec + 0x2C);
    cpu->gpr[2] = 1;
    return pc;
}
}  // namespace

bool is_exception_entry(CPUState* cpu, uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p == 0x80 || p == kExceptionHandler || p == (kBundledBevVector & 0x1FFFFFFFu)) return true;
    // A game that points the vector at a routine of its own (which goes on to C(06h) after it)
    // has interrupts delivered there.
    const uint32_t w0 = rd32(cpu, 0x80), w1 = rd32(cpu, 0x84);
    return psx_get_in_exception() && (w0 >> 26) == 0x0F && (p == (((w0 << 16) + uint32_t(int16_t(w1))) & 0x1FFFFFFFu));
}

bool in_exception_body() {
    drop_dead_frames(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    return s_depth != 0;
}

void exceptions_forget_frames() { s_depth = 0; }

void exceptions_reset() {
    for (uint32_t& f : s_clear_rcnt) f = 1;
    for (uint32_t& f : s_irq_auto_ack) f = 0;
    s_vblank_seen = 0;
}

void exception_dispatch(CPUState* cpu, uint32_t pc) {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    drop_dead_frames(here);
    if (s_depth == kMaxFrames) trap_crash("host kernel: exceptions nested deeper than the kernel follows");
    const uint32_t depth = s_depth++;
    ExceptionFrame& f = s_frames[depth];
    f.host_frame = here;
    f.nest = psx_exception_nest_depth();
    f.dispatch_depth = g_psx_dispatch_depth;
    f.call_unit_depth = g_call_unit_depth;
    f.interp_active = g_dirty_interp_active;
    f.exec_phase = g_exec_phase;
    f.safe_resume_pc = g_dirty_safe_resume_pc;
    f.pump_site = g_cosim_dirty_pump_site;
    f.call_bail = g_psx_call_bail;
    f.calls = call_state_save();
    if (sigsetjmp(f.jump, 0) == 0) {
        // The boot vector has no stub of its own: it continues at C(06h) like the RAM vector.
        backend_run(cpu, (pc & 0x1FFFFFFFu) == (kBundledBevVector & 0x1FFFFFFFu) ? kExceptionHandler : pc);
    } else {
        const ExceptionFrame& fr = s_frames[depth];
        g_psx_dispatch_depth = fr.dispatch_depth;
        g_call_unit_depth = fr.call_unit_depth;
        g_dirty_interp_active = fr.interp_active;
        g_exec_phase = fr.exec_phase;
        g_dirty_safe_resume_pc = fr.safe_resume_pc;
        g_cosim_dirty_pump_site = fr.pump_site;
        g_psx_call_bail = fr.call_bail;
    }
    call_state_restore(s_frames[depth].calls);
    s_depth = depth;
}

uint32_t exception_body(CPUState* cpu) {
    const uint32_t t = current_tcb(cpu);
    if (!t) trap_crash("host kernel: exception with no current thread (the word at 0x108 is 0)");
    // C(06h)'s entry sequence stored r1, r2, r3 and ra; the rest of the context is saved here.
    for (uint32_t n = 4; n < 31; ++n)
        if (n != 26) wr32(cpu, t + 0x08 + 4 * n, cpu->gpr[n]);
    wr32(cpu, t + 0x88, cpu->cop0[COP0_EPC]);
    wr32(cpu, t + 0x8C, cpu->hi);
    wr32(cpu, t + 0x90, cpu->lo);
    wr32(cpu, t + 0x94, cpu->cop0[COP0_SR]);
    wr32(cpu, t + 0x98, cpu->cop0[COP0_CAUSE]);
    for (uint32_t n : {1u, 2u, 3u, 31u}) cpu->gpr[n] = rd32(cpu, t + 0x08 + 4 * n);
    // The interpreter takes an interrupt before a GTE command runs, so the interrupted command is
    // still to be executed and EPC is left as it is.
    s_vblank_seen = 0;
    run_patched_call_site(cpu);
    const uint32_t code = (cpu->cop0[COP0_CAUSE] >> 2) & 31;
    // After the lightgun site, which the console runs as soon as the registers are saved.
    if (psx_switches().core.console_timing)
        charge(code == 0 ? kKernelInterruptCycles : code == 8 ? kKernelSyscallCycles : 0);
    if (code != 0 && code != 8) {
        // The kernel does not handle it: the event, then the function the A table names at 40h (the
        // kernel's own stops the program; a program may install one of its own), then back to the
        // EPC saved in the thread, which that function may have moved on.
        deliver_event(cpu, 0xF0000010u, 0x1000);
        call_guest(cpu, rd32(cpu, kATable + 4 * 0x40), 0);
        return return_from_exception(cpu);
    }
    run_chains(cpu);
    return leave_through_exit_record(cpu);
}

uint32_t run_element(CPUState* cpu, InternalTrap element) {
    switch (element) {
        case kTrapSyscallElement: return syscall_element(cpu);
        case kTrapTimer0Element: return counter_element(cpu, 0);
        case kTrapTimer1Element: return counter_element(cpu, 1);
        case kTrapTimer2Element: return counter_element(cpu, 2);
        case kTrapVBlankElement: return counter_element(cpu, 3);
        case kTrapPadCardElement: {
            // Pads and cards follow every VBlank, even one a root-counter element acknowledged.
            const uint32_t vblank = s_vblank_seen || (pending(cpu) & 1);
            if (!vblank) return 0;
            pads_vblank(cpu);
            cards_vblank(cpu);
            if (pads_clear_flag() && (pending(cpu) & 1)) acknowledge(cpu, 1);
            return 0;
        }
        case kTrapDefIntElement: return default_interrupt_element(cpu);
        // The kernel's own card and CD-ROM transfers are served on the host: these elements never
        // touch the drive or the serial port a game's own driver runs.
        default: return 0;
    }
}

void enqueue_element(CPUState* cpu, uint32_t prio, uint32_t elem) {
    const uint32_t head = rd32(cpu, kTotExcb) + 8 * (prio & 3);
    dequeue_element(cpu, prio, elem);
    wr32(cpu, elem, rd32(cpu, head));
    wr32(cpu, head, elem);
}

void dequeue_element(CPUState* cpu, uint32_t prio, uint32_t elem) {
    uint32_t link = rd32(cpu, kTotExcb) + 8 * (prio & 3);
    for (uint32_t n = 0; n < kMaxChain; ++n) {
        const uint32_t cur = rd32(cpu, link);
        if (!cur) return;
        if ((cur & 0x1FFFFFFFu) == (elem & 0x1FFFFFFFu)) {
            wr32(cpu, link, rd32(cpu, cur));
            return;
        }
        link = cur;
    }
}

uint32_t k_return_from_exception(CPUState* cpu) {
    keep_registers();
    set_next_pc(return_from_exception(cpu));
    return 0;
}

uint32_t k_reset_entry_int(CPUState* cpu) {
    wr32(cpu, kExitRecordPtr, kDefaultExitRecord);
    return kDefaultExitRecord;
}

uint32_t k_hook_entry_int(CPUState* cpu) {
    wr32(cpu, kExitRecordPtr, cpu->gpr[4] ? cpu->gpr[4] : kDefaultExitRecord);
    return 0;
}

uint32_t k_sys_enq_int_rp(CPUState* cpu) {
    if (cpu->gpr[5]) enqueue_element(cpu, cpu->gpr[4], cpu->gpr[5]);
    return 0;
}

uint32_t k_sys_deq_int_rp(CPUState* cpu) {
    if (cpu->gpr[5]) dequeue_element(cpu, cpu->gpr[4], cpu->gpr[5]);
    return 0;
}

uint32_t k_change_clear_rcnt(CPUState* cpu) {
    const uint32_t t = cpu->gpr[4];
    if (t > 3) return 0;
    const uint32_t old = s_clear_rcnt[t];
    s_clear_rcnt[t] = cpu->gpr[5] ? 1 : 0;
    return old;
}

uint32_t k_set_irq_auto_ack(CPUState* cpu) {
    const uint32_t n = cpu->gpr[4];
    if (n < 11) s_irq_auto_ack[n] = cpu->gpr[5] ? 1 : 0;
    return 0;
}

}  // namespace kernel
