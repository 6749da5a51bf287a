/* Shows a 320x240 picture and then rewrites memory-card sectors on port 0 forever: pass n fills
   sector 0x40 + (n % 64) with the byte n. The card's answers fill the mailbox until it is full. */
#include "display.h"
#include "sio_guest.h"

static u8 cmd[140];

static void write_sector(u16 sector, u8 value) {
    int n = 0;
    cmd[n++] = 0x81;
    cmd[n++] = 0x57;
    cmd[n++] = 0x00;
    cmd[n++] = 0x00;
    cmd[n++] = (u8)(sector >> 8);
    cmd[n++] = (u8)sector;
    u8 sum = (u8)((sector >> 8) ^ sector);
    for (int i = 0; i < 128; ++i) {
        cmd[n++] = value;
        sum ^= value;
    }
    cmd[n++] = sum;
    cmd[n++] = 0x00;
    cmd[n++] = 0x00;
    cmd[n++] = 0x00;
    joy_exchange(0, cmd, n);
}

int main(void) {
    display_setup();
    fill(0x0000FFu, 0, 0, 160, 240);   /* red */
    fill(0xFF0000u, 160, 0, 160, 240); /* blue */
    display_on();
    for (u32 pass = 1;; ++pass) write_sector((u16)(0x40 + (pass & 63)), (u8)pass);
}
