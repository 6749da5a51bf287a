#include "mods/mod_packages/package_routines.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "mods/mod_packages/mod_packages.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "psx/checksum.h"

namespace KestrivelV4 {

namespace {

constexpr size_t kMaxIdBytes = 96;
constexpr std::streamoff kMaxReadBytes = 268435456;
constexpr size_t kMaxArchiveNameBytes = 512;

}  // namespace

std::string mod_path_text(const std::filesystem::path& path) {
    try {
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
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return false;
    if (end != text.c_str() + text.size()) return false;
    if (std::to_string(parsed) != text) return false;
    value = parsed;
    return true;
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + mod_path_text(path);
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxReadBytes) {
        error = "archive is too large";
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.assign(static_cast<size_t>(size), 0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + mod_path_text(path);
        return false;
    }
    return true;
}

bool safe_archive_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxArchiveNameBytes) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const bool letter = (name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z');
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
    for (const std::filesystem::path& part : normal) {
        const std::string s = part.string();
        if (s.empty() || s == "." || s == "..") return false;
    }
    return true;
}

std::string fingerprint_text(const std::string& text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return platform::text_hex(digest, sizeof digest);
}

}  // namespace KestrivelV4
