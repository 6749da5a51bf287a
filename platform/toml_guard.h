// The check every text passes before it reaches the TOML parser. The parser recurses once per
// nesting level (a few thousand levels overflow the stack), reads out of bounds reporting some
// invalid UTF-8, and takes time that grows with the square of a line's length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Far above any file of ours (settings hold a few KiB, a large game.toml some tens of KiB), low
// enough that the parser finishes in well under a second.
constexpr size_t kTomlMaxBytes = 256 * 1024;
// game.toml's site tables may list thousands of entries (the immediate-patch table keeps 4,096,
// a file may list more): 2 MiB holds 4,097 of the longest immediate sites (about 0.9 MB) and every
// other table, and the parser reads that much in one to two seconds.
constexpr size_t kGameTomlMaxBytes = 2 * 1024 * 1024;
constexpr size_t kTomlMaxLineBytes = 4096;
// Tables, arrays and inline tables inside one another, dotted key parts counted as tables.
constexpr int kTomlMaxDepth = 64;

// Empty when the text may be parsed; otherwise the refusal, naming the file (name), the limit
// and the line, e.g. "settings.toml: nesting deeper than 64 levels at line 3 (the limit for a
// TOML file)". Text longer than max_bytes is refused as too large; a caller that stops reading a
// long file passes its first max_bytes + 1 bytes.
std::string toml_text_refusal(std::string_view text, std::string_view name, size_t max_bytes = kTomlMaxBytes);

}  // namespace platform
