/* Runs the loops of gte_runs.S long enough to cross the service deadlines and the dispatcher's
 * turns many times, with root counter 2's interrupt every 488 cycles landing all over their
 * passes, and once each; the mailbox gets their sums, words they stored and the interrupts. */
#include "cpu_kit.h"
#include "gte_guest.h"

unsigned runs_a(void* data, unsigned count);
unsigned runs_b(void* data, unsigned count);
unsigned runs_c(void* data, unsigned count);

volatile u32 timer_irqs;
void timer_handler(void);


static unsigned vectors[16] = {GTE_XY(-200, -100), 900, GTE_XY(150, -50), 1100, GTE_XY(20, 180), 1300};
static unsigned words[8] = {0x01020304u, 0x05060708u};
static unsigned point[4];

int main(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 300);
    CTC2(0x155, 29);
    MTC2(GTE_XY(10, 20), 0);
    MTC2(800, 1);
    install_vector(timer_handler);
    IO32(I_STAT) = 0;
    timer2_irq_every(61);
    set_sr(0x40000401);
    mb_put(runs_a(vectors, 20001));
    mb_put(vectors[6]);
    mb_put(runs_b(words, 30001));
    mb_put(words[4]);
    mb_put(runs_c(point, 30001));
    mb_put(runs_a(vectors, 1));
    mb_put(runs_b(words, 1));
    mb_put(runs_c(point, 1));
    set_sr(0x40000000);
    IO32(I_MASK) = 0;
    mb_put(timer_irqs);
    return 0;
}
