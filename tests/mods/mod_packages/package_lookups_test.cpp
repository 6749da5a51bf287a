// Lookups over selections: the selected version, feature state, option values and conditions.
#include <gtest/gtest.h>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

// The two resources differ only in their conditions: "font" has none, while "outline-font" needs
// the outline option to read "true". Since "true" is also the default, both are active until a
// selection changes the option.
ModPackage feature_package(const std::string& version) {
    ModPackage p;
    p.id = "crisp-hud";
    p.version = version;
    ModFeature f;
    f.id = "bigger-font";
    f.quick = true;
    p.feature.push_back(f);
    ModOption o;
    o.feature = "bigger-font";
    o.id = "outline";
    o.type = ModOptionType::boolean;
    o.default_value = "true";
    p.option.push_back(o);
    ModResource always, outlined;
    always.feature = outlined.feature = "bigger-font";
    always.id = "font";
    outlined.id = "outline-font";
    outlined.conditions["outline"] = "true";
    p.resource = {always, outlined};
    return p;
}

// The only feature is marked legacy, so its state comes from the selection's own enabled flag and
// not from an entry under features.
ModPackage legacy_package() {
    ModPackage p;
    p.id = "old";
    p.version = "1.0.0";
    ModFeature f;
    f.id = "legacy";
    f.legacy = true;
    p.feature.push_back(f);
    return p;
}

// The catalog is filled directly, keyed by package id and then version, so no package is read from
// "/mods". Selections and quick overrides start empty, and each test adds what it needs.
class Lookups : public testing::Test {
protected:
    ModPackageManager manager{"/mods"};
    void SetUp() override {
        // The two versions are chosen so that text order and version order disagree: as text
        // "1.9.0" sorts after "1.10.0", as versions it comes before.
        manager.catalog["crisp-hud"]["1.9.0"] = feature_package("1.9.0");
        manager.catalog["crisp-hud"]["1.10.0"] = feature_package("1.10.0");
        manager.catalog["old"]["1.0.0"] = legacy_package();
    }
};

TEST_F(Lookups, SelectedVersion) {
    ASSERT_NE(manager.selected_package("crisp-hud"), nullptr);
    EXPECT_EQ(manager.selected_package("crisp-hud")->version, "1.10.0");  // by version order, not text order
    // A non-empty version pins the package to exactly that catalog entry. With no version set, the
    // highest one is used.
    manager.selections["crisp-hud"].version = "1.9.0";
    EXPECT_EQ(manager.selected_package("crisp-hud")->version, "1.9.0");
    // Once the pinned version is missing, the lookups that depend on it answer false or empty
    // text, even though other versions of the package are in the catalog.
    manager.selections["crisp-hud"].version = "2.0.0";  // pinned but gone: no fallback
    EXPECT_EQ(manager.selected_package("crisp-hud"), nullptr);
    EXPECT_FALSE(manager.feature_enabled("crisp-hud", "bigger-font"));
    EXPECT_FALSE(manager.feature_resource_active("crisp-hud", "bigger-font", "font"));
    EXPECT_EQ(manager.feature_option_value("crisp-hud", "bigger-font", "outline"), "");
    EXPECT_EQ(manager.selected_package("nobody"), nullptr);
    // The check uses count because operator[] would itself insert the entry it is looking for.
    EXPECT_EQ(manager.selections.count("nobody"), 0u);  // lookups insert nothing
}

TEST_F(Lookups, QuickVisibility) {
    EXPECT_TRUE(manager.quick_visible("crisp-hud", "bigger-font"));
    // An override is keyed "package/feature" and wins over the feature's quick flag. Erasing it
    // brings the flag back, which is not the same as storing false.
    manager.quick_mods["crisp-hud/bigger-font"] = false;
    EXPECT_FALSE(manager.quick_visible("crisp-hud", "bigger-font"));
    manager.quick_mods.erase("crisp-hud/bigger-font");
    EXPECT_TRUE(manager.quick_visible("crisp-hud", "bigger-font"));
    manager.quick_mods["gone/f"] = true;  // answered from the overrides alone
    EXPECT_TRUE(manager.quick_visible("gone", "f"));
    // With neither an override nor a declared feature, the answer is false.
    EXPECT_FALSE(manager.quick_visible("crisp-hud", "nothing"));
}

TEST_F(Lookups, FeatureState) {
    const ModPackage& legacy = manager.catalog["old"]["1.0.0"];
    // The manager's lookup and has_enabled_feature both honour this package-wide flag for a legacy
    // feature. is_feature_enabled does not, so it gives false for the same state, and the choice
    // of function matters for legacy packages.
    manager.selections["old"].enabled = true;
    EXPECT_TRUE(manager.feature_enabled("old", "legacy"));
    EXPECT_FALSE(is_feature_enabled(legacy, manager.selections["old"], legacy.feature[0]));
    EXPECT_TRUE(has_enabled_feature(legacy, manager.selections["old"]));

    // Values alone make no on/off choice.
    ModFeatureSelection& fs = manager.selections["crisp-hud"].features["bigger-font"];
    // Without enabled_explicit this flag is ignored, and the feature keeps following its default,
    // which is off here.
    fs.enabled = true;
    EXPECT_FALSE(manager.feature_enabled("crisp-hud", "bigger-font"));
    fs.enabled_explicit = true;
    EXPECT_TRUE(manager.feature_enabled("crisp-hud", "bigger-font"));
}

TEST_F(Lookups, OptionValuesAndConditions) {
    EXPECT_EQ(manager.feature_option_value("crisp-hud", "bigger-font", "outline"), "true");
    EXPECT_EQ(manager.feature_option_value("crisp-hud", "bigger-font", "undeclared"), "");
    EXPECT_TRUE(manager.feature_resource_active("crisp-hud", "bigger-font", "font"));  // even while disabled
    EXPECT_TRUE(manager.feature_resource_active("crisp-hud", "bigger-font", "outline-font"));
    // Values compare as exact text.
    manager.selections["crisp-hud"].features["bigger-font"].values["outline"] = "1";
    // The stored "1" comes back unchanged, even for a boolean option. The condition wants "true",
    // so "outline-font" drops out on the next line.
    EXPECT_EQ(manager.feature_option_value("crisp-hud", "bigger-font", "outline"), "1");
    EXPECT_FALSE(manager.feature_resource_active("crisp-hud", "bigger-font", "outline-font"));
    const ModPackage& p = *manager.selected_package("crisp-hud");
    // An undeclared option reads as empty text, so a condition that asks for empty text holds.
    EXPECT_TRUE(conditions_match(p, ModSelection{}, "bigger-font", {{"undeclared", ""}}));
    // Every condition in the map must hold. The outline default matches "true", but the undeclared
    // option reads as empty and not as "x", so the whole match fails.
    EXPECT_FALSE(conditions_match(p, ModSelection{}, "bigger-font", {{"outline", "true"}, {"undeclared", "x"}}));
}

}  // namespace
}  // namespace KestrivelV4
