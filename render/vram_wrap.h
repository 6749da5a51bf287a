// VRAM rectangles that run past the right or bottom edge wrap to the other side.
#pragma once

// Splits the w x h rectangle at (x AND 1023, y AND 511), w limited to 1024 and h to 512, into up to
// four inclusive rectangles {x0, y0, x1, y1}: the part at (x, y), the part wrapped to x 0, the part
// wrapped to y 0, the part wrapped to both. Returns how many (0 when w or h is not above 0).
int vram_wrap_split(int x, int y, int w, int h, int out[4][4]);
