// Which file or folder a resource resolves to, and the media preparers that produce resources
// from the player's own disc.
#include <system_error>

#include "mods/mod_packages/donor_media.h"
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/path_utf8.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

// Looks the id up without inserting an entry. The result refers either into the map or to the
// caller's `empty`, so both must outlive its use; that is why callers keep a local `empty` instead
// of passing a temporary.
const ModSelection& entry_of(const std::map<std::string, ModSelection>& selections, const std::string& id,
                             const ModSelection& empty) {
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

// A legacy feature has no switch of its own here and follows the package-wide `enabled` flag; any
// other feature is judged by is_feature_enabled.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

}  // namespace

// Returns the package's own default only if it exists, has the kind its format asks for and really
// lies inside the package folder. Every failure gives an empty path, which callers read as "no
// resource".
fs::path package_default_path(const ModPackage& package, const ModResource& resource) {
    // If default_value is an absolute path, `/` drops package.folder altogether, so joining alone
    // does not keep the result inside; the containment test below does.
    const fs::path candidate = package.folder / fs::path(resource.default_value);
    const bool wants_folder = resource.format == "directory" || resource.format == "folder";
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    if (ec || (wants_folder ? !fs::is_directory(status) : !fs::is_regular_file(status))) return {};
    // Both sides are canonicalised so that symlinks and ".." are resolved before they are
    // compared. With the folder at /mods/a, a file at /mods/a/tex/x.bin gives "tex/x.bin" and
    // passes, while a link leading to /mods/b/x.bin gives "../b/x.bin" and is refused.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path folder = fs::canonical(package.folder, ec);
    if (ec) return {};
    const fs::path inside = real.lexically_relative(folder);
    // An empty result means no relative path exists, for example between two drives. Comparing the
    // whole first component lets a folder named "..data" through, which a test on leading
    // characters would reject.
    if (inside.empty() || (inside.has_root_name() && inside.has_root_directory()) || *inside.begin() == "..") return {};
    return candidate;
}

// Resolves in a fixed order: the path stored in the selection, then the package's default, then
// `fallback`. Unknown and legacy features get an empty path whatever the fallback is.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id,
                                 const fs::path& fallback) {
    const ModFeature* feature = find_feature(package, feature_id);
    if (!feature || feature->legacy) return {};
    const auto fs_it = selection.features.find(feature_id);
    if (fs_it != selection.features.end()) {
        const auto chosen = fs_it->second.resources.find(resource_id);
        // A stored path is returned without checking that it still exists. An empty stored string
        // counts as no choice and falls through to the default.
        if (chosen != fs_it->second.resources.end() && !chosen->second.empty()) return fs::path(chosen->second);
    }
    const ModResource* resource = find_resource(package, feature_id, resource_id);
    // Once a default is declared for a package with a folder, its result is final: if
    // package_default_path rejects it, the caller gets an empty path and `fallback` is not tried.
    if (resource && !resource->default_value.empty() && !package.folder.empty())
        return package_default_path(package, *resource);
    return fallback;
}

fs::path ModPackageManager::generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                       const std::string& resource_id) const {
    const auto it = generated_resource_defaults.find({package_id, feature_id, resource_id});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

// Resources with a shared_source are looked up by that source's name across packages; the rest go
// through effective_resource_path with the generated default as last resort.
fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackage* package = selected_package(package_id);
    if (!package) return {};
    const ModResource* resource = find_resource(*package, feature_id, resource_id);
    if (resource && !resource->shared_source.empty()) {
        // A path bound to the source by set_feature_resource_path wins over anything the packages
        // offer.
        const auto bound = sources.find(resource->shared_source);
        if (bound != sources.end()) return bound->second;
        // With nothing bound, the first non-empty path in catalog order is taken from any package
        // that names the same source, this one included. Whether the feature is on is not
        // considered, but a package without an entry in `selections` is passed over.
        for (const auto& [id, versions] : catalog) {
            const ModPackage* other = selected_package(id);
            const auto sel = selections.find(id);
            if (!other || sel == selections.end()) continue;
            for (const ModResource& r : other->resource) {
                if (r.shared_source != resource->shared_source) continue;
                const fs::path path = effective_resource_path(*other, sel->second, r.feature, r.id,
                                                              generated_resource_default(id, r.feature, r.id));
                if (!path.empty()) return path;
            }
        }
        return {};
    }
    // Must live until the return expression is evaluated, as entry_of may hand back a reference to
    // it.
    const ModSelection empty;
    return effective_resource_path(*package, entry_of(selections, package_id, empty), feature_id, resource_id,
                                   generated_resource_default(package_id, feature_id, resource_id));
}

ModMediaLoader::ModMediaLoader(const ModPackage& package, const ModSelection& selection)
    : package_(package), selection_(selection) {}

// Loads a resource once per loader and then serves the same shared bytes. Only successes are
// cached, so a failed load is tried again on the next call. A selection changed after a successful
// load is not noticed by this loader.
bool ModMediaLoader::operator()(const ModResource& resource, std::shared_ptr<const std::vector<uint8_t>>& out,
                                std::string& error) {
    const auto key = std::make_pair(resource.feature, resource.id);
    if (const auto hit = cache_.find(key); hit != cache_.end()) {
        out = hit->second;
        return true;
    }
    // No generated default is passed, so a resource with neither a stored path nor a package
    // default reaches load_mod_media with an empty path.
    const fs::path path = effective_resource_path(package_, selection_, resource.feature, resource.id, {});
    if (!load_mod_media(path, resource.format, uint64_t(resource.size), resource.sha256, out, &error)) return false;
    cache_[key] = out;
    return true;
}

// Runs the preparer for each enabled feature of the packages that target this game. Output paths
// collect in `working` and replace `selections` only after all have succeeded, so a failure,
// cancellation or exception midway leaves the selections as they were.
bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_image,
                                          const fs::path& cache_dir, std::string* error, bool use_alternate,
                                          const std::function<bool(float, const std::string&)>& progress) {
    const auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    try {
        // `effective` decides what is on and which conditions hold, while `working` starts from
        // the stored selections. Only the output paths are thereby added to the stored state, not
        // the other differences between the two.
        const std::map<std::string, ModSelection> effective = effective_selections();
        std::map<std::string, ModSelection> working = selections;
        const ModSelection empty;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = selected_package(id);
            if (!package || package->prepare.empty()) continue;
            // "*" matches every game; a package with no target entries matches none and is
            // skipped.
            bool targets_game = false;
            for (const ModTarget& t : package->target)
                targets_game = targets_game || t.game_id == "*" || t.game_id == game_id;
            if (!targets_game) continue;
            const ModSelection& selection = entry_of(effective, id, empty);
            for (const ModFeature& feature : package->feature) {
                if (!feature_on(*package, selection, feature)) continue;
                const auto preparer = media_preparers().find(package->prepare);
                if (preparer == media_preparers().end())
                    return fail(package->name + ": media preparer is not installed");
                if (progress && !progress(-1.0f, "Preparing " + feature.name)) return fail("Preparation canceled.");
                ModPrepareContext context;
                context.package = package;
                context.feature_id = feature.id;
                context.disc_image = disc_image;
                context.cache_dir = cache_dir;
                context.root_parent = root.parent_path();
                context.progress = progress;
                for (const ModResource& r : package->resource) {
                    // Only inputs whose conditions hold are gathered, so a required input of an
                    // inactive variant does not block the run.
                    if (r.feature != feature.id || !r.input_only ||
                        !conditions_match(*package, selection, r.feature, r.conditions))
                        continue;
                    const fs::path path = feature_resource_path(id, feature.id, r.id);
                    if (path.empty() && r.required) return fail(package->name + ": select " + r.label);
                    // An optional input without a path is still recorded, with an empty path, so a
                    // preparer has to test the value and not just the key.
                    context.inputs[r.id] = path;
                }
                const ModPrepareOperation& operation =
                    use_alternate ? preparer->second.alternate : preparer->second.primary;
                std::map<std::string, fs::path> outputs;
                std::string why;
                std::function<void(bool)> stop_timing;
                if (mod_prepare_timing_hook()) stop_timing = mod_prepare_timing_hook()(id, feature.id);
                // An unset operation counts as a failed preparation, and the timing callback is
                // told the outcome before the error return.
                const bool prepared = operation && operation(context, outputs, why);
                if (stop_timing) stop_timing(prepared);
                if (!prepared) return fail(package->name + ": " + why);
                for (const auto& [output_id, path] : outputs) {
                    const ModResource* r = find_resource(*package, feature.id, output_id);
                    // An output is accepted only if the feature declares it as a non-input
                    // resource with a sha256 and its conditions hold. One bad output fails the
                    // whole run.
                    if (!r || r->input_only || r->sha256.empty() ||
                        !conditions_match(*package, selection, feature.id, r->conditions))
                        return fail("preparer returned an undeclared or unverified output");
                    working[id].features[feature.id].resources[output_id] = psx_path::utf8(path);
                }
                // The reverse check: every required, active output must have been produced.
                // Optional ones may be missing.
                for (const ModResource& r : package->resource)
                    if (r.feature == feature.id && !r.input_only && r.required &&
                        conditions_match(*package, selection, r.feature, r.conditions) && !outputs.count(r.id))
                        return fail(package->name + ": preparer omitted " + r.label);
            }
        }
        if (progress && !progress(-1.0f, "Verifying prepared content")) return fail("Preparation canceled.");
        selections = std::move(working);
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KestrivelV4
