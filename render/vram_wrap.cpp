/*
 * Cuts a rectangle at column 1024 and row 512 by measuring what fits before each edge: x 1000 with
 * w 50 gives 24 columns from 1000 and 26 from 0.
 */
#include "render/vram_wrap.h"

#include <algorithm>

int vram_wrap_split(int x, int y, int w, int h, int out[4][4]) {
    if (w <= 0 || h <= 0) return 0;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), w2 = w - w1;
    const int h1 = std::min(h, 512 - y), h2 = h - h1;
    int n = 0;
    auto put = [&](int x0, int y0, int x1, int y1) {
        out[n][0] = x0;
        out[n][1] = y0;
        out[n][2] = x1;
        out[n][3] = y1;
        n++;
    };
    put(x, y, x + w1 - 1, y + h1 - 1);
    if (w2 > 0) put(0, y, w2 - 1, y + h1 - 1);
    if (h2 > 0) put(x, 0, x + w1 - 1, h2 - 1);
    if (w2 > 0 && h2 > 0) put(0, 0, w2 - 1, h2 - 1);
    return n;
}
