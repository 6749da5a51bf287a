// The mod runtime's one state record and the operations its files share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

struct CPUState;

namespace KestrivelV4 {

struct RuntimeMods {
    struct AppendedExtent {
        uint32_t first_lba = 0;
        uint32_t sector_count = 0;
        const uint8_t* sectors = nullptr;  // 2336-byte Mode 2 sectors
    };
    struct CookedDiscWrite {
        uint64_t offset = 0;  // in the 2048-byte user-data space
        std::vector<uint8_t> bytes;
    };
    struct CddaTrack {
        uint32_t first_lba = 0;
        uint32_t sector_count = 0;
        uint32_t stock_lba = 0;         // the stock track's first sector when data is null
        const uint8_t* data = nullptr;  // 2352-byte audio sectors of a plugin resource
    };
    // The committed plan's disc changes by sector: indices into its writes and overlays.
    struct SectorIndex {
        std::map<uint32_t, std::vector<uint64_t>> raw_writes, cooked_writes, raw_overlays, cooked_overlays;
    };

    std::vector<AppendedExtent> appended_extents;
    std::vector<CookedDiscWrite> cooked_disc_writes;
    std::vector<std::vector<uint8_t>> extent_buffers;
    std::vector<CddaTrack> cdda_tracks;
    uint32_t extent_start_lba = 0;
    bool activation_open = false;
    ModPackageManager manager;
    ModResolution plan;
    ModResolution preview;
    SectorIndex sector_index;
    std::string game_id;
    std::string last_error;
    std::string startup_disc_digest;
    std::string launch_disc_digest;
    std::filesystem::path launch_disc_path;
    // The disc the runtime was started with: the one a match offered from the launcher will run.
    std::filesystem::path startup_disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t dispatch_address = 0;
    // Without a game configuration the disc's boot executable names the entry (and its serial the
    // game): the disc they were taken from, empty when the configuration gave them.
    std::filesystem::path boot_identity_disc;
    bool initialized = false;
    bool plan_installed = false;
    bool plan_applied = false;
    // The expected-byte guard refused the plan's RAM writes: no state load or rewind writes them.
    bool plan_refused = false;
    // The package whose write failed the guard (read only while plan_refused holds).
    std::string refused_package;
    bool disc_patches_enabled = false;
    bool disc_patching_suspended = false;
    bool netplay_session = false;
    bool launcher_netplay_context = false;
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* current_cpu = nullptr;
    bool finish_requested = false;
};

RuntimeMods& state();
bool mod_runtime_netplay_content_negotiation();
// Called by long disc reads (every 2 MiB and at their end).
void mod_runtime_progress_tick();

// The thread's preparation progress callback; false from it cancels ("Preparation canceled.").
using ModPreparationProgress = std::function<bool(float, const std::string&)>;
ModPreparationProgress& preparation_progress();
bool preparation_continues(float progress, const char* message, std::string* error);
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc_image, std::string* error,
                                      const ModPreparationProgress& progress);

// Installs a resolved plan all or nothing; netplay verifies its resources and the session plan
// fingerprint.
bool install_plan(RuntimeMods& rt, ModResolution plan, bool local_play, bool netplay, std::string* error);
// Resource preparation before a resolve; measure asks for the disc's digest first.
bool prepare_resources(const std::filesystem::path& disc_image, std::string* error, bool measure);
// Gives each enabled HD texture feature without a chosen folder its own under the user's mods
// folder, with "replacements" and "dumps"; a feature that is off gets none.
void prepare_texture_pack_folders(RuntimeMods& rt);
struct TextureInstallStatus {
    bool ok = false;
    std::string message;
};
// The texture pack check's results by texture game id, a line feed and the folder.
std::map<std::string, TextureInstallStatus>& texture_install_status();
// The HD texture pack folders of a feature, checked (and cached per folder for the process).
bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string& error,
                           bool revalidate);

// A resource with a nonzero size and a 64-character SHA-256 text.
bool resource_verified(const ModResolution::Resource& resource);

// Arms the dispatch hook of the layers below while the installed plan waits for its address.
void arm_main_ram_writes();

// The stock disc image: its data file, a digest of a byte range, its timed content digest.
std::filesystem::path raw_image_path(const std::filesystem::path& image, std::string* error);
bool sha256_disc_range(const std::filesystem::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& hex, std::string* error);
bool measured_disc_digest(const std::filesystem::path& image, std::string& hex, std::string* error);
// A copy of the catalog that keeps only the title netplay profile's loading package and feature.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// The derived disc of the plan, built into (mods root)/cache once; empty without one.
bool materialize_derived_disc(RuntimeMods& runtime, const ModResolution& plan, std::filesystem::path& out_image,
                              std::string* error);
// The decoder's path: KESTRIVEL_XDELTA3 (the value given), else xdelta3 beside the mods root,
// else xdelta3 on PATH.
std::filesystem::path xdelta3_decoder_path(const std::filesystem::path& mods_root, const char* environment_value);
std::wstring quote_windows_argument(const std::wstring& argument);

}  // namespace KestrivelV4
