// Mod packages: the records a manifest.toml becomes, the user's choices about them, and the
// manager that holds the catalog of package versions together with those choices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace KestrivelV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModDisplayContext : int32_t { any = 0, offline = 1, online = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1, distinct_values = 2 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// Option id to the value text it must have; std::string orders its keys byte by byte.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;
    std::string exe_sha256;
    std::string disc_sha256;
};

struct ModRequirement {
    std::string id;
    std::string version;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;
    bool quick = false;
    bool host_only = false;
    bool vsync = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // the manifest key "default"
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    int64_t display_divisor = 1;
    std::vector<ModChoice> choice;
    std::string disabled_by;
    ModDisplayContext display_context = ModDisplayContext::any;
};

struct ModResource {
    std::string feature;
    ModConditions conditions;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    int64_t size = 0;
    std::string sha256;
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_value;  // the manifest key "default"
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions conditions;
};

struct ModReplaceFrom {
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
};

struct ModWhenInteger {
    bool present = false;
    std::string option;
    ModIntegerPredicateOp op = ModIntegerPredicateOp::eq;
    int64_t value = 0;
};

struct ModPatchField {
    int64_t offset = 0;
    std::vector<uint8_t> replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    int64_t offset = 0;
    std::vector<uint8_t> expected;
    std::vector<uint8_t> replace;
    ModReplaceFrom replace_from;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
    ModWhenInteger when_integer;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModWhenFeature {
    bool present = false;
    std::string package;
    std::string feature;
    bool enabled = true;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    int64_t offset = 0;
    std::filesystem::path file;
    std::string resource;
    int64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    int64_t size = 0;
    ModConditions conditions;
    ModWhenFeature when_feature;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool netplay_host_only = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;
};

// One version of one package. A package without [[feature]] tables holds the single implicit
// feature "legacy", which owns all its options and resources.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_link;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path folder;
    std::vector<ModTarget> target;
    std::vector<ModRequirement> dependency;
    std::vector<std::string> conflicts;
    std::vector<std::string> disables;
    std::vector<ModFeature> feature;
    std::vector<ModOption> option;
    std::vector<ModConstraint> constraint;
    std::vector<ModFeatureRequirement> requirement;
    std::vector<ModPatch> patch;
    std::vector<ModOverlay> overlay;
    std::vector<ModPlugin> plugin;
    std::vector<ModResource> resource;
    std::vector<ModDerivedDisc> derived_disc;
};

// Package id to (version text to package), both ordered byte-wise ("1.10.0" before "1.9.0").
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// The user's choices about one feature. enabled counts only when enabled_explicit is set;
// otherwise the feature follows its manifest default_enabled.
struct ModFeatureSelection {
    bool enabled = false;
    bool enabled_explicit = false;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

// The user's choices about one package. enabled is the on/off of a legacy package; an empty
// version follows the highest catalogued version.
struct ModSelection {
    bool enabled = false;
    std::string version;
    std::map<std::string, std::string> values;
    std::map<std::string, ModFeatureSelection> features;
};

// A resolved mod plan. packages points into the catalog of the manager that resolved it and may
// be followed only until that catalog is rescanned or destroyed; every other field is a copy.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;
            std::vector<uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> expected;
        std::vector<uint8_t> replace;
        std::vector<Field> fields;  // a sparse write when not empty, ascending by offset
        std::string package_id;
        std::string feature_id;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;
        std::string expected_sha256;
        std::string package_id;
        std::string feature_id;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };
    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
        bool netplay_host_only = false;
    };
    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const std::vector<uint8_t>> media;
    };
    struct Diagnostic {
        std::string message;
        std::string subject;
        std::string package_id;
        std::string feature_id;
        std::string other_package_id;
        std::string other_feature_id;
    };
    struct ImplicitFeature {
        std::string package_id;
        std::string feature_id;
        std::string required_by_package_id;
        std::string required_by_feature_id;
    };

    bool ok = false;
    std::string fingerprint;
    std::vector<const ModPackage*> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// "experimental", "developer", else "stable".
const char* mod_channel_name(ModChannel channel);
// Exact lower-case names only; out is left alone when the name is refused.
bool mod_channel_from_name(const std::string& name, ModChannel& out);

// 1 to 96 bytes of a-z, 0-9, '.', '_' and '-', neither beginning nor ending with '.'.
bool valid_id(const std::string& text);

class ModPackageManager {
public:
    explicit ModPackageManager(std::filesystem::path mods_root = {});
    ModPackageManager(const ModPackageManager&) = default;
    ModPackageManager& operator=(const ModPackageManager&) = default;
    ModPackageManager(ModPackageManager&& other) noexcept;
    ModPackageManager& operator=(ModPackageManager&& other) noexcept;
    ~ModPackageManager() = default;

    // The process-wide folder that holds the user's state.toml instead of the mods root.
    static void set_user_state_dir(std::filesystem::path folder);

    // The folder that holds state.toml: the user state folder once set, else the mods root.
    std::filesystem::path state_dir() const;
    // Where installs go: installed/ below state_dir().
    std::filesystem::path installed_root() const;
    // A new root empties the catalog and the choices; the quick-mod overrides stay.
    void set_root(std::filesystem::path mods_root);
    // Rebuilds the catalog from bundled/ and installed/ (the root's, then installed_root()'s when
    // that is another folder); fails only when a folder cannot be
    // listed. Package folders that cannot be read are listed in ignored_manifests.
    bool scan(std::string* error = nullptr);
    bool scan_root(const std::filesystem::path& folder, ModPackageOrigin origin, std::string* error = nullptr);
    // Moves the older packages/<id>/<version> layout into installed/; the folder's other files
    // are moved aside into packages.kept (a note in scan_notes says where), never deleted.
    void migrate_legacy_root();

    // state.toml in state_dir(): written whole through state.toml.tmp and a rename; read once
    // after the scan, replacing the selections, the quick-mod overrides and the sources.
    bool save_state(std::string* error = nullptr) const;
    bool load_state(std::string* error = nullptr);

    // Installs a ZIP mod archive into installed_root()/<id>/<version> through a staging folder
    // under state_dir()/.staging and adds it to the catalog.
    bool install_archive(const std::filesystem::path& archive, std::string* package_id, std::string* version,
                         std::string* error);
    // Removes the staging folders (.staging/install-<n> of state_dir() and of the root) that no
    // running install holds: what an install killed midway left. Their paths go into swept; false when .staging cannot be listed.
    bool sweep_install_staging(std::vector<std::filesystem::path>& swept, std::string* error = nullptr) const;

    // Reads and validates one manifest. On failure out is untouched when the TOML document itself
    // failed and partly filled otherwise; error (when given) is "<path>: <reason>".
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error = nullptr);

    // Lookups over the live selections; the pointers point into the catalog and stay valid until
    // it changes.
    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    bool quick_visible(const std::string& package_id, const std::string& feature_id) const;
    bool feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                 const std::string& resource_id) const;
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    // The value as the plan fixed it: the live selected package, the plan's selections.
    std::string feature_option_value(const ModResolution& plan, const std::string& package_id,
                                     const std::string& feature_id, const std::string& option_id) const;

    // The setters: each makes its whole change or none, and puts its refusal into error. Only
    // set_quick_visible saves state.toml itself.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error = nullptr);
    bool select_version(const std::string& package_id, const std::string& version, std::string* error = nullptr);
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error = nullptr);
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error = nullptr);
    bool set_feature_option(const std::string& package_id, const std::string& feature_id, const std::string& option_id,
                            const std::string& value, std::string* error = nullptr);
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::filesystem::path& path,
                                   std::string* error = nullptr);
    bool set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                           std::string* error = nullptr);
    // Kept in memory only; the path is relative to state_dir() (the player's folder) and may not
    // leave it.
    bool set_generated_feature_resource_default(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id, const std::filesystem::path& relative,
                                                std::string* error = nullptr);

    // Deletes one installed version's folder and its catalog entry, unless it is in use, required
    // or shipped with the game. Selections and state.toml are left alone.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error = nullptr);

    // The path a resource resolves to under the live choices: the user's path, else the package
    // default, else the generated default; the empty path when none applies.
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    std::filesystem::path generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id) const;
    // Runs the media preparers of the packages that name one and target the game, and records
    // their outputs as the user's resource paths; a failure changes no selection.
    bool prepare_resources(const std::string& game_id, const std::filesystem::path& disc_image,
                           const std::filesystem::path& cache_dir, std::string* error, bool use_alternate,
                           const std::function<bool(float, const std::string&)>& progress);

    // The plan for one game and disc image. The start-up digest is matched with targets'
    // exe_sha256, the image digest with disc_sha256; a preview leaves out what media preparation
    // has yet to produce.
    ModResolution resolve(const std::string& game_id, const std::string& startup_digest,
                          const std::string& image_digest, bool preview) const;

    // The selections a plan is resolved from: suppressed packages off, required features on.
    // Each output is appended to when given.
    std::map<std::string, ModSelection> effective_selections(
        std::vector<ModResolution::ImplicitFeature>* implicit = nullptr,
        std::vector<ModResolution::Diagnostic>* diagnostics = nullptr,
        std::vector<std::string>* messages = nullptr) const;
    // Selected package ids with no catalogued version; they stay in state.toml.
    std::vector<std::string> dormant_selections() const;
    bool feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const;
    // Whether resolving for this game and executable depends on the disc image's digest.
    bool needs_disc_digest(const std::string& game_id, const std::string& exe_digest) const;

    std::map<std::tuple<std::string, std::string, std::string>, std::filesystem::path> generated_resource_defaults;
    std::filesystem::path root;
    std::vector<std::string> ignored_manifests;
    // What the last scan did with the player's files that they should hear of (the old catalog's
    // other files moved aside), one sentence each.
    std::vector<std::string> scan_notes;
    ModCatalog catalog;
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, std::filesystem::path> sources;
};

// Set by set_user_state_dir; empty until then.
extern std::filesystem::path g_user_state_dir;

}  // namespace KestrivelV4
