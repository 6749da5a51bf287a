/* Exercises the guest kit itself: BSS is cleared, data is initialised, results reach the mailbox. */
#include "guest.h"

static u32 zeroed[16];
static u32 initialised = 0x12345678;

int main(void) {
    u32 sum = 0;
    for (int i = 0; i < 16; ++i) sum |= zeroed[i];
    mb_put(sum);
    mb_put(initialised);
    return 7;
}
