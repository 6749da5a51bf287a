/*
 * Maps keyboard keys and mouse buttons to pad buttons, stick directions and GunCon inputs, and
 * turns a keyboard snapshot into pad state. psx_keybinds_init fixes the file path and lays the
 * file's contents over the built-in defaults; psx_keybinds_save renders the tables back to that
 * path. The pad word, stick, d-pad and GunCon queries all go through code_held, which reads the
 * control and applies the player's suppression marks. While a session table is active for a
 * player, it replaces both saved bindings in those pad queries without altering them. The setters
 * change memory alone, so a change lasts beyond the run only after a save.
 */
#include "host/input/keybinds.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// mask is the button's bit in the pad word, 0 for stick directions; key is the default SDL
// scancode, 0 for none.
struct Row {
    const char* name;
    const char* label;
    uint32_t mask;
    int32_t key;
};

// Other code relies on this order by index: rows 0 to 3 are the d-pad, 0 to 15 feed the pad word
// and 16 to 23 are the stick directions used by psx_keybinds_sticks. The names are also the keys
// in keybinds.ini, so renaming one makes the loader ignore bindings saved under the old name.
const Row kRows[kKeybindRows] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

// One past the highest code, 517, so that a control code can index s_suppressed directly.
constexpr int kCodes = 518;
// Far above any binds file a player writes, far below what could stall a start.
constexpr size_t kKeybindsIniLimit = 1 << 20;

struct GunconSlot {
    const char* name;
    int32_t primary;
    int32_t alternate;
};
// Listed in slot order. The trigger defaults to the left mouse button (513), and slot a to the
// right button (515) or the A key (scancode 4).
const GunconSlot kGunconDefaults[kGunconSlots] = {
    {"trigger", 513, 0}, {"a", 515, 4}, {"b", 514, 7}, {"no_light", 516, 0}, {"offscreen_shot", 26, 0},
};

int32_t s_binds[kKeybindPlayers][kKeybindRows];
int32_t s_alt_binds[kKeybindPlayers][kKeybindRows];
// Stands in for both s_binds and s_alt_binds while the player's s_session_active flag is set.
// render does not read it, so session codes stay out of the file.
int32_t s_session_binds[kKeybindPlayers][kKeybindRows];
bool s_session_active[kKeybindPlayers];
// Marks controls that must read as up until they have physically been released.
uint8_t s_suppressed[kKeybindPlayers][kCodes];
int32_t s_guncon[kGunconSlots][2];
char s_ini_path[1024];

// Restores primaries and leaves the alternates alone; psx_keybinds_init depends on that when it
// repairs an empty map.
void set_default_row(int p) {
    for (int r = 0; r < kKeybindRows; ++r) s_binds[p][r] = kRows[r].key;
}

void reset_guncon() {
    for (int i = 0; i < kGunconSlots; ++i) {
        s_guncon[i][0] = kGunconDefaults[i].primary;
        s_guncon[i][1] = kGunconDefaults[i].alternate;
    }
}

// Fills the tables during static initialisation, so lookups made from main onward find the
// defaults even before psx_keybinds_init. The variable exists to run the lambda.
[[maybe_unused]] const bool s_tables_ready = [] {
    for (int p = 0; p < kKeybindPlayers; ++p) set_default_row(p);
    reset_guncon();
    return true;
}();

// Gives the spelling written to the file: 514 becomes "Mouse2", which keybinds_code_from_name
// turns back into 514. Codes without a name become "None".
std::string code_name(int32_t code) {
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    if (code <= 0 || code > 511) return "None";
    const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return n && n[0] ? n : "None";
}

// The physical state, with the suppression rule of the player applied.
bool code_held(const uint8_t* keys, int p, int32_t code) {
    bool held = false;
    // Code 513 tests bit 0 of SDL's button state, the left button, and 515 tests bit 2, the right
    // one.
    if (code >= 513 && code <= 517)
        held = (SDL_GetMouseState(nullptr, nullptr) & (1u << (code - 513))) != 0;
    else if (code >= 1 && code <= 511)
        held = keys && keys[code] != 0;
    else if (code == 512)
        s_suppressed[p][512] = 0;
    // A marked control reads as up for as long as it is held. The first read that finds it
    // released drops the mark, and the next press counts again.
    if (code >= 1 && code < kCodes && s_suppressed[p][code]) {
        if (!held) s_suppressed[p][code] = 0;
        return false;
    }
    return held;
}

bool row_held(const uint8_t* keys, int p, int row) {
    if (s_session_active[p]) return code_held(keys, p, s_session_binds[p][row]);
    // Both codes are read before they are combined, because code_held also clears suppression
    // marks; a short circuit would skip that for the alternate.
    const bool a = code_held(keys, p, s_binds[p][row]);
    const bool b = code_held(keys, p, s_alt_binds[p][row]);
    return a || b;
}

// Builds the whole file from the tables. Nothing is taken from an existing file, so a player's own
// comments in it do not survive a save.
std::string render() {
    std::string t =
        "# Kestrivel Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    char line[256];
    for (int p = 0; p < kKeybindPlayers; ++p) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        for (int r = 0; r < kKeybindRows; ++r) {
            // The second value is written only when one is bound, giving for instance "cross     =
            // X, Mouse1".
            if (s_alt_binds[p][r])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[r].name, code_name(s_binds[p][r]).c_str(),
                              code_name(s_alt_binds[p][r]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[r].name, code_name(s_binds[p][r]).c_str());
            t += line;
        }
        t += "\n";
    }
    t += "[guncon]\n"
         "# GunCon light gun (a player whose device is \"guncon\"). The pointer\n"
         "# aims. a / b are the gun's side buttons (A left side, B right side).\n"
         "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).\n"
         "# offscreen_shot: held, no light AND trigger.\n";
    for (int i = 0; i < kGunconSlots; ++i) {
        if (s_guncon[i][1])
            std::snprintf(line, sizeof line, "%-14s = %s, %s\n", kGunconDefaults[i].name,
                          code_name(s_guncon[i][0]).c_str(), code_name(s_guncon[i][1]).c_str());
        else
            std::snprintf(line, sizeof line, "%-14s = %s\n", kGunconDefaults[i].name,
                          code_name(s_guncon[i][0]).c_str());
        t += line;
    }
    t += "\n";
    return t;
}

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }

}  // namespace

// The result points into a static string that the next call overwrites, so copy it before calling
// again. With no such directory on disk, "/games/disc.cue" gives "/games/keybinds.ini"; an
// existing directory "/games" gives the same path.
const char* derive_ini_path(const char* anchor) {
    static std::string path;
    if (!anchor || !anchor[0]) {
        path = "keybinds.ini";
        return path.c_str();
    }
    std::string a = anchor;
    std::string folder;
    struct stat st;
    // A trailing separator marks a folder without a look at the disk, so the folder need not exist
    // yet.
    if (a.back() == '/' || a.back() == '\\')
        folder = a;
    else if (stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        folder = a + "/";
    else {
        // The cut keeps the separator. A bare file name has none, which leaves a path relative to
        // the working directory.
        const auto cut = a.find_last_of("/\\");
        folder = cut == std::string::npos ? std::string() : a.substr(0, cut + 1);
    }
    path = folder + "keybinds.ini";
    return path.c_str();
}

// SDL's own names are tried first, then the aliases, then Mouse1 to Mouse5. "none" and a misspelt
// name both give 0, so a typing error in the file unbinds that input.
int32_t keybinds_code_from_name(const char* name) {
    if (!name) return 0;
    const std::string text = platform::text_trim(name).substr(0, 31);
    if (text.empty()) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(text.c_str());
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    const std::string n = platform::text_lower(text);
    static const struct {
        const char* name;
        int32_t code;
    } extra[] = {{"enter", 40},        {"return", 40},      {"tab", 43},      {"space", 44},         {"lshift", 225},
                 {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},   {"lalt", 226},         {"ralt", 230},
                 {"backslash", 49},    {"escape", 41},      {"esc", 41},      {"backspace", 42},     {"none", 0},
                 {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},     {"mouse middle", 514}, {"rmb", 515},
                 {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517}};
    for (const auto& e : extra)
        if (n == e.name) return e.code;
    // "Mouse3" arrives here as "mouse3" and gives 513 + 2 = 515.
    if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 513 + (n[5] - '1');
    return 0;
}

// Before psx_keybinds_init has set a path, the file goes to the working directory. A failed write
// is logged and leaves the tables in memory unchanged.
void psx_keybinds_save() {
    const char* path = s_ini_path[0] ? s_ini_path : "keybinds.ini";
    std::string error;
    if (!platform::atomic_write_file(path, render(), error)) {
        platform::log_error("keyboard binds not written: %s", error.c_str());
        return;
    }
    platform::log_raw_stdout("[Keybinds] Wrote %s\n", path);
}

void psx_keybinds_init(const char* anchor) {
    // The path is stored before anything can fail, since the save below and later ones write to
    // it.
    std::snprintf(s_ini_path, sizeof s_ini_path, "%s", derive_ini_path(anchor));
    // Only a regular file is read (a FIFO would block the start); only a missing one is written
    // with the defaults: a file that cannot be read is the player's and stays as it is.
    // Read whole and bounded: a file of one endless line stalls no start either.
    std::string text, error;
    if (!platform::read_input_file(s_ini_path, kKeybindsIniLimit, text, error)) {
        // The logged reason is cut from error by skipping the path and two more characters, so the
        // message has to begin with the path.
        if (platform::input_file_refusal(s_ini_path) == "does not exist")
            psx_keybinds_save();
        else
            platform::log_error("%s cannot be read (%s); the default key bindings apply", s_ini_path,
                                error.substr(std::strlen(s_ini_path) + 2).c_str());
        return;
    }
    std::istringstream in(text);
    // GunCon slots missing from the file return to their defaults. Pad rows are not reset here, so
    // a row the file leaves out keeps its current codes.
    reset_guncon();
    // -1 means no player section is open; entries before the first header or under an unknown one
    // are skipped.
    int player = -1;
    bool guncon = false;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = platform::text_trim(raw.substr(0, 255));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            // A header without its closing bracket is read to the end of the line.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            player = -1;
            guncon = name == "guncon";
            int n = 0;
            // "player2" selects index 1. A number outside 1 to 5 leaves player at -1, and its
            // entries are ignored.
            if (!guncon && std::sscanf(name.c_str(), "player%d", &n) == 1 && valid_player(n)) player = n - 1;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || (player < 0 && !guncon)) continue;
        const std::string key = platform::text_lower(platform::text_trim(line.substr(0, eq)));
        const std::string value = platform::text_trim(line.substr(eq + 1));
        const auto comma = value.find(',');
        // "X, Mouse1" yields 27 and 513. Without a comma the whole value is the primary and the
        // alternate becomes 0, which clears any earlier one.
        const int32_t primary = keybinds_code_from_name(platform::text_trim(value.substr(0, comma)).c_str());
        const int32_t alternate = comma == std::string::npos
                                      ? 0
                                      : keybinds_code_from_name(platform::text_trim(value.substr(comma + 1)).c_str());
        if (guncon) {
            for (int i = 0; i < kGunconSlots; ++i)
                if (key == kGunconDefaults[i].name) {
                    s_guncon[i][0] = primary;
                    s_guncon[i][1] = alternate;
                }
        } else {
            for (int r = 0; r < kKeybindRows; ++r)
                if (key == kRows[r].name) {
                    s_binds[player][r] = primary;
                    s_alt_binds[player][r] = alternate;
                }
        }
    }
    // A player whose primaries are all unbound gets the default primaries back, while alternates
    // read from the file stay.
    for (int p = 0; p < kKeybindPlayers; ++p)
        if (std::all_of(s_binds[p], s_binds[p] + kKeybindRows, [](int32_t c) { return c == 0; })) set_default_row(p);
    platform::log_raw_stdout("[Keybinds] Loaded %s\n", s_ini_path);
}

// Points at the live primary table, indexed from player 0; alternates and session codes are not in
// it.
const int32_t (*psx_keybinds_get())[kKeybindRows] { return s_binds; }

// The word is active low: it starts with all bits set and each held button clears its own. Cross
// and Start held together give 0xFFFFBFF7, with 0x4000 and 0x0008 cleared. Bad arguments read as
// nothing pressed.
uint32_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!valid_player(player) || !keys) return 0xFFFFFFFFu;
    uint32_t word = 0xFFFFFFFFu;
    for (int r = 0; r < 16; ++r)
        if (row_held(keys, player - 1, r)) word &= ~kRows[r].mask;
    return word;
}

// s holds left X, left Y, right X, right Y. Only held directions are written, so the caller's
// values survive on the other axes. With opposite directions held, the later entry wins: left and
// right together give 255.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t s[4]) {
    if (!valid_player(player) || !keys || !s) return;
    const int p = player - 1;
    static const struct {
        int row;
        int axis;
        uint8_t value;
    } dirs[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255}, {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
    for (const auto& d : dirs)
        if (row_held(keys, p, d.row)) s[d.axis] = d.value;
}

bool psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!valid_player(player) || !keys) return false;
    bool any = false;
    // row_held stands first so that each row is read even after a hit, which lets code_held notice
    // every release.
    for (int r = 0; r < 4; ++r) any = row_held(keys, player - 1, r) || any;
    return any;
}

// GunCon inputs use player 1's suppression marks, whichever player holds the gun.
bool psx_keybinds_guncon_held(const uint8_t* keys, int slot) {
    if (slot < 0 || slot >= kGunconSlots) return false;
    const bool a = code_held(keys, 0, s_guncon[slot][0]);
    const bool b = code_held(keys, 0, s_guncon[slot][1]);
    return a || b;
}

// out must have room for 512 bytes. Without it the caller gets keys back unfiltered; with null
// keys it gets a snapshot in which nothing is pressed.
const uint8_t* psx_keybinds_host_keys(const uint8_t* keys, uint8_t* out) {
    if (!out) return keys;
    if (!keys) {
        std::memset(out, 0, 512);
        return out;
    }
    std::memcpy(out, keys, 512);
    // Player 1's marks are applied here but not cleared; that is left to code_held and
    // psx_keybinds_release_control.
    for (int c = 1; c < 512; ++c)
        if (s_suppressed[0][c]) out[c] = 0;
    return out;
}

// The lower bound excludes 0, so suppressing an unbound control does nothing.
void psx_keybinds_suppress_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code <= 517) s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, int code) {
    if (valid_player(player) && code >= 1 && code <= 517) s_suppressed[player - 1][code] = 0;
}

bool psx_keybinds_control_suppressed(int player, int code) {
    return valid_player(player) && code >= 1 && code <= 517 && s_suppressed[player - 1][code];
}

// codes must hold kKeybindRows entries. They are copied, so the caller's array is free afterwards.
int psx_keybinds_set_session_player(int player, const int32_t* codes) {
    if (!valid_player(player) || !codes) return 0;
    std::memcpy(s_session_binds[player - 1], codes, sizeof s_session_binds[0]);
    s_session_active[player - 1] = true;
    return 1;
}

void psx_keybinds_clear_session_players() {
    for (bool& a : s_session_active) a = false;
}

int psx_keybinds_button_count() { return kKeybindRows; }

const char* psx_keybinds_button_name(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].name : "?"; }

const char* psx_keybinds_button_label(int row) { return row >= 0 && row < kKeybindRows ? kRows[row].label : "?"; }

int32_t psx_keybinds_get_button(int player, int row) {
    if (!valid_player(player) || row < 0 || row >= kKeybindRows) return 0;
    return s_binds[player - 1][row];
}

// An invalid player number reads player 1's alternate, matching where psx_keybinds_set_button_alt
// stores it.
int32_t psx_keybinds_get_button_alt(int player, int row) {
    if (row < 0 || row >= kKeybindRows) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][row];
}

// A code is moved rather than shared: it is removed from the player's other rows and from all
// alternates first. On the default map, giving cross code 82 unbinds both up and ls_up. Code 0
// skips this, as unbinding takes nothing from other rows.
void psx_keybinds_set_button(int player, int row, int32_t code) {
    if (!valid_player(player) || row < 0 || row >= kKeybindRows) return;
    const int p = player - 1;
    if (code != 0)
        for (int r = 0; r < kKeybindRows; ++r) {
            if (r != row && s_binds[p][r] == code) s_binds[p][r] = 0;
            if (s_alt_binds[p][r] == code) s_alt_binds[p][r] = 0;
        }
    s_binds[p][row] = code;
}

void psx_keybinds_set_button_alt(int player, int row, int32_t code) {
    if (row < 0 || row >= kKeybindRows) return;
    // An invalid player number writes to player 1 directly, without removing the code from other
    // rows.
    if (!valid_player(player)) {
        s_alt_binds[0][row] = code;
        return;
    }
    const int p = player - 1;
    if (code != 0)
        for (int r = 0; r < kKeybindRows; ++r) {
            // The row's own primary is cleared too if it has this code, so one control does not
            // fill both places.
            if (s_binds[p][r] == code) s_binds[p][r] = 0;
            if (r != row && s_alt_binds[p][r] == code) s_alt_binds[p][r] = 0;
        }
    s_alt_binds[p][row] = code;
}

// Session codes and suppression marks are left as they are.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    set_default_row(player - 1);
    for (int r = 0; r < kKeybindRows; ++r) s_alt_binds[player - 1][r] = 0;
}

int32_t psx_keybinds_guncon_get(int slot, bool alternate) {
    if (slot < 0 || slot >= kGunconSlots) return 0;
    return s_guncon[slot][alternate ? 1 : 0];
}

const char* psx_keybinds_guncon_name(int slot) {
    return slot >= 0 && slot < kGunconSlots ? kGunconDefaults[slot].name : "?";
}
