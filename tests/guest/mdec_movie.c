/* A 24-bit movie shown the way a game shows one, over and over: a 320x240 24-bit display whose
 * VRAM starts grey (every byte 0x42); then, for 8 frames, one MDEC macroblock per frame (24-bit,
 * every pixel AE 91 87) uploaded over the top 120 lines; then 24 frames without the MDEC, the top
 * lines grey again. result[0] counts VBlanks, result[1] movie frames.
 * With MOVIE_TABLE the program plays one movie the way a game with a movie table does: the byte at
 * MOVIE_ID names the movie, the halfword table at MOVIE_TOTALS holds each movie's frame total, and
 * the movie ends once that many frames were shown; result[2] is then the frames shown (else 0), and
 * result[3] counts the movie frames on which port 1's pad had START (alone) pressed.
 * With MOVIE_THEN_PLAY the program plays one movie of PLAY_MOVIE_FRAMES frames, then turns the
 * display to 15 bits and counts frames of play for good; result[2] is the frame the movie ended. */
#include "mdec_guest.h"
#ifdef MOVIE_TABLE
#include "sio_guest.h"
#endif

#define MOVIE_FRAMES 8u
#define GAP_FRAMES 24u
#define MOVIE_ID ((volatile u8*)0x80180100u)
#define MOVIE_TOTALS ((volatile u16*)0x80180000u)
#define TABLE_MOVIE 2u
#define TABLE_TOTAL 120u
#define PLAY_MOVIE_FRAMES 120u

/* Lines [0, lines) of the 24-bit picture (480 halfwords a line), each line words[0..3) 80 times. */
static void upload(u32 lines, const u32* words) {
    IO32(GP0) = 0x01000000u; /* clear the texture cache */
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 0;
    IO32(GP0) = (lines << 16) | 480u;
    const u32 a = words[0], b = words[1], c = words[2];
    for (u32 n = 80u * lines; n != 0; --n) {
        IO32(GP0) = a;
        IO32(GP0) = b;
        IO32(GP0) = c;
    }
}

int main(void) {
    static const u32 kGrey[3] = {0x42424242u, 0x42424242u, 0x42424242u};
    IO32(MDEC_CTRL) = 0x80000000u;
    IO32(MDEC_CTRL) = 0x60000000u;
    IO32(DPCR) |= 0x88u;
    load_tables();

    IO32(GP1) = 0x00000000u; /* reset */
    IO32(GP1) = 0x08000011u; /* 320x240, NTSC, 24-bit */
    IO32(GP1) = 0x05000000u; /* display starts at VRAM 0,0 */
    IO32(GP1) = 0x06C60260u; /* horizontal range 608..3168 */
    IO32(GP1) = 0x07040010u; /* vertical range 16..256 */
    upload(240, kGrey);
    IO32(GP1) = 0x03000000u; /* display on */
    mb_put(0);
    mb_put(0);
#ifdef MOVIE_THEN_PLAY
    mb_put(0);
    for (u32 frame = 0;; ++frame) {
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
        MAILBOX->result[0]++;
        if (frame < PLAY_MOVIE_FRAMES) {
            decode(0x30000006u, 192);
            upload(120, out_buf);
            MAILBOX->result[1]++;
        } else if (frame == PLAY_MOVIE_FRAMES) {
            IO32(GP1) = 0x08000001u; /* 320x240, NTSC, 15-bit */
            MAILBOX->result[2] = frame;
        }
    }
#endif
#ifdef MOVIE_TABLE
    mb_put(0);
    mb_put(0);
    IO16(JOY_MODE) = 0x0D;
    IO16(JOY_BAUD) = 0x88;
    *MOVIE_ID = TABLE_MOVIE;
    for (u32 i = 0; i < 4; ++i) MOVIE_TOTALS[i] = 0;
    MOVIE_TOTALS[TABLE_MOVIE] = TABLE_TOTAL;
    for (;;) {
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
        MAILBOX->result[0]++;
        if (MAILBOX->result[2] != 0) continue;
        if (MAILBOX->result[1] < MOVIE_TOTALS[*MOVIE_ID]) {
            decode(0x30000006u, 192);
            upload(120, out_buf);
            MAILBOX->result[1]++;
            if (pad_poll_word(0) == 0xFFF7u) MAILBOX->result[3]++;
        } else {
            upload(120, kGrey);
            MAILBOX->result[2] = MAILBOX->result[1];
        }
    }
#endif
    for (u32 frame = 0;; ++frame) {
        while (!(IO32(I_STAT) & 1u)) {
        }
        IO32(I_STAT) = ~1u;
        MAILBOX->result[0]++;
        const u32 at = frame % (MOVIE_FRAMES + GAP_FRAMES);
        if (at < MOVIE_FRAMES) {
            decode(0x30000006u, 192);
            upload(120, out_buf);
            MAILBOX->result[1]++;
        } else if (at == MOVIE_FRAMES) {
            upload(120, kGrey);
        }
    }
}
