// Widescreen state shared by the files of the widescreen module (one module, several files).
#pragma once

#include <cstdint>

#include "psx/gpu_widescreen.h"
#include "psx/widescreen.h"
#include "psx/widescreen_sites.h"

// a / b rounded towards minus infinity (b above 0).
inline int ws_floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// ---- projection state and settings ----
extern int32_t ws_cfg_num, ws_cfg_den;
extern uint32_t ws_anchor_addr;
extern int32_t ws_hud_sprt;
extern int32_t ws_full_2d, ws_gte_game_mode_cfg;
extern uint32_t ws_gameplay_state_addr;
extern int32_t ws_gameplay_state_value_count;
extern uint32_t ws_gameplay_state_values[16];
extern uint32_t ws_local_viewport_state_addr;
extern int32_t ws_local_viewport_state_value_count;
extern uint32_t ws_local_viewport_state_values[16];
extern int32_t ws_local_viewport_native;
extern int32_t ws_auto_ui_squash, ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_dense;
extern uint16_t ws_ui_prepass_rank;
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
extern int32_t ws_margin_override, ws_cull_guard_pixels, ws_activation_guard_pixels;
extern int32_t ws_local_view_only, ws_local_view_scope;
extern int32_t ws_auto_cull_on_cfg, ws_auto_backdrop_on_cfg;
extern int (*s_ws_world_scene_predicate)();
extern int (*s_ws_retained_scene_predicate)();

// ---- scene evidence ----
extern uint32_t ws_last_tag_stamp;
extern uint32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts, ws_last_gte_stamp;
extern uint32_t ws_world_scale[2];
extern uint32_t ws_last_world3d_stamp, ws_sust_world3d_stamp;

// ---- split-screen local viewports ----
extern int32_t ws_local_viewport_cfg, ws_local_viewport_slot;

// ---- views ----
extern uint32_t ws_view_camera_addr;
extern int32_t ws_view_manual;
extern uint32_t ws_view_frame;
struct WsViewLayer {
    uint32_t start, end, frame;
    WsView view;
};
extern WsViewLayer ws_view_layers[8];

// ---- background streaming ----
extern uint32_t g_bg2d_host_base, g_bg2d_host_size;

// ---- projective scope and NCLIP sites ----
extern int32_t s_render_projective;
extern uint64_t ws_nclip_rescues;
// The first NCLIP-zero record matching pc and insn: 1 when there is one.
int ws_nclip_zero_site_match(uint32_t pc, uint32_t insn);
// The first NCLIP record matching pc and insn: 1 when there is one, with its previous flag.
int ws_nclip_site_match(uint32_t pc, uint32_t insn, int* previous);
// Re-decides whether precise geometry runs from the settings that need it.
void ws_rederive_pgxp();

// ---- aspect cones and angles ----
extern uint64_t ws_angle_calls, ws_angle_43_identity;
extern uint32_t ws_angle_max_vanilla, ws_angle_max_widened;
void ws_aspect_cone_debug(WsDebugAspectCone* out);
// Clears the angle statistics (a new angle table).
void ws_angle_stats_clear();
// The first angle record matching pc and insn.
int ws_angle_site_match(uint32_t pc, uint32_t insn);

// ---- helpers ----
// The frame number: the low 32 bits of the host frame counter.
uint32_t ws_frame();
// The native scene predicate's veto.
int ws_scene_vetoed();
// Display width and height from the display registers, and the nominal width of the mode.
struct WsDisplayRegs {
    int width;        // W, 0 never; at most 640
    int height;       // V, interlace doubled; 0 when the range lies outside the visible lines
    int nominal;      // the mode's nominal width
    int range_empty;  // the horizontal display range is empty
};
WsDisplayRegs ws_display_regs();
// The local layout of a split screen: h, F, E; 1 when it exists (E > 1).
int ws_local_layout(int* h, int* e);
// Passing gate: no address, a count of 0, or the guest word equals one of the values.
int ws_state_gate_passes(uint32_t addr, int count, const uint32_t* values);
// Both split ages at most 8.
int ws_split_ages_recent();
// Converts a margin in display pixels to a 160-pixel half width with the half width H.
int ws_margin_to_160(int m, int h);
// Whether the executing command is a quad the front end already widened over the margins as a
// full-screen backdrop (ws_nw_backdrop_stretch_quad).
int ws_nw_backdrop_widened_now();
