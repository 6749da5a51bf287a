// Square textured rectangles of a batch drawn as point sprites on Mesa's software rasterisers: one
// vertex instead of six through llvmpipe's vertex path, one primitive to set up and bin instead of
// two, and no 4x4 blocks along the diagonal shaded once for each half. Only the batch's own draw
// takes the points; the window tiles' queue, the depth passes and the frame-generation lists keep
// the triangles the batch holds.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/opengl/gl_internal.h"

uint64_t s_rect_points_drawn = 0;

namespace {

constexpr int K = kTexFloats;
// The fewest squares a run of points carries on average.
constexpr int kMinPointsARun = 8;

struct Run {
    GLenum mode;
    int first, count;
};

float s_rp_v[kBatchMax * kTexFloats];
Run s_rp_runs[kBatchMax / 3 + 1];
int s_rp_nruns = 0, s_rp_count = 0;
bool s_rp_active = false;

// The two triangles at a are the halves of a square that point rasterisation covers alike (the
// order gpu_textured_rect makes them in): texels one a pixel from the top left, every other
// attribute shared, no replacement image (its a_hd_source.x carries the side), the centre well
// inside the full-VRAM surface so that the driver never clips it.
bool square_at(const float* a, float max_side) {
    const float *v0 = a, *v1 = a + K, *v2 = a + 2 * K, *v3 = a + 3 * K, *v4 = a + 4 * K, *v5 = a + 5 * K;
    if (std::memcmp(v3, v1, K * 4) != 0 || std::memcmp(v4, v2, K * 4) != 0) return false;
    const float w = v1[0] - v0[0], h = v2[1] - v0[1];
    if (!(w > 0.0f && w == h && w <= max_side)) return false;
    if (v1[1] != v0[1] || v2[0] != v0[0] || v5[0] != v1[0] || v5[1] != v2[1]) return false;
    if (v1[2] - v0[2] != w || v1[3] != v0[3] || v2[2] != v0[2] || v2[3] - v0[3] != h) return false;
    if (v5[2] != v1[2] || v5[3] != v2[3]) return false;
    constexpr size_t kRest = size_t(K - 4) * 4;
    if (std::memcmp(v0 + 4, v1 + 4, kRest) != 0 || std::memcmp(v0 + 4, v2 + 4, kRest) != 0 ||
        std::memcmp(v0 + 4, v5 + 4, kRest) != 0)
        return false;
    if (v0[12] > 2.5f || v0[19] != 0.0f || v0[21] != 0.0f || v0[22] != 0.0f || v0[23] != 0.0f || v0[24] != 0.0f)
        return false;
    const float cx = v0[0] + w * 0.5f, cy = v0[1] + h * 0.5f;
    return cx >= 1.0f && cx <= 1022.0f && cy >= 1.0f && cy <= 510.0f;
}

void add_run(GLenum mode, int first, int count) {
    if (s_rp_nruns > 0 && s_rp_runs[s_rp_nruns - 1].mode == mode) {
        s_rp_runs[s_rp_nruns - 1].count += count;
        return;
    }
    s_rp_runs[s_rp_nruns++] = Run{mode, first, count};
}

}  // namespace

bool rect_points_wanted(int key) {
    constexpr int kRefused = kTexKeyPassUniforms | kTexKeyDither | kTexKeyPerspective;
    return s_soft_rasteriser && key >= 0 && !(key & kRefused) && s_tb_depth == 0 && !s_fg_drawing &&
           tex_uniform_holds(kTexXscale, 1.0f) && tex_uniform_holds(kTexXoff, 0.0f) &&
           tex_uniform_holds(kTexXhalf, 512.0f);
}

bool rect_points_plan(int n) {
    s_rp_active = false;
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, range);
    const float max_side = std::floor(range[1] / float(s_hr_scale));
    if (max_side < 1.0f) return false;
    // Where the points go: after the triangles, whose count is known once the squares are found.
    int points = 0, triangles = 0;
    static uint8_t square[kBatchMax / 3];
    for (int i = 0; i < n; i += 3) {
        square[i / 3] = i + 6 <= n && square_at(s_tb + size_t(i) * K, max_side);
        if (square[i / 3]) {
            points++;
            square[i / 3 + 1] = 0;
            i += 3;
        } else {
            triangles += 3;
        }
    }
    if (points == 0) return false;
    // A draw for each short run of squares between triangles costs more than the squares save.
    int point_runs = 0;
    for (int i = 0, last = 0; i < n; i += 3) {
        if (square[i / 3] && !last) point_runs++;
        last = square[i / 3];
        if (last) i += 3;
    }
    if (points < kMinPointsARun * point_runs) return false;
    s_rp_nruns = 0;
    int tri_at = 0, point_at = triangles;
    for (int i = 0; i < n; i += 3) {
        const float* src = s_tb + size_t(i) * K;
        if (square[i / 3]) {
            float* p = s_rp_v + size_t(point_at) * K;
            std::memcpy(p, src, K * 4);
            const float side = src[K] - src[0];
            p[0] = src[0] + side * 0.5f;
            p[1] = src[1] + side * 0.5f;
            p[21] = side;
            add_run(GL_POINTS, point_at++, 1);
            i += 3;
        } else {
            std::memcpy(s_rp_v + size_t(tri_at) * K, src, 3 * K * 4);
            add_run(GL_TRIANGLES, tri_at, 3);
            tri_at += 3;
        }
    }
    s_rp_count = point_at;
    s_rp_active = true;
    return true;
}

bool rect_points_active() { return s_rp_active; }

const float* rect_points_vertices(int* count) {
    *count = s_rp_count;
    return s_rp_v;
}

void rect_points_draw() {
    glEnable(GL_PROGRAM_POINT_SIZE);
    for (int r = 0; r < s_rp_nruns; r++) {
        const Run& run = s_rp_runs[r];
        if (run.mode == GL_POINTS) {
            glDrawArrays(GL_POINTS, run.first, run.count);
            s_rect_points_drawn += uint64_t(run.count);
            continue;
        }
        for (int at = run.first; at < run.first + run.count; at += s_draw_run)
            glDrawArrays(GL_TRIANGLES, at, std::min(s_draw_run, run.first + run.count - at));
    }
    glDisable(GL_PROGRAM_POINT_SIZE);
}

void rect_points_end() { s_rp_active = false; }
