/* CPU-bound: table-driven CRC-32 (reflected, polynomial EDB88320h) over a 64 KiB buffer, 200
 * passes (PASSES, shorter for profiles). The mailbox gets the CRC-32 of the copies one after the
 * other. */
#include "guest.h"

#define BUF_BYTES 65536u
#ifndef PASSES
#define PASSES 200u
#endif

static u8 buf[BUF_BYTES];
static u32 table[256];

int main(void) {
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    for (u32 i = 0; i < BUF_BYTES; i++) buf[i] = (u8)(i * 7u + (i >> 8));
    u32 crc = 0xFFFFFFFFu;
    for (u32 pass = 0; pass < PASSES; pass++)
        for (u32 i = 0; i < BUF_BYTES; i++) crc = table[(crc ^ buf[i]) & 0xFFu] ^ (crc >> 8);
    mb_put(~crc);
    return 0;
}
