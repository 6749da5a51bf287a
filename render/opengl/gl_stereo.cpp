// Stereo pairs and local-view groups on the OpenGL side: every eye's pass picture is copied into
// the pair record being built, and publishing flips it with the record the present path shows, so
// a complete pair stays on screen while the next is drawn.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/png.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_stereo_internal.h"
#include "render/opengl_passes.h"
#include "render/opengl_stereo.h"
#include "render/render_thread_ring.h"

namespace {

// Copies finished render passes into one of two pair records and flips that record into view once
// all its views are present. A round starts with the stage reset, which clears the capture mask;
// each view's pass then closes through the end call, which flushes queued drawing, blits the pass
// rectangle and sets that view's bit. Publishing checks the mask and sizes, then flips the shared
// index. The staged read-back works on the record still being built, so it belongs between the
// second capture and the publish. Armed dumps run right after a successful stereo publish.
enum FlushSite : int { SITE_STEREO_FLAT = 1711, SITE_STEREO_TEX = 1712 };
constexpr uint64_t kMaxEyeBytes = 268435456ull;
constexpr int kMaxCaptures = 100;

char s_dump_dir[400];
int s_dump_left = 0;
GlStereoCaptureRecord s_captures[kMaxCaptures];
int s_capture_count = 0;
GLuint s_rb_tex = 0, s_rb_fbo = 0;
int s_rb_w = 0, s_rb_h = 0;

// Entry points call this first, before they touch GL or the shared pair state. The hold is skipped
// when the render thread is off or the caller already is that thread.
void take_context(const char* name) {
    if (s_rth_on && !rt_on_render_thread()) rth_hold(name);
}

// The record that is not shown: with s_stereo_current 0 this is record 1, and the other way round.
// The reference changes meaning at each publish, so it must not be kept across one.
GlStereoPair& building() { return s_stereo_pair[(s_stereo_current & 1) ^ 1]; }

// Needs the pass still active, since the rectangle and source framebuffer are the pass's own. The
// view's bit is set only after the blit raised no GL error, so a failed first copy leaves the set
// incomplete and publishing refuses it.
int capture_eye(int eye) {
    GlStereoPair& p = building();
    const int S = s_hr_scale;
    p.rect[0] = s_pass_x;
    p.rect[1] = s_pass_y;
    p.rect[2] = s_pass_w;
    p.rect[3] = s_pass_h;
    // Computed in 64 bits so that large scales cannot wrap. A 1024x512 pass at scale 4 gives 4096
    // * 2048 * 32 = 268435456, exactly the limit and still accepted; scale 8 gives four times that
    // and is refused.
    const uint64_t bytes = uint64_t(S) * s_pass_w * uint64_t(S) * s_pass_h * 32;
    if (bytes > kMaxEyeBytes) return 0;
    int cur_w = p.w[eye], cur_h = p.h[eye];
    if (!pass_make_color_fbo(&p.tex[eye], nullptr, &p.fbo[eye], &cur_w, &cur_h, S * s_pass_w, S * s_pass_h, GL_RGBA8,
                             GL_RGBA, GL_UNSIGNED_BYTE)) {
        // Zeroed sizes keep the record from claiming storage it did not get.
        p.w[eye] = p.h[eye] = 0;
        return 0;
    }
    p.w[eye] = cur_w;
    p.h[eye] = cur_h;
    // Errors left by earlier calls are cleared first, so the check after the blit judges this copy
    // alone.
    gl_drain_errors();
    pass_blit(s_hr_fbo, p.fbo[eye], S * s_pass_x, S * s_pass_y, 0, 0, S * s_pass_w, S * s_pass_h,
              GL_COLOR_BUFFER_BIT);
    if (glGetError() != GL_NO_ERROR) return 0;
    p.state |= 1u << eye;
    return 1;
}

// The eye textures hold VRAM rows top first, as the files do.
void read_texture_rgb(GLuint fbo, int w, int h, uint8_t* dst) {
    // RGB rows are 3 * w bytes and need not be a multiple of four: at w = 321 a row is 963 bytes,
    // and the default alignment would pad it to 964 and overrun the tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, dst);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void write_png(const GlStereoPair& p, const char* which, const uint8_t* rgb, int w, int h) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_dump_dir, static_cast<unsigned long long>(p.pair_id),
                  which);
    std::string error;
    platform::atomic_write_file(std::string(path), psx_png_encode_rgb(rgb, w, h), error);
}

// Relies on the publish check that both eyes have equal sizes, since eye 0's size is used for
// both. If memory runs out it returns before the countdown, so the next published pair is tried
// instead.
void stereo_dump(const GlStereoPair& p) {
    const int w = p.w[0], h = p.h[0];
    std::vector<uint8_t> eyes, sbs;
    try {
        eyes.resize(size_t(2) * w * h * 3);
        sbs.resize(size_t(2) * w * h * 3);
    } catch (...) {
        return;
    }
    uint8_t* left = eyes.data();
    uint8_t* right = eyes.data() + size_t(w) * h * 3;
    read_texture_rgb(p.fbo[0], w, h, left);
    read_texture_rgb(p.fbo[1], w, h, right);
    write_png(p, "left", left, w, h);
    write_png(p, "right", right, w, h);
    const size_t row = size_t(w) * 3;
    // Interleaves the eyes row by row. For w = 320 a source row is 960 bytes and an output row
    // 1920, with the right eye starting at byte 960 of each.
    for (int y = 0; y < h; y++) {
        std::memcpy(&sbs[2 * row * y], left + row * y, row);
        std::memcpy(&sbs[2 * row * y + row], right + row * y, row);
    }
    write_png(p, "sbs", sbs.data(), 2 * w, h);
    if (s_capture_count < kMaxCaptures) {
        GlStereoCaptureRecord& c = s_captures[s_capture_count++];
        c.pair_id = p.pair_id;
        c.guest_cycle = p.guest_cycle;
        c.width = uint32_t(w);
        c.height = uint32_t(h);
        std::memcpy(c.view_offset, p.view_offset, sizeof c.view_offset);
    }
    s_dump_left--;
}

// Leaves the shown pair untouched unless every check passes. Null offsets are stored as zeros, as
// are those of views beyond the count.
int publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*offsets)[3], int views) {
    GlStereoPair& p = building();
    // The mask must match exactly, not just contain the views: two views want 3, so a record with
    // a third view captured (7) is refused as well.
    const uint32_t want = (1u << views) - 1;
    if (p.state != want) return 0;
    for (int i = 1; i < views; i++)
        if (p.w[i] != p.w[0] || p.h[i] != p.h[0]) return 0;
    p.views = uint32_t(views);
    p.pair_id = pair_id;
    p.guest_cycle = guest_cycle;
    std::memset(p.view_offset, 0, sizeof p.view_offset);
    if (offsets) std::memcpy(p.view_offset, offsets, sizeof(int32_t) * 3 * size_t(views));
    // The flip comes last, when the record is complete. The record shown until now becomes the one
    // being built and still carries its old mask, which the stage reset clears.
    s_stereo_current = (s_stereo_current & 1) ^ 1;
    s_stereo_valid = 1;
    return 1;
}

// A real change of mode drops the shown pair and any staged views, as they were made for another
// layout; setting the same mode again keeps them.
int set_local_mode(int mode) {
    if (mode != s_stereo_mode) {
        s_stereo_valid = 0;
        s_stereo_pair[0].state = s_stereo_pair[1].state = 0;
    }
    s_stereo_mode = mode;
    return 1;
}

}  // namespace

// Names are zeroed without being deleted, because the objects went with their context and the same
// numbers could denote other objects in a new one. The chosen mode survives.
void stereo_forget_context() {
    for (GlStereoPair& p : s_stereo_pair) p = GlStereoPair{};
    s_stereo_valid = 0;
    s_rb_tex = s_rb_fbo = 0;
    s_rb_w = s_rb_h = 0;
}

// Ending with ok = 0 discards the picture and counts as success, even with no pass active; ending
// with ok set and no pass is a failure.
int gl_renderer_stereo_end(int eye, int ok) {
    take_context("stereo_end");
    if (!s_pass_active) return ok ? 0 : 1;
    // Queued draws and uploads must reach the framebuffer before the copy, or the captured view
    // would lack them.
    flush_batches(SITE_STEREO_FLAT, SITE_STEREO_TEX);
    if (s_up_nrects) flush_cpu_upload();
    int result = 1;
    if (ok) result = eye >= 0 && eye <= 3 ? capture_eye(eye) : 0;
    gl_renderer_pass_end(0, 0);
    return result;
}

void gl_renderer_stereo_stage_reset() {
    take_context("stereo_stage_reset");
    building().state = 0;
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view_offsets[2][3]) {
    take_context("stereo_publish");
    if (!publish(pair_id, guest_cycle, view_offsets, 2)) return 0;
    if (s_dump_left > 0) stereo_dump(s_stereo_pair[s_stereo_current & 1]);
    return 1;
}

int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view_offsets)[3],
                                   int views) {
    take_context("local_grid_publish");
    if (views != 3 && views != 4) return 0;
    return publish(pair_id, guest_cycle, view_offsets, views);
}

// Writes eye 0 and then eye 1 as RGBA, each scaled to the requested size, so dst needs width *
// height * 8 bytes: 614400 for 320x240. The GL state it touches is saved up front and restored on
// failure too.
int gl_renderer_stereo_stage_readback_pair(int width, int height, uint8_t* dst) {
    take_context("capture_readback_pair");
    const GlStereoPair& p = building();
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !dst || (p.state & 3u) != 3u) return 0;
    GLint read_fbo = 0, draw_fbo = 0, tex = 0, align = 0, row_len = 0, skip_rows = 0, skip_px = 0, pbo = 0;
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_len);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pbo);
    int ok = pass_make_color_fbo(&s_rb_tex, nullptr, &s_rb_fbo, &s_rb_w, &s_rb_h, width, 2 * height, GL_RGBA8,
                                 GL_RGBA, GL_UNSIGNED_BYTE);
    if (ok) {
        // The scissor would clip the blits and sRGB conversion could alter the colour values.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_rb_fbo);
        for (int eye = 0; eye < 2; eye++) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[eye]);
            glBlitFramebuffer(0, 0, p.w[eye], p.h[eye], 0, eye * height, width, (eye + 1) * height,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_rb_fbo);
        // With a pack buffer bound, dst would be taken as an offset into it instead of a memory
        // address.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, width, 2 * height, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    }
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_len);
    glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pbo));
    return ok;
}

int gl_renderer_stereo_set_presentation(unsigned mode) {
    take_context("stereo_set_presentation");
    if (mode > 1) return 0;
    s_stereo_mode = int(mode);
    return 1;
}

// Switching off stores mode 0 whichever layout was active; the grid and triple setters do the
// same.
int gl_renderer_local_pair_set_presentation(int on) {
    take_context("local_pair_set_presentation");
    return set_local_mode(on ? 2 : 0);
}

int gl_renderer_local_grid_set_presentation(int on) {
    take_context("local_grid_set_presentation");
    return set_local_mode(on ? 3 : 0);
}

int gl_renderer_local_triple_set_presentation(int on) {
    take_context("local_triple_set_presentation");
    return set_local_mode(on ? 4 : 0);
}

// Textures and their sizes stay in the records for reuse; only masks, mode, counters and dump
// state are cleared.
void gl_renderer_stereo_reset() {
    take_context("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].state = s_stereo_pair[1].state = 0;
    s_stereo_mode = 0;
    s_dump_left = 0;
    s_capture_count = 0;
    s_stereo_presents = 0;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
    take_context("stereo_diag");
    if (!out) return;
    // Pair fields come from the shown record and read zero while none is valid; the staged mask
    // comes from the other record.
    const GlStereoPair& p = s_stereo_pair[s_stereo_current & 1];
    *out = GlStereoDiag{};
    out->valid = uint32_t(s_stereo_valid);
    out->pair_id = s_stereo_valid ? p.pair_id : 0;
    out->guest_cycle = s_stereo_valid ? p.guest_cycle : 0;
    out->width = s_stereo_valid ? uint32_t(p.w[0]) : 0;
    out->height = s_stereo_valid ? uint32_t(p.h[0]) : 0;
    out->staged_mask = building().state;
    out->mode = uint32_t(s_stereo_mode);
    out->presents = s_stereo_presents;
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
    take_context("stereo_dump_arm");
    if (!folder || !folder[0] || count <= 0) {
        s_dump_left = 0;
        return;
    }
    std::snprintf(s_dump_dir, sizeof s_dump_dir, "%s", folder);
    s_capture_count = 0;
    // The clamp keeps the countdown within the capture record array. Disarming above leaves
    // earlier records readable, while arming starts the list afresh.
    s_dump_left = std::min(count, kMaxCaptures);
}

int gl_renderer_stereo_capture_records(GlStereoCaptureRecord* out, int capacity) {
    take_context("stereo_capture_records");
    if (!out || capacity <= 0) return 0;
    const int n = std::min(capacity, s_capture_count);
    std::memcpy(out, s_captures, sizeof(GlStereoCaptureRecord) * size_t(n));
    return n;
}
