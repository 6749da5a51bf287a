// Texture replacement is not part of this build: no session is active, nothing is dumped and a
// save state carries no residency.
#include "render/texture_replacement.h"

void gpu_hd_textures_set_vram(uint16_t*) {}
int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_observe_draw(int, int, int, const int32_t*, uint32_t, int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
int gpu_hd_textures_residency_save(uint8_t** out_blob, uint32_t* out_size) {
    if (out_blob) *out_blob = nullptr;
    if (out_size) *out_size = 0;
    return 0;
}
int gpu_hd_textures_residency_load(const uint8_t*, uint32_t) { return 0; }
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_restage() {}
int gpu_hd_textures_acquire_gl_draw(int, int, int, const int32_t*, uint32_t, int, GpuHdTextureImage*) { return 0; }
void gpu_hd_textures_release_image(GpuHdTextureImage*) {}
void gpu_hd_textures_note_applied() {}
void gpu_hd_textures_note_gl_cache(int) {}
