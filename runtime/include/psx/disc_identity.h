// What disc a chosen file holds: TOC, boot serial, region, CRC and netplay suitability.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace KestrivelV4 {

struct DiscIdentity {
    bool image_opened = false;
    bool iso_found = false;
    std::string volume_id;
    std::string boot_serial;  // "ABCD-12345"
    std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_valid = false;
    uint32_t crc32 = 0;
    bool crc_check_requested = false;
    bool crc_matches = false;
    bool uses_cue = false;
    bool is_chd = false;
    bool cue_fallback = false;
    bool bin_replaced_by_cue = false;
    bool toc_readable = false;
    int32_t track_count = 0;
    uint32_t sector_count = 0;
    std::string toc_fingerprint;      // 64 lowercase hex digits
    std::string content_fingerprint;  // 64 lowercase hex digits; only when netplay expectations were given
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool check_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;
};

DiscIdentity identify_disc(const std::filesystem::path& image, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);
// What the game reads, for comparing two players' discs: SYSTEM.CNF, the program it boots and sectors
// sampled over the data track (SHA-256, 64 lowercase hex digits). Empty when the image holds no ISO
// 9660 volume, no readable SYSTEM.CNF or no boot program.
std::string disc_content_fingerprint(PS1::ISOReader& reader);

}  // namespace KestrivelV4
