/* A tour for the debug server's guest-visible families: a VRAM upload and readback, stores to
 * the word at 0x79D44, BIOS thread changes and VBlank interrupts, then on request 70 calls from
 * one call site. result[0] is that call site, result[1] the thread handle, result[2] the worker's
 * runs, result[3] the words read back, result[4] counts the VBlanks seen by the VBlank event;
 * the command word takes 1 to start the calls and reads 2 once they are done. */
#include "display.h"

#define COMMAND (*(volatile u32*)0x800F0800u)
#define D44 (*(volatile u32*)0x80079D44u)
#define CLASS_VBLANK 0xF2000003
#define SPEC_INT 0x0002
#define MODE_CALL 0x1000

extern char callret_site[];
void callret_leaf(void);

/* 70 calls from one call site, s0 counting them; inline so that the calls come from main's frame. */
#define CALLRET_CALLS()                      \
    __asm__ volatile(                        \
        ".set noreorder\n"                   \
        "  move $s0, $zero\n"                \
        "  li $s1, 70\n"                     \
        "1: move $a0, $s0\n"                 \
        "  .globl callret_site\n"            \
        "callret_site:\n"                    \
        "  jal callret_leaf\n"               \
        "  nop\n"                            \
        "  addiu $s0, $s0, 1\n"              \
        "  bne $s0, $s1, 1b\n"               \
        "  nop\n"                            \
        ".set reorder\n"                     \
        :                                    \
        :                                    \
        : "s0", "s1", "a0", "v0", "ra", "memory")

static volatile u32 main_handle = 0xFF000000u; /* the boot EXE runs as TCB 0 */
static volatile u32 worker_runs;
static u32 worker_stack[256];

static void worker(void) {
    for (;;) {
        worker_runs++;
        bios_b0(0x10, main_handle); /* ChangeThread back */
    }
}

static void on_vblank(void) { MAILBOX->result[4]++; }

int main(void) {
    display_setup();
    /* A 16x8 upload to (64,32): a ramp of pixel pairs. */
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = (32u << 16) | 64u;
    IO32(GP0) = (8u << 16) | 16u;
    for (u32 i = 0; i < 64; i++) IO32(GP0) = ((2 * i + 1) << 16) | (2 * i);
    /* An 8x4 readback from the same place. */
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = (32u << 16) | 64u;
    IO32(GP0) = (4u << 16) | 8u;
    u32 sum = 0;
    for (u32 i = 0; i < 16; i++) sum += IO32(GP0);
    display_on();

    D44 = 0x11111111u;
    D44 = 0x22222222u;
    D44 = 0x33333333u;

    mb_put((u32)callret_site);
    int h = bios_b0(0x0E, (int)worker, (int)&worker_stack[252], 0); /* OpenThread */
    mb_put(h);
    bios_b0(0x10, h); /* ChangeThread: the worker runs once and changes back */
    bios_b0(0x10, h);

    mb_put(worker_runs);
    mb_put(sum);
    mb_put(0);

    int ev = bios_b0(0x08, CLASS_VBLANK, SPEC_INT, MODE_CALL, (int)on_vblank); /* OpenEvent */
    bios_b0(0x0C, ev);                                                      /* EnableEvent */
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 1; /* VBlank */
    for (;;) {
        if (COMMAND == 1) {
            CALLRET_CALLS();
            COMMAND = 2;
        }
    }
}
