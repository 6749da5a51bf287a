/* Threads over the kernel's TCB table: a switch round trip with ChangeTh, and a switch made by
 * an interrupt handler, which the exception's return carries out. */
#include "klibc.h"

static volatile u32 worker_runs, irq_switches, switch_from_irq;
static int worker_th;
static const int main_th = (int)0xFF000000u; /* the boot program runs as TCB 0 */
static u32 worker_stack[512];

static void worker(void) {
    for (;;) {
        worker_runs++;
        ChangeTh(main_th);
    }
}

static int on_interrupt(void) {
    if (switch_from_irq && (IO32(I_STAT) & IO32(I_MASK) & 1)) {
        switch_from_irq = 0;
        irq_switches++;
        ChangeTh(worker_th);
    }
    return 0;
}
static struct INT_RP elem = {0, 0, on_interrupt, 0};

int main(void) {
    worker_th = OpenTh(worker, (u32)&worker_stack[500], 0);
    mb_put(worker_th);
    mb_put(ChangeTh(worker_th)); /* 1 once resumed */
    mb_put(worker_runs);

    EnterCriticalSection();
    SysEnqIntRP(0, &elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1;
    ExitCriticalSection();
    switch_from_irq = 1;
    for (u32 spins = 0; worker_runs < 2 && spins < 20000000; spins++) {
    }
    mb_put(worker_runs);
    mb_put(irq_switches);
    EnterCriticalSection();
    SysDeqIntRP(0, &elem);
    ExitCriticalSection();

    mb_put(CloseTh(worker_th));
    mb_put(OpenTh(worker, (u32)&worker_stack[500], 0)); /* the slot is free again */
    return 0;
}
