// Per-title field-of-view scale from game.toml ([video] fov_scale).
#include "config/projection_scale_config.h"

#include <cmath>
#include <exception>
#include <string>
#include <toml.hpp>

#include "config/toml_readers.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/toml_guard.h"
#include "platform/utf8.h"

namespace {

// Logs the reason and returns the neutral scale, so each refusal in the loader can be a single
// return statement.
double ignored(const std::string& reason) {
    platform::log_error("[video] fov_scale ignored (%s); using 1.0 (faithful)", reason.c_str());
    return 1.0;
}

// Parser messages can span several lines, and only the first goes into the log. Text without a
// line feed is returned whole.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

double psx_projection_scale_load_config(const char* game_toml_path) {
    if (!game_toml_path) return ignored("no game.toml path");
    const std::string path = game_toml_path;
    std::string text, error;
    bool more = false;
    // The read cap is one byte above the limit handed to toml_text_refusal, so a text just over
    // the limit can still reach that check.
    if (!platform::read_input_file(path, platform::kGameTomlMaxBytes + 1, text, error, &more))
        return ignored(platform::input_file_refusal(path) == "does not exist" ? "cannot open " + path
                                                                              : "cannot read " + error);
    const std::string refusal = platform::toml_text_refusal(text, path, platform::kGameTomlMaxBytes);
    if (!refusal.empty()) return ignored(refusal);
    // The encoding is checked before parsing so that the message can give the offset of the first
    // bad byte.
    const size_t bad = platform::utf8_first_invalid(text);
    if (bad != std::string::npos) return ignored(path + " is not UTF-8 text (byte " + std::to_string(bad) + ")");

    toml::value root;
    try {
        root = KestrivelV4::parse_toml_text(text, path);
    } catch (const std::exception& e) {
        return ignored("cannot parse " + path + ": " + first_line(e.what()));
    }
    if (!root.is_table()) return ignored(path + " is not a table");
    const auto& top = root.as_table();
    const auto video = top.find("video");
    // A missing table or key is normal and gives 1.0 without a log line. A [video] that is not a
    // table is reported.
    if (video == top.end()) return 1.0;
    if (!video->second.is_table()) return ignored("[video] in " + path + " is not a table");
    const auto& table = video->second.as_table();
    const auto key = table.find("fov_scale");
    if (key == table.end()) return 1.0;

    double value;
    if (key->second.is_floating())
        value = key->second.as_floating();
    else if (key->second.is_integer())
        value = static_cast<double>(key->second.as_integer());
    else
        return ignored("must be a number");
    // TOML floats may be inf or nan, so finiteness is tested before the range. 8.0 is accepted,
    // while 0, -1 and 8.5 are refused and give 1.0.
    if (!std::isfinite(value) || !(value > 0.0) || value > 8.0) return ignored("must be > 0 and <= 8");
    return value;
}
