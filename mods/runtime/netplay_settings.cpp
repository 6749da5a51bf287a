// Title netplay profiles against the mod catalog: selectors, the match settings selection and its
// fingerprint, and feature lists with option values.
#include "mods/runtime/netplay_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mods/runtime/runtime_mods.h"
#include "netplay/lobby/lobby_match_caps.h"
#include "psx/checksum.h"

namespace KestrivelV4 {
namespace {

// The settings text's domain line: 23 characters and a line feed, the same on every peer.
constexpr char kSettingsDomain[] = "kestrivel-np-settings-1\n";
// 23 characters, the line feed and the terminating zero make 25. The line opens every hashed
// settings text, so a peer with a different one would get different fingerprints for equal
// settings.
static_assert(sizeof kSettingsDomain == 25);

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Keeps empty pieces and always returns at least one: "a++b" split at "+" gives "a", "" and "b",
// and "a+" gives "a" and "". feat_csv_apply_options relies on this to tell a trailing separator
// from a missing item.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t end = text.find(at, from);
        out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) return out;
        from = end + 1;
    }
}

// The part before the first "=" and the rest (empty without one).
std::pair<std::string, std::string> feat_token_split(const std::string& entry) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) return {entry, ""};
    return {entry.substr(0, eq), entry.substr(eq + 1)};
}

// The pointers lead into the package, so they hold only while that package stays in place; the
// order is the one in which the package declares its options.
std::vector<const ModOption*> feature_options(const ModPackage& package, const std::string& feature_id) {
    std::vector<const ModOption*> out;
    for (const ModOption& o : package.option)
        if (o.feature == feature_id) out.push_back(&o);
    return out;
}

std::string sha256_hex(const std::string& text) {
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    char hex[65];
    // Each step writes two lower-case digits and a zero that the next step overwrites: the byte 10
    // becomes "0a". The last zero lands in hex[64]. Letter case matters because fingerprints are
    // compared as text.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 64);
}

}  // namespace

// An opt-in profile counts only when the player has enabled its settings feature, and then wins at
// once, wherever it stands. With a plain profile at index 0 and an enabled opt-in at 1 the opt-in
// is returned; with the feature off it is the plain one. Null means that neither kind was found.
const PSXModNetplayProfile* requested_netplay_profile() {
    const RuntimeMods& rt = state();
    const PSXModNetplayProfile* first_plain = nullptr;
    for (unsigned i = 0; i < psx_mod_netplay_profile_count(); ++i) {
        const PSXModNetplayProfile* p = psx_mod_netplay_profile_at(i);
        if (!p) continue;
        if (p->opt_in) {
            if (rt.initialized && p->settings_package &&
                rt.manager.feature_enabled(p->settings_package, p->settings_feature))
                return p;
        } else if (!first_plain) {
            first_plain = p;
        }
    }
    return first_plain;
}

// Returns 0 without a profile. When the player count option has the value "none", one player fewer
// is allowed, so a maximum of 4 becomes 3.
int requested_netplay_players() {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p) return 0;
    const int players = int(p->max_players);
    if (players == 0 || !p->player_count_option || !p->settings_package) return players;
    const RuntimeMods& rt = state();
    if (!rt.initialized) return players;
    // During an active match the value comes from the committed plan, since the host's settings
    // are written there and never into the player's catalog.
    const std::string value =
        psx_mod_netplay_is_active()
            ? rt.manager.feature_option_value(rt.plan, p->settings_package, p->settings_feature, p->player_count_option)
            : rt.manager.feature_option_value(p->settings_package, p->settings_feature, p->player_count_option);
    return value == "none" ? players - 1 : players;
}

// Reads the form that feature_text writes. For the feature "match", the list
// "match=lives~3+speed~fast" sets lives to 3 and speed to fast. A feature that is not listed, or
// listed without options, changes nothing and succeeds. Options set before a failing one stay set,
// so callers work on a copy or restore the catalog.
bool feat_csv_apply_options(ModPackageManager& catalog, const std::string& package_id, const std::string& feature_id,
                            const std::string& list, std::string* error) {
    const std::string where = package_id + "/" + feature_id;
    for (const std::string& entry : split(list, ',')) {
        const auto [feature, options] = feat_token_split(entry);
        if (feature != feature_id || options.empty()) continue;
        const std::vector<std::string> items = split(options, '+');
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string& item = items[i];
            // One separator at the very end is tolerated; an empty item anywhere else is refused
            // as malformed.
            if (item.empty() && i + 1 == items.size()) continue;
            const size_t tilde = item.find('~');
            // An item needs a key in front of the "~". An empty value, as in "lives~", passes here
            // and is left to set_feature_option to judge.
            if (tilde == std::string::npos || tilde == 0)
                return fail(error, where + ": malformed option in netplay mod plan");
            const std::string key = item.substr(0, tilde), value = item.substr(tilde + 1);
            std::string refusal;
            if (!catalog.set_feature_option(package_id, feature_id, key, value, &refusal))
                return fail(error, refusal.empty() ? where + ": unsupported netplay option " + key : refusal);
        }
        // Only the first entry with options for this feature is used; a repeated one is not read.
        return true;
    }
    return true;
}

// Works out the match settings on a copy of the catalog, from the offer when there is one and
// otherwise from the player's values, then writes them to the plan and hashes them. A profile
// without a settings package succeeds with an empty fingerprint, which the profile commit takes to
// mean that there are no settings to identify.
bool prepare_profile_settings(const PSXModNetplayProfile* profile, const PsxLobbyMatchCaps* caps, ModResolution* plan,
                              std::string* fingerprint, std::string* error) {
    const RuntimeMods& rt = state();
    if (!rt.initialized) return fail(error, "Title netplay settings catalog is not initialized");
    if (fingerprint) fingerprint->clear();
    if (!profile || !profile->settings_package) return true;
    const std::string package_id = profile->settings_package, feature_id = profile->settings_feature;
    const ModPackage* package = rt.manager.selected_package(package_id);
    if (!package || !rt.manager.selected_feature(package_id, feature_id))
        return fail(error, "Title netplay settings feature is not installed");
    // Everything below edits this copy, so neither a refused offer nor an accepted one changes the
    // player's catalog.
    ModPackageManager copy = rt.manager;
    // The feature stays off while its options change and is switched on again when they have their
    // final values.
    if (!copy.set_feature_enabled(package_id, feature_id, false, error)) return false;
    const std::vector<const ModOption*> options = feature_options(*package, feature_id);
    if (caps && caps->valid && caps->mod_count > 0) {
        const PsxLobbyModPkg& offered = caps->mods[0];
        // The version has to match as well, because it is part of the hashed text and the options
        // checked below come from the installed package.
        if (caps->mod_count != 1 || package_id != offered.id || package->version != offered.ver)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        const std::string feats(offered.feats, strnlen(offered.feats, sizeof offered.feats));
        // A comma would mean a second feature; the part before the first "=" must be the declared
        // one.
        if (feats.find(',') != std::string::npos || feat_token_split(feats).first != feature_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
        // What the offer leaves out is the option's default, whatever this player chose.
        for (const ModOption* o : options)
            if (!copy.set_feature_option(package_id, feature_id, o->id, o->default_value, error)) return false;
        if (!feat_csv_apply_options(copy, package_id, feature_id, feats, error)) return false;
    } else {
        for (const ModOption* o : options)
            if (!copy.set_feature_option(package_id, feature_id, o->id,
                                         rt.manager.feature_option_value(package_id, feature_id, o->id), error))
                return false;
    }
    if (!copy.set_feature_enabled(package_id, feature_id, true, error)) return false;

    std::vector<std::pair<std::string, std::string>> values;
    // Read back from the copy and not from the offer, so the plan and the fingerprint cover each
    // option, including those the offer left out.
    for (const ModOption* o : options)
        values.emplace_back(o->id, copy.feature_option_value(package_id, feature_id, o->id));
    if (plan) {
        ModSelection& s = plan->selections[package_id];
        s.version = package->version;
        ModFeatureSelection& f = s.features[feature_id];
        f.enabled = true;
        f.enabled_explicit = true;
        for (const auto& [key, value] : values) f.values[key] = value;
    }
    // Sorting by key makes the hashed text independent of the order in which the options are
    // declared.
    std::sort(values.begin(), values.end());
    std::string text(kSettingsDomain);
    // For package p, version 1.0, feature f and options b=2 and a=1, the lines after the domain
    // line are p, 1.0, f, a=1 and b=2, each ended by a line feed.
    text += package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    if (fingerprint) *fingerprint = sha256_hex(text);
    return true;
}

// Insists on exactly one offered package, since without an offer prepare_profile_settings would
// fall back to the player's own values and fingerprint those. The plan it fills is thrown away.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string* fingerprint,
                                              std::string* error) {
    if (fingerprint) fingerprint->clear();
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !caps || !caps->valid || caps->mod_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_profile_settings(profile, caps, &scratch, fingerprint, error);
}

// Before initialization, or for a feature that is not in the selected package, the answer is
// false, so the caps filler treats such a feature as one to offer.
bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id) {
    const RuntimeMods& rt = state();
    if (!rt.initialized) return false;
    const ModFeature* f = rt.manager.selected_feature(package_id, feature_id);
    return f && f->host_only;
}

int mod_runtime_netplay_player_limit(int default_count) {
    const int n = psx_mod_netplay_player_count();
    // Zero stands for no count given and selects the caller's default.
    return n ? n : default_count;
}

}  // namespace KestrivelV4
