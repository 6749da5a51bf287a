// The disc-roster relocation file of a resumed recording: each recorded roster path mapped to a
// local image that the digest proves to be the same disc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace psx_tas_disc_relocation {

constexpr uintmax_t kMaxFileBytes = 67200;

// True when the file is accepted; out then holds the local images in roster order (untouched on
// false). digest answers the 64-digit lower-case hex digest of a local image.
bool load(const std::filesystem::path& file, const std::string& first_identity, const std::string& second_identity,
          const std::vector<std::filesystem::path>& roster, const std::filesystem::path& selected,
          const std::function<std::string(const std::filesystem::path&)>& digest,
          std::vector<std::filesystem::path>* out);

}  // namespace psx_tas_disc_relocation
