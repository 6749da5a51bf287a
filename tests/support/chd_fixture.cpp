/*
 * Builds a CHD whose data track has a chosen sector layout. make_chd has the disc written with raw
 * sectors, repacks the first track's file through store_sector, names the new layout in the cue
 * sheet and gives the sheet to chdman. Both edits must come before chdman runs, because it reads
 * the track file as the sheet describes it.
 */
#include "chd_fixture.h"

#include <cstring>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace testsupport {

const ChdTrackType kChdDataTypes[7] = {
    {"MODE1", "MODE1/2048", 2048},
    {"MODE1_RAW", "MODE1/2352", 2352},
    {"MODE2", "MODE2/2336", 2336},
    {"MODE2_FORM1", "MODE2/2048", 2048},
    {"MODE2_FORM2", "MODE2/2324", 2324},
    {"MODE2_FORM_MIX", "MODE2_FORM_MIX", 2336},
    {"MODE2_RAW", "MODE2/2352", 2352},
};

namespace {

// One raw Mode 2 Form 1 sector as the type's track file stores it.
void store_sector(const uint8_t* raw, const ChdTrackType& type, std::vector<uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + type.sector_bytes, 0);
    uint8_t* s = out.data() + at;
    // A raw Mode 2 sector has 12 sync bytes, a 4-byte header and an 8-byte subheader, so user data
    // starts at 24; the 2336-byte form keeps the subheader and starts at 16 (16 + 2336 = 2352).
    switch (type.sector_bytes) {
        case 2048: std::memcpy(s, raw + 24, 2048); break;
        case 2324: std::memcpy(s, raw + 24, 2324); break;
        case 2336: std::memcpy(s, raw + 16, 2336); break;
        default:
            // Both raw types are 2352 bytes long, so only the name tells them apart.
            if (std::strcmp(type.type, "MODE1_RAW") != 0) {
                std::memcpy(s, raw, 2352);
                break;
            }
            // Mode 1 has no subheader: the data moves from 24 to 16, and the last 288 bytes stay
            // zero from the resize.
            std::memcpy(s, raw, 15);
            s[15] = 1;
            std::memcpy(s + 16, raw + 24, 2048);
    }
}

}  // namespace

std::string chdman_missing() {
    platform::ProcessOptions o;
    o.timeout_ms = testsupport::scaled_ms(10000);
    const platform::ProcessResult r = platform::run_process({"chdman", "help"}, o);
    if (!r.started) return "chdman (Debian package mame-tools) is not installed: " + r.error;
    // The help text decides, not the exit code.
    return r.output.find("createcd") == std::string::npos ? "chdman does not offer createcd" : "";
}

fs::path make_chd(const fs::path& dir, const std::string& stem, mkdisc::DiscSpec spec, const ChdTrackType& type,
                  std::string& error) {
    spec.split = true;
    const fs::path cue = dir / (stem + ".cue");
    if (!mkdisc::write_disc(spec, cue.string(), error)) return {};
    const fs::path track1 = dir / (stem + " (Track 01).bin");
    const std::vector<uint8_t> raw = read_file(track1);
    std::vector<uint8_t> stored;
    // An incomplete sector at the end is dropped.
    for (std::size_t i = 0; i + 2352 <= raw.size(); i += 2352) store_sector(raw.data() + i, type, stored);
    write_file(track1, stored);
    std::string sheet = read_text(cue);
    const std::size_t at = sheet.find("MODE2/2352");
    if (at == std::string::npos) {
        error = "no data track in " + cue.string();
        return {};
    }
    sheet.replace(at, std::strlen("MODE2/2352"), type.cue_type);
    write_text(cue, sheet);

    const fs::path chd = dir / (stem + ".chd");
    platform::ProcessOptions o;
    o.timeout_ms = testsupport::scaled_ms(60000);
    const platform::ProcessResult r =
        platform::run_process({"chdman", "createcd", "-f", "-i", cue.string(), "-o", chd.string()}, o);
    if (!r.started || r.exit_code != 0 || !fs::exists(chd)) {
        error = "chdman createcd failed for " + cue.string() + ": " + r.error + r.output;
        return {};
    }
    return chd;
}

}  // namespace testsupport
