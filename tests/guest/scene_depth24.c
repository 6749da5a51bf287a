/* A 24-bit display (320x240 at VRAM 0,0, as movies use it): a 480x240 frame upload, which is a
 * movie frame, and a 24x240 slice beside it; then GP0 C0h reads of both. The display turns 24-bit
 * only after a few frames in 15-bit, as a game's movie starts. */
#include "render_scene.h"

int main(void) {
    display_setup();
    wait_vblanks(4);
    IO32(GP1) = 0x08000011u; /* 320x240, NTSC, 24-bit */
    upload_pattern(0, 0, 480, 240, 9);
    upload_pattern(480, 0, 24, 240, 10);
    read_rect(0, 100, 480, 2);
    read_rect(480, 0, 24, 8);
    scene_done();
    return 0;
}
