// The title profile's commit for netplay: a synthetic plan of the simulation plugin (and its renderer),
// committed without passing through the install, and the vanilla reset every session commit starts from.
#include "mods/runtime/netplay_commit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <vector>

#include "mods/function_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_settings.h"
#include "mods/runtime/netplay_view_features.h"
#include "mods/runtime/plugin_options.h"
#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

// The player's catalog from before the first session commit that changed it; restored at the end.
std::unique_ptr<ModPackageManager>& saved_catalog() {
    // Null means no session commit has replaced the catalog, which mod_runtime_end_netplay reads
    // as nothing to put back.
    static std::unique_ptr<ModPackageManager> saved;
    return saved;
}

// Only the first copy is kept. If the player's catalog A was replaced by B in one session commit
// and C follows before the session ends, the later call passes B, yet A stays saved and is what
// comes back.
void save_catalog_once(const ModPackageManager& before) {
    if (!saved_catalog()) saved_catalog() = std::make_unique<ModPackageManager>(before);
}

// Takes the feature ids out of an offered list and drops their options: "a=k~1,b" gives "a" and
// "b". Empty pieces are skipped, so an empty list gives no ids. The length is bounded by the field
// size, so a field filled to its last byte without a terminating zero is still read correctly.
std::vector<std::string> feature_list(const char* feats, size_t size) {
    std::vector<std::string> ids;
    const std::string text(feats, strnlen(feats, size));
    size_t from = 0;
    while (from <= text.size()) {
        const size_t end = std::min(text.find(',', from), text.size());
        const std::string entry = text.substr(from, end - from);
        if (!entry.empty()) ids.push_back(entry.substr(0, entry.find('=')));
        from = end + 1;
    }
    return ids;
}

bool names(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Such a package is switched as a whole with set_enabled; every other package is switched feature
// by feature.
bool legacy_package(const ModPackage& p) { return p.feature.size() == 1 && p.feature[0].legacy; }

// The count is clamped to the 12 packages the filler offers at most, since it arrives with the
// host's caps and is used as an array bound. A negative count finds nothing.
const PsxLobbyModPkg* offered_package(const PsxLobbyMatchCaps& caps, const std::string& id) {
    for (int i = 0; i < std::min<int>(caps.mod_count, 12); ++i)
        if (id == caps.mods[i].id) return &caps.mods[i];
    return nullptr;
}

// Reshapes the live catalog to the host's offer; false with the reason.
bool reshape_to_offer(ModPackageManager& m, const PsxLobbyMatchCaps& caps, std::string* error) {
    const int count = std::min<int>(caps.mod_count, 12);
    // Versions come first, because selected_package below returns the chosen version and its
    // feature list decides what can be switched. An entry without an id or a version selects
    // nothing.
    for (int i = 0; i < count; ++i) {
        const PsxLobbyModPkg& o = caps.mods[i];
        if (!o.id[0] || !o.ver[0]) continue;
        std::string refusal;
        if (!m.select_version(o.id, o.ver, &refusal)) {
            if (error) *error = refusal.empty() ? std::string(o.id) + " " + o.ver + " is not installed" : refusal;
            return false;
        }
    }
    // Switches features until a pass changes nothing, at most eight times, so the result need not
    // depend on the catalog's order. Failing to switch on something the host offers ends the
    // reshape, while failing to switch something off is passed over and tried again in the next
    // pass, if there is one.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        for (const auto& [id, versions] : m.catalog) {
            const ModPackage* p = m.selected_package(id);
            if (!p) continue;
            const PsxLobbyModPkg* o = offered_package(caps, id);
            if (legacy_package(*p)) {
                // A legacy package has no feature list to compare; being present in the offer is
                // what turns it on.
                const bool want = o != nullptr;
                const auto it = m.selections.find(id);
                if ((it != m.selections.end() && it->second.enabled) == want) continue;
                if (!m.set_enabled(id, want, error) && want) return false;
                changed = true;
                continue;
            }
            // A package the host does not offer gets an empty list, so all its features except the
            // host-only ones are to be switched off.
            const std::vector<std::string> wanted = o ? feature_list(o->feats, sizeof o->feats) : std::vector<std::string>{};
            for (const ModFeature& f : p->feature) {
                if (f.host_only) continue;
                const bool want = names(wanted, f.id);
                if (m.feature_enabled(id, f.id) == want) continue;
                std::string refusal;
                const bool ok = m.set_feature_enabled(id, f.id, want, &refusal);
                if (!ok && want) {
                    if (error) *error = refusal;
                    return false;
                }
                changed = changed || ok;
            }
        }
        if (!changed) break;
    }
    // Second stage, over the offered packages only: checks that each is installed and knows every
    // offered feature, applies the switches once more and then sets the options. Options wait
    // until here so that they are set on the versions and features already settled above.
    for (int i = 0; i < count; ++i) {
        const PsxLobbyModPkg& o = caps.mods[i];
        if (!o.id[0]) continue;
        const ModPackage* p = m.selected_package(o.id);
        if (!p) {
            if (error) *error = std::string(o.id) + " is not installed";
            return false;
        }
        if (legacy_package(*p)) {
            if (!m.set_enabled(o.id, true, error)) return false;
            continue;
        }
        const std::vector<std::string> wanted = feature_list(o.feats, sizeof o.feats);
        for (const std::string& fid : wanted) {
            // The loop over the package's own features below would never meet an id the package
            // does not have, so an unknown one has to be refused explicitly.
            const bool known = std::any_of(p->feature.begin(), p->feature.end(),
                                           [&](const ModFeature& f) { return f.id == fid; });
            if (!known) {
                if (error) *error = std::string(o.id) + ": unknown netplay feature " + fid;
                return false;
            }
        }
        const std::string list(o.feats, strnlen(o.feats, sizeof o.feats));
        for (const ModFeature& f : p->feature) {
            if (f.host_only) continue;
            const bool want = names(wanted, f.id);
            if (!m.set_feature_enabled(o.id, f.id, want, error) && want) return false;
            // Receives the whole list, since feat_csv_apply_options finds the feature's own entry
            // in it.
            if (want && !feat_csv_apply_options(m, o.id, f.id, list, error)) return false;
        }
    }
    return true;
}

// The loading branch of the profile commit: the loading selection shaped by the host's offer, resolved
// for the disc; it must be the title's native loader alone (or nothing). Its fingerprint is the settings
// identity.
bool resolve_loading_plan(const PSXModNetplayProfile& profile, const PsxLobbyMatchCaps* caps, ModPackageManager& m,
                          const fs::path& disc_image, bool* on, std::string* identity, std::string* error) {
    const auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    // A null name becomes an empty string, which can be compared and passed on like the others.
    const std::string package = profile.loading_package ? profile.loading_package : "";
    const std::string feature = profile.loading_feature ? profile.loading_feature : "";
    // Without valid caps the selection in m stays as the caller passed it; with valid caps the
    // host decides, and an offer of no packages switches the loading feature off.
    const bool valid = caps && caps->valid;
    const int count = valid ? std::min<int>(caps->mod_count, 12) : 0;
    if (valid) {
        bool want = false;
        // The list must be exactly the feature's id. For a feature "fast", the list "fast" is
        // accepted, but "fast=k~1" or "fast,other" falls through to the refusal because the count
        // is not zero.
        if (count == 1 && package == caps->mods[0].id &&
            std::string(caps->mods[0].feats, strnlen(caps->mods[0].feats, sizeof caps->mods[0].feats)) == feature) {
            if (!m.select_version(package, caps->mods[0].ver, error)) return false;
            want = true;
        } else if (count != 0) {
            return fail("Unsupported mod in the title netplay loading plan");
        }
        // A title whose loading package is not installed can still join when the host does not
        // want it.
        if (m.selected_package(package)) {
            if (!m.set_feature_enabled(package, feature, want, error) && want) return false;
        } else if (want) {
            return fail("Unsupported mod in the title netplay loading plan");
        }
    }
    *on = m.feature_enabled(package, feature);
    // The disc is measured before resolving, because resolve takes the launch digest as input.
    RuntimeMods& rt = state();
    rt.launch_disc_path = disc_image;
    std::string digest;
    if (!measured_disc_digest(disc_image, digest, error)) return false;
    rt.launch_disc_digest = digest;
    ModResolution plan = m.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
    // Switched on, the plan must hold exactly the profile's loading plugin, and that plugin must
    // be registered in this program; switched off, it must hold no plugin at all. The comparison
    // needs a non-null loading_plugin, which the caller checks before calling.
    const bool native = *on ? plan.plugins.size() == 1 && plan.plugins[0].id == profile.loading_plugin &&
                                  mod_plugin_registered(profile.loading_plugin)
                            : plan.plugins.empty();
    // Disc writes, overlays, derived discs and resources are refused because the profile commit
    // takes only the identity and the on/off state from this plan; anything else in it would never
    // be installed.
    if (!plan.ok || !plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() ||
        !plan.resources.empty() || !native)
        return fail("Title loading option must resolve to its native plugin");
    // Only a one-package offer carries a fingerprint to compare. With no offer, the locally
    // resolved fingerprint stands as the identity.
    if (count == 1 && plan.fingerprint != std::string(caps->mod_plan_fp, strnlen(caps->mod_plan_fp, sizeof caps->mod_plan_fp)))
        return fail("Title loading option differs from the host's verified plan");
    *identity = plan.fingerprint;
    return true;
}

}  // namespace

// The plugin sessions and the netplay flags are reset even when the runtime is not initialized;
// the plan and the disc state only when it is. The player's catalog is not touched. The caller's
// error string is emptied at the end, so a commit must call this before it writes a reason, not
// after.
bool mod_runtime_clear_for_netplay(std::string* error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& rt = state();
    if (rt.initialized) {
        clear_function_entry_hooks();
        rt.appended_extents.clear();
        rt.cooked_disc_writes.clear();
        rt.extent_buffers.clear();
        rt.cdda_tracks.clear();
        rt.extent_start_lba = 0;
        // An empty plan marked as installed is the vanilla state: there is nothing left to apply
        // and nothing refused.
        rt.plan = ModResolution();
        rt.plan_installed = true;
        rt.plan_applied = rt.plan_refused = false;
        reset_live_option_overrides();
        psx_mod_clear_function_replacements();
        rt.preview = ModResolution();
        rt.sector_index = RuntimeMods::SectorIndex();
        rt.effective_disc_path.clear();
        clear_disc_request_provider();
        rt.last_error.clear();
        rt.netplay_session = false;
        g_mod_runtime_hooks.on_dispatch = nullptr;
        std::printf("kestrivel: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    if (error) error->clear();
    return true;
}

// Clears first, then works out the identity from the loading or the settings branch, checks the
// renderer and the offer, and only then stores the plan by hand. The catalog in the runtime is
// replaced near the end, after the last check that can fail, so a refused commit leaves the
// player's choices as they were.
bool mod_runtime_commit_netplay(const fs::path& disc_image, const PsxLobbyMatchCaps* caps, std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile) return true;
    const auto fail = [&](const char* message) {
        if (error) *error = message;
        return false;
    };
    RuntimeMods& rt = state();
    if (!rt.initialized || !mod_plugin_registered(profile->id))
        return fail("Title netplay simulation plugin is not registered");
    const bool offers = caps && caps->valid && caps->mod_count > 0;
    ModResolution plan;
    std::string identity;
    // The loading branch works on its own catalog, which replaces the runtime's only once
    // everything has been accepted.
    std::unique_ptr<ModPackageManager> loading_catalog;
    bool loading_on = false;
    if (profile->loading_plugin) {
        loading_catalog = std::make_unique<ModPackageManager>(title_loading_selection(rt.manager));
        if (!resolve_loading_plan(*profile, caps, *loading_catalog, disc_image, &loading_on, &identity, error))
            return false;
    } else {
        if (!prepare_profile_settings(profile, caps, &plan, &identity, error)) return false;
        // The identity was computed from the installed package with the offered values, so a
        // difference from the host's fingerprint means the two sides would not run the same
        // settings.
        if (profile->settings_package && offers && identity != caps->mod_plan_fp)
            return fail("Title netplay settings fingerprint does not match the host offer");
    }
    bool option_selects = false;
    if (profile->renderer_option && profile->settings_package) {
        // These are the values prepare_profile_settings has just put in the plan, so in a match
        // the offer, not the player's own catalog, decides whether the option asks for the
        // renderer.
        const auto& values = plan.selections[profile->settings_package].features[profile->settings_feature].values;
        const auto it = values.find(profile->renderer_option);
        option_selects = it != values.end() && it->second == profile->renderer_option_value;
    }
    // Either reason is enough: a nonzero netplay aspect, or the renderer option set to the
    // profile's value.
    const char* renderer = psx_mod_netplay_aspect() != 0 || option_selects ? profile->renderer_plugin : nullptr;
    if (renderer && !mod_plugin_registered(renderer)) return fail("Title netplay renderer plugin is not registered");
    // A profile with neither settings nor a loading plugin has nothing that could take in an
    // offered package, so any offer is refused instead of being ignored.
    if (!profile->settings_package && !profile->loading_plugin && offers)
        return fail("Title netplay profile does not accept package mod plans");
    if (!psx_mod_netplay_set_options_identity(identity.c_str()))
        return fail("Title netplay settings identity is invalid");
    if (profile->loading_plugin) psx_mod_netplay_set_loading(loading_on ? 1 : 0);

    plan.ok = true;
    // The profile's version is the fingerprint of a plan without settings. With an identity it is
    // replaced by the content identity, and stays the version if that cannot be made.
    plan.fingerprint = profile->version;
    if (!identity.empty()) {
        char content[65];
        if (psx_mod_netplay_content_identity("", content)) plan.fingerprint = content;
    }
    // The simulation plugin goes in first and carries the settings package and feature, which tie
    // it to the selection in the plan. The renderer follows without either.
    ModResolution::Plugin simulation;
    simulation.id = profile->id;
    if (profile->settings_package) {
        simulation.package_id = profile->settings_package;
        simulation.feature_id = profile->settings_feature;
    }
    plan.plugins.push_back(simulation);
    if (renderer) {
        ModResolution::Plugin view;
        view.id = renderer;
        plan.plugins.push_back(view);
    }
    rt.launch_disc_path = disc_image;
    rt.plan = std::move(plan);
    rt.plan_installed = true;
    reset_live_option_overrides();
    if (loading_catalog) {
        // The copy has to be taken before the next line overwrites the manager.
        save_catalog_once(rt.manager);
        rt.manager = std::move(*loading_catalog);
        mod_runtime_set_session_plan_fp(identity);
        std::printf("kestrivel: title netplay loading = %s\n", loading_on ? "resident assets" : "original disc loader");
    } else {
        mod_runtime_set_session_plan_fp("");
    }
    // Set last, so that no failure return above can leave the profile marked active.
    psx_mod_netplay_set_active(1);
    std::printf("kestrivel: title netplay profile %s (%s)\n", profile->version, profile->id);
    std::fflush(stdout);
    return true;
}

// Resolves the player's selection to find the view features, builds a temporary selection in which
// the other features are off, resolves that and installs the result. Each obstacle on the way,
// such as a selection that does not resolve, leads to the vanilla state set by the clear at the
// start and not to an error.
bool commit_netplay_own_features(const fs::path& disc_image, std::string* error, bool lobby) {
    mod_runtime_clear_for_netplay(error);
    RuntimeMods& rt = state();
    if (!rt.initialized) return true;
    // The disc is measured again only when it changed or has no digest yet. A failed measurement
    // leaves an empty digest and the commit goes on with it.
    if (rt.launch_disc_path != disc_image || rt.launch_disc_digest.empty()) {
        std::string digest, message;
        if (!measured_disc_digest(disc_image, digest, &message)) digest.clear();
        rt.launch_disc_path = disc_image;
        rt.launch_disc_digest = digest;
    }
    const ModResolution own = rt.manager.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
    if (!own.ok) return true;
    std::vector<std::string> keep;
    for (const std::string& key : mod_runtime_netplay_view_features(own)) {
        const size_t slash = key.find('/');
        // Keys have the form package/feature: "pack/view" is split into "pack" and "view" for the
        // host-only test. Outside a lobby no such test applies and each view feature is kept.
        if (!lobby || mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1))) keep.push_back(key);
    }
    if (keep.empty()) return true;
    const std::set<std::string> kept(keep.begin(), keep.end());
    std::map<std::string, ModSelection> view = rt.manager.selections;
    // Walks the catalog and not the selections, so a feature the player never touched also gets an
    // explicit off entry.
    for (const auto& [package_id, versions] : rt.manager.catalog) {
        const ModPackage* package = rt.manager.selected_package(package_id);
        if (!package) continue;
        for (const ModFeature& f : package->feature) {
            if (f.legacy || kept.count(package_id + "/" + f.id)) continue;
            ModFeatureSelection& selection = view[package_id].features[f.id];
            selection.enabled = false;
            selection.enabled_explicit = true;
        }
    }
    // The reduced selection is in the manager only while resolve runs. The player's own is moved
    // back before the install, so neither its success nor its failure can change what the player
    // chose.
    std::map<std::string, ModSelection> players = std::move(rt.manager.selections);
    rt.manager.selections = std::move(view);
    ModResolution plan = rt.manager.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
    rt.manager.selections = std::move(players);
    std::string failure;
    if (!install_plan(rt, std::move(plan), false, false, &failure)) {
        // The reason is logged before the clear, which empties last_error and the caller's string.
        platform::log_raw("kestrivel: netplay own-view mods unavailable (%s)\n",
                          (failure.empty() ? rt.last_error : failure).c_str());
        mod_runtime_clear_for_netplay(error);
        return true;
    }
    // Set after the install succeeded; the two queries below depend on it, and the next clear
    // takes it back.
    rt.netplay_session = true;
    for (const std::string& key : keep) {
        std::printf("kestrivel: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
    }
    if (error) error->clear();
    return true;
}

// Passes false for the lobby, so without a profile all view features are kept and not just the
// host-only ones.
bool mod_runtime_commit_netplay_view(const fs::path& disc_image, const PsxLobbyMatchCaps* caps, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_image, caps, error);
    return commit_netplay_own_features(disc_image, error, false);
}

bool mod_runtime_netplay_view_active() {
    const RuntimeMods& rt = state();
    return rt.netplay_session && rt.plan.ok && !rt.plan.plugins.empty();
}

// One plugin with the input policy is enough, and a view plan without such a plugin answers false.
bool mod_runtime_netplay_input_active() {
    const RuntimeMods& rt = state();
    if (!rt.netplay_session || !rt.plan.ok) return false;
    for (const ModResolution::Plugin& p : rt.plan.plugins)
        if (p.netplay_input) return true;
    return false;
}

// Commits the player's own selection with an empty session fingerprint, then computes the portable
// fingerprint of the result and makes it the session's. Without an initialized runtime there are
// no mods to commit, and an empty fingerprint with success says so.
bool mod_runtime_commit_for_direct_netplay(const fs::path& disc_image, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_image, nullptr, error);
    RuntimeMods& rt = state();
    if (!rt.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    const ModPackageManager before = rt.manager;
    const std::string before_fp = session_plan_fp();
    // Returns false so that a failing step can restore and leave in one statement.
    const auto restore = [&]() {
        rt.manager = before;
        mod_runtime_set_session_plan_fp(before_fp);
        return false;
    };
    mod_runtime_set_session_plan_fp("");
    if (!mod_runtime_commit(disc_image, error, false)) return restore();
    const std::string fingerprint = mod_runtime_plan_fingerprint_portable(disc_image, nullptr);
    // The length test also catches the empty string, so a session never starts with a missing
    // fingerprint after mods were committed.
    if (fingerprint.size() != 64) {
        if (error) *error = "LAN mods did not produce a verified content fingerprint.";
        return restore();
    }
    mod_runtime_set_session_plan_fp(fingerprint);
    // Saved only on success, from the copy made before the commit; after a failure there is
    // nothing for mod_runtime_end_netplay to undo.
    save_catalog_once(before);
    return true;
}

// The order of the tests matters: a title profile overrides everything, caps that are absent or
// not valid mean a direct session, and an offer without packages keeps only the host-only view
// features. What remains is an offer the catalog must be reshaped to.
bool mod_runtime_commit_for_netplay(const fs::path& disc_image, const PsxLobbyMatchCaps* caps, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_image, caps, error);
    if (!caps || !caps->valid) return mod_runtime_commit_for_direct_netplay(disc_image, error);
    if (caps->mod_count <= 0) {
        mod_runtime_set_session_plan_fp("");
        return commit_netplay_own_features(disc_image, error, true);
    }
    const std::string fingerprint(caps->mod_plan_fp, strnlen(caps->mod_plan_fp, sizeof caps->mod_plan_fp));
    // Checked before anything is changed, so this return needs no restore.
    if (fingerprint.empty()) {
        if (error) *error = "Netplay mod plan is missing its fingerprint.";
        return false;
    }
    RuntimeMods& rt = state();
    // Copied before the reshape, which edits the live catalog in place and may stop halfway;
    // restore then drops the partial edits.
    const ModPackageManager before = rt.manager;
    const std::string before_fp = session_plan_fp();
    const auto restore = [&]() {
        rt.manager = before;
        mod_runtime_set_session_plan_fp(before_fp);
        return false;
    };
    // The offer's fingerprint must be in place before mod_runtime_commit runs, as that is what the
    // commit is held to.
    mod_runtime_set_session_plan_fp(fingerprint);
    if (rt.initialized && !reshape_to_offer(rt.manager, *caps, error)) return restore();
    if (!mod_runtime_commit(disc_image, error, false)) return restore();
    save_catalog_once(before);
    return true;
}

// A second call does nothing, because the first leaves no active profile and no saved catalog.
void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    std::unique_ptr<ModPackageManager>& saved = saved_catalog();
    if (!saved) return;
    // Needed for lobby and direct commits, which save a catalog without marking a profile active
    // and so pass the first clear by.
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods& rt = state();
    rt.manager = std::move(*saved);
    saved.reset();
    mod_runtime_set_session_plan_fp("");
    // The clear emptied the preview, so it is resolved again, and only now that the player's
    // catalog is back.
    rt.preview = rt.manager.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
}

}  // namespace KestrivelV4
