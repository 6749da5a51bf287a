/* OpenThread, ChangeThread and CloseThread over the kernel's TCB table. */
#include "guest.h"

static volatile u32 main_handle = 0xFF000000u; /* the boot EXE runs as TCB 0 */
static volatile u32 worker_runs;
static u32 worker_stack[256];

static void worker(void) {
    for (;;) {
        worker_runs++;
        mb_put(0xB0 + worker_runs);
        bios_b0(0x10, main_handle); /* ChangeThread back */
    }
}

int main(void) {
    int h = bios_b0(0x0E, (int)worker, (int)&worker_stack[252], 0); /* OpenThread */
    mb_put(h);
    mb_put(bios_b0(0x10, h)); /* ChangeThread: 1 when resumed */
    mb_put(worker_runs);
    bios_b0(0x10, h);
    mb_put(worker_runs);
    mb_put(bios_b0(0x0F, h)); /* CloseThread */
    mb_put(bios_b0(0x0E, (int)worker, (int)&worker_stack[252], 0)); /* the slot is free again */
    return 0;
}
