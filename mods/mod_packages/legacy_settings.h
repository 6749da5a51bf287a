// Picture, rewind and audio keys of an older settings.toml carried over into the enhancement
// packages' features and options.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {
// True when there was nothing to do or every change was made and saved; false with the message,
// the selections then as they were. settings.toml is never written, and a feature the selections
// already hold an entry for is never changed.
bool migrate_legacy_video_settings(ModPackageManager& manager, const std::filesystem::path& settings,
                                   std::string* error);
}  // namespace KestrivelV4
