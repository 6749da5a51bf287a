/*
 * Splits a machine-state container into its 36 header bytes and its sections and joins them again.
 * A test parses good bytes, edits a section through payload and set_payload, and calls build,
 * which takes each stored length from the section's bytes. The header is copied as it stands, so
 * after adding or removing a section the caller must also set header[7], the section count that
 * parse reads.
 */
#include "tests/runtime/state/container_edit.h"

#include <zlib.h>

#include <cstring>

namespace container {

bool parse(const uint8_t* bytes, size_t size, Container& out) {
    if (size < 36) return false;
    std::memcpy(out.header, bytes, 36);
    out.sections.clear();
    size_t pos = 36;
    for (uint32_t i = 0; i < out.header[7]; ++i) {
        if (size - pos < 16) return false;
        Section s;
        uint64_t length;
        std::memcpy(&s.id, bytes + pos, 4);
        std::memcpy(&s.encoding, bytes + pos + 4, 4);
        std::memcpy(&length, bytes + pos + 8, 8);
        pos += 16;
        // Comparing with the bytes left, rather than adding length to pos, keeps a huge 64-bit
        // length from wrapping around and passing the check.
        if (length > size - pos) return false;
        s.bytes.assign(bytes + pos, bytes + pos + length);
        pos += size_t(length);
        out.sections.push_back(std::move(s));
    }
    return pos == size;
}

std::vector<uint8_t> build(const Container& c) {
    std::vector<uint8_t> out(36);
    std::memcpy(out.data(), c.header, 36);
    for (const Section& s : c.sections) {
        uint8_t h[16];
        const uint64_t length = s.bytes.size();
        std::memcpy(h, &s.id, 4);
        std::memcpy(h + 4, &s.encoding, 4);
        std::memcpy(h + 8, &length, 8);
        out.insert(out.end(), h, h + 16);
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

std::vector<uint8_t> payload(const Section& s) {
    if (s.encoding != 1) return s.bytes;
    uint32_t n = 0;
    std::memcpy(&n, s.bytes.data(), 4);
    std::vector<uint8_t> out(n);
    uLongf got = n;
    if (uncompress(out.data(), &got, s.bytes.data() + 4, uLong(s.bytes.size() - 4)) != Z_OK) return {};
    return out;
}

void set_payload(Section& s, const std::vector<uint8_t>& p) {
    if (s.encoding != 1) {
        s.bytes = p;
        return;
    }
    uLongf bound = compressBound(uLong(p.size()));
    s.bytes.assign(4 + bound, 0);
    const uint32_t n = uint32_t(p.size());
    std::memcpy(s.bytes.data(), &n, 4);
    compress2(s.bytes.data() + 4, &bound, p.data(), uLong(p.size()), 1);
    // compress2 has put the real compressed length into bound, so this cuts off the unused part of
    // the worst-case buffer.
    s.bytes.resize(4 + bound);
}

}  // namespace container
