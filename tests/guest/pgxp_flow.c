/* A projected vertex travels from the GTE into memory several ways, each into its own word:
 *   A+0  SWC2 of SXY2
 *   A+4  MFC2, SW
 *   A+8  MFC2, ADDIU 5, SW
 *   A+12 SWC2, then SB of 0x22 into the low byte
 *   A+16 SWC2, then the ordering-table DMA writes its end marker over it
 * The mailbox holds A, SXY2 and the five words. Built with PGXP_FLOW_HOLD it then stays running. */
#include "gte_guest.h"

/* A fixed block below the mailbox, so that a debug-server client knows where to look. */
#define WORDS ((volatile u32 *)0x800E0000u)
static const u32 vertex[2] = {100, 3000}; /* V0 = (100, 0, 3000) */

#define DPCR 0x1F8010F0u
#define OTC_MADR 0x1F8010E0u
#define OTC_BCR 0x1F8010E4u
#define OTC_CHCR 0x1F8010E8u

int main(void) {
    GTE_ENABLE();
    volatile u32 *a = WORDS;
    GTE_IDENTITY_VIEW();
    gte_screen(0, 0, 1000);
    LWC2(0, &vertex[0]);
    LWC2(1, &vertex[1]);
    COP2(0x00080001); /* RTPS: SXY2 = 0x00000021 */
    mb_put((u32)a);
    PUT_D(14);

    __asm__ volatile(
        "swc2 $14, 0(%0)\n\t"
        "mfc2 $8, $14\n\t"
        "nop\n\t"
        "sw $8, 4(%0)\n\t"
        "mfc2 $9, $14\n\t"
        "nop\n\t"
        "addiu $9, $9, 5\n\t"
        "sw $9, 8(%0)\n\t"
        "swc2 $14, 12(%0)\n\t"
        "li $10, 0x22\n\t"
        "sb $10, 12(%0)\n\t"
        "swc2 $14, 16(%0)\n\t"
        :
        : "r"(a)
        : "$8", "$9", "$10", "memory");

    IO32(DPCR) |= 0x08000000u; /* channel 6 on */
    IO32(OTC_MADR) = (u32)&a[4];
    IO32(OTC_BCR) = 1;
    IO32(OTC_CHCR) = 0x11000002u; /* start, trigger, backwards */
    while (IO32(OTC_CHCR) & 0x01000000u) {
    }

    for (int i = 0; i < 5; ++i) mb_put(a[i]);
#ifdef PGXP_FLOW_HOLD
    /* Stays for a debug-server client, with the results marked done. */
    MAILBOX->status = 1;
    for (;;) {
    }
#endif
    return 0;
}
