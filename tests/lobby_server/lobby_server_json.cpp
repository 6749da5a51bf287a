// The server's flat JSON reading and writing: substring lookups, the first occurrence wins.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lobby_server.h"

namespace lobby_server {

namespace {

// Offset of the value's first character: for {"op": "chat"} the key starts at 1, the colon is at 5
// and the result is 7. It can equal msg.size() when nothing follows the colon, so callers check
// before indexing.
size_t value_at(const std::string& msg, const char* key) {
    const size_t k = msg.find(std::string("\"") + key + "\"");
    if (k == std::string::npos) return k;
    size_t c = msg.find(':', k);
    if (c == std::string::npos) return c;
    ++c;
    while (c < msg.size() && (msg[c] == ' ' || msg[c] == '\t')) ++c;
    return c;
}

// Returns the bracketed text including both brackets, or "" when the value starts with something
// else or never closes. Brackets inside strings don't count: in {"a":"}"} only the last one brings
// depth back to 0.
std::string balanced(const std::string& msg, size_t at, char open, char close) {
    if (at == std::string::npos || at >= msg.size() || msg[at] != open) return "";
    int depth = 0;
    bool in_str = false;
    for (size_t i = at; i < msg.size(); ++i) {
        const char ch = msg[i];
        if (in_str) {
            // Skips the escaped character, so \" does not end the string.
            if (ch == '\\') ++i;
            else if (ch == '"') in_str = false;
        } else if (ch == '"') {
            in_str = true;
        } else if (ch == open) {
            ++depth;
        } else if (ch == close && --depth == 0) {
            return msg.substr(at, i - at + 1);
        }
    }
    return "";
}

}  // namespace

std::map<std::string, OpHandler>& op_table() {
    // Built on the first call, so static objects that register ops before main find it ready.
    static std::map<std::string, OpHandler> table;
    return table;
}

// An absent key and an empty string both return ""; only found tells them apart.
std::string json_str(const std::string& msg, const char* key, bool* found) {
    if (found) *found = false;
    size_t at = value_at(msg, key);
    if (at == std::string::npos || at >= msg.size() || msg[at] != '"') return "";
    if (found) *found = true;
    std::string out;
    for (++at; at < msg.size() && msg[at] != '"'; ++at) {
        char ch = msg[at];
        if (ch == '\\' && at + 1 < msg.size()) {
            ch = msg[++at];
            if (ch == 'n') ch = '\n';
            else if (ch == 'r') ch = '\r';
            else if (ch == 't') ch = '\t';
        }
        out += ch;
    }
    return out;
}

// The fallback covers a missing key only; a value that is not a number reads as 0.
long long json_int(const std::string& msg, const char* key, long long fallback) {
    const size_t at = value_at(msg, key);
    if (at == std::string::npos) return fallback;
    return std::strtoll(msg.c_str() + at, nullptr, 10);
}

bool json_bool(const std::string& msg, const char* key, bool fallback) {
    const size_t at = value_at(msg, key);
    if (at == std::string::npos) return fallback;
    if (msg.compare(at, 4, "true") == 0) return true;
    if (msg.compare(at, 5, "false") == 0) return false;
    return fallback;
}

std::string json_object(const std::string& msg, const char* key) { return balanced(msg, value_at(msg, key), '{', '}'); }
std::string json_array(const std::string& msg, const char* key) { return balanced(msg, value_at(msg, key), '[', ']'); }

std::string json_escape(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters are dropped. Without the cast, UTF-8 bytes would be
            // negative where char is signed, and vanish too.
            if (static_cast<unsigned char>(ch) >= 0x20) out += ch;
        }
    }
    return out;
}

std::string quoted(const std::string& text) { return "\"" + json_escape(text) + "\""; }

// The limit is in bytes and a UTF-8 character is not split: "aé" is 3 bytes, so at limit 2 the cut
// would fall on a continuation byte, n steps back to 1 and "a" remains.
std::string capped(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace lobby_server
