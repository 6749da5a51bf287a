/*
 * Holds the ignored and blocked accounts in one fixed array and mirrors it to a text file. Loading
 * sets the path and fills the array; lookups scan it by account id, and a change made through the
 * setter rewrites the whole file. Loading has to come first, since without a path a change stays
 * in memory and saving returns -1. Indexes are not stable: a removal puts the last entry in the
 * gap.
 */
#include "launcher/dravik_moderation.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr int kMaxEntries = 512;

struct ModerationEntry {
    // Room for 39 characters and the terminator; the loader's length limit has to match this size.
    char account[40];
    char label[64];
    int level;
};

struct ModerationList {
    char path[1024];
    bool has_path;
    int count;
    // Only the first count entries are valid; the rest may hold old data.
    ModerationEntry entries[kMaxEntries];
};

ModerationList s_list;

// Written at the top of the file by each save. Its lines must begin with '#', or the loader would
// take them for section or entry lines.
constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

void copy_cut(char* dst, size_t size, const char* src) {
    // Cuts the text to fit and still terminates it; a null source gives an empty string.
    std::snprintf(dst, size, "%s", src ? src : "");
}

int find(const char* account) {
    if (!account || !*account) return -1;
    for (int i = 0; i < s_list.count; ++i)
        if (std::strcmp(s_list.entries[i].account, account) == 0) return i;
    return -1;
}

}  // namespace

void dravik_moderation_load(const char* folder) {
    s_list.count = 0;
    std::snprintf(s_list.path, sizeof s_list.path, "%s/moderation.ini", folder && *folder ? folder : ".");
    s_list.has_path = true;
    // The list is the player's file; its first megabyte holds more entries than are kept.
    std::string text, why;
    bool more = false;
    // A missing or unreadable file leaves the list empty but the path known, so the first save can
    // create it.
    if (!platform::read_input_file(s_list.path, 1u << 20, text, why, &more)) return;
    std::istringstream lines(text);
    int level = 0;
    for (std::string line; s_list.count < kMaxEntries && std::getline(lines, line);) {
        const std::string t = trim(line.substr(0, 511).c_str());
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            // Any other heading sets level 0, and its entries are skipped until a known section
            // begins.
            level = t == "[ignored]" ? 1 : t == "[blocked]" ? 2 : 0;
            continue;
        }
        if (level == 0) continue;
        const size_t eq = t.find('=');
        // The first '=' divides the line, so "abc = x = y" gives the id "abc" and the label "x =
        // y". Without one, substr takes the whole line as the id and the label is empty.
        const std::string id = trim(t.substr(0, eq));
        const std::string label = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
        // An overlong id is dropped rather than cut, because its first 39 characters could equal
        // another account's id.
        if (id.empty() || id.size() > 39) continue;
        ModerationEntry& e = s_list.entries[s_list.count++];
        copy_cut(e.account, sizeof e.account, id.c_str());
        copy_cut(e.label, sizeof e.label, label.c_str());
        e.level = level;
    }
}

int dravik_moderation_save() {
    if (!s_list.has_path) return -1;
    std::string text = kHeader;
    // One pass for each level groups the entries under their headings, whatever their order in the
    // array.
    for (int level = 1; level <= 2; ++level) {
        bool first = true;
        for (int i = 0; i < s_list.count; ++i) {
            const ModerationEntry& e = s_list.entries[i];
            if (e.level != level) continue;
            // The heading is written just before the first entry of its level, so an empty section
            // leaves nothing in the file.
            if (first) text += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
            first = false;
            text += std::string(e.account) + " = " + e.label + "\n";
        }
    }
    return psx::atomic_write_file(s_list.path, text, nullptr) ? 0 : -1;
}

int dravik_moderation_level(const char* account) {
    const int i = find(account);
    return i < 0 ? 0 : s_list.entries[i].level;
}

// A blocked account counts as ignored too, since level 2 also passes this test.
int dravik_moderation_is_ignored(const char* account) { return dravik_moderation_level(account) >= 1 ? 1 : 0; }

int dravik_moderation_is_blocked(const char* account) { return dravik_moderation_level(account) == 2 ? 1 : 0; }

void dravik_moderation_set(const char* account, const char* label, int level) {
    if (!account || !*account) return;
    const int i = find(account);
    if (level == 0) {
        if (i < 0) return;
        // When the entry is itself the last one, this copies it onto itself and the count alone
        // removes it.
        s_list.entries[i] = s_list.entries[s_list.count - 1];
        --s_list.count;
    } else if (i >= 0) {
        s_list.entries[i].level = level;
        // A null or empty label keeps the name already stored.
        if (label && *label) copy_cut(s_list.entries[i].label, sizeof s_list.entries[i].label, label);
    } else {
        // A full list turns the new entry away before the save, as nothing has changed.
        if (s_list.count >= kMaxEntries) return;
        ModerationEntry& e = s_list.entries[s_list.count++];
        copy_cut(e.account, sizeof e.account, account);
        copy_cut(e.label, sizeof e.label, label);
        e.level = level;
    }
    dravik_moderation_save();
}

int dravik_moderation_count() { return s_list.count; }

int dravik_moderation_get(int index, char* account, size_t account_size, char* label, size_t label_size,
                          int* level) {
    if (index < 0 || index >= s_list.count) return 0;
    const ModerationEntry& e = s_list.entries[index];
    if (account && account_size) copy_cut(account, account_size, e.account);
    if (label && label_size) copy_cut(label, label_size, e.label);
    if (level) *level = e.level;
    return 1;
}

// The returned length leaves out the terminator, so a caller can measure with a null buffer and
// then pass one of that length plus 1.
size_t dravik_moderation_blocked_list(char* buffer, size_t size) {
    size_t total = 0, written = 0;
    bool copying = buffer && size > 0;
    if (copying) buffer[0] = '\0';
    for (int i = 0; i < s_list.count; ++i) {
        const ModerationEntry& e = s_list.entries[i];
        if (e.level != 2) continue;
        const size_t sep = total > 0 ? 1 : 0;
        const size_t n = std::strlen(e.account);
        total += sep + n;
        if (!copying) continue;
        // After the first id that does not fit, copying stops for good while the total goes on.
        // With 8 bytes for "abc", "defg" and "h", the second needs 3 + 1 + 4 + 1 = 9, so the
        // buffer keeps "abc" and the result is 10; "h" is not copied although it would fit.
        if (written + sep + n + 1 > size) {
            copying = false;
            continue;
        }
        if (sep) buffer[written++] = ';';
        std::memcpy(buffer + written, e.account, n);
        written += n;
        buffer[written] = '\0';
    }
    return total;
}
