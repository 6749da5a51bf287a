// Routines shared by the manifest reader, the selections and the later package stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

// True only for the canonical decimal form of a signed 64-bit integer ("-7", not "+7", "07" or "-0").
bool parse_canonical_int64(const std::string& text, int64_t& value);
// The whole file; refuses a file above 256 MiB before reading any of it.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& error);
// A relative name that stays inside its folder once "." and "name/.." are folded away.
bool safe_archive_name(const std::string& name);
// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string fingerprint_text(const std::string& text);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// A version text read as major.minor.patch[-prerelease]; the other fields mean nothing when
// valid is false.
struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

SemanticVersion parse_semver(const std::string& text);
// Negative, zero or positive; texts that are not both versions compare as plain bytes.
int compare_semver(const std::string& a, const std::string& b);
// Whether an installed version meets a requirement ("*", ">=", "<=", ">", "<", "^" or exact).
bool version_satisfies(const std::string& version, const std::string& requirement);

}  // namespace KestrivelV4
