// Text built in a caller's static buffer and files written with plain system calls: the pieces the
// crash handlers, the fatal halt and the freeze watchdog use, safe enough for a signal handler (no
// allocation, no stdio stream).
#pragma once

#include <cstddef>
#include <cstdint>

struct SigText {
    char* buf;
    size_t cap;
    size_t len;
    // With a file, a full buffer is written out and the append goes on; failed tells of a write
    // error. Without one, an append that does not fit below the last byte is dropped whole: a full
    // buffer ends at an append boundary.
    int fd = -1;
    bool failed = false;
    // Writes the buffer out to the file (nothing without one); false on a write error.
    bool flush();
    void put(const char* s);
    void put(const char* s, size_t n);
    void fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Lowercase hexadecimal of the bytes, one append.
    void hex(const uint8_t* bytes, size_t n);
    // A JSON string body: quotes and backslashes escaped, control characters dropped (blank = 0) or
    // replaced by a blank (blank = 1); at most max bytes of output, cut at an escape boundary.
    // Returns the bytes appended.
    size_t escaped(const char* s, size_t max, int blank);
    // Drops the text from position at on.
    void cut(size_t at) {
        if (at < len) len = at;
        buf[len] = 0;
    }
};

// Writes the bytes to "<path>.tmp", flushes them to the disc and moves the file over path; false on
// any failure (the previous file then stays).
bool sig_replace_file(const char* path, const char* data, size_t len);
// Writes the bytes over path (created or truncated); false on failure.
bool sig_write_file(const char* path, const char* data, size_t len);
