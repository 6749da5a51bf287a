#include "platform/path_utf8.h"

#include <cstdio>
#include <stdexcept>

#include "platform/utf8.h"

namespace psx_path {

namespace {

// The name with bytes outside printable ASCII as \xNN, so that the message itself stays text.
std::string escaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string utf8(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (platform::utf8_first_invalid(text) != std::string::npos)
        throw std::runtime_error("path is not valid UTF-8: " + escaped(text));
    return text;
}

}  // namespace psx_path
