// Value codecs shared by the game.toml and settings.toml readers and writers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KestrivelV4 {

// strtoul in base 16 with a 32-bit result; throws std::runtime_error
// "config field '<field_name>': expected hex string, got '<text>' (stoul)". errno is kept.
uint32_t parse_hex(const std::string& text, const std::string& field_name);

struct PsxIrPreset {
    const char* token;  // lower case
    const char* label;
    int32_t code;
};
extern const std::array<PsxIrPreset, 41> k_psx_ir_presets;

// Internal-resolution codes: -132..-101 scale 32x..1x, -1 display, -2 auto, 1 native, 2..8640 lines.
bool psx_ir_parse(const char* text, int32_t& out_code);
inline bool psx_ir_parse(const std::string& text, int32_t& out_code) { return psx_ir_parse(text.c_str(), out_code); }

// "W:H", 1..99 each, from 4:3 to 32:9 inclusive; outputs untouched on failure.
bool parse_aspect_ratio(const std::string& text, int32_t& out_w, int32_t& out_h);

// Pad modes: 1 analog, 2 digital, 3 NeGcon.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);  // throws on "hybrid"
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback);
const char* pad_mode_to_string(int32_t mode);

// One extra player setting that settings.toml may carry.
struct PlayerSettingSpec {
    const char* section;
    const char* key;
    const char* label;
    const char* group;
    int32_t kind;  // 0 bool, 1 integer, 2 number, 3 text, 4 choice, 5 resolution token
    double min;
    double max;
    const char* choices;  // comma-separated, kind 4 only
};

// The player settings UserSettings keeps as typed fields; searched before the extra ones.
extern const std::array<PlayerSettingSpec, 7> kExistingPlayerSettings;
extern const std::array<PlayerSettingSpec, 30> kExtraPlayerSettings;

std::string player_setting_id(const PlayerSettingSpec& spec);
bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& value);

}  // namespace KestrivelV4
