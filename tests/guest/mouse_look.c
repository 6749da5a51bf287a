/* Shows a grey picture, switches the pad on port 0 to analog mode as a game does (configuration
 * mode, analog lock) and polls it every VBlank: result[0] counts VBlanks,
 * result[1] is the answer's id byte and button word (id in bits 0-7, buttons in 16-31), result[2]
 * the four stick bytes (right X, right Y, left X, left Y from bit 0 up). */
#include "display.h"
#include "sio_guest.h"

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

int main(void) {
    static const u8 poll[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    static const u8 enter_config[5] = {0x01, 0x43, 0x00, 0x01, 0x00};
    static const u8 analog_lock[9] = {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
    static const u8 leave_config[9] = {0x01, 0x43, 0x00, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    set_sr(0);
    IO32(I_MASK) = 0;
    display_setup();
    fill(0x808080u, 0, 0, 320, 240);
    display_on();
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    joy_exchange(0, enter_config, sizeof enter_config);
    joy_exchange(0, analog_lock, sizeof analog_lock);
    joy_exchange(0, leave_config, sizeof leave_config);
    MAILBOX->count = 3;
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
