/*
 * Keeps one in-memory table of key codes, loaded on first use and written back to the preferences
 * file after each change. Loading starts from the defaults, lays the file's entries over them and
 * then removes duplicate codes. Saving reads the file again and edits only the binding lines, so
 * other preferences stay in place. The table is shared by all callers, whatever path they pass.
 */
#include "launcher/binds/gb_binds_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/bind_file_lines.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kFileLimit = size_t(8) << 20;
constexpr const char* kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows follow kGbActionName and columns are slots 0 and 1. A 0 is an empty slot, as in the second
// one of start.
constexpr int kGbDefaults[kGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                            {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int s_gb_binds[kGbActions][2];
bool s_gb_binds_init = false;

// Action 4, slot 1 gives "keyboard.a.1".
std::string slot_key(int action, int slot) {
    return "keyboard." + std::string(kGbActionName[action]) + "." + std::to_string(slot);
}

// A null path or a failed read yields no lines, which leaves load_prefs with the defaults.
std::vector<std::string> read_lines(const char* path) {
    std::vector<std::string> lines;
    std::string text, error;
    if (!path || !platform::read_input_file(path, kFileLimit, text, error)) return lines;
    return BindFileLines(text, BindFileLines::kWhole, BindLineCr::one).all();
}

void load_prefs(const char* path) {
    for (std::string line : read_lines(path)) {
        // On a blank line the search returns npos, and min turns that into the line's length, so
        // substr gives an empty string and doesn't throw.
        line = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        line = line.substr(0, 255);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // When nothing but blanks is found, npos + 1 wraps to 0 and the whole key is erased.
        key.erase(key.find_last_not_of(" \t\r\n") + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        for (int a = 0; a < kGbActions; ++a)
            for (int s = 0; s < 2; ++s) {
                if (key != slot_key(a, s)) continue;
                // "key:26" stores 26 and "none" empties the slot; any other value leaves the slot
                // as it was.
                if (value.rfind("key:", 0) == 0)
                    s_gb_binds[a][s] = std::atoi(value.c_str() + 4);
                else if (value == "none")
                    s_gb_binds[a][s] = 0;
                // Leaves both loops at once, since a line can match only one slot.
                goto next_line;
            }
    next_line:;
    }
}

// A code held twice stays on the first slot that moved it away from its default, else the first.
void resolve_duplicates() {
    // Slots are numbered 0 to 15 as action * 2 + slot. If the file gives 26 to the first slot of a
    // (8), while the second slot of up (1) holds it by default, slot 8 keeps it and slot 1 is
    // emptied.
    for (int i = 0; i < kGbActions * 2; ++i) {
        const int code = s_gb_binds[i / 2][i % 2];
        if (code == 0) continue;
        int keep = -1, first = -1;
        for (int j = 0; j < kGbActions * 2; ++j) {
            if (s_gb_binds[j / 2][j % 2] != code) continue;
            if (first < 0) first = j;
            if (keep < 0 && kGbDefaults[j / 2][j % 2] != code) keep = j;
        }
        if (keep < 0) keep = first;
        for (int j = 0; j < kGbActions * 2; ++j)
            if (j != keep && s_gb_binds[j / 2][j % 2] == code) s_gb_binds[j / 2][j % 2] = 0;
    }
}

// Only the first call loads; a different path later on doesn't reload the table.
void ensure(const char* path) {
    if (!s_gb_binds_init) dui_gb_binds_init(path);
}

void write_prefs(const char* path) {
    if (!path) return;
    std::vector<std::string> lines = read_lines(path);
    for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::string key = slot_key(a, s);
            const std::string entry =
                key + (s_gb_binds[a][s] ? "=key:" + std::to_string(s_gb_binds[a][s]) : std::string("=none"));
            bool replaced = false;
            for (std::string& line : lines) {
                const size_t start = std::min(line.size(), line.find_first_not_of(" \t"));
                // A matching prefix isn't enough: the next non-blank character must be '=', so a
                // longer key that starts the same is left alone.
                if (line.compare(start, key.size(), key) != 0) continue;
                const size_t after = line.find_first_not_of(" \t", start + key.size());
                if (after == std::string::npos || line[after] != '=') continue;
                line = entry;
                replaced = true;
                break;
            }
            // Keys the file lacks go to the end, so after a save all 16 slots are present.
            if (!replaced) lines.push_back(entry);
        }
    std::string out, error;
    for (const std::string& line : lines) out += line + "\n";
    if (!platform::atomic_write_file(path, out, error)) std::fprintf(stderr, "[gb_binds] %s\n", error.c_str());
}

}  // namespace

void dui_gb_binds_init(const char* path) {
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    if (path) load_prefs(path);
    // Must follow the load, because an entry in the file can repeat a default that is still in
    // place.
    resolve_duplicates();
    s_gb_binds_init = true;
}

// An invalid action or slot returns 0, the same answer as for an empty slot.
int dui_gb_binds_get_slot(const char* path, int action, int slot) {
    if (action < 0 || action >= kGbActions || slot < 0 || slot > 1) return 0;
    ensure(path);
    return s_gb_binds[action][slot];
}

int dui_gb_binds_get(const char* path, int action) { return dui_gb_binds_get_slot(path, action, 0); }

void dui_gb_binds_set_slot(const char* path, int action, int slot, int code) {
    if (action < 0 || action >= kGbActions || slot < 0 || slot > 1 || code < 0 || code > 511) return;
    ensure(path);
    // Code 0 skips the sweep, as any number of slots may be empty. Giving 29 to b takes it away
    // from a.
    if (code)
        for (auto& a : s_gb_binds)
            for (int& s : a)
                if (s == code) s = 0;
    s_gb_binds[action][slot] = code;
    // With a null path the change stays in memory.
    write_prefs(path);
}

void dui_gb_binds_set(const char* path, int action, int code) { dui_gb_binds_set_slot(path, action, 0, code); }

void dui_gb_binds_reset(const char* path) {
    // Marks the table as loaded, so that a later get doesn't run the load over the reset bindings.
    ensure(path);
    std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
    write_prefs(path);
}
