// XXH3-64 of VRAM words taken as little-endian bytes, whatever the host's byte order: runs of
// words, rectangles of the VRAM image and rectangles of a captured source.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstring>

#include "render/duckstation_texture_pack_internal.h"

namespace {

constexpr uint64_t kChunkWords = 1024;

// Feeds count words as bytes (low byte first) into the state, through a stack buffer.
void feed_words(XXH3_state_t& state, const uint16_t* words, uint64_t count) {
    alignas(16) uint8_t bytes[kChunkWords * 2];
    while (count) {
        const uint64_t n = count < kChunkWords ? count : kChunkWords;
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            std::memcpy(bytes, words, n * 2);
        } else {
            for (uint64_t i = 0; i < n; ++i) {
                bytes[2 * i] = uint8_t(words[i]);
                bytes[2 * i + 1] = uint8_t(words[i] >> 8);
            }
        }
        XXH3_64bits_update(&state, bytes, size_t(n * 2));
        words += n;
        count -= n;
    }
}

struct Hasher {
    alignas(64) XXH3_state_t state;
    Hasher() { XXH3_64bits_reset(&state); }
    uint64_t digest() { return XXH3_64bits_digest(&state); }
};

}  // namespace

uint64_t duck_texture_hash_words_le(const uint16_t* words, uint64_t count) {
    if (count == 0) return XXH3_64bits(nullptr, 0);
    if (!words || count > duck_texture_detail::kVramWords) return 0;
    Hasher h;
    feed_words(h.state, words, count);
    return h.digest();
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y, uint16_t width,
                                uint16_t height) {
    if (!vram || vram_words < duck_texture_detail::kVramWords || !width || !height || uint32_t(x) + width > 1024 ||
        uint32_t(y) + height > 512)
        return 0;
    Hasher h;
    for (uint32_t row = y; row < uint32_t(y) + height; ++row) feed_words(h.state, vram + row * 1024u + x, width);
    return h.digest();
}

namespace duck_texture_detail {

uint64_t snapshot_hash(const Source& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Hasher h;
    for (uint32_t row = y; row < y + height; ++row)
        feed_words(h.state, source.snapshot.data() + size_t(row) * source.rect.width + x, width);
    return h.digest();
}

}  // namespace duck_texture_detail
