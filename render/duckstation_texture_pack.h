// The DuckStation-format texture pack: a folder whose "replacements" images are named after the
// XXH3-64 hashes of the VRAM words they replace, an optional config.yaml, and a "dumps" folder
// that receives the textures the game draws. The pack tracks where textures in VRAM came from,
// matches draws to replacement parts, dumps new textures as PNG files and decodes replacement
// images on its own background thread. Reached only through these flat calls on an opaque pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "render/hd_texture_draw_query.h"
#include "render/texture_preload.h"

struct DuckTexturePack;

// A replacement name in parsed form.
struct DuckTextureKey {
    uint64_t texture_hash;
    uint64_t palette_hash;   // 0 for C16
    uint16_t source_width;   // VRAM words, 1..1024
    uint16_t source_height;  // rows, 1..512
    uint16_t texel_x;
    uint16_t texel_y;
    uint16_t texel_width;
    uint16_t texel_height;
    uint8_t kind;    // 0 upload ("texupload"), 1 texture page ("texpage")
    uint8_t format;  // 0 P4, 1 P8, 2 C16
    uint8_t semi_transparent;
    uint8_t palette_first;
    uint8_t palette_last;
};

struct DuckTexturePackConfig {
    uint16_t max_vram_write_splits;
    uint16_t max_vram_write_coalesce_width;
    uint16_t max_vram_write_coalesce_height;
    uint16_t dump_texture_width_threshold;
    uint16_t dump_texture_height_threshold;
    uint16_t dump_vram_write_width_threshold;
    uint16_t dump_vram_write_height_threshold;
    uint8_t dump_texture_pages;
    uint8_t dump_full_texture_pages;
    uint8_t dump_texture_force_alpha_channel;
    uint8_t dump_vram_write_force_alpha_channel;
    uint8_t dump_c16_textures;
    uint8_t reduce_palette_range;
    uint8_t convert_copies_to_writes;
    uint8_t replacement_scale_linear_filter;
};

struct DuckTexturePackInfo {
    const char* root;
    const char* diagnostic;  // valid until the next get_info on the pack
    uint64_t replacement_count;
    uint64_t ambiguous_count;
    uint64_t ignored_count;
    uint64_t dumped_textures;
    uint64_t pending_dump_sources;
    uint64_t pending_usage_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// One replacement part of a draw; U and V are texels of the draw's texture page.
struct DuckTextureMatch {
    DuckTextureKey key;
    uint64_t image_key;  // entry index + 1
    const char* path;
    int32_t u_origin;
    int32_t v_origin;
    uint16_t texel_width;
    uint16_t texel_height;
    int32_t u_start;
    int32_t v_start;
    uint16_t u_count;
    uint16_t v_count;
};

struct DuckTexturePixels {
    const uint8_t* rgba;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    void* holder;  // keeps the pixels alive until duck_texture_pixels_release
};

// Names.
int duck_texture_parse_name(const char* name, DuckTextureKey* out);
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size);

namespace duck_texture_names {
bool valid_key(const DuckTextureKey& key);
// The canonical stem; empty for an invalid key.
std::string stem(const DuckTextureKey& key);
bool image_extension(const std::string& path);
}  // namespace duck_texture_names

// Hashing: XXH3-64 of 16-bit words taken as little-endian bytes.
uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count);
uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t width,
                                uint16_t height);

// Loading and queries. 1 with a new pack; 0 with a null pack and the reason in error.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info);
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config);
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);
// Writes pending dumps, stops the worker and frees the pack.
void duck_texture_pack_destroy(DuckTexturePack* pack);

// Source tracking.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, uint64_t vram_words);
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint16_t src_x, uint16_t src_y, uint16_t dst_x, uint16_t dst_y,
                                 uint16_t width, uint16_t height, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
int duck_texture_pack_copy_tracking(DuckTexturePack* pack, DuckTexturePack* from);
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);

// Draw matching. 1 parts written; 0 nothing; 2 ambiguous; -1 error or too small a list.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                  DuckTextureMatch* list, uint64_t capacity, uint64_t* count);
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                 DuckTextureMatch* out);
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);

// Dumping. Texts of failures go into buffer.
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi_transparent,
                                char* buffer, size_t size);
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* buffer, size_t size);
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* buffer, size_t size);
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

// Decode cache.
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t image_key);
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t image_key, DuckTexturePixels* out);
void duck_texture_pixels_release(DuckTexturePixels* pixels);
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t cap_bytes, uint32_t thread_limit,
                              HdTexturePreloadStats* stats);
