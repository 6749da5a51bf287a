/* CD-ROM data reads end to end: Setloc, Setmode and ReadN; the first sector's INT1 is taken by an
 * interrupt handler, the others by polling; DMA channel 3 moves each sector and the words are
 * checksummed. A second stream reads one whole sector (mode 0x20).
 * Results: 0 checksum of the user-data sectors, 1 words per user-data sector (all equal, else
 * 0xFFFFFFFF), 2 handler interrupts seen for the first sector, 3 protocol errors,
 * 4 checksum of the whole sector, 5 its word count. With CDROM_READ_LOADS a long load follows (the
 * first sectors read again and again, about four seconds), then 6 its protocol errors. With
 * CDROM_READ_BLOCKS each transfer asks for the sector's words in BCR (512, or 585 for the whole
 * sector) instead of leaving the count to the drive, as the reference DMA model needs, and the
 * reads start at LBA 16 (the whole sector too), inside the smallest disc that boots a program. */
#include "cdrom_guest.h"
#include "cpu_kit.h"
#include "guest_hold.h"

#ifdef CDROM_READ_BLOCKS
#define FIRST_LBA 16
#define WHOLE_LBA 16
#else
#define FIRST_LBA 20
#define WHOLE_LBA 40
#endif
#define SECTORS 8
/* A round of the long load reads long enough that reading fills most frames, as a game's load does. */
#define LOAD_SECTORS 16
#define LOAD_ROUNDS 30

extern volatile u32 cd_irq_count;
void cd_irq_handler(void);

static u32 buf[600];
static u32 errors;

static void setloc(u32 lba) {
    u32 a = lba + 150;
    u8 p[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    cd_command(0x02, p, 3, 3, &errors);
}

/* Moves the sector in the data FIFO into buf; returns the words moved and folds them into sum. */
static u32 dma_sector(u32* sum, u32 block) {
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x80;
    IO32(D3_MADR) = (u32)buf;
#ifdef CDROM_READ_BLOCKS
    IO32(D3_BCR) = block;
#else
    (void)block;
    IO32(D3_BCR) = 0;
#endif
    IO32(D3_CHCR) = 0x11000000u;
    while (IO32(D3_CHCR) & 0x01000000u) {
    }
    u32 words = ((IO32(D3_MADR) & 0xFFFFFFu) - ((u32)buf & 0xFFFFFFu)) / 4;
    IO8(CD_INDEX) = 0;
    IO8(CD_R3) = 0x00;
    for (u32 i = 0; i < words && i < 600; ++i) *sum = *sum * 31u + buf[i];
    return words;
}

static void pause(void) {
    cd_command(0x09, 0, 0, 3, &errors);
    cd_expect(2, &errors);
}

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    install_vector(cd_irq_handler);

    u8 mode = 0x80;
    setloc(FIRST_LBA);
    cd_command(0x0E, &mode, 1, 3, &errors);
    cd_command(0x06, 0, 0, 3, &errors);

    /* The first sector: wait for the interrupt. */
    IO32(I_STAT) = ~4u;
    IO32(I_MASK) = 4;
    set_sr(0x401);
    while (cd_irq_count == 0) {
    }
    set_sr(0);
    IO32(I_MASK) = 0;
    u32 seen = cd_irq_count;
    IO8(CD_INDEX) = 1;
    if ((IO8(CD_R3) & 7) != 1) ++errors;

    u32 sum = 0;
    u32 words = dma_sector(&sum, 512);
    drain_and_ack();
    for (int i = 1; i < SECTORS; ++i) {
        if (poll_flag() != 1) ++errors;
        if (dma_sector(&sum, 512) != words) words = 0xFFFFFFFFu;
        drain_and_ack();
    }
    pause();

    mode = 0xA0;
    cd_command(0x0E, &mode, 1, 3, &errors);
    setloc(WHOLE_LBA);
    cd_command(0x06, 0, 0, 3, &errors);
    if (poll_flag() != 1) ++errors;
    u32 whole_sum = 0;
    u32 whole_words = dma_sector(&whole_sum, 585);
    drain_and_ack();
    pause();

    mb_put(sum);
    mb_put(words);
    mb_put(seen);
    mb_put(errors);
    mb_put(whole_sum);
    mb_put(whole_words);
#ifdef CDROM_READ_LOADS
    errors = 0;
    mode = 0x80;
    cd_command(0x0E, &mode, 1, 3, &errors);
    for (int round = 0; round < LOAD_ROUNDS; ++round) {
        setloc(FIRST_LBA);
        cd_command(0x06, 0, 0, 3, &errors);
        for (int i = 0; i < LOAD_SECTORS; ++i) {
            if (poll_flag() != 1) ++errors;
            dma_sector(&sum, 512);
            drain_and_ack();
        }
        pause();
    }
    mb_put(errors);
#endif
#ifdef CDROM_READ_SPIN
    /* Stays running, so a debugger can look at the host after the reads. */
    for (;;) {
    }
#endif
    guest_hold();
    return 0;
}
