/* Where interrupts are taken: eight VBlank interrupts during a straight run of 64 instructions,
 * each handler run logging its EPC. Results: whether eight came, how many came in the middle of
 * the run (after its first instruction) and how many at its first instruction. */
#include "cpu_kit.h"
#include "guest_hold.h"

extern volatile u32 epc_count;
extern volatile u32 epc_log[16];
extern u32 spin_body[], spin_end[];
void epc_handler(void);
void spin(u32 count);

int main(void) {
    install_vector(epc_handler);
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 1;
    set_sr(0x401);
    spin(8);
    set_sr(0);
    IO32(I_MASK) = 0;
    const u32 head = (u32)spin_body, end = (u32)spin_end;
    u32 inside = 0, at_head = 0;
    for (int i = 0; i < 8; ++i) {
        const u32 epc = epc_log[i];
        if (epc > head && epc < end) ++inside;
        if (epc == head) ++at_head;
    }
    mb_put(epc_count >= 8); /* 0 */
    mb_put(inside);         /* 1 */
    mb_put(at_head);        /* 2 */
    guest_hold();
    return 0;
}
