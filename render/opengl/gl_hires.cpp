// Drawing into the full-VRAM surface, allocating surfaces of its kind, and the high-resolution
// window: with VRAM kept at a lower scale, the displayed columns are rendered at the output scale
// into up to four tiles. Every batch drawn into VRAM is also queued and replayed into each tile its
// drawing area touches; the same queue carries the batches mirrored into the current native-wide
// surface.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/log.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_wide_internal.h"

// Draws are recorded as HiwEntry records over one shared vertex array. hiw_flush_queue replays
// them into each tile in turn, then hiw_flush_tail replays those meant for native-wide surfaces,
// puts the full-surface projection back and empties the queue. Clears, uploads, copies and tile
// allocation touch tiles directly, so they flush the queue first to keep drawing order. hiw_ensure
// finds or builds the tile behind a span of displayed columns, seeding it from the pixels already
// held. The hr_ functions bind, unbind and allocate full-VRAM surfaces, and hr_end returns the GL
// state to neutral for both kinds of target.
int s_hiw = 0;

namespace glw {

// Live tiles fill slots 0 to s_hiw_n - 1 without holes, and only those slots own their GL names.
// An allocation may move them, so a tile pointer handed out holds only until the next allocation
// or hiw_free_all.
HiwTile s_hiw_t[4] = {};
int s_hiw_n = 0;
int s_hiw_refused_logged = 0;
// Stamped on every entry as it is queued, so it has to be set before the batch is handed over.
int s_hq_depth_cur = 0;

namespace {

// Both arrays grow by realloc and move when they do. Entries therefore refer to their vertices by
// index (vstart), and a pointer from enqueue is good only until the next enqueue.
HiwEntry* s_hq = nullptr;
int s_hq_n = 0, s_hq_cap = 0;
uint32_t* s_hq_v = nullptr;
uint64_t s_hq_vn = 0, s_hq_vcap = 0;

// A native column at scale 1 is 512 rows of 8 bytes, four of colour and four of depth-stencil,
// hence 4096. 320 columns at 4x come to 320 * 16 * 4096 bytes, or 20 MiB.
uint64_t tile_cost(int x0, int x1) { return uint64_t(x1 - x0) * uint64_t(s_out_scale) * uint64_t(s_out_scale) * 4096u; }

// Accepts a half-built tile: names still 0 are skipped, and the slot is reset so that a second
// call does nothing.
void delete_tile(HiwTile& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = HiwTile{};
}

// Maps x to (x + xoff) / xhalf - 1 in clip space, and y likewise. A tile of columns [320, 640)
// passes xoff -320 and xhalf 160, which puts 320 at -1 and 640 at 1. Uniforms go to the program in
// use, so each program is bound before its own are set, and the textured one stays bound.
void both_projections(float shift, float xoff, float xhalf, float yoff, float yhalf) {
    glUseProgram(s_geo_prog);
    glUniform1f(s_geo_loc.shift, shift);
    glUniform1f(s_geo_loc.xoff, xoff);
    glUniform1f(s_geo_loc.xhalf, xhalf);
    glUniform1f(s_geo_loc.yoff, yoff);
    glUniform1f(s_geo_loc.yhalf, yhalf);
    glUseProgram(s_tex_prog);
    tex_uniform_f(kTexShift, shift);
    tex_uniform_f(kTexXoff, xoff);
    tex_uniform_f(kTexXhalf, xhalf);
    tex_uniform_f(kTexYoff, yoff);
    tex_uniform_f(kTexYhalf, yhalf);
    if (gl_sampler_units_every_bind()) {
        glUniform1i(glGetUniformLocation(s_tex_prog, "u_vram"), 0);
        glUniform1i(glGetUniformLocation(s_tex_prog, "u_palette"), 1);
    }
}

// One queued entry into the bound target, as the batch flushes draw it.
void replay_entry(const HiwEntry& e) {
    // Any kind but 1 takes the flat path, wide fills of kind 2 included.
    const bool textured = e.kind == 1;
    if (textured) {
        glUseProgram(s_tex_prog);
        bind_textured_resources(e.tex[0], e.tex[1], e.tex[2]);
        tex_uniform_i(kTexMaskset, e.mask_set);
    } else {
        glUseProgram(s_geo_prog);
        // A negative blend means opaque. The flat path sets blending and the mask stencil here;
        // the textured path hands the same settings to tex_draw_passes_ex for each range it draws.
        if (e.blend < 0)
            glcap_disable(GL_BLEND);
        else
            apply_psx_blend(e.blend);
        mask_stencil_ex(e.mask_set, e.mask_check);
    }
    // The vertices are uploaded again for every target an entry reaches, and the ranges drawn
    // below count from 0 within this upload, not from vstart.
    vertex_stream_upload(textured ? kLayoutTextured : kLayoutFlat, s_hq_v + e.vstart, e.count);
    depth_draw_batch(e.depth, textured, e.count, [&](int first, int count) {
        if (textured)
            tex_draw_passes_ex(first, count, e.blend, e.mask_set, e.mask_check, 0, 0);
        else
            glDrawArrays(GL_TRIANGLES, first, count);
    });
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Leaves the scissor test on with whatever rectangle was last set, so the caller must set its own
// before drawing or clearing.
void bind_tile(const HiwTile& t) {
    const int S = s_out_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
}

// Replays leave a tile's or wide surface's projection in both programs, which the full-surface
// batches share. With a guard of 512, xoff is 512 and xhalf 1024, so x from -512 to 1536 spans
// clip space.
void restore_projection() {
    both_projections(s_shift_hr, float(hr_guard_x()), float(512 + hr_guard_x()), float(hr_guard_y()),
                     float(256 + hr_guard_y()));
}

}  // namespace

namespace {

// Copies the vertices and the drawing state of this moment, since the globals may change before
// the replay; the caller fills in blend, mask_set and textures. Returns null for an empty batch or
// when memory runs out. The old arrays survive a failed realloc because the result is checked
// before it replaces them, so what is queued can still be flushed.
HiwEntry* enqueue(int kind, const void* vertices, int count, unsigned words_per_vertex) {
    if (count <= 0) return nullptr;
    const uint64_t words = uint64_t(count) * words_per_vertex;
    if (s_hq_n >= s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        auto* grown = static_cast<HiwEntry*>(std::realloc(s_hq, size_t(cap) * sizeof(HiwEntry)));
        if (!grown) return nullptr;
        s_hq = grown;
        s_hq_cap = cap;
    }
    if (s_hq_vn + words > s_hq_vcap) {
        uint64_t cap = s_hq_vcap;
        // Capacity counts 32-bit words and grows by doubling from 65,536. A full textured batch of
        // 8190 vertices with 27 floats each needs 221,130 words, so as a first allocation it gets
        // 262,144.
        if (!cap) {
            cap = 0x10000;
            if (words > cap) {
                cap = 0x20000;
                while (cap < words) cap *= 2;
            }
        }
        while (cap < s_hq_vn + words) cap *= 2;
        auto* grown = static_cast<uint32_t*>(std::realloc(s_hq_v, size_t(cap) * 4));
        if (!grown) return nullptr;
        s_hq_v = grown;
        s_hq_vcap = cap;
    }
    HiwEntry& e = s_hq[s_hq_n++];
    e = HiwEntry{};
    e.kind = uint8_t(kind);
    e.mask_check = uint8_t(s_mask_check);
    e.depth = uint8_t(s_hq_depth_cur);
    // The area's right and bottom edges are inclusive, whereas tile ranges are half-open; the
    // overlap tests add 1 for that reason.
    e.area[0] = s_area_x1, e.area[1] = s_area_y1, e.area[2] = s_area_x2, e.area[3] = s_area_y2;
    e.vstart = s_hq_vn;
    e.count = count;
    e.xstretch = 1.0f;
    std::memcpy(s_hq_v + s_hq_vn, vertices, size_t(words) * 4);
    s_hq_vn += words;
    return &e;
}

}  // namespace

// Turns a queued entry into one for the current wide surface. A nonzero wide_target is what makes
// the tile replay skip it and the tail replay draw it. wsc is the scissor as x, y, width and
// height in native pixels; outside window mode it leaves out the padding columns on both sides.
void hiw_wide_set(HiwEntry* e, int stretch_mode) {
    e->wide_target = g_wide_cur;
    e->wide_xoff = view_shift + g_wide_off - g_wide_cur_base;
    wide_bd_scale(stretch_mode, &e->xstretch, &e->xcentre);
    const int y1 = s_hiw ? e->area[1] : s_area_y1, y2 = s_hiw ? e->area[3] : s_area_y2;
    e->wsc[0] = s_hiw ? 0 : view_pad_left;
    e->wsc[2] = s_hiw ? g_wide_w : g_wide_w - view_pad_left - view_pad_right;
    const int y = std::max(y1, 0);
    e->wsc[1] = y;
    // Rows are clipped to VRAM: an area from -8 to 239 gives y 0 and height 240. The lower bound
    // of 0 matters because glScissor rejects a negative height.
    e->wsc[3] = std::max(0, std::min(y2 + 1, 512) - y);
}

// The batch just drawn into VRAM, queued for the tiles its drawing area touches and, unless the
// fast path keeps it out, for the current native-wide surface.
bool hiw_reads_batches() { return (s_hiw && s_hiw_n > 0) || (g_wide_cur && s_ws_ablate != 1 && !s_wide_suppress); }

// One batch can enter the queue twice, once for the tiles and once for the wide surface, because
// the two replays use different scissors and offsets. The count must be at least 1, as the first
// vertex is read before any emptiness check on the wide path.
void hiw_queue_batch(int kind, const float* vertices, int count, int blend, int mask_set, const uint32_t tex[3],
                     int gate) {
    const unsigned wpv = kind == 1 ? unsigned(kTexFloats) : unsigned(kFlatFloats);
    auto fill = [&](HiwEntry* e) {
        e->blend = int8_t(blend);
        e->mask_set = uint8_t(mask_set);
        if (tex) std::memcpy(e->tex, tex, sizeof e->tex);
    };
    if (s_hiw && s_hiw_n > 0 && s_area_x1 <= s_area_x2 && s_area_y1 <= s_area_y2) {
        bool touches = false;
        // An area of columns 320 to 639 touches a tile [576, 896) but not one starting at 640,
        // since 639 + 1 is not greater than 640.
        for (int i = 0; i < s_hiw_n; i++) touches |= s_area_x1 < s_hiw_t[i].x1 && s_area_x2 + 1 > s_hiw_t[i].x0;
        if (touches) {
            HiwEntry* e = enqueue(kind, vertices, count, wpv);
            if (!e) {
                if (s_hq_n) hiw_flush_queue();
                return;
            }
            fill(e);
        }
    }
    if (!g_wide_cur || s_ws_ablate == 1 || s_wide_suppress) return;
    // The horizontal extent comes from the first float of each vertex. It lets
    // mirror_x_center_only keep the batch out of the wide surface; a nonzero gate bypasses that
    // test and also serves as the stretch mode.
    float lo = vertices[0], hi = vertices[0];
    for (int i = 1; i < count; i++) {
        lo = std::min(lo, vertices[size_t(i) * wpv]);
        hi = std::max(hi, vertices[size_t(i) * wpv]);
    }
    if (!gate && mirror_x_center_only(int(lo), int(hi))) return;
    HiwEntry* e = enqueue(kind, vertices, count, wpv);
    if (!e) {
        if (s_hq_n) hiw_flush_queue();
        return;
    }
    fill(e);
    hiw_wide_set(e, gate);
}

// Takes exactly six flat vertices, two triangles. Unlike ordinary batches, a fill is queued even
// while s_wide_suppress is set.
void hiw_queue_wide_fill(const float* vertices, int blend, int mask_set) {
    if (!g_wide_cur || s_ws_ablate == 1) return;
    HiwEntry* e = enqueue(2, vertices, 6, unsigned(kFlatFloats));
    if (!e) {
        if (s_hq_n) hiw_flush_queue();
        return;
    }
    e->blend = int8_t(blend);
    e->mask_set = uint8_t(mask_set);
    hiw_wide_set(e, 0);
    // A fill covers the padding columns too, so the narrower scissor from hiw_wide_set is widened
    // to the whole surface.
    e->wsc[0] = 0;
    e->wsc[2] = g_wide_w;
}

// Replays only entries with a wide target, in queue order. It is also the one place a replay
// empties the queue: hiw_flush_queue has to read the tile entries first and then come here.
void hiw_flush_tail() {
    GLuint bound = 0;
    bool any = false;
    const int S = s_out_scale;
    for (int i = 0; i < s_hq_n; i++) {
        const HiwEntry& e = s_hq[i];
        if (!e.wide_target) continue;
        if (!any) gl_perf_mirror_begin();
        any = true;
        // A masked draw reads stencil bit 0, which the surface only keeps lazily.
        if (e.mask_check) {
            // Preparing the stencil may change the bindings. Resetting bound to 0, which no wide
            // entry carries, forces the framebuffer, viewport and projection to be set again
            // below.
            wide_stencil_ready_for(e.wide_target, 1);
            bound = 0;
        }
        if (e.wide_target != bound) {
            bound = e.wide_target;
            if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, bound);
            glViewport(0, 0, g_wide_w * S, 512 * S);
            glEnable(GL_SCISSOR_TEST);
            both_projections(s_shift_hi, 0.0f, float(g_wide_w) / 2.0f, 0.0f, 256.0f);
        }
        glScissor(e.wsc[0] * S, e.wsc[1] * S, e.wsc[2] * S, e.wsc[3] * S);
        // Entries for the same surface can differ in offset and stretch, so these are set for each
        // entry and replace the zero offset given at binding.
        glUseProgram(s_geo_prog);
        glUniform1f(s_geo_loc.xoff, float(e.wide_xoff));
        glUniform1f(s_geo_loc.xscale, e.xstretch);
        glUniform1f(s_geo_loc.xcenter, e.xcentre);
        glUseProgram(s_tex_prog);
        tex_uniform_f(kTexXoff, float(e.wide_xoff));
        tex_uniform_f(kTexXscale, e.xstretch);
        tex_uniform_f(kTexXcenter, e.xcentre);
        replay_entry(e);
        // A fill is noted by its own vertices and transform; any other batch marks its whole
        // scissored band of rows across the full width.
        if (e.kind == 2)
            wst_note_draw(bound, reinterpret_cast<const float*>(s_hq_v + e.vstart), e.count, e.wide_xoff, e.xstretch,
                          e.xcentre);
        else
            wst_add(wide_slot_of(bound), 0, e.wsc[1], g_wide_w, e.wsc[1] + e.wsc[3]);
    }
    // both_projections does not touch scale and centre, so a stretch left here would distort later
    // draws into the tiles and the full surface.
    if (any) {
        gl_perf_mirror_end();
        glUseProgram(s_geo_prog);
        glUniform1f(s_geo_loc.xscale, 1.0f);
        glUniform1f(s_geo_loc.xcenter, 0.0f);
        glUseProgram(s_tex_prog);
        tex_uniform_f(kTexXscale, 1.0f);
        tex_uniform_f(kTexXcenter, 0.0f);
    }
    // hr_end unbinds the program and the framebuffer, so it follows the projection. Outside window
    // mode the full-VRAM surface is then bound again; in window mode framebuffer 0 stays bound.
    if (s_raster_ok) restore_projection();
    hr_end();
    if (!s_hiw && s_raster_ok) glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    s_hq_n = 0;
    s_hq_vn = 0;
}

// Tiles form the outer loop so that each is bound and projected at most once, while its entries
// still run in queue order, which overlapping and blended draws depend on.
void hiw_flush_queue() {
    const int S = s_out_scale;
    for (int t = 0; t < s_hiw_n; t++) {
        const HiwTile& k = s_hiw_t[t];
        bool bound = false;
        for (int i = 0; i < s_hq_n; i++) {
            const HiwEntry& e = s_hq[i];
            if (e.wide_target) continue;
            // For a tile [576, 896) and an area of columns 512 to 703 the overlap is [576, 704).
            // At 4x the scissor then starts at x 0 and is 512 pixels wide.
            const int x0 = std::max(k.x0, e.area[0]), x1 = std::min(k.x1, e.area[2] + 1);
            const int y0 = std::max(e.area[1], 0), y1 = std::min(e.area[3] + 1, 512);
            if (x0 >= x1 || y0 >= y1) continue;
            if (!bound) {
                bind_tile(k);
                both_projections(s_shift_hi, -float(k.x0), float(k.x1 - k.x0) / 2.0f, 0.0f, 256.0f);
                bound = true;
            }
            glScissor((x0 - k.x0) * S, y0 * S, (x1 - x0) * S, (y1 - y0) * S);
            replay_entry(e);
        }
    }
    hiw_flush_tail();
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_n == 0 || w < 1 || h < 1) return;
    // Draws queued before the clear would otherwise be replayed on top of it.
    if (s_hq_n) hiw_flush_queue();
    const int S = s_out_scale;
    for (int t = 0; t < s_hiw_n; t++) {
        const HiwTile& k = s_hiw_t[t];
        const int a = std::max(x, k.x0), e = std::min(x + w, k.x1);
        if (a >= e) continue;
        bind_tile(k);
        glScissor((a - k.x0) * S, y * S, (e - a) * S, h * S);
        // Alpha carries the mask bit and stencil bit 0 mirrors it, so both are cleared together.
        // glClear obeys the stencil write mask, which is why it is opened first.
        glClearColor(r, g, b, 0.0f);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// blit_use must come before the uniforms, which go to the program in use. The caller still sets
// the scissor and loads the rectangle, and ends with hr_end.
void hiw_blit_begin(const HiwTile* t, GLuint texture, int src_div, int src_off_x, int src_off_y, int mask_set) {
    bind_tile(*t);
    blit_use(s_blit_hi_prog, s_blit_hi_loc, texture, mask_set, src_div, src_off_x, src_off_y);
    glUniform1f(s_blit_hi_loc.shift, s_shift_hi);
    glUniform1f(s_blit_hi_loc.xoff, -float(t->x0));
    glUniform1f(s_blit_hi_loc.xhalf, float(t->x1 - t->x0) / 2.0f);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
}

void hiw_upload_rects(const GlRect* rects, int n) {
    if (!s_hiw || s_hiw_n == 0 || n <= 0) return;
    if (s_hq_n) hiw_flush_queue();
    const int S = s_out_scale;
    for (int t = 0; t < s_hiw_n; t++) {
        const HiwTile& k = s_hiw_t[t];
        // Set-up waits for the first rectangle that overlaps, so a tile none of them touches is
        // neither bound nor torn down.
        bool begun = false;
        for (int i = 0; i < n; i++) {
            const GlRect& r = rects[i];
            const int a = std::max(r.x0, k.x0), b = std::min(r.x1 + 1, k.x1);
            if (a >= b) continue;
            // Each tile pixel fetches the native texel it lies in.
            if (!begun) hiw_blit_begin(&k, s_up_tex, S, k.x0, 0, 0);
            begun = true;
            // Rectangle edges are inclusive here. Columns 600 to 639 in a tile starting at 576
            // give, at 4x, a scissor x of 96 and a width of 160.
            glScissor((a - k.x0) * S, r.y0 * S, (b - a) * S, (r.y1 - r.y0 + 1) * S);
            blit_load_rect(float(a), float(r.y0), float(b), float(r.y1 + 1));
            blit_upload_passes(s_blit_hi_loc.stp_pass);
        }
        if (begun) {
            glBindTexture(GL_TEXTURE_2D, 0);
            hr_end();
        }
    }
}

namespace {

// Draws the tile columns [c0, c1) of the copy destination from a scratch in the two mask passes.
void tile_copy_run(const HiwTile& k, GLuint texture, int div, int off_x, int off_y, int c0, int c1, int dy, int h) {
    const int S = s_out_scale;
    hiw_blit_begin(&k, texture, div, off_x, off_y, s_mask_set);
    glScissor((c0 - k.x0) * S, dy * S, (c1 - c0) * S, h * S);
    blit_load_rect(float(c0), float(dy), float(c1), float(dy + h));
    blit_mask_passes(s_blit_hi_loc.stp_pass);
    glBindTexture(GL_TEXTURE_2D, 0);
    hr_end();
}

// One chunk of destination columns [c0, c1): the source columns that tiles hold are read from
// them at the output scale; the rest come from the native scratch.
void tile_copy_chunk(int sx, int sy, int dx, int dy, int h, int c0, int c1) {
    // A destination column plus shift is its source column.
    const int S = s_out_scale, shift = sx - dx;
    // Indexed by destination column, 1 where the scratch holds output-scale pixels. Only this
    // chunk's range is cleared, and the caller keeps it within 0 to 1023.
    static uint8_t hi_src[1024];
    std::memset(hi_src + c0, 0, size_t(c1 - c0));
    // The source goes through a scratch because it and the destination may lie in the same tile,
    // where a draw cannot read what it is writing. If the scratch cannot grow, the flags stay 0
    // and the whole chunk comes from the native scratch.
    const bool scratch =
        s_hiw_scratch_fbo && stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, (c1 - c0) * S, h * S,
                                            "high-resolution copy scratch", &s_hiw_scratch_refused);
    if (scratch) {
        // The scissor test would clip the blits as well.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
        for (int t = 0; t < s_hiw_n; t++) {
            const HiwTile& k = s_hiw_t[t];
            // Copying from column 0 to 320 gives a shift of -320. For the chunk [320, 640), a tile
            // [0, 256) supplies source columns 0 to 255, which land at scratch x 0 and flag
            // destination columns 320 to 575; columns 576 to 639 stay native.
            const int s0 = std::max(k.x0, c0 + shift), s1 = std::min(k.x1, c1 + shift);
            if (s0 >= s1) continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, k.fbo);
            glBlitFramebuffer((s0 - k.x0) * S, sy * S, (s1 - k.x0) * S, (sy + h) * S, (s0 - shift - c0) * S, 0,
                              (s1 - shift - c0) * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            std::memset(hi_src + (s0 - shift), 1, size_t(s1 - s0));
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    for (int t = 0; t < s_hiw_n; t++) {
        const HiwTile& k = s_hiw_t[t];
        const int a = std::max(k.x0, c0), b = std::min(k.x1, c1);
        // Each destination tile is cut into runs of equal flags, since a draw reads from one
        // texture at one scale.
        for (int r0 = a; r0 < b;) {
            const uint8_t hi = hi_src[r0];
            int r1 = r0 + 1;
            while (r1 < b && hi_src[r1] == hi) r1++;
            // The offsets turn a tile pixel into a source texel. With a tile at 256, c0 at 320 and
            // 4x, column 320 is tile pixel 256, and the offset of -256 brings it to scratch pixel
            // 0. The native scratch must already hold the source rectangle with its corner at
            // texel (0, 0).
            if (hi)
                tile_copy_run(k, s_hiw_scratch_tex, 1, (k.x0 - c0) * S, -dy * S, r0, r1, dy, h);
            else
                tile_copy_run(k, s_scratch_tex, S, k.x0 - dx, -dy, r0, r1, dy, h);
            r0 = r1;
        }
    }
}

}  // namespace

void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_hiw || s_hiw_n == 0 || w < 1 || h < 1) return;
    if (s_hq_n) hiw_flush_queue();
    // The range starts inverted, so lo >= hi afterwards means that no tile shows any part of the
    // destination.
    int lo = 1024, hi = 0;
    for (int t = 0; t < s_hiw_n; t++) {
        const int a = std::max(dx, s_hiw_t[t].x0), b = std::min(dx + w, s_hiw_t[t].x1);
        if (a >= b) continue;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    if (lo >= hi) return;
    // Keeps a chunk's scratch within the driver's texture size: a limit of 4096 at 8x allows 512
    // columns at a time. The floor of 1 keeps the loops advancing.
    const int chunk = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / s_out_scale) : hi - lo;
    // A copy to the right reads columns that chunks to its left would already have written.
    if (sx < dx) {
        for (int c1 = hi; c1 > lo; c1 -= chunk) tile_copy_chunk(sx, sy, dx, dy, h, std::max(lo, c1 - chunk), c1);
    } else {
        for (int c0 = lo; c0 < hi; c0 += chunk) tile_copy_chunk(sx, sy, dx, dy, h, c0, std::min(hi, c0 + chunk));
    }
}

// Builds a tile for [x0, x1) and drops those whose index bits are set in retire. Retired tiles are
// left out of the cost but live until their pixels have been copied, so both exist for a moment. A
// null return leaves the existing tiles as they were.
const HiwTile* hiw_alloc_tile(int x0, int x1, unsigned retire) {
    const int S = s_out_scale;
    uint64_t cost = tile_cost(x0, x1);
    int kept = 0;
    for (int i = 0; i < s_hiw_n; i++)
        if (!(retire & (1u << i))) {
            kept++;
            cost += tile_cost(s_hiw_t[i].x0, s_hiw_t[i].x1);
        }
    // The new tile goes in after the kept ones, so at most three may stay in the four slots.
    if (kept >= 4) return nullptr;
    const int pw = (x1 - x0) * S, ph = 512 * S;
    if (s_gl_max_dim > 0 && s_gl_max_dim < std::max(pw, ph)) return nullptr;
    // A budget of 0 means no limit.
    if (s_vram_budget && s_vram_budget < cost) return nullptr;
    HiwTile n{x0, x1, 0, 0, 0};
    // Errors left by earlier calls would otherwise be taken for a failure of this allocation.
    gl_drain_errors();
    n.tex = gl_new_texture(GL_RGBA8, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &n.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, n.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, pw, ph);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR || !make_fbo(&n.fbo, n.tex, n.rb) || glGetError() != GL_NO_ERROR) {
        delete_tile(n);
        if (!s_hiw_refused_logged) {
            platform::log_raw_stdout(
                "kestrivel: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", pw, ph);
            s_hiw_refused_logged = 1;
        }
        return nullptr;
    }
    // The best pixels available: the VRAM surface, then every tile that overlaps.
    const int R = s_hr_scale;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, n.fbo);
    // The VRAM surface covers every column, enlarged from its own scale. Overlapping tiles are
    // copied second so that their finer pixels win.
    glBlitFramebuffer(x0 * R, 0, x1 * R, 512 * R, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; i++) {
        const HiwTile& k = s_hiw_t[i];
        const int a = std::max(x0, k.x0), b = std::min(x1, k.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, k.fbo);
        glBlitFramebuffer((a - k.x0) * S, 0, (b - k.x0) * S, ph, (a - x0) * S, 0, (b - x0) * S, ph, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Compacts in place: m never passes i, so no tile is overwritten before it has been moved.
    int m = 0;
    for (int i = 0; i < s_hiw_n; i++) {
        if (retire & (1u << i))
            delete_tile(s_hiw_t[i]);
        else
            s_hiw_t[m++] = s_hiw_t[i];
    }
    s_hiw_t[m] = n;
    s_hiw_n = m + 1;
    // The blits carry colour only, so the stencil has to be rebuilt from it before any draw tests
    // the mask.
    rebuild_target_stencil_tiled(n.fbo, pw, ph, 0, 0, pw, ph);
    platform::log_raw_stdout("kestrivel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0,
                             x1, S, pw, ph, static_cast<unsigned long long>(tile_cost(x0, x1) >> 20), s_hiw_n,
                             s_hiw_n == 1 ? "" : "s");
    return &s_hiw_t[s_hiw_n - 1];
}

// Returns a tile holding all of the clamped columns, or null when the range is empty or nothing
// fits, in which case the display falls back to 1x.
const HiwTile* hiw_ensure(int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1024);
    if (x0 >= x1) return nullptr;
    // Done before any allocation so that a new tile is seeded from finished pixels.
    if (s_hq_n) hiw_flush_queue();
    // Rounded outwards to multiples of 64: a request for [100, 420) allocates [64, 448).
    const int a = x0 & ~63, b = (x1 + 63) & ~63;
    if (s_hiw_n == 0) {
        if (const HiwTile* t = hiw_alloc_tile(a, b, 0)) return t;
    } else {
        for (int i = 0; i < s_hiw_n; i++)
            if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
        // Tries one tile spanning everything, then one merged with just the tiles it overlaps,
        // then a separate one. With tiles [0, 320) and [640, 960), a request for [256, 576) tries
        // [0, 960) retiring both, then [0, 576) retiring the first, then [256, 576) beside them.
        int fa = a, fb = b, oa = a, ob = b;
        unsigned full = 0, overlap = 0;
        for (int i = 0; i < s_hiw_n; i++) {
            fa = std::min(fa, s_hiw_t[i].x0);
            fb = std::max(fb, s_hiw_t[i].x1);
            full |= 1u << i;
            if (s_hiw_t[i].x0 < b && a < s_hiw_t[i].x1) {
                oa = std::min(oa, s_hiw_t[i].x0);
                ob = std::max(ob, s_hiw_t[i].x1);
                overlap |= 1u << i;
            }
        }
        if (const HiwTile* t = hiw_alloc_tile(fa, fb, full)) return t;
        // When every tile overlaps, the merged range equals the one just refused, so it is not
        // tried again.
        if (overlap && overlap != full)
            if (const HiwTile* t = hiw_alloc_tile(oa, ob, overlap)) return t;
        if (const HiwTile* t = hiw_alloc_tile(a, b, 0)) return t;
        if (s_hiw_refused_logged) return nullptr;
    }
    if (!s_hiw_refused_logged) {
        platform::log_raw_stdout(
            "kestrivel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, %llu MiB "
            "budget); that display presents at 1x\n",
            a, b, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
            static_cast<unsigned long long>(s_vram_budget >> 20));
        s_hiw_refused_logged = 1;
    }
    return nullptr;
}

// Keeps the given size unless the picture fitted into the window has fewer pixels. For 4:3 in a
// 1920x1080 window, a height of 1440 is too tall, so the fit is 1440x1080; a 2560x1920 capture is
// reduced to that.
void hiw_capture_size(int w, int h, bool four_by_three, int* out_w, int* out_h) {
    *out_w = w;
    *out_h = h;
    int W = 0, H = 0;
    if (!s_hiw || !present_window_size(&W, &H)) return;
    const int num = four_by_three ? 4 : s_aspect_num, den = four_by_three ? 3 : s_aspect_den;
    if (num <= 0 || den <= 0) return;
    int bw = W, bh = int(int64_t(W) * den / num);
    if (bh > H) {
        bh = H;
        bw = int(int64_t(H) * num / den);
    }
    if (int64_t(bw) * bh < int64_t(w) * h) {
        *out_w = bw;
        *out_h = bh;
    }
}

// Queued entries are dropped without being replayed; the queue's memory is kept for reuse. The
// context must still be current for the deletions.
void hiw_free_all() {
    s_hq_n = 0;
    s_hq_vn = 0;
    for (int i = 0; i < s_hiw_n; i++) delete_tile(s_hiw_t[i]);
    s_hiw_n = 0;
}

}  // namespace glw

using namespace glw;

// Nothing queued, nothing to draw: the tail's state reset is left to the flushes that replay.
void hiw_flush() {
    if (s_hq_n == 0) return;
    if (s_hiw && s_hiw_n > 0)
        hiw_flush_queue();
    else
        hiw_flush_tail();
}

// Without area_scissor the scissor test is on but keeps its previous rectangle, so the caller sets
// one.
void hr_begin(bool area_scissor) {
    const int S = s_hr_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    if (!area_scissor) return;
    const int x0 = s_area_x1 < 0 ? 0 : s_area_x1, y0 = s_area_y1 < 0 ? 0 : s_area_y1;
    const int w = s_area_x2 - x0 + 1, h = s_area_y2 - y0 + 1;
    // The area is inclusive, hence the + 1 above. An inverted area becomes a zero-sized scissor
    // that draws nothing, where a negative size would be a GL error.
    glScissor(x0 * S, y0 * S, w > 0 ? w * S : 0, h > 0 ? h * S : 0);
}

// 2048 is the 1024 columns plus 512 on each side. A viewport limit of 16384 allows the guard up to
// 8x; beyond that it drops to 0.
int hr_guard_x() { return 2048 * s_hr_scale <= s_max_viewport_w ? 512 : 0; }

// Here 2048 is the 512 rows plus 768 above and below.
int hr_guard_y() { return 2048 * s_hr_scale <= s_max_viewport_h ? 768 : 0; }

// x maps to ((x + guard) / (512 + guard) - 1) in clip space, y to ((y + guard) / (256 + guard) - 1):
// a power of two keeps that exact.
void hr_guard_viewport() {
    // The viewport grows by the same guard as the projection, so native (0, 0) still lands on
    // pixel (0, 0) of the surface.
    const int S = s_hr_scale, gx = hr_guard_x(), gy = hr_guard_y();
    glViewport(-gx * S, -gy * S, (1024 + 2 * gx) * S, (512 + 2 * gy) * S);
    // A change of scale may have changed the guards.
    if (!tex_uniform_holds(kTexXoff, float(gx)) || !tex_uniform_holds(kTexYoff, float(gy))) restore_projection();
}

// Blending and the stencil test are switched through the cached helpers, because a direct
// glDisable would leave that cache out of step.
void hr_end() {
    glcap_disable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns 1 with the three names now the caller's to delete, or 0 with all of them deleted and set
// to 0.
int hr_alloc_surface(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    const int w = 1024 * scale, h = 512 * scale;
    *framebuffer = 0;
    gl_drain_errors();
    *texture = gl_new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    int ok = glGetError() == GL_NO_ERROR && make_fbo(framebuffer, *texture, *renderbuffer);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        // Only stencil and depth get a defined start; the colour is not cleared.
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok) return 1;
    // make_fbo is not reached when the storage fails, so there may be no framebuffer to delete.
    if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
    glDeleteRenderbuffers(1, renderbuffer);
    glDeleteTextures(1, texture);
    *texture = *renderbuffer = *framebuffer = 0;
    return 0;
}
