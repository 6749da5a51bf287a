/* The CPU's waits for the GTE in straight code: a command after a command, register moves and
 * reads while one is busy, LWC2 after an ALU step, a load and a store, and a loop of the frame
 * scenes' projection. Results: the cycles of each sequence on root counter 2, then a sum of the
 * GTE's outputs. */
#include "cycle_meter.h"
#include "gte_guest.h"

static u32 s_words[8] = {GTE_XY(-40, 30), 500, GTE_XY(60, -20), 700, GTE_XY(10, 90), 900, 0, 0};
static u32 s_sink;

#define TIMED(body)                       \
    do {                                  \
        const u32 before_ = meter_read(); \
        body;                             \
        mb_put(meter_read() - before_);   \
    } while (0)

int main(void) {
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    meter_start();
    u32* w = s_words;
    /* RTPT, then NCLIP and AVSZ3 at once: each waits for the one before. */
    TIMED(__asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tlwc2 $2, 8(%0)\n\tlwc2 $3, 12(%0)\n\t"
                           "lwc2 $4, 16(%0)\n\tlwc2 $5, 20(%0)\n\tnop\n\t"
                           "cop2 0x0280030\n\tcop2 0x1400006\n\tcop2 0x158002D\n\tnop" ::"r"(w)));
    /* Moves into the GTE and a control read while RTPS runs. */
    TIMED(__asm__ volatile("cop2 0x0180001\n\tmtc2 %0, $9\n\tctc2 %0, $13\n\tcfc2 $8, $31\n\tnop" ::"r"(w[1])
                           : "$8"));
    /* Data reads while RTPT runs, the first at once, the others after ALU steps; read into $0 too. */
    TIMED(__asm__ volatile("cop2 0x0280030\n\tmfc2 $0, $12\n\tmfc2 $8, $13\n\taddu $9, $8, $8\n\t"
                           "addu $9, $9, $8\n\tmfc2 $9, $14\n\tnop\n\tsw $9, 0(%0)" ::"r"(&s_sink)
                           : "$8", "$9", "memory"));
    /* LWC2 after an ALU step, after a load, after a store and while RTPS runs. */
    TIMED(__asm__ volatile("addu $8, $0, $0\n\tlwc2 $0, 0(%0)\n\tlw $8, 4(%0)\n\tlwc2 $1, 4(%0)\n\t"
                           "sw $8, 24(%0)\n\tlwc2 $2, 8(%0)\n\tcop2 0x0180001\n\tlwc2 $3, 12(%0)\n\tnop" ::"r"(w)
                           : "$8", "memory"));
    /* The frame scenes' projection, a loop of it. */
    TIMED(for (u32 i = 0; i < 16; ++i) {
        __asm__ volatile("lwc2 $0, 0(%0)\n\tlwc2 $1, 4(%0)\n\tlwc2 $2, 8(%0)\n\tlwc2 $3, 12(%0)\n\t"
                         "lwc2 $4, 16(%0)\n\tlwc2 $5, 20(%0)\n\tnop\n\tnop\n\tcop2 0x0280030\n\tnop\n\tnop\n\t"
                         "cop2 0x1400006\n\tmfc2 $8, $24\n\tnop\n\tnop\n\tcop2 0x158002D\n\tmfc2 $8, $7\n\t"
                         "mfc2 $9, $12\n\taddu $8, $8, $9\n\tsw $8, 28(%0)" ::"r"(w)
                         : "$8", "$9", "memory");
        w[0] += 0x10001u;
    });
    mb_put(MFC2(7) + MFC2(12) + MFC2(13) + MFC2(14) + MFC2(24) + CFC2(31) + s_sink + w[6] + w[7]);
    return 0;
}
