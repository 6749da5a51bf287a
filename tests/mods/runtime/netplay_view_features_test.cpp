// Which features of a plan count as one player's own view in a netplay session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/runtime/netplay_view_features.h"

namespace KestrivelV4 {
namespace {

// Builds small plans by hand and checks which "package/feature" keys the function under test
// returns. Each plugin entry carries at most one policy flag, and several entries may share a
// feature, so the cases show how entries combine into one key or none. A last plan adds writes, an
// overlay and a derived disc, which rule features out even when all their plugins are local view.
enum Policy { kSim, kLocalView, kInput, kHostOutput, kHostOnly };

ModResolution::Plugin plugin(const char* package, const char* feature, Policy policy) {
    ModResolution::Plugin p;
    p.id = std::string(package) + "." + feature;
    p.package_id = package;
    p.feature_id = feature;
    // kSim matches none of these four comparisons, so a simulation plugin is one with all the
    // flags false.
    p.netplay_local_view = policy == kLocalView;
    p.netplay_input = policy == kInput;
    p.netplay_host_output = policy == kHostOutput;
    p.netplay_host_only = policy == kHostOnly;
    return p;
}

using Keys = std::vector<std::string>;

TEST(NetplayViewFeatures, PoliciesWritesOverlaysAndDerivedDiscs) {
    EXPECT_EQ(mod_runtime_netplay_view_features(ModResolution{}), Keys{});

    struct Case {
        const char* name;
        std::vector<ModResolution::Plugin> plugins;
        Keys expected;
    };
    const std::vector<Case> cases = {
        {"local view then simulation", {plugin("p", "f", kLocalView), plugin("p", "f", kSim)}, {}},
        {"simulation then local view", {plugin("p", "f", kSim), plugin("p", "f", kLocalView)}, {}},
        {"two host-only", {plugin("p", "f", kHostOnly), plugin("p", "f", kHostOnly)}, {"p/f"}},
        {"input and host-only", {plugin("p", "f", kInput), plugin("p", "f", kHostOnly)}, {"p/f"}},
        {"host output alone", {plugin("p", "f", kHostOutput)}, {"p/f"}},
        {"byte order", {plugin("p", "b", kInput), plugin("p", "a", kInput), plugin("p", "Z", kInput)},
         {"p/Z", "p/a", "p/b"}},
    };
    // One simulation entry drops the whole feature, whichever entry comes first, and two allowed
    // entries give one key, not two. Keys sort by byte value, so "p/Z" (0x5A) precedes "p/a"
    // (0x61).
    for (const Case& c : cases) {
        ModResolution plan;
        plan.plugins = c.plugins;
        EXPECT_EQ(mod_runtime_netplay_view_features(plan), c.expected) << c.name;
    }

    ModResolution plan;
    plan.plugins = {plugin("p", "written", kLocalView), plugin("p", "overlaid", kLocalView),
                    plugin("p", "view", kLocalView), plugin("disc", "view", kLocalView)};
    ModResolution::Write w;
    w.package_id = "p";
    w.feature_id = "written";
    plan.writes.push_back(w);
    ModResolution::Overlay o;
    o.package_id = "p";
    o.feature_id = "overlaid";
    plan.overlays.push_back(o);
    ModResolution::DerivedDisc d;
    d.package_id = "disc";
    // The derived disc names a package and no feature, yet "disc/view" is dropped. Of the four
    // local-view features only "p/view" changes nothing else.
    plan.derived_discs.push_back(d);
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), Keys{"p/view"});
}

}  // namespace
}  // namespace KestrivelV4
