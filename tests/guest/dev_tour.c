/* The device tour the debug server's device commands are checked against: reads LBAs 16 and 17 of
 * its own disc, keys SPU voice 0, programs root counter 1, runs RTPS, sets up the display, reads
 * sectors 0 and 1 of the card in slot 1, then polls pad 1 and draws a shaded quad once per VBlank.
 * Results: 0 CD protocol errors, 1 words of the last sector, 2 SXY2 after RTPS, 3 card read
 * answers that were not the end status 0x47, 4 frames looped, 5 the pad word of the last poll.
 * Writing 1 to result 10 switches the display to PAL once (result 10 then reads 2). */
#include "cdrom_guest.h"
#include "gte_guest.h"
#include "sio_guest.h"

#define SPU_REG(off) IO16(0x1F801C00u + (off))

static u32 buf[600];
static u32 errors;

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

static void command(u8 cmd, const u8* params, int n, u32 want) {
    send(cmd, params, n);
    if (poll_flag() != want) ++errors;
    drain_and_ack();
}

static u32 read_sectors(u32 lba, int count) {
    u32 a = lba + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    u8 mode = 0x80;
    command(0x02, loc, 3, 3);
    command(0x0E, &mode, 1, 3);
    command(0x06, 0, 0, 3);
    u32 words = 0;
    for (int s = 0; s < count; ++s) {
        if (poll_flag() != 1) ++errors;
        words = cd_dma_sector(buf);
        IO8(CD_INDEX) = 0;
        IO8(CD_R3) = 0x00;
        drain_and_ack();
    }
    command(0x09, 0, 0, 3);
    if (poll_flag() != 2) ++errors;
    drain_and_ack();
    return words;
}

/* Reads one card sector on port 0; 1 when the end status byte was not 0x47. */
static u32 card_read(u16 sector) {
    u8 cmd[140];
    int n = 0;
    cmd[n++] = 0x81;
    cmd[n++] = 0x52;
    cmd[n++] = 0x00;
    cmd[n++] = 0x00;
    cmd[n++] = (u8)(sector >> 8);
    cmd[n++] = (u8)sector;
    while (n < 140) cmd[n++] = 0x00;
    u32 last = 0;
    joy_select(0);
    for (int i = 0; i < n; ++i) last = joy_xfer(cmd[i]) & 0xFFu;
    joy_deselect();
    return last != 0x47;
}

static void draw_quad(void) {
    IO32(GP0) = 0x38FF0000u;
    IO32(GP0) = (40u << 16) | 20u;
    IO32(GP0) = 0x0000FF00u;
    IO32(GP0) = (40u << 16) | 120u;
    IO32(GP0) = 0x000000FFu;
    IO32(GP0) = (100u << 16) | 20u;
    IO32(GP0) = 0x00FFFFFFu;
    IO32(GP0) = (100u << 16) | 120u;
}

int main(void) {
    set_sr(0);
    GTE_ENABLE();
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x8000u;

    u32 words = read_sectors(16, 2);

    /* SPU voice 0: volume, pitch, start address 0x1000, a fast attack; then key on. */
    SPU_REG(0x1AA) = 0xC000;
    SPU_REG(0x180) = 0x3FFF;
    SPU_REG(0x182) = 0x3FFF;
    SPU_REG(0x000) = 0x3FFF;
    SPU_REG(0x002) = 0x3FFF;
    SPU_REG(0x004) = 0x1000;
    SPU_REG(0x006) = 0x0200;
    SPU_REG(0x008) = 0x00FF;
    SPU_REG(0x00A) = 0x1FC0;
    SPU_REG(0x188) = 0x0001;

    /* Root counter 1: horizontal-retrace clock, reset and interrupt at target 100. */
    IO16(T1_TARGET) = 100;
    IO16(T1_MODE) = 0x0118;

    /* RTPS of (10, 20, 400) with H 200 and the screen centre at (160, 120). */
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 200);
    MTC2((20u << 16) | 10u, 0);
    MTC2(400, 1);
    COP2(0x0180001);
    u32 sxy2 = MFC2(14);

    /* Display: 320x240 NTSC from VRAM (0, 16); drawing area the whole VRAM. */
    IO32(GP1) = 0x00000000u;
    IO32(GP1) = 0x05000000u | (16u << 10);
    IO32(GP1) = 0x06000000u | 0x260u | (0xC60u << 12);
    IO32(GP1) = 0x07000000u | 0x10u | (0x100u << 10);
    IO32(GP1) = 0x08000001u;
    IO32(GP1) = 0x03000000u;
    IO32(GP0) = 0xE1000400u;
    IO32(GP0) = 0xE3000000u;
    IO32(GP0) = 0xE4000000u | (511u << 10) | 1023u;
    IO32(GP0) = 0xE5000000u;
    draw_quad();

    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    u32 card_errors = card_read(0) + card_read(1);

    mb_put(errors);
    mb_put(words);
    mb_put(sxy2);
    mb_put(card_errors);
    mb_put(0);
    mb_put(0);
    IO32(I_MASK) = 0x20u;
    for (u32 frame = 1;; ++frame) {
        IO32(I_STAT) = ~1u;
        while (!(IO32(I_STAT) & 1u)) {
        }
        MAILBOX->result[5] = pad_poll_word(0);
        draw_quad();
        if (MAILBOX->result[10] == 1) {
            IO32(GP1) = 0x08000009u;
            MAILBOX->result[10] = 2;
        }
        MAILBOX->result[4] = frame;
    }
    return 0;
}
