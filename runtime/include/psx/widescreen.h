// The widescreen layer: projection state and settings, split-screen local viewports, views,
// cull-site tables, projective scope, aspect cones, 2D background streaming and the debug record.
// Everything runs on the emulation thread; settings setters store flags as 0 or 1 and clamp
// numbers silently. The guest-site services the interpreter and shards call are declared in
// psx/widescreen_sites.h.
#pragma once

#include <cstdint>

// Fills the GPU's and the GTE's widescreen records with this layer's answers.
void psx_widescreen_install();

// ---- projection state and configuration ----
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
int gpu_ws_present_native_43();
int ws_native_wide_active();
// 1 while widescreen is off, aspect scaling does not apply, host backgrounds do not stream and no
// projective render pass runs: then no primitive transform moves a vertex (psx/gpu_widescreen.h).
int ws_primitives_plain();
int ws_game_mode();
int ws_nw_configured_offset();
int gpu_ws_configured_x_reveal();
int ws_nw_offset();
int ws_nw_extra();
int ws_nw_present_width();
int ws_disp_w();
int gpu_ws_display_width();
void ws_nw_sync_target();
void psx_ws_note_gte_project(unsigned count);
// 1 when 3 x num > 4 x den for the configured aspect.
int ws_aspect_wider_than_43();
// Returns the scene evidence to its start form (the GPU's reset and state load); a state load
// also resets the scene hold.
void ws_scene_reset(int state_load);

void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_margin_override(int value);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_local_view_only(int on);
int gpu_ws_local_view_only();
void gpu_ws_set_local_view_scope(int on);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
void gpu_ws_set_adaptive_backdrop_preload(int on);
void gpu_ws_set_native_scene_predicate(int (*predicate)());
void psx_mod_set_world_scene_predicate(int (*predicate)());
void psx_mod_set_retained_scene_predicate(int (*predicate)());

// ---- split-screen local viewports ----
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
int ws_local_viewport_layout(int* x, int* half, int* wide, int* extra);
int ws_disp_x();
int gpu_ws_netplay_local_viewport_base_x();
int gpu_ws_netplay_local_viewport_width();
int ws_local_viewport_draw_target(int* out_x);
int ws_display_viewport_draw_target(int* out_x);
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi);
void split_trace_note_draw_area();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int n);
// 1 when split-screen widening applies (a local viewport selected, native-wide at a wide aspect,
// split screen seen).
int ws_split_widening_applies();

// ---- views and draw-area widening ----
struct WsView {
    int32_t left, right, shift, pad_left, pad_right;
};
void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr);
int gpu_ws_set_view_bounds_override(int on, int min, int max);
void gpu_ws_set_manual_view_anchor(int on, int shift);
int ws_view_configured();
int ws_view_enabled();
void ws_view_sample();
void ws_view_current(WsView* out);
void ws_view_packet(WsView* out);
// What is configured that gives packets a view: bit 0 a camera-anchored or manual view, bit 1 host
// background streaming (with its generation).
int ws_view_source(uint32_t* host_generation);
// 1 for a native-wide HUD packet that keeps no view (left-HUD range or explicit HUD anchor, unless
// host streaming tagged it as world geometry in the last two frames).
int ws_nw_hud_packet();
// The drawing area's left and right X, widened when native-wide draws into a wide target;
// answers the right one.
int ws_draw_area_x_bounds(int* left, int* right);
// 1 when drawing lands on a displayed picture: a split-screen viewport, the displayed area, or a
// known frame buffer at the drawing area's left edge.
int ws_draws_to_display();
// The native-wide margin width while native-wide draws onto a displayed picture, else 0.
int ws_nw_target_offset();

// ---- cull-site tables ----
int gpu_ws_set_cull_screen_x_sites(const uint32_t* list, int n);
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                   const uint32_t* range, int range_n);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_depth_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_plane_nx_sites(const uint32_t* list, int n);
int gpu_ws_set_xclip_load_sites(const uint32_t* list, int n);
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                 const uint32_t* keep, int keep_n);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int n, int width);
void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks, int n);
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int n);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results, int n);
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int n);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n);
// addresses4, expected4 and registers4 hold four entries per site.
void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* addresses4, const uint32_t* expected4,
                               const uint32_t* registers4, const uint32_t* site_addresses,
                               const uint32_t* site_expected, int n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int n);
void psx_ws_set_backdrop_sites(const uint32_t* addresses, int n);
void gpu_ws_set_cull_imms(const uint32_t* w_list, int w_n, const uint32_t* h_list, int h_n);

// ---- cull margins ----
int psx_ws_x_margin_320();
int ws_cull_half_width();
int gpu_ws_precise_nclip_enabled();

// ---- aspect cones and angles ----
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cos_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int hysteresis_pixels,
                            int queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
// out: the site address | 0x80000000, then the eight counters.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint64_t* out);

// ---- projective scope, projection correction, NCLIP rescue sites ----
int gpu_render_projective_enabled();
int gpu_render_projective_begin();
void gpu_render_projective_end();
void psx_mod_set_render_projective(int on);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t* out_vertices);
void psx_mod_set_native_wide_near_clip();
void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* sites, const uint32_t* insns, int count);
void psx_mod_set_native_wide_nclip_sites(const uint32_t* sites, const uint32_t* insns, int count);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t site, uint32_t insn);
uint64_t gpu_ws_native_wide_nclip_rescues();

// ---- 2D background streaming and backdrops ----
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
int gpu_ws_bg2d_set_parent_links(int on);
int gpu_ws_trq6_set_freshfix(int on);
int gpu_ws_trq6_freshfix_get();
int gpu_ws_trq6_refill_cols();
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet_addr, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet_addr);
int gpu_ws_bg2d_get_view(int layer, WsView* out);
void ws_bg2d_layer_view(WsView* out, int layer);
int psx_ws_bg2d_cols(int n);
int psx_ws_bg2d_startcol(int c, int mask);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int count, int cap);
int psx_ws_trq6_bg_cols(int n);
int psx_ws_trq6_bg_startcol(int c);
int psx_ws_trq6_bg_startx(int x);
int psx_ws_trq6_bg_stream_left(int x);
int psx_ws_trq6_bg_stream_right(int x);
int psx_ws_trq6_bg_undercap(int count);
uint32_t psx_ws_trq6_bg_bufbase(uint32_t a);
void psx_ws_trq6_bg_refill_all();
int gpu_ws_trq6_validate(int* out_bad);
void psx_ws_trq6_bg_stage_init();
int psx_ws_backdrop_ring_json(char* buf, int size);
// The backdrop margin mode (0 off, -2 adaptive, other negative whole-row, positive widen-cols).
extern int32_t g_ws_bd_margin;
extern uint32_t g_bg2d_host_generation;

// ---- debug record ----
struct WsDebugAutoUi {
    int32_t configured, in_place, dense, ot_rank;
    uint64_t candidates, transforms;
};
struct WsDebugAspectCone {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
    uint32_t queue_highwater[3];
};
struct WsDebugTerrainAngle {
    uint64_t calls, identity_43;
    uint32_t max_vanilla, max_widened;
};
struct WsDebugBackdrop {
    int32_t veto, eval_frame, rects, last_short, full, short_count, x[2], reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
};
struct WsDebugInfo {
    int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
    int32_t squash[2];
    int32_t mode, nw_extra, view_anchor, view_left, view_right, view_shift;
    int32_t view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    uint32_t last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
    WsDebugAutoUi auto_ui;
    WsDebugAspectCone aspect_cone;
    WsDebugTerrainAngle terrain_angle;
    WsDebugBackdrop backdrop;
};
void gpu_ws_get_debug(WsDebugInfo* out);
