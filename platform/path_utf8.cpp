#include "platform/path_utf8.h"

#include <stdexcept>

#include "platform/utf8.h"

namespace psx_path {

std::string utf8(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (platform::utf8_first_invalid(text) != std::string::npos)
        throw std::runtime_error("path is not valid UTF-8: " + text);
    return text;
}

}  // namespace psx_path
