// The lobby's flat JSON reader and escaper. Keys are found by plain substring search and the first
// occurrence wins, wherever it is (inside a nested object or a string too): the server's messages
// put their top-level keys first, and the edge cases of the protocol depend on this reading.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

// The text after the ":" that follows the quoted key, or null.
const char* value_of(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    char quoted[96];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* k = std::strstr(text, quoted);
    if (!k) return nullptr;
    const char* c = std::strchr(k + std::strlen(quoted), ':');
    return c ? c + 1 : nullptr;
}

const char* skip_space(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

}  // namespace

void lobby_copy_text(char* out, size_t size, const char* in) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", in ? in : "");
}

namespace lobby_json {

char* json_get_str(const char* text, const char* key, char* out, size_t size) {
    const char* v = value_of(text, key);
    if (!v) {
        if (out && size) out[0] = '\0';
        return nullptr;
    }
    v = skip_space(v);
    if (*v != '"' || !out || !size) return nullptr;
    size_t n = 0;
    for (++v; *v && *v != '"'; ++v) {
        char ch = *v;
        if (ch == '\\' && v[1]) {
            ch = *++v;
            if (ch == 'n') ch = '\n';
            else if (ch == 'r') ch = '\r';
            else if (ch == 't') ch = '\t';
        }
        if (n + 1 < size) out[n++] = ch;
    }
    out[n] = '\0';
    return out;
}

int json_get_int(const char* text, const char* key, int fallback) {
    const char* v = value_of(text, key);
    if (!v) return fallback;
    return int(std::strtol(skip_space(v), nullptr, 10));
}

int json_get_bool(const char* text, const char* key, int fallback) {
    const char* v = value_of(text, key);
    if (!v) return fallback;
    v = skip_space(v);
    if (std::strncmp(v, "true", 4) == 0) return 1;
    if (std::strncmp(v, "false", 5) == 0) return 0;
    return fallback;
}

int json_extract_object(const char* text, const char* key, char* out, size_t capacity) {
    if (!out || !capacity) return 0;
    out[0] = '\0';
    const char* v = value_of(text, key);
    if (!v) return 0;
    v = skip_space(v);
    if (*v != '{') return 0;
    int depth = 0;
    bool in_string = false;
    for (const char* p = v; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1]) ++p;
            else if (*p == '"') in_string = false;
            continue;
        }
        if (*p == '"') in_string = true;
        else if (*p == '{') ++depth;
        else if (*p == '}' && --depth == 0) {
            const size_t n = size_t(p - v + 1);
            if (n + 1 > capacity) return 0;
            std::memcpy(out, v, n);
            out[n] = '\0';
            return 1;
        }
    }
    return 0;
}

void json_escape(const char* in, char* out, size_t capacity) {
    if (!out || !capacity) return;
    size_t n = 0;
    const size_t limit = capacity >= 2 ? capacity - 2 : 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        char pair = 0;
        if (ch == '"' || ch == '\\') pair = char(ch);
        else if (ch == '\n') pair = 'n';
        else if (ch == '\r') pair = 'r';
        else if (ch == '\t') pair = 't';
        else if (ch < 0x20) continue;
        if (pair) {
            if (n + 2 > limit) break;
            out[n++] = '\\';
            out[n++] = pair;
        } else {
            if (n + 1 > limit) break;
            out[n++] = char(ch);
        }
    }
    out[n] = '\0';
}

}  // namespace lobby_json

extern "C" int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!text || !key) return 0;
    return json_get_str(text, key, out, size) ? 1 : 0;
}

namespace lobby_json {

const char* json_array_start(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    char quoted[96];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* k = std::strstr(text, quoted);
    if (!k) return nullptr;
    const char* p = std::strchr(k + std::strlen(quoted), '[');
    return p ? p + 1 : nullptr;
}

const char* json_next_object(const char* p, char* out, size_t limit, size_t capacity) {
    if (!p || !out || !capacity) return nullptr;
    while (*p && *p != ']' && *p != '{') ++p;
    if (*p != '{') return nullptr;
    int depth = 0;
    bool in_string = false;
    const char* start = p;
    for (; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1]) ++p;
            else if (*p == '"') in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == '{') {
            ++depth;
        } else if (*p == '}' && --depth == 0) {
            ++p;
            break;
        }
    }
    size_t n = size_t(p - start);
    if (n > limit) n = limit;
    if (n + 1 > capacity) n = capacity - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
    return p;
}

}  // namespace lobby_json
