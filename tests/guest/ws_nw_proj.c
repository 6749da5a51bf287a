/* A textured triangle whose first vertex projects far left of the 11-bit screen range, redrawn
 * every frame on a 320x240 NTSC display: the GTE projects the three vertices (RTPT) and their
 * screen words are stored straight into the packet (SWC2), which linked-list DMA sends. The
 * first vertex lands at X -1173, saturated to -1024 in its word; the others at (226, 54) and
 * (226, 186). The texture is a 16x16 magenta block at VRAM 768,0. result[0] counts frames. */
#include "gte_guest.h"
#include "ws_list.h"

static const u32 vertices[6] = {
    (u32)(-2000 & 0xFFFF) | (u32)(-100 & 0xFFFF) << 16, 300, /* V0 = (-2000, -100, 300) */
    100u | (u32)(-100 & 0xFFFF) << 16, 300,                    /* V1 = (100, -100, 300) */
    100u | 100u << 16, 300,                                    /* V2 = (100, 100, 300) */
};

static void texture_upload(void) {
    IO32(GP0) = 0xA0000000u;
    IO32(GP0) = 768u;
    IO32(GP0) = (16u << 16) | 16u;
    for (int i = 0; i < 128; i++) IO32(GP0) = 0x7C1F7C1Fu;
}

int main(void) {
    GTE_ENABLE();
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    texture_upload();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 200);
    LIST[0] = (7u << 24) | LIST_END;
    LIST[1] = 0x25808080u;                    /* raw textured triangle */
    LIST[3] = 0;                              /* texel (0,0) */
    LIST[5] = (0x10Cu << 16) | 15u;           /* 15-bit page at X 768; texel (15,0) */
    LIST[7] = (15u << 8) | 15u;               /* texel (15,15) */
    for (;;) {
        GTE_LOAD_VECTORS(vertices);
        COP2(0x00080030); /* RTPT */
        __asm__ volatile(
            "swc2 $12, 8(%0)\n\t"
            "swc2 $13, 16(%0)\n\t"
            "swc2 $14, 24(%0)\n\t"
            :
            : "r"(LIST)
            : "memory");
        fill(0x000000u, 0, 0, 320, 240);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
