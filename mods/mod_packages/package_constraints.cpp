/*
 * Evaluates the constraints a package declares among its own features and options, and adjusts
 * selections to meet feature requirements. Checks go through runtime_constraint_satisfied, which
 * passes a constraint whose owning feature is off and otherwise dispatches on its kind. Values are
 * read through value_under, so one proposed override can be tried without touching the selection.
 * The last two functions do modify the selection: one switches off features whose requirements
 * fail, the other switches on what a feature requires.
 */
#include <map>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

bool fail_with(std::string* message, const std::string& text) {
    // The message pointer is optional, and the constant false lets callers report and return in
    // one expression.
    if (message) *message = text;
    return false;
}

bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    // A legacy feature follows the package-wide switch; is_feature_enabled would give just its
    // default.
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

// Ordered and distinct constraints name options by their label, even an empty one.
std::string option_label_or_id(const ModPackage& package, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option(package, feature, id);
    return o ? o->label : id;
}

std::string value_under(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                        const std::string& option, const ModOptionOverride* option_override) {
    // The override counts for this exact feature and option pair; other lookups still see the
    // stored or default value.
    if (option_override && option_override->feature == feature && option_override->option == option)
        return option_override->value;
    return effective_option_value(package, selection, feature, option);
}

bool requires_feature_holds(const ModPackage& package, const ModSelection& selection, const ModConstraint& c,
                            const ModOptionOverride* option_override, std::string* message) {
    const ModFeature* required = find_feature(package, c.requires_feature);
    // The id stands in when the feature is unknown or has no name, so the message still names
    // something.
    const std::string name = required && !required->name.empty() ? required->name : c.requires_feature;
    if (!required || !feature_on(package, selection, *required))
        return fail_with(message, "requires " + name + " to be enabled");
    // Without a required option, the feature being on is enough.
    if (c.requires_option.empty()) return true;
    // Values are compared as text, so "1" and "01" differ.
    if (value_under(package, selection, c.requires_feature, c.requires_option, option_override) == c.requires_value)
        return true;
    const ModOption* o = find_option(package, c.requires_feature, c.requires_option);
    const std::string option_name = o && !o->label.empty() ? o->label : c.requires_option;
    return fail_with(message, "requires " + name + " " + option_name + " = " + c.requires_value);
}

bool distinct_values_hold(const ModPackage& package, const ModSelection& selection, const ModConstraint& c,
                          const ModOptionOverride* option_override, std::string* message) {
    // Maps each value to the first option that had it, so the message can name both sides. With
    // a=1, b=2, c=1, the clash is found at c and reported against a. Unknown options read as empty
    // text and so clash with each other.
    std::map<std::string, std::string> first_with;
    for (const std::string& id : c.options) {
        const std::string value = value_under(package, selection, c.feature, id, option_override);
        const auto it = first_with.find(value);
        if (it != first_with.end())
            return fail_with(message, option_label_or_id(package, c.feature, it->second) + " and " +
                                          option_label_or_id(package, c.feature, id) + " must use different choices");
        first_with.emplace(value, id);
    }
    return true;
}

}  // namespace

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_source, std::string* message) {
    // Other kinds need the selection, which this function does not receive; they return false and
    // leave the message untouched.
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    const bool rising = constraint.direction == ModConstraintDirection::nondecreasing;
    // Checking neighbours is enough because the ordering is transitive. For nondecreasing 2, 5, 4
    // the first pair holds and 5 > 4 fails. Equal neighbours pass in either direction, and fewer
    // than two options hold trivially.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        int64_t before = 0, after = 0;
        if (!parse_canonical_int64(value_source(constraint.options[i - 1]), before) ||
            !parse_canonical_int64(value_source(constraint.options[i]), after))
            return fail_with(message, "constraint references a non-integer value");
        if (rising ? before > after : before < after)
            return fail_with(message,
                             option_label_or_id(package, constraint.feature, constraint.options[i - 1]) +
                                 (rising ? " must be less than or equal to " : " must be greater than or equal to ") +
                                 option_label_or_id(package, constraint.feature, constraint.options[i]));
    }
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, const ModOptionOverride* option_override,
                                  std::string* message) {
    const ModFeature* owner = find_feature(package, constraint.feature);
    // A constraint binds while its owning feature is on; an unknown owner also counts as
    // satisfied.
    if (!owner || !feature_on(package, selection, *owner)) return true;
    switch (constraint.kind) {
        case ModConstraintKind::ordered_integer:
            return constraint_satisfied(
                package, constraint,
                [&](const std::string& id) {
                    return value_under(package, selection, constraint.feature, id, option_override);
                },
                message);
        case ModConstraintKind::requires_feature:
            return requires_feature_holds(package, selection, constraint, option_override, message);
        case ModConstraintKind::distinct_values:
            return distinct_values_hold(package, selection, constraint, option_override, message);
    }
    return fail_with(message, "unsupported constraint kind");
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   const ModOptionOverride* option_override, std::string& failed_feature,
                                   std::string& message) {
    // Stops at the first failure in declaration order. failed_feature and message are written in
    // that case alone, so their contents mean nothing after a true result.
    for (const ModConstraint& c : package.constraint) {
        std::string why;
        if (!runtime_constraint_satisfied(package, selection, c, option_override, &why)) {
            failed_feature = c.feature;
            message = why;
            return false;
        }
    }
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    // Features only ever go off, so the passes end.
    bool changed = !package.constraint.empty();
    // Repeats because switching one feature off can break a constraint already passed. Say A
    // requires B, B requires C, and C is off: with A listed first, pass one switches off B, pass
    // two switches off A, and pass three changes nothing.
    while (changed) {
        changed = false;
        for (const ModConstraint& c : package.constraint) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            // A legacy owner's state is selection.enabled, which this loop does not write.
            // Handling it here would leave it on and keep changed true forever.
            if (!owner || owner->legacy) continue;
            if (feature_on(package, selection, *owner) && !runtime_constraint_satisfied(package, selection, c)) {
                ModFeatureSelection& fs = selection.features[c.feature];
                fs.enabled = false;
                // Without the explicit mark is_feature_enabled would ignore the entry and return
                // the default, so a feature that is on by default would stay on and the loop would
                // not end.
                fs.enabled_explicit = true;
                changed = true;
            }
        }
    }
}

// Walks the requirements depth first. in_progress holds the features on the current path and each
// exit erases its own, so a feature reached by two separate branches is applied both times.
// Changes made before a failure stay in the selection.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& in_progress, std::string* message) {
    // A feature already being applied ends a cycle (A requires B requires A).
    if (!in_progress.insert(feature_id).second) return true;
    for (const ModConstraint& c : package.constraint) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        // A legacy feature cannot be switched on through its own entry in selection.features, so
        // requiring one is an error, as is requiring an unknown one.
        if (!required || required->legacy) {
            in_progress.erase(feature_id);
            return fail_with(message, feature_id + ": has an invalid feature requirement");
        }
        ModFeatureSelection& fs = selection.features[c.requires_feature];
        fs.enabled = true;
        fs.enabled_explicit = true;
        // Overwrites any stored value; if two constraints ask for different values of one option,
        // the one applied last remains.
        if (!c.requires_option.empty()) fs.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, in_progress, message)) {
            in_progress.erase(feature_id);
            return false;
        }
    }
    in_progress.erase(feature_id);
    return true;
}

}  // namespace KestrivelV4
