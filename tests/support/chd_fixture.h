// CHD images made by chdman from our fixture discs, one for each CD track type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/mkdisc.h"

namespace testsupport {

struct ChdTrackType {
    const char* type;       // the track type the CHD records
    const char* cue_type;   // the cue sheet type chdman makes it from
    uint32_t sector_bytes;  // bytes per sector in the track file
};

// The seven data track types; the disc description's audio tracks follow the data track in every image.
extern const ChdTrackType kChdDataTypes[7];

// Empty when chdman can be run, else why not.
std::string chdman_missing();

// Writes dir/stem.cue with its track files and dir/stem.chd: the data track of `disc` stored as
// `type` (Mode 1 sectors for MODE1_RAW, the Mode 2 Form 1 sectors' own parts for the others), then
// its audio tracks. An empty path and the reason when something failed.
std::filesystem::path make_chd(const std::filesystem::path& dir, const std::string& stem, mkdisc::DiscSpec disc,
                               const ChdTrackType& type, std::string& error);

}  // namespace testsupport
