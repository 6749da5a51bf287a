// The recompiler's line protocol: one-line JSON objects among plain output lines. Only a few
// members are read, each by a plain search, so a line that is not JSON at all is harmless.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/text.h"

namespace {

// The four hex digits after "\u" at p; -1 when one is not a hex digit (or the text ends).
long hex4(const char* p) {
    // Reading stops at the first character that is no hex digit, so a text that ends early is not
    // read past its terminator. For "00E9" the value goes 0, 0, 14, 233.
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = platform::text_hex_digit(p[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Appends bytes when they fit whole (size counts the terminator); false otherwise.
bool put(char* out, size_t size, size_t& n, const char* bytes, size_t len) {
    // The >= keeps one byte back for the terminator: with size 4 and n at 3, one more byte is
    // refused, and json_get_string can still write its 0 at out[n].
    if (n + len >= size) return false;
    std::memcpy(out + n, bytes, len);
    n += len;
    return true;
}

// Encodes cp as UTF-8 and hands the bytes to put as one piece, so a character that does not fit is
// left out whole. 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
bool put_code_point(char* out, size_t size, size_t& n, unsigned long cp) {
    char b[4];
    size_t len;
    if (cp < 0x80) {
        b[0] = char(cp);
        len = 1;
    } else if (cp < 0x800) {
        b[0] = char(0xC0 | (cp >> 6));
        b[1] = char(0x80 | (cp & 0x3F));
        len = 2;
    } else if (cp < 0x10000) {
        b[0] = char(0xE0 | (cp >> 12));
        b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        len = 3;
    } else {
        b[0] = char(0xF0 | (cp >> 18));
        b[1] = char(0x80 | ((cp >> 12) & 0x3F));
        b[2] = char(0x80 | ((cp >> 6) & 0x3F));
        b[3] = char(0x80 | (cp & 0x3F));
        len = 4;
    }
    return put(out, size, n, b, len);
}

bool is_high_surrogate(long cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool is_low_surrogate(long cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// The clipped words match either case of their first letter: "rror" finds both "Error" and
// "error". The test is a plain substring search, so a harmless line that contains such a word
// counts too.
bool error_words(const char* text) {
    for (const char* word : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (std::strstr(text, word)) return true;
    return false;
}

}  // namespace

// Searches for the exact run "name":" with no blanks around the colon, anywhere in the text and at
// any nesting. Returns 0 with out empty when the member is absent, empty or not a string. A value
// too long for out is cut where it stops fitting and still returns 1.
int json_get_string(const char* text, const char* name, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!text || !name) return 0;
    const std::string key = std::string("\"") + name + "\":\"";
    const char* p = std::strstr(text, key.c_str());
    if (!p) return 0;
    p += key.size();
    if (*p == '"' || *p == 0) return 0;
    size_t n = 0;
    bool fits = true;
    while (fits && *p && *p != '"') {
        if (*p != '\\') {
            fits = put(out, size, n, p, 1);
            ++p;
            continue;
        }
        const unsigned char e = static_cast<unsigned char>(p[1]);
        // A backslash as the very last character ends the value; stepping over two characters here
        // would pass the terminator.
        if (e == 0) break;
        // Escaped line breaks, tabs and other control characters become a blank, so the result
        // stays on one line.
        if (e == 'n' || e == 'r' || e == 't' || e == 'b' || e == 'f' || e < 0x20) {
            fits = put(out, size, n, " ", 1);
            p += 2;
        } else if (e == 'u') {
            const long cp = hex4(p + 2);
            if (cp < 0) {
                fits = put(out, size, n, "u", 1);  // the digits follow as plain characters
                p += 2;
            } else if (is_high_surrogate(cp) && p[6] == '\\' && p[7] == 'u' && is_low_surrogate(hex4(p + 8))) {
                // Joins the two halves of a surrogate pair. For D83D and DE00 this is 0x10000 +
                // (0x3D << 10) + 0x200 = 0x1F600. The step of 12 below covers both six-character
                // escapes.
                const unsigned long pair = 0x10000ul + ((unsigned long)(cp - 0xD800) << 10) + (hex4(p + 8) - 0xDC00);
                fits = put_code_point(out, size, n, pair);
                p += 12;
            } else if (is_high_surrogate(cp) || is_low_surrogate(cp)) {
                // Half a pair on its own is no character and has no valid UTF-8 form, so a
                // question mark takes its place.
                fits = put(out, size, n, "?", 1);
                p += 6;
            } else {
                fits = cp < 0x20 ? put(out, size, n, " ", 1) : put_code_point(out, size, n, (unsigned long)cp);
                p += 6;
            }
        } else if (e >= 0x80) {
            fits = put_code_point(out, size, n, e);
            p += 2;
        } else {
            fits = put(out, size, n, p + 1, 1);
            p += 2;
        }
    }
    out[n] = 0;
    return 1;
}

// Returns -1 for a missing or unreadable number, the same value that handle_progress_line passes
// on when an event has no percentage.
double json_get_pct(const char* text) {
    const char* p = text ? std::strstr(text, "\"pct\":") : nullptr;
    if (!p) return -1;
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
    // A plain decimal number: no "inf", "nan" or hexadecimal forms.
    const char* q = p;
    if (*q == '-' || *q == '+') ++q;
    if (!((*q >= '0' && *q <= '9') || (*q == '.' && q[1] >= '0' && q[1] <= '9'))) return -1;
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    // A number too large for a double, such as 1e999, comes back from strtod as infinity and is
    // refused here.
    if (end == p || !std::isfinite(value)) return -1;
    return value;
}

// The result event is handled before progress is tested, so the toolchain folder is picked up even
// when the caller wants no progress. When the line has no event member, event is left empty and
// none of the comparisons match.
void handle_progress_line(const char* line, DravikLauncherCProgressFn progress, void* context) {
    if (!line || line[0] != '{') return;
    char event[64];
    json_get_string(line, "event", event, sizeof event);
    if (std::strcmp(event, "result") == 0) {
        char bin[1400];
        if (json_get_string(line, "toolchain_bin", bin, sizeof bin) && is_dir(bin)) {
            copy_text(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, bin);
            char root[1400];
            // The variable gets the folder above the bin folder. setenv changes this process's own
            // environment, which programs started later inherit by default.
            if (dirname_copy(root, sizeof root, bin)) ::setenv("KESTRIVEL_TOOLCHAIN_DIR", root, 1);
        }
    }
    if (!progress) return;
    char message[240];
    if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
        if (json_get_string(line, "message", message, sizeof message)) progress(context, -1.0f, message);
    } else if (std::strcmp(event, "phase") == 0) {
        char phase[64];
        const bool has_message = json_get_string(line, "message", message, sizeof message) && message[0];
        const bool has_phase = json_get_string(line, "phase", phase, sizeof phase) && phase[0];
        const double pct = json_get_pct(line);
        // The event's message is preferred, then the phase name, then null. Both texts are local
        // buffers, so the callback must copy whatever it wants to keep.
        progress(context, float(pct), has_message ? message : has_phase ? phase : nullptr);
    }
}

// Keeps two sentences for run_cli_win: the latest text of any kind in last, and the latest that
// looks like an error in error. A later error replaces an earlier one, while ordinary lines after
// it leave error alone.
void cli_tail_note(CliTail* tail, const char* line) {
    if (!tail || !line) return;
    if (line[0] == '{') {
        const bool error_event = std::strstr(line, "\"event\":\"error\"") != nullptr;
        // Set before the message is looked at, so a refusal without a message still counts.
        // Nothing here resets it during a run.
        if (error_event && std::strstr(line, "\"refused_given_disc\":true")) tail->refused = 1;
        char message[480];
        if (!json_get_string(line, "message", message, sizeof message) || !message[0]) return;
        copy_text(tail->last, sizeof tail->last, message);
        if (error_event) {
            copy_text(tail->error, sizeof tail->error, message);
            return;
        }
    } else {
        if (!line[0]) return;
        copy_text(tail->last, sizeof tail->last, line);
    }
    // Reached by plain lines and by events other than error, so a traceback printed outside the
    // protocol can still explain the failure.
    if (error_words(tail->last)) copy_text(tail->error, sizeof tail->error, tail->last);
}
