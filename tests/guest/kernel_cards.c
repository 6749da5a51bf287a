/* Memory cards through the kernel: the raw calls with their events, then the "bu00:" file
 * system: create, write, list, read back, rename, an asynchronous write, erase and undelete. The
 * card file left behind is checked by the test. */
#include "klibc.h"

#define LOW 0xF0000011u
#define HIGH 0xF4000001u

static u8 pad1[34], pad2[34];
static int low[4], high[4];
static const u32 specs[4] = {0x0004, 0x0100, 0x2000, 0x8000};

/* The spec of the first event of the four that fires, or 0 after a long wait. */
static u32 wait_any(int *ev) {
    for (u32 spins = 0; spins < 20000000; spins++)
        for (int i = 0; i < 4; i++)
            if (TestEvent(ev[i])) return specs[i];
    return 0;
}

static u8 data[0x2000], back[0x2000];

int main(void) {
    EnterCriticalSection();
    InitPAD(pad1, 34, pad2, 34);
    InitCARD(1);
    StartPAD();
    StartCARD();
    _bu_init();
    for (int i = 0; i < 4; i++) {
        low[i] = OpenEvent(LOW, specs[i], EvMdNOINTR, 0);
        high[i] = OpenEvent(HIGH, specs[i], EvMdNOINTR, 0);
        EnableEvent(low[i]);
        EnableEvent(high[i]);
    }
    ExitCriticalSection();

    /* A card seen for the first time reports itself new until a write clears it. */
    mb_put(_card_info(0x00));
    mb_put(wait_any(low));
    _new_card();
    mb_put(card_write_test(0x00));
    mb_put(wait_any(low));
    _card_info(0x00);
    mb_put(wait_any(low));
    mb_put(_card_load(0x00));
    mb_put(wait_any(high));
    static u8 frame[128];
    _card_read(0x00, 0, frame);
    mb_put(_card_status(0)); /* busy reading */
    mb_put(wait_any(low));
    mb_put(frame[0] << 8 | frame[1]);
    mb_put(_card_wait(0));

    for (int i = 0; i < 0x2000; i++) data[i] = (u8)(i * 7 + 3);
    int fd = open("bu00:BASLUS-99999KTEST", O_CREAT | O_BLOCKS(1));
    mb_put(fd >= 2);
    close(fd);
    mb_put(open("bu00:BASLUS-99999KTEST", O_CREAT | O_BLOCKS(1))); /* exists: -1 */
    mb_put(_get_errno());
    fd = open("bu00:BASLUS-99999KTEST", O_WRONLY);
    mb_put(write(fd, data, 0x2000));
    close(fd);

    struct DIRENTRY de;
    mb_put(firstfile("bu00:BA*", &de) == &de && strcmp(de.name, "BASLUS-99999KTEST") == 0);
    mb_put(de.size);
    mb_put(nextfile(&de) == 0);

    fd = open("bu00:BASLUS-99999KTEST", O_RDONLY);
    mb_put(lseek(fd, 0x100, 0));
    mb_put(read(fd, back, 0x80));
    mb_put(memcmp(back, data + 0x100, 0x80) == 0 && back[0] == data[0x100]);
    mb_put(read(fd, back, 0x40)); /* not whole sectors: -1 */
    mb_put(_get_errno());
    close(fd);

    mb_put(rename("bu00:BASLUS-99999KTEST", "bu00:BASLUS-99999KNEW"));
    mb_put(open("bu00:BASLUS-99999KTEST", O_RDONLY));
    mb_put(_get_errno());

    /* Two blocks written asynchronously: the call returns at once, the events follow. */
    fd = open("bu00:BASLUS-99999TWO", O_CREAT | O_BLOCKS(2));
    close(fd);
    fd = open("bu00:BASLUS-99999TWO", O_WRONLY | O_NOWAIT);
    int fd_ev = OpenEvent(fd, 0x0004, EvMdNOINTR, 0); /* a file's own event class is its fd */
    EnableEvent(fd_ev);
    lseek(fd, 0x2000, 0);
    mb_put(write(fd, data, 0x100));
    mb_put(wait_any(high));
    mb_put(TestEvent(fd_ev));
    close(fd);
    fd = open("bu00:BASLUS-99999TWO", O_RDONLY);
    lseek(fd, 0x2000, 0);
    read(fd, back, 0x100);
    mb_put(memcmp(back, data, 0x100) == 0);
    close(fd);

    mb_put(erase("bu00:BASLUS-99999TWO"));
    mb_put(firstfile("bu00:*", &de) != 0 && nextfile(&de) == 0);
    mb_put(undelete("bu00:BASLUS-99999TWO"));
    mb_put(erase("bu00:BASLUS-99999TW?"));
    mb_put(erase("bu00:BASLUS-99999TWO")); /* already gone: 0 */
    return 0;
}
