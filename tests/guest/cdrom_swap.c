/* After the host swapped the disc: the lid interrupt, GetStat while the lid is open, the
 * shell-opened bit once it closed, and a sector of the new disc.
 * Results: 0 lid interrupt type, 1-2 its response bytes, 3 GetStats answered with the lid open,
 * 4 first GetStat after closing, 5 the first with the motor on, 6 checksum of sector 300,
 * 7 protocol errors. */
#include "cdrom_guest.h"

static u32 buf[600];
static u32 errors;

static u32 first_byte_and_ack(u32* second) {
    IO8(CD_INDEX) = 0;
    u32 b = 0, n = 0;
    while (IO8(CD_INDEX) & 0x20) {
        u32 v = IO8(CD_R1);
        if (n == 0) b = v;
        if (n == 1 && second) *second = v;
        ++n;
    }
    IO8(CD_INDEX) = 1;
    IO8(CD_R3) = 0x1F;
    return b;
}

static u32 command(u8 cmd, const u8* params, int n, u32 want) {
    IO8(CD_INDEX) = 0;
    for (int i = 0; i < n; ++i) IO8(CD_R2) = params[i];
    IO8(CD_R1) = cmd;
    if (poll_flag() != want) ++errors;
    return first_byte_and_ack(0);
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    u32 type = poll_flag();
    u32 second = 0;
    u32 first = first_byte_and_ack(&second);

    /* The console stops the motor while the lid is open, and spins it up once it closed. */
    u32 open = 0, stat;
    while ((stat = command(0x01, 0, 0, 3)) & 0x10) ++open;
    const u32 closed = stat;
    u32 frames = 0;
    while (!((stat = command(0x01, 0, 0, 3)) & 0x02) && frames < 300) {
        if (IO32(I_STAT) & 1) {
            IO32(I_STAT) = ~1u;
            ++frames;
        }
    }
    const u32 next = stat;

    u8 mode = 0x80;
    command(0x0E, &mode, 1, 3);
    u32 a = 300 + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x02, loc, 3, 3);
    command(0x06, 0, 0, 3);
    if (poll_flag() != 1) ++errors;
    cd_dma_sector(buf);
    u32 sum = 0;
    for (u32 i = 0; i < 512; ++i) sum = sum * 31u + buf[i];
    first_byte_and_ack(0);
    command(0x09, 0, 0, 3);
    if (poll_flag() != 2) ++errors;
    first_byte_and_ack(0);

    mb_put(type);
    mb_put(first);
    mb_put(second);
    mb_put(open);
    mb_put(closed);
    mb_put(next);
    mb_put(sum);
    mb_put(errors);
    return 0;
}
