// Line-oriented program output: "kestrivel: " prefixed, one flush per line.
#pragma once

#include <cstdarg>

namespace platform {

// Makes stdout and stderr line-buffered; call once at program start.
void log_init();

// "kestrivel: <text>\n" on stderr.
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "kestrivel: <text>\n" on stdout (notices).
void log_notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The text as given (caller supplies any prefix and the line end), on stderr, flushed.
void log_raw(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same on stdout: the lines an unattended caller reads (progress, JSON answers).
void log_raw_stdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
