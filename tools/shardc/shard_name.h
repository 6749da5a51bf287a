// The name a region's shard is published under: "<REGION>_<CRC>", the CRC taken over the code the
// shard compiled (its functions' entries, ranges and the CRCs of their words), not over the bytes
// of its window, so that data beside the code (a variable in the text's pages, the page a periodic
// snapshot adds on each side) names no other shard.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "codegen/overlay_loader.h"
#include "tools/shardc/capture_reader.h"
#include "tools/shardc/shard_publish.h"

namespace shardc {

// The CRC-32 of the functions' entries, their CRCs and ranges, in the order given.
uint32_t shard_code_crc(const std::vector<OverlayManifestFunc>& functions);

// The CRC the region's shard of window's functions is named by. Where the tier folder holds a
// shard of the region whose every function the window compiles again from the same words (a
// capture that found more of the same code), that shard's name, so that it is rebuilt in place
// rather than joined by one more library; else shard_code_crc. A name in taken (region, CRC),
// given to another window of the same run, is not chosen again.
uint32_t shard_name_crc(const PublishTarget& target, uint32_t region, const CaptureWindow& window,
                        const std::vector<OverlayManifestFunc>& functions,
                        const std::set<std::pair<uint32_t, uint32_t>>& taken);

}  // namespace shardc
