// GL_RT_BACKEND: while the render thread runs, each call of the GPU core becomes a command record
// that the render thread executes later with the direct operation. Calls that need an answer now
// take the GL context back (a hold) and run directly; one hold turns the rest of the guest frame
// into direct drawing.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/texture_replacement.h"

// The direct operation runs unless the call was recorded (or dropped because no record could be
// reserved): the pattern of every recorder below.
#define RTB_RECORD_OR_DIRECT(op, flags, direct, ...) \
    do {                                             \
        if (recording()) {                           \
            record(op, flags, {__VA_ARGS__});        \
            return;                                  \
        }                                            \
        direct;                                      \
    } while (0)

namespace {

// The direct operations, under a short name. The recorders fall through to them, and gl_rt_backend
// uses the same table to decide which slots stay empty.
const GpuRenderBackend& D = GL_BACKEND;

// The emulation thread may ask the render thread's state now without a hold.
bool answering() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }

// More than a query: rth_record_mode may take a hold (24-bit display) or queue a state record
// first. answering() is tested before it, so neither happens on the render thread or during a
// hold.
bool recording() { return answering() && rth_record_mode(); }

// Carries a float through the integer words bit for bit, with no rounding: 1.0f travels as
// 0x3F800000.
int32_t fbits(float f) { return std::bit_cast<int32_t>(f); }

// Copies n words of 4 bytes into one record, so seven words make a 28-byte payload. Returns false,
// with nothing committed, when rt_cmd_begin gives no space.
bool record_words(uint16_t op, uint16_t flags, const int32_t* words, size_t n) {
    void* p = rt_cmd_begin(op, flags, uint32_t(n * 4));
    if (!p) return false;
    std::memcpy(p, words, n * 4);
    rt_cmd_commit();
    return true;
}

bool record(uint16_t op, uint16_t flags, std::initializer_list<int32_t> words) {
    return record_words(op, flags, words.begin(), words.size());
}

// The words each state setter last put in the ring. A call that repeats them adds no record: the
// setter would leave the render thread's state as it is, and a sprite or triangle sets its blending
// and colour each time. Known only while every change of that state goes through the ring. A
// triangle's precise positions, perspective weights and depths are kept only while off (their first
// word 0): each triangle's draw turns them off again, and the values are read only when on.
struct KeptSetter {
    // Seven words fit the longest setter, the precise triangle: its enable word and six
    // coordinates. A setter with more words needs a larger array, as record_setter does not check
    // N against it.
    int32_t words[7];
    // False until a record has been accepted and again after rth_record_forget, so the next call
    // is recorded whatever its values.
    bool known;
};
enum KeptSlot {
    KEPT_SEMI,
    KEPT_MASK,
    KEPT_WINDOW,
    KEPT_MODULATION,
    KEPT_OFFSET,
    KEPT_DITHER,
    KEPT_PRECISE,
    KEPT_PERSPECTIVE,
    KEPT_DEPTH,
    KEPT_SLOTS
};
KeptSetter s_kept[KEPT_SLOTS] = {};

// Queues a setter only when its words differ from the last accepted ones: offsets (8, 16), (8,
// 16), (0, 16) make two records. Each word takes part in the comparison.
template <size_t N>
void record_setter(KeptSlot slot, uint16_t op, const std::array<int32_t, N>& words) {
    KeptSetter& k = s_kept[slot];
    if (k.known && std::memcmp(k.words, words.data(), N * 4) == 0) return;
    // A refused reservation leaves the slot unknown, so the same values are tried again on the
    // next call instead of being taken as already set.
    k.known = record_words(op, 0, words.data(), N);
    if (k.known) std::memcpy(k.words, words.data(), N * 4);
}

// Handles inputs whose first word is the enable. The calls off, off, on, off queue the first,
// third and fourth: "on" is recorded each time and clears the slot, so the "off" after it cannot
// be skipped as a repeat.
template <size_t N>
void record_triangle_input(KeptSlot slot, uint16_t op, const std::array<int32_t, N>& words) {
    if (words[0] != 0) {
        s_kept[slot].known = false;
        record_words(op, 0, words.data(), N);
        return;
    }
    record_setter(slot, op, words);
}

// Whether a native-wide surface for base can exist, as the direct allocation decides.
void predict_surface(int base) {
    // Without a wide width there is no surface to expect, and s_rthm_base is left as it is.
    if (s_rthm_wide_w <= 0) return;
    for (int b : s_rthm_base)
        if (b == base) return;
    // A limit of 0 skips the size test. Otherwise the larger of the two scales counts: a width of
    // 640 at scale 8 needs 5120 texels, so a limit of 4096 refuses it although 512 rows at 8 just
    // fit. The products are 64-bit so that they cannot wrap.
    if (s_gl_max_dim > 0) {
        const int scale = std::max(s_hr_alloc, s_rthm_scale);
        if (int64_t(s_rthm_wide_w) * scale > s_gl_max_dim || 512LL * scale > s_gl_max_dim) return;
    }
    // The first slot holding -1 is free and takes the base. With no free slot the base stays
    // unlisted, and rtb_wide_set_target_mirror then reports no target.
    for (int& b : s_rthm_base)
        if (b == -1) {
            b = base;
            return;
        }
}

void rtb_init(uint16_t* vram) {
    // The hold must come before s_rth_vram_pub changes, because rth_hold copies the working VRAM
    // into the array that pointer names at that moment.
    if (answering()) rth_hold("init");
    if (s_rth_on) s_rth_vram_pub = vram;
    s_rth_a0_open = 0;
    D.init(vram);
    if (s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
    // With the render thread on and no hold in force, the three users of VRAM go to the private
    // copy after D.init. They are the same three that rth_hold points at the public array, and
    // they have to move together.
    if (s_rth_on && !rt_held()) {
        s_vram = s_rth_vram_priv;
        sw_renderer_rebind_vram(s_rth_vram_priv);
        gpu_hd_textures_bind_vram(s_rth_vram_priv);
    }
}

void rtb_set_scale(int scale) {
    if (recording()) rth_hold("set_scale");
    D.set_scale(scale);
}

// Tests answering() rather than recording(), so a mere question neither queues a state record nor
// takes a hold.
int rtb_scale() { return answering() ? s_rthm_scale : D.scale(); }

int rtb_set_texture_filter(int mode) {
    if (recording()) rth_hold("texture_filter");
    return D.set_texture_filter(mode);
}

int rtb_texture_filter() { return s_tex_filter; }

void rtb_set_semi_transparency(int enabled, int mode) {
    // The op number and the order of the words are an agreement with the code that executes the
    // record, here and in the other recorders; change both sides together.
    if (recording()) return record_setter<2>(KEPT_SEMI, 1, {enabled, mode});
    D.set_semi_transparency(enabled, mode);
}

void rtb_set_mask_bits(int set, int check) {
    if (recording()) return record_setter<2>(KEPT_MASK, 2, {set, check});
    D.set_mask_bits(set, check);
}

void rtb_set_texture_window(uint32_t word) {
    if (recording()) return record_setter<1>(KEPT_WINDOW, 3, {int32_t(word)});
    D.set_texture_window(word);
}

void rtb_set_color_modulation(int r, int g, int b, int raw) {
    if (recording()) return record_setter<4>(KEPT_MODULATION, 4, {r, g, b, raw});
    D.set_color_modulation(r, g, b, raw);
}

void rtb_set_precise_triangle(int en, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (recording()) return record_triangle_input<7>(KEPT_PRECISE, 5, {en, x0, y0, x1, y1, x2, y2});
    D.set_precise_triangle(en, x0, y0, x1, y1, x2, y2);
}

void rtb_set_perspective_triangle(int en, float w0, float w1, float w2) {
    if (recording()) return record_triangle_input<4>(KEPT_PERSPECTIVE, 6, {en, fbits(w0), fbits(w1), fbits(w2)});
    D.set_perspective_triangle(en, w0, w1, w2);
}

void rtb_set_dither(int on) {
    // Reduced to 0 or 1 so that two non-zero values compare as equal in the kept slot and add no
    // second record.
    if (recording()) return record_setter<1>(KEPT_DITHER, 41, {on ? 1 : 0});
    D.set_dither(on);
}

void rtb_set_skip_field(int field) { RTB_RECORD_OR_DIRECT(44, 0, D.set_skip_field(field), field); }

void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    RTB_RECORD_OR_DIRECT(7, 0, D.fill_rect(x, y, w, h, c), x, y, w, h, c);
}

void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    RTB_RECORD_OR_DIRECT(8, 0, D.copy_rect(sx, sy, dx, dy, w, h), sx, sy, dx, dy, w, h);
}

void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    RTB_RECORD_OR_DIRECT(9, rth_draw_flags(), D.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c), x0, y0, x1, y1, x2, y2, c);
}

void rtb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    // Braces do not allow an implicit uint32_t to int32_t conversion, hence the casts on the
    // colours. The bits are unchanged and convert back to the same value.
    RTB_RECORD_OR_DIRECT(10, rth_draw_flags(), D.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2), x0, y0,
                         int32_t(c0), x1, y1, int32_t(c1), x2, y2, int32_t(c2));
}

void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t cx, uint16_t cy, uint16_t page) {
    RTB_RECORD_OR_DIRECT(11, rth_draw_flags(),
                         D.draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page), x0, y0,
                         u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}

void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx,
                                       uint16_t cy, uint16_t page, int raw) {
    RTB_RECORD_OR_DIRECT(
        12, rth_draw_flags(),
        D.draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw),
        x0, y0, u0, v0, int32_t(c0), x1, y1, u1, v1, int32_t(c1), x2, y2, u2, v2, int32_t(c2), cx, cy, page, raw);
}

void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    RTB_RECORD_OR_DIRECT(13, rth_draw_flags(), D.draw_flat_rect(x, y, w, h, c), x, y, w, h, c);
}

void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
    RTB_RECORD_OR_DIRECT(14, rth_draw_flags(), D.draw_textured_rect(x, y, w, h, u, v, cx, cy, page), x, y, w, h, u, v, cx,
                         cy, page);
}

void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                                   uint16_t page) {
    RTB_RECORD_OR_DIRECT(15, rth_draw_flags(), D.draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page), x, y,
                         w, h, u0, v0, u1, v1, cx, cy, page);
}

void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    RTB_RECORD_OR_DIRECT(16, rth_draw_flags(), D.draw_line(x0, y0, x1, y1, c), x0, y0, x1, y1, c);
}

void rtb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    RTB_RECORD_OR_DIRECT(17, rth_draw_flags(), D.draw_shaded_line(x0, y0, c0, x1, y1, c1), x0, y0, int32_t(c0), x1, y1,
                         int32_t(c1));
}

int rtb_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    // The pixels and the result must be ready on return, which a queued record cannot give, so the
    // context is taken back first. The other reading operations hold for the same reason.
    if (recording()) rth_hold("render_display");
    return D.render_display(out, stride, x, y, w, h);
}

int rtb_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    if (recording()) rth_hold("render_display_hires");
    return D.render_display_hires(out, stride, x, y, w, h);
}

void rtb_vram_write(int x, int y, uint16_t pixel) {
    RTB_RECORD_OR_DIRECT(18, 0, D.vram_write(x, y, pixel), x, y, pixel);
}

uint16_t rtb_vram_read(int x, int y) {
    if (recording()) rth_hold("vram_read");
    return D.vram_read(x, y);
}

void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    if (recording()) {
        const bool area = w > 0 && h > 0;
        // A header of 16 bytes, then 2 bytes a pixel: 64 x 32 gives 16 + 4096 = 4112. An empty
        // area still sends its header, and the products are skipped so that a negative size is not
        // multiplied.
        const uint32_t len = 16u + (area ? 2u * uint32_t(w) * uint32_t(h) : 0u);
        // The pixels are copied into the record, so the caller may reuse its buffer as soon as
        // this returns.
        if (void* p = rt_cmd_begin(19, 0, len)) {
            const int32_t head[4] = {x, y, w, h};
            std::memcpy(p, head, 16);
            if (area && pixels) std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, len - 16);
            rt_cmd_commit();
            return;
        }
        // An upload that gets no record is not dropped as a draw is: the hold lets the direct call
        // below perform it at once.
        rth_hold("oversize_upload");
    }
    D.vram_transfer_in(x, y, w, h, pixels);
}

void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (w <= 0 || h <= 0 || !out) return;
    if (s_hd_native_authority && recording()) {
        // Record 43 must have been executed before the public array is read, hence the drain
        // between them. No hold is taken on this path, so later calls can still be recorded.
        record(43, 0, {0});
        rt_drain();
        const uint16_t* pub = s_rth_vram_pub;
        if (x == 0 && y == 0 && w == 1024 && h == 512) {
            std::memcpy(out, pub, kVramBytes);
            return;
        }
        // Coordinates wrap at the edges of the 1024 x 512 VRAM: x = 1020 with w = 8 reads columns
        // 1020 to 1023, then 0 to 3. The output rows are packed, w pixels each.
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                out[size_t(r) * size_t(w) + size_t(c)] = pub[((y + r) & 511) * 1024 + ((x + c) & 1023)];
        return;
    }
    if (recording()) rth_hold("vram_transfer_out");
    D.vram_transfer_out(x, y, w, h, out);
}

void rtb_set_draw_area(int left, int top, int right, int bottom) {
    // The area is kept on this side as well, because rtb_get_draw_area must answer at once, when
    // the render thread may not have reached the record yet.
    if (answering()) {
        s_rthm_area[0] = left;
        s_rthm_area[1] = top;
        s_rthm_area[2] = right;
        s_rthm_area[3] = bottom;
    }
    RTB_RECORD_OR_DIRECT(20, 0, D.set_draw_area(left, top, right, bottom), left, top, right, bottom);
}

void rtb_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (!answering()) return D.get_draw_area(left, top, right, bottom);
    *left = s_rthm_area[0];
    *top = s_rthm_area[1];
    *right = s_rthm_area[2];
    *bottom = s_rthm_area[3];
}

void rtb_set_draw_offset(int x, int y) {
    if (recording()) return record_setter<2>(KEPT_OFFSET, 21, {x, y});
    D.set_draw_offset(x, y);
}

void rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    RTB_RECORD_OR_DIRECT(23, 0, D.wide_set_view(enabled, shift, pad_left, pad_right), enabled, shift, pad_left,
                         pad_right);
}

void* rtb_wide_set_target(int base) {
    if (recording()) {
        // The mirror notes in s_rthm_cur whether a target is expected. The surface itself is not
        // known here, so a recorded call returns null even when there will be one.
        rtb_wide_set_target_mirror(base);
        record(24, 0, {base});
        return nullptr;
    }
    return D.wide_set_target(base);
}

void rtb_wide_disable_target() {
    if (answering()) s_rthm_cur = 0;
    RTB_RECORD_OR_DIRECT(25, 0, D.wide_disable_target(), 0);
}

void rtb_wide_clear(int base, int first_row, int rows, uint16_t c) {
    if (recording()) {
        // Clearing can bring a surface into being, so the mirror has to list the base now; a later
        // question about the target is answered from that list.
        if (s_raster_ok && s_ws_ablate != 1) predict_surface(base);
        record(26, 0, {base, first_row, rows, c});
        return;
    }
    D.wide_clear(base, first_row, rows, c);
}

void rtb_wide_clear_margins(int base, int first_row, int rows, uint16_t c, int sides) {
    if (recording()) {
        // Unlike the full clear, this expects a surface only when the wide offset is above 0.
        if (s_raster_ok && s_rthm_wide_off > 0 && s_ws_ablate != 1) predict_surface(base);
        record(27, 0, {base, first_row, rows, c, sides});
        return;
    }
    D.wide_clear_margins(base, first_row, rows, c, sides);
}

int rtb_render_wide_display(uint32_t* out, int stride, int base, int first_row, int rows) {
    if (recording()) rth_hold("render_wide_display");
    return D.render_wide_display(out, stride, base, first_row, rows);
}

int rtb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base) {
    if (recording()) rth_hold("wide_dump_full");
    return D.wide_dump_full(out, capacity, out_w, out_h, base);
}

void rtb_set_depth_triangle(int en, float z0, float z1, float z2) {
    if (recording()) return record_triangle_input<4>(KEPT_DEPTH, 39, {en, fbits(z0), fbits(z1), fbits(z2)});
    D.set_depth_triangle(en, z0, z1, z2);
}

void rtb_wide_feedback_rect(int src, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                            int blend) {
    RTB_RECORD_OR_DIRECT(42, 0, D.wide_feedback_rect(src, sx, sy, dx, dy, w, h, r, g, b, raw, blend), src, sx, sy, dx,
                         dy, w, h, r, g, b, raw, blend);
}

}  // namespace

void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f) {
    // Goes through the ring so that the note keeps its place among the uploads and draws queued
    // around it.
    RTB_RECORD_OR_DIRECT(40, 0, gl_rth_hd_texture_note(kind, a, b, c, d, e, f), kind, a, b, c, d, e, f);
}

void gl_rth_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f) {
    switch (kind) {
        case 1: gpu_hd_textures_track_upload(a, b, c, d); break;
        case 2: gpu_hd_textures_begin_upload(a, b, c, d); break;
        // The last two words of the note come first in this call: a note of 3, 1, 2, 3, 4, 5, 6
        // calls it with 5, 6, 1, 2, 3, 4.
        case 3: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
        case 4: gpu_hd_textures_end_copy(); break;
        // Any kind other than 1 to 4 ends here, so an unknown note invalidates its area.
        default: gpu_hd_textures_invalidate(a, b, c, d); break;
    }
}

void rtb_wide_configure(int width, int offset) {
    if (recording()) {
        // Keeps the mirror in step with the queued change. A width of 0 or less clears it all, a
        // new width empties the base list and the current target, and an unchanged width only
        // moves the offset: from 640 to 640 the listed bases survive, from 640 to 704 they do not.
        if (s_raster_ok) {
            if (width <= 0) {
                s_rthm_wide_w = s_rthm_wide_off = s_rthm_cur = 0;
                for (int& b : s_rthm_base) b = -1;
            } else if (width != s_rthm_wide_w) {
                s_rthm_cur = 0;
                for (int& b : s_rthm_base) b = -1;
                s_rthm_wide_w = width;
                s_rthm_wide_off = offset;
            } else {
                s_rthm_wide_off = offset;
            }
        }
        record(22, 0, {width, offset});
        return;
    }
    // This slot may be empty in the direct table, and the function can be called by name without
    // going through the table, so it tests the slot itself.
    if (D.wide_configure) D.wide_configure(width, offset);
}

void rtb_wide_set_target_mirror(int base) {
    if (!s_raster_ok) {
        s_rthm_cur = 0;
        return;
    }
    // The prediction must run first: the search below finds a new base only if it has just been
    // listed. It stays unlisted when there is no wide width, the size limit is passed or no slot
    // is free.
    predict_surface(base);
    int known = 0;
    for (int b : s_rthm_base) known |= b == base;
    s_rthm_cur = known;
}

void rtb_vram_upload_open(int open) {
    // Stored before anything else because gl_rth_eligible reads it: with native authority on, an
    // open upload keeps the render thread ineligible until the closing call.
    s_rth_a0_open = open;
    if (open && s_hd_native_authority) rth_hold("hd_upload");
    // A texture-mode change left pending is applied at the closing call, not in the middle of an
    // upload.
    if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

void rtb_clut_cache_clear() { RTB_RECORD_OR_DIRECT(45, 0, D.clut_cache_clear(), 0); }

void rtb_clut_cache_state(GpuClutCacheState* state, int restore) {
    if (recording()) rth_hold("clut_cache_state");
    D.clut_cache_state(state, restore);
}

void gl_rth_display_mode_changed() {
    if (recording()) rth_hold("display_mode_changed");
    if (D.display_mode_changed) D.display_mode_changed();
}

// Widescreen classification of a draw, made now because it depends on the packet being processed.
uint16_t rth_draw_flags() {
    // Flags of 0 mean no classification applies: either there is no wide surface or the backdrop
    // stretch is off.
    if (s_rthm_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    // Bit 0 marks the draw as classified. In phase mode bits 2 and 3 hold the low two bits of the
    // backdrop answer, so 2 gives 1 | 8 = 9; otherwise bit 1 tells a tagged draw (3) from an
    // untagged one (1).
    if (g_ws_bd_phase_mode) return uint16_t(1 | (g_gpu_ws.psx_ws_prim_in_backdrop() & 3) << 2);
    return uint16_t(1 | (g_gpu_ws.psx_ws_prim_is_tagged() ? 2 : 0));
}

// Needed whenever state can change outside the ring; otherwise a setter could be skipped as a
// repeat although the direct calls had since set another value.
void rth_record_forget() {
    for (KeptSetter& k : s_kept) k.known = false;
}

// Takes the GL context back for the emulation thread. Does nothing when the render thread is off,
// when a hold is already in force or when called on the render thread, so callers need not check
// first.
void rth_hold(const char* reason) {
    if (!answering()) return;
    rth_record_forget();
    // Has to precede the copy below: until the context is taken back, the render thread may still
    // be writing the private VRAM.
    rt_acquire(reason);
    // The working copy holds everything the render thread executed, uploads and software-drawn
    // primitives included; the emulation side continues from it.
    std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    // From here direct drawing works on the public array. Leaving one of the three users on the
    // private copy would split uploads and software drawing between two images.
    s_vram = s_rth_vram_pub;
    sw_renderer_rebind_vram(s_rth_vram_pub);
    gpu_hd_textures_bind_vram(s_rth_vram_pub);
}

// Returns 1 when the call may be queued and 0 when it must run directly. A 24-bit display takes
// the hold itself, so the caller's direct operation finds the context ready.
int rth_record_mode() {
    if (gpu_display_is_depth24()) {
        if (answering()) rth_hold("depth24");
        return 0;
    }
    if (s_rthm_wide_w <= 0) return 1;
    // What the render thread's backdrop gate and fast path read, as the widescreen layer says now.
    const int flat = gpu_ws_nw_flat_backdrop_enabled() ? 1 : 0;
    const int vp_w = gpu_ws_netplay_local_viewport_width();
    const int full = gpu_ws_background_requires_full_composite() ? 1 : 0;
    // Sent only on a change, and before the caller queues its own record, so the render thread
    // knows the new values when it reaches that draw. record() does not call recording(), so this
    // cannot recurse.
    if (flat != s_rthe_flat_bd || vp_w != s_rthe_vp_w || full != s_rthe_bg_full) {
        s_rthe_flat_bd = flat;
        s_rthe_vp_w = vp_w;
        s_rthe_bg_full = full;
        record(33, 0, {flat, vp_w, full});
    }
    return 1;
}

uint64_t s_wide_triangle_recovery_count = 0;

void gl_wide_triangle_recovery_note(int flag) {
    // Only a flagged note counts: the rest would be a record per triangle that does nothing.
    if (!flag) return;
    if (recording()) {
        record(29, 0, {flag});
        return;
    }
    // Also the path on the render thread, where recording() is false. The current wide target is
    // tested at that point in the sequence, not when the note was queued.
    if (flag && s_raster_ok && glw::g_wide_cur) s_wide_triangle_recovery_count++;
}

uint64_t gl_renderer_wide_triangle_recovery_count() {
    // The hold comes first so that the counter is not read while the render thread may be adding
    // to it.
    rth_hold("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

// Queues a present with copies of its overlay images, since their sources may change before it is
// executed. Returns 0 with nothing queued when the record is too long or gets no space.
int rth_record_present(uint16_t op, int count, const int32_t* args) {
    const GlPresentServices& sv = g_gl_present_services;
    // The position in this array is the image's bit in the mask and its index in the size words,
    // so the reader of the record depends on this order.
    int (*const sources[5])(const uint32_t**, int*, int*) = {sv.osd_image, sv.volume_image, sv.rewind_image,
                                                             sv.menu_image, sv.rec_image};
    const uint32_t* px[5] = {};
    // Word 0 is the on-screen display's present request, 1 the image mask, 2 to 6 the widths, 7 to
    // 11 the heights, 12 the rewind slide, 13 to 20 the arguments and 21 their count. That is 22
    // words, the 88 bytes used below.
    int32_t head[22] = {};
    int mask = 0;
    uint64_t pixels = 0;
    for (int i = 0; i < 5; i++) {
        int w = 0, h = 0;
        if (!sources[i](&px[i], &w, &h) || !px[i] || w < 1 || h < 1) continue;
        mask |= 1 << i;
        head[2 + i] = w;
        head[7 + i] = h;
        pixels += uint64_t(w) * uint64_t(h);
    }
    head[0] = sv.osd_needs_present();
    head[1] = mask;
    head[12] = fbits(sv.rewind_slide());
    // Only words 13 to 20 are free for arguments; a ninth would overwrite the count in word 21.
    if (count > 8) count = 8;
    for (int i = 0; i < count; i++) head[13 + i] = args[i];
    head[21] = count;
    // One 320 x 16 image gives 88 + 4 * 5120 = 20568 bytes. The sum is kept in 64 bits so that the
    // test below sees a length the 32-bit parameter would cut short.
    const uint64_t len = 88 + 4 * pixels;
    if (len > 0xFFFFFFFFull) return 0;
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(op, 0, uint32_t(len)));
    if (!p) return 0;
    std::memcpy(p, head, 88);
    uint8_t* cursor = p + 88;
    // The images lie one after another in bit order with no gap for a missing one, so they can
    // only be found by walking the mask and the sizes.
    for (int i = 0; i < 5; i++) {
        if (!(mask & (1 << i))) continue;
        const size_t n = size_t(head[2 + i]) * size_t(head[7 + i]) * 4;
        std::memcpy(cursor, px[i], n);
        cursor += n;
    }
    rt_cmd_commit();
    // Reached only after the commit; a present that could not be queued returns earlier and leaves
    // the on-screen display's state alone.
    sv.osd_present_done();
    psx_ws_dbg_gate_frame_snapshot();
    s_rth_presents.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

void gl_rth_ctx(void*, int32_t acquire) {
    if (acquire) {
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return;
    }
    // A pending sequence ends before the context leaves: its kept real frame is shown now.
    if (rt_on_render_thread() && s_fg_on && (s_fg_pending || s_fg_real_kept)) {
        // Needs the context still current, so it comes before the flush and the release.
        fg_finish_pending();
        s_fg_broken = 1;
    }
    // Hands the queued GL commands to the driver before the context changes threads. A context can
    // be current on one thread only, so it must be released here before the other side can take
    // it.
    glFlush();
    SDL_GL_MakeCurrent(s_win, nullptr);
    if (!rt_on_render_thread()) return;
    rthf_taint();
    // SDL keeps per-thread data it frees only for threads it created; the next acquire sets it again.
    SDL_TLSCleanup();
}

int gl_rth_eligible() {
    // An open upload under native authority and a 24-bit display are refused because each would
    // force a hold straight away.
    return s_raster_ok && s_ctx && !s_pass_active && !s_cpu_auth_dual && !s_depth24_skip_up &&
           !(s_hd_native_authority && s_rth_a0_open) && !gpu_display_is_depth24() && !gl_netplay_active() &&
           gr_backend() == 1;
}

const GpuRenderBackend* gl_rt_backend() {
    // The recording table fills the slots the direct table fills, plus the texture-replacement notes
    // and the upload bracket, so that texture-replacement work keeps the render thread's order.
    static const GpuRenderBackend table = [] {
        // The entries are matched by position, so their order must be that of the fields in
        // GpuRenderBackend.
        GpuRenderBackend t = {
            "opengl",
            rtb_init,
            rtb_set_scale,
            rtb_scale,
            rtb_set_texture_filter,
            rtb_texture_filter,
            rtb_set_semi_transparency,
            rtb_set_mask_bits,
            rtb_set_texture_window,
            rtb_set_color_modulation,
            rtb_set_precise_triangle,
            rtb_set_perspective_triangle,
            rtb_set_dither,
            rtb_set_skip_field,
            rtb_fill_rect,
            rtb_copy_rect,
            rtb_draw_flat_triangle,
            rtb_draw_gouraud_triangle,
            rtb_draw_textured_triangle,
            rtb_draw_shaded_textured_triangle,
            rtb_draw_flat_rect,
            rtb_draw_textured_rect,
            rtb_draw_textured_rect_scaled,
            rtb_draw_line,
            rtb_draw_shaded_line,
            rtb_render_display,
            rtb_render_display_hires,
            rtb_vram_write,
            rtb_vram_read,
            rtb_vram_transfer_in,
            rtb_vram_transfer_out,
            rtb_set_draw_area,
            rtb_get_draw_area,
            rtb_set_draw_offset,
            rtb_wide_configure,
            rtb_wide_set_view,
            rtb_wide_set_target,
            rtb_wide_disable_target,
            rtb_wide_clear,
            rtb_wide_clear_margins,
            rtb_render_wide_display,
            rtb_wide_dump_full,
            rtb_set_depth_triangle,
            rtb_hd_texture_note,
            rtb_vram_upload_open,
            rtb_wide_feedback_rect,
            gl_rth_display_mode_changed,
            rtb_clut_cache_clear,
            rtb_clut_cache_state,
        };
        // Optional operations the direct table lacks stay absent.
        const void* const* direct = reinterpret_cast<const void* const*>(&GL_BACKEND);
        void** slots = reinterpret_cast<void**>(&t);
        // Treats the table as an array of pointers, which holds only while each member is one
        // pointer in size. Slot 0 is the name. Slots 43 and 44 are the texture note and the upload
        // bracket, kept even if the direct table lacks them; a field inserted before them shifts
        // these numbers.
        for (size_t i = 1; i < sizeof(GpuRenderBackend) / sizeof(void*); i++)
            if (!direct[i] && i != 43 && i != 44) slots[i] = nullptr;
        return t;
    }();
    return &table;
}
