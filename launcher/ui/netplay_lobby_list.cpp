// The Netplay view: the lobbies the player can join (LAN rooms or the lobby server's list), the
// players online for this game and the server-wide chat.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"

namespace {

// A callback slot may be null, and a null slot reads as "no" here, so callers can ask about
// optional states such as connected or connecting without testing the pointer first.
bool flag_call(const DravikLauncherCNetplayCallbacks* np, int (*slot)(void*)) {
    return slot && slot(np->user) != 0;
}

// Clears the output before asking, so a null list_get or a refused index leaves a zeroed entry
// rather than stack garbage. Callers still have to test the result, because a zeroed lobby would
// draw as an unnamed one with no players.
bool get_lobby(const DravikLauncherCNetplayCallbacks* np, int index, DravikLauncherCNetplayLobby* out) {
    *out = DravikLauncherCNetplayLobby{};
    return np->list_get && np->list_get(np->user, index, out);
}

// Draws one lobby as a table row: a selectable that spans the row first, then the cells on top of
// it. The index is the position list_get answers to, not the row number on screen, and it is what
// goes into selected_lobby, the ImGui ID and the trace names.
void lobby_row(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayLobby& l, int index) {
    constexpr float kRowH = 32.f;
    ImGui::TableNextRow(0, kRowH);
    ImGui::TableNextColumn();
    // Every row reuses the labels "##lobby_row" and "Join", so the pushed index is what keeps
    // their ImGui IDs apart. PopID closes it at the end, so an early return added in between would
    // unbalance the stack.
    ImGui::PushID(index);
    const float y0 = ImGui::GetCursorPosY();
    // AllowItemOverlap lets the Join button, drawn later over this selectable, take its own
    // clicks. AllowDoubleClick makes the second press report as well: the first click selects the
    // row, the second selects it again and joins.
    if (ImGui::Selectable("##lobby_row", index == m->selected_lobby,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0, kRowH - 6.f))) {
        m->selected_lobby = index;
        // A message about an earlier attempt is dropped with the new selection. This has to come
        // before the join, which may write a message of its own.
        m->netplay_status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
    }
    char trace[48];
    std::snprintf(trace, sizeof trace, "lobby_row_%d", index);
    item_trace(trace, true);
    // The selectable has moved the cursor below itself, so it goes back to y0 and the cell
    // contents land on the same row. With a 16 px text line, pad is (32 - 6 - 16) / 2 = 5 px.
    ImGui::SetCursorPosY(y0);
    const float pad = (kRowH - 6.f - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::SetCursorPosY(y0 + pad);
    np_draw_country_flag(t, l.host_country);
    char name[160], shown[200];
    const char* suffix = l.reserved == 1 ? (l.has_password ? "  [RUV-Ozod] [locked]" : "  [RUV-Ozod]") : (l.has_password ? "  [locked]" : "");
    std::snprintf(name, 96, "%s%s", l.name[0] ? l.name : "Unnamed lobby", suffix);
    emoji_display(name, shown, sizeof shown);
    ImGui::TextUnformatted(shown);

    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(y0 + pad);
    ImGui::Text("%d/%d", l.player_count, l.seat_count);
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(y0 + pad);
    // Spectator numbers need both the permission and at least one seat. A lobby that allows
    // spectators but has a maximum of 0 shows "No", not "0/0".
    if (l.allow_spectators && l.max_spectators > 0)
        ImGui::Text("%d/%d", l.spectator_count, l.max_spectators);
    else
        ImGui::TextColored(th_vec(t.text_dim), "%s", "No");
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(y0 + pad);
    // A negative round trip means there is no figure, so a dash is drawn. An estimate of 40 shows
    // as a dimmed "~40 ms" and a measured 40 as a plain "40 ms".
    if (l.rtt_ms < 0)
        ImGui::TextColored(th_vec(t.text_dim), "%s", "\xE2\x80\x94");
    else if (l.rtt_estimated)
        ImGui::TextColored(th_vec(t.text_dim), "~%d ms", l.rtt_ms);
    else
        ImGui::Text("%d ms", l.rtt_ms);
    // Enabled: a measured round trip in the normal text colour; muted ones trace as disabled.
    std::snprintf(trace, sizeof trace, "lobby_latency_%d", index);
    item_trace(trace, l.rtt_ms >= 0 && !l.rtt_estimated);
    // An unknown latency and an estimated one both trace as disabled above. This second name tells
    // the two apart.
    if (l.rtt_ms >= 0 && l.rtt_estimated) {
        std::snprintf(trace, sizeof trace, "lobby_latency_estimated_%d", index);
        item_trace(trace, true);
    }
    ImGui::TableNextColumn();
    const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
    // Centres the 64 px button in what is left of the cell: 80 px free gives an offset of 8. In a
    // narrower cell the offset would be negative, and max keeps the button from sliding left out
    // of its column.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.f, (ImGui::GetContentRegionAvail().x - 64.f) * 0.5f));
    ImGui::SetCursorPosY(y0 + (kRowH - 6.f - 24.f) * 0.5f);
    ImGui::BeginDisabled(!disc_ok);
    const bool join = ImGui::Button("Join", ImVec2(64, 24));
    ImGui::EndDisabled();
    std::snprintf(trace, sizeof trace, "lobby_join_%d", index);
    item_trace(trace, disc_ok);
    if (join) {
        if (disc_ok) {
            m->selected_lobby = index;
            m->netplay_status[0] = 0;
            np_join_selected(m);
        } else {
            np_put(m->netplay_status,
                   m->disc_identity_note[0] ? m->disc_identity_note : "Mount the supported .cue dump before joining.");
        }
    }
    ImGui::PopID();
}

// Draws the pending messages and the table, reading the lobbies through the callbacks again each
// frame. No copy is kept here, so an index only fits the list as it stands now, which is why
// np_join_selected fetches the lobby again before using it.
void lobby_list(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    ImGui::TextColored(th_vec(np_accent(t)), "%s", launcher_i18n_text("LOBBIES"));
    if (m->netplay_status[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->netplay_status);
        np_status_shown(m);
        ImGui::PopTextWrapPos();
    }
    if (m->netplay_mode != 2 && m->np_settings_note[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->np_settings_note);
        ImGui::PopTextWrapPos();
        item_trace("np_settings_note", true);
    }
    ImGui::Spacing();
    np_push_blocks(m);
    // Names the wanted list before list_count and list_get are read below: 2 in online mode, 1 in
    // any other. Because it is repeated each frame, a change of mode needs no notice of its own.
    if (np->list_scope_set) np->list_scope_set(np->user, m->netplay_mode == 2 ? 2 : 1);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.f, 3.f));
    // ImGui wants EndTable only when BeginTable returned true, while the style variable pushed
    // above has to be popped either way. That is why PopStyleVar sits outside this block.
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64.f);
        ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82.f);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64.f);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80.f);
        ImGui::TableHeadersRow();
        const int count = np->list_count ? np->list_count(np->user) : 0;
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            DravikLauncherCNetplayLobby l;
            // A refused entry is skipped without renumbering the rest. If entry 1 of 3 is refused,
            // the rows drawn carry indices 0 and 2, which list_get still understands.
            if (!get_lobby(np, i, &l)) continue;
            lobby_row(m, t, l, i);
            ++shown;
        }
        // Tests the rows drawn and not the count, so a list whose entries were all refused also
        // gets a sentence instead of a bare header.
        if (shown == 0) {
            ImGui::TableNextRow(0, 32.f);
            ImGui::TableNextColumn();
            // An empty list means something only when the server answered it.
            const bool offline =
                m->netplay_mode == 2 && !flag_call(np, np->connected) && !flag_call(np, np->connecting);
            ImGui::TextUnformatted(offline ? "Not connected to the lobby server." : "No lobbies yet - host one.");
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Calls online_count and online_get without a null test. draw_netplay checks both slots before it
// opens this panel, and any other caller has to do the same.
void players_online(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    const int count = np->online_count(np->user);
    ImGui::TextColored(th_vec(np_accent(t)), "%s", "PLAYERS ONLINE");
    ImGui::SameLine();
    ImGui::TextColored(th_vec(t.text_dim), "%d", count);
    if (ImGui::IsItemHovered()) dui_tooltip("Players on the lobby server for this game.");
    ImGui::Spacing();
    // Returns before the style variable is pushed, so there is nothing to undo here. The
    // surrounding child window is closed by draw_netplay.
    if (count < 1) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.f, 3.f));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72.f);
        auto get = np->online_get;
        for (int i = 0; i < count; ++i) {
            DravikLauncherCNetplayOnlinePlayer p{};
            if (!get(np->user, i, &p)) continue;
            // Blocked players are left out of the list, but the local player is exempt from the
            // test and keeps a row. Both skips come before PushID, so the ID stack stays balanced.
            if (!p.is_local && dravik_moderation_is_blocked(p.account)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26.f);
            ImGui::TableNextColumn();
            np_draw_country_flag(t, p.country);
            char name[96], shown[160];
            std::snprintf(name, sizeof name, "%s", p.display_name[0] ? p.display_name : "Player");
            emoji_display(name, shown, sizeof shown);
            char trace[32];
            std::snprintf(trace, sizeof trace, "online_row_%d", i);
            item_trace(trace, true);
            // The local row gets a "(you)" tag and no player menu. Other rows get the menu, and
            // ignored players stay listed with a tag, unlike blocked ones.
            if (p.is_local) {
                ImGui::TextColored(th_vec(np_accent(t)), "%s", shown);
                ImGui::SameLine(0.f, 4.f);
                ImGui::TextColored(th_vec(t.text_dim), "%s", "(you)");
            } else {
                ImGui::TextUnformatted(shown);
                np_player_menu(m, t, p.account, p.display_name, nullptr);
                if (dravik_moderation_is_ignored(p.account)) {
                    ImGui::SameLine(0.f, 4.f);
                    ImGui::TextColored(th_vec(t.text_dim), "%s", "(ignored)");
                    std::snprintf(trace, sizeof trace, "online_ignored_%d", i);
                    item_trace(trace, true);
                }
            }
            ImGui::TableNextColumn();
            if (p.in_lobby) {
                if (p.hosting)
                    ImGui::TextColored(th_vec(t.success), "%s", "Hosting");
                else
                    ImGui::TextColored(th_vec(t.text), "%s", "In lobby");
                // IsItemHovered looks at the last item drawn, here the "Hosting" or "In lobby"
                // text. Another widget placed in between would take over the tooltip.
                if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                    char tip[160];
                    emoji_display(p.lobby_name, tip, sizeof tip);
                    dui_tooltip(tip);
                }
            } else {
                ImGui::TextColored(th_vec(t.text_dim), "%s", "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// Asks for the online list, starting a connection first if there is none. The player name is
// handed over before either step. draw_netplay calls this on the first online frame, and
// create_lobby calls it before opening an online room.
void np_connect_and_list(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    if (m->settings.player_name[0] && np->set_player_name)
        np->set_player_name(np->user, m->settings.player_name);
    // With a connection already up, the request goes out and the status line is left alone, so no
    // "Connecting" text appears.
    if (flag_call(np, np->connected)) {
        if (np->request_list) np->request_list(np->user);
        m->netplay_list_requested = true;
        return;
    }
    // A connection attempt already under way is not started a second time. The list is requested
    // in either case.
    if (!flag_call(np, np->connecting) && np->connect) np->connect(np->user);
    if (np->request_list) np->request_list(np->user);
    m->netplay_list_requested = true;
    // draw_netplay recognises this text by its first ten letters, "Connecting", and later clears
    // it or turns it into a failure message. Rewording the start here means changing that
    // comparison too.
    np_put(m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
}

// Joins the lobby in selected_lobby, for both the Join button and a double click. Every refusal
// that has something to say leaves it in netplay_status, which the list draws above the table.
void np_join_selected(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    if (m->selected_lobby < 0) {
        np_put(m->netplay_status, "Select a lobby from the server list.");
        return;
    }
    DravikLauncherCNetplayLobby l;
    // The list can shrink between the selection and the join, so the lobby is read again and a
    // refused index is reported instead of being used.
    if (!get_lobby(np, m->selected_lobby, &l)) {
        np_put(m->netplay_status, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined from here. The old password text is cleared, the flag for the
    // password dialog is set, and the join is left to that dialog.
    if (l.has_password) {
        m->lobby_password[0] = 0;
        m->np_join_password_open = true;
        return;
    }
    if (!np->join) return;
    char bind[64];
    // The local UDP address is prepared before the join call, which receives it in bind. A nonzero
    // answer means no port could be had, and the join is not attempted.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        np_put(m->netplay_status, "No free UDP port near 7778. Try again.");
        return;
    }
    const int rc =
        np->join(np->user, l.id, "", bind);
    if (rc == 0) {
        // LAN lobbies are recognised by the "lan:" prefix on their id, and the four characters are
        // cut off to get the host: "lan:den" gives "den".
        const bool lan = std::strncmp(l.id, "lan:", 4) == 0;
        m->lan_lobby = lan;
        np_put(m->lan_host, lan ? l.id + 4 : "");
        // Seat counts of 0 or 1 are not taken as a room size. A lobby reporting 4 seats gives 4,
        // while one reporting 0 falls back to the model's maximum for that kind of room.
        m->room_players = l.seat_count > 1 ? l.seat_count : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
    } else if (rc == -3) {
        np_put(m->netplay_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else {
        np_put(m->netplay_status, "Could not join lobby.");
    }
}

// Runs the page once per frame. It checks sign-in, refreshes the list on a timer, pumps the
// callbacks, settles the status text, and then lays out the panels from the state just read.
void draw_netplay(LauncherModel* m, const LauncherTheme* theme) {
    // Static, so the settings are loaded once per run of the program and not again on each visit,
    // which would overwrite edits made in between.
    static bool network_settings_loaded = false;
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    const LauncherTheme& t = np_theme(theme);
    const bool online = m->netplay_mode == 2;
    // Online mode needs account state 2, the state the Player Name dialog treats as signed in. A
    // null account_state slot counts as not signed in, and the user is sent to view 9 before
    // anything is drawn.
    if (online && !(np->account_state && np->account_state(np->user) == 2)) {
        launcher_model_set_view(m, 9);
        return;
    }
    np_view_combo(m);
    if (!network_settings_loaded) {
        network_settings_loaded = true;
        np_load_network_settings(m);
    }
    const char* eff = np_effective_name(m);
    // np_name_prompted limits this to one prompt, otherwise the dialog would reopen as soon as it
    // closed without a name. Cancelling it with no name resets the flag, so the next visit asks
    // again.
    if ((!eff || !*eff) && !m->name_prompt_open && !m->np_name_prompted) {
        m->np_name_prompted = true;
        m->name_edit[0] = 0;
        m->name_error[0] = 0;
        m->name_prompt_open = true;
    }
    // While the page is open the list is asked for again every few seconds: LAN rooms age out of it
    // after 8 s without an answer, and online rooms fill, empty and close.
    static double s_next_rescan = 0.0;
    constexpr double kRescanSeconds = 3.0;
    const double now = np_clock_seconds();
    // The first frame after a reset of netplay_list_requested asks for a fresh list, directly for
    // LAN and through np_connect_and_list when online. The selection is dropped because its index
    // belonged to the old list.
    if (!m->netplay_list_requested) {
        if (!online) {
            if (np->list_scope_set) np->list_scope_set(np->user, 1);
            if (np->request_list) np->request_list(np->user);
            m->netplay_list_requested = true;
            m->netplay_status[0] = 0;
        } else {
            np_connect_and_list(m);
        }
        m->selected_lobby = -1;
        s_next_rescan = now + kRescanSeconds;
    } else if (now >= s_next_rescan) {
        s_next_rescan = now + kRescanSeconds;
        // The next time is set before this test, so a skipped request also waits the full 3
        // seconds. Online requests are skipped while disconnected, and the timer does not
        // reconnect.
        if (np->request_list && (!online || flag_call(np, np->connected))) np->request_list(np->user);
    }
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);

    // Read after the pump call, so a change it makes to the connection shows in the same frame.
    const bool connected = flag_call(np, np->connected);
    const bool connecting = flag_call(np, np->connecting);
    const bool says_connecting = std::strncmp(m->netplay_status, "Connecting", 10) == 0;
    // The "Connecting" text is the marker for a pending attempt. It is cleared once connected, and
    // replaced when the attempt has ended without a connection. Other messages are left alone.
    if (connected && says_connecting)
        m->netplay_status[0] = 0;
    else if (!connected && !connecting && says_connecting && m->netplay_list_requested)
        np_put(m->netplay_status, "Could not reach lobby server.");

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Besides its two callbacks, the players panel needs 880 px of width. Below that it is hidden
    // and the list takes the full width.
    const bool show_online = online && np->online_count && np->online_get && avail.x >= 880.f;
    const bool show_chat =
        online && np->server_chat_send && np->server_chat_count && np->server_chat_get && connected;
    const float gap = std::max(10.f, ImGui::GetStyle().ItemSpacing.y * 2.f);
    float list_h = 0.f;
    // Leaves room for the 230 px chat panel. With a gap of 10, a height of 600 gives a list of
    // 358, while 340 would give 100 and is raised to the minimum of 120, so the page overflows
    // instead of squeezing the list away.
    if (show_chat) list_h = avail.y > 430.f ? avail.y - 230.f - gap - 2.f : std::max(120.f, avail.y - 230.f - gap);
    // Under the list, not in it, where the keys and the pad reach it from the page.
    const float ports_h = 40.f + 2.f * ImGui::GetTextLineHeightWithSpacing() + gap;
    // A negative child height means "stop this far above the bottom", which reserves space for the
    // ports row. Online without chat, the height stays 0 and the list fills the rest.
    if (!online && list_h == 0.f) list_h = -ports_h;
    // The 320 px are the 300 px panel plus the 20 px spacing used below: 900 px gives a list of
    // 580.
    const float list_w = show_online ? avail.x - 320.f : 0.f;
    item_trace(show_online ? "players_online_shown" : "players_online_hidden", true);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(list_w, list_h), false);
    lobby_list(m, t, np);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    if (!online) {
        ImGui::Dummy(ImVec2(0.f, gap * 0.5f));
        np_lan_ports_row(m, t);
    }
    if (show_online) {
        ImGui::SameLine(0.f, 20.f);
        // EndChild and PopStyleColor run even when begin_container returns false, because ImGui
        // needs EndChild after every BeginChild. Moving them inside the condition would unbalance
        // both stacks.
        if (begin_container("netplay_online", ImVec2(300.f, list_h))) players_online(m, t, np);
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    if (show_chat) {
        if (begin_container("netplay_server_chat", ImVec2(0.f, 230.f))) {
            const ChatPanelIo io{
                np->user, np->server_chat_send,
                np->server_chat_count,
                np->server_chat_get};
            // The edit text, the last serial and the refocus flag live in the model, so the chat
            // keeps its state between frames and while the page is closed.
            draw_chat_panel(m, t, io, "server_chat", "SERVER CHAT",
                            "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while "
                            "you are here.",
                            "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                            m->np_server_chat.edit, &m->np_server_chat.last_serial, &m->np_server_chat.refocus);
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
}
