// Threads over the TCB table. A switch outside an exception goes through the guest scheduler; one
// made by an interrupt handler only changes the current thread, which the exception's return
// then resumes, as the console's ChangeThread system call does after its own context save.
#include <cstdio>

#include "psx/bios_bundled.h"
#include "psx/guest_scheduler.h"
#include "psx/traps.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {
uint32_t tcb_base(CPUState* cpu) { return rd32(cpu, kTotTcb); }
uint32_t tcb_count(CPUState* cpu) { return rd32(cpu, kTotTcb + 4) / kTcbSize; }
}  // namespace

uint32_t k_open_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu), count = tcb_count(cpu);
    for (uint32_t i = 0; base && i < count; ++i) {
        const uint32_t t = base + i * kTcbSize;
        if (rd32(cpu, t) == kTcbStatusLive) continue;
        wr32(cpu, t, kTcbStatusLive);
        wr32(cpu, t + 4, 0x1000);
        wr32(cpu, t + 0x88, cpu->gpr[4]);
        wr32(cpu, t + 0x08 + 4 * 29, cpu->gpr[5]);
        wr32(cpu, t + 0x08 + 4 * 30, cpu->gpr[5]);
        wr32(cpu, t + 0x08 + 4 * 28, cpu->gpr[6]);
        // A thread function that returns ends its thread instead of running off into garbage.
        wr32(cpu, t + 0x08 + 4 * 31, kBundledThreadExitMarker);
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}

uint32_t k_close_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu);
    if (base && (cpu->gpr[4] & 0xFFFF) < tcb_count(cpu))
        wr32(cpu, base + (cpu->gpr[4] & 0xFFFF) * kTcbSize, kTcbStatusFree);
    return 1;
}

uint32_t k_change_thread(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu);
    const uint32_t index = cpu->gpr[4] & 0xFFFF;
    if (!base || index >= tcb_count(cpu)) {
        char msg[96];
        snprintf(msg, sizeof msg, "host kernel: ChangeThread to bad handle 0x%08X", cpu->gpr[4]);
        trap_crash(msg);
    }
    const uint32_t target = base + index * kTcbSize;
    if (in_exception_body()) {
        wr32(cpu, rd32(cpu, kTotPcb), target);
        return 1;
    }
    const uint32_t cur = psx_sched_current_tcb(cpu);
    // The resumed caller sees 1; the switch saves the caller with ra as its resume PC.
    cpu->gpr[2] = 1;
    if (target != cur && rd32(cpu, target) == kTcbStatusLive) psx_sched_change_thread(cpu, target, cpu->cop0[COP0_SR]);
    return 1;
}

uint32_t k_free_tcb_slot(CPUState* cpu) {
    const uint32_t base = tcb_base(cpu), count = tcb_count(cpu);
    for (uint32_t i = 0; base && i < count; ++i)
        if (rd32(cpu, base + i * kTcbSize) != kTcbStatusLive) return i;
    return 0xFFFFFFFFu;
}

}  // namespace kernel
