/*
 * Builds the inputs the pack tests share: packs, repeatable VRAM contents, draw queries and keys.
 * Tests fill a Vram, name replacement files after hashes taken from it with rect_hash, and then
 * pass queries on the same array to the pack. A query only points into its Vram, so the array must
 * outlive it, and later writes to it are seen through the query.
 */
#include "duck_fixtures.h"

#include <chrono>
#include <thread>

namespace duckfix {

PackPtr create_pack(const std::filesystem::path& root, std::string* error) {
    DuckTexturePack* pack = nullptr;
    char message[256] = "";
    // The result is not checked here: a failed creation leaves pack null, and the caller sees an
    // empty pointer with the message.
    duck_texture_pack_create(root.c_str(), &pack, message, sizeof message);
    if (error) *error = message;
    return PackPtr(pack);
}

Vram::Vram(uint32_t seed) : words(1024 * 512) {
    uint32_t s = seed * 2654435761u + 1;
    for (uint16_t& w : words) {
        s = s * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods. Equal seeds give equal words, so hashes are repeatable.
        w = uint16_t(s >> 16);
    }
}

HdTextureDrawQuery query(const Vram& vram, uint16_t page_x, uint16_t page_y, uint8_t depth, uint8_t u_min,
                         uint8_t u_max, uint8_t v_min, uint8_t v_max, uint16_t clut_x, uint16_t clut_y) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.page_y = page_y;
    q.depth = depth;
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram.data();
    q.vram_words = vram.size();
    return q;
}

// Neither edge wraps, so x + w must stay within 1024 and y + h within 512.
uint64_t rect_hash(const Vram& vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<uint16_t> copy;
    for (uint32_t r = y; r < y + h; ++r)
        for (uint32_t c = x; c < x + w; ++c) copy.push_back(vram.words[size_t(r) * 1024 + c]);
    return duck_texture_hash_words_le(copy.data(), copy.size());
}

DuckTextureKey upload_key(uint8_t format, uint64_t hash, uint16_t source_w, uint16_t source_h) {
    DuckTextureKey k{};
    // Texels per word: 16 words of format 0 are 64 texels wide, of format 1 they are 32, and
    // otherwise 16.
    const uint16_t t = format == 0 ? 4 : format == 1 ? 2 : 1;
    k.kind = 0;
    k.format = format;
    k.texture_hash = hash;
    k.source_width = source_w;
    k.source_height = source_h;
    k.texel_width = uint16_t(source_w * t);
    k.texel_height = source_h;
    if (format < 2) k.palette_last = format == 0 ? 15 : 255;
    return k;
}

std::string stem(const DuckTextureKey& key) { return duck_texture_names::stem(key); }

bool wait_until(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace duckfix
