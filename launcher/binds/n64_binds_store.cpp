/*
 * Holds the N64 runners' bindings in one table in memory, indexed by device, input and slot, and
 * mirrors it to a text file. The table is filled on first use, or again by dui_n64_binds_init:
 * defaults go in first, then each valid line of the file replaces its entry. A change loads the
 * table if needed, alters it and rewrites the whole file from it, so the load has to come before
 * the save. Labels are made from kind and value alone and do not touch the table.
 */
#include "launcher/binds/n64_binds_store.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kFileLimit = size_t(1) << 20;

// kind selects how value is read: 0 unbound, 1 scancode, 2 button, 3 and 4 the plus and minus side
// of an axis, 5 to 7 the joystick button and axis forms. The tag tables below use the same
// numbers.
struct Bind {
    int kind, value;
};

// The order is the input index that callers pass and must match both default tables. The spelling
// is what the file holds, and it is matched with case.
constexpr const char* kN64InputKey[kN64Inputs] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
constexpr const char* kDeviceName[kN64Devices] = {"kb", "pad"};

constexpr Bind kNone = {0, -1};
constexpr Bind kN64DefaultsKb[kN64Inputs][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone}, {{1, 81}, kNone},
    {{1, 80}, kNone}, {{1, 79}, kNone}, {{1, 20}, kNone},    {{1, 8}, kNone},    {{1, 12}, kNone}, {{1, 14}, kNone},
    {{1, 13}, kNone}, {{1, 15}, kNone}, {{1, 26}, kNone},    {{1, 22}, kNone},   {{1, 4}, kNone},  {{1, 7}, kNone}};
// Z answers to either trigger, axis 4 or axis 5. The C buttons lie on the right stick: C_UP is {4,
// 3}, the minus side of axis 3, which the label function calls "R-Stick Up".
constexpr Bind kN64DefaultsPad[kN64Inputs][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

constexpr const char* kHeader =
    "# HollowmereDravik input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// Until s_loaded is set these are all zero, which reads as unbound and not as the defaults.
Bind s_binds[kN64Devices][kN64Inputs][2];
bool s_loaded = false;

void set_defaults(int device) {
    std::memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

// Takes a whole decimal number only: "12" passes, "12x" and "" fail. The bounds keep the narrowing
// to int from changing the value.
bool parse_int(const std::string& s, int* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

// "axis-:3" gives kind 4 and value 3. On failure out may already hold the new value, so the caller
// has to discard it, as parse_line does with its local Bind.
bool parse_field(const std::string& field, Bind* out) {
    if (field == "none") {
        *out = kNone;
        return true;
    }
    const size_t colon = field.find(':');
    if (colon == std::string::npos || !parse_int(field.substr(colon + 1), &out->value)) return false;
    const std::string tag = field.substr(0, colon);
    // A tag's position is its kind. kForms in save_file has to keep the same order, or saved
    // bindings would load as another kind.
    static const char* const kTags[] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
    for (int k = 1; k <= 7; ++k)
        if (tag == kTags[k]) {
            out->kind = k;
            return true;
        }
    return false;
}

// "pad.Z.1=axis+:5" sets device 1, input 2, slot 1 to {3, 5}. A line that fails any check is
// skipped and the entry keeps its earlier value.
void parse_line(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string left = line.substr(0, eq);
    const size_t first = left.find('.'), last = left.rfind('.');
    // Two separate dots are required; a missing or single dot ends the parse here.
    if (first == std::string::npos || first == last) return;
    const std::string dev = left.substr(0, first), input = left.substr(first + 1, last - first - 1);
    int device = -1, index = -1, slot = -1;
    for (int d = 0; d < kN64Devices; ++d)
        if (dev == kDeviceName[d]) device = d;
    for (int i = 0; i < kN64Inputs; ++i)
        if (input == kN64InputKey[i]) index = i;
    if (device < 0 || index < 0 || !parse_int(left.substr(last + 1), &slot) || slot < 0 || slot > 1) return;
    Bind b{};
    if (!parse_field(line.substr(eq + 1), &b)) return;
    s_binds[device][index][slot] = b;
    // A slot-0 line also drops the default alternative, so a file with just "kb.Z.0=key:29" leaves
    // Z without its second key. Slot 1 therefore has to follow slot 0, which is the order
    // save_file writes.
    if (slot == 0) s_binds[device][index][1] = kNone;
}

void load_file(const char* path) {
    set_defaults(0);
    set_defaults(1);
    // Set before the read, so a missing file leaves the defaults in use and is not tried again on
    // every lookup.
    s_loaded = true;
    std::string text, error;
    if (!path || !path[0] || !platform::read_input_file(path, kFileLimit, text, error)) return;
    BindFileLines lines(text, 255);
    for (std::string line; lines.next(line);)
        if (!line.empty() && line[0] != '#') parse_line(line);
}

// The path counts only for the first load. Later calls use the table already in memory, whatever
// path they pass, until dui_n64_binds_init reads again.
void ensure_loaded(const char* path) {
    if (!s_loaded) load_file(path);
}

// A cleared slot 0 is written as "none" so it stays cleared at the next load; an unbound slot 1
// needs no line, since its slot-0 line clears it.
void save_file(const char* path) {
    static const char* const kForms[] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
    std::string out = kHeader;
    // The longest line, an 11-letter input with a joyaxis tag and a ten-digit negative number,
    // takes 39 characters.
    char line[96];
    for (int d = 0; d < kN64Devices; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const Bind& b = s_binds[d][i][s];
                if (b.kind == 0 && s == 1) continue;
                // A kind outside 1 to 7 has no entry in kForms and is written as "none".
                if (b.kind >= 1 && b.kind <= 7)
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                                  kForms[b.kind], b.value);
                else
                    std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
                out += line;
            }
    std::string error;
    // A failed write is only reported on stderr; the change stays in memory for this run.
    if (!platform::atomic_write_file(path, out, error)) std::fprintf(stderr, "[n64_binds] %s\n", error.c_str());
}

const char* path_or_default(const char* path) { return path && path[0] ? path : "input.cfg"; }

}  // namespace

void dui_n64_binds_init(const char* path) { load_file(path_or_default(path)); }

void dui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value) {
    if (kind) *kind = 0;
    if (value) *value = -1;
    if (device < 0 || device >= kN64Devices || input < 0 || input >= kN64Inputs || slot < 0 || slot > 1) return;
    ensure_loaded(path_or_default(path));
    if (kind) *kind = s_binds[device][input][slot].kind;
    if (value) *value = s_binds[device][input][slot].value;
}

// Kind and value are stored as given. Slot 1 may be set while slot 0 is unbound: the file then has
// "none" for slot 0 first and the slot-1 line after it, so the binding survives a reload.
void dui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value) {
    if (device < 0 || device >= kN64Devices || input < 0 || input >= kN64Inputs || slot < 0 || slot > 1) return;
    ensure_loaded(path_or_default(path));
    s_binds[device][input][slot] = {kind, value};
    save_file(path_or_default(path));
}

void dui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device >= kN64Devices) return;
    // Needed although this device is overwritten next: the save writes both devices, and an
    // unloaded table would store the other one as unbound.
    ensure_loaded(path_or_default(path));
    set_defaults(device);
    save_file(path_or_default(path));
}

void dui_n64_binds_label(int kind, int value, char* out, size_t size) {
    if (!out || size == 0) return;
    static const char* const kButtons[] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                           "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // Indexed by axis number. Axes 4 and 5 are the triggers, which carry the same label in both
    // directions.
    static const char* const kAxisPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                            "R-Stick Down",  "LT",           "RT"};
    static const char* const kAxisMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
        case 1: {
            // The range check keeps invalid numbers away from SDL. These and keys without a name
            // get a numbered label, such as "Key 600".
            const char* n = value > 0 && value < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(value)) : nullptr;
            if (n && n[0])
                std::snprintf(out, size, "%s", n);
            else
                std::snprintf(out, size, "Key %d", value);
            break;
        }
        case 2: std::snprintf(out, size, "%s", value >= 0 && value <= 14 ? kButtons[value] : "Button"); break;
        case 3: std::snprintf(out, size, "%s", value >= 0 && value <= 5 ? kAxisPlus[value] : "Axis+"); break;
        case 4: std::snprintf(out, size, "%s", value >= 0 && value <= 5 ? kAxisMinus[value] : "Axis-"); break;
        case 5: std::snprintf(out, size, "Btn %d", value); break;
        case 6: std::snprintf(out, size, "Axis %d+", value); break;
        case 7: std::snprintf(out, size, "Axis %d-", value); break;
        default: std::snprintf(out, size, "%s", "\u2014"); break;
    }
}
