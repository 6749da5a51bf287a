// The mod runtime's start-up entry points (least form: no mod packages are loaded yet).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace KestrivelV4 {
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& title_id, uint32_t entry_pc,
                            const std::filesystem::path& exe_path, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error, bool announce);
void mod_runtime_set_hide_hidden_features(bool hide);
void mod_runtime_set_netplay_content_negotiation(bool on);
// Text naming the enabled mods and their versions; empty while no mod is loaded.
std::string mod_runtime_fingerprint();
}  // namespace KestrivelV4
