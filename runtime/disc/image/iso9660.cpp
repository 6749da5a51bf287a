/*
 * Reads the ISO 9660 file system of an opened disc in 2048-byte sectors. The volume descriptor
 * supplies the root directory's position and size, ListFilesByLBA turns a directory extent into
 * entries, and the lookups by path build on that. Directory lists are not cached, so each lookup
 * reads them from the disc again. FirstFileIsRaw stands apart: it inspects an image by path and
 * needs no open disc.
 */
#include <algorithm>
#include <cstring>

#include "psx/cue_sheet.h"
#include "psx/iso_reader.h"

namespace PS1 {

namespace {

constexpr uint32_t kSector = 2048;
// 4 MiB: some 80,000 directory records, far more than any disc folder holds.
constexpr uint64_t kMaxDirectorySectors = 2048;

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// ISO 9660 stores these numbers twice, little-endian and then big-endian; only the first,
// little-endian copy is read.
uint32_t ISOReader::Read733(const uint8_t* b) const {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kSector];
    if (!ReadSector(16, pvd)) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    // Spaces are dropped wherever they stand, not just as padding: "MY DISC" becomes "MYDISC".
    volume_id.clear();
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != ' ' && pvd[i] != 0) volume_id.push_back(char(pvd[i]));
    // The root's directory record starts at byte 156, which puts its LBA at 158 and its size at
    // 166. The size goes in the high half, so LBA 22 and size 2048 give 0x0000080000000016;
    // ListFiles unpacks it the same way.
    root_directory = uint64_t(Read733(pvd + 166)) << 32 | Read733(pvd + 158);
    return true;
}

// The caller must make sure that record[0] bytes are readable. A length of 33 leaves no room for a
// name and is refused. The version suffix is cut, so "FILE.BIN;1" is stored as "FILE.BIN".
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) const {
    const uint32_t length = record[0];
    if (length <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_dir = (record[25] & 0x02) != 0;
    // An identifier that claims more than the record holds is cut at the record's end.
    const uint32_t id_len = std::min<uint32_t>(record[32], length - 33);
    if (id_len == 0) return false;
    const uint8_t* id = record + 33;
    if (record[32] == 1 && id_len == 1 && id[0] == 0) {
        entry.name = ".";
    } else if (record[32] == 1 && id_len == 1 && id[0] == 1) {
        entry.name = "..";
    } else {
        uint32_t n = 0;
        while (n < id_len && id[n] != ';') ++n;
        entry.name.assign(reinterpret_cast<const char*>(id), n);
    }
    return true;
}

// A failed sector read gives an empty list, not a partial one, because parsing starts only once
// the whole extent is in memory. A size of 3000 reads two sectors.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (!is_open || lba == 0 || size == 0) return out;
    const uint64_t sectors = (uint64_t(size) + kSector - 1) / kSector;
    // A directory lies on the disc and is far smaller than it; refuse before allocating what a bad
    // record claims.
    if (sectors > kMaxDirectorySectors || uint64_t(lba) + sectors > GetSectorCount()) return out;
    std::vector<uint8_t> buf(sectors * kSector);
    for (uint64_t i = 0; i < sectors; ++i)
        if (!ReadSector(uint32_t(lba + i), buf.data() + i * kSector)) return out;

    std::size_t d = 0;
    while (d < size) {
        uint32_t len = buf[d];
        if (len == 0) {
            // Records do not cross sector boundaries, so a zero length means the rest of the
            // sector is padding: at d = 2000 the walk resumes at 2048. A zero at the start of a
            // sector ends the directory.
            if (d % kSector == 0) break;
            d = (d / kSector + 1) * kSector;
            if (d >= size || buf[d] == 0) break;
            len = buf[d];
        }
        if (d + len > buf.size()) break;  // a record never reaches past the extent
        if (len >= 33) {
            ISOFileEntry e;
            if (ParseDirectoryRecord(buf.data() + d, e) && e.name != "." && e.name != "..") out.push_back(e);
        }
        d += len;
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& folder) {
    if (!is_open) return {};
    const uint32_t root_lba = uint32_t(root_directory);
    const uint32_t root_size = uint32_t(root_directory >> 32);
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba, root_size);
    if (folder.empty()) return root;
    const std::string want = upper_ascii(folder);
    for (const ISOFileEntry& e : root)
        if (e.is_dir && upper_ascii(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kSector);
    return {};
}

// Handles one folder level, split at the first slash, or at the first backslash if there is no
// slash. Case is ignored for ASCII letters. Stored names have lost their version suffix, so the
// path must leave it out too.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open) return false;
    std::size_t p = path.find('/');
    if (p == std::string::npos) p = path.find('\\');
    std::vector<ISOFileEntry> list;
    std::string name;
    if (p == std::string::npos) {
        list = ListFiles("");
        name = path;
    } else {
        list = ListFiles(path.substr(0, p));
        name = path.substr(p + 1);
    }
    const std::string want = upper_ascii(name);
    for (const ISOFileEntry& e : list)
        if (upper_ascii(e.name) == want) {
            entry = e;
            return true;
        }
    return false;
}

// Returns the bytes copied, which falls short if a sector cannot be read. The local sector keeps
// the last copy within the limit: 3000 bytes are copied as 2048 and then 952.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes) {
    if (!buffer) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    uint64_t done = 0;
    uint8_t sector[kSector];
    for (uint64_t i = 0; i < (n + kSector - 1) / kSector && is_open; ++i) {
        if (!ReadSector(uint32_t(e.lba + i), sector)) break;
        const uint64_t take = std::min<uint64_t>(kSector, n - done);
        std::memcpy(buffer + done, sector, take);
        done += take;
    }
    return done;
}

uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

// *raw is written only when true is returned. For a cue sheet just the tracks of its first file
// count, and mixed sector sizes become 0xFFFFFFFF, which stored_file_is_raw refuses.
bool ISOReader::FirstFileIsRaw(const std::string& image_path, bool* raw) {
    if (!raw) return false;
    std::string file = image_path;
    uint32_t declared = 0;
    if (KestrivelV4::path_has_extension_ci(image_path, ".cue")) {
        const KestrivelV4::CueSheet sheet = KestrivelV4::parse_cue_sheet(image_path);
        if (!sheet.opened || sheet.files.empty()) return false;
        file = sheet.files.front().path.string();
        for (const auto& t : sheet.tracks) {
            if (t.file_index != 0 || t.sector_size == 0) continue;
            if (declared == 0)
                declared = uint32_t(t.sector_size);
            else if (declared != uint32_t(t.sector_size))
                declared = 0xFFFFFFFFu;
        }
    }
    uint64_t size = 0;
    const DiscFile in = open_disc_file(file, &size);
    if (!in || size == 0) return false;
    bool r = false;
    if (!stored_file_is_raw(in.get(), size, declared, &r)) return false;
    *raw = r;
    return true;
}

}  // namespace PS1
