// Switching mod features on and off, asking for their missing files one picker at a time, and the
// Quick Mods card.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_feature_switch.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Switches mod features through the provider's function table and leaves the outcome in
// m->mods_notice for the pages to show. change_mod_feature drives a switch: once an enable
// succeeds it looks for required files without a path, and each picker's callback carries that
// walk on to the next file. The listing rules here decide which features the player sees, and a
// switch refuses a feature they leave out. Provider entries can be null, so they are tested before
// use.
bool settings_package(const char* id) {
    static const char* const kBuiltIn[] = {"psx.enhancement.crt-filter",     "psx.enhancement.image-filtering",
                                           "psx.enhancement.internal-resolution", "psx.enhancement.pgxp",
                                           "psx.enhancement.enhanced-audio", "psx.feature.rewind",
                                           "psx.runtime.settings"};
    for (const char* b : kBuiltIn)
        if (std::strcmp(b, id) == 0) return true;
    return false;
}

}  // namespace

// A feature switch can change which BIOS the title needs.
void mod_refresh_bios_status(LauncherModel* m) {
    if (m->game && m->title_uses_bios && (m->game->bios_verify || m->game->bios_verify_ex))
        launcher_model_refresh_bios_status(m);
}

// Call it straight after the failing provider call, because the text is whatever the error entry
// returns at this moment. A null provider, a null error entry or an empty message falls back to
// the fixed sentence.
void mod_note_error(LauncherModel* m) {
    if (!m) return;
    const DravikLauncherCModProvider* p = m->mod_provider;
    const char* e = p && p->error ? p->error(p->context) : nullptr;
    std::snprintf(m->mods_notice, sizeof m->mods_notice, "%s", e && *e ? e : "The mod operation failed.");
}

// The result can be the provider's own pointer, so copy it before making another provider call.
const char* mod_install_notice(const DravikLauncherCModProvider* p) {
    // After a success the provider's message, when it has one, says what the package turned on.
    const char* said = p && p->error ? p->error(p->context) : nullptr;
    return said && *said ? said : launcher_i18n_text("Package installed. Changes apply when you press PLAY.");
}

// The hidden flag alone conceals nothing; the provider must also set hide_hidden_features.
// mod_disable_all passes over concealed features, so they keep their state.
int launcher_mod_feature_concealed(const DravikLauncherCModProvider* p, const DravikLauncherCModFeature& f) {
    return f.hidden && p && p->hide_hidden_features ? 1 : 0;
}

// A hidden feature is listed only while it is enabled and not concealed, which lets the player
// switch it off. Once off, it drops out the next time the list is built.
int launcher_mod_feature_listed(const DravikLauncherCModProvider* p, const DravikLauncherCModFeature& f) {
    if (std::strcmp(f.package_id, "psx.runtime.settings") == 0) return 0;
    if (!f.hidden) return 1;
    return f.enabled && !launcher_mod_feature_concealed(p, f) ? 1 : 0;
}

int launcher_mod_listed_feature_count(const DravikLauncherCModProvider* p) {
    if (!p || !p->feature_count || !p->feature_get) return 0;
    int listed = 0;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        // A record that feature_get fails to fill is not counted. Of the built-in packages only
        // psx.runtime.settings is left out here, so the count can be higher than the number of
        // Quick Mods rows, which drop all of them.
        if (p->feature_get(p->context, i, &f) && launcher_mod_feature_listed(p, f)) ++listed;
    }
    return listed;
}

std::vector<std::string> mod_resource_patterns(const char* text) {
    std::vector<std::string> out;
    std::string piece;
    for (const char* c = text ? text : "";; ++c) {
        // The terminator is handled like a comma so that the last piece is stored before the loop
        // ends. Spaces are kept: "*.cue,,*.bin, *.img" gives "*.cue", "*.bin" and " *.img".
        if (*c == ',' || *c == 0) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*c == 0) break;
        } else {
            piece += *c;
        }
    }
    return out;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package, const char* feature,
                               const DravikLauncherCModResource& r, std::function<void(const char*, bool)> done) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_resource_set_path) return;
    // Copied into strings because the callback may run after the caller's record and pointers are
    // gone. m and p are captured as plain pointers and must outlive the open picker.
    const std::string pkg = package, feat = feature, id = r.id, label = r.label;
    const bool import = r.import && p->resource_import;
    auto on_pick = [m, p, pkg, feat, id, label, import, done](const char* path) {
        if (!path) {
            if (done) done(nullptr, false);
            return;
        }
        if (import) {
            launcher_model_import_mod_resource(m, pkg.c_str(), feat.c_str(), id.c_str(), path);
            // The import path reports accepted as false, since this function gets no result from
            // it. prompt_missing_mod_resources therefore does not go on to a further file after an
            // import.
            if (done) done(path, false);
            return;
        }
        bool accepted = false;
        if (p->feature_resource_set_path(p->context, pkg.c_str(), feat.c_str(), id.c_str(), path)) {
            // The translated text is used as the format, so each translation must keep exactly one
            // %s for the label.
            std::snprintf(m->mods_notice, sizeof m->mods_notice, launcher_i18n_text("%s verified. Changes apply on PLAY."),
                          label.c_str());
            accepted = true;
        } else {
            mod_note_error(m);
        }
        if (done) done(path, accepted);
    };
    // Both spellings of the type mean a folder; any other type opens the file picker with the
    // resource's patterns.
    if (std::strcmp(r.type, "directory") == 0 || std::strcmp(r.type, "folder") == 0)
        ui_pick_folder(m, r.label, on_pick);
    else {
        PickRequest request;
        request.title = r.label;
        request.patterns = mod_resource_patterns(r.patterns);
        request.description = r.kind;
        request.start_path = r.path;  // the file chosen before, never the game's disc
        request.on_pick = on_pick;
        ui_pick(m, std::move(request));
    }
}

void prompt_missing_mod_resources(LauncherModel* m, const char* package, const char* feature, int start) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->context, package, feature);
    for (int i = std::max(start, 0); i < n; ++i) {
        DravikLauncherCModResource r{};
        // Optional files, files that already have a path and unreadable records are passed over.
        // With files 0 and 2 required and 1 optional, the first call asks for 0, and the accepted
        // pick resumes at 1, skips it and asks for 2.
        if (!p->feature_resource_get(p->context, package, feature, i, &r) || !r.required || r.path[0]) continue;
        const std::string pkg = package, feat = feature, label = r.label;
        pick_mod_feature_resource(m, package, feature, r, [m, pkg, feat, label, i](const char* path, bool accepted) {
            // A rejected file takes neither branch: the walk stops and the provider's error stays
            // in the notice.
            if (accepted)
                prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
            else if (!path)
                std::snprintf(m->mods_notice, sizeof m->mods_notice,
                              launcher_i18n_text("%s not selected. Select it under Files before PLAY."), label.c_str());
        });
        // Leaves after one picker; the callback above continues the walk, so two requests are
        // never opened by the same pass.
        return;
    }
}

void change_mod_feature(LauncherModel* m, const DravikLauncherCModFeature& f, bool on) {
    if (!m) return;
    const DravikLauncherCModProvider* p = m->mod_provider;
    const bool attempt = p && p->feature_enable && launcher_model_can_open_mods(m) && launcher_mod_feature_listed(p, f);
    if (!attempt || !p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0))
        mod_note_error(m);
    else if (on)
        prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    // Runs after a refused switch too, so the BIOS status follows the provider's state whatever
    // the outcome.
    mod_refresh_bios_status(m);
}

// Group comes first because the Features page cuts its sections from runs of equal groups. Package
// and feature id break ties between equal names, so the order does not hang on the provider's.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    int c = std::strcmp(a.feature.group, b.feature.group);
    if (c == 0) c = std::strcmp(a.feature.name, b.feature.name);
    if (c == 0) c = std::strcmp(a.feature.package_id, b.feature.package_id);
    if (c == 0) c = std::strcmp(a.feature.id, b.feature.id);
    return c < 0;
}

void draw_quick_mods(LauncherModel* m) {
    eyebrow_tracked(launcher_i18n_text("Quick Mods"));
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    std::vector<ModFeatureListItem> rows;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem it{};
        it.index = i;
        if (!p->feature_get(p->context, i, &it.feature)) continue;
        if (!it.feature.quick_visible || settings_package(it.feature.package_id) || !launcher_mod_feature_listed(p, it.feature))
            continue;
        rows.push_back(it);
    }
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    const bool locked = !launcher_model_can_open_mods(m);
    if (locked) ImGui::BeginDisabled();
    if (ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false)) {
        for (const ModFeatureListItem& it : rows) {
            const DravikLauncherCModFeature& f = it.feature;
            // Every row uses the same "##enabled" label, so package and feature id together keep
            // the ImGui ids apart, even when two packages share a feature id.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            bool flip = ImGui::Checkbox("##enabled", &on);
            // Read before the name is drawn, because ImGui's item queries refer to the last item
            // submitted.
            bool hovered = ImGui::IsItemHovered();
            ImGui::SameLine();
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextUnformatted(f.name);
            ImGui::PopTextWrapPos();
            // The name acts as part of the switch. The checkbox has already flipped its own value
            // on a click, while a click on the name has to flip it here.
            if (ImGui::IsItemClicked()) {
                on = !on;
                flip = true;
            }
            hovered = hovered || ImGui::IsItemHovered();
            if (flip) change_mod_feature(m, f, on);
            if (hovered) {
                // A feature with a warning shows its own note; the others show the latest notice.
                const char* tip = f.warning ? f.note : m->mods_notice;
                if (tip && *tip) ImGui::SetTooltip("%s", tip);
            }
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    // ImGui requires EndChild even when BeginChild returned false, so it stays outside the if.
    ImGui::EndChild();
    if (locked) ImGui::EndDisabled();
}
