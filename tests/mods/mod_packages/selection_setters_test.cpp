// The validated setters: refusals leave the choices as they were, accepted changes keep the
// package's rules true.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mod_fixtures.h"
#include "mods/mod_packages/package_routines.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// Three packages: the legacy old, p with two rules and three kinds of resource, and q, which
// disables p. All features of p and q start off, so each test switches on what it needs.
class Setters : public testing::Test {
protected:
    testsupport::TempDir dir;
    ModPackageManager m{dir.path()};
    std::string error;

    void SetUp() override {
        ModPackage old = legacy_package("old", "1.0.0");
        old.option.push_back(integer_option("legacy", "level", "1", 0, 3));
        add(m, old);
        ModPackage p = package("p", "1.0.0", {feature("a"), feature("b"), feature("c")});
        p.option = {integer_option("c", "low", "1"), integer_option("c", "high", "5")};
        // Rule one: feature a needs feature b of the same package.
        ModConstraint needs_b;
        needs_b.feature = "a";
        needs_b.kind = ModConstraintKind::requires_feature;
        needs_b.requires_feature = "b";
        // Rule two: the listed options must not decrease, so low <= high. The defaults 1 and 5
        // satisfy it.
        ModConstraint ordered;
        ordered.feature = "c";
        ordered.options = {"low", "high"};
        p.constraint = {needs_b, ordered};
        ModResource file;
        file.feature = "a";
        file.id = "font";
        // The later resources are copies of the first, so feature a is set for all of them and
        // only the differing members are changed.
        ModResource folder = file;
        folder.id = "art";
        folder.format = "folder";
        ModResource shared = file;
        shared.id = "bios";
        // A shared resource keeps its path in the manager's sources under this name, not in the
        // selection of the feature.
        shared.shared_source = "bios-src";
        p.resource = {file, folder, shared};
        add(m, p);
        ModPackage q = package("q", "2.0.0", {feature("x")});
        // absent is not installed. FeatureSwitchesKeepTheRules checks that naming it here does not
        // create a selection for it.
        q.disables = {"p", "absent"};
        add(m, q);
    }
    bool on(const std::string& package_id, const std::string& feature_id) {
        return m.feature_enabled(package_id, feature_id);
    }
};

TEST_F(Setters, PackageLevelSetters) {
    using Call = std::function<bool()>;
    // An empty message means the call must succeed. Version 1.0 is refused because only the exact
    // 1.0.0 is installed, and level 4 because the range ends at 3.
    const std::vector<std::pair<Call, std::string>> cases = {
        {[&] { return m.set_enabled("p", true, &error); }, "feature-style packages must be enabled per feature"},
        {[&] { return m.set_enabled("gone", true, &error); }, "package is not installed"},
        {[&] { return m.select_version("p", "1.0", &error); }, "package version is not installed"},
        {[&] { return m.set_option("p", "low", "1", &error); }, "feature-style package options must name a feature"},
        {[&] { return m.set_option("old", "nope", "1", &error); }, "unknown package option"},
        {[&] { return m.set_option("old", "level", "4", &error); }, "invalid option value"},
        {[&] { return m.set_enabled("old", true, &error); }, ""},
        {[&] { return m.set_option("old", "level", "3", &error); }, ""},
        {[&] { return m.select_version("q", "2.0.0", &error); }, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Setters share one error string, so it is cleared to show that a successful call leaves
        // it empty.
        error.clear();
        EXPECT_EQ(cases[i].first(), cases[i].second.empty()) << i;
        EXPECT_EQ(error, cases[i].second) << i;
    }
    EXPECT_TRUE(m.selections.at("old").enabled);
    EXPECT_EQ(m.selections.at("old").values.at("level"), "3");
    // Points the selection at a version that is not installed. Even switching the package off is
    // refused then.
    m.selections["old"].version = "9.9.9";
    EXPECT_FALSE(m.set_enabled("old", false, &error));
    EXPECT_EQ(error, "package/version is not installed");
}

TEST_F(Setters, FeatureSwitchesKeepTheRules) {
    // legacy is the feature id used by old-style packages; p does not declare it, so it is unknown
    // here.
    EXPECT_FALSE(m.set_feature_enabled("p", "legacy", true, &error));
    EXPECT_EQ(error, "unknown package feature");
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &error)) << error;
    EXPECT_TRUE(on("p", "a") && on("p", "b"));  // a brings what it requires
    ASSERT_TRUE(m.set_feature_enabled("p", "b", false, &error)) << error;
    EXPECT_FALSE(on("p", "a"));  // and goes off with it

    // q disables p: switching q on switches p off, and p cannot come back while q is on.
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &error));
    ASSERT_TRUE(m.set_feature_enabled("q", "x", true, &error)) << error;
    // Enabling q clears both a and the b that a had brought along.
    EXPECT_FALSE(on("p", "a") || on("p", "b") || on("p", "c"));
    EXPECT_FALSE(m.selections.count("absent"));
    // Even c, which has no requirement on other features, is refused, because the block covers the
    // whole package.
    EXPECT_FALSE(m.set_feature_enabled("p", "c", true, &error));
    EXPECT_EQ(error, "p name is disabled by q name");
}

TEST_F(Setters, OrderedRefusalKeepsTheOldValue) {
    ASSERT_TRUE(m.set_feature_option("p", "c", "high", "0", &error)) << error;  // c is off: nothing binds yet
    // Switching the feature on is when the rule starts to count: low is 1 and high is 0, so the
    // switch is refused.
    EXPECT_FALSE(m.set_feature_enabled("p", "c", true, &error));
    EXPECT_EQ(error, "p/c: low label must be less than or equal to high label");
    ASSERT_TRUE(m.set_feature_option("p", "c", "high", "5", &error));
    ASSERT_TRUE(m.set_feature_enabled("p", "c", true, &error));
    // With c on, the new value is tested against the rule before it is kept: 6 is above high,
    // which is 5, and low stays at 1.
    EXPECT_FALSE(m.set_feature_option("p", "c", "low", "6", &error));
    EXPECT_EQ(error, "p/c: low label must be less than or equal to high label");
    EXPECT_EQ(m.feature_option_value("p", "c", "low"), "1");
    // A value that is no integer gets its own message, not the one about the order of the options.
    EXPECT_FALSE(m.set_feature_option("p", "c", "low", "x", &error));
    EXPECT_EQ(error, "invalid feature option value");
    EXPECT_FALSE(m.set_feature_option("p", "c", "none", "1", &error));
    EXPECT_EQ(error, "unknown feature option");
}

TEST_F(Setters, ResourcePaths) {
    // One real file and one real directory let the table try each kind against a resource that
    // wants the other.
    testsupport::write_text(dir / "font.ttf", "f");
    fs::create_directories(dir / "art");
    const struct {
        std::string resource;
        fs::path path;
        std::string error;
    } cases[] = {
        {"font", dir / "art", "selected resource path is not a file"},
        {"font", dir / "missing", "selected resource path is not a file"},
        {"art", dir / "font.ttf", "selected resource path is not a directory"},
        {"font", "", "resource path is empty"},
        {"nope", dir / "font.ttf", "unknown feature resource"},
        {"font", dir / "font.ttf", ""},
        {"art", dir / "art", ""},
        {"bios", dir / "font.ttf", ""},
    };
    // The refusals come first in the table and all use the same feature; the accepted rows then
    // store the paths checked below.
    for (const auto& c : cases) {
        error.clear();
        EXPECT_EQ(m.set_feature_resource_path("p", "a", c.resource, c.path, &error), c.error.empty()) << c.resource;
        EXPECT_EQ(error, c.error) << c.resource;
    }
    const auto& resources = m.selections.at("p").features.at("a").resources;
    EXPECT_EQ(resources.at("font"), (dir / "font.ttf").string());
    // The accepted path for bios went to sources, so the feature's own resource map must not have
    // a second copy.
    EXPECT_EQ(resources.count("bios"), 0u);
    EXPECT_EQ(m.sources.at("bios-src"), dir / "font.ttf");
}

TEST_F(Setters, QuickVisibleSavesOrRestores) {
    EXPECT_FALSE(m.set_quick_visible("p", "zz", true, &error));
    EXPECT_EQ(error, "unknown feature: p/zz");
    // This setter saves at once, which is why the entry can be read back from state.toml without a
    // separate save call.
    ASSERT_TRUE(m.set_quick_visible("p", "a", true, &error)) << error;
    EXPECT_NE(testsupport::read_text(dir / "state.toml").find("\"p/a\" = true"), std::string::npos);
    // A directory now occupies the name of the temporary file, so opening it for writing fails.
    fs::create_directories(dir / "state.toml.tmp");  // the next save cannot be written
    EXPECT_FALSE(m.set_quick_visible("p", "a", false, &error));
    // After the failed save the flag is back at its old value true, so memory and the file on disk
    // still agree.
    EXPECT_TRUE(m.quick_mods.at("p/a"));
}

// Besides paths that climb out, spellings that are not in normal form are refused: a/./x and a/
// stay under the root but are still rejected. Absolute and empty paths get a different message.
TEST_F(Setters, GeneratedDefaultsStayUnderTheRoot) {
    const struct {
        fs::path path;
        std::string error;
    } refused[] = {
        {"../x", "generated resource default must stay relative to mods root"},
        {"a/./x", "generated resource default must stay relative to mods root"},
        {"a/", "generated resource default must stay relative to mods root"},
        {"/abs", "invalid generated resource default"},
        {"", "invalid generated resource default"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(m.set_generated_feature_resource_default("p", "a", "font", c.path, &error));
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The path x would be acceptable; the refusal is about bios, which takes its path from a
    // shared source.
    EXPECT_FALSE(m.set_generated_feature_resource_default("p", "a", "bios", "x", &error));
    EXPECT_EQ(error, "invalid generated resource default");
    ASSERT_TRUE(m.set_generated_feature_resource_default("p", "a", "font", "gen/font.ttf", &error));
    // The relative path is stored joined to the mods root. gen/font.ttf was never created, so the
    // file need not exist yet.
    EXPECT_EQ(m.generated_resource_defaults.at({"p", "a", "font"}), dir / "gen/font.ttf");
}

}  // namespace
}  // namespace KestrivelV4
