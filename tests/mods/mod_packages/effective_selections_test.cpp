// Effective selections: suppression by disables, implicit features, unmet requirements, and the
// small queries that go with them.
#include <gtest/gtest.h>

#include "mod_fixtures.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

using namespace fixtures;

// Runs effective_selections on small catalogues built in memory and checks which features end up
// on, which are switched on for another package's sake, and what is reported. A test adds packages
// to a manager, links them through disables or requirement entries, and passes the manager to run,
// which gathers the returned map and the three output lists. on_in then reads a feature's state
// from that result. Features made with true are on without a turn_on call.
ModFeatureRequirement requirement(const std::string& feature, const std::string& package, const std::string& wanted,
                                  const std::string& version = "*") {
    ModFeatureRequirement r;
    r.feature = feature;
    r.package = package;
    r.requires_feature = wanted;
    r.version = version;
    return r;
}

struct Outputs {
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> messages;
    std::map<std::string, ModSelection> result;
};

Outputs run(const ModPackageManager& m) {
    Outputs o;
    o.result = m.effective_selections(&o.implicit, &o.diagnostics, &o.messages);
    return o;
}

// A package with no entry in the result is judged by an empty selection, which leaves its defaults
// in force. Both lookups are dereferenced, so pkg needs a selected version and feat must exist in
// it.
bool on_in(const ModPackageManager& m, const Outputs& o, const std::string& pkg, const std::string& feat) {
    const ModPackage* p = m.selected_package(pkg);
    const auto it = o.result.find(pkg);
    return is_feature_enabled(*p, it == o.result.end() ? ModSelection{} : it->second, *find_feature(*p, feat));
}

TEST(EffectiveSelections, Suppression) {
    ModPackageManager m;
    ModPackage a = package("a", "1.0.0", {feature("f", true)}), b = package("b", "1.0.0", {feature("f", true)}),
               c = package("c", "1.0.0", {feature("f", true)});
    a.disables = {"b"};
    b.disables = {"c"};
    add(m, a);
    add(m, b);
    add(m, c);
    Outputs o = run(m);
    EXPECT_TRUE(on_in(m, o, "a", "f"));
    // f is on by default, so b can read as off only through an entry for b in the result.
    EXPECT_FALSE(on_in(m, o, "b", "f"));
    EXPECT_FALSE(o.result.count("c"));  // c stays as it was: b no longer disables anything
    EXPECT_TRUE(o.messages.empty());

    m.catalog["b"]["1.0.0"].disables = {"a"};  // a cycle: the lower id keeps its effect
    o = run(m);
    // One message for the whole cycle, naming the package whose disables still count.
    EXPECT_EQ(o.messages, std::vector<std::string>{"cyclic package suppression: a"});
    EXPECT_TRUE(on_in(m, o, "a", "f"));
    EXPECT_FALSE(on_in(m, o, "b", "f"));
}

TEST(EffectiveSelections, RequirementsSwitchOnOrReport) {
    ModPackageManager m;
    ModPackage p = package("p", "1.0.0", {feature("x"), feature("w")});
    p.requirement = {requirement("x", "q", "y"), requirement("w", "r", "z", "^1.2.0")};
    ModPackage q = package("q", "1.0.0", {feature("y")});
    q.requirement = {requirement("y", "s", "t")};
    add(m, p);
    add(m, q);
    add(m, package("s", "1.0.0", {feature("t")}));
    add(m, package("r", "2.0.0", {feature("z")}));
    turn_on(m, "p", "x");
    Outputs o = run(m);
    ASSERT_EQ(o.implicit.size(), 2u);  // y in the first pass, t (through q after p) in the same pass
    EXPECT_EQ(o.implicit[0].feature_id, "y");
    EXPECT_EQ(o.implicit[0].required_by_package_id, "p");
    EXPECT_EQ(o.implicit[1].feature_id, "t");
    EXPECT_EQ(o.implicit[1].required_by_feature_id, "y");
    EXPECT_TRUE(o.messages.empty());  // w is off: its requirement is not looked at

    turn_on(m, "p", "w");
    o = run(m);
    // A caret range stops before the next major version: ^1.2.0 takes 1.3.0 but not 2.0.0.
    EXPECT_EQ(o.messages, std::vector<std::string>{"p/w requires r/z, but r 2.0.0 does not satisfy ^1.2.0"});
    ASSERT_EQ(o.diagnostics.size(), 1u);
    // The subject names the required side, r/z, not p/w which asks for it.
    EXPECT_EQ(o.diagnostics[0].subject, "requirement:r/z");

    const struct {
        std::string change;
        std::string message;
    } unmet[] = {
        {"absent", "p/w requires r/z, but package r is not in this build's mod catalog"},
        {"pinned", "p/w requires r/z, but the selected version of r is not installed"},
        {"suppressed", "p/w requires r/z, but the package is disabled by an active mod"},
        {"no-feature", "p/w requires r/z, but r 1.3.0 has no feature z"},
    };
    for (const auto& c : unmet) {
        // Each case works on its own copy, with w still on. The 2.0.0 entry is erased first so
        // that 1.3.0, which satisfies ^1.2.0, is the one version of r in the catalogue and the
        // version is never the cause.
        ModPackageManager n = m;
        n.catalog.erase("r");
        if (c.change != "absent") add(n, package("r", "1.3.0", {feature(c.change == "no-feature" ? "zz" : "z")}));
        // The selection asks for 1.4.0 while the catalogue holds 1.3.0 alone.
        if (c.change == "pinned") n.selections["r"].version = "1.4.0";
        if (c.change == "suppressed") {
            // k needs a feature that is on, since it is an active package whose disables take
            // effect.
            ModPackage k = package("k", "1.0.0", {feature("on", true)});
            k.disables = {"r"};
            add(n, k);
        }
        o = run(n);
        EXPECT_EQ(o.messages, std::vector<std::string>{c.message}) << c.change;
    }
}

TEST(EffectiveSelections, RequiredPackageThatWouldDisableOthers) {
    ModPackageManager m;
    ModPackage p = package("p", "1.0.0", {feature("x", true)});
    p.requirement = {requirement("x", "q", "y")};
    ModPackage q = package("q", "1.0.0", {feature("y")});
    // While y is off, q is not active and a and b are left alone. Switching y on for p/x would
    // make q active and cost both packages, so the requirement is refused, with one message for
    // each package that would be lost.
    q.disables = {"a", "b"};
    add(m, p);
    add(m, q);
    add(m, package("a", "1.0.0", {feature("f", true)}));
    add(m, package("b", "1.0.0", {feature("f", true)}));
    const Outputs o = run(m);
    EXPECT_EQ(o.messages,
              (std::vector<std::string>{"p/x requires q/y, but the dependency would disable active package a",
                                        "p/x requires q/y, but the dependency would disable active package b"}));
    EXPECT_TRUE(o.implicit.empty());
}

TEST(EffectiveSelections, Queries) {
    ModPackageManager m;
    ModPackage p = package("p", "1.0.0", {feature("x", true)});
    p.requirement = {requirement("x", "q", "y")};
    add(m, p);
    add(m, package("q", "1.0.0", {feature("y")}));
    EXPECT_TRUE(m.feature_implicitly_enabled("q", "y"));
    EXPECT_FALSE(m.feature_implicitly_enabled("p", "x"));  // on by itself

    // Indexing the map creates a default selection for an id that the catalogue lacks. q is also
    // pinned to a version that is not there, but its package is known, so it does not count as
    // dormant.
    m.selections["gone"];
    m.selections["q"].version = "9.0.0";
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"gone"});

    m.catalog["p"]["1.0.0"].target = {{"G", "", "disc"}};
    EXPECT_TRUE(m.needs_disc_digest("G", ""));
    EXPECT_FALSE(m.needs_disc_digest("H", ""));
    // A second target for G ends the need for a digest. The derived_disc entry below brings it
    // back, even for H, which no target names.
    m.catalog["p"]["1.0.0"].target.push_back({"G", "", ""});
    EXPECT_FALSE(m.needs_disc_digest("G", ""));
    m.catalog["p"]["1.0.0"].derived_disc.push_back({});
    EXPECT_TRUE(m.needs_disc_digest("H", ""));
}

}  // namespace
}  // namespace KestrivelV4
