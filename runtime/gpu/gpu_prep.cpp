// Primitive preparation: size rejection, textured-draw set-up, perspective weights from the
// precision store and the hand-off of precise positions to the backend.
#include <algorithm>
#include <cstdlib>

#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/gte.h"
#include "psx/mod_arenas.h"
#include "psx/pgxp.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"

namespace {
// attempts, armed, off, no source, no depth
uint64_t s_texcorr[5];

// Marks a command whose address in console memory is not known. It has to be tested before an
// offset is added, because the sum wraps: 0xFFFFFFFF + 4 gives 3, which no longer compares equal
// to it.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// The predicate pointer may be null, and a null one counts as a scene that is not native.
bool scene_native() { return s_ws_native_scene_predicate && s_ws_native_scene_predicate(); }

// Counts the command words from one vertex to the next: the vertex itself, a texture word when bit
// 26 is set and a colour word when bit 28 is set. Opcode 0x24 gives 2 and 0x34 gives 3, so vertex
// n sits at word n * stride + 1.
int vertex_stride() {
    return ((gpu_state().gp0_cmd_buf[0] >> 26) & 1 ? 2 : 1) + ((gpu_state().gp0_cmd_buf[0] >> 28) & 1 ? 1 : 0);
}

// Native-wide projection correction may keep an oversized triangle whose vertices the precision
// store confirms as clamped projections.
bool oversize_confirmed(const int* order) {
    GpuState& gpu = gpu_state();
    if (!(gpu.native_wide_projection_correction && ws_mode == 2 && !scene_native() &&
          !g_gpu_ws.gpu_ws_present_native_43() && g_gpu_ws.ws_nw_configured_offset() > 0 && gr_backend() == 1 &&
          gpu.gp0_cmd_source_addr != kUnknown))
        return false;
    const int stride = vertex_stride();
    // All three vertices must pass; a single unconfirmed one leaves the triangle rejected.
    for (int n = 0; n < 3; n++) {
        const int index = order[n] * stride + 1;
        const uint32_t word = gpu.gp0_cmd_buf[index];
        int px, py;
        parse_vertex(word, &px, &py);
        int32_t qx = 0, qy = 0;
        uint16_t qz = 0;
        if (!gte_precision_load_word(gpu.gp0_cmd_source_addr + 4u * index, word, &qx, &qy, &qz) || qz == 0)
            return false;
        // The stored positions are 16.16 fixed point. Y must match the packet and may not sit at
        // either end of the 11-bit range, since a value there may itself be clamped and proves
        // nothing.
        if ((qy >> 16) != py || py == -1024 || py == 1023) return false;
        // Keeps the recovered x within about 4096 pixels of zero.
        if (qx < -0x0FFFFFFF || qx > 0x0FFFFFFE) return false;
        const int hx = qx >> 16;
        // A packet x at the end of the range accepts a stored x at that end or beyond it; any
        // other x must match exactly. So 1023 accepts a stored 1500, while 300 accepts only 300.
        if (px == -1024 ? hx > -1024 : px == 1023 ? hx < 1023 : hx != px) return false;
    }
    return true;
}
}  // namespace

// Vertex 1 belongs to both halves of a quad, so a and b name the other two: 0 and 2 for the first
// half, 2 and 3 for the second. The coordinates must be the packet's own, before widescreen moves
// and draw offset. Spans of 1023 by 511 still pass; x from -1 to 1023 spans 1024 and needs
// confirmation.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b) {
    const int dx = std::max({xs[a], xs[1], xs[b]}) - std::min({xs[a], xs[1], xs[b]});
    const int dy = std::max({ys[a], ys[1], ys[b]}) - std::min({ys[a], ys[1], ys[b]});
    if (dx <= 1023 && dy <= 511) return 0;
    const int ix[3] = {a, 1, b};
    return oversize_confirmed(ix) ? 0 : 1;
}

// The colour must arrive with its top byte clear, because blue is taken by a plain shift and an
// opcode left there would run into it. The blend mode comes from the GPU state, so a command that
// carries its own texture page has to store it first.
void setup_textured_draw(uint32_t colour24, int semi, int raw) {
    GpuState& gpu = gpu_state();
    gr_set_color_modulation(colour24 & 255, (colour24 >> 8) & 255, colour24 >> 16, raw);
    gr_set_semi_transparency(semi, gpu.semi_transparency);
}

// The arguments are word indexes into the command buffer, not vertex numbers, and must follow the
// vertex order of the draw call, as the weights are handed over in that order.
void prepare_texture_triangle(int i0, int i1, int i2) {
    GpuState& gpu = gpu_state();
    // Switched off first, so that each early return below leaves this triangle without the weights
    // of an earlier one.
    gr_set_perspective_triangle(0, 0, 0, 0);
    // Each attempt also ends in exactly one of the other four counters, so those four add up to
    // this one.
    s_texcorr[0]++;
    if (!gpu.texture_correction_enabled) {
        s_texcorr[2]++;
        return;
    }
    if (gpu.gp0_cmd_source_addr == kUnknown) {
        s_texcorr[3]++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float inv[3];
    for (int k = 0; k < 3; k++) {
        const uint32_t word = gpu.gp0_cmd_buf[idx[k]];
        const uint32_t key = psx_gpu_packet_key(gpu.gp0_cmd_source_addr + 4u * idx[k]);
        uint16_t depth = 0;
        // A zero depth cannot be inverted, and one vertex without depth drops the correction for
        // the whole triangle.
        if (!gte_precision_load_word(key, word, nullptr, nullptr, &depth) || depth == 0) {
            s_texcorr[4]++;
            return;
        }
        float w = static_cast<float>(depth);
        // 0xFFFF is the largest depth 16 bits can hold and may stand for a larger one, so the
        // unclamped depth replaces it where one is known.
        if (depth == 0xFFFF) {
            const float unclamped = pgxp_get_unclamped_depth(key, word);
            if (unclamped > 0.0f) w = unclamped;
        }
        inv[k] = 1.0f / w;
    }
    // Scales the weights so that the nearest vertex gets 1: depths 1000, 2000 and 4000 become 1,
    // 0.5 and 0.25.
    const float m = std::max({inv[0], inv[1], inv[2]});
    if (!(m > 0.0f)) {
        s_texcorr[4]++;
        return;
    }
    s_texcorr[1]++;
    gr_set_perspective_triangle(1, inv[0] / m, inv[1] / m, inv[2] / m);
}

namespace {

// One candidate per vertex: a single candidate anchors; a vertex with two follows the first anchor
// projected at the same site, else the candidate nearer in depth to the first anchor; without an
// anchor it stays unresolved (null).
void choose_fg_sources(const GteFgSource cand[3][2], const int count[3], const GteFgSource* chosen[3]) {
    // The anchors are gathered in a pass of their own, so that vertex 0 with two candidates can
    // still follow an anchor found at vertex 2.
    int anchors[3], nanchors = 0;
    for (int v = 0; v < 3; v++) {
        chosen[v] = nullptr;
        if (count[v] == 1) {
            chosen[v] = &cand[v][0];
            anchors[nanchors++] = v;
        }
    }
    if (!nanchors) return;
    for (int v = 0; v < 3; v++) {
        if (count[v] != 2) continue;
        for (int a = 0; a < nanchors && !chosen[v]; a++) {
            const uint32_t site = cand[anchors[a]][0].caller;
            if (cand[v][0].caller == site) chosen[v] = &cand[v][0];
            else if (cand[v][1].caller == site) chosen[v] = &cand[v][1];
        }
        if (chosen[v]) continue;
        const int64_t z = cand[anchors[0]][0].view_z;
        // Widened to 64 bits so the difference cannot overflow. With the anchor at 1000 and
        // candidates at 900 and 1300 the first wins, as it also does on a tie.
        const int64_t d0 = std::abs(int64_t(cand[v][0].view_z) - z), d1 = std::abs(int64_t(cand[v][1].view_z) - z);
        chosen[v] = d1 < d0 ? &cand[v][1] : &cand[v][0];
    }
}

void note_fg_sources(const GpuState& gpu, const int idx[3], const int* xs, const int* ys) {
    const int on = gl_renderer_frame_generation();
    // Source recording follows the renderer's frame generation, and the setter is called only when
    // the two differ.
    if (on != gte_fg_source_enabled()) gte_fg_source_set(on);
    if (!gte_fg_source_enabled()) return;
    GteFgSource cand[3][2] = {};
    int count[3];
    for (int v = 0; v < 3; v++) count[v] = gte_fg_source_lookup(gpu.gp0_cmd_buf[idx[v]], cand[v]);
    const GteFgSource* chosen[3];
    choose_fg_sources(cand, count, chosen);
    // A vertex without a chosen source goes out with id 0 and a zero position, but still with its
    // screen coordinates.
    int32_t ids[3] = {}, view[9] = {}, proj[3] = {}, sx[3], sy[3];
    for (int v = 0; v < 3; v++) {
        sx[v] = xs[v];
        sy[v] = ys[v];
        if (!chosen[v]) continue;
        ids[v] = int32_t(chosen[v]->hash);
        view[3 * v] = chosen[v]->view_x;
        view[3 * v + 1] = chosen[v]->view_y;
        view[3 * v + 2] = chosen[v]->view_z;
        proj[v] = chosen[v]->hs;
    }
    gl_renderer_fg_source(ids, view, proj, sx, sy);
}

}  // namespace

// Takes word indexes for the packet's vertices and, in the same order, the coordinates about to be
// drawn. It must run before prepare_texture_triangle, because it switches the perspective weights
// off.
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys) {
    GpuState& gpu = gpu_state();
    if (gr_backend() == 1) {
        const int order[3] = {i0, i1, i2};
        int vx[3], vy[3];
        // The span is measured again from the packet words, since xs and ys already contain the
        // widescreen moves and the draw offset.
        for (int v = 0; v < 3; v++) parse_vertex(gpu.gp0_cmd_buf[order[v]], &vx[v], &vy[v]);
        const int span_x = *std::max_element(vx, vx + 3) - *std::min_element(vx, vx + 3);
        const int span_y = *std::max_element(vy, vy + 3) - *std::min_element(vy, vy + 3);
        const bool oversize = span_x > 1023 || span_y > 511;
        gl_renderer_note_wide_triangle_recovery(gpu.native_wide_projection_correction && ws_mode == 2 &&
                                                        !g_gpu_ws.gpu_ws_present_native_43() && oversize
                                                    ? 1
                                                    : 0);
        note_fg_sources(gpu, order, xs, ys);
    }
    const int wanted = gl_renderer_pgxp_render_wanted();
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (wanted) gr_set_depth_triangle(0, 0, 0, 0);
    const int correction = gte_geometry_correction_enabled();
    if (!correction && !gpu.native_wide_projection_correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    const bool src_known = gpu.gp0_cmd_source_addr != kUnknown;
    int32_t fx[3], fy[3];
    float depth[3];
    bool precise = false;
    int hits = 0;
    for (int i = 0; i < 3; i++) {
        const uint32_t word = gpu.gp0_cmd_buf[idx[i]];
        int px, py;
        parse_vertex(word, &px, &py);
        // An unknown address is passed on unchanged rather than with an offset added, which would
        // make it look like a real one.
        const uint32_t address = src_known ? gpu.gp0_cmd_source_addr + 4u * idx[i] : kUnknown;
        // The fallback is the packet's whole-pixel position in 16.16, which stays in place when no
        // better one is found.
        int32_t x16 = px * 65536, y16 = py * 65536;
        depth[i] = 0.0f;
        if (correction) {
            uint16_t d16 = 0;
            if (pgxp_get_precise_vertex(address, word, px, py, &x16, &y16, &d16)) {
                hits++;
                precise = true;
            }
            depth[i] = static_cast<float>(d16);
            if (d16 == 0xFFFF) {
                const float unclamped = pgxp_get_unclamped_depth(address, word);
                if (unclamped > 0.0f) depth[i] = unclamped;
            }
        }
        // Only an x at the end of the range is looked up here. The stored x must lie strictly
        // beyond it, as 1400 does for 1023, and it replaces x alone; y keeps its value from above.
        if (gpu.native_wide_projection_correction && ws_mode == 2 && !scene_native() &&
            !g_gpu_ws.gpu_ws_present_native_43() && g_gpu_ws.ws_nw_configured_offset() > 0 &&
            (px == -1024 || px == 1023) && src_known) {
            int32_t qx = 0, qy = 0;
            uint16_t qz = 0;
            if (gte_precision_load_word(address, word, &qx, &qy, &qz) && qz != 0 && (qy >> 16) == py &&
                qx >= -0x0FFFFFFF && qx <= 0x0FFFFFFE &&
                ((px == -1024 && (qx >> 16) < -1024) || (px == 1023 && (qx >> 16) > 1023))) {
                x16 = qx;
                gpu.native_wide_projection_vertices++;
                precise = true;
            }
        }
        // Carries the moves made since decoding over to the precise position: packet x 100 drawn
        // at 420 with a precise 100.25 becomes 420.25.
        fx[i] = (xs[i] - px) * 65536 + x16;
        fy[i] = (ys[i] - py) * 65536 + y16;
    }
    if (correction) pgxp_note_triangle(hits);
    // Depth is used only when all three vertices have it. The positions are then handed over even
    // if none was refined, so that depth and position arrive together.
    if (wanted && depth[0] != 0.0f && depth[1] != 0.0f && depth[2] != 0.0f) {
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
        gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
    } else if (precise) {
        gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Precision tracking is shared by several features and must stay on while one of them needs it, so
// it is worked out again from all their settings instead of being switched by one alone.
void gpu_pgxp_rederive_enable() {
    GpuState& gpu = gpu_state();
    if (gpu.texture_correction_enabled) {
        pgxp_set_enabled(1);
        return;
    }
    pgxp_set_enabled(
        ws_precise_nclip_cfg || gpu.native_wide_projection_correction || gte_geometry_correction_enabled() ? 1 : 0);
}

void gpu_texture_correction_set(int flag) {
    GpuState& gpu = gpu_state();
    gpu.texture_correction_enabled = flag != 0;
    gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled() { return gpu_state().texture_correction_enabled; }

uint32_t gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

// A null pointer skips that counter. The order of the array must match the slots of s_texcorr.
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth) {
    uint64_t* out[5] = {attempts, armed, off, no_source, no_depth};
    for (int i = 0; i < 5; i++)
        if (out[i]) *out[i] = s_texcorr[i];
}
