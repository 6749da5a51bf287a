// Project root, relative paths and the text edit of game.toml [controller].
#pragma once

#include <filesystem>
#include <string>

namespace KestrivelV4 {

// Folder against which a game.toml's relative paths resolve: an installed program folder
// (holding licenses/kestrivel-LICENSE) or the nearest enclosing source tree.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// The path relative to folder when it lies inside it (or, with install_root, beside it
// inside the install folder); otherwise unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path& path, const std::filesystem::path& folder,
                                         const std::filesystem::path& install_root);

// Path text as written into settings.toml: relative to its folder where possible (the install
// root set by set_user_settings_install_root allows "../" forms), forward slashes only.
std::string settings_path_text(const std::filesystem::path& settings_file, const std::filesystem::path& path);

// NAME.bin / NAME.exe (any case) -> NAME; anything else unchanged.
std::string derive_out_stem(const std::string& name);

// Sets one boolean of [controller] in game.toml as a text edit; false for an empty key or a failed write.
bool upsert_game_toml_controller_bool(const std::filesystem::path& game_toml, const char* key, bool value);

}  // namespace KestrivelV4
