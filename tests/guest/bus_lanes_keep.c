/* Keeps a word on the I/O data lines for a host to save and load around: the host writes a word
 * at REQUEST, the program stores it to the expansion 2 window (which drives every lane and keeps
 * nothing) and then only reads I_STAT as a word, which drives the low half alone. The upper half
 * each read brings back is what the lines last carried; it lands in the mailbox's first word, the
 * request it answers in the second. A state loaded after another request was served brings back
 * the lines as they were at its save, with the program's own copy of the request. */
#include "guest.h"

#define REQUEST 0x800F0400u
#define EXP2 0x1F802000u

int main(void) {
    __asm__ volatile("mtc0 $0, $12\n\tnop\n\tnop");
    IO32(I_MASK) = 0;
    mb_put(0);
    mb_put(0);
    u32 served = 0;
    for (;;) {
        const u32 want = IO32(REQUEST);
        if (want != served) {
            served = want;
            IO32(EXP2) = want << 16;
            MAILBOX->result[1] = want;
        }
        MAILBOX->result[0] = IO32(I_STAT) >> 16;
    }
    return 0;
}
