/*
 * Trims, compares and encodes short strings byte by byte, without any shared state. The quoting
 * functions differ in how they deliver: the shell one returns a new string, while the JSON ones
 * append to the caller's, so a document can be built up in one buffer.
 */
#include "platform/text.h"

#include <cctype>
#include <cstdio>

namespace platform {

std::string text_trim(const std::string& s, const char* spaces) {
    const size_t first = s.find_first_not_of(spaces);
    // Empty or all-space text ends here, so the search from the back below is sure to find a
    // character.
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(spaces);
    return s.substr(first, last - first + 1);
}

std::string text_lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool text_iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int text_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string text_hex(const void* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* d = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(n * 2);
    // High half first: 0x3F gives "3f".
    for (size_t i = 0; i < n; ++i) out += digits[d[i] >> 4], out += digits[d[i] & 15];
    return out;
}

std::string text_shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped apostrophe and opens them again: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

void text_json_quote(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        // Unsigned, so that bytes from 0x80 up do not count as control characters below.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Reads up to the first NUL, so s must not be null.
void text_json_quote(std::string& out, const char* s) { text_json_quote(out, std::string_view(s)); }

}  // namespace platform
