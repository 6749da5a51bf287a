// VRAM arrays, packs and keys made by the DuckStation-format pack's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/duckstation_texture_pack_internal.h"

namespace duckfix {

struct PackDeleter {
    void operator()(DuckTexturePack* p) const { duck_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<DuckTexturePack, PackDeleter>;

// The pack at root, or null with the message in error.
PackPtr create_pack(const std::filesystem::path& root, std::string* error = nullptr);

// 1024 x 512 words filled with a seeded pattern.
struct Vram {
    std::vector<uint16_t> words;
    explicit Vram(uint32_t seed = 1);
    uint16_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * 1024 + x]; }
    const uint16_t* data() const { return words.data(); }
    uint64_t size() const { return words.size(); }
};

HdTextureDrawQuery query(const Vram& vram, uint16_t page_x, uint16_t page_y, uint8_t depth, uint8_t u_min,
                         uint8_t u_max, uint8_t v_min, uint8_t v_max, uint16_t clut_x = 0, uint16_t clut_y = 0);

// The hash of VRAM rectangle words, row by row.
uint64_t rect_hash(const Vram& vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// A valid key with the given fields; the rest as in an upload of its own size.
DuckTextureKey upload_key(uint8_t format, uint64_t hash, uint16_t source_w, uint16_t source_h);
std::string stem(const DuckTextureKey& key);

// Polls until cond holds; false after ten seconds.
bool wait_until(const std::function<bool()>& cond);

}  // namespace duckfix
