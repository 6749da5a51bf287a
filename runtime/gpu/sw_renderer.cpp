// Software backend: state, internal scale, VRAM access, fills, copies and display read-out.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"

// Borrowed from the caller through init or rebind and never freed here. The code relies on 1024 by
// 512 pixels behind it.
uint16_t* g_vram = nullptr;
// Raised by the calls below that write VRAM or replace a buffer. Only a change in value carries
// meaning, since one call may raise it twice and it can wrap.
uint32_t g_write_serial = 0;
int g_scale = 1;
// Enlarged copy of VRAM, null at scale 1. Each native pixel owns a block of g_scale by g_scale
// pixels in it.
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
int g_faithful_authority = 0;
// The first is what was asked for, the second what is in effect. Faithful authority forces the
// second to 0 but keeps the request so it can be restored.
int g_texture_filter_req = 0, g_texture_filter = 0;
int g_precise_valid = 0;
int32_t g_precise_x16[3], g_precise_y16[3];
int g_perspective_valid = 0;
float g_perspective_q[3];
uint32_t g_perspective_triangles = 0;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
uint8_t g_mod_r, g_mod_g, g_mod_b;
int g_raw_texture = 0;
// Both corners are inclusive.
int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
int g_wide_w = 0, g_wide_off = 0;
uint16_t* g_wide_surf[4];
int g_wide_base[4];
uint16_t* g_wide_cur = nullptr;
int g_wide_cur_base = 0;
int view_enabled, view_shift, view_pad_left, view_pad_right;
// Optional replacement for std::calloc with the same arguments. What it returns is released with
// std::free, so it must come from a compatible allocator.
void* (*sw_scaled_alloc)(size_t count, size_t size) = nullptr;

namespace {
// n pixels of one value, eight a store where SSE2 is there.
void fill_run(uint16_t* p, int n, uint16_t value) {
#if defined(__SSE2__)
    // The stores are unaligned, so p can start at any column. The scalar loop finishes the last
    // one to seven pixels, and a count of zero or less writes nothing.
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
    for (; n >= 8; n -= 8, p += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
#endif
    for (; n > 0; n--) *p++ = value;
}

// Takes coordinates already wrapped into VRAM and requires g_hr to exist; callers test has_scaled
// first.
void fill_block(int x, int y, uint16_t value) {
    const int s = g_scale;
    for (int r = 0; r < s; r++) {
        uint16_t* row = g_hr + static_cast<size_t>(s * y + r) * g_hr_w + s * x;
        for (int c = 0; c < s; c++) row[c] = value;
    }
}

bool has_scaled() { return g_hr != nullptr && g_scale > 1; }
}  // namespace

// Blends the three 5-bit channels separately, b being the pixel already there and f the new one.
// For 20 and 16 the modes give 18, 31 (capped), 4 and 24. Bit 15 is dropped, so a caller that
// needs it must put it back.
uint16_t sw_blend(uint16_t b, uint16_t f) {
    int out = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        int bc = (b >> shift) & 31, fc = (f >> shift) & 31, c;
        switch (g_semi_trans_mode & 3) {
            case 0: c = (bc + fc) >> 1; break;
            case 1: c = std::min(bc + fc, 31); break;
            case 2: c = std::max(bc - fc, 0); break;
            default: c = std::min(bc + (fc >> 2), 31); break;
        }
        out |= c << shift;
    }
    return static_cast<uint16_t>(out);
}

// Resets the drawing state but leaves the scale and the enlarged surface as they are.
void sw_renderer_init(uint16_t* vram) {
    g_vram = vram;
    g_write_serial++;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 128;
    sw_clut_cache_invalidate();
    g_raw_texture = 0;
    // The filter is the player's setting, not the guest's: a GPU reset keeps it.
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
}

// Swaps the pointer only: no pixels are copied, the drawing state stays, and the enlarged surface
// is not rebuilt from the new buffer.
void sw_renderer_rebind_vram(uint16_t* vram) {
    g_vram = vram;
    g_write_serial++;
}

void sw_renderer_set_scale(int n) {
    int s = n <= 0 ? 1 : (n > 4 ? 4 : n);
    // The old surface goes before the new one is requested, and its pixels are not carried over.
    // The new surface starts with whatever the allocator delivers, zeros in the case of calloc.
    std::free(g_hr);
    g_hr = nullptr;
    g_write_serial++;
    sw_wide_release_all();
    g_scale = s;
    if (n <= 1) {
        g_hr_w = 1024;
        g_hr_h = 512;
        return;
    }
    g_hr_h = 512 * s;
    g_hr_w = 1024 * s;
    auto alloc = sw_scaled_alloc ? sw_scaled_alloc : std::calloc;
    g_hr = static_cast<uint16_t*>(alloc(static_cast<size_t>(g_hr_w) * g_hr_h, sizeof(uint16_t)));
    // Without memory the renderer falls back to native size. Nothing is returned, so
    // sw_renderer_scale is how a caller learns which scale took effect.
    if (!g_hr) {
        g_scale = 1;
        g_hr_w = 1024;
        g_hr_h = 512;
    }
}

int sw_renderer_scale() { return g_scale; }

// Switching authority on also drops a precise or perspective triangle already pending, so it
// cannot reach the next draw. The return value is the filter state now in effect.
int sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0;
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_texture_filter = 0;
        return 0;
    }
    g_texture_filter = g_texture_filter_req;
    return g_texture_filter;
}

int sw_faithful_authority() { return g_faithful_authority; }

int sw_set_texture_filter(int on) {
    g_texture_filter_req = on != 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
    return g_texture_filter;
}

int sw_texture_filter() { return g_texture_filter; }

void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    // The coordinates are stored in any case; this flag alone decides whether they count, and it
    // stays 0 under faithful authority.
    g_precise_valid = enable && !g_faithful_authority;
}

void sw_set_perspective_triangle(int enable, float q0, float q1, float q2) {
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // All three values must be above zero; a NaN fails the comparison too. The counter also rises
    // under faithful authority, where the triangle is counted but not marked valid.
    if (enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        g_perspective_triangles++;
        g_perspective_valid = !g_faithful_authority;
    } else {
        g_perspective_valid = 0;
    }
}

uint32_t sw_perspective_triangle_count() { return g_perspective_triangles; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled != 0;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_on_draw, int check_before_draw) {
    g_mask_set_bit = set_on_draw;
    g_mask_check_bit = check_before_draw;
}

void sw_set_texture_window(uint32_t word) {
    g_tw_mask_x = word & 31;
    g_tw_mask_y = (word >> 5) & 31;
    g_tw_off_x = (word >> 10) & 31;
    g_tw_off_y = (word >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = static_cast<uint8_t>(r);
    g_mod_g = static_cast<uint8_t>(g);
    g_mod_b = static_cast<uint8_t>(b);
    g_raw_texture = raw;
}

// Each corner is clamped on its own and the pair is not reordered, so a left edge of 200 with a
// right edge of 100 stays that way and describes an empty area.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// The GP0 front end adds the offset before any draw reaches this backend.
void sw_set_draw_offset(int, int) {}

// Coordinates wrap, so x = -1 writes column 1023. The mask bits are not consulted, and the
// enlarged surface gets the same value over the pixel's whole block.
void sw_vram_write(int x, int y, uint16_t value) {
    g_write_serial++;
    x &= 1023;
    y &= 511;
    g_vram[y * 1024 + x] = value;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
    if (has_scaled()) fill_block(x, y, value);
}

uint16_t sw_vram_read(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

// Three routes with the same native result: one copy for a full frame, a copy per row when nothing
// wraps and no enlarged surface exists, and pixel by pixel otherwise. Mask bits play no part in
// any of them.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    if (!pixels || !g_vram || w <= 0 || h <= 0) return;
    g_write_serial++;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, pixels, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (has_scaled()) {
            g_write_serial++;
            const int s = g_scale;
            // One enlarged row is built and then copied s times. If this buffer cannot be
            // allocated, the block-by-block branch produces the same surface more slowly.
            uint16_t* line = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(g_hr_w) * sizeof(uint16_t)));
            for (int row = 0; row < 512; row++) {
                const uint16_t* src = g_vram + row * 1024;
                if (line) {
                    for (int col = 0; col < 1024; col++)
                        for (int k = 0; k < s; k++) line[col * s + k] = src[col];
                    for (int k = 0; k < s; k++)
                        std::memcpy(g_hr + static_cast<size_t>(row * s + k) * g_hr_w, line,
                                    static_cast<size_t>(g_hr_w) * sizeof(uint16_t));
                } else {
                    for (int col = 0; col < 1024; col++) fill_block(col, row, src[col]);
                }
            }
            std::free(line);
        }
        return;
    }
    const int xs = x & 1023, ys = y & 511;
    // Allowed only without an enlarged surface, because this route does not update one.
    if (!has_scaled() && xs + w <= 1024 && ys + h <= 512) {
        for (int i = 0; i < h; i++)
            std::memcpy(g_vram + (ys + i) * 1024 + xs, pixels + static_cast<size_t>(i) * w, w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(xs, ys, w, h);
        return;
    }
    for (int i = 0; i < h; i++) {
        const int row = (y + i) & 511;
        for (int j = 0; j < w; j++) {
            const int col = (xs + j) & 1023;
            const uint16_t p = pixels[static_cast<size_t>(i) * w + j];
            g_vram[row * 1024 + col] = p;
            if (has_scaled()) fill_block(col, row, p);
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (!out || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(out, g_vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int xs = x & 1023, ys = y & 511;
    // A rectangle crossing the right or bottom edge continues at the opposite side, so it cannot
    // be copied a row at a time. Reads come from native VRAM even when an enlarged surface exists.
    if (xs + w > 1024 || ys + h > 512) {
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++)
                out[static_cast<size_t>(i) * w + j] = g_vram[((ys + i) & 511) * 1024 + ((xs + j) & 1023)];
        return;
    }
    for (int i = 0; i < h; i++)
        std::memcpy(out + static_cast<size_t>(i) * w, g_vram + (ys + i) * 1024 + xs, w * sizeof(uint16_t));
}

void sw_fill_rect(int x, int y, int w, int h, uint16_t value) {
    g_write_serial++;
    x &= 1023;
    y &= 511;
    if (w > 0 && h > 0) {
        // Each row in at most two runs: the part up to the VRAM's right edge and what wraps past it.
        const int first = std::min(w, 1024 - x), wrapped = std::min(w - first, x);
        for (int i = 0; i < h; i++) {
            uint16_t* row = g_vram + ((y + i) & 511) * 1024;
            // With x = 1000 and w = 100 the runs are 24 and 76 pixels. A width above 1024 stops at
            // x on the second run, as the row is then full.
            fill_run(row + x, first, value);
            fill_run(row, wrapped, value);
        }
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (has_scaled()) {
        g_write_serial++;
        const int s = g_scale;
        if (s * h > 0 && s * w > 0) {
            // The same rectangle in enlarged coordinates. x and y were masked to non-negative
            // values above, so a plain remainder is enough to wrap.
            for (int r = s * y; r < s * (y + h); r++) {
                uint16_t* row = g_hr + static_cast<size_t>(r % g_hr_h) * g_hr_w;
                for (int c = s * x; c < s * (x + w); c++) row[c % g_hr_w] = value;
            }
        }
    }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    g_write_serial++;
    const int s = g_scale;
    uint16_t* band = nullptr;
    // Holds the enlarged pixels of one native row: s rows of s * w pixels, two bytes each.
    if (has_scaled() && w > 0) band = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(s) * s * w * 2));
    const bool use_band = band != nullptr;
    if (h <= 0) {
        std::free(band);
        return;
    }
    uint16_t line[1024];
    const int width = std::min(w, 1024);
    // Rows go from top to bottom, which shows when the areas overlap: copying from row 0 to row 1
    // over three rows repeats row 0 in all of them.
    for (int n = 0; n < h; n++) {
        const int r = (dy + n) & 511;
        const int q = (sy + n) & 511;
        if (width > 0) {
            // The whole row is buffered before any of it is written, so an overlap within the same
            // row still copies the original pixels.
            for (int j = 0; j < width; j++) {
                const int col = (sx + j) & 1023;
                line[j] = g_vram[q * 1024 + col];
                if (use_band) {
                    for (int kr = 0; kr < s; kr++)
                        for (int kc = 0; kc < s; kc++)
                            band[(static_cast<size_t>(kr) * width + j) * s + kc] =
                                g_hr[static_cast<size_t>(s * q + kr) * g_hr_w + s * col + kc];
                }
            }
            for (int j = 0; j < width; j++) {
                const int d = (dx + j) & 1023;
                uint16_t& dst = g_vram[r * 1024 + d];
                // The native pixel decides for its whole enlarged block; the mask bits of the
                // enlarged pixels are not tested.
                if (g_mask_check_bit && (dst & 0x8000)) continue;
                dst = g_mask_set_bit ? static_cast<uint16_t>(line[j] | 0x8000) : line[j];
                if (use_band) {
                    for (int kr = 0; kr < s; kr++)
                        for (int kc = 0; kc < s; kc++) {
                            // Enlarged pixels are moved as they are rather than rebuilt from the
                            // native one, so detail finer than a native pixel survives the copy.
                            uint16_t v = band[(static_cast<size_t>(kr) * width + j) * s + kc];
                            if (g_mask_set_bit) v |= 0x8000;
                            g_hr[static_cast<size_t>(s * r + kr) * g_hr_w + s * d + kc] = v;
                        }
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(r);
    }
    std::free(band);
}

uint32_t sw_pixel_to_argb(uint16_t p) {
    const uint32_t r5 = p & 31, g5 = (p >> 5) & 31, b5 = (p >> 10) & 31;
    // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 255
    // and 16 becomes 132. Bit 15 is ignored and alpha is always 255.
    const uint32_t r8 = (r5 << 3) | (r5 >> 2), g8 = (g5 << 3) | (g5 >> 2), b8 = (b5 << 3) | (b5 >> 2);
    return 0xFF000000u | r8 << 16 | g8 << 8 | b8;
}

// stride is in bytes, not pixels. Source coordinates wrap around VRAM, and the result is the
// number of pixels written.
int sw_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    if (h <= 0 || w <= 0) return 0;
    for (int k = 0; k < h; k++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(k) * stride);
        const uint16_t* src = g_vram + ((y + k) & 511) * 1024;
        for (int j = 0; j < w; j++) row[j] = sw_pixel_to_argb(src[(x + j) & 1023]);
    }
    return w * h;
}

// Writes s * w by s * h pixels, so the buffer and stride must be sized for the current scale. At
// scale 1 it writes only w by h, and the returned count reflects which was done.
int sw_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    if (!has_scaled()) return sw_render_display(out, stride, x, y, w, h);
    const int s = g_scale;
    if (s * h <= 0 || s * w <= 0) return 0;
    for (int k = 0; k < s * h; k++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(k) * stride);
        // The remainder of a negative number is negative in C++, so the height is added and the
        // remainder taken again: -3 in a height of 1024 becomes 1021.
        const int sr = (((s * y + k) % g_hr_h) + g_hr_h) % g_hr_h;
        const uint16_t* src = g_hr + static_cast<size_t>(sr) * g_hr_w;
        for (int j = 0; j < s * w; j++) row[j] = sw_pixel_to_argb(src[(((s * x + j) % g_hr_w) + g_hr_w) % g_hr_w]);
    }
    return (s * w) * (s * h);
}
