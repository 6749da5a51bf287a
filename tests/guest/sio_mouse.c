/* Polls the controller on port 0 once per VBlank, forever, and sums what a mouse reports:
   result[0] counts polls a mouse answered (ID 0x5A12), result[1] and result[2] sum its signed X and
   Y motion, result[3] holds its last button byte. */
#include "sio_guest.h"

static s32 motion_byte(void) { return (s8)(joy_xfer(0x00) & 0xFFu); }

int main(void) {
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    mb_put(0);
    mb_put(0);
    mb_put(0);
    mb_put(0);
    for (;;) {
        if (!(IO32(I_STAT) & 1u)) continue;
        IO32(I_STAT) = ~1u;
        joy_select(0);
        joy_xfer(0x01);
        const u32 id_low = joy_xfer(0x42) & 0xFFu;
        const u32 id_high = joy_xfer(0x00) & 0xFFu;
        joy_xfer(0x00);
        const u32 buttons = joy_xfer(0x00) & 0xFFu;
        const s32 dx = motion_byte();
        const s32 dy = motion_byte();
        joy_deselect();
        if (id_low != 0x12u || id_high != 0x5Au) continue;
        MAILBOX->result[0]++;
        MAILBOX->result[1] += (u32)dx;
        MAILBOX->result[2] += (u32)dy;
        MAILBOX->result[3] = buttons;
    }
}
