/* Interrupts whose handlers go on elsewhere than where the program was interrupted
   (irq_redirect.S): a software interrupt an MTC0 of CAUSE raises, and VBlank taken in a spin loop.
   Mailbox: the two landings' addresses, then whether each interrupt went on at its landing. */
#include "cpu_kit.h"

void vbl_redirect(void);
void sw_redirect(void);
u32 spin_until_vblank(void);
u32 raise_sw_interrupt(void);
void vblank_landing(void);
void sw_landing(void);

int main(void) {
    install_vector(sw_redirect);
    set_sr(0x101);
    const u32 raised = raise_sw_interrupt();
    set_sr(0);
    install_vector(vbl_redirect);
    IO32(I_STAT) = 0;
    IO32(I_MASK) = 1;
    set_sr(0x401);
    const u32 spins = spin_until_vblank();
    set_sr(0);
    IO32(I_MASK) = 0;
    mb_put((u32)vblank_landing); /* 0 */
    mb_put((u32)sw_landing);     /* 1 */
    mb_put(spins != 0);          /* 2: 1 */
    mb_put(raised);              /* 3: 1 */
    return 0;
}
