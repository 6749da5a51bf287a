// Sizing of the Settings view's value controls and the packages the Settings view owns.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

// Sizes the value controls of the settings rows, draws the folder row and maps package ids to
// settings groups. For a cycling button, settings_cycle_w walks through the labels on a scratch
// model, settings_measure_label keeps the widest, and settings_fit_w turns that into a width that
// suits the row.
bool g_settings_two_col = true;

// Returns an untranslated group name, or null for a null id or a package not in the table.
const char* launcher_settings_group(const char* package_id) {
    if (!package_id) return nullptr;
    static const struct {
        const char* id;
        const char* group;
    } kGroups[] = {
        {"psx.enhancement.crt-filter", "Display"},      {"psx.enhancement.image-filtering", "Display"},
        {"psx.enhancement.internal-resolution", "Display"}, {"psx.enhancement.pgxp", "Display"},
        {"psx.enhancement.enhanced-audio", "General"},  {"psx.feature.rewind", "General"},
        {"psx.runtime.settings", "Runtime"},
    };
    for (const auto& g : kGroups)
        if (std::strcmp(g.id, package_id) == 0) return g.group;
    return nullptr;
}

void settings_folder_browse(LauncherModel* m, const LauncherTheme& t, const char* id, const char* folder,
                            const char* picker_title, void (*store)(LauncherModel*, const char*)) {
    constexpr float kBrowse = 78.f;
    const char* shown = folder && *folder ? folder : launcher_i18n_text("(not set)");
    char text[512];
    elide_left(shown, std::max(50.f, ImGui::GetContentRegionAvail().x - kBrowse - t.space_s), text, sizeof text);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", text);
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x - kBrowse;
    if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
    ImGui::PushID(id);
    // The callback captures m and store by value, so the model must outlive the picker. A null
    // path leaves the setting unchanged.
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(kBrowse, 30.f)))
        ui_pick_folder(m, picker_title, [m, store](const char* path) {
            if (path) store(m, path);
        });
    item_trace((std::string(id) + "_browse").c_str(), !(GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled));
    ImGui::PopID();
}

float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (g_psx_compact_settings) {
        // With 400 available, the label takes min(192, 190) = 190 and the control min(210, 230) =
        // 210.
        const float label_w = std::min(avail * 0.48f, 190.f);
        return std::min(avail - label_w, 230.f);
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    const float w = std::max(150.f, content_width + 2.f * st.FramePadding.x + (with_arrow ? ImGui::GetFrameHeight() : 0.f));
    const float room = avail - ImGui::CalcTextSize(launcher_i18n_text(label ? label : "")).x - theme.space_m;
    // A control too wide for the row shrinks to the remaining room, but not below 150, even if it
    // then overruns the row.
    if (w > room) return room > 150.f ? room : 150.f;
    return w;
}

void settings_measure_label(const char* label, void* max_width) {
    float* m = static_cast<float*>(max_width);
    if (!label || !m) return;
    *m = std::max(*m, ImGui::CalcTextSize(launcher_i18n_text(label)).x);
}

// The static scratch model is shared by all calls, so a visitor must not call back into this
// function.
void launcher_model_each_cycle_label(const LauncherModel* model, void (*cycle_fn)(LauncherModel*),
                                     const char* (*label_fn)(const LauncherModel*),
                                     void (*visitor)(const char* label, void* user), void* user) {
    if (!model || !cycle_fn || !label_fn || !visitor) return;
    // The model is large: one scratch copy on the heap, reused.
    static std::unique_ptr<LauncherModel> scratch(new LauncherModel);
    // Cycling the copy leaves the live settings alone. The copy is shallow, so cycle_fn must not
    // modify data reached through the model's pointers.
    std::memcpy(static_cast<void*>(scratch.get()), static_cast<const void*>(model), sizeof(LauncherModel));
    char first[128];
    const char* l = label_fn(scratch.get());
    // Copied because the returned label may point into the scratch model, which the next cycle
    // step changes.
    std::snprintf(first, sizeof first, "%s", l ? l : "");
    visitor(first, user);
    // Labels A, B, C are visited once each, and the return to A ends the loop. The limit of 64
    // stops a cycle that never comes back to its first label.
    for (int i = 0; i < 64; ++i) {
        cycle_fn(scratch.get());
        l = label_fn(scratch.get());
        if (!l || std::strcmp(l, first) == 0) break;
        visitor(l, user);
    }
}

float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& theme,
                       void (*cycle_fn)(LauncherModel*), const char* (*label_fn)(const LauncherModel*)) {
    float widest = 0.f;
    launcher_model_each_cycle_label(model, cycle_fn, label_fn, settings_measure_label, &widest);
    return settings_fit_w(label, theme, widest, false);
}
