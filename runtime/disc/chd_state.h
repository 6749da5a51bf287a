// The reader's open CHD image (private to the disc library).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "psx/iso_reader.h"

namespace chd {
class File;
}

namespace PS1 {

struct CHDState {
    CHDState();
    ~CHDState();
    std::unique_ptr<chd::File> chd;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
};

// The 2352-byte sector of lba, rebuilt around what its track type stores; false for a MODE1
// track, which keeps only user data.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode);
// The 2048 user bytes of lba.
bool read_chd_user(CHDState& state, uint32_t lba, uint8_t* out);

}  // namespace PS1
