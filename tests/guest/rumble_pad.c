/* DualShock motor commands on port 0, one analog poll per VBlank: the large motor at 200 for 60
 * frames, then both motors off for 60 frames, then a JogCon motor command (command 2, strength 15)
 * in the byte mapped to the small motor for 60 frames. Interrupts stay off; the VBlank bit is
 * polled. */
#include "sio_guest.h"
#include "vblank_poll.h"

static const u8 kEnterConfig[] = {0x01, 0x43, 0x00, 0x01, 0x00};
static const u8 kAnalogLock[] = {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00};
static const u8 kMotorMap[] = {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
static const u8 kLeaveConfig[] = {0x01, 0x43, 0x00, 0x00, 0x00};

static void send(const u8* bytes, int n) {
    joy_select(0);
    for (int i = 0; i < n; ++i) joy_xfer(bytes[i]);
    joy_deselect();
}

int main(void) {
    interrupts_off();
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    wait_vblank();
    send(kEnterConfig, sizeof kEnterConfig);
    send(kAnalogLock, sizeof kAnalogLock);
    send(kMotorMap, sizeof kMotorMap);
    send(kLeaveConfig, sizeof kLeaveConfig);
    for (u32 frame = 0; frame < 180; ++frame) {
        wait_vblank();
        u8 poll[9] = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        if (frame < 60) poll[4] = 200;
        else if (frame >= 120) poll[3] = 0x2F;
        send(poll, sizeof poll);
    }
    return 0;
}
