// Loading the entry points and the framebuffer-bind redirect.
#include "render/opengl/gl_api.h"

#include "platform/sdl3_video.h"
#include "render/opengl/gl_rth_internal.h"

GlApi g_gl;

namespace {
void* sdl_proc_address(const char* name) { return sdl3::GL_GetProcAddress(name); }
}  // namespace

void* (*gl_proc_address)(const char* name) = sdl_proc_address;

// Loading carries on after a missing function, so the rest of the table is still filled and the
// result names the first gap in list order.
const char* gl_load_entry_points() {
    g_gl = GlApi{};
    const char* missing = nullptr;
// The name is used only with # and ##, which keep it unexpanded. Otherwise the aliases would turn
// glUseProgram into g_gl.p_glUseProgram before the lookup.
#define KESTRIVEL_GL_LOAD_REQUIRED(type, name)                      \
    g_gl.p_##name = reinterpret_cast<type>(gl_proc_address(#name)); \
    if (!g_gl.p_##name && !missing) missing = #name;
#define KESTRIVEL_GL_LOAD_OPTIONAL(type, name) g_gl.p_##name = reinterpret_cast<type>(gl_proc_address(#name));
    KESTRIVEL_GL_REQUIRED(KESTRIVEL_GL_LOAD_REQUIRED)
    KESTRIVEL_GL_OPTIONAL(KESTRIVEL_GL_LOAD_OPTIONAL)
#undef KESTRIVEL_GL_LOAD_REQUIRED
#undef KESTRIVEL_GL_LOAD_OPTIONAL
    g_gl.driver_bind_framebuffer = g_gl.p_glBindFramebuffer;
    // The driver's pointer is saved first, because the redirect calls through it. An absent
    // function stays null so that it is still reported as missing.
    if (g_gl.p_glBindFramebuffer) g_gl.p_glBindFramebuffer = gl_bind_fb_redirect;
    g_gl.driver_use_program = g_gl.p_glUseProgram;
    g_gl.driver_bind_vertex_array = g_gl.p_glBindVertexArray;
    g_gl.driver_delete_vertex_arrays = g_gl.p_glDeleteVertexArrays;
    if (g_gl.p_glUseProgram) g_gl.p_glUseProgram = gl_tracked_use_program;
    if (g_gl.p_glBindVertexArray) g_gl.p_glBindVertexArray = gl_tracked_bind_vertex_array;
    if (g_gl.p_glDeleteVertexArrays) g_gl.p_glDeleteVertexArrays = gl_tracked_delete_vertex_arrays;
    return missing;
}

// Framebuffer 0 is the window's picture: while the present thread runs, the picture is drawn into
// the current present slot instead.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0 && s_pt_on) framebuffer = pt_target_fbo();
    // Calling glBindFramebuffer here would lead back into this function through its alias.
    g_gl.driver_bind_framebuffer(target, framebuffer);
}
