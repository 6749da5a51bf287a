/* Waits for VBlank the way most pad-reading loops do, interrupts off: acknowledge I_STAT's VBlank bit,
 * then poll it. After each VBlank it reads both pads and root counter 2 (the system clock), and
 * folds them into a sum that moves if any VBlank is seen a cycle early or late. The mailbox gets the
 * frames and the sum. */
#include "display.h"
#include "sio_guest.h"

#define FRAMES 120u

static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}

int main(void) {
    IO32(I_MASK) = 0;
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    display_setup();
    fill(0x00FF00u, 0, 0, 320, 240);
    display_on();
    u32 sum = 0;
    for (u32 frame = 0; frame < FRAMES; ++frame) {
        wait_vblank();
        const u32 t2 = IO16(T2_COUNT);
        const u32 pads = pad_poll_word(0) | (pad_poll_word(1) << 16);
        sum = sum * 33u + (t2 ^ pads);
    }
    mb_put(FRAMES);
    mb_put(sum);
    return 0;
}
