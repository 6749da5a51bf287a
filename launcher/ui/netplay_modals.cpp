// The netplay modals the launcher shell draws every frame: Host Lobby, Automatch with Match found,
// Player Name with the account sign-in, and Report Message.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"
#include "platform/log.h"

namespace {

// One choice in the report dialog. The code is what chat_report receives, and the label is what
// the user reads, so a label can be reworded without changing what is sent.
struct Reason {
    const char* code;
    const char* label;
};
// np_report_reason stores an index into this table, and index 0 is the fallback for a value out of
// range.
constexpr Reason kReasons[] = {{"harassment", "Harassment"},
                               {"hate_speech", "Hate speech"},
                               {"threats", "Threats"},
                               {"sexual_content", "Sexual content"},
                               {"spam", "Spam"},
                               {"cheating_claim", "Cheating claim"},
                               {"other", "Something else"}};
constexpr int kReasonCount = int(sizeof kReasons / sizeof kReasons[0]);

// Outcome of the last create attempt, written by create_lobby and drawn at the foot of the Host
// Lobby dialog. It outlives the frame, and is emptied on frames where the dialog is not wanted.
char host_create_status[160];

// Puts the centre of the next window on the centre of the main viewport: 1280 by 720 at the origin
// gives 640, 360. ImGuiCond_Appearing applies it when the window appears, so a dialog the user
// drags stays where it was put.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Opens the popup when its flag is set and begins it. Callers must call EndPopup when this returns
// true. To close, they clear the flag and call CloseCurrentPopup together: with the flag still set
// the popup reopens next frame, and without the close call it stays up.
bool open_modal(const char* name, bool wanted, float width = 0.f) {
    if (wanted && !ImGui::IsPopupOpen(name)) {
        centre_next();
        if (width > 0.f) ImGui::SetNextWindowSize(ImVec2(width, 0.f));
        ImGui::OpenPopup(name);
    }
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void muted(const LauncherTheme& t, const char* text) { ImGui::TextColored(th_vec(t.text_dim), "%s", text); }

// ImGui takes the wrap position as an x coordinate in the window, not a width, so the cursor
// position is added. At x = 8, a width of 360 wraps at 368.
void wrapped(const ImVec4& colour, float width, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(colour, "%s", text);
    ImGui::PopTextWrapPos();
}

// Calls the slot without a null test, so the caller checks it first. call_text below accepts a
// null slot and answers null for it.
int call_int(const DravikLauncherCNetplayCallbacks* np, int (*slot)(void*)) { return slot(np->user); }

const char* call_text(const DravikLauncherCNetplayCallbacks* np, const char* (*slot)(void*)) {
    return slot ? slot(np->user) : nullptr;
}

void set_player_name(const DravikLauncherCNetplayCallbacks* np, const char* name) {
    if (np && np->set_player_name) np->set_player_name(np->user, name);
}

// A nonzero answer from name_check means refused. Without a table or a checker every name passes
// here.
bool name_rejected(const DravikLauncherCNetplayCallbacks* np, const char* name) {
    return np && np->name_check && np->name_check(np->user, name) != 0;
}

// Shows the address and port a new room will advertise. With fewer than two local addresses there
// is nothing to choose, so a read-only field to copy from is shown; otherwise a list is offered.
void host_address_row(LauncherModel* m, const LauncherTheme& t) {
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300.f);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120.f);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    muted(t, "Advertised IP Address");
    ImGui::TableNextColumn();
    muted(t, "Port");
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1.f);
    if (m->np_local_addr_count < 2) {
        np_copyable_readonly_input("##host_ip", m->public_address, sizeof m->public_address, t);
        item_trace("host_ip_field", true);
    } else {
        auto text_of = [&](int i, char* out, size_t n) {
            const auto& a = m->np_local_addrs[i];
            if (a.label[0])
                std::snprintf(out, n, "%s (%s)", a.label, a.address);
            else
                std::snprintf(out, n, "%s", a.address);
        };
        // Finds the entry matching the address in use. Entry 0 is the preview when none matches.
        int current = 0;
        for (int i = 0; i < m->np_local_addr_count; ++i)
            if (std::strcmp(m->np_local_addrs[i].address, m->public_address) == 0) current = i;
        char preview[140];
        text_of(current, preview, sizeof preview);
        if (ImGui::BeginCombo("##host_ip", preview)) {
            for (int i = 0; i < m->np_local_addr_count; ++i) {
                char item[140];
                text_of(i, item, sizeof item);
                ImGui::PushID(i);
                if (ImGui::Selectable(item, i == current)) {
                    // The choice goes into the address used now and into the stored preference,
                    // and is saved at once, so it holds even if the dialog is then cancelled.
                    np_put(m->public_address, m->np_local_addrs[i].address);
                    np_put(m->np_preferred_ip, m->np_local_addrs[i].address);
                    np_save_network_settings(m);
                }
                item_trace(i == 0 ? "host_ip_item_0" : "host_ip_item_1", true);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        item_trace("host_ip_combo", true);
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1.f);
    // CharsDecimal also lets through signs and dots such as "+", "-" and ".", so the text still
    // has to pass np_port_text_ok before Create Lobby is enabled.
    ImGui::InputText("##host_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
    item_trace("host_port", true);
    // Saves once, when the field loses focus after a change, and not on every keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
}

// Checks the name, the disc and the port in that order, hands the play settings over, then creates
// the room. Any refusal returns with the dialog still open. It must run between the begin and end
// of the Host Lobby popup, because it closes the current popup on success.
void create_lobby(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np, int room_max) {
    const bool lan = m->host_over_lan;
    // A refused name is reported through np_host_error, which is drawn beside the name field,
    // while later failures go to the status line at the bottom. An empty title skips the check
    // because a default name replaces it.
    if (m->lobby_title[0] && name_rejected(np, m->lobby_title)) {
        np_put(m->np_host_error, "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    if (!launcher_model_netplay_disc_ok(m)) {
        np_put(host_create_status,
               m->disc_identity_note[0] ? m->disc_identity_note : "Disc TOC not valid for netplay.");
        return;
    }
    if (!np->create) return;
    // An online room needs the lobby server, so a connection is started here if there is none. The
    // code goes on without waiting for it, and the outcome is looked at again after the create
    // call.
    if (!lan) np_connect_and_list(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->public_address[0] ? m->public_address : "127.0.0.1",
                  m->host_port[0] ? m->host_port : "7777");
    const char* port_text = m->host_port[0] ? m->host_port : "7777";
    char lan_busy[160], online_busy[160];
    std::snprintf(lan_busy, sizeof lan_busy, "Port %s is already in use. Choose a different port for this LAN lobby.",
                  port_text);
    std::snprintf(online_busy, sizeof online_busy, "No free UDP port near %s. Try again.", port_text);
    const int port = launcher_endpoint_port(endpoint);
    // The window names the port; the log says which room kind it was for.
    const auto busy = [&] {
        np_put(host_create_status, lan ? lan_busy : online_busy);
        if (lan)
            platform::log_error("cannot create LAN lobby: UDP port %s is already in use", port_text);
        else
            platform::log_error("cannot create lobby: no free UDP port from %s", port_text);
    };
    if (!lan) {
        // An online room may move to another port. If 7777 is taken and 7778 is free, the endpoint
        // is rewritten to end in 7778; if the wanted port is free, the rewrite is skipped.
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port <= 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            busy();
            return;
        }
    } else if (!launcher_udp_port_available(port)) {
        busy();
        return;
    }
    const char* name = m->lobby_title[0] ? m->lobby_title : "Netplay Lobby";
    // Applies the limits once more at the moment of use. A choice of 6 in a room that seats 4
    // gives 4.
    const int players = std::min(room_max, std::clamp(m->np_host_max_players, 2, 8));
    m->np_host_max_players = players;
    // These settings have slots of their own and are not arguments of the create call, so they are
    // handed over before it. Null slots are skipped.
    if (np->rollback_set) np->rollback_set(np->user, m->rollback ? 1 : 0);
    if (np->input_prediction_set) np->input_prediction_set(np->user, m->input_prediction);
    if (np->input_delay_set) np->input_delay_set(np->user, m->input_delay);
    // What the create call says below is its own refusal, not an older error's.
    np_ingest_last_error(m, np);
    const int rc = np->create(np->user, name, endpoint, m->lobby_password, &m->settings, lan ? 1 : 0, players);
    if (rc == -4) {
        busy();
        return;
    }
    if (rc != 0) {
        // A refusal that says why (a mod plan that cannot be made) is shown as it is.
        const char* why = np->last_error ? np->last_error(np->user) : nullptr;
        // A readable reason is shown as it stands, while a bare code is replaced by a general
        // sentence.
        np_put(host_create_status, why && *why && !np_last_error_is_code(np) ? why : "Could not create lobby.");
        // The reason has been dealt with here. Left in place, the page's next np_ingest_last_error
        // could report it a second time.
        if (why && *why && np->clear_last_error) np->clear_last_error(np->user);
        return;
    }
    // The endpoint may carry a different port from the typed one, so the part after the last colon
    // goes back into host_port before the settings are saved. The last colon is used because an
    // address can contain colons itself.
    const char* colon = std::strrchr(endpoint, ':');
    if (colon) np_put(m->host_port, colon + 1);
    np_put(m->lan_host, endpoint);
    np_put(m->np_preferred_ip, m->public_address);
    np_save_network_settings(m);
    m->room_players = players;
    m->netplay_status[0] = 0;
    if (lan)
        m->lan_lobby = true;
    else if (np->connected && call_int(np, np->connected) == 0)
        m->lan_lobby = true;
    // The flag and the popup are closed together, otherwise open_modal would open the dialog again
    // next frame.
    m->host_lobby_open = false;
    ImGui::CloseCurrentPopup();
}

// Follows automatch_state: 2 means an opponent is waiting for this player's answer, 3 means this
// side waits for the other. Accept and Decline do not close the popup themselves; it closes when
// the state leaves 2 and 3.
void automatch_found(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    const int state = np->automatch_state ? np->automatch_state(np->user) : 0;
    const bool found = state == 2 || state == 3;
    if (!found) {
        m->np_match_found_shown = false;
        // CloseCurrentPopup acts on the popup being drawn, so an open one has to be begun once
        // more just to close it. That happens when a match lapses or moves on by itself.
        if (ImGui::IsPopupOpen("Match found") && ImGui::BeginPopupModal("Match found", nullptr)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    // Opens the popup once per match. The flag is reset when no match is pending, so the next
    // match opens it again.
    if (!m->np_match_found_shown) {
        m->np_match_found_shown = true;
        centre_next();
        ImGui::OpenPopup("Match found");
    }
    if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    item_trace("automatch_found", true);
    DravikLauncherCNetplayFound f{};
    // The details are optional. With a null getter or a failed call, the generic text is shown and
    // the accept buttons still work.
    const bool have = np->automatch_found_get && np->automatch_found_get(np->user, &f) != 0;
    char shown[128];
    if (have) {
        np_draw_country_flag(t, f.country);
        emoji_display(f.opponent_handle[0] ? f.opponent_handle : "Opponent", shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (f.opponent_discord[0]) ImGui::TextColored(th_vec(t.text_dim), "@%s", f.opponent_discord);
        ImGui::Spacing();
        if (f.ruleset_label[0]) ImGui::TextColored(th_vec(t.text_dim), "Queue: %s", f.ruleset_label);
        if (f.rtt_ms < 0)
            muted(t, "Estimated latency: unknown");
        else
            ImGui::TextColored(th_vec(t.text_dim), "Estimated latency: ~%d ms", f.rtt_ms);
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
        ImGui::Spacing();
    }
    if (state == 3) {
        ImGui::TextColored(th_vec(np_accent(t)), "Waiting for %s to accept...",
                           have && f.opponent_handle[0] ? f.opponent_handle : "the other player");
        ImGui::Spacing();
        muted(t, "If they decline you go back to the front of the queue, not the back.");
    } else {
        if (have)
            ImGui::TextColored(th_vec(f.seconds_left > 5 ? t.text : t.warning), "Auto-declines in %ds", f.seconds_left);
        ImGui::Spacing();
        auto accept = np->automatch_accept;
        if (ImGui::Button("Accept", ImVec2(140, 34)) && accept) accept(np->user, 1);
        item_trace("automatch_accept", true);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140, 34)) && accept) accept(np->user, 0);
        item_trace("automatch_decline", true);
        muted(t, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

}  // namespace

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    // Clears the old result while the dialog is closed, so the next opening does not start with a
    // stale error. It has to come before the early return below.
    if (!m->host_lobby_open) host_create_status[0] = 0;
    if (!open_modal("Host Lobby", m->host_lobby_open, 520.f)) return;
    const LauncherTheme& t = np_theme(theme);
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    muted(t, "Lobby name");
    ImGui::SetNextItemWidth(430.f);
    // InputText returns true on a frame where the text changed, which removes the complaint about
    // the old name. Otherwise a pending complaint is drawn again.
    if (ImGui::InputText("##host_lobby_name", m->lobby_title, sizeof m->lobby_title, ImGuiInputTextFlags_CallbackEdit,
                         emoji_input_callback))
        m->np_host_error[0] = 0;
    else if (m->np_host_error[0])
        wrapped(th_vec(t.warning), 430.f, m->np_host_error);
    item_trace("host_lobby_name", true);
    ImGui::Spacing();

    // The lobby type row needs link_cable_available to answer nonzero. When the row is shown it
    // also decides the number of players, and the player combo below is locked.
    const bool kind_row = np && np->link_cable_available && call_int(np, np->link_cable_available) != 0;
    bool ruv = false;
    if (kind_row) {
        // Read from the callback each frame and not stored in the model, so a choice made in the
        // combo below shows up on the next frame.
        ruv = np->lobby_kind_get && call_int(np, np->lobby_kind_get) == 1;
        muted(t, "Lobby Type");
        ImGui::SetNextItemWidth(220.f);
        const char* items[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                "RUV-Ozod \xE2\x80\x94 2 consoles, 4 players"};
        if (ImGui::BeginCombo("##host_lobby_kind", items[ruv ? 1 : 0])) {
            for (int i = 0; i < 2; ++i)
                if (ImGui::Selectable(items[i], (i == 1) == ruv) && np->lobby_kind_set) np->lobby_kind_set(np->user, i);
            ImGui::EndCombo();
        }
        if (ruv) {
            ImGui::SameLine();
            muted(t, "P1/P2 on console A, P3/P4 on console B");
        }
        // The type fixes the seats, 4 for two consoles and 2 for one. The clamp below can still
        // lower this to what the room allows.
        m->np_host_max_players = ruv ? 4 : 2;
        ImGui::Spacing();
    }

    const int room_max = std::clamp(launcher_model_netplay_room_max_players(m, m->host_over_lan ? 1 : 0), 2, 8);
    const int online_max = launcher_model_netplay_room_max_players(m, 0);
    // Runs each frame because the limit depends on whether the room is on LAN. A choice of 6 made
    // for an online room drops to 4 if the LAN limit is 4. The inner clamp covers a stored value
    // below 2 or above 8.
    m->np_host_max_players = std::min(std::clamp(m->np_host_max_players, 2, 8), room_max);
    muted(t, "Max Players");
    // With a limit of 2 there is nothing to choose, so the combo is disabled and the text beside
    // it gives the reason.
    const bool combo_off = kind_row || room_max < 3;
    ImGui::BeginDisabled(combo_off);
    ImGui::SetNextItemWidth(140.f);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->np_host_max_players);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= room_max; ++n) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", n);
            if (ImGui::Selectable(item, n == m->np_host_max_players)) {
                m->np_host_max_players = n;
                if (np && np->host_players_set) {
                    // The slot answers nothing: the rollback choice it settles is read back.
                    np->host_players_set(np->user, n);
                    if (np->rollback_get) m->rollback = np->rollback_get(np->user) != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // Tells the user that hosting online would allow more players. It is left out when the lobby
    // type decides the count.
    if (m->host_over_lan && room_max < online_max && !kind_row) {
        ImGui::SameLine();
        ImGui::TextColored(th_vec(t.text_dim), "(LAN / Direct IP rooms are %d-player)", room_max);
        ImGui::TextColored(th_vec(t.text_dim), "Host online for up to %d players.", online_max);
    } else if (combo_off) {
        ImGui::SameLine();
        muted(t, kind_row ? (ruv ? "(set by lobby type)" : "(one console seats 2)") : "(this game is 2-player)");
    }

    // Offered for online rooms when both slots exist. The current value comes from the callback
    // each frame, so the local bool only carries a click into the setter.
    if (!m->host_over_lan && np && np->allow_spectators_get && np->allow_spectators_set) {
        ImGui::Spacing();
        bool allow = call_int(np, np->allow_spectators_get) != 0;
        if (ImGui::Checkbox("Allow Spectators", &allow)) np->allow_spectators_set(np->user, allow ? 1 : 0);
        ImGui::SameLine();
        ImGui::TextColored(th_vec(t.text_dim), "up to %d, on top of the players", 4);
    }

    ImGui::Spacing();
    host_address_row(m, t);
    ImGui::Spacing();
    muted(t, "Password (optional)");
    ImGui::SetNextItemWidth(430.f);
    ImGui::InputText("##host_password", m->lobby_password, sizeof m->lobby_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();

    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        m->host_lobby_open = false;
        m->netplay_status[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    item_trace("host_cancel", true);
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
    // The address field can hold the words "Unavailable" or "Detecting..." in place of an address,
    // and neither may end up in an endpoint.
    const bool ip_ok = m->public_address[0] && std::strcmp(m->public_address, "Unavailable") != 0 &&
                       std::strcmp(m->public_address, "Detecting...") != 0;
    const bool enabled = np_port_text_ok(m->host_port) && ip_ok && disc_ok;
    ImGui::BeginDisabled(!enabled);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
    ImGui::EndDisabled();
    item_trace("host_create", enabled);
    // ImGui normally reports no hover for a disabled item. The flag is needed so that the
    // greyed-out button can explain the disc problem.
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        dui_tooltip(m->disc_identity_note[0] ? m->disc_identity_note : "Mount the supported .cue dump for netplay.");
    if (create && enabled && np) create_lobby(m, np, room_max);
    // Drawn after the create call, so a refusal shows in the same frame as the click.
    if (host_create_status[0]) {
        ImGui::TextColored(th_vec(t.warning), "%s", host_create_status);
        item_trace("host_create_status", true);
        // The sentence also goes to the log once per change, as the page's status line does.
        static std::string s_logged;
        if (s_logged != host_create_status) {
            s_logged = host_create_status;
            std::fprintf(stderr, "[launcher] host lobby status: %s\n", host_create_status);
            std::fflush(stderr);
        }
    }
    ImGui::EndPopup();
}

// Joins the queue with the given ruleset id. Zero means success and clears the page's status line;
// otherwise the backend's own sentence is shown if it has one. A null id is passed on as an empty
// string.
void np_automatch_queue(LauncherModel* m, const char* id) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->automatch_queue) return;
    if (np->automatch_queue(np->user, id ? id : "") == 0) {
        m->netplay_status[0] = 0;
        return;
    }
    const char* e = call_text(np, np->automatch_error);
    np_put(m->netplay_status, e && *e ? e : "Could not join the automatch queue.");
}

// Draws the queue picker while it is wanted, then the Match found popup. The second call stands
// outside the picker because a match turns up after the picker has closed.
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme* theme) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    const LauncherTheme& t = np_theme(theme);
    if (open_modal("Automatch", m->automatch_open)) {
        wrapped(th_vec(t.text), 460.f,
                "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
                "queueing here, so neither side can change them once a pair is found.");
        ImGui::Spacing();
        const int count = np->automatch_ruleset_count ? np->automatch_ruleset_count(np->user) : 0;
        if (count > 0) {
            auto get = np->automatch_ruleset_get;
            for (int i = 0; i < count; ++i) {
                DravikLauncherCNetplayRuleset r{};
                // A ruleset that cannot be read is skipped before PushID, so the ID stack stays
                // balanced.
                if (!get || !get(np->user, i, &r)) continue;
                ImGui::PushID(i);
                // A queue without a label shows its id instead. The pushed index keeps two queues
                // with the same label from sharing one button ID.
                const bool pick = ImGui::Button(r.label[0] ? r.label : r.id, ImVec2(280, 34));
                char trace[64];
                std::snprintf(trace, sizeof trace, "automatch_%s", r.id);
                item_trace(trace, true);
                if (pick) {
                    // The picker closes whether or not queueing worked. A failure is left in
                    // netplay_status for the Netplay page to show.
                    np_automatch_queue(m, r.id);
                    m->automatch_open = false;
                    ImGui::CloseCurrentPopup();
                }
                if (r.caps_summary[0]) muted(t, r.caps_summary);
                if (r.game_version[0]) ImGui::TextColored(th_vec(t.text_dim), "Release %s", r.game_version);
                ImGui::Spacing();
                ImGui::PopID();
            }
        } else {
            ImGui::TextColored(th_vec(t.warning), "%s", "This server has no automatch queues.");
        }
        if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
            m->automatch_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    automatch_found(m, t, np);
}

// Edits the name other players see and, where accounts are available, handles the Discord sign-in
// above it. Save writes to the account when signed in and to the local settings otherwise.
void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || !open_modal("Player Name", m->name_prompt_open)) return;
    const LauncherTheme& t = np_theme(theme);
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    const char* label = "Player name";
    bool is_signed_in = false;
    if (np && np->account_state && np->account_available && call_int(np, np->account_available) != 0) {
        // State 2 is signed in and 1 is waiting for the browser. Any other value offers the
        // sign-in button, and 3 also shows the account error from the failed attempt.
        const int state = np->account_state(np->user);
        if (state == 2) {
            is_signed_in = true;
            muted(t, "Signed in as");
            ImGui::SameLine(0.f, 6.f);
            const char* h = call_text(np, np->account_handle);
            char shown[96];
            emoji_display(h && *h ? h : "Signed in", shown, sizeof shown);
            ImGui::TextColored(th_vec(t.success), "%s", shown);
            const char* u = call_text(np, np->account_username);
            if (u && *u) ImGui::TextColored(th_vec(t.text_dim), "@%s", u);
            if (ImGui::Button("Sign out", ImVec2(120, 0))) {
                if (np->account_sign_out) np->account_sign_out(np->user);
                m->name_error[0] = 0;
            }
            label = "Display name (other players see this)";
        } else if (state == 1) {
            ImGui::TextColored(th_vec(np_accent(t)), "%s", "Waiting for Discord\xE2\x80\xA6");
            wrapped(th_vec(t.text_dim), 360.f,
                    "Finish signing in on the page that opened in your browser, then come back here.");
        } else {
            wrapped(th_vec(t.text_dim), 360.f,
                    "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN "
                    "does not.");
            // A nonzero result means the sign-in could not start, and its reason goes to the error
            // line under the name field. On success the dialog follows the account state from the
            // next frame on.
            if (ImGui::Button("Sign in with Discord", ImVec2(200, 0)) && np->account_login_begin) {
                if (np->account_login_begin(np->user) != 0) {
                    const char* e = np->account_error ? np->account_error(np->user) : nullptr;
                    np_put(m->name_error, e && *e ? e : "Could not start the sign-in.");
                } else {
                    m->name_error[0] = 0;
                }
            }
            if (state == 3) {
                const char* e = np->account_error ? np->account_error(np->user) : nullptr;
                if (e && *e) wrapped(th_vec(t.warning), 360.f, e);
            }
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }
    muted(t, label);
    ImGui::SetNextItemWidth(320.f);
    // With EnterReturnsTrue the call returns true for the Enter key and not for each edit. Changes
    // are therefore detected with IsItemEdited below, unlike in the lobby name field.
    const bool enter =
        ImGui::InputText("##player_name", m->name_edit, sizeof m->name_edit,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
    item_trace("player_name_edit", true);
    if (ImGui::IsItemEdited())
        m->name_error[0] = 0;
    else if (m->name_error[0])
        wrapped(th_vec(t.warning), 320.f, m->name_error);
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        const char* eff = np_effective_name(m);
        // With a name already in effect, Cancel just puts it back in the field. Without one the
        // user is taken to view 0, and np_name_prompted is reset so that the Netplay page asks
        // again next time.
        if (eff && *eff) {
            np_put(m->name_edit, eff);
            m->name_prompt_open = false;
            m->name_error[0] = 0;
        } else {
            m->name_edit[0] = 0;
            m->name_error[0] = 0;
            m->name_prompt_open = false;
            m->np_name_prompted = false;
            launcher_model_set_view(m, 0);
        }
        // This path returns early and therefore has to end the popup itself. Skipping the rest
        // also keeps a save from running in the same frame.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    item_trace("player_name_cancel", true);
    ImGui::SameLine();
    const bool has = m->name_edit[0] != 0;
    ImGui::BeginDisabled(!has);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    item_trace("player_name_save", has);
    // Enter in the text field does not go through the disabled Save button, so an empty name has
    // to be refused here as well.
    if ((save || enter) && has) {
        char plain[1024];
        // The field holds text in the form used for editing emoji. It is turned back to plain text
        // before the name is checked, sent or stored.
        emoji_restore(m->name_edit, plain);
        // The local check comes first, so a name it refuses is not sent to the account. When
        // signed in, the account can still refuse it, and either refusal keeps the dialog open.
        if (name_rejected(np, plain)) {
            np_put(m->name_error, "That name can't be used. Please pick another one.");
        } else if (is_signed_in && np->account_set_handle && np->account_set_handle(np->user, plain) != 0) {
            np_put(m->name_error, "That name can't be used. Please pick another one.");
        } else {
            if (is_signed_in) {
                set_player_name(np, plain);
            } else {
                char old_default[128];
                // Built from the old name, so it must come before player_name is overwritten
                // below; afterwards there would be nothing to compare the title with.
                std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
                // An untouched default title follows the new name: "Fox's Lobby" becomes "Owl's
                // Lobby" when Fox changes to Owl. A title the user typed, such as "Friday games",
                // is kept.
                const bool rename = !m->lobby_title[0] || std::strcmp(m->lobby_title, old_default) == 0;
                np_put(m->settings.player_name, plain);
                if (rename) std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", np_effective_name(m));
                set_player_name(np, m->settings.player_name);
            }
            m->name_prompt_open = false;
            m->name_error[0] = 0;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// Sends one chat message to moderation by its id, with a reason and an optional note. The sender's
// name is only displayed; the report call does not include it.
void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || !open_modal("Report Message", m->np_report_open, 520.f)) return;
    const LauncherTheme& t = np_theme(theme);
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    muted(t, "Reporting a message from");
    ImGui::SameLine(0.f, 5.f);
    char shown[128];
    emoji_display(m->np_report_sender, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::Spacing();
    // Brings the index into range before it is used on kReasons below, both for the preview and
    // for the code that is sent.
    if (m->np_report_reason < 0 || m->np_report_reason >= kReasonCount) m->np_report_reason = 0;
    muted(t, "Reason");
    ImGui::SetNextItemWidth(260.f);
    if (ImGui::BeginCombo("##report_reason", kReasons[m->np_report_reason].label)) {
        for (int i = 0; i < kReasonCount; ++i)
            if (ImGui::Selectable(kReasons[i].label, i == m->np_report_reason)) m->np_report_reason = i;
        ImGui::EndCombo();
    }
    muted(t, "Anything to add (optional)");
    ImGui::SetNextItemWidth(460.f);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->np_report_note,
                             sizeof m->np_report_note);
    wrapped(th_vec(t.text_dim), 460.f,
            "The server already has the message and records its own copy, along with a little of the conversation "
            "around it. Nothing is sent from here except the reason and your note.");
    if (m->np_report_error[0]) ImGui::TextColored(th_vec(t.warning), "%s", m->np_report_error);
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        m->np_report_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // A report needs a message id as well as the callback. Without either, the button stays
    // disabled.
    const bool can = np && np->chat_report && m->np_report_msg_id[0];
    ImGui::BeginDisabled(!can);
    const bool send = ImGui::Button("Send Report", ImVec2(150, 0));
    ImGui::EndDisabled();
    item_trace("report_send", can);
    if (send && can) {
        // chat_report takes an array of ids and a count, so the single message is wrapped in an
        // array of one.
        const char* ids[1] = {m->np_report_msg_id};
        if (np->chat_report(np->user, ids, 1, kReasons[m->np_report_reason].code, m->np_report_note) != 0) {
            // On failure the dialog stays open with the reason and the note intact, so the user
            // can try again.
            np_put(m->np_report_error, "Could not send the report. Are you still connected?");
        } else {
            m->np_report_open = false;
            ImGui::CloseCurrentPopup();
            // The dialog is closing, so the confirmation goes to the page's status line instead.
            np_put(m->netplay_status, "Report sent to the moderation queue.");
        }
    }
    ImGui::EndPopup();
}
