// Flat rectangles of the software backend and their repeat cache: an identical rectangle drawn
// again over unchanged VRAM, once known to change nothing, is skipped and only re-marks its rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_raster.h"
#include "runtime/gpu/sw_span_kernels.h"

// Draws a solid rectangle into native VRAM, the scaled buffer and the current wide surface,
// whichever exist, and remembers the last one to save repeats. This takes three identical calls
// with g_write_serial unchanged between them: the first stores the key, the second takes a
// snapshot, draws and compares, and from the third on the draw is skipped while native VRAM still
// matches. The record holds one rectangle, so a different one in between starts the sequence
// again. Code that writes the scaled buffer has to advance g_write_serial, because a skip rechecks
// native pixels alone.
struct FlatRepeatKey {
    int32_t words[20];
    const uint16_t* vram;
    const uint16_t* hr;
};
// Twenty 4-byte words and two 8-byte pointers fill 96 bytes without padding, so a memcmp of whole
// keys sees nothing but real fields.
static_assert(sizeof(FlatRepeatKey) == 96);

struct FlatRepeatRecord {
    FlatRepeatKey key;
    uint32_t serial;
    int valid;
    // Set when the last draw, compared with a snapshot taken just before it, changed no pixel in
    // the clipped area.
    int verified;
    uint16_t* native_snapshot;
    uint16_t* scaled_snapshot;
    // Capacities count 16-bit pixels, not bytes.
    uint64_t native_capacity;
    uint64_t scaled_capacity;
    // Clipped rows lie in 0..511, so 512 entries are enough.
    uint16_t dirty_rows[512];
    int dirty_row_count;
};

struct FlatRepeatStats {
    uint64_t drawn;
    uint64_t repeats;
};

namespace {
FlatRepeatRecord g_flat_repeat;
FlatRepeatStats g_flat_repeat_stats;

// Corners are inclusive: x0 = 10 and x1 = 19 give w() = 10.
struct Clipped {
    int x0, y0, x1, y1;
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
};

// If realloc fails, the old buffer and its capacity stay as they were, and the caller goes without
// a snapshot.
bool grow(uint16_t** buf, uint64_t* capacity, uint64_t need) {
    if (*capacity >= need) return true;
    auto* p = static_cast<uint16_t*>(std::realloc(*buf, need * sizeof(uint16_t)));
    if (!p) return false;
    *buf = p;
    *capacity = need;
    return true;
}

const uint16_t* native_row(const Clipped& c, int r) { return g_vram + r * 1024 + c.x0; }
// Here k counts scaled rows from the top of the clipped rectangle, while native_row takes an
// absolute row: at scale 2 with y0 = 10, k = 3 is buffer row 23.
const uint16_t* scaled_row(const Clipped& c, int k) {
    const int s = g_scale;
    return g_hr + static_cast<size_t>(s * c.y0 + k) * g_hr_w + static_cast<size_t>(s) * c.x0;
}

bool native_matches(const Clipped& c) {
    const size_t w = static_cast<size_t>(c.w());
    for (int r = c.y0; r <= c.y1; r++)
        if (std::memcmp(native_row(c, r), g_flat_repeat.native_snapshot + (r - c.y0) * w, w * 2) != 0) return false;
    return true;
}

bool scaled_matches(const Clipped& c) {
    const size_t w = static_cast<size_t>(g_scale) * c.w();
    for (int k = 0; k < g_scale * c.h(); k++)
        if (std::memcmp(scaled_row(c, k), g_flat_repeat.scaled_snapshot + k * w, w * 2) != 0) return false;
    return true;
}

// Must run before the draw, since the later comparison asks whether the draw altered these pixels.
// On false the rectangle is still drawn, but not verified.
bool take_snapshot(const Clipped& c) {
    const uint64_t n = static_cast<uint64_t>(c.w()) * c.h();
    if (!grow(&g_flat_repeat.native_snapshot, &g_flat_repeat.native_capacity, n)) return false;
    for (int r = c.y0; r <= c.y1; r++)
        std::memcpy(g_flat_repeat.native_snapshot + static_cast<size_t>(r - c.y0) * c.w(), native_row(c, r),
                    static_cast<size_t>(c.w()) * 2);
    if (g_hr) {
        // Both axes grow by the scale: 16 x 8 native pixels at scale 2 need 128 * 4 = 512 entries.
        const uint64_t s = static_cast<uint64_t>(g_scale);
        if (!grow(&g_flat_repeat.scaled_snapshot, &g_flat_repeat.scaled_capacity, n * s * s)) return false;
        const size_t w = static_cast<size_t>(g_scale) * c.w();
        for (int k = 0; k < g_scale * c.h(); k++)
            std::memcpy(g_flat_repeat.scaled_snapshot + k * w, scaled_row(c, k), w * 2);
    }
    return true;
}

// Lists the rows a repeat has to mark. sw_store_pixel marks a row for a store that passes the mask
// test, even if the value stays the same, so with mask checking on, a row counts when at least one
// pixel has bit 15 clear. Reading the pixels after the draw works because the draw is by then
// known to have changed nothing.
void rebuild_dirty_rows(const Clipped& c, int skip) {
    int n = 0;
    for (int r = c.y0; r <= c.y1; r++) {
        if (skip >= 0 && (r & 1) == skip) continue;
        bool add = !g_mask_check_bit;
        if (!add) {
            const uint16_t* row = native_row(c, r);
            for (int j = 0; j < c.w() && !add; j++) add = !(row[j] & 0x8000);
        }
        if (add) g_flat_repeat.dirty_rows[n++] = static_cast<uint16_t>(r);
    }
    g_flat_repeat.dirty_row_count = n;
}

void fill_span(uint16_t* row, int c0, int c1, uint16_t colour, bool native, int r) {
    if (!g_sw_span_kernels_off) {
        // Clipping can leave c1 below c0, which must not become a zero or negative count.
        if (c1 >= c0) sw_span_flat_run(row + c0, c1 - c0 + 1, colour, native, r);
        return;
    }
    for (int c = c0; c <= c1; c++) sw_store_pixel(row + c, colour, native, r);
}

void draw_native(int x, int y, int w, int h, uint16_t colour, int skip) {
    if (h <= 0) return;
    const int c0 = std::max({x, g_clip_x1, 0}), c1 = std::min({x + w - 1, g_clip_x2, 1023});
    const int r0 = std::max({y, g_clip_y1, 0}), r1 = std::min({y + h - 1, g_clip_y2, 511});
    for (int r = r0; r <= r1; r++) {
        if (skip >= 0 && (r & 1) == skip) continue;
        fill_span(g_vram + r * 1024, c0, c1, colour, true, r);
    }
}

// Rows of a scaled or wide target: s*y .. s*(y+h)-1 inside the scaled draw area and the surface.
template <class Span>
void scaled_rows(int y, int h, int height, int skip, Span span) {
    const int s = g_scale;
    if (s * h <= 0) return;
    const int r0 = std::max({s * y, s * g_clip_y1, 0});
    // The clip edge is inclusive in native rows, so its last scaled row is s - 1 further: clip row
    // 239 at scale 4 ends at 959.
    const int r1 = std::min({s * (y + h) - 1, s * g_clip_y2 + s - 1, height - 1});
    for (int r = r0; r <= r1; r++) {
        // Dividing by s skips whole native rows: at scale 4, rows 4 to 7 are native row 1.
        if (skip >= 0 && ((r / s) & 1) == skip) continue;
        span(r);
    }
}

void draw_scaled(int x, int y, int w, int h, uint16_t colour) {
    g_write_serial++;
    const int skip = gpu_raster_skipped_row(), s = g_scale;
    const int c0 = std::max({s * x, s * g_clip_x1, 0});
    const int c1 = std::min({s * x + s * w - 1, s * g_clip_x2 + s - 1, g_hr_w - 1});
    scaled_rows(y, h, g_hr_h, skip,
                [&](int r) { fill_span(g_hr + static_cast<size_t>(r) * g_hr_w, c0, c1, colour, false, r); });
}

void draw_wide(int x, int y, int w, int h, uint16_t colour) {
    g_write_serial++;
    const int skip = gpu_raster_skipped_row(), s = g_scale;
    // Moves x from VRAM to wide-surface columns: with view_shift 0, g_wide_off 53 and a base of
    // 320, x = 320 lands in column 53.
    const int shift = view_shift + g_wide_off - g_wide_cur_base;
    const int cw = g_wide_w - 2 * g_wide_off;
    // A rectangle spanning the whole unwidened width is extended to the padded edges, so the side
    // areas get its colour too. With g_wide_w 426 and g_wide_off 53, that width is 320.
    const bool full = cw > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= cw;
    const int pad_lo = s * view_pad_left, pad_hi = s * (g_wide_w - view_pad_right) - 1;
    int c0, c1;
    const bool stretch = g_ws_bd_stretch_on != 0 && g_wide_w > 0 && g_gpu_ws.psx_ws_prim_in_backdrop() && !full && cw > 0;
    sw_bdg_note(stretch && (g_ws_bd_stretch_pct <= 0 ? g_wide_off != 0 : g_ws_bd_stretch_pct != 100));
    if (stretch) {
        // Both edges are stretched, not the width, so two rectangles sharing an edge still meet
        // without gap or overlap after rounding.
        const int L = sw_stretch_x(x), R = sw_stretch_x(x + w);
        c0 = s * (L + shift);
        c1 = c0 + s * (R - L) - 1;
    } else if (full) {
        c0 = pad_lo;
        c1 = pad_hi;
    } else {
        c0 = s * (x + shift);
        c1 = c0 + s * w - 1;
    }
    c0 = std::max({c0, 0, pad_lo});
    c1 = std::min({c1, s * g_wide_w - 1, pad_hi});
    const size_t W = static_cast<size_t>(s) * g_wide_w;
    scaled_rows(y, h, 512 * s, skip,
                [&](int r) { fill_span(g_wide_cur + static_cast<size_t>(r) * W, c0, c1, colour, false, r); });
}
}  // namespace

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    FlatRepeatKey key{};
    Clipped c{};
    // A wide target rules out caching, as snapshots cover just native and scaled pixels.
    bool cache = g_vram && !g_wide_cur && w > 0 && h > 0;
    bool armed = false;
    int skip;
    if (cache) {
        c = {std::max({x, g_clip_x1, 0}), std::max({y, g_clip_y1, 0}), std::min({x + w - 1, g_clip_x2, 1023}),
             std::min({y + h - 1, g_clip_y2, 511})};
        if (c.x0 > c.x1 || c.y0 > c.y1) cache = false;
    }
    if (cache) {
        skip = gpu_raster_skipped_row();
        // State that alters the pixels or the marks has to be in these words. Dirty tracking is
        // one of them because the row list is built only while it is on, so switching it must
        // force a real draw.
        const int32_t words[20] = {x,
                                   y,
                                   w,
                                   h,
                                   colour,
                                   g_clip_x1,
                                   g_clip_y1,
                                   g_clip_x2,
                                   g_clip_y2,
                                   g_semi_trans_enabled,
                                   g_semi_trans_mode,
                                   g_mask_set_bit,
                                   g_mask_check_bit,
                                   skip,
                                   g_hr ? g_scale : 1,
                                   c.x0,
                                   c.y0,
                                   c.w(),
                                   c.h(),
                                   g_psx_vram_dirty_tracking ? 1 : 0};
        std::memcpy(key.words, words, sizeof(words));
        key.vram = g_vram;
        key.hr = g_hr;
        if (g_flat_repeat.valid && g_flat_repeat.serial == g_write_serial &&
            std::memcmp(&key, &g_flat_repeat.key, sizeof(key)) == 0) {
            if (g_flat_repeat.verified && native_matches(c)) {
                if (g_psx_vram_dirty_tracking)
                    for (int i = 0; i < g_flat_repeat.dirty_row_count; i++)
                        gpu_vram_dirty_mark_row_impl(g_flat_repeat.dirty_rows[i]);
                g_flat_repeat_stats.repeats++;
                return;
            }
            // Either nothing is verified yet or native VRAM changed without the serial moving, so
            // draw again and check the outcome.
            armed = take_snapshot(c);
        }
    }
    g_write_serial++;
    // Read here as well, because skip is still unset when caching was ruled out.
    skip = gpu_raster_skipped_row();

    if (g_vram) draw_native(x, y, w, h, colour, skip);
    if (g_hr) draw_scaled(x, y, w, h, colour);
    if (g_wide_cur && !cache) draw_wide(x, y, w, h, colour);

    g_flat_repeat_stats.drawn++;
    // An opaque rectangle passes on its second draw; a blend that still alters pixels fails and
    // keeps being drawn.
    if (armed && native_matches(c) && (!g_hr || scaled_matches(c))) {
        g_flat_repeat.verified = 1;
        if (g_psx_vram_dirty_tracking) rebuild_dirty_rows(c, skip);
    } else {
        g_flat_repeat.verified = 0;
    }
    g_flat_repeat.key = key;
    // Taken after the draws because draw_scaled advances the serial too; an earlier value would
    // keep the next repeat from matching.
    g_flat_repeat.serial = g_write_serial;
    g_flat_repeat.valid = cache ? 1 : 0;
}

void sw_flat_rect_repeat_stats(uint64_t* out) {
    if (!out) return;
    out[0] = g_flat_repeat_stats.drawn;
    out[1] = g_flat_repeat_stats.repeats;
}
