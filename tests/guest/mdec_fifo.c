/* A 15-bit decode fed by the CPU word by word, its output read word by word, the status read after
 * every step. Each macroblock: Cr, Cb and Y1 of one word each, Y2 of 30 words, Y3 and Y4 of 32; two
 * of them. Results: the words written when the status first changes and that status, the words
 * written when the input FIFO first reads full and that status; then, with no more written, the
 * words read at each change of the status's top half and that status (four changes: Y2 goes out,
 * Y3 goes out, the data-out request drops, the output is empty); the status once all is read. */
#include "guest_hold.h"
#include "mdec_guest.h"

#define WORDS 194u

static u32 stream[WORDS];

static void build(void) {
    static const u32 sizes[6] = {1, 1, 1, 30, 32, 32};
    u32 n = 0;
    for (u32 mb = 0; mb < 2; ++mb) {
        for (u32 b = 0; b < 6; ++b) {
            if (sizes[b] == 1) {
                stream[n++] = 0xFE000400u | (b * 8u);
                continue;
            }
            /* A DC value, ACs of 1, the end code: 2 * size halfwords. */
            u16* h = (u16*)&stream[n];
            h[0] = (u16)(0x0400u | (b * 8u));
            for (u32 k = 1; k < 2 * sizes[b] - 1; ++k) h[k] = 0x0001u;
            h[2 * sizes[b] - 1] = 0xFE00u;
            n += sizes[b];
        }
    }
}

static u32 status(void) { return IO32(MDEC_CTRL); }

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x88u;
    IO32(MDEC_CTRL) = 0x80000000u;
    load_tables();
    build();
    IO32(MDEC_CTRL) = 0x60000000u; /* both DMA requests on; the CPU feeds and reads */
    IO32(MDEC_DATA) = 0x38000000u | WORDS;
    u32 sent = 0;
    const u32 first = status() >> 16;
    while (sent < WORDS && (status() >> 16) == first) IO32(MDEC_DATA) = stream[sent++];
    mb_put(sent);
    mb_put(status());
    while (sent < WORDS && !(status() & 0x40000000u)) IO32(MDEC_DATA) = stream[sent++];
    mb_put(sent);
    mb_put(status());
    u32 read = 0;
    for (int change = 0; change < 4; ++change) {
        const u32 top = status() >> 16;
        while (read < 512 && (status() >> 16) == top) {
            (void)IO32(MDEC_DATA);
            ++read;
        }
        mb_put(read);
        mb_put(status());
    }
    while (read < 2 * 128) {
        while (sent < WORDS && !(status() & 0x40000000u)) IO32(MDEC_DATA) = stream[sent++];
        while (read < 2 * 128 && !(status() & 0x80000000u)) {
            (void)IO32(MDEC_DATA);
            ++read;
        }
    }
    mb_put(status());
    guest_hold();
    return 0;
}
