// Per-title field-of-view scale from game.toml ([video] fov_scale).
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <toml.hpp>

#include "platform/log.h"
#include "psx/gte.h"

namespace {

// Returning the fallback lets the loader log and leave in a single return statement.
double ignored(const std::string& reason) {
    platform::log_error("[video] fov_scale ignored (%s); using 1.0 (faithful)", reason.c_str());
    return 1.0;
}

// Without a newline, find gives npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Offset of the first byte that breaks UTF-8, or npos. TOML files are UTF-8, and the TOML
// library reads out of bounds on some invalid sequences, so they never reach it.
size_t invalid_utf8_at(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        size_t len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are left out above because they could only begin overlong forms, so a
            // two-byte value is at least 0x80 and needs no range check later.
            len = 2, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07;
        } else {
            return i;
        }
        // Must come before the continuation loop, which would otherwise read past the end when the
        // text stops mid-sequence.
        if (i + len > n) return i;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and surrogates: ED A0 80 decodes to 0xD800
        // and is refused at the offset of its ED.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string::npos;
}

}  // namespace

// Whatever the file holds, a returned scale lies in (0, 8]; a rejected value becomes 1.0 and is
// not clamped.
double psx_projection_scale_load_config(const char* game_toml_path) {
    if (!game_toml_path) return ignored("no game.toml path");
    const std::string path = game_toml_path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ignored("cannot open " + path);

    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return ignored("cannot read " + path);
    const size_t bad = invalid_utf8_at(text);
    if (bad != std::string::npos) return ignored(path + " is not UTF-8 text (byte " + std::to_string(bad) + ")");

    toml::value root;
    try {
        // Parses the bytes already checked instead of reopening the file; path only labels the
        // source.
        std::istringstream stream(text);
        root = toml::parse(stream, path);
    } catch (const std::exception& e) {
        return ignored("cannot parse " + path + ": " + first_line(e.what()));
    }
    if (!root.is_table()) return ignored(path + " is not a table");
    const auto& top = root.as_table();
    const auto video = top.find("video");
    // A missing section or key is a normal configuration, so it yields the default without a log
    // line.
    if (video == top.end()) return 1.0;
    if (!video->second.is_table()) return ignored("[video] in " + path + " is not a table");
    const auto& table = video->second.as_table();
    const auto key = table.find("fov_scale");
    if (key == table.end()) return 1.0;

    double value;
    // TOML keeps integers and floats apart, so both fov_scale = 1 and 1.0 need handling.
    if (key->second.is_floating())
        value = key->second.as_floating();
    else if (key->second.is_integer())
        value = static_cast<double>(key->second.as_integer());
    else
        return ignored("must be a number");
    // TOML can spell inf and nan, hence the finite test; 8.0 itself passes, 0 does not.
    if (!std::isfinite(value) || !(value > 0.0) || value > 8.0) return ignored("must be > 0 and <= 8");
    return value;
}
