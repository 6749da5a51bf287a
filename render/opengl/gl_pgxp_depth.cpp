// Precise-geometry depth and seams: which triangles are depth-tested, the depth clears and their
// reasons, the two-pass depth drawing around batch flushes, the widening of precise triangles that
// closes hairline seams at raised scales, and the triangle log.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pgxp_internal.h"

namespace {

// Depth-tests precise opaque triangles, decides when the depth buffer starts afresh, and widens
// triangles so that neighbours overlap. pgxp_tri_depth_mode picks the mode, depth_before_tri turns
// a pending clear into a batch of its own, and depth_draw_batch draws colour against the stored
// depth before writing the new depth. seam_expand moves the corners and yields weights, which
// seam_attr and seam_sz then use to carry attributes and depths out to them. Environment settings
// are read on first use and kept in file-level state.
enum FlushSite : int { SITE_DEPTH_CLEAR_FLAT = 7101, SITE_DEPTH_CLEAR_TEX = 7102 };

int s_depth_used = 0, s_depth_pending = 0, s_depth_reason = 0;
float s_last_mean = 0.0f;
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0, s_clear_reasons[5] = {};
// A negative value marks a setting that has not been read yet.
float s_pgxp_depth_near = -1.0f, s_pgxp_depth_tol = -1.0f, s_fine_px = -1.0f;
std::FILE* s_log = nullptr;

// Unset or empty text gives the default, but text without a number gives 0, because that is what
// strtof returns for it.
float env_number(const char* text, float unset) {
    if (!text || !*text) return unset;
    return std::strtof(text, nullptr);
}

float depth_near() {
    if (s_pgxp_depth_near < 0.0f) s_pgxp_depth_near = pgxp_parse_depth_near(std::getenv("PSX_PGXP_DEPTH_NEAR"));
    return s_pgxp_depth_near;
}

float depth_tol() {
    if (s_pgxp_depth_tol < 0.0f) s_pgxp_depth_tol = pgxp_parse_depth_tol(std::getenv("PSX_PGXP_DEPTH_TOL"));
    return s_pgxp_depth_tol;
}

float fine_px() {
    if (s_fine_px < 0.0f) s_fine_px = pgxp_parse_seam_px(std::getenv("PSX_PGXP_SEAM_PX"));
    return s_fine_px;
}

const std::string& log_path() {
    static const std::string path = [] {
        const char* v = std::getenv("PSX_PGXP_TRI_LOG");
        return std::string(v ? v : "").substr(0, 399);
    }();
    return path;
}

// Every drawn triangle asks: a plain word, where the path's guarded static cost a few dozen
// instructions a triangle. -1 until the environment is read.
int s_log_named = -1;

bool log_named() {
    if (s_log_named < 0) s_log_named = log_path().empty() ? 0 : 1;
    return s_log_named == 1;
}

// The depth bias of the program in use.
void set_zbias(int textured, float bias) {
    if (textured)
        tex_uniform_f(kTexZbias, bias);
    else
        glUniform1f(s_geo_loc.zbias, bias);
}

}  // namespace

float pgxp_parse_depth_near(const char* text) { return env_number(text, 1024.0f); }

// Limits the tolerance to 0 to 0.5: "0.7" becomes 0.5 and "-1" becomes 0.
float pgxp_parse_depth_tol(const char* text) { return std::clamp(env_number(text, 0.02f), 0.0f, 0.5f); }

float pgxp_parse_seam_px(const char* text) { return std::max(env_number(text, 1.0f), 0.0f); }

// Returns 1 only for a triangle with negative semi_mode and valid precise data whose nearest
// corner reaches the near limit. With the default 1024, depths 900, 3000 and 3000 give 0.
int pgxp_tri_depth_mode(int semi_mode) {
    if (!s_pgxp_depth || semi_mode >= 0 || !s_pc_valid || !s_pz_valid) return 0;
    return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= depth_near() ? 1 : 0;
}

// Only notes the wish; the clear happens at the next depth_before_tri. Several requests in between
// become one clear, counted under the last reason. A reason other than 0 is ignored until a
// depth-tested triangle has been drawn.
void pgxp_depth_request_clear(int reason) {
    if (reason != 0 && !s_depth_used) return;
    s_depth_pending = 1;
    s_depth_reason = reason;
}

void depth_before_tri() {
    const float mean = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    // A jump away from the viewer asks for a clear: with threshold 1000, means of 3000 and then
    // 4200 trigger it with reason 3. A fall in depth never does.
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && mean - s_last_mean >= s_pgxp_depth_threshold) {
        s_depth_pending = 1;
        s_depth_reason = 3;
    }
    // Stored for every triangle, so the comparison is with the one just before, not with the
    // nearest so far.
    s_last_mean = mean;
    if (s_depth_pending) {
        s_depth_pending = 0;
        // Triangles already queued were meant for the old depth, so they are drawn first; the quad
        // below then fills the buffer from its start.
        flush_batches(SITE_DEPTH_CLEAR_FLAT, SITE_DEPTH_CLEAR_TEX);
        // The quad spans the drawing area plus 1024 on the left and right: an area from 0 to 319
        // gives x from -1024 to 1344.
        const float x0 = float(s_area_x1 - 1024), x1 = float(s_area_x2 + 1 + 1024);
        const float y0 = float(s_area_y1), y1 = float(s_area_y2 + 1);
        const float quad[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
        for (int i = 0; i < 6; i++) {
            float* v = s_fb + i * kFlatFloats;
            v[0] = quad[i][0];
            v[1] = quad[i][1];
            v[2] = v[3] = v[4] = 0.0f;
            v[5] = -1.0f;
        }
        s_fb_n = 6;
        s_fb_semi = -1;
        s_fb_mask = s_mask_set;
        s_fb_gate = 0;
        s_fb_depth = 2;
        s_fb_b3d = 0;
        batch_site_note(SITE_DEPTH_CLEAR_FLAT);
        flush_flat_batch_impl();
        s_depth_clears++;
        // Clamped to the five counters, so a reason of 7 would count under 4.
        s_clear_reasons[std::clamp(s_depth_reason, 0, 4)]++;
        if (std::FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
    }
    s_depth_tris++;
    s_depth_used = 1;
}

// Mode 1 tests with the tolerance but writes no depth, which depth_write_pass does afterwards.
// Mode 2 prepares a clear, with depth writes on and colour off. Mode 0 changes nothing.
void depth_apply_ex(int mode, int textured) {
    if (mode == 1) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glDepthFunc(GL_LEQUAL);
        set_zbias(textured, depth_tol());
    } else if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glcap_disable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

namespace {

// The unbiased depth of vertices [first, first + count), colour and stencil untouched.
void depth_write_pass(int textured, int first, int count) {
    // The tolerance is for the colour test only; stored depth without bias keeps it from adding up
    // over stacked layers.
    set_zbias(textured, 0.0f);
    const int stencil = glcap_is_enabled(GL_STENCIL_TEST), blend = glcap_is_enabled(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glcap_disable(GL_BLEND);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    if (textured) tex_uniform_i(kTexSemipass, 0);
    glDrawArrays(GL_TRIANGLES, first, count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) glcap_enable(GL_STENCIL_TEST);
    if (blend) glcap_enable(GL_BLEND);
    // Leaves the depth test off, so a following batch of mode 0 is drawn untested.
    glDisable(GL_DEPTH_TEST);
}

}  // namespace

void depth_restore_ex(int mode, int textured, int vertex_count) {
    if (mode == 1) {
        depth_write_pass(textured, 0, vertex_count);
    } else if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

void depth_draw_batch(int mode, int textured, int n, const std::function<void(int, int)>& colour) {
    if (mode == 1) {
        // One triangle at a time, since each depth must be stored before the next triangle is
        // tested against it. Nine vertices give three colour draws, each followed by a depth draw.
        for (int first = 0; first < n; first += 3) {
            const int count = std::min(3, n - first);
            depth_apply_ex(1, textured);
            colour(first, count);
            depth_write_pass(textured, first, count);
        }
        return;
    }
    depth_apply_ex(mode, textured);
    if (mode == 2) {
        // glClear obeys the depth mask, which depth_apply_ex has just opened; 1.0 is the farthest
        // depth. The colour callback is not called in this mode.
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
    } else {
        colour(0, n);
    }
    depth_restore_ex(mode, textured, n);
}

// The width is in unscaled pixels. Setting 1 divides by the output scale, so 1 output pixel at
// scale 4 gives 0.25; setting 2 is half a pixel at any raised scale.
float pgxp_seam_width() {
    if (s_out_scale <= 1) return 0.0f;
    if (s_pgxp_seam == 1) return fine_px() / float(s_out_scale);
    if (s_pgxp_seam == 2) return 0.5f;
    return 0.0f;
}

// Moves each edge outward by w and fills bary with the new corners' weights in the old triangle. A
// return of 0, for no width or a degenerate triangle, leaves all arrays untouched.
int seam_expand(float xs[3], float ys[3], float w, float bary[9]) {
    if (!(w > 0.0f)) return 0;
    // Twice the signed area; its sign gives the winding, which s uses to turn the normals outward.
    // Corners (0,0), (4,0), (0,4) give 16.
    const float area2 = (ys[2] - ys[0]) * (xs[1] - xs[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (std::fabs(area2) < 1e-4f) return 0;
    const float s = area2 > 0.0f ? -1.0f : 1.0f;
    float nx[3], ny[3];  // outward normal of edge i -> i + 1
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const float ex = xs[j] - xs[i], ey = ys[j] - ys[i], len = std::sqrt(ex * ex + ey * ey);
        if (len < 1e-5f) return 0;
        nx[i] = s * -ey / len;
        ny[i] = s * ex / len;
    }
    float px[3], py[3];
    for (int k = 0; k < 3; k++) {
        const int a = (k + 2) % 3, b = k;  // the edges that meet at vertex k
        const float dot = nx[a] * nx[b] + ny[a] * ny[b];
        float dx = nx[a] + nx[b], dy = ny[a] + ny[b];
        // The exact corner offset grows without bound as the angle sharpens. From about 2.83 times
        // w on, the corner is moved by only 2 times w, so thin triangles grow no long spikes.
        if (1.0f + dot < 0.25f) {
            const float len = std::sqrt(dx * dx + dy * dy);
            if (len > 1e-6f) dx = dx / len * 2.0f, dy = dy / len * 2.0f;
        } else {
            dx /= 1.0f + dot;
            dy /= 1.0f + dot;
        }
        px[k] = xs[k] + dx * w;
        py[k] = ys[k] + dy * w;
    }
    // Uses the old positions, so the corners are replaced only afterwards. In the 16 example with
    // w 0.5, corner 0 moves to (-0.5,-0.5) and gets weights 1.25, -0.125 and -0.125, which add up
    // to 1.
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 3; i++) {
            const int j = (i + 1) % 3, m = (i + 2) % 3;
            // Signed area of (p, j, m) against the original triangle.
            const float a = (ys[m] - py[k]) * (xs[j] - px[k]) - (xs[m] - px[k]) * (ys[j] - py[k]);
            bary[k * 3 + i] = a / area2;
        }
    }
    for (int k = 0; k < 3; k++) xs[k] = px[k], ys[k] = py[k];
    s_seam_tris++;
    return 1;
}

// Extends three attributes per vertex in place, reading from a copy because each result needs all
// three old values. Weights make the mix perspective-correct; without them, or when their sum is
// practically zero or negative, it is linear.
void seam_attr(const float bary[9], float* attrs, unsigned stride, const float* weights) {
    float old[3][3];
    for (int k = 0; k < 3; k++)
        for (int a = 0; a < 3; a++) old[k][a] = attrs[k * stride + a];
    for (int k = 0; k < 3; k++) {
        const float* l = bary + k * 3;
        float A = 0.0f;
        if (weights) A = l[0] * weights[0] + l[1] * weights[1] + l[2] * weights[2];
        for (int a = 0; a < 3; a++) {
            float v;
            if (weights && A > 1e-12f)
                v = (l[0] * weights[0] * old[0][a] + l[1] * weights[1] * old[1][a] + l[2] * weights[2] * old[2][a]) / A;
            else
                v = l[0] * old[0][a] + l[1] * old[1][a] + l[2] * old[2][a];
            attrs[k * stride + a] = v;
        }
    }
}

void seam_sz(const float bary[9], float zs[3]) {
    const float old[3] = {zs[0], zs[1], zs[2]};
    const float zmax = (old[0] > 65535.0f || old[1] > 65535.0f || old[2] > 65535.0f) ? 2147483648.0f : 65535.0f;
    for (int k = 0; k < 3; k++) {
        const float* l = bary + k * 3;
        // 1/z, not z, is linear on screen. Depths 1000, 2000, 2000 with weights 1.25, -0.125,
        // -0.125 give 0.001125, so z is about 889. If the sum is not clearly positive, the old
        // depth stays.
        const float e = l[0] / old[0] + l[1] / old[1] + l[2] / old[2];
        const float z = e > 1e-9f ? 1.0f / e : old[k];
        zs[k] = std::clamp(z, 1.0f, zmax);
    }
}

// Null tells seam_attr to mix linearly. The result may point into store, which must therefore live
// as long as the pointer is used.
const float* seam_colour_weights(float store[3]) {
    if (s_pq_valid) return s_pq;
    if (!s_pgxp_cpersp) return nullptr;
    for (int i = 0; i < 3; i++) store[i] = 1.0f / s_pz[i];
    return store;
}

namespace {

// Kept out of line: the hot caller, which returns at once once the environment named no log, then
// needs no frame.
__attribute__((noinline)) void write_triangle(char kind, int depth_mode, int blend, const float* xs, const float* ys,
                                              const float* zs) {
    std::FILE* f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", kind, depth_mode, blend, s_pz_valid);
    for (int i = 0; i < 3; i++) std::fprintf(f, " %.3f %.3f %.1f", xs[i], ys[i], s_pz_valid ? zs[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}

}  // namespace

void pgxp_log_triangle(char kind, int depth_mode, int blend, const float* xs, const float* ys, const float* zs) {
    // Lets -1 through as well, so the first triangle reaches pgxp_tri_log, which reads the
    // environment and settles the flag.
    if (s_log_named != 0) write_triangle(kind, depth_mode, blend, xs, ys, zs);
}

// Logging follows a switch file, the log path plus ".on", checked at each call. Removing it closes
// the log; creating it again appends to the same file. A failed open returns null and is tried
// again next time.
std::FILE* pgxp_tri_log() {
    if (!log_named()) return nullptr;
    const std::string& path = log_path();
    struct stat st {};
    if (stat((path + ".on").c_str(), &st) == 0) {
        if (!s_log) s_log = std::fopen(path.c_str(), "a");
        return s_log;
    }
    if (s_log) {
        std::fclose(s_log);
        s_log = nullptr;
    }
    return nullptr;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) { std::copy(s_clear_reasons, s_clear_reasons + 5, out); }

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}
