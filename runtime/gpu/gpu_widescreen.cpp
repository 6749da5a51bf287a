// The GPU's widescreen record and state (see psx/gpu_widescreen.h), with the answers of
// widescreen off, and the quad-shape test the GPU and the widescreen layer share.
#include "psx/gpu_widescreen.h"

#include <algorithm>

#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/widescreen.h"
#include "runtime/gpu/gpu_internal.h"

int32_t ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
int32_t ws_clear_reveal = 0;
int32_t ws_precise_nclip_cfg = 0;
int (*s_ws_native_scene_predicate)() = nullptr;
// The frame that s_bg_phase_over belongs to; a note from another frame resets the flag.
uint32_t s_bg_phase_frame = 0;
int32_t s_bg_phase_over = 0;
uint32_t ws_last_3d_stamp = 0;
uint32_t ws_ovh_frame = 0, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = 0, ws_sust_ovh_stamp = 0;
int32_t ws_shared_ui_copy = -1;

namespace {

int no() { return 0; }
int yes() { return 1; }
int not_shared(uint8_t) { return 0; }
int none_out(int*) { return 0; }
// Without a local viewport the transforms use the GPU's display width.
int display_width() { return static_cast<int>(gpu_display_width()); }
int not_a_divider(int, int, int, int, uint16_t, int) { return 0; }
uint32_t no_packet() { return 0; }
void nothing() {}
void keep_pair(int*, int*) {}
// The zero result goes with an untouched rectangle: the caller carries on with its own values.
int rect_kept(int*, int*, int*, int*) { return 0; }
// Gives the game's own draw area edges, so clipping stays as the console has it. Both pointers are
// written without a test and must be valid.
int draw_area_x(int* left, int* right) {
    const GpuState& gpu = gpu_state();
    *left = gpu.draw_area_left;
    *right = gpu.draw_area_right;
    return gpu.draw_area_right;
}
void keep_xs(int*) {}
int not_a_mask(int*, int*) { return 0; }
int no_edges(int) { return 0; }
void keep_vertices(int*, int) {}
int no_shift(int, int) { return 0; }
int sprite_kept(int*, int*, int, int*) { return 0; }
void no_reveal(int, int, int, int, int, int, int, int) {}
void ignore_address(uint32_t) {}
void ignore_flag(int) {}
void ignore_opcode(uint8_t) {}
void ignore_rank(int32_t) {}
void ignore_pair(uint32_t, uint32_t) {}
int no_view(uint32_t*) { return 0; }
// Writes a fresh default view, so the caller's record does not keep values from before the call.
void view_none(WsView* out) { *out = WsView{}; }

// Calls through the table are made without null tests, as the software backend does for the
// backdrop question. A function added to the table therefore needs an entry here, because a
// pointer left out of the list would be null unless the type gives it a default.
constexpr PsxGpuWidescreen kOff = {
    .ws_primitives_plain = yes,
    .psx_ws_prim_is_tagged = no,
    .psx_ws_prim_in_backdrop = no,
    .ws_disp_w = display_width,
    .ws_nw_configured_offset = no,
    .gpu_ws_present_native_43 = no,
    .ws_local_viewport_draw_target = none_out,
    .ws_local_viewport_divider = not_a_divider,
    .ws_bg2d_host_packet = no_packet,
    .ws_tagged_anchor = none_out,
    .ws_wide_vertex_words = no,
    .native_wide_projective_draw = no,
    .split_trace_note_draw_area = nothing,
    .ws_nw_sync_target = nothing,
    .ws_draw_area_x_bounds = draw_area_x,
    .gpu_pass_scene_transfer = nothing,
    .ws_pass_checkpoint = ignore_flag,
    .ws_shared_ui_element = not_shared,
    .ws_bdx_note_command = ignore_opcode,
    .ws_scene_reset = ignore_flag,
    .ws_auto_ui_transform_part = keep_pair,
    .ws_auto_ui_transform_quad = keep_pair,
    .ws_auto_ui_transform_rect = rect_kept,
    .ws_screen_transform_quad = keep_xs,
    .ws_nw_backdrop_stretch_quad = keep_pair,
    .ws_nw_radial_mask_transform = not_a_mask,
    .ws_nw_reveal_edges = no_edges,
    .ws_black_reveal_target = none_out,
    .ws_feedback_rect_tagged = no,
    .ws_nw_target_offset = no,
    .ws_nw_hud_shift_vertices = keep_vertices,
    .ws_nw_hud_shift = no_shift,
    .ws_sprt_fixed_transform = sprite_kept,
    .ws_repeat_textured_rect_reveal = no_reveal,
    .gpu_ws_begin_linked_list = nothing,
    .gpu_ws_end_linked_list = nothing,
    .gpu_ws_prepass_linked_list = ignore_address,
    .gpu_ws_restore_linked_list_rank = ignore_rank,
    .gpu_ws_validate_linked_list_header = ignore_pair,
    .gpu_ws_validate_linked_list_node = ignore_pair,
    .ws_nw_extra = no,
    .ws_nw_present_width = display_width,
    .ws_view_source = no_view,
    .ws_view_enabled = no,
    .ws_view_current = view_none,
    .ws_view_packet = view_none,
    .ws_nw_hud_packet = no,
};

}  // namespace

// The live table. It starts with the off answers, so it can be called before any widescreen layer
// has filled it.
PsxGpuWidescreen g_gpu_ws = kOff;

// Returns a copy, so a caller can replace some entries and keep the off answers for the rest
// without changing the constant.
PsxGpuWidescreen psx_gpu_widescreen_off() { return kOff; }

// Follows the background phase of each frame by opcode. The first note of a new frame reopens the
// phase, whatever its opcode, and the opcode is then tested as usual.
void ws_bg_phase_note(uint8_t op) {
    const uint32_t frame = static_cast<uint32_t>(debug_frame_count());
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // GP0 opcodes 0x30 to 0x3F are the Gouraud-shaded polygons. The first one ends the background
    // phase until the frame changes, and the frame is stamped as the last with such drawing.
    if (op >= 0x30 && op <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = frame;
    }
}

// Returns 1 when the four vertices are exactly the four corners of their bounding box, in whatever
// order they come.
int ws_axis_aligned_quad(const int* x, const int* y) {
    const int l = std::min({x[0], x[1], x[2], x[3]}), r = std::max({x[0], x[1], x[2], x[3]});
    const int t = std::min({y[0], y[1], y[2], y[3]}), b = std::max({y[0], y[1], y[2], y[3]});
    // A box without width or height has coinciding corners, so the corner test below would mean
    // nothing.
    if (l == r || t == b) return 0;
    int seen = 0;
    for (int i = 0; i < 4; i++) {
        if ((x[i] != l && x[i] != r) || (y[i] != t && y[i] != b)) return 0;
        // Each corner has its own bit: left-top 1, right-top 2, left-bottom 4, right-bottom 8. The
        // points (0,0), (16,0), (0,8), (16,8) give 15. With (0,8) twice and no (16,8) the result
        // is 7, and the quad is refused although every vertex lies on a corner.
        seen |= 1 << ((x[i] == r ? 1 : 0) + (y[i] == b ? 2 : 0));
    }
    return seen == 15 ? 1 : 0;
}
