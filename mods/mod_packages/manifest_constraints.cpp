// [[constraint]] entries (rules among one package's options and features) and [[requirement]]
// entries (a feature that needs a feature of another package).
#include <algorithm>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// Searches just the entries in front of index, so an id never matches itself. For {a, b, a}, index
// 2 finds the first a and returns true, while index 0 searches an empty range and returns false.
// The index must be inside the list.
bool listed_before(const std::vector<std::string>& ids, size_t index) {
    return std::find(ids.begin(), ids.begin() + std::ptrdiff_t(index), ids[index]) !=
           ids.begin() + std::ptrdiff_t(index);
}

// Expects c.feature and c.kind to be filled in by the caller. The needed feature belongs to the
// same package, so it can be looked up at once; the option and value parts are optional.
void read_requires_feature(const toml::value& entry, const ModPackage& p, ModConstraint& c) {
    if (p.format_version < 4) manifest_fail("requires_feature constraints require format_version 4");
    c.requires_feature = required_string(entry, "requires_feature");
    if (!find_feature(p, c.requires_feature)) manifest_fail("requires_feature references unknown feature");
    c.requires_option = lenient<std::string>(entry, "requires_option", "");
    c.requires_value = lenient<std::string>(entry, "requires_value", "");
    // Empty marks a missing key, so requires_option and requires_value must be both given or both
    // left out.
    if (c.requires_option.empty() != c.requires_value.empty())
        manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
    // Without an option the constraint asks for the feature alone, and there is nothing more to
    // look up.
    if (c.requires_option.empty()) return;
    const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
    if (!o) manifest_fail("requires_feature references unknown option");
    // The value is checked against the option it names, which is why the lookup comes first.
    // manifest_fail does not return, so o is not null here.
    if (!valid_option_value(*o, c.requires_value)) manifest_fail("requires_feature references invalid option value");
}

void read_ordered_integer(const toml::value& entry, const ModPackage& p, ModConstraint& c) {
    const std::string direction = required_string(entry, "direction");
    c.options = toml::find<std::vector<std::string>>(entry, "options");
    if (direction == "nondecreasing")
        c.direction = ModConstraintDirection::nondecreasing;
    else if (direction == "nonincreasing")
        c.direction = ModConstraintDirection::nonincreasing;
    else
        manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
    for (size_t i = 0; i < c.options.size(); ++i) {
        const ModOption* o = find_option(p, c.feature, c.options[i]);
        if (!o || o->type != ModOptionType::integer)
            manifest_fail("ordered_integer must reference same-feature integer options");
        // This comes after the lookup, so a repeated unknown id is reported as a bad reference
        // rather than as a duplicate.
        if (listed_before(c.options, i)) manifest_fail("ordered_integer contains a duplicate option");
    }
    // Every named option exists by now, so the default source is never asked for a missing one.
    const auto declared_default = [&](const std::string& id) { return find_option(p, c.feature, id)->default_value; };
    // The package's own defaults have to satisfy the rule, or the manifest is refused. The check
    // is the general constraint_satisfied with the declared defaults as its source of values, so c
    // must be complete by now: kind, direction and options.
    std::string reason;
    if (!constraint_satisfied(p, c, declared_default, &reason))
        manifest_fail("constraint defaults are invalid: " + reason);
}

// Checks its defaults itself instead of going through constraint_satisfied. Only choice options of
// the constraint's own feature are accepted.
void read_distinct_values(const toml::value& entry, const ModPackage& p, ModConstraint& c) {
    if (p.format_version < 11) manifest_fail("distinct_values requires format_version 11");
    c.options = toml::find<std::vector<std::string>>(entry, "options");
    if (c.options.size() < 2) manifest_fail("distinct_values requires at least two options");
    std::vector<std::string> defaults;
    for (size_t i = 0; i < c.options.size(); ++i) {
        const ModOption* o = find_option(p, c.feature, c.options[i]);
        // The null test has to stay first, since the type test reads through o.
        if (!o || o->type != ModOptionType::choice || listed_before(c.options, i))
            manifest_fail("distinct_values must reference distinct same-feature choice options");
        // The search runs before this option's default is added, so it is compared with earlier
        // ones only. Defaults "a", "b", "a" pass for the first two and fail on the third.
        if (std::find(defaults.begin(), defaults.end(), o->default_value) != defaults.end())
            manifest_fail("distinct_values defaults must be unique");
        defaults.push_back(o->default_value);
    }
}

// Holds the keys read by read_manifest_requirements itself and the three "when" keys read by
// read_conditions. A key added to either reader must be added here too, or requirements that use
// it are refused as having an unknown field.
constexpr const char* kRequirementKeys[] = {"feature", "package",     "version",   "requires_feature",
                                            "when",    "when_option", "when_value"};

}  // namespace

void read_manifest_constraints(const ManifestContext& context) {
    const toml::value& doc = context.document;
    ModPackage& p = context.package;
    // The missing section is handled before the version test, so an older package without
    // constraints still loads.
    if (!doc.contains("constraint")) return;
    if (p.format_version < 3) manifest_fail("constraints require format_version 3");
    for (const toml::value& entry : toml::find(doc, "constraint").as_array()) {
        ModConstraint c;
        c.feature = required_string(entry, "feature");
        const std::string kind = required_string(entry, "kind");
        if (!find_feature(p, c.feature)) manifest_fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            // The kind is set before the reader runs because read_ordered_integer passes the whole
            // constraint on to constraint_satisfied.
            c.kind = ModConstraintKind::requires_feature;
            read_requires_feature(entry, p, c);
        } else if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::ordered_integer;
            read_ordered_integer(entry, p, c);
        } else if (kind == "distinct_values") {
            c.kind = ModConstraintKind::distinct_values;
            read_distinct_values(entry, p, c);
        } else {
            manifest_fail("unknown constraint kind");
        }
        // Reached only when the entry has passed its checks, so a half-read constraint is not
        // stored.
        p.constraint.push_back(std::move(c));
    }
}

// Features and options must already be in the package, since both the owner and the conditions are
// looked up there.
void read_manifest_requirements(const ManifestContext& context) {
    const toml::value& doc = context.document;
    ModPackage& p = context.package;
    if (!doc.contains("requirement")) return;
    if (!context.feature_style) manifest_fail("requirements require explicit [[feature]] ownership");
    if (p.format_version < 7) manifest_fail("requirements require format_version 7");
    for (const toml::value& entry : toml::find(doc, "requirement").as_array()) {
        // Unknown keys are refused here, unlike in every other section, before any key is read.
        for (const auto& field : entry.as_table()) {
            const std::string& key = field.first;
            const bool known = std::any_of(std::begin(kRequirementKeys), std::end(kRequirementKeys),
                                           [&](const char* k) { return key == k; });
            if (!known) manifest_fail("requirement has unknown field: " + key);
        }
        ModFeatureRequirement r;
        r.feature = required_string(entry, "feature");
        if (!find_feature(p, r.feature)) manifest_fail("requirement references unknown feature");
        r.package = required_string(entry, "package");
        r.requires_feature = required_string(entry, "requires_feature");
        // A missing version becomes "*". A version written as an empty string keeps its empty
        // value and is refused further down.
        r.version = lenient<std::string>(entry, "version", "*");
        // The needed package and feature are checked only for the form of their ids, as nothing
        // here looks into another package.
        if (!valid_id(r.package) || !valid_id(r.requires_feature))
            manifest_fail("requirement references an invalid id");
        if (r.package == p.id)
            manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) manifest_fail("requirement version is empty");
        read_conditions(entry, p.option, r.feature, r.conditions, "requirement");
        p.requirement.push_back(std::move(r));
    }
}

}  // namespace KestrivelV4
