/* Counts VBlanks for ever with the CD-ROM's line enabled in I_MASK but interrupts off in the CPU,
 * so that a lid interrupt stays raised and unacknowledged while a debug-server client compares the
 * frame rate before and after a lid cycle.
 * Results (live, marked done at the start): 0 VBlanks so far. */
#include "cdrom_guest.h"

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
    sr &= ~1u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
    IO32(I_MASK) = 4;
    MAILBOX->result[0] = 0;
    MAILBOX->count = 1;
    MAILBOX->status = 1;
    for (u32 frames = 1;; ++frames) {
        IO32(I_STAT) = ~1u;
        while (!(IO32(I_STAT) & 1)) {
            for (volatile u32 k = 0; k < 500; ++k) {
            }
        }
        MAILBOX->result[0] = frames;
    }
    return 0;
}
