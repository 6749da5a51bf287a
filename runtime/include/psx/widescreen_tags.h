// Widescreen tags on GPU command packets, the ordering-table UI grouping, the backdrop classifier
// and their switches, as mods, generated game code and the debug server reach them. Packet
// addresses are guest addresses of display-list packets (header word, then the command).
// Everything runs on the emulation thread.
#pragma once

#include <cstdint>

// ---- packet tags and HUD anchors ----
struct WsTagStats {
    uint64_t calls, rejected, hits, stale, guard_mismatches;
    uint32_t last_tag_frame, last_hit_frame;
};
struct WsScreenTag {
    uint32_t key, stamp;
    int32_t value, period, width, guarded;
    uint32_t word_count;
    uint64_t content_hash;
    int32_t stretch_x0, stretch_x1, left_centre, right_centre;
};
WsScreenTag* ws_tag_screen_packet(uint32_t packet_addr, int value, int period, int width);
void gpu_ws_tag_screen_prim(uint32_t packet_addr, int centre);
void gpu_ws_tag_tiled_strip(uint32_t packet_addr, int centre, int period, int tile_width);
void gpu_ws_tag_stretched_prim(uint32_t packet_addr, int x0, int x1, int left_centre, int right_centre);
void ws_tag_hud_prim(uint32_t packet_addr, int anchor, int projected);
void gpu_ws_tag_hud_prim(uint32_t packet_addr, int anchor);
void gpu_ws_tag_hud_prim_projected(uint32_t packet_addr, int anchor);
int gpu_ws_tag_hud_primitive(uint32_t packet_addr, int side);
int gpu_ws_tag_world_primitive(uint32_t packet_addr, int flag);
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
void gpu_ws_get_role_stats(WsTagStats* hud, WsTagStats* world);
int gpu_ws_set_gte_sxy_tracking(int on);
void gpu_ws_note_gte_sxy(int x, int y);
int gpu_ws_gte_sxy_recent(int x, int y);

// ---- screen-effect tags and native-wide switches ----
void gpu_ws_tag_background_prim(uint32_t packet_addr);
void gpu_ws_tag_black_reveal_rect(uint32_t packet_addr);
void gpu_ws_tag_repeat_rect(uint32_t packet_addr, int period);
void gpu_ws_tag_feedback_rect(uint32_t packet_addr);
void gpu_ws_tag_screen_mask_quad(uint32_t packet_addr);
void gpu_ws_tag_reveal_edge_quad(uint32_t packet_addr, int side);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet_addr, float scale);
// 1 when the executing textured rectangle carries a live black-reveal tag and draws onto a
// displayed picture, with that picture's left X.
int ws_black_reveal_target(int* out_x);
// 1 when the executing textured rectangle carries a live feedback tag.
int ws_feedback_rect_tagged();
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
int gpu_ws_nw_hud_tag_rects();
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled();

// ---- ordering-table UI grouping ----
struct WsUiItem {
    uint32_t signature;
    int32_t x, w, y, h, anchor, group;
    uint32_t source;
    uint16_t rank;
    int32_t y_copy, h_copy, origin;
    uint8_t opcode, full_width_area, centred, loose;
    int32_t v_anchor;
    uint32_t word_count;
    uint64_t content_hash;
};
const WsUiItem* ws_auto_ui_item();
// 1 when the executing quad or rectangle is a user-interface element that split-screen halves
// share: it is drawn once per half.
int ws_shared_ui_element(uint8_t opcode);
void ws_ui_group_assign(WsUiItem* items, int n, int display_w, int dense, int in_place);
int ws_ui_anchor_for_bounds(int x, int w, int display_w);
int psx_ws_ui_groups_json(char* buffer, int size);
// The pre-pass's current view, for tests and diagnostics.
struct WsUiPrepassView {
    const WsUiItem* items;
    int count, node_count;
    uint16_t rank;
    int dense;
    const uint32_t* reject;     // opcode, not_axis, degenerate, too_big, cap, rank, stale, backing, enclosed
    const uint32_t* stale_why;  // [0..5]
    uint32_t rankdrop_count;
};
WsUiPrepassView ws_ui_prepass_view();

// ---- automatic UI transforms ----
int ws_projected_hud_shift(int anchor_x);

// ---- title ordering-table hints ----
void psx_qo_note_wood_batch_ot(uint32_t a);
void psx_qo_note_wood_batch_ot_tagged(uint32_t a, uint32_t label);
uint32_t psx_qo_wood_batch_ot();
void psx_qo_note_sibling_ot_hint(uint32_t a);
uint32_t psx_qo_sibling_ot_hint();

// ---- backdrop classification and coverage ----
int psx_ws_prim_in_backdrop();
// The packet address of the executing command when it is a host background packet, else 0.
uint32_t ws_bg2d_host_packet();
void ws_bdx_evaluate();
int gpu_ws_background_requires_full_composite();
int gpu_ws_background_stretch_active();
void psx_ws_dbg_gate_frame_snapshot();
void gpu_pass_scene_transfer();
// Saves (0) or restores (1) the tag tables, the pre-pass and the scene state for a render pass.
void ws_pass_checkpoint(int restore);
// 1 while the backdrop repeat signal holds (the 4:3 fallback's veto).
int ws_bdx_repeat_signal();
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The stretch switch, percentage and phase settings belong to the renderers (render/opengl_renderer.h).
extern uint32_t g_bdg_applied, g_bdg_prims;
extern int32_t g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;

// ---- native-wide primitive transforms ----
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(int* xs, int count);
void ws_nw_backdrop_stretch_quad(int* xs, int* ys);
int ws_nw_reveal_edges(int word_count);
int ws_nw_radial_mask_transform(int* xs, int* ys);
void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y);
int native_wide_projective_draw();
// The margin pieces of a strip repeated every period pixels over the wide span of a display at
// left, W wide with margins O: destination X, texture U and width; -1 when more than max.
struct WsRepeatPiece {
    int x, u, w;
};
int ws_repeat_pieces(int x, int width, int u, int period, int left, int W, int O, WsRepeatPiece* out, int max);

// ---- the DMA's linked-list walk and the automatic-UI transforms (the GPU's hook record) ----
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t list_address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t words);
void ws_auto_ui_transform_part(int* xs, int* ys);
void ws_auto_ui_transform_quad(int* xs, int* ys);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
int ws_sprt_fixed_transform(int* x, int* y, int size, int* height);
int psx_ws_prim_is_tagged();
// 1 when the executing command's vertex words carry a full signed 16-bit X: a packet of the host
// background area, or a native-wide world primitive while host backgrounds stream.
int ws_wide_vertex_words();
int ws_tagged_anchor(int* anchor);
void ws_screen_transform_quad(int* xs);
void ws_bdx_note_command(uint8_t opcode);
