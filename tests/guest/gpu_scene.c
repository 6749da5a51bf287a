/* Draws one GPU scene the way a game does: VRAM uploads and GP1 words by CPU stores, every other
 * GP0 command as a packet in a DMA ordering table walked by channel 2 in linked-list mode. Then
 * reads the whole VRAM back with GP0 C0h and GPUREAD and reports an FNV-1a hash of the words,
 * with a few sample words, in the mailbox. SCENE_PASSES draws the scene that many times over. */
#include "guest.h"

#ifndef SCENE_PASSES
#define SCENE_PASSES 1
#endif

extern const u32 scene_stream[];
extern const u32 scene_stream_words;

#define DPCR 0x1F8010F0u

#define OT_LEN 256
#define POOL_WORDS 16384

static u32 ot[OT_LEN];
static u32 pool[POOL_WORDS];
static u32 pool_used;
static u32 packets;

static void ot_clear(void) {
    ot[0] = 0x00FFFFFFu;
    for (int i = 1; i < OT_LEN; i++) ot[i] = (u32)&ot[i - 1] & 0x00FFFFFFu;
    pool_used = 0;
    packets = 0;
}

static void wait_ready(void) {
    while (!(IO32(GP1) & (1u << 26))) {
    }
}

/* Walks the table: the nodes hang off slots OT_LEN-1 downwards, one packet per slot, so the
 * packets reach the GPU in the order they were added. */
static void ot_flush(void) {
    if (packets == 0) return;
    IO32(GP1) = 0x04000002u; /* DMA direction: CPU to GP0 */
    IO32(DPCR) = IO32(DPCR) | 0x800u;
    IO32(D2_MADR) = (u32)&ot[OT_LEN - 1] & 0x00FFFFFFu;
    IO32(D2_BCR) = 0;
    IO32(D2_CHCR) = 0x01000401u;
    while (IO32(D2_CHCR) & 0x01000000u) {
    }
    IO32(GP1) = 0x04000000u;
    ot_clear();
}

static void ot_add(const u32* words, u32 n) {
    if (packets == OT_LEN - 1 || pool_used + n + 1 > POOL_WORDS) ot_flush();
    u32* node = &pool[pool_used];
    u32 slot = OT_LEN - 1 - packets;
    node[0] = (n << 24) | (ot[slot] & 0x00FFFFFFu);
    for (u32 i = 0; i < n; i++) node[1 + i] = words[i];
    ot[slot] = (ot[slot] & 0xFF000000u) | ((u32)node & 0x00FFFFFFu);
    pool_used += n + 1;
    packets++;
}

static void draw_scene(void) {
    for (u32 i = 0; i < scene_stream_words;) {
        u32 kind = scene_stream[i] >> 24, n = scene_stream[i] & 0xFFFFFFu;
        const u32* words = &scene_stream[i + 1];
        if (kind == 2) {
            ot_add(words, n);
        } else {
            ot_flush();
            wait_ready();
            for (u32 k = 0; k < n; k++) IO32(kind == 1 ? GP1 : GP0) = words[k];
        }
        i += n + 1;
    }
    ot_flush();
}

int main(void) {
    ot_clear();
    for (u32 pass = 0; pass < SCENE_PASSES; pass++) draw_scene();

    wait_ready();
    IO32(GP0) = 0xC0000000u;
    IO32(GP0) = 0;
    IO32(GP0) = (512u << 16) | 1024u;
    while (!(IO32(GP1) & (1u << 27))) {
    }
    u32 hash = 0x811C9DC5u;
    for (u32 k = 0; k < 1024u * 512u / 2u; k++) {
        u32 w = IO32(0x1F801810u);
        hash = (hash ^ w) * 16777619u;
        if ((k & 0xFFFFu) == 0x1234u) mb_put(w);
    }
    mb_put(hash);
    return 0;
}
