/* The bundled sample: greets through the kernel's printf and reports its result. */
#include "guest.h"

static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
    bios_a0(0x3F, (int)"Hello from Kestrivel\n"); /* printf */
    mb_put(fib(10));
    return 0;
}
