// GP0 polygons, lines and rectangles: decode, size rejection, draw offset, draw-area pre-test,
// blending and the renderer calls. Widescreen hooks are called where they apply; with
// widescreen off they change nothing.
#include "runtime/gpu/gpu_prims.h"

#include <algorithm>
#include <cstdlib>

#include "mods/texture_packets.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/memory.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
// Bit 25 of the command word turns semi-transparency on; bit 24, below, is handed to the renderer
// as the raw-texture flag.
int bit25(uint32_t w) { return static_cast<int>((w >> 25) & 1); }
int bit24(uint32_t w) { return static_cast<int>((w >> 24) & 1); }
// A texture word holds u in its low byte and v in the next. Its upper half is the palette position
// in the first vertex's word and the texture page in the second's.
int tex_u(uint32_t t) { return static_cast<int>(t & 0xFF); }
int tex_v(uint32_t t) { return static_cast<int>((t >> 8) & 0xFF); }
// The palette's x is stored in steps of 16 pixels and its y in single rows: an upper half of
// 0x0041 means x 16, y 1.
uint16_t clut_x_of(uint32_t t) { return static_cast<uint16_t>(((t >> 16) & 0x3F) * 16); }
uint16_t clut_y_of(uint32_t t) { return static_cast<uint16_t>((t >> 22) & 0x1FF); }

// Comes after the size test and the widescreen moves, which work on coordinates without the
// offset, and before the draw-area test, which needs it included.
void add_offset(int* xs, int* ys, int n) {
    GpuState& gpu = gpu_state();
    for (int i = 0; i < n; i++) {
        xs[i] += gpu.draw_offset_x;
        ys[i] += gpu.draw_offset_y;
    }
}

// The widescreen layer's moves of a triangle's vertices, asked unless the command is plain.
void triangle_transforms(int* xs, int* ys) {
    if (gpu_state().ws_plain_command) return;
    g_gpu_ws.ws_auto_ui_transform_part(xs, ys);
    g_gpu_ws.ws_nw_hud_shift_vertices(xs, 3);
}

bool quad_bbox_out(const int* xs, const int* ys) { return draw_area_out_bbox(xs, ys, 4) != 0; }

// Accepts only the vertex order corner, horizontal neighbour, vertical neighbour, opposite corner.
// It does not check direction, so xs[1] may lie left of xs[0] and ys[2] above ys[0].
bool rectangle_layout(const int* xs, const int* ys) {
    return xs[1] != xs[0] && ys[1] == ys[0] && xs[2] == xs[0] && ys[2] != ys[0] && xs[3] == xs[1] && ys[3] == ys[2];
}

// A tagged reveal edge continues its solid colour into the wide margin beside it (1 left, 2
// right, 3 both), over its rows, unless it already spans the display. Only a displayed picture
// has margins: drawn elsewhere, the fill would land on the buffer's own VRAM neighbours.
void fill_reveal_edges(int edges, const int* xs, const int* ys, uint16_t colour) {
    if (!ws_axis_aligned_quad(xs, ys)) return;
    const GpuState& gpu = gpu_state();
    const int l = std::min({xs[0], xs[1], xs[2], xs[3]}), r = std::max({xs[0], xs[1], xs[2], xs[3]});
    const int t = std::min({ys[0], ys[1], ys[2], ys[3]}), b = std::max({ys[0], ys[1], ys[2], ys[3]});
    const int o = g_gpu_ws.ws_nw_target_offset(), w = g_gpu_ws.ws_disp_w();
    const int left = gpu.draw_area_left, right = left + w;
    // Nothing to fill without a margin, without height, or when the quad already reaches both
    // sides of the display.
    if (o <= 0 || b <= t || (l <= left && r >= right)) return;
    // The fill stops where the quad begins, so the two do not overlap. With left 0, width 320,
    // margin 53 and a quad from 10 to 310, the left fill covers -53 to 10 and the right one 310 to
    // 373.
    if ((edges & 1) && l > left - o) gr_draw_flat_rect(left - o, t, l - (left - o), b - t, colour);
    if ((edges & 2) && r < right + o) gr_draw_flat_rect(r, t, right + o - r, b - t, colour);
}

// i0 to i2 are word indexes in the command buffer and a to c are vertex numbers; both must name
// the same vertices in the same order. The second half of a flat quad uses words 3, 2, 4 and
// vertices 2, 1, 3.
void draw_flat_triangle(int i0, int i1, int i2, const int* xs, const int* ys, int a, int b, int c, uint16_t colour) {
    const int tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
    prepare_precise_triangle(i0, i1, i2, tx, ty);
    gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], colour);
}

void draw_gouraud(int i0, int i1, int i2, const int* xs, const int* ys, const uint32_t* cs, int a, int b, int c) {
    const int tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
    prepare_precise_triangle(i0, i1, i2, tx, ty);
    gr_draw_gouraud_triangle(tx[0], ty[0], cs[a], tx[1], ty[1], cs[b], tx[2], ty[2], cs[c]);
}

void draw_shaded_textured(int i0, int i1, int i2, const int* xs, const int* ys, const uint32_t* cs, const uint32_t* ts,
                          int a, int b, int c, uint16_t page, int raw) {
    const int tx[3] = {xs[a], xs[b], xs[c]}, ty[3] = {ys[a], ys[b], ys[c]};
    // The order matters: the first call switches the perspective weights off and the second may
    // arm them again.
    prepare_precise_triangle(i0, i1, i2, tx, ty);
    prepare_texture_triangle(i0, i1, i2);
    // The palette comes from vertex 0 even for the second half of a quad, which does not contain
    // that vertex.
    gr_draw_shaded_textured_triangle(tx[0], ty[0], tex_u(ts[a]), tex_v(ts[a]), cs[a], tx[1], ty[1], tex_u(ts[b]),
                                     tex_v(ts[b]), cs[b], tx[2], ty[2], tex_u(ts[c]), tex_v(ts[c]), cs[c],
                                     clut_x_of(ts[0]), clut_y_of(ts[0]), page, raw);
}

void exec_flat_triangle() {
    GpuState& gpu = gpu_state();
    const uint32_t c = gpu.gp0_cmd_buf[0];
    int xs[3], ys[3];
    for (int k = 0; k < 3; k++) parse_vertex(gpu.gp0_cmd_buf[1 + k], &xs[k], &ys[k]);
    // The size limit applies to the packet's coordinates. Tested after the widescreen moves, a
    // stretched triangle could be dropped although the console would draw it.
    if (gpu_triangle_rejected(xs, ys, 0, 2)) return;
    triangle_transforms(xs, ys);
    add_offset(xs, ys, 3);
    if (draw_area_out_bbox(xs, ys, 3)) return;
    gr_set_semi_transparency(bit25(c), gpu.semi_transparency);
    draw_flat_triangle(1, 2, 3, xs, ys, 0, 1, 2, gpu_color15(c));
}

void exec_textured_triangle() {
    GpuState& gpu = gpu_state();
    // A true answer ends the command here, before anything is decoded or stored.
    if (!gpu.ws_plain_command && g_gpu_ws.native_wide_projective_draw()) return;
    const uint32_t c = gpu.gp0_cmd_buf[0];
    int xs[3], ys[3];
    uint32_t ts[3];
    for (int k = 0; k < 3; k++) {
        parse_vertex(gpu.gp0_cmd_buf[1 + 2 * k], &xs[k], &ys[k]);
        ts[k] = gpu.gp0_cmd_buf[2 + 2 * k];
    }
    const uint32_t page = ts[1] >> 16;
    // Stored before the size and area tests, so a triangle that is not drawn still changes the
    // page for later commands, such as rectangles, which carry none of their own. The blend mode
    // used below is set here too.
    gpu_store_texpage(page);
    if (gpu_triangle_rejected(xs, ys, 0, 2)) return;
    triangle_transforms(xs, ys);
    add_offset(xs, ys, 3);
    if (draw_area_out_bbox(xs, ys, 3)) return;
    setup_textured_draw(c & 0xFFFFFF, bit25(c), bit24(c));
    // Vertices sit at words 1, 3 and 5, each followed by its texture word. The texture set-up must
    // come second, because this call clears its weights.
    prepare_precise_triangle(1, 3, 5, xs, ys);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(xs[0], ys[0], tex_u(ts[0]), tex_v(ts[0]), xs[1], ys[1], tex_u(ts[1]), tex_v(ts[1]), xs[2],
                              ys[2], tex_u(ts[2]), tex_v(ts[2]), clut_x_of(ts[0]), clut_y_of(ts[0]),
                              static_cast<uint16_t>(page & 0x1FF));
}

void exec_shaded_triangle() {
    GpuState& gpu = gpu_state();
    int xs[3], ys[3];
    uint32_t cs[3];
    for (int k = 0; k < 3; k++) {
        // The mask removes the opcode from the first colour word and the unused top byte from the
        // others.
        cs[k] = gpu.gp0_cmd_buf[2 * k] & 0xFFFFFF;
        parse_vertex(gpu.gp0_cmd_buf[1 + 2 * k], &xs[k], &ys[k]);
    }
    if (gpu_triangle_rejected(xs, ys, 0, 2)) return;
    triangle_transforms(xs, ys);
    add_offset(xs, ys, 3);
    if (draw_area_out_bbox(xs, ys, 3)) return;
    gr_set_semi_transparency(bit25(gpu.gp0_cmd_buf[0]), gpu.semi_transparency);
    draw_gouraud(1, 3, 5, xs, ys, cs, 0, 1, 2);
}

void exec_shaded_textured_triangle() {
    GpuState& gpu = gpu_state();
    if (!gpu.ws_plain_command && g_gpu_ws.native_wide_projective_draw()) return;
    const uint32_t c = gpu.gp0_cmd_buf[0];
    int xs[3], ys[3];
    uint32_t cs[3], ts[3];
    for (int k = 0; k < 3; k++) {
        // Each vertex takes three words here: colour, position, texture. The first colour shares
        // its word with the opcode.
        cs[k] = gpu.gp0_cmd_buf[3 * k] & 0xFFFFFF;
        parse_vertex(gpu.gp0_cmd_buf[1 + 3 * k], &xs[k], &ys[k]);
        ts[k] = gpu.gp0_cmd_buf[2 + 3 * k];
    }
    const uint32_t page = ts[1] >> 16;
    gpu_store_texpage(page);
    if (gpu_triangle_rejected(xs, ys, 0, 2)) return;
    triangle_transforms(xs, ys);
    add_offset(xs, ys, 3);
    if (draw_area_out_bbox(xs, ys, 3)) return;
    // A registered texture bank needs the OpenGL renderer; elsewhere the triangle is not drawn.
    const int bank = mod_texture_packet_bank(gpu.gp0_cmd_source_addr, gpu.gp0_cmd_buf, 9);
    // From here to the reset at the end there must be no return, or the bank would stay selected
    // for later draws.
    if (bank && (gr_backend() != 1 || !gl_renderer_select_texture_bank(bank))) return;
    gr_set_semi_transparency(bit25(c), gpu.semi_transparency);
    const int tx[3] = {xs[0], xs[1], xs[2]}, ty[3] = {ys[0], ys[1], ys[2]};
    prepare_precise_triangle(1, 4, 7, tx, ty);
    prepare_texture_triangle(1, 4, 7);
    if (bank) {
        float weights[3], coords[6];
        // Runs after both set-up calls because its positions and weights replace theirs.
        if (mod_texture_packet_precision(gpu.gp0_cmd_source_addr, weights, coords) == 1) {
            int32_t p[6];
            // The coordinates alternate x and y, so odd entries take the y offset. An x of 10.5
            // with offset 320 becomes 330.5, or 21659648 in 16.16.
            for (int i = 0; i < 6; i++)
                p[i] = static_cast<int32_t>(
                    (coords[i] + static_cast<float>(i & 1 ? gpu.draw_offset_y : gpu.draw_offset_x)) * 65536.0f);
            gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
            gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
        }
    }
    gr_draw_shaded_textured_triangle(xs[0], ys[0], tex_u(ts[0]), tex_v(ts[0]), cs[0], xs[1], ys[1], tex_u(ts[1]),
                                     tex_v(ts[1]), cs[1], xs[2], ys[2], tex_u(ts[2]), tex_v(ts[2]), cs[2],
                                     clut_x_of(ts[0]), clut_y_of(ts[0]), static_cast<uint16_t>(page & 0x1FF), bit24(c));
    // Bank 0 returns later draws to ordinary textures.
    if (bank) gl_renderer_select_texture_bank(0);
}

void exec_shaded_quad() {
    GpuState& gpu = gpu_state();
    int xs[4], ys[4];
    uint32_t cs[4];
    for (int k = 0; k < 4; k++) {
        cs[k] = gpu.gp0_cmd_buf[2 * k] & 0xFFFFFF;
        parse_vertex(gpu.gp0_cmd_buf[1 + 2 * k], &xs[k], &ys[k]);
    }
    // The halves are vertices 0, 1, 2 and 2, 1, 3. Each is tested alone, so an oversized half can
    // drop out while the other is still drawn.
    const bool a_rej = gpu_triangle_rejected(xs, ys, 0, 2), b_rej = gpu_triangle_rejected(xs, ys, 2, 3);
    if (a_rej && b_rej) return;
    // A quad moved as a radial mask is already placed, so the four general moves are left out for
    // it.
    if (!g_gpu_ws.ws_nw_radial_mask_transform(xs, ys)) {
        g_gpu_ws.ws_screen_transform_quad(xs);
        g_gpu_ws.ws_auto_ui_transform_quad(xs, ys);
        g_gpu_ws.ws_nw_backdrop_stretch_quad(xs, ys);
        g_gpu_ws.ws_nw_hud_shift_vertices(xs, 4);
    }
    add_offset(xs, ys, 4);
    if (quad_bbox_out(xs, ys)) return;
    // Captured after the area test, so quads outside the drawing area are not recorded, and the
    // recorded coordinates include the widescreen moves and the draw offset.
    gpu_debug_capture_shaded_quad(xs, ys, cs);
    gr_set_semi_transparency(bit25(gpu.gp0_cmd_buf[0]), gpu.semi_transparency);
    if (!a_rej) draw_gouraud(1, 3, 5, xs, ys, cs, 0, 1, 2);
    // Words 5, 3 and 7 hold vertices 2, 1 and 3, matching the vertex numbers at the end of the
    // call.
    if (!b_rej) draw_gouraud(5, 3, 7, xs, ys, cs, 2, 1, 3);
}

void exec_shaded_textured_quad() {
    GpuState& gpu = gpu_state();
    if (!gpu.ws_plain_command && g_gpu_ws.native_wide_projective_draw()) return;
    const uint32_t c = gpu.gp0_cmd_buf[0];
    int xs[4], ys[4];
    uint32_t cs[4], ts[4];
    for (int k = 0; k < 4; k++) {
        cs[k] = gpu.gp0_cmd_buf[3 * k] & 0xFFFFFF;
        parse_vertex(gpu.gp0_cmd_buf[1 + 3 * k], &xs[k], &ys[k]);
        ts[k] = gpu.gp0_cmd_buf[2 + 3 * k];
    }
    const uint32_t page = ts[1] >> 16;
    // As with triangles, the page is kept even when both halves are then rejected.
    gpu_store_texpage(page);
    const bool a_rej = gpu_triangle_rejected(xs, ys, 0, 2), b_rej = gpu_triangle_rejected(xs, ys, 2, 3);
    if (a_rej && b_rej) return;
    g_gpu_ws.ws_screen_transform_quad(xs);
    g_gpu_ws.ws_auto_ui_transform_quad(xs, ys);
    g_gpu_ws.ws_nw_hud_shift_vertices(xs, 4);
    add_offset(xs, ys, 4);
    // The box spans all four vertices, so it also covers a half that was rejected.
    if (quad_bbox_out(xs, ys)) return;
    gr_set_semi_transparency(bit25(c), gpu.semi_transparency);
    const uint16_t p = static_cast<uint16_t>(page & 0x1FF);
    // Vertices start at words 1, 4, 7 and 10. Both halves share the page, the palette of vertex 0
    // and the raw flag of the command word.
    if (!a_rej) draw_shaded_textured(1, 4, 7, xs, ys, cs, ts, 0, 1, 2, p, bit24(c));
    if (!b_rej) draw_shaded_textured(7, 4, 10, xs, ys, cs, ts, 2, 1, 3, p, bit24(c));
}

void exec_line(bool shaded) {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    int xs[2], ys[2];
    parse_vertex(gpu.gp0_cmd_buf[1], &xs[0], &ys[0]);
    // A shaded line has its second colour at word 2, which moves the second vertex to word 3.
    parse_vertex(gpu.gp0_cmd_buf[shaded ? 3 : 2], &xs[1], &ys[1]);
    // The same limits as for triangles, but without the precision check that can save an oversized
    // one.
    if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
    const uint16_t c0 = gpu_color15(w0);
    // Only a vertical flat line can be a viewport divider. The box passed on excludes its right
    // and bottom ends, hence the added 1: a line at x 160 from y 0 to 239 is given as 160, 0, 161,
    // 240.
    if (!shaded && xs[0] == xs[1] &&
        g_gpu_ws.ws_local_viewport_divider(xs[0], std::min(ys[0], ys[1]), xs[0] + 1, std::max(ys[0], ys[1]) + 1, c0,
                                           bit25(w0))) {
        // The divider is drawn opaque and with the wide target off. The target has to be
        // synchronised again before returning, or later draws would miss it.
        gr_wide_disable_target();
        gr_set_semi_transparency(0, gpu.semi_transparency);
        gr_draw_line(xs[0] + gpu.draw_offset_x, ys[0] + gpu.draw_offset_y, xs[0] + gpu.draw_offset_x,
                     ys[1] + gpu.draw_offset_y, c0);
        g_gpu_ws.ws_nw_sync_target();
        return;
    }
    g_gpu_ws.ws_nw_hud_shift_vertices(xs, 2);
    add_offset(xs, ys, 2);
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    // The bounds are inclusive, so a line that only touches the border still goes to the renderer.
    if (std::max(xs[0], xs[1]) < left || std::min(xs[0], xs[1]) > right || std::max(ys[0], ys[1]) < gpu.draw_area_top ||
        std::min(ys[0], ys[1]) > gpu.draw_area_bottom)
        return;
    gr_set_semi_transparency(bit25(w0), gpu.semi_transparency);
    if (shaded)
        gr_draw_shaded_line(xs[0], ys[0], gpu_line_colour(w0), xs[1], ys[1], gpu_line_colour(gpu.gp0_cmd_buf[2]));
    else
        gpu_draw_flat_line(xs[0], ys[0], xs[1], ys[1], w0);
}

void exec_flat_rect() {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0], size = gpu.gp0_cmd_buf[2];
    const uint16_t colour = gpu_color15(w0);
    int x, y;
    parse_vertex(gpu.gp0_cmd_buf[1], &x, &y);
    // The console keeps 10 bits of the width and 9 of the height: 1024 wide draws nothing.
    int width = static_cast<int>(size & 0x3FF), height = static_cast<int>((size >> 16) & 0x1FF);
    // Tests the size from the packet, before a widescreen move can alter it.
    if (width == 0 || height == 0) return;
    // Asked with the packet's own coordinates, so the draw offset is added only in the draw call
    // below.
    if (g_gpu_ws.ws_local_viewport_divider(x, y, x + width, y + height, colour, bit25(w0))) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, gpu.semi_transparency);
        gr_draw_flat_rect(x + gpu.draw_offset_x, y + gpu.draw_offset_y, width, height, colour);
        g_gpu_ws.ws_nw_sync_target();
        return;
    }
    int anchor = 0;
    // The moves apply only when the two scale factors differ. A tagged rectangle scales about its
    // own anchor; the rest are left to the automatic placement.
    if (ws_xnum != ws_xden && width > 0 && !g_gpu_ws.gpu_ws_present_native_43()) {
        if (g_gpu_ws.ws_tagged_anchor(&anchor)) {
            x = rounded_scale(x, anchor);
            width = scaled_width(width);
        } else {
            g_gpu_ws.ws_auto_ui_transform_rect(&x, &y, &width, &height);
        }
    }
    // The shift is worked out from the already scaled x and width, but before the draw offset is
    // added.
    x += g_gpu_ws.ws_nw_hud_shift(x, width) + gpu.draw_offset_x;
    y += gpu.draw_offset_y;
    if (draw_area_out_rect(x, y, width, height)) return;
    gr_set_semi_transparency(bit25(w0), gpu.semi_transparency);
    gr_draw_flat_rect(x, y, width, height, colour);
}

void exec_fixed_rect(uint8_t op) {
    GpuState& gpu = gpu_state();
    static const int kSize[4] = {0, 1, 8, 16};
    // Bits 3 and 4 of the opcode select the size: 0x74 gives entry 2, an 8 by 8 rectangle. Entry 0
    // is not reached, since opcodes 0x60 to 0x67 are dispatched elsewhere.
    const int n = kSize[(op >> 3) & 3];
    const bool textured = (op & 4) != 0;
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    int x, y;
    parse_vertex(gpu.gp0_cmd_buf[1], &x, &y);
    int width = n, height = n;
    // Only a textured 16 by 16 rectangle can belong to a host background packet. Such a tile keeps
    // its packet position: the scaling and the shift below are skipped.
    const uint32_t bg_packet = (textured && n == 16) ? g_gpu_ws.ws_bg2d_host_packet() : 0;
    if (!bg_packet) {
        const int w = g_gpu_ws.ws_sprt_fixed_transform(&x, &y, n, &height);
        // Answers of 0 and n both mean that the width is unchanged.
        width = (w == 0 || w == n) ? n : w;
        // A single dot stays one pixel whatever scaling was answered.
        if (n == 1) width = height = 1;
        // The shift is asked for with the packet's size n, not with the scaled width.
        x += g_gpu_ws.ws_nw_hud_shift(x, n);
    }
    x += gpu.draw_offset_x;
    y += gpu.draw_offset_y;

    if (!textured) {
        if (n == 1) {
            int left, right;
            draw_area_host_x_bounds(&left, &right);
            if (x < left || x > right || y < gpu.draw_area_top || y > gpu.draw_area_bottom) return;
        } else if (n == 8 && draw_area_out_rect(x, y, width, height)) {
            return;
        }
        gr_set_semi_transparency(bit25(w0), gpu.semi_transparency);
        gr_draw_flat_rect(x, y, width, height, gpu_color15(w0));
        return;
    }
    if (n != 1 && draw_area_out_rect(x, y, width, height)) return;
    const uint32_t t = gpu.gp0_cmd_buf[2];
    // A rectangle carries no texture page, so the one last stored in the GPU state applies.
    const uint16_t page = gpu_current_texpage();
    setup_textured_draw(w0 & 0xFFFFFF, bit25(w0), bit24(w0));
    // The top bit of this packet word mirrors the tile. The u range then runs from u + 15 down to
    // an excluded u - 1: for u 32 that is 47 to 32, sixteen texels. V still counts upward.
    if (bg_packet && (psx_read_word(bg_packet + 28) >> 31)) {
        gr_draw_textured_rect_scaled(x, y, 16, 16, tex_u(t) + 15, tex_v(t), tex_u(t) - 1, tex_v(t) + 16, clut_x_of(t),
                                     clut_y_of(t), page);
    } else {
        // The texel counts stay n by n while width and height may be scaled, so the whole tile is
        // stretched over the new size.
        gpu_draw_rect_texels(x, y, width, height, tex_u(t), tex_v(t), n, n, clut_x_of(t), clut_y_of(t), page);
    }
}
}  // namespace

// W and H are the size on screen, w and h the texels read. The plain call serves only the case
// where they agree and no flip is set; the rest goes out with explicit texel ranges whose ends are
// excluded.
void gpu_draw_rect_texels(int x, int y, int W, int H, int u, int v, int w, int h, uint16_t clut_x, uint16_t clut_y,
                          uint16_t page) {
    const int flip = gpu_state().rect_flip;
    if (!flip && W == w && H == h) {
        gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
        return;
    }
    int u0 = u, u1 = u + w, v0 = v, v1 = v + h;
    // The console counts a flipped rectangle's u down from u OR 1, and its v down from v.
    if (flip & 1) {
        // With u 8 and w 16 the range starts at 9 and ends at -7.
        u0 = u | 1;
        u1 = u0 - w;
    }
    // With v 16 and h 16 the rows read are 16 down to 1, and v1 is 0.
    if (flip & 2) v1 = v - h;
    gr_draw_textured_rect_scaled(x, y, W, H, u0, v0, u1, v1, clut_x, clut_y, page);
}

void gpu_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour_word) {
    // With dithering on, the flat line goes out as a shaded one with equal ends, so the renderer
    // gets all 8 bits of each colour. The 15-bit form would already have lost the low bits that
    // dithering works on.
    if (gpu_state().dither_enabled) {
        const uint32_t c24 = gpu_line_colour(colour_word);
        gr_draw_shaded_line(x0, y0, c24, x1, y1, c24);
    } else {
        gr_draw_line(x0, y0, x1, y1, gpu_color15(colour_word));
    }
}

int draw_area_out_rect(int x, int y, int w, int h) {
    GpuState& gpu = gpu_state();
    // An empty rectangle counts as outside.
    if (w <= 0 || h <= 0) return 1;
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    // The last column is x + w - 1: a rectangle at x -8 and 8 wide ends at -1 and is outside an
    // area that starts at 0.
    return (left <= x + w - 1 && x <= right && gpu.draw_area_top <= y + h - 1 && y <= gpu.draw_area_bottom) ? 0 : 1;
}

// Needs at least one vertex. It compares bounding boxes only, so a triangle passing a corner of
// the area may be kept though no pixel of it falls inside.
int draw_area_out_bbox(const int* xs, const int* ys, int n) {
    GpuState& gpu = gpu_state();
    int minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < n; i++) {
        minx = std::min(minx, xs[i]);
        maxx = std::max(maxx, xs[i]);
        miny = std::min(miny, ys[i]);
        maxy = std::max(maxy, ys[i]);
    }
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    return (maxx < left || minx > right || maxy < gpu.draw_area_top || miny > gpu.draw_area_bottom) ? 1 : 0;
}

// The area tests ask here rather than reading the registers, because the widescreen layer may give
// other left and right bounds than the console's. A plain command gets the register values. Top
// and bottom are read from the registers directly.
void draw_area_host_x_bounds(int* left, int* right) {
    const GpuState& gpu = gpu_state();
    if (!gpu.ws_plain_command) {
        g_gpu_ws.ws_draw_area_x_bounds(left, right);
        return;
    }
    *left = gpu.draw_area_left;
    *right = gpu.draw_area_right;
}

uint16_t gpu_current_texpage() {
    GpuState& gpu = gpu_state();
    // Packs the fields at the bit positions gpu_store_texpage reads them from. Page x 5, y 1,
    // blend mode 2 and colour mode 1 give 0xD5.
    return static_cast<uint16_t>(gpu.texpage_x | gpu.texpage_y << 4 | gpu.semi_transparency << 5 |
                                 gpu.texpage_colors << 7);
}

// Takes the page bits of a polygon's texture word. Dithering and drawing to the display, also part
// of the drawing environment, are left as they are.
void gpu_store_texpage(uint32_t page) {
    GpuState& gpu = gpu_state();
    gpu.texpage_x = static_cast<int32_t>(page & 0xF);
    gpu.texpage_y = static_cast<int32_t>((page >> 4) & 1);
    gpu.semi_transparency = static_cast<int32_t>((page >> 5) & 3);
    gpu.texpage_colors = static_cast<int32_t>((page >> 7) & 3);
    // Bit 11 reaches GPUSTAT bit 15 as GP0(E1h)'s does, where GP1(09h) allows it.
    gpu.texture_disable = gpu.texture_disable_allowed ? static_cast<int32_t>((page >> 11) & 1) : 0;
}

// Falls back to 240 lines when the display reports no height, so that the full-screen test in
// gp0_exec_mono_quad does not compare against 0.
int gpu_prims_display_height() {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.height ? static_cast<int>(d.height) : 240;
}

void gp0_exec_mono_quad() {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    const uint16_t colour = gpu_color15(w0);
    const int semi = bit25(w0);
    int xs[4], ys[4];
    for (int k = 0; k < 4; k++) parse_vertex(gpu.gp0_cmd_buf[1 + k], &xs[k], &ys[k]);
    // Tested on the packet's coordinates, before a widescreen move can change the layout.
    if (rectangle_layout(xs, ys) && g_gpu_ws.ws_local_viewport_divider(xs[0], ys[0], xs[1], ys[2], colour, semi)) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, gpu.semi_transparency);
        gr_draw_flat_rect(xs[0] + gpu.draw_offset_x, ys[0] + gpu.draw_offset_y, xs[1] - xs[0], ys[2] - ys[0], colour);
        g_gpu_ws.ws_nw_sync_target();
        return;
    }
    const bool a_rej = gpu_triangle_rejected(xs, ys, 0, 2), b_rej = gpu_triangle_rejected(xs, ys, 2, 3);
    if (a_rej && b_rej) return;
    int edges = 0;
    // The reveal edges are asked for only when the quad is not a radial mask, so edges stays 0 for
    // a mask. Either answer turns off the automatic placement, the backdrop stretch and the shift
    // below.
    const bool special = g_gpu_ws.ws_nw_radial_mask_transform(xs, ys) || (edges = g_gpu_ws.ws_nw_reveal_edges(5)) != 0;
    if (!special) g_gpu_ws.ws_auto_ui_transform_quad(xs, ys);
    g_gpu_ws.ws_screen_transform_quad(xs);
    // A quad covering the whole display is drawn at once as a single rectangle. This has to come
    // before the draw offset is added, because the comparison is with 0 and the display size.
    if (rectangle_layout(xs, ys) && ys[2] > ys[0] && xs[0] < xs[1] && xs[0] <= 0 && ys[0] <= 0 &&
        xs[1] >= g_gpu_ws.ws_disp_w() && ys[2] >= gpu_prims_display_height()) {
        gr_set_semi_transparency(semi, gpu.semi_transparency);
        gr_draw_flat_rect(xs[0] + gpu.draw_offset_x, ys[0] + gpu.draw_offset_y, xs[1] - xs[0], ys[2] - ys[0], colour);
        return;
    }
    if (!special) {
        g_gpu_ws.ws_nw_backdrop_stretch_quad(xs, ys);
        g_gpu_ws.ws_nw_hud_shift_vertices(xs, 4);
    }
    add_offset(xs, ys, 4);
    if (quad_bbox_out(xs, ys)) return;
    gr_set_semi_transparency(semi, gpu.semi_transparency);
    // A blended rectangle is drawn in one piece rather than as two triangles, so no shared
    // diagonal runs through the blend. One without width or height goes on to the triangles.
    if (semi && ws_axis_aligned_quad(xs, ys)) {
        const int l = std::min({xs[0], xs[1], xs[2], xs[3]}), r = std::max({xs[0], xs[1], xs[2], xs[3]});
        const int t = std::min({ys[0], ys[1], ys[2], ys[3]}), b = std::max({ys[0], ys[1], ys[2], ys[3]});
        if (r > l && b > t) {
            gr_draw_flat_rect(l, t, r - l, b - t, colour);
            if (edges) fill_reveal_edges(edges, xs, ys, colour);
            return;
        }
    }
    if (!a_rej) draw_flat_triangle(1, 2, 3, xs, ys, 0, 1, 2, colour);
    // Words 3, 2 and 4 hold vertices 2, 1 and 3; a flat quad has no colour or texture words
    // between them.
    if (!b_rej) draw_flat_triangle(3, 2, 4, xs, ys, 2, 1, 3, colour);
    // Uses the blend state set above, so the margins are mixed in the same way as the quad.
    if (edges) fill_reveal_edges(edges, xs, ys, colour);
}

void gp0_draw_polygon(uint8_t op) {
    // Bit 2 of the opcode means textured, bit 3 four vertices and bit 4 shaded: 0x2C gives 3, the
    // textured quad. The two lowest bits do not affect the choice.
    switch ((op >> 2) & 7) {
        case 0: exec_flat_triangle(); break;
        case 1: exec_textured_triangle(); break;
        case 2: gp0_exec_mono_quad(); break;
        case 3: gp0_exec_textured_quad(); break;
        case 4: exec_shaded_triangle(); break;
        case 5: exec_shaded_textured_triangle(); break;
        case 6: exec_shaded_quad(); break;
        default: exec_shaded_textured_quad(); break;
    }
}

// Opcodes 0x48 to 0x4F and 0x58 to 0x5F match no branch, so nothing is drawn for them here. The
// last test has no upper limit, so the caller must pass only line and rectangle opcodes.
void gp0_draw_line_or_rect(uint8_t op) {
    if (op >= 0x40 && op <= 0x47)
        exec_line(false);
    else if (op >= 0x50 && op <= 0x57)
        exec_line(true);
    else if (op >= 0x60 && op <= 0x63)
        exec_flat_rect();
    else if (op >= 0x64 && op <= 0x67)
        gp0_exec_textured_rect();
    else if (op >= 0x68)
        exec_fixed_rect(op);
}
