/*
 * Helpers shared by the package code: printing paths, checking ids and archive names, parsing
 * integers, reading whole files and hashing text. They keep no state between calls, and the checks
 * and the file reader report failure through their return value.
 */
#include "mods/mod_packages/package_routines.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mods/mod_packages/mod_packages.h"
#include "platform/input_file.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "psx/checksum.h"

namespace KestrivelV4 {

namespace {

constexpr size_t kMaxIdBytes = 96;
constexpr off_t kMaxReadBytes = 268435456;
constexpr size_t kMaxArchiveNameBytes = 512;

}  // namespace

std::string mod_path_text(const std::filesystem::path& path) {
    try {
        // The UTF-8 conversion may throw; the native text is then used, so an error message can
        // still be built.
        return psx_path::utf8(path);
    } catch (const std::exception&) {
        return path.string();
    }
}

bool valid_id(const std::string& text) {
    if (text.empty() || text.size() > kMaxIdBytes || text.front() == '.' || text.back() == '.') return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool parse_canonical_int64(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return false;
    if (end != text.c_str() + text.size()) return false;
    // Converting back and comparing allows one spelling per number. " 5", "+5", "007" and "-0" all
    // parse, but come back as "5", "5", "7" and "0" and are refused. value is written on success
    // alone.
    if (std::to_string(parsed) != text) return false;
    value = parsed;
    return true;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& error) {
    // Only a regular file is opened, and without waiting: a FIFO or a device named as an archive or
    // a payload would block the reader for good or never end.
    std::string why;
    std::FILE* f = platform::open_input_file(mod_path_text(path), &why);
    if (!f) {
        // "cannot open <path>", with the reason when something other than nothing stands there.
        const std::string absent = ": does not exist";
        // Tests the end of the reason against fixed wording. If that wording changes, the full
        // reason is shown instead of the short path.
        const bool missing =
            why.size() >= absent.size() && why.compare(why.size() - absent.size(), absent.size(), absent) == 0;
        error = "cannot open " + (missing ? mod_path_text(path) : why);
        return false;
    }
    // Closes the file on every return below, including the error paths.
    struct Close {
        std::FILE* f;
        ~Close() { std::fclose(f); }
    } close_file{f};
    const off_t size = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : off_t(-1);
    if (size < 0 || size > kMaxReadBytes) {
        error = "archive is too large";
        return false;
    }
    bytes.assign(static_cast<size_t>(size), 0);
    // An empty file succeeds with an empty vector and skips the read. After a failed read the
    // vector is already resized, so its contents must not be used.
    if (size > 0 && (fseeko(f, 0, SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())) {
        error = "cannot read " + mod_path_text(path);
        return false;
    }
    return true;
}

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxArchiveNameBytes) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    // Refuses drive prefixes such as "C:file" on every platform.
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    // Normalising resolves inner steps first: "a/../b" becomes "b" and passes, while "a/../../b"
    // becomes "../b" and fails. "a/" ends in an empty part, so folder names with a trailing slash
    // are refused.
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const std::filesystem::path& part : normal) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

// Hashes the exact bytes with SHA-256 and returns the 32-byte digest as hex, so a change in
// whitespace or line endings gives another fingerprint.
std::string fingerprint_text(const std::string& text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return platform::text_hex(digest, sizeof digest);
}

}  // namespace KestrivelV4
