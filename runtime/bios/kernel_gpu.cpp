// The kernel's GPU helpers: GP0/GP1 writes by CPU and by DMA channel 2, the linked-list send,
// the DMA abort and gpu_sync's waits, which let guest time pass instead of blocking the host.
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;
constexpr uint32_t kD2Madr = 0x1F8010A0u, kD2Bcr = 0x1F8010A4u, kD2Chcr = 0x1F8010A8u;
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kSyncSteps = 200000;  // about two seconds of guest time

// Waits until bit of the word at addr reads as want; false after the long time-out.
bool wait_bit(CPUState* cpu, uint32_t addr, uint32_t bit, bool want) {
    for (uint32_t n = 0; n < kSyncSteps; ++n) {
        if (((rd32(cpu, addr) >> bit) & 1) == uint32_t(want)) return true;
        wait_step(cpu, call_trap(current_table(), current_fn()));
    }
    return false;
}

uint32_t sync(CPUState* cpu) {
    if ((rd32(cpu, kGp1) >> 29) & 3) {
        if (!wait_bit(cpu, kD2Chcr, 24, false) || !wait_bit(cpu, kGp1, 28, true)) return 0xFFFFFFFFu;
        wr32(cpu, kGp1, 0x04000000u);
        return 0;
    }
    return wait_bit(cpu, kGp1, 28, true) ? 0 : 0xFFFFFFFFu;
}

void image_header(CPUState* cpu) {
    wait_bit(cpu, kGp1, 26, true);
    wr32(cpu, kGp0, 0xA0000000u);
    wr32(cpu, kGp0, (arg(cpu, 1) << 16) | (arg(cpu, 0) & 0xFFFF));
    wr32(cpu, kGp0, (arg(cpu, 3) << 16) | (arg(cpu, 2) & 0xFFFF));
}
}  // namespace

// An odd pixel count leaves the GPU waiting for the last half word, as on the console.
uint32_t k_gpu_dw(CPUState* cpu) {
    image_header(cpu);
    const uint32_t words = (arg(cpu, 2) & 0xFFFF) * (arg(cpu, 3) & 0xFFFF) / 2, src = arg(cpu, 4);
    for (uint32_t i = 0; i < words; ++i) wr32(cpu, kGp0, rd32(cpu, src + 4 * i));
    return 0;
}

// Whole 16-word blocks only: the remainder of the image is dropped.
uint32_t k_gpu_send_dma(CPUState* cpu) {
    image_header(cpu);
    const uint32_t words = (arg(cpu, 2) & 0xFFFF) * (arg(cpu, 3) & 0xFFFF) / 2;
    wr32(cpu, kGp1, 0x04000002u);
    wr32(cpu, kD2Madr, arg(cpu, 4));
    wr32(cpu, kD2Bcr, ((words / 16) << 16) | 0x10);
    wr32(cpu, kD2Chcr, 0x01000201u);
    return 0;
}

uint32_t k_send_gp1(CPUState* cpu) {
    wr32(cpu, kGp1, arg(cpu, 0));
    return 0;
}

uint32_t k_gpu_cw(CPUState* cpu) {
    const uint32_t r = sync(cpu);
    wr32(cpu, kGp0, arg(cpu, 0));
    return r;
}

uint32_t k_gpu_cwp(CPUState* cpu) {
    sync(cpu);
    const uint32_t src = arg(cpu, 0), n = arg(cpu, 1);
    for (uint32_t i = 0; i < n && i < 0x100000; ++i) wr32(cpu, kGp0, rd32(cpu, src + 4 * i));
    return 0;
}

uint32_t k_send_gpu_linked_list(CPUState* cpu) {
    sync(cpu);
    wr32(cpu, kGp1, 0x04000002u);
    wr32(cpu, kDicr, 0);
    wr32(cpu, kDpcr, rd32(cpu, kDpcr) | 0x800);
    wr32(cpu, kD2Madr, arg(cpu, 0));
    wr32(cpu, kD2Bcr, 0);
    wr32(cpu, kD2Chcr, 0x01000401u);
    return 0;
}

uint32_t k_gpu_abort_dma(CPUState* cpu) {
    wr32(cpu, kD2Chcr, 0x401);
    wr32(cpu, kGp1, 0x04000000u);
    wr32(cpu, kGp1, 0x02000000u);
    wr32(cpu, kGp1, 0x01000000u);
    return 0;
}

uint32_t k_gpu_status(CPUState* cpu) { return rd32(cpu, kGp1); }

uint32_t k_gpu_sync(CPUState* cpu) { return sync(cpu); }

}  // namespace kernel
