/* Copies the fixture overlay function to 0x80100000, as a game loads an overlay, and calls it;
   every result goes to the mailbox. With SPIN_AT_END it then stays running, for runs watched
   over the debug port. */
#include "guest.h"
#include "overlay_fixture.h"

typedef u32 (*overlay_fn)(u32, u32);

int main(void) {
    static const u32 code[OVL_WORD_COUNT] = OVL_WORDS;
    volatile u32* dst = (volatile u32*)OVL_ENTRY;
    for (int i = 0; i < OVL_WORD_COUNT; ++i) dst[i] = code[i];
    overlay_fn f = (overlay_fn)OVL_ENTRY;
    for (u32 i = 0; i < 16; ++i) mb_put(f(i * 5, i + 100));
#ifdef SPIN_AT_END
    for (;;) {
    }
#endif
    return 0;
}
