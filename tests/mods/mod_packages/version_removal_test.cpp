// Removing a package version: the refusals that keep the disk and catalog, and the deletion.
#include <gtest/gtest.h>

#include <filesystem>

#include "mod_fixtures.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

TEST(VersionRemoval, RefusalsAndDeletion) {
    testsupport::TempDir dir;
    ModPackageManager m{dir.path()};
    // Takes the package by value, since it sets the folder before registering it. Disk and catalog
    // then agree, as the deletion check needs both.
    const auto installed = [&](ModPackage p) {
        p.folder = dir / "installed" / p.id / p.version;
        fs::create_directories(p.folder);
        testsupport::write_text(p.folder / "manifest.toml", "x");
        add(m, p);
    };
    installed(legacy_package("old", "1.0.0"));
    // An enabled legacy package counts as active, which alone blocks its removal.
    m.selections["old"].enabled = true;
    installed(package("lib", "1.0.0", {feature("f")}));
    // user is on by default and depends on lib. The only feature of lib is off, so lib is held by
    // this dependency and not by being active itself.
    ModPackage user = package("user", "1.0.0", {feature("f", true)});
    user.dependency = {{"lib", "*"}};
    installed(user);
    ModPackage wants = package("wants", "1.0.0", {feature("w", true)});
    // The same protection through a feature requirement; the message then names package and
    // feature, wants/w.
    ModFeatureRequirement r;
    r.feature = "w";
    r.package = "font";
    r.requires_feature = "g";
    wants.requirement = {r};
    installed(wants);
    installed(package("font", "1.0.0", {feature("g")}));
    ModPackage shipped = package("shipped", "1.0.0", {feature("f")});
    shipped.origin = ModPackageOrigin::bundled;
    // Added to the catalog only, with no folder on disk; the bundled origin is enough for the
    // refusal.
    add(m, shipped);
    installed(package("spare", "1.0.0", {feature("f")}));

    const struct {
        std::string id, version, error;
    } refused[] = {
        {"old", "1.0.0", "cannot remove an active package version"},
        {"lib", "1.0.0", "cannot remove a version required by user"},
        {"font", "1.0.0", "cannot remove a version required by wants/w"},
        {"shipped", "1.0.0", "cannot remove a bundled package; it ships with the game"},
        {"nothing", "1.0.0", "package version is not installed"},
        {"spare", "2.0.0", "package version is not installed"},
    };
    std::string error;
    for (const auto& c : refused) {
        EXPECT_FALSE(m.remove_version(c.id, c.version, &error)) << c.id;
        EXPECT_EQ(error, c.error) << c.id;
    }
    // A refused removal must leave the files alone, not just report an error.
    EXPECT_TRUE(fs::exists(dir / "installed/old/1.0.0/manifest.toml"));

    ASSERT_TRUE(m.remove_version("spare", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "installed/spare/1.0.0"));
    // Only the version folder is deleted and the package folder above it stays, while the catalog
    // loses the id together with its last version.
    EXPECT_TRUE(fs::is_directory(dir / "installed/spare"));
    EXPECT_FALSE(m.catalog.count("spare"));
}

}  // namespace
}  // namespace KestrivelV4
