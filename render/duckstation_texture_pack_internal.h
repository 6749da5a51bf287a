// The DuckStation-format pack record, shared by the modules that implement its flat calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/duckstation_texture_pack.h"

struct DecodedTextureImage;

namespace duck_texture_detail {

inline constexpr uint64_t kVramWords = 524288;
inline constexpr uint64_t kMaxEntries = 262144;
inline constexpr uint64_t kMaxRecords = 8192;
inline constexpr uint64_t kMaxUsageRecords = 8192;
inline constexpr uint64_t kMaxMatchCaches = 256;
inline constexpr uint64_t kDefaultBudget = 67108864;
inline constexpr uint64_t kMaxFileBytes = 67108864;

inline uint32_t texels_per_word(uint32_t format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }

struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// At least one shared word.
inline bool overlaps(const Rect& a, const Rect& b) {
    return a.width && a.height && b.width && b.height && a.x < b.x + b.width && b.x < a.x + a.width &&
           a.y < b.y + b.height && b.y < a.y + a.height;
}
// The smallest rectangle holding both; b alone when a is empty.
inline Rect bounding(const Rect& a, const Rect& b) {
    if (!a.width || !a.height) return b;
    const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return Rect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}
inline bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

struct DuckTextureEntry {
    DuckTextureKey key{};
    std::string path;
    uint8_t ambiguous = 0;
};

struct DuckTexturePageRect {
    uint32_t texel_x = 0, texel_y = 0, texel_width = 0, texel_height = 0;
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

struct SourceUsage {
    Rect rect;
    uint16_t palette[256] = {};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0;
    uint16_t clut_x = 0, clut_y = 0;
    uint8_t format = 0;
    uint8_t semi_transparent = 0;
};

struct Source {
    Rect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> snapshot;
    std::vector<SourceUsage> usages;
    const DuckTexturePack* owner = nullptr;
    uint8_t kind = 0;
    uint8_t drawn = 0;
    uint8_t dirty = 0;
};
using SourcePtr = std::shared_ptr<Source>;

struct Upload {
    SourcePtr source;
    Rect rect;
    uint32_t splits = 0;
};

struct PageSource {
    SourcePtr source;
    uint8_t format = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct PendingCopy {
    Rect source_rect;
    Rect upload_rect;
    uint32_t splits = 0;
};

struct MatchCache {
    uint16_t page_x = 0, page_y = 0;
    uint8_t depth = 0, u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    uint16_t clut_x = 0, clut_y = 0;
    const uint16_t* vram = nullptr;
    uint64_t vram_words = 0;
    uint32_t semi_transparent = 0;
    int32_t result = 0;
    std::vector<DuckTextureMatch> parts;
};

struct RectHash {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};
using ImagePtr = std::shared_ptr<Image>;

struct Dump {
    std::filesystem::path path;
    ImagePtr image;
};

enum DecodeState : int32_t { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct Decode {
    int32_t state = kQueued;
    std::string path;
    ImagePtr image;
    uint64_t last_use = 0;
    bool pinned = false;
};

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<Dump> dump_queue;
    std::thread worker_thread;
    uint64_t decode_budget = kDefaultBudget;
    uint64_t decoded_bytes = 0;
    uint64_t queued_dump_bytes = 0;
    uint64_t decode_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    uint64_t preloaded_images = 0;
    bool worker_stop = false;
    bool dump_writing = false;
    std::string worker_error;
};

// Raised (and reported by its text) where a load must end.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole field of digits: 16 hexadecimal digits at most for a 64-bit value, or a decimal number
// of at most max. No sign, prefix or space; leading zeros are fine.
bool parse_hex64(const std::string& text, uint64_t& out);
bool parse_decimal(const std::string& text, uint64_t max, uint64_t& out);

// Copies text into a caller's buffer with "%s" semantics (cut to size - 1 bytes).
void copy_text(char* buffer, size_t size, const std::string& text);

// Worker thread body; launched under `mutex` by the first producer that needs it.
void worker_main(Worker* worker);
// Under worker.mutex: starts the thread when it does not run yet.
void ensure_worker(Worker& worker);
// Under worker.mutex: evicts the least recently used ready, unpinned image; false when there is none.
bool evict_one_ready(Worker& worker);
// The pixels of a decoded replacement image, moved into a cache image.
ImagePtr to_image(DecodedTextureImage& decoded);

}  // namespace duck_texture_detail

struct DuckTexturePack {
    using Clock = std::chrono::steady_clock;

    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<duck_texture_detail::DuckTextureEntry> entries;
    std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];
    std::unordered_map<uint64_t, duck_texture_detail::DuckTexturePageRect> page_index[3];
    std::unordered_map<std::string, uint64_t> entry_by_stem;
    std::vector<duck_texture_detail::Upload> uploads;
    std::vector<duck_texture_detail::PageSource> page_sources;
    std::deque<duck_texture_detail::SourcePtr> sources;
    std::vector<duck_texture_detail::PendingCopy> pending_copy_sources;
    bool copy_pending = false;
    std::deque<duck_texture_detail::RectHash> rect_hash_cache;
    std::deque<duck_texture_detail::MatchCache> match_caches;
    std::shared_ptr<duck_texture_detail::DumpHistory> dump_history =
        std::make_shared<duck_texture_detail::DumpHistory>();
    DuckTexturePackConfig config{};
    uint64_t snapshot_bytes = 0;
    uint64_t usage_record_count = 0;
    uint64_t dumped_textures = 0;
    uint64_t snapshot_budget = duck_texture_detail::kDefaultBudget;
    uint64_t rect_hash_cache_limit = 256;
    uint64_t revision = 1;
    std::string dump_error;
    uint64_t ignored_count = 0;
    uint64_t ambiguous_count = 0;
    bool page_budget_noted = false;
    uint32_t dump_draw_counter = 0;
    // A draw recorded something new since the last checkpoint: the clock is asked at every draw
    // until it is written, so that a game with few textured draws sees its dumps within a second.
    bool dumps_pending = false;
    Clock::time_point next_checkpoint = Clock::now() + std::chrono::seconds(1);
    duck_texture_detail::Worker worker;

    DuckTexturePack();
    ~DuckTexturePack();
    DuckTexturePack(const DuckTexturePack&) = delete;
    DuckTexturePack& operator=(const DuckTexturePack&) = delete;
};

namespace duck_texture_detail {

// Counts a note; appends its text while the notes are at most 2047 characters long.
void note(DuckTexturePack& pack, const std::string& message);
// Registers a replacement name (raises LoadError on a full table).
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::filesystem::path& path);
// Reads the pack root's config.yaml into the pack.
void read_config(DuckTexturePack& pack);
// The text of a config.yaml value: trimmed, unquoted or cut before a " #" comment.
std::string config_unquote(const std::string& text);

// The draw's rectangle in VRAM words and rows; false for a query that cannot be matched.
bool query_rect(const HdTextureDrawQuery* query, Rect& out);
uint64_t snapshot_hash(const Source& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

SourcePtr capture_source(DuckTexturePack& pack, const Rect& rect, const uint16_t* vram, uint8_t kind);
void retire_unused(DuckTexturePack& pack);
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep);
int record_usage(DuckTexturePack& pack, Source& source, const Rect& rect, const HdTextureDrawQuery& query,
                 uint32_t semi_transparent);

}  // namespace duck_texture_detail
