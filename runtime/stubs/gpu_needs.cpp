// Weak stand-ins for the GPU's neighbours; each answers "off" until its owner lands.
#include "runtime/stubs/gpu_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/stub.h"

// --- guest memory and timing core: raster hooks and packet keys ---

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


// --- widescreen transforms: off ---

// --- precise geometry: lookups miss, geometry correction off (the GTE and PGXP libraries own the rest) ---
KESTRIVEL_STUB int gte_geometry_correction_enabled() { return 0; }
KESTRIVEL_STUB int pgxp_get_precise_vertex(uint32_t, uint32_t, int, int, int32_t*, int32_t*, uint16_t*) { return 0; }
KESTRIVEL_STUB float pgxp_get_unclamped_depth(uint32_t, uint32_t) { return 0.0f; }
KESTRIVEL_STUB int pgxp_probe_precise_vertex(uint32_t, uint32_t, int, int) { return 0; }
KESTRIVEL_STUB void pgxp_note_rect_bypass(int) {}
KESTRIVEL_STUB void pgxp_note_triangle(int) {}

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
KESTRIVEL_STUB uint32_t sw_source_texture_snapshot_bytes() { return 0; }
KESTRIVEL_STUB void sw_source_texture_snapshot_write(void*) {}
KESTRIVEL_STUB int sw_source_texture_snapshot_read(const void*, uint32_t size, int) { return size == 0; }
