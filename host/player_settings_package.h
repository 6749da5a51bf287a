// "psx.runtime.settings": the player settings of settings.toml shown as a launcher package of
// three pages, served by a wrapper around the mod provider table. Every change is checked and
// saved at once; the next game start uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "config/user_settings.h"
#include "launcher/contracts/launcher_mod_provider.h"

extern const char* const kPlayerSettingsPackage;

// A copy of real with the seven player-settings slots in place; calls for other packages go to
// real. The copy is process-wide: every wrap rewrites it and the remembered real table.
DravikLauncherCModProvider* player_settings_wrap(const DravikLauncherCModProvider* real);

// Default value texts of all player-setting keys from the program's current values.
std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int32_t audio_buffer_ms,
                                                            const std::filesystem::path& memcard_dir);
// The package's settings.toml and the values it shows: the baseline overwritten by the file's.
// defaults: the values before settings.toml, offered as each row's default (Restore Defaults).
void player_settings_configure(const std::filesystem::path& path, std::map<std::string, std::string> baseline,
                               std::map<std::string, std::string> defaults = {});
// Brings the file's current player settings into a record the host is about to use or save.
void player_settings_merge(KestrivelV4::UserSettings& settings);

// The slots themselves, for tests that drive the table.
const char* player_settings_error(void* ctx);
int32_t player_settings_count(void* ctx);
int32_t player_settings_feature(void* ctx, int32_t index, DravikLauncherCModFeature* out);
int32_t player_settings_option(void* ctx, const char* package, const char* feature, int32_t index,
                               DravikLauncherCModOption* out);
int32_t player_settings_choice(void* ctx, const char* package, const char* feature, const char* key, int32_t index,
                               DravikLauncherCModChoice* out);
int32_t player_settings_enable(void* ctx, const char* package, const char* feature, int32_t on);
int32_t player_settings_set(void* ctx, const char* package, const char* feature, const char* key, const char* value);
