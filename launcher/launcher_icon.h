// Desktop icons for a game: any RGBA picture fitted into a centred square, written as an icon file
// of four sizes (16, 32, 48, 256) or as a PNG, and the 16 x 16 save icon of the game read from a
// PS1 memory-card image. Pictures are 8-bit RGBA, rows top first.
#pragma once

#include <cstdint>

// Fills out (size x size) with src scaled to fit and centred, transparent around it; nearest
// picks pixels, otherwise area averaging (reduction) or bilinear sampling (enlargement).
void launcher_icon_square(const uint8_t* src, int w, int h, int size, int nearest, uint8_t* out);
// 1 when the icon file was written (through path + ".part").
int launcher_icon_write_ico(const char* path, const uint8_t* src, int w, int h, int nearest);
// 1 when the size x size PNG (size 1..1024) was written (through path + ".part").
int launcher_icon_write_png(const char* path, const uint8_t* src, int w, int h, int size, int nearest);
// 1 and the 16 x 16 icon of the first save whose product code matches a serial (letters and
// digits compared, case ignored); out_slot (optional) gets its directory slot 1..15.
int launcher_icon_from_memcard(const char* card_path, const char** serials, int count, uint8_t out[1024],
                               int* out_slot);
