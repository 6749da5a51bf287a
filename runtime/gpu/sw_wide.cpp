// Wide surfaces of the software backend: one surface per frame buffer (at most four), holding
// the 4:3 picture with a margin on each side.
#include "runtime/gpu/sw_wide.h"

#include <algorithm>
#include <cstdlib>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "runtime/gpu/sw_internal.h"

namespace {
// Keeps up to four enlarged 16-bit surfaces, keyed by frame buffer base, and fills them, draws
// into them and reads them out as ARGB. sw_wide_configure sets the width that turns this on;
// sw_wide_set_target then picks the surface that sw_wide_feedback_rect writes. Clears and targets
// create a surface on first use, while the display and dump paths only look one up and return 0
// without it. A surface has g_scale * g_wide_w columns and 512 * g_scale rows, so a change of
// width frees them all.
uint16_t* find_surface(int base) {
    for (int i = 0; i < 4; i++)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    return nullptr;
}

size_t surface_pixels() { return static_cast<size_t>(g_scale) * g_wide_w * 512 * g_scale; }

// Find-or-create; a failed allocation leaves the slot empty and answers none.
uint16_t* wide_surf_for(int base) {
    if (g_wide_w <= 0) return nullptr;
    if (uint16_t* s = find_surface(base)) return s;
    for (int i = 0; i < 4; i++) {
        if (g_wide_surf[i]) continue;
        // The zero fill matters: sw_wide_feedback_rect takes 0 as transparent, so areas never
        // drawn copy nothing.
        g_wide_surf[i] = static_cast<uint16_t*>(std::calloc(surface_pixels(), sizeof(uint16_t)));
        if (!g_wide_surf[i]) return nullptr;
        g_wide_base[i] = base;
        return g_wide_surf[i];
    }
    // All four slots belong to other bases. None is evicted, and callers must cope with null.
    return nullptr;
}

// Row range of a clear, in surface rows.
void clear_rows(int y, int h, int* first, int* end) {
    // Both ends are clamped to the surface. At scale 2, y = 500 and h = 20 give rows 1000 to 1023;
    // a range wholly outside gives end <= first, which the callers' loops skip.
    const int s = g_scale;
    *first = std::max(s * y, 0);
    *end = std::min(s * (y + h), 512 * s);
}

void convert_row(const uint16_t* src, int n, uint32_t* out) {
    for (int j = 0; j < n; j++) out[j] = sw_pixel_to_argb(src[j]);
}
}  // namespace

void sw_wide_release_all() {
    for (int i = 0; i < 4; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // It may point into a surface just freed, so it has to go with them.
    g_wide_cur = nullptr;
}

void sw_wide_configure(int width, int margin) {
    if (width <= 0) {
        sw_wide_release_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // Row offsets are computed from the current width, so surfaces of another width can't be kept.
    // A new margin alone leaves the pixels in place.
    if (width != g_wide_w) {
        sw_wide_release_all();
        g_wide_w = width;
    }
    g_wide_off = margin;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    view_enabled = enabled;
    // Zeroed while disabled, because sw_wide_feedback_rect adds these values without testing
    // view_enabled.
    view_shift = enabled ? shift : 0;
    view_pad_left = enabled ? pad_left : 0;
    view_pad_right = enabled ? pad_right : 0;
}

void* sw_wide_set_target(int base) {
    g_wide_cur = g_wide_w > 0 ? wide_surf_for(base) : nullptr;
    g_wide_cur_base = base;
    return g_wide_cur;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

int sw_wide_width() { return g_wide_w; }

void sw_wide_clear(int base, int y, int h, uint16_t colour) {
    uint16_t* surf = wide_surf_for(base);
    if (!surf) return;
    const size_t W = static_cast<size_t>(g_scale) * g_wide_w;
    int first, end;
    clear_rows(y, h, &first, &end);
    for (int r = first; r < end; r++) std::fill_n(surf + r * W, W, colour);
}

void sw_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
    uint16_t* surf = wide_surf_for(base);
    if (!surf) return;
    const int m = g_scale * g_wide_off, W = g_scale * g_wide_w;
    // The margins must leave a centre between them. At scale 2, width 400 and margin 40, m is 80
    // and columns 0-79 and 720-799 are filled.
    if (!(m > 0 && 2 * m < W)) return;
    int first, end;
    clear_rows(y, h, &first, &end);
    for (int r = first; r < end; r++) {
        uint16_t* row = surf + static_cast<size_t>(r) * W;
        if (sides & 1) std::fill_n(row, m, colour);
        if (sides & 2) std::fill_n(row + W - m, m, colour);
    }
}

void sw_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                           int mode) {
    if (g_wide_w < 1) return;
    const uint16_t* src = find_surface(src_base);
    if (!src || !g_wide_cur || g_wide_cur == src || w <= 0 || h <= 0) return;
    g_write_serial++;
    const int skip = gpu_raster_skipped_row();
    const int saved_enabled = g_semi_trans_enabled, saved_mode = g_semi_trans_mode;
    // sw_blend is handed only the two pixels, so the mode goes through the global state, which is
    // put back at the end. A negative mode draws opaque.
    g_semi_trans_enabled = mode >= 0;
    if (mode >= 0) g_semi_trans_mode = mode;

    const int s = g_scale, W = s * g_wide_w, H = 512 * s;
    const int pad_lo = s * view_pad_left, pad_hi = s * (g_wide_w - view_pad_right) - 1;
    // Both bounds are inclusive and cover all s scaled rows of the last line: g_clip_y2 = 239 at
    // scale 2 ends at 479.
    const int clip_lo = s * g_clip_y1, clip_hi = s * g_clip_y2 + s - 1;
    const int src_col0 = s * (sx - src_base + g_wide_off + view_shift);
    const int dst_col0 = s * (dx + view_shift + g_wide_off - g_wide_cur_base);
    // A component of 128 becomes 16, which the shift by 4 below cancels, leaving the texel
    // unchanged. 255 becomes 31 and turns a texel value of 20 into 38, limited to 31.
    const int mod[3] = {r >> 3, g >> 3, b >> 3};
    for (int k = 0; k < s * h; k++) {
        const int srow = s * sy + k, drow = s * dy + k;
        if (srow < 0 || srow >= H) continue;
        if (drow < 0 || drow >= H || drow < clip_lo || drow > clip_hi) continue;
        // The parity is that of unscaled lines, so all s scaled rows of a line are dropped
        // together.
        if (skip >= 0 && ((drow / s) & 1) == skip) continue;
        for (int j = 0; j < s * w; j++) {
            const int scol = src_col0 + j, dcol = dst_col0 + j;
            if (scol < 0 || scol >= W) continue;
            const uint16_t p = src[static_cast<size_t>(srow) * W + scol];
            if (p == 0) continue;
            if (dcol < 0 || dcol >= W || dcol < pad_lo || dcol > pad_hi) continue;
            uint16_t c;
            if (raw) {
                c = p & 0x7FFF;
            } else {
                int out = 0;
                for (int ch = 0; ch < 3; ch++) out |= std::min((((p >> (5 * ch)) & 31) * mod[ch]) >> 4, 31) << (5 * ch);
                c = static_cast<uint16_t>(out);
            }
            uint16_t* d = g_wide_cur + static_cast<size_t>(drow) * W + dcol;
            if (g_mask_check_bit && (*d & 0x8000)) continue;
            if (g_semi_trans_enabled) c = sw_blend(*d, c);
            *d = c | 0x8000;
        }
    }
    g_semi_trans_enabled = saved_enabled;
    g_semi_trans_mode = saved_mode;
}

int sw_render_wide_display(uint32_t* out, int stride, int base, int y, int h) {
    sw_bdg_publish();
    const uint16_t* surf = find_surface(base);
    if (!surf || g_wide_w <= 0) return 0;
    const int s = g_scale, W = s * g_wide_w;
    if (s * h <= 0) return 0;
    for (int k = 0; k < s * h; k++) {
        // Rows beyond the top or bottom repeat the edge row, so the output gets s * h full rows
        // whatever y is.
        const int row = std::clamp(s * y + k, 0, 512 * s - 1);
        convert_row(surf + static_cast<size_t>(row) * W, W,
                    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<size_t>(k) * stride));
    }
    return W * s * h;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base) {
    const uint16_t* surf = find_surface(base);
    if (!surf || g_wide_w <= 0) return 0;
    const int W = g_scale * g_wide_w, H = 512 * g_scale;
    // The capacity counts pixels, not bytes. On refusal out_w and out_h keep their old values.
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(W) * H) return 0;
    convert_row(surf, W * H, out);
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}
