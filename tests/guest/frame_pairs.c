/* Holds each picture for two VBlanks, alternating a dark grey and a lighter grey full screen (a
 * change small enough not to count as a scene cut), forever. result[0] counts the pictures drawn. */
#include "display.h"

static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}

int main(void) {
    display_setup();
    fill(0x404040u, 0, 0, 320, 240);
    display_on();
    mb_put(0);
    for (u32 n = 0;; ++n) {
        wait_vblank();
        wait_vblank();
        fill((n & 1) ? 0x404040u : 0x808080u, 0, 0, 320, 240);
        MAILBOX->result[0]++;
    }
}
