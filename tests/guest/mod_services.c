/* A target for plugin guest services: the host hooks services_point (after the "HOOK" marker)
 * and is handed add's address and a buffer of known words to upload from. Mailbox: 0 is 1 once
 * services_point returned; the program then idles so states can be taken. */
#include "klibc.h"

__asm__(".section .text.hooked,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n.align 2\n"
        ".word 0x4B4F4F48\n"
        ".globl services_point\nservices_point:\n"
        "jr $ra\nmove $v0, $zero\n"
        ".set pop\n.previous\n");

int services_point(u32 add_address, u32 buffer);

__attribute__((noinline)) int add(int a, int b) { return a + b; }

static u32 buffer[64] __attribute__((aligned(8)));

int main(void) {
    _96_init();
    for (u32 i = 0; i < 64; ++i) buffer[i] = 0x7C1F0000u + i;
    services_point((u32)add, (u32)buffer);
    mb_put(1);
    for (;;) {
    }
    return 0;
}
