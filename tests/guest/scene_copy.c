/* VRAM-to-VRAM copies (GP0 80h) over an uploaded pattern: apart, overlapping in every direction,
 * with the mask bit set on the copied pixels, and with the mask checked over pixels that carry it;
 * then GP0 C0h reads of the results. */
#include "render_scene.h"

int main(void) {
    display_setup();
    upload_pattern(0, 0, 320, 240, 5);
    upload_pattern(400, 300, 64, 64, 6);
    copy_rect(400, 300, 160, 120, 64, 48);
    copy_rect(10, 10, 14, 12, 40, 30);
    copy_rect(100, 100, 96, 97, 40, 30);
    copy_rect(200, 150, 200, 160, 40, 30);
    IO32(GP0) = 0xE6000001u; /* set the mask bit on everything copied */
    copy_rect(0, 180, 200, 10, 32, 16);
    IO32(GP0) = 0xE6000002u; /* keep pixels whose mask bit is set */
    copy_rect(250, 0, 190, 5, 48, 24);
    IO32(GP0) = 0xE6000003u;
    copy_rect(60, 200, 205, 12, 24, 20);
    IO32(GP0) = 0xE6000000u;
    copy_rect(0, 0, 600, 300, 320, 200);
    read_rect(190, 5, 48, 30);
    read_rect(160, 120, 64, 48);
    read_rect(0, 0, 64, 64);
    read_rect(600, 300, 320, 8);
    scene_done();
    return 0;
}
