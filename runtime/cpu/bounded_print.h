// Appends printf-style text at `at` in a buffer of `cap` bytes and answers the new end, which stays
// below cap: a full buffer keeps its last byte for the terminator and drops the rest.
#pragma once

#include <cstdarg>
#include <cstdio>

static inline int put(char* buf, int cap, int at, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static inline int put(char* buf, int cap, int at, const char* fmt, ...) {
    if (at >= cap - 1) return at;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + at, size_t(cap - at), fmt, ap);
    va_end(ap);
    if (n < 0) return at;
    return at + n < cap ? at + n : cap - 1;
}
