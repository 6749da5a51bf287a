/* Shows four colour bars (GP0 fills) on a 320x240 display, then runs forever: result[0] counts
 * loop passes, result[2] counts VBlanks seen in I_STAT, result[1] mirrors result[8], result[3] is GPUSTAT (which a
 * test writes from outside). */
#include "display.h"

int main(void) {
    display_setup();
    fill(0x0000FFu, 0, 0, 80, 240);   /* red */
    fill(0x00FF00u, 80, 0, 80, 240);  /* green */
    fill(0xFF0000u, 160, 0, 80, 240); /* blue */
    fill(0xFFFFFFu, 240, 0, 80, 240); /* white */
    fill(0x00FFFFu, 0, 192, 320, 48); /* a yellow band across the bottom */
    display_on();
    mb_put(0);
    mb_put(0);
    mb_put(0);
    mb_put(0);
    for (;;) {
        MAILBOX->result[0]++;
        MAILBOX->result[1] = MAILBOX->result[8];
        MAILBOX->result[3] = IO32(GP1);
        if (IO32(I_STAT) & 1u) {
            IO32(I_STAT) = ~1u;
            MAILBOX->result[2]++;
        }
    }
}
