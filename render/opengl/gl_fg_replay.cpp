// A generated frame drawn by replaying one real frame's recorded commands through the OpenGL
// backend, every triangle moved to where the camera fit places it at the in-between phase. Fills
// before any geometry are skipped (the copied real frame stays as background); uploads, copies and
// presents are never replayed.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace {

const GpuRenderBackend& D = GL_BACKEND;

float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
uint32_t s_fg_pos_cap = 0;


bool grow_positions(uint32_t prims) {
    if (prims <= s_fg_pos_cap && s_fg_px) return true;
    const uint32_t cap = prims ? prims : 1;
    auto* x = static_cast<float*>(std::realloc(s_fg_px, size_t(cap) * 3 * sizeof(float)));
    if (!x) return false;
    s_fg_px = x;
    auto* y = static_cast<float*>(std::realloc(s_fg_py, size_t(cap) * 3 * sizeof(float)));
    if (!y) return false;
    s_fg_py = y;
    s_fg_pos_cap = cap;
    return true;
}

void clear_extras() {
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}

// Stretches the frame's pixels along one line just outside the scene across a strip of it, in the
// generation surface (x_base + x, row_base + y in frame pixels, times the scale). vertical: the
// line is column `from` and the strip columns [a, b) over rows [r0, r1); else the line is row
// `from` and the strip rows [a, b) over columns [r0, r1).
void stretch_strip(GLuint fbo, int x_base, int row_base, int S, bool vertical, int from, int a, int b, int r0,
                   int r1) {
    if (a >= b || r0 >= r1) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    if (vertical)
        glBlitFramebuffer((x_base + from) * S, (row_base + r0) * S, (x_base + from + 1) * S, (row_base + r1) * S,
                          (x_base + a) * S, (row_base + r0) * S, (x_base + b) * S, (row_base + r1) * S,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    else
        glBlitFramebuffer((x_base + r0) * S, (row_base + from) * S, (x_base + r1) * S, (row_base + from + 1) * S,
                          (x_base + r0) * S, (row_base + a) * S, (x_base + r1) * S, (row_base + b) * S,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// The copied newer frame holds the scene where the newer frame drew it: where the placed scene's
// outer edge lies inside its recorded edge, the strip between would show the newer frame's own
// geometry (the scene's edge left at its newer place). The strip takes the pixels just outside
// the recorded edge instead (what lies beside the scene), before the replay draws over it. An
// edge at its drawing area's border is the edge fill's (it shows the real frame there).
void fill_scene_gaps(const FgDrawList& src, GLuint wide_target) {
    FgSceneEdges e;
    fg_scene_edges(&src.prims, s_fg_verts, s_fg_px, s_fg_py, &e);
    const int S = s_hr_scale;
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++) {
        if (!e.valid[v]) continue;
        const float* area = s_fg_fit.view_fit[v].area;
        const float* r = e.recorded[v];
        const float* q = e.placed[v];
        const int left = int(std::floor(r[0])), right = int(std::ceil(r[2])), top = int(std::floor(r[1])),
                  bottom = int(std::ceil(r[3]));
        // The strips' extent along their edge, inside the drawing area.
        const int row0 = std::max(top, int(area[1])), row1 = std::min(bottom, int(area[3]) + 1);
        const int col0 = std::max(left, int(area[0])), col1 = std::min(right, int(area[2]) + 1);
        struct Strip {
            bool vertical;
            int from, a, b, r0, r1;
        } strips[4];
        int n = 0;
        if (q[0] > r[0] + 0.5f && left - 1 >= int(area[0]))
            strips[n++] = {true, left - 1, left, int(std::ceil(q[0])), row0, row1};
        if (q[2] < r[2] - 0.5f && right <= int(area[2]))
            strips[n++] = {true, right, int(std::floor(q[2])), right, row0, row1};
        if (q[1] > r[1] + 0.5f && top - 1 >= int(area[1]))
            strips[n++] = {false, top - 1, top, int(std::ceil(q[1])), col0, col1};
        if (q[3] < r[3] - 0.5f && bottom <= int(area[3]))
            strips[n++] = {false, bottom, int(std::floor(q[3])), bottom, col0, col1};
        for (int i = 0; i < n; i++) {
            const Strip& t = strips[i];
            stretch_strip(s_hr_fbo, src.display[0], src.display[1], S, t.vertical, t.from, t.a, t.b, t.r0, t.r1);
            if (wide_target)
                stretch_strip(wide_target, src.wide_offset, src.display[1], S, t.vertical, t.from, t.a, t.b, t.r0,
                              t.r1);
        }
    }
}

// Views whose first camera-placed triangle the objects-only replay has passed (index 4: none).
uint8_t s_fg_view_seen[5];

// Objects-only replay: where a triangle the reprojected background cannot show goes at phase t (a
// needle at its interpolated place, an independently moving object by its own motion); false when
// the background already shows it.
bool object_position(uint16_t op, const FgDrawList& src, uint32_t prim, double t, bool needles, double* x, double* y) {
    const FgPrim& pr = src.prims.items[prim];
    if (needles && s_rp_needle[prim]) {
        for (int i = 0; i < 3; i++) {
            x[i] = s_fg_px[3 * prim + i];
            y[i] = s_fg_py[3 * prim + i];
        }
        return true;
    }
    const FgPlaceItem* it = s_fg_verts && prim < s_fg_verts_cap ? &s_fg_verts[3 * size_t(prim)] : nullptr;
    int view = 4;
    for (int i = 0; it && i < 3 && view == 4; i++)
        if (it[i].view_index >= 0) view = it[i].view_index < 4 ? it[i].view_index : 4;
    if (!s_fg_view_seen[view]) {
        if (it && (it[0].kind == 1 || it[1].kind == 1 || it[2].kind == 1)) s_fg_view_seen[view] = 1;
        return false;
    }
    if (!(op == 11 || op == 12 || op == 28) || !it || !rp_is_car(&src.prims, prim)) return false;
    const float w = std::max({pr.sx[0], pr.sx[1], pr.sx[2]}) - std::min({pr.sx[0], pr.sx[1], pr.sx[2]});
    const float h = std::max({pr.sy[0], pr.sy[1], pr.sy[2]}) - std::min({pr.sy[0], pr.sy[1], pr.sy[2]});
    if (w > 96.0f || h > 64.0f) return false;
    for (int i = 0; i < 3; i++) {
        const double z = pr.view[i][2], zt = it[i].z + (z - it[i].z) * t;
        if (!(z >= 1.0) || !(zt >= 1.0)) return false;
        const double xt = it[i].x + (pr.view[i][0] - it[i].x) * t, yt = it[i].y + (pr.view[i][1] - it[i].y) * t;
        x[i] = pr.sx[i] + (xt / zt - pr.view[i][0] / z) * pr.proj[i];
        y[i] = pr.sy[i] + (yt / zt - pr.view[i][1] / z) * pr.proj[i];
    }
    return true;
}

// One recorded triangle drawn at the given places (relative to the display origin); true when drawn.
bool draw_triangle_at(uint16_t op, const uint8_t* p, const FgDrawList& src, double* x, double* y) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
            clear_extras();
            return false;
        }
        x[i] += src.display[0];
        y[i] += src.display[1];
    }
    if (op == 28) {
        ProjectedVertex v[3];
        std::memcpy(v, p, sizeof v);
        for (int i = 0; i < 3; i++) {
            v[i].x = x[i];
            v[i].y = y[i];
        }
        gl_renderer_draw_projected_triangle(v, rth_u16(p, 48), rth_u16(p, 49), rth_u16(p, 50), rth_w32(p, 51), rth_w32(p, 52), rth_w32(p, 53));
        clear_extras();
        return true;
    }
    int ix[3], iy[3];
    bool integral = !s_pz_valid;
    for (int i = 0; i < 3; i++) {
        ix[i] = int(std::floor(x[i] + 0.5));
        iy[i] = int(std::floor(y[i] + 0.5));
        integral = integral && double(ix[i]) == x[i] && double(iy[i]) == y[i];
    }
    if (!integral) {
        int32_t fx[3], fy[3];
        for (int i = 0; i < 3; i++) {
            fx[i] = int32_t(std::lround(x[i] * 65536.0));
            fy[i] = int32_t(std::lround(y[i] * 65536.0));
        }
        // The backend's setter gives both the GPU and the software renderer the fixed-point positions.
        D.set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    }
    switch (op) {
        case 9: D.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], rth_u16(p, 6)); break;
        case 10:
            D.draw_gouraud_triangle(ix[0], iy[0], uint32_t(rth_w32(p, 2)), ix[1], iy[1], uint32_t(rth_w32(p, 5)), ix[2], iy[2],
                                    uint32_t(rth_w32(p, 8)));
            break;
        case 11:
            D.draw_textured_triangle(ix[0], iy[0], rth_w32(p, 2), rth_w32(p, 3), ix[1], iy[1], rth_w32(p, 6), rth_w32(p, 7), ix[2],
                                     iy[2], rth_w32(p, 10), rth_w32(p, 11), rth_u16(p, 12), rth_u16(p, 13), rth_u16(p, 14));
            break;
        case 12:
            D.draw_shaded_textured_triangle(ix[0], iy[0], rth_w32(p, 2), rth_w32(p, 3), uint32_t(rth_w32(p, 4)), ix[1], iy[1],
                                            rth_w32(p, 7), rth_w32(p, 8), uint32_t(rth_w32(p, 9)), ix[2], iy[2], rth_w32(p, 12),
                                            rth_w32(p, 13), uint32_t(rth_w32(p, 14)), rth_u16(p, 15), rth_u16(p, 16), rth_u16(p, 17),
                                            rth_w32(p, 18));
            break;
        default: break;
    }
    clear_extras();
    return true;
}

// One recorded triangle at its placed position; true when drawn.
bool replay_triangle(uint16_t op, const uint8_t* p, const FgDrawList& src, uint32_t entry, bool placed, double t,
                     bool needles) {
    const int32_t prim = src.cmd_prim && entry < src.cmd_prim_capacity ? src.cmd_prim[entry] : -1;
    if (prim < 0 || uint32_t(prim) >= src.prims.count) {
        clear_extras();
        return false;
    }
    const FgPrim& pr = src.prims.items[prim];
    double x[3], y[3];
    if (s_fg_replay_objects_only && !object_position(op, src, uint32_t(prim), t, needles, x, y)) {
        clear_extras();
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (!s_fg_replay_objects_only) {
            x[i] = placed ? s_fg_px[3 * prim + i] : pr.sx[i];
            y[i] = placed ? s_fg_py[3 * prim + i] : pr.sy[i];
        }
    }
    return draw_triangle_at(op, p, src, x, y);
}

// Where a triangle of the older frame lies at phase t by the camera motion of its view; false when
// it belongs to no fitted view or a vertex lies behind the camera.
bool older_position(const FgPrim& pr, double t, double* x, double* y, int* view) {
    *view = -1;
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++)
        if (s_fg_fit.view_fit[v].ok && s_fg_fit.view_fit[v].area_hash == pr.area_hash) *view = int(v);
    float M[9], T[3];
    if (*view < 0 || !fg_view_affine_older(&s_fg_fit, *view, float(t), M, T)) return false;
    for (int i = 0; i < 3; i++) {
        const double P[3] = {pr.view[i][0], pr.view[i][1], pr.view[i][2]};
        double X[3];
        for (int r = 0; r < 3; r++) X[r] = M[3 * r] * P[0] + M[3 * r + 1] * P[1] + M[3 * r + 2] * P[2] + T[r];
        if (!(P[2] >= 1.0) || !(X[2] >= 1.0)) return false;
        x[i] = pr.sx[i] + (X[0] / X[2] - P[0] / P[2]) * pr.proj[i];
        y[i] = pr.sy[i] + (X[1] / X[2] - P[1] / P[2]) * pr.proj[i];
    }
    return true;
}

// Triangles of the older frame that the newer one no longer draws, since the camera took them past
// its scene's edge, still show in the in-between frames before it: each is drawn at its place at
// phase t when, carried on to the newer frame, it lies wholly beyond that frame's recorded scene on
// one side. They are drawn just before the newer frame's first triangle, in the drawing state the
// newer frame has there (its area, offset and display), and under its own triangles.
void replay_leaving(const FgDrawList& older, const FgDrawList& newer, double t) {
    FgSceneEdges e;
    fg_scene_edges(&newer.prims, s_fg_verts, s_fg_px, s_fg_py, &e);
    const int prim_was = s_rthx_prim, tagged_was = s_rthx_tagged, backdrop_was = s_rthx_backdrop;
    for (uint32_t c = 0; c < older.count; c++) {
        const uint8_t* h = older.bytes + older.offsets[c];
        uint64_t head;
        std::memcpy(&head, h, 8);
        const uint16_t op = uint16_t(head);
        const uint8_t* p = h + 8;
        if (!(op >= 9 && op <= 12) && op != 28) continue;
        const int32_t prim = older.cmd_prim && c < older.cmd_prim_capacity ? older.cmd_prim[c] : -1;
        if (prim < 0 || uint32_t(prim) >= older.prims.count) continue;
        const FgPrim& pr = older.prims.items[prim];
        double x1[3], y1[3], x[3], y[3];
        int view = -1;
        if (!older_position(pr, 1.0, x1, y1, &view) || !e.valid[view]) continue;
        const float* r = e.recorded[view];
        bool beyond = false;
        for (int side = 0; side < 4 && !beyond; side++) {
            beyond = true;
            for (int i = 0; i < 3; i++) {
                const double v = side & 1 ? y1[i] : x1[i];
                if (side < 2 ? v > r[side] + 0.5 : v < r[side] - 0.5) beyond = false;
            }
        }
        if (!beyond || !older_position(pr, t, x, y, &view)) continue;
        const uint16_t flags = uint16_t(head >> 16);
        s_rthx_prim = flags & 1;
        s_rthx_tagged = (flags >> 1) & 1;
        s_rthx_backdrop = (flags >> 2) & 3;
        clear_extras();
        draw_triangle_at(op, p, newer, x, y);
    }
    s_rthx_prim = prim_was, s_rthx_tagged = tagged_was, s_rthx_backdrop = backdrop_was;
    clear_extras();
}

}  // namespace

void fg_replay(const FgDrawList* other, const FgDrawList* src, double t, GLuint wide_target) {
    std::memset(&s_fg_margin, 0, sizeof s_fg_margin);
    bool placed = false, needles = false;
    const bool objects_only = s_fg_replay_objects_only != 0;
    std::memset(s_fg_view_seen, 0, sizeof s_fg_view_seen);
    if (objects_only) {
        const uint32_t n = src->prims.count;
        if (s_rp_needle && s_rp_needle_n == n && grow_positions(n)) {
            for (uint32_t i = 0; i < n; i++)
                for (int k = 0; k < 3; k++) {
                    s_fg_px[3 * i + k] = src->prims.items[i].sx[k];
                    s_fg_py[3 * i + k] = src->prims.items[i].sy[k];
                }
            fg_hud_lerp(&src->prims, other ? &other->prims : nullptr, float(1.0 - t), s_fg_px, s_fg_py, 24.0f);
            needles = true;
        }
    } else if (s_fg_verts && src->prims.count <= s_fg_verts_cap && grow_positions(src->prims.count)) {
        fg_cam_place(&src->prims, &s_fg_fit, s_fg_verts, float(t), s_fg_px, s_fg_py, &s_fg_margin);
        fg_hud_lerp(&src->prims, other ? &other->prims : nullptr, float(1.0 - t), s_fg_px, s_fg_py, 24.0f);
        placed = true;
        fill_scene_gaps(*src, wide_target);
    }
    fg_snapshot_apply(src->open);
    glw::g_wide_cur = 0;
    clear_extras();
    const int* Dr = src->display;
    bool drawn = false, leaving = placed && other && !s_fg_src_older;
    for (uint32_t e = 0; e < src->count; e++) {
        const uint8_t* h = src->bytes + src->offsets[e];
        uint64_t head;
        std::memcpy(&head, h, 8);
        const uint16_t op = uint16_t(head);
        const uint16_t flags = uint16_t(head >> 16);
        const uint8_t* p = h + 8;
        s_rthx_prim = flags & 1;
        s_rthx_tagged = (flags >> 1) & 1;
        s_rthx_backdrop = (flags >> 2) & 3;
        // Before the newer frame's first triangle and the extras that come with it.
        if (leaving && ((op >= 9 && op <= 12) || op == 28 || op == 6 || op == 39)) {
            leaving = false;
            replay_leaving(*other, *src, t);
        }
        const bool visible = !objects_only &&
            s_area_x2 >= Dr[0] && Dr[0] + Dr[2] > s_area_x1 && s_area_y2 >= Dr[1] && Dr[1] + Dr[3] > s_area_y1;
        switch (op) {
            case 1: D.set_semi_transparency(rth_w32(p, 0), rth_w32(p, 1) & 3); break;
            case 2: D.set_mask_bits(rth_w32(p, 0), rth_w32(p, 1)); break;
            case 3: D.set_texture_window(uint32_t(rth_w32(p, 0))); break;
            case 4: D.set_color_modulation(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3)); break;
            case 6: D.set_perspective_triangle(rth_w32(p, 0), rth_f32(p, 1), rth_f32(p, 2), rth_f32(p, 3)); break;
            case 7: {
                const int x = rth_w32(p, 0), y = rth_w32(p, 1), w = rth_w32(p, 2), hh = rth_w32(p, 3);
                if (!objects_only && drawn && x + w > Dr[0] && x < Dr[0] + Dr[2] && y + hh > Dr[1] && y < Dr[1] + Dr[3])
                    D.fill_rect(x, y, w, hh, rth_u16(p, 4));
                break;
            }
            case 9:
            case 10:
            case 11:
            case 12:
            case 28:
                if (replay_triangle(op, p, *src, e, placed, t, needles)) drawn = true;
                break;
            case 13:
                if (visible) D.draw_flat_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_u16(p, 4)), drawn = true;
                break;
            case 14:
                if (visible)
                    D.draw_textured_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4), rth_w32(p, 5), rth_u16(p, 6),
                                         rth_u16(p, 7), rth_u16(p, 8)),
                        drawn = true;
                break;
            case 15:
                if (visible)
                    D.draw_textured_rect_scaled(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4), rth_w32(p, 5),
                                                rth_w32(p, 6), rth_w32(p, 7), rth_u16(p, 8), rth_u16(p, 9), rth_u16(p, 10)),
                        drawn = true;
                break;
            case 16:
                if (visible) D.draw_line(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_u16(p, 4)), drawn = true;
                break;
            case 17:
                if (visible)
                    D.draw_shaded_line(rth_w32(p, 0), rth_w32(p, 1), rth_u16(p, 2), rth_w32(p, 3), rth_w32(p, 4), rth_u16(p, 5)), drawn = true;
                break;
            case 20: D.set_draw_area(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3)); break;
            case 21: D.set_draw_offset(rth_w32(p, 0), rth_w32(p, 1)); break;
            case 23:
                if (D.wide_set_view) D.wide_set_view(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3));
                break;
            case 24:
                flush_batches(12688, 12689);
                glw::g_wide_cur_base = rth_w32(p, 0);
                glw::g_wide_cur = rth_w32(p, 0) == Dr[0] ? wide_target : 0;
                break;
            case 25:
                flush_batches(12688, 12689);
                glw::g_wide_cur = 0;
                break;
            case 26:
                if (!objects_only && wide_target && rth_w32(p, 0) == Dr[0] && D.wide_clear) D.wide_clear(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_u16(p, 3));
                break;
            case 27:
                if (!objects_only && wide_target && rth_w32(p, 0) == Dr[0] && D.wide_clear_margins)
                    D.wide_clear_margins(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_u16(p, 3), rth_w32(p, 4));
                break;
            case 33:
                s_rths_flat_bd = rth_w32(p, 0);
                s_rths_vp_w = rth_w32(p, 1);
                s_rths_bg_full = rth_w32(p, 2);
                break;
            case 39: D.set_depth_triangle(rth_w32(p, 0), rth_f32(p, 1), rth_f32(p, 2), rth_f32(p, 3)); break;
            case 41: D.set_dither(rth_w32(p, 0)); break;
            case 44: D.set_skip_field(rth_w32(p, 0)); break;
            default: break;
        }
    }
    s_rthx_prim = 0;
    flush_batches(12686, 12687);
    hiw_flush();
}
