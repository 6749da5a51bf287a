/* A grid of 8x8 GTE-projected vertices (RTPT, H 1000, depth 1000) drawn as flat triangles in one
 * drawing area, a checkerboard of two colours by model column and row. The camera moves +10 view
 * units in x every game frame (the grid slides 10 pixels left); two display buffers, VRAM 0,0 and
 * 0,240, are drawn alternately and flipped every 2 VBlanks. Columns leaving the screen on the left
 * come back on the right as new model columns, so the run can go on for ever. With
 * FG_GRID_SHORT_AFTER set, the display becomes 320x224 at that game frame. With FG_GRID_PASS_HOOK
 * set, every game frame first calls grid_hook(back, cam) (after the "RPHK" marker, where a test
 * plugin hooks in) and result[1] and result[2] hold a span that draws the grid: a0 the buffer's
 * row, a1 the camera x.
 * While the byte STILL holds non-zero (a debug-server client writes it) the program draws and flips
 * nothing, only waits for VBlanks, so that what the GPU holds can be compared at leisure.
 * result[0] counts game frames. */
#include "display.h"
#include "gte_guest.h"

#define STEP_X 40
#define STEP_Y 25
#define DEPTH 1000
#define STILL (*(volatile u8*)0x80090010u)

static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}

static int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

static void triangle(u32 colour, int x0, int y0, int x1, int y1, int x2, int y2) {
    u32 v[6];
    v[0] = GTE_XY(x0, y0);
    v[1] = DEPTH;
    v[2] = GTE_XY(x1, y1);
    v[3] = DEPTH;
    v[4] = GTE_XY(x2, y2);
    v[5] = DEPTH;
    GTE_LOAD_VECTORS(v);
    COP2(0x00080030); /* RTPT */
    const u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
    IO32(GP0) = 0x20000000u | colour;
    IO32(GP0) = a;
    IO32(GP0) = b;
    IO32(GP0) = c;
}

/* Draws the grid for camera x = cam into the buffer at VRAM row back. */
__attribute__((noinline)) void grid_draw(u32 back, int cam) {
    IO32(GP0) = 0xE3000000u | (back << 10);
    IO32(GP0) = 0xE4000000u | ((back + 239u) << 10) | 319u;
    IO32(GP0) = 0xE5000000u | (back << 11);
    fill(0x101010u, 0, back, 320, 240);
    CTC2((u32)(-cam), 5); /* TRX: the camera at x = cam */
    const int c0 = floor_div(cam - 120, STEP_X);
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 7; ++i) {
            const int x0 = STEP_X * (c0 + i), x1 = x0 + STEP_X;
            const int y0 = -88 + STEP_Y * j, y1 = y0 + STEP_Y;
            const u32 colour = ((c0 + i + j) & 1) ? 0xC02020u : 0x20E0E0u;
            triangle(colour, x0, y0, x1, y0, x0, y1);
            triangle(colour, x1, y0, x1, y1, x0, y1);
        }
    }
}

#ifdef FG_GRID_PASS_HOOK
__asm__(".section .text.grid_span,\"ax\",@progbits\n.set push\n.set noreorder\n.align 2\n"
        ".globl grid_span_start\ngrid_span_start:\njal grid_draw\nnop\n"
        ".globl grid_span_end\ngrid_span_end:\njr $ra\nnop\n.set pop\n.previous\n");
__asm__(".section .text.grid_hook,\"ax\",@progbits\n.set push\n.set noreorder\n.align 2\n"
        ".word 0x4B485052\n.globl grid_hook\ngrid_hook:\njr $ra\nnop\n.set pop\n.previous\n");
extern char grid_span_start[], grid_span_end[];
void grid_hook(u32 back, int cam);
#endif

int main(void) {
    GTE_ENABLE();
    display_setup();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 1000);
    fill(0x101010u, 0, 0, 320, 480);
    display_on();
    mb_put(0);
#ifdef FG_GRID_PASS_HOOK
    mb_put((u32)grid_span_start);
    mb_put((u32)grid_span_end);
#endif
    u32 front = 0;
    for (int frame = 0;; ++frame) {
        while (STILL) wait_vblank();
        const u32 back = front ? 0u : 240u;
        const int cam = 10 * frame;
#ifdef FG_GRID_PASS_HOOK
        grid_hook(back, cam);
#endif
        grid_draw(back, cam);
        wait_vblank();
        wait_vblank();
#ifdef FG_GRID_SHORT_AFTER
        if (frame == FG_GRID_SHORT_AFTER) IO32(GP1) = 0x0703C010u; /* vertical range 16..240: 224 lines */
#endif
        IO32(GP1) = 0x05000000u | (back << 10);
        front = back;
        MAILBOX->result[0]++;
    }
}
