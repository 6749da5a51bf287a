// Textured quads (0x2C-0x2F), always two triangles, and variable-size textured rectangles (0x64-0x67).
#include <algorithm>

#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"

// a + (num * (p - a) +- den/2) / den, rounding half away from zero.
int rounded_scale(int p, int a) {
    // Working in 64 bits keeps the difference and its product from overflowing. With ws_xnum 3,
    // ws_xden 4 and a = 160, p = 10 gives d = -150 and h = -2, so (-450 - 2) / 4 = -113 and the
    // result is 47.
    const int64_t d = static_cast<int64_t>(p) - a;
    const int64_t h = d >= 0 ? ws_xden / 2 : -(ws_xden / 2);
    return static_cast<int>(a + (static_cast<int64_t>(ws_xnum) * d + h) / ws_xden);
}

// The floor of 1 keeps a narrow sprite from vanishing: at 1/4, width 1 rounds to 0 and comes back
// as 1. A width of 0 also gives 1, so callers must rule that out first.
int scaled_width(int width) {
    return std::max<int>(1, static_cast<int>((static_cast<int64_t>(ws_xnum) * width + ws_xden / 2) / ws_xden));
}

namespace {

// A quad tagged as a reveal edge continues into the native-wide margin beside it, filled with its
// first texel (bit 0 left, bit 1 right), unless it already covers the whole display.
void reveal_edge_tiles(int edges, const int* xs, const int* ys, int u0, int v0, uint32_t c, uint16_t clut_x,
                       uint16_t clut_y, uint16_t page9) {
    const GpuState& gpu = gpu_state();
    const int O = g_gpu_ws.ws_nw_target_offset(), H = gpu_prims_display_height(), W = g_gpu_ws.ws_disp_w();
    if (W <= 0 || H <= 0 || O <= 0) return;
    // Only an upright rectangle qualifies, with vertices 0 and 2 on one side and 1 and 3 on the
    // other. Mirrored quads pass too, because the bounds are taken by min and max.
    if (xs[0] != xs[2] || xs[1] != xs[3] || ys[0] != ys[1] || ys[2] != ys[3]) return;
    const int L = std::min(xs[0], xs[1]), R = std::max(xs[0], xs[1]), T = std::min(ys[0], ys[2]),
              B = std::max(ys[0], ys[2]);
    if (L >= R || T >= B || (L <= 0 && R >= W && T <= 0 && B >= H)) return;
    struct Tile {
        int x, w;
    } tiles[2];
    int n = 0;
    // The quad must reach the display's edge without already filling the margin. With O = 40 and W
    // = 320, L = -8 gives a tile at -40 that is 32 wide, and R = 330 gives one at 330 that is 30
    // wide.
    if ((edges & 1) && L <= 0 && L > -O) tiles[n++] = {-O, L + O};
    if ((edges & 2) && R >= W && R < W + O) tiles[n++] = {R, W + O - R};
    if (n == 0) return;
    gr_set_color_modulation(c & 255, (c >> 8) & 255, (c >> 16) & 255, (c >> 24) & 1);
    gr_set_semi_transparency((c >> 25) & 1, gpu.semi_transparency);
    // Passing u0, v0 as both texture corners stretches a single texel over the tile. The draw
    // offset is added here because the caller has not applied it yet.
    for (int i = 0; i < n; i++)
        gr_draw_textured_rect_scaled(tiles[i].x + gpu.draw_offset_x, T + gpu.draw_offset_y, tiles[i].w, B - T, u0, v0,
                                     u0, v0, clut_x, clut_y, page9);
}

// A tagged frame-feedback rectangle that copies from a displayed frame buffer repeats the copy
// for the margin strips, so the effect covers the wide picture too.
void feedback_margins(int X, int Y, int width, int height, int u, int v, uint32_t c, uint16_t page) {
    const GpuState& gpu = gpu_state();
    // The page test admits only 15-bit textures, where one texel is one VRAM pixel, so u can be
    // added directly to a VRAM column below.
    if (ws_mode != 2 || gpu.gp0_cmd_source_addr == 0xFFFFFFFFu || width == 0 || (page & 0x180) != 0x100) return;
    const int O = g_gpu_ws.ws_nw_target_offset(), D = g_gpu_ws.ws_disp_w(), A = gpu.draw_area_left;
    if (O <= 0 || gpu.draw_area_right + 1 - A != D || !g_gpu_ws.ws_feedback_rect_tagged()) return;
    const int tx = (page & 15) * 64 + u;
    int f = -1;
    // The first listed buffer whose D columns contain tx wins, and f staying at -1 means the
    // source is no displayed frame.
    for (int i = 0; i < gpu.ws_fb_n && i < 4 && f < 0; i++)
        if (gpu.ws_fb_base[i] <= tx && tx < gpu.ws_fb_base[i] + D) f = gpu.ws_fb_base[i];
    if (f < 0) return;
    struct Strip {
        int dst, src;
    } strips[2];
    int n = 0;
    // Each source column keeps the rectangle's own distance between source and destination. With A
    // = 0, X = 0, O = 40 and tx = 320, the left strip at -40 reads from 280. A rectangle that
    // starts inside the area can only gain the right strip.
    if (X <= A && X + width > A) {
        strips[n++] = {A - O, A - O - X + tx};
        if (A + D <= X + width) strips[n++] = {A + D, A + D - X + tx};
    } else if (X > A && A + D > X && A + D <= X + width) {
        strips[n++] = {A + D, A + D - X + tx};
    }
    // A semi value of -1 marks an opaque copy; otherwise it carries the current blend mode.
    const int sy = gpu.texpage_y * 256 + v, semi = (c >> 25) & 1 ? gpu.semi_transparency : -1;
    for (int i = 0; i < n; i++)
        gr_wide_feedback_rect(f, strips[i].src, sy, strips[i].dst, Y, O, height, c & 255, (c >> 8) & 255,
                              (c >> 16) & 255, (c >> 24) & 1, semi);
}
}  // namespace

void gp0_exec_textured_quad() {
    GpuState& gpu = gpu_state();
    if (!gpu.ws_plain_command && g_gpu_ws.native_wide_projective_draw()) return;
    const uint32_t c = gpu.gp0_cmd_buf[0];
    const int raw = (c >> 24) & 1, semi = (c >> 25) & 1;
    int xs[4], ys[4], us[4], vs[4];
    for (int k = 0; k < 4; k++) {
        // Vertex k sits in word 1 + 2k and its texture coordinates in word 2 + 2k, whose upper
        // half holds the CLUT for k = 0 and the page for k = 1.
        parse_vertex(gpu.gp0_cmd_buf[1 + 2 * k], &xs[k], &ys[k]);
        us[k] = static_cast<int>(gpu.gp0_cmd_buf[2 + 2 * k] & 0xFF);
        vs[k] = static_cast<int>((gpu.gp0_cmd_buf[2 + 2 * k] >> 8) & 0xFF);
    }
    const uint32_t clut = gpu.gp0_cmd_buf[2] >> 16;
    // The CLUT column counts in steps of 16 pixels: 0x3C02 gives x = 32, y = 240.
    const uint16_t clut_x = static_cast<uint16_t>((clut & 63) * 16), clut_y = static_cast<uint16_t>((clut >> 6) & 511);
    const uint32_t page = gpu.gp0_cmd_buf[4] >> 16;
    const uint16_t page9 = static_cast<uint16_t>(page & 511);
    // Stored before the rejection test, so even a quad that draws nothing sets the page that later
    // rectangles use, as they carry none themselves.
    gpu_store_texpage(page);

    // Rejection is judged on the coordinates as sent, before any widening can alter a triangle's
    // extent.
    const bool first_rej = gpu_triangle_rejected(xs, ys, 0, 2), second_rej = gpu_triangle_rejected(xs, ys, 2, 3);
    if (first_rej && second_rej) return;

    int anchor;
    if (g_gpu_ws.ws_tagged_anchor(&anchor))
        for (int k = 0; k < 4; k++) xs[k] = rounded_scale(xs[k], anchor);
    if (const int edges = g_gpu_ws.ws_nw_reveal_edges(9)) {
        reveal_edge_tiles(edges, xs, ys, us[0], vs[0], c, clut_x, clut_y, page9);
    } else {
        g_gpu_ws.ws_auto_ui_transform_quad(xs, ys);
        g_gpu_ws.ws_nw_backdrop_stretch_quad(xs, ys);
        g_gpu_ws.ws_nw_hud_shift_vertices(xs, 4);
    }
    // The offset comes last because the adjustments above take coordinates without it.
    for (int k = 0; k < 4; k++) {
        xs[k] += gpu.draw_offset_x;
        ys[k] += gpu.draw_offset_y;
    }
    if (draw_area_out_bbox(xs, ys, 4)) return;
    gr_set_color_modulation(c & 255, (c >> 8) & 255, (c >> 16) & 255, raw);
    gr_set_semi_transparency(semi, gpu.semi_transparency);

    // The console draws every quad as two triangles with the triangles' texture planes, axis-aligned
    // or not: a quad is no sprite.
    const int order[2][3] = {{0, 1, 2}, {2, 1, 3}};
    // Command-buffer indices of the vertices in order[], 1 + 2k each; the two tables must change
    // together.
    const int words[2][3] = {{1, 3, 5}, {5, 3, 7}};
    for (int t = 0; t < 2; t++) {
        if (t == 0 ? first_rej : second_rej) continue;
        const int* o = order[t];
        const int tx[3] = {xs[o[0]], xs[o[1]], xs[o[2]]}, ty[3] = {ys[o[0]], ys[o[1]], ys[o[2]]};
        prepare_precise_triangle(words[t][0], words[t][1], words[t][2], tx, ty);
        prepare_texture_triangle(words[t][0], words[t][1], words[t][2]);
        gr_draw_textured_triangle(tx[0], ty[0], us[o[0]], vs[o[0]], tx[1], ty[1], us[o[1]], vs[o[1]], tx[2], ty[2],
                                  us[o[2]], vs[o[2]], clut_x, clut_y, page9);
    }
}

void gp0_exec_textured_rect() {
    GpuState& gpu = gpu_state();
    const uint32_t c = gpu.gp0_cmd_buf[0], t = gpu.gp0_cmd_buf[2], size = gpu.gp0_cmd_buf[3];
    const int raw = (c >> 24) & 1, semi = (c >> 25) & 1;
    int x, y;
    parse_vertex(gpu.gp0_cmd_buf[1], &x, &y);
    const int u = static_cast<int>(t & 0xFF), v = static_cast<int>((t >> 8) & 0xFF);
    const uint16_t clut_x = static_cast<uint16_t>(((t >> 16) & 63) * 16);
    const uint16_t clut_y = static_cast<uint16_t>((t >> 22) & 511);
    const int width = static_cast<int>(size & 0x3FF), height = static_cast<int>((size >> 16) & 0x1FF);

    // Black bars that open the scene reach across the wide margins too.
    int target = 0;
    if (height != 0 && g_gpu_ws.ws_black_reveal_target(&target)) {
        // The bars are cut to the drawing area, whose bottom row is inclusive. With rows 0 to 239,
        // a bar at -8 of height 40 clears 32 rows from 0.
        const int top = std::max(gpu.draw_area_top, y + gpu.draw_offset_y);
        const int bottom = std::min(gpu.draw_area_bottom + 1, y + gpu.draw_offset_y + height);
        if (top < bottom) gr_wide_clear_margins(target, top, bottom - top, 0, 3);
    }

    // X, Y, W and H become the drawn rectangle, while width and height stay the texel extent it
    // samples.
    int X = x, Y = y, W = width, H = height;
    bool w_changed = false;
    int anchor;
    // Zero width must skip scaling, or scaled_width would turn an empty rectangle into a visible
    // column.
    if (ws_xnum == ws_xden || g_gpu_ws.gpu_ws_present_native_43() || width == 0) {
        // no scaling
    } else if (g_gpu_ws.ws_tagged_anchor(&anchor)) {
        X = rounded_scale(x, anchor);
        W = scaled_width(width);
        w_changed = true;
    } else if (g_gpu_ws.ws_auto_ui_transform_rect(&X, &Y, &W, &H)) {
        w_changed = W != 0 && W != width;
    }
    X += g_gpu_ws.ws_nw_hud_shift(X, width) + gpu.draw_offset_x;
    Y += gpu.draw_offset_y;
    // A transform that leaves W at 0 does not count as a change, so the command's width is
    // restored here.
    if (!w_changed) W = width;
    if (W <= 0 || H <= 0) return;
    // Against the widened drawing area: a sprite wholly inside a margin is drawn too.
    if (draw_area_out_rect(X, Y, W, H)) return;
    gr_set_color_modulation(c & 255, (c >> 8) & 255, (c >> 16) & 255, raw);
    gr_set_semi_transparency(semi, gpu.semi_transparency);
    const uint16_t page = gpu_current_texpage();
    gpu_draw_rect_texels(X, Y, W, H, u, v, width, height, clut_x, clut_y, page);
    // Both follow-ups take the final position with the command's own size, and run only for a
    // rectangle that passed the area test.
    g_gpu_ws.ws_repeat_textured_rect_reveal(X, Y, width, height, u, v, clut_x, clut_y);
    feedback_margins(X, Y, width, height, u, v, c, page);
}
