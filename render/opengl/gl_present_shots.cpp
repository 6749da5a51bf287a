// Present shots: PNG pictures of the finished window (picture and on-screen images), one per
// request or a burst of consecutive presents.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/png.h"
#include "psx/debug_hooks.h"
#include "render/frame_timing.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_present_internal.h"

namespace {

// A request is served either at once, with one window read and written as a PNG, or as a burst
// that gathers a read from each following present in s_burst and writes them all in finish_burst.
// Either way a request that was taken is answered through shot_done. Independently,
// present_ring_thumbnail shrinks the window on the GPU and pushes the small picture to the image
// ring. All of it reads the window's framebuffer, so it has to run with the context current and
// before the swap.
struct BurstFrame {
    std::vector<uint8_t> rgb;  // rows bottom first, as read
    char letter = 'r';
    uint64_t flips = 0;
    float t = 0.0f;
};

// The size is fixed by the first frame and shared by all of them; frames is allocated in full at
// the start and collected tells how many are filled.
struct Burst {
    bool active = false;
    std::string prefix;
    int w = 0, h = 0;
    int collected = 0;
    std::vector<BurstFrame> frames;
};
Burst s_burst;

bool read_window(int w, int h, std::vector<uint8_t>* out) {
    out->assign(size_t(w) * size_t(h) * 3, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // RGB rows are packed without padding: at width 5 a row is 15 bytes, and the default alignment
    // of 4 would write 16 and run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out->data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return true;
}

bool write_png(const std::string& path, const std::vector<uint8_t>& bottom_first, int w, int h) {
    std::vector<uint8_t> top_first(bottom_first.size());
    const size_t row = size_t(w) * 3;
    // PNG rows run from the top and GL's from the bottom, so with h = 3 output row 0 takes input
    // row 2.
    for (int y = 0; y < h; y++)
        std::copy_n(bottom_first.data() + size_t(h - 1 - y) * row, row, top_first.data() + size_t(y) * row);
    const std::string png = psx_png_encode_rgb(top_first.data(), w, h);
    return !png.empty() && !path.empty() && psx::atomic_write_file(path, png, nullptr);
}

void capture_burst_frame() {
    // There must still be an unfilled frame, which callers ensure by finishing the burst as soon
    // as it is full.
    BurstFrame& f = s_burst.frames[size_t(s_burst.collected)];
    read_window(s_burst.w, s_burst.h, &f.rgb);
    f.letter = s_fg_presenting ? 'g' : 'r';
    f.flips = s_fg_flips;
    f.t = s_fg_presenting ? float(s_fg_last_t) : 0.0f;
    s_burst.collected++;
}

// Also called early, after a resize: the frames gathered so far are still written, but the missing
// ones turn the answer into a failure.
void finish_burst(int n) {
    bool ok = true;
    for (int i = 0; i < n && i < kFgShotPhases; i++)
        s_fg_shot_t[i].store(i < s_burst.collected ? s_burst.frames[size_t(i)].t : 0.0f);
    s_fg_shot_n.store(std::min(n, kFgShotPhases));
    for (int i = 0; i < n; i++) {
        if (i >= s_burst.collected) {
            ok = false;
            continue;
        }
        const BurstFrame& f = s_burst.frames[size_t(i)];
        char name[600];
        // Prefix "shot", index 3, letter r and 42 flips give shot_03_r_f42.png.
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst.prefix.c_str(), i, f.letter,
                      static_cast<unsigned long long>(f.flips));
        if (!write_png(name, f.rgb, s_burst.w, s_burst.h)) ok = false;
    }
    // Frees the pixels and ends the burst, so it comes after the last use of the prefix and size.
    s_burst = Burst{};
    g_gl_present_services.shot_done(ok ? 1 : 0);
}

GLuint s_thumb_fbo = 0, s_thumb_tex = 0;
int s_thumb_w = 0;
std::vector<uint8_t> s_thumb_pixels;

}  // namespace

void present_ring_thumbnail(int ww, int wh) {
    if (ww <= 0 || wh <= 0 || !s_ctx || !g_gl_present_services.ring_wanted() || !present_image_ring_accepting())
        return;
    const int tw = present_image_ring_thumb_w(ww, wh);
    if (tw < 1) return;
    // The bindings are saved because this runs in the middle of a present, whose later drawing
    // relies on them.
    GLint read_fb = 0, draw_fb = 0, texture = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    if (!s_thumb_fbo) {
        glGenFramebuffers(1, &s_thumb_fbo);
        glGenTextures(1, &s_thumb_tex);
        s_thumb_w = 0;
    }
    // Bound before the size test, as the texture is attached to the current draw framebuffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_thumb_fbo);
    // The height is constant, so only another width needs new storage.
    if (tw != s_thumb_w) {
        glBindTexture(GL_TEXTURE_2D, s_thumb_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, kPresentImageHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_thumb_tex, 0);
        glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        s_thumb_w = tw;
    }
    // The scissor test would clip the blit to its rectangle.
    if (scissor) glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, ww, wh, 0, 0, tw, kPresentImageHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // Reads back the reduced copy and not the window, so few pixels cross from the GPU.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_thumb_fbo);
    s_thumb_pixels.resize(size_t(tw) * kPresentImageHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, tw, kPresentImageHeight, GL_RGBA, GL_UNSIGNED_BYTE, s_thumb_pixels.data());
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    // Rows come bottom first.
    present_image_ring_push(int(uint32_t(debug_frame_count())), s_thumb_pixels.data(), tw, tw * 4, 1);
}

void present_ring_forget_context() {
    s_thumb_fbo = s_thumb_tex = 0;
    // Width 0 matches no thumbnail, so storage and attachment are made anew with the next context.
    s_thumb_w = 0;
}

void present_shots_serve(int ww, int wh) {
    const GlPresentServices& sv = g_gl_present_services;
    const int n = gl_present_switches().shot_burst;
    if (n <= 0) {
        // Generated-only shots wait for a generated present, which this build never makes.
        if (gl_present_switches().shot_generated) return;
        char path[512];
        // Once a path has been taken it has to be answered, which is why the branch for a missing
        // window reports 0 instead of just returning.
        if (!sv.shot_take(path, sizeof path)) return;
        if (ww <= 0 || wh <= 0 || !s_ctx) {
            sv.shot_done(0);
            return;
        }
        std::vector<uint8_t> rgb;
        read_window(ww, wh, &rgb);
        sv.shot_done(write_png(path, rgb, ww, wh) ? 1 : 0);
        return;
    }
    if (!s_burst.active) {
        char prefix[512];
        if (!sv.shot_take(prefix, sizeof prefix)) return;
        if (ww <= 0 || wh <= 0 || !s_ctx) {
            sv.shot_done(0);
            return;
        }
        s_burst.active = true;
        s_burst.prefix = prefix;
        s_burst.w = ww, s_burst.h = wh;
        s_burst.collected = 0;
        s_burst.frames.assign(size_t(n), BurstFrame{});
        // The present that took the request supplies the first frame, so a burst of 1 is finished
        // right here.
        capture_burst_frame();
        if (s_burst.collected >= n) finish_burst(n);
        return;
    }
    // All frames are written with the burst's one size, so a resize ends it with what it has and
    // this present is not read.
    if (ww != s_burst.w || wh != s_burst.h) {
        finish_burst(n);
        return;
    }
    capture_burst_frame();
    if (s_burst.collected >= n) finish_burst(n);
}
