// The Settings view's SOLAR SENSOR panel: live sunlight by postal code and country, or a fixed level.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// Draws the settings panel that picks between live sunlight and a fixed level, and passes each
// change to the model through its setters. The source is read once before the buttons, so a click
// changes the rows below on the next frame. Text being typed lives outside the model in one static
// record: Edit fills it from the stored value and Save hands it over. The record outlasts a switch
// to Fixed, so a half-typed row is still open on return to Live.
struct SolarEdit {
    char country[8] = "";
    bool country_editing = false;
    char zip[16] = "";
    bool zip_editing = false;
};
SolarEdit s_edit;

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Places the cursor so that an item of this width ends at the right edge. From 120 with 300
// available, a width of 78 starts at 342; with only 50 available the cursor stays at 120 instead
// of moving back over the label.
void right_align(float width) {
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
}

// One editable text row: the stored value with "Edit", or the input with "Save" and "Cancel".
void text_row(LauncherModel* m, const LauncherTheme& t, const char* label, const char* input_id, const char* suffix,
              char* edit, size_t edit_size, bool* editing, const char* stored, const char* empty_text, float min_w,
              void (*save)(LauncherModel*, const char*)) {
    row_label(label, &t, 0.f);
    char save_id[24], cancel_id[24], edit_id[24];
    // ImGui takes a button's identity from its whole label and hides what follows the ## mark. The
    // suffix keeps the buttons of two open rows apart: one row gives Save, the other Save##cc.
    std::snprintf(save_id, sizeof save_id, "%s%s", tr("Save"), suffix);
    std::snprintf(cancel_id, sizeof cancel_id, "%s%s", tr("Cancel"), suffix);
    std::snprintf(edit_id, sizeof edit_id, "%s%s", tr("Edit"), suffix);
    if (*editing) {
        // The two buttons take 156 and each has a gap before it. With 400 available and space_s at
        // 8 the input gets 228; min_w takes over in a narrow panel.
        ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156.f - 2.f * t.space_s));
        const bool enter = ImGui::InputText(input_id, edit, edit_size, ImGuiInputTextFlags_EnterReturnsTrue);
        // Adding 2 drops the leading ## marks from the traced name.
        item_trace(input_id + 2, true);
        ImGui::SameLine(0.f, t.space_s);
        if (ImGui::Button(save_id, ImVec2(78.f, 28.f)) || enter) {
            save(m, edit);
            *editing = false;
        }
        ImGui::SameLine(0.f, t.space_s);
        if (ImGui::Button(cancel_id, ImVec2(78.f, 28.f))) *editing = false;
        return;
    }
    ImGui::AlignTextToFramePadding();
    if (stored[0])
        ImGui::TextUnformatted(stored);
    else
        ImGui::TextColored(th_vec(t.text_dim), "%s", empty_text);
    ImGui::SameLine();
    right_align(78.f);
    if (ImGui::Button(edit_id, ImVec2(78.f, 28.f))) {
        // Refilling here discards whatever a cancelled edit left in the buffer.
        std::snprintf(edit, edit_size, "%s", stored);
        *editing = true;
    }
}

}  // namespace

int avail_solar(const LauncherModel* m) { return launcher_model_solar_available(m) ? 1 : 0; }

void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (!m) return;
    if (begin_auto_child("solar", 0.f, 0.f, true)) {
        eyebrow_tracked(tr("SOLAR SENSOR"));
        // Any source other than 0 is shown as fixed.
        const bool live = m->settings.solar_source == 0;
        row_label("Light source", &t, 0.f);
        const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 192.f - t.space_s));
        char text[48];
        std::snprintf(text, sizeof text, "%s%s##live", tr("Live"), live ? " \u2713" : "");
        if (ImGui::Button(text, ImVec2(96.f, 28.f))) launcher_model_set_solar_source(m, 0);
        item_trace("solar_live", true);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Read the current sunlight where you are."));
        ImGui::SameLine(0.f, t.space_s);
        std::snprintf(text, sizeof text, "%s%s##fixed", tr("Fixed"), live ? "" : " \u2713");
        if (ImGui::Button(text, ImVec2(96.f, 28.f))) launcher_model_set_solar_source(m, 1);
        item_trace("solar_fixed", true);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Hold a chosen level. Makes no network request."));
        ImGui::Dummy(ImVec2(0.f, 4.f));
        if (!live) {
            row_label("Level", &t, 0.f);
            right_align(200.f);
            ImGui::SetNextItemWidth(200.f);
            // The clamp acts on a local copy, so an out-of-range setting shows at the nearest end
            // and is written only when the slider moves.
            int step = std::clamp(m->settings.solar_manual_step, 0, 8);
            if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
            item_trace("solar_level", true);
        } else {
            text_row(m, t, "Postal code", "##solarzip", "", s_edit.zip, sizeof s_edit.zip, &s_edit.zip_editing,
                     m->settings.solar_zip, tr("(not set \u2014 sensor stays dark)"), 80.f,
                     launcher_model_set_solar_zip);
            text_row(m, t, "Country", "##solarcc", "##cc", s_edit.country, sizeof s_edit.country,
                     &s_edit.country_editing, m->settings.solar_country, "us", 60.f, launcher_model_set_solar_country);
            row_label("Full sun", &t, 0.f);
            right_align(200.f);
            ImGui::SetNextItemWidth(200.f);
            // Zero or less shows as 900 without being stored.
            int watts = m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
            if (ImGui::SliderInt("##solarfullsun", &watts, 300, 1200, "%d W/m\u00b2"))
                launcher_model_set_solar_full_sun(m, watts);
            item_trace("solar_full_sun", true);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s",
                                  tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
        }
    }
    // Runs whether or not begin_auto_child returned true.
    end_auto_child();
}
