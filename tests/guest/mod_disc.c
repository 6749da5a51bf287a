/* Reads the disc through the CD-ROM as a game does: the volume descriptor, the root directory's
 * first sector, then DATA.BIN (up to four sectors) cooked and its first sector whole (mode 0x20).
 * Mailbox: 0 the file's LBA, 1 its size (both from the directory record, 0 when not found),
 * 2 the address of the directory sector, 3 of the file's cooked sectors, 4 of the whole sector,
 * 5 the number of protocol errors. Then it waits, so the host can read the blocks. */
#include "cdrom_guest.h"

static u32 dir_sector[512];
static u32 file_sectors[4 * 512];
static u32 whole_sector[600];
static u32 errors;

static void command(u8 cmd, const u8* params, int n) {
    send(cmd, params, n);
    if (poll_flag() != 3) ++errors;
    drain_and_ack();
}

/* One sector at lba into dst, cooked (mode 0x80) or whole (mode 0xA0). */
static void read_sector(u32 lba, u8 mode, u32* dst) {
    u32 a = lba + 150;
    u8 loc[3] = {to_bcd(a / 4500), to_bcd(a / 75 % 60), to_bcd(a % 75)};
    command(0x0E, &mode, 1);
    command(0x02, loc, 3);
    send(0x06, 0, 0);
    if (poll_flag() != 3) ++errors;
    drain_and_ack();
    if (poll_flag() != 1) ++errors;
    cd_dma_sector(dst);
    drain_and_ack();
    send(0x09, 0, 0);
    if (poll_flag() != 3) ++errors;
    drain_and_ack();
    if (poll_flag() != 2) ++errors;
    drain_and_ack();
}

static u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

int main(void) {
    IO32(DPCR) = IO32(DPCR) | 0x8000u;
    IO32(I_MASK) = 0;
    read_sector(16, 0x80, dir_sector);
    const u32 root = le32((const u8*)dir_sector + 158);
    read_sector(root, 0x80, dir_sector);
    const u8* d = (const u8*)dir_sector;
    u32 lba = 0, size = 0;
    for (u32 at = 0; at < 2048 && d[at];) {
        const u8* name = d + at + 33;
        if (d[at + 32] >= 8 && name[0] == 'D' && name[1] == 'A' && name[2] == 'T' && name[3] == 'A' &&
            name[4] == '.' && name[5] == 'B' && name[6] == 'I' && name[7] == 'N') {
            lba = le32(d + at + 2);
            size = le32(d + at + 10);
        }
        at += d[at];
    }
    if (lba) {
        for (u32 s = 0; s < 4 && s * 2048 < size; ++s) read_sector(lba + s, 0x80, file_sectors + s * 512);
        read_sector(lba, 0xA0, whole_sector);
    }
    mb_put(lba);
    mb_put(size);
    mb_put((u32)dir_sector);
    mb_put((u32)file_sectors);
    mb_put((u32)whole_sector);
    mb_put(errors);
    for (;;) {
    }
    return 0;
}
