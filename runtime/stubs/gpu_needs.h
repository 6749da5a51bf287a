// Neighbour services the GPU uses whose owners have not landed yet. Declarations follow the
// owners' names and signatures; the weak definitions in gpu_needs.cpp answer "off".
#pragma once

#include <cstdint>

#include "psx/source_gpu_runtime.h"

#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/gpu_renderer.h"
#include "psx/gte.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/sio.h"
#include "psx/video_timing.h"

struct CPUState;

// Guest memory and timing core.
uint32_t psx_gpu_packet_key(uint32_t guest_addr);
int interrupts_raster_gpu_status(uint32_t* out);
void interrupts_raster_gp1(uint32_t word);


// Video decoder.
int mdec_recently_active(int frames);

// OpenGL and Vulkan renderers.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
const GpuRenderBackend* gl_backend_get();
const GpuRenderBackend* vk_backend_get();
int gl_renderer_texture_banks_supported();

// Reference timing profile.

// Widescreen.
extern int32_t ws_mode;
extern int32_t ws_clear_reveal;
extern uint32_t ws_view_camera_addr;
extern int32_t ws_view_manual;
extern uint32_t g_bg2d_host_size;
extern int32_t ws_shared_ui_copy;
extern uint32_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;
extern uint32_t ws_last_3d_stamp;
extern uint32_t ws_ovh_frame;
extern uint32_t ws_ovh_count;
extern uint32_t ws_ovh_prev;
extern uint32_t ws_last_ovh_stamp;
extern uint32_t ws_sust_ovh_stamp;
int psx_ws_prim_is_tagged();
int psx_ws_prim_in_backdrop();
int ws_disp_w();
int ws_nw_configured_offset();
void split_trace_note_draw_area();
void ws_nw_sync_target();

// Texture replacement.
void gpu_hd_textures_set_vram(uint16_t* vram);
int gpu_hd_textures_active();
int gpu_hd_textures_dump_enabled();
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int32_t rect[4], uint32_t window,
                                  int semi);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h);
void gpu_hd_textures_end_copy();

// Frame timing: the GPU timeline trace.
void gpu_timeline_note(int kind, int a, int b);

// Debug server and diagnostics.

// Text translation.
void text_xlate_vram_upload(int x, int y, int w, int h);

// More widescreen state consulted by fills.
int gpu_ws_present_native_43();
int ws_local_viewport_draw_target(int* out_x);

// Widescreen transforms and predicates used by the primitive front end.
extern int32_t ws_xnum, ws_xden;
extern int (*s_ws_native_scene_predicate)();
int ws_disp_x();
int ws_nw_offset();
int native_wide_projective_draw();
void ws_auto_ui_transform_part(int* xs, int* ys);
void ws_auto_ui_transform_quad(int* xs, int* ys);
int ws_auto_ui_transform_rect(int* x, int* y, int* w, int* h);
void ws_screen_transform_quad(int* xs);
void ws_nw_backdrop_stretch_quad(int* xs, int* ys);
int ws_nw_radial_mask_transform(int* xs, int* ys);
int ws_nw_reveal_edges(int word_count);
void ws_nw_hud_shift_vertices(int* xs, int count);
int ws_nw_hud_shift(int x, int width);
int ws_sprt_fixed_transform(int* x, int* y, int size, int* height);
int ws_tagged_anchor(int* anchor_x);
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi);
uint32_t ws_bg2d_host_packet();
void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y);

// Precise geometry and the GTE's geometry correction.
int gte_geometry_correction_enabled();
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_vertices);
extern int32_t ws_precise_nclip_cfg;

// OpenGL renderer notes.
int gl_renderer_pgxp_render_wanted();

// Mod runtime: registered texture packets.
int mod_texture_packet_bank(uint32_t guest_addr, const uint32_t* words, int word_count);
int mod_texture_packet_precision(uint32_t guest_addr, float weights[3], float coordinates[6]);
int gl_renderer_select_texture_bank(int bank);

// Presentation around the VBlank: netplay, interrupt poll points, memory cards, mods.
int psx_netplay_active();
uint32_t psx_netplay_rb_sticky_bb_pc();
void mod_runtime_on_vblank();

// Bytes other models keep in the GPU's state section.
uint32_t interrupts_source_snapshot_bytes();
void interrupts_source_snapshot_write(void* out);
int interrupts_source_snapshot_read(const void* data, uint32_t size, int apply);
uint32_t sw_source_texture_snapshot_bytes();
void sw_source_texture_snapshot_write(void* out);
int sw_source_texture_snapshot_read(const void* data, uint32_t size, int apply);
void gpu_pass_scene_transfer();
