// The modals that can cover the whole launcher, in their fixed drawing order. Each reopens every
// frame while the model's flag is set; only the model's operations clear it.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/dravik_moderation.h"
#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/launcher_udp_ports.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_pages.h"
#include "launcher/ui/settings_ui.h"

namespace {


// Draws the launcher's blocking dialogs from flags held in the model. Each frame
// draw_top_level_modals calls them in turn, and modal opens a popup whose flag is set and begins
// it. A button then either calls a model operation or changes the model's fields directly, and the
// popup is closed once its flag is down. While the file picker is open the other dialogs are held
// back. The two join dialogs share the password and status text in the model, so what one leaves
// there is seen by the other.
template <size_t N>
void put(char (&dst)[N], const char* s) {
    np_put(dst, s);
}

// Centres the next window on the main viewport by placing its midpoint there. The condition
// applies it only as the window appears, so the user can drag the dialog afterwards without it
// jumping back.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Opens name while flag holds and begins it; false when it is not showing.
bool modal(const char* name, bool flag) {
    // A popup is opened once and not on each frame. Closing it while the flag is still set makes
    // it open again on the next frame, so callers must clear the flag as they close. Lowering the
    // flag alone does not close a popup that is already open.
    if (flag && !ImGui::IsPopupOpen(name)) {
        centre_next();
        ImGui::OpenPopup(name);
    }
    // ImGui wants EndPopup after a true result and none after a false one, so callers return at
    // once on false.
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Wraps text at a width measured from the cursor. A fixed width matters here because these windows
// size themselves to their contents and would otherwise grow to fit one long line.
void wrapped_at(float extra, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + extra);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// Draws the Generate button in one of three forms and returns true only when an enabled one is
// pressed. When the model reports that preparing a BIOS is available, its own label is used, with
// fallback_label standing in for a null or empty one. Otherwise the button depends on the game's
// callbacks and the disc, and is greyed out when either is lacking.
bool generate_button(LauncherModel* m, const char* fallback_label) {
    if (launcher_model_bios_prepare_available(m)) {
        const char* label = launcher_model_bios_prepare_button(m);
        return ImGui::Button(label && *label ? label : fallback_label, ImVec2(200, 32));
    }
    const bool host_op = m->game && (m->game->rebuild_game || m->game->prepare_media);
    // A game without discs passes on rom_loaded alone. With discs the status must also be 1 or 2,
    // so a disc_count of 1 with disc_status 0 leaves the button disabled.
    const bool usable = m->rom_loaded && (m->disc_count == 0 || m->disc_status == 1 || m->disc_status == 2);
    if (host_op && usable) return ImGui::Button("Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32));
    ImGui::BeginDisabled();
    ImGui::Button("Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32));
    ImGui::EndDisabled();
    // ImGui reports no hover for a disabled item unless this flag is given, and without it the
    // reason would never be shown.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", host_op ? (usable ? "Generate is unavailable." : "Select a disc image first")
                                        : "Generate is unavailable (project/SDK not found).\nLaunch from Vorla "
                                          "Launcher, or run the game from its source tree (src/current).");
    return false;
}

// Serves two dialogs that differ in flag, path, wording and model calls. With play set it handles
// a selection that blocks Play; otherwise it asks about a newly chosen path that is still pending.
// Each branch below must use the calls of its own dialog, since the two flags are separate.
void bios_modal(LauncherModel* m, const LauncherTheme& t, bool play) {
    const char* name = play ? "BIOS not ready to Play" : "Switch BIOS?";
    const bool flag = play ? m->bios_play_prompt_open : m->bios_confirm_open;
    if (!modal(name, flag)) return;
    // Read once so that the text and the row of buttons agree on whether OpenBIOS is on offer.
    const bool openbios = launcher_model_bundled_bios_offered(m) != 0;
    const char* text;
    if (launcher_model_bios_prepare_available(m))
        text = launcher_model_bios_prepare_note(m);
    else if (play)
        text = openbios ? "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                          "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                          "current selection."
                        : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                          "disc and toolchain), or cancel and keep the current selection.";
    else
        text = openbios ? "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                          "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                          "switches never need this \xE2\x80\x94 use Use OpenBIOS instead."
                        : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                          "its BIOS C and rebuild the game binary with your current disc and toolchain.";
    // The note from the model may be null, in which case an empty line is drawn.
    wrapped_at(play ? 440.f : 420.f, text ? text : "");
    ImGui::Dummy(ImVec2(0, 8));
    const char* path = play ? m->settings.bios_path : m->bios_pending_path;
    // An empty path stands for OpenBIOS, both here and in the request made further down.
    if (path[0]) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", play ? "Current selection:" : "Selected:");
        wrapped_at(play ? 440.f : 420.f, path);
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "%s", play ? "Current selection: OpenBIOS" : "Selected: OpenBIOS");
    }
    if (m->bios_status_text[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(th_vec(t.warning), "%s", m->bios_status_text);
    }
    if (generate_button(m, "Generate & rebuild\xE2\x80\xA6")) {
        if (play)
            launcher_model_bios_play_generate(m);
        else
            launcher_model_bios_confirm_accept(m);
    }
    if (openbios) {
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
            if (play) {
                launcher_model_bios_play_use_openbios(m);
            } else {
                // The pending choice is dropped before the empty path is requested. In the other
                // order the cancel would act after the new request and could undo it.
                launcher_model_bios_confirm_cancel(m);
                launcher_model_request_bios_path(m, "");
            }
        }
    }
    ImGui::SameLine();
    if (dialog_cancel_button("Cancel", ImVec2(100, 32))) {
        if (play)
            launcher_model_bios_play_cancel(m);
        else
            launcher_model_bios_confirm_cancel(m);
    }
    // Reads the flag again instead of using the value from the top, because a button may just have
    // changed it. If the model leaves the flag set, the dialog stays open and can show
    // bios_status_text; if it was cleared, the popup closes in this same frame.
    if (!(play ? m->bios_play_prompt_open : m->bios_confirm_open)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Confirms one of two long rebuilds, chosen by pgo. The buttons call the matching model operation
// and do not close the popup themselves.
void job_modal(LauncherModel* m, const LauncherTheme& t, bool pgo) {
    const char* name = pgo ? "Optimize FMV Playback?" : "Apply FMV Timing Opt?";
    if (!modal(name, pgo ? m->pgo_confirm_open : m->fmv_timing_confirm_open)) return;
    if (pgo) {
        wrapped_at(460.f,
                   "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
                   "window open \xE2\x80\x94 do not close or interact with it), then rebuild the game with "
                   "those profiles. Existing generated C is reused; the setup wizard is not run.");
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(th_vec(t.warning), "%s",
                           "Expect several minutes. Keep this launcher open until training finishes, then the "
                           "optimized binary relaunches.");
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(th_vec(t.text_dim), "%s",
                           "Each peer may run this independently for rollback netplay. Digests must still match.");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
        ImGui::SameLine();
        if (dialog_cancel_button("Cancel", ImVec2(100, 32))) launcher_model_pgo_confirm_cancel(m);
    } else {
        wrapped_at(460.f,
                   "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                   "rebuilds. It does not disable load-delay and does not run PGO training.");
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(th_vec(t.warning), "%s",
                           "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary "
                           "when done.");
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(th_vec(t.text_dim), "%s",
                           "Both peers need the same load_charge_batch setting for matching rollback digests.");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
        ImGui::SameLine();
        if (dialog_cancel_button("Cancel", ImVec2(100, 32))) launcher_model_fmv_timing_confirm_cancel(m);
    }
    // As in bios_modal, the flag is read after the buttons, so the popup closes only if the model
    // has really lowered it.
    if (!(pgo ? m->pgo_confirm_open : m->fmv_timing_confirm_open)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void picker_modal(LauncherModel* m, const LauncherTheme* theme) {
    // A picker that belongs to the wizard or the card manager is not drawn here. Without this test
    // the same picker contents would also appear in this popup.
    if (!g_picker.open || g_picker.in_wizard || g_picker.in_card_manager) return;
    if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Applied on each frame, unlike centre_next, so the window stays centred when its contents
    // change height. The width is fixed at 720 and the height of 0 lets ImGui fit it.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal(
            "##builtin_picker_modal", nullptr,
            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_builtin_rom_picker_contents(m, theme, true);
        ImGui::EndPopup();
    }
}

// Asks before the launcher stops appearing at boot. Both buttons pass the answer to the model
// before closing the popup, and the model has to lower skip_confirm_open or the question returns
// on the next frame.
void skip_modal(LauncherModel* m) {
    if (!modal("Skip the launcher on boot?", m->skip_confirm_open)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.f);
    ImGui::TextUnformatted(
        "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" "
        "to bring it back.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        launcher_model_skip_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    item_trace("skip_cancel", true);
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    item_trace("skip_on_boot", true);
    ImGui::EndPopup();
}

// Edits the lobby URL and the router choice. Both widgets write straight into the model as the
// user types or clicks, so the dialog keeps no draft: Cancel has to refill the fields, and Save
// has to pass them on to the netplay callbacks.
void network_settings_modal(LauncherModel* m, const LauncherTheme& t) {
    // Must come before modal, because ImGui applies the size to the next window that begins. The
    // test limits it to the opening frame.
    if (m->network_settings_open && !ImGui::IsPopupOpen("Network Settings")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!modal("Network Settings", m->network_settings_open)) return;
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    ImGui::TextColored(th_vec(t.text_dim), "%s", "Lobby server URL");
    ImGui::SetNextItemWidth(440.f);
    const bool enter = ImGui::InputText("##lobby_server_url", m->lobby_address, sizeof m->lobby_address,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    item_trace("lobby_server_url", true);
    ImGui::Spacing();
    ImGui::Checkbox("Guests reach my hosted matches through my router (UPnP / NAT-PMP)", &m->np_relay_via_router);
    item_trace("relay_via_router", true);
    if (ImGui::IsItemHovered())
        dui_tooltip(
            "Off (default): a match you host reaches your guests over ICE.\n\nOn: the launcher asks your "
            "router to forward the game's UDP port to this computer; guests who still cannot reach it go "
            "through the lobby server's relay.",
            360.f);
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        const char* url = np && np->default_url ? np->default_url(np->user) : nullptr;
        put(m->lobby_address, url);
        // The callbacks hold the opposite of the checkbox: ICE at 0 means the router option is on.
        // Save makes the same inversion, so a ticked box is sent as 0 and read back as ticked.
        if (np && np->relay_via_ice_get) m->np_relay_via_router = np->relay_via_ice_get(np->user) == 0;
        m->network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Tested after Cancel has had its chance to refill the address, and used for the button as
    // well as for the Enter key.
    const bool empty = m->lobby_address[0] == 0;
    ImGui::BeginDisabled(empty);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    item_trace("network_save", !empty);
    // Enter in the text field does not go through the disabled button, so the empty check is
    // needed here too.
    if ((save || enter) && !empty) {
        // The URL and relay choice are handed over before the settings are saved and the
        // connection is made, so that connecting uses the new values. Either callback may be
        // absent and is then skipped.
        if (np && np->set_lobby_url) np->set_lobby_url(np->user, m->lobby_address);
        if (np && np->relay_via_ice_set) np->relay_via_ice_set(np->user, m->np_relay_via_router ? 0 : 1);
        np_save_network_settings(m);
        np_connect_and_list(m);
        m->network_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Accepts digits only, with a value from 1 to 65535. The input's decimal filter still lets through
// signs and points, so the characters are checked again. Leading zeros pass: 0080 is read as 80.
bool port_ok(const char* port) {
    if (!port[0]) return false;
    long v = 0;
    for (const char* c = port; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + (*c - '0');
        // Leaving as soon as the limit is passed keeps v small however long the text is. 65536
        // fails on its last digit, and the largest value ever computed is 655359.
        if (v > 65535) return false;
    }
    return v >= 1;
}

// Joins a host by typed address and port. A failed attempt writes its reason to netplay_status and
// leaves the dialog open for another try; success records the room in the model and closes it.
void join_direct_modal(LauncherModel* m, const LauncherTheme& t) {
    if (!modal("Join Direct", m->join_direct_open)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.f);
    ImGui::TextUnformatted(
        "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
        "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room "
        "open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online "
        "(Sarn) lobbies: join from the server list instead.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::TextUnformatted("Host IP");
    ImGui::SetNextItemWidth(280.f);
    ImGui::InputText("##join_ip", m->join_address, sizeof m->join_address);
    item_trace("join_ip", true);
    ImGui::TextUnformatted("Port");
    ImGui::SetNextItemWidth(160.f);
    ImGui::InputText("##join_port", m->join_port, sizeof m->join_port, ImGuiInputTextFlags_CharsDecimal);
    item_trace("join_port", true);
    ImGui::TextUnformatted("Password (optional)");
    ImGui::SetNextItemWidth(280.f);
    ImGui::InputText("##join_password", m->lobby_password, sizeof m->lobby_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (m->netplay_status[0]) {
        // Wrapped like the text above: the no-answer sentence is wider than the modal.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->netplay_status);
        ImGui::PopTextWrapPos();
        item_trace("join_direct_status", true);
    }
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        m->join_direct_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Checks that an address is present, not that it is well formed; the port is fully checked by
    // port_ok.
    const bool enabled = m->join_address[0] && port_ok(m->join_port);
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button("Join Direct", ImVec2(140, 0));
    ImGui::EndDisabled();
    item_trace("join_direct_go", enabled);
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    // Without netplay or a join callback a press does nothing and shows no message.
    if (pressed && enabled && m->netplay_available && np && np->join) {
        char address[96];
        // Builds the same lan: form that join_lobby_modal recognises by its prefix. Host HOST and
        // port 7778 give lan:HOST:7778.
        std::snprintf(address, sizeof address, "lan:%s:%s", m->join_address, m->join_port);
        char bind[64];
        // The local UDP binding is prepared first because join takes it as an argument. A result
        // other than 0 means no binding, and join is not attempted.
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            put(m->netplay_status, "No free UDP port near 7778. Try again.");
        } else {
            const int rc = np->join(np->user, address, m->lobby_password, bind);
            // Results -2 and -3 have their own messages, any other non-zero value gets the general
            // one, and 0 means joined.
            if (rc == -2) {
                put(m->netplay_status, "Incorrect password.");
            } else if (rc == -3) {
                put(m->netplay_status,
                    "No response from that IP:port. Check the host is in the LAN waiting room, "
                    "UDP is forwarded, and the firewall allows the game port.");
            } else if (rc != 0) {
                put(m->netplay_status, "Could not join (lobby full, already started, or game/version mismatch).");
            } else {
                m->lan_lobby = true;
                // Adding 4 skips the lan: prefix, so lan_host holds the host and port alone.
                put(m->lan_host, address + 4);
                m->room_players = launcher_model_netplay_room_max_players(m, 1);
                // Clears a message from an earlier failed try, which would otherwise remain in the
                // status text both join dialogs show.
                m->netplay_status[0] = 0;
                m->join_direct_open = false;
                ImGui::CloseCurrentPopup();
            }
        }
    }
    ImGui::EndPopup();
}

// Asks for a password and joins the lobby selected in the list. It follows the same course as
// join_direct_modal, but the address comes from the list and may be either a LAN or an online
// lobby.
void join_lobby_modal(LauncherModel* m, const LauncherTheme& t) {
    if (!modal("Join Lobby", m->np_join_password_open)) return;
    ImGui::TextUnformatted("Password");
    ImGui::SetNextItemWidth(320.f);
    ImGui::InputText("##join_lobby_password", m->lobby_password, sizeof m->lobby_password,
                     ImGuiInputTextFlags_Password);
    item_trace("join_lobby_password", true);
    if (m->netplay_status[0]) ImGui::TextColored(th_vec(t.warning), "%s", m->netplay_status);
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        m->np_join_password_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool pressed = ImGui::Button("Join", ImVec2(120, 0));
    item_trace("join_lobby_go", true);
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    if (pressed && m->netplay_available && np && np->list_get && np->join) {
        DravikLauncherCNetplayLobby lobby{};
        // The lobby is looked up by its index at the moment of the press. If the list no longer
        // has that row, nothing is joined and the dialog stays open.
        if (np->list_get(np->user, m->selected_lobby, &lobby)) {
            char bind[64];
            if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                put(m->netplay_status, "No free UDP port near 7778. Try again.");
            } else {
                const int rc = np->join(np->user, lobby.id, m->lobby_password, bind);
                if (rc == -2) {
                    put(m->netplay_status, "Incorrect password.");
                } else if (rc == -3) {
                    put(m->netplay_status, "No LAN/Direct IP lobby at that address.");
                } else if (rc != 0) {
                    put(m->netplay_status, "Could not join lobby.");
                } else {
                    // The id's prefix tells the two kinds apart. An id of lan:HOST:7778 sets
                    // lan_host to HOST:7778, and any other id empties it, so no host from an
                    // earlier LAN room is left behind.
                    const bool lan = std::strncmp(lobby.id, "lan:", 4) == 0;
                    m->lan_lobby = lan;
                    put(m->lan_host, lan ? lobby.id + 4 : "");
                    // The lobby's own seat count is used when it is at least 2. A count of 0 or 1
                    // falls back to the model's maximum for that kind of room.
                    m->room_players = lobby.seat_count > 1
                                          ? lobby.seat_count
                                          : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
                    m->np_join_password_open = false;
                    m->netplay_status[0] = 0;
                    ImGui::CloseCurrentPopup();
                }
            }
        }
    }
    ImGui::EndPopup();
}

// Lists ignored and blocked players and lets the user remove them. Changes take effect at once, so
// the dialog has a Close button and nothing to confirm.
void moderation_modal(LauncherModel* m, const LauncherTheme& t) {
    if (m->np_moderation_open && !ImGui::IsPopupOpen("Ignored & Blocked")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!modal("Ignored & Blocked", m->np_moderation_open)) return;
    const int count = dravik_moderation_count();
    if (count <= 0) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Nobody is ignored or blocked.");
        ImGui::TextColored(th_vec(t.text_dim), "%s", "Right-click a player's name to add one.");
    } else {
        ImGui::TextColored(th_vec(t.text_dim), "%s",
                           "Names are only labels -- the list follows the account, so renaming does not escape it.");
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90.f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.f);
            for (int i = 0; i < count; ++i) {
                char account[40], label[64];
                int level = 0;
                // A row that cannot be read is skipped before PushID, which keeps the pushes and
                // pops in balance.
                if (!dravik_moderation_get(i, account, sizeof account, label, sizeof label, &level)) continue;
                // The buttons all carry the label Remove, so the row index is pushed to give each
                // its own identity.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                char shown[96];
                emoji_display(label[0] ? label : "(unknown)", shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableNextColumn();
                // Level 2 is blocked and any other level is shown as ignored. Level 0 is what the
                // Remove button sets.
                if (level == 2)
                    ImGui::TextColored(th_vec(t.warning), "%s", "Blocked");
                else
                    ImGui::TextColored(th_vec(t.text_dim), "%s", "Ignored");
                ImGui::TableNextColumn();
                const bool remove = ImGui::Button("Remove", ImVec2(84, 0));
                item_trace(i == 0 ? "moderation_remove_0" : "moderation_remove", true);
                ImGui::PopID();
                if (remove) {
                    // The account and label are local copies, so they stay valid while the list
                    // changes.
                    dravik_moderation_set(account, label, 0);
                    // The indexes and count read before the removal may no longer match the list,
                    // so drawing stops for this frame. The break leaves only the loop, after PopID
                    // has run, and EndTable still follows; the remaining rows return on the next
                    // frame.
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (dialog_cancel_button("Close", ImVec2(120, 0))) {
        m->np_moderation_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Confirms a reset of the settings. As with skip_modal, the model call behind each button has to
// lower the flag, or the dialog opens again on the next frame.
void restore_modal(LauncherModel* m) {
    if (!modal("Restore default settings?", m->restore_confirm_open)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.f);
    ImGui::TextUnformatted(
        "This resets display, audio and launcher choices, and each player's controller, pad mode and "
        "dead zone. Your key and button bindings, disc, BIOS, memory cards and save states are not "
        "changed.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (dialog_cancel_button("Cancel", ImVec2(120, 0))) {
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    item_trace("restore_cancel", true);
    ImGui::SameLine();
    if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) {
        // The model's defaults are restored first and psx_restore_default_rows runs after them on
        // the same model, so it sees the settings already reset.
        launcher_model_restore_defaults(m);
        psx_restore_default_rows(m);
        ImGui::CloseCurrentPopup();
    }
    item_trace("restore_confirm", true);
    ImGui::EndPopup();
}

}  // namespace

// Needs to run once in each frame for the dialogs to appear and respond. A null model draws
// nothing, and a null theme falls back to the global one.
void draw_top_level_modals(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    // Sampled once, so both tests below agree even if the picker opens or closes in between. A
    // picker opened by one of the first four dialogs is drawn in the same frame; after one closes,
    // the other dialogs return on the next frame. This looks at open alone, so a picker inside the
    // wizard or card manager holds them back as well.
    const bool browsing = g_picker.open;
    if (!browsing) {
        bios_modal(m, t, false);
        bios_modal(m, t, true);
        job_modal(m, t, true);
        job_modal(m, t, false);
    }
    // Drawn before the early return, since it is the one dialog here that has to appear while the
    // user is browsing.
    picker_modal(m, theme);
    if (browsing) return;
    skip_modal(m);
    draw_netplay_player_modal(m, theme);
    network_settings_modal(m, t);
    draw_netplay_host_modal(m, theme);
    join_lobby_modal(m, t);
    join_direct_modal(m, t);
    draw_netplay_automatch_modal(m, theme);
    moderation_modal(m, t);
    draw_netplay_report_modal(m, theme);
    restore_modal(m);
}
