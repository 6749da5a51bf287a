// Request readers: text search on the raw request line, no JSON parser.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"

namespace {

// The character after the quoted key, or null when the key is missing.
const char* find_key(const char* line, const char* key) {
    if (!line || !key) return nullptr;
    char quoted[96];
    const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (n < 0 || static_cast<size_t>(n) >= sizeof quoted) return nullptr;
    const char* at = std::strstr(line, quoted);
    return at ? at + n : nullptr;
}

}  // namespace

int json_get_int(const char* line, const char* key, int fallback) {
    const char* p = find_key(line, key);
    if (!p) return fallback;
    while (*p == ' ' || *p == ':') p++;
    if (*p == '"') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return fallback;
    return static_cast<int>(std::strtol(p, nullptr, 0));
}

const char* json_get_str(const char* line, const char* key, char* out, size_t out_size) {
    const char* p = find_key(line, key);
    if (!p || !out || out_size == 0) return nullptr;
    while (*p == ' ' || *p == ':') p++;
    size_t n = 0;
    if (*p == '"') {
        p++;
        while (p[n] && p[n] != '"' && n + 1 < out_size) {
            out[n] = p[n];
            n++;
        }
        out[n] = '\0';
        return out;
    }
    while (p[n] && p[n] != '}' && p[n] != ' ' && p[n] != ',' && n + 1 < out_size) {
        out[n] = p[n];
        n++;
    }
    out[n] = '\0';
    bool digits = n > 0;
    for (size_t i = 0; i < n && digits; i++) digits = std::isdigit(static_cast<unsigned char>(out[i])) != 0;
    // A client that wrote a JSON number meant decimal; the address readers read hexadecimal.
    if (digits) std::snprintf(out, out_size, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

void json_escape_string(char* out, size_t cap, const char* in) {
    if (!out || cap == 0) return;
    size_t o = 0;
    if (in) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p; p++) {
            char esc[8];
            size_t n;
            if (*p < 0x20) {
                n = static_cast<size_t>(std::snprintf(esc, sizeof esc, "\\u00%02X", *p));
            } else if (*p == '"' || *p == '\\') {
                esc[0] = '\\';
                esc[1] = static_cast<char>(*p);
                n = 2;
            } else {
                esc[0] = static_cast<char>(*p);
                n = 1;
            }
            if (o + n + 1 > cap) break;
            std::memcpy(out + o, esc, n);
            o += n;
        }
    }
    out[o] = '\0';
}

void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* values, unsigned count) {
    if (!buf || !pos || size < 18 || *pos + 2 > size) return;
    size_t p = *pos;
    buf[p++] = '[';
    for (unsigned i = 0; i < count && values; i++) {
        if (p >= size - 16) break;
        const int n = std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", values[i]);
        if (n < 0) break;
        p += static_cast<size_t>(n);
    }
    if (p + 1 < size) buf[p++] = ']';
    buf[p < size ? p : size - 1] = '\0';
    *pos = p;
}

bool debug_get_hex(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 16);
    *out = static_cast<uint32_t>(v);
    return true;
}

bool debug_output_path_ok(const char* path, const char* extension) {
    if (!path || !path[0]) return false;
    const size_t n = std::strlen(path);
    for (size_t i = 0; i < n; i++) {
        if (static_cast<unsigned char>(path[i]) < 0x20) return false;
        if (path[i] == '.' && path[i + 1] == '.' && (i == 0 || path[i - 1] == '/') &&
            (path[i + 2] == '/' || path[i + 2] == '\0'))
            return false;
    }
    const size_t e = std::strlen(extension);
    return n > e && strcasecmp(path + n - e, extension) == 0;
}
