/* DPCR as the program finds it at its start (the reference DMA models reset it to 0, the
 * runtime's own timing to 0x07654321), then an ordering-table clear of 8 words read back. */
#include "guest_hold.h"

#define DPCR 0x1F8010F0u
#define D6_MADR 0x1F8010E0u
#define D6_BCR 0x1F8010E4u
#define D6_CHCR 0x1F8010E8u

static u32 table[8];

int main(void) {
    mb_put(IO32(DPCR));
    IO32(DPCR) = IO32(DPCR) | 0x08000000u;
    IO32(D6_MADR) = (u32)&table[7];
    IO32(D6_BCR) = 8;
    IO32(D6_CHCR) = 0x11000002u;
    while (IO32(D6_CHCR) & 0x01000000u) {
    }
    mb_put((table[7] ^ (u32)&table[6]) & 0x1FFFFFu); /* 0: it points at the entry below */
    mb_put(table[0]);                                /* 0x00FFFFFF, the end of the list */
    guest_hold();
    return 0;
}
