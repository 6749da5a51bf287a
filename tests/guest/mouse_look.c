/* Shows a grey picture and polls the analog pad on port 0 every VBlank: result[0] counts VBlanks,
 * result[1] is the answer's id byte and button word (id in bits 0-7, buttons in 16-31), result[2]
 * the four stick bytes (right X, right Y, left X, left Y from bit 0 up). */
#include "display.h"
#include "sio_guest.h"

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

int main(void) {
    static const u8 poll[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    set_sr(0);
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x808080u, 0, 0, 320, 240);
    display_on();
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    mb_put(0);
    mb_put(0);
    mb_put(0);
    for (;;) {
        IO32(I_STAT) = ~1u;
        while (!(IO32(I_STAT) & 1u)) {
        }
        u32 a[9];
        joy_select(0);
        for (int i = 0; i < 9; ++i) a[i] = joy_xfer(poll[i]) & 0xFFu;
        joy_deselect();
        MAILBOX->result[1] = a[1] | (a[3] << 16) | (a[4] << 24);
        MAILBOX->result[2] = a[5] | (a[6] << 8) | (a[7] << 16) | (a[8] << 24);
        MAILBOX->result[0]++;
    }
}
