// Reading the compile command's output: its tail, its lines, the failure classes of units that
// stay interpreted, the shards it announces and its result line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "codegen/overlay_autocompile_internal.h"
#include "platform/log.h"

namespace {

// at may equal the string's size, where only an empty prefix matches, but compare throws when it
// lies beyond.
bool starts_with(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

bool scanf_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An unsigned decimal after optional white space; no sign, no overflow.
bool read_count(const char*& p, unsigned* out) {
    while (scanf_space(*p)) ++p;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + unsigned(*p++ - '0');
        // Tested after each digit, so v cannot overflow its 64 bits: 4294967295 passes and
        // 4294967296 is refused.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = unsigned(v);
    return true;
}

// White space (any run, none included) and then the literal.
bool read_literal(const char*& p, const char* literal) {
    while (scanf_space(*p)) ++p;
    const size_t n = std::strlen(literal);
    // strncmp stops at the terminator, so a line shorter than the literal is not read past its
    // end.
    if (std::strncmp(p, literal, n) != 0) return false;
    p += n;
    return true;
}

// Groups a failed unit by the name in brackets, cut to 31 characters, so longer names that agree
// that far share a class. A line with an empty name or no closing bracket is not counted.
void classify_fail_line(const std::string& line, size_t lead) {
    const size_t open = lead + std::strlen("SHARD FAIL [");
    const size_t close = line.find(']', open);
    if (close == std::string::npos || close == open) return;
    const std::string name = line.substr(open, std::min(close - open, kAcClassNameMax));
    AutocompileState& s = g_ac;
    ++s.fail_lines;
    FailureClass* known = nullptr;
    for (int i = 0; i < s.class_count; ++i) {
        if (s.classes[i].name == name) known = &s.classes[i];
    }
    if (known) {
        ++known->count;
    } else if (s.class_count < kAcClassMax) {
        FailureClass& c = s.classes[s.class_count++];
        c.name = name;
        c.count = 1;
        c.first_line = line.substr(lead, kAcTextMax);
        // Only the first failure of a class keeps its text and is logged; later ones just raise
        // the count.
        c.first_error = s.pending_error;
        platform::log_error("overlay compile: a unit failed and runs interpreted: %s%s%s", c.first_line.c_str(),
                            c.first_error.empty() ? "" : " | ", c.first_error.c_str());
    } else {
        // Counts lines, not distinct names: an unnamed class that fails three times adds three.
        ++s.fail_lines_unnamed;
        if (!s.overflow_printed) {
            s.overflow_printed = true;
            platform::log_error("overlay compile: more than %d failure classes; later classes are counted, not named",
                                kAcClassMax);
        }
    }
}

// The first chain pairs an error with the SHARD FAIL line that follows, holding its text in
// pending_error until then, and allows leading blanks. The result and published checks come after
// it and want their keyword at the line's first character.
void classify_line(const std::string& line) {
    AutocompileState& s = g_ac;
    size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    if (starts_with(line, lead, "SHARD FAIL [")) {
        classify_fail_line(line, lead);
        s.pending_error.clear();
        s.in_error_context = false;
    } else if (starts_with(line, lead, "COMPILE ERROR") || starts_with(line, lead, "TCC COMPILE ERROR")) {
        s.in_error_context = true;
        s.pending_error.clear();
        // "COMPILE ERROR in a.c: bad type" keeps "bad type". With no text after a colon, the next
        // line that is not blank supplies it.
        size_t colon = line.find(':', lead);
        if (colon != std::string::npos) {
            ++colon;
            while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
            s.pending_error = line.substr(colon, kAcTextMax);
        }
    } else if (s.in_error_context && lead < line.size()) {
        const std::string text = line.substr(lead, kAcTextMax);
        if (s.pending_error.empty()) {
            s.pending_error = text;
        } else if (s.pending_error.find("error") == std::string::npos && text.find("error") != std::string::npos) {
            s.pending_error = text;
        }
    }
    unsigned ok, failed, skipped;
    if (autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped)) {
        s.result_seen = true;
        s.shard_ok = ok;
        s.shard_failed = failed;
        s.shard_skipped = skipped;
    } else if (starts_with(line, 0, "PSX_SHARD_PUBLISHED ") && line.size() > std::strlen("PSX_SHARD_PUBLISHED ")) {
        const std::string path = line.substr(std::strlen("PSX_SHARD_PUBLISHED "));
        if (path.size() > kAcPathMax) {
            ++s.parse_failures;
            return;
        }
        try {
            // Queued with a path only, as nothing is prepared yet. The caller already holds the
            // lock that guards raw.
            s.raw.push_back({nullptr, path});
            s.wake.notify_all();
        } catch (const std::bad_alloc&) {
            // A failed allocation while queueing loses this one shard and lets the reading go on.
            ++s.drops;
        }
    }
}

}  // namespace

// The three counts must come in this order, followed by any number of key=digits pairs. The
// outputs are written only once the whole line has passed, so a bad line leaves the caller's
// values alone.
int autocompile_parse_result_line(const char* line, unsigned* ok, unsigned* failed, unsigned* skipped) {
    if (!line || std::strncmp(line, "PSX_SHARD_RESULT", 16) != 0) return 0;
    const char* p = line + 16;
    unsigned v[3];
    if (!read_literal(p, "ok=") || !read_count(p, &v[0]) || !read_literal(p, "failed=") || !read_count(p, &v[1]) ||
        !read_literal(p, "skipped=") || !read_count(p, &v[2]))
        return 0;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        const char* key = p;
        while (key_char(*p)) ++p;
        // After the counts, "ms=250" passes but "ms=12x" does not: the x is read as a new key with
        // no equals sign.
        if (p == key || *p != '=') return 0;
        ++p;
        if (*p < '0' || *p > '9') return 0;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (ok) *ok = v[0];
    if (failed) *failed = v[1];
    if (skipped) *skipped = v[2];
    return 1;
}

// Chunks may be cut anywhere, because s.line carries an unfinished line over to the next call.
void autocompile_feed_locked(const char* bytes, size_t n) {
    AutocompileState& s = g_ac;
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        // Dropped from lines, so CRLF output reads like LF output. The tail keeps it, and the
        // result grammar skips it there.
        if (c == '\r') continue;
        if (c != '\n') {
            if (s.line.size() < kAcLineMax) {
                s.line += c;
            } else {
                // The flag makes the newline count the line as a parse failure, so a path cut at
                // 1023 characters is not taken for a real one.
                s.line_too_long = true;
            }
            continue;
        }
        if (s.line_too_long) {
            ++s.parse_failures;
        } else {
            classify_line(s.line);
        }
        s.line.clear();
        s.line_too_long = false;
    }
    s.tail.append(bytes, n);
    if (s.tail.size() > kAcTailMax) s.tail.erase(0, s.tail.size() - kAcTailMax);
}

void autocompile_output_ended_locked() {
    AutocompileState& s = g_ac;
    // The unfinished line is not classified, but its bytes are still in the tail, where
    // autocompile_result_from_tail_locked can find a result that lacks its newline.
    if (!s.line.empty() || s.line_too_long) ++s.parse_failures;
    s.line.clear();
    s.line_too_long = false;
}

// Leaves the failure classes, their line counts, the pending error and the shard queues as they
// are.
void autocompile_reset_output_locked() {
    AutocompileState& s = g_ac;
    s.parse_failures = s.load_failures = s.drops = 0;
    s.prep_count = s.prep_fail = s.prep_retry = s.prep_giveup = 0;
    s.prep_total_us = s.prep_max_us = s.prep_last_us = 0;
    s.ready_high = 0;
    s.commit_active = 0;
    s.input_done = false;
    s.stop = false;
    s.line.clear();
    s.line_too_long = false;
    s.tail.clear();
    s.last_exit = -1;
    s.shard_ok = s.shard_failed = s.shard_skipped = 0;
    s.result_seen = false;
}

bool autocompile_result_from_tail_locked(unsigned* ok, unsigned* failed, unsigned* skipped) {
    const std::string& tail = g_ac.tail;
    // The last mention counts, and it may stand anywhere in its line, unlike in classify_line.
    const size_t at = tail.rfind("PSX_SHARD_RESULT");
    if (at == std::string::npos) return false;
    size_t end = tail.find('\n', at);
    if (end == std::string::npos) end = tail.size();
    const std::string line = tail.substr(at, std::min<size_t>(end - at, 255));
    return autocompile_parse_result_line(line.c_str(), ok, failed, skipped) != 0;
}

void autocompile_json_escape(const char* in, size_t n, char* out, size_t room) {
    size_t used = 0;
    // The longest escape takes six bytes, so eight free ones hold any character and the
    // terminator. With a room of 10, three plain letters fit and a fourth is left out.
    for (size_t i = 0; i < n && room - used >= 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '"' || c == '\\') {
            out[used++] = '\\';
            out[used++] = char(c);
        } else if (c == '\n') {
            out[used++] = '\\';
            out[used++] = 'n';
        } else if (c == '\t') {
            out[used++] = '\\';
            out[used++] = 't';
        } else if (c == '\r') {
            continue;
        } else if (c < 0x20 || c >= 0x80) {
            used += size_t(std::snprintf(out + used, room - used, "\\u%04x", c));
        } else {
            out[used++] = char(c);
        }
    }
    if (room) out[used < room ? used : room - 1] = '\0';
}
