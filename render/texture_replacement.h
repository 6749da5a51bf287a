// Texture replacement and texture dumping: one session on one texture-pack folder, fed with the
// GPU's VRAM traffic and asked for a replacement image per textured draw.
#pragma once

#include <cstddef>
#include <cstdint>

// What get_diag reports; the texts stay valid until the session closes.
struct GpuHdTexturesDiag {
    const char* root;
    int32_t active;
    int32_t replacements;
    int32_t dump;
    int32_t format;  // 1 CRC32-keyed pack, 2 DuckStation-format pack, 0 no session
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels;
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// Opens, replaces (folder non-empty) or closes (empty folder, both flags off) the session.
// 1 on success; 0 with a sentence in error and the previous session untouched.
int gpu_hd_textures_configure(const char* folder, int replacements, int dump, char* error, size_t error_size);
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown();
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_suppress_dumps(int suppressed);
int gpu_hd_textures_replacements_enabled();
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* diag);
// JSON objects of the CRC32-keyed pack's uploads covering (x, y); returns how many.
int gpu_hd_textures_debug_uploads_at(int x, int y, char* out, size_t out_size);
// The counter every replacement image carries; raised by each configure and shutdown.
uint64_t gpu_hd_textures_generation();
void gpu_hd_textures_reset_tracking();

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
// The CRC32-keyed pack's upload tracking as a new heap blob ("PHDR") for a save state (the caller
// frees it); 0 with a null blob when no such pack is active.
int gpu_hd_textures_residency_save(uint8_t** out_blob, uint32_t* out_size);
// Restores the tracking from such a blob when it matches the pack and the current VRAM; nonzero
// on success.
int gpu_hd_textures_residency_load(const uint8_t* blob, uint32_t size);
// The HD texture session reads this CPU copy of VRAM from now on.
void gpu_hd_textures_bind_vram(uint16_t* vram);
// Re-registers the tracked uploads after a state load replaced VRAM.
void gpu_hd_textures_restage();

// A replacement image for one draw: RGBA8 pixels, the two keys of the cached texture, the source
// placement in the draw's UV space (u origin, v origin, u span, v span) and the replacement mode
// (1 palette image, 2 opaque part, 3 semi-transparent part, 4 composed, 5 index image).
struct GpuHdTextureImage {
    const uint8_t* rgba = nullptr;
    int width = 0, height = 0, stride = 0;
    uint64_t key = 0, generation = 0;
    float source[4] = {0, 0, 0, 0};
    int mode = 0;
    const void* owner = nullptr;
};
// Non-zero with the record filled when a replacement applies to this draw. limits are the smallest
// U, smallest V, largest U, largest V. rgba stays null when the renderer's cache still holds key.
int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window,
                                    int semi, GpuHdTextureImage* image);
// The same without asking the renderer's cache.
int gpu_hd_textures_acquire_draw(int texpage, int clut_x, int clut_y, const int32_t limits[4], uint32_t window, int semi,
                                 GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied();
// 1 counts a GL cache eviction, 0 an upload.
void gpu_hd_textures_note_gl_cache(int evicted);
