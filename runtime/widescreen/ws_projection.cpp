// The widescreen projection state: mode, aspect, squeeze ratio, native-wide widths, the per-frame
// 4:3 decision and the scene evidence behind it, the settings start-up pushes, and the renderer's
// wide-surface synchronisation.
#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/switches.h"
#include "runtime/gpu/gpu_internal.h"
#include "psx/widescreen_tags.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

// Decides for each frame whether the picture is shown wide or as 4:3, and turns the aspect setting
// into widths and margins. Evidence arrives as frame stamps, among them those
// psx_ws_note_gte_project writes from vertex counts; ws_game_mode and the scene latch compare the
// stamps with the current frame, and gpu_ws_present_native_43 combines them with predicates, gates
// and movie detection. The size queries and ws_nw_sync_target follow that decision, the latter
// passing it to the renderer. Start-up configures all this through the setters, while
// ws_scene_reset and ws_scene_checkpoint clear, save or restore the evidence.
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_full_2d = 0, ws_gte_game_mode_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
int32_t ws_gameplay_state_value_count = 0;
uint32_t ws_gameplay_state_values[16];
uint32_t ws_local_viewport_state_addr = 0;
int32_t ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[16];
int32_t ws_local_viewport_native = 0;
int32_t ws_auto_ui_squash = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_dense = 0;
uint16_t ws_ui_prepass_rank = 0xFFFF;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
int32_t ws_margin_override = -1, ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
int32_t ws_local_view_only = 0, ws_local_view_scope = 0;
int32_t ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;
int (*s_ws_world_scene_predicate)() = nullptr;
int (*s_ws_retained_scene_predicate)() = nullptr;

// Wraps below zero on purpose: at frame 0 the unsigned age of such a stamp is 1000, beyond the
// longest window used here, 45 frames.
constexpr uint32_t kLongAgo = static_cast<uint32_t>(-1000);
uint32_t ws_last_tag_stamp = kLongAgo;
uint32_t ws_gte_frame = static_cast<uint32_t>(-1), ws_gte_count = 0, ws_gte_prev_verts = 0,
         ws_last_gte_stamp = kLongAgo;
uint32_t ws_world_scale[2] = {kLongAgo, kLongAgo};
uint32_t ws_last_world3d_stamp = kLongAgo, ws_sust_world3d_stamp = kLongAgo;

namespace {

struct SceneLatch {
    uint32_t stamp, hold_stamp, armed, on;
};
SceneLatch ws_scene_latch = {};

// The decision kept across frames while a retained-scene predicate is set. result is 1 for 4:3 and
// counts only when valid is set; key is the display position at which the hold was armed.
struct SceneHold {
    uint32_t valid, result, armed, key;
};
SceneHold s_ws_scene_hold = {0, 1, 0, 0};

uint32_t s_ws_fmv_frame_cache = static_cast<uint32_t>(-1);
int32_t s_ws_fmv_cached = 0;

int flag(int v) { return v != 0 ? 1 : 0; }

// The unsigned difference also rejects stamps ahead of the frame. With k = 2, frame 100 accepts
// stamp 98, while stamp 101 gives a huge age and fails.
bool within(uint32_t frame, uint32_t stamp, uint32_t k) { return frame - stamp <= k; }

// Every frame counts as a wide 2D frame when the switch is given; it is read once, at start-up.
int force_2d() { return psx_switches().gpu.ws_force_2d ? 1 : 0; }

int gate_configured(uint32_t addr, int count) { return addr != 0 && count != 0; }

int movie_playing() {
    const uint32_t f = ws_frame();
    // Evaluated once per frame, so the callers within one frame get the same answer even if the
    // display depth changes in between.
    if (s_ws_fmv_frame_cache != f) {
        s_ws_fmv_frame_cache = f;
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        s_ws_fmv_cached = d.depth24 ? 1 : (mdec_recently_active(30) ? 1 : 0);
    }
    return s_ws_fmv_cached;
}

int backdrop_repeat_signal() { return ws_bdx_repeat_signal(); }

// Remembers that a wide scene was recognised so that short gaps in the evidence do not make the
// picture flip. Strong evidence turns the latch on; recent 3D can prolong it but not start it.
int latch_holds() {
    const uint32_t f = ws_frame();
    SceneLatch& l = ws_scene_latch;
    if (backdrop_repeat_signal()) {
        // With a repeated backdrop, both stamps must be recent and no hold time applies, so the
        // latch drops in the first frame that fails.
        if (f - ws_sust_ovh_stamp > 6 || f - ws_world_scale[1] > 2) {
            l.on = 0;
            return 0;
        }
        l.armed = 1;
        l.stamp = f;
        l.on = 1;
        l.hold_stamp = f;
        return 1;
    }
    // A frame number that has gone backwards makes the remembered hold meaningless, so the latch
    // is dropped.
    if (l.armed && static_cast<int32_t>(f - l.stamp) < 0) l.on = 0;
    l.armed = 1;
    l.stamp = f;
    if (within(f, ws_sust_ovh_stamp, 6)) {
        l.on = 1;
        l.hold_stamp = f;
        return 1;
    }
    if (within(f, ws_last_world3d_stamp, 2)) {
        if (!l.on) return 0;
        l.hold_stamp = f;
        return 1;
    }
    // Without fresh evidence the latch lasts six more frames. If it is asked each frame and the
    // stamp stays at 100, the first window runs to frame 106 and the hold to frame 112; frame 113
    // turns it off.
    if (l.on && within(f, l.hold_stamp, 6)) return 1;
    if (l.on) l.on = 0;
    return 0;
}

int world_scene() { return ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate(); }

// The latch is asked last because asking changes it; while a predicate or a setting already gives
// the answer, the latch is left as it is.
int wide_scene_evidence() {
    if (world_scene()) return 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && gpu_last_frame_vertical_split_screen()) return 1;
    if (force_2d() || ws_full_2d || ws_gte_game_mode_cfg) return 1;
    return latch_holds();
}

// Packs the display origin into one number, leaving ten bits for x: an origin of x 0, y 240 gives
// 245760. Two buffers at different places therefore have different keys.
uint32_t display_key() {
    const GpuState& gpu = gpu_state();
    return static_cast<uint32_t>(gpu.display_area_y) << 10 | static_cast<uint32_t>(gpu.display_area_x);
}

void push_evidence_back(uint32_t f) {
    ws_world_scale[0] = ws_world_scale[1] = f - 1000;
    ws_sust_ovh_stamp = ws_last_ovh_stamp = f - 1000;
    ws_sust_world3d_stamp = ws_last_world3d_stamp = f - 1000;
}

// The predicate answers 1 to hold the current decision and arm it for this display position, 2 to
// hold only while the position still matches, and any other value to let go. While held, the
// stored result is returned, not the fresh one.
int retained_decision() {
    const uint32_t f = ws_frame();
    const int r = s_ws_retained_scene_predicate();
    const uint32_t k = display_key();
    SceneHold& h = s_ws_scene_hold;
    // Leaving a held 4:3 scene discards the old evidence, so the next scene must earn wide output
    // with stamps of its own.
    if (h.valid && h.result == 1 && h.armed && ((r != 1 && r != 2) || (r == 2 && k != h.key))) {
        ws_scene_latch.on = 0;
        ws_ovh_count = 0;
        push_evidence_back(f);
    }
    int c;
    if (!ws_game_mode()) {
        ws_scene_latch.on = 0;
        c = 1;
    } else {
        // Computed even when the held result will be returned, because the call also keeps the
        // scene latch up to date.
        c = wide_scene_evidence() ? 0 : 1;
    }
    // A movie overrides the hold and disarms it, so an answer of 2 afterwards cannot continue the
    // earlier scene.
    if (movie_playing()) {
        h.valid = 1;
        h.result = 1;
        h.armed = 0;
        return 1;
    }
    if (r == 1 || (r == 2 && h.armed && h.key == k)) {
        if (r == 1) {
            h.key = k;
            h.armed = 1;
        }
        if (h.valid) return static_cast<int>(h.result);
        h.valid = 1;
        h.result = static_cast<uint32_t>(c);
        return c;
    }
    h.armed = 0;
    h.valid = 1;
    h.result = static_cast<uint32_t>(c);
    return c;
}

void world3d_update(uint32_t f) {
    if (ws_last_world3d_stamp == f) return;
    // The sustained stamp needs two frames in a row. Later calls in the same frame return above,
    // otherwise they would break this comparison.
    if (f == ws_last_world3d_stamp + 1) ws_sust_world3d_stamp = f;
    ws_last_world3d_stamp = f;
}

void copy_gate(uint32_t* dst, int32_t* count, const uint32_t* values, int n) {
    if (n < 0) n = 0;
    if (n > 16) n = 16;
    *count = n;
    // A null list still yields n entries, all zero. The count is clamped to 0 to 16, the size of
    // the gate arrays.
    for (int i = 0; i < n; i++) dst[i] = values ? values[i] : 0;
}

}  // namespace

uint32_t ws_frame() { return static_cast<uint32_t>(debug_frame_count()); }

int ws_scene_vetoed() { return s_ws_native_scene_predicate && s_ws_native_scene_predicate() ? 1 : 0; }

// Compares by cross-multiplying, so no fraction is lost: 16:9 gives 48 against 36 and passes, 4:3
// gives 12 against 12 and does not.
int ws_aspect_wider_than_43() { return 3 * ws_cfg_num > 4 * ws_cfg_den ? 1 : 0; }

// A gate that is not configured lets everything through; a configured one needs an exact match of
// the whole guest word.
int ws_state_gate_passes(uint32_t addr, int count, const uint32_t* values) {
    if (addr == 0 || count == 0) return 1;
    const uint32_t word = psx_read_word(addr);
    for (int i = 0; i < count; i++)
        if (values[i] == word) return 1;
    return 0;
}

int ws_split_ages_recent() {
    const GpuState& gpu = gpu_state();
    return gpu.split_recent_left_age <= 8 && gpu.split_recent_right_age <= 8;
}

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    ws_mode = mode;
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    if (mode == 1) {
        // Reduces the squeeze ratio with Euclid's algorithm. For 16:9 the terms are 36 and 48 with
        // divisor 12, giving 3/4. The defaults above keep both terms positive, so the divisor
        // cannot be 0.
        int a = 4 * den, b = 3 * num;
        while (b != 0) {
            const int t = a % b;
            a = b;
            b = t;
        }
        const int g = a < 0 ? -a : a;
        ws_xnum = 4 * den / g;
        ws_xden = 3 * num / g;
    } else {
        ws_xnum = ws_xden = 1;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = flag(hud_sprt);
    // Comes last because it reads the mode, the aspect and the scene state to set up the wide
    // surface.
    ws_nw_sync_target();
}

int ws_disp_w() {
    int h = 0, e = 0;
    if (ws_local_layout(&h, &e)) return h;
    return static_cast<int>(gpu_display_width());
}

int gpu_ws_display_width() { return ws_disp_w(); }

// The margin on each side that the settings call for, whatever the current scene. At 16:9 and a
// width of 320 it is (3840 + 36) / 72 = 53. ws_nw_offset is the one that drops to 0 while the
// frame is shown as 4:3.
int ws_nw_configured_offset() {
    if (ws_mode != 2 || !ws_aspect_wider_than_43()) return 0;
    int h = 0, e = 0;
    if (ws_local_layout(&h, &e)) return e / 2;
    const int64_t num = ws_cfg_num, den = ws_cfg_den;
    return static_cast<int>(((3 * num - 4 * den) * ws_disp_w() + 4 * den) / (8 * den));
}

int gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

int ws_primitives_plain() {
    return ws_mode == 0 && ws_xnum == ws_xden && g_bg2d_host_size == 0 && !gpu_render_projective_enabled() ? 1 : 0;
}

int ws_native_wide_active() { return ws_mode == 2 && !ws_scene_vetoed() && !gpu_ws_present_native_43() ? 1 : 0; }

int ws_nw_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }

int ws_nw_extra() { return 2 * ws_nw_offset(); }

int ws_nw_present_width() {
    int h = 0, e = 0;
    // In a split the local half is shown at about the full wide size: h = 160 and e = 267 give
    // 427, made even as 426. That equals the 320 + 2 * 53 of an unsplit picture.
    if (ws_local_layout(&h, &e)) return (h + e) & ~1;
    return ws_native_wide_active() ? ws_disp_w() + 2 * ws_nw_configured_offset() : ws_disp_w();
}

// Whether the game is in play rather than in menus. The tests run from the most specific to the
// weakest, and the first that applies wins.
int ws_game_mode() {
    if (world_scene()) return 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_ages_recent() &&
        ws_state_gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                             ws_local_viewport_state_values))
        return 1;
    if (gate_configured(ws_gameplay_state_addr, ws_gameplay_state_value_count))
        return ws_state_gate_passes(ws_gameplay_state_addr, ws_gameplay_state_value_count, ws_gameplay_state_values);
    if (force_2d() || ws_full_2d) return 1;
    const uint32_t f = ws_frame();
    if (ws_gte_game_mode_cfg && within(f, ws_last_gte_stamp, 45)) return 1;
    return within(f, ws_last_tag_stamp, 2) ? 1 : 0;
}

// Returns 1 when this frame is to be shown as 4:3. A veto comes first, then the retained decision,
// then game mode and scene evidence; mode 0 has nothing to widen and returns 0.
int gpu_ws_present_native_43() {
    if (ws_mode == 0) return 0;
    if (ws_scene_vetoed()) return 1;
    if (ws_mode == 2 && s_ws_retained_scene_predicate) return retained_decision();
    if (!ws_game_mode()) {
        // Leaving play clears the latch, so a hold from the previous scene cannot widen the first
        // frames of the next.
        ws_scene_latch.on = 0;
        return 1;
    }
    // Evidence for a wide scene is still not enough while a movie plays, since movie_playing then
    // returns 1 and selects 4:3.
    if (wide_scene_evidence()) return movie_playing();
    return 1;
}

// Adds up the projected vertices of the current frame and stamps evidence as the total passes
// thresholds: 48 counts as a 3D world, 512 as one of large scale. Totals start again when the
// frame number changes.
void psx_ws_note_gte_project(unsigned count) {
    const uint32_t f = ws_frame();
    if (f != ws_gte_frame) {
        // The previous total is kept only for the frame directly before; after a gap it would
        // describe an older scene.
        ws_gte_prev_verts = (f == ws_gte_frame + 1) ? ws_gte_count : 0;
        ws_gte_frame = f;
        ws_gte_count = 0;
    }
    ws_gte_count += count;
    if (ws_gte_count >= 512) {
        if (ws_world_scale[0] != f) {
            // The second stamp needs two frames in a row above the threshold: reaching 512 in
            // frames 200 and 201 sets it to 201. It is compared before the first stamp is
            // overwritten.
            if (f == ws_world_scale[0] + 1) ws_world_scale[1] = f;
            ws_world_scale[0] = f;
        }
        if (ws_gte_game_mode_cfg) ws_last_gte_stamp = f;
        world3d_update(f);
        return;
    }
    if (ws_gte_game_mode_cfg) {
        // One or two vertices are not taken as a sign of play when this setting is on.
        if (ws_gte_count <= 2) return;
        ws_last_gte_stamp = f;
    }
    if (ws_gte_count >= 48) world3d_update(f);
}

// Matches the renderer's wide surface to the current decision and drawing area. It must run again
// after a change to either, or drawing would go to a surface with the old width or target.
void ws_nw_sync_target() {
    if (ws_mode != 2 || ws_scene_vetoed() || gpu_ws_present_native_43()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    const int offset = ws_nw_configured_offset();
    int x = 0, half = 0, wide = 0, extra = 0;
    const int width = ws_local_viewport_layout(&x, &half, &wide, &extra) ? (wide & ~1) : ws_disp_w() + 2 * offset;
    // The size is set before a target is chosen. In a split the width comes from the layout, made
    // even; otherwise it is the display width plus both margins.
    gr_wide_configure(width, offset);
    int target = 0;
    if (ws_local_viewport_draw_target(&target)) {
        gr_wide_set_target(target);
        return;
    }
    // With local viewports configured, drawing outside the local half gets no wide target, so the
    // other player's half does not reach the surface.
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    if (!gpu_ws_present_native_43() && ws_display_viewport_draw_target(&target)) {
        gr_wide_set_target(target);
        return;
    }
    const GpuState& gpu = gpu_state();
    // Last resort: the drawing area starts at a known frame buffer that is not on display, such as
    // the hidden one of a pair.
    for (int i = 0; i < gpu.ws_fb_n && i < 4; i++)
        if (gpu.ws_fb_base[i] == gpu.draw_area_left) {
            gr_wide_set_target(gpu.draw_area_left);
            return;
        }
    gr_wide_disable_target();
}

// Forgets the scene evidence by moving the stamps 1000 frames back, outside all the windows, and
// clears the tags that belonged to the old scene.
void ws_scene_reset(int state_load) {
    const uint32_t f = ws_frame();
    ws_scene_latch = {};
    ws_world_scale[0] = ws_world_scale[1] = f - 1000;
    ws_last_gte_stamp = ws_last_3d_stamp = ws_last_tag_stamp = f - 1000;
    ws_last_world3d_stamp = ws_sust_world3d_stamp = f - 1000;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = f - 1000;
    ws_ovh_frame = ws_gte_frame = static_cast<uint32_t>(-1);
    ws_ovh_count = ws_ovh_prev = ws_gte_count = ws_gte_prev_verts = 0;
    // The retained hold survives an ordinary reset, since the predicate may still want its
    // decision; after a state load it would refer to another point in the game.
    if (state_load) s_ws_scene_hold = {0, 1, 0, 0};
    ws_hud_anchor_tags_clear();
    ws_effect_tags_clear();
    ws_bdx_reset();
}

namespace {
struct SceneSaved {
    uint32_t gte_frame, gte_count, gte_prev_verts, last_gte_stamp, last_world3d, sust_world3d;
    uint32_t ovh_frame, ovh_count, ovh_prev, last_ovh, sust_ovh, world_scale[2], fmv_frame;
    SceneLatch latch;
    SceneHold hold;
    int32_t fmv_cached;
    uint32_t bg_phase_frame;
    int32_t bg_phase_over;
};
SceneSaved s_scene_saved;
}  // namespace

// Saves the decision state, or puts it back when restore is set. There is one slot, so a save must
// come before its restore and a second save replaces the first.
void ws_scene_checkpoint(int restore) {
    SceneSaved& s = s_scene_saved;
    if (!restore) {
        // The values are matched to the fields of SceneSaved by position, so a new field must be
        // added at the same place in both, and in the restore below.
        s = SceneSaved{ws_gte_frame, ws_gte_count, ws_gte_prev_verts, ws_last_gte_stamp, ws_last_world3d_stamp,
                       ws_sust_world3d_stamp, ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp,
                       ws_sust_ovh_stamp, {ws_world_scale[0], ws_world_scale[1]}, s_ws_fmv_frame_cache,
                       ws_scene_latch, s_ws_scene_hold, s_ws_fmv_cached, s_bg_phase_frame, s_bg_phase_over};
        return;
    }
    ws_gte_frame = s.gte_frame;
    ws_gte_count = s.gte_count;
    ws_gte_prev_verts = s.gte_prev_verts;
    ws_last_gte_stamp = s.last_gte_stamp;
    ws_last_world3d_stamp = s.last_world3d;
    ws_sust_world3d_stamp = s.sust_world3d;
    ws_ovh_frame = s.ovh_frame;
    ws_ovh_count = s.ovh_count;
    ws_ovh_prev = s.ovh_prev;
    ws_last_ovh_stamp = s.last_ovh;
    ws_sust_ovh_stamp = s.sust_ovh;
    ws_world_scale[0] = s.world_scale[0];
    ws_world_scale[1] = s.world_scale[1];
    s_ws_fmv_frame_cache = s.fmv_frame;
    ws_scene_latch = s.latch;
    s_ws_scene_hold = s.hold;
    s_ws_fmv_cached = s.fmv_cached;
    s_bg_phase_frame = s.bg_phase_frame;
    s_bg_phase_over = s.bg_phase_over;
}

int psx_ws_backdrop_preload() { return ws_auto_backdrop_on_cfg && ws_native_wide_active() ? 1 : 0; }

// ---- settings ----

void gpu_ws_set_full_2d(int on) { ws_full_2d = flag(on); }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = flag(on); }

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = flag(on);
    // The switch is one input to whether precise geometry runs, so that choice is made again after
    // the flag is stored.
    ws_rederive_pgxp();
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
    ws_gameplay_state_addr = addr;
    copy_gate(ws_gameplay_state_values, &ws_gameplay_state_value_count, values, count);
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count) {
    // A null or empty list removes the gate altogether: address 0 makes ws_state_gate_passes
    // return 1, leaving the split test to the drawing ages alone.
    if (values && count > 0) {
        ws_local_viewport_state_addr = addr;
        copy_gate(ws_local_viewport_state_values, &ws_local_viewport_state_value_count, values, count);
    } else {
        ws_local_viewport_state_addr = 0;
        ws_local_viewport_state_value_count = 0;
    }
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = flag(on); }

void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = flag(on);
    // Ranks and counters from the previous setting would not describe the new one, so they start
    // afresh.
    ws_ui_prepass_reset();
    ws_auto_ui_candidate_count = ws_auto_ui_transform_count = 0;
}

void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = flag(on); }
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = flag(on); }
void gpu_ws_set_margin_override(int value) { ws_margin_override = value; }

// Clamped to 0 to 256: -5 becomes 0 and 300 becomes 256.
void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = pixels < 0 ? 0 : (pixels > 256 ? 256 : pixels); }

void gpu_ws_set_activation_guard_pixels(int pixels) {
    ws_activation_guard_pixels = pixels < 0 ? 0 : (pixels > 256 ? 256 : pixels);
}

void gpu_ws_set_local_view_only(int on) { ws_local_view_only = flag(on); }
int gpu_ws_local_view_only() { return ws_local_view_only; }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = flag(on); }

void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
    ws_auto_cull_on_cfg = flag(auto_screen_x);
    ws_auto_backdrop_on_cfg = flag(auto_backdrop);
    // The shared switch is only turned on here; turning both hooks off leaves it, as the viewport
    // width sites may need it too.
    if (ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg) g_psx_ws_site_rules_on = 1;
}

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

void gpu_ws_set_native_scene_predicate(int (*predicate)()) { s_ws_native_scene_predicate = predicate; }
void psx_mod_set_world_scene_predicate(int (*predicate)()) { s_ws_world_scene_predicate = predicate; }

void psx_mod_set_retained_scene_predicate(int (*predicate)()) {
    s_ws_retained_scene_predicate = predicate;
    // A hold made under the previous predicate must not answer for the new one, so it becomes
    // invalid, and the large-scale stamps are aged with it.
    s_ws_scene_hold = {0, 1, 0, 0};
    const uint32_t f = ws_frame();
    ws_world_scale[0] = ws_world_scale[1] = f - 1000;
}
