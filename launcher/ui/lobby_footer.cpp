// The lobby room's footer: Leave Lobby, the room and mod buttons, and PLAY with its start rules,
// the automatic input delay and prediction, and the start request.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"

namespace {

// Shared height of the footer's buttons; the waiting text is centred against it too.
constexpr float kBarH = 46.f;

void at(float x, float y) { ImGui::SetCursorScreenPos(ImVec2(x, y)); }

// Returns the highest latency among the other members, or 0 when the callbacks are missing or
// nobody else is in the room. The first value is taken as it is instead of being compared with 0,
// so a negative report from a single peer is passed on.
int highest_peer_latency(const DravikLauncherCNetplayCallbacks* np) {
    if (!np->member_count || !np->member_get) return 0;
    const int n = np->member_count(np->user);
    auto get = np->member_get;
    int d = 0;
    bool any = false;
    for (int i = 0; i < n; ++i) {
        DravikLauncherCNetplayMember mem{};
        if (!get(np->user, i, &mem) || mem.is_local) continue;
        d = any ? std::max(d, mem.latency_ms) : mem.latency_ms;
        any = true;
    }
    return any ? d : 0;
}

// Sends the match settings to the room and asks for the start. The order matters: the rollback
// mode decides the automatic delay, the delay decides the prediction, and all of them must be set
// before request_start.
void press_play(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np) {
    if (np->rollback_set) np->rollback_set(np->user, m->rollback ? 1 : 0);
    const int d = highest_peer_latency(np);
    if (!m->np_manual_delay && np->input_delay_set) {
        m->input_delay = np_auto_input_delay(d, m->rollback);
        np->input_delay_set(np->user, m->input_delay);
    }
    if (m->rollback && !m->np_manual_prediction && np->input_prediction_set) {
        // Uses the delay now in the model, be it automatic or typed by hand: a delay of 7 gives a
        // prediction of 11.
        m->input_prediction = np_auto_input_prediction(m->input_delay);
        np->input_prediction_set(np->user, m->input_prediction);
    }
    if (np->set_ready) {
        // The host reports itself ready only if it has all of the lobby's mods; without the
        // callback it counts as having them.
        int ready = 1;
        if (np->lobby_mods_missing) ready = np->lobby_mods_missing(np->user) == 0 ? 1 : 0;
        np->set_ready(np->user, ready);
    }
    // A missing request_start is handled like a refused one; 0 is its success value.
    if (!np->request_start ||
        np->request_start(np->user, &m->settings) != 0) {
        np_put(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->netplay_status[0] = 0;
    // If the launch is not pending yet, draw_lobby checks the same callback on later frames and
    // launches from there.
    if (np->launch_pending && np->launch_pending(np->user))
        np_try_launch(m);
    else
        np_put(m->netplay_status, "Starting match\xE2\x80\xA6");
}

}  // namespace

// Picks the input delay in frames for a latency d in milliseconds. With rollback it is a step
// table whose limits belong to the higher step: 49 gives 4, 50 gives 5.
int np_auto_input_delay(int d, bool rollback) {
    if (rollback) {
        if (d < 50) return 4;
        if (d < 80) return 5;
        if (d < 120) return 7;
        if (d < 160) return 8;
        if (d < 200) return 9;
        return 10;
    }
    // Rounds d / 33 up with integer arithmetic and adds 3 frames: 100 ms gives 132 / 33 = 4, so 7.
    // The cap of 20 is reached from 529 ms on. Zero or a negative latency falls through to 4.
    if (d > 0) return std::min((d + 32) / 33 + 3, 20);
    return 4;
}

// Four frames more than the delay, kept within 6 to 16: a delay of 7 gives 11, and from 12 on the
// result stays 16.
int np_auto_input_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

// Returns 0 when the host may start, or the 1-based number of the first rule that applies. tooltip
// may be null; otherwise it receives a string literal, which stays valid after the local table is
// gone, or null when nothing blocks.
int lobby_play_block(const LobbySnapshot& s, const char** tooltip) {
    struct Rule {
        bool applies;
        const char* tip;
    };
    // The order is the priority: with one player seated and not ready, the result is 1 and the
    // tooltip speaks of the missing player. The loop below has the number of rules written in, so
    // it must grow with this table.
    const Rule rules[] = {
        {s.seated < 2, "Waiting for another player to join"},
        {s.local_needs_game, "Select your copy of the game first"},
        {s.local_missing_files > 0, "Select the files this lobby's mods need first"},
        {s.not_ready > 0, "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {s.waiting_for_files > 0, "Waiting for every player to select the files this lobby's mods need"},
    };
    for (int i = 0; i < 5; ++i)
        if (rules[i].applies) {
            if (tooltip) *tooltip = rules[i].tip;
            return i + 1;
        }
    if (tooltip) *tooltip = nullptr;
    return 0;
}

// Places its items at absolute screen positions from origin, top and width, so it does not depend
// on the cursor left by the page above. The snapshot is taken once, so all buttons judge the same
// state of the room.
void draw_lobby_footer(LauncherModel* m, const LauncherTheme* theme, ImVec2 origin, float top, float width) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    const LauncherTheme& t = np_theme(theme);
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const float x0 = origin.x;

    at(x0, top);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.f, 1.f, 1.f, 1.f));
    const bool leave = ImGui::Button(launcher_i18n_text("Leave Lobby"), ImVec2(150, kBarH));
    ImGui::PopStyleColor(4);
    item_trace("leave_lobby", true);
    if (leave) {
        // Resets what belongs to this room, so the next one asks for the ROM again and opens
        // without old dialogs. The rest of the footer is still drawn this frame, from the snapshot
        // taken before leaving.
        s_lobby_rom_dismissed = false;
        m->lan_lobby = false;
        m->np_settings_open = false;
        m->np_mods_open = false;
        m->room_players = 0;
        if (np->leave) np->leave(np->user);
        launcher_model_set_view(m, 3);
        m->netplay_list_requested = false;
    }

    at(x0 + 160.f, top);
    if (ImGui::Button(launcher_i18n_text(s.is_host ? "Settings" : "Room Info"), ImVec2(130, kBarH))) {
        // Makes settings_modal read the room's values again when it opens, rather than show what
        // was left in the model.
        g_lobby_settings_synced = false;
        m->np_settings_open = true;
    }
    item_trace("lobby_settings", true);
    if (ImGui::IsItemHovered())
        dui_tooltip(s.is_host ? "Room address, match settings, and the mod plan"
                              : "Room address and the settings the host chose");
    // Without a mod provider mods_modal draws nothing, so the button is left out as well.
    if (m->mod_provider) {
        at(x0 + 300.f, top);
        if (ImGui::Button(launcher_i18n_text(s.is_host ? "Mods" : "View Mods"), ImVec2(130, kBarH)))
            m->np_mods_open = true;
        item_trace("lobby_mods", true);
        if (ImGui::IsItemHovered())
            dui_tooltip(s.is_host ? "Pick the mods everyone in this lobby will run"
                                  : "See the mods the host has enabled for this lobby");
    }

    const float right = x0 + width - 210.f;
    at(right, top);
    if (s.is_host) {
        const char* tip = nullptr;
        const bool enabled = lobby_play_block(s, &tip) == 0;
        const bool play = neon_cta("##lobby_play", launcher_i18n_text("PLAY"), ImVec2(210, kBarH), enabled, true);
        item_trace("lobby_play", enabled);
        // The button is disabled in just the case that needs explaining, and ImGui reports no
        // hover on disabled items without this flag.
        if (!enabled && tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) dui_tooltip(tip);
        if (play && enabled) press_play(m, np);
    } else if (s.local_needs_game) {
        char label[96];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6",
                      m->media_noun && *m->media_noun ? m->media_noun : "ROM");
        if (neon_cta("##lobby_select_rom", label, ImVec2(210, kBarH), true, false)) lobby_pick_game_rom(m);
        item_trace("lobby_select_rom", true);
        if (ImGui::IsItemHovered()) dui_tooltip("The match cannot start until you select your copy of the game.");
    } else {
        const char* text = "Waiting for the host to start\xE2\x80\xA6";
        at(right, top + (kBarH - ImGui::GetTextLineHeight()) * 0.5f);
        ImGui::TextColored(th_vec(t.text_dim), "%s", text);
    }
}
