/*
 * Ties each PS1 player slot set to gamepad to a pad model, held in pad_guid, and to one connected
 * unit, held in pad_index and pad_device. When the pad is unplugged, sync clears the unit but
 * keeps the guid, so the slot finds its pad again later. Sync chooses pads, units and labels for
 * the visible players; the launch step goes over all eight slots and writes name and deadzone to
 * the mapping store. A custom stored name outranks the device's own, and a label built from the
 * guid is the last resort.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds/pad_binds_store.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

// The player_source value that marks a slot as gamepad; slots with another value are skipped by
// sync and launch.
constexpr int kGamepad = 2;

const char* pad_ini() { return launcher_binds_psx_pad_path(); }

// "Gamepad" counts as no name at all, so a better label may replace it.
bool generic(const char* name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0; }

// Uses the last eight characters to tell unnamed pads apart: "0300abcd12345678" gives "Controller
// …12345678", while a guid shorter than eight is shown whole.
std::string fallback_label(const char* guid) {
    const std::string g = guid ? guid : "";
    if (g.empty()) return "Controller";
    if (g.size() < 8) return "Controller " + g;
    return "Controller \u2026" + g.substr(g.size() - 8);
}

void set_label(LauncherModel* m, int i, const std::string& text) {
    std::snprintf(m->pad_display_name[i], sizeof m->pad_display_name[i], "%s", text.c_str());
}

std::string stored_name(const char* guid) {
    char name[64];
    dui_psx_pad_binds_name(pad_ini(), guid, name, sizeof name);
    return name;
}

bool gamepad(const LauncherModel* m, int i) { return m->settings.player_source[i] == kGamepad; }

// Compares units, not models: two identical pads share a guid but differ in joystick_id. pad_index
// holds the id plus one, so id 0 is stored as 1 and 0 means no unit.
bool pad_taken(const LauncherModel* m, int i, const LauncherPad& pad) {
    for (int j = 0; j < 8; ++j)
        if (j != i && gamepad(m, j) && m->settings.pad_index[j] == pad.joystick_id + 1) return true;
    return false;
}

// Compares models, for the case where no pad is connected and there are no units to tell apart.
bool guid_taken(const LauncherModel* m, int i, const char* guid) {
    for (int j = 0; j < 8; ++j)
        if (j != i && gamepad(m, j) && m->pad_guid[j][0] && std::strcmp(m->pad_guid[j], guid) == 0) return true;
    return false;
}

// The connected unit of player i's pad model: its own unit first, else the first free one.
const LauncherPad* find_unit(const LauncherModel* m, int i, const LauncherPad* pads, int count) {
    const auto fits = [&](const LauncherPad& p) {
        return p.guid[0] && std::strcmp(p.guid, m->pad_guid[i]) == 0 && !pad_taken(m, i, p);
    };
    // Trying the slot's present unit first keeps two players with identical pads from swapping
    // when the pad list changes order.
    if (m->settings.pad_index[i] != 0)
        for (int k = 0; k < count; ++k)
            if (pads[k].joystick_id + 1 == m->settings.pad_index[i] && fits(pads[k])) return &pads[k];
    for (int k = 0; k < count; ++k)
        if (fits(pads[k])) return &pads[k];
    return nullptr;
}

// Both fields must change together: pad_device takes the plain id, pad_index the id plus one.
void attach(LauncherModel* m, int i, const LauncherPad& pad) {
    m->pad_device[i] = pad.joystick_id;
    m->settings.pad_index[i] = pad.joystick_id + 1;
}

// Players are counted from 1 here, while slots in the model are counted from 0.
bool valid_player(const LauncherModel* m, int player) { return launcher_binds_is_psx(m) && player >= 1 && player <= 8; }

}  // namespace

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int count) {
    if (!launcher_binds_is_psx(m)) return;
    const int n = launcher_model_visible_player_count(m);
    const bool connected = pads && count > 0;
    // A null list is treated as empty, so the loops below never read through it.
    if (!connected) count = 0;
    for (int i = 0; i < n && i < 8; ++i) {
        if (!gamepad(m, i)) continue;
        if (!m->pad_guid[i][0]) {
            if (connected) {
                // Falls back to the first pad when no free one has a guid. If another slot holds
                // that pad, find_unit refuses it below and this slot keeps the model without a
                // unit.
                const LauncherPad* pick = &pads[0];
                for (int k = 0; k < count; ++k)
                    if (pads[k].guid[0] && !pad_taken(m, i, pads[k])) {
                        pick = &pads[k];
                        break;
                    }
                launcher_model_set_source(m, i, kGamepad, pick->joystick_id, pick->name, pick->guid);
            } else {
                // With nothing plugged in, the slot takes the first remembered pad whose model no
                // other gamepad slot has, so its mapping can still be shown and edited.
                const int known = dui_psx_pad_binds_known_count(pad_ini());
                for (int k = 0; k < known; ++k) {
                    char guid[40], name[64];
                    if (!dui_psx_pad_binds_known_at(pad_ini(), k, guid, sizeof guid, name, sizeof name)) continue;
                    if (guid[0] && guid_taken(m, i, guid)) continue;
                    const std::string label = generic(name) ? fallback_label(guid) : name;
                    launcher_model_set_source(m, i, kGamepad, 0, label.c_str(), guid);
                    break;
                }
            }
        }
        if (!m->pad_guid[i][0]) continue;
        const LauncherPad* unit = connected ? find_unit(m, i, pads, count) : nullptr;
        if (unit) {
            attach(m, i, *unit);
            if (dui_psx_pad_binds_name_is_custom(pad_ini(), m->pad_guid[i])) {
                const std::string name = stored_name(m->pad_guid[i]);
                if (!name.empty()) set_label(m, i, name);
            } else if (!generic(unit->name)) {
                // Must be read before set_label overwrites the old label. Remembering rewrites the
                // file, so it is done only when the first 63 characters differ, not on every sync.
                const bool differed = std::strncmp(m->pad_display_name[i], unit->name, 63) != 0;
                set_label(m, i, unit->name);
                if (differed) dui_psx_pad_binds_remember(pad_ini(), m->pad_guid[i], unit->name, -1);
            }
        } else {
            // The unit is absent: a stored name comes first, then a proper label already on the
            // slot, then the guid label.
            const std::string name = stored_name(m->pad_guid[i]);
            if (!generic(name.c_str())) set_label(m, i, name);
            else if (generic(m->pad_display_name[i])) set_label(m, i, fallback_label(m->pad_guid[i]));
            m->pad_device[i] = 0;
            m->settings.pad_index[i] = 0;
        }
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int count) {
    if (!launcher_binds_is_psx(m)) return;
    const bool connected = pads && count > 0;
    if (!connected) count = 0;
    // Covers all eight slots, not just the visible ones that sync handles.
    for (int i = 0; i < 8; ++i) {
        if (!gamepad(m, i)) continue;
        if (!m->pad_guid[i][0] && connected) {
            const LauncherPad* pick = &pads[0];
            for (int k = 0; k < count; ++k)
                if (!pad_taken(m, i, pads[k])) {
                    pick = &pads[k];
                    break;
                }
            launcher_model_set_source(m, i, kGamepad, pick->joystick_id, pick->name, pick->guid);
        }
        if (!m->pad_guid[i][0]) continue;
        // The flag is read before saving and handed back unchanged, so a launch does not turn a
        // custom name into an ordinary one or the reverse.
        const int custom = dui_psx_pad_binds_name_is_custom(pad_ini(), m->pad_guid[i]);
        std::string name;
        if (custom) {
            name = stored_name(m->pad_guid[i]);
            if (name.empty()) name = fallback_label(m->pad_guid[i]);
        } else {
            name = generic(m->pad_display_name[i]) ? fallback_label(m->pad_guid[i]) : m->pad_display_name[i];
            // A connected unit's own name replaces the label, but only in this branch; a custom
            // name is left alone.
            if (const LauncherPad* unit = connected ? find_unit(m, i, pads, count) : nullptr) {
                if (unit->name[0]) name = unit->name;
                set_label(m, i, name);
                attach(m, i, *unit);
            }
        }
        dui_psx_pad_binds_save_profile(pad_ini(), m->pad_guid[i], name.c_str(), custom,
                                       std::clamp(m->settings.deadzone_pct[i], 0, 100));
    }
}

// Touches only slots whose label is still generic. The stored name may be empty or generic too,
// hence the second test after it is set.
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!launcher_binds_is_psx(m)) return;
    for (int i = 0; i < 8; ++i) {
        if (!gamepad(m, i) || !m->pad_guid[i][0] || !generic(m->pad_display_name[i])) continue;
        set_label(m, i, stored_name(m->pad_guid[i]));
        if (generic(m->pad_display_name[i])) set_label(m, i, fallback_label(m->pad_guid[i]));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!launcher_binds_is_psx(m)) return;
    // An index out of range acts on the nearest slot: -1 becomes 0 and 9 becomes 7.
    const int i = std::clamp(player_index, 0, 7);
    if (!gamepad(m, i) || !m->pad_guid[i][0]) return;
    const std::string name = stored_name(m->pad_guid[i]);
    if (!generic(name.c_str())) set_label(m, i, name);
    m->settings.deadzone_pct[i] = dui_psx_pad_binds_deadzone(pad_ini(), m->pad_guid[i]);
    // This call takes the player number counted from 1, hence i + 1.
    reload_player_display(m, i + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!valid_player(m, player)) return;
    const int i = player - 1;
    if (!gamepad(m, i) || !m->pad_guid[i][0]) return;
    // With no proper label, the guid label is what gets stored and then shown.
    const std::string name = generic(m->pad_display_name[i]) ? fallback_label(m->pad_guid[i]) : m->pad_display_name[i];
    dui_psx_pad_binds_save_profile(pad_ini(), m->pad_guid[i], name.c_str(),
                                   dui_psx_pad_binds_name_is_custom(pad_ini(), m->pad_guid[i]),
                                   std::clamp(m->settings.deadzone_pct[i], 0, 100));
    set_label(m, i, name);
    reload_player_display(m, player);
}

// Needs a guid but not a gamepad source, so a slot switched to another source can still have its
// pad renamed.
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!valid_player(m, player) || !name || !name[0]) return;
    const int i = player - 1;
    if (!m->pad_guid[i][0]) return;
    dui_psx_pad_binds_rename(pad_ini(), m->pad_guid[i], name);
    set_label(m, i, name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!valid_player(m, player)) return;
    // A copy, because the loop below changes slots while still comparing against this guid, and
    // the player's own slot is among them.
    const std::string guid = m->pad_guid[player - 1];
    if (guid.empty()) return;
    dui_psx_pad_binds_delete(pad_ini(), guid.c_str());
    // Several players may use the same model, so every gamepad slot with this guid is moved to
    // source 1.
    for (int j = 0; j < 8; ++j)
        if (gamepad(m, j) && guid == m->pad_guid[j]) launcher_model_set_source(m, j, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count() { return dui_psx_pad_binds_known_count(pad_ini()); }

int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size) {
    return dui_psx_pad_binds_known_at(pad_ini(), index, guid, guid_size, name, name_size);
}

// A null or empty guid answers 0 without opening the store.
int launcher_binds_psx_name_is_custom(const char* guid) {
    return guid && guid[0] ? dui_psx_pad_binds_name_is_custom(pad_ini(), guid) : 0;
}
