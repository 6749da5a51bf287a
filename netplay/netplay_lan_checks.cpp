/*
 * Picks single lines out of a multi-line join text as bounded printable strings, and compares such
 * strings with surrounding blanks ignored.
 */
#include "netplay/netplay_lan_checks.h"

#include <cstring>
#include <string>

namespace {

// Line skip_lf, counted from 0, is copied up to its LF or CR, cut to size - 1 bytes. The buffer is
// emptied first, so a text with too few lines gives "".
void copy_line(const char* text, int skip_lf, bool keep_high, char* buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!text) return;
    const char* p = text;
    for (int i = 0; i < skip_lf; ++i) {
        p = std::strchr(p, '\n');
        if (!p) return;
        ++p;
    }
    size_t n = 0;
    for (; *p && *p != '\n' && *p != '\r' && n + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool printable = c >= 32 && c <= 126;
        // Bytes from 128 up survive only for the game line, which lets UTF-8 names through;
        // control characters become '?'.
        buf[n++] = printable || (keep_high && c >= 128) ? char(c) : '?';
    }
    buf[n] = '\0';
}

std::string trimmed(const char* s) {
    if (!s) return {};
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) --n;
    return std::string(s, n);
}

}  // namespace

void netplay_lan_join_version(const char* text, char* buf, size_t size) { copy_line(text, 6, false, buf, size); }

void netplay_lan_join_game(const char* text, char* buf, size_t size) { copy_line(text, 7, true, buf, size); }

int netplay_lan_version_ok(const char* a, const char* b) {
    std::string x = trimmed(a), y = trimmed(b);
    // An empty version counts as "dev", so it matches another empty one or a literal "dev".
    if (x.empty()) x = "dev";
    if (y.empty()) y = "dev";
    return x == y ? 1 : 0;
}

int netplay_lan_game_ok(const char* a, const char* b) {
    const std::string x = trimmed(a), y = trimmed(b);
    // Two empty names do not match: an unknown game is never taken as equal.
    return !x.empty() && x == y ? 1 : 0;
}
