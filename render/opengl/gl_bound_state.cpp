// The renderer context's bound state kept beside the driver's (see gl_bound_state.h).
#include "render/opengl/gl_bound_state.h"

#include "render/opengl/gl_api.h"

// The driver's own entry points, past the aliases.
#undef glEnable
#undef glDisable
#undef glStencilFunc
#undef glStencilOp
#undef glStencilMask

namespace {

// Mirrors the bound program, vertex array, depth test and stencil settings, so that reading them
// back needs no driver query. gl_bound_state_read fills the copy from the driver; after that the
// tracked calls update it and forward the same arguments. A change that bypasses them leaves the
// copy wrong until the next read.
GLuint s_program = 0;
GLuint s_vertex_array = 0;
bool s_depth_test = false;
GlStencilState s_stencil;

}  // namespace

void gl_bound_state_read() {
    GLint v = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &v);
    s_program = GLuint(v);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
    s_vertex_array = GLuint(v);
    s_depth_test = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    // These queries return the front-face values, which also stand for the back face because the
    // tracked stencil calls set both alike.
    glGetIntegerv(GL_STENCIL_FUNC, &v);
    s_stencil.func = GLenum(v);
    glGetIntegerv(GL_STENCIL_REF, &s_stencil.ref);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &v);
    s_stencil.value_mask = GLuint(v);
    glGetIntegerv(GL_STENCIL_FAIL, &v);
    s_stencil.fail = GLenum(v);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &v);
    s_stencil.zfail = GLenum(v);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &v);
    s_stencil.zpass = GLenum(v);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &v);
    s_stencil.write_mask = GLuint(v);
}

GLuint gl_bound_program() { return s_program; }
GLuint gl_bound_vertex_array() { return s_vertex_array; }
bool gl_bound_depth_test() { return s_depth_test; }
// Returned by value, so a caller can keep it as a snapshot, change the stencil and put it back, as
// tex_draw_passes_ex does.
GlStencilState gl_bound_stencil() { return s_stencil; }

void APIENTRY gl_tracked_use_program(GLuint program) {
    s_program = program;
    g_gl.driver_use_program(program);
}

void APIENTRY gl_tracked_bind_vertex_array(GLuint array) {
    s_vertex_array = array;
    g_gl.driver_bind_vertex_array(array);
}

// Deleting the bound vertex array binds 0 in its place.
void APIENTRY gl_tracked_delete_vertex_arrays(GLsizei n, const GLuint* arrays) {
    // With array 5 bound, deleting {4, 5} leaves 0 recorded.
    for (GLsizei i = 0; i < n; i++)
        if (arrays[i] == s_vertex_array) s_vertex_array = 0;
    g_gl.driver_delete_vertex_arrays(n, arrays);
}

void gl_tracked_enable(GLenum cap) {
    // Other capabilities pass through unrecorded.
    if (cap == GL_DEPTH_TEST) s_depth_test = true;
    glEnable(cap);
}

void gl_tracked_disable(GLenum cap) {
    if (cap == GL_DEPTH_TEST) s_depth_test = false;
    glDisable(cap);
}

void gl_tracked_stencil_func(GLenum func, GLint ref, GLuint mask) {
    s_stencil.func = func;
    s_stencil.ref = ref;
    s_stencil.value_mask = mask;
    glStencilFunc(func, ref, mask);
}

void gl_tracked_stencil_op(GLenum fail, GLenum zfail, GLenum zpass) {
    s_stencil.fail = fail;
    s_stencil.zfail = zfail;
    s_stencil.zpass = zpass;
    glStencilOp(fail, zfail, zpass);
}

// The mask also limits stencil clears: with 1, glClear resets bit 0 and keeps the bloom mark in
// bit 1.
void gl_tracked_stencil_mask(GLuint mask) {
    s_stencil.write_mask = mask;
    glStencilMask(mask);
}
