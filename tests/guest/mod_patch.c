/* A target for mod plans: the word after the "PATC" marker is 0x11111111 in the program as built;
 * a plan's main-RAM write may change it before main runs. Mailbox: 0 that word, 1 the first word of
 * the disc's DATA.BIN (0 when there is none). Then the program waits with the mailbox set, so the
 * host can read it and load states. */
#include "klibc.h"

volatile u32 patch_block[2] = {0x43544150u, 0x11111111u};

int main(void) {
    _96_init();
    mb_put(patch_block[1]);
    u32 first = 0;
    const int fd = open("cdrom:\\DATA.BIN;1", O_RDONLY);
    if (fd >= 0) {
        static u8 buf[2048];
        if (read(fd, buf, 2048) == 2048) first = buf[0] | (buf[1] << 8) | (buf[2] << 16) | ((u32)buf[3] << 24);
        close(fd);
    }
    mb_put(first);
    for (;;) {
    }
    return 0;
}
