// The console's CLUT cache on the OpenGL renderer. Textured primitives read their CLUT from the
// packed VRAM texture when their batch draws, which is right until something changes the entries
// the cache holds: just before the packed texture's copy of them changes, they are copied into a
// texture of their own, and the primitives that still hit the cache read them there.
#include <algorithm>

#include "psx/gpu_clut_cache.h"
#include "render/opengl/gl_internal.h"

GLuint s_clut_saved_tex = 0;

namespace {

GpuClutCache s_cache;
// The load whose entries s_clut_saved_tex holds (0: none).
uint32_t s_saved_serial = 0;
// Entries a state restored while no context held the texture.
GpuClutCacheHeld s_held;

void save_entries() {
    if (!s_clut_saved_tex) s_clut_saved_tex = gl_new_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    if (!s_clut_saved_tex) return;
    GLint read_fbo = 0, active = 0, bound = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glBindTexture(GL_TEXTURE_2D, s_clut_saved_tex);
    const int first = std::min(s_cache.size, 1024 - s_cache.x);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, s_cache.x, s_cache.y, s_cache.x, s_cache.y, first, 1);
    if (first < s_cache.size)
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, s_cache.y, 0, s_cache.y, s_cache.size - first, 1);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    s_saved_serial = s_cache.serial;
}

void read_saved(uint16_t* entries) {
    GLint read_fbo = 0, pack_buffer = 0, row = 0, align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_clut_saved_tex, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    gpu_clut_cache_runs(s_cache, [&](int x, int at, int n) {
        glReadPixels(x, s_cache.y, n, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, entries + at);
    });
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
    glDeleteFramebuffers(1, &fbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, row);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
}

void write_saved(const uint16_t* entries) {
    if (!s_clut_saved_tex) s_clut_saved_tex = gl_new_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    if (!s_clut_saved_tex) return;
    GLint active = 0, bound = 0, unpack_buffer = 0, row = 0, align = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glBindTexture(GL_TEXTURE_2D, s_clut_saved_tex);
    gpu_clut_cache_runs(s_cache, [&](int x, int at, int n) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, s_cache.y, n, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, entries + at);
    });
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buffer));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
    glPixelStorei(GL_UNPACK_ALIGNMENT, align);
    s_saved_serial = s_cache.serial;
}

}  // namespace

int gl_clut_cache_use(int clut_x, int clut_y, int depth) {
    gpu_clut_cache_use(&s_cache, clut_x, clut_y, depth);
    return s_saved_serial == s_cache.serial && s_clut_saved_tex ? 1 : 0;
}

void gl_clut_cache_note_write(int x0, int y0, int x1, int y1) {
    if (!s_cache.size || s_saved_serial == s_cache.serial || !s_raw_fbo) return;
    if (gpu_clut_cache_meets(s_cache, x0, y0, x1, y1)) save_entries();
}

void gl_clut_cache_clear() { s_cache.size = 0; }

void gl_clut_cache_context_ready() {
    if (gpu_clut_cache_holds(s_held, s_cache) && s_raw_fbo) write_saved(s_held.entries);
    s_held.serial = 0;
}

void gl_clut_cache_forget_context() {
    s_clut_saved_tex = 0;
    s_saved_serial = 0;
    s_cache.size = 0;
}

void gl_clut_cache_state(GpuClutCacheState* state, int restore) {
    if (restore) {
        gpu_clut_cache_restore(&s_cache, *state);
        // The entries go into the texture of their own, whatever VRAM holds now; without a
        // context they wait for one.
        s_held.serial = 0;
        if (!s_cache.size) return;
        if (s_raw_fbo)
            write_saved(state->entries);
        else
            gpu_clut_cache_hold(&s_held, s_cache, *state);
        return;
    }
    *state = GpuClutCacheState{};
    state->x = s_cache.x;
    state->y = s_cache.y;
    state->size = s_cache.size;
    if (!s_cache.size) return;
    if (gpu_clut_cache_holds(s_held, s_cache)) {
        std::copy_n(s_held.entries, s_cache.size, state->entries);
        return;
    }
    // The read flushes what is batched, which saves the entries first if it draws over them.
    gpu_clut_cache_runs(
        s_cache, [&](int x, int at, int n) { GL_BACKEND.vram_transfer_out(x, s_cache.y, n, 1, state->entries + at); });
    if (s_saved_serial == s_cache.serial && s_clut_saved_tex) read_saved(state->entries);
}
