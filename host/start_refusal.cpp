/*
 * Keeps the first refused start and the launcher's latest BIOS and disc lines in fixed static
 * buffers, and turns them into JSON on request. Titles, messages and rows pass through a folder
 * filter on their way in, so the folders of a path it recognises do not reach the JSON. The refuse
 * functions record, show a box when a player is present and, except for the unreadable
 * configuration, log and return 1. Once a refusal is held, later ones are ignored until the reset,
 * which clears the launcher rows too.
 */
#include "host/start_refusal.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "debug/crash_trace.h"
#include "host/state/startup_state.h"
#include "platform/log.h"
#include "platform/message_box.h"

namespace {

// The first byte doubles as the "refusal held" flag: zero means none.
char s_kind[64];
char s_title[96];
char s_message[1024];
char s_row_bios[320];
char s_row_disc[320];

bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// Index of the first path start in [b, e), or e when there is none.
const char* find_path_start(const char* b, const char* e) {
    for (const char* p = b; p < e; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (is_alpha(c) && p + 2 < e && p[1] == ':' && (p[2] == '\\' || p[2] == '/') &&
            (p == b || !is_alnum(static_cast<unsigned char>(p[-1]))))
            return p;
        if (c == '\\' && p + 1 < e && p[1] == '\\' && (p == b || p[-1] != '\\')) return p;
        if (c == '/' && p + 1 < e && p[1] != ' ' && p[1] != '/') {
            const bool after_ok = p == b || p[-1] == '\t' || p[-1] == ' ' || p[-1] == '"' || p[-1] == '\'' ||
                                  p[-1] == '(' || p[-1] == '=';
            if (after_ok) {
                // A second slash must follow on the same line: "/home/a.bin" counts as a path,
                // while a lone "/tmp" stays as text.
                for (const char* q = p + 1; q < e; ++q)
                    if (*q == '/') return p;
            }
        }
    }
    return e;
}

void copy_filtered(char* dst, size_t size, const char* src) { psx_start_refusal_without_folders(dst, size, src); }

// The JSON object writer shared by the refusal and launcher forms.
size_t write_object(char* buf, size_t size, const char* const* keys, const char* const* values, int count) {
    // Every failure ends here, overwriting a half-written object, so the caller gets a whole
    // object, "null", or an empty string with length 0.
    auto write_null = [&]() -> size_t {
        if (size >= 5) {
            std::memcpy(buf, "null", 5);
            return 4;
        }
        buf[0] = 0;
        return 0;
    };
    if (size <= 9) return write_null();
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        const size_t klen = std::strlen(keys[i]);
        // The keys carry the braces, commas and colons themselves, so they are copied raw; only
        // the values are escaped.
        if (pos + klen >= size) return write_null();
        std::memcpy(buf + pos, keys[i], klen);
        pos += klen;
        buf[pos] = 0;
        if (!put_json_string(buf, size, &pos, values[i])) return write_null();
    }
    if (pos + 1 >= size) return write_null();
    buf[pos++] = '}';
    buf[pos] = 0;
    return pos;
}

}  // namespace

// Works line by line and cuts from the first path start to the last separator of that line:
// "Cannot open C:\games\disc.cue" becomes "Cannot open disc.cue". With two paths on one line, the
// text between them goes too. A null source gives an empty string, and long text is cut to fit.
void psx_start_refusal_without_folders(char* dst, size_t dst_len, const char* src) {
    if (!dst || dst_len == 0) return;
    size_t out = 0;
    auto put = [&](const char* b, const char* e) {
        while (b < e && out + 1 < dst_len) dst[out++] = *b++;
    };
    if (src) {
        const char* line = src;
        while (*line && out + 1 < dst_len) {
            const char* end = std::strchr(line, '\n');
            if (!end) end = line + std::strlen(line);
            const char* start = find_path_start(line, end);
            if (start == end) {
                put(line, end);
            } else {
                const char* last_sep = start;
                for (const char* q = start; q < end; ++q)
                    if (*q == '/' || *q == '\\') last_sep = q;
                put(line, start);
                put(last_sep + 1, end);
            }
            if (*end == '\n') {
                put(end, end + 1);
                line = end + 1;
            } else {
                line = end;
            }
        }
    }
    dst[out] = 0;
}

// Appends a quoted string at *pos and returns 1. When space runs out it returns 0 and leaves *pos
// alone, though bytes after it may already have changed. Null text is written as "".
int put_json_string(char* dst, size_t size, size_t* pos, const char* text) {
    size_t p = *pos;
    // Strictly less, so one byte always remains for the terminator.
    auto fits = [&](size_t n) { return p + n < size; };
    if (!fits(1)) return 0;
    dst[p++] = '"';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s) {
        const unsigned char c = *s;
        if (c == '\n' || c == '"' || c == '\\') {
            if (!fits(2)) return 0;
            dst[p++] = '\\';
            dst[p++] = c == '\n' ? 'n' : char(c);
            ++s;
            continue;
        }
        if (c == '\r') {
            ++s;
            continue;
        }
        if (c < 0x80) {
            if (!fits(1)) return 0;
            dst[p++] = c < 0x20 ? ' ' : char(c);
            ++s;
            continue;
        }
        // A well-formed UTF-8 sequence is kept; anything else is escaped byte by byte.
        int n = 0;
        // The bounds apply to the second byte only; the special cases below reject overlong forms,
        // surrogates and values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        bool ok = n > 0;
        for (int k = 1; ok && k <= n; ++k) {
            const unsigned char cc = s[k];
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            // The terminator fails this range as well, so a sequence cut off by the end of the
            // text is not read past it.
            if (cc < l || cc > h) ok = false;
        }
        if (ok) {
            if (!fits(size_t(n) + 1)) return 0;
            for (int k = 0; k <= n; ++k) dst[p++] = char(s[k]);
            s += n + 1;
        } else {
            if (!fits(6)) return 0;
            std::snprintf(dst + p, 7, "\\u%04x", c);
            p += 6;
            ++s;
        }
    }
    if (!fits(1)) return 0;
    dst[p++] = '"';
    dst[p] = 0;
    *pos = p;
    return 1;
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
    // The first refusal wins, so a general one reported later by a caller cannot hide the specific
    // cause.
    if (!kind || !*kind || s_kind[0]) return;
    std::snprintf(s_kind, 48, "%s", kind);
    copy_filtered(s_title, sizeof s_title, title ? title : "");
    copy_filtered(s_message, sizeof s_message, message ? message : "");
}

const char* psx_start_refusal_kind() { return s_kind[0] ? s_kind : nullptr; }

void psx_start_refusal_reset() { s_kind[0] = s_title[0] = s_message[0] = s_row_bios[0] = s_row_disc[0] = 0; }

// Unlike the refusal, a later note replaces the earlier one, and null text empties the row. Names
// other than "bios" and "disc" are ignored.
void psx_start_note_launcher(const char* which, const char* text) {
    if (!which) return;
    char* row = std::strcmp(which, "bios") == 0 ? s_row_bios : std::strcmp(which, "disc") == 0 ? s_row_disc : nullptr;
    if (!row) return;
    // The size is spelled out because sizeof row would give the size of a pointer; it must match
    // both row arrays.
    copy_filtered(row, 320, text ? text : "");
}

size_t psx_start_refusal_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (!s_kind[0]) {
        if (size >= 5) {
            std::memcpy(buf, "null", 5);
            return 4;
        }
        buf[0] = 0;
        return 0;
    }
    static const char* const keys[] = {"{\"kind\": ", ", \"title\": ", ", \"message\": "};
    const char* const values[] = {s_kind, s_title, s_message};
    return write_object(buf, size, keys, values, 3);
}

size_t psx_start_launcher_status_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    // One filled row is enough for an object; the other then appears as "".
    if (!s_row_bios[0] && !s_row_disc[0]) {
        if (size >= 5) {
            std::memcpy(buf, "null", 5);
            return 4;
        }
        buf[0] = 0;
        return 0;
    }
    static const char* const keys[] = {"{\"bios\": ", ", \"disc\": "};
    const char* const values[] = {s_row_bios, s_row_disc};
    return write_object(buf, size, keys, values, 2);
}

size_t psx_disc_warning_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (size < 5) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, "null", 5);
    return 4;
}

int refuse_start(const char* kind, const char* title, const char* sentence, uint32_t counter_value) {
    // An unchanged counter means no message was shown since the caller read it, so this sentence
    // is recorded and shown. Otherwise the message already shown is recorded and no second box
    // opens.
    if (counter_value == s_player_message_seq) {
        psx_start_refusal_set(kind, title, sentence);
        // The box gets the sentence as passed, folders included; only the record is filtered.
        if (s_start_interactive && !g_headless) platform::message_box_show(SDL_MESSAGEBOX_WARNING, title, sentence);
    } else {
        psx_start_refusal_set(kind, s_player_message_title.c_str(), s_player_message_text.c_str());
    }
    platform::log_error("start refused (%s)", kind ? kind : "");
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}

void refuse_start_unreadable_config(const char* message) {
    const char* const title = "Configuration could not be read";
    psx_start_refusal_set("config_unreadable", title, message);
    if (s_start_interactive && !g_headless) platform::message_box_show(SDL_MESSAGEBOX_WARNING, title, message);
}

// The box and the record take different texts: the player sees box_text, while detail goes into
// the JSON.
int refuse_start_reported(const char* box_text, const char* detail) {
    psx_start_refusal_set("netplay_start", "Match could not start", detail);
    if (s_start_interactive && !g_headless)
        platform::message_box_show(SDL_MESSAGEBOX_WARNING, "Match could not start", box_text);
    platform::log_error("start refused (%s)", "netplay_start");
    psx_crash_trace_set_exit_origin("start_refused");
    return 1;
}
