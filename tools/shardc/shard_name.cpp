/*
 * Picks the CRC half of a shard's file name, preferring the name of a published shard that the
 * window's functions replace. The functions are hashed first; then the tier folder is scanned,
 * each candidate's manifest is read back and its function CRCs are recomputed over the window's
 * bytes. Nothing is written here: the caller records each result in taken before naming the next
 * window.
 */
#include "tools/shardc/shard_name.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "codegen/overlay_loader_paths.h"
#include "codegen/overlay_manifest.h"
#include "psx/checksum.h"

namespace shardc {

namespace {

namespace fs = std::filesystem;

// Least significant byte first whatever the host's byte order: 0x80012340 is appended as 40 23 01
// 80.
void put_word(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

// Folds an address's mirrors into one: 0x00012340 and 0xA0012340 both give 0x80012340.
uint32_t kseg0(uint32_t address) { return (address & 0x1FFFFFFFu) | 0x80000000u; }

// Whether the window's functions hold every function of the shard, each compiled from the same
// words: the window's bytes over the function's ranges still give its CRC.
bool supersedes(const CaptureWindow& window, const std::vector<OverlayManifestFunc>& functions,
                const OverlayManifest& shard) {
    // Without this, an empty manifest would pass the loop below and count as replaced.
    if (shard.funcs.empty()) return false;
    for (const OverlayManifestFunc& f : shard.funcs) {
        if (!f.valid || f.range_count < 1) return false;
        if (std::none_of(functions.begin(), functions.end(),
                         [&](const OverlayManifestFunc& g) { return kseg0(g.entry) == kseg0(f.entry); }))
            return false;
        // One CRC runs on across the function's ranges in manifest order and is inverted once,
        // after the last.
        uint32_t crc = 0xFFFFFFFFu;
        for (int r = 0; r < f.range_count; ++r) {
            const uint32_t start = kseg0(f.range_start[r]);
            // The end is summed in 64 bits, since a 32-bit sum could wrap and pass the bound.
            if (!window.contains(start) || uint64_t(start) + f.range_len[r] > window.end()) return false;
            crc = crc32_update(crc, window.bytes.data() + (start - window.base), f.range_len[r]);
        }
        if (~crc != f.crc) return false;
    }
    return true;
}

}  // namespace

uint32_t shard_code_crc(const std::vector<OverlayManifestFunc>& functions) {
    std::vector<uint8_t> text;
    for (const OverlayManifestFunc& f : functions) {
        put_word(&text, f.entry);
        put_word(&text, f.crc);
        put_word(&text, uint32_t(f.range_count));
        for (int r = 0; r < f.range_count; ++r) {
            put_word(&text, f.range_start[r]);
            put_word(&text, f.range_len[r]);
        }
    }
    return crc32_compute(text.data(), text.size());
}

uint32_t shard_name_crc(const PublishTarget& target, uint32_t region, const CaptureWindow& window,
                        const std::vector<OverlayManifestFunc>& functions,
                        const std::set<std::pair<uint32_t, uint32_t>>& taken) {
    const uint32_t own = shard_code_crc(functions);
    if (taken.count({region, own})) return own;  // another window of the run compiles the same functions
    std::vector<uint32_t> superseded;
    std::error_code ec;
    for (fs::directory_iterator it(tier_folder(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        uint32_t r = 0, crc = 0;
        // Only the names shardc publishes: "<REGION>_<CRC>.so", 20 characters.
        if (name.size() != 20 || !psx_overlay_cache_name_parse(name.c_str(), &r, &crc) || r != region) continue;
        if (taken.count({region, crc})) continue;
        fs::path ranges = it->path();
        ranges.replace_extension(kOverlayManifestSuffix);
        OverlayManifest shard;
        if (overlay_manifest_read(ranges.c_str(), &shard) && supersedes(window, functions, shard))
            superseded.push_back(crc);
    }
    // The lowest CRC is taken because directory order is unspecified: with 0x9000 and 0x1200 found
    // and an own CRC of 0x5000 not among them, the result is 0x1200. A folder that cannot be
    // opened leaves the list empty, which gives the own CRC.
    if (superseded.empty() || std::count(superseded.begin(), superseded.end(), own)) return own;
    return *std::min_element(superseded.begin(), superseded.end());
}

}  // namespace shardc
