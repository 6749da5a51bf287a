/* GP1(09h), "allow texture disable": only while it is set does GP0(E1h) bit 11 reach GPUSTAT bit 15;
 * taking it back keeps bit 15 until the next E1. Unknown GP1 commands are ignored. */
#include "guest.h"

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
    return 0;
}
