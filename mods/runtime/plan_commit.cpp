// Committing the user's selections: the disc checks, the digest when the plan needs it, resource
// preparation, the resolve, and the all-or-nothing installation of the plan.
#include <cstdio>
#include <string>

#include "debug/launch_timing.h"
#include "mods/function_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_packages/package_routines.h"
#include "mods/runtime/disc_content.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/log.h"
#include "psx/disc_boot_image.h"
#include "psx/disc_identity.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Points at the callback of the innermost prepare or commit call on this thread. The callers below
// save and restore it around mod_runtime_commit, so nested calls unwind correctly. Null, or an
// empty function behind the pointer, means nobody is watching and nothing can cancel.
thread_local ModPreparationProgress* t_progress = nullptr;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Implicit activation counts like the user's own switch, because a feature pulled in by another
// feature adds its content to the plan as well.
bool feature_active(const ModPackageManager& m, const std::string& package_id, const std::string& feature_id) {
    return m.feature_enabled(package_id, feature_id) || m.feature_implicitly_enabled(package_id, feature_id);
}

// Whether resolving the selections reads the disc image's digest (a plan of main-RAM writes
// alone never does).
bool selections_need_digest(const RuntimeMods& rt) {
    // A running netplay layer, a session fingerprint or a required disc hash each call for the
    // digest whatever is selected, so the catalog is not even walked.
    if (psx_mod_netplay_is_active() || !session_plan_fp().empty() || !required_disc_sha256().empty()) return true;
    const ModPackageManager& m = rt.manager;
    // Every catalogued package, not only those with a selection entry: a feature that is on by
    // its default has none until state.toml is first written.
    for (const auto& [id, versions] : m.catalog) {
        const ModPackage* p = m.selected_package(id);
        if (!p) continue;
        bool matched = false;
        // A target applies when it names this game or "*". One that also pins a disc hash needs
        // the digest at once, even while the package's features are off.
        for (const ModTarget& t : p->target) {
            if (t.game_id != "*" && t.game_id != rt.game_id) continue;
            matched = true;
            if (!t.disc_sha256.empty()) return true;
        }
        if (!matched) continue;
        bool active = false;
        for (const ModFeature& f : p->feature) active = active || feature_active(m, id, f.id);
        if (!active) continue;
        // Past this point the package is known to fit the game and to have an active feature.
        // Custom resolvers, prepare steps and derived discs are taken to need the digest without a
        // closer look; resources, overlays and patches count only when their own feature is
        // active.
        if (p->resolver != "declarative" || !p->prepare.empty() || !p->derived_disc.empty()) return true;
        for (const ModResource& r : p->resource)
            if (feature_active(m, id, r.feature) && m.feature_resource_active(id, r.feature, r.id)) return true;
        for (const ModOverlay& o : p->overlay)
            if (feature_active(m, id, o.feature)) return true;
        for (const ModPatch& patch : p->patch)
            if (patch.target != ModPatchTarget::main_exe && feature_active(m, id, patch.feature)) return true;
    }
    return false;
}

// Maps each sector number to the positions of the writes and overlays that touch it, separately
// for raw 2352-byte and cooked 2048-byte sectors. The index stores positions in rt.plan, not
// copies, so it has to be rebuilt whenever rt.plan is replaced.
void build_sector_index(RuntimeMods& rt) {
    RuntimeMods::SectorIndex index;
    for (size_t i = 0; i < rt.plan.writes.size(); ++i) {
        const ModResolution::Write& w = rt.plan.writes[i];
        // A write is filed under the sector holding its address: a disc_user write at 5000 lands
        // in cooked sector 5000 / 2048 = 2. Main-RAM writes match neither line and stay out of the
        // index.
        if (w.target == ModPatchTarget::disc_raw) index.raw_writes[uint32_t(w.address / 2352)].push_back(i);
        if (w.target == ModPatchTarget::disc_user) index.cooked_writes[uint32_t(w.address / 2048)].push_back(i);
    }
    for (size_t j = 0; j < rt.plan.overlays.size(); ++j) {
        const ModResolution::Overlay& o = rt.plan.overlays[j];
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? 2352 : 2048;
        // An empty payload has no last byte. At offset 0 the "- 1" below would wrap around and the
        // loop would run over an enormous sector range.
        if (o.payload.empty()) continue;
        auto& map = raw ? index.raw_overlays : index.cooked_overlays;
        // An overlay is entered under every sector from its first to its last byte. For example,
        // 100 cooked bytes at offset 2000 end at byte 2099, so sectors 0 and 1 both list it.
        for (uint64_t s = o.offset / size; s <= (o.offset + o.payload.size() - 1) / size; ++s)
            map[uint32_t(s)].push_back(j);
    }
    rt.sector_index = std::move(index);
}

}  // namespace

// Everything that can refuse the plan runs inside the ready lambda, and rt.plan is replaced only
// after it returns true, so a refusal leaves the previously installed plan in place. The preview
// is set before that and therefore shows a refused plan too. A refusal leaves its reason in
// rt.last_error and copies it to error when that is given.
bool install_plan(RuntimeMods& rt, ModResolution plan, bool local_play, bool netplay, std::string* error) {
    rt.preview = plan;
    for (const auto& f : plan.implicit_features)
        platform::log_raw_stdout("kestrivel: mod feature %s/%s activated implicitly (required by %s/%s)\n",
                                 f.package_id.c_str(), f.feature_id.c_str(), f.required_by_package_id.c_str(),
                                 f.required_by_feature_id.c_str());
    fs::path derived;
    const bool ready = [&] {
        if (!plan.ok) {
            rt.last_error = joined(plan.errors);
            return false;
        }
        for (const ModResolution::Plugin& plugin : plan.plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            const ModPackage* package = rt.manager.selected_package(plugin.package_id);
            if (package && !texture_install_check(*package, plugin.feature_id, rt.last_error, true)) return false;
        }
        // Only netplay insists on verified resources; in local play an unverified one does not
        // stop the installation.
        if (netplay)
            for (const ModResolution::Resource& r : plan.resources)
                if (!resource_verified(r)) {
                    rt.last_error = r.package_id + "/" + r.feature_id +
                                    ": netplay requires a verified size and SHA-256 for resource " + r.id;
                    return false;
                }
        // This resolves the selections a second time from the manager and does not look at the
        // plan passed in. Without a session fingerprint it passes immediately.
        if (!mod_runtime_verify_session_plan_fp(&rt.last_error)) return false;
        {
            // Hashes the stretch of the launch disc that each overlay would cover, exactly as long
            // as its payload, and compares it with the hash the package expects. Overlays that
            // declare no hash are skipped.
            HostLaunchTimingScope verify(kLaunchOverlayVerify, nullptr, nullptr);
            for (const ModResolution::Overlay& o : plan.overlays) {
                if (o.expected_sha256.empty()) continue;
                std::string digest, message;
                if (!sha256_disc_range(rt.launch_disc_path, o.target, o.offset, o.payload.size(), digest, &message)) {
                    // The read can fail without giving a message; the fallback text then names the
                    // range as the cause.
                    rt.last_error = message.empty() ? "overlay expected range exceeds stock image" : message;
                    return false;
                }
                if (digest != o.expected_sha256) {
                    rt.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
                    return false;
                }
            }
            verify.set_ok();
        }
        {
            HostLaunchTimingScope build(kLaunchDerivedDisc, nullptr, nullptr);
            // The path goes into a local first and reaches rt.effective_disc_path only once the
            // remaining steps have passed.
            if (!materialize_derived_disc(rt, plan, derived, &rt.last_error)) return false;
            build.set_ok();
        }
        // The last point at which the user can cancel. It comes before the save, so a canceled or
        // refused preparation does not write the choices to disk.
        if (!preparation_continues(1.0f, "Content ready", &rt.last_error)) return false;
        if (local_play) {
            HostLaunchTimingScope save(kLaunchSaveState, nullptr, nullptr);
            // The choices are already in memory: a folder that cannot take them (a full disk) costs
            // the next start its memory of them, not this one its game.
            std::string unsaved;
            if (rt.manager.save_state(&unsaved))
                save.set_ok();
            else
                platform::log_error("mods: the choices of this run are not saved (%s); the game starts with them",
                                    unsaved.c_str());
        }
        return true;
    }();
    if (!ready) {
        if (error) *error = rt.last_error;
        return false;
    }
    // Extents, cooked writes, buffers and CD audio tracks belong to the plan being replaced and
    // must not carry over into the new one.
    rt.appended_extents.clear();
    rt.cooked_disc_writes.clear();
    rt.extent_buffers.clear();
    rt.cdda_tracks.clear();
    rt.extent_start_lba = 0;
    // The move has to come before build_sector_index, which reads rt.plan. The parameter is not
    // used after this line.
    rt.plan = std::move(plan);
    rt.plan_installed = true;
    clear_disc_request_provider();
    {
        HostLaunchTimingScope index(kLaunchBuildDiscIndex, nullptr, nullptr);
        build_sector_index(rt);
        index.set_ok();
    }
    rt.effective_disc_path = derived;
    // Both flags describe the fate of a plan's RAM writes so far, so a newly installed plan starts
    // with neither set.
    rt.plan_applied = rt.plan_refused = false;
    arm_main_ram_writes();
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    // The tables point into the plan: the session's activation builds them again.
    clear_function_entry_hooks();
    rt.last_error.clear();
    return true;
}

// Gives callers a reference in every case: the callback in force, or an empty function when there
// is none. Test it before calling it.
ModPreparationProgress& preparation_progress() {
    static thread_local ModPreparationProgress none;
    return t_progress ? *t_progress : none;
}

// Reports progress and asks whether to go on. With no callback the answer is yes; when the
// callback returns false, error receives the cancel text and the caller is expected to stop. A
// null message reaches the callback as an empty string.
bool preparation_continues(float progress, const char* message, std::string* error) {
    if (!t_progress || !*t_progress) return true;
    const bool go_on = (*t_progress)(progress, message ? message : "");
    if (!go_on && error) *error = "Preparation canceled.";
    return go_on;
}

namespace {

// A title without a game configuration: the disc's SYSTEM.CNF names its boot executable, whose
// entry applies the plan's RAM writes and whose serial is the game's id for targets.
void adopt_disc_boot_identity(RuntimeMods& rt, const fs::path& disc) {
    // An entry address that did not come from a disc is kept, since dispatch_address is then set
    // while boot_identity_disc is empty. An address adopted from an earlier disc may be replaced,
    // but only when the disc path changes.
    const bool adopted = !rt.boot_identity_disc.empty();
    if (disc.empty() || (rt.dispatch_address != 0 && !adopted) || (adopted && rt.boot_identity_disc == disc)) return;
    const uint32_t entry = psx_read_disc_boot_entry(disc.string());
    if (entry == 0) return;
    const bool serial_wanted = rt.game_id.empty() || adopted;
    // The mask drops the top three address bits, which select the memory segment: 0x80010000
    // becomes 0x00010000. report_ram_writes sets the top bit again for display.
    rt.dispatch_address = entry & 0x1FFFFFFFu;
    rt.boot_identity_disc = disc;
    if (serial_wanted) {
        const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
        rt.game_id = id.boot_serial;
    }
}

// RAM patches need the entry at which they apply: where it came from is said, and without it they
// are named, not dropped silently.
void report_ram_writes(const RuntimeMods& rt) {
    // Counts main_exe writes only, since the other targets do not depend on the entry address.
    // When the address was configured instead of read from a disc, nothing is logged.
    size_t writes = 0;
    for (const ModResolution::Write& w : rt.plan.writes) writes += w.target == ModPatchTarget::main_exe ? 1 : 0;
    if (writes == 0) return;
    if (rt.dispatch_address == 0)
        platform::log_raw(
            "kestrivel: mods: %zu RAM patch(es) not applied: the game's entry address is unknown (no "
            "game configuration, and the disc names no boot executable in SYSTEM.CNF)\n",
            writes);
    else if (!rt.boot_identity_disc.empty())
        platform::log_raw_stdout(
            "kestrivel: mods: no game configuration; %zu RAM patch(es) apply at the disc's boot "
            "executable entry 0x%08X%s%s\n",
            writes, rt.dispatch_address | 0x80000000u, rt.game_id.empty() ? "" : " (",
            rt.game_id.empty() ? "" : (rt.game_id + ")").c_str());
}

}  // namespace

// Checks the disc, settles its digest, prepares resources, resolves and installs, in that order,
// because each step uses the result of the one before. With local_play the digest may be reused or
// skipped and the choices are saved; without it the disc is measured anew and the netplay checks
// apply.
bool mod_runtime_commit(const fs::path& disc, std::string* error, bool local_play) {
    HostLaunchTimingScope scope(kLaunchCommit, nullptr, nullptr);
    // Comes before the initialized test, so a required disc is enforced even when the mod runtime
    // is not running.
    if (!required_disc_content_matches(disc, required_disc_sha256(), error, required_disc_fps())) return false;
    RuntimeMods& rt = state();
    rt.netplay_session = false;
    if (!rt.initialized) {
        scope.set_ok();
        return true;
    }
    if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
    adopt_disc_boot_identity(rt, disc);
    bool measure = true;
    if (local_play && !selections_need_digest(rt)) {
        rt.launch_disc_path = disc;
        // The old digest may belong to another disc. Left empty, it forces a measurement as soon
        // as a later commit needs one.
        rt.launch_disc_digest.clear();
        measure = false;
    } else if (!(local_play && disc == rt.launch_disc_path && !rt.launch_disc_digest.empty())) {
        // Reached unless local play already holds a digest for this same path. The comparison is
        // by path, so a netplay commit measures even a disc it has seen before.
        std::string digest, message;
        // A failed measurement does not end the commit here. The digest stays empty, and resource
        // preparation and the resolve work with that.
        if (!measured_disc_digest(disc, digest, &message)) digest.clear();
        rt.launch_disc_path = disc;
        rt.launch_disc_digest = digest;
    }
    if (!prepare_resources(disc, error, measure)) return false;
    // HD textures switched on in the launcher get their folder now.
    prepare_texture_pack_folders(rt);
    ModResolution plan;
    {
        HostLaunchTimingScope resolve(kLaunchResolve, nullptr, nullptr);
        plan = rt.manager.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, false);
        if (plan.ok) resolve.set_ok();
    }
    // Netplay mode is simply the opposite of local_play, so exactly one of the two is in force for
    // an installation.
    const bool ok = install_plan(rt, std::move(plan), local_play, !local_play, error);
    if (ok) report_ram_writes(rt);
    if (ok) scope.set_ok();
    return ok;
}

// The callback is copied into a local and t_progress points at that copy, so the old pointer has
// to be put back before this function returns.
bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error, const ModPreparationProgress& progress) {
    ModPreparationProgress callback = progress;
    ModPreparationProgress* saved = t_progress;
    t_progress = &callback;
    const bool ok = mod_runtime_commit(disc, error, true);
    t_progress = saved;
    return ok;
}

int provider_commit(void*, const char* disc_image) {
    HostLaunchTimingScope scope(kLaunchProviderCommit, nullptr, nullptr);
    const fs::path disc = disc_image ? fs::path(disc_image) : fs::path();
    // An empty callback hides any outer one, so a commit started by the provider reports to nobody
    // and cannot be canceled.
    ModPreparationProgress none;
    ModPreparationProgress* saved = t_progress;
    t_progress = &none;
    std::string message;
    const bool ok = mod_runtime_commit(disc, &message, true);
    t_progress = saved;
    if (!ok) {
        state().last_error = message;
        return 0;
    }
    state().last_error.clear();
    scope.set_ok();
    return 1;
}

// Returns 1 on success and 0 on failure, with the reason in last_error. It commits with local_play
// false, so the player's choices are not written to disk.
int provider_commit_netplay(void*, const char* disc_image) {
    HostLaunchTimingScope scope(kLaunchProviderNetplayCommit, nullptr, nullptr);
    const fs::path disc = disc_image ? fs::path(disc_image) : fs::path();
    std::string message;
    // Repeats the check that mod_runtime_commit makes, because the unmodded branch below never
    // calls it.
    if (!required_disc_content_matches(disc, required_disc_sha256(), &message, required_disc_fps())) {
        state().last_error = message;
        return 0;
    }
    // Without the mod netplay layer a netplay session runs with the content negotiated by a
    // commit that measures the disc; without negotiation it runs unmodded.
    bool ok = true;
    if (psx_mod_netplay_has_profile() || mod_runtime_netplay_content_negotiation()) {
        ok = mod_runtime_commit(disc, &message, false);
    } else {
        // An empty plan marked as installed is what lets mod_runtime_savestate_scope accept an
        // unmodded session; without the mark it would report that no plan was committed.
        state().plan = ModResolution();
        clear_function_entry_hooks();
        state().plan_installed = true;
        state().effective_disc_path.clear();
        g_mod_runtime_hooks.on_dispatch = nullptr;
    }
    if (!ok) {
        state().last_error = message;
        return 0;
    }
    state().last_error.clear();
    scope.set_ok();
    return 1;
}

}  // namespace KestrivelV4
