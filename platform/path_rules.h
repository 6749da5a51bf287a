// The host's path rules: what counts as absolute and how a relative path is resolved. The
// configuration readers and the host's start-up share them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace KestrivelV4 {

// A rooted path, or one that begins with two separators followed by a non-separator.
bool host_path_is_absolute(const std::filesystem::path& p);
// The path made absolute against the current folder and normalised; an error for an empty path.
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);
// An absolute path is returned unchanged; any other is joined to base and made absolute against
// the current folder. Nothing is tested for existence.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);

// The one rule for a name read from a file (a package id or version, a title id) that becomes one
// folder or file name below a folder of ours: empty when it is one plain component; else why not
// ("is empty", "holds a path separator", "is \".\" or \"..\"", "holds a control character",
// "is longer than 255 bytes").
std::string host_path_component_refusal(const std::string& name);

// The per-user BIOS folder every port of this runtime family shares: KESTRIVEL_BIOS_DIR, else
// $XDG_DATA_HOME/kestrivel/bios, else ~/.local/share/kestrivel/bios; empty when none is set.
std::filesystem::path shared_bios_store_folder();

}  // namespace KestrivelV4
