/*
 * Keeps the launcher's hotkeys as text such as "F11,Alt+Return", both in the model and in the
 * [KeyMap] section of the config file. reload_hotkey_display fills the model from the defaults and
 * then lays the file over them. The slot functions split that text into at most four chords,
 * change one and join them again. Edits go through store_text, which updates file and model
 * together, while a reset writes defaults to the file and reloads. One hotkey number indexes the
 * key names, the defaults and the model's rows alike.
 */
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds/bind_file_lines.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "platform/input_file.h"

namespace {

// Must stay at 32 or below, because launcher_binds_reset_hotkeys selects hotkeys by the bits of a
// 32-bit mask.
constexpr int kHotkeys = 27;
constexpr const char* kHotkeyKey[kHotkeys] = {
    "Fullscreen",   "Reset",       "Pause",        "PauseDimmed", "Turbo",      "WindowBigger",  "WindowSmaller",
    "VolumeUp",     "VolumeDown",  "DisplayPerf",  "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",
    "Rewind",       "SaveStateMenu", "OpenLauncher", "TurboToggle", "QuickSave", "QuickLoad",   "Scanlines",
    "ReplayRecord", "AnalogMode",  "RuntimeMenu",  "SwapControllerPorts", "MouseCapture", "CaptureMark"};
// A null entry has no default chord: a load shows it as empty text and a reset writes it as
// "None".
constexpr const char* kHotkeyDef[kHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P",   "Tab",      nullptr, nullptr, "Keypad +", "Keypad -",
    "F",          "R",      nullptr,   nullptr, nullptr,  "F8",    "F7",    "Ctrl+L",   "F9",
    "F5",         "Shift+F5", "F6",    "F12", "F3",       "F1",    "Ctrl+F6", "Ctrl+F10", "Ctrl+M"};
// The assist slots' KeyMap keys and default scancodes (F8, F7, Tab, F9).
constexpr int kAssistHotkey[4] = {14, 15, 4, 17};
constexpr int32_t kAssistDefault[4] = {65, 64, 43, 66};

bool is_psx(const LauncherModel* m) { return launcher_binds_is_psx(m); }

const char* hotkey_default(const LauncherModel* m, int i) {
    if (is_psx(m) && i == 0) return "F11,Alt+Return,Ctrl+F";
    if (is_psx(m) && i == 16) return "Ctrl+L,F10";
    return kHotkeyDef[i];
}

// The clamp keeps assist indexes inside the four-entry tables above; other profiles get no slots,
// so their assist keys are left alone.
int assist_slots(const LauncherModel* m) { return is_psx(m) ? std::clamp(m->assist_count, 0, 4) : 0; }

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values, which bytes of UTF-8
    // text can be.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string strip(const std::string& s, const char* set = " \t") {
    const size_t a = s.find_first_not_of(set);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(set) - a + 1);
}

bool dropped_token(const std::string& t) {
    const std::string l = lower(t);
    return l.empty() || l == "none" || l == "(unbound)";
}

// Blank and unbound entries are dropped and the rest move up, so "F11, none,Ctrl+F" gives "F11"
// and "Ctrl+F". Parsing stops at four chords.
std::vector<std::string> split_chords(const char* text) {
    std::vector<std::string> out;
    const std::string s = text ? text : "";
    size_t at = 0;
    while (at <= s.size() && out.size() < 4) {
        size_t end = s.find(',', at);
        if (end == std::string::npos) end = s.size();
        const std::string t = strip(s.substr(at, end - at));
        // 63 characters plus the terminator fill the 64-byte rows of launcher_binds_hotkey_slots.
        if (!dropped_token(t)) out.push_back(t.substr(0, 63));
        at = end + 1;
    }
    return out;
}

// An empty result means unbound, either for keycode 0 or for a key SDL has no name for. Modifiers
// come out in a fixed order, and either the left or the right key of a pair sets its prefix.
std::string format_chord(int keycode, int mods) {
    if (keycode == 0) return {};
    const char* name = SDL_GetKeyName(SDL_Keycode(keycode));
    if (!name || !name[0]) return {};
    std::string out;
    if (mods & KMOD_CTRL) out += "Ctrl+";
    if (mods & KMOD_ALT) out += "Alt+";
    if (mods & KMOD_SHIFT) out += "Shift+";
    return (out + name).substr(0, 63);
}

// The chord's keycode (0 when the key is unknown) and modifier set.
SDL_Keycode parse_chord(const char* text, int& mods) {
    std::string s = std::string(text ? text : "").substr(0, 63);
    size_t at = s.find_first_not_of(" \t");
    s = at == std::string::npos ? std::string() : s.substr(at);
    mods = 0;
    // Repeats until a pass strips nothing, so prefixes may come in any order: "Shift+Ctrl+F5"
    // loses "Shift+" in the first pass and "Ctrl+" in the second.
    for (bool more = true; more;) {
        more = false;
        for (const auto& [prefix, bit] : {std::pair{"ctrl+", KMOD_CTRL}, std::pair{"alt+", KMOD_ALT}, std::pair{"shift+", KMOD_SHIFT}}) {
            if (lower(s.substr(0, std::strlen(prefix))) == prefix) {
                s = s.substr(std::strlen(prefix));
                mods |= bit;
                more = true;
            }
        }
    }
    s = strip(s);
    return s.empty() ? SDLK_UNKNOWN : SDL_GetKeyFromName(s.c_str());
}

// An empty chord list is spelled "None" in the file but "(unbound)" in the model; dropped_token
// accepts both when the text is read back.
void store_text(LauncherModel* m, int hotkey, const std::string& joined) {
    launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[hotkey], joined.empty() ? "None" : joined.c_str());
    const std::string shown = (joined.empty() ? std::string("(unbound)") : joined).substr(0, 259);
    // Copies up to 259 characters and the terminator, so each hotkey_text row needs at least 260
    // bytes.
    std::memcpy(m->hotkey_text[hotkey], shown.c_str(), shown.size() + 1);
}

}  // namespace

void reload_hotkey_display(LauncherModel* m) {
    if (!m) return;
    for (int i = 0; i < kHotkeys; ++i) {
        const char* def = hotkey_default(m, i);
        std::snprintf(m->hotkey_text[i], sizeof m->hotkey_text[i], "%s", def ? def : "");
    }
    for (int j = 0; j < assist_slots(m); ++j) m->settings.assist_key[j] = m->assist_key_defaults[j] = kAssistDefault[j];
    std::string text, error;
    // An unreadable file leaves the defaults set above in place.
    if (!platform::read_input_file(launcher_binds_config_path(), size_t(8) << 20, text, error)) return;
    bool keymap = false;
    BindFileLines lines(text);
    for (std::string raw; lines.next(raw);) {
        const std::string line = strip(raw, " \t\r");
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // The section name ignores case, and a header without its closing bracket is taken to
            // the end of the line.
            keymap = lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)) == "keymap";
            continue;
        }
        const size_t eq = line.find('=');
        if (!keymap || eq == std::string::npos) continue;
        const std::string key = lower(strip(line.substr(0, eq)));
        std::string value = line.substr(eq + 1);
        // Cuts a trailing remark, so "F5 # quick" becomes "F5". For a key given twice, the later
        // line wins.
        value = strip(value.substr(0, value.find('#')));
        for (int i = 0; i < kHotkeys; ++i) {
            if (key != lower(kHotkeyKey[i])) continue;
            const std::string shown = (dropped_token(value) ? std::string("(unbound)") : value).substr(0, 259);
            std::memcpy(m->hotkey_text[i], shown.c_str(), shown.size() + 1);
        }
        // An assist slot holds one plain scancode: "Tab" gives 43, while a chord or a list such as
        // "Ctrl+L,F10" gives 0.
        for (int j = 0; j < assist_slots(m); ++j)
            if (key == lower(kHotkeyKey[kAssistHotkey[j]]))
                m->settings.assist_key[j] = value.find_first_of("+,") == std::string::npos
                                                ? int32_t(SDL_GetScancodeFromName(value.c_str()))
                                                : 0;
    }
}

int launcher_binds_hotkey_slots(const LauncherModel* m, int hotkey, char out[4][64]) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return 0;
    const std::vector<std::string> chords = split_chords(m->hotkey_text[hotkey]);
    for (size_t i = 0; i < chords.size(); ++i) std::snprintf(out[i], 64, "%s", chords[i].c_str());
    return int(chords.size());
}

// Slot equal to the chord count appends, and a higher one is refused so that no gap arises. An
// empty chord removes its slot: clearing slot 1 of "F11,Alt+Return,Ctrl+F" leaves "F11,Ctrl+F".
void launcher_binds_set_hotkey_slot(LauncherModel* m, int hotkey, int slot, int keycode, int modifiers) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return;
    std::vector<std::string> chords = split_chords(m->hotkey_text[hotkey]);
    if (slot < 0 || slot >= 4 || slot > int(chords.size())) return;
    const std::string chord = format_chord(keycode, modifiers);
    if (slot == int(chords.size())) chords.push_back(chord);
    else chords[size_t(slot)] = chord;
    std::string joined;
    for (const std::string& c : chords)
        if (!c.empty()) joined += (joined.empty() ? "" : ",") + c;
    // Four chords of 63 characters and three commas make 255, so this limit does not cut a chord.
    store_text(m, hotkey, joined.substr(0, 259));
}

// Replaces the whole list with one chord; keycode 0 unbinds the hotkey.
void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int keycode, int modifiers) {
    if (!m || hotkey < 0 || hotkey >= kHotkeys) return;
    store_text(m, hotkey, format_chord(keycode, modifiers));
}

// Compares single chords, not comma lists, by key and modifiers rather than spelling. Two unknown
// keys do not count as equal.
int launcher_binds_hotkeys_equal(const char* a, const char* b) {
    int ma = 0, mb = 0;
    const SDL_Keycode ka = parse_chord(a, ma), kb = parse_chord(b, mb);
    return ka != SDLK_UNKNOWN && ka == kb && ma == mb;
}

// Bit i selects hotkey i, so mask 0x11 resets hotkeys 0 and 4. The closing reload rebuilds all
// rows from the file, not just the selected ones.
void launcher_binds_reset_hotkeys(LauncherModel* m, uint32_t mask) {
    if (!m) return;
    for (int i = 0; i < kHotkeys; ++i)
        if (mask & (1u << i)) {
            const char* def = hotkey_default(m, i);
            launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[i], def ? def : "None");
        }
    reload_hotkey_display(m);
}
