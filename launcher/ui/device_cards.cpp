/*
 * Draws the Controller view's cards with Dear ImGui. Each card function first decides whether its
 * card applies and returns without drawing when it does not. The cards hold no state of their own:
 * they read the LauncherModel again on every frame and hand a change to a launcher_model_ or
 * launcher_binds_ function instead of writing the model's fields. The pak card leaves its contents
 * to shared pak widgets. The small predicates and gyro_meter_output draw nothing, so they can be
 * called outside a card.
 */
#include "launcher/ui/device_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The order is the index order of settings.mouse_bind, so a text moved here would show and set
// another button's binding.
constexpr const char* kMouseRows[3] = {"Left click", "Right click", "Middle click"};

// No profile, a negative index and an index past the profile's buttons all read as None, so a
// binding stored under a profile with more buttons cannot read outside pad_buttons. m must not be
// null; cfg_card_mouse has returned before this in that case.
const char* button_name(const LauncherModel* m, int index) {
    if (!m->profile || index < 0 || index >= m->profile->pad_button_count) return tr("None");
    return m->profile->pad_buttons[index].name;
}

// Player 1's chosen pad among the connected ones, or null.
const LauncherPad* sensor_pad(const LauncherModel* m) {
    // The pad counts only while player 1's source is 2. mouse_card_shown wants 1, so a pad found
    // here and the mouse card exclude each other.
    if (m->settings.player_source[0] != 2) return nullptr;
    // A nonzero pad_device is matched by joystick_id alone, and the GUID is not tried when that
    // pad is gone; the GUID serves only while pad_device is 0. Pads with the same GUID are not
    // told apart: the first in g_pads wins. At most the first eight entries are looked at.
    for (int i = 0; i < g_pad_count && i < 8; ++i) {
        if (m->pad_device[0] != 0 && g_pads[i].joystick_id == m->pad_device[0]) return &g_pads[i];
        if (m->pad_device[0] == 0 && m->pad_guid[0][0] && std::strcmp(g_pads[i].guid, m->pad_guid[0]) == 0)
            return &g_pads[i];
    }
    return nullptr;
}

}  // namespace

bool mouse_card_shown(const LauncherModel* m, int player) {
    return m && m->offer_mouse && player == 0 && m->settings.player_source[0] == 1;
}

// Unlike the mouse card, this one does not depend on the player's source, so it also shows while
// no pad is chosen.
bool motion_card_shown(const LauncherModel* m, int player) { return m && m->offer_motion && player == 0; }

float gyro_meter_output(float rate, float sensitivity) {
    return std::clamp(-128.f * rate * sensitivity, -1536.f, 1536.f);
}

void cfg_card_mouse(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!mouse_card_shown(m, player)) return;
    begin_auto_child("cfg_mouse", 0.f, 0.f, true);
    eyebrow_tracked(tr("MOUSE"));
    row_label(tr("Sensitivity"), &t, 0.f);
    ImGui::SameLine();
    // The slider edits this copy, and the setter runs only on a frame in which the slider reports
    // a change. The check boxes below also edit copies, but their toggle calls take no value, so
    // each must run once per click.
    float sens = m->settings.mouse_sensitivity;
    ImGui::SetNextItemWidth(200.f);
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
    bool ix = m->settings.mouse_invert_x != 0, iy = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
    // Without a profile the list holds None alone, and otherwise at most 24 buttons. A binding at
    // a higher index is still named in the closed combo, since button_name checks only against
    // pad_button_count.
    const int count = m->profile ? std::min(m->profile->pad_button_count, 24) : 0;
    for (int row = 0; row < 3; ++row) {
        // The three combos share the label ##mbtn; the row number on the ID stack keeps them
        // apart.
        ImGui::PushID(row);
        row_label(tr(kMouseRows[row]), &t, 0.f);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(200.f);
        if (ImGui::BeginCombo("##mbtn", button_name(m, m->settings.mouse_bind[row]))) {
            // None is stored as -1, but any negative value marks this entry as the current one.
            if (ImGui::Selectable(tr("None"), m->settings.mouse_bind[row] < 0))
                launcher_model_set_mouse_bind(m, row, -1);
            for (int b = 0; b < count; ++b)
                if (ImGui::Selectable(button_name(m, b), m->settings.mouse_bind[row] == b))
                    launcher_model_set_mouse_bind(m, row, b);
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    end_auto_child();
}

void cfg_card_motion(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!motion_card_shown(m, player)) return;
    begin_auto_child("cfg_motion", 0.f, 0.f, true);
    eyebrow_tracked(tr("MOTION"));
    row_label(tr("Gyro sensitivity"), &t, 0.f);
    ImGui::SameLine();
    float sens = m->settings.gyro_sensitivity;
    ImGui::SetNextItemWidth(200.f);
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
    // The window loop's poll keeps gyroscopes off, so no pad reports a rate here.
    const LauncherPad* pad = sensor_pad(m);
    // With a rate of 0 the output is zero too, so the filled bar is skipped and the needle stands
    // at the centre in the warning colour.
    const bool has_gyro = false;
    const float sensor = 0.f;
    ImGui::TextUnformatted(pad ? (has_gyro ? pad->name : tr("Selected controller has no gyro sensor"))
                               : tr("No gyro controller detected"));
    const float output = gyro_meter_output(sensor, m->settings.gyro_sensitivity);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.f), h = 26.f;
    // The position is taken before InvisibleButton moves the cursor on. The button reserves the
    // meter's area in the layout, so the text after it lands below what the draw list paints here.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, h));
    item_trace("gyro_meter", true);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), th_u32(t.control), t.rounding);
    dl->AddRect(p, ImVec2(p.x + w, p.y + h), th_u32(t.border), t.rounding);
    const float cx = p.x + w * 0.5f;
    // Five ticks, a fifth of the width apart, with the middle one stronger. The outer two stand
    // 0.4 of the width from the centre while full output reaches 0.5, so they mark 1228.8, not
    // 1536.
    for (int k = -2; k <= 2; ++k) {
        const float x = cx + float(k) * w * 0.2f;
        dl->AddLine(ImVec2(x, p.y + 7.f), ImVec2(x, p.y + h - 7.f), th_u32(k == 0 ? t.text_dim : t.border),
                    k == 0 ? 2.f : 1.f);
    }
    // Scaled so that an output of +-1536 meets the meter's edge. With w = 360, an output of -384
    // gives 360 * -0.25 * 0.5 = -45, that is 45 pixels left of the centre; the min and max below
    // let the bar grow to either side.
    const float at = cx + w * (output / 1536.f) * 0.5f;
    if (output != 0.f)
        dl->AddRectFilled(ImVec2(std::min(cx, at), p.y + 9.f), ImVec2(std::max(cx, at), p.y + h - 9.f),
                          th_u32(t.highlight), 3.f);
    dl->AddLine(ImVec2(at, p.y + 2.f), ImVec2(at, p.y + h - 2.f), th_u32(has_gyro ? t.success : t.warning), 3.f);
    // The translated text is the format itself, so a translation has to keep two floating-point
    // conversions, the output first.
    ImGui::Text(tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), double(output), double(sensor));
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       tr("A compatible controller motion sensor is used automatically. Mouse drag remains available "
                          "as a fallback."));
    ImGui::PopTextWrapPos();
    end_auto_child();
}

// The player is ignored: offer_zapper alone decides whether the card shows.
void cfg_card_zapper(LauncherModel* m, const LauncherTheme& t, int) {
    if (!m || !m->offer_zapper) return;
    begin_auto_child("cfg_zapper", 0.f, 0.f, true);
    ImGui::TextColored(th_vec(t.highlight), "%s", tr("ZAPPER (LIGHT GUN)"));
    ImGui::TextColored(th_vec(t.text_dim), "%s", tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0.f, 4.f));
    bool mouse = m->zapper_mouse, cross = m->zapper_crosshair;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
    end_auto_child();
}

// The port count is returned even when nothing is drawn. player counts from 0, so with two ports
// players 0 and 1 get a card and player 2 does not.
int cfg_card_pak(LauncherModel* m, const LauncherTheme& t, int player) {
    const int ports = launcher_model_pak_ports(m);
    if (!m || player < 0 || player >= ports) return ports;
    begin_auto_child("cfg_pak", 0.f, 0.f, true);
    eyebrow_tracked(tr("CONTROLLER PAK"));
    ImGui::PushID(player);
    pak_kind_picker(m, player, ImGui::GetContentRegionAvail().x);
    if (launcher_model_tpak_enabled(m, player)) {
        ImGui::Dummy(ImVec2(0.f, 8.f));
        pak_body_transfer(m, &t, player);
    }
    ImGui::PopID();
    end_auto_child();
    item_trace("cfg_pak", true);
    return ports;
}

bool enabled_camera_controls(const LauncherModel* m) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    // A missing provider, or one that lacks either callback, counts as having no camera controls.
    if (!p || !p->feature_count || !p->feature_get) return false;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        // Zeroed anew on every pass, so a flag set for one feature cannot carry over to the next.
        // A feature_get that fails skips its index and the search goes on.
        DravikLauncherCModFeature f{};
        if (p->feature_get(p->context, i, &f) && f.enabled && f.camera_controls) return true;
    }
    return false;
}

void cfg_card_camera(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!m || player != 0 || !enabled_camera_controls(m)) return;
    // The row number ties this table to kPadDefaults, camera_key_label, camera_index and the
    // capture call, so an entry can only be moved in all of them together.
    static const char* const kActionLabels[12] = {
        "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
        "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Tessary 3D"};
    static const char* const kPadDefaults[12] = {"Right stick up",
                                                 "Right stick down",
                                                 "Right stick left",
                                                 "Right stick right",
                                                 "-",
                                                 "-",
                                                 "-",
                                                 "-",
                                                 "-",
                                                 "-",
                                                 "-",
                                                 "-"};
    launcher_binds_refresh_camera(m);
    begin_auto_child("cfg_camera", 0.f, 0.f, true);
    eyebrow_tracked(tr("3D CAMERA"));
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       tr("Active while the enabled Tessary mod is running. Right-stick look is the gamepad default; "
                          "keyboard actions use the numpad."));
    ImGui::PopTextWrapPos();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.f);
        ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.f);
        ImGui::TableHeadersRow();
        for (int row = 0; row < 12; ++row) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(tr(kActionLabels[row]));
            ImGui::TableSetColumnIndex(1);
            // Kept in a local because the button below may start a capture for this row: the push
            // and the pop of the colour must see the same answer, or ImGui's style stack loses its
            // balance.
            const bool waiting = m->camera_capture && m->camera_index == row;
            char text[64];
            // The part after ## is not shown but counts for the button's ID, so rows with the same
            // key label stay separate: row 3 ends in ##cam3.
            std::snprintf(text, sizeof text, "%s##cam%d", waiting ? tr("[ press a key... ]") : m->camera_key_label[row],
                          row);
            if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, th_vec(t.accent));
            if (ImGui::Button(text, ImVec2(-1.f, 0.f))) launcher_model_begin_camera_capture(m, row);
            if (waiting) ImGui::PopStyleColor();
            char trace[16];
            std::snprintf(trace, sizeof trace, "cam_%d", row);
            item_trace(trace, true);
            ImGui::TableSetColumnIndex(2);
            ImGui::TextColored(th_vec(t.text_dim), "%s", tr(kPadDefaults[row]));
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture)
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
    end_auto_child();
    item_trace("cfg_camera", true);
}
