// The pack's upload tracking as a self-contained "HDT1" blob, for save states and for moving the
// tracking to a reloaded pack of the same folder.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "render/hd_texture_pack_internal.h"

using namespace hd_texture_pack_detail;

namespace {

// Writes the upload tracking to a byte blob and reads it back with full checking. The blob is a
// 24-byte header (tag, version, next serial, upload count), then 20 bytes per upload, each
// followed by its fragments at 12 bytes apiece, with the numbers in little-endian order. Check and
// load run one shared reader. Load gives the result to the pack after the whole blob has been
// accepted, and then rebuilds the upload index.
constexpr size_t kHeaderBytes = 24;
constexpr size_t kMaxBlobBytes = 8388608;
// Full use of both counts gives 24 + 20 * 8192 + 12 * 262144 = 3309592 bytes, under kMaxBlobBytes.
constexpr uint64_t kMaxUploads = 8192;
constexpr uint64_t kMaxFragments = 262144;

void append_u16_le(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first: 0x12345678 is stored as 78 56 34 12, whatever the host's byte order.
void append_u32_le(std::vector<uint8_t>& bytes, uint32_t value) {
    append_u16_le(bytes, static_cast<uint16_t>(value));
    append_u16_le(bytes, static_cast<uint16_t>(value >> 16));
}

void append_u64_le(std::vector<uint8_t>& bytes, uint64_t value) {
    append_u32_le(bytes, static_cast<uint32_t>(value));
    append_u32_le(bytes, static_cast<uint32_t>(value >> 32));
}

bool take_u16_le(const uint8_t*& cursor, const uint8_t* end, uint16_t& value) {
    if (end - cursor < 2) return false;
    value = static_cast<uint16_t>(cursor[0] | cursor[1] << 8);
    cursor += 2;
    return true;
}

// The full length is checked first, so the two inner reads cannot fail and a short input leaves
// the cursor where it was.
bool take_u32_le(const uint8_t*& cursor, const uint8_t* end, uint32_t& value) {
    if (end - cursor < 4) return false;
    uint16_t lo = 0, hi = 0;
    take_u16_le(cursor, end, lo);
    take_u16_le(cursor, end, hi);
    value = static_cast<uint32_t>(hi) << 16 | lo;
    return true;
}

bool take_u64_le(const uint8_t*& cursor, const uint8_t* end, uint64_t& value) {
    if (end - cursor < 8) return false;
    uint32_t lo = 0, hi = 0;
    take_u32_le(cursor, end, lo);
    take_u32_le(cursor, end, hi);
    value = static_cast<uint64_t>(hi) << 32 | lo;
    return true;
}

// Ranges are half open, so fragments that merely touch, such as x 0 w 16 and x 16 w 16, do not
// overlap.
bool fragments_overlap(const Fragment& a, const Fragment& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The single validating reader behind check and load.
bool parse_tracking_state(const uint8_t* data, size_t size, uint64_t& next_serial_out, std::vector<Upload>* uploads_out) {
    if (!data || size < kHeaderBytes || size > kMaxBlobBytes) return false;
    const uint8_t* cursor = data;
    const uint8_t* const end = data + size;
    if (std::memcmp(cursor, "HDT1", 4) != 0) return false;
    cursor += 4;
    uint32_t version = 0;
    uint64_t next_serial = 0, count = 0;
    // The size test above covers the whole header, so these three results need no check.
    take_u32_le(cursor, end, version);
    take_u64_le(cursor, end, next_serial);
    take_u64_le(cursor, end, count);
    if (version != 1 || next_serial == 0 || (count >> 32) != 0 || count > kMaxUploads) return false;

    std::vector<Upload> uploads;
    uint64_t fragment_total = 0, largest_serial = 0;
    for (uint64_t i = 0; i < count; ++i) {
        Upload u;
        uint32_t size_word = 0, fragment_count = 0;
        if (!take_u64_le(cursor, end, u.serial) || !take_u32_le(cursor, end, u.crc) ||
            !take_u32_le(cursor, end, size_word) || !take_u32_le(cursor, end, fragment_count))
            return false;
        // Save writes width and then height as 16-bit values, so a 256 x 64 upload reads back as
        // 0x00400100.
        const uint32_t width = size_word & 0xFFFF, height = size_word >> 16;
        // The running total is bounded before the reserve below, so a corrupt count cannot ask for
        // more than 262144 fragments.
        if (u.serial == 0 || width < 1 || width > kVramWidth || height < 1 || height > kVramHeight ||
            fragment_count == 0 || fragment_total + fragment_count > kMaxFragments)
            return false;
        u.width = static_cast<uint16_t>(width);
        u.height = static_cast<uint16_t>(height);
        u.fragments.reserve(fragment_count);
        for (uint32_t k = 0; k < fragment_count; ++k) {
            uint16_t v[6];
            for (uint16_t& value : v)
                if (!take_u16_le(cursor, end, value)) return false;
            const Fragment f{v[0], v[1], v[2], v[3], v[4], v[5]};
            // The values come from 16-bit fields, so these 32-bit sums cannot wrap. A fragment
            // must lie inside VRAM and its source area inside the upload.
            if (f.x >= kVramWidth || f.y >= kVramHeight || f.w < 1 || f.x + f.w > kVramWidth || f.h < 1 ||
                f.y + f.h > kVramHeight || f.src_x >= width || f.src_x + f.w > width || f.src_y >= height ||
                f.src_y + f.h > height)
                return false;
            for (const Fragment& other : u.fragments)
                if (fragments_overlap(f, other)) return false;
            u.fragments.push_back(f);
        }
        // The bounds are not stored in the blob; they are derived from the fragments.
        const Rect r = fragments_bounds(u.fragments);
        u.x = r.x;
        u.y = r.y;
        u.w = r.w;
        u.h = r.h;
        // Serials are the keys of upload_by_serial, where two uploads cannot share one.
        for (const Upload& earlier : uploads)
            if (earlier.serial == u.serial) return false;
        if (u.serial > largest_serial) largest_serial = u.serial;
        fragment_total += fragment_count;
        uploads.push_back(std::move(u));
    }
    // Trailing bytes are refused, and next_serial must lie above every stored serial.
    if (cursor != end || largest_serial >= next_serial) return false;
    next_serial_out = next_serial;
    if (uploads_out) *uploads_out = std::move(uploads);
    return true;
}

// Holds serial, size and fragment positions to ranges that the reader also enforces; one upload
// outside them makes the whole save fail.
bool upload_savable(const Upload& u, uint64_t next_serial) {
    if (u.serial == 0 || u.serial >= next_serial || u.width < 1 || u.width > kVramWidth || u.height < 1 ||
        u.height > kVramHeight || u.fragments.empty())
        return false;
    for (const Fragment& f : u.fragments) {
        if (f.w == 0 || f.h == 0 || f.x > kVramWidth - 1 || f.y > kVramHeight - 1 || f.x + f.w > kVramWidth ||
            f.y + f.h > kVramHeight || f.src_x >= u.width || f.src_y >= u.height || f.src_x + f.w > u.width ||
            f.src_y + f.h > u.height)
            return false;
    }
    return true;
}

}  // namespace

// A null pack saves as a 24-byte blob with no uploads and next serial 1. On success the caller
// owns a block from malloc; on failure both outputs stay cleared.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** blob_out, size_t* size_out) {
    if (!blob_out || !size_out) return 0;
    *blob_out = nullptr;
    *size_out = 0;
    try {
        const uint64_t next_serial = pack ? pack->next_serial : 1;
        static const std::vector<Upload> kNone;
        const std::vector<Upload>& uploads = pack ? pack->uploads : kNone;
        if (next_serial == 0 || uploads.size() > kMaxUploads) return 0;
        uint64_t fragments = 0;
        for (const Upload& u : uploads) {
            if (!upload_savable(u, next_serial) || fragments + u.fragments.size() > kMaxFragments) return 0;
            fragments += u.fragments.size();
        }
        // One upload with two fragments takes 24 + 20 + 24 = 68 bytes.
        const uint64_t length = kHeaderBytes + 20 * uploads.size() + 12 * fragments;
        if (length > kMaxBlobBytes) return 0;

        std::vector<uint8_t> bytes;
        bytes.reserve(length);
        bytes.insert(bytes.end(), {'H', 'D', 'T', '1'});
        append_u32_le(bytes, 1);
        append_u64_le(bytes, next_serial);
        append_u64_le(bytes, uploads.size());
        for (const Upload& u : uploads) {
            append_u64_le(bytes, u.serial);
            append_u32_le(bytes, u.crc);
            append_u16_le(bytes, u.width);
            append_u16_le(bytes, u.height);
            append_u32_le(bytes, static_cast<uint32_t>(u.fragments.size()));
            for (const Fragment& f : u.fragments)
                for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append_u16_le(bytes, static_cast<uint16_t>(v));
        }
        if (bytes.size() != length) return 0;
        // Allocated after the steps that can throw, so no exception can leak the block.
        auto* block = static_cast<uint8_t*>(std::malloc(length));
        if (!block) return 0;
        std::memcpy(block, bytes.data(), length);
        *blob_out = block;
        *size_out = length;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const uint8_t* data, size_t size) {
    try {
        uint64_t next_serial = 0;
        return parse_tracking_state(data, size, next_serial, nullptr) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// With a null pack the blob is just validated. A blob that the reader refuses leaves the pack
// unchanged.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, size_t size) {
    try {
        uint64_t next_serial = 0;
        std::vector<Upload> uploads;
        if (!parse_tracking_state(data, size, next_serial, &uploads)) return 0;
        if (!pack) return 1;
        pack->uploads = std::move(uploads);
        pack->next_serial = next_serial;
        // The index holds pointers to Upload records, so it has to be rebuilt once the vector has
        // been replaced.
        upload_index_rebuild(pack);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}
