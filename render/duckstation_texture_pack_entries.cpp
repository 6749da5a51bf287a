// The pack's replacement table: one entry per canonical name, with the indices draw matching
// searches (uploads by hash, texture-page rectangles by rectangle and hash).
#include "platform/path_utf8.h"
#include "render/duckstation_texture_pack_internal.h"

namespace duck_texture_detail {

// Keeps the first entry of a canonical name. A repeat only sets the ambiguous flag, counted once
// per name, and its path is dropped, so the caller's order decides which file wins. The entry's
// position is what both indices and entry_by_stem store.
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::filesystem::path& path) {
    const std::string s = duck_texture_names::stem(key);
    if (const auto found = pack.entry_by_stem.find(s); found != pack.entry_by_stem.end()) {
        DuckTextureEntry& first = pack.entries[found->second];
        if (!first.ambiguous) {
            first.ambiguous = 1;
            ++pack.ambiguous_count;
        }
        return;
    }
    if (pack.entries.size() >= kMaxEntries) throw LoadError("texture replacement entry limit (262144) exceeded");
    DuckTextureEntry entry;
    entry.key = key;
    entry.path = psx_path::utf8(path);
    const uint64_t n = pack.entries.size();
    // Room is reserved before any index receives n, so the final push_back cannot fail on
    // allocation and leave indices naming an absent entry.
    pack.entries.reserve(n + 1);
    pack.entry_by_stem.emplace(s, n);
    if (key.kind == 0) {
        pack.upload_index[key.format][key.texture_hash].push_back(n);
    } else {
        // Sixteen bits per field: x 64, y 32, width 16, height 8 gives 0x0040002000100008.
        const uint64_t rect_key = uint64_t(key.texel_x) << 48 | uint64_t(key.texel_y) << 32 |
                                  uint64_t(key.texel_width) << 16 | key.texel_height;
        DuckTexturePageRect& rect = pack.page_index[key.format][rect_key];
        rect.texel_x = key.texel_x;
        rect.texel_y = key.texel_y;
        rect.texel_width = key.texel_width;
        rect.texel_height = key.texel_height;
        rect.by_hash[key.texture_hash].push_back(n);
    }
    pack.entries.push_back(std::move(entry));
}

}  // namespace duck_texture_detail
