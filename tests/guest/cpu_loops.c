/* Runs the loops of cpu_loops.S over a small table, long enough to cross the service deadlines and
 * the dispatcher's turns many times, and once or twice each; the mailbox gets their sums. */
#include "guest.h"

unsigned loops_a(const void* data, unsigned count);
unsigned loops_b(const void* data, unsigned count);
unsigned loops_c(const void* data, unsigned count);
unsigned loops_d(const void* data, unsigned count);
unsigned loops_e(const void* data, unsigned count);
unsigned loops_f(const void* data, unsigned count);
unsigned loops_g(void* data, unsigned count);
unsigned loops_h(const void* data, unsigned count);

static unsigned char data[32] = {0x81, 0x02, 0xF3, 0x84, 5,  0x96, 7,  0x88, 9,  10, 0xAB,
                                 12,   13,   0x8E, 15,   16, 17, 0xF2, 0x93, 20, 21, 22};

int main(void) {
    mb_put(loops_a(data, 30000));
    mb_put(loops_b(data, 70001));
    mb_put(loops_c(data, 50003));
    mb_put(loops_d(data, 9000));
    mb_put(loops_e(data, 20000));
    mb_put(loops_a(data, 1));
    mb_put(loops_c(data, 2));
    mb_put(loops_e(data, 1));
    /* After the others: loops_g writes a pointer into the table. */
    mb_put(loops_f(data, 20000));
    mb_put(loops_g(data, 30000));
    mb_put(loops_f(data, 1));
    mb_put(loops_g(data, 1));
    mb_put(loops_h(data, 40001));
    mb_put(loops_h(data, 1));
    return 0;
}
