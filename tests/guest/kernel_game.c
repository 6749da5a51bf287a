/* A program shaped like a game on the console's libraries: pads through InitPAD/StartPAD, its own
 * VBlank handler in a priority chain, a data file loaded through "cdrom:", then a main loop.
 * result[0] counts VBlanks, [1]/[2] are the first words of the two pad buffers, [3] is the number
 * of bytes read, [4] whether they are the disc's DATA.BIN, [5] PAD_dr's word. */
#include "klibc.h"

static u8 pad1[34], pad2[34];
static volatile u32 vblanks;
static u8 data[0x3000];

static int on_vblank(void) {
    if (IO32(I_STAT) & IO32(I_MASK) & 1) vblanks++;
    return 0;
}
static struct INT_RP vblank_elem = {0, 0, on_vblank, 0};

int main(void) {
    EnterCriticalSection();
    InitPAD(pad1, 34, pad2, 34);
    StartPAD();
    SysEnqIntRP(0, &vblank_elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    ExitCriticalSection();

    int fd = open("cdrom:\\DATA.BIN;1", O_RDONLY);
    int got = read(fd, data, sizeof data);
    close(fd);
    u32 ok = got == (int)sizeof data;
    for (u32 i = 0; ok && i < sizeof data; i++) ok = data[i] == (u8)(i * 7 + 3);
    for (int i = 0; i < 6; i++) mb_put(0);
    MAILBOX->result[3] = (u32)got;
    MAILBOX->result[4] = ok;
    for (;;) {
        MAILBOX->result[0] = vblanks;
        MAILBOX->result[1] = pad1[0] | pad1[1] << 8 | pad1[2] << 16 | (u32)pad1[3] << 24;
        MAILBOX->result[2] = pad2[0] | pad2[1] << 8 | pad2[2] << 16 | (u32)pad2[3] << 24;
        MAILBOX->result[5] = PAD_dr();
    }
}
