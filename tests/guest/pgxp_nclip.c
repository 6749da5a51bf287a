/* Three vertices on one screen row: the integer winding is 0, the precise one is not. The mailbox
 * holds SXY0-2 and MAC0 after NCLIP. */
#include "gte_guest.h"

static const u32 vertices[6] = {
    100, 3000,                    /* V0 = (100, 0, 3000) */
    400 | 1u << 16, 3000,         /* V1 = (400, 1, 3000) */
    700, 3000,                    /* V2 = (700, 0, 3000) */
};

int main(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(0, 0, 1000);
    GTE_LOAD_VECTORS(vertices);
    COP2(0x00080030); /* RTPT */
    PUT_D(12);
    PUT_D(13);
    PUT_D(14);
    COP2(0x00000006); /* NCLIP */
    PUT_D(24);
    return 0;
}
