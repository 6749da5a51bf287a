// The input-source list of a player: the gamepad rows it offers and the combo's selectables.
#include "launcher/ui/controller_view.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/binds/pad_binds_store.h"
#include "launcher/binds/psx_keyboard_profiles.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/assist_shortcuts.h"
#include "launcher/ui/device_cards.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_capture.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_commit_job.h"
#include "launcher/ui/controller_view_internal.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The label a pad row shows: its name unless that is empty or the platform's "Gamepad".
const char* pad_row_label(const char* name) {
    // A null name is treated like an empty one, so the result can be passed on for copying or
    // formatting.
    return name && name[0] && std::strcmp(name, "Gamepad") != 0 ? name : "Controller";
}

}  // namespace

// Fills at most cap rows and returns how many were written. PSX games get one row per GUID,
// including remembered pads that are unplugged; other games get one row per connected device. The
// player index is used unchecked, so the caller must have brought it into range.
int collect_pads(const LauncherModel* m, int player, SourceEntry* rows, int cap) {
    int n = 0;
    auto listed = [&](const char* guid) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(rows[i].guid, guid) == 0) return true;
        return false;
    };
    // Null means that no connected pad has this GUID. When several share it, the first in g_pads
    // is returned.
    auto connected_pad = [&](const char* guid) -> const LauncherPad* {
        for (int i = 0; i < g_pad_count && i < 8; ++i)
            if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
        return nullptr;
    };
    // Full lists, empty GUIDs and GUIDs already listed are skipped silently. The first call for a
    // GUID therefore decides its label, which makes the order of the three passes below matter.
    auto add = [&](const char* guid, const char* name, const LauncherPad* pad) {
        if (n >= cap || !guid[0] || listed(guid)) return;
        SourceEntry& r = rows[n++];
        copy_cut(r.guid, sizeof r.guid, guid);
        copy_cut(r.label, sizeof r.label, pad_row_label(name));
        // An unplugged pad gets id 0, which could also be a real joystick instance, so connected
        // has to be checked before id is relied on.
        r.id = pad ? pad->joystick_id : 0;
        r.connected = pad != nullptr;
    };
    if (launcher_binds_is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known; ++i) {
            char guid[40] = {}, name[64] = {};
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherPad* pad = connected_pad(guid);
            const char* shown = name;
            // A connected pad shows the name it reports itself, unless the user has given it a
            // custom name or the reported name is empty or just "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] &&
                std::strcmp(pad->name, "Gamepad") != 0)
                shown = pad->name;
            add(guid, shown, pad);
        }
        // Keeps the player's chosen pad in the list even when it is unplugged and not among the
        // known ones, so that the current choice still has a row.
        if (m->settings.player_source[player] == 2 && m->pad_guid[player][0])
            add(m->pad_guid[player], m->pad_display_name[player], connected_pad(m->pad_guid[player]));
        // Runs last so that known pads keep the names chosen above; only pads not yet listed are
        // added here.
        for (int i = 0; i < g_pad_count && i < 8; ++i) add(g_pads[i].guid, g_pads[i].name, &g_pads[i]);
        return n;
    }
    for (int i = 0; i < g_pad_count && i < 8 && n < cap; ++i) {
        if (!g_pads[i].guid[0]) continue;
        int same = 0;
        // Counts earlier pads with the same GUID to number the twins: three alike named "Pad"
        // become "Pad", "Pad (2)" and "Pad (3)".
        for (int j = 0; j < i; ++j) same += std::strcmp(g_pads[j].guid, g_pads[i].guid) == 0;
        SourceEntry& r = rows[n++];
        copy_cut(r.guid, sizeof r.guid, g_pads[i].guid);
        if (same)
            std::snprintf(r.label, sizeof r.label, "%s (%d)", pad_row_label(g_pads[i].name), same + 1);
        else
            copy_cut(r.label, sizeof r.label, pad_row_label(g_pads[i].name));
        r.id = g_pads[i].joystick_id;
        r.connected = true;
    }
    return n;
}

namespace {

// In mode 1 the choice goes to the primary source and player is not used; in other modes it goes
// to that player. The defaults suit sources that have no device, such as the mouse.
void set_source(LauncherModel* m, int player, int mode, int source, int id = 0, const char* name = nullptr,
                const char* guid = nullptr) {
    if (mode == 1)
        launcher_model_set_primary_source(m, source, id, name, guid);
    else
        launcher_model_set_source(m, player, source, id, name, guid);
}

// Whether player i's pad is the row's: by joystick instance when both sides know one (two pads of
// one model share a GUID), else by GUID.
bool holds_row(const LauncherModel* m, int i, const SourceEntry& row, bool by_tag) {
    // pad_index holds the joystick instance plus one, so that 0 can mean none: instance 0 is
    // stored as 1. If the row is unplugged or no index is stored, the GUID decides.
    if (by_tag && row.connected && m->settings.pad_index[i] != 0) return m->settings.pad_index[i] == row.id + 1;
    return std::strcmp(m->pad_guid[i], row.guid) == 0;
}

// The NES lists every connected pad under its own name.
void nes_pad_selectables(LauncherModel* m, int p, int mode) {
    if (g_pad_count <= 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int k = 0; k < g_pad_count && k < 8; ++k) {
        const LauncherPad& pad = g_pads[k];
        // The label stays empty because holds_row looks only at the GUID, the id and the connected
        // flag.
        SourceEntry row{};
        copy_cut(row.guid, sizeof row.guid, pad.guid);
        row.id = pad.joystick_id;
        row.connected = true;
        bool taken = false;
        // A pad held by another visible player is greyed out. The player's own pad is left out of
        // the test so that it remains selectable.
        for (int i = 0; i < visible && i < 8; ++i)
            if (i != p && m->settings.player_source[i] == 2 && holds_row(m, i, row, true)) taken = true;
        const bool selected = m->settings.player_source[p] == 2 && holds_row(m, p, row, true);
        char text[96];
        // The part after ## is hidden by ImGui but counts towards the item's ID, so two pads with
        // the same name remain separate rows.
        std::snprintf(text, sizeof text, "%s##nespad%d", pad.name, k);
        ImGui::BeginDisabled(taken);
        if (ImGui::Selectable(text, selected) && !taken) {
            set_source(m, p, mode, 2, pad.joystick_id, pad.name, pad.guid);
            launcher_binds_refresh(m);
        }
        ImGui::EndDisabled();
        char trace[32];
        std::snprintf(trace, sizeof trace, "src_pad_%d", k);
        item_trace(trace, !taken);
    }
}

}  // namespace

// Mode decides what is offered and where a choice goes: 1 edits the primary source, 2 leaves out
// the pointer devices, and 0 adds the keyboard and mouse pair for the first player when the model
// offers a mouse. Sources are numbered 0 none, 1 keyboard, 2 gamepad, 3 PS1 Mouse and 4 GunCon.
void draw_source_selectables(LauncherModel* m, int player, int mode) {
    const int p = std::clamp(player, 0, 7);
    const int src = m->settings.player_source[p];
    const bool psx = launcher_binds_is_psx(m);
    const bool paired = launcher_model_mouse_pair_port(m) != 0;
    if (mode == 1) {
        // While a mouse pairing is active, neither None nor Keyboard is ticked in this mode,
        // whatever source is stored; the PS1 Mouse row carries the tick instead.
        if (ImGui::Selectable(tr("None"), !paired && src == 0))
            launcher_model_set_primary_source(m, 0, 0, nullptr, nullptr);
        item_trace("src_none", true);
        if (ImGui::Selectable(tr("Keyboard"), !paired && src == 1))
            launcher_model_set_primary_source(m, 1, 0, nullptr, nullptr);
        item_trace("src_keyboard", true);
        if (psx) launcher_binds_refresh(m);
    } else {
        if (ImGui::Selectable(tr("None"), src == 0)) {
            launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
            if (psx) launcher_binds_refresh(m);
        }
        item_trace("src_none", true);
        if (mode == 0 && p == 0 && m->offer_mouse) {
            // Both rows below stand for source 1, so the mouse setting is what tells them apart
            // for the tick.
            const bool mouse_on = m->settings.mouse_source != 0;
            if (ImGui::Selectable(tr("Keyboard + Mouse"), src == 1 && mouse_on)) {
                launcher_model_set_mouse_source(m, 1);
                if (psx) launcher_binds_refresh(m);
            }
            if (ImGui::Selectable(tr("Keyboard"), src == 1 && !mouse_on)) {
                launcher_model_set_mouse_source(m, 0);
                if (psx) launcher_binds_refresh(m);
            }
        } else if (ImGui::Selectable(tr("Keyboard"), src == 1)) {
            launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
            if (psx) launcher_binds_refresh(m);
        }
        item_trace("src_keyboard", true);
    }
    // NES games leave here with their own pad rows, so neither the pointer devices nor the
    // collected list below applies to them.
    if (controller_profile_is(m, "nes")) {
        nes_pad_selectables(m, p, mode);
        return;
    }
    if (mode != 2) {
        bool taken = false;
        const int n = launcher_model_visible_player_count(m);
        // One other visible player on a pointer device blocks both pointer rows, so the mouse and
        // the GunCon cannot be given to two players from this list.
        for (int i = 0; i < n && i < 8; ++i)
            if (i != p && launcher_model_source_is_pointer(m->settings.player_source[i])) taken = true;
        const bool mouse = launcher_model_mouse_source_available(m), guncon = launcher_model_guncon_source_available(m);
        ImGui::BeginDisabled(taken);
        if (mouse) {
            if (ImGui::Selectable(tr("PS1 Mouse"), (mode == 1 && paired) || src == 3) && !taken) {
                set_source(m, p, mode, 3);
                launcher_binds_refresh(m);
            }
            item_trace("src_ps1_mouse", !taken);
        }
        if (guncon) {
            if (ImGui::Selectable(tr("GunCon"), src == 4 && !paired) && !taken) {
                set_source(m, p, mode, 4);
                launcher_binds_refresh(m);
            }
            item_trace("src_guncon", !taken);
        }
        // The hover test concerns the last item submitted, so without the check on mouse and
        // guncon it would fall on the Keyboard row. The flag lets the tooltip appear on a
        // greyed-out row too.
        if ((mouse || guncon) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s",
                              tr("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an "
                                 "off-screen shot."));
        ImGui::EndDisabled();
    }
    SourceEntry rows[32];
    const int n = collect_pads(m, p, rows, 32);
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int r = 0; r < n; ++r) {
        bool taken = false;
        for (int i = 0; i < visible && i < 8; ++i)
            if (i != p && m->settings.player_source[i] == 2 && holds_row(m, i, rows[r], !psx)) taken = true;
        // On PSX an active mouse pairing suppresses the tick on the pad rows, even when the stored
        // source is a gamepad.
        const bool selected = (!psx || !paired) && src == 2 && holds_row(m, p, rows[r], !psx);
        char text[128];
        if (rows[r].connected)
            std::snprintf(text, sizeof text, "%s##pad%d", rows[r].label, r);
        else
            std::snprintf(text, sizeof text, "%s %s##pad%d", rows[r].label, tr("(disconnected)"), r);
        ImGui::BeginDisabled(taken);
        if (ImGui::Selectable(text, selected) && !taken) {
            // The source is set before the profile is applied and the binds are refreshed, so both
            // of those steps work with the newly chosen pad. An unplugged pad can be picked as
            // well, and is then stored with id 0 and its GUID.
            set_source(m, p, mode, 2, rows[r].id, rows[r].label, rows[r].guid);
            // The two profile calls count players differently: PSX takes the index from 0, SNES
            // takes the number from 1, so the first player is passed as 0 and 1 respectively.
            if (psx)
                launcher_binds_apply_psx_pad_profile(m, p);
            else if (controller_profile_is(m, "snes"))
                launcher_binds_apply_snes_pad_profile(m, p + 1);
            launcher_binds_refresh(m);
        }
        ImGui::EndDisabled();
        char trace[32];
        std::snprintf(trace, sizeof trace, "src_pad_%d", r);
        item_trace(trace, !taken);
    }
}
