/*
 * Keeps the key and gamepad bindings of all players in two static tables and mirrors them to the
 * settings file. dui_genesis_binds_init fills the tables with defaults and lays the file's values
 * over them; the other calls run that step themselves on first use. A change goes into the table
 * first, then write_player reads the file again and fits the player's 24 entries into it, so other
 * sections survive. The tables are shared by all paths: once loaded, a getter given another path
 * still answers from memory.
 */
#include "launcher/binds/genesis_binds_store.h"

#include <SDL.h>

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
constexpr const char* kGenKeyName[kGenControls] = {"Up", "Down",  "Left", "Right", "A", "B",
                                                   "C",  "Start", "X",    "Y",     "Z", "Mode"};
// SDL scancodes in the order of kGenKeyName, as are the pad buttons below. A control moved in one
// of these tables must move in the others too.
constexpr int kGenDefaultKeyP1[kGenControls] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int kGenDefaultKeyP2[kGenControls] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int kGenDefaultPad[kGenControls] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// index is an SDL_GameControllerButton for kind 1 and an SDL_GameControllerAxis for kind 2;
// direction stays 0 unless kind is 2.
struct Pad {
    int kind, index, direction;
};

int s_key[kGenPlayers][kGenControls];
Pad s_pad[kGenPlayers][kGenControls];
bool s_init = false;

void defaults_for(int p) {
    for (int c = 0; c < kGenControls; ++c) {
        // Players 3 and 4 start without keys (code 0), while the pad defaults go to all four
        // players.
        s_key[p][c] = p == 0 ? kGenDefaultKeyP1[c] : p == 1 ? kGenDefaultKeyP2[c] : 0;
        s_pad[p][c] = {1, kGenDefaultPad[c], 0};
    }
}

std::vector<std::string> read_lines(const char* path) {
    std::vector<std::string> lines;
    std::string text, error;
    // A file that cannot be read gives no lines, which leaves load_ini with the defaults.
    if (!platform::read_input_file(path, kFileLimit, text, error)) return lines;
    return BindFileLines(text, 511).all();
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

int control_of(const std::string& name) {
    for (int c = 0; c < kGenControls; ++c)
        if (name == kGenKeyName[c]) return c;
    return -1;
}

void load_ini(const char* path) {
    int player = -1;
    for (const std::string& raw : read_lines(path)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) continue;
            const std::string name = line.substr(1, close - 1);
            // A section of another name leaves player at -1, so its keys are skipped until the
            // next [input.pN] header.
            player = -1;
            for (int p = 0; p < kGenPlayers; ++p)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key.rfind("key.", 0) == 0) {
            const int c = control_of(key.substr(4));
            if (c >= 0) s_key[player][c] = std::atoi(value.c_str());
        } else if (key.rfind("pad.", 0) == 0) {
            const int c = control_of(key.substr(4));
            if (c < 0) continue;
            Pad& pad = s_pad[player][c];
            // Clearing first makes "none" or an unknown form unbind the control instead of leaving
            // its default.
            pad = {0, 0, 0};
            // For "axis:4:-" atoi stops at the second colon and gives 4, and the character after
            // the last colon gives -1. "axis:4" has '4' in that place and so becomes +1.
            if (value.rfind("button:", 0) == 0)
                pad = {1, std::atoi(value.c_str() + 7), 0};
            else if (value.rfind("axis:", 0) == 0)
                pad = {2, std::atoi(value.c_str() + 5), value[value.rfind(':') + 1] == '-' ? -1 : 1};
        }
    }
}

// Must run before a table is changed: write_player writes every binding of the player, so setting
// one key in unloaded tables would put zeros over the rest of the file's section.
void ensure(const char* path) {
    if (!s_init) dui_genesis_binds_init(path);
}

const char* path_or_default(const char* path) { return path && path[0] ? path : "settings.ini"; }

std::string pad_value(const Pad& p) {
    if (p.kind == 1) return "button:" + std::to_string(p.index);
    if (p.kind == 2) return "axis:" + std::to_string(p.index) + ":" + (p.direction < 0 ? "-" : "+");
    return "none";
}

bool is_header(const std::string& line) {
    const size_t a = line.find_first_not_of(" \t");
    return a != std::string::npos && line[a] == '[';
}

void write_player(const char* path, int p) {
    std::vector<std::string> lines = read_lines(path);
    const std::string header = "[input.p" + std::to_string(p + 1) + "]";
    std::vector<std::pair<std::string, std::string>> entries;  // prefix, line
    for (int c = 0; c < kGenControls; ++c)
        entries.push_back({"key." + std::string(kGenKeyName[c]),
                           "key." + std::string(kGenKeyName[c]) + " = " + std::to_string(s_key[p][c])});
    for (int c = 0; c < kGenControls; ++c)
        entries.push_back({"pad." + std::string(kGenKeyName[c]),
                           "pad." + std::string(kGenKeyName[c]) + " = " + pad_value(s_pad[p][c])});
    // lines.size() stands for "no such section". The closing bracket is part of the comparison
    // below, so "[input.p1]" does not match "[input.p10]", while text after the bracket does no
    // harm.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i]) && lines[i].compare(lines[i].find('['), header.size(), header) == 0) {
            head = i;
            break;
        }
    if (head == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& e : entries) lines.push_back(e.second);
    } else {
        size_t end = head + 1;
        while (end < lines.size() && !is_header(lines[end])) ++end;
        for (const auto& [prefix, entry] : entries) {
            bool replaced = false;
            for (size_t i = head + 1; i < end && !replaced; ++i) {
                std::string& line = lines[i];
                // find_first_not_of gives npos on a blank line, and compare throws for a position
                // past the end; min turns that into line.size(), where the comparison just fails.
                const size_t a = std::min(line.size(), line.find_first_not_of(" \t"));
                if (line.compare(a, prefix.size(), prefix) != 0) continue;
                // Only blanks may stand between the name and '=', so "key.Apple = 4" is not taken
                // for "key.A".
                const size_t after = line.find_first_not_of(" \t", a + prefix.size());
                if (after == std::string::npos || line[after] != '=') continue;
                line = entry;
                replaced = true;
            }
            if (replaced) continue;
            // A new entry goes after the section's last non-blank line, which keeps the gap before
            // the next header. The insertion shifts that header down by one, so end must grow with
            // it.
            size_t at = end;
            while (at > head + 1 && trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
            ++end;
        }
    }
    std::string out, error;
    for (const std::string& line : lines) out += line + "\n";
    // A failed write is only logged; the tables keep the new binding for this run.
    if (!platform::atomic_write_file(path, out, error)) std::fprintf(stderr, "[genesis_binds] %s\n", error.c_str());
}

bool in_range(int player, int control) {
    return player >= 0 && player < kGenPlayers && control >= 0 && control < kGenControls;
}

}  // namespace

void dui_genesis_binds_init(const char* path) {
    for (int p = 0; p < kGenPlayers; ++p) defaults_for(p);
    load_ini(path_or_default(path));
    s_init = true;
}

// A player or control out of range gives 0, the same code as an unbound key.
int dui_genesis_binds_get_key(const char* path, int player, int control) {
    if (!in_range(player, control)) return 0;
    ensure(path);
    return s_key[player][control];
}

void dui_genesis_binds_get_pad(const char* path, int player, int control, int* kind, int* index, int* direction) {
    Pad pad{0, 0, 0};
    if (in_range(player, control)) {
        ensure(path);
        pad = s_pad[player][control];
    }
    if (kind) *kind = pad.kind;
    if (index) *index = pad.index;
    if (direction) *direction = pad.direction;
}

void dui_genesis_binds_set_key(const char* path, int player, int control, int code) {
    if (!in_range(player, control)) return;
    ensure(path);
    s_key[player][control] = code;
    write_player(path_or_default(path), player);
}

void dui_genesis_binds_set_pad(const char* path, int player, int control, int type, int code, int direction) {
    if (!in_range(player, control)) return;
    ensure(path);
    // Direction is reduced to -1 or +1 for an axis, with 0 counting as +1, and dropped for
    // anything else. The getter can therefore return another direction than the one passed in.
    s_pad[player][control] = {type, code, type == 2 ? (direction < 0 ? -1 : 1) : 0};
    write_player(path_or_default(path), player);
}

void dui_genesis_binds_reset(const char* path, int player) {
    if (player < 0 || player >= kGenPlayers) return;
    ensure(path);
    defaults_for(player);
    write_player(path_or_default(path), player);
}

void genesis_pad_label(int kind, int index, int direction, char out[32]) {
    if (kind == 1) {
        // SDL returns null for a button it does not know, which is shown as unbound; an unknown
        // axis still gets a label, "axis" with its sign.
        const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
        std::snprintf(out, 32, "%s", n && n[0] ? n : "(unbound)");
    } else if (kind == 2) {
        const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
        std::snprintf(out, 32, "%s%s", n && n[0] ? n : "axis", direction < 0 ? "-" : "+");
    } else {
        std::snprintf(out, 32, "%s", "(unbound)");
    }
}
