/*
 * Works out which game a disc image holds and whether it meets the netplay requirements,
 * collecting the results in one DiscIdentity. identify_disc resolves the path, reads the track
 * layout and SYSTEM.CNF through a mounted reader, then runs a content pass: through the reader for
 * a CHD, straight on the data file otherwise. That pass fills the volume ID, region and optional
 * CRC-32, and scans the image for a serial if SYSTEM.CNF gave none. The netplay check comes last
 * because it judges fields the earlier steps filled.
 */
#include "psx/disc_identity.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "psx/checksum.h"
#include "psx/cue_sheet.h"
#include "psx/disc_path.h"
#include "psx/iso_reader.h"
#include "psx/system_cnf.h"

namespace KestrivelV4 {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 2048;
// 8192 sectors of 2048 bytes are 16 MiB, the same limit kMaxScanBytes sets for plain image files.
constexpr uint32_t kMaxScanSectors = 8192;
constexpr uint64_t kMaxScanBytes = 16u * 1024 * 1024;
constexpr std::size_t kCrcPiece = 1024 * 1024;

// These helpers handle ASCII alone and ignore the locale, so bytes from 0x80 up in raw disc data
// are neither letters nor digits and keep their value.
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string upper_all(std::string s) {
    for (char& c : s) c = upper(c);
    return s;
}

std::string alnum_upper(const std::string& s) {
    std::string out;
    for (char c : s)
        if (is_alpha(c) || is_digit(c)) out.push_back(upper(c));
    return out;
}

// Looks at the first four characters in either case, so both "SLUS-01234" and "slus01234" give
// NTSC-U. An unknown prefix or a shorter string gives an empty region.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    const std::string p = upper_all(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

// Turns a boot file name into the form "ABCD-12345", or returns an empty string. "SLUS_012.34" is
// reduced to "SLUS01234" and comes out as "SLUS-01234"; "PSX.EXE" has no such digits and is
// refused.
std::string serial_from_token(const std::string& token) {
    std::string compact = alnum_upper(token);
    // Drops an extra fifth letter after a known prefix: "SLUSP01234" becomes "SLUS01234".
    if (compact.size() == 10 && is_alpha(compact[4]) && !region_from_serial(compact).empty()) compact.erase(4, 1);
    const std::string source = compact.size() == 9 ? compact : token;
    const std::string an = alnum_upper(source);
    std::string candidate;
    bool built = false;
    if (an.size() > 4) {
        auto letters = [&](std::size_t from, std::size_t n) {
            for (std::size_t i = from; i < from + n; ++i)
                if (i >= an.size() || !is_alpha(an[i])) return false;
            return true;
        };
        auto digits = [&](std::size_t from, std::size_t n) {
            for (std::size_t i = from; i < from + n; ++i)
                if (i >= an.size() || !is_digit(an[i])) return false;
            return true;
        };
        // A fifth letter shifts the digits by one and is left out of the result, so "ABCDE12345"
        // gives "ABCD-12345". Reading an[4] relies on the size check above.
        const std::size_t digits_at = is_alpha(an[4]) ? 5 : 4;
        if (letters(0, digits_at) && digits(digits_at, 5)) {
            candidate = an.substr(0, 4) + "-" + an.substr(digits_at, 5);
            built = true;
        }
    }
    // Without the letter and digit pattern, the uppercased name itself must already be ten
    // characters long with a hyphen at index 4.
    if (!built) candidate = upper_all(source);
    return candidate.size() == 10 && candidate[4] == '-' ? candidate : std::string();
}

// Searches raw bytes, not text lines, so it serves both a SYSTEM.CNF buffer and a large piece of a
// disc image. When the name after one "cdrom:" yields no serial, the search goes on to the next
// occurrence.
std::string scan_boot_serial(const uint8_t* bytes, std::size_t size) {
    if (size <= 6) return {};
    static const char kCdrom[] = "cdrom:";
    for (std::size_t p = 0; p + 6 < size; ++p) {
        bool match = true;
        for (std::size_t k = 0; k < 6 && match; ++k) match = lower(char(bytes[p + k])) == kCdrom[k];
        if (!match) continue;
        std::size_t q = p + 6;
        while (q < size && (bytes[q] == '/' || bytes[q] == '\\')) ++q;
        std::string token;
        while (q < size) {
            const char c = char(bytes[q++]);
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(c);
            // Caps the token at 33 characters, so binary data that happens to follow a match
            // cannot grow it without end.
            if (token.size() > 32) break;
        }
        // Keeps the file name alone: "GAME\SLUS_012.34" is tested as "SLUS_012.34".
        const std::size_t sep = token.find_last_of("/\\");
        if (sep != std::string::npos) token = token.substr(sep + 1);
        const std::string serial = serial_from_token(token);
        if (!serial.empty()) return serial;
    }
    return {};
}

// Accepts four letters and five digits with '-', '.' or '_' anywhere between them: "slus_012.34"
// gives "SLUS-01234". Another character, a space included, makes the result empty, so an ordinary
// title is not taken for a serial.
std::string normalize_volume_serial(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (is_alpha(c) || is_digit(c))
            kept.push_back(upper(c));
        else if (c != '-' && c != '.' && c != '_')
            return {};
    }
    if (kept.size() != 9) return {};
    for (int i = 0; i < 4; ++i)
        if (!is_alpha(kept[std::size_t(i)])) return {};
    for (int i = 4; i < 9; ++i)
        if (!is_digit(kept[std::size_t(i)])) return {};
    return kept.substr(0, 4) + "-" + kept.substr(4);
}

// The volume ID is a fallback that counts only when it agrees with the expected serial. A boot
// serial found earlier is never replaced, and without an expected serial nothing changes.
void promote_matching_volume_serial(DiscIdentity& id, const std::string& expected) {
    if (!id.boot_serial.empty() || expected.empty()) return;
    const std::string vol = normalize_volume_serial(id.volume_id);
    if (!vol.empty() && vol == normalize_volume_serial(expected)) {
        id.boot_serial = vol;
        id.serial_matches = true;
    }
}

bool contains(const std::vector<uint8_t>& buf, const std::string& form) {
    // An empty form must not match: expected_serial_match passes one when the expected serial has
    // no hyphen at index 4. The size test also keeps i + form.size() within the buffer.
    if (form.empty() || form.size() > buf.size()) return false;
    for (std::size_t i = 0; i + form.size() <= buf.size(); ++i)
        if (std::memcmp(buf.data() + i, form.data(), form.size()) == 0) return true;
    return false;
}

// Looks for the serial as written and as a boot file name: "SLUS-01234" is also searched as
// "SLUS_012.34". A hit anywhere in the scanned bytes is enough, and the boot serial is compared as
// a third chance.
bool expected_serial_match(const std::vector<uint8_t>& buf, const std::string& expected_serial,
                           const std::string& boot_serial) {
    const std::string form = upper_all(expected_serial);
    std::string second;
    if (form.size() == 10 && form[4] == '-')
        second = form.substr(0, 4) + "_" + form.substr(5, 3) + "." + form.substr(8, 2);
    return contains(buf, form) || contains(buf, second) || (!boot_serial.empty() && boot_serial == form);
}

// An ISO9660 primary volume descriptor starts with type 1, the identifier "CD001" and version 1.
// The caller must supply at least seven bytes.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is a 32-byte field at offset 40, padded with spaces rather than ended by a
// NUL, hence the fixed length and the trimming.
std::string descriptor_volume_id(const uint8_t* pvd) {
    std::string v(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

// Promotion has to come first, since it may fill the boot serial that the region is taken from.
// The expected serial decides the region only when the boot serial is still empty.
void finish_serials(DiscIdentity& id, const std::string& expected_serial) {
    promote_matching_volume_serial(id, expected_serial);
    id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
}

void content_pass_chd(DiscIdentity& id, const std::string& mount, const std::string& expected_serial,
                      uint32_t expected_crc, bool check_crc, bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(mount)) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.image_opened = true;
    uint8_t pvd[kSector];
    // ISO9660 puts its volume descriptors from logical sector 16 on; the 16 sectors before them
    // are the system area.
    if (!reader.ReadSector(16, pvd) || !is_pvd(pvd)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_found = true;
    id.volume_id = descriptor_volume_id(pvd);
    const uint32_t n = reader.GetSectorCount();
    const uint32_t scan = n < kMaxScanSectors ? n : kMaxScanSectors;
    std::vector<uint8_t> buf(std::size_t(scan) * kSector);
    bool scanned = true;
    for (uint32_t lba = 0; lba < scan; ++lba)
        if (!reader.ReadSector(lba, buf.data() + std::size_t(lba) * kSector)) {
            id.error = "The CHD header is present, but its data track could not be scanned.";
            scanned = false;
            break;
        }
    // A failed scan skips the serial search and comparison, but the region and the requested CRC
    // are still worked out below.
    if (scanned) {
        if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(buf.data(), buf.size());
        if (id.expected_serial_given) id.serial_matches = expected_serial_match(buf, expected_serial, id.boot_serial);
    }
    finish_serials(id, expected_serial);
    if (!compute_crc) return;
    // The CRC starts with all bits set and is inverted at the end, the usual CRC-32 convention. It
    // runs over all n sectors, not just the scanned ones, and one undecodable sector leaves
    // crc_valid false.
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < n; ++lba) {
        // A MODE1 track keeps user data only: it counts as the cooked image it was made from.
        std::size_t bytes = sizeof raw;
        if (!reader.ReadRawSector(lba, raw)) {
            bytes = kSector;
            if (!reader.ReadSector(lba, raw)) {
                id.crc_valid = false;
                id.error = "The CHD opened, but a raw sector could not be decoded.";
                return;
            }
        }
        crc = crc32_update(crc, raw, bytes);
    }
    id.crc32 = n == 0 ? 0 : ~crc;
    id.crc_valid = true;
    if (check_crc) id.crc_matches = id.crc32 == expected_crc;
}

// Returns true on the paths where a missing TOC does not by itself refuse netplay.
bool content_pass_file(DiscIdentity& id, const fs::path& data_path, const std::string& note,
                       const std::string& expected_serial, uint32_t expected_crc, bool check_crc, bool compute_crc) {
    uint64_t size = 0;
    std::string why;
    const PS1::DiscFile in = PS1::open_disc_file(data_path.string(), &size, &why);
    if (!in) {
        // The case is told apart by the ending of the message from open_disc_file, so that wording
        // is part of the contract. A note from path resolution takes precedence over both texts.
        const bool missing = why.ends_with(": does not exist");
        id.error = !note.empty() ? note
                   : missing     ? "Could not open the disc image or its CUE-referenced BIN file."
                                 : "Could not read the disc image: " + why;
        return false;
    }
    id.image_opened = true;
    auto read_at = [&](uint64_t offset, void* out, std::size_t n) {
        return fseeko(in.get(), off_t(offset), SEEK_SET) == 0 ? std::fread(out, 1, n, in.get()) : std::size_t(0);
    };

    uint8_t pvd[kSector];
    auto probe = [&](uint64_t offset) { return read_at(offset, pvd, kSector) == kSector && is_pvd(pvd); };
    bool found = false;
    // Sector 16 of a raw image starts at 16 * 2352 = 37632, and its user data follows 24 bytes of
    // sync, header and subheader, giving 37656. A cooked image has it at 16 * 2048 = 32768. The
    // size limits are those offsets plus one 2048-byte sector.
    if (size >= 39704) found = probe(37656);
    if (!found && size >= 34816) found = probe(32768);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        return true;
    }
    id.iso_found = true;
    id.volume_id = descriptor_volume_id(pvd);

    // The buffer holds file bytes as stored, so for a raw image the sector headers and parity are
    // scanned along with the user data.
    std::vector<uint8_t> buf(std::size_t(size < kMaxScanBytes ? size : kMaxScanBytes));
    if (read_at(0, buf.data(), buf.size()) != buf.size()) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(buf.data(), buf.size());
        if (id.expected_serial_given) id.serial_matches = expected_serial_match(buf, expected_serial, id.boot_serial);
    }
    finish_serials(id, expected_serial);
    // The scan moved the file position, so the CRC pass must return to the start to cover the
    // whole file. Reading in 1 MiB pieces keeps memory use independent of the image size.
    if (compute_crc && fseeko(in.get(), 0, SEEK_SET) == 0) {
        std::vector<uint8_t> piece(kCrcPiece);
        uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), in.get())) > 0;)
            crc = crc32_update(crc, piece.data(), got);
        // A hard read error is not a completed pass.
        if (std::feof(in.get()) && !std::ferror(in.get())) {
            id.crc32 = ~crc;
            id.crc_valid = true;
            if (check_crc) id.crc_matches = id.crc32 == expected_crc;
        }
    }
    return true;
}

}  // namespace

// Hashes a text description of the track layout with SHA-256 and returns 64 lowercase hex digits.
// The text is the format: changing a label, the order or a line break changes the result for the
// same disc and breaks comparison with stored fingerprints.
std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    // A reader that reports no tracks is described as having one. Track numbers start at 1.
    const int t = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
    std::string text = "kestrivel-toc-v1\n";
    text += "tracks=" + std::to_string(t) + "\n";
    text += "leadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (int i = 1; i <= t; ++i) {
        text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(i)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

// Hashes SYSTEM.CNF, the boot file name, the boot program and sampled sectors into one SHA-256 hex
// string. An empty result means the disc has no usable boot program, which
// apply_netplay_disc_expect treats as a refusal.
std::string disc_content_fingerprint(PS1::ISOReader& reader) {
    uint8_t sector[kSector];
    if (!reader.ReadSector(16, sector) || !is_pvd(sector)) return {};
    std::vector<uint8_t> cnf(4096);
    const uint64_t cnf_bytes = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    SystemCnf boot;
    // The parser returns an error text, so an empty string means success. Only the bytes actually
    // read are passed on, not the zero padding of the buffer.
    if (!cnf_bytes || !psx_system_cnf_parse(std::string(cnf.begin(), cnf.begin() + long(cnf_bytes)), &boot).empty())
        return {};
    // A PS-X EXE fills at most the console's 2 MiB of RAM.
    const uint32_t boot_bytes = reader.GetFileSize(boot.boot);
    if (!boot_bytes || boot_bytes > 2u * 1024 * 1024) return {};
    std::vector<uint8_t> program(boot_bytes);
    if (reader.ReadFile(boot.boot, program.data(), program.size()) != boot_bytes) return {};
    PsxSha256Context c;
    psx_sha256_init(&c);
    static const char kTag[] = "kestrivel-content-v1";
    // sizeof takes in the terminating NUL, as does the + 1 for the boot name below. The NUL marks
    // where the name ends and the program begins.
    psx_sha256_update(&c, kTag, sizeof kTag);
    psx_sha256_update(&c, cnf.data(), size_t(cnf_bytes));
    psx_sha256_update(&c, boot.boot.c_str(), boot.boot.size() + 1);
    psx_sha256_update(&c, program.data(), program.size());
    // Two discs that share a boot program can still hold different data: 64 sectors spread over the
    // data track tell them apart without reading it all.
    const uint32_t first = reader.TrackStartLBA(1);
    // The data track is taken to end where track 2 starts. If that gives no positive length, the
    // sector count of the whole disc is used instead.
    uint32_t end = reader.TrackCount() > 1 ? reader.TrackStartLBA(2) : reader.GetSectorCount();
    if (end <= first) end = reader.GetSectorCount();
    const uint32_t span = end > first ? end - first : 0;
    for (uint32_t i = 0; span && i < 64; ++i) {
        // Spreads the samples evenly with both ends included: for span 1000, i = 1 gives first +
        // 15 and i = 63 gives first + 999. The product is formed in 64 bits so it cannot wrap. A
        // span below 64 samples some sectors more than once.
        const uint32_t lba = first + uint32_t(uint64_t(span - 1) * i / 63);
        // The success flag is hashed too, so an unreadable sector still leaves its mark at that
        // position in the sequence.
        const uint8_t read = reader.ReadSector(lba, sector) ? 1 : 0;
        psx_sha256_update(&c, &read, 1);
        if (read) psx_sha256_update(&c, sector, kSector);
    }
    uint8_t digest[32];
    psx_sha256_final(&c, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

// Rules are tested in order and the first one broken supplies the message. The TOC test comes
// first because an image that could not be mounted has no content fingerprint either and would get
// the wrong explanation. Zero required_tracks or an empty required_disc_fp turns that rule off,
// and a CHD is exempt from the cue rule.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char msg[160];
    if (!id.toc_readable) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (id.content_fingerprint.empty()) {
        id.netplay_ok = false;
        id.netplay_message =
            "Netplay needs a PlayStation disc image with SYSTEM.CNF and the program it boots; this file has none "
            "(a bare program file cannot be compared with the other player's disc).";
    } else if (expect.require_cue && !id.is_chd && (id.cue_fallback || !id.uses_cue)) {
        id.netplay_ok = false;
        id.netplay_message =
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks > 0 && id.track_count != expect.required_tracks) {
        std::snprintf(msg, sizeof msg,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
        id.netplay_ok = false;
        id.netplay_message = msg;
    } else if (expect.check_leadout && id.sector_count != expect.required_leadout_lba) {
        std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", unsigned(id.sector_count),
                      unsigned(expect.required_leadout_lba));
        id.netplay_ok = false;
        id.netplay_message = msg;
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    }
}

DiscIdentity identify_disc(const fs::path& image, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check_requested = check_crc;

    const DiscPathResolution res = resolve_disc_path(image);
    id.uses_cue = res.uses_cue;
    id.cue_fallback = res.cue_fallback;
    id.bin_replaced_by_cue = res.bin_replaced_by_cue;
    const std::string mount = res.mount_path.string();

    {
        PS1::ISOReader toc;
        if (!toc.Open(mount)) {
            id.toc_readable = false;
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        } else {
            id.toc_readable = true;
            uint8_t pvd[kSector];
            if (toc.ReadSector(16, pvd) && is_pvd(pvd)) {
                std::vector<uint8_t> cnf(4096);
                const uint64_t got = toc.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                // SYSTEM.CNF is the preferred source: the content passes search the image only if
                // this leaves the serial empty. A read of 0 bytes yields an empty serial.
                id.boot_serial = scan_boot_serial(cnf.data(), std::size_t(got));
            }
            id.track_count = toc.TrackCount() > 0 ? toc.TrackCount() : 1;
            id.sector_count = toc.GetSectorCount();
            id.toc_fingerprint = disc_toc_fingerprint(toc);
            // The content fingerprint reads the boot program and up to 64 sectors, so it is
            // computed only when netplay expectations were given.
            if (expect) id.content_fingerprint = disc_content_fingerprint(toc);
        }
    }

    std::string ext = res.mount_path.extension().string();
    for (char& c : ext) c = lower(c);
    // The extension of the resolved mount path picks the content pass, in either letter case; the
    // path first passed in may differ.
    id.is_chd = ext == ".chd";

    bool keep_netplay = false;
    if (id.is_chd)
        content_pass_chd(id, mount, expected_serial, expected_crc, check_crc, compute_crc);
    else
        keep_netplay =
            content_pass_file(id, res.data_path, res.note, expected_serial, expected_crc, check_crc, compute_crc);

    // With expectations the full rule set decides. Without them, netplay is refused only if the
    // TOC is unreadable and the content pass did not return true; for a CHD keep_netplay stays
    // false, so an unreadable TOC alone refuses.
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    else if (!id.toc_readable && !keep_netplay)
        id.netplay_ok = false;
    return id;
}

}  // namespace KestrivelV4
