// Events over the kernel's EvCB table: the calls the BIOS-call tier shares with us, WaitEvent,
// UnDeliverEvent and the free-slot query, and the delivery the kernel's own handlers make.
#include <cstring>

#include "psx/bios_bundled.h"
#include "psx/interrupts.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Works on the event blocks in guest memory, so the state is the same one the BIOS-call tier sees.
// A block holds its class at +0, status at +4, spec at +8 and mode at +12. Delivery and the shared
// calls go through bios_hle_event_call(), while waiting, undelivering and the slot search read and
// write the blocks here.
enum : uint32_t { kFree = 0, kDisabled = 0x1000, kBusy = 0x2000, kReady = 0x4000 };
enum : uint32_t { kModeCallback = 0x1000, kModeReady = 0x2000 };

uint32_t evcb_table(CPUState* cpu) { return rd32(cpu, kTotEvcb); }
uint32_t evcb_count(CPUState* cpu) { return rd32(cpu, kTotEvcb + 4) / kEvcbSize; }

// The block of handle h, or 0 when the handle names no block of the table.
uint32_t block_of(CPUState* cpu, uint32_t h) {
    // Only the low half of the handle counts: 0xF1000002 names block 2.
    const uint32_t index = h & 0xFFFF;
    return evcb_table(cpu) && index < evcb_count(cpu) ? evcb_table(cpu) + index * kEvcbSize : 0;
}
}  // namespace

void deliver_event(CPUState* cpu, uint32_t cls, uint32_t spec) {
    // Delivery happens in the middle of other work, such as a chain element, so all registers are
    // put back, including the two that carry the arguments.
    uint32_t saved[32];
    memcpy(saved, cpu->gpr, sizeof saved);
    const uint32_t hi = cpu->hi, lo = cpu->lo;
    cpu->gpr[4] = cls;
    cpu->gpr[5] = spec;
    uint32_t cycles = 0;
    if (bios_hle_event_call(cpu, 7, &cycles)) charge(cycles);
    memcpy(cpu->gpr, saved, sizeof saved);
    cpu->hi = hi;
    cpu->lo = lo;
}

uint32_t k_event_call(CPUState* cpu) {
    uint32_t cycles = 0;
    // When the call isn't taken, function 8 answers -1, since 0 could pass for a handle; the
    // others answer 0.
    if (!bios_hle_event_call(cpu, current_fn(), &cycles)) return current_fn() == 8 ? 0xFFFFFFFFu : 0;
    charge(cycles);
    return cpu->gpr[2];
}

uint32_t k_wait_event(CPUState* cpu) {
    const uint32_t b = block_of(cpu, cpu->gpr[4]);
    if (!b) return 0;
    for (;;) {
        const uint32_t status = rd32(cpu, b + 4);
        if (status == kReady) {
            // Taking the event makes it busy again, so one delivery satisfies one wait.
            wr32(cpu, b + 4, kBusy);
            return 1;
        }
        // A free or disabled event answers 0 at once instead of waiting.
        if (status != kBusy) return 0;
        if (rd32(cpu, b + 12) == kModeCallback)
            stop_call(cpu, 0xB0, 0x0A,
                      "waits for a callback-mode event, which never becomes ready (the console hangs here)");
        const uint32_t sr = cpu->cop0[COP0_SR];
        if (!(sr & 1) || !(sr & 0x400) || psx_get_in_exception())
            stop_call(cpu, 0xB0, 0x0A,
                      "waits with interrupts disabled, so the event can never arrive (the console hangs here)");
        wait_step(cpu, call_trap(0xB0, 0x0A));
    }
}

uint32_t k_undeliver_event(CPUState* cpu) {
    const uint32_t table = evcb_table(cpu), count = evcb_count(cpu);
    for (uint32_t i = 0; table && i < count; ++i) {
        const uint32_t b = table + i * kEvcbSize;
        // Only ready events without a callback go back to busy; all blocks that match are treated,
        // not just the first.
        if (rd32(cpu, b) == cpu->gpr[4] && rd32(cpu, b + 8) == cpu->gpr[5] && rd32(cpu, b + 4) == kReady &&
            rd32(cpu, b + 12) == kModeReady)
            wr32(cpu, b + 4, kBusy);
    }
    return 0;
}

// Answers the block's index, not a handle, or -1 when the table is full or absent.
uint32_t k_free_evcb_slot(CPUState* cpu) {
    const uint32_t table = evcb_table(cpu), count = evcb_count(cpu);
    for (uint32_t i = 0; table && i < count; ++i)
        if (rd32(cpu, table + i * kEvcbSize + 4) == kFree) return i;
    return 0xFFFFFFFFu;
}

}  // namespace kernel
