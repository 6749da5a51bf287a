/* Waits on a RAM word as programs on the console's libraries do: a handler in the kernel's
 * interrupt chain bumps a VBlank counter, and the program polls it with a time-out count. The
 * handler keeps root counter 2 (the system clock) at each VBlank, so a VBlank seen a cycle early or
 * late moves the sum. Then the same kind of loop waits on a word that a DMA transfer (VRAM to RAM)
 * fills while it runs. The mailbox gets the frames, the sum, the time-outs, the DMA wait's count
 * left and the word it saw. */
#include "klibc.h"

#define FRAMES 60u
#define GP0 0x1F801810u
#define MADR2 0x1F8010A0u
#define BCR2 0x1F8010A4u
#define CHCR2 0x1F8010A8u
#define DPCR 0x1F8010F0u

static volatile u32 s_vcount;
static u32 s_t2[FRAMES + 1];
static int on_vblank(void) {
    if (IO32(I_STAT) & IO32(I_MASK) & 1u) {
        if (s_vcount <= FRAMES) s_t2[s_vcount] = IO16(T2_COUNT);
        s_vcount++;
    }
    return 0;
}
static struct INT_RP s_elem = {0, 0, on_vblank, 0};

static u32 s_timeouts;
static void wait_vblank(u32 target) {
    u32 timeout = 0x00100000u;
    while ((int)(s_vcount - target) < 0) {
        if (--timeout == 0) {
            s_timeouts++;
            break;
        }
    }
}

static volatile u32 s_buf[64];

int main(void) {
    EnterCriticalSection();
    SysEnqIntRP(0, &s_elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1u;
    ExitCriticalSection();
    for (u32 frame = 1; frame <= FRAMES; ++frame) wait_vblank(frame);
    u32 sum = 0;
    for (u32 i = 1; i <= FRAMES; ++i) sum = sum * 33u + s_t2[i];

    /* A 16x8 VRAM block of a known colour read back by DMA into s_buf, polled from its last word. */
    IO32(GP1) = 0x01000000u;
    IO32(GP0) = 0x02123456u;
    IO32(GP0) = 0;
    IO32(GP0) = (8u << 16) | 16u;
    for (u32 i = 0; i < 64; ++i) s_buf[i] = 0;
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = 0;
    IO32(GP0) = (8u << 16) | 16u;
    IO32(GP1) = 0x04000003u; /* DMA: GPUREAD to CPU */
    IO32(DPCR) |= 0x800u;
    IO32(MADR2) = (u32)s_buf & 0x00FFFFFFu;
    IO32(BCR2) = (16u << 16) | 4u; /* 4 blocks of 16 words */
    IO32(CHCR2) = 0x01000200u;    /* to RAM, blocks, start */
    u32 left = 0x00100000u;
    while (s_buf[63] == 0 && --left) {
    }
    mb_put(FRAMES);
    mb_put(sum);
    mb_put(s_timeouts);
    mb_put(left != 0);
    mb_put(s_buf[63]);
    return 0;
}
