// Developer-channel features leave a package together with everything they own.
#include <gtest/gtest.h>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

ModFeature feature(const std::string& id, ModChannel channel) {
    ModFeature f;
    f.id = id;
    f.channel = channel;
    return f;
}

// Makes a record of any type that names its owner in "feature". The requires test is false for a
// type without an id instead of an error, so such records ignore the second argument.
template <typename Record>
Record owned_by(const std::string& feature, const std::string& id = "") {
    Record r;
    r.feature = feature;
    if constexpr (requires { r.id; }) r.id = id;
    return r;
}

TEST(DeveloperChannel, StripsFeaturesAndWhatTheyOwn) {
    ModPackage p;
    // One feature of each channel, the developer one in the middle, so that the checks also show
    // the survivors keeping their order.
    p.feature = {feature("a", ModChannel::stable), feature("dev", ModChannel::developer),
                 feature("b", ModChannel::experimental)};
    p.option = {owned_by<ModOption>("dev", "x"), owned_by<ModOption>("a", "y"), owned_by<ModOption>("b", "z")};
    p.constraint = {owned_by<ModConstraint>("dev")};
    p.requirement = {owned_by<ModFeatureRequirement>("dev"), owned_by<ModFeatureRequirement>("a")};
    p.requirement[1].requires_feature = "dev";  // a reference from a survivor stays
    p.patch = {owned_by<ModPatch>("dev")};
    p.overlay = {owned_by<ModOverlay>("dev")};
    p.plugin = {owned_by<ModPlugin>("b", "p"), owned_by<ModPlugin>("dev", "q")};
    p.resource = {owned_by<ModResource>("dev", "r")};
    // This record is given no owning feature, so it has to outlast the stripping.
    p.derived_disc.resize(1);
    EXPECT_TRUE(strip_developer_features(p));
    ASSERT_EQ(p.feature.size(), 2u);
    EXPECT_EQ(p.feature[0].id, "a");
    EXPECT_EQ(p.feature[1].id, "b");
    ASSERT_EQ(p.option.size(), 2u);
    EXPECT_EQ(p.option[0].id, "y");
    EXPECT_EQ(p.option[1].id, "z");
    EXPECT_TRUE(p.constraint.empty() && p.patch.empty() && p.overlay.empty() && p.resource.empty());
    ASSERT_EQ(p.requirement.size(), 1u);
    EXPECT_EQ(p.requirement[0].requires_feature, "dev");
    ASSERT_EQ(p.plugin.size(), 1u);
    EXPECT_EQ(p.derived_disc.size(), 1u);
}

TEST(DeveloperChannel, WhatIsLeft) {
    ModPackage legacy;
    legacy.feature = {feature("legacy", ModChannel::developer)};
    legacy.option = {owned_by<ModOption>("legacy", "o")};
    // False means that no feature is left, not that the stripping failed: the option is removed
    // all the same.
    EXPECT_FALSE(strip_developer_features(legacy));
    EXPECT_TRUE(legacy.feature.empty() && legacy.option.empty());
    ModPackage none;
    // The result tells what remains and not whether something was removed, so a package that never
    // had a feature gives false and the untouched one below gives true.
    EXPECT_FALSE(strip_developer_features(none));
    ModPackage plain;
    plain.feature = {feature("a", ModChannel::experimental)};
    EXPECT_TRUE(strip_developer_features(plain));
    EXPECT_EQ(plain.feature.size(), 1u);
}

}  // namespace
}  // namespace KestrivelV4
