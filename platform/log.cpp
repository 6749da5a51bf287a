#include "platform/log.h"

#include <cstdio>

namespace platform {

namespace {
void emit(FILE* f, const char* prefix, const char* fmt, va_list ap) {
    // One buffer, one write: lines from several threads never interleave mid-line.
    char buf[4096];
    int n = 0;
    if (prefix) n = std::snprintf(buf, sizeof buf, "%s", prefix);
    int m = std::vsnprintf(buf + n, sizeof buf - size_t(n), fmt, ap);
    if (m < 0) return;
    size_t len = size_t(n) + size_t(m);
    if (len >= sizeof buf - 1) len = sizeof buf - 2;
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
