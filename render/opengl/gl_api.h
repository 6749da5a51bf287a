// The OpenGL entry points the renderer uses beyond OpenGL 1.1: fetched from the driver at context
// set-up into one table, and called under their own names through the aliases below. The
// functions of OpenGL 1.1 are linked directly.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include "render/opengl/gl_bound_state.h"

// Every one must exist, or the set-up fails.
#define KESTRIVEL_GL_REQUIRED(X)                                           \
    X(PFNGLCREATESHADERPROC, glCreateShader)                               \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                               \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                             \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                 \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                       \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                               \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                             \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                               \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                 \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                               \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                     \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                   \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                   \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                     \
    X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)                               \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                               \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                     \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                     \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                     \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                     \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                     \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                     \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                   \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                   \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                     \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)             \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                         \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                             \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                   \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                             \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                   \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                   \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                             \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                           \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                 \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                 \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)         \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                         \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                         \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                   \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)               \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)           \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                         \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                       \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                 \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                       \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                 \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)         \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)

// Left null when absent; tested before every use.
#define KESTRIVEL_GL_OPTIONAL(X)                           \
    X(PFNGLGENQUERIESPROC, glGenQueries)                   \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                   \
    X(PFNGLENDQUERYPROC, glEndQuery)                       \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v) \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)               \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)             \
    X(PFNGLFENCESYNCPROC, glFenceSync)                     \
    X(PFNGLWAITSYNCPROC, glWaitSync)                       \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                   \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)           \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)             \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv)

// Each list entry becomes one pointer here, and the loader walks the same lists. A new function
// therefore needs a list entry and an alias below, while its member and its loading follow by
// themselves. Required and optional functions sit side by side, so the type does not show which
// pointers may be null.
struct GlApi {
// Pasting the prefix on gives glCreateShader the member p_glCreateShader, which keeps member names
// apart from the aliases.
#define KESTRIVEL_GL_MEMBER(type, name) type p_##name;
    KESTRIVEL_GL_REQUIRED(KESTRIVEL_GL_MEMBER)
    KESTRIVEL_GL_OPTIONAL(KESTRIVEL_GL_MEMBER)
#undef KESTRIVEL_GL_MEMBER
    // The driver's framebuffer bind; p_glBindFramebuffer holds gl_bind_fb_redirect.
    PFNGLBINDFRAMEBUFFERPROC driver_bind_framebuffer;
    // The driver's entries behind the bound-state record's (gl_bound_state.h), which the table holds.
    PFNGLUSEPROGRAMPROC driver_use_program;
    // Calling this directly changes the binding without passing through
    // gl_tracked_bind_vertex_array.
    PFNGLBINDVERTEXARRAYPROC driver_bind_vertex_array;
    PFNGLDELETEVERTEXARRAYSPROC driver_delete_vertex_arrays;
};

// The pointers start out null, so gl_load_entry_points has to run before the first call through an
// alias. Running it again clears the table and fetches everything anew.
extern GlApi g_gl;

// Where entry points come from: SDL's loader, unless a test stands in for the driver.
extern void* (*gl_proc_address)(const char* name);

// Fills the table; the name of the first missing required entry point, or null when all exist.
const char* gl_load_entry_points();
// Installed in place of glBindFramebuffer: every renderer bind passes through here.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);

// The aliases take no parameters, so a name works both in a call and as a plain pointer value:
// glCreateShader(type) becomes g_gl.p_glCreateShader(type). They come after the GL headers, so
// declarations there are not rewritten. Code that uses these names without including this header
// does not reach the table.
#define glCreateShader g_gl.p_glCreateShader
#define glShaderSource g_gl.p_glShaderSource
#define glCompileShader g_gl.p_glCompileShader
#define glGetShaderiv g_gl.p_glGetShaderiv
#define glGetShaderInfoLog g_gl.p_glGetShaderInfoLog
#define glDeleteShader g_gl.p_glDeleteShader
#define glCreateProgram g_gl.p_glCreateProgram
#define glAttachShader g_gl.p_glAttachShader
// Fragment output locations set with glBindFragDataLocationIndexed take effect at the next link,
// so they have to be set before this call.
#define glLinkProgram g_gl.p_glLinkProgram
#define glGetProgramiv g_gl.p_glGetProgramiv
#define glGetProgramInfoLog g_gl.p_glGetProgramInfoLog
// After loading, this reaches gl_tracked_use_program instead of the driver, whose own entry is
// kept in driver_use_program.
#define glUseProgram g_gl.p_glUseProgram
#define glGetUniformLocation g_gl.p_glGetUniformLocation
// The glUniform calls write to the program in use, so glUseProgram has to select the right one
// first.
#define glUniform1i g_gl.p_glUniform1i
#define glGetUniformiv g_gl.p_glGetUniformiv
#define glGetUniformfv g_gl.p_glGetUniformfv
#define glUniform1f g_gl.p_glUniform1f
#define glUniform2i g_gl.p_glUniform2i
#define glUniform4i g_gl.p_glUniform4i
#define glUniform2f g_gl.p_glUniform2f
#define glUniform4f g_gl.p_glUniform4f
#define glUniform3f g_gl.p_glUniform3f
#define glUniform4fv g_gl.p_glUniform4fv
#define glBlendColor g_gl.p_glBlendColor
#define glBlendFuncSeparate g_gl.p_glBlendFuncSeparate
#define glBlendEquationSeparate g_gl.p_glBlendEquationSeparate
#define glGenVertexArrays g_gl.p_glGenVertexArrays
// After loading, this reaches gl_tracked_bind_vertex_array. Attribute pointers and enables are
// stored in the vertex array bound here.
#define glBindVertexArray g_gl.p_glBindVertexArray
// Selects the texture unit that later glBindTexture calls act on, including those linked directly
// from OpenGL 1.1.
#define glActiveTexture g_gl.p_glActiveTexture
// The aliases need not follow the order of the lists; each one only has to name an existing
// member.
#define glTexImage3D g_gl.p_glTexImage3D
#define glGenBuffers g_gl.p_glGenBuffers
#define glGenerateMipmap g_gl.p_glGenerateMipmap
#define glDeleteBuffers g_gl.p_glDeleteBuffers
// Deleting the bound vertex array makes OpenGL fall back to binding 0. A deletion can thus change
// the current binding, which is why it has a tracked entry as well.
#define glDeleteVertexArrays g_gl.p_glDeleteVertexArrays
#define glBindBuffer g_gl.p_glBindBuffer
#define glBufferData g_gl.p_glBufferData
#define glBufferSubData g_gl.p_glBufferSubData
#define glMapBufferRange g_gl.p_glMapBufferRange
#define glUnmapBuffer g_gl.p_glUnmapBuffer
// Captures the buffer bound to GL_ARRAY_BUFFER at the time of the call, so that buffer has to be
// bound first.
#define glVertexAttribPointer g_gl.p_glVertexAttribPointer
#define glEnableVertexAttribArray g_gl.p_glEnableVertexAttribArray
#define glBindFragDataLocationIndexed g_gl.p_glBindFragDataLocationIndexed
#define glGenFramebuffers g_gl.p_glGenFramebuffers
// After loading, this reaches gl_bind_fb_redirect, so binding 0 can select a present slot instead
// of the window. Code that needs the window's own framebuffer while the present thread runs has to
// call g_gl.driver_bind_framebuffer.
#define glBindFramebuffer g_gl.p_glBindFramebuffer
// Deleting a bound framebuffer makes the driver itself return to framebuffer 0, without passing
// through the redirect. Bind again through glBindFramebuffer before drawing the picture.
#define glDeleteFramebuffers g_gl.p_glDeleteFramebuffers
#define glFramebufferTexture2D g_gl.p_glFramebufferTexture2D
#define glCheckFramebufferStatus g_gl.p_glCheckFramebufferStatus
// Copies from the read binding to the draw binding. The redirect passes target on unchanged, so
// the two can be bound separately, and either one may be a present slot.
#define glBlitFramebuffer g_gl.p_glBlitFramebuffer
#define glGenRenderbuffers g_gl.p_glGenRenderbuffers
#define glDeleteRenderbuffers g_gl.p_glDeleteRenderbuffers
#define glBindRenderbuffer g_gl.p_glBindRenderbuffer
#define glRenderbufferStorage g_gl.p_glRenderbufferStorage
#define glFramebufferRenderbuffer g_gl.p_glFramebufferRenderbuffer
// From here on the aliases stand for optional functions and may be null. Since an alias is a plain
// pointer, if (glGenQueries) is a valid test, and a call without it would jump through null. Each
// function is looked up separately, so finding one does not prove that its companions exist.
#define glGenQueries g_gl.p_glGenQueries
#define glBeginQuery g_gl.p_glBeginQuery
#define glEndQuery g_gl.p_glEndQuery
#define glGetQueryObjectui64v g_gl.p_glGetQueryObjectui64v
#define glQueryCounter g_gl.p_glQueryCounter
// Optional although glCreateProgram is required, so clean-up code has to allow for its absence.
#define glDeleteProgram g_gl.p_glDeleteProgram
#define glFenceSync g_gl.p_glFenceSync
// Makes the GL server wait for the fence, whereas glClientWaitSync blocks the calling thread.
#define glWaitSync g_gl.p_glWaitSync
#define glDeleteSync g_gl.p_glDeleteSync
#define glClientWaitSync g_gl.p_glClientWaitSync
#define glDeleteQueries g_gl.p_glDeleteQueries
#define glGetFramebufferAttachmentParameteriv g_gl.p_glGetFramebufferAttachmentParameteriv

// OpenGL 1.1 calls that change what gl_bound_state.h records.
#define glEnable(cap) gl_tracked_enable(cap)
// These functions are linked directly and have no table pointer to replace, so macros with
// parameters divert the calls: glDisable(GL_BLEND) becomes gl_tracked_disable(GL_BLEND). Only a
// name followed by a parenthesis is replaced, so taking the address of glDisable still gives the
// direct function. Calls made that way, or from code that does not include this header, bypass the
// tracked versions.
#define glDisable(cap) gl_tracked_disable(cap)
#define glStencilFunc(func, ref, mask) gl_tracked_stencil_func(func, ref, mask)
#define glStencilOp(fail, zfail, zpass) gl_tracked_stencil_op(fail, zfail, zpass)
// The stencil write mask also limits what glClear changes in the stencil buffer, so a mask left
// over from earlier drawing affects later clears.
#define glStencilMask(mask) gl_tracked_stencil_mask(mask)
