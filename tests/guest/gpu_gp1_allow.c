/* GP1(09h), "allow texture disable": only while it is set does GP0(E1h) bit 11, or bit 11 of a
 * textured polygon's page, reach GPUSTAT bit 15; taking it back keeps bit 15 until the next E1.
 * Unknown GP1 commands are ignored. GPUSTAT bit 25 follows the DMA direction. It prints what the
 * console prints. */
#include "console_log.h"
#include "guest_hold.h"

static u32 bit15(void) { return (IO32(GP1) >> 15) & 1; }

int main(void) {
    IO32(GP1) = 0;
    IO32(GP0) = 0xE1000800u;
    mb_put(bit15()); /* 0: not allowed */
    IO32(GP1) = 0x09000001u;
    IO32(GP0) = 0xE1000800u;
    mb_put(bit15()); /* 1 */
    IO32(GP1) = 0x09000000u;
    mb_put(bit15()); /* 1: kept */
    IO32(GP0) = 0xE1000800u;
    mb_put(bit15()); /* 0: the next E1 clears it */
    IO32(GP1) = 0x09000001u;
    IO32(GP0) = 0xE1000800u;
    IO32(GP0) = 0xE1000000u;
    mb_put(bit15()); /* 0: E1 without bit 11 */
    IO32(GP1) = 0x0B000001u;
    IO32(GP1) = 0x20000504u;
    IO32(GP1) = 0x3F000000u;
    mb_put(IO32(GP1) & 0x1FFF7FFFu); /* 0x14802000: the unknown commands changed nothing */

    /* A textured triangle (drawn out of the way) whose page word has bit 11 set. */
    IO32(GP1) = 0x09000001u;
    IO32(GP0) = 0x24808080u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00000000u;
    IO32(GP0) = 0x00000001u;
    IO32(GP0) = 0x08000000u;
    IO32(GP0) = 0x00010000u;
    IO32(GP0) = 0x00000000u;
    const u32 polygon = bit15();
    mb_put(polygon); /* 1 */
    IO32(GP1) = 0x09000000u;
    IO32(GP0) = 0xE1000000u;

    /* GPUSTAT bit 25 by DMA direction: 0 none, 1 FIFO not full, 2 bit 28, 3 bit 27. */
    u32 dma[4];
    for (u32 dir = 0; dir < 4; ++dir) {
        IO32(GP1) = 0x04000000u | dir;
        const u32 s = IO32(GP1);
        dma[dir] = ((s >> 25) & 1) | ((s >> 27) & 1) << 1 | ((s >> 28) & 1) << 2;
        mb_put(dma[dir]);
    }
    IO32(GP1) = 0x04000000u;

    const volatile u32* r = MAILBOX->result;
    log_dec("gpustat 15 after e1 bit 11 without gp1(09h)", r[0]);
    log_dec("gpustat 15 after e1 bit 11 with gp1(09h)", r[1]);
    log_dec("gpustat 15 after a polygon's page bit 11 with gp1(09h)", polygon);
    log_dec("gpustat 25 with dma direction 0", dma[0] & 1);
    log_dec("gpustat 25 with dma direction 1", dma[1] & 1);
    log_fact("gpustat 25 with dma direction 2 is bit 28", (dma[2] & 1) == (dma[2] >> 2));
    log_fact("gpustat 25 with dma direction 3 is bit 27", (dma[3] & 1) == ((dma[3] >> 1) & 1));
    guest_hold();
    return 0;
}
