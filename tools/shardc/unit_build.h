// A region's shard built from units: each unit compiled apart into an object kept under the tier
// folder, several at once at low priority, and the objects built linked with the head into the
// region's library, so that a large region costs seconds per unit and a stopped or failed compile
// still publishes, and keeps for the next run, what was built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "tools/shardc/shard_publish.h"

namespace shardc {

struct UnitJob {
    uint32_t region = 0, crc = 0;
    std::string head;  // without its pair id export
    std::vector<std::string> units;
    std::vector<std::vector<OverlayManifestFunc>> functions;  // per unit
};

// The range manifest, with its pair id (also stored in pair_id), of the library linked from the
// head and the units marked.
std::string units_manifest(const UnitJob& job, const std::vector<bool>& included, uint64_t* pair_id = nullptr);

struct UnitFailure {
    size_t unit = 0;
    std::string compile_error;
};

struct UnitsResult {
    PublishResult publish;  // path set when a library of all or some of the units was published
    unsigned functions = 0;  // in the published library (cancelled: in the units built)
    std::vector<UnitFailure> failed;
    // A stop signal ended the compiles: the units built were published, or kept for the next compile
    // to link where the signal cut the head or the link.
    bool cancelled = false;
};

// Compiles the units not built before with up to jobs compilers at once (gcc only) and publishes
// the library of every unit built. After a stop signal no compile starts, those running end, and
// the head and the link (a second or so) still run, outside the compilers' process groups, so that
// whatever ends shardc's own group ends them too.
UnitsResult publish_units(const PublishTarget& target, const UnitJob& job, unsigned jobs);

}  // namespace shardc
