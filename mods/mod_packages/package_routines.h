// Routines shared by the manifest reader, the selections and the later package stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {

// The path as UTF-8 text for a message (its bytes as they are when they are not UTF-8).
std::string mod_path_text(const std::filesystem::path& path);
// True only for the canonical decimal form of a signed 64-bit integer ("-7", not "+7", "07" or "-0").
bool parse_canonical_int64(const std::string& text, int64_t& value);
// The whole file; refuses a file above 256 MiB before reading any of it.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string& error);
// A relative name that stays inside its folder once "." and "name/.." are folded away.
bool safe_archive_name(const std::string& name);
// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string fingerprint_text(const std::string& text);

// The lock "<folder>.lock" that an install holds on its staging folder while it runs, so that a
// start sweeps only what a killed install left. held() is false while another process holds it.
// The lock file goes with the holder.
class InstallStagingLock {
public:
    explicit InstallStagingLock(const std::filesystem::path& folder);
    ~InstallStagingLock();
    InstallStagingLock(const InstallStagingLock&) = delete;
    InstallStagingLock& operator=(const InstallStagingLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
};

}  // namespace KestrivelV4

namespace KestrivelV4 {

// A version text read as major.minor.patch[-prerelease]; the other fields mean nothing when
// valid is false.
struct SemanticVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};

// A pre-release may hold neither a path separator, a control character nor "..": the version
// names its package's folder.
SemanticVersion parse_semver(const std::string& text);
// Empty when the version text can be a folder name; else why not (a path separator, "..", ...).
std::string version_folder_refusal(const std::string& text);
// Negative, zero or positive; texts that are not both versions compare as plain bytes.
int compare_semver(const std::string& a, const std::string& b);
// Whether an installed version meets a requirement ("*", ">=", "<=", ">", "<", "^" or exact).
bool version_satisfies(const std::string& version, const std::string& requirement);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// Lookups by id in one package record, in manifest order (the first match wins).
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id);
// The pinned version, or the highest by semantic-version order; null when none is catalogued.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection);
// A feature's own on/off under the selection; the implicit legacy feature answers its default.
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
// Whether any feature is on; the legacy feature follows the package-level enabled flag.
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
// The stored value, else the declared default, else the empty text.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id);
// Every condition holds as exact text, evaluated in the owning feature.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// Whether the option accepts the value text (its type's rule; exact text, no trimming).
bool valid_option_value(const ModOption& option, const std::string& value);
// Whether min + addend .. max + addend all fit the encoding (never below 0).
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// Stands for the stored value of one option while a constraint is tested.
struct ModOptionOverride {
    std::string feature;
    std::string option;
    std::string value;
};

// Tests an ordered_integer constraint against the values the source gives per option id.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_source,
                          std::string* message = nullptr);
// Tests one constraint under the selection; it binds only while its owning feature is on.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, const ModOptionOverride* option_override = nullptr,
                                  std::string* message = nullptr);
// The first failing constraint in manifest order names its feature and its message.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   const ModOptionOverride* option_override, std::string& failed_feature,
                                   std::string& message);
// Switches off, as explicit choices, every feature whose required feature no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);
// Switches on, depth first, what the feature requires (with the required option values).
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& in_progress, std::string* message = nullptr);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// Removes developer-channel features and every record they own; false when no feature is left.
bool strip_developer_features(ModPackage& package);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// The TOML basic-string form: backslash, double quote, line feed and carriage return escaped,
// every other byte as it is.
std::string quote_toml(const std::string& text);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// Each byte as two lower-case hexadecimal digits, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// A number in lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_number(uint64_t value);
// The name a write's target has in plan texts and messages: main_exe, disc_raw or disc_user.
const char* patch_target_name(ModPatchTarget target);
// The plan as one fact per line, in the plan's own orders; host-only items left out.
std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources, const std::string& source_disc);

}  // namespace KestrivelV4

namespace KestrivelV4 {

// The resource's default inside the package folder; empty when missing, of the wrong kind, or
// reached through ".." or a link that leaves the folder.
std::filesystem::path package_default_path(const ModPackage& package, const ModResource& resource);
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id,
                                              const std::filesystem::path& fallback);

// Loads and verifies the media of one package's resources for one resolution, each once.
class ModMediaLoader {
public:
    ModMediaLoader(const ModPackage& package, const ModSelection& selection);
    bool operator()(const ModResource& resource, std::shared_ptr<const std::vector<uint8_t>>& out, std::string& error);

private:
    const ModPackage& package_;
    const ModSelection& selection_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const std::vector<uint8_t>>> cache_;
};

}  // namespace KestrivelV4
