/* Chopped GPU DMA of 2,048 words from RAM to VRAM, waited for as games and the console's test
 * programs wait: a loop of a CHCR load whose busy bit is tested two instructions later, the counter
 * read once at the end. The loop's load meets the DMA's windows: between two DMA windows the bus
 * is the CPU's for the CPU window and 6 cycles more, and a load that starts in that time holds the
 * next DMA window off until it ends. Results: cycles of 1,000 passes of the loop on a register
 * that stays busy-free (its length idle), then the cycles of a transfer per entry of `windows`
 * (counter 2 at the system clock; one wrap counted from its overflow flag). */
#include "guest.h"
#include "guest_hold.h"

#define DPCR 0x1F8010F0u

static u32 pixels[2048];

/* The console test's wait, `while (chcr & busy);`, as its compiler writes it. */
static void wait_chcr(void) {
    __asm__ volatile(".set push\n.set noreorder\n1: lw $2,0(%0)\nnop\nsrl $2,$2,24\nandi $2,$2,1\n"
                     "bnez $2,1b\nnop\n.set pop\n"
                     :
                     : "r"(D2_CHCR)
                     : "$2", "memory");
}

/* The same loop run `n` times on a register whose busy bit stays clear: the counter steps in the
 * branch's delay slot. */
static void poll_passes(u32 n) {
    __asm__ volatile(".set push\n.set noreorder\n1: lw $2,0(%1)\nnop\nsrl $2,$2,24\nandi $2,$2,1\n"
                     "bnez %0,1b\naddiu %0,%0,-1\n.set pop\n"
                     : "+r"(n)
                     : "r"(0x1F8010E8u)
                     : "$2", "memory");
}

/* Counter 2 from 0 (a mode write resets it); its overflow flag clears as the mode is read. */
static void meter_start(void) {
    IO32(T2_MODE) = 0;
    (void)IO32(T2_MODE);
}

static u32 meter_stop(void) {
    const u32 count = IO32(T2_COUNT) & 0xFFFFu;
    return (IO32(T2_MODE) & (1u << 12)) ? count + 0x10000u : count;
}

static u32 chopped(u32 chcr) {
    while ((IO32(GP1) & (1u << 26)) == 0) {
    }
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00400040u; /* 64x64 pixels: 2,048 words */
    IO32(D2_MADR) = (u32)pixels;
    IO32(D2_BCR) = 2048;
    meter_start();
    IO32(D2_CHCR) = chcr;
    wait_chcr();
    return meter_stop();
}

/* CHCR bits 16-18 and 20-22: DMA window 1 << n words, CPU window 1 << n cycles. */
#define CHOP(dma, cpu) (0x01000101u | ((u32)(dma) << 16) | ((u32)(cpu) << 20))
static const u32 windows[] = {
    CHOP(0, 0), CHOP(0, 1), CHOP(0, 2), CHOP(0, 3), CHOP(0, 5), CHOP(1, 0),
    CHOP(1, 1), CHOP(1, 2), CHOP(2, 0), CHOP(2, 5), CHOP(3, 1), CHOP(4, 4),
};

int main(void) {
    IO32(I_MASK) = 0;
    for (u32 i = 0; i < 2048; ++i) pixels[i] = i * 0x00010001u;
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x04000002u; /* DMA to GP0 */
    u32 idle = 0;
    for (int pass = 0; pass < 2; ++pass) { /* the second from the instruction cache */
        meter_start();
        poll_passes(999);
        idle = meter_stop();
    }
    mb_put(idle);
    for (unsigned i = 0; i < sizeof windows / sizeof windows[0]; ++i) mb_put(chopped(windows[i]));
    guest_hold();
    return 0;
}
