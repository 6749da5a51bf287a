/*
 * Holds a scancode table of players by buttons and keeps it in step with a keybinds.ini beside the
 * settings file. Initialisation either reads that file or creates it from the current table. The
 * setters and the reset change memory only, until a save rewrites the whole file. Each frame's key
 * state can then be turned into a controller word for one player. Button order is the common index
 * for the names, the defaults and the table columns.
 */
#include "launcher/binds/generic_keybinds_store.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

// Buttons with position -1 are still loaded, saved and editable, but add nothing to the word.
struct Button {
    const char* name;
    int position;  // bit in the SNES controller word, -1 not reported
};
constexpr Button s_buttons[kGenericKbButtons] = {
    {"a", 3},      {"b", 11},     {"x", 2},     {"y", 10},    {"l", 1},     {"r", 0},   {"start", 8}, {"select", 9},
    {"up", 7},     {"down", 6},   {"left", 5},  {"right", 4}, {"l2", -1},   {"r2", -1}, {"l3", -1},   {"r3", -1}};
constexpr int32_t kPadDefaults[kGenericKbButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// The first two rows start with the pad defaults; the remaining ones are zero, meaning unbound.
struct Tables {
    int32_t rows[kGenericKbPlayers][kGenericKbButtons]{};
    Tables() {
        for (int p = 0; p < 2; ++p) std::copy(kPadDefaults, kPadDefaults + kGenericKbButtons, rows[p]);
    }
};
const Tables s_default_binds;
Tables s_binds;
// One bit for each section beyond the second that the file named: bit 0 for player3, up to bit 5
// for player8.
int32_t s_extra_named = 0;
std::string s_ini_path;

constexpr const char* kHeader =
    "# Controller Keybinds\n# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n\n";

// Players count from 1. Numbers outside 2 to kGenericKbPlayers, including 0 and negative ones,
// fall back to the first row.
int row_of(int player) { return player >= 2 && player <= kGenericKbPlayers ? player - 1 : 0; }

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// SDL's own key names are tried first, then the other store's names. The names listed in between
// are turned away before that fallback, so they end up unbound.
int32_t code_from_name(const std::string& value) {
    if (value.empty()) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(value.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    const std::string l = lower(value);
    if (l == "lalt" || l == "ralt" || l.rfind("mouse", 0) == 0 || l == "lmb" || l == "mmb" || l == "rmb") return 0;
    return psx_kb_name_to_scancode(value.c_str());
}

// Codes outside SDL's range and keys without a name are written as "None".
std::string key_name(int32_t code) {
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char* n = SDL_GetScancodeName(SDL_Scancode(code));
    return n && n[0] ? n : "None";
}

void read_file(const std::string& text) {
    // No section yet. Entries are ignored while row is -1, which covers lines before the first
    // header and those under an unknown one.
    int row = -1;
    BindFileLines lines(text, 255);
    for (std::string raw; lines.next(raw);) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[player3]" the bracket is at 8, so 7 characters are taken: "player3". If the
            // bracket is missing, the rest of the line is the name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            row = -1;
            if (name == "player1") row = 0;
            else if (name == "player2") row = 1;
            else if (name.size() == 7 && name.rfind("player", 0) == 0 && name[6] >= '3' && name[6] <= '8') {
                // '3' - '1' is 2, the third row, and row - 2 then gives bit 0.
                row = name[6] - '1';
                s_extra_named |= 1 << (row - 2);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || row < 0) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        // A button named twice in a section ends with its last value, and buttons the file doesn't
        // name keep what the table already held.
        for (int b = 0; b < kGenericKbButtons; ++b)
            if (key == s_buttons[b].name) s_binds.rows[row][b] = code_from_name(trim(line.substr(eq + 1)));
    }
}

// Writes the table as it stands now, which equals the defaults only if nothing has changed it.
void write_defaults() {
    std::string out = kHeader;
    for (int r = 0; r < kGenericKbPlayers; ++r) {
        const bool bound = std::any_of(s_binds.rows[r], s_binds.rows[r] + kGenericKbButtons, [](int32_t c) { return c != 0; });
        // The first two players are always written. Others need a section in the loaded file or at
        // least one bound key, so an all-unbound [player3] survives a save, while unused players
        // add no clutter.
        if (r >= 2 && !(s_extra_named & (1 << (r - 2))) && !bound) continue;
        out += "[player" + std::to_string(r + 1) + "]\n";
        char buf[96];
        for (int b = 0; b < kGenericKbButtons; ++b) {
            std::snprintf(buf, sizeof buf, "%-7s = %s\n", s_buttons[b].name, key_name(s_binds.rows[r][b]).c_str());
            out += buf;
        }
        out += "\n";
    }
    std::string error;
    if (!platform::atomic_write_file(s_ini_path, out, error)) {
        std::fprintf(stderr, "[Keybinds] %s\n", error.c_str());
        return;
    }
    std::printf("[Keybinds] Wrote %s\n", s_ini_path.c_str());
}

}  // namespace

void dravikui_keybinds_init(const char* settings_path) {
    const std::string base = settings_path ? settings_path : "";
    const size_t sep = base.find_last_of("/\\");
    // "cfg/settings.ini" leads to "cfg/keybinds.ini". A path without a separator, or one longer
    // than 510 characters, means the current directory.
    s_ini_path = base.size() <= 510 && sep != std::string::npos ? base.substr(0, sep + 1) + "keybinds.ini" : "keybinds.ini";
    s_extra_named = 0;
    std::error_code ec;
    if (!std::filesystem::exists(s_ini_path, ec)) {
        write_defaults();
        return;
    }
    std::string text, error;
    if (!platform::read_input_file(s_ini_path, size_t(1) << 20, text, error)) {
        std::fprintf(stderr, "[Keybinds] %s\n", error.c_str());
        return;
    }
    read_file(text);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

// Points at the live table, so later changes show through it without another call.
const int32_t (*dravikui_keybinds_get())[kGenericKbButtons] { return s_binds.rows; }

int dravikui_keybinds_button_count() { return kGenericKbButtons; }

const char* dravikui_keybinds_button_name(int button) {
    return button >= 0 && button < kGenericKbButtons ? s_buttons[button].name : "?";
}

int32_t dravikui_keybinds_get_button(int player, int button) {
    return button >= 0 && button < kGenericKbButtons ? s_binds.rows[row_of(player)][button] : 0;
}

// The code is stored unchecked; key_name and dravikui_keybinds_read_player apply the range test
// when they use it.
void dravikui_keybinds_set_button(int player, int button, int32_t code) {
    if (button >= 0 && button < kGenericKbButtons) s_binds.rows[row_of(player)][button] = code;
}

void dravikui_keybinds_reset_player(int player) {
    const int r = row_of(player);
    std::copy(s_default_binds.rows[r], s_default_binds.rows[r] + kGenericKbButtons, s_binds.rows[r]);
}

void dravikui_keybinds_save() {
    // Covers a save made before initialisation has chosen a path.
    if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
    write_defaults();
}

// keys is indexed by scancode and must hold SDL_NUM_SCANCODES entries. Holding the keys for a (bit
// 3) and start (bit 8) gives 0x0108, and one key bound to several buttons sets all their bits.
uint16_t dravikui_keybinds_read_player(const uint8_t* keys, int player) {
    if (!keys) return 0;
    uint16_t word = 0;
    const int r = row_of(player);
    for (int b = 0; b < kGenericKbButtons; ++b) {
        const int32_t code = s_binds.rows[r][b];
        if (s_buttons[b].position >= 0 && code > 0 && code < SDL_NUM_SCANCODES && keys[code])
            word = uint16_t(word | (1u << s_buttons[b].position));
    }
    return word;
}
