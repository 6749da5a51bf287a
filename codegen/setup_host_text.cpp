/*
 * Copies and formats text into fixed buffers and compares version strings. Both writers end the
 * output with a zero byte, and when they had to cut they call psx_text_drop_cut_character to
 * remove a half-written last character. version_cmp walks both versions in step, taking one number
 * from each per round through next_number.
 */
#include "codegen/setup_host_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

int copy_text(char* out, size_t size, const char* src) {
    if (!out || size == 0) return 0;
    if (!src) src = "";
    const size_t n = std::strlen(src);
    // Size is at least 1 here, so size - 1 cannot wrap. "abcdef" into 4 bytes keeps "abc" and
    // returns 0.
    const size_t keep = n < size ? n : size - 1;
    std::memcpy(out, src, keep);
    out[keep] = 0;
    if (keep == n) return 1;
    psx_text_drop_cut_character(out);
    return 0;
}

int format_text(char* out, size_t size, const char* fmt, ...) {
    if (!out || size == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, size, fmt, ap);
    va_end(ap);
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    // vsnprintf answers the full length without the terminator: 7 characters fit in 8 bytes, 8 do
    // not.
    if (size_t(n) < size) return 1;
    psx_text_drop_cut_character(out);
    return 0;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_v(const char* s) {
    if ((s[0] == 'v' || s[0] == 'V') && is_digit(s[1])) return s + 1;
    return s;
}

// Next number of a version: its digits without leading zeros. False when no number follows.
bool next_number(const char*& s, const char*& digits, size_t& len) {
    if (!is_digit(*s)) return false;
    while (*s == '0' && is_digit(s[1])) ++s;
    digits = s;
    while (is_digit(*s)) ++s;
    len = size_t(s - digits);
    // A dot counts only with a digit after it, so "1.2-rc1" gives 1 and 2, and "1." gives just 1.
    if (*s == '.' && is_digit(s[1])) {
        ++s;
    } else {
        // Anything else ends the version: the next call finds no number.
        static const char end = 0;
        s = &end;
    }
    return true;
}

}  // namespace

// With leading zeros gone, the longer number is the larger: "1.10" beats "1.9" because 10 has two
// digits and 9 has one.
int version_cmp(const char* a, const char* b) {
    const char* pa = skip_v(a ? a : "");
    const char* pb = skip_v(b ? b : "");
    for (;;) {
        const char *da = nullptr, *db = nullptr;
        size_t la = 0, lb = 0;
        const bool ha = next_number(pa, da, la);
        const bool hb = next_number(pb, db, lb);
        if (!ha && !hb) return 0;
        if (!hb) return 1;
        if (!ha) return -1;
        // Compared as digit strings, so numbers of any length never overflow.
        if (la != lb) return la < lb ? -1 : 1;
        const int c = std::memcmp(da, db, la);
        if (c != 0) return c < 0 ? -1 : 1;
    }
}

void psx_text_drop_cut_character(char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    size_t continuation = 0;
    // Steps back over at most three continuation bytes, the most a UTF-8 character has.
    while (n > 0 && continuation < 3 && (static_cast<unsigned char>(text[n - 1]) & 0xC0) == 0x80) {
        --n;
        ++continuation;
    }
    if (n == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[n - 1]);
    size_t announced = 0;
    if ((lead & 0xE0) == 0xC0) announced = 1;
    else if ((lead & 0xF0) == 0xE0) announced = 2;
    else if ((lead & 0xF8) == 0xF0) announced = 3;
    // E2 82 announces two continuation bytes but has one, so it is cut at E2; a complete E2 82 AC
    // stays.
    if (announced > continuation) text[n - 1] = 0;
}
