/* GPU DMA of 2,048 words from RAM to VRAM, timed with root counter 2 from the CHCR write until
 * its busy bit clears. Results: 0 sync mode 0; 1-5 sync mode 1 with blocks of 1, 4, 16, 64, 128
 * words; 6-8 sync mode 0 chopped with windows of 1 word / 1 clock, 16/16 and 128/128; 9 cycles
 * of a CPU loop sized to take about 16,040 cycles idle, 10 the same loop while a linked-list DMA
 * walks a list whose one empty node points at itself; 11 cycles of 1,000 passes of a loop adding
 * to a counter in RAM (load, add, store) idle, 12 the same beside that walk; 13 sync mode 1 with
 * 682 blocks of 3 words, two short of the upload, 14 GPUSTAT bit 26 right after it (the GPU still
 * waits for pixels), 15 the bit once the last two words are written to GP0; 16-18 sync mode 1 with
 * blocks of 2, 8 and 32 words; 19-25 sync mode 0 chopped with the windows of `chops`; 26-28 the
 * cycles a counter read right after the CHCR store sees: sync mode 0 (the burst holds the bus to
 * its end), sync mode 1 in blocks of 16 and sync mode 0 chopped 16/16 (the CPU reads between); 29
 * cycles of the counter loop of result 11 started right after the store that starts sync mode 1 in
 * blocks of 16 (the loop's loads wait while each block moves). */
#include "cycle_meter.h"
#include "guest_hold.h"

#define DPCR 0x1F8010F0u

static u32 pixels[2048];
static u32 self_node;

static void spin(u32 n) {
    __asm__ volatile(".set push\n.set noreorder\n1: bnez %0, 1b\naddiu %0, %0, -1\n.set pop\n" : "+r"(n));
}

static u32 timed_spin(u32 n) {
    meter_start();
    spin(n);
    return meter_read();
}

static volatile u32 counter;

/* `counter += i` for i below 1,000, as a compiler writes it: the store waits in the write queue. */
static u32 timed_counter(void) {
    u32 i = 0;
    meter_start();
    __asm__ volatile(".set push\n.set noreorder\n1: lw $8,0(%1)\nnop\naddu $8,%0,$8\naddiu %0,%0,1\n"
                     "sw $8,0(%1)\nbne %0,%2,1b\nnop\n.set pop\n"
                     : "+r"(i)
                     : "r"(&counter), "r"(1000)
                     : "$8", "memory");
    return meter_read();
}

static u32 transfer(u32 bcr, u32 chcr) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u; /* 64x64 pixels: 2,048 words */
    IO32(D2_MADR) = (u32)pixels;
    IO32(D2_BCR) = bcr;
    meter_start();
    IO32(D2_CHCR) = chcr;
    while (IO32(D2_CHCR) & 0x01000000u) (void)meter_read();
    return meter_read();
}

/* The counter's first read after the store that starts the transfer. */
static u32 first_read(u32 bcr, u32 chcr) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u;
    IO32(D2_MADR) = (u32)pixels;
    IO32(D2_BCR) = bcr;
    meter_start();
    IO32(D2_CHCR) = chcr;
    const u32 seen = meter_read();
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    return seen;
}

static u32 counter_beside_blocks(void) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u;
    IO32(D2_MADR) = (u32)pixels;
    IO32(D2_BCR) = (128u << 16) | 16u;
    IO32(D2_CHCR) = 0x01000201u;
    const u32 cycles = timed_counter();
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    return cycles;
}

int main(void) {
    IO32(I_MASK) = 0;
    for (u32 i = 0; i < 2048; ++i) pixels[i] = i * 0x00010001u;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x04000002u; /* DMA to GP0 */
    mb_put(transfer(2048, 0x01000001u));
    static const u32 blocks[5] = {1, 4, 16, 64, 128};
    for (int i = 0; i < 5; ++i) mb_put(transfer(((2048 / blocks[i]) << 16) | blocks[i], 0x01000201u));
    mb_put(transfer(2048, 0x01000101u));
    mb_put(transfer(2048, 0x01440101u));
    mb_put(transfer(2048, 0x01770101u));

    const u32 n = 1000u * 16040u / timed_spin(1000);
    mb_put(timed_spin(n));
    (void)timed_counter(); /* the second run is timed from the instruction cache */
    const u32 counter_idle = timed_counter();
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    self_node = (u32)&self_node & 0x00FFFFFFu;
    IO32(D2_MADR) = (u32)&self_node;
    IO32(D2_BCR) = 0;
    IO32(D2_CHCR) = 0x01000401u;
    mb_put(timed_spin(n));
    const u32 counter_beside = timed_counter();
    IO32(D2_CHCR) = 0x00000401u;
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    mb_put(counter_idle);
    mb_put(counter_beside);
    mb_put(transfer((682u << 16) | 3u, 0x01000201u));
    mb_put((IO32(GP1) >> 26) & 1u);
    IO32(GP0) = 0;
    IO32(GP0) = 0;
    mb_put((IO32(GP1) >> 26) & 1u);
    static const u32 more_blocks[3] = {2, 8, 32};
    for (int i = 0; i < 3; ++i) mb_put(transfer(((2048 / more_blocks[i]) << 16) | more_blocks[i], 0x01000201u));
    /* CHCR bits 16-18 and 20-22: DMA window 1 << n words, CPU window 1 << n cycles */
    static const u32 chops[7] = {0x01030101u, 0x01510101u, 0x01220101u, 0x01730101u,
                                 0x01350101u, 0x01560101u, 0x01070101u};
    for (int i = 0; i < 7; ++i) mb_put(transfer(2048, chops[i]));
    mb_put(first_read(2048, 0x01000001u));
    mb_put(first_read((128u << 16) | 16u, 0x01000201u));
    mb_put(first_read(2048, 0x01440101u));
    mb_put(counter_beside_blocks());
    guest_hold();
    return 0;
}
