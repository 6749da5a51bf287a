/* Runs the loops of cpu_stores.S long enough to cross the service deadlines and the dispatcher's
 * turns many times, and once each; the mailbox gets their sums and a word of each table. */
#include "guest.h"

unsigned stores_a(void* data, unsigned count);
unsigned stores_b(void* data, unsigned count);
unsigned stores_c(void* data, unsigned count);
unsigned stores_d(void* data, unsigned count);
unsigned stores_e(void* data, unsigned count);
unsigned stores_f(void* data, unsigned count);
unsigned stores_g(void* data, unsigned count);
unsigned stores_h(void* data, unsigned count, volatile void* other, unsigned at);
extern unsigned stores_h_word;

static unsigned table[16] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
static unsigned kept[4] = {0xA5A5A5A5u, 0x5A5A5A5Au};
static unsigned apart[1024] __attribute__((aligned(4096)));

int main(void) {
    unsigned (*isolated)(void*, unsigned) = (unsigned (*)(void*, unsigned))((unsigned)stores_e | 0xA0000000u);
    mb_put(stores_a(table, 30001));
    mb_put(table[5]);
    mb_put(stores_b(table, 40000));
    mb_put(stores_c(table, 20000));
    mb_put(stores_d(table, 30001));
    mb_put(isolated(kept, 5000));
    mb_put(stores_f(table, 20000));
    mb_put(stores_g(apart, 30001));
    mb_put(stores_h(apart, 30001, &stores_h_word, 15000));
    mb_put(stores_h(apart, 30001, (volatile void*)0x1F801128u, 20000));
    mb_put(stores_a(table, 1));
    mb_put(stores_b(table, 4));
    mb_put(stores_c(table, 1));
    mb_put(stores_d(table, 1));
    mb_put(stores_f(table, 1));
    mb_put(stores_g(apart, 1));
    return 0;
}
