/*
 * Applies IPS, IPS32 and BPS patches and builds the result in a fresh heap block. ips_apply writes
 * records over a copy of the source in a growing Output, while bps_body fills a target of known
 * size from copy actions and checks three CRC-32 sums. Lengths read from a patch are checked
 * against the room left before they are used. On a refusal the working block is freed before *out
 * is ever set.
 */
#include "launcher/launcher_rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_digests.h"

namespace {

// A null p gives false, so rom_patch_apply can ask about a null patch.
bool starts_with(const uint8_t* p, size_t n, const char* text) {
    const size_t k = std::strlen(text);
    return p && n >= k && std::memcmp(p, text, k) == 0;
}

uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A growing output block; grows by doubling so many small records reallocate rarely.
struct Output {
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    // Doubles from the present capacity: 5000 asked to hold 12000 becomes 10000, then 20000. When
    // realloc fails, data still points at the old block, which the caller must free.
    bool reserve(size_t end) {
        if (end <= capacity) return true;
        size_t grown = capacity ? capacity : 4096;
        while (grown < end) {
            if (grown > SIZE_MAX / 2) return false;
            grown *= 2;
        }
        uint8_t* bigger = static_cast<uint8_t*>(std::realloc(data, grown));
        if (!bigger) return false;
        data = bigger;
        capacity = grown;
        return true;
    }
    // Makes [offset, offset + size) writable, zero-filling any gap past the current end.
    uint8_t* span(size_t offset, size_t size) {
        // Compared by subtraction because offset + size could wrap where size_t has 32 bits.
        if (offset > kRomPatchMaxOutput || size > kRomPatchMaxOutput - offset) return nullptr;
        const size_t end = offset + size;
        if (!reserve(end)) return nullptr;
        if (end > length) {
            // A 10-byte record at offset 100 of a 60-byte image clears bytes 60 to 109 before its
            // data is copied in. The returned pointer holds only until the next call, since
            // realloc may move the block.
            std::memset(data + length, 0, end - length);
            length = end;
        }
        return data + offset;
    }
};

// A BPS variable-length number; false when it overflows, runs past limit or exceeds 10 bytes.
bool bps_number(const uint8_t* patch, size_t limit, size_t& at, uint64_t& value) {
    value = 0;
    uint64_t shift = 1;
    for (int count = 0; count < 10; ++count) {
        if (at >= limit) return false;
        const uint8_t byte = patch[at++];
        const uint64_t part = uint64_t(byte & 0x7F);
        // Both tests come before the arithmetic, as unsigned overflow would wrap silently to a
        // smaller value.
        if (part && shift > UINT64_MAX / part) return false;
        if (value > UINT64_MAX - part * shift) return false;
        value += part * shift;
        if (byte & 0x80) return true;
        if (shift > UINT64_MAX / 128) return false;
        shift *= 128;
        if (value > UINT64_MAX - shift) return false;
        // This extra step gives each number a single encoding: 0x80 is 0, 0xFF is 127, and 0x00
        // 0x80 is 128 instead of a second form of 0.
        value += shift;
    }
    return false;
}

int bps_body(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
             size_t* out_length) {
    // The shortest patch has 19 bytes: 4 of header, three numbers of at least one byte and 12 of
    // checksums.
    if (!out || !out_length || (source_length && !source) || !patch || patch_length <= 18 ||
        !starts_with(patch, patch_length, "BPS1"))
        return 0;
    const size_t footer = patch_length - 12;
    // The last four bytes cover all those before them, so a damaged patch is refused before its
    // numbers are read.
    if (read_le32(patch + patch_length - 4) != dravikui_crc32_compute(patch, patch_length - 4)) return 0;
    if (read_le32(patch + footer) != dravikui_crc32_compute(source, source_length)) return 0;
    const uint32_t target_crc = read_le32(patch + footer + 4);

    size_t at = 4;
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!bps_number(patch, footer, at, source_size) || !bps_number(patch, footer, at, target_size) ||
        !bps_number(patch, footer, at, metadata_size))
        return 0;
    // bps_number never moves at past footer, so footer - at cannot wrap here or in the actions
    // below.
    if (source_size != source_length || metadata_size > footer - at) return 0;
    at += size_t(metadata_size);
    if (target_size > kRomPatchMaxOutput) return 0;

    if (target_size == 0) {
        if (at != footer || target_crc != dravikui_crc32_compute(nullptr, 0)) return 0;
        // One byte, since malloc(0) may return null and success would then come with a null block.
        uint8_t* empty = static_cast<uint8_t*>(std::malloc(1));
        if (!empty) return 0;
        *out = empty;
        *out_length = 0;
        return 1;
    }
    uint8_t* target = static_cast<uint8_t*>(std::malloc(size_t(target_size)));
    if (!target) return 0;
    const size_t total = size_t(target_size);
    size_t written = 0;
    uint64_t source_cursor = 0, target_cursor = 0;
    auto refuse = [&] {
        std::free(target);
        return 0;
    };
    // Moves a cursor by a signed step: bit 0 is the sign and the rest the distance, so 4 means
    // forward 2 and 5 means back 2. The cursors outlive an action, as a step counts from where the
    // last copy of its kind ended.
    auto apply_delta = [&](uint64_t& cursor) {
        uint64_t delta = 0;
        if (!bps_number(patch, footer, at, delta)) return false;
        const uint64_t magnitude = delta >> 1;
        if (delta & 1) {
            if (magnitude > cursor) return false;
            cursor -= magnitude;
        } else {
            if (cursor > UINT64_MAX - magnitude) return false;
            cursor += magnitude;
        }
        return true;
    };
    while (written < total) {
        uint64_t action = 0;
        if (!bps_number(patch, footer, at, action)) return refuse();
        // The low two bits choose the action and the rest hold length - 1: 14 is action 2 with 4
        // bytes. A length is at least 1, so written grows on every pass and the loop ends.
        const uint64_t length = (action >> 2) + 1;
        if (length > total - written) return refuse();
        const size_t n = size_t(length);
        switch (action & 3) {
            case 0:
                // Reads the source at the output's own offset, so this action needs no cursor.
                if (written > source_length || n > source_length - written) return refuse();
                std::memcpy(target + written, source + written, n);
                break;
            case 1:
                if (n > footer - at) return refuse();
                std::memcpy(target + written, patch + at, n);
                at += n;
                break;
            case 2:
                if (!apply_delta(source_cursor)) return refuse();
                if (source_cursor > source_length || n > source_length - source_cursor) return refuse();
                std::memcpy(target + written, source + source_cursor, n);
                source_cursor += n;
                break;
            default:
                if (!apply_delta(target_cursor)) return refuse();
                // Byte by byte: a cursor just behind the output repeats what was just written.
                for (size_t i = 0; i < n; ++i) {
                    // Only bytes already written may be read, including those of this same action:
                    // with written at 10 and the cursor at 9, a length of 5 repeats byte 9 five
                    // times.
                    if (target_cursor >= written + i) return refuse();
                    target[written + i] = target[target_cursor++];
                }
                break;
        }
        written += n;
    }
    // Patch bytes left over after the last action are refused just like a wrong checksum.
    if (at != footer || dravikui_crc32_compute(target, total) != target_crc) return refuse();
    *out = target;
    *out_length = total;
    return 1;
}

}  // namespace

// Looks at the header alone, so a patch recognised here can still be refused when it is applied.
int ips_detect_format(const uint8_t* patch, size_t patch_length) {
    if (!patch || patch_length < 4) return 0;
    if (patch_length > 4 && starts_with(patch, patch_length, "PATCH")) return 1;
    if (patch_length > 4 && starts_with(patch, patch_length, "IPS32")) return 2;
    return starts_with(patch, patch_length, "BPS1") ? 3 : 0;
}

int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    if (!out || !out_length || (source_length && !source) || !patch || patch_length <= 4) return 0;
    size_t width;
    const char* end_marker;
    if (starts_with(patch, patch_length, "PATCH")) {
        width = 3;
        end_marker = "EOF";
    } else if (starts_with(patch, patch_length, "IPS32")) {
        width = 4;
        end_marker = "EEOF";
    } else {
        return 0;
    }
    if (patch_length < 5 + width) return 0;

    Output o;
    // Never zero, so an empty source also starts with a real block.
    o.capacity = source_length ? source_length : 4096;
    o.data = static_cast<uint8_t*>(std::malloc(o.capacity));
    if (!o.data) return 0;
    if (source_length) std::memcpy(o.data, source, source_length);
    o.length = source_length;
    auto refuse = [&] {
        std::free(o.data);
        return 0;
    };

    size_t at = 5;
    while (true) {
        if (patch_length - at < width) break;  // no room for another offset: complete without a marker
        // Tested before the offset is read, so an IPS record cannot start at 0x454F46 (4542278),
        // the bytes of "EOF".
        if (std::memcmp(patch + at, end_marker, width) == 0) break;
        size_t offset = 0;
        // Offsets are big-endian: 00 01 02 gives 258.
        for (size_t i = 0; i < width; ++i) offset = offset << 8 | patch[at + i];
        at += width;
        if (patch_length - at < 2) return refuse();
        const size_t size = size_t(patch[at]) << 8 | patch[at + 1];
        at += 2;
        if (size > 0) {
            if (patch_length - at < size) return refuse();
            uint8_t* dest = o.span(offset, size);
            if (!dest) return refuse();
            std::memcpy(dest, patch + at, size);
            at += size;
        } else {
            // A size of 0 marks a run, with two bytes of length and one fill byte in place of
            // data: 00 10 FF writes sixteen bytes of 0xFF.
            if (patch_length - at < 3) return refuse();
            const size_t run = size_t(patch[at]) << 8 | patch[at + 1];
            const uint8_t fill = patch[at + 2];
            at += 3;
            uint8_t* dest = o.span(offset, run);
            if (!dest) return refuse();
            std::memset(dest, fill, run);
        }
    }
    *out = o.data;
    *out_length = o.length;
    return 1;
}

int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length) {
    return bps_body(source, source_length, patch, patch_length, out, out_length);
}

int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length) {
    if (patch && patch_length > 4 &&
        (starts_with(patch, patch_length, "PATCH") || starts_with(patch, patch_length, "IPS32")))
        return ips_apply(source, source_length, patch, patch_length, out, out_length);
    if (starts_with(patch, patch_length, "BPS1"))
        return bps_body(source, source_length, patch, patch_length, out, out_length);
    // A null, short or unknown patch ends up here, and ips_apply refuses it.
    return ips_apply(source, source_length, patch, patch_length, out, out_length);
}
