// The CRC32-keyed texture pack: a folder of PNG images named "<texture CRC>-<CLUT hash>.png"
// (or "<texture CRC>-index.png"), the uploads the game made to VRAM, the matching of draws to
// images, and a decode cache with its background worker. Reached only through these flat calls
// on an opaque pack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/hd_texture_draw_query.h"
#include "render/texture_preload.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;
    const char* replacement_dir;
    uint64_t png_count;
    uint64_t replacement_count;
    uint64_t ambiguous_count;
    uint64_t hashes_ini_count;
};

struct HdTextureEntryInfo {
    uint32_t texture_crc;
    uint32_t clut_hash;
    const char* path;
    const char* hashes_value;
};

struct HdTextureMatch {
    uint32_t texture_crc;
    uint32_t clut_hash;
    const char* path;
    const char* hashes_value;
    uint64_t upload_serial;
    uint16_t upload_width;
    uint16_t upload_height;
    uint16_t origin_x;  // the draw's first sampled halfword inside the upload's own image
    uint16_t origin_y;
};

struct HdTexturePixels {
    const uint8_t* rgba;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* holder;  // keeps the pixels alive until hd_texture_pixels_release
};

// The CLUT hash that marks an image used with whatever palette the draw has.
inline constexpr uint32_t kHdTextureIndexClut = 0xFFFFFFFFu;

// Pack loading. root null or empty means KESTRIVEL_HD_TEXTURE_ROOT. 1 on success; 0 with a null
// pack and the reason in error (cut to error_size - 1 bytes).
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* info);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
void hd_texture_pack_destroy(HdTexturePack* pack);

// Upload tracking.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* crc_out);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
uint64_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// The uploads covering VRAM point (x, y) as comma-separated JSON objects; returns how many.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out, size_t out_size);

// Hashes, lookup and draw matching.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, uint64_t vram_words, uint32_t clut_x, uint32_t clut_y,
                              uint32_t depth);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash,
                           HdTextureEntryInfo* out);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc);
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint32_t texpage, uint32_t clut_x, uint32_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               uint64_t vram_words, HdTextureMatch* out);

// Decode cache.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);

// Tracking-state blob ("HDT1"). Save hands out a malloc'd block the caller frees.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** blob_out, size_t* size_out);
int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size);

// Decodes and pins the pack's images up to cap_bytes. 1 all pinned, 0 some not, -1 error.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, uint32_t thread_limit,
                            HdTexturePreloadStats* stats);
