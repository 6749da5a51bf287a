// UTF-8 well-formedness, checked before text reaches parsers that trust it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF included), or std::string_view::npos.
size_t utf8_first_invalid(std::string_view text);

}  // namespace platform
