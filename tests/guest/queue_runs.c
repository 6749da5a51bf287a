/* Runs the loops of queue_runs.S long enough to cross the service deadlines and the dispatcher's
 * turns many times, with root counter 2's interrupt every 488 cycles landing all over their
 * passes, and once each; the mailbox gets their sums, words they stored and the interrupts. */
#include "cpu_kit.h"

unsigned queue_a(void* data, unsigned count);
unsigned queue_b(void* data, unsigned count);

volatile u32 timer_irqs;
void timer_handler(void);


/* A page of its own: a store into a page that code ran from takes the full path. */
static unsigned words[1024] __attribute__((aligned(4096)));

int main(void) {
    install_vector(timer_handler);
    IO32(I_STAT) = 0;
    timer2_irq_every(61);
    set_sr(0x40000401);
    mb_put(queue_a(words, 30001));
    mb_put(words[6] ^ words[10] ^ *(volatile unsigned*)0x1F800028u);
    mb_put(queue_b(words, 30001));
    mb_put(words[7]);
    mb_put(queue_a(words, 1));
    mb_put(queue_b(words, 1));
    set_sr(0x40000000);
    IO32(I_MASK) = 0;
    mb_put(timer_irqs);
    return 0;
}
