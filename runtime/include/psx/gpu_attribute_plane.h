// Colour channels and texture coordinates across a triangle in the console's integer form: 20.12
// fixed point, set up at the leftmost vertex as value * 4096 + 2048 there, with x and y gradients
// divided out once and truncated toward zero. Every renderer reads a pixel's colour and texel from
// the same plane, so that pictures agree pixel for pixel.
#pragma once

#include <cstdint>

struct GpuAttributePlane {
    int64_t at_core;  // value at the core vertex, 20.12 with the half added
    int32_t dx, dy;   // per pixel
    int32_t core_x, core_y;
};

// The core vertex: the leftmost, the last of equal ones as the console picks it.
inline int gpu_plane_core(const int x[3]) {
    int c = x[1] <= x[0] ? 1 : 0;
    if (x[2] < x[c] || (x[2] == x[c] && c == 1)) c = 2;
    return c;
}

inline GpuAttributePlane gpu_attribute_plane(const int x[3], const int y[3], const int a[3]) {
    GpuAttributePlane p{};
    const int64_t area = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(y[1] - y[0]) * (x[2] - x[0]);
    if (area != 0) {
        const int64_t da1 = a[1] - a[0], da2 = a[2] - a[0];
        p.dx = int32_t(((int64_t(y[2] - y[0]) * da1 - int64_t(y[1] - y[0]) * da2) * 4096) / area);
        p.dy = int32_t(((int64_t(x[1] - x[0]) * da2 - int64_t(x[2] - x[0]) * da1) * 4096) / area);
    }
    const int c = gpu_plane_core(x);
    p.at_core = int64_t(a[c]) * 4096 + 2048;
    p.core_x = x[c];
    p.core_y = y[c];
    return p;
}

// The 20.12 value at pixel (x, y).
inline int64_t gpu_plane_value(const GpuAttributePlane& p, int x, int y) {
    return p.at_core + int64_t(p.dx) * (x - p.core_x) + int64_t(p.dy) * (y - p.core_y);
}

// The value at a (possibly fractional) position, in attribute units: what a linear interpolator
// reproduces between vertices that carry it.
inline double gpu_plane_at(const GpuAttributePlane& p, double x, double y) {
    return (double(p.at_core) + double(p.dx) * (x - p.core_x) + double(p.dy) * (y - p.core_y)) / 4096.0;
}

// An 8-bit colour channel from its 20.12 value, held within 0..255.
inline int gpu_plane_channel(int64_t value) {
    const int64_t c = value >> 12;
    return c < 0 ? 0 : (c > 255 ? 255 : int(c));
}

// A line's colour along its points: 8-bit channels in 20.12 from value * 4096 + 2048 at the
// first point, stepped by a truncated (end - start) * 4096 / steps per point.
struct GpuLineShade {
    int64_t first;
    int32_t step;
};

inline GpuLineShade gpu_line_shade(int a, int b, int steps) {
    return {int64_t(a) * 4096 + 2048, steps > 0 ? int32_t((int64_t(b - a) * 4096) / steps) : 0};
}

// A 15-bit colour's levels as a 24-bit 0x00BBGGRR colour (each 5-bit level times 8).
inline uint32_t gpu_colour24_of15(uint16_t c) {
    return uint32_t(c & 31) << 3 | uint32_t((c >> 5) & 31) << 11 | uint32_t((c >> 10) & 31) << 19;
}

// A line as the console steps it: from the vertex with the smaller x (the second one when
// dx <= 0), one point per step of the longer axis; across it x rounds halves down and y halves up.
struct GpuLineWalk {
    int x, y;       // the first point drawn
    int ax, ay;     // |dx| and |dy|
    int ydir;       // 1 or -1: the way y goes from the first point
    int steps;      // max(ax, ay); points 0..steps are drawn
    bool reversed;  // the walk begins at the second vertex, whose colour comes first
};

inline GpuLineWalk gpu_line_walk(int x0, int y0, int x1, int y1) {
    const int dx = x1 - x0, dy = y1 - y0;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int steps = ax > ay ? ax : ay;
    const bool reversed = steps > 0 && dx <= 0;
    const int d = reversed ? -dy : dy;
    return {reversed ? x1 : x0, reversed ? y1 : y0, ax, ay, d >= 0 ? 1 : -1, steps, reversed};
}

// Point i (0..steps) of the walk.
inline void gpu_line_point(const GpuLineWalk& w, int i, int* x, int* y) {
    if (w.steps == 0) {
        *x = w.x;
        *y = w.y;
        return;
    }
    const int64_t k2 = int64_t(2) * w.steps;
    *x = w.x + int((w.steps - 1 + int64_t(2) * w.ax * i) / k2);
    *y = w.y + w.ydir * int((w.steps + int64_t(2) * w.ay * i) / k2);
}

// The walk's points gathered into runs along the longer axis: fn(first x, first y, last x,
// last y, first step) for each run, the points of a run sharing a row (x-major lines) or a column.
template <class Fn>
void gpu_line_runs(const GpuLineWalk& w, Fn fn) {
    const bool x_major = w.ax >= w.ay;
    int rx = 0, ry = 0, rk = 0, px = 0, py = 0;
    gpu_line_point(w, 0, &rx, &ry);
    px = rx, py = ry;
    for (int i = 1; i <= w.steps; i++) {
        int x, y;
        gpu_line_point(w, i, &x, &y);
        if (x_major ? y != py : x != px) {
            fn(rx, ry, px, py, rk);
            rx = x, ry = y, rk = i;
        }
        px = x, py = y;
    }
    fn(rx, ry, px, py, rk);
}

// A shaded line's channel at step k (fractional between steps), as a renderer's 0..1 vertex colour.
inline float gpu_line_unit(const GpuLineShade& shade, double k) {
    return float((double(shade.first) + double(shade.step) * k) / (4096.0 * 255.0));
}

// A shaded line's 24-bit colour 0x00BBGGRR at step k, each channel its 20.12 value's integer part.
inline uint32_t gpu_line_colour24(const GpuLineShade shade[3], int k) {
    uint32_t c24 = 0;
    for (int c = 0; c < 3; c++) c24 |= uint32_t((shade[c].first + int64_t(k) * shade[c].step) >> 12 & 255) << (8 * c);
    return c24;
}

// The walk's runs cut where the colour a renderer stores changes (its bits in `kept`), so that a
// raised picture gives each point's pixel that point's colour: fn(left, top, right, bottom, step)
// for each piece, a rectangle over native pixels left..right-1 and top..bottom-1 whose points all
// take the colour of step `step`.
template <class Fn>
void gpu_line_colour_runs(const GpuLineWalk& w, const GpuLineShade shade[3], uint32_t kept, Fn fn) {
    const bool x_major = w.ax >= w.ay;
    const int dir = x_major ? 1 : w.ydir;
    gpu_line_runs(w, [&](int ax, int ay, int bx, int by, int k0) {
        // Points k0..k1 of the run, each one pixel further along it.
        const int k1 = k0 + (x_major ? bx - ax : (by - ay) * dir);
        for (int ka = k0; ka <= k1;) {
            const uint32_t c24 = gpu_line_colour24(shade, ka) & kept;
            int kb = ka;
            while (kb < k1 && (gpu_line_colour24(shade, kb + 1) & kept) == c24) kb++;
            const int pa = x_major ? ax + (ka - k0) : ay + (ka - k0) * dir;
            const int pb = x_major ? ax + (kb - k0) : ay + (kb - k0) * dir;
            const int lo = pa < pb ? pa : pb, hi = (pa < pb ? pb : pa) + 1;
            if (x_major)
                fn(lo, ay, hi, ay + 1, ka);
            else
                fn(ax, lo, ax + 1, hi, ka);
            ka = kb + 1;
        }
    });
}
