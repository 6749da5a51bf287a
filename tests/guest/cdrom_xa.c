/* A movie-like stream: ReadS over interleaved XA audio of channels 0 and 1 and data sectors, with
 * XA-ADPCM and the channel filter on. Pass 0 selects channel 0, pass 1 channel 1; the audio goes
 * to the sound processor and only the data sectors raise data-ready.
 * Results: 0/2 checksum of the data sectors of pass 0/1, 1/3 their data-ready count, 4 protocol
 * errors. */
#include "cdrom_guest.h"

#define FIRST_LBA 300
#define DATA_SECTORS 8

static u32 buf[600];
static u32 errors;

static void command(u8 cmd, const u8* params, int n, u32 want) {
    send(cmd, params, n);
    if (poll_flag() != want) ++errors;
    drain_and_ack();
}

static u32 dma_sector(u32* sum) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = (u32)buf;
    IO32(D3_BCR) = 0;
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    u32 words = ((IO32(D3_MADR) & 0xFFFFFFu) - ((u32)buf & 0xFFFFFFu)) / 4;
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    for (u32 i = 0; i < words && i < 600; ++i) *sum = *sum * 31u + buf[i];
    return words;
}

static void stream(u8 channel, u32* sum, u32* count) {
    u8 filter[2] = {1, channel};
    command(0x0D, filter, 2, 3);
    u32 a = FIRST_LBA + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3);
    command(0x1B, 0, 0, 3);
    for (*count = 0; *count < DATA_SECTORS; ++*count) {
        if (poll_flag() != 1) {
            ++errors;
            drain_and_ack();
            break;
        }
        if (dma_sector(sum) != 512) ++errors;
        drain_and_ack();
    }
    command(0x09, 0, 0, 3);
    if (poll_flag() != 2) ++errors;
    drain_and_ack();
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    u8 mode = 0xC8; /* double speed, XA-ADPCM, filter */
    command(0x0E, &mode, 1, 3);
    u32 sum0 = 0, n0 = 0, sum1 = 0, n1 = 0;
    stream(0, &sum0, &n0);
    stream(1, &sum1, &n1);
    mb_put(sum0);
    mb_put(n0);
    mb_put(sum1);
    mb_put(n1);
    mb_put(errors);
    return 0;
}
