/*
 * Loads a donor into one byte buffer, checks it and hands it out shared and read-only; files can
 * then be looked up inside the Mode 2 form of that buffer. load_mod_media picks a loader by format
 * name. The loaders report trouble by throwing, which load_mod_media turns into false and a
 * message. The digest is taken over the normalised bytes, not over the file as stored.
 * ModMode2Disc expects the layout that load_mode2 builds, 2,336 bytes per sector.
 */
#include "mods/mod_packages/donor_media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "mods/mod_packages/package_routines.h"
#include "platform/input_file.h"
#include "psx/checksum.h"
#include "psx/iso_reader.h"

namespace KestrivelV4 {

namespace {

namespace fs = std::filesystem;

// A raw sector is 12 bytes of sync, 4 of header and then the 2,336 that are stored. In Mode 2 Form
// 1 those are an 8-byte subheader, 2,048 user bytes and 280 of checksums, which is why user data
// is read at stored + 8 further down.
constexpr uint64_t kUserSector = 2048, kRawSector = 2352, kStoredSector = 2336;
constexpr uint64_t kMaxDonor = 536870912, kMaxMode2 = 1051200000, kMaxDirectory = 16777216;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool valid_sha256(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool primary_descriptor(const uint8_t* user) {
    return user[0] == 1 && std::equal(user + 1, user + 6, "CD001") && user[6] == 1;
}

// The data track's length in sectors; 0 when track 1 is audio or does not start at LBA 0.
uint64_t data_track_sectors(const PS1::ISOReader& disc) {
    if (disc.TrackCount() >= 1 && (disc.Tracks()[0].audio || disc.TrackStartLBA(1) != 0)) return 0;
    // With a second track the data ends where that track's pregap begins, so the gap is not
    // counted.
    return disc.TrackCount() < 2 ? disc.GetSectorCount() : disc.TrackPregapLBA(2);
}

// Byte 15 of a raw sector is its mode. User data starts at 16 in Mode 1 and at 24 in Mode 2,
// behind the subheader. Where no raw sector can be read, ReadSector has to supply the user data.
void read_donor_sector(PS1::ISOReader& disc, uint32_t lba, uint8_t* out) {
    uint8_t raw[kRawSector];
    if (disc.ReadRawSector(lba, raw)) {
        if (raw[15] == 1)
            std::copy(raw + 16, raw + 16 + kUserSector, out);
        else if (raw[15] == 2)
            std::copy(raw + 24, raw + 24 + kUserSector, out);
        else
            fail("donor volume contains a non-data sector");
        return;
    }
    if (!disc.ReadSector(lba, out)) fail("cannot read donor volume sector");
}

std::vector<uint8_t> load_mode2(const fs::path& path, uint64_t size) {
    PS1::ISOReader disc;
    if (!disc.Open(path.string())) fail("cannot open Mode-2 donor disc");
    const uint64_t w = data_track_sectors(disc);
    if (w < 17 || size != w * kStoredSector) fail("Mode-2 donor data-track size does not match");
    std::vector<uint8_t> bytes(size);
    uint8_t raw[kRawSector];
    for (uint64_t lba = 0; lba < w; ++lba) {
        // Mode 2 sectors carry their 4-byte subheader twice, so two unequal copies are refused.
        if (!disc.ReadRawSector(uint32_t(lba), raw) || raw[15] != 2 || !std::equal(raw + 16, raw + 20, raw + 20))
            fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        std::copy(raw + 16, raw + kRawSector, bytes.data() + lba * kStoredSector);
    }
    const uint8_t* pvd = bytes.data() + 16 * kStoredSector + 8;
    // The descriptor stores these numbers in both byte orders, and the two must agree. The volume
    // may be longer than the data track but not shorter.
    if (!primary_descriptor(pvd) || le32(pvd + 80) != be32(pvd + 84) || le32(pvd + 80) < w || le16(pvd + 128) != 2048 ||
        be16(pvd + 130) != 2048)
        fail("Mode-2 donor has an invalid ISO9660 volume");
    return bytes;
}

std::vector<uint8_t> load_disc(const fs::path& path, uint64_t size) {
    PS1::ISOReader disc;
    if (!disc.Open(path.string())) fail("cannot open donor disc");
    uint8_t pvd[kUserSector];
    read_donor_sector(disc, 16, pvd);
    if (!primary_descriptor(pvd) || le16(pvd + 128) != 2048 || be16(pvd + 130) != 2048)
        fail("donor disc is not a 2048-byte ISO9660 volume");
    const uint64_t w = data_track_sectors(disc);
    // The size asked for is that of the user data: a track of 1,000 sectors must be given as
    // 2,048,000 bytes, whatever the image on disk measures.
    if (w < 17 || le32(pvd + 80) != be32(pvd + 84) || le32(pvd + 80) < w || size != w * kUserSector)
        fail("donor data-track size does not match");
    std::vector<uint8_t> bytes(size);
    for (uint64_t lba = 0; lba < w; ++lba) read_donor_sector(disc, uint32_t(lba), bytes.data() + lba * kUserSector);
    return bytes;
}

std::vector<uint8_t> load_file(const fs::path& path, uint64_t size, bool n64) {
    std::string why;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::open_input_file(path.string(), &why),
                                                             std::fclose);
    if (!in) throw std::runtime_error("cannot open donor file " + why);
    struct stat st;
    if (fstat(fileno(in.get()), &st) != 0 || size != uint64_t(st.st_size)) fail("donor file size does not match");
    // The multiple of 4 lets the byte-order loops below take pairs and groups of four without
    // passing the end.
    if (n64 && (size < 64 || size > 67108864 || size % 4)) fail("invalid N64 ROM size");
    std::vector<uint8_t> bytes(size);
    // The extra fgetc must hit the end, so a file that grew after fstat is refused.
    if (std::fread(bytes.data(), 1, size, in.get()) != size || std::fgetc(in.get()) != EOF)
        fail("cannot read complete donor file");
    if (!n64) return bytes;
    // The first four bytes tell the order the ROM was dumped in. 37 80 40 12 becomes 80 37 12 40
    // by swapping pairs, and 40 12 37 80 by reversing groups of four, so one ROM gives the same
    // digest in all three orders.
    const uint32_t first = be32(bytes.data());
    if (first == 0x37804012) {
        for (size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (first == 0x40123780) {
        for (size_t i = 0; i < bytes.size(); i += 4) std::reverse(bytes.begin() + long(i), bytes.begin() + long(i) + 4);
    } else if (first != 0x80371240) {
        fail("unrecognized N64 ROM byte order");
    }
    return bytes;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error) {
    out.reset();
    if (error) error->clear();
    try {
        const uint64_t limit = format == "psx-mode2" ? kMaxMode2 : kMaxDonor;
        if (size < 1 || size > limit || !valid_sha256(sha256)) fail("invalid donor size or SHA-256");
        std::vector<uint8_t> bytes;
        if (format == "psx-mode2")
            bytes = load_mode2(path, size);
        else if (format == "psx-disc")
            bytes = load_disc(path, size);
        else if (format == "file" || format == "n64-rom")
            bytes = load_file(path, size, format == "n64-rom");
        else
            fail("unsupported donor media format");
        uint8_t digest[32];
        psx_sha256_compute(bytes.data(), bytes.size(), digest);
        if (hex_bytes(std::vector<uint8_t>(digest, digest + 32)) != sha256) fail("donor SHA-256 does not match");
        out = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

// Walks from the root directory down the path, keeping the extent and length of the entry matched
// last. Empty parts are dropped, so a doubled or leading slash does no harm. Names compare without
// case and without the version: "a.bin" finds "A.BIN;1". Both results stay 0 on failure.
bool ModMode2Disc::find(const std::string& path, uint32_t& lba, uint32_t& file_size) const {
    lba = 0;
    file_size = 0;
    if (!data || size % kStoredSector || size < 17 * kStoredSector) return false;
    const uint64_t sectors = size / kStoredSector;
    const uint8_t* pvd = data + 16 * kStoredSector + 8;
    if (!primary_descriptor(pvd) || path.empty()) return false;
    uint64_t extent = le32(pvd + 158), length = le32(pvd + 166);
    bool is_dir = true;
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    for (const std::string& component : parts) {
        if (component == "." || component == ".." || !is_dir) return false;
        const uint64_t dir_sectors = (length + kUserSector - 1) / kUserSector;
        // Extent and length come from 32-bit fields and are added in 64 bits, so the sum cannot
        // wrap, and the bound keeps the sector reads below inside data.
        if (length == 0 || length > kMaxDirectory || extent + dir_sectors > sectors) return false;
        bool found = false;
        for (uint64_t s = 0; s < dir_sectors && !found; ++s) {
            const uint8_t* stored = data + (extent + s) * kStoredSector;
            if (stored[2] & 0x20) return false;
            const uint8_t* user = stored + 8;
            // A directory of 5,000 bytes takes 3 sectors, and the last one holds 904 bytes of it.
            const uint64_t seen = std::min<uint64_t>(length - s * kUserSector, kUserSector);
            for (uint64_t at = 0; at < seen;) {
                const uint8_t record = user[at];
                // Directory records do not cross a sector edge. A zero length means the rest of
                // this sector is padding, and the search goes on in the next one.
                if (record == 0) break;
                if (record <= 33 || at + record > seen || user[at + 32] > record - 33) return false;
                std::string name(reinterpret_cast<const char*>(user + at + 33), user[at + 32]);
                name = upper(name.substr(0, name.find(';')));
                if (name == upper(component)) {
                    const uint8_t* r = user + at;
                    if (le32(r + 2) != be32(r + 6) || le32(r + 10) != be32(r + 14)) return false;
                    extent = le32(r + 2);
                    length = le32(r + 10);
                    is_dir = (r[25] & 2) != 0;
                    found = true;
                    break;
                }
                at += record;
            }
        }
        if (!found) return false;
    }
    // A path made of slashes alone has no parts and ends here with is_dir still set.
    if (is_dir || length == 0 || extent + (length + kUserSector - 1) / kUserSector > sectors) return false;
    lba = uint32_t(extent);
    file_size = uint32_t(length);
    return true;
}

// The bytes are gathered apart and moved at the end, so out stays empty when a later sector turns
// out to be Form 2.
bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
    out.clear();
    uint32_t lba = 0, length = 0;
    if (!find(path, lba, length) || length > kMaxDirectory) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    for (uint64_t done = 0, i = 0; done < length; ++i) {
        const uint8_t* stored = data + (lba + i) * kStoredSector;
        if (stored[2] & 0x20) return false;
        const uint64_t n = std::min<uint64_t>(length - done, kUserSector);
        bytes.insert(bytes.end(), stored + 8, stored + 8 + n);
        done += n;
    }
    out = std::move(bytes);
    return true;
}

}  // namespace KestrivelV4
