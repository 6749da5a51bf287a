/* A GPU DMA block in sync mode 0 under the reference timing profile holds the CPU until its last
 * word has gone. Results: for blocks of 256 and 2,048 words sent to VRAM, the busy bit of CHCR 2
 * as the first load after the start reads it, then the cycles from just before the start to just
 * after that load; last, the address of that load. Then the program keeps the CPU held, one
 * 65,536-word block after another. */
#include "cycle_meter.h"

#define DPCR 0x1F8010F0u
#define SOURCE 0x80100000u /* what the words hold does not matter */

extern char held_pc[];

/* Starts the transfer and reads CHCR at once, at the one address held_pc. */
__attribute__((noinline)) static u32 start_and_read(u32 chcr) {
    u32 value;
    __asm__ volatile(
        ".set push\n.set noreorder\n"
        "sw %1, 0(%2)\n"
        ".globl held_pc\n"
        "held_pc:\n"
        "lw %0, 0(%2)\n"
        "nop\n"
        ".set pop\n"
        : "=&r"(value)
        : "r"(chcr), "r"(D2_CHCR)
        : "memory");
    return value;
}

/* A CPU-to-VRAM copy of `words` words (`width` pixels a row) by DMA in sync mode 0. */
static void upload(u32 words, u32 width, u32* busy, u32* cycles) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = (((words * 2) / width) << 16) | (width & 0x3FFu);
    IO32(D2_MADR) = SOURCE;
    IO32(D2_BCR) = words & 0xFFFFu;
    meter_start();
    const u32 chcr = start_and_read(0x01000001u);
    const u32 elapsed = meter_read();
    if (busy) *busy = (chcr >> 24) & 1;
    if (cycles) *cycles = elapsed;
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x04000002u; /* DMA to GP0 */
    static const u32 sizes[2] = {256, 2048};
    for (int i = 0; i < 2; ++i) {
        u32 busy, cycles;
        upload(sizes[i], 64, &busy, &cycles);
        mb_put(busy);
        mb_put(cycles);
    }
    mb_put((u32)held_pc);
    MAILBOX->status = 1;
    for (;;) upload(65536, 1024, 0, 0);
    return 0;
}
