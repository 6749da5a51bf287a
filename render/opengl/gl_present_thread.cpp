// The renderer's side of the present thread: slot surfaces drawn in place of the window, the present
// context that copies a finished slot to the window and swaps, and the start and end of it all.
#include <SDL.h>

#include <atomic>

#include "platform/log.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/present_thread.h"

// The render thread draws into the current slot's surface, and gl_present_swap fences that drawing
// and submits the slot. The present thread waits for the fence, copies the slot to the window,
// swaps and returns a second fence, which the render thread waits on before it draws further. The
// slot textures are shared between the two contexts, but each context has its own framebuffers,
// tied together by a generation number. pt_begin sets this up and falls back to direct swaps on
// failure; pt_end stops the thread before it deletes anything.
int s_pt_want = 0, s_pt_slots = 3, s_pt_on = 0;
void* s_pt_ctx = nullptr;
GLenum s_pt_format = GL_RGBA8;

namespace {

// Stands in for the window, so it has depth and stencil besides colour. The render thread writes
// it; the generation is atomic because the present thread reads it.
struct SlotSurface {
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
    std::atomic<uint32_t> generation{0};
};
SlotSurface s_slot[4];
// On the present context: framebuffers are not shared between contexts.
GLuint s_pt_fbo[4] = {};
// The slot generation each framebuffer above was last attached for.
uint32_t s_pt_fbo_gen[4] = {};
int s_pt_applied_gen = -1;

// Goes straight to the driver, where 0 is the real window; gl_present_swap instead uses
// glBindFramebuffer with 0 to reach the current slot.
void bind_driver(GLenum target, GLuint fbo) { g_gl.driver_bind_framebuffer(target, fbo); }

// Has to run on the render context, which made the framebuffer. The generation is not reset, so
// the present thread notices a surface made again later.
void delete_slot(SlotSurface& s) {
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    if (s.tex) glDeleteTextures(1, &s.tex);
    s.fbo = s.rb = s.tex = 0;
    s.w = s.h = 0;
}

}  // namespace

GLuint pt_target_fbo() {
    if (!s_pt_on) return 0;
    const int slot = pt_current();
    if (slot < 0) return 0;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s_win, &w, &h);
    // A window without area still gets a 1 x 1 surface, since a framebuffer with an empty
    // attachment is incomplete.
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    SlotSurface& s = s_slot[slot];
    if (s.fbo && s.w == w && s.h == h) return s.fbo;
    // May be called in the middle of drawing, so the texture and renderbuffer bindings are put
    // back below.
    GLint tex = 0, rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    delete_slot(s);
    glGenTextures(1, &s.tex);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_texture_sampling(GL_NEAREST, GL_NEAREST);
    glGenRenderbuffers(1, &s.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glGenFramebuffers(1, &s.fbo);
    bind_driver(GL_FRAMEBUFFER, s.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        platform::log_notice("present thread: slot FBO incomplete");
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    s.w = w;
    s.h = h;
    // Release pairs with the acquire in pt_cb_present: a thread that sees the new number also sees
    // the texture and size stored before it.
    s.generation.fetch_add(1, std::memory_order_release);
    return s.fbo;
}

int32_t pt_cb_ctx(void*, int32_t acquire) {
    if (acquire) {
        if (SDL_GL_MakeCurrent(s_win, s_pt_ctx) != 0) return 0;
        s_pt_applied_gen = -1;
        return 1;
    }
    for (int i = 0; i < 4; i++) {
        // Framebuffers can be deleted only on the context that made them, so this comes before the
        // context is let go.
        if (s_pt_fbo[i]) glDeleteFramebuffers(1, &s_pt_fbo[i]);
        s_pt_fbo[i] = 0;
        s_pt_fbo_gen[i] = 0;
    }
    glFinish();
    SDL_GL_MakeCurrent(s_win, nullptr);
    // The present thread ends here: SDL frees per-thread data only for threads it created.
    SDL_TLSCleanup();
    return 1;
}

void* pt_cb_present(void*, int32_t slot, void* fence) {
    gl_follow_swap_interval(&s_pt_applied_gen);
    if (fence) {
        // Makes the GPU wait, not this thread, until the slot's drawing is finished; the sync
        // object may be deleted once the wait is queued.
        glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(static_cast<GLsync>(fence));
    }
    const SlotSurface& s = s_slot[slot];
    const uint32_t gen_now = s.generation.load(std::memory_order_acquire);
    const bool fresh = !s_pt_fbo[slot];
    if (fresh) glGenFramebuffers(1, &s_pt_fbo[slot]);
    // After a resize the generation goes from, say, 1 to 2 and the new texture is attached.
    // Comparing texture names would not do, because GL may hand out a deleted name again.
    if (fresh || s_pt_fbo_gen[slot] != gen_now) {
        bind_driver(GL_FRAMEBUFFER, s_pt_fbo[slot]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
        s_pt_fbo_gen[slot] = gen_now;
    }
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(s_win, &ww, &wh);
    bind_driver(GL_READ_FRAMEBUFFER, s_pt_fbo[slot]);
    bind_driver(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor test would clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    if (ww == s.w && wh == s.h) {
        glBlitFramebuffer(0, 0, s.w, s.h, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        // The window was resized after this slot was drawn, so the old picture is stretched over
        // it for this present.
        glViewport(0, 0, ww, wh);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, s.w, s.h, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Signals when the copy out of the slot is done. Placed before the swap, whose implicit flush
    // sends it to the GPU, where the render context can wait for it.
    GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return done;
}

void pt_cb_dispose(void*, void* fence) {
    if (fence) glDeleteSync(static_cast<GLsync>(fence));
}

int pt_begin() {
    if (!glFenceSync || !glWaitSync || !glDeleteSync) {
        platform::log_notice("present thread: no sync objects; swaps stay on the render thread");
        return 0;
    }
    bind_driver(GL_FRAMEBUFFER, 0);
    // Old errors are drained so that the glGetError below speaks for this query alone.
    gl_drain_errors();
    GLint alpha = 0;
    bool queried = false;
    if (glGetFramebufferAttachmentParameteriv) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                              &alpha);
        queried = glGetError() == GL_NO_ERROR;
    }
    // Only an answered query with 0 alpha bits chooses RGB8; a failed one falls back to RGBA8.
    s_pt_format = !queried || alpha > 0 ? GL_RGBA8 : GL_RGB8;
    // Set just around the creation, so that contexts created later do not share by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_pt_ctx = SDL_GL_CreateContext(s_win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!s_pt_ctx) {
        platform::log_notice("present thread: shared context failed (%s); swaps stay on the render thread",
                             SDL_GetError());
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return 0;
    }
    // SDL_GL_CreateContext makes the new context current here. The render context has to come
    // back, and the present context must be free, before the present thread can take it.
    SDL_GL_MakeCurrent(s_win, s_ctx);
    for (int i = 0; i < 4; i++) s_pt_fbo[i] = s_pt_fbo_gen[i] = 0;
    const PresentThreadConfig cfg{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (!pt_start(&cfg)) {
        platform::log_notice("present thread: start failed; swaps stay on the render thread");
        SDL_GL_DeleteContext(s_pt_ctx);
        s_pt_ctx = nullptr;
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return 0;
    }
    // Set last: until then pt_target_fbo returns 0 and gl_present_swap swaps directly.
    s_pt_on = 1;
    platform::log_notice("present thread on (%d slots)", s_pt_slots);
    return 1;
}

void pt_end() {
    // Sends out pending commands and fences, so that the present thread is not left waiting for
    // one that never reached the GPU.
    glFlush();
    // The thread has to release its context and stop reading the slots before they are deleted.
    pt_stop();
    s_pt_on = 0;
    for (SlotSurface& s : s_slot) delete_slot(s);
    if (s_pt_ctx) SDL_GL_DeleteContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    SDL_GL_MakeCurrent(s_win, s_ctx);
    // The slot framebuffers are gone, so drawing goes back to the real window.
    bind_driver(GL_FRAMEBUFFER, 0);
}

void gl_present_swap() {
    if (!s_pt_on) {
        gl_window_swap();
        return;
    }
    // Makes sure that the slot has a surface of the window's present size even when nothing was
    // drawn to it.
    pt_target_fbo();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // A fence that is not flushed might never signal for the context waiting on it.
    glFlush();
    void* done = nullptr;
    // Noted before pt_submit, which moves on to another current slot.
    const int old = pt_current();
    pt_submit(fence, &done, nullptr);
    if (done) {
        // The GPU holds back later drawing until the present thread's copy is done, while this
        // thread runs on.
        glWaitSync(static_cast<GLsync>(done), 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(static_cast<GLsync>(done));
    }
    // Bindings that pointed at the submitted slot move to the new current one.
    if (old >= 0 && s_slot[old].fbo) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (const SlotSurface& s : s_slot) {
            if (!s.fbo) continue;
            if (GLuint(draw) == s.fbo) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            if (GLuint(read) == s.fbo) glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
    }
}

int gl_renderer_present_thread_active() { return s_pt_on; }
