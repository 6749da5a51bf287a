#include <algorithm>
#include <sstream>

#include "mods/mod_packages/manifest_sections.h"
#include "platform/input_file.h"
#include "platform/toml_guard.h"
#include "platform/utf8.h"

namespace KestrivelV4 {

// Every text passes the guard before toml11 sees it: the parser overflows its stack on deep
// nesting and reads out of bounds reporting some invalid UTF-8.
toml::value parse_guarded_toml(const std::string& name) {
    std::string text, error;
    bool more = false;
    if (!platform::read_input_file(name, platform::kTomlMaxBytes + 1, text, error, &more))
        manifest_fail("cannot read " + error);
    const std::string refusal = platform::toml_text_refusal(text, std::filesystem::path(name).filename().string());
    if (!refusal.empty()) manifest_fail(refusal);
    const size_t bad_at = platform::utf8_first_invalid(text);
    if (bad_at != std::string::npos) {
        const auto line = std::count(text.begin(), text.begin() + std::ptrdiff_t(bad_at), '\n') + 1;
        throw toml::syntax_error("invalid UTF-8 sequence in " + name + " at line " + std::to_string(line),
                                 toml::source_location());
    }
    std::istringstream in(text);
    return toml::parse(in, name);
}

}  // namespace KestrivelV4
