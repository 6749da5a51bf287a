/* A CD-ROM DMA longer than the sector: a 585-word transfer of a 2,048-byte sector. The words past
 * the sector's end repeat the byte at 0x7F8; the next sector still comes with its own INT1 and its
 * own data. Results: 0 words moved, 1 checksum of the first 512, 2 how many of the rest are the
 * repeated byte, 3 the first of them, 4 the next interrupt's type (0: none came), 5 checksum of
 * the next sector's 512 words, 6 protocol errors. */
#include "cdrom_guest.h"
#include "guest_hold.h"

static u32 buf[600];
static u32 errors;

static u32 dma_words(u32 count) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = (u32)buf;
    IO32(D3_BCR) = count;
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    return ((IO32(D3_MADR) & 0xFFFFFFu) - ((u32)buf & 0xFFFFFFu)) / 4;
}

static u32 sum_words(u32 n) {
    u32 sum = 0;
    for (u32 i = 0; i < n; ++i) sum = sum * 31u + buf[i];
    return sum;
}

static u32 wait_flag(void) {
    IO8(CD_INDEX) = 1;
    for (u32 i = 0; i < 1000000u; ++i) {
        const u32 f = IO8(CD_R3) & 7;
        if (f) return f;
    }
    return 0;
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    u8 mode = 0x80;
    u8 loc[3] = {0x00, 0x02, 0x20}; /* LBA 20 */
    cd_command(0x02, loc, 3, 3, &errors);
    cd_command(0x0E, &mode, 1, 3, &errors);
    cd_command(0x06, 0, 0, 3, &errors);

    if (poll_flag() != 1) ++errors;
    const u32 moved = dma_words(585);
    drain_and_ack();
    const u32 first = sum_words(512);
    const u32 pad = buf[512];
    u32 same = 0;
    for (u32 i = 512; i < 585; ++i) same += buf[i] == pad;

    const u32 next = wait_flag();
    u32 next_sum = 0;
    if (next == 1) {
        dma_words(512);
        next_sum = sum_words(512);
    }
    drain_and_ack();
    cd_command(0x09, 0, 0, 3, &errors);
    cd_expect(2, &errors);

    mb_put(moved);
    mb_put(first);
    mb_put(same);
    mb_put(pad);
    mb_put(next);
    mb_put(next_sum);
    mb_put(errors);
    guest_hold();
    return 0;
}
