/*
 * Checks and decodes a movie pack index held in memory. The header is followed without gaps by the
 * thumbnails and, in version 3, by a table with one sector number per frame. Sizes are computed in
 * 64 bits and compared with the limits and the length of the data before the tables are copied.
 * The result is written after the last check, so a rejected index leaves *out as it was.
 */
#include "render/fmv_hd_index.h"

#include <cstring>

namespace {

constexpr uint64_t kIndexLimit = 64ull * 1024 * 1024;

// Puts the little-endian value together byte by byte, so neither the alignment of p nor the host's
// byte order matters.
uint32_t u32_at(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t i32_at(const uint8_t* p) { return int32_t(u32_at(p)); }

bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool fmv_hd_parse_index(const uint8_t* data, size_t size, bool legacy, uint64_t index_budget, FmvHdIndex* out,
                        std::string* error) {
    if (!data || !out || size < 56) return fail(error, "index shorter than its header");
    FmvHdIndexHeader h{};
    std::memcpy(h.magic, data, 8);
    int version = 0;
    if (std::memcmp(h.magic, "FMVHD003", 8) == 0) {
        if (size < 64) return fail(error, "version 3 index shorter than its 64-byte header");
        version = 3;
    } else if (legacy && std::memcmp(h.magic, "FMVHD002", 8) == 0) {
        version = 2;
    } else {
        return fail(error, "unknown index magic");
    }
    // The sector range takes up the 8 extra bytes of version 3; in version 2 both of its fields
    // stay zero.
    const size_t header_bytes = version == 3 ? 64 : 56;
    h.frame_count = u32_at(data + 8);
    h.grid_w = u32_at(data + 12);
    h.grid_h = u32_at(data + 16);
    h.hd_per_frame = u32_at(data + 20);
    h.rate_num = u32_at(data + 24);
    h.rate_den = u32_at(data + 28);
    h.content_w = u32_at(data + 32);
    h.content_h = u32_at(data + 36);
    h.ref_w = u32_at(data + 40);
    h.ref_h = u32_at(data + 44);
    h.content_x = i32_at(data + 48);
    h.content_y = i32_at(data + 52);
    if (version == 3) {
        h.lba_first = i32_at(data + 56);
        h.lba_last = i32_at(data + 60);
    }
    const uint64_t n = h.frame_count;
    if (n < 1 || h.hd_per_frame < 1) return fail(error, "no frames");
    if (version == 3 && (h.lba_first < 0 || h.lba_last < h.lba_first)) return fail(error, "bad sector range");
    if (h.grid_w < 1 || h.grid_w > 64 || h.grid_h < 1 || h.grid_h > 64) return fail(error, "bad thumbnail grid");
    // n is 64 bits wide, so the product of the two 32-bit counts cannot wrap before it is
    // compared.
    if (h.hd_per_frame > 1073741823u || n * h.hd_per_frame > 2147483615ull) return fail(error, "too many HD frames");
    if (h.content_w > 8192 || h.content_h > 8192 || h.ref_w > 8192 || h.ref_h > 8192)
        return fail(error, "picture size out of range");
    if (h.content_x < -1 || h.content_x > 8192 || h.content_y < -1 || h.content_y > 8192)
        return fail(error, "movie area out of range");
    const uint64_t thumbs = n * h.grid_w * h.grid_h;
    if (thumbs > kIndexLimit - header_bytes) return fail(error, "thumbnails too large");
    const uint64_t table = version == 3 ? 4 * n : 0;
    // The subtraction cannot wrap below zero, because the check before it has already bounded
    // thumbs.
    if (table > kIndexLimit - header_bytes - thumbs) return fail(error, "sector table too large");
    // In version 3, 100 frames with a 16 x 16 grid need 64 + 25600 + 400 = 26064 bytes; longer
    // data is accepted.
    if (uint64_t(size) < header_bytes + thumbs + table) return fail(error, "index shorter than its tables");
    if (thumbs + table > index_budget) return fail(error, "index memory budget exhausted");
    std::vector<int32_t> sectors;
    if (version == 3) {
        sectors.resize(size_t(n));
        const uint8_t* p = data + header_bytes + thumbs;
        for (uint64_t i = 0; i < n; i++) {
            const int32_t v = i32_at(p + 4 * i);
            // Equal neighbours are rejected too, so a sector number stands for at most one frame.
            if (v < 0 || v > (1 << 30) || (i > 0 && v <= sectors[size_t(i - 1)]))
                return fail(error, "sector table not strictly increasing");
            sectors[size_t(i)] = v;
        }
    }
    out->header = h;
    out->version = version;
    out->thumbnails.assign(data + header_bytes, data + header_bytes + thumbs);
    out->sectors = std::move(sectors);
    return true;
}
