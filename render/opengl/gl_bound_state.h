// The renderer context's current program, vertex array, depth-test switch and stencil function,
// operations and write mask, as last set through the renderer: a pass that changes them puts them
// back from here without asking the driver in the middle of a frame. Every call of glUseProgram,
// glBindVertexArray, glDeleteVertexArrays, glEnable, glDisable, glStencilFunc, glStencilOp and
// glStencilMask in the renderer passes through the functions below (the aliases in gl_api.h); only
// the renderer context's thread calls them, and the other contexts (the present thread's) only copy
// pictures.
#pragma once

#include <GL/gl.h>

struct GlStencilState {
    GLenum func = GL_ALWAYS;
    GLint ref = 0;
    GLuint value_mask = ~0u;
    GLenum fail = GL_KEEP, zfail = GL_KEEP, zpass = GL_KEEP;
    GLuint write_mask = ~0u;
};

// Takes the driver's values: once a context is made and current, before any frame.
void gl_bound_state_read();

GLuint gl_bound_program();
GLuint gl_bound_vertex_array();
bool gl_bound_depth_test();
GlStencilState gl_bound_stencil();

void APIENTRY gl_tracked_use_program(GLuint program);
void APIENTRY gl_tracked_bind_vertex_array(GLuint array);
void APIENTRY gl_tracked_delete_vertex_arrays(GLsizei n, const GLuint* arrays);
void gl_tracked_enable(GLenum cap);
void gl_tracked_disable(GLenum cap);
void gl_tracked_stencil_func(GLenum func, GLint ref, GLuint mask);
void gl_tracked_stencil_op(GLenum fail, GLenum zfail, GLenum zpass);
void gl_tracked_stencil_mask(GLuint mask);
