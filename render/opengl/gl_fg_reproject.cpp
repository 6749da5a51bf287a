// Generation by depth reprojection on the render thread: the finished picture of a real frame is
// warped to the in-between phase with the camera motion the fit found for each view. A depth and
// class image built once per real frame from its recorded triangles says which pixels move; the
// older capture, warped forward, fills what the newer one leaves bare.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_fg_reproject_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_rth_internal.h"

namespace {

// Turns two recorded draw lists into an in-between picture. fg_reproject saves the GL state and
// copies one capture to the target; source_pass and older_pass then sort recorded triangles and
// rectangles into classes, collect them as vertices in the shared s_rp_v array and draw them into
// depth-class images. corners moves a coarse grid with the matrices of the fit, warp draws the
// captures over that grid, and a last pass puts back what must stand still. Cache keys let several
// phases of one frame pair share the depth-class images, and restore_gl ends the successful path
// and each failure after the save.
struct VmEntry {
    uint32_t id;
    uint8_t status;
    int8_t view;
    uint8_t pad[2];
};
static_assert(sizeof(VmEntry) == 8, "a source-vertex entry is 8 bytes");

// Grows in older_pass and keeps its capacity between frames, so a later frame reallocates only
// when it has more source vertices; rp_passes_free releases it.
VmEntry* s_rp_vm = nullptr;
uint32_t s_rp_vm_n = 0, s_rp_vm_cap = 0;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A source id of 0 means the corner has none; one corner with an id is enough to count the
// triangle as sourced.
bool sourced(const FgPrim& p) { return p.src_id[0] || p.src_id[1] || p.src_id[2]; }

// The passes skip entries whose op is in neither this set nor that of rect_op.
bool triangle_op(uint16_t op) { return (op >= 9 && op <= 12) || op == 28; }
bool rect_op(uint16_t op) { return op >= 13 && op <= 15; }

// An entry starts with an 8-byte header whose first two bytes are the op. The memcpy reads it
// without asking for alignment, and the payload follows the header.
uint16_t entry_op(const FgDrawList& L, uint32_t e, const uint8_t** payload) {
    const uint8_t* h = L.bytes + L.offsets[e];
    uint16_t op;
    std::memcpy(&op, h, 2);
    *payload = h + 8;
    return op;
}

// Gives -1 when the entry has no primitive, lies past the table or names an index outside the
// list, so callers need one sign test before they index prims.
int entry_prim(const FgDrawList& L, uint32_t e) {
    if (!L.cmd_prim || e >= L.cmd_prim_capacity) return -1;
    const int32_t p = L.cmd_prim[e];
    return p >= 0 && uint32_t(p) < L.prims.count ? p : -1;
}

// Three items are stored per primitive, one a corner: primitive 5, corner 2 is element 17. Null
// means the table is absent or too short, and callers must test for it.
const FgPlaceItem* item(uint32_t prim, int k) {
    return s_fg_verts && prim < s_fg_verts_cap ? &s_fg_verts[3 * size_t(prim) + k] : nullptr;
}

// The range tests come first because v may be -1 and then indexes view_fit.
bool view_fitted(int v) { return v >= 0 && v < 4 && uint32_t(v) < s_fg_fit.views && s_fg_fit.view_fit[v].ok; }

float view_area(int v) {
    const float* r = s_fg_fit.view_fit[v].area;
    return (r[2] - r[0]) * (r[3] - r[1]);
}

// The lowest-numbered fitted view wins when two share a hash; -1 when none matches.
int view_by_hash(uint32_t hash) {
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++)
        if (s_fg_fit.view_fit[v].area_hash == hash && s_fg_fit.view_fit[v].ok) return int(v);
    return -1;
}

void bbox(const FgPrim& p, float* w, float* h) {
    *w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    *h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

// The per-view projection (cx, cy, f, usable) and the largest fitted view area of a pass.
struct Views {
    float V[4][4];
    float a_max;
    // A view counts as big from 15% of the largest one. With a largest area of 640 x 480 = 307200
    // the limit is 46080, so a 160 x 120 inset (19200) is not big.
    bool big(int v) const { return v >= 0 && v < 4 && view_area(v) >= 0.15f * a_max; }
    bool usable(int v) const { return v >= 0 && v < 4 && V[v][3] > 0.0f; }
};

// Recovers each view's projection from its already projected corners. As sx = cx + X * f / z, each
// corner gives cx = sx - X * f / z: with sx 400, X 50, f 300 and z 100 that is 400 - 150 = 250.
// Averaging over the view's corners evens out rounding in single positions.
void estimate_views(const FgDrawList& P, Views* out) {
    double acc[4][4] = {};
    for (uint32_t i = 0; i < P.prims.count; i++) {
        const FgPrim& pr = P.prims.items[i];
        for (int k = 0; k < 3; k++) {
            const FgPlaceItem* it = item(i, k);
            if (!it || it->kind != 1 || it->view_index < 0 || it->view_index > 3) continue;
            const float z = pr.view[k][2], f = pr.proj[k];
            // Written as negated comparisons so that a NaN is rejected too; the z limit also keeps
            // the divisions below bounded.
            if (!(z >= 1.0f) || !(f > 0.0f)) continue;
            double* a = acc[it->view_index];
            a[0] += pr.sx[k] - pr.view[k][0] * f / z;
            a[1] += pr.sy[k] - pr.view[k][1] * f / z;
            a[2] += f;
            a[3] += 1.0;
        }
    }
    for (int v = 0; v < 4; v++) {
        const double* a = acc[v];
        if (a[3] > 0.0) {
            out->V[v][0] = float(a[0] / a[3]);
            out->V[v][1] = float(a[1] / a[3]);
            out->V[v][2] = float(a[2] / a[3]);
            out->V[v][3] = 1.0f;
        } else {
            // A view without samples gets harmless numbers and a zero flag, which makes usable()
            // refuse it.
            out->V[v][0] = out->V[v][1] = 0.0f;
            out->V[v][2] = 1.0f;
            out->V[v][3] = 0.0f;
        }
    }
    out->a_max = 0.0f;
    // Takes in views whose fit failed as well, so a large unfitted view still sets the scale for
    // big().
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++) out->a_max = std::max(out->a_max, view_area(int(v)));
}

// Appends a triangle at depth-image positions; false when the array cannot grow.
bool push_tri(uint32_t* n, const FgPrim& p, float ox, float oy, const float iz[3], float cls, float view) {
    // Growing comes before the write pointer is taken, since it may move the array.
    if (!rp_grow(*n, 3)) return false;
    float* v = s_rp_v + size_t(*n) * 5;
    for (int k = 0; k < 3; k++, v += 5) {
        // The depth image has two texels per frame pixel each way, so frame position (10, 20)
        // lands on (20, 40).
        v[0] = (p.sx[k] + ox) * 2.0f;
        v[1] = (p.sy[k] + oy) * 2.0f;
        v[2] = iz[k];
        v[3] = cls;
        v[4] = view;
    }
    *n += 3;
    return true;
}

// Class 4 gets an inverse depth of 1e-6, a distance of 1,000,000, because it is depth-tested
// together with class 1 and needs a value there. Other flat classes are drawn without a depth test
// and take 0.
bool push_flat(uint32_t* n, const FgPrim& p, float ox, float oy, int cls, int view) {
    const float iz[3] = {cls == 4 ? 1e-6f : 0.0f, cls == 4 ? 1e-6f : 0.0f, cls == 4 ? 1e-6f : 0.0f};
    return push_tri(n, p, ox, oy, iz, float(cls), float(view));
}

bool push_rect(uint32_t* n, const FgDrawList& L, const uint8_t* p, float ox, float max_w, float max_h) {
    const float w = float(rth_w32(p, 2)), h = float(rth_w32(p, 3));
    // An oversized rectangle is skipped, not failed: returning false would make the caller abandon
    // the whole pass.
    if (w > max_w || h > max_h) return true;
    // Recorded positions include the display origin, which is taken off to get frame positions.
    // The shift ox applies to x alone.
    const float x = float(rth_w32(p, 0) - L.display[0]) + ox, y = float(rth_w32(p, 1) - L.display[1]);
    return rp_push_quad(n, x * 2.0f, y * 2.0f, (x + w) * 2.0f, (y + h) * 2.0f) != 0;
}

// Source pass classification of one triangle of P.
bool classify_source(uint32_t* n, const FgDrawList& P, uint32_t pi, const Views& vw, float s, float ox) {
    const FgPrim& pr = P.prims.items[pi];
    const bool car = rp_is_car(&P.prims, pi) != 0;
    // The class for triangles that end up flat: 3 where the match in source_pass flagged the
    // primitive, otherwise 0. The count is tested because the array can be longer than this
    // frame's list.
    const int keep = s_rp_needle && pi < s_rp_needle_n && s_rp_needle[pi] ? 3 : 0;
    bool usable[3];
    int v = -1, all = 1, same = 1, first_view = -1;
    for (int k = 0; k < 3; k++) {
        const FgPlaceItem* it = item(pi, k);
        // Kind 2 corners serve as well as kind 1, except on a car. The depth limit of 1 is what
        // allows the division by view z further down.
        usable[k] = it && (it->kind == 1 || (it->kind == 2 && !car)) && pr.view[k][2] >= 1.0f;
        // Remembers a view even from a corner that is not usable, as a second choice for the
        // large-triangle case at the end.
        if (it && it->view_index >= 0 && first_view < 0) first_view = it->view_index;
        if (!usable[k]) {
            all = 0;
            continue;
        }
        if (v < 0) v = it->view_index;
        else if (it->view_index != v) same = 0;
    }
    // The full 3D case: three usable corners in one fitted view with a known projection. In a
    // small view the triangle is kept flat instead of moving.
    if (all && same && v >= 0 && v <= 3 && vw.usable(v) && view_fitted(v)) {
        if (!vw.big(v)) return push_flat(n, pr, ox, 0.0f, keep, 0);
        // Inverse depth is stored because 1/z, unlike z, varies linearly across a triangle on
        // screen.
        const float iz[3] = {1.0f / pr.view[0][2], 1.0f / pr.view[1][2], 1.0f / pr.view[2][2]};
        return push_tri(n, pr, ox, 0.0f, iz, 1.0f, float(v));
    }
    // Without source vertices, the recorded depths can still make the triangle 3D if its area hash
    // names a big fitted view. They are multiplied by s to reach view units: depth 500 with s = 2
    // gives 1/1000.
    if (!sourced(pr)) {
        if (pr.depth[0] >= 1.0f && pr.depth[1] >= 1.0f && pr.depth[2] >= 1.0f && s_fg_fit.views > 0) {
            const int k = view_by_hash(pr.area_hash);
            if (k >= 0 && vw.usable(k) && vw.big(k)) {
                const float iz[3] = {1.0f / (pr.depth[0] * s), 1.0f / (pr.depth[1] * s), 1.0f / (pr.depth[2] * s)};
                return push_tri(n, pr, ox, 0.0f, iz, 1.0f, float(k));
            }
        }
        return push_flat(n, pr, ox, 0.0f, keep, 0);
    }
    if (v >= 0 && v <= 3 && !vw.big(v)) return push_flat(n, pr, ox, 0.0f, keep, 0);
    float w, h;
    bbox(pr, &w, &h);
    // What remains has source vertices but no complete 3D placement. A wide or tall triangle
    // becomes class 4 and carries a view; a smaller one becomes class 2 without one. So 120 x 40
    // can be class 4, while 90 x 60 is class 2.
    if (w > 96.0f || h > 64.0f) {
        const int far = v >= 0 ? v : first_view;
        if (view_fitted(far) && vw.usable(far)) return push_flat(n, pr, ox, 0.0f, 4, far);
    }
    return push_flat(n, pr, ox, 0.0f, 2, 0);
}

// Older pass classification of one triangle of O against P's source vertices.
bool classify_older(uint32_t* n, const FgPrim& pr, const Views& vw, float s, float ox) {
    int view = -1, cls = -1;
    bool depth_only = false;
    // Triangles with source ids are classified corner by corner through the table of P's vertices;
    // those without ids but with three good depths go by area hash alone. An unsourced triangle
    // with a bad depth also enters the loop and leaves it at once as class 0.
    if (sourced(pr) || !(pr.depth[0] >= 1.0f && pr.depth[1] >= 1.0f && pr.depth[2] >= 1.0f) || s_fg_fit.views == 0) {
        float w, h;
        bbox(pr, &w, &h);
        for (int k = 0; k < 3; k++) {
            int kv = -1, kc = 1;
            // One corner without an id or with too small a depth settles the whole triangle as
            // class 0.
            if (!pr.src_id[k] || !(pr.view[k][2] >= 1.0f)) {
                cls = 0;
                break;
            }
            // The search relies on older_pass having sorted the table with this same comparator.
            // An empty table is treated as not found.
            const VmEntry key{pr.src_id[k], 0, 0, {0, 0}};
            const auto* found = static_cast<const VmEntry*>(
                s_rp_vm_n ? std::bsearch(&key, s_rp_vm, s_rp_vm_n, sizeof(VmEntry), rp_vm_cmp) : nullptr);
            // The newer frame lacks this vertex, so the older triangle's own area hash picks the
            // view; without a match the corner is class 0.
            if (!found) {
                kv = view_by_hash(pr.area_hash);
                if (kv < 0) kc = 0;
            } else if (found->status == 2) {
                kv = view_by_hash(pr.area_hash);
                // The same size limits as in classify_source, so both images split classes 4 and 2
                // alike.
                kc = (w > 96.0f || h > 64.0f) && view_fitted(kv) ? 4 : 2;
            } else {
                kv = found->view;
                if (kv < 0) kc = 0;
            }
            // The first corner sets view and class and the others must agree: corner classes 1, 1,
            // 2 make the triangle class 0.
            if (k == 0) {
                view = kv;
                cls = kc;
            } else if (kv != view || kc != cls) {
                cls = 0;
                break;
            }
        }
    } else {
        view = view_by_hash(pr.area_hash);
        cls = view >= 0 ? 1 : 0;
        depth_only = true;
    }
    if (cls == 1) {
        // Class 1 promises a view that can be moved, so an unfitted or small view demotes the
        // triangle to class 0.
        if (!view_fitted(view) || !vw.big(view)) cls = 0;
    }
    if (cls == 1) {
        float iz[3];
        // Both divisors are at least 1 before scaling: the branch above tested the depths, and the
        // loop tested view z at each corner.
        for (int k = 0; k < 3; k++) iz[k] = depth_only ? 1.0f / (pr.depth[k] * s) : 1.0f / pr.view[k][2];
        return push_tri(n, pr, ox, 0.0f, iz, 1.0f, float(view));
    }
    if (cls == 4) return push_flat(n, pr, ox, 0.0f, 4, view);
    if (cls == 2) return push_flat(n, pr, ox, 0.0f, 2, 0);
    return push_flat(n, pr, ox, 0.0f, 0, 0);
}

// Draws the vertex array into a depth-class target: 3D runs depth-sorted, 2D runs in order.
void draw_depth_class(const RpTarget& t, uint32_t n) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, t.w, t.h);
    // Class 5: no primitive drew here. The resolve leaves such pixels to the warp, which may have
    // moved geometry onto them, and to the picture behind.
    glClearColor(0.0f, 5.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    // glClear obeys the depth mask, and an earlier flat run may have left it off; without this
    // line old depths would survive the clear.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With nothing to draw, the cleared image stands as class 5 throughout.
    if (!n) return;
    glUseProgram(s_rp_zprog.prog);
    glUniform2f(s_rp_zprog.size, float(t.w), float(t.h));
    glBindVertexArray(s_rp_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    // Five floats a vertex make 20 bytes.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(n) * 20), s_rp_v, GL_STREAM_DRAW);
    glcap_enable(GL_DEPTH_TEST);
    uint32_t start = 0;
    while (start < n) {
        const float c = s_rp_v[size_t(start) * 5 + 3];
        const bool deep = c == 1.0f || c == 4.0f;
        // Extends the run by whole triangles; the three vertices share one class, so looking at
        // the first is enough. Triangle classes 1, 4, 0, 1 give three runs: the first two
        // together, then one flat, then one deep.
        uint32_t end = start + 3;
        while (end < n) {
            const float d = s_rp_v[size_t(end) * 5 + 3];
            if ((d == 1.0f || d == 4.0f) != deep) break;
            end += 3;
        }
        // A flat run overwrites what lies beneath but leaves the depth buffer alone, so a later 3D
        // triangle is compared with earlier 3D ones only.
        glDepthFunc(deep ? GL_LESS : GL_ALWAYS);
        glDepthMask(deep ? GL_TRUE : GL_FALSE);
        glDrawArrays(GL_TRIANGLES, GLint(start), GLsizei(end - start));
        start = end;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Builds image 0 in two sweeps: P's entries in draw order, then the small flat elements. The key
// is stored after drawing, so a pass that stops early is not taken for a finished one.
bool source_pass(const FgDrawList& P, const FgDrawList* O, const Views& vw, float ox, int W, int H, uint64_t key) {
    if (!rp_target_ensure(0, 2 * W, 2 * H)) return false;
    const uint32_t pc = P.prims.count;
    if (pc > s_rp_needle_cap || !s_rp_needle) {
        // At least one byte is asked for, since realloc with size 0 may return null and look like
        // a failure. On a real failure the old block stays owned by the global.
        auto* p = static_cast<uint8_t*>(std::realloc(s_rp_needle, pc ? pc : 1));
        if (!p) return false;
        s_rp_needle = p;
        s_rp_needle_cap = pc ? pc : 1;
    }
    if (pc) fg_hud_match(&P.prims, O ? &O->prims : nullptr, 24.0f, s_rp_needle);
    s_rp_needle_n = pc;
    const float s = rp_pz_scale(&P);
    s_rp_pzs_last = s;
    uint32_t n = 0;
    for (uint32_t e = 0; e < P.count; e++) {
        const uint8_t* p;
        const uint16_t op = entry_op(P, e, &p);
        if (rect_op(op)) {
            // The huge limits switch the size filter of push_rect off for this sweep.
            if (!push_rect(&n, P, p, ox, 1e9f, 1e9f)) return false;
        } else if (triangle_op(op)) {
            const int pi = entry_prim(P, e);
            if (pi >= 0 && !classify_source(&n, P, uint32_t(pi), vw, s, ox)) return false;
        }
    }
    // Small 2D elements of both frames go last and stay where they are.
    for (int pass = 0; pass < 2; pass++) {
        const FgDrawList* L = pass ? O : &P;
        if (!L) continue;
        // Brings O's positions into P's frame: with wide offsets of 60 in O and 40 in P, they move
        // 20 further right.
        const float lox = pass ? ox + float(O->wide_offset - P.wide_offset) : ox;
        for (uint32_t e = 0; e < L->count; e++) {
            const uint8_t* p;
            const uint16_t op = entry_op(*L, e, &p);
            if (rect_op(op)) {
                if (!push_rect(&n, *L, p, lox, 160.0f, 120.0f)) return false;
                continue;
            }
            if (!triangle_op(op)) continue;
            const int pi = entry_prim(*L, e);
            if (pi < 0) continue;
            const FgPrim& pr = L->prims.items[pi];
            // A flagged primitive without source vertices keeps the class from the first sweep; a
            // class 0 copy added here would be drawn over it.
            if (!pass && !sourced(pr) && uint32_t(pi) < s_rp_needle_n && s_rp_needle[pi]) continue;
            const float aw = pr.area[2] - pr.area[0], ah = pr.area[3] - pr.area[1];
            float w, h;
            bbox(pr, &w, &h);
            // Small means under 15% of the largest view area: with 307200 as the largest, an area
            // of 200 x 200 = 40000 passes and 240 x 200 = 48000 does not. An empty area is not
            // counted as small.
            const bool small_area = aw > 0.0f && ah > 0.0f && aw * ah < 0.15f * vw.a_max;
            // The area test also takes sourced triangles, such as those of an inset view; the 160
            // x 120 size test is for unsourced ones.
            if ((small_area || (!sourced(pr) && w <= 160.0f && h <= 120.0f)) && !push_flat(&n, pr, lox, 0.0f, 0, 0))
                return false;
        }
    }
    draw_depth_class(s_rp_zt[0], n);
    s_rp_zn = n;
    s_rp_key = key;
    return true;
}

bool older_pass(const FgDrawList& P, const FgDrawList& O, const Views& vw, float ox, int W, int H) {
    uint32_t m = 0;
    // Counts first so that the table is sized once. A vertex shared by several triangles is
    // counted at each corner that uses it.
    for (uint32_t i = 0; i < P.prims.count; i++)
        for (int k = 0; k < 3; k++) m += P.prims.items[i].src_id[k] != 0;
    if (m > s_rp_vm_cap || !s_rp_vm) {
        auto* p = static_cast<VmEntry*>(std::realloc(s_rp_vm, size_t(m ? m : 1) * sizeof(VmEntry)));
        if (!p) return false;
        s_rp_vm = p;
        s_rp_vm_cap = m ? m : 1;
    }
    s_rp_vm_n = 0;
    for (uint32_t i = 0; i < P.prims.count; i++)
        for (int k = 0; k < 3; k++) {
            const FgPrim& pr = P.prims.items[i];
            if (!pr.src_id[k]) continue;
            const FgPlaceItem* it = item(i, k);
            // A corner without an item is stored with view -1, which classify_older turns into
            // class 0.
            s_rp_vm[s_rp_vm_n++] = VmEntry{pr.src_id[k], uint8_t(it ? it->kind : 0), int8_t(it ? it->view_index : -1), {0, 0}};
        }
    // The binary search in classify_older needs this order, so sorting must precede the entry
    // loop.
    std::qsort(s_rp_vm, s_rp_vm_n, sizeof(VmEntry), rp_vm_cmp);
    if (!rp_target_ensure(1, 2 * W, 2 * H)) return false;
    // The scale comes from O, because the depths converted here are O's.
    const float s = rp_pz_scale(&O);
    const float lox = ox + float(O.wide_offset - P.wide_offset);
    uint32_t n = 0;
    for (uint32_t e = 0; e < O.count; e++) {
        const uint8_t* p;
        const uint16_t op = entry_op(O, e, &p);
        if (rect_op(op)) {
            if (!push_rect(&n, O, p, lox, 1e9f, 1e9f)) return false;
        } else if (triangle_op(op)) {
            const int pi = entry_prim(O, e);
            if (pi >= 0 && !classify_older(&n, O.prims.items[pi], vw, s, lox)) return false;
        }
    }
    draw_depth_class(s_rp_zt[1], n);
    return true;
}

// Fields here, the queries in save_gl and the calls in restore_gl must change together: state the
// passes touch but this omits would leak into the caller's drawing.
struct SavedGl {
    GLint viewport[4], scissor[4], program, vao, array_buffer, draw_fbo, read_fbo, active, tex[5];
    GLint depth_func, stencil_func, stencil_ref, stencil_mask, stencil_fail, stencil_zfail, stencil_zpass, stencil_write;
    GLboolean depth_write, colour_mask[4];
    int scissor_on, blend_on, stencil_on, depth_on;
};

// Besides saving, it sets the state the passes start from: no scissor, blending or stencil test,
// and all colour channels writable.
void save_gl(SavedGl* s) {
    glGetIntegerv(GL_VIEWPORT, s->viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s->scissor);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s->array_buffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s->read_fbo);
    // Read before the loop, which changes the active unit itself.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active);
    for (int i = 0; i < 5; i++) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->tex[i]);
    }
    glGetIntegerv(GL_DEPTH_FUNC, &s->depth_func);
    glGetIntegerv(GL_STENCIL_FUNC, &s->stencil_func);
    glGetIntegerv(GL_STENCIL_REF, &s->stencil_ref);
    glGetIntegerv(GL_STENCIL_VALUE_MASK, &s->stencil_mask);
    glGetIntegerv(GL_STENCIL_FAIL, &s->stencil_fail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s->stencil_zfail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s->stencil_zpass);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &s->stencil_write);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s->depth_write);
    glGetBooleanv(GL_COLOR_WRITEMASK, s->colour_mask);
    s->scissor_on = glcap_is_enabled(GL_SCISSOR_TEST);
    s->blend_on = glcap_is_enabled(GL_BLEND);
    s->stencil_on = glcap_is_enabled(GL_STENCIL_TEST);
    s->depth_on = glcap_is_enabled(GL_DEPTH_TEST);
    glcap_disable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void set_cap(GLenum cap, int on) {
    if (on) glcap_enable(cap);
    else glcap_disable(cap);
}

void restore_gl(const SavedGl& s) {
    glUseProgram(GLuint(s.program));
    glBindVertexArray(GLuint(s.vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.array_buffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.draw_fbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s.read_fbo));
    for (int i = 4; i >= 0; i--) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, GLuint(s.tex[i]));
    }
    // Comes after the loop, which would otherwise leave unit 0 active.
    glActiveTexture(GLenum(s.active));
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    glDepthFunc(GLenum(s.depth_func));
    glDepthMask(s.depth_write);
    glStencilFunc(GLenum(s.stencil_func), s.stencil_ref, GLuint(s.stencil_mask));
    glStencilOp(GLenum(s.stencil_fail), GLenum(s.stencil_zfail), GLenum(s.stencil_zpass));
    glStencilMask(GLuint(s.stencil_write));
    glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    set_cap(GL_SCISSOR_TEST, s.scissor_on);
    set_cap(GL_BLEND, s.blend_on);
    set_cap(GL_STENCIL_TEST, s.stencil_on);
    set_cap(GL_DEPTH_TEST, s.depth_on);
}

void bind_unit(int unit, GLuint tex) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, tex);
}

// The fix pass's program with its images on units 1 to 4: a depth-class image and its picture, the
// other picture and the other depth-class image.
void use_fix_pass(const RpProgram& r, GLuint zc, GLuint cap, GLuint prev, GLuint zc_other, int mode, int debug, int x,
                  int y, int S) {
    glUseProgram(r.prog);
    bind_unit(1, zc);
    bind_unit(2, cap);
    bind_unit(3, prev);
    bind_unit(4, zc_other);
    glUniform1i(r.zc, 1);
    glUniform1i(r.cap, 2);
    glUniform1i(r.prev, 3);
    glUniform1i(r.zc_other, 4);
    // The origin is in target pixels: x = 10 at S = 2 becomes 20.
    glUniform2f(r.origin, float(x * S), float(y * S));
    glUniform1f(r.S, float(S));
    glUniform1i(r.debug, debug);
    glUniform1i(r.mode, mode);
}

// Frame pixels a side of a warp cell. Each cell is four vertices and two triangles through the
// render thread's vertex and setup stages, which llvmpipe runs on that one processor: a cell a
// pixel cost a warp about 300,000 triangles and several real frames' time.
constexpr int kWarpCell = 4;

// Rounds up so that a partial cell at the edge is covered: W = 854 gives 214 cells, spanning 856
// pixels.
int cells_across(int W) { return (W + kWarpCell - 1) / kWarpCell; }
int cells_down(int H) { return (H + kWarpCell - 1) / kWarpCell; }

// The moved corners of one warp's cells into corner target i, from a capture's depth-class image
// and matrices; false when its target or the grid cannot be made.
bool corners(int i, const Views& vw, const float* M, GLuint zc, int W, int H, float ox) {
    const int cx = cells_across(W), cy = cells_down(H);
    // Each cell has its own 2 x 2 texels instead of sharing corners with its neighbours, so
    // adjoining cells can move apart.
    if (!rp_corners_ensure(i, 2 * cx, 2 * cy) || !rp_grid_ensure(uint32_t(cx) * uint32_t(cy))) return false;
    const RpProgram& c = s_rp_cprog;
    glBindFramebuffer(GL_FRAMEBUFFER, s_rp_ct[i].fbo);
    glViewport(0, 0, 2 * cx, 2 * cy);
    glUseProgram(c.prog);
    bind_unit(1, zc);
    glUniform1i(c.zc, 1);
    glUniform1f(c.zs, 2.0f);
    glUniform2i(c.grid, cx + 1, cy + 1);
    glUniform1i(c.cell, kWarpCell);
    glUniform2f(c.size, float(W), float(H));
    glUniform2f(c.offset, ox, 0.0f);
    glUniform4fv(c.V, 4, &vw.V[0][0]);
    // Twelve rows of four floats: three rows for each of four views, as matrices lays them out.
    glUniform4fv(c.M, 12, M);
    glUniform1f(c.bias, 0.0f);
    glBindVertexArray(s_rp_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

// One warp of a capture by its cells' corners (target i) and its depth-class image.
void warp(int i, GLuint zc, GLuint cap, int W, int H, int S) {
    // corners must have run for the same i and size first: it fills the texture read here and
    // makes sure the grid's element buffer is long enough.
    const RpProgram& w = s_rp_wprog;
    const int cx = cells_across(W), cy = cells_down(H);
    glUseProgram(w.prog);
    bind_unit(1, zc);
    bind_unit(2, cap);
    bind_unit(3, s_rp_ct[i].tex);
    glUniform1i(w.zc, 1);
    glUniform1i(w.cap, 2);
    glUniform1i(w.corners, 3);
    glUniform1f(w.zs, 2.0f);
    glUniform2i(w.grid, cx + 1, cy + 1);
    glUniform1i(w.cell, kWarpCell);
    glUniform2f(w.size, float(W), float(H));
    glUniform2f(w.src_origin, 0.0f, 0.0f);
    glUniform1f(w.S, float(S));
    glUniform1i(w.debug, s_rp_dbg);
    glBindVertexArray(s_rp_grid_vao);
    // Six indices a cell. The buffer may hold more cells from a larger request, and this draws
    // just the leading ones.
    glDrawElements(GL_TRIANGLES, GLsizei(cx) * GLsizei(cy) * 6, GL_UNSIGNED_INT, nullptr);
}

// Packs each view's 3 x 3 matrix and translation as three rows of four floats; row 1 of view 2
// starts at float (3 * 2 + 1) * 4 = 28. A view without a fit or a matrix keeps its zero rows.
void matrices(bool older, double t, float* M) {
    std::memset(M, 0, sizeof(float) * 48);
    for (int v = 0; v < 4; v++) {
        if (!view_fitted(v)) continue;
        float m[9], T[3];
        const int ok = older ? fg_view_affine_older(&s_fg_fit, v, float(t), m, T) : fg_view_affine(&s_fg_fit, v, float(t), m, T);
        if (!ok) continue;
        for (int r = 0; r < 3; r++) {
            float* row = M + (3 * v + r) * 4;
            row[0] = m[3 * r];
            row[1] = m[3 * r + 1];
            row[2] = m[3 * r + 2];
            row[3] = T[r];
        }
    }
}

}  // namespace

void rp_passes_free() {
    std::free(s_rp_vm);
    s_rp_vm = nullptr;
    // The zero capacity makes the next older_pass allocate again, and the zero count keeps
    // classify_older from searching a freed table.
    s_rp_vm_n = s_rp_vm_cap = 0;
}

// Returns 1 when the picture was made, or 0 after counting a fallback. P and O must be elements of
// s_fg_l, since their indices come from pointer differences. x, y, W and H are frame pixels and S
// scales them to target pixels; t runs from the older frame at 0 to the newer at 1. A late failure
// can leave the copied capture in the target.
int fg_reproject(const FgDrawList* P, const FgDrawList* O, double t, GLuint target, int x, int y, int W, int H,
                 float ox, int S) {
    if (!P || W < 1 || H < 1 || S < 1) {
        // Nothing has been saved yet, so this exit must not go through fail().
        s_rp_fallback++;
        return 0;
    }
    Views vw;
    estimate_views(*P, &vw);
    SavedGl saved;
    save_gl(&saved);
    auto fail = [&] {
        restore_gl(saved);
        s_rp_fallback++;
        return 0;
    };
    const int pi = int(P - s_fg_l), oi = O ? int(O - s_fg_l) : -1;
    const int ps = rp_capture_slot(pi);
    // A capture is accepted only at the exact scale and size asked for.
    const auto fits = [&](int slot) {
        return slot >= 0 && s_rp_ls_S[slot] == S && s_rp_ls_w[slot] == W * S && s_rp_ls_h[slot] == H * S;
    };
    if (!fits(ps)) return fail();
    int os = rp_capture_slot(oi);
    if (!fits(os)) os = -1;
    const int first = os >= 0 && t < 0.5 ? os : ps;
    // The nearer capture goes down first, so pixels that no warp reaches still show a picture. At
    // t = 0.25 that is the older one, if it fits.
    fg_blit2(s_rp_ls_fbo[first], target, 0, 0, x * S, y * S, W * S, H * S);
    const auto tz0 = std::chrono::steady_clock::now();
    // Combines list index, flip count and width: index 1, 10 flips and W = 640 give (1 + 40) *
    // 1024 + 640 = 42624. Height is not in the key, so the target's size is compared as well.
    const uint64_t key = (uint64_t(pi) + 4 * s_fg_flips) * 1024 + uint64_t(W);
    if (key != s_rp_key || s_rp_zt[0].w != 2 * W || s_rp_zt[0].h != 2 * H) {
        if (!source_pass(*P, O, vw, ox, W, H, key)) {
            // The target may have been remade before the failure, so the old key must no longer
            // match.
            s_rp_key = 0;
            return fail();
        }
        s_rp_t_z = ms_since(tz0);
    }
    bool use_older = false;
    // Near t = 1 the newer frame is enough on its own. Equal wide offsets are required, so one ox
    // serves both warps.
    if (os >= 0 && t < 0.999 && O->closed && O->wide_offset == P->wide_offset) {
        // Adds the older list's index to the key: 42624 with index 2 gives 340995. The added 1
        // keeps it from being 0, which stands for no image.
        const uint64_t key2 = 8 * key + uint64_t(oi) + 1;
        use_older = true;
        if (key2 != s_rp_key2 || s_rp_zt[1].w != 2 * W || s_rp_zt[1].h != 2 * H) {
            if (older_pass(*P, *O, vw, ox, W, H)) {
                s_rp_key2 = key2;
            } else {
                // Losing the older image is not fatal: the call goes on with the newer frame's
                // warp alone.
                s_rp_key2 = 0;
                use_older = false;
            }
        }
    }
    const auto tw0 = std::chrono::steady_clock::now();
    float Mn[48], Mo[48];
    matrices(false, t, Mn);
    if (use_older) {
        matrices(true, t, Mo);
        s_rp_older_frames++;
    }
    const GLuint zn = s_rp_zt[0].tex, zo = s_rp_zt[1].tex;
    // At t up to 0.001 with an older frame neither warp runs, and the copied older picture stands
    // apart from the final fix pass.
    const bool warp_newer = !use_older || t > 0.001, warp_older = use_older && t > 0.001;
    glcap_disable(GL_DEPTH_TEST);
    // Both corner sets are made before the target is bound, because corners binds its own
    // framebuffer and viewport.
    if ((warp_newer && !corners(0, vw, Mn, zn, W, H, ox)) || (warp_older && !corners(1, vw, Mo, zo, W, H, ox)))
        return fail();
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(x * S, y * S, W * S, H * S);
    glScissor(x * S, y * S, W * S, H * S);
    // glClear ignores the viewport but obeys the scissor; without it the clears below would wipe
    // depth and stencil across the whole target.
    glcap_enable(GL_SCISSOR_TEST);
    const bool older_nearest = use_older && t < 0.5;
    const GLuint cn = s_rp_ls_tex[ps], co = os >= 0 ? s_rp_ls_tex[os] : 0;
    const RpProgram& r = s_rp_rprog;
    // Geometry that moves away leaves the initial picture's copy of it behind: where the other frame
    // shows nothing there, its picture goes under the warps first.
    if (use_older && t > 0.001 && s_rp_dbg == 0) {
        glcap_disable(GL_DEPTH_TEST);
        // Mode 1 takes the nearer frame's images first and the other frame's as the alternative,
        // so the pairs swap at t = 0.5.
        use_fix_pass(r, older_nearest ? zo : zn, older_nearest ? co : cn, older_nearest ? cn : co,
                     older_nearest ? zn : zo, 1, 0, x, y, S);
        glBindVertexArray(s_rp_empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glClearDepth(1.0);
    glClearStencil(0);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glcap_enable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    if (!use_older) {
        warp(0, zn, cn, W, H, S);
    } else if (warp_older) {
        glcap_enable(GL_STENCIL_TEST);
        const bool newer_first = t >= 0.5;
        // The first warp sets stencil 1 wherever it draws. At t = 0.7 that is the newer frame, at
        // t = 0.3 the older.
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        if (newer_first) warp(0, zn, cn, W, H, S);
        else warp(1, zo, co, W, H, S);
        // Depth is cleared but the stencil kept: the second warp sorts against itself alone and
        // may draw only where the first left 0, so it fills gaps without covering the nearer
        // frame.
        glClear(GL_DEPTH_BUFFER_BIT);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        if (newer_first) warp(1, zo, co, W, H, S);
        else warp(0, zn, cn, W, H, S);
        glcap_disable(GL_STENCIL_TEST);
    }
    // What must not move goes back over the warped picture.
    glcap_disable(GL_DEPTH_TEST);
    // Uses the nearer frame's classes and picture. Without an older capture the newer picture
    // stands in as the other one, so the unit has a texture bound.
    use_fix_pass(r, older_nearest ? zo : zn, older_nearest ? co : cn, older_nearest ? cn : (co ? co : cn), zn, 0,
                 s_rp_dbg, x, y, S);
    // Set after use_fix_pass because glUniform acts on the current program. The older picture is
    // offered only when the newer frame is the base, even if its depth image was not used.
    glUniform1i(r.has_prev, !older_nearest && co && !s_rp_noprev ? 1 : 0);
    glBindVertexArray(s_rp_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    s_rp_t_w = ms_since(tw0);
    restore_gl(saved);
    s_rp_frames++;
    return 1;
}
