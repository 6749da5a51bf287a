// The portable plan fingerprint, the netplay session's plan check and the save-state scope.
#include "mods/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {
// Uppercase digits are refused, so a fingerprint has one spelling and can be compared as plain
// text.
bool lowercase_hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// One string for the whole process. Empty means no session plan has been agreed, which makes
// mod_runtime_verify_session_plan_fp pass and takes away one reason to measure the disc.
std::string& session_plan_fp() {
    static std::string fingerprint;
    return fingerprint;
}
void mod_runtime_set_session_plan_fp(const std::string& fingerprint) { session_plan_fp() = fingerprint; }
std::string mod_runtime_session_plan_fp() { return session_plan_fp(); }

// Works on a copy, so the user's own switches stay as they are. Packages other than the profile's
// loading package are turned off, and so is each feature that is not a loading feature. The
// loading package itself is not forced on: it keeps the user's setting. Without a profile every
// selected package goes off.
ModPackageManager title_loading_selection(const ModPackageManager& manager) {
    ModPackageManager copy = manager;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    const std::string loading = profile && profile->loading_package ? profile->loading_package : "";
    for (const auto& [id, versions] : manager.catalog) {
        const ModPackage* p = copy.selected_package(id);
        if (!p) continue;
        if (!profile || id != loading) copy.set_enabled(id, false);
        for (const ModFeature& f : p->feature)
            if (!psx_mod_netplay_loading_feature(id.c_str(), f.id.c_str())) copy.set_feature_enabled(id, f.id, false);
    }
    return copy;
}

// Returns an empty string whenever no fingerprint can be given: runtime not initialised, disc
// unreadable, plan refused or a resource unverified. Only the disc measurement fills error, so
// callers must test the result itself. The launch disc path and digest in the shared state may
// change as a side effect.
std::string mod_runtime_plan_fingerprint_portable(const fs::path& disc, std::string* error) {
    RuntimeMods& rt = state();
    if (!rt.initialized) return {};
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    const bool loading = profile && profile->loading_package && *profile->loading_package;
    if (loading) {
        // The title's loading content is measured against the disc as it is now.
        rt.launch_disc_path = disc;
        // Cleared before measuring, so that a failure leaves no digest behind instead of one from
        // an earlier measurement.
        rt.launch_disc_digest.clear();
        std::string digest;
        if (!measured_disc_digest(disc, digest, error)) return {};
        rt.launch_disc_digest = digest;
    } else if (!disc.empty() && (disc != rt.launch_disc_path || rt.launch_disc_digest.empty())) {
        // Measured only for a different path or a missing digest. The shared state changes after
        // success alone, so a failure keeps the earlier path and digest as a pair.
        std::string digest;
        if (!measured_disc_digest(disc, digest, error)) return {};
        rt.launch_disc_path = disc;
        rt.launch_disc_digest = digest;
    }
    const ModPackageManager copy = loading ? title_loading_selection(rt.manager) : rt.manager;
    const ModResolution plan = copy.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
    if (!plan.ok) return {};
    for (const ModResolution::Resource& r : plan.resources)
        if (!resource_verified(r)) return {};
    return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
    return mod_runtime_plan_fingerprint_portable(state().launch_disc_path, nullptr);
}

// Run by install_plan before it replaces the plan. No session fingerprint means nothing to
// compare; when there is one, an empty local result counts as a mismatch. The message shows the
// first 16 digits of both sides, and omits them when this machine produced none.
bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& session = session_plan_fp();
    if (session.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable(state().launch_disc_path, nullptr);
    if (!here.empty() && here == session) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty()) *error += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

// An empty scope with a true result means the save states are not tied to a plan. False means the
// scope cannot be determined.
bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
    scope.clear();
    if (error) error->clear();
    const RuntimeMods& rt = state();
    if (!rt.initialized) {
        // No catalog root means there are no mods to tell apart, so the empty scope is a valid
        // answer here.
        if (rt.manager.root.empty()) return true;
        if (error) *error = "Save-state mod catalog is unavailable";
        return false;
    }
    if (!rt.plan_installed) {
        if (error) *error = "Save-state content plan has not been committed";
        return false;
    }
    // One package marked "isolated" is enough to tie the save states to the fingerprint of the
    // entire plan, including what its other packages contribute.
    bool isolated = false;
    for (const ModPackage* p : rt.plan.packages) isolated = isolated || (p && p->save_compatibility == "isolated");
    if (isolated) {
        bool verified = rt.plan.ok && lowercase_hex64(rt.plan.fingerprint);
        for (const ModResolution::Resource& r : rt.plan.resources) verified = verified && resource_verified(r);
        if (!verified) {
            if (error) *error = "Isolated save states require a verified content plan";
            return false;
        }
        scope = rt.plan.fingerprint;
    }
    // Immediate-operand selections (psx/mod_immediate.h) do not widen the scope: it is the plan alone.
    return true;
}

}  // namespace KestrivelV4

int mod_runtime_snapshot_package_active(const char* package_id) {
    const KestrivelV4::RuntimeMods& rt = KestrivelV4::state();
    // Answers 0 during a netplay session even for a package that is in the plan, and also when the
    // plan was refused.
    if (!package_id || !rt.initialized || !rt.plan.ok || rt.netplay_session) return 0;
    for (const KestrivelV4::ModPackage* p : rt.plan.packages)
        if (p && p->id == package_id) return 1;
    return 0;
}
