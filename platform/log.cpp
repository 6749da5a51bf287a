#include "platform/log.h"

#include <cstdio>
#include <vector>

namespace platform {

namespace {
void emit(FILE* f, const char* prefix, const char* fmt, va_list ap) {
    // One buffer, one write: lines from several threads never interleave mid-line. A text longer
    // than the stack buffer (a help page, a register dump) gets a buffer of its own, never cut.
    char stack_buf[4096];
    std::vector<char> heap_buf;
    char* buf = stack_buf;
    size_t cap = sizeof stack_buf;
    va_list again;
    va_copy(again, ap);
    const int n = prefix ? std::snprintf(buf, cap, "%s", prefix) : 0;
    const int m = std::vsnprintf(buf + n, cap - size_t(n), fmt, ap);
    if (m < 0) {
        va_end(again);
        return;
    }
    size_t len = size_t(n) + size_t(m);
    if (len + 2 > cap) {
        heap_buf.resize(len + 2);
        buf = heap_buf.data();
        cap = heap_buf.size();
        if (prefix) std::snprintf(buf, cap, "%s", prefix);
        std::vsnprintf(buf + n, cap - size_t(n), fmt, again);
    }
    va_end(again);
    if (prefix) buf[len++] = '\n';
    std::fwrite(buf, 1, len, f);
    std::fflush(f);
}
}  // namespace

void log_init() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

void log_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, "kestrivel: ", fmt, ap);
    va_end(ap);
}

void log_notice(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, "kestrivel: ", fmt, ap);
    va_end(ap);
}

void log_raw(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, nullptr, fmt, ap);
    va_end(ap);
}

void log_raw_stdout(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, nullptr, fmt, ap);
    va_end(ap);
}

}  // namespace platform
