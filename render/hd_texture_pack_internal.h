// The CRC32-keyed pack's record, shared by its loading, tracking, matching, decode-cache,
// tracking-state and preload modules.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/hd_texture_pack.h"

namespace hd_texture_pack_detail {

inline constexpr uint32_t kVramWidth = 1024;
inline constexpr uint32_t kVramHeight = 512;
inline constexpr uint64_t kVramWords = 524288;
inline constexpr uint32_t kCellColumns = 32;
inline constexpr uint32_t kCellRows = 16;
inline constexpr uint32_t kCellCount = kCellColumns * kCellRows;
inline constexpr uint64_t kMaxFileBytes = 67108864;

struct EntryRecord {
    uint32_t texture_crc = 0;
    uint32_t clut_hash = 0;
    std::string path;
    std::string hashes_value;
    bool ambiguous = false;
};

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct Fragment {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t src_x = 0, src_y = 0;
    friend bool operator==(const Fragment&, const Fragment&) = default;
};

struct Upload {
    uint64_t serial = 0;
    uint32_t crc = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct DecodedImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

enum DecodeState : uint32_t { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct DecodeItem {
    uint32_t state = kQueued;
    std::string path;
    std::shared_ptr<DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
    bool pinned = false;
};

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget_bytes = 67108864;
    uint64_t used_bytes = 0;
    uint64_t use_clock = 0;
    bool worker_started = false;
    bool stop = false;
};

}  // namespace hd_texture_pack_detail

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, hd_texture_pack_detail::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_crcs;
    uint32_t identity = 0;
    uint64_t png_count = 0;
    uint64_t ambiguous_count = 0;
    uint64_t hashes_ini_count = 0;
    uint64_t next_serial = 1;
    std::vector<hd_texture_pack_detail::Upload> uploads;
    std::array<std::vector<uint64_t>, hd_texture_pack_detail::kCellCount> upload_cells;
    std::unordered_map<uint64_t, hd_texture_pack_detail::Upload*> upload_by_serial;
    hd_texture_pack_detail::Rect upload_bounds;
    hd_texture_pack_detail::DecodeCache decode;
};

namespace hd_texture_pack_detail {

inline uint64_t entry_key(uint32_t texture_crc, uint32_t clut_hash) {
    return static_cast<uint64_t>(texture_crc) << 32 | clut_hash;
}

// Key text "<1-8 hex>-<1-8 hex>" or "<1-8 hex>-index" (any letter case).
bool parse_key_text(const std::string& text, uint32_t& texture_crc, uint32_t& clut_hash);
// A file name whose extension is ".png" (any case) and whose stem is key text.
bool parse_png_filename(const std::filesystem::path& name, uint32_t& texture_crc, uint32_t& clut_hash);
// Hashes.ini text: key = value lines; a later line for a key replaces the earlier value.
std::unordered_map<uint64_t, std::string> parse_hashes_ini(const std::string& text);

// Tracking.
uint16_t upload_index_cell(uint32_t column, uint32_t row);
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Rect> physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<Fragment> subtract_fragment(const Fragment& f, const Rect& r);
void upload_index_collect(const HdTexturePack& pack, const std::vector<Rect>& rects, std::vector<uint64_t>& out);
void upload_index_add(HdTexturePack* pack, Upload& upload);
void upload_index_remove(HdTexturePack* pack, Upload& upload);
void upload_index_clear(HdTexturePack* pack);
void upload_index_rebuild(HdTexturePack* pack);
Rect fragments_bounds(const std::vector<Fragment>& fragments);

// Decode cache: the worker's stop (inside destroy), eviction with the lock held, and the file
// reading and stb decoding that the worker and the preload share.
void stop_decode_worker(DecodeCache& cache);
void evict_decode_cache(DecodeCache& cache, uint64_t incoming);
// The whole file, or false when it cannot be read, is empty or is above 64 MiB.
bool read_image_file(const std::string& path, std::string& data);
// RGBA8 by stb_image, or null when decoding fails or gives no pixels.
std::shared_ptr<DecodedImage> decode_with_stb(const std::string& data);

}  // namespace hd_texture_pack_detail
