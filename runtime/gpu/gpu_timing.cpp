// Drawing-time model: estimated cost of the command in gp0_cmd_buf, in half-cycles of credit.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/source_gpu_runtime.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
int cmd_x(uint32_t w) { return gpu_sign11(w); }
int cmd_y(uint32_t w) { return gpu_sign11(w >> 16); }
int wrap11(int v) { return ((v + 1024) & 2047) - 1024; }

bool row_skipped(int y) {
    GpuState& gpu = gpu_state();
    if (!gpu.vertical_interlace || !gpu.vres || gpu.draw_to_display || gpu.interlace_field < 0) return false;
    return (y & 1) == gpu.interlace_field;
}

int counted_rows(int y0, int y1) {
    if (y1 < y0) return 0;
    const int rows = y1 - y0 + 1;
    if (!row_skipped(y0) && !row_skipped(y0 + 1)) return rows;
    // Every other row is skipped: those of the field's parity.
    const int first_kept = row_skipped(y0) ? 1 : 0;
    return (rows - first_kept + 1) / 2;
}

int fill_cost() {
    GpuState& gpu = gpu_state();
    const uint32_t w1 = gpu.gp0_cmd_buf[1], w2 = gpu.gp0_cmd_buf[2];
    const int y = static_cast<int>((w1 >> 16) & 0x1FF);
    const int h = static_cast<int>((w2 >> 16) & 0x1FF);
    const int w = static_cast<int>(w2 & 0x3FF);
    if (h == 0) return 48;
    // The console spends about three quarters of a cycle more on each row.
    if (gpu.console_timing) return counted_rows(y, y + h - 1) * (21 + 4 * ((w + 15) >> 4)) / 2 + 48;
    return counted_rows(y, y + h - 1) * (9 + 2 * ((w + 15) >> 4)) + 48;
}

int copy_cost() {
    GpuState& gpu = gpu_state();
    const uint32_t w3 = gpu.gp0_cmd_buf[3];
    const int W = static_cast<int>(((w3 & 0xFFFF) - 1) & 0x3FF) + 1;
    const int H = static_cast<int>(((w3 >> 16) - 1) & 0x1FF) + 1;
    // The console copies a pixel in about 1.25 cycles (before the engine's common 8 %).
    if (gpu.console_timing) return 5 * W * H / 2 + 2;
    return 2 * W * H + 2;
}

int line_cost(uint32_t op) {
    GpuState& gpu = gpu_state();
    const uint32_t a = gpu.gp0_cmd_buf[1];
    const uint32_t b = (op & 0x10) ? gpu.gp0_cmd_buf[3] : gpu.gp0_cmd_buf[2];
    const int dx = std::abs(cmd_x(b) - cmd_x(a)), dy = std::abs(cmd_y(b) - cmd_y(a));
    if (dx > 1023 || dy > 511) return 18;
    return 2 * std::max(dx, dy) + 18;
}

int rect_cost(uint32_t op) {
    GpuState& gpu = gpu_state();
    int width, height;
    switch ((op >> 3) & 3) {
        case 1: width = height = 1; break;
        case 2: width = height = 8; break;
        case 3: width = height = 16; break;
        default: {
            const uint32_t sz = (op & 4) ? gpu.gp0_cmd_buf[3] : gpu.gp0_cmd_buf[2];
            width = static_cast<int>(sz & 0x3FF);
            height = static_cast<int>((sz >> 16) & 0x1FF);
        }
    }
    const int x = cmd_x(gpu.gp0_cmd_buf[1]) + gpu.draw_offset_x;
    const int y = cmd_y(gpu.gp0_cmd_buf[1]) + gpu.draw_offset_y;
    const int x0 = std::max(gpu.draw_area_left, x), x1 = std::min(gpu.draw_area_right, x + width - 1);
    const int y0 = std::max(gpu.draw_area_top, y), y1 = std::min(gpu.draw_area_bottom, y + height - 1);
    if (x0 > x1 || y0 > y1) return 18;
    int row = x1 - x0 + 1;
    // The console's textured rectangle takes about twice the flat one's time, semi-transparent or not.
    const bool textured_console = gpu.console_timing && (op & 4);
    if (((op & 2) && !textured_console) || gpu.check_mask_bit) row += ((x1 >> 1) - (x0 >> 1)) + 1;
    if (textured_console) row += x1 - x0 + 1;
    return counted_rows(y0, y1) * row + 18;
}

struct Pt {
    int x, y;
};

// Past this many rows, a triangle's linear row costs are summed per edge rather than row by row.
constexpr int kRowsSummedWhole = 4;

// What every row of a triangle asks the same: the drawing area and the row cost's kind.
// direct: textured from a 15-bit page, whose texels the console fetches 2.6 times as slowly.
struct TriangleRows {
    int left, right;
    bool console_timing, rich, semi_or_mask, direct;
};

// Where one edge crosses successive rows: x = ceil(n / d) kept as n = x * d - r, 0 <= r < d, so that
// a row's step adds a quotient and carries the remainder instead of dividing again.
struct EdgeStep {
    int x = 0, r = 0, d = 0, qs = 0, rs = 0;

    static int32_t floor_div(int32_t n, int32_t d) { return n / d - (n % d < 0 ? 1 : 0); }
    // The edge at n / den, moving by step / den a row; den > 0.
    void seed(int32_t n, int32_t step, int32_t den) {
        d = den;
        x = floor_div(n, d) + (n % d != 0 ? 1 : 0);
        r = x * d - n;
        qs = floor_div(step, d);
        rs = step - qs * d;
    }
    int next() {
        const int here = x;
        x += qs;
        r -= rs;
        if (r < 0) {
            r += d;
            x++;
        }
        return here;
    }
};

// An edge walked by dir from the first row asked for, set up again only when a walk skips rows,
// which outside the area cost no edge.
struct EdgeWalk {
    Pt p, q;
    int dir;
    int at = INT32_MIN;  // the row the step holds
    EdgeStep e{};

    int x_at(int y) {
        if (at != y) {
            // In the 1023 x 511 box triangle_cost admits, |n| stays far below 2^31.
            int32_t n = p.x * (q.y - p.y) + (y - p.y) * (q.x - p.x);
            int32_t step = dir * (q.x - p.x);
            int32_t d = q.y - p.y;
            if (d < 0) {
                d = -d;
                n = -n;
                step = -step;
            }
            e.seed(n, step, d);
        }
        at = y + dir;
        return e.next();
    }
};

// An edge going down one row at a time from row y, with the edge's rows q.y - p.y > 0.
struct EdgeRun : EdgeStep {
    EdgeRun(Pt p, Pt q, int y) { seed(p.x * (q.y - p.y) + (y - p.y) * (q.x - p.x), q.x - p.x, q.y - p.y); }
};

// Sum of floor((a * i + b) / m) over 0 <= i < n, with m > 0: Euclid's reduction of the lattice
// points under a line, a few divisions however many rows it spans.
int64_t floor_sum(int64_t n, int64_t m, int64_t a, int64_t b) {
    int64_t sum = 0;
    if (a < 0 || a >= m) {
        const int64_t q = a / m - (a % m < 0 ? 1 : 0);
        sum += n * (n - 1) / 2 * q;
        a -= q * m;
    }
    if (b < 0 || b >= m) {
        const int64_t q = b / m - (b % m < 0 ? 1 : 0);
        sum += n * q;
        b -= q * m;
    }
    for (;;) {
        if (a >= m) {
            sum += n * (n - 1) / 2 * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const int64_t top = a * n + b;
        if (top < m) return sum;
        n = top / m;
        b = top % m;
        std::swap(m, a);
    }
}

// An edge's x on the rows from y on, x_k = ceil((n + k * s) / d) on the k-th (d > 0): as EdgeRun
// steps it, summed over a run of rows at once.
struct EdgeRows {
    int64_t n, s, d;

    EdgeRows(Pt p, Pt q, int y) : n(p.x * (q.y - p.y) + (y - p.y) * (q.x - p.x)), s(q.x - p.x), d(q.y - p.y) {}
    // x over the rows k0 <= k < k0 + count.
    int64_t sum(int64_t k0, int64_t count) const { return count > 0 ? -floor_sum(count, d, -s, -(n + k0 * s)) : 0; }
    // How many of the first rows k < rows have x < c: x_k < c exactly when k * s <= (c - 1) * d - n.
    int64_t below(int64_t c, int64_t rows) const {
        const int64_t t = (c - 1) * d - n;
        if (s == 0) return t >= 0 ? rows : 0;
        if (s > 0) return std::clamp<int64_t>((t >= 0 ? t / s : -((-t + s - 1) / s)) + 1, 0, rows);
        const int64_t u = -s, v = -t;  // k * u >= v
        return rows - std::clamp<int64_t>(v >= 0 ? (v + u - 1) / u : -(-v / u), 0, rows);
    }
    // x held to lo..hi (lo <= hi) over the first rows: the edge leaves each bound at most once.
    int64_t clamped_sum(int64_t rows, int lo, int hi) const {
        const int64_t low = below(lo, rows), high = rows - below(int64_t{hi} + 1, rows);
        const int64_t start = s >= 0 ? low : high, end = rows - (s >= 0 ? high : low);
        return lo * low + hi * high + sum(start, end - start);
    }
};

// The rows y..end between edges a and b, each costing cost(x on a, x on b) unless skipped.
template <class Cost>
int sum_rows(int y, int end, EdgeRun& a, EdgeRun& b, int skipped, Cost cost) {
    int sum = 0;
    for (; y <= end; ++y) {
        const int x0 = a.next(), x1 = b.next();
        if ((y & 1) != skipped) sum += cost(x0, x1);
    }
    return sum;
}

// An edge's x on four rows at once, offset by kLaneBias: ceil(n / d) is the truncated float quotient
// of n + (kLaneBias + 1) * d - 1. Clear of the 11-bit wrap (|n| <= 1024 d, 0 < d <= 511) that
// numerator is positive and below 2^24, and the quotient below 2^12 lies at least 1 / d from any
// integer it is not, far beyond a float's rounding there, so the truncation is exact.
constexpr int kLaneBias = 2048;

struct EdgeLanes {
    __m128i num, step;
    __m128 den;

    EdgeLanes(Pt p, Pt q, int y) {
        const int d = q.y - p.y, s = q.x - p.x;
        const int n = p.x * d + (y - p.y) * s + (kLaneBias + 1) * d - 1;
        num = _mm_setr_epi32(n, n + s, n + 2 * s, n + 3 * s);
        step = _mm_set1_epi32(4 * s);
        den = _mm_set1_ps(static_cast<float>(d));
    }
    __m128i next() {
        const __m128i x = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(num), den));
        num = _mm_add_epi32(num, step);
        return x;
    }
};

inline __m128i lanes_abs(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}
inline __m128i lanes_min(__m128i a, __m128i b) {
    const __m128i a_less = _mm_cmplt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_less, a), _mm_andnot_si128(a_less, b));
}
inline __m128i lanes_max(__m128i a, __m128i b) {
    const __m128i a_more = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_more, a), _mm_andnot_si128(a_more, b));
}
inline __m128i lanes_positive(__m128i v) { return _mm_andnot_si128(_mm_srai_epi32(v, 31), v); }

// The rows y..end (none skipped, clear of the wrap) between the edges pq and uv, four at a time,
// each costing cost(x on pq, x on uv) with both x offset by kLaneBias; the rows past end are
// left out of the sum.
template <class Cost>
int sum_row_lanes(int y, int end, Pt p, Pt q, Pt u, Pt v, Cost cost) {
    EdgeLanes a(p, q, y), b(u, v, y);
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    __m128i sum = _mm_setzero_si128();
    for (int rows = end - y + 1; rows > 0; rows -= 4) {
        const __m128i kept = _mm_cmplt_epi32(lane, _mm_set1_epi32(rows));
        sum = _mm_add_epi32(sum, _mm_and_si128(kept, cost(a.next(), b.next())));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
}

inline int span_cost(const TriangleRows& t, int x0, int x1) {
    int start = std::min(x0, x1);
    int end = std::max(x0, x1);
    const int wrapped = wrap11(start);
    end += wrapped - start;
    // The console's rasterizer still walks the pixels left of the drawing area, 32 a half-cycle.
    const int hidden = t.console_timing ? std::min(end, t.left) - wrapped : 0;
    const int walk = hidden > 0 ? (hidden + 31) / 32 : 0;
    start = std::max(wrapped, t.left);
    end = std::min(end, t.right + 1);
    const int w = end - start;
    if (w <= 0) return walk;
    if (t.direct) return walk + 26 * w / 5;
    if (t.rich) return walk + 2 * w;
    if (t.semi_or_mask) return walk + w + (w + 1) / 2;
    return walk + w;
}

// A triangle's vertices by row (top, mid, bot), what its rows ask of the area and the parity skipped.
struct TriangleShape {
    Pt top, mid, bot;
    TriangleRows t;
    int area_top, area_bottom;
    int skipped;  // the rows an interlaced display skips have this parity (-1: none)

    TriangleShape(uint32_t op, Pt a, Pt b, Pt c, bool direct) {
        const GpuState& gpu = gpu_state();
        t = {gpu.draw_area_left,
             gpu.draw_area_right,
             gpu.console_timing != 0,
             (op & 0x14) != 0,
             (op & 2) || gpu.check_mask_bit,
             direct};
        area_top = gpu.draw_area_top;
        area_bottom = gpu.draw_area_bottom;
        skipped = row_skipped(0) ? 0 : row_skipped(1) ? 1 : -1;
        // Each row between the top and the bottom vertex crosses the edge joining them and one of the others.
        top = a, mid = b, bot = c;
        if (mid.y < top.y) std::swap(top, mid);
        if (bot.y < mid.y) std::swap(mid, bot);
        if (mid.y < top.y) std::swap(top, mid);
    }
};

// The spans of the rows first..last (inside the area, clear of the 11-bit row wrap), the triangle
// not beside the area.
__attribute__((noinline)) int area_rows_cost(uint32_t op, Pt a, Pt b, Pt c, bool direct, int first, int last, int minx,
                                             int maxx, bool clear) {
    const TriangleShape sh(op, a, b, c, direct);
    const TriangleRows& t = sh.t;
    const Pt top = sh.top, mid = sh.mid, bot = sh.bot;
    const int skipped = sh.skipped;
    // Inside the area across and clear of the wrap, no span needs clamping.
    const bool whole = minx >= std::max(t.left, -1024) && maxx <= std::min(t.right + 1, 1023);
    const int upper_end = std::min(last, mid.y - 1), lower_first = std::max(first, mid.y);
    // A row costing its span's width (or twice it) with no part walked left of the area, on every
    // row: the sum of the widths is that of the right edge's x less the left one's, each edge's
    // summed whole (held to the area's columns when the spans need clamping).
    const bool linear = skipped < 0 && !t.direct && (t.rich || !t.semi_or_mask) &&
                        (whole || (clear && (!t.console_timing || minx >= t.left) && t.left <= t.right + 1));
    if (linear && last - first >= kRowsSummedWhole) {
        const int64_t rows = last - first + 1;
        const int64_t upper_rows = std::max(0, upper_end - first + 1), lower_rows = std::max(0, last - lower_first + 1);
        const EdgeRows along(top, bot, first);
        int64_t width;
        if (whole) {
            width = along.sum(0, rows);
            if (upper_rows) width -= EdgeRows(top, mid, first).sum(0, upper_rows);
            if (lower_rows) width -= EdgeRows(mid, bot, lower_first).sum(0, lower_rows);
            width = width < 0 ? -width : width;
        } else {
            const int lo = t.left, hi = t.right + 1;
            width = along.clamped_sum(rows, lo, hi);
            if (upper_rows) width -= EdgeRows(top, mid, first).clamped_sum(upper_rows, lo, hi);
            if (lower_rows) width -= EdgeRows(mid, bot, lower_first).clamped_sum(lower_rows, lo, hi);
            // The middle vertex right of the long edge puts that edge on the left of every row.
            const int64_t side = int64_t{mid.x - top.x} * (bot.y - top.y) - int64_t{bot.x - top.x} * (mid.y - top.y);
            if (side > 0) width = -width;
        }
        return static_cast<int>(t.rich ? 2 * width : width);
    }
    // Each half's rows in one loop of their own, the long edge going on across both.
    int sum = 0;
    auto halves = [&](auto span) {
        EdgeRun along(top, bot, first);
        if (first <= upper_end) {
            EdgeRun upper(top, mid, first);
            sum += sum_rows(first, upper_end, along, upper, skipped, span);
        }
        if (lower_first <= last) {
            EdgeRun lower(mid, bot, lower_first);
            sum += sum_rows(lower_first, last, along, lower, skipped, span);
        }
    };
    // The same rows four at a time where no row is skipped and none wraps.
    auto lane_halves = [&](auto cost) {
        if (first <= upper_end) sum += sum_row_lanes(first, upper_end, top, bot, top, mid, cost);
        if (lower_first <= last) sum += sum_row_lanes(lower_first, last, top, bot, mid, bot, cost);
    };
    auto width = [](int x0, int x1) { return x0 > x1 ? x0 - x1 : x1 - x0; };
    const bool lanes = clear && skipped < 0;
    if (clear && t.console_timing && maxx <= t.left) {
        // Left of the area, a row costs only the console's walk of its hidden pixels.
        if (lanes)
            lane_halves([](__m128i x0, __m128i x1) {
                return _mm_srai_epi32(_mm_add_epi32(lanes_abs(_mm_sub_epi32(x0, x1)), _mm_set1_epi32(31)), 5);
            });
        else
            halves([&](int x0, int x1) { return (width(x0, x1) + 31) >> 5; });
    } else if (!whole && lanes && !t.direct) {
        // span_cost's rows: the hidden pixels' walk on the console, then the span held to the area.
        // Off the console's timing no pixel is hidden: every biased x lies above 0.
        const __m128i hidden_end = _mm_set1_epi32(t.console_timing ? t.left + kLaneBias : 0);
        const __m128i left = _mm_set1_epi32(t.left + kLaneBias), right = _mm_set1_epi32(t.right + 1 + kLaneBias);
        const bool rich = t.rich, semi = t.semi_or_mask;
        lane_halves([=](__m128i x0, __m128i x1) {
            const __m128i start = lanes_min(x0, x1), end = lanes_max(x0, x1);
            const __m128i hidden = lanes_positive(_mm_sub_epi32(lanes_min(end, hidden_end), start));
            const __m128i walk = _mm_srai_epi32(_mm_add_epi32(hidden, _mm_set1_epi32(31)), 5);
            const __m128i w = lanes_positive(_mm_sub_epi32(lanes_min(end, right), lanes_max(start, left)));
            const __m128i pixels = rich   ? _mm_add_epi32(w, w)
                                   : semi ? _mm_add_epi32(w, _mm_srai_epi32(_mm_add_epi32(w, _mm_set1_epi32(1)), 1))
                                          : w;
            return _mm_add_epi32(walk, pixels);
        });
    } else if (!whole)
        halves([&t](int x0, int x1) { return span_cost(t, x0, x1); });
    else if (t.direct)
        halves([&](int x0, int x1) { return 26 * width(x0, x1) / 5; });
    else if (t.rich)
        halves([&](int x0, int x1) { return 2 * width(x0, x1); });
    else if (t.semi_or_mask)
        halves([&](int x0, int x1) {
            const int w = width(x0, x1);
            return w + (w + 1) / 2;
        });
    else
        halves(width);
    return sum;
}

// Rows walked from start_y by dir where they may wrap past the 11th bit: each costs its span, 2
// outside the area, 0 when skipped.
__attribute__((noinline)) int wrapped_rows_cost(uint32_t op, Pt a, Pt b, Pt c, bool direct, int start_y, int miny,
                                                int maxy) {
    const TriangleShape sh(op, a, b, c, direct);
    const TriangleRows& t = sh.t;
    const Pt top = sh.top, mid = sh.mid, bot = sh.bot;
    const int area_top = sh.area_top, area_bottom = sh.area_bottom, skipped = sh.skipped;
    // The area and the sum stay in locals: a store to an int through a reference may alias the area's.
    auto walk = [&](int y, int end, int dir) {
        EdgeWalk along{top, bot, dir}, upper{top, mid, dir}, lower{mid, bot, dir};
        const int leave = dir > 0 ? area_bottom : -area_top, before = dir > 0 ? area_top : -area_bottom;
        int sum = 0;
        for (; y != end; y += dir) {
            const int wy = dir * wrap11(y);
            if (wy > leave) break;
            if (wy < before)
                sum += 2;
            else if ((y & 1) != skipped)
                sum += span_cost(t, along.x_at(y), y < mid.y ? upper.x_at(y) : lower.x_at(y));
        }
        return sum;
    };
    return walk(start_y, maxy, 1) + walk(start_y - 1, miny - 1, -1);
}

int triangle_cost(uint32_t op, Pt a, Pt b, Pt c, bool second, bool direct) {
    const bool shaded = op & 0x10, textured = op & 4;
    int cost;
    if (shaded && textured) {
        cost = second ? 496 : 534;
    } else {
        cost = second ? 46 : 84;
        if (textured) cost += 180;
        if (shaded) cost += 288;
    }
    const int minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
    const int miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
    if (maxx - minx > 1023 || maxy - miny > 511) return cost;
    // Within 1023 x 511 the products stay far inside an int.
    if ((b.x - a.x) * (c.y - a.y) == (c.x - a.x) * (b.y - a.y)) return cost;

    int start_y;
    if (std::min(a.x, b.x) < c.x)
        start_y = b.x <= a.x ? b.y : a.y;
    else
        start_y = c.x < a.x ? c.y : a.y;

    // Clear of the 11-bit wrap, the rows each walk from start_y passes before it meets the area cost 2
    // (below it going down, above it going up), those past it nothing, and those inside it their spans
    // alone, in any order: one pass down steps the edges at every row.
    if (miny >= -1024 && maxy - 1 <= 1023) {
        const GpuState& gpu = gpu_state();
        const int area_top = gpu.draw_area_top, area_bottom = gpu.draw_area_bottom;
        const int left = gpu.draw_area_left, right = gpu.draw_area_right;
        const int first = std::max(miny, area_top), last = std::min(maxy - 1, area_bottom);
        const int sum = 2 * (std::max(0, std::min({area_top, area_bottom + 1, maxy}) - start_y) +
                             std::max(0, start_y - std::max({area_bottom + 1, area_top, miny})));
        // Clear of the 11-bit wrap across too, a triangle right of the area (or left of it, where the
        // console's walk is not modelled) costs nothing on these rows.
        const bool clear = minx >= -1024 && maxx <= 1023;
        if (clear && (minx >= std::max(left, right + 1) || (!gpu.console_timing && maxx <= left))) return cost + sum;
        if (first > last) return cost + sum;
        return cost + sum + area_rows_cost(op, a, b, c, direct, first, last, minx, maxx, clear);
    }
    return cost + wrapped_rows_cost(op, a, b, c, direct, start_y, miny, maxy);
}

int polygon_cost(uint32_t op) {
    GpuState& gpu = gpu_state();
    const int stride = 1 + ((op & 0x10) ? 1 : 0) + ((op & 4) ? 1 : 0);
    const uint32_t* words = gpu.gp0_cmd_buf + 1;
    const int ox = gpu.draw_offset_x, oy = gpu.draw_offset_y;
    auto vertex = [&](int k) {
        const uint32_t w = words[k * stride];
        return Pt{cmd_x(w) + ox, cmd_y(w) + oy};
    };
    const Pt p0 = vertex(0), p1 = vertex(1), p2 = vertex(2);
    // The page travels in the second vertex's texture word.
    const bool direct = gpu.console_timing && (op & 4) && ((gpu.gp0_cmd_buf[stride + 2] >> 23) & 3) >= 2;
    int cost = triangle_cost(op, p0, p1, p2, false, direct);
    if (op & 8) {
        const int second = std::max(0, triangle_cost(op, p1, p2, vertex(3), true, direct));
        gpu.gpu_queue_quad_second = second;
        cost += second;
    }
    return std::max(cost, 0);
}
}  // namespace

int gpu_queue_command_cost() {
    GpuState& gpu = gpu_state();
    gpu.gpu_queue_quad_second = 0;
    const uint32_t op = gpu.gp0_cmd_buf[0] >> 24;
    if (op >= 0x20 && op <= 0x3F) return polygon_cost(op);
    if (op == 0x02) return fill_cost();
    if (op >= 0x80 && op <= 0x9F) return copy_cost();
    if (op >= 0x60 && op <= 0x7F) return rect_cost(op);
    if (op >= 0x40 && op <= 0x5F) return line_cost(op);
    if (op == 0x00 || op == 0xE3 || op == 0xE4 || op == 0xE5) return 0;
    return 2;
}

namespace {
constexpr uint64_t kNotDrawing = ~uint64_t(0);

// The cycle the drawing's busy time next changes at, seen at `now` with draw timing on; kNotDrawing
// while no draw runs.
inline uint64_t draw_busy_change(const GpuState& gpu, uint64_t now) {
    // A command charged behind a running draw starts when that draw ends.
    if (now < gpu.gpu_draw_cycle) return gpu.gpu_draw_cycle;
    if (gpu.gpu_draw_credit >= 0) return kNotDrawing;
    const uint64_t end = gpu.gpu_draw_cycle + (uint64_t(-int64_t{gpu.gpu_draw_credit}) + 1) / 2;
    return now < end ? end : kNotDrawing;
}
}  // namespace

int gpu_drawing_busy() {
    const GpuState& gpu = gpu_state();
    if (!gpu.gpu_draw_timing_on) return 0;
    return draw_busy_change(gpu, psx_cycle_count_now()) != kNotDrawing ? 1 : 0;
}

uint32_t gpu_draw_cycles_to_change() {
    const GpuState& gpu = gpu_state();
    if (!gpu.gpu_draw_timing_on) return 0xFFFFFFFFu;
    const uint64_t now = psx_cycle_count_now();
    const uint64_t at = draw_busy_change(gpu, now);
    if (at == kNotDrawing) return 0xFFFFFFFFu;
    const uint64_t d = at - now;
    return d > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(d);
}

uint32_t gpu_status_cycles_to_change() {
    uint32_t line = 0xFFFFFFFFu;
    gpu_line_bit(&line);
    return std::min(line, gpu_draw_cycles_to_change());
}

int gpu_words_wait_behind_draw() {
    const GpuState& gpu = gpu_state();
    if (!gpu_drawing_busy()) return 0;
    return psx_cycle_count_now() < gpu.gpu_draw_cycle || gpu.gp0_state == 1 || gpu.gp0_state >= 3 ? 1 : 0;
}

void gpu_set_draw_timing(int on) { gpu_state().gpu_draw_timing_on = on ? 1 : 0; }
int gpu_draw_timing() { return gpu_state().gpu_draw_timing_on; }

namespace {
// The folded count never runs ahead of the current cycle, which adds to it what is charged but
// not folded yet: a resume point the count has reached has passed without the rest read.
bool dma_resume_passed(const GpuState& gpu) {
    return psx_cycle_count >= gpu.gpu_dma_resume_at || psx_cycle_count_now() >= gpu.gpu_dma_resume_at;
}
}  // namespace

int gpu_queue_has_space() {
    GpuState& gpu = gpu_state();
    if (source_gpu_runtime_active()) return source_gpu_runtime_fifo_room();
    if (gpu.source_gpu_queue_enabled) return gpu.gpu_queue.count < 16 ? 1 : 0;
    if (!gpu.gpu_draw_timing_on) return 1;
    return dma_resume_passed(gpu) ? 1 : 0;
}

uint32_t gpu_queue_cycles_to_event() {
    GpuState& gpu = gpu_state();
    // The runtime drains its FIFO at its own service events.
    if (source_gpu_runtime_active())
        return source_gpu_runtime_fifo_room() ? 0xFFFFFFFFu : source_gpu_runtime_cycles_to_event();
    if (gpu.source_gpu_queue_enabled) {
        if ((gpu.gpu_queue.count > 0 || gpu.gpu_queue.credit < 0) && !gpu.vram_read_active) {
            if (gpu.gpu_queue.credit >= 0) return 1;
            return static_cast<uint32_t>(1 - int64_t{gpu.gpu_queue.credit}) >> 1;
        }
        return 0xFFFFFFFFu;
    }
    const uint64_t now = psx_cycle_count_now();
    if (gpu.gpu_draw_timing_on && now < gpu.gpu_dma_resume_at) {
        const uint64_t d = gpu.gpu_dma_resume_at - now;
        return d > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(d);
    }
    return 0xFFFFFFFFu;
}
