// Native-wide primitive transforms: HUD elements move into the wide margins, full-screen
// backdrops stretch over them, tagged reveal edges and iris masks extend, tiled strips repeat.
#include <algorithm>
#include <cmath>

#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/gpu_renderer.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

namespace {
// Changes or adds to the coordinates of single drawing commands so that they suit a picture with
// extra margins on both sides. The functions first check that native-wide output is active, then
// consult tags, the source address of the command or its shape to pick a treatment: shift,
// stretch, scale or repeat. Margins come from ws_nw_offset or ws_nw_configured_offset, and
// positions are judged against ws_disp_x and ws_disp_w, so a split screen is handled relative to
// the local half. A stretched backdrop also leaves a mark tied to the GP0 word count, which
// ws_nw_backdrop_widened_now compares while the same command runs.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

bool nw_active() { return ws_native_wide_active() != 0; }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// One past the GP0 word count of the last command this module widened as a backdrop (0: none).
uint64_t s_backdrop_widened_at = 0;
}  // namespace

int ws_nw_backdrop_widened_now() {
    return s_backdrop_widened_at != 0 && s_backdrop_widened_at == gpu_state().gp0_write_count + 1 ? 1 : 0;
}

// Returns the horizontal move for an element, trying the strongest evidence first: the role of the
// primitive, then an explicit anchor, then its packet address or the corner rule with its screen
// position. An explicit anchor ends the search even when it is 0, which keeps a centred element in
// place.
int ws_nw_hud_shift(int x, int w) {
    if (!nw_active()) return 0;
    int side = 0, world = 0;
    const bool role = ws_primitive_role(&side, &world) != 0;
    if (g_bg2d_host_size != 0 && role && world) return 0;
    const int o = ws_nw_configured_offset();
    if (o <= 0) return 0;
    if (role && side != 0) {
        WsView v{};
        ws_view_current(&v);
        return o * side - v.shift;
    }
    int anchor = 0;
    if (ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
        const int o2 = ws_nw_offset();
        return o2 <= 0 ? 0 : o2 * sign(anchor);
    }
    const GpuState& gpu = gpu_state();
    const uint32_t p = gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
    const bool left_range = gpu.gp0_cmd_source_addr != kNoSource && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                            p >= ws_nw_left_hud_packet_lo && p < ws_nw_left_hud_packet_hi;
    if (!left_range && !ws_nw_hud_corners) return 0;
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    // e is six times the distance of the element's centre from the left edge, which allows a test
    // against thirds without fractions. With W = 320, x = 20 and w = 40 give 240, below 640, so
    // the element moves left; x = 260 gives 1680, above 1280, so it moves right. The middle third
    // stays.
    const int dx = ws_disp_x(), W = ws_disp_w(), e = 6 * (x - dx) + 3 * w;
    return e < 2 * W ? -o : (e > 4 * W ? o : 0);
}

void ws_nw_hud_shift_vertices(int* xs, int count) {
    if (count <= 0) return;
    int anchor = 0;
    if (nw_active() && ws_explicit_hud_anchor_ex(&anchor, nullptr)) {
        const int o = ws_nw_offset();
        if (o > 0 && anchor != 0)
            for (int i = 0; i < count; i++) xs[i] += o * sign(anchor);
        return;
    }
    if (ws_anchor_addr != 0) return;
    const int lo = *std::min_element(xs, xs + count), hi = *std::max_element(xs, xs + count);
    // The shift is found once from the bounding box and added to all vertices, so the polygon
    // keeps its shape even when it crosses a third.
    const int s = ws_nw_hud_shift(lo, hi - lo);
    for (int i = 0; i < count; i++) xs[i] += s;
}

void ws_nw_backdrop_stretch_quad(int* xs, int* ys) {
    if (!ws_nw_backdrop || !nw_active() || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return;
    const int s = 2 * ws_nw_offset();
    if (s <= 0) return;
    const int dx = ws_disp_x(), W = ws_disp_w();
    const int x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // A backdrop must come within 24 pixels of both side edges and be at least 64 high, which
    // leaves thin full-width bars alone.
    if (!(x0 <= dx + 24 && x1 >= dx + W - 24) || y1 - y0 < 64) return;
    // Each vertex must lie near a corner of the bounding box. This turns away slanted or rotated
    // quads that merely have a wide box.
    for (int i = 0; i < 4; i++) {
        const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24;
        const bool near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
        if (!near_x || !near_y) return;
    }
    const int c = dx + W / 2;
    for (int i = 0; i < 4; i++) {
        const int64_t v = static_cast<int64_t>(xs[i] - c) * (W + s);
        // The half added for rounding has the sign of the distance, so both sides round alike.
        // With W = 320, an offset of 53 and s = 106, x = 0 becomes -53 and x = 320 becomes 373.
        const int64_t h = xs[i] - c >= 0 ? W / 2 : -(W / 2);
        xs[i] = c + static_cast<int>((v + h) / W);
    }
    // Stored one higher so that 0 can keep meaning none, even for a word count of 0.
    s_backdrop_widened_at = gpu_state().gp0_write_count + 1;
}

int ws_nw_reveal_edges(int word_count) {
    if (!ws_reveal_edge_tags_used || !nw_active() || gpu_state().gp0_cmd_source_addr == kNoSource) return 0;
    int side = 0;
    if (!ws_reveal_edge_lookup(word_count, &side)) return 0;
    if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    // 1 asks for the left edge, 2 for the right and 3 for both, which is what a tag with side 0
    // means.
    return side < 0 ? 1 : (side > 0 ? 2 : 3);
}

// Returns 1 whenever the packet carries a mask tag, even if the factor is outside 1 to 64 and the
// vertices stay as they were. Scaling is about the picture centre: with W = 320 and k = 2, x = 0
// becomes -160 and x = 320 becomes 480.
int ws_nw_radial_mask_transform(int* xs, int* ys) {
    if (!nw_active() || psx_ws_x_margin() <= 0 || gpu_state().gp0_cmd_source_addr == kNoSource) return 0;
    float k = 0;
    if (!ws_radial_mask_lookup(&k)) return 0;
    const int W = ws_disp_w(), H = ws_display_height();
    if (W > 0 && H >= 0 && std::isfinite(k) && k >= 1.0f && k <= 64.0f) {
        for (int i = 0; i < 4; i++) {
            xs[i] = static_cast<int>(std::llround((xs[i] - W * 0.5) * k + W * 0.5));
            ys[i] = static_cast<int>(std::llround((ys[i] - H * 0.5) * k + H * 0.5));
        }
    }
    return 1;
}

// Lists the parts of the repeated strip that fall into the two margins; copies inside the picture
// are left out. The period must be positive. With x = 0, width and period 64, W = 320 and O = 53,
// k runs from -1 to 5 and gives two pieces: -53 to 0, starting 11 texels in, and 320 to 373.
// Returns -1 when out is too small.
int ws_repeat_pieces(int x, int width, int u, int period, int left, int W, int O, WsRepeatPiece* out, int max) {
    const int span_lo = left - O, span_hi = left + W + O;
    const int k0 = -ws_floor_div(x + O + width - left - 1, period), k1 = ws_floor_div(left + W + O - x - 1, period);
    int n = 0;
    for (int k = k0; k <= k1; k++) {
        const int cx = x + k * period, cr = cx + width;
        const int margins[2][2] = {{span_lo, left}, {left + W, span_hi}};
        for (const auto& m : margins) {
            const int a = std::max(cx, m[0]), b = std::min(cr, m[1]);
            if (a >= b) continue;
            if (n >= max) return -1;
            out[n++] = WsRepeatPiece{a, u + (a - cx), b - a};
        }
    }
    return n;
}

void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y) {
    if (!nw_active()) return;
    const GpuState& gpu = gpu_state();
    int target = 0;
    bool display = ws_local_viewport_draw_target(&target) || ws_display_viewport_draw_target(&target);
    for (int i = 0; i < gpu.ws_fb_n && i < 4 && !display; i++) display = gpu.ws_fb_base[i] == gpu.draw_area_left;
    if (!display) return;
    const int O = ws_nw_offset(), W = ws_disp_w(), left = gpu.draw_area_left;
    // Only a drawing area exactly as wide as the picture is extended; a narrower one is a clip
    // window whose edges are not the margins.
    if (O <= 0 || gpu.draw_area_right - left + 1 != W) return;
    const uint32_t src = gpu.gp0_cmd_source_addr;
    if (src == kNoSource || (src & 3) || (src & 0x1FFFFFFFu) >= g_psx_ram_size) return;
    int p = 0;
    if (!ws_repeat_period_lookup(&p)) return;
    // These limits keep the later sums small, prevent a division by zero in the piece search and
    // hold the texels inside one 256-wide page.
    if (p < 1 || p > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || W < 1 || W > 1024 ||
        left >= 1024 || O > 2048)
        return;
    WsRepeatPiece pieces[128];
    const int n = ws_repeat_pieces(x, w, u, p, left, W, O, pieces, 128);
    if (n <= 0) return;
    WsView view{};
    ws_view_packet(&view);
    const int s = view.shift;
    // A view shift moves the visible strip, so the limit grows on the side that the shift would
    // otherwise uncover.
    const int L = std::min(left, left - O - std::max(s, 0));
    const int R = std::max(gpu.draw_area_right, left + W + O - 1 - std::min(s, 0));
    if (y + h - 1 < gpu.draw_area_top || y > gpu.draw_area_bottom) return;
    const uint16_t page = static_cast<uint16_t>(gpu.texpage_x | gpu.texpage_y << 4 | gpu.semi_transparency << 5 |
                                                gpu.texpage_colors << 7);
    for (int i = 0; i < n; i++) {
        const WsRepeatPiece& pc = pieces[i];
        if (pc.x + pc.w - 1 < L || pc.x > R) continue;
        gr_draw_textured_rect(pc.x, y, pc.w, h, pc.u, v, static_cast<uint16_t>(clut_x), static_cast<uint16_t>(clut_y),
                              page);
    }
}
