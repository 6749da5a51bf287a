/*
 * Turns configuration text into checked values and back, and holds the tables that describe player
 * settings. The parsers report bad input in three ways: parse_hex throws, the resolution and
 * aspect parsers return false, and the pad-mode readers fall back to the caller's value, apart
 * from one word that throws. player_setting_valid checks a text against one table row and uses the
 * resolution parser for rows of that kind. Code that goes through the C number functions puts
 * errno back as it found it.
 */
#include "config/config_values.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/text.h"

namespace KestrivelV4 {

namespace {

// The six white-space characters of the C locale, written out so that the program's current locale
// cannot change what parse_hex skips.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whole-text decimal to int as std::stoi does it, with every character consumed.
bool whole_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    // strtol sets errno only on failure, so it must be cleared first for the ERANGE test to mean
    // anything; the caller's value is then put back.
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    const bool range_error = errno == ERANGE;
    errno = saved;
    // The explicit bounds are needed where long has 64 bits, since strtol then accepts 3000000000
    // without a range error.
    if (end == text.c_str() || range_error || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
}

}  // namespace

// The strtoul of a 32-bit unsigned long: sign and "0x" accepted, trailing text ignored,
// a value above 32 bits refused, "-" negates modulo 2^32.
uint32_t parse_hex(const std::string& text, const std::string& field_name) {
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    bool negative = false;
    // "-0x10" sets the sign here, skips the prefix below, collects 16 and returns 0xFFFFFFF0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only when a digit follows; otherwise the "0" is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        platform::text_hex_digit(text[i + 2]) >= 0)
        i += 2;
    // 64 bits leave room for one digit more than the result can hold, so the overflow test can run
    // after the multiply.
    uint64_t value = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < text.size() && platform::text_hex_digit(text[i]) >= 0; ++i, ++digits) {
        value = value * 16 + uint64_t(platform::text_hex_digit(text[i]));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;  // keep accumulating bounded
        }
    }
    // Text without a single hex digit is refused here, the empty string included, while "80010000
    // main" passes as 0x80010000.
    if (digits == 0 || overflow)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field_name, text, "stoul"));
    uint32_t result = uint32_t(value);
    return negative ? uint32_t(0u - result) : result;
}

// Tokens must stay in lower case, because psx_ir_parse lowers its input and compares it exactly. A
// scale of n has the code -(100 + n), so "8x" is -108, which keeps scales clear of line counts:
// "4k" is 2160 lines.
const std::array<PsxIrPreset, 41> k_psx_ir_presets = {{
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},    {"3x", "3x", -103},       {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},    {"7x", "7x", -107},       {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110},  {"11x", "11x", -111},     {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114},  {"15x", "15x", -115},     {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118},  {"19x", "19x", -119},     {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122},  {"23x", "23x", -123},     {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126},  {"27x", "27x", -127},     {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130},  {"31x", "31x", -131},     {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
    {"auto", "Auto", -2},
}};

// Tries the preset tokens first, then a plain line count. "1080p" matches a row and "1080" goes
// through the digit loop, both giving 1080. out_code is written only on success.
bool psx_ir_parse(const char* text, int32_t& out_code) {
    if (text == nullptr || *text == '\0') return false;
    const std::string low = platform::text_lower(text);
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (low == p.token) {
            out_code = p.code;
            return true;
        }
    }
    int32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Testing after each digit bounds the value before the next multiply, so a long run of
        // digits cannot overflow int32_t.
        if (value > 8640) return false;
    }
    // 1 is refused as a number because that code already means native, which is chosen by its
    // token.
    if (value < 2) return false;
    out_code = value;
    return true;
}

bool parse_aspect_ratio(const std::string& text, int32_t& out_w, int32_t& out_h) {
    const size_t colon = text.find(':');
    // A colon at either end leaves one side empty, so ":9" and "16:" stop here.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int w = 0, h = 0;
    // A second colon fails too, since "16:9:1" leaves "9:1" for the height. Leading spaces pass
    // because strtol skips them, but trailing ones do not: "16: 9" is accepted and "16 :9" is
    // refused.
    if (!whole_int(text.substr(0, colon), w) || !whole_int(text.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to compare ratios without division. 5:4 gives 15 < 16 and is too narrow;
    // 16:9 gives 48 against 36 and 288 against 144 and passes. Both tests are strict, so 4:3 and
    // 32:9 themselves are allowed.
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;
    out_w = w;
    out_h = h;
    return true;
}

// The game.toml reading: "negcon" is not known here and gives the fallback, as any other unknown
// word does without a message.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
    const std::string low = platform::text_lower(text);
    if (low == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    if (low == "analog") return 1;
    if (low == "digital") return 2;
    return fallback;
}

// The player-settings reading accepts two words more than pad_mode_from_string: "negcon", and
// "hybrid", which becomes plain analog instead of an error.
int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
    const std::string low = platform::text_lower(text);
    if (low == "negcon") return 3;
    if (low == "hybrid" || low == "analog") return 1;
    if (low == "digital") return 2;
    return fallback;
}

// A mode other than 2 or 3 is written as "analog", so a setting read as "hybrid" is written back
// as "analog".
const char* pad_mode_to_string(int32_t mode) {
    if (mode == 2) return "digital";
    if (mode == 3) return "negcon";
    return "analog";
}

// The columns follow PlayerSettingSpec: section, key, label, group, kind, min, max, choices. The
// bounds are read for kinds 1 and 2 only, so the 0 and 1 in the bool rows have no effect.
const std::array<PlayerSettingSpec, 7> kExistingPlayerSettings = {{
    {"video", "fov_scale", "Projection scale", "Display", 2, 0.000001, 8, ""},
    {"video", "fast_boot", "Skip BIOS boot animation", "General", 0, 0, 1, ""},
    {"video", "bios_hle", "Use BIOS kernel HLE", "General", 0, 0, 1, ""},
    {"video", "low_latency_input", "Resample input before present", "General", 0, 0, 1, ""},
    {"memcard", "dir", "Default memory-card folder", "General", 3, 0, 0, ""},
    {"controller", "mouse_sensitivity", "PS1 Mouse sensitivity", "General", 2, 0.05, 10, ""},
    {"controller", "mouse_capture", "Capture PS1 Mouse pointer", "General", 0, 0, 1, ""},
}};

// Choices are matched exactly, so a space after a comma would become part of the next choice. The
// rows with a -1 or 0 minimum let through the special value their label explains.
const std::array<PlayerSettingSpec, 30> kExtraPlayerSettings = {{
    {"video", "antialiasing_mode", "Post-process antialiasing", "Display", 4, 0, 0, "off,fxaa,fxaa_hq"},
    {"video", "bloom", "Bloom strength", "Display", 2, 0, 2, ""},
    {"video", "post_shader", "Picture effects file", "Display", 3, 0, 0, ""},
    {"video", "supersample", "Supersampling (times the resolution)", "Display", 2, 1, 4, ""},
    {"video", "pgxp_tolerance", "PGXP tolerance (-1 disables clamp)", "Display", 2, -1, 1e12, ""},
    {"video", "pgxp_position_fallback", "PGXP position fallback", "Display", 0, 0, 1, ""},
    {"video", "pgxp_preserve_projection", "Preserve PGXP projection", "Display", 0, 0, 1, ""},
    {"video", "pgxp_depth_buffer", "PGXP depth buffer", "Display", 0, 0, 1, ""},
    {"video", "fmv_chroma_smoothing", "FMV chroma smoothing", "Display", 0, 0, 1, ""},
    {"video", "fmv_crop_to_picture", "Crop movies to the picture", "Display", 0, 0, 1, ""},
    {"video", "texture_lod", "Texture mipmaps", "Display", 4, 0, 0, "off,mipmap"},
    {"video", "anisotropic_filtering", "Anisotropic filtering (1-16)", "Display", 1, 1, 16, ""},
    {"video", "accurate_blending", "Accurate blending", "Display", 0, 0, 1, ""},
    {"video", "dithering", "Dithering", "Display", 4, 0, 0, "off,on,fine"},
    {"video", "pgxp_color_correction", "PGXP color correction", "Display", 0, 0, 1, ""},
    {"video", "pgxp_seam", "PGXP seam correction", "Display", 4, 0, 0, "off,fine,wide"},
    {"video", "pgxp_depth_threshold", "PGXP depth threshold", "Display", 2, 0, 1e12, ""},
    {"video", "texture_window_batching", "Draw repeated textures together (faster)", "Display", 0, 0, 1, ""},
    {"video", "frame_generation_method", "Smooth-motion method", "Display", 4, 0, 0, "redraw,reprojection"},
    {"video", "dynamic_resolution_min", "Automatic-resolution floor", "Display", 5, 0, 0, ""},
    {"video", "match_display_max_lines", "Largest height when matching the display (0: no limit)", "Display", 1, 0, 8640, ""},
    {"video", "supersample_disable_at_lines", "Stop supersampling from this height (0: never)", "Display", 1, 0, 8640, ""},
    {"video", "geometry_correction", "PGXP vertex correction", "Display", 0, 0, 1, ""},
    {"video", "perspective_texturing", "Perspective-correct textures", "Display", 0, 0, 1, ""},
    {"runtime", "bios_hle_keep_intro", "Keep BIOS intro with kernel HLE", "General", 0, 0, 1, ""},
    {"audio", "buffer_ms", "Audio buffer (milliseconds)", "General", 1, 30, 500, ""},
    {"controller", "anti_deadzone", "Analog anti-deadzone (0-32767)", "General", 1, 0, 32767, ""},
    {"controller", "experimental_jogcon_force_feedback_invert", "Invert JogCon force feedback", "General", 0, 0, 1, ""},
    {"controller", "select_shortcuts", "Enable fallback Select shortcuts", "General", 0, 0, 1, ""},
    {"runtime", "gpu_draw_timing", "GPU drawing time (some games need it to load)", "Advanced", 0, 0, 1, ""},
}};

std::string player_setting_id(const PlayerSettingSpec& spec) { return std::string(spec.section) + "." + spec.key; }

bool player_setting_valid(const PlayerSettingSpec& spec, const std::string& value) {
    // Applies to each kind, so even free text is one line of at most 255 bytes.
    if (value.size() >= 256 || value.find_first_of("\r\n") != std::string::npos) return false;
    switch (spec.kind) {
        // Exact and case-sensitive: "True" and "1" are refused.
        case 0: return value == "true" || value == "false";
        case 3: return true;
        case 4: {
            // Needed because a row with no choices yields one empty piece below, which an empty
            // value would match.
            if (value.empty()) return false;
            std::string_view choices(spec.choices ? spec.choices : "");
            size_t start = 0;
            // Walks the list piece by piece. For "off,on,fine" the pieces start at 0, 4 and 7;
            // after the last one start is 12, past the size of 11, and the loop ends.
            while (start <= choices.size()) {
                size_t comma = choices.find(',', start);
                if (comma == std::string_view::npos) comma = choices.size();
                if (choices.substr(start, comma - start) == value) return true;
                start = comma + 1;
            }
            return false;
        }
        case 5: {
            int32_t code = 0;
            if (!psx_ir_parse(value, code)) return false;
            // The parser knows "auto", but this kind of setting needs an actual resolution, so
            // that one token is refused while "display" passes.
            return code != -2;
        }
        case 1:
        case 2: {
            if (value.empty()) return false;
            const int saved = errno;
            errno = 0;
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            const bool range_error = errno == ERANGE;
            errno = saved;
            // strtod also reads "inf" and "nan", which the finite test refuses, and "1e400" fails
            // as a range error.
            if (end == value.c_str() || *end != '\0' || range_error || !std::isfinite(v)) return false;
            if (v < spec.min || v > spec.max) return false;
            // Integers go through the same double parse, so "16.0" and "1e2" count as whole
            // numbers and "16.5" does not.
            if (spec.kind == 1 && std::floor(v) != v) return false;
            const std::string_view key(spec.key);
            // For these two keys 0 means no limit or never, and any other value must be at least
            // 240 lines: 100 is refused although it lies within the row's bounds.
            if ((key == "match_display_max_lines" || key == "supersample_disable_at_lines") && v != 0 && v < 240)
                return false;
            return true;
        }
        default: return false;
    }
}

}  // namespace KestrivelV4
