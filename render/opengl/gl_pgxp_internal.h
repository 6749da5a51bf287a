// Precise-geometry depth and seams as the triangle operations and the batch flushes use them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "psx/pgxp_render.h"

// Before a depth-tested triangle joins a batch: the depth clear that is due, and the counters.
void depth_before_tri();
// Around a batch's draw (mode 0 none, 1 depth-tested, 2 depth clear).
void depth_apply_ex(int mode, int textured);
void depth_restore_ex(int mode, int textured, int vertex_count);
// A batch of n vertices in its depth mode, colour(first, count) drawing a range of it as the batch
// draws: mode 2 clears the depth buffer instead; mode 1 goes triangle by triangle, each one's colour
// against the depth written by those before it and then its own depth, so that a nearer triangle
// keeps its place within the batch too.
void depth_draw_batch(int mode, int textured, int n, const std::function<void(int, int)>& colour);
// A depth clear before the next depth-tested triangle: 0 config, 1 area, 2 fill, 3 threshold,
// 4 present. Area, fill and present only count once depth has been used.
void pgxp_depth_request_clear(int reason);
// The widening distance in native pixels (0: none).
float pgxp_seam_width();
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
void seam_attr(const float bary[9], float* attrs, unsigned stride, const float* weights);
void seam_sz(const float bary[9], float zs[3]);
// The weights of colour re-derivation: 1/q with a perspective triple, else 1/z with perspective
// colour, else none (null); store holds the 1/z values.
const float* seam_colour_weights(float store[3]);
// The open triangle log, or null (switched by "<path>.on").
std::FILE* pgxp_tri_log();
// One "G" (untextured) or "T" (textured) line of the triangle being added, when the log is open.
void pgxp_log_triangle(char kind, int depth_mode, int blend, const float* xs, const float* ys, const float* zs);
// Environment values as read: "PSX_PGXP_DEPTH_NEAR" (unset or empty 1024), "PSX_PGXP_DEPTH_TOL"
// (clamped to 0..0.5; unset or empty 0.02), "PSX_PGXP_SEAM_PX" (negative 0; unset or empty 1).
float pgxp_parse_depth_near(const char* text);
float pgxp_parse_depth_tol(const char* text);
float pgxp_parse_seam_px(const char* text);
