/*
 * Turns key names from the config file into chords and answers whether a key event or the held
 * keyboard state triggers an action. Loading clears the table, parses the file's lines into it and
 * then fills the actions the file did not name from the built-in defaults. The event, held-key and
 * label queries read that one static table, so a load has to come before them for any chord to
 * match. It has no locking, so loads and queries must not overlap.
 */
#include "host/input/hotkey_map.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Names and values are trimmed of spaces, tabs, CR and LF only.
std::string trim_fields(const std::string& s) { return platform::text_trim(s, " \t\r\n"); }

// Valid chords past the fourth in a value are dropped.
constexpr int kMaxChords = 4;
constexpr int kShift = KMOD_SHIFT;  // 0x0003
constexpr int kCtrl = KMOD_CTRL;    // 0x00C0
constexpr int kAlt = KMOD_ALT;      // 0x0300

// The key code matches events and the scancode indexes the held-key array, so a chord needs both
// to work in both queries. The modifiers are SDL KMOD bits.
struct Chord {
    int32_t key;
    int32_t scancode;
    int32_t modifiers;
};

// unbound separates an action the file left without a usable chord from one it never named; both
// have a count of 0, but only the latter receives defaults.
struct Action {
    Chord chords[kMaxChords];
    int count;
    int unbound;
};

Action s_actions[HOTKEY_ACTION_COUNT];

// Indexed by HostAction, as is kDefaults, so a new action needs its entry at the same position in
// the enum and both tables.
const char* const kNames[HOTKEY_ACTION_COUNT] = {
    "Fullscreen",   "Turbo",         "VolumeUp",     "VolumeDown",  "DisplayPerf",
    "Rewind",       "SaveStateMenu", "Scanlines",    "TurboToggle", "CaptureMark",
    "OpenLauncher", "MouseCapture",  "ReplayRecord", "RuntimeMenu", "SwapControllerPorts",
    "AnalogMode",   "QuickSave",     "QuickLoad",
};

struct DefaultChords {
    int count;
    Chord chords[3];
};

// Scancodes are fixed here so that a default chord can also be tested as held.
const DefaultChords kDefaults[HOTKEY_ACTION_COUNT] = {
    {3, {{SDLK_F11, SDL_SCANCODE_F11, 0}, {SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt}, {SDLK_f, SDL_SCANCODE_F, kCtrl}}},
    {1, {{SDLK_TAB, SDL_SCANCODE_TAB, 0}}},
    {1, {{SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0}}},
    {1, {{SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0}}},
    {1, {{SDLK_f, SDL_SCANCODE_F, 0}}},
    {1, {{SDLK_F8, SDL_SCANCODE_F8, 0}}},
    {1, {{SDLK_F7, SDL_SCANCODE_F7, 0}}},
    {1, {{SDLK_F6, SDL_SCANCODE_F6, 0}}},
    {1, {{SDLK_F9, SDL_SCANCODE_F9, 0}}},
    {1, {{SDLK_m, SDL_SCANCODE_M, kCtrl}}},
    {2, {{SDLK_l, SDL_SCANCODE_L, kCtrl}, {SDLK_F10, SDL_SCANCODE_F10, 0}}},
    {1, {{SDLK_F10, SDL_SCANCODE_F10, kCtrl}}},
    {1, {{SDLK_F12, SDL_SCANCODE_F12, 0}}},
    {1, {{SDLK_F1, SDL_SCANCODE_F1, 0}}},
    {1, {{SDLK_F6, SDL_SCANCODE_F6, kCtrl}}},
    {1, {{SDLK_F3, SDL_SCANCODE_F3, 0}}},
    {1, {{SDLK_F5, SDL_SCANCODE_F5, 0}}},
    {1, {{SDLK_F5, SDL_SCANCODE_F5, kShift}}},
};

// Left and right modifier keys count as one; GUI, Num Lock and Caps Lock are ignored.
int modifier_classes(int m) { return ((m & kShift) ? 1 : 0) | ((m & kCtrl) ? 2 : 0) | ((m & kAlt) ? 4 : 0); }

// Compares classes, not raw bits: left Ctrl alone (0x0040) equals a stored KMOD_CTRL (0x00C0), but
// Ctrl+Shift does not equal Ctrl.
bool modifiers_match(int a, int b) { return modifier_classes(a) == modifier_classes(b); }

// Matches without regard to case and removes the prefix from s only on success.
bool take_prefix(std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n || !platform::text_iequal(s.substr(0, n), prefix)) return false;
    s.erase(0, n);
    return true;
}

// Appends the chords of a comma-separated value, so the caller passes a reset action. "Ctrl+F5,
// None, F9" stores two chords: F5 with Ctrl, and F9 with no modifier.
void parse_value(Action& a, const std::string& value) {
    size_t start = 0;
    // The <= lets a trailing comma or an empty value yield one last empty item, which is skipped;
    // start then passes the end and the loop stops.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string item = trim_fields(value.substr(start, comma - start));
        start = comma + 1;
        if (item.empty() || platform::text_iequal(item, "(unbound)") || platform::text_iequal(item, "None")) continue;
        int mods = 0;
        // Repeats until a pass removes nothing, so modifiers may come in any order: "Alt+Shift+F5"
        // loses Alt+ in the first pass and Shift+ in the second.
        for (bool more = true; more;) {
            more = false;
            if (take_prefix(item, "Shift+")) mods |= kShift, more = true;
            if (take_prefix(item, "Ctrl+")) mods |= kCtrl, more = true;
            if (take_prefix(item, "Alt+")) mods |= kAlt, more = true;
        }
        // Allows a space after the last plus sign, as in "Ctrl+ F5".
        item = trim_fields(item);
        const SDL_Keycode key = SDL_GetKeyFromName(item.c_str());
        if (key == 0) {
            platform::log_raw("host_keymap: unknown key '%s'\n", item.c_str());
            continue;
        }
        // A name without a scancode stores 0: the chord can still match an event by key code but
        // is never seen as held.
        if (a.count < kMaxChords) a.chords[a.count++] = Chord{key, SDL_GetScancodeFromName(item.c_str()), mods};
    }
    // Reached for "None", for an empty value and for one with only unknown keys; in each case the
    // action stays without a key instead of falling back to its default.
    if (a.count == 0) a.unbound = 1;
}

// Has to run after the file is parsed, since it fills only actions with neither a chord nor the
// unbound mark.
void apply_defaults() {
    for (int i = 0; i < HOTKEY_ACTION_COUNT; ++i) {
        Action& a = s_actions[i];
        if (a.count > 0 || a.unbound) continue;
        a.count = kDefaults[i].count;
        for (int c = 0; c < a.count; ++c) a.chords[c] = kDefaults[i].chords[c];
    }
}

// Both characters of a US-layout key give the same word; null means the name is kept as it is.
const char* punctuation_word(char c) {
    switch (c) {
        case '\'':
        case '"': return "APOS";
        case '+': return "PLUS";
        case ',':
        case '<': return "COMMA";
        case '-':
        case '_': return "MINUS";
        case '.':
        case '>': return "DOT";
        case '/':
        case '?': return "SLASH";
        case ':':
        case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[':
        case '{': return "LBRK";
        case '\\':
        case '|': return "BSLH";
        case ']':
        case '}': return "RBRK";
        case '`':
        case '~': return "GRAVE";
        default: return nullptr;
    }
}

}  // namespace

// Leaves each action with no chords and not unbound, the state apply_defaults fills and
// host_keymap_label treats as not loaded.
void host_keymap_clear() {
    for (Action& a : s_actions) a = Action{};
}

void host_keymap_load(const char* path) {
    host_keymap_clear();
    std::string text, error;
    // Only a regular file of at most 1 MiB is read: a FIFO in its place would block the start.
    if (path && !platform::read_input_file(path, size_t(1) << 20, text, error)) {
        // The cut drops as many characters as the path has, plus two, because the path is already
        // printed. The error text must be at least that long, or substr throws.
        platform::log_error("%s cannot be read (%s); the default hotkeys apply", path,
                            error.substr(std::strlen(path) + 2).c_str());
        text.clear();
    }
    bool in_section = false;
    for (size_t at = 0; at < text.size();) {
        // For a last line without a break, find gives npos and min turns it into the end of the
        // text.
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const char* p = line.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        // Comments count only at the start of a line; a later # or ; stays part of the value.
        if (*p == '\0' || *p == '\r' || *p == '#' || *p == ';') continue;
        if (*p == '[') {
            std::string name(p + 1);
            const size_t close = name.find(']');
            if (close != std::string::npos) name.resize(close);
            in_section = platform::text_iequal(name, "KeyMap");
            continue;
        }
        if (!in_section) continue;
        const char* eq = std::strchr(p, '=');
        if (!eq) continue;
        const std::string name = trim_fields(std::string(p, eq));
        std::string value = trim_fields(std::string(eq + 1));
        if (value.size() > 255) value.resize(255);
        for (int i = 0; i < HOTKEY_ACTION_COUNT; ++i) {
            if (!platform::text_iequal(name, kNames[i])) continue;
            // A name that appears twice keeps only its last line, because the action is reset
            // before parsing.
            s_actions[i] = Action{};
            parse_value(s_actions[i], value);
            break;
        }
    }
    apply_defaults();
}

// With a positive scancode, either the key code or the physical key is enough, so a chord also
// works when the layout gives that key another code. A scancode of 0 means unknown and leaves only
// the key code.
int host_keymap_match_event(int action, int key, int scancode, int modifiers) {
    if (action < 0 || action >= HOTKEY_ACTION_COUNT) return 0;
    const Action& a = s_actions[action];
    for (int c = 0; c < a.count; ++c) {
        const Chord& ch = a.chords[c];
        // The modifiers must match exactly by class, which keeps F5 (QuickSave) apart from
        // Shift+F5 (QuickLoad).
        if (!modifiers_match(ch.modifiers, modifiers)) continue;
        if (scancode > 0 ? (key == ch.key || scancode == ch.scancode) : key == ch.key) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int key, int modifiers) { return host_keymap_match_event(action, key, 0, modifiers); }

int host_keymap_down(int action, const uint8_t* keys, int modifiers) {
    if (!keys || action < 0 || action >= HOTKEY_ACTION_COUNT) return 0;
    const Action& a = s_actions[action];
    for (int c = 0; c < a.count; ++c) {
        const Chord& ch = a.chords[c];
        // SDL's keyboard array has 512 entries and scancode 0 means unknown, so only 1 to 511 may
        // index it.
        if (ch.scancode >= 1 && ch.scancode <= 511 && keys[ch.scancode] && modifiers_match(ch.modifiers, modifiers))
            return 1;
    }
    return 0;
}

// Shows only the first chord, in upper case, for example "CTRL" never but "Ctrl+" before "F10". An
// invalid action gives an empty string.
char* host_keymap_label(int action, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    buffer[0] = '\0';
    if (action < 0 || action >= HOTKEY_ACTION_COUNT) return buffer;
    const Action& a = s_actions[action];
    std::string text;
    if (a.count == 0) {
        // After a load, a count of 0 implies unbound, so these texts serve only a map not yet
        // loaded; they repeat the defaults of the three actions and must follow them.
        if (!a.unbound)
            text = action == HOTKEY_REWIND            ? "F8"
                   : action == HOTKEY_SAVE_STATE_MENU ? "F7"
                   : action == HOTKEY_MOUSE_CAPTURE   ? "Ctrl+F10"
                                                      : "";
    } else {
        const Chord& ch = a.chords[0];
        if (ch.modifiers & kCtrl) text += "Ctrl+";
        if (ch.modifiers & kAlt) text += "Alt+";
        if (ch.modifiers & kShift) text += "Shift+";
        std::string name = SDL_GetKeyName(ch.key);
        if (name.empty()) name = "?";
        if (name.size() == 1)
            if (const char* word = punctuation_word(name[0])) name = word;
        // Limits the name to the characters from space to Z. Each byte of a UTF-8 letter outside
        // ASCII becomes a question mark, whether char is signed or not.
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c < ' ' || c > 'Z') c = '?';
        }
        text += name;
    }
    // Cuts a label that is too long and still ends it with a zero.
    std::snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}
