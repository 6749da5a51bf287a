// Projected triangles: a textured triangle given by the homogeneous positions of its vertices
// (not yet divided by w), clipped against the near plane and the drawing area widened to the
// native-wide surface, and drawn as a fan through the textured-triangle path with the exact
// positions, 1/w and texel coordinates handed over as overrides.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace {

constexpr int kMaxPoly = 9;

ProjectedVertex lerp(const ProjectedVertex& a, const ProjectedVertex& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t, a.u + (b.u - a.u) * t,
            a.v + (b.v - a.v) * t, a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The polygon in[0..n) cut by one plane; the new vertex count.
template <typename Dist>
int clip_plane(const ProjectedVertex* in, int n, ProjectedVertex* out, Dist dist) {
    int m = 0;
    for (int i = 0; i < n; i++) {
        const ProjectedVertex& s = in[(i + n - 1) % n];
        const ProjectedVertex& e = in[i];
        const double ds = dist(s), de = dist(e);
        if ((ds >= 0.0) != (de >= 0.0) && m < kMaxPoly) out[m++] = lerp(s, e, ds / (ds - de));
        if (de >= 0.0 && m < kMaxPoly) out[m++] = e;
    }
    return m;
}

bool modes_forbid() { return s_hd_native_authority || s_cpu_auth_dual || s_depth24_skip_up; }

}  // namespace

int gl_projected_clip(const ProjectedVertex v[3], double L, double R, double T, double B, ProjectedVertex* out) {
    ProjectedVertex a[kMaxPoly], b[kMaxPoly];
    std::copy(v, v + 3, a);
    int n = 3;
    n = clip_plane(a, n, b, [](const ProjectedVertex& p) { return p.w - 1.0; });
    if (!n) return 0;
    n = clip_plane(b, n, a, [L](const ProjectedVertex& p) { return p.x - L * p.w; });
    if (!n) return 0;
    n = clip_plane(a, n, b, [R](const ProjectedVertex& p) { return R * p.w - p.x; });
    if (!n) return 0;
    n = clip_plane(b, n, a, [T](const ProjectedVertex& p) { return p.y - T * p.w; });
    if (!n) return 0;
    n = clip_plane(a, n, b, [B](const ProjectedVertex& p) { return B * p.w - p.y; });
    std::copy(b, b + n, out);
    return n;
}

int gl_renderer_projective_supported() {
    if (!s_raster_ok) return 0;
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) return s_rthm_cur && !modes_forbid() ? 1 : 0;
    return glw::g_wide_cur && !modes_forbid() ? 1 : 0;
}

void gl_renderer_draw_projected_triangle(const ProjectedVertex v[3], uint16_t texpage, uint16_t clut_x,
                                         uint16_t clut_y, int raw, int semi, int persp) {
    using namespace glw;
    // While the render thread runs, the triangle is recorded and drawn there in order with the
    // rest; only a record that cannot be reserved takes the context back.
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) {
        static_assert(sizeof(ProjectedVertex) * 3 == 192);
        if (rth_record_mode()) {
            if (auto* p = static_cast<uint8_t*>(rt_cmd_begin(28, rth_draw_flags(), 216))) {
                const int32_t words[6] = {texpage, clut_x, clut_y, raw, semi, persp};
                std::memcpy(p, v, 192);
                std::memcpy(p + 192, words, sizeof words);
                rt_cmd_commit();
                return;
            }
        }
        if (!rt_held()) rth_hold("projected_triangle");
    }
    const int left = g_wide_cur_base - (view_shift + g_wide_off);
    const double L = std::min(left, s_area_x1) - 1, R = std::max(left + g_wide_w, s_area_x2 + 1) + 1;
    const double T = s_area_y1 - 1, B = s_area_y2 + 1;
    ProjectedVertex poly[kMaxPoly];
    const int n = gl_projected_clip(v, L, R, T, B, poly);
    const int32_t lim[4] = {int32_t(std::min({v[0].u, v[1].u, v[2].u})), int32_t(std::min({v[0].v, v[1].v, v[2].v})),
                            int32_t(std::max({v[0].u, v[1].u, v[2].u})), int32_t(std::max({v[0].v, v[1].v, v[2].v}))};
    for (int k = 1; k + 1 < n; k++) {
        const ProjectedVertex* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[3][3];
        for (int i = 0; i < 3; i++) {
            const ProjectedVertex& p = *tri[i];
            const double sx = p.x / p.w, sy = p.y / p.w;
            xs[i] = int(std::floor(sx));
            ys[i] = int(std::floor(sy));
            us[i] = int(p.u);
            vs[i] = int(p.v);
            col[i][0] = float(p.r), col[i][1] = float(p.g), col[i][2] = float(p.b);
            s_pc_x[i] = float(sx);
            s_pc_y[i] = float(sy);
            s_pq[i] = float(1.0 / p.w);
            s_projected_u[i] = float(p.u);
            s_projected_v[i] = float(p.v);
        }
        s_pc_valid = 1;
        s_pq_valid = persp ? 1 : 0;
        s_projected_uv_valid = 1;
        gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, semi, lim);
        s_pz_valid = 0;
    }
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}
