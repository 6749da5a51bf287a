/* A target for plugin function hooks: f returns its argument; the word before f is the "HOOK"
 * marker so the host finds f's address in the image. Test hooks append their marks to the trace
 * block at 0x80100000 (count, then marks). Mailbox: 0 f(3), 1 the trace count, 2.. the marks. */
#include "klibc.h"

__asm__(".section .text.hooked,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n.align 2\n"
        ".word 0x4B4F4F48\n"
        ".globl hooked_f\nhooked_f:\n"
        "jr $ra\nmove $v0, $a0\n"
        ".set pop\n.previous\n");

int hooked_f(int x);

#define TRACE ((volatile u32 *)0x80100000u)

int main(void) {
    _96_init();
    TRACE[0] = 0;
    const u32 result = (u32)hooked_f(3);
    mb_put(result);
    const u32 n = TRACE[0] < 8 ? TRACE[0] : 8;
    mb_put(n);
    for (u32 i = 0; i < n; ++i) mb_put(TRACE[1 + i]);
    for (;;) {
    }
    return 0;
}
