// Backdrop classification of the executing command, the coverage of a frame's leading textured
// rectangles over the wide surface (the 4:3 fallback's backdrop repeat signal), background-tag
// queries, the stretch debug modes and the scene transfer after a render-pass checkpoint.
#include <algorithm>
#include <cstring>

#include "psx/gpu.h"
#include "psx/memory.h"
#include "psx/widescreen_tags.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

// Decides for the executing GP0 command whether it belongs to the backdrop, and separately
// measures how well a frame's leading textured rectangles fill the wide surface. The coverage side
// collects rectangles into a grid until the first polygon or line, evaluates that grid once, and
// raises a signal when margin gaps repeat within a few frames. Both sides read the current command
// from the GPU state, so they must run while it is still the executing one. The checkpoint
// functions save and restore the coverage state around a render pass, and the debug counters are
// published by a snapshot call.
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
// Lowest and highest source address seen in the current frame, restarted by the first command with
// a source that reaches the range update.
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
uint32_t g_bdg_applied = 0, g_bdg_prims = 0;
int32_t g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;

namespace {
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

// A grid of C columns, each 8 pixels wide from X0, by N bands of B lines. armed means the leading
// run is still open. The eval_ fields and the gap history outlive the frame's grid, which is
// cleared when a new frame starts.
struct WsBackdropCoverage {
    uint32_t frame, active, armed;
    int32_t W, H, O, X0, C, B, N;
    int32_t min_x, max_x;
    uint32_t rects;
    // Bit k of mask[c] is set when band k of column c is covered.
    uint32_t mask[1024];
    uint32_t eval_frame, eval_rects;
    int32_t eval_min_x, eval_max_x, eval_offset;
    uint32_t core_covered, margin_gap, core_pct, left_pct, right_pct, gap_seen, sticky, last_gap_frame, sticky_frame;
    uint64_t evaluations, gap_events;
};
WsBackdropCoverage ws_bdx;
WsBackdropCoverage s_bdx_saved;

// Running counts; psx_ws_dbg_gate_frame_snapshot copies them to the public ones and clears them.
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;
uint32_t bdg_src_frame = kNoSource;

// Rounds up by negating a floor division: ceil_div(5, 8) = -floor(-5 / 8) = 1.
int ceil_div(int a, int b) { return -ws_floor_div(-a, b); }

bool textured_command(uint8_t op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }

int debug_mode_answer(uint8_t op, bool has_source) {
    const GpuState& gpu = gpu_state();
    const bool tex = textured_command(op);
    const bool tagged = has_source && psx_ws_prim_is_tagged();
    bool hit = false;
    switch (g_dbg_mode) {
        case 1: {
            const uint32_t p = gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
            // Both ends are included, but equal bounds match nothing because lo must be below hi.
            hit = has_source && g_dbg_lo < g_dbg_hi && p >= g_dbg_lo && p <= g_dbg_hi;
            break;
        }
        case 2: hit = tex && (gpu.gp0_cmd_buf[2] >> 16) == g_dbg_clut; break;
        // This mode reuses g_dbg_clut as its comparison value, low nine bits only.
        case 3: hit = tex && ((gpu.gp0_cmd_buf[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu); break;
        case 4: hit = tagged; break;
        case 5: hit = tex && !tagged; break;
        case 6: hit = tex; break;
        case 7: hit = true; break;
        case 8: hit = !tex; break;
        default: break;
    }
    if (!hit) return 0;
    s_dbg_match_n++;
    if (tagged) s_dbg_match_tagged++;
    return 1;
}

bool background_tag_hit(uint32_t frame) {
    const GpuState& gpu = gpu_state();
    const uint32_t src = gpu.gp0_cmd_source_addr;
    // Only word-aligned sources in the first 2 MB with a packet of 1 to 12 words can have an
    // entry.
    if (gpu.gp0_words_needed < 1 || gpu.gp0_words_needed > 12 || (src & 3) || (src & 0x1FFFFFFFu) >= 0x200000u)
        return false;
    const uint32_t key = src & 0x1FFFFFFFu;
    const uint32_t home = (key >> 2) % 4096;
    // Probes at most eight slots with wraparound: key 0x5000 starts at 5120 % 4096 = 1024 and ends
    // at 1031. An unused slot is skipped and does not end the search.
    for (uint32_t i = 0; i < 8; i++) {
        const WsContentTag& t = ws_background_tags[(home + i) % 4096];
        if (!t.used || t.key != key) continue;
        // A key match alone is not enough, since the memory may hold another packet by now: the
        // entry must be live, and its word count and hash must equal the executing command's. The
        // first key match settles the answer either way.
        if (!ws_live(frame, t.stamp)) {
            ws_background_tag_stats.stale++;
        } else if (static_cast<int32_t>(t.word_count) == gpu.gp0_words_needed &&
                   t.content_hash == ws_executing_hash()) {
            ws_background_tag_stats.hits++;
            ws_background_tag_stats.last_hit_frame = frame;
            return true;
        } else {
            ws_background_tag_stats.guard_mismatches++;
        }
        return false;
    }
    return false;
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon under
// ws_nw_textured_edges. The order matters: a background tag wins even over the debug mode, and the
// debug mode over all later rules.
int classify_backdrop() {
    const GpuState& gpu = gpu_state();
    const uint32_t frame = ws_frame();
    const bool has_source = gpu.gp0_cmd_source_addr != kNoSource;
    const uint8_t op = static_cast<uint8_t>(gpu.gp0_cmd_buf[0] >> 24);
    if (ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
        frame - ws_background_tag_frame <= 2 && has_source && background_tag_hit(frame))
        return 1;
    if (has_source) {
        const uint32_t a = gpu.gp0_cmd_source_addr;
        if (bdg_src_frame != frame) {
            bdg_src_frame = frame;
            g_bdg_src_lo = g_bdg_src_hi = a;
        } else {
            if (a < g_bdg_src_lo) g_bdg_src_lo = a;
            if (a > g_bdg_src_hi) g_bdg_src_hi = a;
        }
    }
    if (g_dbg_mode != 0) return debug_mode_answer(op, has_source);
    int side = 0, world = 0;
    if (ws_primitive_role(&side, &world) && world) return 0;
    if (ws_nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
    // The first command to get this far in a new frame reopens the backdrop phase.
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
        if (ws_nw_phase_backdrop) return 1;
    }
    if (ws_nw_phase_backdrop) return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over) return 0;
    if (ws_mode == 0 || !has_source) return 0;
    return psx_ws_prim_is_tagged();
}
}  // namespace

// Not a pure query: a call can advance the phase frame, the source range, the tag statistics and
// the debug counts.
int psx_ws_prim_in_backdrop() {
    const int kind = classify_backdrop();
    // A quad the front end already widened by the two margins is not widened a second time by the
    // renderer that draws it: every renderer then shows the backdrop's edge texels at the wide edges.
    return kind != 0 && ws_nw_backdrop_widened_now() ? 0 : kind;
}

void ws_bdx_evaluate() {
    WsBackdropCoverage& b = ws_bdx;
    if (!b.active || b.rects == 0 || b.O <= 0 || b.W <= 0 || b.H <= 0) return;
    // A column counts as on screen when its pixel 4 is. With W = 320 and O = 53, X0 is -53 and C
    // is 54, so start = 56 / 8 = 7 and end = 376 / 8 = 47: 40 core columns and 7 on each side.
    const int start = std::max(0, ws_floor_div(3 - b.X0, 8));
    const int end = std::min(b.C, ws_floor_div(b.W + 3 - b.X0, 8));
    // Shifting a 32-bit value by 32 is undefined, so 32 bands take the full mask.
    const uint32_t band_mask = b.N >= 32 ? 0xFFFFFFFFu : ((1u << b.N) - 1);
    b.evaluations++;
    b.eval_frame = b.frame;
    b.eval_rects = b.rects;
    b.eval_min_x = b.min_x;
    b.eval_max_x = b.max_x;
    b.eval_offset = b.O;
    if (start >= end || (end - start) * b.N == 0) {
        b.core_covered = b.margin_gap = b.core_pct = b.left_pct = b.right_pct = 0;
        return;
    }
    uint32_t covered = 0;
    const uint32_t cells = static_cast<uint32_t>((end - start) * b.N);
    int band_count[32] = {};
    for (int c = start; c < end; c++) {
        const uint32_t m = b.mask[c] & band_mask;
        covered += static_cast<uint32_t>(__builtin_popcount(m));
        for (int k = 0; k < b.N && k < 32; k++)
            if (m & (1u << k)) band_count[k]++;
    }
    b.core_pct = covered * 100 / cells;
    // Below 90 percent of the core, the rectangles do not count as a backdrop and the gap history
    // stays untouched. For 40 columns by 30 bands the limit is 1080 of 1200 cells.
    if (covered * 100 < cells * 90) {
        b.core_covered = b.margin_gap = b.left_pct = b.right_pct = 0;
        return;
    }
    b.core_covered = 1;
    b.margin_gap = 0;
    uint32_t full = 0;
    int n = 0;
    // Only bands at least 90 percent covered in the core are expected in the margins, so a band
    // the backdrop leaves empty on screen makes no gap.
    for (int k = 0; k < b.N && k < 32; k++)
        if (band_count[k] * 100 >= (end - start) * 90) {
            full |= 1u << k;
            n++;
        }
    auto margin = [&](int c0, int c1, bool* missing) {
        uint32_t m_cells = 0, m_cov = 0;
        for (int c = c0; c < c1; c++) {
            m_cells += static_cast<uint32_t>(n);
            // The percentage rounds down, but missing compares exact counts, so one bare cell is
            // enough. An empty margin reports 100 and nothing missing.
            m_cov += static_cast<uint32_t>(__builtin_popcount(b.mask[c] & full));
        }
        *missing = m_cov < m_cells;
        return m_cells == 0 ? 100u : m_cov * 100 / m_cells;
    };
    bool left_missing = false, right_missing = false;
    b.left_pct = margin(0, std::min(start, b.C), &left_missing);
    b.right_pct = margin(end, b.C, &right_missing);
    // Catches gaps the column samples miss: with O = 53 a rectangle starting at -50 covers column
    // 0's sample at -49 yet leaves three pixels bare.
    const bool left_gap = -b.O < std::min(b.X0, b.min_x);
    const bool right_gap = std::max(b.X0 + 8 * b.C, b.max_x) < b.W + b.O;
    if (left_missing || right_missing || left_gap || right_gap) {
        b.gap_events++;
        b.margin_gap = 1;
        // One gap only leaves its frame number. A second within six frames sets sticky: gaps at
        // 100 and 105 do, gaps at 100 and 107 do not.
        if (b.gap_seen && b.frame - b.last_gap_frame <= 6) {
            b.sticky = 1;
            b.sticky_frame = b.frame;
        }
        b.gap_seen = 1;
        b.last_gap_frame = b.frame;
    }
}

void ws_bdx_note_command(uint8_t op) {
    if (ws_mode != 2 || ws_nw_configured_offset() <= 0 || op < 0x20 || op > 0x7F) return;
    WsBackdropCoverage& b = ws_bdx;
    const uint32_t frame = ws_frame();
    if (!b.active || b.frame != frame) {
        // A frame number that went backwards makes the old history meaningless, so all of it is
        // dropped. Otherwise a run still armed never met a polygon or line and is evaluated before
        // its grid is cleared.
        if (b.active && static_cast<int32_t>(frame - b.frame) < 0)
            b = WsBackdropCoverage{};
        else if (b.armed)
            ws_bdx_evaluate();
        b.frame = frame;
        b.active = b.armed = 1;
        b.W = ws_disp_w();
        b.H = ws_display_height();
        b.O = ws_nw_configured_offset();
        const int T = b.W + 2 * b.O;
        // The mask holds 1024 columns of 8 pixels; a surface wider than 8192 gets a grid centred
        // on the display instead.
        if (T <= 8192) {
            b.X0 = -b.O;
            b.C = T + 7 < 0 ? 0 : (T + 7) / 8;
        } else {
            b.X0 = (b.W - 8192) / 2;
            b.C = 1024;
        }
        if (b.H <= 0) {
            b.B = 1;
            b.N = 0;
        } else {
            // Rounding the band height up keeps N within 32: H = 240 gives B = 8 and N = 30, H =
            // 480 gives B = 15 and N = 32.
            b.B = (b.H + 31) >> 5;
            b.N = (b.H + b.B - 1) / b.B;
        }
        b.rects = 0;
        // Inverted extremes, so the first rectangle replaces both.
        b.min_x = 0x7FFFFFFF;
        b.max_x = static_cast<int32_t>(0x80000000u);
        std::memset(b.mask, 0, sizeof(b.mask));
    }
    if (op < 0x60) {
        if (b.armed) {
            // Disarming here means later rectangles of the frame, such as a HUD, are not counted.
            b.armed = 0;
            ws_bdx_evaluate();
        }
        return;
    }
    if (!(op & 4) || !b.armed) return;
    const GpuState& gpu = gpu_state();
    if ((gpu.gp0_cmd_source_addr != kNoSource && psx_ws_prim_is_tagged()) || psx_ws_prim_in_backdrop() ||
        g_gpu_ws.ws_bg2d_host_packet())
        return;
    int x, y, w, h;
    parse_vertex(gpu.gp0_cmd_buf[1], &x, &y);
    const int size = (op >> 3) & 3;
    if (size == 0) {
        w = static_cast<int>(gpu.gp0_cmd_buf[3] & 0x3FF);
        h = static_cast<int>((gpu.gp0_cmd_buf[3] >> 16) & 0x1FF);
    } else {
        w = h = size == 1 ? 1 : (size == 2 ? 8 : 16);
    }
    const int r = x + w, bt = y + h;
    if (!(x < r && y < bt)) return;
    b.rects++;
    b.min_x = std::min(b.min_x, x);
    b.max_x = std::max(b.max_x, r);
    const int c0 = std::max(0, ws_floor_div(x - b.X0 + 3, 8)), c1 = std::min(b.C, ws_floor_div(r - b.X0 + 3, 8));
    const int b0 = std::max(0, ceil_div(y - b.B / 2, b.B)), b1 = std::min(b.N, ceil_div(bt - b.B / 2, b.B));
    if (c0 >= c1 || b0 >= b1) return;
    uint32_t bits = 0;
    for (int k = b0; k < b1 && k < 32; k++) bits |= 1u << k;
    for (int c = c0; c < c1; c++) b.mask[c] |= bits;
}

int ws_bdx_repeat_signal() {
    const WsBackdropCoverage& b = ws_bdx;
    // sticky is not cleared when gaps stop, so the latest gap must itself have been a repeat and
    // be at most six frames old.
    return b.sticky && b.sticky_frame == b.last_gap_frame && ws_frame() - b.last_gap_frame <= 6 ? 1 : 0;
}

void ws_bdx_reset() { ws_bdx = WsBackdropCoverage{}; }

void ws_bdx_debug(WsDebugBackdrop* out) {
    const WsBackdropCoverage& b = ws_bdx;
    out->veto = ws_bdx_repeat_signal();
    out->eval_frame = static_cast<int32_t>(b.eval_frame);
    out->rects = static_cast<int32_t>(b.eval_rects);
    out->last_short = static_cast<int32_t>(b.last_gap_frame);
    out->full = static_cast<int32_t>(b.core_covered);
    out->short_count = static_cast<int32_t>(b.margin_gap);
    out->x[0] = b.eval_min_x;
    out->x[1] = b.eval_max_x;
    out->reveal = b.eval_offset;
    out->canon_pct = static_cast<int32_t>(b.core_pct);
    out->left_pct = static_cast<int32_t>(b.left_pct);
    out->right_pct = static_cast<int32_t>(b.right_pct);
    out->evaluations = b.evaluations;
    out->short_frames = b.gap_events;
}

int gpu_ws_background_requires_full_composite() {
    return ws_mode == 2 && ws_aspect_wider_than_43() &&
                   (ws_background_tags_used || ws_nw_phase_backdrop || ws_nw_flat_backdrop)
               ? 1
               : 0;
}

int gpu_ws_background_stretch_active() {
    return ws_background_tags_used && ws_mode == 2 && !ws_scene_vetoed() && !gpu_ws_present_native_43() &&
                   ws_frame() - ws_background_tag_frame <= 2
               ? 1
               : 0;
}

void psx_ws_dbg_gate_frame_snapshot() {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

void ws_backdrop_checkpoint(int restore) {
    if (restore)
        ws_bdx = s_bdx_saved;
    else
        s_bdx_saved = ws_bdx;
}

// The restoring half for scene and backdrop, which ws_pass_checkpoint saves but does not restore.
void gpu_pass_scene_transfer() {
    ws_scene_checkpoint(1);
    ws_backdrop_checkpoint(1);
}

uint32_t ws_bg2d_host_packet() {
    const uint32_t src = gpu_state().gp0_cmd_source_addr;
    if (g_bg2d_host_size == 0 || src == kNoSource) return 0;
    const uint32_t a = src & 0x1FFFFFFFu, base = g_bg2d_host_base & 0x1FFFFFFFu;
    // Packets are 32 bytes and the source points 4 bytes into one. The size test comes before the
    // subtraction, which would wrap for a smaller arena. With 64 bytes, offsets 4 and 36 pass and
    // 68 fails.
    if (a < base + 4 || ((a - base - 4) & 31) || g_bg2d_host_size < 32 || a - base - 4 > g_bg2d_host_size - 32)
        return 0;
    // The packet's last word must equal the constant or one more, ignoring the top bit.
    const uint32_t marker = (psx_read_word(src + 24) - 0x3C1E5A29u) & 0x7FFFFFFFu;
    return marker <= 1 ? src - 4 : 0;
}

void ws_pass_checkpoint(int restore) {
    ws_tags_checkpoint(restore);
    ws_effect_tags_checkpoint(restore);
    ws_ui_prepass_checkpoint(restore);
    if (!restore) {
        ws_scene_checkpoint(0);
        ws_backdrop_checkpoint(0);
    }
}
