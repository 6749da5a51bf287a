/* An XA stream that loops: after its last data sector the program writes Setloc and ReadS back to
 * back, as a movie player's handler does, and streams the same sectors again.
 * Results: 0/1 checksum of the data sectors of pass 0/1, 2 passes completed, 3 protocol errors. */
#include "cdrom_guest.h"
#include "guest_hold.h"

#define FIRST_LBA 300
#define DATA_SECTORS 8

static u32 buf[600];
static u32 errors;

static void command(u8 cmd, const u8* params, int n, u32 want) {
    send(cmd, params, n);
    if (poll_flag() != want) ++errors;
    drain_and_ack();
}

static void dma_sector(u32* sum) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = (u32)buf;
    IO32(D3_BCR) = 0;
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    for (u32 i = 0; i < 512; ++i) *sum = *sum * 31u + buf[i];
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    u8 mode = 0xC8;
    command(0x0E, &mode, 1, 3);
    u8 filter[2] = {1, 1};
    command(0x0D, filter, 2, 3);
    u32 a = FIRST_LBA + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3);
    command(0x1B, 0, 0, 3);
    u32 sums[2] = {0, 0}, passes = 0;
    for (int pass = 0; pass < 2; ++pass) {
        u32 n = 0;
        for (; n < DATA_SECTORS; ++n) {
            u32 type = poll_flag();
            if (type != 1) {
                ++errors;
                drain_and_ack();
                break;
            }
            dma_sector(&sums[pass]);
            drain_and_ack();
        }
        if (n == DATA_SECTORS) ++passes;
        /* The loop: both commands at once, then their two acknowledges. */
        send(0x02, loc, 3);
        send(0x1B, 0, 0);
        for (int k = 0; k < 2; ++k) {
            u32 type;
            while ((type = poll_flag()) == 1) drain_and_ack(); /* a sector may slip in between */
            if (type != 3) ++errors;
            drain_and_ack();
        }
    }
    command(0x09, 0, 0, 3);
    mb_put(sums[0]);
    mb_put(sums[1]);
    mb_put(passes);
    mb_put(errors);
    guest_hold();
    return 0;
}
