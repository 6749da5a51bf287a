// SNES gamepad profiles: a "Controller.<guid>" section of config.ini per pad model with its
// control order, deadzone and name, copied into effect when the pad is chosen, and the hydration
// that gives gamepad players their pads every frame.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/binds/bind_file_lines.h"
#include "launcher/binds/snes_gamepad_order.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "platform/input_file.h"

namespace {

// Passed to read_input_file as the size limit, 8 << 20 = 8,388,608 bytes. A lookup treats a failed
// read like a missing key.
constexpr size_t kFileLimit = size_t(8) << 20;
constexpr int kGamepad = 2;

bool snes(const LauncherModel* m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "snes") == 0;
}

// A trailing carriage return goes as well, so the value "10\r" from a CRLF file reads as "10". A
// text of spaces and tabs gives an empty string.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Lookups and writes both take the section name from here, so a guid too long for the 95 usable
// bytes is cut the same way on both sides.
std::string section_of(const char* guid) {
    char name[96];
    std::snprintf(name, sizeof name, "Controller.%s", guid);
    return name;
}

void write(const char* guid, const char* key, const char* value) {
    launcher_ini_kv_write(launcher_binds_config_path(), section_of(guid).c_str(), key, value);
}

bool gamepad(const LauncherModel* m, int i) { return m->settings.player_source[i] == kGamepad; }

// pad_index holds the joystick id plus one, so that 0 can mean no pad: id 0 is stored as 1.
// Players from n on, and players whose source is not a gamepad, do not count as holders.
bool held_by_other(const LauncherModel* m, int i, int n, const LauncherPad& pad) {
    for (int j = 0; j < n; ++j)
        if (j != i && gamepad(m, j) && m->settings.pad_index[j] == pad.joystick_id + 1) return true;
    return false;
}

}  // namespace

// Reads the file afresh on each call; nothing is cached here. The first matching key ends the
// search even when its value is empty, and an empty value returns 0 just like a missing key. A
// value too long for out is cut, yet still returns 1.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    if (!guid || !guid[0] || !key) return 0;
    std::string text, error;
    if (!platform::read_input_file(launcher_binds_config_path(), kFileLimit, text, error)) return 0;
    const std::string wanted = section_of(guid);
    bool inside = false;
    BindFileLines lines(text);
    for (std::string raw; lines.next(raw);) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // In "[Controller.ab]" the bracket closes at position 14, so the 13 characters after
            // the opening one are compared, ignoring case. Without a closing bracket the rest of
            // the line counts. A section that occurs twice is searched in both places.
            const size_t close = line.find(']');
            inside = strcasecmp(line.substr(1, close == std::string::npos ? std::string::npos : close - 1).c_str(),
                                wanted.c_str()) == 0;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos || strcasecmp(trim(line.substr(0, eq)).c_str(), key) != 0) continue;
        const std::string value = trim(line.substr(eq + 1));
        if (out && size) std::snprintf(out, size, "%s", value.c_str());
        return value.empty() ? 0 : 1;
    }
    return 0;
}

// A stored deadzone alone does not count as a profile; Controls or Name must be non-empty.
int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
    if (!snes(m) || player < 1 || player > 8) return 0;
    const char* guid = m->pad_guid[player - 1];
    char value[768];
    return snes_profile_get(guid, "Controls", value, sizeof value) ||
                   snes_profile_get(guid, "Name", value, sizeof value)
               ? 1
               : 0;
}

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
    if (!snes(m) || player < 1 || player > 8 || !m->pad_guid[player - 1][0]) return;
    const int i = player - 1;
    // The order is taken from the player's entry in the file, not from the model, while the
    // deadzone and name below come from the model.
    SnesOrder order;
    snes_gamepad_read_config_order(i, order);
    std::string controls;
    for (int k = 0; k < kSnesControls; ++k) controls += (k ? ", " : "") + std::string(order[k]);
    write(m->pad_guid[i], "Controls", controls.c_str());
    write(m->pad_guid[i], "Deadzone", std::to_string(std::clamp(int(m->settings.deadzone_pct[i]), 0, 100)).c_str());
    if (m->pad_display_name[i][0]) write(m->pad_guid[i], "Name", m->pad_display_name[i]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
    if (!snes(m) || player < 1 || player > 8 || !m->pad_guid[player - 1][0] || !name || !name[0]) return;
    write(m->pad_guid[player - 1], "Name", name);
    write(m->pad_guid[player - 1], "NameCustom", "1");
    std::snprintf(m->pad_display_name[player - 1], sizeof m->pad_display_name[player - 1], "%s", name);
}

// Empty texts are enough to clear the profile, because snes_profile_get answers 0 for them. The
// player's order in effect and the model stay as they are.
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
    if (!snes(m) || player < 1 || player > 8 || !m->pad_guid[player - 1][0]) return;
    const char* guid = m->pad_guid[player - 1];
    write(guid, "Controls", "");
    write(guid, "Name", "");
    write(guid, "NameCustom", "0");
    write(guid, "Deadzone", "");
}

void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
    if (!snes(m) || player < 1 || player > 8 || !m->pad_guid[player - 1][0]) return;
    const int i = player - 1;
    const char* guid = m->pad_guid[i];
    // A full order fits in controls: 12 names of at most 47 characters plus 11 separators of 2
    // make 586.
    char controls[768], deadzone[32], name[64];
    // Without stored controls the player's present order stays in effect. The key for player 3 is
    // "ControlsP3"; its temporary string lives until the call returns.
    if (snes_profile_get(guid, "Controls", controls, sizeof controls))
        launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap",
                              player == 1 ? "Controls" : ("ControlsP" + std::to_string(player)).c_str(), controls);
    // A pad without a stored deadzone gets 10 instead of inheriting the previous pad's value. A
    // stored "150" becomes 100.
    m->settings.deadzone_pct[i] =
        snes_profile_get(guid, "Deadzone", deadzone, sizeof deadzone) ? std::clamp(std::atoi(deadzone), 0, 100) : 10;
    if (snes_profile_get(guid, "Name", name, sizeof name))
        std::snprintf(m->pad_display_name[i], sizeof m->pad_display_name[i], "%s", name);
    reload_player_display(m, player);
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int count) {
    if (!snes(m)) return;
    const int n = std::min(m->players, 8);
    if (n < 1) return;
    if (count < 0) count = 0;
    if (pads) {
        // First pass: a gamepad player without a guid takes the first listed pad that has one and
        // that no other player holds. Lower player numbers choose first.
        for (int i = 0; i < n; ++i) {
            if (!gamepad(m, i) || m->pad_guid[i][0] || count == 0) continue;
            for (int k = 0; k < count; ++k)
                if (pads[k].guid[0] && !held_by_other(m, i, n, pads[k])) {
                    // The source is set before the profile is applied, since applying returns at
                    // once while the player's pad_guid is empty.
                    launcher_model_set_source(m, i, kGamepad, pads[k].joystick_id, pads[k].name, pads[k].guid);
                    launcher_binds_apply_snes_pad_profile(m, i + 1);
                    break;
                }
        }
        // Second pass: a pad that reconnects under another joystick id is found again by guid.
        // With slot 1 and the pad back as id 3, slot 1 is not listed, drops to 0 and becomes 4. If
        // no pad matches, the slot stays 0 and the guid is kept for a later frame.
        for (int i = 0; i < n; ++i) {
            if (!gamepad(m, i) || !m->pad_guid[i][0]) continue;
            int& slot = m->settings.pad_index[i];
            bool present = false;
            for (int k = 0; k < count && slot; ++k) present |= pads[k].joystick_id + 1 == slot;
            if (!present) slot = 0;
            if (slot != 0) continue;
            // Two pads of one model can share a guid, so the held check keeps two players from
            // taking the same device.
            for (int k = 0; k < count; ++k)
                if (std::strcmp(pads[k].guid, m->pad_guid[i]) == 0 && !held_by_other(m, i, n, pads[k])) {
                    slot = pads[k].joystick_id + 1;
                    m->pad_device[i] = pads[k].joystick_id;
                    break;
                }
        }
    }
    // Runs even when pads is null. A profile name wins over the device's own name, and when
    // neither is found the current display name stays.
    for (int i = 0; i < n; ++i) {
        if (!gamepad(m, i) || !m->pad_guid[i][0]) continue;
        char name[64];
        if (snes_profile_get(m->pad_guid[i], "Name", name, sizeof name)) {
            std::snprintf(m->pad_display_name[i], sizeof m->pad_display_name[i], "%s", name);
            continue;
        }
        for (int k = 0; pads && k < count; ++k)
            if (pads[k].guid[0] && std::strcmp(pads[k].guid, m->pad_guid[i]) == 0) {
                std::snprintf(m->pad_display_name[i], sizeof m->pad_display_name[i], "%s", pads[k].name);
                m->pad_device[i] = pads[k].joystick_id;
                break;
            }
    }
}
