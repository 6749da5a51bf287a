// Compiling a shard's C source with gcc or tcc and publishing it into the shard cache: the range
// manifest first, then the shared library renamed into place under the name the loader's region
// loads look for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "platform/process.h"

namespace shardc {

struct PublishTarget {
    std::string cache_root;  // PSX_OVERLAY_CACHE_DIR
    std::string game;        // letters, digits, '-' and '_' only
    std::string tier;        // "gcc" or "tcc"
    uint32_t config_hash = 0;
    std::string compiler;        // program run for the tier (default: the tier's name)
    std::string include_dir;     // the overlay toolchain's include folder
    int opt_level = 2;           // gcc's -O level: a shard does the same at each, only its speed differs
    // A unit's compile ends as run out of time once its compiler used this much processor time, or
    // ran kWallPerCpu times as long: a loaded machine stretches a nice 10 compile's wall time, not that.
    unsigned unit_cpu_ms = 300000;
};

// The tier folder "<root>/<game>/<tier>/linux-x64/cg19_68ad6057_gc%08x_f0".
std::string tier_folder(const PublishTarget& target);
// Empty when the target can be published to, else why not (bad game id, tier or root).
std::string check_target(const PublishTarget& target);

// The range manifest of the functions with a pair id and the hosted provenance line.
std::string manifest_text(const std::vector<OverlayManifestFunc>& functions, uint64_t pair_id);
// FNV-1a over the text: the pair id of a source and its manifest.
uint64_t pair_id_of(const std::string& text);

// SIGTERM, SIGINT and SIGHUP no longer end shardc at once: the compile under way, which shares
// shardc's process group and so gets the same signal, ends, its work files are removed, and
// publish_stop_signal() names the signal so that shardc stops before the next window.
void publish_stop_on_signals();
int publish_stop_signal();
// The flag a compile's stop option watches.
const volatile int* publish_stop_flag();
// shardc and the compilers it runs at nice 10 at least, below the program the player runs.
void publish_at_low_priority();

// How many times its processor-time limit a compile may take in wall time (a compiler that waits
// on something without running).
constexpr unsigned kWallPerCpu = 12;

struct PublishResult {
    bool ok = false;
    std::string path;           // the published shard
    std::string compile_error;  // the compiler's first error line, when it failed
    std::string failure;        // why publishing failed otherwise
    bool cancelled = false;     // a stop signal ended the compile: nothing failed
};

// True when the tier folder holds "<REGION>_<CRC>.so", built from any source.
bool shard_present(const PublishTarget& target, uint32_t region, uint32_t crc);
// True when the tier folder holds "<REGION>_<CRC>.so" with exactly this manifest beside it: the
// same source built before (the manifest's pair id names the source), nothing to publish again.
bool already_published(const PublishTarget& target, uint32_t region, uint32_t crc, const std::string& manifest);
// The line that says why a compile failed: its first error line, a time-out, or its exit status.
std::string compile_failure(const std::string& program, const platform::ProcessResult& run);
// Places the library built at so_tmp as "<REGION>_<CRC>.so" of the tier folder beside manifest
// (written first); so_tmp is removed when that fails.
PublishResult install_shard(const PublishTarget& target, uint32_t region, uint32_t crc, const std::string& so_tmp,
                            const std::string& manifest);
// Compiles source into "<REGION>_<CRC>.so" of the tier folder beside manifest.
PublishResult publish_shard(const PublishTarget& target, uint32_t region, uint32_t crc, const std::string& source,
                            const std::string& manifest);

}  // namespace shardc
