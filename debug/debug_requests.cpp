// Request readers: text search on the raw request line, no JSON parser.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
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

bool read_hex4(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        const char c = p[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

// A lone surrogate becomes U+FFFD.
size_t encode_utf8(uint32_t code, char* out) {
    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | code >> 6);
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | code >> 12);
        out[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | code >> 18);
    out[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

}  // namespace

bool json_id_out_of_range(const char* line, char* text, size_t cap) {
    const char* p = find_key(line, "id");
    if (!p || !text || cap == 0) return false;
    while (*p == ' ' || *p == ':') p++;
    if (*p == '"') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 0);
    if (errno != ERANGE && v >= INT_MIN && v <= INT_MAX) return false;
    // Echoed as given when it is a decimal number that fits; anything else as 0.
    size_t n = 0;
    while (p[n] == '-' || std::isdigit(static_cast<unsigned char>(p[n]))) n++;
    const bool decimal = n > 0 && p + n == end && !(p[0] == '0' && n > 1) && !(p[0] == '-' && p[1] == '0');
    if (!decimal || n + 1 > cap) n = 0;
    std::memcpy(text, p, n);
    if (n == 0) text[n++] = '0';
    text[n] = '\0';
    return true;
}

int json_get_int(const char* line, const char* key, int fallback) {
    const char* p = find_key(line, key);
    if (!p) return fallback;
    while (*p == ' ' || *p == ':') p++;
    if (*p == '"') p++;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-') return fallback;
    // Beyond the int range the nearest end, never a wrapped value.
    const long long v = std::strtoll(p, nullptr, 0);
    return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

const char* json_get_str(const char* line, const char* key, char* out, size_t out_size) {
    const char* p = find_key(line, key);
    if (!p || !out || out_size == 0) return nullptr;
    while (*p == ' ' || *p == ':') p++;
    size_t n = 0;
    if (*p == '"') {
        // A JSON string: its escapes are decoded, so "a\nb.png" names a file with a line feed.
        p++;
        while (*p && *p != '"') {
            char utf8[4];
            size_t len = 1;
            utf8[0] = *p;
            if (*p == '\\' && p[1]) {
                p++;
                switch (*p) {
                    case 'b': utf8[0] = '\b'; break;
                    case 'f': utf8[0] = '\f'; break;
                    case 'n': utf8[0] = '\n'; break;
                    case 'r': utf8[0] = '\r'; break;
                    case 't': utf8[0] = '\t'; break;
                    case 'u': {
                        uint32_t code = 0;
                        const char* q = p + 1;
                        if (!read_hex4(q, &code)) {
                            utf8[0] = 'u';
                            break;
                        }
                        q += 4;
                        uint32_t low = 0;
                        if (code >= 0xD800 && code < 0xDC00 && q[0] == '\\' && q[1] == 'u' && read_hex4(q + 2, &low) &&
                            low >= 0xDC00 && low < 0xE000) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                            q += 6;
                        }
                        len = encode_utf8(code, utf8);
                        p = q - 1;
                        break;
                    }
                    default: utf8[0] = *p; break;  // \" \\ \/ and anything else: the character itself
                }
            }
            p++;
            if (n + len + 1 > out_size) break;
            std::memcpy(out + n, utf8, len);
            n += len;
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
