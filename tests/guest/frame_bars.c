/* Shows four colour bars (GP0 fills) on a 320x240 display, then runs forever: result[0] counts
 * loop passes, result[2] counts VBlanks seen in I_STAT, result[1] mirrors result[8], result[3] is GPUSTAT (which a
 * test writes from outside). */
#include "guest.h"

static void fill(u32 rgb, u32 x, u32 y, u32 w, u32 h) {
    IO32(GP0) = 0x02000000u | rgb;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
}

int main(void) {
    IO32(GP1) = 0x00000000u; /* reset */
    IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
    IO32(GP1) = 0x05000000u; /* display starts at VRAM 0,0 */
    IO32(GP1) = 0x06C60260u; /* horizontal range 608..3168 */
    IO32(GP1) = 0x07040010u; /* vertical range 16..256 */
    IO32(GP0) = 0xE3000000u; /* drawing area 0,0 .. 319,239 */
    IO32(GP0) = 0xE403BD3Fu;
    IO32(GP0) = 0xE5000000u;
    fill(0x0000FFu, 0, 0, 80, 240);   /* red */
    fill(0x00FF00u, 80, 0, 80, 240);  /* green */
    fill(0xFF0000u, 160, 0, 80, 240); /* blue */
    fill(0xFFFFFFu, 240, 0, 80, 240); /* white */
    fill(0x00FFFFu, 0, 192, 320, 48); /* a yellow band across the bottom */
    IO32(GP1) = 0x03000000u;          /* display on */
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
