// Render-pass state shared by the OpenGL pass files.
#pragma once

#include "render/opengl/gl_internal.h"

extern int s_pass_active, s_pass_local;
extern int s_pass_x, s_pass_y, s_pass_w, s_pass_h;
extern uint32_t s_pass_leaks;
extern uint64_t s_pj_total, s_pass_allocs;

// 1 when the target exists at width x height (made afresh when its size changed).
int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cur_w, int* cur_h, int w, int h, GLenum internal,
                        GLenum format, GLenum type);
// mask: GL_COLOR_BUFFER_BIT, GL_STENCIL_BUFFER_BIT or both.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
// Before every VRAM write of the backend while a pass may run: 1 refuses the write.
int pass_refuse_write(const char* what, int x, int y, int w, int h);
// The same for a write that wraps at the VRAM edges as fills, uploads and copies do: a wrapping
// write is treated as one over the whole of VRAM.
int pass_write_refused(const char* what, int x, int y, int w, int h);
// Before a primitive: the drawing area, where it may land, is treated as the write.
int pass_draw_refused();
// Undoes the journaled writes (GPU mirror and CPU copy) of the running pass.
void pass_journal_undo();
// The context is gone with its objects: the pass backup and the journal's mirrors are made again on
// the next pass, and no backup from the old context is reused.
void pass_forget_context();
void pass_journal_forget_context();
