/* Logs the pad word it reads on port 0 once per VBlank, as "pad N WORD" lines on the TTY, for
 * ROUTE_PAD_FRAMES frames, then calls exit(0). Interrupts stay off so the VBlank bit is seen by
 * polling alone. */
#include "klibc.h"
#include "sio_guest.h"

#ifndef ROUTE_PAD_FRAMES
#define ROUTE_PAD_FRAMES 720
#endif

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

int main(void) {
    set_sr(0);
    IO32(I_MASK) = 0;
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    for (u32 frame = 0; frame < ROUTE_PAD_FRAMES; ++frame) {
        IO32(I_STAT) = ~1u;
        while (!(IO32(I_STAT) & 1u)) {
        }
        printf("pad %u %04x\n", frame, pad_poll_word(0));
    }
    return 0;
}
