// Installation of a mod package from a ZIP archive: our own reader of the central directory,
// extraction into a staging folder, then one rename into installed/<id>/<version>.
#include <fstream>
#include <memory>
#include <system_error>

#include "mods/mod_packages/deflate_decoder.h"
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/path_rules.h"
#include "platform/path_utf8.h"
#include "platform/utf8.h"
#include "psx/checksum.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kEndRecordBytes = 22;
// The end record may be followed by a comment whose length is a 16-bit field, so its start lies at
// most 22 + 65535 = 65557 bytes before the end of the file.
constexpr size_t kEndSearchBytes = kEndRecordBytes + 65535;
constexpr size_t kMaxEntries = 4096;
// 256 MiB, held against the sum of the sizes the entries declare.
constexpr uint64_t kMaxExpandedBytes = 268435456;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;

// One central directory record. Sizes and checksum are taken from here, not from the local header,
// which may hold zeros for them when the archive was written as a stream.
struct ArchiveEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// Failures carry the installer's sentence; the staging folder goes with them once it exists.
struct InstallFailure {
    std::string message;
};

// No bounds check: the caller makes sure that the bytes at offsets at and at + 1 exist.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return uint32_t(u16(b, at)) | uint32_t(u16(b, at + 2)) << 16; }

// Scans backwards, so the signature nearest the end of the file wins. Needs at least 22 bytes, or
// last wraps around; read_central_directory checks that first. For a 100-byte file last is 78 and
// the offsets 78 down to 0 are tried.
size_t find_end_record(const std::vector<uint8_t>& zip) {
    const size_t last = zip.size() - kEndRecordBytes;
    const size_t lowest = zip.size() > kEndSearchBytes ? zip.size() - kEndSearchBytes : 0;
    for (size_t at = last + 1; at-- > lowest;)
        if (u32(zip, at) == kEndSignature) return at;
    throw InstallFailure{"ZIP end record is missing"};
}

std::vector<ArchiveEntry> read_central_directory(const std::vector<uint8_t>& zip) {
    if (zip.size() < kEndRecordBytes) throw InstallFailure{"not a ZIP archive"};
    const size_t end = find_end_record(zip);
    const size_t count = u16(zip, end + 10);
    const uint64_t directory_size = u32(zip, end + 12), directory_offset = u32(zip, end + 16);
    // Both values are 32-bit in the file; the 64-bit sum cannot wrap past the test.
    if (count > kMaxEntries || directory_offset + directory_size > zip.size())
        throw InstallFailure{"ZIP central directory is invalid"};
    std::vector<ArchiveEntry> entries;
    uint64_t expanded = 0;
    size_t at = size_t(directory_offset);
    for (size_t i = 0; i < count; ++i) {
        if (at + kCentralHeaderBytes > zip.size() || u32(zip, at) != kCentralSignature)
            throw InstallFailure{"ZIP entry record is invalid"};
        ArchiveEntry e;
        if (u16(zip, at + 8) & 1) throw InstallFailure{"encrypted ZIP entries are not supported"};
        e.method = u16(zip, at + 10);
        // 0 is stored, 8 is deflate; entry_data relies on there being no third case.
        if (e.method != 0 && e.method != 8) throw InstallFailure{"ZIP compression method is not supported"};
        e.crc32 = u32(zip, at + 16);
        e.compressed_size = u32(zip, at + 20);
        e.uncompressed_size = u32(zip, at + 24);
        // Lengths of the name, the extra field and the comment, which follow the fixed header in
        // that order and together give the step to the next record.
        const size_t n = u16(zip, at + 28), m = u16(zip, at + 30), k = u16(zip, at + 32);
        e.local_header_offset = u32(zip, at + 42);
        if (at + kCentralHeaderBytes + n + m + k > zip.size()) throw InstallFailure{"ZIP entry name is truncated"};
        e.name.assign(zip.begin() + std::ptrdiff_t(at + kCentralHeaderBytes),
                      zip.begin() + std::ptrdiff_t(at + kCentralHeaderBytes + n));
        // Done before the name is tested, so that the test sees the separators extract will use:
        // data\a.bin is judged as data/a.bin.
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string tested = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        // A name that is not UTF-8 cannot become a path we trust.
        if (!safe_archive_name(tested) || platform::utf8_first_invalid(e.name) != std::string::npos)
            throw InstallFailure{"unsafe ZIP path: " + e.name};
        // Added up before anything is written to disk. The test after each addition keeps the
        // 64-bit sum far from overflow.
        expanded += e.uncompressed_size;
        if (expanded > kMaxExpandedBytes) throw InstallFailure{"expanded archive exceeds the size limit"};
        entries.push_back(std::move(e));
        at += kCentralHeaderBytes + n + m + k;
    }
    return entries;
}

// The central record locates the local header, and the payload starts after that header's own name
// and extra field. Returns the uncompressed bytes; the checksum is left to extract.
std::vector<uint8_t> entry_data(const std::vector<uint8_t>& zip, const ArchiveEntry& e) {
    const uint64_t local = e.local_header_offset;
    if (local + kLocalHeaderBytes > zip.size() || u32(zip, size_t(local)) != kLocalSignature)
        throw InstallFailure{"ZIP local entry is invalid"};
    // The local lengths are read anew because the extra field may differ from the central one.
    // Local header at 100, name of 13 bytes, no extra field: the payload starts at 100 + 30 + 13 =
    // 143.
    const uint64_t start = local + kLocalHeaderBytes + u16(zip, size_t(local) + 26) + u16(zip, size_t(local) + 28);
    if (start + e.compressed_size > zip.size()) throw InstallFailure{"ZIP entry payload is invalid"};
    const uint8_t* data = zip.data() + start;
    if (e.method == 0) {
        if (e.compressed_size != e.uncompressed_size) throw InstallFailure{"stored ZIP entry has inconsistent size"};
        return std::vector<uint8_t>(data, data + e.compressed_size);
    }
    std::vector<uint8_t> out;
    if (!inflate_deflate(data, e.compressed_size, e.uncompressed_size, out))
        throw InstallFailure{"cannot inflate ZIP entry: " + e.name};
    return out;
}

// Relies on the names having passed read_central_directory, since they are joined to the staging
// path as they are. The first failure throws and leaves the files written so far to the caller.
void extract(const std::vector<uint8_t>& zip, const std::vector<ArchiveEntry>& entries, const fs::path& staging) {
    for (const ArchiveEntry& e : entries) {
        const fs::path destination = staging / e.name;
        std::error_code ec;
        if (e.directory) {
            fs::create_directories(destination, ec);
            if (ec) throw InstallFailure{"cannot create archive directory: " + ec.message()};
            continue;
        }
        const std::vector<uint8_t> data = entry_data(zip, e);
        // Compared before the file is opened, so data that fails the check is not written.
        if (crc32_compute(data.data(), data.size()) != e.crc32)
            throw InstallFailure{"ZIP entry checksum failed: " + e.name};
        // An archive need not list its folders as entries of their own.
        fs::create_directories(destination.parent_path(), ec);
        if (ec) throw InstallFailure{"cannot create archive parent directory: " + ec.message()};
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (out && !data.empty()) out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // Closing flushes the buffer, so a late write error, such as a full disk, shows in the
        // test below. An empty entry still leaves an empty file.
        out.close();
        if (!out) throw InstallFailure{"cannot extract archive entry: " + e.name};
    }
}

}  // namespace

// The failures thrown below end in one handler, which drops the staging folder and fills error;
// package_id and version are written on success alone. All three may be null.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* package_id, std::string* version,
                                        std::string* error) {
    fs::path staging;
    std::unique_ptr<InstallStagingLock> lock;  // outlives the removal of a failed install's folder
    // staging is empty until this call has made the folder and again after the rename, so neither
    // another install's folder nor the published package is removed.
    const auto drop_staging = [&] {
        std::error_code ignored;
        if (!staging.empty()) fs::remove_all(staging, ignored);
    };
    try {
        std::vector<uint8_t> zip;
        std::string why;
        if (!read_file(archive, zip, why)) throw InstallFailure{why};
        const std::vector<ArchiveEntry> entries = read_central_directory(zip);
        bool has_manifest = false;
        for (const ArchiveEntry& e : entries)
            has_manifest = has_manifest || (!e.directory && e.name == "manifest.toml");
        if (!has_manifest) throw InstallFailure{"archive root does not contain manifest.toml"};

        std::error_code ec;
        const fs::path staging_root = state_dir() / ".staging";
        fs::create_directories(staging_root, ec);
        if (ec) throw InstallFailure{"cannot create install staging root: " + ec.message()};
        // The same archive bytes give the same folder name, so two installs of one archive meet at
        // the lock.
        const fs::path folder = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
        // Held while this install runs, so that another program's start does not sweep it. A folder
        // already there is another install's, running now, or someone else's: never ours to remove.
        lock = std::make_unique<InstallStagingLock>(folder);
        // symlink_status does not follow links: a dangling link counts as existing too.
        if (!lock->held() || fs::exists(fs::symlink_status(folder, ec)))
            throw InstallFailure{"install staging path already exists; remove " + mod_path_text(folder)};
        if (!fs::create_directory(folder, ec) || ec)
            throw InstallFailure{"cannot create staging directory: " + (ec ? ec.message() : std::string("exists"))};
        staging = folder;

        extract(zip, entries, staging);
        ModPackage package;
        if (!read_manifest(staging / "manifest.toml", package, &why)) {
            // The staging folder is gone by the time the player reads this: name the archive.
            const std::string staged = psx_path::utf8(staging / "manifest.toml");
            const std::string named = psx_path::utf8(archive) + " (manifest.toml)";
            // The search resumes behind the inserted text, so an archive path that contains the
            // staged one cannot loop forever.
            for (size_t at = why.find(staged); at != std::string::npos; at = why.find(staged, at + named.size()))
                why.replace(at, staged.size(), named);
            throw InstallFailure{why};
        }
        if (!strip_developer_features(package))
            throw InstallFailure{
                "this package contains only developer-channel features, which are not available in this build"};
        // The id and the version become two folder names below installed/, and nothing else.
        for (const auto& [what, name] : {std::pair<const char*, const std::string&>{"id", package.id},
                                         std::pair<const char*, const std::string&>{"version", package.version}})
            if (const std::string why = host_path_component_refusal(name); !why.empty())
                throw InstallFailure{std::string("package ") + what + " \"" + name + "\" cannot be a folder name: it " +
                                     why};
        const fs::path target = installed_root() / package.id / package.version;
        if (fs::exists(fs::symlink_status(target, ec))) throw InstallFailure{"package version is already installed"};
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw InstallFailure{"cannot create package directory: " + ec.message()};
        // Only the parent was created above; the rename supplies the version folder itself.
        fs::rename(staging, target, ec);
        if (ec) throw InstallFailure{"cannot publish installed package: " + ec.message()};
        staging.clear();

        package.folder = target;
        package.origin = ModPackageOrigin::installed;
        if (package_id) *package_id = package.id;
        if (version) *version = package.version;
        // Copies, since package is moved from in the next statement.
        const std::string id = package.id, text = package.version;
        catalog[id][text] = std::move(package);
        return true;
    } catch (const InstallFailure& failure) {
        drop_staging();
        if (error) *error = failure.message;
        return false;
    }
}

}  // namespace KestrivelV4
