// The PS1 Display tab's cards: internal resolution, image quality, PGXP, presentation and the CRT
// filter, each switched on as the tab needs it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Builds the cards of the PS1 Display tab from options that the mod provider lists by package,
// feature and key. Drawing is not passive here: the resolution and image-quality functions look up
// their package and try to switch it on before they show its rows. Most other rows come from the
// shared psx_ helpers, which sort the runtime settings into groups such as Image, Display and
// Effects. Feature structs are local copies, so after a change they must be updated or read again
// before the rows rely on them. psx_card_row places two such cards side by side or stacked.
constexpr const char* kIr = "psx.enhancement.internal-resolution";
constexpr const char* kFilter = "psx.enhancement.image-filtering";

struct Height {
    const char* value;
    const char* name;
};
// Pairs a scale with the screen height it reaches for a 240-line picture: 3x gives 720 lines and
// 9x gives 2160. 5x gives 1200, enough to cover 1080p. Scales not in the table, such as 1x or 4x,
// get no name.
const Height kHeights[] = {{"3x", "720p"}, {"5x", "1080p"}, {"6x", "1440p"}, {"9x", "4K"}, {"12x", "5K"}, {"18x", "8K"}};

// Recognises stored values that name a height instead of a scale. The match is exact, so "4k"
// counts and the display name "4K" does not.
bool old_form(const char* v) {
    static const char* const kOld[] = {"native", "720p", "1080p", "1440p", "4k", "5k", "8k"};
    for (const char* o : kOld)
        if (std::strcmp(o, v) == 0) return true;
    return false;
}

// Switches the internal-resolution package on at 1x when it is off; true when it is (now) on.
bool ensure_ir_on(LauncherModel* m, DravikLauncherCModFeature& f) {
    // The callers have found the package through the provider, so the provider is not null here.
    if (f.enabled) return true;
    const DravikLauncherCModProvider* p = m->mod_provider;
    if (!p->feature_set_option || !launcher_model_can_open_mods(m)) return false;
    // The scale is set to 1x before the package goes on, so switching it on does not bring a
    // higher scale with it. If the provider refuses, the error is noted and the package stays off.
    if (!p->feature_set_option(p->context, f.package_id, f.id, "resolution", "1x")) {
        mod_note_error(m);
        return false;
    }
    change_mod_feature(m, f, true);
    // Brings the caller's copy in line with the change, since f is not read again here.
    f.enabled = 1;
    return true;
}

}  // namespace

const char* psx_ir_height_name(const char* value) {
    for (const Height& h : kHeights)
        if (value && std::strcmp(h.value, value) == 0) return h.name;
    return nullptr;
}

void psx_internal_resolution_row(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_option_get) return;
    DravikLauncherCModFeature f{};
    if (!psx_package_feature(m, kIr, f)) return;
    ensure_ir_on(m, f);
    DravikLauncherCModOption o{};
    bool found = false;
    // The loop stops at the match, which leaves that option in o for the rest of the function;
    // without a match the row is not drawn.
    for (int i = 0; i < f.option_count && !found; ++i)
        found = p->feature_option_get(p->context, f.package_id, f.id, i, &o) && std::strcmp(o.key, "resolution") == 0;
    if (!found) return;
    struct Item {
        std::string value, text;
    };
    std::vector<Item> items;
    if (o.type == 1 && p->feature_choice_get)
        for (int i = 0; i < o.choice_count; ++i) {
            DravikLauncherCModChoice c{};
            if (!p->feature_choice_get(p->context, f.package_id, f.id, o.key, i, &c)) continue;
            std::string text = c.label[0] ? c.label : c.value;
            if (const char* h = psx_ir_height_name(c.value)) text += std::string(" (") + h + ")";
            items.push_back({c.value, text});
        }
    // An option without a usable list of choices goes to the general package row, which can draw
    // other kinds of option too.
    if (items.empty()) {
        psx_package_option_row(m, t, kIr, "resolution", "Internal resolution");
        return;
    }
    // A stored value missing from the choices is shown as it is. The widest translated text sets
    // the width of the box, so it does not change with the selection.
    std::string preview = o.value;
    float widest = 0.f;
    for (const Item& it : items) {
        if (it.value == o.value) preview = it.text;
        widest = std::max(widest, ImGui::CalcTextSize(launcher_i18n_text(it.text.c_str())).x);
    }
    const bool disabled = o.disabled || !launcher_model_can_open_mods(m);
    const float w = settings_fit_w("Internal resolution", t, widest, true);
    ImGui::PushID("psx_internal_resolution");
    if (disabled) ImGui::BeginDisabled();
    row_label_right("Internal resolution", &t, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##choice", launcher_i18n_text(preview.c_str()))) {
        for (const Item& it : items) {
            const bool current = it.value == o.value;
            // Old names are hidden unless one is the stored value. With "3x" stored none is
            // listed; with "1080p" stored that one entry appears, marked as current, and clicking
            // it writes nothing.
            if (old_form(it.value.c_str()) && !old_form(o.value)) continue;
            if (old_form(it.value.c_str()) && !current) continue;
            if (ImGui::Selectable(launcher_i18n_text(it.text.c_str()), current) && !current && !disabled &&
                !old_form(it.value.c_str())) {
                if (!p->feature_set_option ||
                    !p->feature_set_option(p->context, f.package_id, f.id, "resolution", it.value.c_str()))
                    mod_note_error(m);
            }
            char trace[160];
            std::snprintf(trace, sizeof trace, "ir_choice_%s", it.text.c_str());
            // Trace names carry no spaces: "3x (720p)" is recorded as "ir_choice_3x_(720p)".
            for (char* c = trace; *c; ++c)
                if (*c == ' ') *c = '_';
            item_trace(trace, true);
            if (current) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    item_trace("psx_internal_resolution", !disabled);
    if (disabled) ImGui::EndDisabled();
    if (dui_item_hovered_for(0.f))
        dui_tooltip(launcher_i18n_text(
            "The scale the 3D picture is drawn at before it is fitted to the screen.\nGame default and 1x draw at the "
            "PlayStation's own resolution.\nThe names in brackets are the screen height each scale reaches for a "
            "240-line game.\nHardware and memory limits may lower the scale."));
    ImGui::PopID();
}

void psx_image_quality_card(LauncherModel* m, const LauncherTheme&) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    DravikLauncherCModFeature f{};
    const bool have = p && psx_package_feature(m, kFilter, f);
    // The filter package is switched on whenever the card finds it off. Reading the feature again
    // shows whether that worked; if not, its rows are drawn disabled below.
    if (have && !f.enabled) {
        change_mod_feature(m, f, true);
        psx_package_feature(m, kFilter, f);
    }
    if (begin_auto_child("Image Quality", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("IMAGE QUALITY"));
        if (have && p->feature_option_get) {
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            const bool disabled = !launcher_model_can_open_mods(m) || !f.enabled;
            if (disabled) ImGui::BeginDisabled();
            for (int i = 0; i < f.option_count; ++i) {
                DravikLauncherCModOption o{};
                if (p->feature_option_get(p->context, f.package_id, f.id, i, &o)) draw_mod_feature_option(m, f, o);
            }
            if (disabled) ImGui::EndDisabled();
            ImGui::PopID();
            ImGui::PopID();
        }
        // The filter package's Dithering row wins over the runtime's whenever the package is on.
        psx_runtime_rows(m, "display", "Image", false, have && f.enabled ? "video.dithering" : nullptr);
        psx_advanced_section(m, "display", "Image");
    }
    // Called whether or not the child was opened, as in the other cards here.
    end_auto_child();
}

// Draws nothing, not even the gap beneath, when the package is missing, so the card below moves
// up. The rows look the package up themselves and so see the state that ensure_ir_on has just set.
void psx_dynamic_resolution_card(LauncherModel* m, const LauncherTheme& t) {
    DravikLauncherCModFeature f{};
    if (!m || !m->mod_provider || !psx_package_feature(m, kIr, f)) return;
    ensure_ir_on(m, f);
    if (begin_auto_child("Dynamic resolution", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("DYNAMIC RESOLUTION"));
        const bool disabled = !launcher_model_can_open_mods(m);
        if (disabled) ImGui::BeginDisabled();
        psx_package_option_row(m, t, kIr, "dynamic_resolution", "Dynamic resolution");
        psx_package_option_row(m, t, kIr, "minimum", "Lowest resolution");
        psx_package_option_row(m, t, kIr, "supersample", "Supersample factor");
        if (disabled) ImGui::EndDisabled();
    }
    end_auto_child();
    ImGui::Dummy(ImVec2(0, t.space_m));
}

// The dynamic resolution card comes first, so both share one column when this function is passed
// to psx_card_row.
void psx_pgxp_card(LauncherModel* m, const LauncherTheme& t) {
    psx_dynamic_resolution_card(m, t);
    if (begin_auto_child("PGXP", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("PGXP"));
        psx_runtime_rows(m, "display", "Display", false);
        psx_advanced_section(m, "display", "Display");
    }
    end_auto_child();
}

void psx_pgxp_cpu_card(LauncherModel* m, const LauncherTheme& t) {
    psx_feature_card(m, t, "PGXP CPU / CULLING", "psx.enhancement.pgxp");
}

// Effects is the group for settings no other group claims, so a new video key appears here unless
// psx_option_group names it.
void psx_presentation_card(LauncherModel* m, const LauncherTheme& t) {
    if (begin_auto_child("Presentation", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("PRESENTATION"));
        row_ui_scale(m, t);
        psx_runtime_rows(m, "display", "Effects", false);
        psx_advanced_section(m, "display", "Effects");
    }
    end_auto_child();
}

void psx_crt_card(LauncherModel* m, const LauncherTheme& t) {
    psx_feature_card(m, t, "CRT FILTER", "psx.enhancement.crt-filter");
}

// Below 760 px the cards are stacked, left one first. Otherwise each gets half the width after the
// gap: 1000 px with a gap of 16 gives 492 each. The id must differ between rows, as it names both
// containers.
void psx_card_row(const char* id, LauncherModel* m, const LauncherTheme& t, void (*left)(LauncherModel*, const LauncherTheme&),
                  void (*right)(LauncherModel*, const LauncherTheme&)) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail < 760.f) {
        left(m, t);
        ImGui::Dummy(ImVec2(0, t.space_m));
        right(m, t);
        return;
    }
    const float half = (avail - t.space_m) * 0.5f;
    char name[64];
    std::snprintf(name, sizeof name, "%s_l", id);
    if (begin_auto_container(name, half)) left(m, t);
    end_auto_container();
    ImGui::SameLine(0.f, t.space_m);
    std::snprintf(name, sizeof name, "%s_r", id);
    if (begin_auto_container(name, half)) right(m, t);
    end_auto_container();
}
