/* A data file read from the disc sector by sector while the program polls its own VSync query
 * routine (vsync_poll_query.S) with -1 between sectors; the poll counts the VBlanks it sees. The
 * program first reports it is ready (result 0 = 0x600D) and waits until the harness writes a
 * non-zero byte at GO, then reads.
 * Results: 1 the file's LBA was found, 2 checksum of the file's sectors, 3 words per sector (all
 * equal, else 0xFFFFFFFF), 4 protocol errors, 5 polls were made, 6 the query with mode 3 returned
 * the counter plus 3, 7 frames elapsed while reading. */
#include "cdrom_guest.h"
#include "klibc.h"

#define VARS ((volatile u32*)0x80090000u)
#define GO (*(volatile u8*)0x80090010u)
#define SECTORS 32

u32 vsync_query(int mode);
u32 poll_vsync(void);

static u32 buf[600];
static u32 errors;

/* The query with -1, after counting a VBlank the interrupt controller shows. */
static u32 poll(void) {
    if (IO32(I_STAT) & 1) {
        IO32(I_STAT) = ~1u;
        VARS[0]++;
    }
    return poll_vsync();
}

static u32 dma_sector(u32* sum) {
    u32 words = cd_dma_sector(buf);
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    for (u32 i = 0; i < words && i < 600; ++i) *sum = *sum * 31u + buf[i];
    return words;
}

int main(void) {
    VARS[0] = 0;
    VARS[1] = 0x1F801814u;
    VARS[2] = 0x1F801110u;
    VARS[3] = 0;
    GO = 0;
    const int lba = CdGetLbn("\\DATA.BIN;1");
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    /* VBlank and the drive unmasked, as a game has them, with the CPU taking no interrupt: the
     * poll sees both in I_STAT. */
    EnterCriticalSection();
    IO32(I_MASK) = 5;
    IO32(I_STAT) = 0;
    mb_put(0x600D);
    while (!GO) {
    }

    u8 mode = 0x80;
    const u32 a = (u32)lba + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    cd_command(0x02, loc, 3, 3, &errors);
    cd_command(0x0E, &mode, 1, 3, &errors);
    const u32 start = poll();
    cd_command(0x06, 0, 0, 3, &errors);
    u32 sum = 0, words = 0, polls = 0;
    for (int i = 0; i < SECTORS; ++i) {
        IO8(CD_INDEX) = 1;
        while (!(IO8(CD_R3) & 7)) {
            poll();
            ++polls;
        }
        if ((IO8(CD_R3) & 7) != 1) ++errors;
        const u32 w = dma_sector(&sum);
        if (i == 0) words = w;
        else if (w != words) words = 0xFFFFFFFFu;
        drain_and_ack();
    }
    /* Paused before the next poll, which may wait until the next sector. */
    cd_command(0x09, 0, 0, 3, &errors);
    cd_expect(2, &errors);
    const u32 frames = poll() - start;
    const u32 now = VARS[0];
    const u32 other = vsync_query(3);

    mb_put(lba > 0);
    mb_put(sum);
    mb_put(words);
    mb_put(errors);
    mb_put(polls > 0);
    mb_put(other == now + 3 || other == now + 4);
    mb_put(frames);
    MAILBOX->status = 1;
    for (;;) {
    }
    return 0;
}
