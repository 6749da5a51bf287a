/*
 * Holds the NES keyboard, camera and Zapper settings in static variables backed by an INI file.
 * dui_nes_binds_init sets defaults and then either reads the existing file over them or writes a
 * commented template where there is none. Most accessors trigger that load on first use through
 * ensure. Setters change memory first and then write just the affected keys, so the rest of the
 * player's file is not regenerated. Keys are scancodes in memory and SDL key names in the file,
 * converted by key_text and nes_kb_name_to_scancode.
 */
#include "launcher/binds/nes_binds_store.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "launcher/launcher_binds.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kFileLimit = size_t(8) << 20;
// This order is the control index used by callers and the default tables. The names must be lower
// case, because load_ini lowers a key before comparing it.
constexpr const char* kNesKbKeyName[kNesControls] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr int kNesDefaultsP1[kNesControls] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int kNesDefaultsP2[kNesControls] = {26, 22, 4, 7, 14, 15, 49, 229};
constexpr const char* kNesCameraKeyName[kNesCameraControls] = {
    "look_up", "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in", "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};
// All of these are on the numeric keypad, in the order of the names above: look_up is 96, keypad
// 8, and look_down is 90, keypad 2.
constexpr int kNesCameraDefaults[kNesCameraControls] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_nes_binds[kNesPlayers][kNesControls];
int s_nes_camera_binds[kNesCameraControls];
// Records which camera keys the file contained, so that init can add the absent ones without
// touching the rest.
bool s_nes_camera_seen[kNesCameraControls];
bool s_nes_zapper_mouse = true, s_nes_zapper_crosshair = true;
bool s_nes_binds_init = false;

const char* path_or_default(const char* path) { return path && path[0] ? path : "keybinds.ini"; }

// Reverse of nes_kb_name_to_scancode. Code 0, an out-of-range code or a key without a name becomes
// "None", which reads back as 0, so an unbound control stays unbound.
std::string key_text(int code) {
    const char* n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return n && n[0] ? n : "None";
}

// Players after the second have no default keys and start at 0, unbound.
void player_defaults(int p) {
    for (int c = 0; c < kNesControls; ++c)
        s_nes_binds[p][c] = p == 0 ? kNesDefaultsP1[c] : p == 1 ? kNesDefaultsP2[c] : 0;
}

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

void load_ini(const std::string& text) {
    enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
    int player = 0;
    BindFileLines lines(text, 255);
    for (std::string line; lines.next(line);) {
        // On a blank line the search returns npos, and npos + 1 wraps to 0, so the whole line is
        // erased and then skipped.
        line.erase(line.find_last_not_of(" \t\r\n") + 1);
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Cleared before the names are tried, so an unknown section ends the previous one.
            // Otherwise "a = a,b" under [gamepad1] would overwrite a key of the last player
            // section.
            section = kNone;
            for (int p = 0; p < kNesPlayers; ++p)
                if (name == "player" + std::to_string(p + 1)) section = kPlayer, player = p;
            if (name == "zapper") section = kZapper;
            if (name == "camera") section = kCamera;
            continue;
        }
        const size_t eq = line.find('=');
        if (section == kNone || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        key = lower(key);
        value.erase(0, value.find_first_not_of(" \t"));
        if (section == kPlayer) {
            // A name that cannot be resolved stores 0, so a misspelled key unbinds the control
            // rather than keeping its default.
            for (int c = 0; c < kNesControls; ++c)
                if (key == kNesKbKeyName[c]) s_nes_binds[player][c] = nes_kb_name_to_scancode(value.c_str());
        } else if (section == kCamera) {
            for (int c = 0; c < kNesCameraControls; ++c)
                if (key == kNesCameraKeyName[c]) {
                    s_nes_camera_binds[c] = nes_kb_name_to_scancode(value.c_str());
                    // Set whatever the value was: a camera key the player turned to "None" counts
                    // as present and is not given its default again.
                    s_nes_camera_seen[c] = true;
                }
        } else {
            // "true", "1" and "yes" in any case switch the setting on; any other text switches it
            // off.
            const std::string v = lower(value.substr(0, 15));
            const bool on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") s_nes_zapper_mouse = on;
            if (key == "crosshair") s_nes_zapper_crosshair = on;
        }
    }
}

// Built from the values in memory, which are the defaults when init calls it. The remarks and
// gamepad sections are fixed text.
std::string template_text() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    // Control indexes in the order the file lists them: a, b, select, start, then the four
    // directions. Only the layout depends on this, since loading goes by name.
    static const int kOrder[kNesControls] = {4, 5, 7, 6, 0, 1, 2, 3};
    for (int p = 0; p < 2; ++p) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        for (int c : kOrder) t += std::string(kNesKbKeyName[c]) + " = " + key_text(s_nes_binds[p][c]) + "\n";
        t += "\n";
    }
    t += "[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    t += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    t += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    t += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int c = 0; c < kNesCameraControls; ++c)
        t += std::string(kNesCameraKeyName[c]) + " = " + key_text(s_nes_camera_binds[c]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    // load_ini has no case for these sections and passes over them, so values changed there do not
    // reach the variables in this store.
    for (int g = 1; g <= 2; ++g)
        t += "[gamepad" + std::to_string(g) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    return t;
}

void ensure(const char* path) {
    if (!s_nes_binds_init) dui_nes_binds_init(path);
}

}  // namespace

// Returns 0 for null, empty or unknown names, the same value that means unbound. SDL's own names
// are tried first, and the aliases then cover short forms SDL does not know: "LShift" gives 225
// and "enter" gives 40.
int nes_kb_name_to_scancode(const char* name) {
    if (!name || !name[0]) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    static const std::pair<const char*, int> kAliases[] = {
        {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},     {"backspace", 42}};
    const std::string l = lower(std::string(name).substr(0, 31));
    for (const auto& [alias, code] : kAliases)
        if (l == alias) return code;
    return 0;
}

// Starts from the defaults each time it is called, so a repeated call drops values that exist only
// in memory and reads the file afresh.
void dui_nes_binds_init(const char* path) {
    const char* file = path_or_default(path);
    for (int p = 0; p < kNesPlayers; ++p) player_defaults(p);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
    // Set before any file access, so a failed read or write leaves the defaults in force and
    // ensure does not start over on each call.
    s_nes_binds_init = true;
    std::error_code ec;
    std::string text, error;
    if (std::filesystem::exists(file, ec)) {
        if (!platform::read_input_file(file, kFileLimit, text, error)) return;  // the player's file stays
        load_ini(text);
        // Completes a file that lacks some camera keys: with only look_up present, the other
        // eleven are added with their defaults. It must follow load_ini, which fills the seen
        // flags.
        for (int c = 0; c < kNesCameraControls; ++c)
            if (!s_nes_camera_seen[c])
                launcher_ini_kv_write(file, "camera", kNesCameraKeyName[c], key_text(s_nes_camera_binds[c]).c_str());
        return;
    }
    // Reached only when no file was found. If the write fails, the defaults still work for this
    // run.
    if (!platform::atomic_write_file(file, template_text(), error))
        std::fprintf(stderr, "[nes_binds] %s\n", error.c_str());
}

// 0 stands for an unbound control and for arguments out of range, so a caller cannot tell the two
// apart.
int dui_nes_binds_get(const char* path, int player, int control) {
    if (player < 0 || player >= kNesPlayers || control < 0 || control >= kNesControls) return 0;
    ensure(path);
    return s_nes_binds[player][control];
}

void dui_nes_binds_set(const char* path, int player, int control, int code) {
    if (player < 0 || player >= kNesPlayers || control < 0 || control >= kNesControls) return;
    // Load first: a load after the assignment would start from the defaults and overwrite the new
    // code.
    ensure(path);
    s_nes_binds[player][control] = code;
    // Sections count from 1, so player 0 is written to [player1].
    launcher_ini_kv_write(path_or_default(path), ("player" + std::to_string(player + 1)).c_str(),
                          kNesKbKeyName[control], key_text(code).c_str());
}

void dui_nes_binds_reset(const char* path, int player) {
    if (player < 0 || player >= kNesPlayers) return;
    ensure(path);
    player_defaults(player);
    // Writes each control singly, leaving the other sections alone. For a player without defaults,
    // each of them becomes "None".
    for (int c = 0; c < kNesControls; ++c)
        launcher_ini_kv_write(path_or_default(path), ("player" + std::to_string(player + 1)).c_str(), kNesKbKeyName[c],
                              key_text(s_nes_binds[player][c]).c_str());
}

void dui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure(path);
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

// Both flags are replaced at once, so the old values are not needed and no load comes first. If
// the first load happens later, it takes these two keys from the file.
void dui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int dui_nes_camera_bind_get(const char* path, int index) {
    if (index < 0 || index >= kNesCameraControls) return 0;
    ensure(path);
    return s_nes_camera_binds[index];
}

void dui_nes_camera_bind_set(const char* path, int index, int code) {
    if (index < 0 || index >= kNesCameraControls) return;
    ensure(path);
    // Stored in memory even if the file write below fails, so the getter returns the new code at
    // once.
    s_nes_camera_binds[index] = code;
    launcher_ini_kv_write(path_or_default(path), "camera", kNesCameraKeyName[index], key_text(code).c_str());
}

void dui_nes_camera_bind_reset(const char* path) {
    // Marks the store as loaded before the defaults are copied in, so a later getter does not
    // reload over them, and other settings in memory come from the file.
    ensure(path);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
    for (int c = 0; c < kNesCameraControls; ++c)
        launcher_ini_kv_write(path_or_default(path), "camera", kNesCameraKeyName[c],
                              key_text(s_nes_camera_binds[c]).c_str());
}
