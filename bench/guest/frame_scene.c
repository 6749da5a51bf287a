/* Whole-frame scenes that draw a lot, one per build (SCENE): every frame the program draws into the
 * back buffer, waits for VBlank by polling I_STAT, as games do, and shows that buffer. Its GPU words
 * go out as games send them, in a linked list walked by DMA channel 2, so that a GPU whose command
 * FIFO holds 16 words (the reference timing profile's) takes them as fast as it can. It runs for
 * for FRAMES frames (for ever when 0), then returns; result[0] counts frames (scenes 5 and 6:
 * result[1] the VBlank waits that timed out, [2] and [3] the first words of the pads' buffers).
 *   SCENE 1, mesh:    a 20x15 grid of quads (600 textured, gouraud-shaded triangles) in perspective,
 *                     every vertex projected by the GTE (RTPT), culled by NCLIP and given an OT depth
 *                     by AVSZ3; the camera drifts every frame.
 *   SCENE 2, sprites: 1,500 textured 16x16 sprites from a 4-bit CLUT texture, half of them
 *                     semi-transparent, moving every frame.
 *   SCENE 3, sound:   all 24 SPU voices looping at different pitches, retuned every frame and keyed
 *                     on again every 30 frames, over 200 sprites.
 *   SCENE 4, mixed:   750 of the sprites, each followed by an untextured flat triangle over it, half
 *                     of both semi-transparent (additive), so that textured and untextured
 *                     primitives alternate.
 *   SCENE 5, room:    the inside of a box turning about its vertical axis, each wall a 6x6 grid of
 *                     quads (432 textured triangles), every vertex through the GTE (RTPT), culled by
 *                     NCLIP, lit by NCCS from the wall's normal and sorted by AVSZ3 into an ordering
 *                     table that DMA channel 6 clears; shaped as a program on the console's
 *                     libraries is: its VBlank counter is bumped by a handler in the kernel's
 *                     interrupt chain (SysEnqIntRP), the kernel reads both pads (InitPAD/StartPAD)
 *                     and the program looks at them every frame, and it waits for the next VBlank by
 *                     polling that counter in RAM with a time-out count, as the libraries' VSync does.
 *   SCENE 6, dense:   the same room with 25x20 quads a wall: 6,000 triangles a frame through the GTE.
 * Scenes 5 and 6 are linked with the kernel's call stubs (klibc.S). */
#include "display.h"
#include "gte_guest.h"
#include "spu_guest.h"
#if SCENE >= 5
#include "klibc.h"
#endif

#ifndef SCENE
#define SCENE 1
#endif
#ifndef FRAMES
#define FRAMES 0u
#endif

#define TEX_X 640u
#define CLUT_Y 480u
#define TPAGE (TEX_X / 64u)
#define CLUT_ID ((CLUT_Y << 6) | 0u)

/* The frame's GPU words as a DMA linked list: nodes of at most 15 words, each node's header the
 * count and the next node's address. */
#define LIST_WORDS 8192u
#define NODE_WORDS 15u
#define DPCR_REG 0x1F8010F0u
#define MADR2 0x1F8010A0u
#define BCR2 0x1F8010A4u
#define CHCR2 0x1F8010A8u
static u32 s_list[LIST_WORDS];
static u32 s_used, s_node;

static void gp0(u32 w) {
    if (s_used == 0 || (s_list[s_node] >> 24) == NODE_WORDS) {
        if (s_used) s_list[s_node] = (s_list[s_node] & 0xFF000000u) | ((u32)&s_list[s_used] & 0x00FFFFFFu);
        s_node = s_used++;
        s_list[s_node] = 0x00FFFFFFu;
    }
    s_list[s_node] += 1u << 24;
    s_list[s_used++] = w;
}

#if SCENE == 1
/* A polygon's words stay in one node, as in a game's ordering table: a GPU that holds a part of a
 * polygon in its FIFO does not ask the DMA for more, so a polygon split between two nodes would wait
 * for ever under the reference profile. The next word opens a node of its own. */
static void gp0_packet(u32 words) {
    if (s_used != 0 && (s_list[s_node] >> 24) + words > NODE_WORDS) {
        s_list[s_node] = (s_list[s_node] & 0xFF000000u) | ((u32)&s_list[s_used] & 0x00FFFFFFu);
        s_node = s_used++;
        s_list[s_node] = 0x00FFFFFFu;
    }
}
#endif

static void gp0_send(void) {
    if (!s_used) return;
    IO32(GP1) = 0x04000002u; /* DMA: CPU to GP0 */
    IO32(MADR2) = (u32)s_list & 0x00FFFFFFu;
    IO32(BCR2) = 0;
    IO32(CHCR2) = 0x01000401u; /* linked list, from RAM, start */
    while (IO32(CHCR2) & 0x01000000u) {
    }
    s_used = 0;
}

#if SCENE >= 5
/* The VBlank counter, bumped only by the handler the kernel's interrupt chain calls. */
static volatile u32 s_vcount;
static int on_vblank(void) {
    if (IO32(I_STAT) & IO32(I_MASK) & 1u) s_vcount++;
    return 0;
}
static struct INT_RP s_vblank_elem = {0, 0, on_vblank, 0};
static u8 s_pad1[34], s_pad2[34];

static void kernel_setup(void) {
    EnterCriticalSection();
    InitPAD(s_pad1, 34, s_pad2, 34);
    StartPAD();
    SysEnqIntRP(0, &s_vblank_elem);
    IO32(I_STAT) = 0;
    IO32(I_MASK) |= 1u;
    ExitCriticalSection();
}

/* Until the counter passes the VBlank of the last wait; the time-out count the libraries keep
 * against a lost interrupt. result[1] counts time-outs. */
static u32 s_vwait_last;
static void wait_vblank(void) {
    const u32 target = s_vwait_last + 1u;
    u32 timeout = 0x00100000u;
    while ((int)(s_vcount - target) < 0) {
        if (--timeout == 0) {
            MAILBOX->result[1]++;
            break;
        }
    }
    s_vwait_last = s_vcount;
}
#else
static void wait_vblank(void) {
    IO32(I_STAT) = ~1u;
    while (!(IO32(I_STAT) & 1u)) {
    }
}
#endif

/* A 64x64 4-bit texture of diagonal stripes, and its 16 colours. */
static void upload_texture(void) {
    gp0(0xA0000000u);
    gp0((0u << 16) | TEX_X);
    gp0((64u << 16) | 16u);
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; x += 8) {
            u32 w = 0;
            for (u32 i = 0; i < 8; ++i) w |= ((x + i + y) >> 2 & 15u) << (4 * i);
            gp0(w);
        }
    gp0(0xA0000000u);
    gp0(CLUT_Y << 16);
    gp0((1u << 16) | 16u);
    for (u32 i = 0; i < 16; i += 2) {
        const u32 a = i == 0 ? 0u : 0x8000u | (i << 1) | ((31u - 2 * i) << 10);
        const u32 b = 0x8000u | ((i + 1) << 1) | ((i + 1) << 6) | ((30u - 2 * i) << 10);
        gp0(a | b << 16);
    }
}

static void begin_buffer(u32 back) {
    gp0(0xE3000000u | (back << 10));
    gp0(0xE4000000u | ((back + 239u) << 10) | 319u);
    gp0(0xE5000000u | (back << 11));
    gp0(0x02201008u);
    gp0(back << 16);
    gp0((240u << 16) | 320u);
}

#if SCENE == 2 || SCENE == 3
static void sprites(u32 count, u32 frame) {
    gp0(0xE1000000u | TPAGE | (1u << 5) | (1u << 9));
    u32 r = 777u;
    for (u32 i = 0; i < count; ++i) {
        r = r * 1103515245u + 12345u;
        const u32 x = ((r >> 8) + frame * (1u + (i & 3u))) % 336u;
        const u32 y = ((r >> 20) + frame) % 256u;
        gp0(((i & 1u) ? 0x7E000000u : 0x7C000000u) | 0x808080u);
        gp0(((y - 8u) & 0xFFFFu) << 16 | ((x - 8u) & 0xFFFFu));
        gp0(CLUT_ID << 16 | ((i * 16u) & 0x30u) << 8 | ((i * 16u) & 0x30u));
    }
}
#endif

#if SCENE == 4
static u32 xy(u32 x, u32 y) { return (y & 0xFFFFu) << 16 | (x & 0xFFFFu); }

static void mixed(u32 count, u32 frame) {
    gp0(0xE1000000u | TPAGE | (1u << 5) | (1u << 9));
    u32 r = 777u;
    for (u32 i = 0; i < count; ++i) {
        r = r * 1103515245u + 12345u;
        const u32 x = ((r >> 8) + frame * (1u + (i & 3u))) % 336u;
        const u32 y = ((r >> 20) + frame) % 256u;
        gp0(((i & 1u) ? 0x7E000000u : 0x7C000000u) | 0x808080u);
        gp0(xy(x - 8u, y - 8u));
        gp0(CLUT_ID << 16 | ((i * 16u) & 0x30u) << 8 | ((i * 16u) & 0x30u));
        gp0(((i & 2u) ? 0x22000000u : 0x20000000u) | (0x30u + (i & 0x7Fu)) << 8 | 0x200040u);
        gp0(xy(x - 6u, y - 6u));
        gp0(xy(x + 6u, y - 2u));
        gp0(xy(x - 2u, y + 6u));
    }
}
#endif

#if SCENE == 1
#define GRID_W 20
#define GRID_H 15
static u32 s_vertex[(GRID_H + 1)][(GRID_W + 1)][2];

static void mesh(u32 frame) {
    const int cam = (int)(frame % 64u) * 4;
    CTC2((u32)(-cam), 5);
    CTC2((u32)(-200 + (int)(frame % 32u)), 6);
    gp0(0xE1000000u | TPAGE | (1u << 9));
    for (int j = 0; j <= GRID_H; ++j)
        for (int i = 0; i <= GRID_W; ++i) {
            s_vertex[j][i][0] = GTE_XY(-400 + 40 * i, 60);
            s_vertex[j][i][1] = (u32)(300 + 60 * j);
        }
    for (int j = 0; j < GRID_H; ++j)
        for (int i = 0; i < GRID_W; ++i)
            for (int half = 0; half < 2; ++half) {
                u32 v[6];
                const int ax = half ? i + 1 : i, ay = j;
                const int bx = half ? i + 1 : i + 1, by = half ? j + 1 : j;
                const int cx = i, cy = j + 1;
                v[0] = s_vertex[ay][ax][0];
                v[1] = s_vertex[ay][ax][1];
                v[2] = s_vertex[by][bx][0];
                v[3] = s_vertex[by][bx][1];
                v[4] = s_vertex[cy][cx][0];
                v[5] = s_vertex[cy][cx][1];
                GTE_LOAD_VECTORS(v);
                COP2(0x00080030); /* RTPT */
                COP2(0x01400006); /* NCLIP */
                (void)MFC2(24);
                COP2(0x0158002D); /* AVSZ3 */
                const u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
                const u32 shade = 0x40u + (u32)(j * 8);
                gp0_packet(9);
                gp0(0x34000000u | shade << 16 | 0x8080u);
                gp0(a);
                gp0(CLUT_ID << 16 | 0x0000u);
                gp0(0x00808080u + (u32)(i * 4));
                gp0(b);
                gp0((TPAGE | (1u << 9)) << 16 | 0x003Fu);
                gp0(0x00FF8040u);
                gp0(c);
                gp0(0x3F00u);
            }
}
#endif

#if SCENE == 3
static void sound_setup(void) {
    SPU_CTRL = 0xC000u;
    SPU_MAIN_L = 0x3FFFu;
    SPU_MAIN_R = 0x3FFFu;
    u8 block[32];
    for (u32 i = 0; i < 16; ++i) block[i] = kToneBlock[i];
    for (u32 i = 0; i < 16; ++i) block[16 + i] = kToneBlock[i];
    block[1] = 0x04; /* loop start */
    block[17] = 0x03; /* loop end + repeat */
    spu_upload(0x1000u, block, 32);
    for (u32 v = 0; v < 24; ++v) {
        SPU_VOICE(v, 0x0) = 0x0800u;
        SPU_VOICE(v, 0x2) = 0x0800u;
        SPU_VOICE(v, 0x4) = (u16)(0x0400u + 0x40u * v);
        SPU_VOICE(v, 0x6) = 0x1000u / 8u;
        SPU_VOICE(v, 0x8) = 0x00FFu;
        SPU_VOICE(v, 0xA) = 0x0000u;
    }
}

static void sound(u32 frame) {
    for (u32 v = 0; v < 24; ++v) SPU_VOICE(v, 0x4) = (u16)(0x0300u + 0x40u * v + (frame & 63u) * 8u);
    if (frame % 30u == 0) {
        SPU_KON_LO = 0xFFFFu;
        IO16(0x1F801D8Au) = 0x00FFu;
    }
}
#endif

#if SCENE >= 5
#if SCENE == 5
#define WALL_U 6
#define WALL_V 6
#else
#define WALL_U 25
#define WALL_V 20
#endif
#define ROOM 1000
#define OT_LEN 256u
#define MADR6 0x1F8010E0u
#define BCR6 0x1F8010E4u
#define CHCR6 0x1F8010E8u
static u32 s_ot[OT_LEN];
static u32 s_pkt[6 * WALL_U * WALL_V * 2 * 8];

/* The walls: a corner, the two edges that span it, and the inward normal. */
struct wall {
    short o[3], u[3], v[3], n[3];
};
static const struct wall kWalls[6] = {
    {{-ROOM, -ROOM, ROOM}, {2 * ROOM, 0, 0}, {0, 2 * ROOM, 0}, {0, 0, -4096}},
    {{ROOM, -ROOM, -ROOM}, {-2 * ROOM, 0, 0}, {0, 2 * ROOM, 0}, {0, 0, 4096}},
    {{-ROOM, -ROOM, -ROOM}, {0, 0, 2 * ROOM}, {0, 2 * ROOM, 0}, {4096, 0, 0}},
    {{ROOM, -ROOM, ROOM}, {0, 0, -2 * ROOM}, {0, 2 * ROOM, 0}, {-4096, 0, 0}},
    {{-ROOM, ROOM, -ROOM}, {0, 0, 2 * ROOM}, {2 * ROOM, 0, 0}, {0, -4096, 0}},
    {{-ROOM, -ROOM, -ROOM}, {2 * ROOM, 0, 0}, {0, 0, 2 * ROOM}, {0, 4096, 0}},
};

/* The walls' vertices, worked out once as a model's are: (x | y << 16, z) each. */
static u32 s_room_vertex[6][WALL_V + 1][WALL_U + 1][2];

static void room_model(void) {
    for (int w = 0; w < 6; ++w)
        for (int j = 0; j <= WALL_V; ++j)
            for (int i = 0; i <= WALL_U; ++i) {
                const struct wall* wl = &kWalls[w];
                const int x = wl->o[0] + wl->u[0] * i / WALL_U + wl->v[0] * j / WALL_V;
                const int y = wl->o[1] + wl->u[1] * i / WALL_U + wl->v[1] * j / WALL_V;
                const int z = wl->o[2] + wl->u[2] * i / WALL_U + wl->v[2] * j / WALL_V;
                s_room_vertex[w][j][i][0] = GTE_XY(x, y);
                s_room_vertex[w][j][i][1] = (u32)(z & 0xFFFF);
            }
}

static void wall_point(int w, int i, int j, u32* out) {
    out[0] = s_room_vertex[w][j][i][0];
    out[1] = s_room_vertex[w][j][i][1];
}

/* The turn as a rotation kept by the "magic circle" recurrence: no table and no drift in size. */
static int s_cos = 4096, s_sin = 0;

static void room(void) {
    s_cos -= (s_sin * 43) >> 12;
    s_sin += (s_cos * 43) >> 12;
    CTC2((u32)(s_cos & 0xFFFF), 0);
    CTC2((u32)(s_sin & 0xFFFF), 1);
    CTC2(4096u, 2);
    CTC2((u32)(-s_sin & 0xFFFF), 3);
    CTC2((u32)s_cos, 4);
    /* The ordering table cleared backwards by DMA (channel 6, on in DPCR), as the libraries'
     * ClearOTagR does. */
    IO32(MADR6) = (u32)&s_ot[OT_LEN - 1u] & 0x00FFFFFFu;
    IO32(BCR6) = OT_LEN;
    IO32(CHCR6) = 0x11000002u;
    while (IO32(CHCR6) & 0x01000000u) {
    }
    u32* p = s_pkt;
    for (int w = 0; w < 6; ++w) {
        const struct wall* wl = &kWalls[w];
        for (int j = 0; j < WALL_V; ++j)
            for (int i = 0; i < WALL_U; ++i)
                for (int half = 0; half < 2; ++half) {
                    u32 v[6];
                    wall_point(w, i, j, &v[0]);
                    if (half) {
                        wall_point(w, i + 1, j + 1, &v[2]);
                        wall_point(w, i + 1, j, &v[4]);
                    } else {
                        wall_point(w, i, j + 1, &v[2]);
                        wall_point(w, i + 1, j + 1, &v[4]);
                    }
                    GTE_LOAD_VECTORS(v);
                    COP2(0x00080030); /* RTPT */
                    const u32 z1 = MFC2(17), z2 = MFC2(18), z3 = MFC2(19);
                    if (z1 < 64u || z2 < 64u || z3 < 64u) continue; /* behind or at the eye */
                    COP2(0x01400006); /* NCLIP */
                    if ((int)MFC2(24) >= 0) continue;
                    COP2(0x0158002D); /* AVSZ3 */
                    u32 z = MFC2(7) >> 3;
                    if (z >= OT_LEN) z = OT_LEN - 1u;
                    const u32 a = MFC2(12), b = MFC2(13), c = MFC2(14);
                    MTC2((u32)(wl->n[0] & 0xFFFF) | (u32)(wl->n[1] & 0xFFFF) << 16, 0);
                    MTC2((u32)(wl->n[2] & 0xFFFF), 1);
                    COP2(0x0108041B); /* NCCS */
                    const u32 rgb = MFC2(22) & 0x00FFFFFFu;
                    const u32 tu = (u32)(i * 8) & 0x38u, tv = (u32)(j * 8) & 0x38u;
                    p[0] = 7u << 24 | (s_ot[z] & 0x00FFFFFFu);
                    s_ot[z] = (s_ot[z] & 0xFF000000u) | ((u32)p & 0x00FFFFFFu);
                    p[1] = 0x24000000u | rgb;
                    p[2] = a;
                    p[3] = CLUT_ID << 16 | tv << 8 | tu;
                    p[4] = b;
                    p[5] = (TPAGE | (1u << 9)) << 16 | tv << 8 | (tu + 7u);
                    p[6] = c;
                    p[7] = (tv + 7u) << 8 | (tu + 7u);
                    p += 8;
                }
    }
    IO32(GP1) = 0x04000002u;
    IO32(MADR2) = (u32)&s_ot[OT_LEN - 1u] & 0x00FFFFFFu;
    IO32(BCR2) = 0;
    IO32(CHCR2) = 0x01000401u;
    while (IO32(CHCR2) & 0x01000000u) {
    }
}

static void room_light(void) {
    /* One light from above and in front; white; a dim blue ambient. */
    CTC2((u32)(0x0800 & 0xFFFF) | (u32)(-0x0C00 & 0xFFFF) << 16, 8);
    CTC2((u32)(0x0800 & 0xFFFF), 9);
    CTC2(0, 10);
    CTC2(0, 11);
    CTC2(0, 12);
    CTC2(0x200, 13);
    CTC2(0x200, 14);
    CTC2(0x500, 15);
    CTC2(0x1000u, 16);
    CTC2(0x1000u << 16, 17);
    CTC2(0, 18);
    CTC2(0x1000u, 19);
    CTC2(0, 20);
    MTC2(0x34C0C0C0u, 6); /* RGBC */
}
#endif

int main(void) {
    IO32(I_MASK) = 0;
    IO32(DPCR_REG) |= 0x800u; /* channel 2 on */
    GTE_ENABLE();
    display_setup();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 300);
    CTC2(0x155, 29);      /* ZSF3 */
    upload_texture();
    gp0_send();
#if SCENE == 3
    sound_setup();
#endif
#if SCENE >= 5
    IO32(DPCR_REG) |= 0x08000000u; /* channel 6 on */
    room_light();
    room_model();
    kernel_setup();
#endif
    display_on();
    mb_put(0);
#if SCENE >= 5
    for (u32 i = 1; i < 4; ++i) mb_put(0); /* time-outs, both pads */
#endif
    u32 front = 0;
    for (u32 frame = 0; FRAMES == 0u || frame < FRAMES; ++frame) {
        const u32 back = front ? 0u : 240u;
        begin_buffer(back);
#if SCENE == 1
        mesh(frame);
#elif SCENE == 2
        sprites(1500u, frame);
#elif SCENE == 3
        sound(frame);
        sprites(200u, frame);
#elif SCENE >= 5
        gp0_send();
        room();
        MAILBOX->result[2] = s_pad1[0] | s_pad1[1] << 8 | s_pad1[2] << 16 | (u32)s_pad1[3] << 24;
        MAILBOX->result[3] = s_pad2[0] | s_pad2[1] << 8 | s_pad2[2] << 16 | (u32)s_pad2[3] << 24;
#else
        mixed(750u, frame);
#endif
        gp0_send();
        wait_vblank();
        IO32(GP1) = 0x05000000u | (back << 10);
        front = back;
        MAILBOX->result[0]++;
    }
    return 0;
}
