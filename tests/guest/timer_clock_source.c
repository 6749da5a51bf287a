/* Counter 2 on clock source 1 against source 0, both the system clock: one routine writes the mode
 * and reads the count a fixed time later, the second pass of each from the instruction cache.
 * Results: 0 the count on source 0, 1 the count on source 1. It prints what the console prints. */
#include "console_log.h"
#include "guest_hold.h"


static __attribute__((noinline)) u32 count_after_mode_write(u32 mode) {
    IO32(T2_MODE) = mode;
    __asm__ volatile(".rept 64\n nop\n .endr");
    return IO32(T2_COUNT) & 0xFFFFu;
}

int main(void) {
    u32 source0 = 0, source1 = 0;
    for (int pass = 0; pass < 2; ++pass) {
        source0 = count_after_mode_write(0x0000);
        source1 = count_after_mode_write(0x0100);
    }
    IO32(T2_MODE) = 0;
    mb_put(source0);
    mb_put(source1);
    log_dec("counter 2 on clock source 1 reads less than on source 0 by", source0 - source1);
    guest_hold();
    return 0;
}
