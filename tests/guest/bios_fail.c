/* Failure paths of the bundled backend; each case is its own program built with a -D choice. */
#include "guest.h"

int main(void) {
    mb_put(0x57A7);
#if defined(FAIL_UNIMPLEMENTED)
    bios_b0(0x47, 0); /* AddDrv: the kernel stops on it */
#elif defined(FAIL_UNKNOWN)
    ((void (*)(void))0xBFC01000u)(); /* ROM that nothing runs */
#elif defined(FAIL_BREAK)
    __asm__ volatile("break 0x123");
#elif defined(FAIL_MISALIGNED)
    ((void (*)(void))0x80010002u)();
#endif
    mb_put(0x600D);
    return 0;
}
