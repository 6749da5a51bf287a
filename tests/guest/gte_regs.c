/* GTE register transfers: what MFC2/CFC2 read back after each kind of write. */
#include "gte_guest.h"

int main(void) {
    GTE_ENABLE();
    /* Sign and zero extension. */
    MTC2(0x00018000, 1);
    PUT_D(1); /* VZ0: 0xFFFF8000 */
    MTC2(0x00018000, 7);
    PUT_D(7); /* OTZ: 0x00008000 */
    MTC2(0x00018000, 17);
    PUT_D(17); /* SZ1: 0x00008000 */

    /* IRGB spreads to IR1-IR3; a negative IR1 packs to 0. */
    MTC2(0x7FFF, 28);
    PUT_D(9);
    PUT_D(10);
    PUT_D(11); /* 0x0F80 each */
    MTC2(0xFFFFFFFF, 9);
    PUT_D(28);
    PUT_D(29); /* 0x7FE0 each */

    /* Leading-bit count. */
    static const u32 lzcs[] = {1, 0x40000000, 0x80000000, 0xFFFFFFFE, 0, 0xFFFFFFFF};
    for (int i = 0; i < 6; ++i) {
        u32 v = lzcs[i];
        __asm__ volatile("mtc2 %0, $30\n\tnop\n\tnop" : : "r"(v));
        PUT_D(31); /* 31, 1, 1, 31, 32, 32 */
    }

    /* FLAG keeps bits 12-30 and derives bit 31. */
    CTC2(0xFFFFFFFF, 31);
    PUT_C(31); /* 0xFFFFF000 */
    CTC2(0x00001000, 31);
    PUT_C(31); /* 0x00001000 */
    CTC2(0x00002000, 31);
    PUT_C(31); /* 0x80002000 */

    /* H reads sign-extended. */
    CTC2(0x00008000, 26);
    PUT_C(26); /* 0xFFFF8000 */

    /* An SXYP write pushes the screen FIFO. */
    MTC2(0x00010001, 12);
    MTC2(0x00020002, 13);
    MTC2(0x00030003, 14);
    MTC2(0x00040004, 15);
    PUT_D(12);
    PUT_D(13);
    PUT_D(14);
    PUT_D(15); /* 0x00020002, 0x00030003, 0x00040004, 0x00040004 */
    return 0;
}
