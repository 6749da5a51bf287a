/* Runs the loops of gte_busy_runs.S long enough to cross the service deadlines and the dispatcher's
 * turns many times, with root counter 0 counting the system clock and root counter 2's interrupt
 * every 488 cycles landing all over their passes, and once each; the mailbox gets their sums, the
 * word they stored, the GTE's last screen point and the interrupts. */
#include "cpu_kit.h"
#include "gte_guest.h"

unsigned busy_a(void* data, unsigned count);
unsigned busy_b(void* data, unsigned count);

volatile u32 timer_irqs;
void timer_handler(void);


/* A page of its own outside the program's image: a store there is quiet. */
static unsigned words[1024] __attribute__((aligned(4096)));

int main(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 300);
    CTC2(0x155, 29);
    MTC2(GTE_XY(10, 20), 0);
    MTC2(800, 1);
    words[0] = GTE_XY(40, -30);
    words[1] = 700;
    words[4] = 900;
    *(volatile unsigned*)0x1F800000u = 1200;
    install_vector(timer_handler);
    IO32(I_STAT) = 0;
    IO32(T0_MODE) = 0; /* free running on the system clock */
    timer2_irq_every(61);
    set_sr(0x40000401);
    mb_put(busy_a(words, 30001));
    mb_put(words[2]);
    mb_put(busy_b(words, 20001));
    mb_put(busy_a(words, 1));
    mb_put(busy_b(words, 1));
    mb_put(MFC2(14));
    set_sr(0x40000000);
    IO32(I_MASK) = 0;
    mb_put(timer_irqs);
    return 0;
}
