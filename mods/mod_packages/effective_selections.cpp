// The selections a plan is resolved from: packages switched off by active packages that disable
// them, and features switched on because an enabled feature of another package requires them.
#include <set>
#include <tuple>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

using Selections = std::map<std::string, ModSelection>;

// The result may refer to empty itself, so the caller must keep that object alive as long as the
// reference is used.
const ModSelection& entry_of(const Selections& selections, const std::string& id, const ModSelection& empty) {
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

enum class Visit { in_progress, done };

// Works out which packages are switched off. find_active must run before suppress, since it fills
// the set from which suppress starts its visits. result_ is the caller's map and is changed in
// place; selected reads it anew on each call and so sees the changes made so far.
class Computation {
public:
    Computation(const ModCatalog& catalog, Selections& result, std::vector<std::string>* messages)
        : catalog_(catalog), result_(result), messages_(messages) {}

    const ModPackage* selected(const std::string& id) const {
        return find_selected(catalog_, id, entry_of(result_, id, empty_));
    }

    void find_active() {
        for (const auto& [id, versions] : catalog_)
            if (const ModPackage* p = selected(id); p && has_enabled_feature(*p, entry_of(result_, id, empty_)))
                active_.insert(id);
    }

    // Goes depth-first along disables and adds a package to order_ after the active ones it
    // disables. When A and B disable each other, visiting A reaches B and then A again, still in
    // progress: the cycle is reported and the call returns instead of recursing without end.
    void visit(const std::string& id) {
        const auto state = visits_.find(id);
        if (state != visits_.end()) {
            if (state->second == Visit::in_progress && messages_)
                messages_->push_back("cyclic package suppression: " + id);
            return;
        }
        visits_[id] = Visit::in_progress;
        // selected needs no null check here: find_active admits just the ids that have a selected
        // package, and result_ does not change until the visits are over.
        for (const std::string& other : selected(id)->disables)
            if (active_.count(other)) visit(other);
        visits_[id] = Visit::done;
        order_.push_back(id);
    }

    void suppress() {
        for (const std::string& id : active_) visit(id);
        // Backwards, a disabler comes ahead of what it disables. If A disables B and B disables C,
        // all active, order_ is C, B, A: A suppresses B, B is then skipped, and C stays on.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            if (suppressed.count(*it)) continue;
            for (const std::string& other : selected(*it)->disables) suppressed.insert(other);
        }
        for (const std::string& id : suppressed) {
            const ModPackage* p = selected(id);
            // An id named in disables without a selected package stays in suppressed but gets no
            // entry in result_.
            if (!p) continue;
            ModSelection& s = result_[id];
            for (const ModFeature& f : p->feature) {
                s.features[f.id].enabled = false;
                s.features[f.id].enabled_explicit = true;
            }
            s.enabled = false;
        }
    }

    std::set<std::string> suppressed;

private:
    const ModCatalog& catalog_;
    Selections& result_;
    std::vector<std::string>* messages_;
    const ModSelection empty_;
    std::set<std::string> active_;
    std::map<std::string, Visit> visits_;
    std::vector<std::string> order_;
};

}  // namespace

// Works on a copy, so the player's own selections stay as they are. Suppression comes first, and
// requirements are then judged against what is still on. Each of the three pointers may be null;
// otherwise entries are appended to what the vector holds.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* messages) const {
    Selections result = selections;
    Computation work(catalog, result, messages);
    work.find_active();
    work.suppress();

    const ModSelection empty;
    // Requirements already judged. This keeps a message from repeating on each pass and lets the
    // loop end: a pass that sets changed has added a new entry here, and the catalog holds a
    // finite number of them.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> decided;
    const auto unmet = [&](const std::string& pkg, const ModFeatureRequirement& r, const std::string& reason) {
        const std::string message =
            pkg + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
        if (messages) messages->push_back(message);
        if (diagnostics)
            diagnostics->push_back({message, "requirement:" + r.package + "/" + r.requires_feature, pkg, r.feature,
                                    r.package, r.requires_feature});
    };
    bool changed = !catalog.empty();
    // A feature switched on may have requirements of its own, in a package this pass has already
    // gone by. If b requires a feature of a, then a is seen first while that feature is off, and
    // its requirements come up in the next pass.
    while (changed) {
        changed = false;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = work.selected(id);
            if (!package) continue;
            for (const ModFeatureRequirement& r : package->requirement) {
                const ModSelection& entry = entry_of(result, id, empty);
                const ModFeature* owner = find_feature(*package, r.feature);
                if (!owner || !feature_on(*package, entry, *owner)) continue;
                if (!conditions_match(*package, entry, r.feature, r.conditions)) continue;
                // Marked after the tests above, so a requirement whose feature or conditions are
                // off now can still be taken up in a later pass.
                if (!decided.insert({id, r.feature, r.package, r.requires_feature}).second) continue;

                if (work.suppressed.count(r.package)) {
                    unmet(id, r, "the package is disabled by an active mod");
                    continue;
                }
                const auto listed = catalog.find(r.package);
                if (listed == catalog.end() || listed->second.empty()) {
                    unmet(id, r, "package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModPackage* required = work.selected(r.package);
                if (!required) {
                    unmet(id, r, "the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(required->version, r.version)) {
                    unmet(id, r, r.package + " " + required->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* wanted = find_feature(*required, r.requires_feature);
                if (!wanted || wanted->legacy) {
                    unmet(id, r, r.package + " " + required->version + " has no feature " + r.requires_feature);
                    continue;
                }
                const ModSelection& required_entry = entry_of(result, r.package, empty);
                if (is_feature_enabled(*required, required_entry, *wanted)) continue;
                bool blocked = false;
                // A dependency is not pulled in at the cost of a package that is on. The flag lets
                // the loop finish, so each package in the way gets its own message.
                for (const std::string& other : required->disables) {
                    const ModPackage* o = work.selected(other);
                    if (o && has_enabled_feature(*o, entry_of(result, other, empty))) {
                        unmet(id, r, "the dependency would disable active package " + other);
                        blocked = true;
                    }
                }
                if (blocked) continue;
                // Changed on a copy, so that a refusal by apply_feature_requirements leaves result
                // as it was.
                ModSelection copy = required_entry;
                copy.features[wanted->id].enabled = true;
                copy.features[wanted->id].enabled_explicit = true;
                std::set<std::string> in_progress;
                std::string why;
                if (!apply_feature_requirements(*required, copy, wanted->id, in_progress, &why)) {
                    unmet(id, r, why);
                    continue;
                }
                const std::string wanted_id = wanted->id;
                result[r.package] = std::move(copy);
                // From here on a requirement can no longer switch on a package that this one
                // disables.
                for (const std::string& other : required->disables) work.suppressed.insert(other);
                if (implicit) implicit->push_back({r.package, wanted_id, id, r.feature});
                changed = true;
            }
        }
    }
    return result;
}

// Ids the player has choices for while the catalog holds no version of them.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto& [id, selection] : selections) {
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

// Runs the whole computation on each call. A feature that feature_enabled already reports as on
// does not count as implicit.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const {
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const auto& f : implicit)
        if (f.package_id == package_id && f.feature_id == feature_id) return true;
    return false;
}

// Goes by the selections as set, not the effective ones. A derived disc is reason enough.
// Otherwise a package needs the digest when, among its targets for this game and executable, at
// least one names a disc digest and none leaves it open; an open target fits without knowing the
// disc.
bool ModPackageManager::needs_disc_digest(const std::string& game_id, const std::string& exe_digest) const {
    const ModSelection empty;
    for (const auto& [id, versions] : catalog) {
        const ModSelection& entry = entry_of(selections, id, empty);
        const ModPackage* p = find_selected(catalog, id, entry);
        if (!p || !has_enabled_feature(*p, entry)) continue;
        if (!p->derived_disc.empty()) return true;
        bool open_target = false, digest_target = false;
        for (const ModTarget& t : p->target) {
            if (t.game_id != "*" && t.game_id != game_id) continue;
            if (!t.exe_sha256.empty() && t.exe_sha256 != exe_digest) continue;
            (t.disc_sha256.empty() ? open_target : digest_target) = true;
        }
        if (!open_target && digest_target) return true;
    }
    return false;
}

}  // namespace KestrivelV4
