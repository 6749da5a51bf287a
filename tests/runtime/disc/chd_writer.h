// Test-only CHD v5 writer: CD tracks into hunks with the four CD codecs, stored and self hunks,
// and a compressed (or uncompressed) hunk map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace chd_writer {

struct Track {
    std::string type;    // "MODE2_RAW", "MODE1_RAW", "AUDIO", ...
    std::string pgtype;  // "VAUDIO" (pregap stored in the frames) or e.g. "MODE1" (not stored)
    uint32_t pregap = 0;
    std::vector<uint8_t> sectors;  // raw 2352-byte sectors as in a .bin (audio little-endian)
};

struct Options {
    uint32_t hunk_frames = 8;
    // Codec tags in slots 0..3; empty writes an uncompressed file.
    std::vector<uint32_t> compressors;
    // Hunk h uses schedule[h % size]: 0..3 a codec slot, 4 stored. Duplicate hunks become self references.
    std::vector<int> schedule = {0};
    bool chtr = false;                                   // CHTR lines instead of CHT2
    std::vector<std::pair<uint32_t, std::string>> meta;  // replaces the track metadata when not empty
    int corrupt_crc_hunk = -1;                           // store a wrong CRC-16 for this hunk
};

struct Result {
    std::vector<int> hunk_types;  // map type per hunk after pseudo-types: 0..3, 4 stored, 5 self
    std::vector<int> symbols;     // pass-1 symbols written (7/8 run lengths, 9/10 self shortcuts)
    int ecc_stripped = 0;         // frames whose sync and P/Q parity were left for the reader to rebuild
};

bool write(const std::string& path, const std::vector<Track>& tracks, const Options& options, Result* result,
           std::string& error);

}  // namespace chd_writer
