/* Two opaque flat triangles projected by the GTE every frame, far enough away (Z 2000 and 3000) for
 * the precise depth test: the far one is drawn last, over the near one, so a depth buffer keeps the
 * near one in front. The screen words go straight from the GTE into the packets (SWC2); the near
 * packet is sent by linked-list DMA, the far one word by word to GP0 (so the GPU never learns where
 * its words came from). The near triangle turns a little each frame. result[0] counts frames. */
#include "gte_guest.h"
#include "ws_list.h"

int main(void) {
    GTE_ENABLE();
    display_setup();
    display_on();
    for (int i = 0; i < 17; i++) mb_put(0);
    list_dma_setup();
    GTE_IDENTITY_VIEW();
    gte_screen(160, 120, 300);
    LIST[0] = (4u << 24) | LIST_END;
    LIST[1] = 0x2000C000u; /* near: green */
    LIST[5] = (4u << 24) | LIST_END;
    LIST[6] = 0x200000C0u; /* far: red, larger, drawn last */
    u32 far[6] = {GTE_XY(-1800, -1500), 3000, GTE_XY(1800, -1500), 3000, GTE_XY(0, 1500), 3000};
    for (int k = 0;; k++) {
        const int s = (k & 63) * 8;
        u32 near[6] = {GTE_XY(-600 + s, -500), 2000, GTE_XY(600, -500 + s), 2000, GTE_XY(0 - s, 600), 2000};
        gte_project_into(near, &LIST[0]);
        gte_project_into(far, &LIST[5]);
        fill(0x000000u, 0, 0, 320, 240);
        list_send();
        for (int w = 6; w < 10; w++) IO32(GP0) = LIST[w];
        MAILBOX->result[0]++;
        list_wait_vblank();
    }
}
