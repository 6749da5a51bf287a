// The Mods view's Installed packages page: the package list with search and installer, and the
// selected package's details, version choice, removal and package options.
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
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_feature_switch.h"
#include "launcher/ui/mod_pages.h"
#include "launcher/ui/settings_ui.h"

// One query for both columns: it filters the package list and, in package mode, the options of the
// selected package.
char g_mod_search[96] = "";

namespace {



// Features are used only if the provider has all five operations. With any of them missing, the
// page works on whole packages, with an Enabled box and package options.
bool feature_mode(const DravikLauncherCModProvider* p) {
    return p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable && p->feature_set_option;
}

// Also leaves out packages that belong to a settings group, on top of those with nothing but
// hidden features.
bool listed_package(const DravikLauncherCModProvider* p, const DravikLauncherCModPackage& pkg) {
    return launcher_mod_package_listed(p, &pkg) && !launcher_settings_group(pkg.id);
}

void link(const char* label, const char* url) {
    if (dui_text_link(label) && url && *url) SDL_OpenURL(url);
}

// Package-level counterpart of draw_mod_feature_option: choices are read through choice_get and
// changes go out through set_option, with no feature involved.
void package_option(LauncherModel* m, const DravikLauncherCModProvider* p, const DravikLauncherCModPackage& pkg,
                    const DravikLauncherCModOption& o) {
    ImGui::PushID(o.key);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o.value);
    bool changed = false;
    switch (o.type) {
        case 0: {
            bool on = std::strcmp(o.value, "true") == 0;
            if (ImGui::Checkbox(launcher_i18n_text(o.label), &on)) {
                std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1: {
            mod_option_control(o.label);
            std::string preview = o.value;
            std::vector<DravikLauncherCModChoice> choices;
            // The choices are copied so that the preview text is known before the box opens. A
            // value with no matching choice is shown as stored.
            if (p->choice_get)
                for (int i = 0; i < o.choice_count; ++i) {
                    DravikLauncherCModChoice c{};
                    if (!p->choice_get(p->context, pkg.id, o.key, i, &c)) continue;
                    choices.push_back(c);
                    if (std::strcmp(c.value, o.value) == 0) preview = c.label[0] ? c.label : c.value;
                }
            if (ImGui::BeginCombo("##choice", preview.c_str())) {
                for (const auto& c : choices) {
                    const bool sel = std::strcmp(c.value, o.value) == 0;
                    if (ImGui::Selectable(c.label[0] ? c.label : c.value, sel)) {
                        std::snprintf(value, sizeof value, "%s", c.value);
                        changed = true;
                    }
                    if (sel) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case 4: changed = draw_mod_binding_option(o, value); break;
        // The null feature makes a browsed path go to the package's own set_option as well.
        case 3: changed = draw_mod_text_option(m, pkg.id, nullptr, o, value); break;
        default: changed = draw_mod_integer_option(o, value, false); break;
    }
    if (o.description[0] && ImGui::IsItemHovered()) dui_tooltip(launcher_i18n_text(o.description), 420.f);
    if (changed) {
        if (!p->set_option || !p->set_option(p->context, pkg.id, o.key, value)) mod_note_error(m);
        mod_refresh_bios_status(m);
    }
    ImGui::PopID();
}

}  // namespace

// Returns 0 only when the provider asks for hidden features to be hidden and the package has
// features, all of them hidden. A package without features stays listed, and so does everything
// when the provider cannot answer.
int launcher_mod_package_listed(const DravikLauncherCModProvider* p, const DravikLauncherCModPackage* pkg) {
    if (!p || !p->feature_count || !p->feature_get || !pkg || !p->hide_hidden_features) return 1;
    const int n = p->feature_count(p->context);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        DravikLauncherCModFeature f{};
        // The provider's feature list covers all packages, so those of other packages are passed
        // over and do not count towards any.
        if (!p->feature_get(p->context, i, &f) || std::strcmp(f.package_id, pkg->id) != 0) continue;
        any = true;
        if (!f.hidden) return 1;
    }
    return any ? 0 : 1;
}

// Finds the query as one phrase, ignoring case; an empty query matches everything. hay is taken by
// value because it is lowercased in place.
bool mod_search_contains(std::string hay, const char* search) {
    if (!search || !*search) return true;
    std::string needle = search;
    for (std::string* s : {&hay, &needle})
        for (char& c : *s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return hay.find(needle) != std::string::npos;
}

// The spaces keep the end of one field from running into the start of the next and forming a false
// match.
bool mod_text_matches(const char* text, const DravikLauncherCModPackage& pkg) {
    return mod_search_contains(std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description, text);
}

// Writes the author line piece by piece, turning each known name into a link. For "A, B" with
// links for both, it draws link A, the plain text ", " and link B. Without links the whole text is
// plain.
void draw_linkified_mod_author(const char* author, const DravikLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& t) {
    if (!author || !*author) return;
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("by: "));
    const std::string a = author;
    size_t pos = 0;
    while (pos < a.size()) {
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; i < count && links; ++i) {
            // An empty name would be found at the current position with length 0, and the loop
            // would never move on.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = a.find(links[i].name, pos);
            // The earliest name in the remaining text wins, whatever the order of the links; at
            // the same position the lower index is kept.
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = i;
            }
        }
        ImGui::SameLine(0.f, 0.f);
        // No further name: the rest is plain text and the line is finished.
        if (which < 0) {
            ImGui::TextColored(th_vec(t.text_dim), "%s", a.substr(pos).c_str());
            break;
        }
        if (best > pos) {
            ImGui::TextColored(th_vec(t.text_dim), "%s", a.substr(pos, best - pos).c_str());
            ImGui::SameLine(0.f, 0.f);
        }
        ImGui::PushID(which);
        link(links[which].name, links[which].url);
        ImGui::PopID();
        pos = best + std::strlen(links[which].name);
    }
}

// Draws nothing while a job is running. Otherwise it shows the page switch if features are
// supported, then the installer and search, then the list on the left, which settles the selection
// before the details on the right read it.
void draw_mod_packages(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || m->job_running) return;
    const DravikLauncherCModProvider* p = m->mod_provider;
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (!p || !p->package_count || !p->package_get) {
        // A provider without packages still has its commit notice to show.
        if (m->mods_notice[0]) {
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextColored(th_vec(t.warning), "%s", m->mods_notice);
            ImGui::PopTextWrapPos();
        }
        return;
    }
    const bool features = feature_mode(p);
    // With the feature operations the view offers both pages; Features first.
    static int page = 0;
    if (features) {
        if (segment_button("mods_page_features", "Features", ImVec2(160.f, 30.f), page == 0, true, &t)) page = 0;
        item_trace("mods_page_features", true);
        ImGui::SameLine();
        if (segment_button("mods_page_packages", "Installed packages", ImVec2(160.f, 30.f), page == 1, true, &t)) page = 1;
        item_trace("mods_page_packages", true);
        // The buttons above have already updated page, so a click switches the view in the same
        // frame.
        if (page == 0) {
            draw_mod_features(m, &t);
            return;
        }
    }

    const char* ext = p->install_extension && *p->install_extension ? p->install_extension : ".psxmod";
    char install[64];
    std::snprintf(install, sizeof install, "%s %s", launcher_i18n_text("Install"), ext);
    if (ImGui::Button(install)) {
        const std::string pattern = std::string("*") + ext;
        const char* desc = p->install_description && *p->install_description ? p->install_description
                                                                              : "Kestrivel mod package (.psxmod)";
        // A null path means nothing was picked and leaves the notice as it is. The callback uses m
        // and p, which must still exist when the dialog returns.
        ui_pick_file(m, launcher_i18n_text("Install Mod Package"), {pattern}, desc, [m, p](const char* path) {
            if (!path) return;
            if (p->install && p->install(p->context, path))
                std::snprintf(m->mods_notice, sizeof m->mods_notice, "%s", mod_install_notice(p));
            else
                mod_note_error(m);
        });
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300.f);
    ImGui::InputTextWithHint("##mod_search", launcher_i18n_text("Search mods and options..."), g_mod_search,
                             sizeof g_mod_search);
    if (m->mods_notice[0]) {
        ImGui::SameLine();
        ImGui::TextColored(th_vec(t.warning), "%s", m->mods_notice);
    }
    ImGui::Spacing();

    // The list and the detail are columns: the keys and the d-pad walk into them.
    if (ImGui::BeginChild("##mod_list", ImVec2(300.f, 0.f), true, nav_assist_column_flags("##mod_list"))) {
        const int n = p->package_count(p->context);
        // first and selected_listed are worked out before the search filter, so typing a query
        // hides rows without moving the selection.
        int first = -1, shown = 0;
        bool selected_listed = false;
        for (int j = 0; j < n; ++j) {
            DravikLauncherCModPackage pkg{};
            // j is the provider's index and mod_selected holds the same kind of number. Skipped
            // packages leave gaps, so it is not a row position.
            if (!p->package_get(p->context, j, &pkg) || !listed_package(p, pkg)) continue;
            if (first < 0) first = j;
            selected_listed = selected_listed || j == m->mod_selected;
            if (!mod_text_matches(g_mod_search, pkg)) continue;
            ++shown;
            ImGui::PushID(j);
            char label[256];
            // With features there is no on/off state for the package as a whole, so the row shows
            // just name and version.
            if (features)
                std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
            else
                std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                              launcher_i18n_text(pkg.enabled ? "[enabled]" : "[disabled]"));
            if (ImGui::Selectable(label, j == m->mod_selected, 0, ImVec2(0.f, 52.f))) m->mod_selected = j;
            // Walked to with keys or a pad, the row's details show at once, as a click shows them.
            if (ImGui::IsItemFocused() && dui_nav_cursor_visible()) m->mod_selected = j;
            char trace[32];
            std::snprintf(trace, sizeof trace, "mod_package_%d", j);
            item_trace(trace, true);
            if (pkg.warning) ImGui::TextColored(th_vec(t.warning), "%s", pkg.warning_text);
            ImGui::PopID();
        }
        if (shown == 0) ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("No matching packages."));
        // Moves a selection that is no longer listed, for example after a removal, to the first
        // listed package, in time for the details below.
        if (first >= 0 && !selected_listed) m->mod_selected = first;
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the block,
    // unlike EndCombo and EndPopup.
    ImGui::EndChild();
    ImGui::SameLine();

    if (ImGui::BeginChild("##mod_detail", ImVec2(0.f, 0.f), true, nav_assist_column_flags("##mod_detail"))) {
        DravikLauncherCModPackage pkg{};
        // Checked again here because the list can be empty, which leaves mod_selected pointing at
        // nothing listed.
        if (!p->package_get(p->context, m->mod_selected, &pkg) || !listed_package(p, pkg)) {
            ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Install or select a package to configure it."));
        } else {
            char trace[32];
            std::snprintf(trace, sizeof trace, "mod_detail_%d", m->mod_selected);
            ImGui::TextColored(th_vec(t.accent), "%s", pkg.name);
            item_trace(trace, true);
            ImGui::SameLine();
            ImGui::TextColored(th_vec(t.text_dim), "%s", pkg.version);
            // The count comes from the provider and is held to 8 so that the loop over the links
            // stays within bounds.
            draw_linkified_mod_author(pkg.author, pkg.author_links, std::clamp(pkg.link_count, 0, 8), t);
            if (pkg.description[0]) {
                ImGui::PushTextWrapPos(0.f);
                ImGui::TextUnformatted(pkg.description);
                ImGui::PopTextWrapPos();
            }
            if (pkg.source_url[0]) {
                ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("Source: "));
                ImGui::SameLine(0.f, 0.f);
                link(pkg.source_name[0] ? pkg.source_name : launcher_i18n_text("Project page"), pkg.source_url);
            }
            if (pkg.licence[0]) ImGui::TextColored(th_vec(t.text_dim), launcher_i18n_text("License: %s"), pkg.licence);
            ImGui::Spacing();
            if (!features) {
                bool on = pkg.enabled != 0;
                if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &on)) {
                    if (!p->enable || !p->enable(p->context, pkg.id, on ? 1 : 0)) mod_note_error(m);
                    mod_refresh_bios_status(m);
                }
            }
            // With a single installed version there is nothing to choose, so the box is left out.
            if (p->version_count && p->version_get && p->select && p->version_count(p->context, pkg.id) > 1) {
                if (!features) ImGui::SameLine();
                ImGui::SetNextItemWidth(170.f);
                if (ImGui::BeginCombo("##mod_version", pkg.version)) {
                    const int vc = p->version_count(p->context, pkg.id);
                    for (int i = 0; i < vc; ++i) {
                        DravikLauncherCModVersion v{};
                        if (!p->version_get(p->context, pkg.id, i, &v)) continue;
                        ImGui::PushID(i);
                        // select is called only on a click, as && stops at an unclicked row; a
                        // refusal ends up in the notice.
                        if (ImGui::Selectable(v.version, v.selected != 0) &&
                            !p->select(p->context, pkg.id, v.version))
                            mod_note_error(m);
                        if (v.selected) ImGui::SetItemDefaultFocus();
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                }
                item_trace("mod_version", true);
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", launcher_i18n_text("Select an installed version (rollback)"));
            }
            if (pkg.removable) {
                ImGui::SameLine();
                // OpenPopup and BeginPopupModal have to use the same string, because it is the
                // popup's ID.
                if (ImGui::Button(launcher_i18n_text("Remove"))) ImGui::OpenPopup("Remove mod package?");
                item_trace("mod_remove", true);
                // Runs on every frame, not just the one with the click, since an open modal has to
                // be submitted again each time.
                if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                    ImGui::Text(launcher_i18n_text("Remove %s %s from this installation?"), pkg.name, pkg.version);
                    if (dialog_cancel_button(launcher_i18n_text("Cancel"), ImVec2(110.f, 0.f))) ImGui::CloseCurrentPopup();
                    ImGui::SameLine();
                    if (ImGui::Button(launcher_i18n_text("Remove"), ImVec2(110.f, 0.f))) {
                        if (p->remove && p->remove(p->context, pkg.id, pkg.version)) {
                            // The following packages move up after a removal, so the selection
                            // steps back, from 3 to 2 for example; 0 stays. If that package is not
                            // listed, the next draw of the list picks another.
                            if (m->mod_selected > 0) --m->mod_selected;
                        } else {
                            mod_note_error(m);
                        }
                        ImGui::CloseCurrentPopup();
                    }
                    item_trace("mod_remove_confirm", true);
                    ImGui::EndPopup();
                }
            }
            ImGui::Separator();
            // Package options belong to package mode; with features, options are edited on the
            // Features page.
            if (!features && p->option_get) {
                std::string heading;
                bool first_heading = true;
                for (int i = 0; i < pkg.option_count; ++i) {
                    DravikLauncherCModOption o{};
                    if (!p->option_get(p->context, pkg.id, i, &o)) continue;
                    if (g_mod_search[0]) {
                        // Reuses the package search for one option by putting the option's label,
                        // description and group into a copy. Id and author remain the package's
                        // own, so a query that matches either of them shows all its options.
                        DravikLauncherCModPackage probe = pkg;
                        std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
                        const std::string described = std::string(o.description) + " " + o.group;
                        std::snprintf(probe.description, sizeof probe.description, "%s", described.c_str());
                        if (!mod_text_matches(g_mod_search, probe)) continue;
                    }
                    // Starts a heading when the group changes from the previous shown option. The
                    // flag covers a first option without a group: its empty name equals the
                    // initial heading and "General" would be missing. Filtered options do not get
                    // here, so a group without matches has no heading.
                    if (first_heading || heading != o.group) {
                        heading = o.group;
                        first_heading = false;
                        ImGui::TextColored(th_vec(t.highlight), "%s",
                                           heading.empty() ? launcher_i18n_text("General") : heading.c_str());
                        ImGui::Separator();
                    }
                    package_option(m, p, pkg, o);
                }
            }
        }
    }
    ImGui::EndChild();
}
