// Depth reprojection's GL objects, shared by its resource and pass modules only.
#pragma once

#include "render/opengl/gl_api.h"

struct RpProgram {
    GLuint prog;
    GLint size, zc, zs, grid, cell, offset, V, M, bias, cap, src_origin, S, debug, prev, origin, has_prev, zc_other,
        mode, corners;
};
// Depth-class, warp, resolve and cell-corner programs.
extern RpProgram s_rp_zprog, s_rp_wprog, s_rp_rprog, s_rp_cprog;
extern GLuint s_rp_vao, s_rp_vbo, s_rp_empty_vao;
// The warp's grid: its element buffer holds, for each of s_rp_grid_cells cells, two triangles over
// the cell's four corners (vertex 4c + corner), made once for the largest grid asked.
extern GLuint s_rp_grid_vao, s_rp_grid_ebo;
extern uint32_t s_rp_grid_cells;
// Room for `cells` cells in the grid's element buffer; 0 on failure.
int rp_grid_ensure(uint32_t cells);

// A depth-class target: RGBA32F colour and a depth-stencil renderbuffer, 2W x 2H.
struct RpTarget {
    GLuint tex, rb, fbo;
    int w, h;
};
// [0] the source (newer) frame, [1] the older frame, each with its cache key (0 = none).
extern RpTarget s_rp_zt[2];
// The moved corners of each warp's cells, 2 x 2 texels a cell (x, y, depth, 1; w < 0 for a dropped
// cell), colour only: [0] the newer frame's warp, [1] the older's.
extern RpTarget s_rp_ct[2];
// (Re)creates corner target i at w x h; 0 on failure.
int rp_corners_ensure(int i, int w, int h);
extern uint64_t s_rp_key, s_rp_key2;

// CPU vertex array of the depth-class passes: x, y, iz, class, view per vertex.
extern float* s_rp_v;
extern uint32_t s_rp_v_cap;  // in vertices
// (Re)creates target i at w x h; 0 on failure.
int rp_target_ensure(int i, int w, int h);
// Room for n more vertices after `count`; 0 when the array cannot grow.
int rp_grow(uint32_t count, uint32_t n);
// Appends two class-0 triangles over a rectangle; 0 when the array cannot grow.
int rp_push_quad(uint32_t* count, float x0, float y0, float x1, float y1);
// The passes' own CPU arrays freed (the source-vertex table).
void rp_passes_free();
