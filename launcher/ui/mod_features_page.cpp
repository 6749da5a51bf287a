// The Mods view's Features page: the grouped, searchable feature list with enable switches, and
// the selected feature's details, options, files and validation results.
#include <imgui.h>

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_feature_switch.h"
#include "launcher/ui/mod_pages.h"
#include "launcher/ui/settings_ui.h"
#include "launcher/ui/shader_presets.h"

// Reads the provider's features anew each frame, filters and sorts them, and draws the list beside
// the details of the selected one. This selection is a provider index kept across frames, so
// draw_mod_features clamps it, and moves it if its feature is no longer listed, before either
// column uses it. Switches and file choices go to the provider at once and report through
// m->mods_notice, which is printed above the list. mod_disable_all works from a snapshot of the
// features and switches back on what it turned off when one of them refuses.
int32_t g_mod_feature_selected = 0;

namespace {

const ImVec4 kGreen(0.25f, 0.80f, 0.35f, 1.f);



// The text goes through "%s", so a percent sign in a provider's message is printed and not read as
// a format.
void status(LauncherModel* m, const char* text) { std::snprintf(m->mods_notice, sizeof m->mods_notice, "%s", text); }

// The fields are joined with spaces into one text, so a search can match across the end of one
// field and the start of the next. An empty search matches every feature.
bool feature_matches(const char* search, const DravikLauncherCModFeature& f) {
    if (!search || !*search) return true;
    std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                      f.package_name + " " + f.package_id + " " + f.note;
    // The channel words are added in English, so typing them finds such features whatever language
    // the page is shown in.
    if (f.channel == 1) hay += " EXPERIMENTAL";
    if (f.channel == 2) hay += " DEVELOPER";
    return mod_search_contains(hay, search);
}

// Meant for channels 1 and 2, which the callers test first; any value other than 1 gets the second
// text.
const char* channel_text(int channel) {
    return channel == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                          "something looks wrong."
                        : "A work-in-progress instrument rather than a player feature. Released builds do not include "
                          "it -- you are seeing it because this is a local build.";
}

void resources(LauncherModel* m, const DravikLauncherCModProvider* p, const DravikLauncherCModFeature& f,
               const LauncherTheme& t) {
    // Without all three entries the section is left out entirely, since files could be neither
    // read nor changed.
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->context, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::TextColored(th_vec(t.highlight), "%s", launcher_i18n_text("Files"));
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModResource r{};
        if (!p->feature_resource_get(p->context, f.package_id, f.id, i, &r)) continue;
        // The buttons below carry the same labels for several files, so the resource id keeps
        // their ImGui ids apart.
        ImGui::PushID(r.id);
        if (r.required)
            ImGui::TextUnformatted(r.label);
        else
            ImGui::Text("%s %s", r.label, launcher_i18n_text("(optional)"));
        if (r.description[0]) {
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextUnformatted(r.description);
            ImGui::PopTextWrapPos();
        }
        // Only this exact kind gets the green ready colour and the texture pack wording on the
        // button.
        const bool hd = std::strcmp(r.kind, "HD texture pack") == 0;
        // Dim is the default. A file that is not ready turns to the warning colour when it is
        // required or has a path, unless its status begins with one of the two "installed"
        // phrases. The lengths 13 and 25 cover exactly those phrases, so "Not installed yet" also
        // stays dim. An optional file with no path stays dim too.
        ImVec4 colour = th_vec(t.text_dim);
        if (r.ready)
            colour = hd ? kGreen : th_vec(t.accent);
        else if (std::strncmp(r.status, "Not installed", 13) != 0 && std::strncmp(r.status, "No texture pack installed", 25) != 0 &&
                 (r.required || r.path[0]))
            colour = th_vec(t.warning);
        ImGui::TextColored(colour, "%s", r.status[0] ? r.status : launcher_i18n_text("Not selected"));
        if (r.path[0]) {
            // Finds the last path component, accepting both separators: "D:\packs/hd" shows "hd",
            // and a path without a separator is shown whole. The tooltip has the full path.
            const char* last = r.path;
            for (const char* c = r.path; *c; ++c)
                if (*c == '/' || *c == '\\') last = c + 1;
            ImGui::TextColored(th_vec(t.text_dim), "%s", last);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        // Must match the type test in pick_mod_feature_resource, or the button would promise a
        // folder and open a file picker, or the reverse.
        const bool folder = std::strcmp(r.type, "directory") == 0 || std::strcmp(r.type, "folder") == 0;
        const char* button = hd ? "Select Texture Pack Folder"
                                : folder ? (r.path[0] ? "Change folder" : "Select folder")
                                         : (r.path[0] ? "Change file" : "Select file");
        // No done callback: the result shows up only in the notice, and picking here does not lead
        // on to the next missing file.
        if (ImGui::Button(launcher_i18n_text(button))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
        item_trace((std::string("mod_resource_") + r.id).c_str(), true);
        // Only an optional file that has a path can be cleared; a required one can only be
        // replaced.
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(launcher_i18n_text("Clear selection"))) {
                if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, "")) {
                    std::snprintf(m->mods_notice, sizeof m->mods_notice,
                                  launcher_i18n_text("%s selection cleared. Changes apply on PLAY."), r.label);
                } else {
                    mod_note_error(m);
                }
            }
        }
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button(launcher_i18n_text("Open folder"))) {
                std::string error;
                if (launcher_open_folder(r.path, error)) {
                    std::snprintf(m->mods_notice, sizeof m->mods_notice, launcher_i18n_text("%s opened."), r.label);
                } else {
                    // The opener may fail without giving a reason, and the notice would then end
                    // after the colon.
                    if (error.empty()) error = "The system folder opener failed.";
                    std::snprintf(m->mods_notice, sizeof m->mods_notice, launcher_i18n_text("Could not open folder: %s"),
                                  error.c_str());
                }
            }
            char trace[128];
            std::snprintf(trace, sizeof trace, "open_folder_%s", r.id);
            item_trace(trace, true);
        }
        ImGui::PopID();
    }
}

}  // namespace

// All or nothing: either every eligible feature ends up off, or the ones already switched off are
// asked to come back on and the provider's reason is shown.
void mod_disable_all(LauncherModel* m) {
    const DravikLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    std::vector<DravikLauncherCModFeature> all;
    const int n = p->feature_count(p->context);
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        // The whole list is read before anything is switched, so a failed read ends here with no
        // feature changed.
        if (!p->feature_get(p->context, i, &f)) {
            mod_note_error(m);
            return;
        }
        all.push_back(f);
    }
    // Holds positions in the snapshot, not provider indices of a later read, so the package and
    // feature ids for the rollback come from the same records.
    std::vector<size_t> undo;
    for (size_t i = 0; i < all.size(); ++i) {
        const DravikLauncherCModFeature& f = all[i];
        // Settings packages and concealed features keep their state. Features already off are
        // skipped as well, so the rollback cannot turn on something the player had off.
        if (launcher_settings_group(f.package_id) || launcher_mod_feature_concealed(p, f) || !f.enabled) continue;
        if (!p->feature_enable(p->context, f.package_id, f.id, 0)) {
            // The message is copied before the rollback, because the feature_enable calls below
            // may replace the provider's error text.
            char copied[256] = "";
            const char* e = p->error ? p->error(p->context) : nullptr;
            if (e && *e) std::snprintf(copied, sizeof copied, "%s", e);
            // Undone latest first. With A, B and C on and C refusing, B is switched on again and
            // then A.
            for (auto it = undo.rbegin(); it != undo.rend(); ++it)
                p->feature_enable(p->context, all[*it].package_id, all[*it].id, 1);
            if (copied[0])
                status(m, copied);
            else
                mod_note_error(m);
            return;
        }
        undo.push_back(i);
    }
    // One check after the whole batch is enough, since only the final set of features matters for
    // the BIOS.
    mod_refresh_bios_status(m);
    status(m, launcher_i18n_text("All mod features disabled. Changes apply on PLAY."));
}

// Draws nothing while a job runs or when one of the core entries is null. Install, quick, file and
// diagnostic entries are optional and tested where they are used. With a null theme, g_th must
// already point to one.
void draw_mod_features(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || m->job_running) return;
    const DravikLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_enable ||
        !p->feature_set_option)
        return;
    const LauncherTheme& t = theme ? *theme : *g_th;

    const char* ext = p->install_extension && *p->install_extension ? p->install_extension : ".psxmod";
    char install[64];
    // The translation serves as the format here, so it must keep its single %s for the extension.
    std::snprintf(install, sizeof install, launcher_i18n_text("Install %s"), ext);
    if (ImGui::Button(install)) {
        const std::string pattern = std::string("*") + ext;
        const char* desc = p->install_description && *p->install_description ? p->install_description
                                                                              : "Kestrivel mod package (.psxmod)";
        // The callback holds m and p as plain pointers, so both must still exist when the picker
        // answers. A cancel leaves the earlier notice in place.
        ui_pick_file(m, launcher_i18n_text("Install Mod Package"), {pattern}, desc, [m, p](const char* path) {
            if (!path) return;
            if (p->install && p->install(p->context, path))
                status(m, mod_install_notice(p));
            else
                mod_note_error(m);
        });
    }
    item_trace("mod_install", true);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Disable all"))) mod_disable_all(m);
    item_trace("mod_disable_all", true);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.f);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search features, groups, packages..."), g_mod_search,
                             sizeof g_mod_search);
    if (m->mods_notice[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->mods_notice);
        ImGui::PopTextWrapPos();
        item_trace("mod_status_shown", true);
        if (std::strstr(m->mods_notice, "verified")) item_trace("mod_status_verified", true);
        // Traced with its first words, as the disc note is (a trace line holds 160 bytes).
        std::string traced = "mod_notice:" + std::string(m->mods_notice).substr(0, 96);
        // Blanks and line breaks become underscores so the trace name stays one word. With its
        // 11-byte prefix and at most 96 bytes of notice, it has no more than 107 bytes.
        for (char& c : traced)
            if (c == ' ' || c == '\n') c = '_';
        item_trace(traced.c_str(), true);
    }
    ImGui::Spacing();

    // The list, rebuilt every frame.
    const int n = p->feature_count(p->context);
    // The feature count can shrink between frames: with index 5 selected and 3 features left, the
    // selection becomes 2. An empty list resets it to 0.
    if (n < 1)
        g_mod_feature_selected = 0;
    else
        g_mod_feature_selected = std::min(g_mod_feature_selected, n - 1);
    std::vector<ModFeatureListItem> rows;
    // These three describe the list before the search is applied; only rows is narrowed by it.
    // That is how the page tells a search without hits from a list without features.
    int listed = 0, first = -1;
    bool selected_listed = false;
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem it{};
        it.index = i;
        if (!p->feature_get(p->context, i, &it.feature) || !launcher_mod_feature_listed(p, it.feature) ||
            launcher_settings_group(it.feature.package_id))
            continue;
        ++listed;
        if (first < 0) first = i;
        // Tested regardless of the search, so typing a search that filters out the selected row
        // does not change the details on the right.
        selected_listed = selected_listed || i == g_mod_feature_selected;
        if (feature_matches(g_mod_search, it.feature)) rows.push_back(it);
    }
    // The group loop below depends on this order: it takes neighbouring rows of one group as a
    // section, and unsorted rows would give the same group several headers.
    std::stable_sort(rows.begin(), rows.end(), mod_feature_less);
    // The selected feature can leave the list, for example a hidden one that was switched off. The
    // top visible row takes over, or the first listed feature when the search leaves no rows.
    if (listed > 0 && !selected_listed) g_mod_feature_selected = rows.empty() ? first : rows.front().index;

    // The list and the detail are columns: the keys and the d-pad walk into them.
    if (ImGui::BeginChild("##mod_feature_list", ImVec2(330.f, 0.f), true,
                          nav_assist_column_flags("##mod_feature_list"))) {
        size_t i = 0;
        while (i < rows.size()) {
            // A copy of the name bounds the section: end moves to the first row of another group.
            // Groups A, A, B give the ranges 0 to 2 and 2 to 3.
            const std::string group = rows[i].feature.group;
            size_t end = i;
            while (end < rows.size() && group == rows[end].feature.group) ++end;
            ImGui::PushID(group.empty() ? "##general" : group.c_str());
            // Set on every frame of a search, so a section the player had collapsed cannot hide a
            // match.
            if (g_mod_search[0]) ImGui::SetNextItemOpen(true);
            const bool open = ImGui::CollapsingHeader(group.empty() ? launcher_i18n_text("General") : group.c_str(),
                                                      ImGuiTreeNodeFlags_DefaultOpen);
            // A collapsed section draws none of its rows, because open is part of the loop
            // condition.
            for (; open && i < end; ++i) {
                const DravikLauncherCModFeature& f = rows[i].feature;
                ImGui::PushID(f.package_id);
                ImGui::PushID(f.id);
                bool on = f.enabled != 0;
                // rows holds copies, so this frame goes on drawing the old state after a switch;
                // the next frame reads the new one from the provider.
                if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
                // Walked to with keys or a pad, the row's switch or name shows its details, as a click does.
                bool focused = ImGui::IsItemFocused() && dui_nav_cursor_visible();
                item_trace((std::string("mod_switch_") + f.id).c_str(), true);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s %s\n%s%s%s", launcher_i18n_text(f.enabled ? "Disable" : "Enable"), f.name,
                                      f.description, f.note[0] ? "\n" : "", f.note);
                ImGui::SameLine();
                if (f.warning) {
                    ImGui::TextColored(th_vec(t.warning), "!");
                    if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
                    ImGui::SameLine();
                }
                if (f.channel == 1 || f.channel == 2) {
                    ImGui::TextColored(th_vec(f.channel == 1 ? t.warning : t.accent), f.channel == 1 ? "EXP" : "DEV");
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("%s\n%s", launcher_i18n_text(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"),
                                          launcher_i18n_text(channel_text(f.channel)));
                    ImGui::SameLine();
                }
                // The line break makes a two-line row, name above package and version, which the
                // 44-pixel height below leaves room for. Without a package name the package id
                // stands in. Longer text is cut to fit the buffer.
                char label[320];
                std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                              f.package_version[0] ? "  " : "", f.package_version);
                // Stores the provider index, not the row number, since sorting and searching make
                // the two differ.
                if (ImGui::Selectable(label, rows[i].index == g_mod_feature_selected, 0, ImVec2(0.f, 44.f)))
                    g_mod_feature_selected = rows[i].index;
                // Focus on either the switch or the name counts, so the value read after the
                // checkbox is kept and extended here.
                focused = focused || (ImGui::IsItemFocused() && dui_nav_cursor_visible());
                if (focused) g_mod_feature_selected = rows[i].index;
                char trace[140];
                std::snprintf(trace, sizeof trace, "mod_feature_%s", f.id);
                item_trace(trace, true);
                ImGui::PopID();
                ImGui::PopID();
            }
            // Needed for collapsed sections: their row loop never advances i, and without this
            // line the outer loop would not end.
            i = end;
            ImGui::PopID();
        }
        if (rows.empty()) {
            ImGui::TextColored(th_vec(t.text_dim), "%s",
                               launcher_i18n_text(listed > 0 ? "No matching features." : "No mod features installed."));
            item_trace(listed > 0 ? "mod_no_matching" : "mod_no_features", true);
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, hence its place after the block.
    ImGui::EndChild();
    ImGui::SameLine();

    if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0.f, 0.f), true,
                          nav_assist_column_flags("##mod_feature_detail"))) {
        DravikLauncherCModFeature f{};
        // The record is read again because the list column may have changed it in this same frame.
        // If a hidden feature was just switched off, the listing test fails and the hint shows
        // until the next frame picks another selection.
        if (listed == 0 || !p->feature_get(p->context, g_mod_feature_selected, &f) || !launcher_mod_feature_listed(p, f)) {
            ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Install or select a feature to configure it."));
            item_trace("mod_no_feature_detail", true);
        } else {
            ImGui::TextColored(th_vec(t.accent), "%s", f.name);
            char trace[140];
            std::snprintf(trace, sizeof trace, "mod_feature_detail_%s", f.id);
            item_trace(trace, true);
            if (m->game && m->game->quick_controls && p->feature_set_quick) {
                // A local copy is enough: the provider keeps the value, and the next frame reads
                // it back, so a refused change shows the old state again.
                bool quick = f.quick_visible != 0;
                if (ImGui::Checkbox(launcher_i18n_text("Show in Quick Mods"), &quick) &&
                    !p->feature_set_quick(p->context, f.package_id, f.id, quick ? 1 : 0))
                    mod_note_error(m);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::SameLine();
                ImGui::TextColored(th_vec(f.channel == 1 ? t.warning : t.accent), "%s",
                                   launcher_i18n_text(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"));
            }
            if (f.group[0]) {
                ImGui::SameLine();
                ImGui::TextColored(th_vec(t.text_dim), "%s", f.group);
            }
            ImGui::TextColored(th_vec(t.text_dim), "%s %s%s%s", launcher_i18n_text("From"),
                               f.package_name[0] ? f.package_name : f.package_id, f.package_version[0] ? " " : "",
                               f.package_version);
            // The provider's link count is limited to 0 to 8 before it is used with author_links,
            // so a count of 12 is passed on as 8.
            draw_linkified_mod_author(f.author, f.author_links, std::clamp(f.link_count, 0, 8), t);
            if (f.source_url[0]) {
                ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Source: "));
                ImGui::SameLine(0.f, 0.f);
                if (dui_text_link(f.source_name[0] ? f.source_name : launcher_i18n_text("Project page")))
                    SDL_OpenURL(f.source_url);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::PushTextWrapPos(0.f);
                ImGui::TextColored(th_vec(f.channel == 1 ? t.warning : t.accent), "%s",
                                   launcher_i18n_text(channel_text(f.channel)));
                ImGui::PopTextWrapPos();
                ImGui::Spacing();
            }
            if (f.description[0]) {
                ImGui::PushTextWrapPos(0.f);
                ImGui::TextUnformatted(f.description);
                ImGui::PopTextWrapPos();
            }
            ImGui::Spacing();
            if (f.option_count > 0) {
                ImGui::Separator();
                std::string heading;
                for (int i = 0; i < f.option_count; ++i) {
                    DravikLauncherCModOption o{};
                    if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o)) continue;
                    // A heading is drawn whenever the group differs from the previous option's,
                    // and options are not sorted here. The provider must keep a group together:
                    // Video, Audio, Video would give three headings.
                    if (heading != o.group) {
                        heading = o.group;
                        ImGui::TextColored(th_vec(t.highlight), "%s",
                                           heading.empty() ? launcher_i18n_text("Configuration") : heading.c_str());
                        ImGui::Separator();
                    }
                    draw_mod_feature_option(m, f, o);
                }
            }
            resources(m, p, f, t);
            if (f.note[0]) {
                ImGui::PushTextWrapPos(0.f);
                ImGui::TextColored(th_vec(f.warning ? t.warning : t.text_dim), "%s", f.note);
                ImGui::PopTextWrapPos();
            }
            if (p->diagnostic_count && p->diagnostic_get) {
                // Results are asked for by package and feature id, so they belong to the record
                // shown above even if provider indices have moved.
                const int dn = p->diagnostic_count(p->context, f.package_id, f.id);
                if (dn > 0) {
                    ImGui::TextColored(th_vec(t.highlight), "%s", launcher_i18n_text("Validation"));
                    ImGui::Separator();
                    for (int i = 0; i < dn; ++i) {
                        DravikLauncherCModDiagnostic d{};
                        if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &d)) continue;
                        // The loop index serves as the id for each result's items.
                        ImGui::PushID(i);
                        // Kind 2 gets the warning colour; every other kind is printed dim.
                        ImGui::TextColored(th_vec(d.kind == 2 ? t.warning : t.text_dim), "%s", d.message);
                        if (d.resource[0]) ImGui::TextColored(th_vec(t.text_dim), launcher_i18n_text("Resource: %s"), d.resource);
                        // The package and its slash appear only when a package is given: "base"
                        // and "fog" print as "base / fog", and "fog" alone prints as "fog".
                        if (d.other_feature[0])
                            ImGui::TextColored(th_vec(t.text_dim), launcher_i18n_text("Also involved: %s%s%s"),
                                               d.other_package, d.other_package[0] ? " / " : "", d.other_feature);
                        ImGui::PopID();
                    }
                }
            }
        }
    }
    ImGui::EndChild();
}
