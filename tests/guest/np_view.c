/* A netplay fixture with a picture of four quadrants (red, green, blue, white) redrawn every VBlank.
 * Each frame calls view_frame, whose address follows the "HOOK" marker word, so a plugin can hook it
 * to run once per guest frame. */
#include "display.h"
#include "vblank_poll.h"

__asm__(".section .text.hooked,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n.align 2\n"
        ".word 0x4B4F4F48\n"
        ".globl view_frame\nview_frame:\n"
        "jr $ra\nmove $v0, $a0\n"
        ".set pop\n.previous\n");

int view_frame(int frame);

int main(void) {
    interrupts_off();
    display_setup();
    display_on();
    for (u32 frame = 0;; ++frame) {
        wait_vblank();
        fill(0x0000FFu, 0, 0, 160, 120);
        fill(0x00FF00u, 160, 0, 160, 120);
        fill(0xFF0000u, 0, 120, 160, 120);
        fill(0xFFFFFFu, 160, 120, 160, 120);
        view_frame((int)frame);
    }
    return 0;
}
