// What plugins and the in-game menu ask of the running plan: selections, option values (with live
// changes that never reach the saved state), the current plugin's resources and its HD texture pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KestrivelV4 {
// Drops every live option change (initialisation, plan installation, netplay commits).
void reset_live_option_overrides();
// A feature-list token "key=value": the text before the first "=" and the rest (empty without one).
void feat_token_split(const std::string& token, std::string& key, std::string& value);
// Whether a comma-separated feature list names the key (an empty list names every key).
bool feat_csv_wants(const char* list, const std::string& key);
}  // namespace KestrivelV4

extern "C" {
int psx_mod_feature_selected(const char* package_id, const char* feature_id);
int psx_mod_feature_active(const char* package_id, const char* feature_id);
// 1 and the value with its NUL when it is non-empty and fits; else 0 and an empty text.
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* key, char* out, uint32_t size);
int psx_mod_current_option_value(const char* key, char* out, uint32_t size);
int psx_mod_register_option_changed_plugin(const char* plugin_id, int (*callback)(const char* key, const char* value));
int psx_mod_option_live_capable(const char* package_id, const char* feature_id);
int psx_mod_option_live_host_only(const char* package_id, const char* feature_id);
// 1 accepted by a plugin, 0 refused (the earlier state stays), -1 refused in a netplay session.
int psx_mod_set_option_live(const char* package_id, const char* feature_id, const char* key, const char* value);
int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size);
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, uint32_t* size);
int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack();
}
