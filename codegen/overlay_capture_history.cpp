// The durable capture history: one JSON line per distinct committed snapshot in an append-only
// addendum beside the capture file, pointing at an immutable per-session copy (or, without one,
// holding the capture inline).
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "codegen/overlay_capture_internal.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

namespace {

// Keeps a durable record of committed snapshots. When a folder is set, the stored file is first
// copied there under a per-session name, and the line added to the addendum names that copy;
// otherwise, or if the copy fails, the line carries the whole capture without its whitespace. All
// state sits in one History behind s_lock, as commits may come from several threads. Configuring
// replaces that state whole and derives the addendum's folder from the capture path, so the path
// must be set first.
struct History {
    bool enabled = false;
    std::string game, session, immutable_folder, addendum;
    uint32_t sequence = 0;
    uint64_t last_signature = 0;
    bool appended = false;
};
// Never destroyed: writer threads may still append while the process exits.
std::mutex& s_lock = *new std::mutex;
// Touched only with s_lock held; append_record takes no lock itself and relies on its caller for
// that.
History& s_history = *new History;

// The result goes into file names and, unescaped, into JSON, so bytes other than letters, digits
// and '-' become '_'. "My Game.v2" gives "My_Game_v2", null or empty gives "UNKNOWN", and anything
// past 63 bytes is cut.
std::string game_id_for_names(const char* game) {
    std::string id;
    for (const char* c = game; c && *c && id.size() < 63; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-';
        id += plain ? char(b) : '_';
    }
    return id.empty() ? "UNKNOWN" : id;
}

// The time is exact only to the second; the process id separates two processes that start within
// the same one.
std::string session_name() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text) + "-p" + std::to_string(getpid());
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// An append that was cut short can leave a last line without its newline; the next record must not
// be joined to it. A missing file needs none, nor does an empty one, where seeking to -1 fails.
bool needs_newline_first(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool needs = false;
    if (std::fseek(f, -1, SEEK_END) == 0) needs = std::fgetc(f) != '\n';
    std::fclose(f);
    return needs;
}

// The capture JSON without a whitespace byte outside its strings.
bool copy_compact(FILE* out, const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    bool in_string = false, escaped = false;
    int c;
    while ((c = std::fgetc(in)) != EOF) {
        if (in_string) {
            // The byte after a backslash is copied without being looked at, so an escaped quote
            // does not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // Dropping line breaks is what lets a capture of many lines fit into one line of the
            // addendum.
            continue;
        } else if (c == '"') {
            in_string = true;
        }
        std::fputc(c, out);
    }
    // Ending inside a string means the capture was cut off, which counts as failure.
    const bool ok = !std::ferror(in) && !in_string;
    std::fclose(in);
    return ok;
}

// Head, optional capture and tail together form one line. True only once everything is written,
// synced and closed.
bool append_record(const std::string& head, const std::string& inline_capture, const std::string& tail) {
    const bool newline = needs_newline_first(s_history.addendum);
    FILE* f = std::fopen(s_history.addendum.c_str(), "ab");
    if (!f) return false;
    if (newline) std::fputc('\n', f);
    std::fputs(head.c_str(), f);
    bool ok = inline_capture.empty() || copy_compact(f, inline_capture);
    // Written even if copying the capture failed, so the line still ends and the next record
    // starts on its own.
    std::fputs(tail.c_str(), f);
    ok = std::ferror(f) == 0 && ok;
    ok = std::fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

}  // namespace

void overlay_capture_configure_history(int enable, const char* folder, const char* game) {
    std::lock_guard<std::mutex> lock(s_lock);
    // Starts afresh: record numbers begin at 1 again, and no signature counts as already appended.
    s_history = History{};
    s_history.enabled = enable != 0;
    s_history.game = game_id_for_names(game);
    s_history.session = session_name();
    if (folder && *folder) s_history.immutable_folder = folder;
    const std::string& path = g_capture.path;
    const size_t cut = path.find_last_of("/\\");
    // "out/a.json" gives "out" and "a.json" gives ".". For "/a.json" the folder is empty, and the
    // slash added below makes it the root.
    std::string dir = cut == std::string::npos || path.empty() ? "." : path.substr(0, cut);
    if (dir.size() > 511) dir.resize(511);
    s_history.addendum = dir + "/overlay_captures.addendum.jsonl";
    if (s_history.enabled) {
        const bool with_folder = !s_history.immutable_folder.empty();
        platform::log_notice("durable overlay capture history enabled (%s%s%s)", s_history.addendum.c_str(),
                             with_folder ? "; immutable dir=" : "",
                             with_folder ? s_history.immutable_folder.c_str() : "");
    }
}

bool capture_history_enabled() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_history.enabled;
}

void capture_history_append(const std::string& store_copy, const char* reason, uint64_t signature) {
    std::lock_guard<std::mutex> lock(s_lock);
    // Checked again because the lock was released after capture_history_enabled returned.
    if (!s_history.enabled) return;
    // Compares with the last remembered signature only: A, A adds one line, but A, B, A adds
    // three.
    if (s_history.appended && signature == s_history.last_signature) return;
    // Taken before anything is written, so a failed append leaves a gap in the numbering.
    const uint32_t sequence = ++s_history.sequence;
    char sig[17];
    std::snprintf(sig, sizeof sig, "%016" PRIX64, signature);
    char head[512];
    const char* schema = "kestrivel overlay capture addendum v1";
    bool remember = true;
    std::string snapshot;
    if (!s_history.immutable_folder.empty()) {
        char seq[16];
        std::snprintf(seq, sizeof seq, "%04u", sequence);
        const std::string name =
            s_history.immutable_folder + "/" + s_history.game + "_" + s_history.session + "_" + seq + "_" + sig + ".json";
        const std::string failure =
            capture_copy_file_durably(store_copy, name, platform::temp_file_name(name));
        if (failure.empty()) {
            schema = "kestrivel overlay capture addendum v2";
            snapshot = name;
        } else {
            platform::log_error("failed to persist overlay capture snapshot %s", name.c_str());
            remember = false;  // the next commit of the same snapshot tries the copy again
        }
    }
    // The snapshot path stays out of this fixed buffer, since it can be long and needs escaping.
    // reason goes in as it is, so it must hold no quote, backslash or control character.
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"%s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\","
                  "\"fnv64\":\"%s\",",
                  schema, s_history.game.c_str(), s_history.session.c_str(), sequence, reason, sig);
    const bool ok = snapshot.empty() ? append_record(std::string(head) + "\"captures\":", store_copy, "}\n")
                                     : append_record(std::string(head) + "\"snapshot\":" + json_string(snapshot), "",
                                                     "}\n");
    if (!ok) platform::log_error("failed to append overlay capture history %s", s_history.addendum.c_str());
    // Remembered only when both the copy and the line succeeded; otherwise the next commit of the
    // same snapshot appends again.
    if (remember && ok) {
        s_history.last_signature = signature;
        s_history.appended = true;
    }
}
