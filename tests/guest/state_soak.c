/* A workload that keeps every device busy for a fixed number of steps, for save-state tests: each
 * step draws through a GPU DMA ordering table, reprograms the root counters, keys SPU voices on and
 * off and moves sound RAM by DMA, reads CD-ROM sectors through DMA channel 3, decodes an MDEC
 * macroblock through DMA channels 0 and 1, runs the GTE, writes and reads back a memory-card
 * sector on port 0 and polls the pad. Everything read back is folded into checksums that depend on
 * no timing, so a run that was saved and loaded anywhere ends with the same mailbox.
 *
 * Mailbox: 0 steps, 1 GPU (VRAM read back), 2 CD-ROM data, 3 CD-ROM protocol errors, 4 MDEC output,
 * 5 GTE results, 6 card read-backs, 7 card protocol errors, 8 pad answers, 9 sound RAM read back,
 * 10 "DONE". Then the program loops with interrupts off; a host that writes "EXIT" at 0x800F0400
 * lets main return. */
#include "display.h"
#include "gte_guest.h"

#ifndef SOAK_STEPS
#define SOAK_STEPS 110
#endif

#define EXIT_WORD 0x800F0400u

#define DPCR_REG 0x1F8010F0u
#define MADR(n) (0x1F801080u + 16u * (n))
#define BCR(n) (0x1F801084u + 16u * (n))
#define CHCR(n) (0x1F801088u + 16u * (n))

static u32 fold(u32 h, u32 v) { return (h ^ v) * 16777619u; }

static void set_sr(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

static void dma_wait(u32 ch) {
    while (IO32(CHCR(ch)) & 0x01000000u) {
    }
}

/* ---- GPU: packets in an ordering table, walked by channel 2 ---- */

#define OT_LEN 16
static u32 ot[OT_LEN];
static u32 pool[OT_LEN * 4];

static void gpu_wait_ready(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

static void gpu_step(u32 step) {
    ot[0] = 0x00FFFFFFu;
    for (u32 i = 1; i < OT_LEN; i++) ot[i] = (u32)&ot[i - 1] & 0x00FFFFFFu;
    /* One fill per slot: a 20x15 tile of a colour that depends on the step and the slot. */
    for (u32 i = 0; i < OT_LEN; i++) {
        u32* node = &pool[4 * i];
        u32 x = 20u * ((step + i) % 16u), y = 15u * (i % 16u);
        node[0] = (3u << 24) | (ot[i] & 0x00FFFFFFu);
        node[1] = 0x02000000u | ((step * 37u + i * 11u) & 0xFFu) | (((step * 13u + i) & 0xFFu) << 8) |
                  (((i * 29u) & 0xFFu) << 16);
        node[2] = (y << 16) | x;
        node[3] = (15u << 16) | 20u;
        ot[i] = (u32)node & 0x00FFFFFFu;
    }
    gpu_wait_ready();
    IO32(GP1) = 0x04000002u;
    IO32(MADR(2)) = (u32)&ot[OT_LEN - 1] & 0x00FFFFFFu;
    IO32(BCR(2)) = 0;
    IO32(CHCR(2)) = 0x01000401u;
    dma_wait(2);
    IO32(GP1) = 0x04000000u;
}

/* Reads a 64x32 block of VRAM back through GPUREAD. */
static u32 gpu_readback(void) {
    gpu_wait_ready();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = 0;
    IO32(GP0) = (32u << 16) | 64u;
    while (!(IO32(GP1) & (1u << 27))) {
    }
    u32 h = 0x811C9DC5u;
    for (u32 k = 0; k < 64u * 32u / 2u; k++) h = fold(h, IO32(0x1F801810u));
    return h;
}

/* ---- root counters: reprogrammed every step, never read into a result ---- */

static void timers_step(u32 step) {
    for (u32 t = 0; t < 3; t++) {
        IO32(0x1F801108u + 16u * t) = 500u + ((step * 7u + t * 100u) & 0x3FFu);
        IO32(0x1F801104u + 16u * t) = 0x0058u | ((t == 2) ? 0x0200u : 0u);
    }
}

/* ---- SPU: voices keyed on and off, sound RAM through DMA channel 4 ---- */

#define SPU16(a) IO16(0x1F801C00u + (a))
static u32 spu_buf[64];

static void spu_dma(u32 spu_addr, u32 words, int to_spu) {
    SPU16(0x1AA) = (u16)(0xC000u | (to_spu ? 0x20u : 0x30u));
    SPU16(0x1AC) = 0x0004;
    SPU16(0x1A6) = (u16)(spu_addr / 8);
    IO32(MADR(4)) = (u32)spu_buf & 0x00FFFFFFu;
    IO32(BCR(4)) = ((words / 16u) << 16) | 16u;
    IO32(CHCR(4)) = to_spu ? 0x01000201u : 0x01000200u;
    dma_wait(4);
    SPU16(0x1AA) = 0xC000;
}

static void spu_init(void) {
    SPU16(0x1AA) = 0x8000;
    SPU16(0x180) = 0x3FFF;
    SPU16(0x182) = 0x3FFF;
    SPU16(0x1AA) = 0xC000;
}

static void spu_step(u32 step) {
    /* Eight ADPCM blocks, each ending with the loop flag, at 0x2000 + 128 * (step % 8). */
    for (u32 b = 0; b < 8; b++) {
        u32* w = &spu_buf[4 * b];
        w[0] = 0x00000014u | ((step + b) << 16);
        w[1] = 0x12345678u ^ (step * 0x01010101u);
        w[2] = 0x9ABCDEF0u + b;
        w[3] = 0x03000000u | (b << 8);
    }
    for (u32 i = 32; i < 64; i++) spu_buf[i] = i * 0x10203u + step;
    const u32 addr = 0x2000u + 256u * (step % 8u);
    spu_dma(addr, 64, 1);
    const u32 v = step % 24u;
    SPU16(16u * v + 0x0) = 0x2000;
    SPU16(16u * v + 0x2) = 0x2000;
    SPU16(16u * v + 0x4) = (u16)(0x0800u + (step & 0x7FFu));
    SPU16(16u * v + 0x6) = (u16)(addr / 8);
    SPU16(16u * v + 0x8) = 0x00FF;
    SPU16(16u * v + 0xA) = 0x1FC0;
    if (v < 16)
        SPU16(0x188) = (u16)(1u << v);
    else
        SPU16(0x18A) = (u16)(1u << (v - 16));
    const u32 off = (step + 12u) % 24u;
    if (off < 16)
        SPU16(0x18C) = (u16)(1u << off);
    else
        SPU16(0x18E) = (u16)(1u << (off - 16));
}

static u32 spu_readback(void) {
    u32 h = 0x811C9DC5u;
    for (u32 s = 0; s < 8; s++) {
        spu_dma(0x2000u + 256u * s, 64, 0);
        for (u32 i = 0; i < 64; i++) h = fold(h, spu_buf[i]);
    }
    return h;
}

/* ---- CD-ROM: Setloc, ReadN, each sector moved by DMA channel 3 ---- */

#define CD_INDEX 0x1F801800u
#define CD_R1 0x1F801801u
#define CD_R2 0x1F801802u
#define CD_R3 0x1F801803u
#define CD_SECTORS 3

static u32 cd_buf[512];
static u32 cd_errors;

static void cd_send(u32 cmd, const u8* params, int n) {
    IO8(CD_INDEX) = 0;
    for (int i = 0; i < n; ++i) IO8(CD_R2) = params[i];
    IO8(CD_R1) = (u8)cmd;
}

static u32 cd_poll_flag(void) {
    IO8(CD_INDEX) = 1;
    u32 f;
    while (!(f = IO8(CD_R3) & 7)) {
    }
    return f;
}

static void cd_drain_and_ack(void) {
    IO8(CD_INDEX) = 0;
    while (IO8(CD_INDEX) & 0x20) (void)IO8(CD_R1);
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
}

static void cd_expect(u32 want) {
    if (cd_poll_flag() != want) ++cd_errors;
    cd_drain_and_ack();
}

static u8 bcd(u32 v) { return (u8)(((v / 10) << 4) | (v % 10)); }

static u32 cd_step(u32 step, u32 h) {
    u8 mode = 0x80;
    cd_send(0x0E, &mode, 1);
    cd_expect(3);
    const u32 a = 16u + (step % 6u) + 150u;
    const u8 loc[3] = {bcd(a / 4500u), bcd(a / 75u % 60u), bcd(a % 75u)};
    cd_send(0x02, loc, 3);
    cd_expect(3);
    cd_send(0x06, 0, 0);
    cd_expect(3);
    for (int s = 0; s < CD_SECTORS; s++) {
        if (cd_poll_flag() != 1) ++cd_errors;
        IO8(CD_INDEX) = 0;
        IO8(CD_R3) = 0x80;
        IO32(MADR(3)) = (u32)cd_buf & 0x00FFFFFFu;
        IO32(BCR(3)) = 0x00010200u;
        IO32(CHCR(3)) = 0x11000000u;
        dma_wait(3);
        IO8(CD_INDEX) = 0;
        IO8(CD_R3) = 0x00;
        for (u32 i = 0; i < 512; i += 7) h = fold(h, cd_buf[i]);
        cd_drain_and_ack();
    }
    cd_send(0x09, 0, 0);
    cd_expect(3);
    cd_expect(2);
    return h;
}

/* ---- MDEC: one macroblock in through channel 0, its pixels out through channel 1 ---- */

#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u
static u32 mdec_in[40];
static u32 mdec_out[128];

static void mdec_dma(u32 ch, u32* buf, u32 words, u32 from_ram) {
    IO32(MADR(ch)) = (u32)buf & 0x00FFFFFFu;
    IO32(BCR(ch)) = words | (1u << 16);
    IO32(CHCR(ch)) = 0x01000200u | from_ram;
    dma_wait(ch);
}

static void mdec_init(void) {
    IO32(MDEC_CTRL) = 0x80000000u;
    IO32(MDEC_CTRL) = 0x60000000u;
    mdec_in[0] = 0x40000001u;
    for (int i = 1; i < 33; ++i) mdec_in[i] = 0x02020202u;
    mdec_dma(0, mdec_in, 33, 1);
    mdec_in[0] = 0x60000000u;
    for (int i = 1; i < 33; ++i) mdec_in[i] = i <= 4 ? 0x5A825A82u : 0;
    mdec_dma(0, mdec_in, 33, 1);
}

static u32 mdec_step(u32 step, u32 h) {
    mdec_in[0] = 0x38000006u;
    for (int b = 0; b < 6; b++) mdec_in[1 + b] = 0xFE000000u | ((0x40u + step * 3u + (u32)b * 17u) & 0x3FFu);
    mdec_dma(0, mdec_in, 7, 1);
    mdec_dma(1, mdec_out, 128, 0);
    for (u32 i = 0; i < 128; i++) h = fold(h, mdec_out[i]);
    return h;
}

/* ---- GTE: a perspective transform of three vertices that move with the step ---- */

static void gte_init(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    CTC2(0x100, 27);
    CTC2(0x100000, 28);
}

static u32 gte_step(u32 step, u32 h) {
    const u32 d = step & 0xFFu;
    MTC2((u16)(100 + d) | ((u32)(u16)(-50 - (s32)d) << 16), 0);
    MTC2(1000 + d, 1);
    MTC2((u16)(-300 + (s32)d) | ((u32)(u16)200 << 16), 2);
    MTC2(2000 - d, 3);
    MTC2((u16)(2000 - d) | ((u32)d << 16), 4);
    MTC2(500 + d, 5);
    COP2(0x00080030);
    h = fold(h, MFC2(12));
    h = fold(h, MFC2(13));
    h = fold(h, MFC2(14));
    h = fold(h, MFC2(24));
    COP2(0x00000006);
    h = fold(h, MFC2(24));
    return h;
}

/* ---- memory card on port 0 and the pad, one byte at a time ---- */

#define JOY_DATA 0x1F801040u
#define JOY_STAT 0x1F801044u
#define JOY_MODE 0x1F801048u
#define JOY_CTRL 0x1F80104Au
#define JOY_BAUD 0x1F80104Eu

static u32 card_errors;

static void joy_select(void) { IO16(JOY_CTRL) = 0x1003u; }

static void joy_deselect(void) {
    IO16(JOY_CTRL) = 0;
    for (volatile int i = 0; i < 50; ++i) {
    }
}

/* The answer byte; the ACK interrupt that follows is waited for a while, then acknowledged. */
static u32 joy_xfer(u8 byte) {
    IO32(I_STAT) = ~0x80u;
    IO8(JOY_DATA) = byte;
    while (!(IO16(JOY_STAT) & 2)) {
    }
    const u32 rx = IO8(JOY_DATA);
    for (int i = 0; i < 200 && !(IO32(I_STAT) & 0x80u); ++i) {
    }
    IO16(JOY_CTRL) = (u16)(IO16(JOY_CTRL) | 0x10);
    return rx;
}

/* A sector's bytes depend on the sector alone, so whatever this program wrote before a state was
 * loaded, a read-back gives the same answer. */
static u8 card_byte(u32 sector, u32 i) { return (u8)(sector * 7u + i * 3u); }

static u32 card_step(u32 step, u32 h) {
    const u32 sector = 0x100u + (step % 16u);
    joy_select();
    u8 sum = (u8)((sector >> 8) ^ sector);
    joy_xfer(0x81);
    joy_xfer(0x57);
    joy_xfer(0);
    joy_xfer(0);
    joy_xfer((u8)(sector >> 8));
    joy_xfer((u8)sector);
    for (u32 i = 0; i < 128; i++) {
        const u8 b = card_byte(sector, i);
        sum ^= b;
        joy_xfer(b);
    }
    joy_xfer(sum);
    joy_xfer(0);
    joy_xfer(0);
    if (joy_xfer(0) != 0x47) ++card_errors;
    joy_deselect();

    joy_select();
    joy_xfer(0x81);
    joy_xfer(0x52);
    joy_xfer(0);
    joy_xfer(0);
    joy_xfer((u8)(sector >> 8));
    joy_xfer((u8)sector);
    for (int i = 0; i < 4; i++) joy_xfer(0);
    for (u32 i = 0; i < 128; i++) h = fold(h, joy_xfer(0));
    joy_xfer(0);
    if (joy_xfer(0) != 0x47) ++card_errors;
    joy_deselect();
    return h;
}

static u32 pad_step(u32 h) {
    joy_select();
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (int i = 0; i < 5; i++) h = fold(h, joy_xfer(poll[i]));
    joy_deselect();
    return h;
}

int main(void) {
    set_sr(0);
    IO32(I_MASK) = 0;
    IO32(DPCR_REG) = IO32(DPCR_REG) | 0x000BBBBBu;
    IO16(JOY_MODE) = 0x000D;
    IO16(JOY_BAUD) = 0x0088;
    display_setup();
    fill(0x00402010u, 0, 0, 320, 240);
    display_on();
    spu_init();
    mdec_init();
    gte_init();

    u32 cd = 0x811C9DC5u, mdec = 0x811C9DC5u, gte = 0x811C9DC5u, card = 0x811C9DC5u, pad = 0x811C9DC5u;
    u32 step;
    for (step = 0; step < SOAK_STEPS; step++) {
        gpu_step(step);
        timers_step(step);
        spu_step(step);
        cd = cd_step(step, cd);
        mdec = mdec_step(step, mdec);
        gte = gte_step(step, gte);
        if ((step & 3u) == 0) card = card_step(step, card);
        pad = pad_step(pad);
    }

    mb_put(step);
    mb_put(gpu_readback());
    mb_put(cd);
    mb_put(cd_errors);
    mb_put(mdec);
    mb_put(gte);
    mb_put(card);
    mb_put(card_errors);
    mb_put(pad);
    mb_put(spu_readback());
    mb_put(0x454E4F44u); /* "DONE" */

    set_sr(0);
    while (IO32(EXIT_WORD) != 0x54495845u) { /* "EXIT" */
    }
    return 0;
}
