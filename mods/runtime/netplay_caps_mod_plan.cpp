// The mod plan of the match capabilities: the enabled features of the player's mod selection (or the
// title profile's settings or loading feature) as lobby packages, and the fingerprint every peer must
// reproduce from them. The launcher calls it through the filler installed with the provider.
#include "mods/runtime/netplay_caps_mod_plan.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mods/mod_launcher_provider.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/netplay_settings.h"
#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_local_caps.h"
#include "netplay/lobby/lobby_match_caps.h"

namespace {

// Builds the offer along one of two paths. A profile without a loading package goes through
// fill_settings_profile, and everything else through the feature loop, or a package loop when the
// provider reports no features. On both paths the package entries are written first and the
// fingerprint last, so a caps block with a fingerprint also has its packages. A return of 1 with
// no packages and an empty fingerprint means there is nothing to offer.
constexpr int kMaxPackages = 12;
// Longest feature list in characters; with the terminating zero it fills the 384 bytes that
// feature_text writes.
constexpr size_t kFeatsLimit = 383;

// Where fail() puts the reason. mod_runtime_fill_caps_mod_plan sets it on entry; the string
// belongs to that caller, so the pointer is good only during the call.
std::string* s_error = nullptr;

int fail(const std::string& message) {
    if (s_error) *s_error = message;
    return 0;
}

void store_fingerprint(PsxLobbyMatchCaps* caps, const std::string& fingerprint) {
    std::snprintf(caps->mod_plan_fp, sizeof caps->mod_plan_fp, "%.*s", 71, fingerprint.c_str());
}

// Clears the record first, because fill_settings_profile reuses one record for the whole search
// and must not see fields left from the previous index.
bool feature_at(const DravikLauncherCModProvider* provider, int index, DravikLauncherCModFeature* out) {
    *out = DravikLauncherCModFeature{};
    return provider->feature_get(provider->context, index, out) != 0;
}

// A missing provider or callback counts as zero features, so loops over the result need no null
// checks of their own.
int feature_count(const DravikLauncherCModProvider* provider) {
    return provider && provider->feature_count && provider->feature_get ? provider->feature_count(provider->context) : 0;
}

// The feature's id and its options ("id=key~value+...").
void feature_text(const DravikLauncherCModProvider* provider, const DravikLauncherCModFeature& f, char out[384]) {
    std::snprintf(out, 384, "%s", f.id);
    zq_append_feature_options(out, provider, f);
}

// The title profile's settings feature as the one offered package.
int fill_settings_profile(PsxLobbyMatchCaps* caps, const DravikLauncherCModProvider* provider,
                          const PSXModNetplayProfile& profile) {
    if (!profile.settings_package) return 1;
    DravikLauncherCModPackage package{};
    if (!launcher_mod_package_by_id(provider, profile.settings_package, &package))
        return fail("Title netplay settings package is unavailable");
    const int count = feature_count(provider);
    DravikLauncherCModFeature f{};
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = feature_at(provider, i, &f) && std::strcmp(f.package_id, profile.settings_package) == 0 &&
                std::strcmp(f.id, profile.settings_feature) == 0;
    if (!found) return fail("Title netplay settings feature is unavailable");
    zq_fill_lobby_mod_pkg_from_package(&caps->mods[0], package);
    feature_text(provider, f, caps->mods[0].feats);
    // The count has to be set before the fingerprint call, which refuses caps that do not hold
    // exactly one package. It also refuses caps whose valid flag is unset, and nothing here sets
    // that flag, so the caller must.
    caps->mod_count = 1;
    std::string fingerprint, error;
    if (!KestrivelV4::mod_runtime_netplay_settings_fingerprint(caps, &fingerprint, &error)) return fail(error);
    store_fingerprint(caps, fingerprint);
    return 1;
}

PsxLobbyModPkg* entry_for(PsxLobbyMatchCaps* caps, const char* package_id) {
    for (int i = 0; i < caps->mod_count; ++i)
        if (std::strcmp(caps->mods[i].id, package_id) == 0) return &caps->mods[i];
    return nullptr;
}

}  // namespace

int mod_runtime_fill_caps_mod_plan(PsxLobbyMatchCaps* caps, std::string* error) {
    if (!caps) return 0;
    s_error = error;
    const DravikLauncherCModProvider* provider = KestrivelV4::mod_runtime_launcher_provider();
    // The plan is emptied before any path can return, so an early success never leaves packages or
    // a fingerprint from a previous fill.
    std::memset(caps->mod_plan_fp, 0, sizeof caps->mod_plan_fp);
    caps->mod_count = 0;
    std::memset(caps->mods, 0, sizeof caps->mods);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (profile && !profile->loading_package) return fill_settings_profile(caps, provider, *profile);
    // Before any launch no disc is recorded yet; the plan is then the one the start-up disc will run, as
    // the commit at the match's start measures it.
    const KestrivelV4::RuntimeMods& rt = KestrivelV4::state();
    const std::filesystem::path disc = rt.launch_disc_path.empty() ? rt.startup_disc_path : rt.launch_disc_path;
    if (!profile) {
        std::string error;
        if (!KestrivelV4::mod_runtime_prepare_resources(disc, &error)) return fail(error);
    }
    if (!provider) return 1;
    const int features = feature_count(provider);
    if (features > 0) {
        for (int i = 0; i < features; ++i) {
            DravikLauncherCModFeature f{};
            if (!feature_at(provider, i, &f) || !f.enabled) continue;
            if (KestrivelV4::mod_runtime_feature_host_only(f.package_id, f.id)) continue;
            // With a profile only its loading feature may be offered; profiles without a loading
            // package have already returned above.
            if (profile && !psx_mod_netplay_loading_feature(f.package_id, f.id)) continue;
            // Features of one package share one entry, so the package is looked up first and added
            // only for its first offered feature.
            PsxLobbyModPkg* entry = entry_for(caps, f.package_id);
            if (!entry) {
                DravikLauncherCModPackage package{};
                if (!launcher_mod_package_by_id(provider, f.package_id, &package)) continue;
                if (caps->mod_count >= kMaxPackages) return fail("too many enabled mods for lobby caps");
                entry = &caps->mods[caps->mod_count++];
                zq_fill_lobby_mod_pkg_from_package(entry, package);
            }
            char text[384];
            feature_text(provider, f, text);
            const size_t have = strnlen(entry->feats, sizeof entry->feats);
            // The comma counts only when the list already has text: 10 characters held and a
            // feature of 5 need 16, while an empty list needs just 5.
            const size_t need = have + (have ? 1 : 0) + std::strlen(text);
            if (need > kFeatsLimit) continue;
            std::snprintf(entry->feats + have, sizeof entry->feats - have, "%s%s", have ? "," : "", text);
        }
    } else if (!profile && provider->package_count && provider->package_get) {
        const int count = provider->package_count(provider->context);
        for (int i = 0; i < count && caps->mod_count < kMaxPackages; ++i) {
            DravikLauncherCModPackage package{};
            if (!provider->package_get(provider->context, i, &package) || !package.enabled) continue;
            zq_fill_lobby_mod_pkg_from_package(&caps->mods[caps->mod_count++], package);
        }
    }
    // An empty plan is a success without a fingerprint; mod_runtime_commit_for_netplay takes a mod
    // count of zero as its own case and asks for none.
    if (caps->mod_count == 0) return 1;
    const std::string fingerprint = KestrivelV4::mod_runtime_plan_fingerprint_portable(disc, nullptr);
    if (fingerprint.empty()) return fail("enabled mods did not produce a portable netplay fingerprint");
    store_fingerprint(caps, fingerprint);
    return 1;
}
