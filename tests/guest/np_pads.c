/* The netplay fixture: every VBlank it polls both pads, keeps their words in a RAM ring and folds them
 * into a CRC; the CRC picks the colour of a full-screen fill and the pitch of an SPU voice keyed on.
 * From frame 600 it holds: the mailbox names the frame count and the CRC, the ring at 0x80180000
 * holds one word per frame (port 0 low, port 1 high). */
#include "display.h"
#include "vblank_poll.h"
#include "sio_guest.h"

#define NP_FRAMES 600
#define RING ((volatile u32*)0x80180000u)
#define SPU_REG(off) IO16(0x1F801C00u + (off))

static u32 crc32_word(u32 crc, u32 word) {
    for (int i = 0; i < 32; ++i) {
        const u32 bit = (crc ^ (word >> i)) & 1u;
        crc = (crc >> 1) ^ (bit ? 0xEDB88320u : 0u);
    }
    return crc;
}

int main(void) {
    interrupts_off();
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    display_setup();
    display_on();
    SPU_REG(0x1AA) = 0xC000;
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;
    SPU_REG(0x000) = 0x3FFF;
    SPU_REG(0x002) = 0x3FFF;
    SPU_REG(0x006) = 0x0200;
    SPU_REG(0x008) = 0x00FF;
    u32 crc = 0xFFFFFFFFu;
    for (u32 frame = 0; frame < NP_FRAMES; ++frame) {
        wait_vblank();
        const u32 word = pad_poll_word(0) | (pad_poll_word(1) << 16);
        RING[frame] = word;
        crc = crc32_word(crc, word);
        fill(crc & 0x00FFFFFFu, 0, 0, 320, 240);
        SPU_REG(0x004) = (u16)(0x0400 + ((crc >> 16) & 0x0FFF));
        SPU_REG(0x188) = 1;
    }
    mb_put(NP_FRAMES);
    mb_put(crc);
    for (;;) wait_vblank();
    return 0;
}
