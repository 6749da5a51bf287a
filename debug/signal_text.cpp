/*
 * Builds text in a caller-owned buffer and, when a descriptor is set, spills it through raw write
 * calls as soon as the next piece would not fit. The put, fmt and hex appends keep one invariant:
 * len stays below cap and buf[len] is a terminating zero. The escaped append goes through put, one
 * escape unit at a time. Text still in the buffer reaches the file only by a last flush. The two
 * file writers at the end need no buffer and share the same write loop.
 */
#include "debug/signal_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next call offers the
// remaining 6.
bool write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}
}  // namespace

bool SigText::flush() {
    if (fd < 0 || len == 0) return !failed;
    if (!write_all(fd, buf, len)) failed = true;
    // Emptied even after a failed write, so later appends still find room; the error stays latched
    // in failed.
    len = 0;
    buf[0] = 0;
    return !failed;
}

void SigText::put(const char* s, size_t n) {
    if (fd >= 0 && len + n >= cap) flush();
    // A piece too long for the empty buffer goes straight to the file, after the flush above so
    // that the order holds. With cap 16, 15 bytes still fit and 16 do not, since the zero needs a
    // byte.
    if (fd >= 0 && n >= cap) {
        if (!write_all(fd, s, n)) failed = true;
        return;
    }
    if (cap == 0 || len + n >= cap) return;
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
}

void SigText::put(const char* s) { put(s, std::strlen(s)); }

void SigText::fmt(const char* format, ...) {
    if (cap == 0 || len + 1 >= cap) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + len, cap - len, format, ap);
    va_end(ap);
    // The text did not fit, so it is formatted again at the start of the flushed buffer. The
    // argument list must be restarted because the first pass consumed it. With len 0 a second pass
    // would gain no room.
    if (n >= 0 && len + size_t(n) >= cap && fd >= 0 && len > 0) {
        buf[len] = 0;
        flush();
        va_start(ap, format);
        const int again = std::vsnprintf(buf, cap, format, ap);
        va_end(ap);
        if (again >= 0 && size_t(again) < cap) len = size_t(again);
        buf[len] = 0;
        return;
    }
    if (n < 0 || len + size_t(n) >= cap) {
        buf[len] = 0;
        return;
    }
    len += size_t(n);
}

void SigText::hex(const uint8_t* bytes, size_t n) {
    if (fd >= 0 && len + 2 * n >= cap) flush();
    if (cap == 0 || len + 2 * n >= cap) return;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        buf[len++] = digits[bytes[i] >> 4];
        buf[len++] = digits[bytes[i] & 15];
    }
    buf[len] = 0;
}

size_t SigText::escaped(const char* s, size_t max, int blank) {
    const size_t start = len;
    for (size_t out = 0; s && *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        char piece[2];
        size_t n = 0;
        if (c == '"' || c == '\\') {
            piece[n++] = '\\';
            piece[n++] = char(c);
        } else if (c < 0x20 || c == 0x7F) {
            if (!blank) continue;
            piece[n++] = ' ';
        } else {
            piece[n++] = char(c);
        }
        // An escape pair is weighed as a unit: with max 5 and 4 bytes out, a quote ends the text
        // at 4 rather than leaving a lone backslash.
        if (out + n > max) break;
        const size_t before = len;
        put(piece, n);
        if (len == before) break;
        out += n;
    }
    return len - start;
}

bool sig_write_file(const char* path, const char* data, size_t len) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write_all(fd, data, len);
    return ::close(fd) == 0 && ok;
}

bool sig_replace_file(const char* path, const char* data, size_t len) {
    char tmp[4096];
    const size_t plen = std::strlen(path);
    // The 5 covers ".tmp" and its zero, so the longest path accepted has 4091 characters.
    if (plen + 5 > sizeof tmp) return false;
    std::memcpy(tmp, path, plen);
    std::memcpy(tmp + plen, ".tmp", 5);
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, data, len);
    // The call stands left of && so that it runs whatever ok holds; the close below likewise, so
    // the descriptor is released after a failed write too.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp, path) != 0) {
        ::unlink(tmp);
        return false;
    }
    return true;
}
