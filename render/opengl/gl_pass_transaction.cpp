// The OpenGL side of a render pass: availability, the backup of the pass rectangle (hi-res and raw
// planes, the CPU copy and the dirty bookkeeping), its restore and the verify read-backs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx/gpu.h"
#include "render/opengl/gl_pass_gen_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_passes.h"
#include "render/render_thread_ring.h"

// Copies a VRAM rectangle aside, lets drawing run over it, and puts the old contents back. A begin
// checks availability, flushes queued work, fills or reuses the backup in s_pb, and sets
// s_pass_active last; an end flushes again, then restores. A pass hands its picture to the
// generation code between those two steps, while a local view may keep its hi-res colour instead.
// Both kinds share one backup and one active flag, so only one can be open at a time.
int s_pass_active = 0, s_pass_local = 0;
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
uint32_t s_pass_leaks = 0;
uint64_t s_pj_total = 0, s_pass_allocs = 0;

namespace {

enum { kKindPass = 0, kKindLocalView = 2 };
enum FlushSite : int { SITE_PASS_FLAT = 1701, SITE_PASS_TEX = 1702 };

uint64_t s_pb_reused = 0, s_local_commits = 0;
uint32_t s_pass_allocs_begin = 0;
// -1 means the environment has not been read yet. s_pv_ok is the verdict of the last verified
// roll-back, and a kept local view also sets it to 1.
int s_pass_force_refuse = -1, s_pass_verify = -1, s_pv_ok = 0, s_pass_netplay = 0;
GlPassBeginDiag s_pass_begin_diag{};

// w and h record the size the objects were made at; a failed creation leaves them 0, so the next
// request builds the target again.
struct Target {
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

// valid turns 1 only after a full roll-back, when live VRAM and this copy agree, which is what
// lets a later begin skip the copying. scale is part of the key because the hi-res target is sized
// by it.
struct Backup {
    int valid = 0, x = 0, y = 0, w = 0, h = 0, scale = 0;
    Target hr, raw;
    std::vector<uint16_t> cpu;
    GlRect cpu_dirty, pack_dirty;
    GlRect up_rects[kUpMax];
    int up_n = 0;
    uint64_t present_dirty[32] = {};
    int gpu_dirty = 0, stencil_valid = 0, force_present = 0, present_path = 0;
};
Backup s_pb;

std::vector<uint8_t> s_pv_hr_before, s_pv_hr_after;
std::vector<uint16_t> s_pv_raw_before, s_pv_raw_after;
uint64_t s_pv_cpu_hash = 0;

// Calls rth_hold when a render thread is on and the caller is some other thread; on the render
// thread itself there is nothing to take over.
void take_context(const char* name) {
    if (s_rth_on && !rt_on_render_thread()) rth_hold(name);
}

// Reads the variable once. Unset, empty or starting with 0 means passes are allowed, and a value
// set by gl_renderer_pass_force_refuse is never overwritten from here.
void read_force_refuse() {
    if (s_pass_force_refuse >= 0) return;
    const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
    s_pass_force_refuse = v && v[0] && v[0] != '0';
    if (s_pass_force_refuse)
        std::fprintf(stderr, "kestrivel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

int verify_on() {
    if (s_pass_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = v && v[0] && v[0] != '0';
    }
    return s_pass_verify;
}

// Hashes the whole CPU copy, not just the rectangle, so a write outside it that was not undone
// also shows up. Without a CPU copy both hashes are 0 and compare equal.
uint64_t cpu_vram_hash() {
    if (!s_vram) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < kVramBytes / 8; i++) {
        uint64_t word;
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(s_vram) + 8 * i, 8);
        h = (h ^ word) * 0x100000001B3ull;
    }
    return h;
}

// Reads the rectangle in s_pass_*, so those must be set first. At scale 2 a 16x8 rectangle gives
// 2048 hi-res bytes and 128 raw words.
void read_back(std::vector<uint8_t>* hr, std::vector<uint16_t>* raw) {
    const int S = s_hr_scale;
    hr->resize(size_t(S) * S * s_pass_w * s_pass_h * 4);
    raw->resize(size_t(s_pass_w) * s_pass_h);
    // With the default alignment of 4, rows of an odd-width 16-bit rectangle would be padded and
    // run past the end of raw.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE, hr->data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw->data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Returns 0 for available, 1 when the renderer lacks what it needs, 2 when a mode or switch rules
// it out. s_cpu_auth_dual works in opposite ways: a local view requires it, while a pass is
// refused by it unless netplay was allowed.
int availability(int kind) {
    read_force_refuse();
    if (!s_ctx || !s_raster_ok) return 1;
    if (kind == kKindLocalView) {
        if (!s_hr_fbo || gpu_display_is_depth24()) return 1;
        if (!s_cpu_auth_dual || s_hiw || s_pass_force_refuse) return 2;
        return 0;
    }
    if ((s_cpu_auth_dual && !s_pass_netplay) || s_pass_force_refuse || s_hiw) return 2;
    return 0;
}

void save_bookkeeping() {
    s_pb.cpu_dirty = s_cpu_dirty;
    s_pb.pack_dirty = s_pack_dirty;
    std::memcpy(s_pb.up_rects, s_up_rects, sizeof s_up_rects);
    s_pb.up_n = s_up_nrects;
    std::memcpy(s_pb.present_dirty, s_present_dirty, sizeof s_present_dirty);
    s_pb.gpu_dirty = s_gpu_dirty;
    s_pb.stencil_valid = s_stencil_valid;
    s_pb.force_present = s_force_present_remaining;
    s_pb.present_path = s_last_present_path;
}

void restore_bookkeeping() {
    s_cpu_dirty = s_pb.cpu_dirty;
    s_pack_dirty = s_pb.pack_dirty;
    std::memcpy(s_up_rects, s_pb.up_rects, sizeof s_up_rects);
    s_up_nrects = s_pb.up_n;
    std::memcpy(s_present_dirty, s_pb.present_dirty, sizeof s_present_dirty);
    s_gpu_dirty = s_pb.gpu_dirty;
    s_stencil_valid = s_pb.stencil_valid;
    s_force_present_remaining = s_pb.force_present;
    s_last_present_path = s_pb.present_path;
}

// Keeps the pointer rather than the text, so reason has to outlive the diagnostic, as a string
// literal does.
int refuse(const char* reason) {
    s_pass_begin_diag.reason = reason;
    return 0;
}

int take_target(Target* t, int w, int h, GLenum internal, GLenum format, GLenum type, bool depth_stencil,
                const char* resource) {
    // Set before the attempt, so a failure already names the target that could not be made.
    s_pass_begin_diag.resource = resource;
    const int ok = pass_make_color_fbo(&t->tex, depth_stencil ? &t->rb : nullptr, &t->fbo, &t->w, &t->h, w, h, internal,
                                       format, type);
    s_pass_begin_diag.fbo_status = s_last_fbo_status;
    return ok;
}

int transaction_begin(int x, int y, int w, int h, int open_generation, int reuse, int kind) {
    s_pass_begin_diag = GlPassBeginDiag{};
    const int status = availability(kind);
    const int local = kind == kKindLocalView;
    GlPassBeginDiag& d = s_pass_begin_diag;
    d.status = status;
    d.active = s_pass_active;
    d.open_gen = open_generation;
    d.hr_scale = s_hr_scale;
    d.out_scale = s_out_scale;
    if (status != 0) return refuse("gl_status");
    if (s_pass_active) return refuse("gl_active");
    // The rectangle may touch the VRAM edge but not wrap: x 1000 with w 24 passes, w 25 is
    // refused.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return refuse("rect_range");
    s_pass_allocs_begin = uint32_t(s_pass_allocs);
    // Queued primitives and uploads belong to the time before the pass. Left pending, they would
    // land after the backup and be lost in the roll-back.
    flush_batches(SITE_PASS_FLAT, SITE_PASS_TEX);
    if (s_up_nrects) flush_cpu_upload();
    const int S = s_hr_scale;
    d.capture_w = S * w;
    d.capture_h = S * h;
    // Only position, size and scale are compared, not pixels, so with reuse the caller vouches
    // that the rectangle has not changed since the last roll-back.
    if (reuse && s_pb.valid && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h && s_pb.scale == S) {
        s_pb_reused++;
    } else {
        // Cleared before anything is overwritten, so a failure halfway cannot leave a half-filled
        // backup marked as reusable.
        s_pb.valid = 0;
        if (!take_target(&s_pb.hr, S * w, S * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true, "backup_hr"))
            return refuse("backup_hr");
        pass_blit(s_hr_fbo, s_pb.hr.fbo, S * x, S * y, 0, 0, S * w, S * h, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (!take_target(&s_pb.raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false, "backup_raw"))
            return refuse("backup_raw");
        pass_blit(s_raw_fbo, s_pb.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        s_pb.cpu.resize(size_t(w) * h);
        if (s_vram)
            for (int row = 0; row < h; row++)
                std::memcpy(&s_pb.cpu[size_t(row) * w], s_vram + size_t(y + row) * 1024 + x, size_t(w) * 2);
        save_bookkeeping();
        s_pb.x = x;
        s_pb.y = y;
        s_pb.w = w;
        s_pb.h = h;
        s_pb.scale = S;
    }
    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    if (verify_on()) {
        read_back(&s_pv_hr_before, &s_pv_raw_before);
        s_pv_cpu_hash = cpu_vram_hash();
    }
    // Set last: every refusal above leaves no pass active, and the backup's own steps run before
    // pass_refuse_write starts checking writes.
    s_pass_active = 1;
    s_pass_local = local;
    return 1;
}

// Sets one bit per 16x16 tile, 64 to a row, after clamping to VRAM. For x 10 and w 30 the pixels
// 10 to 39 mark tiles 0 to 2.
void mark_present_dirty(int x, int y, int w, int h) {
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
    for (int ty = y0 >> 4; ty <= (y1 >> 4); ty++)
        for (int tx = x0 >> 4; tx <= (x1 >> 4); tx++) s_present_dirty[ty] |= 1ull << tx;
    s_probe_dirty_marks++;
}

// With keep, only the hi-res colour of the rectangle survives; stencil, raw plane, CPU copy and
// bookkeeping still go back.
void transaction_restore(int keep) {
    if (!s_pass_active) return;
    // Comes before the rectangle, because a journal entry may overlap it and hold pixels saved in
    // mid-pass; the backup then overwrites them with the older ones.
    pass_journal_undo();
    const int S = s_pb.scale;
    pass_blit(s_pb.hr.fbo, s_hr_fbo, 0, 0, S * s_pb.x, S * s_pb.y, S * s_pb.w, S * s_pb.h,
              keep ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_clut_cache_note_write(s_pb.x, s_pb.y, s_pb.x + s_pb.w - 1, s_pb.y + s_pb.h - 1);
    pass_blit(s_pb.raw.fbo, s_raw_fbo, 0, 0, s_pb.x, s_pb.y, s_pb.w, s_pb.h, GL_COLOR_BUFFER_BIT);
    decoded_pages_note_write(s_pb.x, s_pb.y, s_pb.x + s_pb.w - 1, s_pb.y + s_pb.h - 1);
    if (s_vram)
        for (int row = 0; row < s_pb.h; row++)
            std::memcpy(s_vram + size_t(s_pb.y + row) * 1024 + s_pb.x, &s_pb.cpu[size_t(row) * s_pb.w],
                        size_t(s_pb.w) * 2);
    // Follows the last pixel write, so the marks made by the pass and by the copies above are
    // dropped. mark_present_dirty has to come later still, or its tiles would be lost here.
    restore_bookkeeping();
    s_pass_active = 0;
    s_pass_local = 0;
    // After a kept view the hi-res plane differs from the backup, so the backup must not be
    // reused.
    s_pb.valid = keep ? 0 : 1;
    if (keep) {
        mark_present_dirty(s_pb.x, s_pb.y, s_pb.w, s_pb.h);
        s_pv_ok = 1;
    } else if (verify_on()) {
        read_back(&s_pv_hr_after, &s_pv_raw_after);
        s_pv_ok =
            s_pv_hr_after == s_pv_hr_before && s_pv_raw_after == s_pv_raw_before && cpu_vram_hash() == s_pv_cpu_hash;
    }
}

// Runs while the pass is still active, so the last queued primitives reach the picture and are
// covered by the restore.
void flush_pending() {
    flush_batches(SITE_PASS_FLAT, SITE_PASS_TEX);
    if (s_up_nrects) flush_cpu_upload();
}

}  // namespace

int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLenum internal,
                        GLenum format, GLenum type) {
    if (*fbo && *cur_w == w && *cur_h == h) return 1;
    // Clears old errors, so that the glGetError check below reports only this creation.
    gl_drain_errors();
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (rb && *rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    s_pass_allocs++;
    *tex = gl_new_texture(internal, w, h, format, type);
    if (rb) {
        glGenRenderbuffers(1, rb);
        glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // On failure the framebuffer is deleted but the texture and renderbuffer names stay with the
    // caller; the next call finds no framebuffer and deletes them before trying again.
    const int ok = *tex && glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, rb ? *rb : 0);
    if (!ok && *fbo) {
        glDeleteFramebuffers(1, fbo);
        *fbo = 0;
    }
    *cur_w = ok ? w : 0;
    *cur_h = ok ? h : 0;
    return ok;
}

// Copies without scaling and leaves both framebuffer bindings at 0 and the scissor test off, so
// later drawing has to bind its own target.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    hiw_flush();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    // Scissoring also clips blits, so a leftover scissor box would cut the copy short.
    glDisable(GL_SCISSOR_TEST);
    // GL_NEAREST is required here: OpenGL rejects linear filtering for stencil and integer
    // formats.
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

int gl_renderer_pass_unavailable() {
    take_context("pass_unavailable");
    return availability(kKindPass);
}

int gl_renderer_local_view_unavailable() { return availability(kKindLocalView); }

int gl_renderer_pass_ready() {
    take_context("pass_ready");
    return availability(kKindPass) == 0;
}

// The environment is read first, so the value set here is final and no later read replaces it.
int gl_renderer_pass_force_refuse(int on) {
    take_context("pass_force_refuse");
    read_force_refuse();
    s_pass_force_refuse = on ? 1 : 0;
    return s_pass_force_refuse;
}

void gl_renderer_pass_set_netplay(int allow) { s_pass_netplay = allow ? 1 : 0; }

// Drops the names without deleting them, since the objects died with their context and the same
// numbers may name other objects in a new one.
void pass_forget_context() {
    s_pb.hr = Target{};
    s_pb.raw = Target{};
    s_pb.valid = 0;
    // The verify switch is read again by the next renderer, and its last verdict is not that renderer's.
    s_pass_verify = -1;
    s_pv_ok = 0;
    pass_journal_forget_context();
}

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse) {
    take_context("pass_begin");
    if (!transaction_begin(x, y, w, h, open_generation, reuse, kKindPass)) return 0;
    GlPassBeginDiag& d = s_pass_begin_diag;
    if (pass_gen_begin(open_generation, period, x, y, w, h, &d.reason, &d.resource, &d.capture_w, &d.capture_h))
        return 1;
    // The transaction is already active here, so a refusal by the generation code has to roll it
    // back; the reason is already in the diagnostic.
    transaction_restore(0);
    return 0;
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    take_context("local_view_begin");
    // Passes no reuse, so a local view always takes a fresh backup.
    return transaction_begin(x, y, w, h, 0, 0, kKindLocalView);
}

void gl_renderer_pass_end(uint32_t alpha_q16, int ok) {
    take_context("pass_end");
    if (!s_pass_active) return;
    flush_pending();
    // The capture needs the finished picture, so it sits after the flush and before the restore
    // that wipes it.
    pass_gen_end(alpha_q16, ok);
    transaction_restore(0);
}

int gl_renderer_local_view_end(int keep) {
    take_context("local_view_end");
    // Returns 0 for an ordinary pass too, which can then still be closed by gl_renderer_pass_end.
    if (!s_pass_active || !s_pass_local) return 0;
    flush_pending();
    transaction_restore(keep);
    if (keep) s_local_commits++;
    return 1;
}

uint32_t gl_renderer_pass_leaks() { return s_pass_leaks; }
uint64_t gl_renderer_pass_journaled() { return s_pj_total; }
uint64_t gl_renderer_pass_backups_reused() { return s_pb_reused; }
int gl_renderer_pass_verify_vram() { return s_pv_ok; }

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
    if (out) *out = s_pass_begin_diag;
}
