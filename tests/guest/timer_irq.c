/* Root counter 2 at system clock / 8 with a target and its interrupt, counted by our own handler. */
#include "cpu_kit.h"

volatile u32 timer_irqs;
void timer_handler(void);


int main(void) {
    install_vector(timer_handler);
    IO32(I_STAT) = 0;
    timer2_irq_every(1000); /* 8,000 cycles a period */
    set_sr(0x401);
    while (timer_irqs < 5) {
    }
    set_sr(0);
    const u32 count_after = IO32(T2_COUNT) & 0xFFFF;
    IO32(I_MASK) = 0;
    mb_put(timer_irqs);               /* 5 */
    mb_put(count_after < 1000 ? 1 : 0);
    mb_put(IO32(T2_MODE) & 0x800);    /* target reached since the last read: bit 11 */
    return 0;
}
