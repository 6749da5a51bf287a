/* A scene for render passes. Every frame the program calls rp_frame (after the "RPHK" marker, where
 * a test plugin hooks in and re-runs a span) and then draws: a background and a moving box in
 * 320x240 at VRAM 0,0, advancing a random-number state in RAM and the scratchpad. Each frame's
 * checksum of that state goes into a ring; after FRAMES frames the program stops changing anything.
 * Mailbox (fixed slots): 0-1 the draw span's start and end, 2-3 a span that never ends, 4-5 a span
 * that reads the CD-ROM's status register, 6-7 a span that fills 16x16 at VRAM 640,0, 8 frames
 * drawn, 9 the random state, 10-25 the checksum ring, 26 DONE once FRAMES frames were drawn.
 * A white triangle at the centre is projected by the GTE (H 1000, depth 1000), so a render view
 * offset moves it pixel for pixel. */
#include "display.h"
#include "gte_guest.h"

#define FRAMES 60u
#define DONE 0xD0D0D0D0u
#define SCRATCH ((volatile u32 *)0x1F800000u)

static volatile u32 s_rng = 12345u;

static inline void wait_vblank(void) {
    while (!(IO32(I_STAT) & 1u)) {
    }
    IO32(I_STAT) = ~1u;
}

void rp_draw(void) {
    const u32 frame = MAILBOX->result[8];
    s_rng = s_rng * 1103515245u + 12345u;
    SCRATCH[0] = s_rng ^ frame;
    fill(0x200000u + (frame & 0x3Fu), 0, 0, 320, 240);
    fill(0x00FFFFu, (frame * 4u) % 288u, 100, 32, 32);
    const u32 v[6] = {GTE_XY(-20, -60), 1000, GTE_XY(20, -60), 1000, GTE_XY(0, -20), 1000};
    GTE_LOAD_VECTORS(v);
    COP2(0x00080030); /* RTPT */
    const u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
    IO32(GP0) = 0x20FFFFFFu;
    IO32(GP0) = a;
    IO32(GP0) = b;
    IO32(GP0) = c;
}

void rp_loop(void) {
    for (;;) {
        SCRATCH[1]++;
    }
}

void rp_cd_read(void) { SCRATCH[2] = IO8(0x1F801800u); }

void rp_fill_outside(void) { fill(0xFF00FFu, 640, 0, 16, 16); }

/* start: jal into the routine; end: the instruction the call returns to. */
#define SPAN(name, fn)                                                                            \
    __asm__(".section .text." #name ",\"ax\",@progbits\n.set push\n.set noreorder\n.align 2\n" \
            ".globl " #name "_start\n" #name "_start:\njal " #fn "\nnop\n"                     \
            ".globl " #name "_end\n" #name "_end:\njr $ra\nnop\n.set pop\n.previous\n")
SPAN(span_draw, rp_draw);
SPAN(span_loop, rp_loop);
SPAN(span_cd, rp_cd_read);
SPAN(span_fill, rp_fill_outside);
extern char span_draw_start[], span_draw_end[], span_loop_start[], span_loop_end[];
extern char span_cd_start[], span_cd_end[], span_fill_start[], span_fill_end[];

__asm__(".section .text.rp_frame,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n.align 2\n"
        ".word 0x4B485052\n"
        ".globl rp_frame\nrp_frame:\n"
        "jr $ra\nmove $v0, $a0\n"
        ".set pop\n.previous\n");
u32 rp_frame(u32 frame);

int main(void) {
    const u32 spans[8] = {(u32)span_draw_start, (u32)span_draw_end, (u32)span_loop_start, (u32)span_loop_end,
                          (u32)span_cd_start,   (u32)span_cd_end,   (u32)span_fill_start, (u32)span_fill_end};
    for (u32 i = 0; i < 27; i++) mb_put(i < 8 ? spans[i] : 0);
    GTE_ENABLE();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    display_setup();
    display_on();
    for (u32 frame = 0; frame < FRAMES; frame++) {
        wait_vblank();
        rp_frame(frame);
        rp_draw();
        MAILBOX->result[8] = frame + 1;
        MAILBOX->result[9] = s_rng;
        MAILBOX->result[10 + (frame & 15u)] = s_rng ^ SCRATCH[0] ^ (frame << 16);
    }
    MAILBOX->result[26] = DONE;
    for (;;) {
        wait_vblank();
    }
    return 0;
}
