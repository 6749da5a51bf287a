/* What the built-in enhancement packages change, in one picture and one sound (320x240):
 *   rows 0..95     four colour bars: red, green, blue, white (screen colours, scanlines)
 *   (16,104)       a 64x64 checkerboard sprite from a 15-bit texture at VRAM (640,0) (texture
 *                  filtering, HD texture dumps and replacements)
 *   (100..220)     a flat yellow triangle with a long slanted edge (internal resolution)
 *   (240,104)      a 64x32 box, green when RAM above 2 MiB is its own (8 MiB RAM), grey when it
 *                  mirrors the first 2 MiB
 *   (235..316)     a magenta triangle projected by the GTE to fractional positions and sent by DMA
 *   rows 140..171  (precise geometry)
 *   row 176        a bar two pixels wide per VBlank that reading 64 sectors at single speed took
 *                  (disc speed; the disc needs a data file of 128 KiB to hold them)
 *   row 200        a square one pixel further right every VBlank (rewind)
 *   rows 212..239  black (the rewind panel's place)
 *   voice 0        a square tone (Enhanced Audio).
 * Mailbox: 0 MiB of RAM seen (8 or 2), 1 VBlanks of the read, 2 its protocol errors; then the
 * program runs until it is ended, counting VBlanks in result[3]. */
#include "cdrom_guest.h"
#include "display.h"
#include "gte_guest.h"
/* The SPU header names the DMA control register as the register itself. */
#undef DPCR
#include "spu_guest.h"

#define READ_LBA 16 /* from the volume descriptor on; the disc carries a data file so that 64 exist */
#define READ_SECTORS 64

static u32 vblanks;
static u32 errors;
static u32 sector[600];

static void tick(void) {
    if (IO32(I_STAT) & 1u) {
        IO32(I_STAT) = ~1u;
        ++vblanks;
    }
}

static u32 wait_flag(void) {
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) tick();
    return f;
}

static void command(u8 cmd, const u8* params, int n, u32 want) {
    send(cmd, params, n);
    if (wait_flag() != want) ++errors;
    drain_and_ack();
}

/* Reads the sectors at single speed; the VBlanks it took. */
static u32 timed_read(void) {
    const u32 start = vblanks;
    u8 mode = 0x00;
    command(0x0E, &mode, 1, 3);
    const u32 a = READ_LBA + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3);
    command(0x06, 0, 0, 3);
    for (int i = 0; i < READ_SECTORS; ++i) {
        if (wait_flag() != 1) ++errors;
        cd_dma_sector(sector);
        drain_and_ack();
    }
    command(0x09, 0, 0, 3);
    if (wait_flag() != 2) ++errors;
    drain_and_ack();
    return vblanks - start;
}

static u32 ram_mib(void) {
    volatile u32* low = (volatile u32*)0x80100000u;
    volatile u32* high = (volatile u32*)0x80300000u;
    *low = 0x11111111u;
    *high = 0x22222222u;
    return *low == 0x22222222u ? 2u : 8u;
}

static void texture(void) {
    IO32(GP0) = 0xA0000000u; /* CPU to VRAM */
    IO32(GP0) = (0u << 16) | 640u;
    IO32(GP0) = (64u << 16) | 64u;
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; x += 2) {
            const u32 a = ((x / 8 + y / 8) & 1) ? 0x7C1Fu : 0x03E0u; /* magenta, green */
            IO32(GP0) = a | (a << 16);
        }
}

static void sprite(void) {
    IO32(GP0) = 0xE1000000u | 0x100u | 10u; /* texture page x 640, 15-bit */
    IO32(GP0) = 0x65808080u;               /* raw textured rectangle */
    IO32(GP0) = (104u << 16) | 16u;
    IO32(GP0) = 0x00000000u; /* u 0, v 0 */
    IO32(GP0) = (64u << 16) | 64u;
}

static void triangle(void) {
    IO32(GP0) = 0x2000FFFFu;
    IO32(GP0) = (104u << 16) | 100u;
    IO32(GP0) = (110u << 16) | 220u;
    IO32(GP0) = (170u << 16) | 112u;
}

/* Screen positions 160 + x / 2.2, 120 + y / 2.2: (235.45, 140.45), (315.45, 150.45), (250.45, 170.45).
 * Each is less than half a pixel past the whole one, inside the precise positions' tolerance. */
static const u32 kGteVertices[6] = {GTE_XY(166, 45), 2200, GTE_XY(342, 67), 2200, GTE_XY(199, 111), 2200};
static u32 gte_packet[5];

static void gte_triangle(void) {
    gte_packet[0] = 0x04FFFFFFu; /* a linked-list node of four words, the last */
    gte_packet[1] = 0x20FF00FFu; /* flat magenta triangle */
    gte_project_into(kGteVertices, gte_packet);
    IO32(GP1) = 0x04000002u; /* DMA direction: CPU to GP0 */
    IO32(0x1F8010F0u) |= 0x800u;
    IO32(0x1F8010A0u) = (u32)gte_packet & 0x00FFFFFFu;
    IO32(0x1F8010A4u) = 0;
    IO32(0x1F8010A8u) = 0x01000401u;
    while (IO32(0x1F8010A8u) & 0x01000000u) {
    }
    IO32(GP1) = 0x04000000u;
}

static void tone(void) {
    static u32 block[16] = {0x77770700u, 0x77777777u, 0x99999977u, 0x99999999u};
    SPU_CTRL = 0x0000;
    spu_dma(0x1000, block, 16, 1, 0xC000);
    IO32(0x1F801D80u) = 0x3FFF3FFFu; /* main volume */
    IO32(0x1F801D84u) = 0;           /* reverb output volume */
    IO32(0x1F801D8Cu) = 0x00FFFFFFu; /* key off every voice */
    IO32(0x1F801D90u) = 0;
    IO32(0x1F801D94u) = 0;
    IO32(0x1F801D98u) = 0;
    IO32(0x1F801C00u) = 0x10B910B9u;                   /* voice 0 volume */
    IO32(0x1F801C04u) = (0x1000u / 8) << 16 | 0x1000u; /* start address, pitch 44.1 kHz */
    IO32(0x1F801C08u) = 0x5FC528FFu;                   /* ADSR */
    IO32(0x1F801C0Cu) = (0x1000u / 8) << 16;           /* repeat address */
    SPU_CTRL = 0xC000;
    IO32(0x1F801D88u) = 1; /* key on voice 0 */
}

int main(void) {
    IO32(I_MASK) = 0;
    DPCR |= 0x8000u; /* CD-ROM DMA on */
    display_setup();
    fill(0x0000FFu, 0, 0, 80, 96);
    fill(0x00FF00u, 80, 0, 80, 96);
    fill(0xFF0000u, 160, 0, 80, 96);
    fill(0xFFFFFFu, 240, 0, 80, 96);
    texture();
    sprite();
    triangle();
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    gte_triangle();
    const u32 mib = ram_mib();
    fill(mib == 8 ? 0x00C000u : 0x808080u, 240, 104, 64, 32);
    display_on();
    tone();
    const u32 read = timed_read();
    fill(0xFFC000u, 0, 176, read * 2 < 320 ? read * 2 + 1 : 320, 8);
    mb_put(mib);
    mb_put(read);
    mb_put(errors);
    mb_put(0);
    for (;;) {
        const u32 before = vblanks;
        while (vblanks == before) tick();
        MAILBOX->result[3] = vblanks;
        fill(0x000000u, 0, 200, 320, 8);
        fill(0xFFFFFFu, vblanks % 312, 200, 8, 8);
        sprite();
        gte_triangle();
    }
}
