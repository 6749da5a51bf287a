/*
 * Builds test discs in memory as byte vectors and writes them to files. build_iso first turns the
 * file list into a folder tree, then gives every folder and file its sector address, and only then
 * writes the tables, records and data that quote those addresses. write_disc takes that cooked
 * image and, by the output's extension, stores it as it is, wraps it into raw sectors, or joins it
 * with audio tracks and a cue sheet. Random tapes take a separate path that shares only the final
 * file writer. No state is kept between calls, and equal input gives equal bytes.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "psx/checksum.h"
#include "tools/mkdisc.h"

namespace mkdisc {
namespace {

// User data bytes in a sector, and below it the whole raw sector: 12 sync, 4 header, 8 subheader,
// 2048 data, 4 EDC and 276 ECC bytes make 2352.
constexpr uint32_t kSector = 2048;
constexpr uint32_t kRaw = 2352;

// Changes ASCII letters only and ignores the locale, so names come out the same on every host.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

void put_le16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_be16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * (3 - i)));
}
// ISO 9660 stores many numbers twice, little-endian first and then big-endian, so this fills 4
// bytes: 0x0800 becomes 00 08 08 00. put_both32 fills 8 in the same way.
void put_both16(uint8_t* p, uint32_t v) {
    put_le16(p, v);
    put_be16(p + 2, v);
}
void put_both32(uint8_t* p, uint32_t v) {
    put_le32(p, v);
    put_be32(p + 4, v);
}
// Fills exactly n bytes with no terminator; a longer string is cut at n.
void put_padded(uint8_t* p, const std::string& s, std::size_t n) {
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), std::min(n, s.size()));
}

// A folder of the tree. A parent owns its subfolders, while files points into the caller's list,
// which must stay alive and unmoved during the build. The maps keep names sorted, which fixes the
// order on disc.
struct Dir {
    std::string name;  // upper-cased, empty for the root
    Dir* parent = nullptr;
    std::map<std::string, std::unique_ptr<Dir>> dirs;
    std::map<std::string, const IsoFile*> files;
    // This and the next two fields get their real values once the whole tree exists.
    uint32_t lba = 0;
    uint32_t sectors = 1;
    uint32_t number = 1;  // path table position (1-based)
};

// 33 fixed bytes plus the name, rounded up to an even length: a 1-byte name gives 34, a 6-byte
// name 40.
uint32_t record_length(std::size_t id_len) { return uint32_t((33 + id_len + 1) & ~std::size_t(1)); }

// Bytes of the directory's records laid out so that none crosses a sector boundary.
uint32_t dir_sectors(const Dir& d) {
    // The first two are the folder's own record and its parent's, each with a one-byte name.
    std::vector<uint32_t> lengths = {record_length(1), record_length(1)};
    for (const auto& [n, sub] : d.dirs) lengths.push_back(record_length(n.size()));
    for (const auto& [n, f] : d.files) lengths.push_back(record_length(n.size() + 2));
    uint32_t sectors = 1, used = 0;
    for (uint32_t l : lengths) {
        if (used + l > kSector) {
            ++sectors;
            used = 0;
        }
        used += l;
    }
    return sectors;
}

// Clears the whole record first, so the pad byte and the fields not set below are zero. p must
// have record_length(id.size()) bytes available.
void write_record(uint8_t* p, uint32_t lba, uint32_t size, bool dir, const std::string& id) {
    const uint32_t len = record_length(id.size());
    std::memset(p, 0, len);
    p[0] = uint8_t(len);
    put_both32(p + 2, lba);
    put_both32(p + 10, size);
    // The year counts from 1900. A fixed date instead of the clock keeps images of the same files
    // identical.
    p[18] = 95;  // 1995-01-01
    p[19] = 1;
    p[20] = 1;
    p[25] = dir ? 0x02 : 0x00;
    put_both16(p + 28, 1);
    p[32] = uint8_t(id.size());
    std::memcpy(p + 33, id.data(), id.size());
}

}  // namespace

std::vector<uint8_t> build_iso(const std::vector<IsoFile>& files, const IsoOptions& options) {
    Dir root;
    for (const IsoFile& f : files) {
        Dir* d = &root;
        std::string rest = upper(f.path);
        for (char& c : rest)
            if (c == '\\') c = '/';
        std::size_t slash;
        while ((slash = rest.find('/')) != std::string::npos) {
            const std::string part = rest.substr(0, slash);
            rest = rest.substr(slash + 1);
            // Leading and doubled slashes vanish here: "/A//B.TXT" ends up as B.TXT in folder A.
            if (part.empty()) continue;
            auto& sub = d->dirs[part];
            if (!sub) {
                sub = std::make_unique<Dir>();
                sub->name = part;
                sub->parent = d;
            }
            d = sub.get();
        }
        // ";1" is the ISO 9660 version suffix. Assigning through the map means that a later file
        // with the same upper-cased path replaces the earlier one, whose data then takes no space.
        d->files[rest + ";1"] = &f;
    }

    // Breadth-first order gives the path table order and the directory placement.
    std::vector<Dir*> order = {&root};
    // order grows while it is walked, so the loop uses an index and reads size() again each time;
    // push_back could invalidate iterators. Parents always come before their children.
    for (std::size_t i = 0; i < order.size(); ++i)
        for (auto& [n, sub] : order[i]->dirs) order.push_back(sub.get());
    // Folders follow directly after the fixed sectors, then the file data. With just one 3000-byte
    // file, the root is at 20, the file fills 21 and 22, and next ends at 23.
    uint32_t next = 20;  // 16 PVD, 17 terminator, 18 L path table, 19 M path table
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i]->number = uint32_t(i + 1);
        order[i]->sectors = dir_sectors(*order[i]);
        order[i]->lba = next;
        next += order[i]->sectors;
    }
    std::map<const IsoFile*, uint32_t> file_lba;
    for (Dir* d : order)
        for (auto& [n, f] : d->files) {
            file_lba[f] = next;
            // Rounds up to whole sectors: 2049 bytes take 2. An empty file takes none, so it has
            // the same address as whatever comes next.
            next += uint32_t((f->data.size() + kSector - 1) / kSector);
        }
    const uint32_t total = std::max(next, options.min_sectors);
    std::vector<uint8_t> img(std::size_t(total) * kSector, 0);
    // Points into img, so img must not be resized from here on.
    auto sector = [&](uint32_t lba) { return img.data() + std::size_t(lba) * kSector; };

    // Path tables.
    std::vector<uint8_t> lpt, mpt;
    for (Dir* d : order) {
        const std::string id = d == &root ? std::string(1, '\0') : d->name;
        const std::size_t at = lpt.size();
        // An entry is 8 bytes plus the name, padded to an even length: "DIR" takes 12 bytes, and
        // so does "DATA". Both tables have the same layout and differ only in byte order.
        lpt.resize(at + 8 + id.size() + (id.size() & 1), 0);
        mpt.resize(lpt.size(), 0);
        lpt[at] = mpt[at] = uint8_t(id.size());
        put_le32(&lpt[at + 2], d->lba);
        put_be32(&mpt[at + 2], d->lba);
        // The root is its own parent, number 1. Other folders refer to a number that was assigned
        // above.
        const uint32_t parent = d->parent ? d->parent->number : 1;
        put_le16(&lpt[at + 6], parent);
        put_be16(&mpt[at + 6], parent);
        std::memcpy(&lpt[at + 8], id.data(), id.size());
        std::memcpy(&mpt[at + 8], id.data(), id.size());
    }
    std::memcpy(sector(18), lpt.data(), std::min<std::size_t>(lpt.size(), kSector));
    std::memcpy(sector(19), mpt.data(), std::min<std::size_t>(mpt.size(), kSector));

    // Directories.
    for (Dir* d : order) {
        struct Rec {
            uint32_t lba, size;
            bool dir;
            std::string id;
        };
        std::vector<Rec> recs;
        // A name of one zero byte means the folder itself, and a name of one byte 1 its parent;
        // the root stands in as its own parent. Folder sizes are whole sectors, while file sizes
        // further down are exact bytes.
        recs.push_back({d->lba, d->sectors * kSector, true, std::string(1, '\0')});
        const Dir* parent = d->parent ? d->parent : d;
        recs.push_back({parent->lba, parent->sectors * kSector, true, std::string(1, '\1')});
        // Folders and files share one name order, as ISO 9660 wants.
        std::map<std::string, Rec> named;
        for (auto& [n, sub] : d->dirs) named[n] = {sub->lba, sub->sectors * kSector, true, n};
        for (auto& [n, f] : d->files) named[n] = {file_lba[f], uint32_t(f->data.size()), false, n};
        for (auto& [n, r] : named) recs.push_back(r);
        uint32_t s = 0, used = 0;
        for (const Rec& r : recs) {
            const uint32_t len = record_length(r.id.size());
            // A record may not cross a sector end. Zeros left behind read as a record length of 0,
            // which tells a reader to go on with the next sector.
            if (used + len > kSector) {
                ++s;
                used = 0;
            }
            write_record(sector(d->lba + s) + used, r.lba, r.size, r.dir, r.id);
            used += len;
        }
    }
    // Empty files are skipped because they own no sector; the address of one placed last can be
    // the very end of the image.
    for (auto& [f, lba] : file_lba)
        if (!f->data.empty()) std::memcpy(sector(lba), f->data.data(), f->data.size());

    // Primary volume descriptor: type 1, the standard identifier and version 1. Offsets below are
    // those of ISO 9660, and fields not written stay zero.
    uint8_t* pvd = sector(16);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_padded(pvd + 8, "PLAYSTATION", 32);
    put_padded(pvd + 40, options.volume_id, 32);
    put_both32(pvd + 80, total);
    put_both16(pvd + 120, 1);
    put_both16(pvd + 124, 1);
    put_both16(pvd + 128, kSector);
    put_both32(pvd + 132, uint32_t(lpt.size()));
    // The little-endian table's address is stored little-endian only and the big-endian one's
    // big-endian only, unlike the doubled numbers above.
    put_le32(pvd + 140, 18);
    put_be32(pvd + 148, 19);
    // A copy of the root's own record, 34 bytes at 156 to 189. Readers start from it to find the
    // tree.
    write_record(pvd + 156, root.lba, root.sectors * kSector, true, std::string(1, '\0'));
    // Blanks the text fields from 190 to 812: four names of 128 bytes and three file names of 37.
    put_padded(pvd + 190, "", 128 * 4 + 37 * 3);
    pvd[881] = 1;
    uint8_t* term = sector(17);
    // Type 255 ends the list of descriptors.
    term[0] = 255;
    std::memcpy(term + 1, "CD001", 5);
    term[6] = 1;
    return img;
}

namespace {

// One decimal digit per half byte, so 47 becomes 0x47. Meant for values up to 99.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

}  // namespace

std::vector<uint8_t> to_mode2_form1(const std::vector<uint8_t>& cooked, uint32_t first_lba) {
    // A trailing part of a sector would be dropped; build_iso returns whole sectors.
    const std::size_t n = cooked.size() / kSector;
    std::vector<uint8_t> raw(n * kRaw, 0);
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t* s = raw.data() + i * kRaw;
        s[0] = 0;
        std::memset(s + 1, 0xFF, 10);
        s[11] = 0;
        // Header times count from 150 sectors, or 2 seconds, before sector 0: LBA 16 gives 166,
        // stored as 00:02:16. There are 75 sectors in a second and 4500 in a minute.
        const uint32_t t = first_lba + uint32_t(i) + 150;
        s[12] = bcd(t / 4500);
        s[13] = bcd(t / 75 % 60);
        s[14] = bcd(t % 75);
        s[15] = 2;
        // 0x08 marks a data sector. The last one also carries the end-of-file (0x80) and
        // end-of-record (0x01) bits.
        const uint8_t submode = (i + 1 == n) ? 0x89 : 0x08;
        const uint8_t sub[4] = {0, 0, submode, 0};
        // Mode 2 stores the subheader twice in a row.
        std::memcpy(s + 16, sub, 4);
        std::memcpy(s + 20, sub, 4);
        std::memcpy(s + 24, cooked.data() + i * kSector, kSector);
        // The checksum covers both subheader copies and the data, bytes 16 to 2071, so it has to
        // come after they are filled in.
        put_le32(s + 2072, cd_sector_edc(s + 16, 8 + kSector));
    }
    return raw;
}

std::vector<uint8_t> pcm_track(const std::vector<uint8_t>& pcm) {
    std::vector<uint8_t> out(pcm);
    // Rounds up to whole sectors: 2353 bytes become 4704. Empty input still gets one silent sector
    // below, so a track is never without data.
    out.resize((pcm.size() + kRaw - 1) / kRaw * kRaw, 0);
    if (out.empty()) out.resize(kRaw, 0);
    return out;
}

std::vector<uint8_t> pattern_pcm(uint32_t sectors, uint32_t seed) {
    std::vector<uint8_t> out(std::size_t(sectors) * kRaw);
    // A linear congruential generator: the same sector count and seed give the same bytes. Bits 16
    // to 23 are used because the low bits of such a generator repeat after short cycles.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return out;
}

namespace {

// Cue sheet times count from the start of the FILE, so the 150 sectors of the raw headers are not
// added here: 150 gives 00:02:00.
std::string msf(uint32_t sectors) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return buf;
}

bool write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes, std::string& error) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    o.close();
    // Checked once, after close: a failed open or write leaves the stream in a failed state, and
    // close adds errors from flushing the last bytes.
    if (!o) {
        error = "mkdisc: cannot write \"" + p.string() + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool write_disc(const DiscSpec& spec, const std::string& out_path, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path out(out_path);
    std::string ext = upper(out.extension().string());
    const std::vector<uint8_t> cooked = build_iso(spec.files, spec.iso);
    if (ext == ".ISO" || ext == ".BIN") {
        // Neither format has a cue sheet to describe further tracks, so audio is refused rather
        // than dropped.
        if (!spec.audio.empty()) {
            error = "mkdisc: audio tracks need a .cue output, not \"" + out_path + "\"";
            return false;
        }
        return write_bytes(out, ext == ".ISO" ? cooked : to_mode2_form1(cooked, 0), error);
    }
    if (ext != ".CUE") {
        error = "mkdisc: output \"" + out_path + "\" must end in .iso, .bin or .cue";
        return false;
    }

    const std::string stem = out.stem().string();
    // Empty for a bare file name, in which case the track files go to the current directory like
    // the sheet.
    const fs::path folder = out.parent_path();
    std::string cue;
    // Collects all tracks when not splitting; it is written after the loop.
    std::vector<uint8_t> single;
    auto track_file = [&](int n) {
        char name[32];
        std::snprintf(name, sizeof name, " (Track %02d).bin", n);
        return stem + name;
    };
    const std::string single_name = stem + ".bin";
    if (!spec.split) cue += "FILE \"" + single_name + "\" BINARY\n";

    const std::vector<uint8_t> data = to_mode2_form1(cooked, 0);
    if (spec.split) {
        cue += "FILE \"" + track_file(1) + "\" BINARY\n";
        if (!write_bytes(folder / track_file(1), data, error)) return false;
    } else {
        single = data;
    }
    cue += "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (spec.data_postgap) cue += "  POSTGAP " + msf(spec.data_postgap) + "\n";

    for (std::size_t i = 0; i < spec.audio.size(); ++i) {
        const AudioTrack& a = spec.audio[i];
        const int n = int(i) + 2;
        // The INDEX 00 part is stored as silence in front of the PCM.
        std::vector<uint8_t> body(std::size_t(a.index0) * kRaw, 0);
        const std::vector<uint8_t> pcm = pcm_track(a.pcm);
        body.insert(body.end(), pcm.begin(), pcm.end());
        // The track's start within its FILE, so it is 0 when split. It must be read before the
        // body is appended. After 100 sectors with index0 at 150, INDEX 00 is 00:01:25 and INDEX
        // 01, at 250, is 00:03:25.
        const uint32_t pos = spec.split ? 0 : uint32_t(single.size() / kRaw);
        char head[48];
        std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", n);
        if (spec.split) cue += "FILE \"" + track_file(n) + "\" BINARY\n";
        cue += head;
        // PREGAP and POSTGAP sectors are not in the file, so they do not move pos. In a cue sheet
        // PREGAP stands before the track's INDEX lines and POSTGAP after them.
        if (a.pregap) cue += "    PREGAP " + msf(a.pregap) + "\n";
        if (a.index0) cue += "    INDEX 00 " + msf(pos) + "\n";
        cue += "    INDEX 01 " + msf(pos + a.index0) + "\n";
        if (a.postgap) cue += "  POSTGAP " + msf(a.postgap) + "\n";
        if (spec.split) {
            if (!write_bytes(folder / track_file(n), body, error)) return false;
        } else {
            single.insert(single.end(), body.begin(), body.end());
        }
    }
    // The sheet is written last, so a failed track file ends the call before a new sheet names it.
    // Split tracks written earlier stay on disk.
    if (!spec.split && !write_bytes(folder / single_name, single, error)) return false;
    return write_bytes(out, std::vector<uint8_t>(cue.begin(), cue.end()), error);
}

std::vector<uint8_t> cd_random_tape(const std::vector<uint32_t>& words) {
    // The array is longer than the text, and C++ fills the rest with zeros. With the count, the
    // header is 20 bytes, so 3 words make a tape of 32.
    static const char magic[16] = "PSX-CD-RNG1";
    std::vector<uint8_t> out(magic, magic + 16);
    auto put = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    put(uint32_t(words.size()));
    for (uint32_t w : words) put(w);
    return out;
}

std::vector<uint32_t> pattern_words(uint32_t count, uint32_t seed) {
    std::vector<uint32_t> out(count);
    // An xorshift generator whose state is also its output. A shorter sequence is therefore the
    // beginning of a longer one with the same seed.
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (uint32_t& w : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return out;
}

bool write_cd_random_tape(const std::vector<uint32_t>& words, const std::string& out_path, std::string& error) {
    return write_bytes(out_path, cd_random_tape(words), error);
}

}  // namespace mkdisc
