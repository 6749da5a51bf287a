// Hands the GPU's and the GTE's widescreen records this layer's answers; the entries whose owners
// are not part of this build keep the answers of widescreen off.
#include "psx/gpu_widescreen.h"
#include "psx/gte_widescreen.h"
#include "psx/widescreen.h"
#include "psx/widescreen_tags.h"
#include "runtime/widescreen/ws_internal.h"

// Builds two tables of callbacks in local variables and copies each to its global once it is
// filled, which is how the drawing code (g_gpu_ws) and the projection code (g_gte_ws) reach the
// widescreen layer. The entries are functions, not results, so mode, aspect and scene state are
// read when an entry is called, and a later settings change needs no second install. Starting from
// the off table means that an entry left unassigned here still has a defined answer.
void psx_widescreen_install() {
    PsxGpuWidescreen g = psx_gpu_widescreen_off();
    g.ws_primitives_plain = ws_primitives_plain;
    g.ws_disp_w = ws_disp_w;
    g.ws_nw_configured_offset = ws_nw_configured_offset;
    // The same function goes into both tables, so drawing and projection follow one 4:3 decision.
    // It is not a pure query: a call can also advance or clear the scene latch.
    g.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    g.ws_local_viewport_draw_target = ws_local_viewport_draw_target;
    g.ws_local_viewport_divider = ws_local_viewport_divider;
    g.split_trace_note_draw_area = split_trace_note_draw_area;
    g.ws_nw_sync_target = ws_nw_sync_target;
    g.ws_draw_area_x_bounds = ws_draw_area_x_bounds;
    g.ws_scene_reset = ws_scene_reset;
    g.ws_nw_extra = ws_nw_extra;
    g.ws_nw_present_width = ws_nw_present_width;
    g.psx_ws_prim_is_tagged = psx_ws_prim_is_tagged;
    g.psx_ws_prim_in_backdrop = psx_ws_prim_in_backdrop;
    g.ws_bg2d_host_packet = ws_bg2d_host_packet;
    g.ws_tagged_anchor = ws_tagged_anchor;
    g.native_wide_projective_draw = native_wide_projective_draw;
    g.ws_wide_vertex_words = ws_wide_vertex_words;
    g.gpu_pass_scene_transfer = gpu_pass_scene_transfer;
    g.ws_pass_checkpoint = ws_pass_checkpoint;
    g.ws_shared_ui_element = ws_shared_ui_element;
    g.ws_bdx_note_command = ws_bdx_note_command;
    g.ws_auto_ui_transform_part = ws_auto_ui_transform_part;
    g.ws_auto_ui_transform_quad = ws_auto_ui_transform_quad;
    g.ws_auto_ui_transform_rect = ws_auto_ui_transform_rect;
    g.ws_screen_transform_quad = ws_screen_transform_quad;
    g.ws_nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad;
    g.ws_nw_radial_mask_transform = ws_nw_radial_mask_transform;
    g.ws_nw_reveal_edges = ws_nw_reveal_edges;
    g.ws_black_reveal_target = ws_black_reveal_target;
    g.ws_feedback_rect_tagged = ws_feedback_rect_tagged;
    g.ws_nw_target_offset = ws_nw_target_offset;
    g.ws_nw_hud_shift_vertices = ws_nw_hud_shift_vertices;
    g.ws_nw_hud_shift = ws_nw_hud_shift;
    g.ws_sprt_fixed_transform = ws_sprt_fixed_transform;
    g.ws_repeat_textured_rect_reveal = ws_repeat_textured_rect_reveal;
    g.gpu_ws_begin_linked_list = gpu_ws_begin_linked_list;
    g.gpu_ws_end_linked_list = gpu_ws_end_linked_list;
    g.gpu_ws_prepass_linked_list = gpu_ws_prepass_linked_list;
    g.gpu_ws_restore_linked_list_rank = gpu_ws_restore_linked_list_rank;
    g.gpu_ws_validate_linked_list_header = gpu_ws_validate_linked_list_header;
    g.gpu_ws_validate_linked_list_node = gpu_ws_validate_linked_list_node;
    g.ws_view_source = ws_view_source;
    g.ws_view_enabled = ws_view_enabled;
    g.ws_view_current = ws_view_current;
    g.ws_view_packet = ws_view_packet;
    g.ws_nw_hud_packet = ws_nw_hud_packet;
    // Published after the last assignment; copying earlier would leave the later entries at their
    // off answers.
    g_gpu_ws = g;

    PsxGteWidescreen t = psx_gte_widescreen_off();
    // This entry feeds the vertex counts from which ws_game_mode and the scene latch draw their 3D
    // evidence, so the projection side supplies input to the decision it reads back through the
    // next entry.
    t.psx_ws_note_gte_project = psx_ws_note_gte_project;
    t.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    t.gpu_ws_note_gte_sxy = gpu_ws_note_gte_sxy;
    t.gpu_render_projective_enabled = gpu_render_projective_enabled;
    t.gpu_ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    g_gte_ws = t;
}
