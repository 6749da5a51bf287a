// The disc image's content digest and the title's required-disc check.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {
// The title's accepted disc content digests and disc layout fingerprints (empty: any disc).
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();
// SHA-256 (lowercase hex) of the image's content: the data file, or a CHD's decoded sectors. An
// empty path gives an empty digest and true.
bool disc_content_sha256(const std::filesystem::path& path, std::string& digest, std::string* error);
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& hashes,
                                   std::string* error, const std::vector<std::string>& fingerprints);
}  // namespace KestrivelV4
