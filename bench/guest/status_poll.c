/* The loop most test programs wait in: shows colour bars, then polls GPUSTAT and I_STAT until
 * VBLANKS VBlanks have passed. The mailbox gets the loop's passes and the VBlanks counted. */
#include "display.h"

#ifndef VBLANKS
#define VBLANKS 60u
#endif

int main(void) {
    display_setup();
    fill(0x0000FFu, 0, 0, 160, 240);
    fill(0xFF0000u, 160, 0, 160, 240);
    display_on();
    u32 passes = 0, seen = 0, status = 0;
    while (seen < VBLANKS) {
        passes++;
        status |= IO32(GP1);
        if (IO32(I_STAT) & 1u) {
            IO32(I_STAT) = ~1u;
            seen++;
        }
    }
    mb_put(passes);
    mb_put(seen);
    mb_put(status);
    return 0;
}
