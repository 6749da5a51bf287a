// The Controller view: the player tabs and the source, binding and device cards of the chosen player.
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
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/controller_view_internal.h"

namespace {

// Draws the controller settings page for one player: a row of eight player tabs, then that
// player's cards in one column or, in a wide fullscreen window, two. panel_controller_config_draw
// takes the player from config_player, and the cards read the model afresh each frame. Changes go
// out through launcher_model calls, which take the player from 0, and launcher_binds calls, which
// take p + 1. Card heights, rename state and the saved notice live in file-level variables between
// frames, so begin_card and end_card must pair up under the same id.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// Rename modal state of each gamepad profile family.
struct RenameModal {
    // InputText gets the whole buffer size, so a typed name holds at most 63 bytes plus the
    // terminator.
    char text[64] = {};
    // Set by open_rename and cleared by OK, Cancel or the title bar's close button; rename_modal
    // keeps the popup open while it is true.
    bool open = false;
};
RenameModal s_rename_psx, s_rename_snes, s_rename_n64;
// ImGui time at which the N64 "saved" notice stops showing; 0.0 means there is none.
double s_n64_profile_saved_until = 0.0;

// Bordered cards as tall as their content: 1.86 has no auto-height child, so each card takes the
// height its content had in the previous frame.
std::unordered_map<ImGuiID, float> s_card_heights;

// The key is hashed before BeginChild, in the parent window's ID scope. A card with no recorded
// height starts at 40 px and takes its measured height in the next frame.
void begin_card(const char* id) {
    const ImGuiID key = ImGui::GetID(id);
    const auto it = s_card_heights.find(key);
    ImGui::BeginChild(id, ImVec2(0.f, it == s_card_heights.end() ? 40.f : it->second), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | nav_assist_card_flags(id));
}

// Must run while the child is still current, because the cursor read here is the child's. The
// cursor already includes the spacing after the last item, so that is removed and the bottom
// padding added: at 200 with padding 8 and spacing 4 the card becomes 204 px tall.
void end_card(const char* id) {
    const float h = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    // GetID comes after EndChild so that it hashes in the parent's scope and gives the key
    // begin_card looks up. Hashed inside the child it would differ, and the card would stay at 40
    // px.
    s_card_heights[ImGui::GetID(id)] = std::max(h, 20.f);
}

}  // namespace

// A model without a profile, or a profile without an id, matches nothing; the model itself must
// not be null.
bool controller_profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// The 0.5 pivot puts the window's middle, not its corner, on the centre point. The position
// applies to the next window begun, so call this directly before BeginPopupModal; ImGuiCond_Always
// keeps the modal centred when the viewport changes size.
void controller_centre_next_modal() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

namespace {

// The rename modal of one profile family, pre-filled when opened; true when OK or Enter confirmed a
// non-empty name into modal.text.
bool rename_modal(RenameModal& modal, const char* title, const char* prompt, const char* input_id) {
    // Has to be called in every frame in which the modal may show, since the popup is both opened
    // and drawn here.
    if (modal.open) ImGui::OpenPopup(title);
    controller_centre_next_modal();
    bool confirmed = false;
    if (ImGui::BeginPopupModal(title, &modal.open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(tr(prompt));
        ImGui::SetNextItemWidth(320.f);
        // Focus is requested only in the frame the modal appears; asking every frame would keep
        // pulling it back from the buttons.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        const bool enter = ImGui::InputText(input_id, modal.text, sizeof modal.text, ImGuiInputTextFlags_EnterReturnsTrue);
        item_trace("rename_input", true);
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120.f, 0.f))) modal.open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!modal.text[0]);
        // The disabled state blocks only the button. Enter in the input field gets past it, so the
        // text is tested again and an empty name is never confirmed.
        if ((ImGui::Button(tr("OK"), ImVec2(120.f, 0.f)) || enter) && modal.text[0]) {
            confirmed = true;
            modal.open = false;
        }
        ImGui::EndDisabled();
        item_trace("rename_ok", modal.text[0] != 0);
        // CloseCurrentPopup works only between the popup's begin and end, so Cancel and OK just
        // clear the flag and the popup is closed here.
        if (!modal.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return confirmed;
}

// Only fills in the state. The rename_modal call later in the same frame opens the popup, so the
// caller must reach it with the same modal.
void open_rename(RenameModal& modal, const LauncherModel* m, int p) {
    copy_cut(modal.text, sizeof modal.text, m->pad_display_name[p]);
    modal.open = true;
}

// Same sum ImGui uses for a button without an explicit size. The true argument leaves out any "##"
// suffix of the label.
float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.f;
}

// The SNES and N64 gamepad profile buttons: Save and Rename after the source combo, Delete
// right-aligned; all need a gamepad with a GUID as the player's source.
struct PadProfileButtons {
    // The labels are kept in English and go through tr() when measured and drawn, so the tables
    // can be constexpr.
    const char* save;
    const char* rename;
    const char* remove;
    const char* remove_tip;
    // Counts the gap after the combo as well as those between the buttons: with spacing 8 and
    // buttons of 100, 70 and 130 the result is 324. cfg_card_source uses it to size the combo and
    // to choose the line.
    float width() const {
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        return gap + button_width(tr(save)) + gap + button_width(tr(rename)) + gap + remove_width();
    }
    // 130 px, or the label's width where a translation (or "Delete Gamepad") needs more.
    float remove_width() const { return std::max(130.f, button_width(tr(remove))); }
};

constexpr PadProfileButtons kSnesProfileButtons = {"Save Profile", "Rename", "Delete Profile",
                                                   "Forget this controller's saved profile. The mapping in use is not "
                                                   "changed."};
constexpr PadProfileButtons kN64ProfileButtons = {"Save Profile", "Rename Gamepad", "Delete Gamepad",
                                                  "Forget this controller's saved mapping, name and deadzone."};

// Draws the three buttons and then the family's rename modal. The right argument is the content
// edge that Delete is aligned to, and same_line says whether the row continues the combo's line.
void pad_profile_buttons(LauncherModel* m, const LauncherTheme& t, int p, const PadProfileButtons& b, bool same_line,
                         float right) {
    // The family is recognised by address, so callers must pass one of the two constants
    // themselves; a copy of the SNES one would be treated as N64.
    const bool snes = &b == &kSnesProfileButtons;
    const bool can_pad = m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    if (same_line) ImGui::SameLine();
    ImGui::BeginDisabled(!can_pad);
    if (ImGui::Button(tr(b.save))) {
        if (snes) {
            launcher_binds_save_snes_gamepad(m, p + 1);
        } else {
            launcher_binds_save_n64_gamepad(m, p + 1);
            // Keeps the notice up for 2.5 seconds from the click.
            s_n64_profile_saved_until = ImGui::GetTime() + 2.5;
        }
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Store this controller's mapping, name and deadzone so it comes back next time it "
                                   "is selected"));
    item_trace("pad_profile_save", can_pad);
    ImGui::SameLine();
    if (ImGui::Button(tr(b.rename))) open_rename(snes ? s_rename_snes : s_rename_n64, m, p);
    item_trace("pad_profile_rename", can_pad);
    ImGui::SameLine();
    const float remove_w = b.remove_width();
    // Moves the cursor only to the right. With the edge at 900 and a 130 px button, Delete starts
    // at 770; if Rename already ends beyond that, Delete simply follows it and does not overlap.
    if (right - remove_w > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right - remove_w);
    if (ImGui::Button(tr(b.remove), ImVec2(remove_w, 0.f))) {
        if (snes)
            launcher_binds_delete_snes_gamepad(m, p + 1);
        else
            launcher_binds_delete_n64_gamepad(m, p + 1);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(b.remove_tip));
    item_trace("pad_profile_delete", can_pad);
    // Closed before the modal, so that the disabled state covers the three buttons and not the
    // rename dialog.
    ImGui::EndDisabled();
    if (!snes && ImGui::GetTime() < s_n64_profile_saved_until)
        ImGui::TextColored(th_vec(t.accent), "%s", tr("Input Profile Saved!"));
    if (snes) {
        if (rename_modal(s_rename_snes, "Rename Controller", "Display name for this controller:", "##snes_rename_pad"))
            launcher_binds_rename_snes_gamepad(m, p + 1, s_rename_snes.text);
    } else if (rename_modal(s_rename_n64, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad")) {
        launcher_binds_rename_n64_gamepad(m, p + 1, s_rename_n64.text);
    }
}

}  // namespace

void cfg_card_source(LauncherModel* m, const LauncherTheme& t, int player) {
    const int p = std::clamp(player, 0, 7);
    begin_card("cfg_src");
    // True when this player is the pad seat paired with the mouse. The heading then names player 1
    // and the port, such as "PLAYER 1 - PORT 2" for p = 1, and the combo lists its items in mode
    // 2.
    const bool pad_seat = launcher_model_mouse_pair_port(m) != 0 && launcher_model_mouse_pair_pad_seat(m) == p;
    if (pad_seat)
        ImGui::TextColored(th_vec(t.accent), "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), p + 1);
    else
        ImGui::TextColored(th_vec(t.accent), "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
    row_label(tr("Input source"), &t, 0.f);
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Kept for the deadzone slider, which starts at the same x and has the same width as the
    // combo.
    const float combo_x = ImGui::GetCursorPosX();
    const PadProfileButtons* profile_buttons =
        controller_profile_is(m, "snes") ? &kSnesProfileButtons : controller_profile_is(m, "n64") ? &kN64ProfileButtons : nullptr;
    // The SNES and N64 buttons share the combo's line: the combo leaves them room, and they go to
    // the next line when the card is too narrow for both.
    const float reserved = profile_buttons ? profile_buttons->width() : 150.f + t.space_m;
    // With the edge at 800, the combo at 150 and 162 reserved, the combo gets 488 px. It never
    // shrinks below 120, which is when the profile buttons may no longer fit beside it.
    const float combo_w = std::max(120.f, right - reserved - combo_x);
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p, pad_seat ? 2 : 0);
        ImGui::EndCombo();
    }
    item_trace("cfg_source", true);
    const bool can_pad = m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    // When the combo takes exactly the space left over, the sum equals the right edge, and the
    // half pixel absorbs float rounding. When the 120 px floor applied, the sum can exceed the
    // edge and the buttons wrap.
    if (profile_buttons)
        pad_profile_buttons(m, t, p, *profile_buttons, combo_x + combo_w + profile_buttons->width() <= right + 0.5f,
                            right);
    if (launcher_binds_is_psx(m)) {
        const float x = right - 150.f;
        ImGui::SameLine();
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
        // Remembers where Rename really starts, so that Delete lines up beneath it even when the
        // card was too narrow for right alignment.
        const float bx = ImGui::GetCursorPosX();
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(tr("Rename Gamepad"), ImVec2(150.f, 30.f))) open_rename(s_rename_psx, m, p);
        ImGui::EndDisabled();
        item_trace("rename_gamepad", can_pad);
        // ImGui reports no hover on a disabled item unless asked to, and the disabled button is
        // the one that needs the explanation.
        if (!can_pad && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
        ImGui::SetCursorPosX(bx);
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(tr("Delete Gamepad"), ImVec2(150.f, 30.f))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
        if (!can_pad && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
        if (rename_modal(s_rename_psx, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad"))
            launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_psx.text);
    }
    ImGui::Dummy(ImVec2(0.f, 4.f));
    row_label(tr("Deadzone"), &t, 0.f);
    ImGui::SameLine();
    ImGui::SetCursorPosX(combo_x);
    int dz = m->settings.deadzone_pct[p];
    // The range is normally 0 to 50, but a stored value above that widens it to 100 so that it
    // still fits: 70 is shown on a scale to 100. The scale returns to 50 once the stored value is
    // 50 or less.
    const int top = dz > 50 ? 100 : 50;
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
    item_trace("cfg_deadzone", true);
    end_card("cfg_src");
    // With the child closed, ImGui's last item is the whole card and no longer the slider.
    item_trace("cfg_src", true);
}

void cfg_card_binds(LauncherModel* m, const LauncherTheme& t, int player) {
    // Tested before begin_card, so hidden bindings leave no empty frame behind.
    if (m->binds_hidden) return;
    const int p = std::clamp(player, 0, 7);
    begin_card("cfg_binds");
    controller_bind_table(m, t, p);
    end_card("cfg_binds");
    item_trace("cfg_binds", true);
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    const int p = std::clamp(m->config_player, 0, 7);
    // Runs only while a PS1 player's gamepad has a GUID but no display name, so the lookup is not
    // repeated once the name is filled in.
    if (launcher_binds_is_psx(m) && m->settings.player_source[p] == 2 && m->pad_guid[p][0] && !m->pad_display_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    ImGui::PushID("cfgtabs");
    const float avail = ImGui::GetContentRegionAvail().x;
    // Eight tabs have seven gaps of 4 px, hence 28. Below 88 px per tab, which means less than 732
    // px in all, they become two rows of four with three gaps each: 600 px gives 71.5, so each tab
    // becomes 147 px wide.
    float w = (avail - 28.f) / 8.f;
    int per_row = 8;
    if (w < 88.f) {
        per_row = 4;
        w = (avail - 12.f) / 4.f;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < 8; ++i) {
        // Starts a new row at each multiple of per_row.
        if (i % per_row) ImGui::SameLine(0.f, 4.f);
        char id[16], label[32];
        std::snprintf(id, sizeof id, "tab%d", i);
        std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
        // All eight tabs are drawn so that the row keeps its shape; a click counts only for a
        // visible player.
        if (segment_button(id, label, ImVec2(w, 30.f), i == p, i < visible, &t) && i < visible)
            launcher_model_open_config(m, i);
        item_trace(id, i < visible);
    }
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.f, 6.f));
    const bool two = m->settings.fullscreen != 0 && ImGui::GetContentRegionAvail().x >= 760.f;
    if (!two) {
        cfg_card_source(m, t, p);
        cfg_card_pak(m, t, p);
        cfg_card_mouse(m, t, p);
        cfg_card_motion(m, t, p);
        cfg_card_camera(m, t, p);
        cfg_card_binds(m, t, p);
        cfg_card_zapper(m, t, p);
        cfg_card_assist(m, t, p);
        return;
    }
    const float half = (ImGui::GetContentRegionAvail().x - t.space_m) / 2.f;
    // Stays set while both columns are drawn and is cleared at the end; a return added in between
    // would leave it on for later frames.
    g_psx_compact_settings = true;
    ImGui::BeginChild("cfg_left", ImVec2(half, 0.f), false,
                      ImGuiWindowFlags_AlwaysAutoResize | nav_assist_column_flags("cfg_left"));
    cfg_card_source(m, t, p);
    // cfg_card_binds makes the same test, but the spacer must be left out too when the card is
    // hidden.
    if (!m->binds_hidden) {
        ImGui::Dummy(ImVec2(0.f, t.space_m));
        cfg_card_binds(m, t, p);
    }
    ImGui::EndChild();
    ImGui::SameLine(0.f, t.space_m);
    ImGui::BeginChild("cfg_right", ImVec2(half, 0.f), false,
                      ImGuiWindowFlags_AlwaysAutoResize | nav_assist_column_flags("cfg_right"));
    // Each shown card is set off from the one above it.
    bool above = cfg_card_assist(m, t, p);
    // Puts the gap before a card only if something was drawn above it, so hidden cards leave no
    // double spacing and the first card shown sits at the top.
    const auto card = [&](bool shown, void (*draw)(LauncherModel*, const LauncherTheme&, int)) {
        if (!shown) return;
        if (above) ImGui::Dummy(ImVec2(0.f, t.space_m));
        draw(m, t, p);
        above = true;
    };
    // Ports are matched by index: with two pak ports only p = 0 and p = 1 get the card.
    card(p < launcher_model_pak_ports(m), [](LauncherModel* mm, const LauncherTheme& tt, int pp) {
        cfg_card_pak(mm, tt, pp);
    });
    card(mouse_card_shown(m, p), cfg_card_mouse);
    card(motion_card_shown(m, p), cfg_card_motion);
    card(p == 0 && enabled_camera_controls(m), cfg_card_camera);
    card(m->offer_zapper, cfg_card_zapper);
    ImGui::EndChild();
    g_psx_compact_settings = false;
}

void draw_controller_page(LauncherModel* model, const LauncherTheme* theme) {
    panel_controller_config_draw(model, theme);
}
