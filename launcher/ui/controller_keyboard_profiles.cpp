// The PS1 keyboard table's profiles row: list, load, save, rename and delete named key sets.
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

// Draws the profile row below the PS1 key table and carries out its actions. All of it works on
// one shared state, g_kb_profiles: the row re-reads the profile list when that state is stale, the
// player changes or the keys differ from the last read. Its buttons either act at once or raise an
// open flag, and the modals drawn at the end of the row serve those flags. Each finished action
// goes through kb_profile_note, which stores the message and marks the state stale, so the next
// frame reads the list again. kb_profiles_note_line shows the message separately, where the table
// wants it.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// Keyboard profiles of the PS1 keyboard table.
struct KbProfileUiState {
    // -1 matches no player, so the first row drawn reads the list.
    int32_t last_player = -1;
    // Hash of the player's key labels at the last read; a different value means the keys have
    // changed since then.
    uint32_t fingerprint = 0;
    bool stale = true;
    // Up to 64 names of 32 characters plus the terminator. The other name buffers have the same
    // size, so names copy between them uncut.
    char names[64][33] = {};
    int32_t count = 0;
    // Empty when the player's current keys match no profile.
    char in_use[33] = {};
    // The choice in the combo box, which Load, Rename and Delete act on. It can differ from
    // in_use, since choosing a name does not load it.
    char selected[33] = {};
    // Shared by the save and rename fields; the button that opens a modal fills it first.
    char input[33] = {};
    // ImGui gets a pointer to each flag, so closing a modal by its title bar clears the flag as
    // well.
    bool save_open = false, rename_open = false, delete_open = false;
    char note[200] = {};
    bool note_error = false;
    double note_until = 0.0;
};
KbProfileUiState g_kb_profiles;

bool is_default_name(const char* s) { return SDL_strcasecmp(s, "Default") == 0; }

}  // namespace

// FNV-1a over the player's 48 key labels, used to notice a change without keeping a copy. The
// player index is clamped to 0-7.
unsigned kb_binds_fingerprint(const LauncherModel* m, int player) {
    uint32_t h = 0x811C9DC5u;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 16777619u; };
    const int p = std::clamp(player, 0, 7);
    for (int b = 0; b < 24; ++b) {
        for (const char* s = m->key_label[p][b]; *s; ++s) mix(uint8_t(*s));
        // The separators keep the slots apart: "A" as primary hashes A FF FE, while "A" as
        // alternate hashes FF A FE. Neither byte occurs in UTF-8 text, so a label cannot imitate
        // one.
        mix(0xFF);
        for (const char* s = m->alt_key_label[p][b]; *s; ++s) mix(uint8_t(*s));
        mix(0xFE);
    }
    return h;
}

namespace {

void kb_profile_read(LauncherModel* m, int player) {
    KbProfileUiState& s = g_kb_profiles;
    // A negative result counts as an empty list.
    s.count = std::max(0, launcher_binds_psx_kb_profile_list(m, s.names, 64));
    // Cleared first so that the name from an earlier read cannot remain if the call writes
    // nothing.
    s.in_use[0] = 0;
    launcher_binds_psx_kb_profile_in_use(m, player + 1, s.in_use, sizeof s.in_use);
    bool found = false;
    for (int i = 0; i < s.count; ++i) found |= SDL_strcasecmp(s.names[i], s.selected) == 0;
    // The selection survives a re-read while its name is still listed. After a delete it falls
    // back to the profile in use, then to the first in the list, then to "Default".
    if (!found) copy_cut(s.selected, sizeof s.selected, s.in_use[0] ? s.in_use : (s.count ? s.names[0] : "Default"));
    s.last_player = player;
    s.fingerprint = kb_binds_fingerprint(m, player);
    s.stale = false;
}

// Turns a status into the message shown for three seconds; 0 is success and the only case that
// uses action together with name.
void kb_profile_note(int status, const char* action, const char* name) {
    KbProfileUiState& s = g_kb_profiles;
    switch (status) {
        case 0: std::snprintf(s.note, sizeof s.note, "%s: %s", tr(action), name); break;
        case 1: copy_cut(s.note, sizeof s.note, tr("Not a profile name.")); break;
        case 2:
            copy_cut(s.note, sizeof s.note, tr("Default is built in. It cannot be replaced, renamed or deleted."));
            break;
        case 3: copy_cut(s.note, sizeof s.note, tr("A profile of that name exists.")); break;
        case 4: copy_cut(s.note, sizeof s.note, tr("That profile is no longer in the folder.")); break;
        case 5: std::snprintf(s.note, sizeof s.note, "%s", tr("That file holds no keys; keys unchanged.")); break;
        default: copy_cut(s.note, sizeof s.note, tr("The profile could not be read or written.")); break;
    }
    s.note_error = status != 0;
    s.note_until = ImGui::GetTime() + 3.0;
    // Set after failures too: a status such as 4 means that the list on screen no longer matches
    // the folder.
    s.stale = true;
}

// The name field of the save and rename modals; true when the name may be used.
bool kb_profile_name_box(const LauncherTheme& t, const char* id, char* out_name, size_t out_size,
                         const char* conflict_text, bool allow_existing, const char* renaming) {
    KbProfileUiState& s = g_kb_profiles;
    // Only on the frame the modal appears; asking on every frame would pull the focus back from
    // the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320.f);
    ImGui::InputText(id, s.input, sizeof s.input);
    item_trace(id, true);
    std::string name = s.input;
    // Trims spaces at both ends, so "  My keys " becomes "My keys"; a field of spaces only counts
    // as empty.
    const size_t a = name.find_first_not_of(' '), b = name.find_last_not_of(' ');
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    // Written before the checks, so the caller has a valid string to compare even when the result
    // is false.
    std::snprintf(out_name, out_size, "%s", name.c_str());
    if (name.empty()) {
        // Holds the place of the message line, so the auto-sized window keeps its height while the
        // user types.
        ImGui::TextUnformatted(" ");
        return false;
    }
    const int code = dui_psx_kb_profile_check_name(name.c_str());
    if (code == 2) {
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Default is built in and cannot be replaced."));
        return false;
    }
    if (code != 0) {
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most)."));
        return false;
    }
    bool conflict = false;
    // Names compare without regard to case. The profile being renamed does not conflict with
    // itself, which allows a change of case only, such as "fps" to "FPS".
    for (int i = 0; i < s.count; ++i)
        if (SDL_strcasecmp(s.names[i], name.c_str()) == 0 && !(renaming && SDL_strcasecmp(renaming, name.c_str()) == 0))
            conflict = true;
    if (conflict) {
        ImGui::TextColored(th_vec(allow_existing ? t.text_dim : t.warning), "%s", tr(conflict_text));
        // Saving may go ahead over an existing name, renaming may not.
        return allow_existing;
    }
    ImGui::TextColored(th_vec(t.text_dim), " ");
    return true;
}

void kb_profile_modals(LauncherModel* m, const LauncherTheme& t, int player) {
    KbProfileUiState& s = g_kb_profiles;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    // Called on each frame while the flag is set; clearing the flag is what lets the popup stay
    // closed.
    if (s.save_open) ImGui::OpenPopup("Save keyboard profile");
    controller_centre_next_modal();
    if (ImGui::BeginPopupModal("Save keyboard profile", &s.save_open, flags)) {
        ImGui::Text(tr("Save Player %d's keys as a profile. Every game lists it."), player + 1);
        char name[33];
        const bool ok = kb_profile_name_box(t, "##kb_profile_save", name, sizeof name,
                                            "A profile of that name exists. Saving replaces its keys.", true, nullptr);
        // Finds the existing profile the name would replace. The index decides the button's text,
        // is passed on to the save call as the permission to replace, and supplies the listed
        // spelling.
        int match = -1;
        for (int i = 0; i < s.count; ++i)
            if (SDL_strcasecmp(s.names[i], name) == 0) match = i;
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.save_open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        // The button stands first in the condition, so it is drawn even when Enter was pressed.
        // Enter counts only with a usable name.
        const bool go = ImGui::Button(tr(match >= 0 ? "Replace" : "Save"), ImVec2(120, 0)) ||
                        (ok && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)));
        ImGui::EndDisabled();
        item_trace("kb_profile_save_ok", ok);
        if (go && ok) {
            const int st = launcher_binds_psx_kb_profile_save_as(m, player + 1, name, match >= 0);
            // Keeps the list's spelling: typing "arcade" over a listed "Arcade" selects "Arcade".
            // The index is still good here because the list is not re-read before the next frame.
            if (st == 0) copy_cut(s.selected, sizeof s.selected, match >= 0 ? s.names[match] : name);
            kb_profile_note(st, "Profile saved", name);
            s.save_open = false;
        }
        if (!s.save_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s.rename_open) ImGui::OpenPopup("Rename keyboard profile");
    controller_centre_next_modal();
    if (ImGui::BeginPopupModal("Rename keyboard profile", &s.rename_open, flags)) {
        ImGui::Text(tr("New name for the profile \"%s\":"), s.selected);
        char name[33];
        const bool ok = kb_profile_name_box(t, "##kb_profile_rename", name, sizeof name,
                                            "A profile of that name exists.", false, s.selected);
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.rename_open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        if (ImGui::Button(tr("Rename"), ImVec2(120, 0)) && ok) {
            const int st = launcher_binds_psx_kb_profile_rename(m, s.selected, name);
            // The selection follows the new name only on success; after a failure it stays on the
            // old one. The dialog closes either way and the note tells the result.
            if (st == 0) copy_cut(s.selected, sizeof s.selected, name);
            kb_profile_note(st, "Profile renamed", name);
            s.rename_open = false;
        }
        ImGui::EndDisabled();
        if (!s.rename_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s.delete_open) ImGui::OpenPopup("Delete keyboard profile?");
    controller_centre_next_modal();
    if (ImGui::BeginPopupModal("Delete keyboard profile?", &s.delete_open, flags)) {
        ImGui::Text(tr("Delete the profile \"%s\"? Every game loses it."), s.selected);
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr("The keys in use do not change."));
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.delete_open = false;
        ImGui::SameLine();
        if (ImGui::Button(tr("Delete"), ImVec2(120, 0))) {
            char name[33];
            copy_cut(name, sizeof name, s.selected);
            // The selection still holds the deleted name at this point. The note marks the state
            // stale, and the next kb_profile_read picks a replacement.
            kb_profile_note(launcher_binds_psx_kb_profile_delete(m, name), "Profile deleted", name);
            s.delete_open = false;
        }
        if (!s.delete_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

}  // namespace

// Must come right after another widget, as it first tries to continue that line. Reading before
// drawing means that a key rebound in the table updates the "Keys in use" text without any call
// from the table.
void kb_profiles_row(LauncherModel* m, const LauncherTheme& t, int player) {
    KbProfileUiState& s = g_kb_profiles;
    if (s.stale || s.last_player != player || s.fingerprint != kb_binds_fingerprint(m, player))
        kb_profile_read(m, player);
    const ImGuiStyle& st = ImGui::GetStyle();
    const char* labels[4] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
    // Estimates the row's width before drawing it: the caption, the 220-pixel combo, five gaps,
    // then each button's text with padding on both sides. If that exceeds the room left, the whole
    // row starts on a new line.
    float est = ImGui::CalcTextSize(tr("Profile")).x + 220.f + 5.f * st.ItemSpacing.x;
    for (const char* l : labels) est += ImGui::CalcTextSize(l).x + 2.f * st.FramePadding.x;
    ImGui::SameLine(0.f, 18.f);
    if (est > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Profile"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220.f);
    if (ImGui::BeginCombo("##kb_profile", s.selected)) {
        // Reads the list once more on the frame the combo opens, so it shows profiles added or
        // removed since the last read.
        if (ImGui::IsWindowAppearing()) kb_profile_read(m, player);
        for (int i = 0; i < s.count; ++i) {
            const bool sel = SDL_strcasecmp(s.names[i], s.selected) == 0;
            // Changes the selection only; the player's keys stay as they are until Load is
            // pressed.
            if (ImGui::Selectable(s.names[i], sel)) copy_cut(s.selected, sizeof s.selected, s.names[i]);
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[0]))
        kb_profile_note(launcher_binds_psx_kb_profile_load(m, player + 1, s.selected), "Profile loaded", s.selected);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Put the keys of \"%s\" on Player %d."), s.selected, player + 1);
    ImGui::SameLine();
    if (ImGui::Button(labels[1])) {
        // Default cannot be replaced, so its name is not offered; any other selection is filled
        // in, ready to be saved over.
        copy_cut(s.input, sizeof s.input, is_default_name(s.selected) ? "" : s.selected);
        s.save_open = true;
    }
    item_trace("kb_profile_save_as", true);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                          launcher_binds_psx_kb_profiles_dir());
    const bool builtin = is_default_name(s.selected);
    ImGui::SameLine();
    ImGui::BeginDisabled(builtin);
    if (ImGui::Button(labels[2])) {
        copy_cut(s.input, sizeof s.input, s.selected);
        s.rename_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[3])) s.delete_open = true;
    ImGui::EndDisabled();
    item_trace("kb_profile_delete", !builtin);
    // Disabled items do not report hovering by default, so the flag is needed for the tooltip that
    // explains why the button is off. It applies to the Delete button, the last one drawn.
    if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Default is built in. It cannot be renamed or deleted."));
    char in_use[96];
    if (s.in_use[0])
        std::snprintf(in_use, sizeof in_use, tr("Keys in use: %s"), s.in_use);
    else
        copy_cut(in_use, sizeof in_use, tr("Keys in use: not saved as a profile"));
    ImGui::SameLine(0.f, 18.f);
    if (ImGui::CalcTextSize(in_use).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", in_use);
    // Comes after the buttons, so a flag raised above opens its modal in the same frame.
    kb_profile_modals(m, t, player);
}

// An expired note keeps its text in the buffer and is simply not drawn; the next action overwrites
// it.
void kb_profiles_note_line(const LauncherTheme& t) {
    const KbProfileUiState& s = g_kb_profiles;
    if (s.note[0] && ImGui::GetTime() < s.note_until)
        ImGui::TextColored(th_vec(s.note_error ? t.warning : t.accent), "%s", s.note);
}
