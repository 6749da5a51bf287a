// The mod runtime's record and its start-up: catalog, user state, legacy settings, texture pack
// folders and the disc's digest.
#include <cstdio>
#include <system_error>

#include "debug/debug_server.h"
#include "mods/function_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_packages/legacy_settings.h"
#include "mods/mod_packages/package_routines.h"
#include "mods/runtime/builtin_plugins.h"
#include "mods/runtime/disc_content.h"
#include "mods/runtime/disc_view.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/netplay_settings.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/plugin_options.h"
#include "mods/runtime/runtime_mods.h"
#include "mods/resident_packs.h"
#include "psx/cycle_clock.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {
bool s_content_negotiation = false;
// Null means no listener, and mod_runtime_progress_tick then does nothing.
void (*s_progress_hook)() = nullptr;

// Turns the game id into a single folder name: a character outside ASCII letters, digits, '-' and
// '_' becomes '_', so no dot or path separator survives. "AB/1.2" gives "AB_1_2". Distinct ids can
// collapse to the same name, and an empty id gives "game".
std::string texture_folder_name(const std::string& game_id) {
    std::string name = game_id;
    for (char& c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return name.empty() ? "game" : name;
}

}  // namespace

// Gives enabled texture plugins of packages that target this game a default pack folder, and
// creates its subfolders. It reads the catalog, the user's selections and rt.game_id, so it has to
// run after the scan and the state load. Failures are logged and never stop start-up.
void prepare_texture_pack_folders(RuntimeMods& rt) {
    const std::string folder = texture_folder_name(rt.game_id);
    // Every catalogued package: one that is on by its defaults has no selection entry yet.
    for (const auto& [package_id, versions] : rt.manager.catalog) {
        const ModPackage* package = rt.manager.selected_package(package_id);
        if (!package) continue;
        bool targeted = false;
        // A target of "*" matches whichever game is running.
        for (const ModTarget& t : package->target) targeted = targeted || t.game_id == rt.game_id || t.game_id == "*";
        if (!targeted) continue;
        for (const ModPlugin& plugin : package->plugin) {
            if (plugin.id != "psx.hd-textures" || !rt.manager.feature_enabled(package_id, plugin.feature)) continue;
            // A path that is neither empty nor the generated default counts as the player's own
            // choice and is left alone. An unset path or the earlier default goes on to be set
            // again below.
            const fs::path chosen = rt.manager.feature_resource_path(package_id, plugin.feature, "pack");
            if (!chosen.empty() && chosen != rt.manager.generated_resource_default(package_id, plugin.feature, "pack"))
                continue;
            const ModResource* pack = find_resource(*package, plugin.feature, "pack");
            if (!pack || (pack->format != "directory" && pack->format != "folder")) continue;
            std::string message;
            if (!rt.manager.set_generated_feature_resource_default(package_id, plugin.feature, "pack",
                                                                   fs::path("texture-packs") / folder, &message)) {
                platform::log_raw("kestrivel: texture pack folder: %s\n", message.c_str());
                continue;
            }
            // Asked for again because the path read above may have been empty before the default
            // was set.
            const fs::path root = rt.manager.feature_resource_path(package_id, plugin.feature, "pack");
            // Folders that already exist are not an error for create_directories, so this can run
            // at each start.
            for (const char* sub : {"replacements", "dumps"}) {
                std::error_code ec;
                fs::create_directories(root / sub, ec);
                if (ec) {
                    platform::log_raw("kestrivel: texture pack folder: %s\n", ec.message().c_str());
                    // Leaves the subfolder loop only; the package's remaining plugins are still
                    // handled.
                    break;
                }
            }
        }
    }
}

namespace {

// A refused state.toml is set aside as state.toml.bad, as a refused settings.toml is: the mod
// choices start from their defaults instead of every start stopping on the file.
bool set_aside_refused_state(RuntimeMods& rt, std::string* error) {
    const fs::path file = rt.manager.state_dir() / "state.toml";
    fs::path bad = file;
    bad += ".bad";
    std::error_code ec;
    // Clears the way for the rename, so just the latest refused file is kept. A missing .bad file
    // is normal, and the result of this removal is ignored.
    fs::remove(bad, ec);
    ec.clear();
    fs::rename(file, bad, ec);
    // The reload is given no error string, so rt.last_error still holds why the file was first
    // refused. The caller gets that reason even when it is the rename that failed.
    if (ec || !rt.manager.load_state(nullptr)) {
        if (error) *error = rt.last_error;
        return false;
    }
    platform::log_raw(
        "kestrivel: mods: state.toml was refused (%s); it is kept as %s and the mod choices start from "
        "their defaults\n",
        rt.last_error.c_str(), bad.c_str());
    // The refusal has been dealt with and logged, so it must not linger as the runtime's last
    // error.
    rt.last_error.clear();
    return true;
}

}  // namespace

// The one record shared by the whole mod runtime, built on the first call and kept until the
// process ends, so references to it stay valid.
RuntimeMods& state() {
    static RuntimeMods runtime;
    return runtime;
}

// Clears what an earlier run left, then scans packages, loads the user's state and measures the
// disc. A false return leaves rt.initialized false, which keeps the dispatch and save-state paths
// inactive. No plan is installed here.
bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t dispatch_address,
                            const fs::path& disc_image, std::string* error) {
    RuntimeMods& rt = state();
    psx_register_builtin_plugins();
    // Dropped before the plan is reset; arm_main_ram_writes sets it again when there is a plan to
    // apply.
    g_mod_runtime_hooks.on_dispatch = nullptr;
    install_hook_dispatch();
    install_launcher_provider();
    install_disc_layer();
    psx_resident_set_clock(&s_frame_count, psx_get_cycle_count);
    psx_mod_clear_function_replacements();
    psx_mod_netplay_set_profile_selector(requested_netplay_profile);
    psx_mod_netplay_set_player_count_selector(requested_netplay_players);
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    mod_runtime_set_session_plan_fp("");
    rt.manager.set_root({});
    rt.appended_extents.clear();
    rt.cooked_disc_writes.clear();
    rt.extent_buffers.clear();
    rt.cdda_tracks.clear();
    rt.extent_start_lba = 0;
    rt.plan = ModResolution();
    clear_function_entry_hooks();
    rt.plan_installed = false;
    reset_live_option_overrides();
    rt.preview = ModResolution();
    rt.sector_index = RuntimeMods::SectorIndex();
    rt.game_id.clear();
    rt.last_error.clear();
    rt.startup_disc_digest.clear();
    rt.launch_disc_digest.clear();
    rt.launch_disc_path.clear();
    rt.startup_disc_path = disc_image;
    rt.effective_disc_path.clear();
    rt.dispatch_address = 0;
    rt.boot_identity_disc.clear();
    rt.initialized = rt.plan_applied = rt.plan_refused = rt.disc_patches_enabled = rt.disc_patching_suspended = false;

    rt.manager.set_root(mods_root);
    rt.manager.ignored_manifests.clear();
    rt.game_id = game_id;
    // Keeps the low 29 bits, dropping the MIPS segment: 0x80010000 becomes 0x00010000. on_dispatch
    // masks the incoming address the same way, so the mirrors of one address compare equal.
    rt.dispatch_address = dispatch_address & 0x1FFFFFFFu;
    // What an install killed midway left would refuse every later install of the same archive.
    std::vector<fs::path> swept;
    std::string sweep_error;
    // A failed sweep is logged and start-up goes on, unlike a failed scan.
    if (!rt.manager.sweep_install_staging(swept, &sweep_error))
        platform::log_raw("kestrivel: %s\n", sweep_error.c_str());
    for (const fs::path& folder : swept)
        platform::log_raw("kestrivel: removed the staging folder of an unfinished mod install: %s\n", folder.c_str());
    if (!rt.manager.scan(&rt.last_error)) {
        if (error) *error = rt.last_error;
        return false;
    }
    for (const std::string& note : rt.manager.scan_notes) platform::log_raw("kestrivel: mods: %s\n", note.c_str());
    // The setting aside runs only after a failed load and relies on the reason that load left in
    // rt.last_error.
    if (!rt.manager.load_state(&rt.last_error) && !set_aside_refused_state(rt, error)) return false;
    std::string message;
    // The player's settings.toml sits in the folder that holds the mod state: the data folder when
    // one is given, else beside the program.
    if (!migrate_legacy_video_settings(rt.manager, rt.manager.state_dir().parent_path() / "settings.toml", &message))
        platform::log_raw("kestrivel: %s\n", message.c_str());
    for (const std::string& ignored : rt.manager.ignored_manifests)
        platform::log_raw("kestrivel: mod manifest ignored: %s\n", ignored.c_str());
    for (const std::string& id : rt.manager.dormant_selections())
        platform::log_raw_stdout("kestrivel: mod selection kept but inactive: %s is not in this build's mod catalog\n",
                                 id.c_str());
    prepare_texture_pack_folders(rt);
    // An unreadable disc does not fail start-up: the digest stays empty and the error is dropped.
    if (!disc_content_sha256(disc_image, rt.startup_disc_digest, &rt.last_error)) {
        rt.startup_disc_digest.clear();
        rt.last_error.clear();
    }
    // Set last, once the steps that can return early are behind.
    rt.initialized = true;
    return true;
}

void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }
std::string mod_runtime_fingerprint() { return state().plan.fingerprint; }
fs::path mod_runtime_root() { return state().manager.root; }
fs::path mod_runtime_state_dir() { return state().manager.state_dir(); }
fs::path mod_runtime_effective_disc_path() { return state().effective_disc_path; }
bool mod_runtime_try_prepare_cached(const fs::path&) { return false; }
void mod_runtime_set_progress_hook(void (*hook)()) { s_progress_hook = hook; }
void mod_runtime_progress_tick() {
    if (s_progress_hook) s_progress_hook();
}
// Refers to the live string, which later runtime calls overwrite; copy it to keep a message.
const std::string& mod_runtime_last_error() { return state().last_error; }

}  // namespace KestrivelV4
