/*
 * Ties the generic gamepad mapping store to the N64 layout and connects it to the launcher's
 * players. The dui functions forward to that store with kN64PadSpec, adding no state of their own.
 * The launcher functions act on a 1-based player of a model whose profile is "n64": they find the
 * mapping file beside the keyboard binds, use the pad's GUID as key, change the stored profile and
 * then bring the model into line.
 */
#include "launcher/binds/n64_pad_binds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

// Same input order as the keyboard table in n64_binds_store.cpp, so one input index means the same
// control in both stores. The names differ in case, which matters when either file is parsed.
constexpr const char* kN64Keys[] = {"a",         "b",          "z",        "start",      "dpad_up",    "dpad_down",
                                    "dpad_left", "dpad_right", "l",        "r",          "c_up",       "c_down",
                                    "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
// Parallel to kN64Keys. The sign is the axis direction; stick Y grows downward in SDL, so c_up is
// "righty-" and stick_up is "lefty-".
constexpr const char* kN64Defaults[] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                        "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                        "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
constexpr const char* kN64Seed =
    "; brenlow input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \u2014 they stay in the runners' own input.cfg.\n\n";

}  // namespace

// 18 is the length of both tables above and has to change with them. The extern declaration in the
// header gives this const object external linkage; without it the name would be local to this
// source.
const DuiPadBindsSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void dui_n64_pad_binds_init(const char* path) { dui_pad_binds_init(&kN64PadSpec, path); }
void dui_n64_pad_binds_source(const char* path, const char* key, int input, char* out, size_t capacity) {
    dui_pad_binds_label(&kN64PadSpec, path, key, input, out, capacity);
}
void dui_n64_pad_binds_set(const char* path, const char* key, int input, int kind, int code, int direction) {
    dui_pad_binds_set(&kN64PadSpec, path, key, input, kind, code, direction);
}
void dui_n64_pad_binds_reset(const char* path, const char* key) { dui_pad_binds_reset(&kN64PadSpec, path, key); }
void dui_n64_pad_binds_remember(const char* path, const char* key, const char* name, int deadzone) {
    dui_pad_binds_remember(&kN64PadSpec, path, key, name, deadzone);
}
void dui_n64_pad_binds_save_profile(const char* path, const char* key, const char* name, int name_custom,
                                    int deadzone) {
    dui_pad_binds_save_profile(&kN64PadSpec, path, key, name, name_custom, deadzone);
}
void dui_n64_pad_binds_rename(const char* path, const char* key, const char* name) {
    dui_pad_binds_rename(&kN64PadSpec, path, key, name);
}
void dui_n64_pad_binds_delete(const char* path, const char* key) { dui_pad_binds_delete(&kN64PadSpec, path, key); }
int dui_n64_pad_binds_known_count(const char* path) { return dui_pad_binds_known_count(&kN64PadSpec, path); }
int dui_n64_pad_binds_known_at(const char* path, int k, char* key, size_t key_capacity, char* name,
                               size_t name_capacity) {
    return dui_pad_binds_known_at(&kN64PadSpec, path, k, key, key_capacity, name, name_capacity);
}
void dui_n64_pad_binds_name(const char* path, const char* key, char* out, size_t capacity) {
    dui_pad_binds_name(&kN64PadSpec, path, key, out, capacity);
}
int dui_n64_pad_binds_name_is_custom(const char* path, const char* key) {
    return dui_pad_binds_name_is_custom(&kN64PadSpec, path, key);
}
int dui_n64_pad_binds_deadzone(const char* path, const char* key) {
    return dui_pad_binds_deadzone(&kN64PadSpec, path, key);
}
void dui_n64_pad_binds_path(const char* base, char* out, size_t capacity) {
    dui_pad_binds_sibling_path(base, "input.ini", out, capacity);
}

namespace {

// Each pointer is checked before the next is followed, so a null model, profile or id counts as
// not N64.
bool n64_profile(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "n64") == 0;
}

// input.ini beside the N64 runners' input.cfg.
std::string n64_pad_store_path() {
    char path[1024];
    dui_n64_pad_binds_path(launcher_binds_n64_path(), path, sizeof path);
    // Returned as a string, so the result outlives the local buffer.
    return path;
}

}  // namespace

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player) {
    if (!n64_profile(model) || player < 1 || player > 8) return;
    const int i = player - 1;
    const char* guid = model->pad_guid[i];
    // Source 2 is the value that goes with a pad GUID here. Without a GUID there is no key to
    // store the profile under.
    if (model->settings.player_source[i] != 2 || !guid[0]) return;
    const std::string path = n64_pad_store_path();
    char name[64];
    const char* label = model->pad_display_name[i];
    const size_t len = std::strlen(guid);
    // "Gamepad" is treated as a placeholder and replaced by a name made from the GUID. A
    // 32-character GUID contributes its last eight characters, from offset 24; the length test
    // above that case keeps the pointer from landing before the start of a shorter one.
    if (label[0] && std::strcmp(label, "Gamepad") != 0)
        std::snprintf(name, sizeof name, "%s", label);
    else if (len < 8)
        std::snprintf(name, sizeof name, "Controller %s", guid);
    else
        std::snprintf(name, sizeof name, "Controller \u2026%s", guid + len - 8);
    // Reads the stored custom-name flag before saving and hands it back, so the save passes on the
    // state it found.
    const int custom = dui_n64_pad_binds_name_is_custom(path.c_str(), guid);
    dui_n64_pad_binds_save_profile(path.c_str(), guid, name, custom,
                                   std::clamp(int(model->settings.deadzone_pct[i]), 0, 100));
    // The model takes the name just saved, so a generated one becomes the label the next save
    // starts from.
    std::snprintf(model->pad_display_name[i], sizeof model->pad_display_name[i], "%s", name);
    launcher_binds_refresh(model);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name) {
    // An empty name is ignored, so a rename cannot blank the label.
    if (!n64_profile(model) || player < 1 || player > 8 || !name || !name[0]) return;
    const int i = player - 1;
    if (!model->pad_guid[i][0]) return;
    dui_n64_pad_binds_rename(n64_pad_store_path().c_str(), model->pad_guid[i], name);
    std::snprintf(model->pad_display_name[i], sizeof model->pad_display_name[i], "%s", name);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player) {
    if (!n64_profile(model) || player < 1 || player > 8) return;
    // A copy, not a pointer into the model: the loop below compares with it while
    // launcher_model_set_source may be changing those rows.
    const std::string guid = model->pad_guid[player - 1];
    if (guid.empty()) return;
    dui_n64_pad_binds_delete(n64_pad_store_path().c_str(), guid.c_str());
    // Several players can share one pad, so each slot on source 2 with this GUID moves to source
    // 1. p is 0-based here, unlike the player argument. One refresh after the loop covers them
    // all.
    for (int p = 0; p < 8; ++p)
        if (model->settings.player_source[p] == 2 && guid == model->pad_guid[p])
            launcher_model_set_source(model, p, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}
