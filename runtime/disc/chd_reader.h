// Our CHD v5 reader: header, hunk map, metadata and the CD codecs (cdzl, cdlz, cdfl, cdzs).
// One thread per reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chd {

enum Error : int {
    kNone = 0,
    kOutOfMemory = 2,
    kInvalidFile = 3,
    kInvalidParameter = 4,
    kInvalidData = 5,
    kFileNotFound = 6,
    kRequiresParent = 7,
    kReadError = 9,
    kCodecError = 11,
    kHunkOutOfRange = 13,
    kDecompressionError = 14,
    kNotSupported = 18,
    kMetadataNotFound = 19,
    kUnsupportedVersion = 21,
};

constexpr uint32_t tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kCdzl = tag('c', 'd', 'z', 'l');
constexpr uint32_t kCdlz = tag('c', 'd', 'l', 'z');
constexpr uint32_t kCdfl = tag('c', 'd', 'f', 'l');
constexpr uint32_t kCdzs = tag('c', 'd', 'z', 's');
constexpr uint32_t kCht2 = tag('C', 'H', 'T', '2');
constexpr uint32_t kChtr = tag('C', 'H', 'T', 'R');

struct Header {
    uint32_t version = 0;
    uint32_t compressors[4] = {0, 0, 0, 0};
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t meta_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
};

struct MapEntry {
    uint8_t type = 0;  // 0-3 codec slot, 4 stored, 5 self, 6 parent
    uint32_t length = 0;
    uint64_t offset = 0;  // file offset, or the referenced hunk / parent unit
    uint16_t crc = 0;
};

class File {
public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Read-only, without a parent: a CHD that needs one is refused with kRequiresParent.
    static Error open(const std::string& path, std::unique_ptr<File>& out);
    const Header& header() const { return header_; }
    // Entry `index` among the entries of `tag`; text cut at its NUL and at 255 bytes.
    Error metadata(uint32_t tag, uint32_t index, std::string& text) const;
    // Decompresses hunk `hunk` into out (hunk_bytes bytes).
    Error read(uint32_t hunk, uint8_t* out);

private:
    File() = default;
    Error read_map();
    bool read_at(uint64_t offset, void* dst, std::size_t n) const;
    Error decode(const MapEntry& e, uint8_t* out);

    int fd_ = -1;
    uint64_t file_size_ = 0;
    Header header_;
    std::vector<MapEntry> map_;
    std::vector<uint8_t> scratch_;
};

// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF), as the hunk map and hunks use.
uint16_t crc16(const uint8_t* data, std::size_t n, uint16_t crc = 0xFFFF);
// Rebuilds the sync and the P/Q parity of a raw Mode 1 or Mode 2 Form 1 sector.
void ecc_regenerate(uint8_t* sector);
// Test hook: hunks decoded from the file since start-up (self references count once).
uint64_t hunk_decode_count();

}  // namespace chd
