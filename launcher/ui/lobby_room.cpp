// The Lobby view: the seat tables of the room this player hosts or joined, the notes about the
// consoles, the P2 card, a spectating host, the BIOS and seat swaps, the lobby chat, and the room's
// modals (Lobby Settings, Swap seats?, Game ROM needed, Lobby Mods).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_feature_switch.h"
#include "launcher/ui/mod_pages.h"
#include "launcher/ui/netplay_pages.h"
#include "launcher/ui/settings_ui.h"

// False means the model's match settings must be read from the room. The footer clears it when the
// dialog is requested and take_settings sets it, so a host's edits are not read over on each
// frame.
bool g_lobby_settings_synced = false;
// Set when the player answers Later to the ROM prompt. It is cleared on leaving the lobby and once
// the game is no longer needed, so the prompt can return.
bool s_lobby_rom_dismissed = false;

namespace {

// Moment on the np_clock_seconds clock until which incoming seat swaps are refused without asking;
// set by swap_modal and shown by seats_child.
double s_swap_decline_until = 0.0;

// The rollback steps repeat the table in np_auto_input_delay and must be changed with it. The
// literals are split after some escapes because a hex escape takes in each hex digit that follows:
// without the break, the digits of "50" would become part of the \x93 before them.
constexpr const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) "
    "+ 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
// The formula and the limits 6 and 16 repeat np_auto_input_prediction, so both places must change
// together.
constexpr const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

// Calls an optional callback that takes just the user pointer. A null slot yields the fallback, so
// each caller chooses the value that means "not supported".
int call_int(const DravikLauncherCNetplayCallbacks* np, int (*slot)(void*), int fallback) {
    return slot ? slot(np->user) : fallback;
}

// Compares the profile's id and treats a missing profile or id as not matching.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// The text goes through "%s" because TextColored expects a format string; a percent sign in the
// text would otherwise be read as a conversion.
void muted(const LauncherTheme& t, const char* text) { ImGui::TextColored(th_vec(t.text_dim), "%s", text); }

// A wrap position of 0 wraps at the right edge of the window's content area, so the text follows
// the window's width.
void muted_wrapped(const LauncherTheme& t, const char* text) {
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s", text);
    ImGui::PopTextWrapPos();
}

// Puts a square "?" button after the previous item. Callers give ids such as
// "?##input_delay_help": the part after ## is not shown but keeps the buttons distinct. The click
// does nothing; the help appears on hover.
void help_button(const char* id, const char* text) {
    ImGui::SameLine();
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    if (ImGui::IsItemHovered()) dui_tooltip(text, 360.f);
}

// Draws the rows first up to but not including last of one view as a table of its own, so one view
// can be split over two tables. Each table shown in the same window needs its own id. The full
// list of views is handed on to each row beside the row's own view.
void seat_table(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, const char* id,
                const LobbySeatView& view, int first, int last, const LobbySeatView* views, int view_count,
                bool is_host) {
    const int flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    // EndTable may be called only after BeginTable returned true, hence the early return. The 6
    // must match the number of TableSetupColumn calls.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.f);
    ImGui::TableSetupColumn(view.spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.f);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.f);
    ImGui::TableHeadersRow();
    for (int row = first; row < last; ++row)
        draw_lobby_seat_row(m, t, np, view, row, views, view_count, is_host, ImGui::GetTextLineHeight());
    ImGui::EndTable();
}

// Tells the players which BIOS the match will use, judged from the seated members alone; empty
// seats are skipped and spectators are not asked.
void bios_note(const LauncherTheme& t, const LobbySnapshot& s) {
    bool host_seated = false, host_openbios = true, all_agree = true;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!s.seat_present[i]) continue;
        const DravikLauncherCNetplayMember& mem = s.seats[i];
        // An offer that is not known yet counts as lacking the BIOS. If the host wants SCPH1001
        // but the second player's offer has not arrived, the warning is shown until it does.
        if (!(mem.bios_offer_known && mem.can_scph1001)) all_agree = false;
        if (mem.is_host) {
            host_seated = true;
            // An unknown offer from the host is read as a choice of OpenBIOS, and this is tested
            // first, so the other two texts need a host that is known to want the proprietary one.
            host_openbios = !mem.bios_offer_known || mem.prefers_openbios;
        }
    }
    // When the host is not in a seat there is no host preference to report here, so no note is
    // drawn.
    if (!host_seated) return;
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0.f);
    if (host_openbios)
        ImGui::TextColored(th_vec(t.success), "%s",
                           "Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible "
                           "with SCPH1001 and OpenBIOS sessions");
    else if (all_agree)
        ImGui::TextColored(th_vec(t.success), "%s",
                           "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save states are "
                           "not cross compatible with SCPH1001 and OpenBIOS sessions");
    else
        ImGui::TextColored(th_vec(t.warning), "%s",
                           "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: "
                           "Save states are not cross compatible with SCPH1001 and OpenBIOS sessions");
    ImGui::PopTextWrapPos();
}

// Draws the left part of the page from one snapshot: heading, status, seat tables, and then the
// notes that depend on who sits where.
void seats_child(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, LobbySnapshot& s) {
    ImGui::TextColored(th_vec(np_accent(t)), "%s", "PLAYERS");
    ImGui::SameLine();
    ImGui::TextColored(th_vec(t.text_dim), "  %d / %d seated", s.seated, s.seat_count);
    item_trace("lobby_players_heading", true);
    if (m->netplay_status[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->netplay_status);
        // Reports that the message is on screen in this frame; it is called on each frame that
        // draws it.
        np_status_shown(m);
        ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
    // Both views point into the snapshot and are valid only while it lives. With view_count 1 the
    // spectator view is hidden from the rows, so no row is told of a table that is not drawn.
    LobbySeatView views[2] = {{s.seats, s.seat_present, s.seat_count, 0, false, "P"},
                              {s.spectators, s.spectator_present, s.spectator_max, s.spectator_slot_base, true, "S"}};
    const int view_count = s.spectator_max >= 1 ? 2 : 1;
    if (s.ruv_ozod) {
        ImGui::TextColored(th_vec(np_heading(t)), "%s", "RUV-Ozod lobby");
        ImGui::SameLine(0.f, 0.f);
        muted(t, " \xE2\x80\x94 two linked consoles, 2 players each");
        muted(t, "Console A \xE2\x80\x94 Players 1 & 2");
        seat_table(m, t, np, "lobby_players_a", views[0], 0, 2, views, view_count, s.is_host);
        ImGui::Spacing();
        muted(t, "Console B \xE2\x80\x94 Players 3 & 4");
        // Shows at most seats 3 and 4, and fewer if the room is smaller: with 3 seats the second
        // table has one row.
        seat_table(m, t, np, "lobby_players_b", views[0], 2, std::min(s.seat_count, 4), views, view_count, s.is_host);
        // The seat count is tested before the seat is read, so no seat beyond the room's size is
        // looked at. With 3 seats console B is empty when the third is free; with 4, both must be
        // free.
        if (s.seat_count < 3 || (!s.seat_present[2] && (s.seat_count == 3 || !s.seat_present[3])))
            muted(t, "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        if (s.spectator_max >= 1) muted(t, "Players");
        seat_table(m, t, np, "lobby_players", views[0], 0, s.seat_count, views, view_count, s.is_host);
    }
    if (s.seat_count > 1 && s.seat_present[1] && np->memcard_offer_set && is_psx(m)) {
        const DravikLauncherCNetplayMember& p2 = s.seats[1];
        // Without the getter the host's permission is taken as given. The note then still needs a
        // known offer, an actual card and the player's wish to share it.
        const bool allowed = !np->guest_memcard_get || call_int(np, np->guest_memcard_get, 1) != 0;
        if (p2.memcard_offer_known && p2.has_card && p2.share_card && allowed)
            ImGui::TextColored(th_vec(t.text_dim), "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                               p2.display_name);
    }
    if (s.spectator_max > 0) {
        ImGui::Spacing();
        muted(t, "Spectators");
        seat_table(m, t, np, "lobby_spectators", views[1], 0, s.spectator_max, views, view_count, s.is_host);
        // Looks for a host among the first four spectators at most and stops at the first, since
        // the note is needed once.
        for (int i = 0; i < std::min(s.spectator_max, 4); ++i) {
            if (!s.spectator_present[i] || !s.spectators[i].is_host) continue;
            muted_wrapped(t, s.spectators[i].is_local
                                 ? "You are hosting from the spectator table: you keep save states and the host "
                                   "controls; your controller is not in the game."
                                 : "The host is spectating and still runs the match.");
            break;
        }
    }
    if (is_psx(m) && s.seat_count >= 1) bios_note(t, s);
    if (np->seat_swap_outgoing) {
        // Follows the swap this player asked for: 1 is still waiting, -1 was refused and stays on
        // screen until OK is pressed, and 2 is cleared at once without a message.
        const int st = call_int(np, np->seat_swap_outgoing, 0);
        if (st == 1) {
            muted(t, "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
        } else if (st == -1) {
            ImGui::TextColored(th_vec(t.warning), "%s", "That player kept their seat.");
            ImGui::SameLine();
            if (ImGui::SmallButton("OK##swapres") && np->seat_swap_clear)
                np->seat_swap_clear(np->user);
        } else if (st == 2 && np->seat_swap_clear) {
            np->seat_swap_clear(np->user);
        }
    }
    const double now = np_clock_seconds();
    if (now < s_swap_decline_until)
        ImGui::TextColored(th_vec(t.text_dim), "Declining seat requests for another %d s.",
                           int(s_swap_decline_until - now) + 1);
    // The hint appears only for a host whose build has at least one of the two member callbacks.
    if (s.is_host && (np->move_member || np->kick_member)) {
        ImGui::Spacing();
        muted(t, s.spectator_max >= 1 ? "Drag a row to move a player; drag between the tables to move somebody in or "
                                        "out of play."
                                      : "Drag a row to move a player to another seat.");
    }
}

// The panel needs sending, counting and reading together, so with one of the three missing the
// notice is shown instead. The text being typed, the last serial and the refocus flag live in the
// model, which lets them survive from frame to frame.
void side_child(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    if (np->chat_send && np->chat_count && np->chat_get) {
        const ChatPanelIo io{np->user, np->chat_send,
                             np->chat_count,
                             np->chat_get};
        draw_chat_panel(m, t, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->np_lobby_chat.edit,
                        &m->np_lobby_chat.last_serial, &m->np_lobby_chat.refocus);
    } else {
        ImGui::TextColored(th_vec(np_accent(t)), "%s", "CHAT");
        ImGui::Spacing();
        muted_wrapped(t, "This build does not have lobby chat.");
    }
}

// Copies the room's match settings into the model. A value whose getter is missing stays as it
// was, and the limits are the same as those of the input fields in settings_modal.
void take_settings(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np) {
    if (np->input_delay_get) m->input_delay = std::clamp(call_int(np, np->input_delay_get, 6), 2, 20);
    if (np->input_prediction_get) m->input_prediction = std::clamp(call_int(np, np->input_prediction_get, 10), 2, 16);
    if (np->rollback_get) m->rollback = call_int(np, np->rollback_get, 1) != 0;
    if (m->lan_lobby) {
        // Neither relay option applies to a LAN room, so both are switched off here instead of
        // keeping values from an earlier online room.
        m->np_force_input_relay = false;
        m->np_force_turn = false;
    } else {
        if (np->force_input_relay_get) m->np_force_input_relay = call_int(np, np->force_input_relay_get, 0) != 0;
        if (np->force_turn_get) m->np_force_turn = call_int(np, np->force_turn_get, 0) != 0;
    }
    g_lobby_settings_synced = true;
}

// Shows the room panel and the match settings, editable for the host and greyed out for guests.
// np_settings_open is the state that counts: the footer sets it, the popup follows it, and ImGui
// clears it through the pointer when the title bar's close button is used.
void settings_modal(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, bool is_host) {
    if (m->np_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) {
        // Applies to the next window begun, which is the modal below. A height of 0 lets it fit
        // its content.
        ImGui::SetNextWindowSize(ImVec2(520.f, 0.f));
        ImGui::OpenPopup("Lobby Settings");
    }
    if (!ImGui::BeginPopupModal("Lobby Settings", &m->np_settings_open)) return;
    draw_lobby_room_panel(m, t, np);
    ImGui::Dummy(ImVec2(0, 14.f));
    ImGui::TextColored(th_vec(np_accent(t)), "%s", "MATCH SETTINGS");
    if (!is_host) {
        ImGui::SameLine();
        muted(t, " (set by the host)");
    }
    ImGui::Spacing();
    // A guest reads the room on each frame and so follows the host's changes live. The host reads
    // once after opening; reading again each frame would compete with the value being edited.
    if (!is_host || !g_lobby_settings_synced) take_settings(m, np);
    ImGui::BeginDisabled(!is_host);
    // The list is used only if counting, reading and the current id are all available; otherwise
    // the count is 0 and the combo is skipped.
    const int conn_count = np->conn_type_count && np->conn_type_get && np->conn_type_current
                               ? call_int(np, np->conn_type_count, 0)
                               : 0;
    if (conn_count > 0) {
        auto get = np->conn_type_get;
        const int current = call_int(np, np->conn_type_current, -1);
        // Stays as the preview when the room's current id matches none of the listed types.
        const char* preview = "Unsupported connection type";
        for (int i = 0; i < conn_count; ++i) {
            int id = -1;
            const char* label = get(np->user, i, &id);
            if (label && id == current) preview = label;
        }
        if (ImGui::BeginCombo("Connection type", preview)) {
            for (int i = 0; i < conn_count; ++i) {
                int id = -1;
                const char* label = get(np->user, i, &id);
                if (!label) continue;
                // Scopes each entry by its index, so two types with the same label remain separate
                // items.
                ImGui::PushID(i);
                if (ImGui::Selectable(label, id == current) && np->conn_type_set)
                    np->conn_type_set(np->user, id);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    muted(t, "(frames)");
    ImGui::Checkbox("##manual_input_delay", &m->np_manual_delay);
    if (ImGui::IsItemHovered())
        dui_tooltip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                    "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_manual_delay);
    ImGui::SetNextItemWidth(140.f);
    // Edits a copy and stores the clamped result, so typing 45 puts 20 in both the model and the
    // room. The second test catches an edit that is completed as the field loses focus.
    int delay = m->input_delay;
    if (ImGui::InputInt("##lobby_input_delay", &delay, 1) || ImGui::IsItemDeactivatedAfterEdit()) {
        m->input_delay = std::clamp(delay, 2, 20);
        if (np->input_delay_set) np->input_delay_set(np->user, m->input_delay);
    }
    ImGui::EndDisabled();
    help_button("?##input_delay_help", kDelayHelp);
    ImGui::Spacing();
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    muted(t, "(frames)");
    // Prediction exists only with rollback, so the checkbox is locked without it. The block ends
    // before the hover test, which needs AllowWhenDisabled to explain the lock to the player.
    ImGui::BeginDisabled(!m->rollback);
    ImGui::Checkbox("##manual_input_prediction", &m->np_manual_prediction);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        dui_tooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                    "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    // Typing a value needs both rollback and the manual checkbox; in the automatic case press_play
    // computes it at the start.
    ImGui::BeginDisabled(!(m->rollback && m->np_manual_prediction));
    ImGui::SetNextItemWidth(140.f);
    int pred = m->input_prediction;
    if (ImGui::InputInt("##lobby_input_prediction", &pred, 1) || ImGui::IsItemDeactivatedAfterEdit()) {
        m->input_prediction = std::clamp(pred, 2, 16);
        if (np->input_prediction_set)
            np->input_prediction_set(np->user, m->input_prediction);
    }
    ImGui::EndDisabled();
    help_button("?##input_prediction_help", kPredictionHelp);
    if (launcher_model_multitap_analog_available(m)) {
        // The room's value takes priority and the local setting is the fallback when there is no
        // getter. A change is written to both, because press_play passes the local settings to
        // request_start.
        bool on = np->multitap_analog_get ? call_int(np, np->multitap_analog_get, 0) != 0
                                          : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
            m->settings.multitap_analog = on ? 1 : 0;
            if (np->multitap_analog_set) np->multitap_analog_set(np->user, on ? 1 : 0);
        }
        if (ImGui::IsItemHovered())
            dui_tooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                        "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                        "launch.");
        ImGui::Spacing();
    }
    // Ends the block that greys out the settings for guests; Close comes after it so that guests
    // can use it too.
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (dialog_cancel_button("Close", ImVec2(120, 0))) {
        // The flag has to go down together with the popup; if it stayed up, the next frame would
        // open the dialog again.
        m->np_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks the player about another member's wish to swap seats, and answers through seat_swap_respond
// with 1 for yes or 0 for no.
void swap_modal(const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, const LobbySnapshot& s) {
    if (!np->seat_swap_incoming) return;
    char name[64] = "";
    int slot = -1;
    const bool waiting =
        np->seat_swap_incoming(np->user, name, sizeof name, &slot) != 0;
    auto respond = np->seat_swap_respond;
    if (waiting) {
        // Within 30 seconds of a refusal, new requests are answered with no before a popup can
        // open, so repeated requests cannot keep interrupting the player.
        if (np_clock_seconds() < s_swap_decline_until) {
            if (respond) respond(np->user, 0);
            return;
        }
        if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    }
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s wants to swap seats with you.", name[0] ? name : "Another player");
    if (slot >= 0) {
        // Slots count from 0 and spectators begin at spectator_slot_base. With a base of 4, slot 2
        // is shown as P3 and slot 5 as S2. A base below 1 means there is no spectator range, so
        // each slot is a player seat.
        if (s.spectator_slot_base < 1 || slot < s.spectator_slot_base)
            ImGui::TextColored(th_vec(t.text_dim), "They are in P%d; you would move there.", slot + 1);
        else
            ImGui::TextColored(th_vec(t.text_dim),
                               "They are watching from S%d; you would move there and they would take your seat.",
                               slot - s.spectator_slot_base + 1);
    }
    ImGui::Spacing();
    if (ImGui::Button("Swap", ImVec2(120, 0))) {
        if (respond) respond(np->user, 1);
        ImGui::CloseCurrentPopup();
    }
    item_trace("swap_accept", true);
    ImGui::SameLine();
    if (dialog_cancel_button("Keep my seat", ImVec2(140, 0))) {
        if (respond) respond(np->user, 0);
        // Starts the quiet period; seats_child shows the seconds that remain.
        s_swap_decline_until = np_clock_seconds() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    item_trace("swap_keep", true);
    ImGui::EndPopup();
}

// Prompts for the game's ROM for as long as the snapshot says the local copy is missing, unless
// the player has put it off with Later.
void rom_modal(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s) {
    if (!s.local_needs_game) {
        s_lobby_rom_dismissed = false;
        // The game is no longer needed, so a prompt still on screen is taken down.
        // CloseCurrentPopup acts on the popup being drawn, which is why the modal is begun once
        // more just to close it.
        if (ImGui::IsPopupOpen("Game ROM needed") &&
            ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    // Waits while the file picker is open, so the prompt does not open over it; if the picker
    // closes without a usable choice, the prompt returns.
    if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen("Game ROM needed"))
        ImGui::OpenPopup("Game ROM needed");
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char title[256];
    emoji_display(m->title && *m->title ? m->title : "this game", title, sizeof title);
    const char* label = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.f);
    ImGui::Text("Every player runs the match from their own copy of %s. Select your %s so the match can start.", title,
                label);
    // The warning needs a verdict above 1 and a real file name; "(none)" is the placeholder for no
    // file and would make no sense in the sentence.
    if (m->rom_verdict > 1 && m->rom_file_name[0] && std::strcmp(m->rom_file_name, "(none)") != 0) {
        ImGui::Spacing();
        ImGui::TextColored(th_vec(t.warning), "%s is not a recognized copy of %s.", m->rom_file_name, title);
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    char button[96];
    std::snprintf(button, sizeof button, "Select %s\xE2\x80\xA6", label);
    if (ImGui::Button(button, ImVec2(180, 0))) lobby_pick_game_rom(m);
    item_trace("lobby_rom_select", true);
    ImGui::SameLine();
    if (dialog_cancel_button("Later", ImVec2(120, 0))) {
        // Without this flag the test above would open the prompt again on the next frame.
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    item_trace("lobby_rom_later", true);
    ImGui::EndPopup();
}

// Lists the installed mod features with a checkbox each, and the options of those switched on. The
// provider is used without a null check, which mods_modal has already made before calling.
void host_mod_list(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    const DravikLauncherCModProvider* p = m->mod_provider;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.f);
    muted(t, "Everyone in this lobby runs the mods you pick here.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    const int n = p->feature_count ? p->feature_count(p->context) : 0;
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        if (!p->feature_get || !p->feature_get(p->context, i, &f) || !launcher_mod_feature_listed(p, f)) continue;
        ++shown;
        // The checkbox has the same label in each row, so package and feature id together tell the
        // rows apart, even when two packages use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            // On success the new match settings are passed on to the room, and only switching on
            // asks for files the mod lacks. On failure the error is noted; the box shows the
            // provider's own state again next frame, because on is refilled from it.
            if (p->feature_enable && p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0)) {
                if (np->push_match_caps_cb) np->push_match_caps_cb(np->user);
                if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
            } else {
                mod_note_error(m);
            }
        }
        ImGui::SameLine();
        if (f.warning && f.note[0]) {
            ImGui::TextColored(th_vec(t.warning), "!");
            if (ImGui::IsItemHovered()) dui_tooltip(f.note);
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(f.name);
        if (f.package_name[0] || f.package_id[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(th_vec(t.text_dim), "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                               f.package_version);
        }
        // f was read before the checkbox was handled, so the options appear or vanish one frame
        // after a click.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24.f);
            for (int k = 0; k < f.option_count; ++k) {
                DravikLauncherCModOption o{};
                if (p->feature_option_get(p->context, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
            }
            ImGui::Unindent(24.f);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    if (shown == 0)
        muted(t, launcher_mod_listed_feature_count(p) > 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                          : "No mod features installed.");
    ImGui::EndChild();
}

// Shows a guest the host's mod list, what this computer still lacks, and the means to fetch it.
// The list is read afresh each frame, so rows change as downloads finish.
void guest_mod_list(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    muted_wrapped(t, "The host picks this lobby's mods. You will run this set when the match starts.");
    ImGui::Spacing();
    const int count = call_int(np, np->lobby_mods_count, 0);
    const int missing = call_int(np, np->lobby_mods_missing, 0);
    // From 0 to 99 a transfer is running; any other value, including the -1 for a missing
    // callback, shows the download button in place of the bar.
    const int progress = call_int(np, np->mod_xfer_progress, -1);
    const bool can_download = call_int(np, np->lobby_mods_can_download, 0) != 0;
    auto progress_one = np->lobby_mod_progress_one;
    bool image_note = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    auto get = np->lobby_mods_get;
    for (int i = 0; i < count && get; ++i) {
        DravikLauncherCNetplayLobbyMod mod{};
        if (!get(np->user, i, &mod)) continue;
        // Remembers that a missing mod gives a reason mentioning the image; the text below then
        // explains that a download would not solve it.
        if (!mod.installed && std::strstr(mod.reason, "image")) image_note = true;
        ImGui::PushID(i);
        if (mod.installed)
            ImGui::TextColored(th_vec(t.success), "OK");
        else
            ImGui::TextColored(th_vec(t.warning), "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(mod.name);
        const int one = progress_one ? progress_one(np->user, i) : -1;
        // The first matching case wins: a failed download, then the reason given by the room, then
        // nothing for an installed mod, and "not installed" for the rest.
        const char* state = one == -2 ? "download failed" : mod.reason[0] ? mod.reason : mod.installed ? "" : "not installed";
        ImGui::SameLine();
        ImGui::TextColored(th_vec(t.text_dim), "%s%s%s%s", mod.version, state[0] ? "  \xE2\x80\x94 " : "", state,
                           mod.builtin ? "  [built-in]" : "");
        const float sq = ImGui::GetTextLineHeight() + 4.f;
        // Places the square button at the right edge of the list, so the buttons line up whatever
        // the length of the text beside them.
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - sq);
        if (one >= 0 && one <= 99) {
            ImGui::ProgressBar(float(one) / 100.f, ImVec2(sq, sq), "");
            if (ImGui::IsItemHovered()) {
                char tip[64];
                std::snprintf(tip, sizeof tip, "Downloading\xE2\x80\xA6 %d%%", one);
                dui_tooltip(tip);
            }
        } else {
            ImGui::BeginDisabled(!can_download);
            const bool get_one = ImGui::Button("v##get", ImVec2(sq, sq));
            ImGui::EndDisabled();
            // The hover test runs after EndDisabled and allows disabled items, because the
            // greyed-out button is the one that has to say why it cannot be used.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                char tip[256];
                if (!can_download)
                    std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", mod.name,
                                  mod.version);
                else if (mod.installed)
                    std::snprintf(tip, sizeof tip,
                                  "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod "
                                  "is not working)",
                                  mod.name, mod.version);
                else
                    std::snprintf(tip, sizeof tip, "Download %s %s from the host", mod.name, mod.version);
                dui_tooltip(tip);
            }
            if (get_one && can_download) {
                const int r = np->lobby_mod_download_one
                                  ? np->lobby_mod_download_one(np->user, i)
                                  : -1;
                // A result of 0 clears an older notice, -2 means another transfer is still
                // running, and anything else, including a missing callback, is reported as not
                // started.
                if (r == 0)
                    m->mods_notice[0] = 0;
                else if (r == -2)
                    std::snprintf(m->mods_notice, sizeof m->mods_notice,
                                  "Already downloading \xE2\x80\x94 let it finish, then get %s.", mod.name);
                else
                    std::snprintf(m->mods_notice, sizeof m->mods_notice, "Could not start the download for %s.",
                                  mod.name);
            }
        }
        // Walks through the newline-separated features without changing the text: the length is
        // passed to "%.*s" in place of a terminator. "ab\nc" prints "ab" with length 2 and then
        // "c" with length 1. An empty text or a trailing newline adds no blank line.
        for (const char* line = mod.features; *line;) {
            const char* end = std::strchr(line, '\n');
            const int len = end ? int(end - line) : int(std::strlen(line));
            ImGui::Indent(24.f);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.f);
            ImGui::TextColored(th_vec(t.text_dim), "host runs: %.*s", len, line);
            ImGui::PopTextWrapPos();
            ImGui::Unindent(24.f);
            if (!end) break;
            line = end + 1;
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::EndChild();
    // An empty list is tested first, so a room without mods is called vanilla and not complete.
    if (count == 0) {
        muted(t, "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    } else if (missing > 0) {
        ImGui::TextColored(th_vec(t.warning), "%d mod(s) unavailable. The match cannot start until they are.", missing);
        if (image_note)
            ImGui::TextColored(th_vec(t.warning), "%s",
                               "One or more mods target a different dump of this game than yours. Downloading will not "
                               "help \xE2\x80\x94 the host and you need the same disc image.");
        if (can_download) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.f);
            ImGui::TextColored(th_vec(t.text_dim),
                               "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                               "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                               "only accept mods from a host you trust.",
                               missing);
            ImGui::PopTextWrapPos();
            // While a transfer runs, the bar and Cancel replace the button, so a second bulk
            // download cannot be started from here.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(float(progress) / 100.f, ImVec2(320, 0));
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(100, 0)) && np->mod_xfer_cancel)
                    np->mod_xfer_cancel(np->user);
            } else if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
                if (!np->lobby_mods_download || np->lobby_mods_download(np->user) != 0)
                    np_put(m->mods_notice,
                           "The download did not start. Leave and re-join to be offered these mods, or install them "
                           "yourself.");
                else
                    m->mods_notice[0] = 0;
            }
        } else {
            muted_wrapped(t,
                          "This build cannot download mods from the host yet. Install them yourself to play. You can "
                          "stay in the lobby \xE2\x80\x94 the match simply will not start until every player has them.");
        }
    } else {
        ImGui::TextColored(th_vec(t.success), "%s", "You have every mod this lobby needs.");
    }
    char failed[256] = "";
    // Needs both a nonzero result and a text, so the line does not appear with an empty reason.
    if (np->mod_xfer_failed &&
        np->mod_xfer_failed(np->user, failed, sizeof failed) && failed[0])
        ImGui::TextColored(th_vec(t.warning), "Transfer failed: %s", failed);
}

// Returns whether the mod dialog is wanted, not whether it was drawn: it is also true while the
// file picker keeps it from opening. draw_lobby uses this to hold back the popup for missing mod
// files.
bool mods_modal(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np, bool is_host) {
    if (!m->np_mods_open || !m->mod_provider) return false;
    // Does not open while the file picker is up. As np_mods_open stays set, the dialog comes back
    // once the picker closes.
    if (!g_picker.open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    if (ImGui::BeginPopupModal("Lobby Mods", &m->np_mods_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (is_host)
            host_mod_list(m, t, np);
        else
            guest_mod_list(m, t, np);
        if (m->mods_notice[0]) ImGui::TextColored(th_vec(t.warning), "%s", m->mods_notice);
        ImGui::Spacing();
        if (dialog_cancel_button("Close", ImVec2(120, 0))) {
            m->np_mods_open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return true;
}

}  // namespace

// Shows how others reach this room: address and port for a LAN lobby, otherwise the lobby server
// and, if reported, the relay. It is drawn inside the settings dialog.
void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme& t, const DravikLauncherCNetplayCallbacks* np) {
    ImGui::TextColored(th_vec(np_accent(t)), "%s", "ROOM");
    ImGui::Spacing();
    if (m->lan_lobby) {
        char ip[96], port[16];
        // Works on a copy, since the text is cut in two at the colon and lan_host must stay whole.
        // "host:9000" becomes "host" and "9000"; without a colon the port shows as 7777.
        np_put(ip, m->lan_host);
        char* colon = std::strrchr(ip, ':');
        if (colon) {
            np_put(port, colon + 1);
            *colon = 0;
        } else {
            np_put(port, "7777");
        }
        if (!m->np_public_ip_fetched) {
            // Set before the request is made, so a failure is not retried on each frame. The
            // answer, or "Unavailable", stays in the model and is what later frames show.
            m->np_public_ip_fetched = true;
            char buf[64] = "";
            if (!np->external_ip ||
                !np->external_ip(np->user, buf, sizeof buf) || !buf[0])
                np_put(m->np_public_ip, "Unavailable");
            else
                np_put(m->np_public_ip, buf);
        }
        const float right = ImGui::GetContentRegionAvail().x;
        const float x0 = ImGui::GetCursorPosX();
        muted(t, "LAN IP Address");
        ImGui::SameLine(x0 + right - 96.f);
        muted(t, "Port");
        // The address field leaves 96 px for the port and 8 px of gap; the headings above use the
        // same offset, so they stay in line with the fields.
        ImGui::SetNextItemWidth(right - 96.f - 8.f);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, t);
        ImGui::SameLine(x0 + right - 96.f);
        ImGui::SetNextItemWidth(96.f);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, t);
        ImGui::Spacing();
        muted(t, "Public IP Address");
        const float h = ImGui::GetFrameHeight();
        ImGui::SetNextItemWidth(right - h - 8.f);
        np_copyable_readonly_input("##lobby_public_ip", m->np_public_ip, sizeof m->np_public_ip, t);
        ImGui::SameLine(0.f, 8.f);
        ImGui::Button("?##public_ip_help", ImVec2(h, h));
        if (ImGui::IsItemHovered())
            dui_tooltip(
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends "
                "Join Direct with your Public IP and that Port.\n3. Players on your local network can keep using the "
                "LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open "
                "while they connect.",
                360.f);
        return;
    }
    muted(t, "Lobby Server");
    const char* url = np->default_url ? np->default_url(np->user) : nullptr;
    char shown[256];
    // Takes the first address available: the one from the callback, then the one in the model,
    // then a plain description.
    np_put(shown, url && *url ? url : m->lobby_address[0] ? m->lobby_address : "lobby server");
    ImGui::SetNextItemWidth(-1.f);
    np_copyable_readonly_input("##lobby_server", shown, sizeof shown, t);
    if (np->relay_status &&
        np->relay_status(np->user, m->np_relay_status, sizeof m->np_relay_status) &&
        m->np_relay_status[0]) {
        ImGui::Spacing();
        muted(t, "Match Relay");
        muted_wrapped(t, m->np_relay_status);
    }
}

// Runs the lobby page for one frame: it updates the connection, reports the local state, tries a
// pending launch, and then draws the seats, the chat and the dialogs. The footer is drawn
// separately by draw_lobby_footer.
void draw_lobby(LauncherModel* m, const LauncherTheme* theme) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np) return;
    const LauncherTheme& t = np_theme(theme);
    np_view_combo(m);
    // Comes before anything that reads the room, so the launch check, the membership test and the
    // snapshot below see what has just arrived.
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    if (np->memcard_offer_set && is_psx(m))
        np->memcard_offer_set(np->user, lobby_local_has_card(m) ? 1 : 0, -1);
    // Sent on each frame, so choosing or losing the game file reaches the room without a separate
    // event.
    if (np->local_media_ready_set)
        np->local_media_ready_set(np->user, launcher_model_can_launch(m) ? 1 : 0);
    // Picks up a start that was not yet pending when the host pressed PLAY, and it is checked for
    // host and guest alike.
    if (np->launch_pending && call_int(np, np->launch_pending, 0)) np_try_launch(m);
    // Without the callback the local LAN flag decides. If the room is gone, the page stops here,
    // before a snapshot of it is taken.
    const bool in_room = np->in_lobby ? np->in_lobby(np->user) != 0 : m->lan_lobby;
    if (!in_room) {
        muted(t, "Leaving lobby\xE2\x80\xA6");
        return;
    }
    LobbySnapshot s;
    np_lobby_snapshot(m, np, &s);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // From 920 px on, seats and chat stand side by side: 1000 px gives 600 for the seats, a 20 px
    // gap and 380 for the chat. Below that they are stacked, and the chat keeps 320 px of height.
    const bool wide = avail.x >= 920.f;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("lobby_seats", ImVec2(wide ? avail.x - 380.f - 20.f : 0.f, wide ? 0.f : avail.y - 320.f - 12.f),
                      false);
    seats_child(m, t, np, s);
    ImGui::EndChild();
    if (wide)
        ImGui::SameLine(0.f, 20.f);
    else
        ImGui::Dummy(ImVec2(0, 12.f - ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginChild("lobby_side", ImVec2(wide ? 380.f : 0.f, wide ? 0.f : 320.f), false);
    side_child(m, t, np);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // The dialogs come after both child windows have ended, so their popups belong to the page
    // window and do not depend on how a child is scrolled or clipped.
    settings_modal(m, t, np, s.is_host);
    swap_modal(t, np, s);
    rom_modal(m, t, s);
    const bool mods_wanted = mods_modal(m, t, np, s.is_host);
    // The prompt for mod files waits its turn: the missing game is asked for first, and an open
    // mod dialog takes priority.
    if (!s.local_needs_game && !mods_wanted) draw_lobby_mod_files_popup(m, t, np, s.is_host);
}
