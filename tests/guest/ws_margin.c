/* Two opaque flat triangles projected by the GTE every frame on a 320x240 NTSC display: a green one
 * in the middle and a magenta one wholly right of the 4:3 picture, at screen X 330..368 and Y
 * 80..160, which only a wide picture shows. The screen words go straight from the GTE into the
 * packets (SWC2), which linked-list DMA sends. result[0] counts frames. */
#include "gte_guest.h"
#include "ws_list.h"

#define XY(x, y) ((u32)((x) & 0xFFFF) | (u32)((y) & 0xFFFF) << 16)

static const u32 middle[6] = {XY(-60, -60), 300, XY(60, -60), 300, XY(0, 60), 300};
static const u32 margin[6] = {XY(255, -60), 300, XY(313, 0), 300, XY(255, 60), 300};

static void project_into(const u32 *v, volatile u32 *packet) {
    GTE_LOAD_VECTORS(v);
    COP2(0x00080030); /* RTPT */
    __asm__ volatile(
        "swc2 $12, 8(%0)\n\t"
        "swc2 $13, 12(%0)\n\t"
        "swc2 $14, 16(%0)\n\t"
        :
        : "r"(packet)
        : "memory");
}

int main(void) {
    GTE_ENABLE();
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    GTE_IDENTITY_VIEW();
    CTC2(160u << 16, 24); /* OFX */
    CTC2(120u << 16, 25); /* OFY */
    CTC2(200, 26);        /* H */
    LIST[0] = (4u << 24) | list_link(5);
    LIST[1] = 0x2000C000u; /* green */
    LIST[5] = (4u << 24) | LIST_END;
    LIST[6] = 0x20F800F8u; /* magenta */
    for (;;) {
        project_into(middle, &LIST[0]);
        project_into(margin, &LIST[5]);
        fill(0x000000u, 0, 0, 320, 240);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
