/* A 15-bit decode of four macroblocks (256 words, 64 each) written by the CPU with both DMA
 * requests enabled, the output left unread. Results: 0 the status after the command and 32 words
 * (the console: 0x3E0100DF, Y1 decoded and waiting, Y2 coming in), 1 the words written (command
 * included) when the input FIFO first reads full (bit 30: 65, Y2 held and Y3 ended), 2 the status
 * once the first macroblock's 128 words are read, 3 the status when all input and output are
 * done. */
#include "guest_hold.h"
#include "mdec_guest.h"

#define MB_HALFWORDS 128u

static u16 stream[4 * MB_HALFWORDS];

/* Blocks of 21, 21, 21, 21, 22 and 22 halfwords: a DC value, ACs of 1, the end code. */
static void build(void) {
    static const u32 sizes[6] = {21, 21, 21, 21, 22, 22};
    u32 n = 0;
    for (u32 mb = 0; mb < 4; ++mb) {
        for (u32 b = 0; b < 6; ++b) {
            stream[n++] = (u16)(0x0400u | ((mb * 6 + b) * 8u));
            for (u32 k = 0; k < sizes[b] - 2; ++k) stream[n++] = 0x0001u;
            stream[n++] = 0xFE00u;
        }
    }
}

static u32 word(u32 i) { return stream[2 * i] | ((u32)stream[2 * i + 1] << 16); }

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x88u;
    IO32(MDEC_CTRL) = 0x80000000u;
    load_tables();
    build();
    IO32(MDEC_CTRL) = 0x60000000u; /* both DMA requests on; the CPU feeds and reads */
    IO32(MDEC_DATA) = 0x38000000u | 256u;
    u32 sent = 0;
    while (sent < 32) IO32(MDEC_DATA) = word(sent++);
    mb_put(IO32(MDEC_CTRL));
    u32 full_at = 0;
    while (sent < 256 && !full_at) {
        IO32(MDEC_DATA) = word(sent++);
        if (IO32(MDEC_CTRL) & 0x40000000u) full_at = sent + 1;
    }
    mb_put(full_at);
    for (u32 i = 0; i < 128; ++i) (void)IO32(MDEC_DATA);
    mb_put(IO32(MDEC_CTRL));
    /* The rest as the FIFOs allow: a word the full input FIFO is given is lost. */
    for (u32 read = 128; read < 4 * 128;) {
        while (sent < 256 && !(IO32(MDEC_CTRL) & 0x40000000u)) IO32(MDEC_DATA) = word(sent++);
        while (read < 4 * 128 && !(IO32(MDEC_CTRL) & 0x80000000u)) {
            (void)IO32(MDEC_DATA);
            ++read;
        }
    }
    mb_put(IO32(MDEC_CTRL));
    guest_hold();
    return 0;
}
