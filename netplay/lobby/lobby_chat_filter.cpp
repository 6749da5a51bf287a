// The chat word filter, which masks offensive words in received chat with "*" after folding
// look-alike characters, and the chat report message a player sends to the server's moderators.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_client.h"

namespace {

// One entry per line; "~" marks an entry that matches inside longer words too.
const char kWordList[] =
    "~fuck\n~shit\n~cunt\n~nigg\n~faggot\n~wank\n~twat\n~bollock\n"
    "ass\narse\nasshole\nbitch\nbastard\ndick\ncock\npiss\nslut\nwhore\ncrap\ndamn\nprick\npussy\nretard\n"
    "puta\nputa madre\nmierda\ncabron\npendejo\ncoño\nverga\nmerde\nputain\nconnard\nsalope\nscheisse\nscheiße\n"
    "arschloch\nfotze\nwichser\nkurwa\nchuj\ncazzo\nstronzo\nvaffanculo\nporra\ncaralho\nbuceta\n"
    "~хуй\n~пизд\n~ебат\nблять\nсука\nмудак\nγαμώ\nμαλάκα\nكس\nשרמוטה\nकुत्ता\nควย\n操你\n傻逼\nくそ\nちんこ\n개새끼\n씨발\n";

struct Word {
    uint32_t cp[32];
    int len;
    bool substring;
};

struct Filter {
    bool loaded = false, disabled = false;
    int count = 0;
    Word words[1024];
    uint32_t text[1024], folded[1024];
};

Filter& filter() {
    static Filter f;
    return f;
}

uint32_t fold(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
    case '|': return 'l';
    case '!': case '1': return 'i';
    case '$': case '5': return 's';
    case '+': case '7': return 't';
    case '0': return 'o';
    case '3': return 'e';
    case '4': case 0x40: return 'a';
    case 0xC7: case 0xE7: return 'c';
    case 0xD0: case 0xF0: return 'd';
    case 0xD1: case 0xF1: return 'n';
    case 0xD8: case 0xF8: return 'o';
    case 0xDD: case 0xFD: case 0xFF: return 'y';
    case 0xDE: case 0xFE: return 't';
    case 0xDF: return 's';
    case 0x17F: return 's';
    case 0x386: case 0x3AC: return 0x3B1;
    case 0x388: case 0x3AD: return 0x3B5;
    case 0x389: case 0x3AE: return 0x3B7;
    case 0x38A: case 0x3AF: return 0x3B9;
    case 0x38C: case 0x3CC: return 0x3BF;
    case 0x38E: case 0x3CD: return 0x3C5;
    case 0x38F: case 0x3CE: return 0x3C9;
    case 0x3C2: return 0x3C3;
    case 0x401: case 0x451: return 0x435;
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    default: break;
    }
    struct Range {
        uint32_t lo, hi, to;
    };
    static const Range ranges[] = {
        {0xC0, 0xC6, 'a'},   {0xE0, 0xE6, 'a'},   {0xC8, 0xCB, 'e'},   {0xE8, 0xEB, 'e'},   {0xCC, 0xCF, 'i'},
        {0xEC, 0xEF, 'i'},   {0xD2, 0xD6, 'o'},   {0xF2, 0xF6, 'o'},   {0xD9, 0xDC, 'u'},   {0xF9, 0xFC, 'u'},
        {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'}, {0x11C, 0x123, 'g'},
        {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x132, 0x135, 'j'}, {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'},
        {0x143, 0x14B, 'n'}, {0x14C, 0x153, 'o'}, {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'},
        {0x168, 0x173, 'u'}, {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'},
    };
    for (const Range& r : ranges)
        if (c >= r.lo && c <= r.hi) return r.to;
    if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0xFF21 && c <= 0xFF3A) return 'a' + (c - 0xFF21);
    if ((c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF5E)) return fold(c - 0xFEE0);
    return c;
}

bool is_separator(uint32_t c) {
    return c <= 0x60 || (c >= 0x7B && c <= 0x7F) || c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF ||
           (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

bool is_filler(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0xA0 || c == 0x2019;
}

// One code point at s (n bytes left): its length, or 0 when the bytes are not valid UTF-8.
int decode(const unsigned char* s, size_t n, uint32_t* cp) {
    if (!n) return 0;
    if (s[0] < 0x80) {
        *cp = s[0];
        return 1;
    }
    int len;
    uint32_t c;
    if ((s[0] & 0xE0) == 0xC0) len = 2, c = s[0] & 0x1F;
    else if ((s[0] & 0xF0) == 0xE0) len = 3, c = s[0] & 0x0F;
    else if ((s[0] & 0xF8) == 0xF0) len = 4, c = s[0] & 0x07;
    else return 0;
    if (size_t(len) > n) return 0;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = c << 6 | (s[i] & 0x3F);
    }
    static const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < min[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return len;
}

int encode(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | c >> 18);
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void load() {
    Filter& f = filter();
    if (f.loaded) return;
    f.loaded = true;
    const char* env = std::getenv("QNET_CHAT_FILTER");
    f.disabled = env && std::strchr("0FNfn", env[0]) && env[0];
    const auto* p = reinterpret_cast<const unsigned char*>(kWordList);
    const unsigned char* end = p + std::strlen(kWordList);
    while (p < end && f.count < 1024) {
        const unsigned char* eol = p;
        while (eol < end && *eol != '\n') ++eol;
        Word& w = f.words[f.count];
        w = Word{};
        if (p < eol && *p == '~') {
            w.substring = true;
            ++p;
        }
        while (p < eol) {
            uint32_t c;
            const int n = decode(p, size_t(eol - p), &c);
            if (!n) {
                ++p;
                continue;
            }
            p += n;
            if (c == ' ' || c == '\r') continue;
            if (w.len < 32) w.cp[w.len++] = fold(c);
        }
        if (w.len) ++f.count;
        p = eol + 1;
    }
}

// The end of word w matched at p, or -1.
int match_at(const Filter& f, const Word& w, int p, int n) {
    int q = p;
    for (int j = 0; j < w.len; ++j) {
        if (j > 0 && w.len > 3) {
            while (q < n && is_filler(f.folded[q])) ++q;
            if (q >= n) return -1;
        }
        if (q >= n || f.folded[q] != w.cp[j]) return -1;
        const uint32_t letter = w.cp[j];
        const bool next_same = j + 1 < w.len && w.cp[j + 1] == letter;
        ++q;
        if (!next_same)
            while (q < n && f.folded[q] == letter) ++q;
    }
    if (!w.substring && q < n && !is_separator(f.text[q])) return -1;
    return q;
}

size_t escape_into(char* out, size_t room, const char* in, size_t limit) {
    size_t n = 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        int len;
        if (c == '"' || c == '\\') len = std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c == '\n') len = std::snprintf(piece, sizeof piece, "\\n");
        else if (c == '\r') len = std::snprintf(piece, sizeof piece, "\\r");
        else if (c == '\t') len = std::snprintf(piece, sizeof piece, "\\t");
        else if (c < 0x20) len = std::snprintf(piece, sizeof piece, "\\u%04x", c);
        else piece[0] = char(c), len = 1;
        if (n + size_t(len) > limit || n + size_t(len) >= room) break;
        std::memcpy(out + n, piece, size_t(len));
        n += size_t(len);
    }
    out[n] = '\0';
    return n;
}

}  // namespace

extern "C" {

int qnet_chat_filter_apply(char* text, size_t size) {
    if (!text || !size) return 0;
    load();
    Filter& f = filter();
    if (f.disabled || !f.count || !text[0]) return 0;
    size_t bytes = 0;
    while (bytes < size && text[bytes]) ++bytes;
    int n = 0;
    for (size_t at = 0; at < bytes;) {
        uint32_t c;
        const int len = decode(reinterpret_cast<const unsigned char*>(text) + at, bytes - at, &c);
        if (!len || n >= 1024) return 0;
        f.text[n] = c;
        f.folded[n++] = fold(c);
        at += size_t(len);
    }
    int matches = 0;
    for (int p = 0; p < n;) {
        if (is_separator(f.folded[p])) {
            ++p;
            continue;
        }
        int best = -1;
        const bool at_boundary = p == 0 || is_separator(f.text[p - 1]);
        for (int i = 0; i < f.count; ++i) {
            const Word& w = f.words[i];
            if (w.cp[0] != f.folded[p] || (!w.substring && !at_boundary)) continue;
            const int e = match_at(f, w, p, n);
            if (e > best) best = e;
        }
        if (best < 0) {
            ++p;
            continue;
        }
        for (int i = p; i < best; ++i) f.text[i] = '*';
        ++matches;
        p = best;
    }
    if (!matches) return 0;
    size_t out = 0;
    for (int i = 0; i < n; ++i) {
        char buf[4];
        const int len = encode(f.text[i], buf);
        if (out + size_t(len) + 1 > size) break;
        std::memcpy(text + out, buf, size_t(len));
        out += size_t(len);
    }
    text[out] = '\0';
    return matches;
}

int qnet_chat_filter_copy(const char* source, char* out, size_t size) {
    if (!out || !size) return 0;
    std::snprintf(out, size, "%s", source ? source : "");
    return qnet_chat_filter_apply(out, size);
}

int qnet_chat_filter_enabled() {
    load();
    return !filter().disabled && filter().count > 0;
}

int qnet_chat_filter_word_count() {
    load();
    return filter().count;
}

size_t qnet_chat_report_build(char* out, size_t size, const char* const* ids, int count, const char* reason, const char* note,
                              const char* const* context) {
    if (!out || size < 64 || !ids || count <= 0) return 0;
    out[0] = '\0';
    size_t n = 0;
    bool ok = true;
    auto put = [&](const char* text) {
        const size_t len = std::strlen(text);
        if (!ok || n + len + 1 > size) {
            ok = false;
            return;
        }
        std::memcpy(out + n, text, len + 1);
        n += len;
    };
    static char value[1024];
    auto member = [&](const char* name, const char* text) {
        escape_into(value, sizeof value, text, 1023);
        put("\"");
        put(name);
        put("\":\"");
        put(value);
        put("\",");
    };
    put("{\"op\":\"chat_report\",\"v\":1,");
    member("reason", reason && *reason ? reason : "other");
    char cut[501];
    std::snprintf(cut, sizeof cut, "%s", note ? note : "");
    member("note", cut);
    static const char* const names[] = {"game", "game_version", "platform", "server", "lobby", "scope"};
    for (int i = 0; i < 6; ++i) member(names[i], context && context[i] ? context[i] : "");
    put("\"mids\":[");
    int written = 0;
    for (int i = 0; i < count && written < 16; ++i) {
        if (!ids[i] || !ids[i][0]) continue;
        char id[96];
        escape_into(id, sizeof id, ids[i], 95);
        if (written++) put(",");
        put("\"");
        put(id);
        put("\"");
    }
    put("]}");
    if (!ok || !written) {
        out[0] = '\0';
        return 0;
    }
    return n;
}

}  // extern "C"
