/*
 * Ties the generic pad binding store to the SNES by passing one fixed layout, kSnesPadSpec, with
 * each call. The wrappers keep no state and add no checks; the path and key go straight through to
 * the store. Two lookups are answered here from constant tables: older token names to store
 * tokens, and launcher rows to store positions. The tables depend on each other by position, so a
 * change of order in one has to be carried through the others.
 */
#include "launcher/binds/snes_pad_binds.h"

#include <cctype>
#include <cstring>

namespace {

// kUiToStore holds positions in this list, and kSnesDefaults pairs with it entry by entry.
constexpr const char* kSnesKeys[] = {"up", "down", "left", "right", "select", "start", "a", "b", "x", "y", "l", "r"};
// The face buttons are crossed on purpose of position: SNES a gets pad b and SNES x gets pad y,
// which sit in the same place on the pad.
constexpr const char* kSnesDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                         "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
constexpr const char* kSnesSeed =
    "; snesdravik input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n\n";

// Rows 0..3 match the store, rows 4..9 shift to 6..11, and the last two swap: row 10 is start at
// 5, row 11 is select at 4.
constexpr int kUiToStore[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

struct TokenPair {
    const char* legacy;
    const char* token;
};
// Legacy names must be lower case here, because the lookup lowers its input before comparing.
// Names that did not change, such as "back", are listed too, since an unlisted name gives null.
constexpr TokenPair kLegacyToken[] = {
    {"dpadup", "dpup"},
    {"dpaddown", "dpdown"},
    {"dpadleft", "dpleft"},
    {"dpadright", "dpright"},
    {"a", "a"},
    {"b", "b"},
    {"x", "x"},
    {"y", "y"},
    {"back", "back"},
    {"start", "start"},
    {"guide", "guide"},
    {"l1", "leftshoulder"},
    {"lb", "leftshoulder"},
    {"r1", "rightshoulder"},
    {"rb", "rightshoulder"},
    {"l2", "lefttrigger"},
    {"r2", "righttrigger"},
    {"l3", "leftstick"},
    {"r3", "rightstick"},
};

}  // namespace

// The 12 is the length of both tables. The extern declaration in the header gives this const
// object external linkage; without it the object would be local to this source.
const DuiPadBindsSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};

void dui_snes_pad_binds_init(const char* path) { dui_pad_binds_init(&kSnesPadSpec, path); }
void dui_snes_pad_binds_label(const char* path, const char* key, int input, char* out, size_t capacity) {
    dui_pad_binds_label(&kSnesPadSpec, path, key, input, out, capacity);
}
void dui_snes_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction) {
    dui_pad_binds_set(&kSnesPadSpec, path, key, input, kind, code, direction);
}
void dui_snes_pad_binds_reset(const char* path, const char* key) { dui_pad_binds_reset(&kSnesPadSpec, path, key); }
void dui_snes_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone) {
    dui_pad_binds_remember(&kSnesPadSpec, path, key, name, deadzone);
}
void dui_snes_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom,
                                     int deadzone) {
    dui_pad_binds_save_profile(&kSnesPadSpec, path, key, name, name_custom, deadzone);
}
void dui_snes_pad_binds_rename(const char* path, const char* key, const char* name) {
    dui_pad_binds_rename(&kSnesPadSpec, path, key, name);
}
void dui_snes_pad_binds_delete(const char* path, const char* key) { dui_pad_binds_delete(&kSnesPadSpec, path, key); }
int dui_snes_pad_binds_known_count(const char* path) { return dui_pad_binds_known_count(&kSnesPadSpec, path); }
int dui_snes_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                                size_t name_capacity) {
    return dui_pad_binds_known_at(&kSnesPadSpec, path, k, key, key_capacity, name, name_capacity);
}
void dui_snes_pad_binds_name(const char* path, const char* key, char* out, size_t capacity) {
    dui_pad_binds_name(&kSnesPadSpec, path, key, out, capacity);
}
int dui_snes_pad_binds_name_is_custom(const char* path, const char* key) {
    return dui_pad_binds_name_is_custom(&kSnesPadSpec, path, key);
}
int dui_snes_pad_binds_deadzone(const char* path, const char* key) {
    return dui_pad_binds_deadzone(&kSnesPadSpec, path, key);
}

const char* dui_snes_pad_binds_legacy_token(const char* token) {
    if (!token || !token[0]) return nullptr;
    const size_t n = std::strlen(token);
    // 23 characters and the terminator fill lower exactly.
    if (n > 23) return nullptr;
    char lower[24];
    // Running to i == n copies the terminator too. The cast matters because tolower is undefined
    // for negative char values. "DPadUp" becomes "dpadup" and yields "dpup".
    for (size_t i = 0; i <= n; ++i) lower[i] = char(std::tolower(static_cast<unsigned char>(token[i])));
    for (const TokenPair& p : kLegacyToken)
        if (std::strcmp(p.legacy, lower) == 0) return p.token;
    return nullptr;
}

int dui_snes_pad_binds_index_from_ui(int row) { return row >= 0 && row < 12 ? kUiToStore[row] : -1; }
