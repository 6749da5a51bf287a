/* How GPU linked lists end and what block mode leaves in BCR. A two-node list is walked whose
 * first link is odd (the walk still reaches the second node, which sets the texture page that
 * GPUSTAT shows) and whose last link is each of the terminators below. Results per terminator:
 * ended (CHCR bit 24 clear), MADR, DICR bits 26 and 15 (0xFF when the walk never ended), GPUSTAT's
 * page bits; then BCR after a one-block transfer of one word. It prints what the console prints. */
#include "console_log.h"
#include "guest_hold.h"

#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u

static volatile u32 list[4] __attribute__((aligned(16)));

static const u32 ends[] = {0x00FFFFFFu, 0x00800000u, 0x00800001u, 0x00FFFFF0u};

static u32 wait_idle(void) {
    for (u32 i = 0; i < 200000u; ++i)
        if (!(IO32(D2_CHCR) & 0x01000000u)) return 1;
    return 0;
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x00000800u;
    IO32(GP1) = 0x04000002u; /* DMA direction CPU to GP0 */
    u32 out[4][4];
    for (u32 i = 0; i < 4; ++i) {
        IO32(DICR) = 0x7F000000u; /* clear the flags and the bus error */
        IO32(DICR) = 0x00840000u; /* master and channel 2 enabled */
        IO32(GP0) = 0xE1000000u;
        const u32 second = (u32)&list[2] & 0x00FFFFFFu;
        list[0] = second + 1; /* an odd link */
        list[1] = 0;
        list[2] = 0x01000000u | ends[i];
        list[3] = 0xE1000000u | (5 + i);
        IO32(D2_MADR) = (u32)&list[0] & 0x00FFFFFFu;
        IO32(D2_BCR) = 0;
        IO32(D2_CHCR) = 0x01000401u;
        const u32 ended = wait_idle();
        if (!ended) IO32(D2_CHCR) = 0x00000401u;
        const u32 dicr = IO32(DICR);
        out[i][0] = ended;
        out[i][1] = IO32(D2_MADR);
        out[i][2] = ended ? ((dicr >> 26) & 1) << 4 | ((dicr >> 15) & 1) : 0xFFu;
        out[i][3] = IO32(GP1) & 0xFu;
        for (u32 k = 0; k < 4; ++k) mb_put(out[i][k]);
    }
    IO32(DICR) = 0x7F000000u;

    /* Block mode: one block of one GP0 NOP. */
    static volatile u32 nop = 0;
    IO32(D2_MADR) = (u32)&nop & 0x00FFFFFFu;
    IO32(D2_BCR) = 0x00010001u;
    IO32(D2_CHCR) = 0x01000201u;
    wait_idle();
    const u32 bcr = IO32(D2_BCR);
    mb_put(bcr);
    IO32(GP1) = 0x04000000u;

#ifdef GUEST_HOLD
    static const char* names[] = {"ffffff", "800000", "800001", "fffff0"};
    for (u32 i = 0; i < 4; ++i) {
        printf("list ending in %s, ended: %s\n", names[i], out[i][0] ? "yes" : "no");
        printf("list ending in %s, madr: %x\n", names[i], out[i][1]);
        printf("list ending in %s, dicr flag, bus error: %x\n", names[i], out[i][2]);
        printf("list ending in %s, odd link reaches the next node: %s\n", names[i], out[i][3] == 5 + i ? "yes" : "no");
    }
#endif
    log_hex("bcr after one block of one word", bcr);
    guest_hold();
    return 0;
}
