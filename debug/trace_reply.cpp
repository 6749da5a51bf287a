// The bounded reply text and the text readers of the trace commands.
#include "debug/trace_reply.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"

// One byte more than capacity is taken for the terminating zero. If the allocation fails, cap_
// stays 0 and add does nothing.
ReplyText::ReplyText(size_t capacity) {
    buf_ = static_cast<char*>(std::malloc(capacity + 1));
    if (buf_) {
        cap_ = capacity + 1;
        buf_[0] = '\0';
    }
}

ReplyText::~ReplyText() { std::free(buf_); }

void ReplyText::add(const char* fmt, ...) {
    if (!buf_ || len_ + 1 >= cap_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf_ + len_, cap_ - len_, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had. With cap_ 11, len_ 8 and a
    // 5-character text, len_ becomes 10, the last position, and every later add returns at once.
    len_ += static_cast<size_t>(n) < cap_ - len_ ? static_cast<size_t>(n) : cap_ - len_ - 1;
}

void ReplyText::send() const { debug_server_send_line(text()); }

bool trace_get_hex(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    return true;
}

// The mask drops the top three address bits, so 0x80010000 and 0xA0010000 both read as 0x00010000.
bool trace_get_phys(const char* line, const char* key, uint32_t* out) {
    if (!trace_get_hex(line, key, out)) return false;
    *out &= 0x1FFFFFFFu;
    return true;
}

// "10" reads as 10, "0x10" as 16 and "010" as 8.
bool trace_get_auto(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

void trace_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

const char* trace_flag(bool on) { return on ? "true" : "false"; }

// The fallback is clamped as well: a missing key with fallback 100 and hi 64 gives 64.
int trace_get_count(const char* line, const char* key, int fallback, int lo, int hi) {
    const int v = json_get_int(line, key, fallback);
    return v < lo ? lo : v > hi ? hi : v;
}
