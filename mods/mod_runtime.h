// The mod runtime's start-up entry points (least form: the selections are resolved into a plan
// that is kept, not yet applied to the game).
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
// The committed plan's fingerprint; empty before a plan is committed.
std::string mod_runtime_fingerprint();
}  // namespace KestrivelV4
