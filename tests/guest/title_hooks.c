/* A title's packet submission routine, named as hook sites by the test's game.toml: th_submit
 * links a packet (a0) to an ordering-table entry (a1) with its first word, "sw a1, 0(a0)"
 * (0xAC850000). The program reports it is ready (result 0 = 0x600D), waits until the harness
 * writes a non-zero byte at GO, then submits ten packets, each to the table entry
 * 0x800F4000 + 4 x (k AND 7) (once before the wait as well).
 * Results: 1 the sum of the links written. Then it marks the results done and stays running. */
#include "guest.h"

#define GO (*(volatile u8*)0x80090010u)

/* Written in assembly so that the site's word and its place are fixed. */
void th_submit(u32* packet, u32 ot_entry);
__asm__(
    ".text\n.globl th_submit\n.type th_submit, @function\n.set push\n.set noreorder\nth_submit:\n"
    "  sw $5, 0($4)\n  jr $31\n  nop\n.set pop\n.size th_submit, .-th_submit\n");

static u32 packets[8 * 4];

/* The calls, in a function of their own so that the run before the wait has its code captured. */
__attribute__((noinline)) u32 work(u32 rounds) {
    u32 sum = 0;
    for (u32 k = 0; k < rounds; ++k) {
        u32* packet = &packets[(k & 7) * 4];
        th_submit(packet, 0x800F4000u + 4 * (k & 7));
        sum += packet[0];
    }
    return sum;
}

int main(void) {
    GO = 0;
    work(1);
    mb_put(0x600D);
    while (!GO) {
    }
    mb_put(work(10));
    MAILBOX->status = 1;
    for (;;) {
    }
    return 0;
}
