// Coherence between the GPU surfaces and the CPU copy of VRAM: CPU-side writes are queued and
// uploaded before anything on the GPU needs them, GPU-side writes are packed back and read into the
// CPU copy only when a CPU-side reader needs them, and every event goes into a ring the debug
// server lists.
#include <algorithm>
#include <cstring>

#include "netplay/netplay_session.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/vram_wrap.h"

// Tracks which copy of VRAM is newer and moves only what has to move. CPU writes collect in
// s_up_rects until flush_cpu_upload puts them on the native and scaled surfaces. Drawing on the
// scaled surface grows s_pack_dirty, which pack_flush turns back into native words, and
// s_cpu_dirty, which a readback copies into s_vram. A readback therefore keeps a fixed order:
// batches, uploads, packing, then the read. Where the CPU copy is authoritative, the stale marks
// are dropped and nothing is read. coh_record logs the events and marks changed tiles in
// s_present_dirty.
int s_gpu_dirty = 0;
GlRect s_cpu_dirty, s_pack_dirty, s_d24_skip_fb;
GlRect s_up_rects[kUpMax];
int s_up_nrects = 0;
// One word per band of 16 lines and one bit per 16-pixel column: 32 x 16 gives the 512 lines, 64 x
// 16 the 1024 pixels.
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0;
uint64_t s_readback_diag[2];
// Counts the records ever made; the next one goes into the slot at this number modulo kCohRing.
uint64_t s_coh_seq = 0;
int s_cpu_auth_dual = 0, s_hd_native_authority = 0, s_depth24_skip_up = 0;
int s_force_present_remaining = 0;

namespace {

GlCoherenceRecord s_coh_ring[kCohRing];

// Sites go in pairs: the flat batch's number, then the textured batch's one above it.
// flush_pack_if_sampling takes the two numbers after SITE_UPLOAD's pair.
enum FlushSite : int {
    SITE_UPLOAD = 1101,
    SITE_READBACK = 1111,
    SITE_DEPTH24 = 1121,
};

// Each 5-bit channel as its byte shifted left by 3; the mask bit as alpha 255.
void convert_rect(const GlRect& r, uint32_t* out) {
    for (int y = r.y0; y <= r.y1; y++) {
        const uint16_t* src = s_vram + y * 1024;
        for (int x = r.x0; x <= r.x1; x++) {
            // For example 0x001F becomes 0x000000F8, 0x7FFF becomes 0x00F8F8F8 and 0x8000 becomes
            // 0xFF000000. The output has no gaps between rows, unlike the source with its 1024
            // words a row.
            const uint32_t p = src[x];
            *out++ = ((p & 31u) << 3) | (((p >> 5) & 31u) << 11) | (((p >> 10) & 31u) << 19) |
                     ((p & 0x8000u) ? 0xFF000000u : 0u);
        }
    }
}

// Clamps inclusive bounds to VRAM; false where nothing of them is left.
inline bool clamp_to_vram(int& x0, int& y0, int& x1, int& y1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1023);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 511);
    return x0 <= x1 && y0 <= y1;
}

void mark_present_tiles(int x0, int y0, int x1, int y1) {
    if (!clamp_to_vram(x0, y0, x1, y1)) return;
    const int c0 = x0 / 16, c1 = x1 / 16;
    // A full row of 64 columns is a case of its own, because shifting a 64-bit value by 64 is
    // undefined. For x 20 to 50 the columns are 1 to 3, so the mask is 7 << 1, or binary 1110.
    const uint64_t cols = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int row = y0 / 16; row <= y1 / 16; row++) s_present_dirty[row] |= cols;
    s_probe_dirty_marks++;
}

// 16-bit words straight into the native surface, rows row_length words apart.
void raw_upload(int x, int y, int w, int h, const uint16_t* words, int row_length) {
    // Must come before the upload: the CLUT entries it may save are copied out of this same
    // texture while it still holds the old words.
    gl_clut_cache_note_write(x, y, x + w - 1, y + h - 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    // Rows of 16-bit words may have an odd width; with the default alignment of 4 a tightly packed
    // row would be read from the wrong place.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
    // Back to the defaults, which the next RGBA upload from s_conv in flush_cpu_upload counts on.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    decoded_pages_note_write(x, y, x + w - 1, y + h - 1);
}

// The CPU copy is authoritative by mode (netplay aside).
bool cpu_copy_mode() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

}  // namespace

int (*gl_netplay_active)() = psx_netplay_active;

// Netplay counts here but not in mark_gpu_write, so under netplay GPU writes are still noted as
// stale and ensure_cpu_at then throws the note away.
bool cpu_is_authoritative() { return cpu_copy_mode() || gl_netplay_active(); }

// Overwrites the oldest record once the ring is full. Only the four kinds tested at the end mark
// tiles; a pack or a readback moves pixels between copies and leaves the tiles alone.
void coh_record(int kind, int x0, int y0, int x1, int y1) {
    GlCoherenceRecord& r = s_coh_ring[s_coh_seq % kCohRing];
    r.frame = static_cast<uint32_t>(debug_frame_count());
    r.kind = static_cast<uint8_t>(kind);
    r.x0 = static_cast<int16_t>(x0);
    r.y0 = static_cast<int16_t>(y0);
    r.x1 = static_cast<int16_t>(x1);
    r.y1 = static_cast<int16_t>(y1);
    s_coh_seq++;
    if (kind == COH_FLUSH || kind == COH_FILL || kind == COH_COPY || kind == COH_DRAW)
        mark_present_tiles(x0, y0, x1, y1);
}

// Appends a copy of the newest record, its frame number included. The tile bits are not set again,
// only the counter moves, so this fits a repeat whose tiles are still marked; a record must
// already exist.
void coh_record_again() {
    const GlCoherenceRecord last = s_coh_ring[(s_coh_seq - 1) % kCohRing];
    s_coh_ring[s_coh_seq % kCohRing] = last;
    s_coh_seq++;
    // The probe counts a marking as mark_present_tiles does: where the bounds meet VRAM.
    int x0 = last.x0, y0 = last.y0, x1 = last.x1, y1 = last.y1;
    if (clamp_to_vram(x0, y0, x1, y1)) s_probe_dirty_marks++;
}

uint64_t gl_renderer_coh_total() {
    rth_hold("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t n, GlCoherenceRecord* out) {
    rth_hold("coh_get");
    // Only the last kCohRing records can still be fetched. Testing n against s_coh_seq first keeps
    // the unsigned subtraction after it from wrapping.
    if (!out || n >= s_coh_seq || s_coh_seq - n > kCohRing) return 0;
    *out = s_coh_ring[n % kCohRing];
    return 1;
}

// Bounds are inclusive, and only the right and bottom edges are clamped, so x0 and y0 must not be
// negative.
void mark_gpu_write(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    rect_merge(&s_pack_dirty, x0, y0, x1, y1);
    // The native surface still needs packing in these modes, but the CPU copy is the authority and
    // must not be marked stale.
    if (cpu_copy_mode()) return;
    rect_merge(&s_cpu_dirty, x0, y0, x1, y1);
    s_gpu_dirty = 1;
}

// Grows an existing rectangle only where the result is exactly a rectangle, so no untouched pixels
// are taken in. Rectangles in the list may still overlap, which does no harm since each is read
// from s_vram at flush time.
void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y1 < y0) return;
    for (int i = 0; i < s_up_nrects; i++) {
        GlRect& e = s_up_rects[i];
        if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return;
        if (x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1) {
            e = GlRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same columns, rows touching or overlapping: rows 0 to 15 followed by rows 16 to 31
        // become one rectangle of rows 0 to 31. The test below does the same sideways.
        if (e.x0 == x0 && e.x1 == x1 && e.y1 + 1 >= y0 && y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, y0);
            e.y1 = std::max(e.y1, y1);
            return;
        }
        if (e.y0 == y0 && e.y1 == y1 && x0 <= e.x1 + 1 && e.x0 - 1 <= x1) {
            e.x0 = std::min(e.x0, x0);
            e.x1 = std::max(e.x1, x1);
            return;
        }
    }
    // The flush empties the list, so the new rectangle is then stored in the first slot.
    if (s_up_nrects == kUpMax) {
        if (s_raster_ok) {
            flush_cpu_upload();
        } else {
            // No pipeline to upload with: one bounding box keeps every write.
            GlRect box{x0, y0, x1, y1, 1};
            for (int i = 0; i < kUpMax; i++)
                rect_merge(&box, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = GlRect{x0, y0, x1, y1, 1};
}

// A transfer that runs over the right or bottom edge of VRAM wraps round, so it is queued as up to
// four separate rectangles.
void up_add_transfer(int x, int y, int w, int h) {
    int parts[4][4];
    const int n = vram_wrap_split(x, y, w, h, parts);
    for (int i = 0; i < n; i++) up_add(parts[i][0], parts[i][1], parts[i][2], parts[i][3]);
}

void flush_cpu_upload() {
    // Draws already batched go out first, so that they land under the uploaded words and not on
    // top of them.
    flush_batches(SITE_UPLOAD, SITE_UPLOAD + 1);
    hiw_flush();
    // Taken after the two flushes and cleared before the work, so that a write queued meanwhile
    // starts a new list and is not lost.
    const int n = s_up_nrects;
    GlRect rects[kUpMax];
    std::copy(s_up_rects, s_up_rects + n, rects);
    s_up_nrects = 0;

    // The counters are, in order: flushes, rectangles, pixels, ticks spent converting, ticks spent
    // uploading and ticks spent drawing into the scaled surface.
    s_rt_up_diag[0]++;
    s_rt_up_diag[1] += uint64_t(n);
    glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < n; i++) {
        const GlRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        s_rt_up_diag[2] += uint64_t(w) * uint64_t(h);
        coh_record(COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        const uint64_t t0 = gl_renderer_perf_ticks();
        convert_rect(r, s_conv);
        const uint64_t t1 = gl_renderer_perf_ticks();
        // s_up_tex takes the 8-bit colours that the scaled draw below samples, while raw_upload
        // puts the unchanged words on the native surface. One s_conv serves all the rectangles, as
        // glTexSubImage2D has read it when it returns.
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        raw_upload(r.x0, r.y0, w, h, s_vram + r.y0 * 1024 + r.x0, 1024);
        s_rt_up_diag[3] += t1 - t0;
        s_rt_up_diag[4] += gl_renderer_perf_ticks() - t1;
    }
    const uint64_t draw_start = gl_renderer_perf_ticks();

    // Into the scaled surface, mask bit clear and set in two passes, so stencil bit 0 follows it.
    const int S = s_hr_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    blit_use(s_blit_prog, s_blit_loc, s_up_tex, 0, S, 0, 0);
    for (int i = 0; i < n; i++) {
        const GlRect& r = rects[i];
        // Inclusive bounds need the added 1: x 0 to 15 at scale 4 gives a scissor 64 pixels wide.
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        blit_load_rect(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
        blit_upload_passes(s_blit_loc.stp_pass);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    hr_end();
    glw::hiw_upload_rects(rects, n);
    s_rt_up_diag[5] += gl_renderer_perf_ticks() - draw_start;
}

// Turns the changed part of the scaled surface back into native 16-bit words. The early return
// leaves s_pack_dirty as it is, so the packing still happens at a later call.
void pack_flush() {
    // A generated frame is never packed back into VRAM.
    if (s_fg_drawing) return;
    hiw_flush();
    const GlRect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    coh_record(COH_PACK, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (w <= 0 || h <= 0) return;
    if (s_hd_native_authority) {
        // The native words come from the CPU copy.
        raw_upload(r.x0, r.y0, w, h, s_vram + r.y0 * 1024 + r.x0, 1024);
        return;
    }
    // Told before the draw, since it overwrites the words that the saved CLUT entries are copied
    // from.
    gl_clut_cache_note_write(r.x0, r.y0, r.x1, r.y1);
    decoded_pages_note_write(r.x0, r.y0, r.x1, r.y1);
    glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(s_pack_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glUniform1i(s_pack_loc_hr, 0);
    glUniform1i(s_pack_loc_scale, s_hr_scale);
    glBindVertexArray(s_empty_vao);
    // One triangle without vertex buffers; the scissor limits it to the dirty rectangle.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_pack_dirty.valid || s_fg_drawing) return;
    const GlRect& p = s_pack_dirty;
    auto overlaps = [&](int x0, int y0, int x1, int y1) {
        return x0 <= p.x1 && p.x0 <= x1 && y0 <= p.y1 && p.y0 <= y1;
    };
    bool hit = false;
    if (page_x != -1) {
        // Width in VRAM words of a page 256 texels wide: 4-bit texels pack four to a word (64),
        // 8-bit two (128) and 16-bit one (256). A page_x of -1 skips the page test and leaves the
        // CLUT's.
        const int width = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        hit = overlaps(page_x, page_y, page_x + width - 1, page_y == 0 ? 255 : 511);
    }
    // A CLUT is one row of 16 or 256 words; depth 2 and above has none.
    if (!hit && depth < 2) hit = overlaps(clut_x, clut_y, clut_x + (depth == 0 ? 16 : 256) - 1, clut_y);
    if (!hit) return;
    flush_batches(SITE_UPLOAD + 2, SITE_UPLOAD + 3);
    // Tested again because flushing the batches can change s_pack_dirty.
    if (s_raster_ok && s_pack_dirty.valid) pack_flush();
}

namespace {

// Batches, uploads and packing first, then the stale rectangle (all of VRAM without one) into the
// CPU copy.
void read_back_cpu_dirty(int flat_site, int tex_site) {
    flush_batches(flat_site, tex_site);
    if (s_up_nrects) flush_cpu_upload();
    if (s_pack_dirty.valid) pack_flush();
    const GlRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlRect{0, 0, 1023, 511, 1};
    // As read_raw (gl_sync.cpp) does: llvmpipe's read right after the pack draw is not always whole.
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    // A row length of 1024 puts each line of the rectangle at its own place in s_vram without
    // touching the words beside it.
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + r.y0 * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_readback_diag[0]++;
    // Cleared only now, because the flushes above may themselves mark GPU writes, and this read
    // has covered those too.
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_record(COH_ENSURE, r.x0, r.y0, r.x1, r.y1);
}

}  // namespace

// Does nothing while no GPU write is outstanding. Where the CPU copy is authoritative the marks
// are dropped, as a readback would overwrite the very data that counts.
void ensure_cpu_at(int flat_site, int tex_site) {
    if (!s_raster_ok || !s_gpu_dirty) return;
    if (cpu_is_authoritative()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    read_back_cpu_dirty(flat_site, tex_site);
}

void ensure_cpu() { ensure_cpu_at(SITE_READBACK, SITE_READBACK + 1); }

void present_state_invalidate() {
    for (uint64_t& row : s_present_dirty) row = ~0ull;
    s_force_present_remaining = 8;
}

namespace {

// The display's depth changed since the last primitive: kept out of line, so that the check every
// primitive makes needs no frame.
__attribute__((noinline)) void depth24_upload_policy_switch(bool depth24) {
    if (depth24) {
        // Must run before s_depth24_skip_up is set: after that the CPU copy counts as
        // authoritative, and the pending GPU pixels would be dropped and not read.
        ensure_cpu();
        s_up_nrects = 0;
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 1;
        return;
    }
    // Cleared first, so that GPU writes made by the flushes below mark the CPU copy stale again.
    s_depth24_skip_up = 0;
    if (s_d24_skip_fb.valid) {
        // The band the movie covered goes black on the GPU surfaces.
        flush_batches(SITE_DEPTH24, SITE_DEPTH24 + 1);
        hiw_flush();
        const GlRect b = s_d24_skip_fb;
        const int S = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glViewport(0, 0, 1024 * S, 512 * S);
        glcap_disable(GL_BLEND);
        glcap_disable(GL_STENCIL_TEST);
        glEnable(GL_SCISSOR_TEST);
        glScissor(b.x0 * S, b.y0 * S, w * S, h * S);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        // glClear obeys the stencil write mask, so it is opened fully; stencil 0 then agrees with
        // the cleared mask bit.
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // s_conv is borrowed as a block of zero words, packed w to a row, which is why w is also
        // the row length given to raw_upload.
        std::memset(s_conv, 0, size_t(w) * size_t(h) * sizeof(uint16_t));
        raw_upload(b.x0, b.y0, w, h, reinterpret_cast<const uint16_t*>(s_conv), w);
        const int x1 = std::min(b.x1, 1023), y1 = std::min(b.y1, 511);
        if (b.x0 <= x1 && b.y0 <= y1) {
            rect_merge(&s_pack_dirty, b.x0, b.y0, x1, y1);
            if (!s_cpu_auth_dual && !s_hd_native_authority) {
                rect_merge(&s_cpu_dirty, b.x0, b.y0, x1, y1);
                s_gpu_dirty = 1;
            }
            // The clear makes no coherence record, so its tiles are marked by hand.
            mark_present_tiles(b.x0, b.y0, x1, y1);
        } else if (!s_cpu_auth_dual && !s_hd_native_authority) {
            s_gpu_dirty = 1;
        }
        s_d24_skip_fb.valid = 0;
    }
    // After the clear, so that queued CPU writes end up over the black band.
    if (s_up_nrects) flush_cpu_upload();
    gpu_depth24_upload_span_reset();
    // The loaded picture is new even where its pixels equal the old ones.
    gl_renderer_invalidate_present();
}

}  // namespace

void depth24_upload_policy() {
    if (!s_raster_ok) return;
    const bool depth24 = gpu_display_is_depth24() != 0;
    // s_depth24_skip_up doubles as the depth last seen, so the switch runs once per change.
    if (depth24 != (s_depth24_skip_up != 0)) depth24_upload_policy_switch(depth24);
}

// The caller must have the target framebuffer, the scissor test and, where s_fill_prog exists,
// that program and a vertex array in place. Alpha 0 leaves the mask bit clear.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    const int S = s_hr_scale;
    glScissor(x * S, y * S, w * S, h * S);
    if (s_fill_prog) {
        glUniform4f(s_fill_loc_colour, r, g, b, 0.0f);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    } else {
        glClearColor(r, g, b, 0.0f);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x > x1 || y > y1) return;
    rect_merge(&s_pack_dirty, x, y, x1, y1);
    // s_gpu_dirty is not raised here as mark_gpu_write does, and without it ensure_cpu_at reads
    // nothing back.
    if (!cpu_copy_mode()) rect_merge(&s_cpu_dirty, x, y, x1, y1);
}

// Makes the CPU copy the only source for fresh surfaces: the old marks go and the whole of VRAM is
// queued. The list is emptied first, so up_add cannot find it full and start a flush.
void coherence_reset() {
    s_pack_dirty = s_cpu_dirty = s_d24_skip_fb = GlRect{};
    s_up_nrects = 0;
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    s_depth24_skip_up = 0;
    present_state_invalidate();
}
