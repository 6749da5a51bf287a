// Operations several netplay pages share: the chat panel, the country flag, the player menu with
// ignore, block and report, the block list push, error codes, the match hand-over and the game
// file picker of the room.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_emoji.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"
#include "launcher/ui/settings_ui.h"

namespace {

// np_error_code_text hands out the text pointer without a copy, so both members have to point at
// strings that live as long as the program, as the literals below do.
struct CodeText {
    const char* code;
    const char* text;
};

// Searched from the top by exact, case-sensitive comparison. The codes np_ingest_last_error tests
// before it gets to this table (name_rejected, lobby_name_rejected, cooldown and the relay codes)
// would not be shown from here by that function. "full" and "gone" are also named there, to ask
// for the lobby list again, so a rename has to be made in both places.
constexpr CodeText kStatusTexts[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"sfu_required",
     "Could not start: this lobby server does not relay online matches. Its owner needs to upgrade it."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy dravik-net-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"full", "That lobby filled up before you joined. The list has been brought up to date."},
    {"gone", "That lobby has closed. The list has been brought up to date."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// These codes have no fixed sentence in kStatusTexts: their text also depends on whether the relay
// goes through ICE, which np_ingest_last_error looks up first. code must not be null.
bool is_relay_code(const char* code) {
    return std::strcmp(code, "ice_not_connected") == 0 || std::strcmp(code, "host_relay_unproven") == 0 ||
           std::strcmp(code, "host_relay_spectators") == 0 || std::strcmp(code, "relay_unavailable") == 0;
}

// A null or empty noun gives "ROM". m itself must not be null, and the pointer returned is either
// the model's own or a literal.
const char* rom_label(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }

}  // namespace

// Null for a null or unknown code. np_ingest_last_error relies on that to fall through to showing
// the raw code.
const char* np_error_code_text(const char* code) {
    if (!code) return nullptr;
    for (const CodeText& c : kStatusTexts)
        if (std::strcmp(c.code, code) == 0) return c.text;
    return nullptr;
}

// Made to be called again and again: the list is sent only on the first call that finds a
// connection and after a change. Losing the connection resets s_was_connected, so a reconnect
// sends the list once more even if it is the same as before.
void np_push_blocks(LauncherModel* m) {
    static bool s_was_connected = false;
    static char s_last[10496];
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->set_blocks) return;
    char list[10496];
    list[0] = 0;
    dravik_moderation_blocked_list(list, sizeof list);
    const bool connected = np->connected && np->connected(np->user) != 0;
    if (!connected) {
        s_was_connected = false;
        return;
    }
    // An empty list is sent like any other: when the last block is lifted, list is "" and differs
    // from s_last, so the change still goes out.
    if (s_was_connected && std::strcmp(list, s_last) == 0) return;
    s_was_connected = true;
    np_put(s_last, list);
    np->set_blocks(np->user, list);
}

// Works in place and strips spaces only; tabs and inner spaces stay. For "  hi " start is 2 and n
// is 3; the move gives "hi ", and the loop then cuts it to "hi". A line of spaces alone ends up
// empty.
void np_trim_chat_line(char* text) {
    if (!text) return;
    size_t start = 0;
    while (text[start] == ' ') ++start;
    size_t n = std::strlen(text + start);
    // The two ranges overlap, which memcpy does not allow; n + 1 brings the terminator along.
    std::memmove(text, text + start, n + 1);
    while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

// Both chats draw through this; io supplies the messages and the send call. edit must have room
// for 256 bytes, the size given to the input field. edit, last_serial and refocus carry state from
// one frame to the next, so the caller keeps a set for each panel.
void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io, const char* id, const char* title,
                     const char* empty_text, const char* hint, const char* fail_text, char* edit, uint32_t* last_serial,
                     bool* refocus) {
    ImGui::PushID(id);
    ImGui::TextColored(th_vec(np_accent(t)), "%s", title);
    ImGui::Spacing();
    // Leaves the edit row's height plus 10 units under the log: with 400 units free and a frame
    // height of 20 the log gets 370. In a short window it stays at 80, even if the row then moves
    // past the bottom.
    const float log_h = std::max(80.f, ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.f));
    ImGui::BeginChild("##chat_log", ImVec2(-1.f, log_h), true);
    ImGui::PushTextWrapPos(0.f);
    const int count = io.count ? io.count(io.user) : 0;
    if (count <= 0) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", empty_text);
    } else {
        bool any = false;
        uint32_t serial = 0;
        for (int i = 0; i < count; ++i) {
            DravikLauncherCNetplayChatMessage msg{};
            // An entry that cannot be fetched is skipped, without ending the loop.
            if (!io.get || !io.get(io.user, i, &msg)) continue;
            any = true;
            // Taken before the ignore test, so a new line from an ignored player also counts as
            // new and scrolls the log.
            serial = msg.sequence;
            char shown[1024];
            // Announcements are handled before the ignore test and get no name and no player menu.
            if (msg.announcement) {
                emoji_display(msg.text, shown, sizeof shown);
                ImGui::TextColored(th_vec(t.text_dim), "%s", shown);
                continue;
            }
            if (!msg.own_line && dravik_moderation_is_ignored(msg.sender_account)) continue;
            // Each row's menu uses the same "##player_menu" id, so the row index keeps them apart.
            // The continue statements above all come before this push; one added below it would
            // need its own PopID.
            ImGui::PushID(i);
            char name[160];
            emoji_display(msg.sender_name[0] ? msg.sender_name : "?", name, sizeof name);
            ImGui::TextColored(th_vec(msg.own_line ? t.success : np_heading(t)), "%s", name);
            // Has to follow the name directly: the popup attaches to the item drawn last.
            if (!msg.own_line) np_player_menu(m, t, msg.sender_account, msg.sender_name, msg.message_id);
            ImGui::SameLine(0.f, 6.f);
            emoji_display(msg.text, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            char trace[32];
            std::snprintf(trace, sizeof trace, "%s_line_%d", id, i);
            item_trace(trace, true);
            ImGui::PopID();
        }
        // Scrolls only when the last fetched sequence has changed, so a reader who scrolled up to
        // older lines is not pulled down every frame. The cursor is past the last line here and
        // still inside the child window, so the log's end is what comes into view.
        if (any && serial != *last_serial) {
            ImGui::SetScrollHereY(1.f);
            *last_serial = serial;
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    // Keeps room for the 72-unit Send button and the 8-unit gap before it: 400 units free give a
    // field of 320.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72.f - 8.f);
    // Enter takes the focus from the field, so the flag set in that frame gives it back in the
    // next one. The call acts on the next widget and must stay right before the input.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    // With EnterReturnsTrue the result is true only on Enter, not on each edit; edits go to the
    // callback.
    const bool enter = ImGui::InputTextWithHint("##chat_edit", hint, edit, 256,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                                emoji_input_callback);
    item_trace(std::strcmp(id, "lobby_chat") == 0 ? "lobby_chat_edit" : "server_chat_edit", true);
    if (enter) *refocus = true;
    ImGui::SameLine(0.f, 8.f);
    const bool send = ImGui::Button("Send", ImVec2(72.f, 0.f));
    item_trace(std::strcmp(id, "lobby_chat") == 0 ? "lobby_chat_send" : "server_chat_send", true);
    if (enter || send) {
        // Trimming is done on a copy, so a line of spaces sends nothing and leaves the field as
        // typed.
        char line[256];
        np_put(line, edit);
        np_trim_chat_line(line);
        if (line[0]) {
            char plain[1024];
            emoji_restore(line, plain);
            // A missing send callback and a nonzero result both count as failure. The field is
            // cleared only on success, so the player can try again without retyping.
            if (!io.send || io.send(io.user, plain) != 0)
                np_put(m->netplay_status, fail_text);
            else
                edit[0] = 0;
        }
    }
    ImGui::PopID();
}

// Uses the first two characters and ignores the rest. For anything but two ASCII letters it draws
// nothing and leaves the line alone; otherwise it ends with SameLine, so the caller's next item
// follows on the same row.
void np_draw_country_flag(const LauncherTheme& t, const char* code) {
    if (!code || !code[0] || !code[1]) return;
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    const char a = char(std::toupper(static_cast<unsigned char>(code[0])));
    const char b = char(std::toupper(static_cast<unsigned char>(code[1])));
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return;
    const char* backend = dravik_emoji_backend_name();
    // The "directwrite" backend does not count as drawing colour flags. With it, or with no
    // backend, a flag is drawn only if dravik_emoji_flags_has knows the pair; otherwise the
    // letters appear in brackets, such as [DE].
    const bool colour = dravik_emoji_backend_available() && !(backend && std::strcmp(backend, "directwrite") == 0);
    if (colour || dravik_emoji_flags_has(a, b)) {
        // Regional indicator symbols U+1F1E6.. for A..Z, four UTF-8 bytes each.
        char pair[9];
        const char letters[2] = {a, b};
        for (int i = 0; i < 2; ++i) {
            // For "DE", D is letter 3 and gives U+1F1E9, stored as F0 9F 87 A9; E gives U+1F1EA,
            // stored as F0 9F 87 AA.
            const unsigned cp = 0x1F1E6u + unsigned(letters[i] - 'A');
            pair[i * 4 + 0] = char(0xF0 | (cp >> 18));
            pair[i * 4 + 1] = char(0x80 | ((cp >> 12) & 0x3F));
            pair[i * 4 + 2] = char(0x80 | ((cp >> 6) & 0x3F));
            pair[i * 4 + 3] = char(0x80 | (cp & 0x3F));
        }
        pair[8] = 0;
        char shown[32];
        emoji_display(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) {
            char tip[4] = {a, b, 0, 0};
            dui_tooltip(tip);
        }
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "[%c%c]", a, b);
    }
    ImGui::SameLine(0.f, 6.f);
}

// Call it right after drawing the player's name, inside an ID scope of that row. It does nothing
// unless netplay_mode is 2. account_id, name and message_id may be null or empty: without an
// account only a note is shown, and without a message id there is no report entry.
void np_player_menu(LauncherModel* m, const LauncherTheme& t, const char* account_id, const char* name,
                    const char* message_id) {
    if (!m || m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    const char* who = name && *name ? name : "Player";
    char shown[160];
    emoji_display(who, shown, sizeof shown);
    ImGui::TextColored(th_vec(t.text_dim), "%s", shown);
    ImGui::Separator();
    if (account_id && *account_id) {
        // 0 is neither, 1 is ignored and 2 is blocked. Ignore is ticked at 1 and 2 but can be
        // clicked only at 0 and 1, where it switches between them.
        const int level = dravik_moderation_level(account_id);
        if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, level != 2))
            dravik_moderation_set(account_id, who, level == 0 ? 1 : 0);
        // A disabled item does not report hovering without this flag, and the tooltip for level 2
        // explains just that state.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            dui_tooltip(level == 2 ? "Already blocked, which includes this"
                                   : "Hide their chat. They can still be in your lobby.");
        // Lifting a block goes to 0, not back to 1: a player who was ignored and then blocked is
        // no longer ignored afterwards.
        if (ImGui::MenuItem("Block Player", nullptr, level == 2))
            dravik_moderation_set(account_id, who, level == 2 ? 0 : 2);
        if (ImGui::IsItemHovered())
            dui_tooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
        const DravikLauncherCNetplayCallbacks* np = np_table(m);
        if (np && np->chat_report && message_id && *message_id) {
            ImGui::Separator();
            if (ImGui::MenuItem("Report Message...")) {
                // The id and name are copied into the model because the report is filled in after
                // this menu has closed. Note, reason and error are reset so nothing from an
                // earlier report carries over.
                np_put(m->np_report_msg_id, message_id);
                np_put(m->np_report_sender, who);
                m->np_report_note[0] = 0;
                m->np_report_reason = 0;
                m->np_report_error[0] = 0;
                m->np_report_open = true;
            }
            if (ImGui::IsItemHovered())
                dui_tooltip(
                    "Send this line to the server's moderation queue. The server records what IT relayed, not text "
                    "from here.");
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Moderation list...")) m->np_moderation_open = true;
    } else {
        ImGui::TextUnformatted("Signed-out players cannot be ignored:");
        ImGui::TextColored(th_vec(t.text_dim), "%s", "there is no account to remember.");
    }
    ImGui::EndPopup();
}

// Without the callback the error is taken to be a code; only an explicit 0 marks it as a finished
// sentence.
bool np_last_error_is_code(const DravikLauncherCNetplayCallbacks* np) {
    return !np || !np->last_error_is_code || np->last_error_is_code(np->user) != 0;
}

// Takes at most one error per call and clears it at the source, so the same error is not handled
// again on the next call.
void np_ingest_last_error(LauncherModel* m, const DravikLauncherCNetplayCallbacks* np) {
    if (!m || !np || !np->last_error) return;
    const char* code = np->last_error(np->user);
    if (!code || !*code) return;
    char c[200];
    np_put(c, code);
    // Asked before the error is cleared, as is the copy into c: both describe the error that is
    // about to go.
    const bool sentence = !np_last_error_is_code(np);
    if (np->clear_last_error) np->clear_last_error(np->user);
    if (sentence) {
        // Already a sentence (a match's end, a connection failure): shown as it is.
        np_put(m->netplay_status, c);
    } else if (std::strcmp(c, "name_rejected") == 0) {
        // The rejected name is emptied and the prompt opened, with the reason beside it instead of
        // in the status line.
        np_put(m->name_error, "That name can't be used. Please pick another one.");
        m->settings.player_name[0] = 0;
        m->name_prompt_open = true;
        m->np_name_prompted = true;
    } else if (std::strcmp(c, "lobby_name_rejected") == 0) {
        np_put(m->np_host_error, "That lobby name can't be used. Please rename the lobby.");
        m->host_lobby_open = true;
    } else if (is_relay_code(c)) {
        const bool ice = np->relay_via_ice_get && np->relay_via_ice_get(np->user) != 0;
        np_put(m->netplay_status, launcher_model_relay_error_text(c, ice ? 1 : 0));
    } else if (std::strcmp(c, "cooldown") == 0) {
        // The callback's own reason is preferred; the fixed text stands in when it is absent, null
        // or empty.
        const char* e = np->automatch_error ? np->automatch_error(np->user) : nullptr;
        np_status_printf(m, "Matchmaking: %s", e && *e ? e : "Cooldown For Declining");
    } else if (const char* text = np_error_code_text(c)) {
        np_put(m->netplay_status, text);
        // The row was out of date: the list is asked for again at once.
        if ((!std::strcmp(c, "full") || !std::strcmp(c, "gone")) && np->request_list) np->request_list(np->user);
    } else {
        // An unknown code is shown as it is, so a code missing from the table still reaches the
        // player.
        np_status_printf(m, "Lobby error: %s", c);
    }
}

// Does nothing until fill_launch reports a pending launch. The game file is checked first and the
// lobby's mods are committed next; only after both is the launch stored and outcome set to 1.
void np_try_launch(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = np_table(m);
    if (!np || !np->fill_launch) return;
    DravikLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->user, &launch) || launch.pending == 0) return;
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", rom_label(m));
        np_status_printf(m, "Cannot start: select your %s first.", rom_label(m));
        // The refused request is dropped, or the next call would find it pending and refuse it
        // again.
        if (np->clear_launch_pending) np->clear_launch_pending(np->user);
        return;
    }
    const DravikLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit_netplay) {
        const char* path = launcher_model_rom_path(m);
        // 0 means failure. This comes before settings and outcome are touched, so a failed commit
        // does not start the match. mod_note_error runs before the message is built, which prefers
        // the text in mods_notice.
        if (p->commit_netplay(p->context, path ? path : "") == 0) {
            mod_note_error(m);
            np_status_printf(
                m, "Cannot start: %s",
                m->mods_notice[0] ? m->mods_notice : "this lobby's mods could not be applied on this machine.");
            return;
        }
    }
    // The launch data is stored before the pending mark is cleared.
    m->settings.netplay_launch = launch;
    if (np->clear_launch_pending) np->clear_launch_pending(np->user);
    m->outcome = 1;
}

// Without a media noun the title reads "Select ROM". A model without a profile passes null
// patterns with a count of 0 and no filter label.
void lobby_pick_game_rom(LauncherModel* m) {
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", rom_label(m));
    const LauncherSystemProfile* prof = m->profile;
    request_rom_picker(m, title, prof ? prof->file_patterns : nullptr, prof ? prof->file_pattern_count : 0,
                       prof ? prof->file_filter_label : nullptr, false);
}
