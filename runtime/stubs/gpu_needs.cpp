// Weak stand-ins for the GPU's neighbours; each answers "off" until its owner lands.
#include "runtime/stubs/gpu_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/stub.h"

// --- guest memory and timing core: raster hooks and packet keys ---
KESTRIVEL_STUB uint32_t psx_gpu_packet_key(uint32_t addr) { return addr == 0xFFFFFFFFu ? 0 : (addr & 0x1FFFFCu); }
KESTRIVEL_STUB int interrupts_raster_gpu_status(uint32_t*) { return 0; }
KESTRIVEL_STUB void interrupts_raster_gp1(uint32_t) {}

// --- video decoder ---
KESTRIVEL_STUB int mdec_recently_active(int) { return 0; }

// --- OpenGL and Vulkan renderers: not available ---
KESTRIVEL_STUB const GpuRenderBackend* gl_backend_get() { return nullptr; }
KESTRIVEL_STUB const GpuRenderBackend* vk_backend_get() { return nullptr; }
KESTRIVEL_STUB int gl_renderer_texture_banks_supported() { return 0; }
KESTRIVEL_STUB int g_ws_bd_stretch_on = 1;
KESTRIVEL_STUB int g_ws_bd_stretch_pct = 0;

// --- reference timing profile: inactive ---

// --- widescreen: off ---
KESTRIVEL_STUB int32_t ws_mode = 0;
KESTRIVEL_STUB int32_t ws_clear_reveal = 0;
KESTRIVEL_STUB uint32_t ws_view_camera_addr = 0;
KESTRIVEL_STUB int32_t ws_view_manual = 0;
KESTRIVEL_STUB uint32_t g_bg2d_host_size = 0;
KESTRIVEL_STUB int32_t ws_shared_ui_copy = -1;
KESTRIVEL_STUB uint32_t s_bg_phase_frame = 0;
KESTRIVEL_STUB int32_t s_bg_phase_over = 0;
KESTRIVEL_STUB uint32_t ws_last_3d_stamp = 0;
KESTRIVEL_STUB uint32_t ws_ovh_frame = 0;
KESTRIVEL_STUB uint32_t ws_ovh_count = 0;
KESTRIVEL_STUB uint32_t ws_ovh_prev = 0;
KESTRIVEL_STUB uint32_t ws_last_ovh_stamp = 0;
KESTRIVEL_STUB uint32_t ws_sust_ovh_stamp = 0;
KESTRIVEL_STUB int psx_ws_prim_is_tagged() { return 0; }
KESTRIVEL_STUB int psx_ws_prim_in_backdrop() { return 0; }
KESTRIVEL_STUB int ws_disp_w() {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width ? static_cast<int>(d.width) : 320;
}
KESTRIVEL_STUB int ws_nw_configured_offset() { return 0; }
KESTRIVEL_STUB void split_trace_note_draw_area() {}
KESTRIVEL_STUB void ws_nw_sync_target() {}

// --- texture replacement: no session ---
KESTRIVEL_STUB void gpu_hd_textures_set_vram(uint16_t*) {}
KESTRIVEL_STUB int gpu_hd_textures_active() { return 0; }
KESTRIVEL_STUB int gpu_hd_textures_dump_enabled() { return 0; }
KESTRIVEL_STUB void gpu_hd_textures_observe_draw(int, int, int, const int32_t*, uint32_t, int) {}
KESTRIVEL_STUB void gpu_hd_textures_invalidate(int, int, int, int) {}
KESTRIVEL_STUB void gpu_hd_textures_begin_upload(int, int, int, int) {}
KESTRIVEL_STUB void gpu_hd_textures_track_upload(int, int, int, int) {}
KESTRIVEL_STUB void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
KESTRIVEL_STUB void gpu_hd_textures_end_copy() {}

// --- frame timing: no timeline ring ---
KESTRIVEL_STUB void gpu_timeline_note(int, int, int) {}

// --- debug server ---

// --- text translation ---
KESTRIVEL_STUB void text_xlate_vram_upload(int, int, int, int) {}

// --- bit-exact reference raster path not built yet: refuses ---
KESTRIVEL_STUB int sw_draw_source_triangle(const int32_t*, const int32_t*, const uint32_t*, int, int, int, int,
                                           const SourceTextureInfo*, uint32_t* cost) {
    if (cost) *cost = 0;
    return 0;
}
KESTRIVEL_STUB int sw_draw_source_block(const SourceBlockRequest*, uint32_t* cost) {
    if (cost) *cost = 0;
    return 0;
}
KESTRIVEL_STUB void sw_source_texture_control(int, uint32_t) {}

KESTRIVEL_STUB int gpu_ws_present_native_43() { return 0; }
KESTRIVEL_STUB int ws_local_viewport_draw_target(int*) { return 0; }

// --- widescreen transforms: off ---
KESTRIVEL_STUB int32_t ws_xnum = 1;
KESTRIVEL_STUB int32_t ws_xden = 1;
KESTRIVEL_STUB int (*s_ws_native_scene_predicate)() = nullptr;
KESTRIVEL_STUB int ws_disp_x() { return 0; }
KESTRIVEL_STUB int ws_nw_offset() { return 0; }
KESTRIVEL_STUB int native_wide_projective_draw() { return 0; }
KESTRIVEL_STUB void ws_auto_ui_transform_part(int*, int*) {}
KESTRIVEL_STUB void ws_auto_ui_transform_quad(int*, int*) {}
KESTRIVEL_STUB int ws_auto_ui_transform_rect(int*, int*, int*, int*) { return 0; }
KESTRIVEL_STUB void ws_screen_transform_quad(int*) {}
KESTRIVEL_STUB void ws_nw_backdrop_stretch_quad(int*, int*) {}
KESTRIVEL_STUB int ws_nw_radial_mask_transform(int*, int*) { return 0; }
KESTRIVEL_STUB int ws_nw_reveal_edges(int) { return 0; }
KESTRIVEL_STUB void ws_nw_hud_shift_vertices(int*, int) {}
KESTRIVEL_STUB int ws_nw_hud_shift(int, int) { return 0; }
KESTRIVEL_STUB int ws_sprt_fixed_transform(int*, int*, int, int*) { return 0; }
KESTRIVEL_STUB int ws_tagged_anchor(int*) { return 0; }
KESTRIVEL_STUB int ws_local_viewport_divider(int, int, int, int, uint16_t, int) { return 0; }
KESTRIVEL_STUB uint32_t ws_bg2d_host_packet() { return 0; }
KESTRIVEL_STUB void ws_repeat_textured_rect_reveal(int, int, int, int, int, int, int, int) {}

// --- precise geometry: lookups miss, geometry correction off (the GTE and PGXP libraries own the rest) ---
KESTRIVEL_STUB int gte_geometry_correction_enabled() { return 0; }
KESTRIVEL_STUB int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int32_t*, int32_t*, uint16_t*) { return 0; }
KESTRIVEL_STUB float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
KESTRIVEL_STUB int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
KESTRIVEL_STUB void pgxp_note_rect_bypass(int) {}
KESTRIVEL_STUB void pgxp_note_triangle(int) {}
KESTRIVEL_STUB int32_t ws_precise_nclip_cfg = 0;

// --- OpenGL renderer notes ---
KESTRIVEL_STUB int gl_renderer_pgxp_render_wanted() { return 0; }

// --- mod runtime: no texture packets ---
KESTRIVEL_STUB int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
KESTRIVEL_STUB int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
KESTRIVEL_STUB int gl_renderer_select_texture_bank(int) { return 0; }

// --- presentation, netplay, mod runtime and state capture around the VBlank ---
KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
KESTRIVEL_STUB void mod_runtime_on_vblank() {}
KESTRIVEL_STUB uint32_t interrupts_source_snapshot_bytes() { return 0; }
KESTRIVEL_STUB void interrupts_source_snapshot_write(void*) {}
KESTRIVEL_STUB int interrupts_source_snapshot_read(const void*, uint32_t size, int) { return size == 0; }
KESTRIVEL_STUB uint32_t sw_source_texture_snapshot_bytes() { return 0; }
KESTRIVEL_STUB void sw_source_texture_snapshot_write(void*) {}
KESTRIVEL_STUB int sw_source_texture_snapshot_read(const void*, uint32_t size, int) { return size == 0; }
KESTRIVEL_STUB void gpu_pass_scene_transfer() {}
