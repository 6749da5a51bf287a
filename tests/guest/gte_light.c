/* Lighting, square, MVMVA far-colour fault, AVSZ4 and the reciprocal seen through MAC0. */
#include "gte_guest.h"

static void clear_ctrl(void) {
    CTC2(0, 0); CTC2(0, 1); CTC2(0, 2); CTC2(0, 3); CTC2(0, 4); CTC2(0, 5); CTC2(0, 6); CTC2(0, 7);
    CTC2(0, 8); CTC2(0, 9); CTC2(0, 10); CTC2(0, 11); CTC2(0, 12); CTC2(0, 13); CTC2(0, 14); CTC2(0, 15);
    CTC2(0, 16); CTC2(0, 17); CTC2(0, 18); CTC2(0, 19); CTC2(0, 20); CTC2(0, 21); CTC2(0, 22); CTC2(0, 23);
    CTC2(0, 24); CTC2(0, 25); CTC2(0, 26); CTC2(0, 27); CTC2(0, 28); CTC2(0, 29); CTC2(0, 30);
}

static void identity_rotation(void) {
    CTC2(0x1000, 0);
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
}

/* RTPS of (0, 0, sz) with DQA = 1, DQB = 0: MAC0 is the reciprocal. */
static void reciprocal(u32 h, u32 sz) {
    CTC2(h, 26);
    MTC2(0, 0);
    MTC2(sz, 1);
    COP2(0x00080001);
    PUT_D(24);
    PUT_C(31);
}

int main(void) {
    GTE_ENABLE();
    /* NCS: (255, 255, 255) with bits 21-19 only. */
    clear_ctrl();
    CTC2(4096, 12);       /* L33 */
    CTC2(0x1000, 17);     /* LR3 */
    CTC2(0x10000000, 18); /* LG3 */
    CTC2(0x1000, 20);     /* LB3 */
    MTC2(0, 0);
    MTC2(4096, 1);
    MTC2(0, 6);
    COP2(0x0008001E);
    PUT_D(22); /* 0x00FFFFFF */
    PUT_C(31); /* 0x00380000 */

    /* SQR of IR1 = -0x8000 (IR2 and IR3 cleared: NCS left them at 0x1000). */
    MTC2(0xFFFF8000, 9);
    MTC2(0, 10);
    MTC2(0, 11);
    COP2(0x00000028);
    PUT_D(25); /* 0x40000000 */
    PUT_D(9);  /* 0x7FFF */
    PUT_C(31); /* 0x81000000 */

    /* MVMVA rotation x V0 + far colour. */
    clear_ctrl();
    identity_rotation();
    CTC2(0x8000, 21); /* RFC */
    MTC2(10 | 20 << 16, 0);
    MTC2(30, 1);
    COP2(0x00084012);
    PUT_D(25);
    PUT_D(26);
    PUT_D(27); /* 0, 20, 30 */
    PUT_C(31); /* 0x81000000 */

    /* AVSZ4 with ZSF4 = -1. */
    CTC2(0xFFFF, 30);
    MTC2(1, 16);
    MTC2(1, 17);
    COP2(0x0000002E);
    PUT_D(7);  /* 0 */
    PUT_C(31); /* 0x80040000 */

    /* The reciprocal. */
    clear_ctrl();
    identity_rotation();
    CTC2(1, 27);
    reciprocal(0x200, 0x101); /* 0x1FE02, FLAG 0 */
    reciprocal(0x200, 0x100); /* 0x1FFFF, FLAG 0x80020000 */
    reciprocal(1000, 3000);   /* 0x5555, FLAG 0 */
    return 0;
}
