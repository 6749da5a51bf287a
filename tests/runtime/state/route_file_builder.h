// Builds version-3 route and replay files byte by byte, so a test can write one fault into an
// otherwise valid file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace routefile {

// Two little-endian writers append integers to a byte vector, and the header, the entry heads and
// the records go through them. A test fills a File with entries, changes what it wants wrong and
// calls bytes(), which writes the magic, five header words, the entries, the records and the
// trailing bytes in that order. The extension size and the records are worked out there if the
// test left them alone, so one edit does not upset the rest.
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

struct Entry {
    uint32_t tag;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> padding;  // empty: zeros up to 4
};

inline Entry text_entry(uint32_t tag, const std::string& text) {
    return Entry{tag, std::vector<uint8_t>(text.begin(), text.end()), {}};
}

struct File {
    // The length 8 takes in the literal's terminating NUL: seven letters and one zero byte.
    std::string magic = std::string("PSXRTI3", 8);
    uint32_t version = 3, record_size = 12, frames = 3, flags = 0;
    int64_t ext_size = -1;  // -1: the entries' size
    std::vector<Entry> entries;
    std::vector<uint8_t> records;  // empty: generated
    std::vector<uint8_t> trailing;

    // One record per frame: sequence, buttons, sticks, Analog byte, reserved.
    void add_record(uint32_t seq, uint16_t buttons, const uint8_t sticks[4] = nullptr, uint8_t analog = 0,
                    uint8_t reserved = 0) {
        // record_size picks the form at the time of the call, so set it before adding records. The
        // long form is 4 + 2 + 4 + 1 + 1 = 12 bytes, the short one 4 + 2 + 2 = 8.
        put32(records, seq);
        put16(records, buttons);
        if (record_size == 12) {
            const uint8_t centre[4] = {128, 128, 128, 128};
            records.insert(records.end(), sticks ? sticks : centre, (sticks ? sticks : centre) + 4);
            records.push_back(analog);
            records.push_back(reserved);
        } else {
            put16(records, reserved);
        }
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> area;
        for (const Entry& e : entries) {
            put32(area, e.tag);
            put32(area, uint32_t(e.payload.size()));
            area.insert(area.end(), e.payload.begin(), e.payload.end());
            if (!e.padding.empty())
                area.insert(area.end(), e.padding.begin(), e.padding.end());
            else
                while (area.size() % 4) area.push_back(0);
        }
        std::vector<uint8_t> b(magic.begin(), magic.end());
        put32(b, version);
        put32(b, record_size);
        put32(b, frames);
        put32(b, flags);
        // A given ext_size changes this header word alone; the entries are still written in full.
        put32(b, ext_size < 0 ? uint32_t(area.size()) : uint32_t(ext_size));
        b.insert(b.end(), area.begin(), area.end());
        if (records.empty()) {
            // The method is const, so default records go into a copy, which also hands on
            // record_size. Hand-made records are written as they are, even if their number differs
            // from frames.
            File copy = *this;
            for (uint32_t i = 1; i <= frames; ++i) copy.add_record(i, 0xFFFF);
            b.insert(b.end(), copy.records.begin(), copy.records.end());
        } else {
            b.insert(b.end(), records.begin(), records.end());
        }
        b.insert(b.end(), trailing.begin(), trailing.end());
        return b;
    }
};

inline std::vector<uint8_t> u32s(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t x : v) put32(b, x);
    return b;
}

// The five identity entries of a complete identity.
inline std::vector<Entry> identity() {
    std::vector<uint8_t> digest = {2, 0, 0, 0};
    // A 4-byte word of 2 and 32 filler bytes make 36.
    digest.resize(36, 0xAB);
    return {text_entry(0x80000101, std::string(40, 'a')), text_entry(0x80000102, "SLUS-00001"),
            text_entry(0x80000104, "openbios"), text_entry(0x80000105, "hle"), Entry{0x80000103, digest, {}}};
}

inline Entry marker(uint32_t frame, uint8_t kind) {
    std::vector<uint8_t> p;
    put32(p, frame);
    p.push_back(kind);
    // Frame, kind and three zero bytes.
    p.resize(8, 0);
    return Entry{0x80000110, p, {}};
}

inline Entry checkpoint(uint32_t frame) {
    std::vector<uint8_t> p(4144, 0);
    std::memcpy(p.data(), &frame, 4);
    return Entry{0x80000111, p, {}};
}

}  // namespace routefile
