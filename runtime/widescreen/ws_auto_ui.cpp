// Automatic UI transforms in aspect mode: 2D elements placed for 4:3 are squeezed by the aspect
// ratio about their anchor (explicit HUD anchor, widescreen tag, or the ordering-table grouping)
// so that after the host's stretch they keep their shape and stay at their edge.
#include <cmath>

#include "psx/gpu.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

namespace {
// Squeezes polygons and rectangles in place by ws_xnum / ws_xden about an anchor, trying stages in
// a fixed order where the first that applies ends the work. An explicit anchor wins, then
// primitives claimed by other paths are left alone, then large ones, and last the item from
// ws_auto_ui_item supplies the anchor. Polygons and rectangles share the stage helpers; the
// fixed-size sprite entry tries a tag first and falls back to a guess from screen position.
int round_away(double v) { return static_cast<int>(std::llround(v)); }

// Split-screen copy offset of a centred item (0 when the item is drawn once).
int copy_shift() {
    if (ws_shared_ui_copy != 0 && ws_shared_ui_copy != 1) return 0;
    const int W = ws_disp_w();
    // With W = 320, copy 0 gives 80 - 160 = -80 and copy 1 gives 240 - 160 = 80, the centres of
    // the two halves.
    return (ws_shared_ui_copy == 0 ? W / 4 : (3 * W) / 4) - W / 2;
}

// Stage 1: an explicit anchor squeezes (or shifts, when projected). 1 when it applied.
int explicit_stage(int* xs, int n, int* width) {
    int anchor = 0, projected = 0;
    if (!ws_widening_active() || !ws_explicit_hud_anchor_ex(&anchor, &projected)) return 0;
    const int W = ws_disp_w();
    int base = ws_disp_x();
    if (anchor > 0) base += W;
    if (anchor == 0) base += W / 2;
    // A projected item only moves; its width stays as it is, so this returns before the scaling
    // below.
    if (projected) {
        const int s = ws_projected_hud_shift(base);
        for (int i = 0; i < n; i++) xs[i] += s;
        return 1;
    }
    for (int i = 0; i < n; i++) xs[i] = rounded_scale(xs[i], base);
    if (width) *width = scaled_width(*width);
    return 1;
}

// Stages 2 and 3: primitives the native-wide HUD shift or the tag paths move. 1 to leave it.
int left_to_others() {
    if (ws_mode == 2 && !gpu_ws_present_native_43() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 1;
    const GpuState& gpu = gpu_state();
    return ws_mode != 0 && gpu.gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged();
}

bool too_big(int x0, int x1, int y0, int y1) {
    const int dx = ws_disp_x(), W = ws_disp_w(), H = ws_display_height();
    if (x0 <= dx && x1 >= dx + W && y0 <= 0 && y1 >= H) return true;
    // With a 320x240 display, 161x61 is left alone while a 300x60 bar is still transformed.
    return x1 - x0 > W / 2 && y1 - y0 > H / 4;
}

bool proportional(double* s) {
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return false;
    // A ratio of 3/4 gives k = 1 and the plain squeeze. 9/16 gives k = 0.75 and s = 0.866, so x
    // scales by about 0.487 and y by 0.866.
    const double k = (4.0 / 3.0 * ws_xnum) / ws_xden;
    if (!(k < 1.0)) return false;
    *s = std::sqrt(k);
    return true;
}

// Stages 5 to 8 for a list of vertices.
void item_vertices(const WsUiItem& it, int* xs, int* ys, int n) {
    double s = 1.0;
    const int ax = it.anchor, ay = it.v_anchor;
    if (proportional(&s)) {
        const double r = ws_xnum, d = ws_xden;
        for (int i = 0; i < n; i++) {
            xs[i] = ax + round_away((xs[i] - ax) * r / d * s);
            ys[i] = ay + round_away((ys[i] - ay) * s);
        }
    } else {
        for (int i = 0; i < n; i++) xs[i] = rounded_scale(xs[i], ax);
    }
    // Added after scaling, so the copy offset itself is not squeezed.
    const int shift = copy_shift();
    for (int i = 0; i < n; i++) xs[i] += shift;
    ws_auto_ui_transform_count++;
}

void transform_polygon(int* xs, int* ys, int n, bool guards) {
    if (explicit_stage(xs, n, nullptr) || left_to_others()) return;
    if (guards) {
        int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
        for (int i = 1; i < n; i++) {
            x0 = xs[i] < x0 ? xs[i] : x0;
            x1 = xs[i] > x1 ? xs[i] : x1;
            y0 = ys[i] < y0 ? ys[i] : y0;
            y1 = ys[i] > y1 ? ys[i] : y1;
        }
        if (too_big(x0, x1, y0, y1)) return;
    }
    const WsUiItem* it = ws_auto_ui_item();
    if (it) item_vertices(*it, xs, ys, n);
}
}  // namespace

void ws_auto_ui_transform_part(int* xs, int* ys) { transform_polygon(xs, ys, 3, false); }

// The size test runs only for axis-aligned quads, whose bounding box is exactly the area they
// cover.
void ws_auto_ui_transform_quad(int* xs, int* ys) { transform_polygon(xs, ys, 4, ws_axis_aligned_quad(xs, ys) != 0); }

// Returns 2 for an explicit anchor, 1 for an automatic item and 0 when nothing changed; y and h
// change only in the proportional case.
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h) {
    if (explicit_stage(x, 1, w)) return 2;
    if (left_to_others()) return 0;
    if (too_big(*x, *x + *w, *y, *y + *h)) return 0;
    const WsUiItem* it = ws_auto_ui_item();
    if (!it) return 0;
    double s = 1.0;
    const int ax = it->anchor, ay = it->v_anchor;
    if (proportional(&s)) {
        const double r = ws_xnum, d = ws_xden;
        // Scaling both edges and subtracting keeps neighbours touching: at 0.487 about 0, spans
        // 10..20 and 20..30 become 5..10 and 10..15.
        const int x0 = round_away((*x - ax) * r / d * s), x1 = round_away((*x + *w - ax) * r / d * s);
        const int y0 = round_away((*y - ay) * s), y1 = round_away((*y + *h - ay) * s);
        *x = ax + x0;
        *w = x1 - x0 < 1 ? 1 : x1 - x0;
        *y = ay + y0;
        *h = y1 - y0 < 1 ? 1 : y1 - y0;
    } else {
        *x = rounded_scale(*x, ax);
        *w = scaled_width(*w);
    }
    *x += copy_shift();
    ws_auto_ui_transform_count++;
    return 1;
}

int ws_sprt_fixed_transform(int* x, int* y, int size, int* height) {
    if (ws_xnum == ws_xden) return 0;
    if (ws_mode != 0 && (ws_scene_vetoed() || gpu_ws_present_native_43())) return 0;
    int a = 0;
    if (ws_tagged_anchor(&a)) {
        *x = rounded_scale(*x, a);
        return scaled_width(size);
    }
    int w = size;
    if (ws_auto_ui_transform_rect(x, y, &w, height)) return w;
    if (!ws_hud_sprt) return 0;
    const int dx = ws_disp_x(), W = ws_disp_w();
    // e is six times the sprite centre's offset, so 2W and 4W mark the thirds of the screen
    // without division. With W = 320 and size 16, offset 90 gives 588 and the left edge, offset
    // 100 gives 648 and the centre.
    const int e = 3 * (2 * (*x - dx) + size);
    const int anchor = e < 2 * W ? dx : (e > 4 * W ? dx + W : dx + W / 2);
    *x = rounded_scale(*x, anchor);
    return scaled_width(size);
}

int ws_projected_hud_shift(int b) {
    const int64_t r = ws_xnum, d = ws_xden;
    auto g = [&](int64_t v) {
        const int64_t e = v > 0 ? -(d / 2) : d / 2;
        return static_cast<int>(v + (e - r * v) / d);
    };
    // Gives the anchor's displacement relative to the centre's. At 3/4 on a 320-pixel display
    // starting at 0, g(0) = 0, g(160) = 40 and g(320) = 80, so the shifts are -40, 0 and 40.
    const int c = ws_disp_x() + ws_disp_w() / 2;
    return g(b) - g(c);
}
