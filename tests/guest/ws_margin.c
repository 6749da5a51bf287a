/* Two opaque flat triangles projected by the GTE every frame on a 320x240 NTSC display: a green one
 * in the middle and a magenta one wholly right of the 4:3 picture, at screen X 330..368 and Y
 * 80..160, which only a wide picture shows. The screen words go straight from the GTE into the
 * packets (SWC2), which linked-list DMA sends. result[0] counts frames. */
#include "gte_guest.h"
#include "ws_list.h"

static const u32 middle[6] = {GTE_XY(-60, -60), 300, GTE_XY(60, -60), 300, GTE_XY(0, 60), 300};
static const u32 margin[6] = {GTE_XY(255, -60), 300, GTE_XY(313, 0), 300, GTE_XY(255, 60), 300};

int main(void) {
    GTE_ENABLE();
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 200);
    LIST[0] = (4u << 24) | list_link(5);
    LIST[1] = 0x2000C000u; /* green */
    LIST[5] = (4u << 24) | LIST_END;
    LIST[6] = 0x20F800F8u; /* magenta */
    for (;;) {
        gte_project_into(middle, &LIST[0]);
        gte_project_into(margin, &LIST[5]);
        fill(0x000000u, 0, 0, 320, 240);
        list_send();
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
