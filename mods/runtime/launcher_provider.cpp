// The launcher's mod provider table and its queries: packages, versions, features, options,
// choices, resources and the preview plan's diagnostics, copied into the launcher's records.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/contracts/launcher_mod_provider.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/launcher_provider.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_caps_mod_plan.h"
#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "render/texture_pack_install.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Changes which features are listed, and so the feature indexes: a count read before a switch does
// not fit the gets made after it.
bool s_netplay_lobby_view = false;

// In the launcher's netplay lobby view a title profile that names a loading feature lists only it.
bool hidden_by_lobby_view(const std::string& package_id, const std::string& feature_id) {
    if (!s_netplay_lobby_view) return false;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    // Without a profile that names a loading feature nothing is hidden, even in the lobby view.
    if (!profile || !profile->loading_feature || !*profile->loading_feature) return false;
    return package_id != (profile->loading_package ? profile->loading_package : "") ||
           feature_id != profile->loading_feature;
}

// Cuts text that does not fit and still terminates it. N is deduced from the field, so this takes
// real arrays only; a plain char pointer does not compile.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// A template because the package and the feature records both carry author_links and link_count.
template <class Record>
void put_links(Record* out, const ModPackage& package) {
    int32_t n = 0;
    for (const ModAuthorLink& link : package.author_link) {
        // Stops at eight links, the number of entries this code fills in a record; further links
        // of the package are dropped.
        if (n == 8) break;
        put(out->author_links[n].name, link.name);
        put(out->author_links[n].url, link.url);
        ++n;
    }
    out->link_count = n;
}

const ModPackage* selected(const char* package_id) {
    return package_id ? state().manager.selected_package(package_id) : nullptr;
}

// Either the launcher's own flag or a running netplay session with a profile counts as online.
bool online_context() {
    return state().launcher_netplay_context || (psx_mod_netplay_is_active() && psx_mod_netplay_has_profile());
}

// An option not marked for any context shows in just one of the two, so going online or offline
// can change both the option counts and the meaning of an index.
bool option_listed(const ModOption& option) {
    if (option.display_context == ModDisplayContext::any) return true;
    return option.display_context == (online_context() ? ModDisplayContext::online : ModDisplayContext::offline);
}

// The index-th listed option of the package, or of one feature of it when feature is given.
const ModOption* listed_option(const ModPackage& package, const char* feature, int32_t index) {
    for (const ModOption& option : package.option) {
        if (!option_listed(option) || (feature && option.feature != feature)) continue;
        // The index falls only on options that passed the filter, so it counts listed options and
        // not manifest positions. With options A, B (not listed) and C, index 1 yields C. Callers
        // turn negative indexes away first.
        if (index-- == 0) return &option;
    }
    return nullptr;
}

// Has to filter exactly as listed_option does, or a launcher that walks from 0 to the count would
// miss options or ask for ones that are not there.
int32_t listed_option_count(const ModPackage& package, const std::string* feature) {
    int32_t n = 0;
    for (const ModOption& option : package.option)
        if (option_listed(option) && (!feature || option.feature == *feature)) ++n;
    return n;
}

// The value at the level the record shows: the package selection's, or the feature's.
std::string option_value(const ModPackage& package, const ModOption& option, bool feature_level) {
    const RuntimeMods& rt = state();
    if (feature_level) return rt.manager.feature_option_value(package.id, option.feature, option.id);
    // A stored value wins even when it is empty; the default is used only when the package has no
    // selection or the selection has no entry for this option.
    const auto s = rt.manager.selections.find(package.id);
    if (s != rt.manager.selections.end()) {
        const auto v = s->second.values.find(option.id);
        if (v != s->second.values.end()) return v->second;
    }
    return option.default_value;
}

void fill_option(const ModPackage& package, const ModOption& option, bool feature_level,
                 DravikLauncherCModOption* out) {
    // Clearing first makes slider, divisor and disabled read as 0 when the branches below do not
    // set them.
    std::memset(out, 0, sizeof *out);
    put(out->key, option.id);
    put(out->label, option.label);
    put(out->description, option.description);
    put(out->group, option.group);
    put(out->default_value, option.default_value);
    put(out->value, option_value(package, option, feature_level));
    const int32_t type = static_cast<int32_t>(option.type);
    // The types 0, 1 and 3 pass through unchanged and every other value is reported as 2, so a new
    // ModOptionType shows up as 2 until it is added here.
    out->type = type == 0 || type == 1 || type == 3 ? type : 2;
    out->minimum = option.min;
    out->maximum = option.max;
    out->step = option.step;
    out->choice_count = static_cast<int32_t>(option.choice.size());
    // A package's slider keeps its integer value; a display divisor only changes how it is shown.
    if (option.type == ModOptionType::integer && option.slider) {
        out->slider = 1;
        // A divisor of 1 or less is reported as 0, so 10 stays 10 while 1 becomes 0.
        out->divisor = option.display_divisor > 1 ? option.display_divisor : 0;
    }
    // The controlling option is looked up in the same feature and read at the same level as the
    // option itself. Only the exact text "true" disables it; a control that is not found leaves it
    // enabled.
    if (!option.disabled_by.empty())
        for (const ModOption& control : package.option)
            if (control.feature == option.feature && control.id == option.disabled_by) {
                out->disabled = option_value(package, control, feature_level) == "true" ? 1 : 0;
                break;
            }
}

// A null feature searches the whole package, and then the first option with this key decides. Once
// an option matches, an index past its choices ends the search with 0 and no later option is
// tried. The display context is not checked here.
int32_t fill_choice(const ModPackage& package, const char* feature, const char* key, int32_t index,
                    DravikLauncherCModChoice* out) {
    for (const ModOption& option : package.option) {
        if (option.id != key || (feature && option.feature != feature)) continue;
        if (static_cast<size_t>(index) >= option.choice.size()) return 0;
        std::memset(out, 0, sizeof *out);
        put(out->value, option.choice[index].value);
        put(out->label, option.choice[index].label);
        return 1;
    }
    return 0;
}

// implicit_too also counts features that are on without having been enabled themselves. Callers
// pass false to show the enabled state and true to decide whether something may be removed.
bool any_feature_on(const ModPackage& package, bool implicit_too) {
    const ModPackageManager& m = state().manager;
    for (const ModFeature& f : package.feature)
        if (m.feature_enabled(package.id, f.id) || (implicit_too && m.feature_implicitly_enabled(package.id, f.id)))
            return true;
    return false;
}

// The features the launcher lists, in catalog then manifest order.
template <class Visit>
void for_each_listed_feature(Visit visit) {
    const RuntimeMods& rt = state();
    for (const auto& [id, versions] : rt.manager.catalog) {
        const ModPackage* package = rt.manager.selected_package(id);
        // A catalog entry with no selected version contributes no features.
        if (!package) continue;
        // visit answers true to go on and false to stop; the return leaves both loops at once.
        for (const ModFeature& feature : package->feature)
            if (!hidden_by_lobby_view(id, feature.id) && !visit(*package, feature)) return;
    }
}

// A diagnostic names two sides, and a match on either is enough, so one conflict shows up under
// both features.
bool involves(const ModResolution::Diagnostic& d, const std::string& package, const std::string& feature) {
    return (d.package_id == package && d.feature_id == feature) ||
           (d.other_package_id == package && d.other_feature_id == feature);
}

// Fills the record from the selected package and the runtime's preview plan. out must not be null,
// which feature_get checks before it gets here.
void fill_feature(const ModPackage& package, const ModFeature& feature, DravikLauncherCModFeature* out) {
    const RuntimeMods& rt = state();
    std::memset(out, 0, sizeof *out);
    put(out->id, feature.id);
    put(out->package_id, package.id);
    put(out->package_version, package.version);
    put(out->package_name, package.name);
    put(out->name, feature.name);
    // A feature without an author of its own is credited to the package's author.
    put(out->author, feature.author.empty() ? package.author : feature.author);
    put_links(out, package);
    put(out->description, feature.description);
    put(out->source_name, package.source_name);
    put(out->source_url, package.source_url);
    put(out->group, feature.group);
    out->enabled = rt.manager.feature_enabled(package.id, feature.id) ? 1 : 0;
    out->option_count = listed_option_count(package, &feature.id);
    // The note has room for one message, so the first matching diagnostic is taken; diagnostic_get
    // gives access to the rest.
    for (const ModResolution::Diagnostic& d : rt.preview.diagnostics)
        if (involves(d, package.id, feature.id)) {
            put(out->note, d.message);
            out->warning = 1;
            break;
        }
    out->hidden = feature.hidden ? 1 : 0;
    const int32_t channel = static_cast<int32_t>(feature.channel);
    // Channels outside 0 to 2 are reported as 0.
    out->channel = channel >= 0 && channel <= 2 ? channel : 0;
    out->quick_visible = rt.manager.quick_visible(package.id, feature.id) ? 1 : 0;
    // Set when the manifest's feature asks for it or when the runtime forces it for this package
    // and feature.
    out->forces_vsync_off = feature.vsync || mod_runtime_vsync_forced_off(package.id, feature.id) ? 1 : 0;
}

// The index-th listed resource of the feature.
const ModResource* listed_resource(const ModPackage& package, const char* feature, int32_t index) {
    const ModPackageManager& m = state().manager;
    for (const ModResource& r : package.resource) {
        // Hidden and inactive resources are passed over before the index is counted down, so
        // callers see consecutive indexes over the listed ones only.
        if (r.feature != feature || r.hidden || !m.feature_resource_active(package.id, r.feature, r.id)) continue;
        if (index-- == 0) return &r;
    }
    return nullptr;
}

bool path_ready(const fs::path& path, const std::string& format) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error_code overloads answer false for a missing or unreadable path where the plain ones
    // could throw into the launcher's C callback.
    return format == "directory" || format == "folder" ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
}

// --- the query slots ---

int32_t package_count(void*) { return static_cast<int32_t>(state().manager.catalog.size()); }

int32_t package_get(void*, int32_t index, DravikLauncherCModPackage* out) {
    const ModCatalog& catalog = state().manager.catalog;
    if (!out || index < 0 || static_cast<size_t>(index) >= catalog.size()) return 0;
    // The index follows catalog order and counts entries without a selected version too, as
    // package_count does. Such an entry answers 0 here, so a caller should skip it and not take it
    // for the end of the list.
    const ModPackage* package = state().manager.selected_package(std::next(catalog.begin(), index)->first);
    if (!package) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, package->id);
    put(out->version, package->version);
    put(out->name, package->name);
    put(out->author, package->author);
    put_links(out, *package);
    put(out->description, package->description);
    put(out->licence, package->license);
    put(out->source_name, package->source_name);
    put(out->source_url, package->source_url);
    out->enabled = any_feature_on(*package, false) ? 1 : 0;
    out->option_count = listed_option_count(*package, nullptr);
    // Stricter than the enabled flag above: a package whose only active feature is on implicitly
    // reports enabled 0 and is still not removable. Packages of another origin than installed are
    // never removable.
    out->removable = !any_feature_on(*package, true) && package->origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

int32_t option_get(void*, const char* package_id, int32_t index, DravikLauncherCModOption* out) {
    const ModPackage* package = selected(package_id);
    // The package and index are checked before listed_option is called, because it dereferences
    // the one and counts down the other. The null feature selects options of the whole package.
    const ModOption* option = package && out && index >= 0 ? listed_option(*package, nullptr, index) : nullptr;
    if (!option) return 0;
    fill_option(*package, *option, false, out);
    return 1;
}

int32_t choice_get(void*, const char* package_id, const char* key, int32_t index, DravikLauncherCModChoice* out) {
    const ModPackage* package = selected(package_id);
    if (!package || !key || index < 0 || !out) return 0;
    return fill_choice(*package, nullptr, key, index, out);
}

int32_t version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    // Reads the catalog directly, so versions are counted even when none of them is selected.
    const auto it = state().manager.catalog.find(package_id);
    return it == state().manager.catalog.end() ? 0 : static_cast<int32_t>(it->second.size());
}

int32_t version_get(void*, const char* package_id, int32_t index, DravikLauncherCModVersion* out) {
    if (!package_id || index < 0 || !out) return 0;
    const auto it = state().manager.catalog.find(package_id);
    if (it == state().manager.catalog.end() || static_cast<size_t>(index) >= it->second.size()) return 0;
    const ModPackage& version = std::next(it->second.begin(), index)->second;
    const ModPackage* chosen = state().manager.selected_package(package_id);
    std::memset(out, 0, sizeof *out);
    put(out->version, version.version);
    out->selected = chosen && chosen->version == version.version ? 1 : 0;
    // The selected flag is tested first because it implies that chosen is not null.
    const bool in_use = out->selected && any_feature_on(*chosen, true);
    // Only the selected version can be in use. With 1.0 and 2.0 installed and 2.0 selected with a
    // feature on, 1.0 is removable and 2.0 is not.
    out->removable = !in_use && version.origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

// The text stays owned by the runtime state, so the pointer holds only until last_error next
// changes.
const char* error_text(void*) { return state().last_error.c_str(); }

// Counts with the same walk that feature_get uses, which keeps count and indexes in step under the
// lobby view's filter.
int32_t feature_count(void*) {
    int32_t n = 0;
    for_each_listed_feature([&](const ModPackage&, const ModFeature&) {
        ++n;
        return true;
    });
    return n;
}

int32_t feature_get(void*, int32_t index, DravikLauncherCModFeature* out) {
    if (!out || index < 0) return 0;
    int32_t found = 0;
    for_each_listed_feature([&](const ModPackage& package, const ModFeature& feature) {
        // Features before the wanted one lower the index and let the walk go on; the one that
        // meets 0 is filled in and ends it.
        if (index-- != 0) return true;
        fill_feature(package, feature, out);
        found = 1;
        return false;
    });
    return found;
}

int32_t feature_option_get(void*, const char* package_id, const char* feature_id, int32_t index,
                           DravikLauncherCModOption* out) {
    const ModPackage* package = selected(package_id);
    if (!package || !feature_id || index < 0 || !out) return 0;
    const ModOption* option = listed_option(*package, feature_id, index);
    if (!option) return 0;
    // true reads the feature's own value, where option_get reads the package selection's.
    fill_option(*package, *option, true, out);
    return 1;
}

int32_t feature_choice_get(void*, const char* package_id, const char* feature_id, const char* key, int32_t index,
                           DravikLauncherCModChoice* out) {
    const ModPackage* package = selected(package_id);
    if (!package || !feature_id || !key || index < 0 || !out) return 0;
    return fill_choice(*package, feature_id, key, index, out);
}

int32_t diagnostic_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    int32_t n = 0;
    // involves gives a bool, so each match adds one.
    for (const ModResolution::Diagnostic& d : state().preview.diagnostics) n += involves(d, package_id, feature_id);
    return n;
}

int32_t diagnostic_get(void*, const char* package_id, const char* feature_id, int32_t index,
                       DravikLauncherCModDiagnostic* out) {
    if (!package_id || !feature_id || index < 0 || !out) return 0;
    for (const ModResolution::Diagnostic& d : state().preview.diagnostics) {
        // The order of the test matters: the index is lowered only for diagnostics that involve
        // this feature.
        if (!involves(d, package_id, feature_id) || index-- != 0) continue;
        std::memset(out, 0, sizeof *out);
        out->kind = 2;
        put(out->resource, d.subject);
        put(out->message, d.message);
        // The other side is reported relative to the feature asked about. For a conflict between A
        // and B, a query for A names B and a query for B names A.
        const bool own = d.package_id == package_id && d.feature_id == feature_id;
        put(out->other_package, own ? d.other_package_id : d.package_id);
        put(out->other_feature, own ? d.other_feature_id : d.feature_id);
        return 1;
    }
    return 0;
}

int32_t feature_resource_count(void*, const char* package_id, const char* feature_id) {
    const ModPackage* package = selected(package_id);
    if (!package || !feature_id) return 0;
    int32_t n = 0;
    while (listed_resource(*package, feature_id, n)) ++n;
    return n;
}

int32_t feature_resource_get(void*, const char* package_id, const char* feature_id, int32_t index,
                             DravikLauncherCModResource* out) {
    const ModPackage* package = selected(package_id);
    if (!package || !feature_id || index < 0 || !out) return 0;
    const ModResource* r = listed_resource(*package, feature_id, index);
    if (!r) return 0;
    const fs::path path = state().manager.feature_resource_path(package->id, feature_id, r->id);
    std::memset(out, 0, sizeof *out);
    put(out->id, r->id);
    put(out->label, r->label);
    put(out->description, r->description);
    put(out->path, path.string());
    put(out->patterns, r->file_patterns);
    put(out->kind, r->file_description);
    // For a resource without a texture game id, the path's existence alone decides readiness; the
    // format says whether a folder or a file is expected.
    bool ready = path_ready(path, r->format);
    std::string status = path.empty() ? "Not selected" : ready ? "Selected" : "Selected path is missing";
    if (!r->texture_game_id.empty()) {
        // The newline keeps the two parts apart, so id "AB" with path "C" and id "A" with path
        // "BC" get different keys.
        const std::string key = r->texture_game_id + "\n" + path.string();
        auto cached = texture_install_status().find(key);
        // The validator runs only on the first query for an id and path. Later queries reuse the
        // stored answer, so a change on disk under the same path is not noticed while the entry
        // stays in the table.
        if (cached == texture_install_status().end()) {
            char folder[4096] = {0}, message[1024] = {0};
            const int ok = gpu_hd_textures_validate_install(path.string().c_str(), r->texture_game_id.c_str(), folder,
                                                            sizeof folder, message, sizeof message);
            cached = texture_install_status().insert_or_assign(key, TextureInstallStatus{ok != 0, message}).first;
        }
        // For texture packs the validator's verdict and message replace the plain path check made
        // above.
        ready = cached->second.ok;
        status = cached->second.message;
    }
    put(out->status, status);
    out->required = r->required ? 1 : 0;
    out->ready = ready ? 1 : 0;
    put(out->type, r->format);
    return 1;
}

// The initializers are positional and must follow the field order of DravikLauncherCModProvider; a
// line added or dropped here shifts the slots after it. A null entry is an operation this table
// does not supply.
DravikLauncherCModProvider s_provider = {
    nullptr,
    package_count,
    package_get,
    option_get,
    choice_get,
    version_count,
    version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    error_text,
    feature_count,
    feature_get,
    feature_option_get,
    feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    diagnostic_count,
    diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    feature_resource_count,
    feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Slot 33 is stored again on every request.
DravikLauncherCModProvider* provider_table() {
    // The initializer leaves this slot null, so the launcher has to get the table through this
    // function and not from s_provider directly.
    s_provider.feature_set_quick = provider_feature_set_quick;
    return &s_provider;
}

}  // namespace

// Hands over the function and not the table, so the slot is filled in before the launcher sees it.
// It also registers the filler that puts the mod plan into the netplay capabilities.
void install_launcher_provider() {
    mod_runtime_set_launcher_provider_source(provider_table);
    zq_np_set_mod_plan_filler(mod_runtime_fill_caps_mod_plan);
}

// Writes straight into the shared table; provider_table stores only feature_set_quick, so a value
// set before the table is first requested is kept.
void mod_runtime_set_hide_hidden_features(bool hide) { s_provider.hide_hidden_features = hide ? 1 : 0; }
void mod_runtime_set_netplay_lobby_view(bool on) { s_netplay_lobby_view = on; }
// Feeds online_context, so it decides whether online or offline options are listed even when no
// netplay session is active.
void mod_runtime_set_launcher_netplay_context(bool on) { state().launcher_netplay_context = on; }

}  // namespace KestrivelV4
