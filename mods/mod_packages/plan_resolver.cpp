// The resolver: from the catalog and the effective selections to a mod plan for one game and disc,
// refused with one sentence per problem or sealed with its fingerprint.
#include <algorithm>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_packages/package_routines.h"
#include "mods/mod_packages/resolver_writes.h"

namespace KestrivelV4 {

namespace {

using Selections = std::map<std::string, ModSelection>;
using Active = std::map<std::string, const ModPackage*>;

// Returns a reference, either into the map or to the caller's empty selection, so both must
// outlive its use.
const ModSelection& entry_of(const Selections& selections, const std::string& id, const ModSelection& empty) {
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

// One target entry must match in all three parts. "*" stands for any game and an empty digest for
// any file; a package without target entries matches nothing.
bool targets(const ModPackage& p, const std::string& game_id, const std::string& exe, const std::string& disc) {
    for (const ModTarget& t : p.target)
        if ((t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc))
            return true;
    return false;
}

// Checks only values that are stored and whose feature is on. A stale value under a switched-off
// feature does not block the plan, and an option without a stored value is passed over.
void check_stored_values(const std::string& id, const ModPackage& p, const ModSelection& s,
                         std::vector<std::string>& errors) {
    for (const ModOption& o : p.option) {
        const ModFeature* f = find_feature(p, o.feature);
        if (!f) continue;
        const std::map<std::string, std::string>* values = nullptr;
        if (f->legacy) {
            if (s.enabled) values = &s.values;
        } else if (is_feature_enabled(p, s, *f)) {
            const auto fs = s.features.find(f->id);
            if (fs != s.features.end()) values = &fs->second.values;
        }
        if (!values) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second))
            errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
    }
}

// Depth-first walk that puts each package after the active packages it depends on. If a needs c
// and b, the plan gets b, c, a.
struct Order {
    const Active& active;
    std::map<std::string, bool> done;  // false while in progress
    ModResolution& plan;

    void visit(const std::string& id) {
        const auto state = done.find(id);
        if (state != done.end()) {
            // Met again while still in progress, so the walk has come back to its own start: with
            // a needing b and b needing a, the second visit to a reports the cycle. The recursion
            // ends here, and the recorded error refuses the plan later.
            if (!state->second) plan.errors.push_back("dependency cycle includes " + id);
            return;
        }
        done[id] = false;
        const ModPackage* p = active.at(id);
        std::vector<std::string> deps;
        // An inactive dependency is skipped, because resolve has already reported it and active.at
        // would throw for it.
        for (const ModRequirement& d : p->dependency)
            if (active.count(d.id)) deps.push_back(d.id);
        // Sorted by id, so that the package order does not depend on how a manifest lists its
        // dependencies.
        std::sort(deps.begin(), deps.end());
        for (const std::string& d : deps) visit(d);
        done[id] = true;
        plan.packages.push_back(p);
    }
};

// Empties the content of a refused plan but leaves its errors and diagnostics for the caller to
// show.
void refuse(ModResolution& plan) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& startup_digest,
                                         const std::string& image_digest, bool preview) const {
    ModResolution plan;
    const Selections effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    const ModSelection empty;
    // Hands out references into effective or to empty, both of which live until resolve returns.
    const auto selection = [&](const std::string& id) -> const ModSelection& { return entry_of(effective, id, empty); };

    Active active;
    for (const auto& [id, versions] : catalog) {
        const ModPackage* record = find_selected(catalog, id, selection(id));
        if (!record) {
            if (effective.count(id)) plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // Asked before the target test, so an installed package for another game is an error only
        // when it has a feature switched on.
        if (!has_enabled_feature(*record, selection(id))) continue;
        if (targets(*record, game_id, startup_digest, image_digest))
            active[id] = record;
        else
            plan.errors.push_back("package does not target this game/image: " + id);
    }

    // A second pass, because a dependency or a conflicting package may come later in the catalog
    // than the package that names it; active must be complete first.
    for (const auto& [id, record] : active) {
        for (const ModRequirement& d : record->dependency) {
            const auto dep = active.find(d.id);
            if (dep == active.end())
                plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(dep->second->version, d.version))
                plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        for (const std::string& other : record->conflicts)
            if (active.count(other)) plan.errors.push_back(id + " conflicts with " + other);
        std::string failed, message;
        if (!package_constraints_satisfied(*record, selection(id), nullptr, failed, message))
            plan.errors.push_back(id + "/" + failed + ": " + message);
        if (effective.count(id)) check_stored_values(id, *record, selection(id), plan.errors);
        if (record->resolver.rfind("builtin:", 0) == 0) {
            // 8 is the length of "builtin:".
            const std::string resolver_id = record->resolver.substr(8);
            if (!builtin_resolvers().count(resolver_id))
                plan.errors.push_back(id + ": built-in resolver is unavailable: " + resolver_id);
        }
    }

    Order order{active, {}, plan};
    for (const auto& [id, record] : active) order.visit(id);
    // Problems so far are gathered and reported together. Stopping here keeps the costlier steps
    // below, such as loading media, to selections that fit together.
    if (!plan.errors.empty()) {
        refuse(plan);
        return plan;
    }

    // Holds pointers to two locals of this call, so a resolver must not keep them after it
    // returns.
    const ModBuiltinResolverContext context{&active, &effective};
    // Runs over a copy of the list, so a change to plan.packages inside the loop could not upset
    // the iteration. Dependencies come first, which decides whose entry is kept and who is named
    // first when two packages meet in the later checks.
    for (const ModPackage* record : std::vector<const ModPackage*>(plan.packages)) {
        const std::string& id = record->id;
        const ModSelection& s = selection(id);
        // One loader for each package, so an overlay and a resource that use the same media share
        // its cache.
        ModMediaLoader loader(*record, s);
        if (record->resolver != "declarative") {
            const auto resolver = builtin_resolvers().find(record->resolver.substr(8));
            // The resolver is called before the error list is tested, so it runs and can add its
            // own messages even after an earlier problem. The general sentence is added only when
            // the list would otherwise be empty.
            if (resolver != builtin_resolvers().end() &&
                !resolver->second(*record, s, context, plan.writes, plan.errors) && plan.errors.empty())
                plan.errors.push_back(id + ": built-in resolver failed");
        } else {
            // Derived discs are taken only from an enabled legacy package, and their conditions
            // are read in the feature "legacy".
            if (!record->feature.empty() && record->feature[0].legacy && s.enabled)
                for (const ModDerivedDisc& d : record->derived_disc)
                    if (conditions_match(*record, s, "legacy", d.conditions))
                        plan.derived_discs.push_back(
                            {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, id});
            append_patch_writes(*record, s, plan);
        }
        append_overlays(*record, s, active, effective, preview, loader, plan);

        std::vector<const ModPlugin*> plugins;
        for (const ModPlugin& p : record->plugin)
            if (mod_entry_applies(*record, s, p.feature, p.conditions)) plugins.push_back(&p);
        // The stable sort keeps manifest order among plugins with equal order numbers.
        std::stable_sort(plugins.begin(), plugins.end(),
                         [](const ModPlugin* a, const ModPlugin* b) { return a->order < b->order; });
        for (const ModPlugin* p : plugins) {
            if (mod_plugin_registered(p->id))
                plan.plugins.push_back({p->id, id, p->feature, p->netplay_local_view, p->netplay_input,
                                        p->netplay_host_output, p->netplay_host_only});
            else
                plan.errors.push_back(id + "/" + p->feature + ": trusted plugin is unavailable: " + p->id);
        }

        for (const ModResource& r : record->resource) {
            // In a preview a package with prepare entries adds no resources; append_overlays
            // leaves out its resource-backed overlays by the same test.
            if (r.input_only || (preview && !record->prepare.empty())) continue;
            if (!mod_entry_applies(*record, s, r.feature, r.conditions)) continue;
            const std::filesystem::path path =
                effective_resource_path(*record, s, r.feature, r.id, generated_resource_default(id, r.feature, r.id));
            // An optional resource without a path is left out silently; a required one refuses the
            // plan.
            if (path.empty()) {
                if (r.required)
                    plan.errors.push_back(id + "/" + r.feature + ": required resource not selected: " + r.id);
                continue;
            }
            ModResolution::Resource out{id, r.feature, r.id, path, r.format, r.sha256, nullptr};
            // Media is loaded and verified only for a resource that declares a digest. Without one
            // the entry carries its path and a null media pointer.
            if (!r.sha256.empty()) {
                std::string why;
                if (!loader(r, out.media, why)) {
                    plan.errors.push_back(id + "/" + r.feature + ": " + r.id + ": " + why);
                    continue;
                }
            }
            plan.resources.push_back(std::move(out));
        }
    }

    // At most one derived disc can stand in a plan, so the message names the package of each
    // provider.
    if (plan.derived_discs.size() > 1) {
        std::string ids;
        for (const auto& d : plan.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + ids);
    }
    // Keeps the first plugin entry for each id. A repeat from the same feature is dropped without
    // a word, while one from another feature is a collision, even inside one package.
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& p : plan.plugins) {
        const auto namesake = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.id == p.id; });
        if (namesake == kept.end()) {
            kept.push_back(std::move(p));
            continue;
        }
        if (namesake->package_id == p.package_id && namesake->feature_id == p.feature_id) continue;
        const std::string message = p.package_id + "/" + p.feature_id + " collides at plugin:" + p.id + " with " +
                                    namesake->package_id + "/" + namesake->feature_id;
        plan.diagnostics.push_back(
            {message, "plugin:" + p.id, p.package_id, p.feature_id, namesake->package_id, namesake->feature_id});
        plan.errors.push_back(message);
    }
    plan.plugins.swap(kept);
    // Writes before overlays: check_overlays compares against the writes that check_writes has
    // accepted and relies on their sizes being valid.
    check_writes(plan);
    check_overlays(plan);
    if (!plan.errors.empty()) {
        refuse(plan);
        return plan;
    }
    // Taken after the checks, because they drop duplicates and the digest must cover the lists as
    // the plan carries them. ok is set last, so no early return can leave it true.
    plan.fingerprint =
        fingerprint_text(canonical_resolution(plan.packages, effective, plan.writes, plan.overlays, plan.derived_discs,
                                              plan.plugins, plan.resources, image_digest));
    plan.selections = effective;
    plan.ok = true;
    return plan;
}

}  // namespace KestrivelV4
