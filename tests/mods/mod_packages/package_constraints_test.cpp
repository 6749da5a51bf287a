// Constraints under a selection, and the routines that switch features to keep them true.
#include <gtest/gtest.h>

#include <set>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

// The defaults give a feature that is off and has an empty name. Tests leave the name out when
// they want messages to fall back to the id.
ModFeature feature(const std::string& id, const std::string& name = "", bool on = false) {
    ModFeature f;
    f.id = id;
    f.name = name;
    f.default_enabled = on;
    return f;
}

// The declaring feature and the option id together identify an option, so two features may use the
// same option id. The type decides how the default text is read: "5" counts as a number only under
// an integer option.
ModOption option(const std::string& feature, const std::string& id, const std::string& label, ModOptionType type,
                 const std::string& def) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.type = type;
    o.default_value = def;
    o.max = 100;
    return o;
}

// With option and value left empty, the constraint asks only that the required feature is on. With
// both given, that feature must be on and its option must also hold exactly that value.
ModConstraint requiring(const std::string& owner, const std::string& required, const std::string& option = "",
                        const std::string& value = "") {
    ModConstraint c;
    c.feature = owner;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

// The owner is fixed to "a", so a package used with this helper must declare feature "a", and the
// selection must switch it on before the constraint binds.
ModConstraint over(ModConstraintKind kind, std::vector<std::string> options) {
    ModConstraint c;
    c.feature = "a";
    c.kind = kind;
    c.options = std::move(options);
    return c;
}

// The result of find_feature is dereferenced unchecked, so the id must be declared in the package.
bool on(const ModPackage& p, const ModSelection& s, const std::string& id) {
    return is_feature_enabled(p, s, *find_feature(p, id));
}

TEST(PackageConstraints, OrderedAndDistinctValues) {
    ModPackage p;
    p.feature = {feature("a", "A")};
    p.option = {option("a", "x", "X", ModOptionType::integer, "5"), option("a", "y", "Y", ModOptionType::integer, "7"),
                option("a", "z", "", ModOptionType::integer, "6")};
    // Values are compared pair by pair in list order. The defaults are 5, 7, 6: x to y holds, then
    // y to z fails because 7 is above 6.
    const ModConstraint ordered = over(ModConstraintKind::ordered_integer, {"x", "y", "z"});
    ModSelection s;
    std::string message;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered, nullptr, &message));  // owner off: binds nothing
    // Both flags are needed. With enabled_explicit false, the enabled flag is ignored and the
    // feature's default decides.
    s.features["a"].enabled = s.features["a"].enabled_explicit = true;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered, nullptr, &message));
    EXPECT_EQ(message, "Y must be less than or equal to ");  // an empty label stays empty
    // Only z gets a stored value, so the list reads 5, 7, 7. Equal neighbours satisfy the order.
    s.features["a"].values["z"] = "7";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered));
    // The override stands in for z during this one check while the selection still holds "7". "07"
    // has a leading zero, so it is refused as an integer instead of being read as 7.
    const ModOptionOverride leading_zero{"a", "z", "07"};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered, &leading_zero, &message));
    EXPECT_EQ(message, "constraint references a non-integer value");
    // The same values 5, 7, 7 now fail at the first pair, since 5 is not at least 7, and the
    // message turns to "greater than".
    ModConstraint falling = ordered;
    falling.direction = ModConstraintDirection::nonincreasing;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, falling, nullptr, &message));
    EXPECT_EQ(message, "X must be greater than or equal to Y");

    // The equal values sit at x and z with y between them, so checking neighbours alone would miss
    // the clash.
    s.features["a"].values = {{"x", "1"}, {"y", "2"}, {"z", "1"}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, over(ModConstraintKind::distinct_values, {"x", "y", "z"}), nullptr,
                                              &message));
    EXPECT_EQ(message, "X and  must use different choices");
}

TEST(PackageConstraints, RequiresFeatureMessages) {
    ModPackage p;
    // Feature a is on through its default, so its requirements bind although the selection has no
    // entry for it.
    p.feature = {feature("a", "A", true), feature("b", "Bee"), feature("c", "")};
    p.option = {option("b", "mode", "Mode", ModOptionType::choice, "fast"),
                option("c", "level", "", ModOptionType::integer, "1")};
    ModSelection s;
    std::string message;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requiring("a", "b"), nullptr, &message));
    EXPECT_EQ(message, "requires Bee to be enabled");
    s.features["b"].enabled = s.features["b"].enabled_explicit = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, requiring("a", "b")));
    // Feature b is on but has no stored mode, so its default "fast" is what gets compared with
    // "slow".
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requiring("a", "b", "mode", "slow"), nullptr, &message));
    EXPECT_EQ(message, "requires Bee Mode = slow");
    s.features["c"].enabled = s.features["c"].enabled_explicit = true;
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, requiring("a", "c", "level", "2"), nullptr, &message));
    EXPECT_EQ(message, "requires c level = 2");  // empty name and label fall back to the ids

    p.constraint = {requiring("a", "b", "mode", "slow"), requiring("a", "missing")};
    std::string failed;
    EXPECT_FALSE(package_constraints_satisfied(p, s, nullptr, failed, message));
    EXPECT_EQ(failed, "a");
    EXPECT_EQ(message, "requires Bee Mode = slow");  // the first failure only
}

TEST(PackageConstraints, ApplyingRequirements) {
    ModPackage p;
    p.feature = {feature("a"), feature("b")};
    p.option = {option("b", "mode", "Mode", ModOptionType::choice, "fast")};
    // Each feature requires the other. Switching on a leads to b, which leads back to a, so the
    // walk must notice a feature it is already handling.
    p.constraint = {requiring("a", "b", "mode", "slow"), requiring("b", "a")};
    ModSelection s;
    // The stored value contradicts the requirement, which shows that applying it overwrites a
    // stored choice and does not just fill a gap.
    s.features["b"].values["mode"] = "fast";
    std::set<std::string> in_progress;
    std::string message;
    EXPECT_TRUE(apply_feature_requirements(p, s, "a", in_progress, &message));  // the cycle ends
    // The set has to be empty again because the second call below reuses it. An id left behind
    // could pass for one still being handled.
    EXPECT_TRUE(in_progress.empty());
    EXPECT_TRUE(on(p, s, "a") && on(p, s, "b"));
    EXPECT_EQ(s.features["b"].values["mode"], "slow");

    // A legacy feature can't serve as a requirement, even when the package declares it. The
    // message starts with the owner b, not with the feature it asked for.
    p.constraint.push_back(requiring("b", "legacy"));
    p.feature.push_back(feature("legacy"));
    p.feature.back().legacy = true;
    EXPECT_FALSE(apply_feature_requirements(p, s, "b", in_progress, &message));
    EXPECT_EQ(message, "b: has an invalid feature requirement");
}

TEST(PackageConstraints, CascadeSwitchesOffAChain) {
    ModPackage p;
    p.feature = {feature("a"), feature("b"), feature("c")};
    // C's requirement comes first: A goes off in the first pass, C in the second.
    p.constraint = {requiring("c", "a"), requiring("a", "b")};
    ModSelection s;
    for (const char* id : {"a", "b", "c"}) s.features[id].enabled = s.features[id].enabled_explicit = true;
    // Only enabled is cleared. The explicit flag stays set, so b counts as deliberately off.
    s.features["b"].enabled = false;
    // A single pass would leave c on, because c is checked while a is still on. The passes must
    // repeat until nothing changes.
    cascade_unsatisfied_feature_requirements(p, s);
    EXPECT_FALSE(on(p, s, "a") || on(p, s, "b") || on(p, s, "c"));
    // c is recorded as an explicit off, so it does not return to following its default.
    EXPECT_TRUE(s.features["c"].enabled_explicit);

    // Never switches a feature on.
    ModSelection off;
    // All three features are off by default, so no requirement binds and the selection gains no
    // entries.
    cascade_unsatisfied_feature_requirements(p, off);
    EXPECT_TRUE(off.features.empty());
}

}  // namespace
}  // namespace KestrivelV4
