/* Disc files through the kernel: "cdrom:" opens, reads and seeks, a file in a directory, the
 * directory listing, CdGetLbn/CdReadSector, and an executable loaded and run with
 * LoadTest/Load/Exec. The disc's DATA.BIN holds byte (i * 7 + 3) at offset i. */
#include "klibc.h"

static u8 buf[0x1000];
static u32 *const atable = (u32 *)0x80000200u; /* the A table */

static u32 pattern_ok(const u8 *p, u32 offset, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (p[i] != (u8)((offset + i) * 7 + 3)) return 0;
    return 1;
}

int main(void) {
    _96_init();
    int fd = open("cdrom:\\DATA.BIN;1", O_RDONLY);
    mb_put(fd >= 2);
    mb_put(read(fd, buf, 0x1000));
    mb_put(pattern_ok(buf, 0, 0x1000));
    mb_put(lseek(fd, 0x900, 0));
    read(fd, buf, 16);
    mb_put(pattern_ok(buf, 0x900, 16));
    mb_put(lseek(fd, 0, 2)); /* from the end: refused */
    close(fd);
    mb_put(open("cdrom:\\NOSUCH.BIN;1", O_RDONLY));
    mb_put(_get_errno());

    fd = open("cdrom:\\SUB\\INNER.TXT;1", O_RDONLY);
    memset(buf, 0, 16);
    read(fd, buf, 5);
    close(fd);
    mb_put(strcmp((char *)buf, "inner") == 0);

    struct DIRENTRY de;
    u32 found = 0, files = 0;
    for (struct DIRENTRY *d = firstfile("cdrom:\\*", &de); d; d = nextfile(&de)) {
        files++;
        if (strcmp(de.name, "DATA.BIN;1") == 0 && de.size == 0x3000) found = 1;
    }
    mb_put(found);
    mb_put(files);

    int lba = CdGetLbn("\\DATA.BIN;1");
    mb_put(lba > 16);
    mb_put(CdReadSector(1, lba + 1, buf));
    mb_put(pattern_ok(buf, 0x800, 0x800));

    struct EXEC hb;
    mb_put(LoadTest("cdrom:\\CHILD.EXE;1", &hb));
    mb_put(Load("cdrom:\\CHILD.EXE;1", &hb));
    mb_put(Exec(&hb, 0x11, 0x22));
    mb_put(IO32(0x800E0000));
    mb_put(IO32(0x800E0004));
    mb_put(Load("cdrom:\\DATA.BIN;1", &hb)); /* not an executable: 0 */

    /* The asynchronous calls finish on a later VBlank with the CD event. */
    EnterCriticalSection();
    int done = OpenEvent(0xF0000003, 0x0020, EvMdNOINTR, 0);
    EnableEvent(done);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    ExitCriticalSection();
    int (*seek)(u8 *) = (int (*)(u8 *))atable[0x78];
    int (*read_async)(int, void *, int) = (int (*)(int, void *, int))atable[0x7E];
    u32 at = (u32)lba + 2 + 150;
    u32 mm = at / 75 / 60, ss = at / 75 % 60, ff = at % 75;
    u8 msf[3] = {(u8)(mm / 10 << 4 | mm % 10), (u8)(ss / 10 << 4 | ss % 10), (u8)(ff / 10 << 4 | ff % 10)};
    mb_put(seek(msf));
    mb_put(WaitEvent(done));
    memset(buf, 0, 0x800);
    mb_put(read_async(1, buf, 0x80));
    mb_put(pattern_ok(buf, 0, 16) == 0); /* not yet read */
    mb_put(WaitEvent(done));
    mb_put(pattern_ok(buf, 0x1000, 0x800));

    /* LoadExec replaces the program; the new one ends the run. */
    void (*load_exec)(const char *, u32, u32) = (void (*)(const char *, u32, u32))atable[0x51];
    load_exec("cdrom:\\CHILD2.EXE;1", 0x801FE000u, 0x100);
    mb_put(0xBAD);
    return 0;
}
