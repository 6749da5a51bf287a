/*
 * Draws the strip along the bottom of the launcher window and carries out its buttons. draw_footer
 * sets the clip area and calls footer_rows, which chooses the controls by m->view: the lobby view
 * goes to draw_lobby_footer, the netplay view to netplay_actions, and the rest get their left-hand
 * controls, a side button and PLAY. Clicks leave their results in the model, as an outcome, a new
 * view or a flag that opens a dialog. launch_play_now takes a launch through the mod provider's
 * preparation and may leave it running as a job for later frames.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/contracts/launcher_mod_provider.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_commit_job.h"
#include "launcher/ui/nav_assist.h"

namespace {

constexpr float kRowH = 46.f;
constexpr float kHoverDelay = 0.40f;
// Bit positions in g_pad_pressed_this_frame.
constexpr int kPadStart = 6, kPadEast = 1;
constexpr float kGlowRoom = 16.f;

// The line breaks are written into the text because this tooltip is shown without wrapping.
const char* const kRecordReplayTip =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nthe replays folder in the\ndata folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's pad, "
    "the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets no "
    "input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either port, "
    "nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc file "
    "and BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, save "
    "states and rewind are off, and\noverlays run interpreted, so some games run slower.";

bool media_selected(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
// The verdict of the chosen media: the disc's for disc profiles, else the cartridge's.
int media_verify(const LauncherModel* m) { return disc_profile(m) ? m->disc_status : m->rom_verdict; }
// Profiles without disc media get an empty string rather than null, so callers can test the first
// character directly.
const char* media_note(const LauncherModel* m) { return disc_profile(m) ? m->disc_identity_note : ""; }

bool trace_enabled() {
    // The variable is read once, on the first call; changing it later in the same process has no
    // effect. Unset, empty and "0" all mean off.
    static const int on = [] {
        const char* v = std::getenv("QVRB482_SETTINGS_ACTIONS_TRACE");
        return v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
    }();
    return on != 0;
}

// The array size is deduced, so a pointer does not compile here. Null becomes an empty string and
// text that is too long is cut.
template <size_t N>
void put(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

bool at(float x, float y) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    return true;
}

// Step 8 of Play: the failure goes to the Mods view.
void show_failure(LauncherModel* m, LauncherModPreparation* prep) {
    copy_cut(m->mods_notice, sizeof m->mods_notice, prep->message[0] ? prep->message : prep->job.error_text);
    launcher_model_set_view(m, 4);
}

// True also while a preparation job is still running, so it means that a launch is done or under
// way, not that the outcome is already set.
bool play_result(const LauncherModel* m, const LauncherModPreparation* prep) {
    return m->outcome == 1 || (prep && prep->job.active);
}

void go(LauncherModel* m) {
    // Removes the notice of an earlier failed attempt, so it does not remain after a successful
    // one.
    m->mods_notice[0] = 0;
    m->outcome = 1;
}

// The checks run before anything is connected. Without an accepted disc only the status text
// changes, and without a player name the name prompt opens instead of the lobby dialog.
void host_lobby(LauncherModel* m) {
    if (!launcher_model_netplay_disc_ok(m)) {
        put(m->netplay_status,
            m->disc_identity_note[0] ? m->disc_identity_note : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char* name = np_effective_name(m);
    if (!name || !*name) {
        m->name_edit[0] = 0;
        m->name_error[0] = 0;
        m->name_prompt_open = true;
        return;
    }
    m->host_over_lan = m->netplay_mode == 1;
    if (m->netplay_mode != 1) np_connect_and_list(m);
    np_refresh_host_ip(m);
    // A title typed earlier is kept and only an empty one gets the default, while the password is
    // cleared each time the dialog opens.
    if (!m->lobby_title[0]) std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", name);
    m->lobby_password[0] = 0;
    m->host_lobby_open = true;
}

void network_settings(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    const char* url = np && np->default_url ? np->default_url(np->user) : "";
    put(m->lobby_address, url);
    m->network_settings_open = true;
}

void refresh(LauncherModel* m) {
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    if (m->netplay_mode == 1) {
        // The scope is set before the request so that the list asked for next uses it.
        if (np && np->list_scope_set) np->list_scope_set(np->user, 1);
        if (np && np->request_list) np->request_list(np->user);
        m->netplay_list_requested = true;
        m->netplay_status[0] = 0;
    } else {
        np_connect_and_list(m);
    }
    // The selection is an index into the old list and could point at a different lobby once the
    // list is reloaded.
    m->selected_lobby = -1;
}

// A copy of the automatch state taken once per frame, so the label, the enabled state, the tooltip
// and the press all work from the same values.
struct Automatch {
    bool available = false;
    int state = 0, secs = 0, pool = 0;
    bool queued() const { return state == 1; }
    bool offer() const { return state == 2 || state == 3; }
};

// Each callback is optional; a missing one leaves its field at 0 or false, which reads as not
// available and not queued.
Automatch read_automatch(const LauncherModel* m) {
    Automatch a;
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    if (!np) return a;
    a.available = np->automatch_available && np->automatch_available(np->user) != 0;
    a.state = np->automatch_state ? np->automatch_state(np->user) : 0;
    a.secs = np->automatch_queued_secs ? np->automatch_queued_secs(np->user) : 0;
    a.pool = np->automatch_pool ? np->automatch_pool(np->user) : 0;
    return a;
}

// One button does three things: it leaves the queue when queued, opens the ruleset choice when
// there is more than one, and otherwise queues at once.
void automatch_press(LauncherModel* m, const Automatch& a) {
    const DravikLauncherCNetplayCallbacks* np = m->netplay;
    if (a.queued()) {
        if (np && np->automatch_cancel) np->automatch_cancel(np->user);
    } else if (np && np->automatch_ruleset_count && np->automatch_ruleset_count(np->user) > 1) {
        m->automatch_open = true;
    } else {
        np_automatch_queue(m, "");
    }
}

// The first condition that holds wins, from the most basic obstacle to the ordinary invitation.
const char* automatch_tip(const LauncherModel* m, const Automatch& a) {
    if (!m->netplay || !m->netplay_available) return "This build has no automatch support yet";
    if (!a.available) return "This lobby server does not offer automatch";
    if (a.offer()) return "Answer the match offer to continue";
    if (a.queued())
        return a.pool > 0 ? "Others are waiting in this queue - click to leave"
                          : "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

void netplay_actions(LauncherModel* m, const LauncherTheme& t, float x0, float top, float w) {
    const Automatch a = read_automatch(m);
    char plain[64], label[80];
    footer_automatch_label(a.state, a.secs, plain, sizeof plain);
    emoji_display(plain, label, sizeof label);
    // A pending offer disables the button, but being queued does not, since a press is then the
    // way to leave the queue.
    const bool am_enabled = a.available && !a.offer();
    // From 708 wide the buttons fit in one row: Refresh ends at 500 and the right-hand button
    // starts at 708 - 190 = 518. Anything narrower gets a single Actions button with a popup.
    if (w >= 708.f) {
        at(x0, top);
        if (neon_cta("##host_lobby", launcher_i18n_text("Host Lobby"), ImVec2(190, kRowH), true, false)) host_lobby(m);
        item_trace("host_lobby", true);
        at(x0 + 200.f, top);
        if (ImGui::Button(launcher_i18n_text("Network Settings"), ImVec2(170, kRowH))) network_settings(m);
        item_trace("network_settings", true);
        at(x0 + 380.f, top);
        if (ImGui::Button(launcher_i18n_text("Refresh"), ImVec2(120, kRowH))) refresh(m);
        item_trace("refresh", true);
        // The hover test and item_trace both refer to the last drawn item, so no other widget may
        // come between them and their button.
        if (dui_item_hovered_for(kHoverDelay)) dui_tooltip("Reload server lobbies and rescan LAN/Direct IP");
        at(x0 + w - 190.f, top);
        if (m->netplay_mode == 1) {
            if (ImGui::Button(launcher_i18n_text("Join Direct"), ImVec2(190, kRowH))) m->join_direct_open = true;
            item_trace("join_direct", true);
        } else {
            // The id is separate from the label, so the button stays the same item while the queue
            // time in its text changes.
            if (neon_cta("##automatch", label, ImVec2(190, kRowH), am_enabled, false)) automatch_press(m, a);
            item_trace("automatch", am_enabled);
            if (dui_item_hovered_for(kHoverDelay)) dui_tooltip(automatch_tip(m, a));
            if (a.queued()) {
                char waiting[32];
                std::snprintf(waiting, sizeof waiting, "%d waiting", a.pool);
                // Centres the count under the 190 wide button, whose middle lies 95 from the right
                // edge.
                const float tw = ImGui::CalcTextSize(waiting).x;
                ImGui::GetWindowDrawList()->AddText(ImVec2(x0 + w - 95.f - tw * 0.5f, top + kRowH + 2.f),
                                                    th_u32(t.text_dim), waiting);
            }
        }
        return;
    }
    at(x0, top);
    if (ImGui::Button(launcher_i18n_text("Actions"), ImVec2(160, kRowH))) ImGui::OpenPopup("##netplay_actions");
    item_trace("actions", true);
    if (ImGui::BeginPopup("##netplay_actions")) {
        ImGui::BeginChild("##netplay_actions_list", ImVec2(220, 168), false);
        if (ImGui::Selectable(launcher_i18n_text("Host Lobby"))) host_lobby(m);
        if (ImGui::Selectable(launcher_i18n_text("Network Settings"))) network_settings(m);
        if (ImGui::Selectable(launcher_i18n_text("Refresh"))) refresh(m);
        if (m->netplay_mode == 1) {
            if (ImGui::Selectable(launcher_i18n_text("Join Direct"))) m->join_direct_open = true;
        } else if (ImGui::Selectable(label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled)) {
            automatch_press(m, a);
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
}

}  // namespace

// For state 1 the time is shown as minutes and seconds: 75 gives 1:15 and a negative value gives
// 0:00. Other states, offers included, show the plain label.
void footer_automatch_label(int state, int queued_secs, char* out, int out_size) {
    if (!out || out_size <= 0) return;
    if (state == 1) {
        const int s = queued_secs < 0 ? 0 : queued_secs;
        std::snprintf(out, size_t(out_size), "\xE2\x9A\xA1 %s %d:%02d", launcher_i18n_text("Queued"), s / 60, s % 60);
    } else {
        std::snprintf(out, size_t(out_size), "\xE2\x9A\xA1 %s", launcher_i18n_text("Automatch"));
    }
}

// Explains why PLAY is disabled. The tests run in order and the first that holds writes the text
// and returns its number, so moving one changes which reason the player sees. Invalid arguments
// return 0 and leave out untouched. It does not check whether play is possible: with no obstacle
// found it still ends in reason 7, so call it only while PLAY is disabled.
int footer_play_reason(const LauncherModel* m, char* out, int out_size) {
    if (!out || out_size <= 0 || !m) return 0;
    const size_t n = size_t(out_size);
    const char* media = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (m->bios_required_label && launcher_model_bios_missing(m)) {
        std::snprintf(out, n, "Select the %s first", m->bios_required_label);
        return 1;
    }
    if (m->title_uses_bios && !m->bios_ok) {
        std::snprintf(out, n, "%s",
                      launcher_model_bundled_bios_offered(m)
                          ? "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
                          : "Select a valid BIOS first.");
        return 2;
    }
    // A size text of "--" counts as no valid media even when a path is set.
    if (!media_selected(m) || std::strcmp(m->rom_size_text, "--") == 0) {
        std::snprintf(out, n, "Select a valid %s first", media);
        return 3;
    }
    if (disc_profile(m) && (m->disc_status == 0 || m->disc_status == 3)) {
        std::snprintf(out, n, "Select a verified %s first", media);
        return 4;
    }
    if (m->job_running) {
        std::snprintf(out, n, "Wait for the current setup job to finish");
        return 5;
    }
    // This reason has two lines, the headline and then the note. The note's length is open, so the
    // caller wraps the tooltip for number 6.
    if (media_note(m)[0]) {
        char headline[64];
        launcher_model_rom_headline(m, headline, sizeof headline);
        std::snprintf(out, n, "%s\n%s", headline, media_note(m));
        return 6;
    }
    std::snprintf(out, n, "Select a valid %s first", media);
    return 7;
}

// Returns true when the launch outcome is set or a preparation job is running, false when nothing
// was started. A failure in the mod step also puts its message in mods_notice and switches the
// view. The effective media path is read only after the patch step has succeeded.
bool launch_play_now(LauncherModel* m) {
    if (!m) return false;
    if (!launcher_model_prepare_rom_patch(m)) return false;
    const char* path = launcher_model_effective_rom_path(m);
    LauncherModPreparation* prep = s_launch_commit;
    // Without a shared preparation object the commit is done by mod_commit_launch, and its success
    // sets the outcome directly.
    if (!prep) {
        if (mod_commit_launch(m)) {
            m->outcome = 1;
            return true;
        }
        return play_result(m, prep);
    }
    // A second press during a running job starts nothing new and only reports that the launch is
    // under way.
    if (prep->job.active) return play_result(m, prep);
    // Clears the result of the previous attempt, so show_failure cannot display an old message.
    prep->failed = false;
    prep->message[0] = 0;
    const DravikLauncherCModProvider* provider = m->mod_provider;
    const LauncherModEntries p = launcher_mod_entries(provider);
    // With no provider, or one without a commit entry, there is nothing to prepare and the launch
    // goes ahead at once.
    if (!provider || !p.commit) {
        go(m);
        return true;
    }
    // In a running game, or when the provider has no preparation support, the commit is made
    // within this call and its result decides the launch immediately.
    if (m->in_game || p.async.preparation_support == 0) {
        if (p.commit(p.context, path ? path : "")) {
            go(m);
            return true;
        }
        const char* e = p.error ? p.error(p.context) : nullptr;
        // A missing or empty provider error gets a general text, so the notice always says
        // something.
        put(prep->message, e && *e ? e : "The mod operation failed.");
        show_failure(m, prep);
        return play_result(m, prep);
    }
    if (p.async.prepare && p.async.revision) {
        uint64_t rev = 0;
        // The revision is read first and passed to observe before the request, so the request is
        // made with the provider's current revision already noted. If it cannot be read, the
        // launch stops with the failure shown.
        if (!prep->read_revision(provider, &rev)) {
            show_failure(m, prep);
            return play_result(m, prep);
        }
        prep->observe(provider, path, rev);
        // Result 1 launches now and 3 shows the failure; for anything else play_result answers
        // according to whether a job is active.
        const int r = prep->request(provider, path, true);
        if (r == 1) {
            go(m);
            return true;
        }
        if (r == 3) show_failure(m, prep);
        return play_result(m, prep);
    }
    // Set before the job is armed, so the wish to launch is already recorded when the job becomes
    // active.
    prep->launch_after = true;
    prep->job.arm(p, path);
    return play_result(m, prep);
}

namespace {

void footer_rows(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float x0 = o.x, y0 = o.y, w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = th_u32(t.border, 0.2f), right = th_u32(t.highlight, 0.7f);
    // Corner colours run clockwise from the top left, so this order fades the line from left to
    // right.
    dl->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x0 + w, y0 + 1.5f), left, right, right, left);
    const float top = y0 + 1.5f + 22.25f;

    if (m->view == 0) {
        const float fh = ImGui::GetFrameHeight(), gap = 4.f;
        const char* skip_label = launcher_i18n_text("Skip launcher on boot");
        const char* record_label = launcher_i18n_text("Record replay");
        // Where both checkboxes do not fit before the buttons on the right (a small window at a
        // raised scale), Record replay goes under Skip launcher.
        const auto box_w = [&](const char* label) {
            // The width of an ImGui checkbox: a square of the frame height, the inner spacing and
            // the label. The true argument leaves out any text after "##", as the widget does.
            return fh + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
        };
        const bool side_button = m->in_game || m->netplay_available;
        // The left edge of the buttons less a gap of 12. With x0 at 0 and w at 800 this is 396
        // when the side button is shown and 578 without it.
        const float buttons_x = x0 + w - 210.f - (side_button ? 170.f + 12.f : 0.f) - 12.f;
        const bool one_line =
            !m->offer_record_replay || x0 + box_w(skip_label) + 18.f + box_w(record_label) <= buttons_x;
        // Centres one or two lines on the button row. With a frame height of 26, one line starts
        // 10 below top; two lines take 56 and start 5 above it.
        at(x0, top + (kRowH - (one_line ? fh : 2.f * fh + gap)) * 0.5f);
        bool skip = m->settings.skip_launcher != 0;
        // The checkbox changes only the local copy. The click is passed to the model, and the next
        // frame shows whatever the model then holds.
        if (ImGui::Checkbox(skip_label, &skip)) launcher_model_request_skip_toggle(m);
        item_trace("skip_launcher", true);
        if (m->offer_record_replay) {
            if (one_line)
                ImGui::SameLine(0.f, 18.f);
            else
                at(x0, ImGui::GetItemRectMin().y + fh + gap);
            bool rec = m->settings.record_replay != 0;
            if (ImGui::Checkbox(record_label, &rec)) launcher_model_toggle_record_replay(m);
            item_trace("record_replay", true);
            if (dui_item_hovered_for(kHoverDelay)) dui_tooltip(kRecordReplayTip);
        }
    } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        at(x0, top + 6.f);
        if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 34)))
            launcher_model_request_restore_defaults(m);
        item_trace("restore_defaults", true);
    }

    if (m->view == 7) {
        draw_lobby_footer(m, theme, o, top, w);
        return;
    }
    if (m->view == 3) {
        netplay_actions(m, t, x0, top, w);
        // The buttons are placed by absolute position, so the Dummy claims the full row for the
        // layout whichever of them were drawn.
        at(x0, top);
        ImGui::Dummy(ImVec2(w, kRowH));
        return;
    }

    // P1: Backspace, or the pad's Start or right face button, brings focus back to the row.
    const bool free_input = !dui_text_input_active() && !ImGui::IsAnyItemActive() && !dui_any_popup_open();
    const bool backspace = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    // A Circle that closed a list or left a card this frame has done its work.
    const bool cancel_taken = dialog_cancel_popup_on_top() || nav_assist_back_leaves_card();
    // Start brings focus back even when a cancel was handled this frame; only the right face
    // button is held back by cancel_taken.
    const bool pad_home = (g_pad_pressed_this_frame & (1u << kPadStart)) != 0 ||
                          (!cancel_taken && (g_pad_pressed_this_frame & (1u << kPadEast)) != 0);
    const bool rehome = free_input && (backspace || pad_home);
    // The first button drawn below takes the focus and clears this: the side button where there is
    // one, otherwise PLAY.
    bool rehome_pending = rehome;

    const char* side = nullptr;
    // A running game takes precedence, so QUIT GAME appears in any view that gets this far, while
    // NETPLAY is limited to views 0 to 2.
    if (m->in_game)
        side = "QUIT GAME";
    else if (m->netplay_available && m->view >= 0 && m->view <= 2)
        side = "NETPLAY";
    if (side) {
        at(x0 + w - 210.f - 170.f - 12.f, top);
        if (ImGui::Button(launcher_i18n_text(side), ImVec2(170, kRowH))) {
            if (m->in_game)
                m->outcome = 2;
            else
                launcher_model_set_view(m, 8);
        }
        item_trace(m->in_game ? "quit_game" : "netplay", true);
        if (rehome_pending) {
            dui_focus_last_item();
            rehome_pending = false;
        }
    }
    // This view has no PLAY button, but a running game has still been given its QUIT GAME button
    // above.
    if (m->view == 8) {
        at(x0, top);
        ImGui::Dummy(ImVec2(w, kRowH));
        return;
    }

    const bool can = launcher_model_can_launch(m) != 0;
    const bool blocks = launcher_model_bios_blocks_play(m) != 0;
    const bool announced = launcher_model_launch_announced(m) != 0;
    const char* label = announced ? "Launching..." : m->in_game ? "RESUME" : "PLAY";
    // PLAY stays clickable when the BIOS blocks the launch, because the click then opens the BIOS
    // prompt. Once a launch is announced it is disabled, so it cannot be asked for twice.
    const bool enabled = !announced && (can || blocks);

    ImGuiContext& g = *GImGui;
    // These key states only feed the trace below; whether PLAY was pressed comes from neon_cta's
    // return value.
    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    const bool space = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false);
    const ImGuiID play_id = ImGui::GetCurrentWindow()->GetID("##play");
    // Taken before PLAY is drawn, since drawing it and moving the focus can change both values and
    // the trace compares before with after.
    const bool focused_before = g.NavId == play_id;
    const bool cursor_before = dui_nav_cursor_visible();

    at(x0 + w - 210.f, top);
    const bool clicked = neon_cta("##play", launcher_i18n_text(label), ImVec2(210, kRowH), enabled, true);
    item_trace("play", enabled);
    // Applies to the item just drawn and makes PLAY the starting focus when the window appears.
    ImGui::SetItemDefaultFocus();
    if (rehome_pending) dui_focus_last_item();
    if (clicked) {
        // The BIOS prompt is tested first, so it comes up even with a game running. Resuming
        // launches directly, while a fresh start goes through the model's launch request.
        if (blocks)
            launcher_model_bios_play_prompt(m);
        else if (m->in_game)
            launch_play_now(m);
        else
            launcher_model_launch_request(m);
    }
    // No reason is shown while "Launching..." is up, as that state is not an obstacle.
    if (!enabled && !announced && dui_item_hovered_for(0.f)) {
        char reason[320];
        const int which = footer_play_reason(m, reason, sizeof reason);
        // Only reason 6 is wrapped, at 32 font sizes: 576 pixels for an 18 pixel font. The other
        // texts are single short lines.
        dui_tooltip(reason, which == 6 ? ImGui::GetFontSize() * 32.f : 0.f);
    }

    // Writes only on frames with one of these presses, so the log does not get a line for every
    // frame drawn.
    if (trace_enabled() && (rehome || enter || space)) {
        const ImGuiWindow* nw = g.NavWindow;
        // The arguments must stay in the order of the names in the format text. activate_flags and
        // enter_owner are printed as a constant 0, and enter_noowner_pressed repeats enter, which
        // also covers the keypad key.
        std::fprintf(
            stderr,
            "[qvrb482-trace] play backspace=%d enter=%d space=%d rehome=%d focused_before=%d nav_cursor_before=%d "
            "item=%u focused=%d clicked=%d enabled=%d can_launch=%d bios_block=%d rom_present=%d rom_size=%s "
            "verify=%d has_bios=%d bios_ok=%d bios_regen=%d preparing=%d launch_pending=%d setup_open=%d "
            "nav_cursor=%d nav_always=%d nav_window=%d nav_window_flags=%llu no_nav_inputs=%d windowing=%d "
            "active=%u nav=%u activate=%u activate_down=%u activate_pressed=%u activate_flags=%u enter_owner=%u "
            "enter_noowner_down=%d enter_noowner_pressed=%d\n",
            backspace ? 1 : 0, enter ? 1 : 0, space ? 1 : 0, rehome ? 1 : 0, focused_before ? 1 : 0,
            cursor_before ? 1 : 0, unsigned(play_id), g.NavId == play_id ? 1 : 0, clicked ? 1 : 0, enabled ? 1 : 0,
            can ? 1 : 0, blocks ? 1 : 0, media_selected(m) ? 1 : 0, m->rom_size_text[0] ? m->rom_size_text : "<empty>",
            media_verify(m), m->title_uses_bios ? 1 : 0, m->bios_ok ? 1 : 0, m->bios_needs_prepare ? 1 : 0,
            m->job_running ? 1 : 0, int(m->launch_state), m->setup_open ? 1 : 0, dui_nav_cursor_visible() ? 1 : 0,
            std::getenv("LNG_NAV_ALWAYS") && std::getenv("LNG_NAV_ALWAYS")[0] == '1' ? 1 : 0, nw ? 1 : 0,
            static_cast<unsigned long long>(nw ? nw->Flags : 0),
            (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) ? 0 : 1, g.NavWindowingTarget ? 1 : 0,
            unsigned(g.ActiveId), unsigned(g.NavId), unsigned(g.NavActivateId), unsigned(g.NavActivateDownId),
            unsigned(g.NavActivatePressedId), 0u, 0u, ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Enter)) ? 1 : 0,
            enter ? 1 : 0);
    }
    at(x0, top);
    ImGui::Dummy(ImVec2(w, kRowH));
}

}  // namespace

void draw_footer(LauncherModel* m, const LauncherTheme* theme) {
    // The region ends where PLAY does: its glow and focus ring reach into the window's margin.
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The false argument keeps the new rectangle from being cut to the current one; without it the
    // extra room at the left, right and bottom would be lost. The top edge is not widened.
    ImGui::PushClipRect(ImVec2(o.x - kGlowRoom, o.y), ImVec2(o.x + avail.x + kGlowRoom, o.y + avail.y + kGlowRoom),
                        false);
    // footer_rows returns early in several views, so the push and pop stand around the call, where
    // no return can skip the pop.
    footer_rows(m, theme);
    ImGui::PopClipRect();
}
