// The widescreen debug record the debug server's GPU state answer prints.
#include <cstring>

#include "psx/debug_hooks.h"
#include "psx/gpu_widescreen.h"
#include "psx/widescreen_sites.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

// Fills a caller-owned snapshot of the current widescreen state, clearing it first so that fields
// not assigned here read as zero. A null pointer is ignored.
void gpu_ws_get_debug(WsDebugInfo* out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    const int vetoed = ws_scene_vetoed();
    out->configured = ws_xnum != ws_xden ? 1 : 0;
    out->active = out->configured && !vetoed ? (gpu_ws_present_native_43() ? 0 : 1) : 0;
    out->game_mode = ws_game_mode();
    // Mode 0 reports 0 without asking further; in other modes a vetoed scene counts as native 4:3.
    out->present_native_43 = ws_mode == 0 ? 0 : (vetoed ? 1 : gpu_ws_present_native_43());
    out->x_margin = psx_ws_x_margin();
    // Derived from the margin recorded just above, by the same rule as psx_ws_activation_margin,
    // so the two fields agree.
    out->activation_margin = out->x_margin > 0 ? out->x_margin + ws_activation_guard_pixels : 0;
    out->squash[0] = ws_xnum;
    out->squash[1] = ws_xden;
    out->mode = ws_mode;
    // Covers both sides, hence the doubling: a configured offset of 53 reports 106.
    out->nw_extra = ws_mode == 2 && !vetoed && !gpu_ws_present_native_43() ? 2 * ws_nw_configured_offset() : 0;
    // The anchor is reported only for a display width of at most 384.
    out->view_anchor = ws_view_configured() && ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384;
    WsView v{};
    ws_view_current(&v);
    out->view_left = v.left;
    out->view_right = v.right;
    out->view_shift = v.shift;
    out->view_padding[0] = v.pad_left;
    out->view_padding[1] = v.pad_right;
    out->cur_frame = debug_frame_count();
    out->bg2d_generations = g_bg2d_host_generation;
    out->last_tag_frame = ws_last_tag_stamp;
    out->last_3d_frame = ws_last_3d_stamp;
    out->gte_verts = ws_gte_prev_verts;
    out->last_world3d_frame = ws_sust_world3d_stamp;
    out->ovh_prims = ws_ovh_prev;
    out->last_ovh_frame = ws_sust_ovh_stamp;
    // The prepass rank value 0xFFFF is reported as -1.
    out->auto_ui = {
        ws_auto_ui_squash,          ws_auto_ui_in_place,
        ws_auto_ui_dense,           ws_ui_prepass_rank == 0xFFFF ? -1 : static_cast<int32_t>(ws_ui_prepass_rank),
        ws_auto_ui_candidate_count, ws_auto_ui_transform_count};
    ws_aspect_cone_debug(&out->aspect_cone);
    out->terrain_angle = {ws_angle_calls, ws_angle_43_identity, ws_angle_max_vanilla, ws_angle_max_widened};
    ws_bdx_debug(&out->backdrop);
}
