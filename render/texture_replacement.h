// Texture replacement as the renderer facade reports VRAM traffic and draws to it.
#pragma once

#include <cstdint>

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
// The active HD pack's upload tracking as a new heap blob for a save state (the caller frees it);
// 0 with a null blob when no pack is active.
int gpu_hd_textures_residency_save(uint8_t** out_blob, uint32_t* out_size);
// Restores the tracking from such a blob when it matches the pack and the current VRAM; nonzero
// on success.
int gpu_hd_textures_residency_load(const uint8_t* blob, uint32_t size);
// The HD texture session reads this CPU copy of VRAM from now on.
void gpu_hd_textures_bind_vram(uint16_t* vram);
// Re-registers the tracked uploads after a state load replaced VRAM.
void gpu_hd_textures_restage();

// A replacement image for one draw: RGBA8 pixels, the two keys of the cached texture, the source
// rectangle (page-relative origin, native extent) and the replacement mode.
struct GpuHdTextureImage {
    const uint8_t* rgba = nullptr;
    int width = 0, height = 0, stride = 0;
    uint64_t key = 0, generation = 0;
    float source[4] = {0, 0, 0, 0};
    int mode = 0;
    const void* owner = nullptr;
};
// Non-zero with the record filled when a replacement applies to this draw.
int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window,
                                    int semi, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied();
// 1 counts a GL cache eviction, 0 an upload.
void gpu_hd_textures_note_gl_cache(int evicted);
