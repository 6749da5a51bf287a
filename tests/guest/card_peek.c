/* Reads memory-card sectors 0x40..0x47 on port 0 without end and folds every byte it reads into a
   word in RAM, so the machine's state depends on the card that is inserted. */
#include "display.h"
#include "sio_guest.h"

static volatile u32 folded = 0x811C9DC5u;

static void read_sector(u16 sector) {
    static const u8 head[4] = {0x81, 0x52, 0x00, 0x00};
    joy_select(0);
    for (int i = 0; i < 4; ++i) joy_xfer(head[i]);
    joy_xfer((u8)(sector >> 8));
    joy_xfer((u8)sector);
    for (int i = 0; i < 4; ++i) joy_xfer(0);
    u32 h = folded;
    for (int i = 0; i < 128; ++i) h = (h ^ (joy_xfer(0) & 0xFFu)) * 16777619u;
    joy_xfer(0);
    joy_xfer(0);
    joy_deselect();
    folded = h;
}

int main(void) {
    display_setup();
    fill(0x00FF00u, 0, 0, 320, 240);
    display_on();
    for (u32 pass = 0;; ++pass) read_sector((u16)(0x40 + (pass & 7)));
}
