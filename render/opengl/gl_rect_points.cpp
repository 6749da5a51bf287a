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

// The plan where the driver refuses to map the stream.
float s_rp_v[kBatchMax * kTexFloats];
Run s_rp_runs[kBatchMax / 3 + 1];
int s_rp_nruns = 0, s_rp_count = 0;
bool s_rp_active = false;

// The region a point's centre must lie in to be well inside the batches' viewport, so that the
// driver never clips the point: left, top, right, bottom, found once a plan.
struct CentreBounds {
    float x0, y0, x1, y1;
};

CentreBounds centre_bounds() {
    const float gx = float(hr_guard_x()), gy = float(hr_guard_y());
    return CentreBounds{1.0f - gx, 1.0f - gy, 1022.0f + gx, 510.0f + gy};
}

bool centre_drawn(float cx, float cy, const CentreBounds& b) {
    return cx >= b.x0 && cx <= b.x1 && cy >= b.y0 && cy <= b.y1;
}

// The two triangles at a are the halves of a square that point rasterisation covers alike (the
// order gpu_textured_rect makes them in): texels one a pixel from the top left, every other
// attribute shared, no replacement image (its a_hd_source.x carries the side), the centre well
// inside the batches' viewport.
bool square_at(const float* a, float max_side, const CentreBounds& centre) {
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
    return centre_drawn(v0[0] + w * 0.5f, v0[1] + h * 0.5f, centre);
}

// A rectangle built from one set-up: its halves share their vertices by construction, so only its
// sides, texels and centre are left to check.
bool marked_square_at(const float* a, float max_side, const CentreBounds& centre) {
    const float *v0 = a, *v5 = a + 5 * K;
    const float w = v5[0] - v0[0], h = v5[1] - v0[1];
    if (!(w > 0.0f && w == h && w <= max_side)) return false;
    if (v5[2] - v0[2] != w || v5[3] - v0[3] != h) return false;
    return centre_drawn(v0[0] + w * 0.5f, v0[1] + h * 0.5f, centre);
}

// Per triangle of the batch, the batch serial its rectangle mark was made in.
uint32_t s_rect_mark[kBatchMax / 3];
uint32_t s_mark_serial = 1;

// A primitive of the batch: the vertex it starts at, a square or a triangle, its layer, and the
// cells it may touch (found while its vertices are in the cache).
struct Prim {
    int first, point, layer;
    int16_t cell[4];
};
Prim s_rp_prims[kBatchMax / 3];

// Primitives may leave the batch's order where they share no pixel. Each layer draws its points,
// then its triangles: a point goes above every earlier triangle it may touch, a triangle no lower
// than the earlier points and triangles it may touch. Overlap is judged on cells of the native
// surface, so that primitives in one cell keep their order.
constexpr int kCellShift = 4;
constexpr int kCellsX = 1024 >> kCellShift, kCellsY = 512 >> kCellShift;
// A primitive reaching over more cells stands behind all before it and ahead of all after it.
constexpr int kMaxCellsAPrim = 16;
constexpr int kMaxLayers = 64;
// The primitive's native pixels, widened by one, in cells clamped to the surface: a square's
// corners are its first vertex and its sixth.
void prim_cells(Prim& p) {
    const float* v = s_tb + size_t(p.first) * K;
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int k : {p.point ? 5 : 1, p.point ? 5 : 2}) {
        x0 = std::min(x0, v[k * K]);
        x1 = std::max(x1, v[k * K]);
        y0 = std::min(y0, v[k * K + 1]);
        y1 = std::max(y1, v[k * K + 1]);
    }
    // Truncation puts a place left of 0 in cell 0, as flooring and clamping it would.
    const auto clamp_cell = [](float at, int cells) {
        return int16_t(std::min(int(std::clamp(at, 0.0f, 1024.0f)) >> kCellShift, cells - 1));
    };
    p.cell[0] = clamp_cell(x0 - 1.0f, kCellsX);
    p.cell[1] = clamp_cell(y0 - 1.0f, kCellsY);
    p.cell[2] = clamp_cell(x1 + 1.0f, kCellsX);
    p.cell[3] = clamp_cell(y1 + 1.0f, kCellsY);
}

// The primitive's place in the plan: its layer's points, then its layer's triangles.
int segment(const Prim& p) { return 2 * p.layer + (p.point ? 0 : 1); }

// Per cell the highest layer of its triangles and of its points, plus one (0: none). What a batch
// writes is cleared at the next batch's start, over the cells it wrote: clearing there costs less
// than telling a batch's cells from earlier ones' at every visit.
uint8_t s_cell_top[2][kCellsY][kCellsX];
int16_t s_cells_written[4] = {kCellsX, kCellsY, -1, -1};  // the written cells' bounds, inclusive

void clear_written_cells() {
    const int16_t* w = s_cells_written;
    for (int k = 0; k < 2; k++)
        for (int cy = w[1]; cy <= w[3]; cy++) std::memset(&s_cell_top[k][cy][w[0]], 0, size_t(w[2] - w[0] + 1));
    s_cells_written[0] = kCellsX;
    s_cells_written[1] = kCellsY;
    s_cells_written[2] = s_cells_written[3] = -1;
}

// Layers for primitives [first, nprims), those before in layer 0; their count, or kMaxLayers + 1
// where they need more.
int assign_layers(int first, int nprims) {
    clear_written_cells();
    int16_t* written = s_cells_written;
    int layers = 1, all_top[2] = {-1, -1}, wide_top[2] = {-1, -1};
    for (int p = first; p < nprims; p++) {
        Prim& prim = s_rp_prims[p];
        const int16_t* cell = prim.cell;
        const bool wide = (cell[2] - cell[0] + 1) * (cell[3] - cell[1] + 1) > kMaxCellsAPrim;
        int top[2] = {wide_top[0], wide_top[1]};
        if (wide) {
            top[0] = all_top[0];
            top[1] = all_top[1];
        } else {
            int seen[2] = {0, 0};
            for (int cy = cell[1]; cy <= cell[3]; cy++) {
                const uint8_t *tri = s_cell_top[0][cy], *pts = s_cell_top[1][cy];
                for (int cx = cell[0]; cx <= cell[2]; cx++) {
                    seen[0] = std::max(seen[0], int(tri[cx]));
                    seen[1] = std::max(seen[1], int(pts[cx]));
                }
            }
            top[0] = std::max(top[0], seen[0] - 1);
            top[1] = std::max(top[1], seen[1] - 1);
        }
        prim.layer = prim.point ? std::max({top[1], top[0] + 1, 0}) : std::max({top[0], top[1], 0});
        if (prim.layer >= kMaxLayers) return kMaxLayers + 1;
        layers = std::max(layers, prim.layer + 1);
        all_top[prim.point] = std::max(all_top[prim.point], prim.layer);
        if (wide) {
            wide_top[prim.point] = std::max(wide_top[prim.point], prim.layer);
            continue;
        }
        const uint8_t mark = uint8_t(prim.layer + 1);
        for (int cy = cell[1]; cy <= cell[3]; cy++) {
            uint8_t* row = s_cell_top[prim.point][cy];
            for (int cx = cell[0]; cx <= cell[2]; cx++) row[cx] = std::max(row[cx], mark);
        }
        for (int k = 0; k < 2; k++) {
            written[k] = std::min(written[k], cell[k]);
            written[k + 2] = std::max(written[k + 2], cell[k + 2]);
        }
    }
    return layers;
}

// The plan's segments' starts (each layer's points, then its triangles), its primitives and layers.
int s_rp_at[2 * kMaxLayers + 1];
int s_rp_nprims = 0, s_rp_layers = 0;

// The planned vertices at `to`, layer by layer.
void write_plan(float* to) {
    int next_at[2 * kMaxLayers + 1];
    std::copy(s_rp_at, s_rp_at + 2 * s_rp_layers, next_at);
    for (int p = 0; p < s_rp_nprims; p++) {
        const Prim& prim = s_rp_prims[p];
        const float* src = s_tb + size_t(prim.first) * K;
        int& next = next_at[segment(prim)];
        if (prim.point) {
            float* v = to + size_t(next++) * K;
            std::memcpy(v, src, K * 4);
            const float side = src[K] - src[0];
            v[0] = src[0] + side * 0.5f;
            v[1] = src[1] + side * 0.5f;
            v[21] = side;
        } else {
            // A vertex at a time: GCC makes the whole triangle's copy a string move, slow at this size.
            for (int k = 0; k < 3; k++) std::memcpy(to + size_t(next + k) * K, src + k * K, K * 4);
            next += 3;
        }
    }
}

}  // namespace

bool rect_points_wanted(int key) {
    constexpr int kRefused = kTexKeyPassUniforms | kTexKeyDither | kTexKeyPerspective;
    return s_soft_rasteriser && key >= 0 && !(key & kRefused) && s_tb_depth == 0 && !s_fg_drawing &&
           tex_uniform_holds(kTexXscale, 1.0f) && tex_uniform_holds(kTexXoff, float(hr_guard_x())) &&
           tex_uniform_holds(kTexXhalf, float(512 + hr_guard_x())) &&
           tex_uniform_holds(kTexYoff, float(hr_guard_y())) && tex_uniform_holds(kTexYhalf, float(256 + hr_guard_y()));
}

void rect_points_mark(int first) { s_rect_mark[first / 3] = s_mark_serial; }

bool rect_points_marked(int first, uint32_t marks) { return s_rect_mark[first / 3] == marks; }

uint32_t rect_points_take_marks() {
    const uint32_t taken = s_mark_serial++;
    if (s_mark_serial == 0) {
        std::fill(s_rect_mark, s_rect_mark + kBatchMax / 3, 0u);
        s_mark_serial = 1;
    }
    return taken;
}

bool rect_points_plan(int n, uint32_t marks) {
    s_rp_active = false;
    const float max_side = std::floor(s_max_point_size / float(s_hr_scale));
    if (max_side < 1.0f) return false;
    // The squares before the first triangle lie in layer 0 whatever they touch.
    int nprims = 0, points = 0, first_triangle = -1;
    const CentreBounds centre = centre_bounds();
    for (int i = 0; i < n; i += 3) {
        const float* tri = s_tb + size_t(i) * K;
        const bool sq = i + 6 <= n && (rect_points_marked(i, marks) ? marked_square_at(tri, max_side, centre)
                                                                    : square_at(tri, max_side, centre));
        if (!sq && first_triangle < 0) first_triangle = nprims;
        s_rp_prims[nprims] = Prim{i, sq ? 1 : 0, 0, {}};
        if (first_triangle >= 0) prim_cells(s_rp_prims[nprims]);
        nprims++;
        if (sq) {
            points++;
            i += 3;
        }
    }
    if (points == 0) return false;
    const int layers = first_triangle < 0 ? 1 : assign_layers(first_triangle, nprims);
    // A draw for each layer's few squares costs more than the squares save.
    if (layers > kMaxLayers || points < kMinPointsARun * layers) return false;
    // Each layer's points, then its triangles.
    std::fill(s_rp_at, s_rp_at + 2 * layers + 1, 0);
    for (int p = 0; p < nprims; p++) s_rp_at[segment(s_rp_prims[p]) + 1] += s_rp_prims[p].point ? 1 : 3;
    for (int k = 1; k <= 2 * layers; k++) s_rp_at[k] += s_rp_at[k - 1];
    s_rp_nruns = 0;
    for (int k = 0; k < 2 * layers; k++)
        if (s_rp_at[k + 1] > s_rp_at[k])
            s_rp_runs[s_rp_nruns++] =
                Run{k & 1 ? GLenum(GL_TRIANGLES) : GLenum(GL_POINTS), s_rp_at[k], s_rp_at[k + 1] - s_rp_at[k]};
    s_rp_nprims = nprims;
    s_rp_layers = layers;
    s_rp_count = s_rp_at[2 * layers];
    s_rp_active = true;
    return true;
}

bool rect_points_active() { return s_rp_active; }

bool rect_points_only() { return s_rp_active && s_rp_nruns == 1 && s_rp_runs[0].mode == GL_POINTS; }

void rect_points_upload() {
    float* to = static_cast<float*>(vertex_stream_map(kLayoutTextured, s_rp_count));
    if (to) {
        write_plan(to);
        if (vertex_stream_unmap(kLayoutTextured)) return;
    }
    // A driver that refuses the mapping, or loses what was written, takes a copy.
    write_plan(s_rp_v);
    vertex_stream_upload(kLayoutTextured, s_rp_v, s_rp_count);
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
