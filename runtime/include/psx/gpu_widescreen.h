// The widescreen layer as the GPU, the DMA walker and the debug server reach it. Widescreen works
// on the GPU's own state and asks the GPU's display record, so it sits above the GPU: the GPU owns
// this record and the values below, and the widescreen layer fills the record when it starts.
// Until then every entry answers as with widescreen off.
#pragma once

#include <cstdint>

struct WsView;

struct PsxGpuWidescreen {
    // ---- what the GP0 front end asks per packet and primitive ----
    // 1 when no widescreen transform can move this command's vertices or its drawing area and its
    // vertex words are 11 bits wide: the entries of the primitives' geometry then answer as with
    // widescreen off, and the front end, asking this once a command, leaves them unasked.
    int (*ws_primitives_plain)();
    int (*psx_ws_prim_is_tagged)();
    int (*psx_ws_prim_in_backdrop)();
    // The display width that every widescreen transform works with.
    int (*ws_disp_w)();
    int (*ws_nw_configured_offset)();
    int (*gpu_ws_present_native_43)();
    int (*ws_local_viewport_draw_target)(int* out_x);
    int (*ws_local_viewport_divider)(int x0, int y0, int x1, int y1, uint16_t colour, int semi);
    uint32_t (*ws_bg2d_host_packet)();
    int (*ws_tagged_anchor)(int* anchor_x);
    // 1 when the executing command's vertex X is 16 bits wide instead of 11.
    int (*ws_wide_vertex_words)();
    int (*native_wide_projective_draw)();
    void (*split_trace_note_draw_area)();
    void (*ws_nw_sync_target)();
    // The drawing area's left and right X as drawn (widened into the native-wide margins).
    int (*ws_draw_area_x_bounds)(int* left, int* right);
    void (*gpu_pass_scene_transfer)();
    // Saves (0) or puts back (1) the widescreen tables a render pass may change.
    void (*ws_pass_checkpoint)(int restore);
    // 1 when the executing command is drawn twice, once per split-screen half.
    int (*ws_shared_ui_element)(uint8_t opcode);
    // Feeds a drawing command to the frame's backdrop coverage.
    void (*ws_bdx_note_command)(uint8_t opcode);
    // Returns the scene evidence to its start form; a state load (1) also resets the held decision.
    void (*ws_scene_reset)(int state_load);
    // ---- geometry transforms ----
    void (*ws_auto_ui_transform_part)(int* xs, int* ys);
    void (*ws_auto_ui_transform_quad)(int* xs, int* ys);
    int (*ws_auto_ui_transform_rect)(int* x, int* y, int* w, int* h);
    void (*ws_screen_transform_quad)(int* xs);
    void (*ws_nw_backdrop_stretch_quad)(int* xs, int* ys);
    int (*ws_nw_radial_mask_transform)(int* xs, int* ys);
    int (*ws_nw_reveal_edges)(int word_count);
    // 1 with the target's left X when the executing textured rectangle is a live black reveal.
    int (*ws_black_reveal_target)(int* x);
    // 1 when the executing textured rectangle carries a live feedback tag.
    int (*ws_feedback_rect_tagged)();
    // The native-wide margin while drawing onto a displayed picture, else 0.
    int (*ws_nw_target_offset)();
    void (*ws_nw_hud_shift_vertices)(int* xs, int count);
    int (*ws_nw_hud_shift)(int x, int width);
    int (*ws_sprt_fixed_transform)(int* x, int* y, int size, int* height);
    void (*ws_repeat_textured_rect_reveal)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y);
    // ---- the DMA's linked-list walk ----
    void (*gpu_ws_begin_linked_list)();
    void (*gpu_ws_end_linked_list)();
    void (*gpu_ws_prepass_linked_list)(uint32_t address);
    void (*gpu_ws_restore_linked_list_rank)(int32_t rank);
    void (*gpu_ws_validate_linked_list_header)(uint32_t address, uint32_t header);
    void (*gpu_ws_validate_linked_list_node)(uint32_t address, uint32_t words);
    // ---- the presented picture ----
    int (*ws_nw_extra)();
    int (*ws_nw_present_width)();
    // ---- the packet's view, handed to the renderer per command ----
    // 0 when neither a camera-anchored or manual view nor host background streaming is configured;
    // else bit 0 for a view, bit 1 for host streaming with its background generation.
    int (*ws_view_source)(uint32_t* host_generation);
    int (*ws_view_enabled)();
    void (*ws_view_current)(WsView* out);
    void (*ws_view_packet)(WsView* out);
    // 1 when the executing packet is a native-wide HUD packet (the left-HUD range or an explicit HUD
    // anchor) that host streaming has not tagged, within the last two frames, with a role that
    // keeps the view.
    int (*ws_nw_hud_packet)();
};

extern PsxGpuWidescreen g_gpu_ws;

// The answers with widescreen off; the record starts with them.
PsxGpuWidescreen psx_gpu_widescreen_off();

// Widescreen state the GPU keeps: configuration the widescreen layer sets, and the scene stamps
// and statistics the GP0 front end maintains for it (the GPU's reset clears the stamps).
extern int32_t ws_mode;               // 0 off, 1 aspect, 2 native-wide
extern int32_t ws_xnum, ws_xden;      // horizontal scale of aspect mode; equal when none applies
extern int32_t ws_clear_reveal;
extern int32_t ws_precise_nclip_cfg;
extern int (*s_ws_native_scene_predicate)();
extern uint32_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;
extern uint32_t ws_last_3d_stamp;
extern uint32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
// -1, or 0 and 1 while a shared UI element is dispatched twice.
extern int32_t ws_shared_ui_copy;
// The background phase of the frame: a new frame starts it, a shaded polygon (0x30..0x3F) ends it
// and stamps the last 3D frame. The GP0 front end notes every command it executes.
void ws_bg_phase_note(uint8_t opcode);
// 1 when the four vertices are the four corners of a bounding box of some width and height, in
// any order.
int ws_axis_aligned_quad(const int* x, const int* y);

// The census of drawing commands the GPU keeps (a ring created at the first recorded command):
// switch, records written since start, and a CSV dump of the frames first..last (rows written,
// 0 when the ring was never created, -1 when the file cannot be opened).
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* path);
