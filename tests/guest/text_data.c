/* A title that keeps a variable among its code, as games do: every frame it writes the frame number
 * into a word of its own text, so each capture of the code finds another value in the code's pages.
 * The first half of its frames runs one piece of work, the second half another, so that a later
 * capture finds more of the same code. The mailbox gets the two pieces' sums and the last frame. */
#include "klibc.h"

#ifndef FRAMES
#define FRAMES 2400u
#endif

/* The word lies between the functions of the text section. */
__asm__(".text\n.globl g_frame_in_text\n.align 2\ng_frame_in_text: .word 0\n");
extern volatile u32 g_frame_in_text;

static volatile u32 s_vcount;
static int on_vblank(void) {
    if (IO32(I_STAT) & IO32(I_MASK) & 1u) s_vcount++;
    return 0;
}
static struct INT_RP s_elem = {0, 0, on_vblank, 0};

__attribute__((noinline)) static u32 first_work(u32 seed) {
    u32 x = seed | 1u;
    for (u32 i = 0; i < 2000u; ++i) x = x * 1103515245u + 12345u + (x >> 7);
    return x;
}

__attribute__((noinline)) static u32 second_work(u32 seed) {
    u32 x = seed ^ 0x5A5A5A5Au;
    for (u32 i = 0; i < 2000u; ++i) x = (x << 3 | x >> 29) ^ (i * 2654435761u);
    return x;
}

int main(void) {
    EnterCriticalSection();
    SysEnqIntRP(0, &s_elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1u;
    ExitCriticalSection();
    u32 first = 0, second = 0;
    for (u32 frame = 0; frame < FRAMES; ++frame) {
        const u32 seen = s_vcount;
        while (s_vcount == seen) {
        }
        if (frame < FRAMES / 2u)
            first += first_work(frame);
        else
            second += second_work(frame);
        g_frame_in_text = frame;
    }
    mb_put(first);
    mb_put(second);
    mb_put(g_frame_in_text);
    return 0;
}
