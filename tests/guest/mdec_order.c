/* The order a CPU reads a 15-bit macroblock from the MDEC data register: four luma blocks with
 * different DC values, read word by word. Results: words 0, 4, 31, 32, 64, 96 of the 128. It
 * prints what the console prints. */
#include "console_log.h"
#include "guest_hold.h"
#include "mdec_guest.h"

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR) = IO32(DPCR) | 0x88u;
    IO32(MDEC_CTRL) = 0x80000000u;
    IO32(MDEC_CTRL) = 0x40000000u; /* DMA in only: the CPU reads the output */
    load_tables();
    static const u32 blocks[7] = {0x38000006u, 0xFE000000u, 0xFE000000u, 0xFE000020u,
                                  0xFE000060u, 0xFE0000A0u, 0xFE0000E0u};
    send(blocks, 7);
    u32 words[128];
    for (int i = 0; i < 128; ++i) words[i] = IO32(MDEC_DATA);
    mb_put(words[0]);
    mb_put(words[4]);
    mb_put(words[31]);
    mb_put(words[32]);
    mb_put(words[64]);
    mb_put(words[96]);
    log_fact("word 4 is Y1 as word 0", words[4] == words[0]);
    log_fact("word 31 is Y1 as word 0", words[31] == words[0]);
    log_fact("word 32 begins Y2", words[32] != words[0]);
    log_fact("word 64 begins Y3", words[64] != words[32]);
    log_fact("word 96 begins Y4", words[96] != words[64]);
    guest_hold();
    return 0;
}
