/* Shows a 320x240 picture and then rewrites memory-card sectors on port 0 forever: pass n fills
   sector 0x40 + (n % 64) with the byte n. The card's answers fill the mailbox until it is full. */
#include "sio_guest.h"

static u8 cmd[140];

static void fill(u32 rgb, u32 x, u32 y, u32 w, u32 h) {
    IO32(GP0) = 0x02000000u | rgb;
    IO32(GP0) = (y << 16) | x;
    IO32(GP0) = (h << 16) | w;
}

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
    IO32(GP1) = 0x00000000u; /* reset */
    IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
    IO32(GP1) = 0x05000000u; /* display starts at VRAM 0,0 */
    IO32(GP1) = 0x06C60260u; /* horizontal range 608..3168 */
    IO32(GP1) = 0x07040010u; /* vertical range 16..256 */
    IO32(GP0) = 0xE3000000u; /* drawing area 0,0 .. 319,239 */
    IO32(GP0) = 0xE403BD3Fu;
    IO32(GP0) = 0xE5000000u;
    fill(0x0000FFu, 0, 0, 160, 240);   /* red */
    fill(0xFF0000u, 160, 0, 160, 240); /* blue */
    IO32(GP1) = 0x03000000u;           /* display on */
    for (u32 pass = 1;; ++pass) write_sector((u16)(0x40 + (pass & 63)), (u8)pass);
}
