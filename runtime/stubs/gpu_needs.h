// Neighbour services the GPU uses whose owners have not landed yet. Declarations follow the
// owners' names and signatures; the weak definitions in gpu_needs.cpp answer "off".
#pragma once

#include "psx/gpu_widescreen.h"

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

// Widescreen transforms and predicates used by the primitive front end.

// Precise geometry and the GTE's geometry correction.
int gte_geometry_correction_enabled();
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int x, int y, int32_t* x16, int32_t* y16, uint16_t* z);
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int x, int y);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_triangle(int precise_vertices);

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
uint32_t sw_source_texture_snapshot_bytes();
void sw_source_texture_snapshot_write(void* out);
int sw_source_texture_snapshot_read(const void* data, uint32_t size, int apply);
