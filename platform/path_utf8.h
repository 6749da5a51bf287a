// Path names as UTF-8 text. Linux file names are arbitrary bytes, so a name that is not UTF-8
// is refused here instead of travelling on as text that other code trusts.
#pragma once

#include <filesystem>
#include <string>

namespace psx_path {

// The path's bytes as UTF-8 text; throws std::runtime_error naming the path (bytes outside
// printable ASCII written as \xNN) when they are not well-formed UTF-8.
std::string utf8(const std::filesystem::path& path);

}  // namespace psx_path
