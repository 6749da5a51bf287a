/* A program that leaves the CD-ROM's lid interrupt unacknowledged and counts 120 VBlanks, looking
 * at the interrupt controller only now and then.
 * Results: 0 VBlanks counted. */
#include "cdrom_guest.h"

int main(void) {
    IO32(I_MASK) = 0;
    u32 frames = 0;
    while (frames < 120) {
        IO32(I_STAT) = ~1u;
        while (!(IO32(I_STAT) & 1)) {
            for (volatile u32 k = 0; k < 500; ++k) {
            }
        }
        ++frames;
    }
    mb_put(frames);
    return 0;
}
