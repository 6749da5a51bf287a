// The GPU's VRAM traffic fanned out to both packs of the session, the remembered uploads that are
// re-registered after VRAM is replaced, and the residency blob carried by save states.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "render/gpu_hd_textures_internal.h"

using namespace gpu_hd_textures;

namespace {

constexpr size_t kMaxRemembered = 256;
// The same area as the whole 1024 x 512 VRAM.
constexpr uint64_t kMaxRememberedArea = 524288;
constexpr uint32_t kResidencyMagic = 0x52444850u;  // "PHDR"
constexpr uint32_t kResidencyVersion = 2;
constexpr size_t kResidencyHeader = 16;

// Packs a rectangle into one word, 16 bits per field with x lowest, so that remembered uploads
// compare with a single test. rect_area() and gpu_hd_textures_restage() rely on this layout.
uint64_t pack_rect(int x, int y, int w, int h) {
    return uint64_t(uint16_t(x)) | uint64_t(uint16_t(y)) << 16 | uint64_t(uint16_t(w)) << 32 |
           uint64_t(uint16_t(h)) << 48;
}

// A VRAM coordinate wrapped into the 1024 x 512 image.
uint16_t wrap_x(int v) { return uint16_t(((v % 1024) + 1024) % 1024); }
// The second modulo handles negative input, whose remainder is negative in C++: -16 gives -16 +
// 512 = 496.
uint16_t wrap_y(int v) { return uint16_t(((v % 512) + 512) % 512); }

uint64_t rect_area(uint64_t word) { return (word >> 32 & 0xFFFF) * (word >> 48 & 0xFFFF); }

// Copies a rectangle out of VRAM, wrapping at the right and bottom edges.
bool read_rect(const uint16_t* vram, int x, int y, int w, int h, std::vector<uint16_t>& out) {
    try {
        out.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int row = 0; row < h; ++row) {
        const size_t line = size_t((y + row) % 512) * 1024;
        for (int col = 0; col < w; ++col) out[size_t(row) * size_t(w) + size_t(col)] = vram[line + size_t((x + col) % 1024)];
    }
    return true;
}

// Keeps distinct rectangles, oldest first; a repeated one keeps its old place. Once the count or
// summed area exceeds its limit, the oldest go, but the newest entry always stays.
void remember(Session& s, uint64_t word) {
    for (uint64_t held : s.remembered_uploads)
        if (held == word) return;
    s.remembered_uploads.push_back(word);
    uint64_t area = 0;
    for (uint64_t held : s.remembered_uploads) area += rect_area(held);
    while (s.remembered_uploads.size() > 1 &&
           (s.remembered_uploads.size() > kMaxRemembered || area > kMaxRememberedArea)) {
        area -= rect_area(s.remembered_uploads.front());
        s.remembered_uploads.erase(s.remembered_uploads.begin());
    }
}

// Writes byte by byte, lowest first, so the blob does not depend on the host's byte order or on
// alignment.
void put_u32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

uint32_t get_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint32_t vram_crc(const uint16_t* vram) { return hd_texture_crc32_words_le(vram, kVramWords); }

}  // namespace

void gpu_hd_textures_reset_tracking() {
    if (Session* s = current()) reset_all_tracking(*s);
}

// Marks a rectangle as changed in both packs. An empty one is ignored, and one larger than VRAM
// resets everything. That test must come before the casts, since a width of 65536 would become 0
// in 16 bits.
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    Session* s = current();
    if (!s || w <= 0 || h <= 0) return;
    if (w > 1024 || h > 512) {
        reset_all_tracking(*s);
        return;
    }
    const uint16_t wx = wrap_x(x), wy = wrap_y(y);
    if (s->hd) hd_texture_pack_invalidate(s->hd, wx, wy, uint16_t(w), uint16_t(h));
    duck_texture_pack_invalidate(s->duck, wx, wy, uint16_t(w), uint16_t(h));
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

// Reads the uploaded words back out of VRAM, so it has to run after they have been written there.
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    Session* s = current();
    const uint16_t* vram = native_vram();
    if (!s || !vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
    // An upload of the full image replaces everything, so nothing tracked earlier can still hold.
    if (w == 1024 && h == 512) {
        reset_all_tracking(*s);
        return;
    }
    x = wrap_x(x);
    y = wrap_y(y);
    std::vector<uint16_t> words;
    if (!read_rect(vram, x, y, w, h, words)) {
        // Without the copy the upload cannot be registered, so all tracking is dropped rather than
        // left partly out of date.
        reset_all_tracking(*s);
        return;
    }
    uint32_t crc = 0;
    if (s->hd)
        hd_texture_pack_track_upload(s->hd, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), words.data(),
                                     words.size(), &crc);
    // This pack gets the whole VRAM image, while the other one gets the rectangle as contiguous
    // words.
    duck_texture_pack_track_upload(s->duck, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), vram, kVramWords);
    // Only uploads whose CRC the pack knows are worth registering again, which keeps the bounded
    // list from filling with others. Without that pack nothing is remembered.
    if (s->hd && hd_texture_pack_has_texture(s->hd, crc)) remember(*s, pack_rect(x, y, w, h));
}

// The first half of a VRAM copy. The CRC-keyed pack merely loses the destination, whereas the
// other may carry its tracking across in two steps, with gpu_hd_textures_end_copy() as the second.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    Session* s = current();
    const uint16_t* vram = native_vram();
    if (!s || !vram) return;
    // Drops a copy that was begun but never ended, so its end cannot be applied to this one.
    s->copy_in_progress = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        reset_all_tracking(*s);
        return;
    }
    if (s->hd) hd_texture_pack_invalidate(s->hd, wrap_x(dx), wrap_y(dy), uint16_t(w), uint16_t(h));
    if (duck_texture_pack_begin_copy(s->duck, wrap_x(sx), wrap_y(sy), wrap_x(dx), wrap_y(dy), uint16_t(w),
                                     uint16_t(h), vram, kVramWords) > 0)
        s->copy_in_progress = true;
    else
        duck_texture_pack_invalidate(s->duck, wrap_x(dx), wrap_y(dy), uint16_t(w), uint16_t(h));
}

void gpu_hd_textures_end_copy() {
    Session* s = current();
    if (!s || !s->copy_in_progress) return;
    // Cleared first, so a second call without a new begin does nothing.
    s->copy_in_progress = false;
    duck_texture_pack_end_copy(s->duck, native_vram(), kVramWords);
}

void gpu_hd_textures_restage() {
    Session* s = current();
    if (!s) return;
    // The reset has to precede the loop, or it would wipe the uploads registered there.
    reset_all_tracking(*s);
    const uint16_t* vram = native_vram();
    if (!s->hd || !vram) return;
    std::vector<uint16_t> words;
    for (uint64_t word : s->remembered_uploads) {
        const int x = int(word & 0xFFFF), y = int(word >> 16 & 0xFFFF);
        const int w = int(word >> 32 & 0xFFFF), h = int(word >> 48 & 0xFFFF);
        if (!read_rect(vram, x, y, w, h, words)) continue;
        // Registers a rectangle only if its present words still hash to a texture of the pack. One
        // that fails stays in the list and can match again after a later VRAM change.
        if (!hd_texture_pack_has_texture(s->hd, hd_texture_crc32_words_le(words.data(), words.size()))) continue;
        hd_texture_pack_track_upload(s->hd, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h), words.data(),
                                     words.size(), nullptr);
    }
}

// Both outputs are cleared before anything can fail. On success the caller owns a malloc'd block:
// magic, version, VRAM CRC and pack identity at offsets 0, 4, 8 and 12, then the tracking state
// from 16.
int gpu_hd_textures_residency_save(uint8_t** blob, uint32_t* size) {
    if (!blob) {
        if (size) *size = 0;
        return 0;
    }
    *blob = nullptr;
    if (!size) return 0;
    *size = 0;
    Session* s = current();
    const uint16_t* vram = native_vram();
    if (!s || !s->hd || !vram) return 0;
    uint8_t* state = nullptr;
    size_t state_size = 0;
    if (!hd_texture_pack_tracking_state_save(s->hd, &state, &state_size)) return 0;
    // The total is reported in 32 bits, so header and state together must fit.
    if (state_size > UINT32_MAX - kResidencyHeader) {
        std::free(state);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(kResidencyHeader + state_size));
    if (!out) {
        std::free(state);
        return 0;
    }
    put_u32(out, kResidencyMagic);
    put_u32(out + 4, kResidencyVersion);
    put_u32(out + 8, vram_crc(vram));
    put_u32(out + 12, hd_texture_pack_identity(s->hd));
    if (state_size) std::memcpy(out + kResidencyHeader, state, state_size);
    std::free(state);
    *blob = out;
    *size = uint32_t(kResidencyHeader + state_size);
    return 1;
}

// VRAM must already hold its restored content, because the blob is accepted only if its CRC
// matches the current image. The pack must also have the identity it had at save time.
int gpu_hd_textures_residency_load(const uint8_t* blob, uint32_t size) {
    if (!blob || size < kResidencyHeader) return 0;
    Session* s = current();
    const uint16_t* vram = native_vram();
    if (!s || !s->hd || !vram) return 0;
    if (get_u32(blob) != kResidencyMagic || get_u32(blob + 4) != kResidencyVersion) return 0;
    if (get_u32(blob + 12) != hd_texture_pack_identity(s->hd)) return 0;
    if (get_u32(blob + 8) != vram_crc(vram)) return 0;
    const uint8_t* state = blob + kResidencyHeader;
    const size_t state_size = size - kResidencyHeader;
    // The state is checked before it is given to the pack, so a malformed one is refused without a
    // load being attempted.
    if (!hd_texture_pack_tracking_state_check(state, state_size)) return 0;
    return hd_texture_pack_tracking_state_load(s->hd, state, state_size) ? 1 : 0;
}
