// Small ASCII text helpers for the readers of our own line-based files and names. The C locale's
// notion of letters: bytes outside ASCII are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// s without the leading and trailing characters found in `spaces`.
std::string text_trim(const std::string& s, const char* spaces = " \t\r\n\v\f");
std::string text_lower(std::string s);
// Equal when ASCII letters are compared without regard to case.
bool text_iequal(const std::string& a, const std::string& b);
// The value of a hexadecimal digit (either letter case), or -1.
int text_hex_digit(char c);
// n bytes as 2n lowercase hexadecimal digits.
std::string text_hex(const void* bytes, size_t n);
// s as one word for /bin/sh: in apostrophes, each apostrophe inside written as '\''. Spaces,
// quotes, $, ` and \ keep their plain meaning.
std::string text_shell_quote(const std::string& s);
// Appends s as a JSON string: quotes around it, a backslash before '"' and '\', and control
// characters as \u00XX (a NUL inside a string_view too); other bytes as they are.
void text_json_quote(std::string& out, std::string_view s);
void text_json_quote(std::string& out, const char* s);

}  // namespace platform
