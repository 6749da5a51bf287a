/* Kernel calls as the console answers them: an exception the kernel does not handle goes to the
 * program's own A(40h) function and back to the EPC it leaves in the thread; counter specs carry
 * their class in the top bits; ioctl's FIOCSCAN; printf's width before the '-' flag. */
#include "klibc.h"

#define A_TABLE_40 (*(volatile u32*)0x80000300u)

static volatile u32 handled, cause;

/* The current thread's saved EPC: the word at 0x108 points at the process block, whose first
 * word is the running thread's control block. */
static volatile u32* saved_epc(void) {
    const u32 pcb = *(volatile u32*)0x80000108u;
    const u32 tcb = *(volatile u32*)pcb;
    return (volatile u32*)(tcb + 0x88);
}

static void unresolved(void) {
    const u32 tcb_cause = saved_epc()[4];
    cause = (tcb_cause >> 2) & 31;
    ++handled;
    printf("A(40h) handler: cause %d\n", (int)cause);
    *saved_epc() += 4; /* go on after the faulting store */
}

int main(void) {
    static u32 words[2];
    const u32 before = A_TABLE_40;

    A_TABLE_40 = (u32)unresolved;
    __asm__ volatile("sw %0, 1(%1)" : : "r"(0x1234), "r"(words) : "memory");
    A_TABLE_40 = before;
    mb_put(handled); /* 1 */
    mb_put(cause);   /* 5: address error on a store */

    mb_put(init_timer(0xF2000002, 1000, 0x1000)); /* 1 */
    mb_put(IO16(T2_TARGET));                      /* 1000 */

    mb_put(ioctl(0, FIOCSCAN, 0)); /* 0: nothing waiting */

    printf("[%2-d][%-3d][%03d]\n", 3, 7, 5); /* [3 ][7  ][005] */
    return 0;
}
