// The catalog scan of bundled/ and installed/, and the migration of the older packages/ layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mods/mod_packages/mod_packages.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;

// Runs ModPackageManager directly on a temporary folder: put lays out manifests, scan reads them,
// and the tests look at the public catalog, the ignored list and the error text. scan also
// migrates packages/, so a test can call it again after changing the disk. The user state folder
// is a static setting seen by all managers, so a test that sets it must clear it before it ends.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& channel = "stable") {
    return "format_version = 13\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\nchannel = \"" +
           channel + "\"\n[[target]]\ngame_id = \"*\"\n";
}

class PackageCatalog : public testing::Test {
protected:
    testsupport::TempDir dir;
    // dir must stay declared above this member, which is initialised from its path. Each test gets
    // a new fixture, hence an empty folder and an unused manager.
    ModPackageManager manager{dir.path()};

    void put(const std::string& place, const std::string& text) {
        fs::create_directories(dir / place);
        testsupport::write_text(dir / place / "manifest.toml", text);
    }
};

TEST_F(PackageCatalog, ScanCataloguesAndReportsPerFolder) {
    // The same id and version lies in both places; the installed copy must win, leaving one entry
    // for x.
    put("bundled/x/1.0.0", manifest_text("x", "1.0.0"));
    put("installed/x/1.0.0", manifest_text("x", "1.0.0"));
    put("bundled/y/2.0.0", manifest_text("y", "2.0.0"));
    put("installed/z/1.0", manifest_text("z", "1.0.0"));
    put("installed/w/1.0.0", "format_version = 14\nid = \"w\"\nversion = \"1.0.0\"\nname = \"W\"\n");
    put("installed/dev/1.0.0", manifest_text("dev", "1.0.0", "developer"));
    fs::create_directories(dir / "installed/empty/1.0.0");
    // A plain file where a package folder is expected is passed over without a report.
    testsupport::write_text(dir / "installed/loose-file", "");
    std::string error;
    // Ignored manifests do not make the scan fail; they are only listed.
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_EQ(manager.catalog.size(), 2u);
    EXPECT_EQ(manager.catalog.at("x").at("1.0.0").origin, ModPackageOrigin::installed);
    EXPECT_EQ(manager.catalog.at("y").at("2.0.0").origin, ModPackageOrigin::bundled);
    std::vector<std::string> ignored = manager.ignored_manifests;
    // Directory iteration has no fixed order, so the list is sorted before it is checked by index.
    // w then comes before z.
    std::sort(ignored.begin(), ignored.end());
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[0], (dir / "installed/w/1.0.0/manifest.toml").string() + ": unsupported format_version");
    EXPECT_EQ(ignored[1],
              (dir / "installed/z/1.0/manifest.toml").string() + ": package path does not match manifest id/version");
}

TEST_F(PackageCatalog, ScanFailsOnlyWhenAFolderCannotBeListed) {
    EXPECT_TRUE(manager.scan());  // no folders at all
    // bundled exists but is a file, so listing it fails, unlike the missing folders above, which
    // count as an empty catalog.
    testsupport::write_text(dir / "bundled", "");
    put("installed/x/1.0.0", manifest_text("x", "1.0.0"));
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_TRUE(manager.catalog.empty());  // a failing bundled/ skips installed/
}

TEST_F(PackageCatalog, LegacyLayoutMovesIntoInstalled) {
    put("packages/x/2.0.0", manifest_text("x", "2.0.0"));
    // y 1.0.0 is already installed, and this text is no manifest. The installed copy must keep its
    // content, and the leftover must not keep packages/ alive or show up as ignored.
    put("packages/y/1.0.0", "kept aside");
    put("installed/y/1.0.0", manifest_text("y", "1.0.0"));
    ASSERT_TRUE(manager.scan());
    EXPECT_FALSE(fs::exists(dir / "packages"));
    EXPECT_EQ(manager.catalog.count("x"), 1u);
    EXPECT_EQ(testsupport::read_text(dir / "installed/y/1.0.0/manifest.toml"), manifest_text("y", "1.0.0"));
    EXPECT_TRUE(manager.ignored_manifests.empty());

    put("packages/z/1.0.0", manifest_text("z", "1.0.0"));
    testsupport::write_text(dir / "installed/z", "");  // in the way of installed/z/1.0.0
    // A failed migration does not fail the scan either; it becomes one entry in the ignored list,
    // naming the old folder.
    ASSERT_TRUE(manager.scan());
    ASSERT_EQ(manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(manager.ignored_manifests[0], (dir / "packages").string() +
                                                ": could not migrate 1 package version(s) to " +
                                                (dir / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(dir / "packages/z/1.0.0/manifest.toml"));
}

TEST_F(PackageCatalog, RootAndStateFolder) {
    // The fields are filled by hand, without a scan, to see which of them a change of root clears:
    // catalog and selections go, quick_mods and ignored_manifests stay.
    manager.catalog["a"]["1.0.0"].id = "a";
    manager.selections["a"].enabled = true;
    manager.quick_mods["a/f"] = true;
    manager.ignored_manifests = {"kept"};
    manager.set_root(dir / "other");
    EXPECT_TRUE(manager.catalog.empty() && manager.selections.empty());
    EXPECT_EQ(manager.quick_mods.size(), 1u);
    EXPECT_EQ(manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(manager.state_dir(), dir / "other");
    EXPECT_EQ(manager.installed_root(), dir / "other/installed");
    // From here the state folder takes precedence over the root, also for a manager built
    // afterwards with a different root. installed_root follows it.
    ModPackageManager::set_user_state_dir(dir / "state");
    EXPECT_EQ(manager.state_dir(), dir / "state");
    EXPECT_EQ(ModPackageManager("/elsewhere").state_dir(), dir / "state");
    EXPECT_EQ(manager.installed_root(), dir / "state/installed");
    // The setting would outlive this test and redirect managers in later ones.
    ModPackageManager::set_user_state_dir({});
}

// With a player's folder, the packages beside the program are still read and the player's own
// version of the same package is the one listed.
TEST_F(PackageCatalog, PlayersFolderAddsToThePackagesBesideTheProgram) {
    put("installed/old/1.0.0", manifest_text("old", "1.0.0"));
    put("installed/both/1.0.0", manifest_text("both", "1.0.0"));
    put("state/installed/both/1.0.0", manifest_text("both", "1.0.0"));
    put("state/installed/new/2.0.0", manifest_text("new", "2.0.0"));
    ModPackageManager::set_user_state_dir(dir / "state");
    std::string error;
    const bool scanned = manager.scan(&error);
    // Cleared before the ASSERT, which returns from the test on failure and would leave the folder
    // set for the tests after it.
    ModPackageManager::set_user_state_dir({});
    ASSERT_TRUE(scanned) << error;
    // Four manifests give three ids, as both exists in two places. Its folder must be the one
    // under state/, while old is still found beside the program.
    EXPECT_EQ(manager.catalog.size(), 3u);
    EXPECT_EQ(manager.catalog.at("old").at("1.0.0").folder, dir / "installed/old/1.0.0");
    EXPECT_EQ(manager.catalog.at("both").at("1.0.0").folder, dir / "state/installed/both/1.0.0");
    EXPECT_EQ(manager.catalog.at("new").at("2.0.0").origin, ModPackageOrigin::installed);
}

}  // namespace
}  // namespace KestrivelV4
