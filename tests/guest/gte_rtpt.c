/* Perspective transform of three vertices, then NCLIP, AVSZ3 and a single RTPS. */
#include "gte_guest.h"

static const u32 vertices[6] = {
    (u32)(u16)100 | (u32)(u16)-50 << 16, 1000,  /* V0 = (100, -50, 1000) */
    (u32)(u16)-300 | (u32)(u16)200 << 16, 2000, /* V1 = (-300, 200, 2000) */
    (u32)(u16)2000 | 0u << 16, 500,             /* V2 = (2000, 0, 500) */
};

int main(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    CTC2(0x100, 27);     /* DQA */
    CTC2(0x100000, 28);  /* DQB */
    GTE_LOAD_VECTORS(vertices);

    COP2(0x00080030); /* RTPT */
    PUT_D(12);
    PUT_D(13);
    PUT_D(14); /* 0x00460104, 0x00DC000A, 0x007803FF */
    PUT_D(17);
    PUT_D(18);
    PUT_D(19); /* 1000, 2000, 500 */
    PUT_D(24); /* MAC0 0x020FFF00 */
    PUT_D(8);  /* IR0 0x1000 */
    PUT_C(31); /* 0x80025000 */

    COP2(0x00000006); /* NCLIP */
    PUT_D(24);        /* 0xFFFE101A */
    PUT_C(31);        /* 0 */

    CTC2(0x155, 29);  /* ZSF3 */
    COP2(0x0008002D); /* AVSZ3 */
    PUT_D(24);        /* 0x0012361C */
    PUT_D(7);         /* 0x123 */

    COP2(0x00080001); /* RTPS of V0 */
    PUT_D(14);        /* 0x00460104 */
    PUT_D(24);        /* 0x01100000 */
    PUT_C(31);        /* 0x00001000 */
    return 0;
}
