// The package records' starting values and value semantics, and the manager's moves.
#include <gtest/gtest.h>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {
namespace {

TEST(ModPackageModel, FreshRecordsHoldTheirStartingValues) {
    const ModPackage p;
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::stable);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.format_version, 0);
    EXPECT_TRUE(p.id.empty() && p.prepare.empty() && p.feature.empty() && p.target.empty());
    const ModOption o;
    EXPECT_EQ(o.step, 1);
    EXPECT_EQ(o.display_divisor, 1);
    EXPECT_EQ(o.type, ModOptionType::boolean);
    const ModOverlay ov;
    EXPECT_EQ(ov.target, ModPatchTarget::disc_raw);
    EXPECT_TRUE(ov.when_feature.enabled);
    EXPECT_FALSE(ov.when_feature.present);
    // "*" is met by any version, so a requirement that sets no version accepts whichever one is
    // there.
    EXPECT_EQ(ModFeatureRequirement{}.version, "*");
    EXPECT_EQ(ModDerivedDisc{}.kind, "vcdiff");
    EXPECT_EQ(ModResource{}.format, "file");
    EXPECT_EQ(ModFeature{}.group, "General");
}

TEST(ModPackageModel, ChannelNames) {
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the enumerators gets the name "stable" and not a null pointer, so callers
    // can print the result without a check.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    ModChannel c = ModChannel::experimental;
    EXPECT_TRUE(mod_channel_from_name("developer", c));
    EXPECT_EQ(c, ModChannel::developer);
    // Names must match exactly: no short forms, no other case, no surrounding blanks.
    for (const char* refused : {"dev", "Stable", "", " stable"}) {
        // The variable is reset each round so that a write made during one refusal can't hide in
        // the next. A refusal must leave it alone, which lets a caller preset a fallback.
        c = ModChannel::experimental;
        EXPECT_FALSE(mod_channel_from_name(refused, c)) << refused;
        EXPECT_EQ(c, ModChannel::experimental) << refused;
    }
}

TEST(ModPackageModel, CopiesShareNothing) {
    ModPackage a;
    a.option.push_back(ModOption{});
    // The copy owns its own option list. Changing an element of b and then adding another must
    // leave a with one option whose id is still empty.
    ModPackage b = a;
    b.option[0].id = "changed";
    b.option.push_back(ModOption{});
    EXPECT_EQ(a.option.size(), 1u);
    EXPECT_TRUE(a.option[0].id.empty());
}

TEST(ModPackageModel, ManagerMoveLeavesTheSourceEmpty) {
    ModPackageManager live("/mods");
    live.catalog["a"]["1.0.0"].id = "a";
    live.selections["a"].enabled = true;
    live.quick_mods["a/f"] = false;
    live.sources["s"] = "/src";
    // The copy is taken before the move, so the last check can show that emptying the source does
    // not reach into an earlier copy.
    const ModPackageManager kept = live;
    ModPackageManager match;
    // Declaring first and assigning afterwards exercises move assignment. Moving in the
    // declaration would use the move constructor instead.
    match = std::move(live);
    EXPECT_EQ(match.root, "/mods");
    EXPECT_EQ(match.catalog.count("a"), 1u);
    // The standard promises only a valid but unspecified state for many moved-from members, so an
    // empty source is a guarantee of the manager's own. A new member has to be emptied by the move
    // as well.
    EXPECT_TRUE(live.root.empty() && live.catalog.empty() && live.selections.empty() && live.quick_mods.empty() &&
                live.sources.empty());
    EXPECT_TRUE(kept.selections.at("a").enabled);
}

}  // namespace
}  // namespace KestrivelV4

namespace KestrivelV4 {
namespace {

TEST(ModPlan, CopiesShareMediaAndMovesEmpty) {
    const ModResolution fresh;
    // A fresh plan starts as not ok, so one that was never resolved can't pass for a success.
    EXPECT_FALSE(fresh.ok);
    EXPECT_TRUE(fresh.fingerprint.empty() && fresh.writes.empty() && fresh.selections.empty() && fresh.errors.empty());

    ModResolution plan;
    ModResolution::Resource r;
    r.id = "font";
    // The bytes are held through a shared pointer to const data. Copying a plan then copies the
    // pointer and not the media, and no holder can change what the others see.
    r.media = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    plan.resources.push_back(r);
    plan.writes.push_back({});
    {
        // The copy lives only in this block. The check after it shows that destroying one plan
        // leaves the bytes alive for the other.
        const ModResolution copy = plan;
        EXPECT_EQ(copy.resources[0].media.get(), plan.resources[0].media.get());
    }
    EXPECT_EQ(*plan.resources[0].media, (std::vector<uint8_t>{1, 2, 3}));

    ModResolution target;
    // The target starts with an overlay of its own, which shows that the move replaces old
    // contents and does not merge with them.
    target.overlays.push_back({});
    target = std::move(plan);
    EXPECT_TRUE(target.overlays.empty());
    EXPECT_EQ(target.resources.size(), 1u);
    EXPECT_TRUE(plan.resources.empty() && plan.writes.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(ModPlan, OptionValuesFollowThePlanSelections) {
    ModPackageManager m;
    ModPackage p;
    p.id = "p";
    p.version = "1.0.0";
    ModFeature f;
    f.id = "f";
    p.feature.push_back(f);
    ModOption o;
    o.feature = "f";
    o.id = "o";
    o.default_value = "d";
    p.option.push_back(o);
    m.catalog["p"]["1.0.0"] = p;
    // The live selection differs from both the default and the planned value, so an answer of
    // "live" would show that the lookup read the manager and not the plan.
    m.selections["p"].features["f"].values["o"] = "live";
    ModResolution plan;
    // The plan has no entry for the package, so the answer is the manifest default, although the
    // live selection holds a value.
    EXPECT_EQ(m.feature_option_value(plan, "p", "f", "o"), "d");  // a refused plan: the default
    plan.selections["p"].features["f"].values["o"] = "planned";
    EXPECT_EQ(m.feature_option_value(plan, "p", "f", "o"), "planned");
    // No package "q" is in the catalog, so there is not even a default to return, and the answer
    // is empty.
    EXPECT_EQ(m.feature_option_value(plan, "q", "f", "o"), "");
}

}  // namespace
}  // namespace KestrivelV4
