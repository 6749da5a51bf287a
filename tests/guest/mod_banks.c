/* A target for texture banks: a black 320x240 picture, then the one-entry ordering table links the
 * packet whose header address the host's hook on bank_point (after the "HOOK" marker) returns,
 * and GPU DMA sends it. Mailbox: 0 is the header address once the list was sent. */
#include "display.h"
#include "guest.h"

__asm__(".section .text.hooked,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n.align 2\n"
        ".word 0x4B4F4F48\n"
        ".globl bank_point\nbank_point:\n"
        "jr $ra\nmove $v0, $zero\n"
        ".set pop\n.previous\n");

u32 bank_point(void);

#define DPCR 0x1F8010F0u
#define DMA2_MADR 0x1F8010A0u
#define DMA2_BCR 0x1F8010A4u
#define DMA2_CHCR 0x1F8010A8u

static u32 ot[1];

int main(void) {
    display_setup();
    fill(0, 0, 0, 320, 240);
    display_on();
    const u32 header = bank_point();
    ot[0] = header & 0x00FFFFFFu;
    IO32(GP1) = 0x04000002u;
    IO32(DPCR) |= 0x800u;
    IO32(DMA2_MADR) = (u32)ot & 0x00FFFFFFu;
    IO32(DMA2_BCR) = 0;
    IO32(DMA2_CHCR) = 0x01000401u;
    while (IO32(DMA2_CHCR) & 0x01000000u) {
    }
    mb_put(header);
    for (;;) {
    }
    return 0;
}
