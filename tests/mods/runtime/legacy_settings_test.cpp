// Legacy settings.toml keys carried into the enhancement packages: what a choice already made
// keeps, what is passed over, and what fails the whole migration.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages/legacy_settings.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Works on a package manager of its own and does not start the mod runtime, so the effect of a
// migration can be read straight from the manager's selections.
struct Legacy : ::testing::Test {
    testsupport::TempDir dir;
    // Must stay below dir: members are built in this order, and the manager takes its path from
    // the folder.
    ModPackageManager manager{dir / "mods"};

    void put(const std::string& id, const std::string& feature, const std::string& options) {
        fs::create_directories(dir / "mods/installed" / id / "1.0.0");
        testsupport::write_text(dir / "mods/installed" / id / "1.0.0/manifest.toml",
                                "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"N\"\n"
                                "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"" + feature +
                                    "\"\nname = \"F\"\n" + options);
    }
    bool migrate(const std::string& settings, std::string* error) {
        // Overwrites the settings file, while the manager keeps its selections. Two calls in one
        // test therefore act like two migrations in a row.
        testsupport::write_text(dir / "settings.toml", settings);
        return migrate_legacy_video_settings(manager, dir / "settings.toml", error);
    }
    void SetUp() override {
        put("psx.enhancement.pgxp", "pgxp",
            "[[option]]\nfeature = \"pgxp\"\nid = \"geometry\"\nlabel = \"G\"\ntype = \"boolean\"\ndefault = \"false\"\n"
            "[[option]]\nfeature = \"pgxp\"\nid = \"perspective\"\nlabel = \"P\"\ntype = \"boolean\"\n"
            "default = \"false\"\n");
        // The limits 1 to 10 let a test hand over a depth that is out of range.
        put("psx.feature.rewind", "rewind",
            "[[option]]\nfeature = \"rewind\"\nid = \"buffer\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 1\n"
            "max = 10\ndefault = 1\n");
        // The manager learns of the manifests here, so the scan has to follow both put calls.
        ASSERT_TRUE(manager.scan());
    }
};

TEST_F(Legacy, CarriesKeysOnceAndKeepsChoices) {
    // A settings file that does not exist is a success with nothing to carry over, and the error
    // pointer may be null.
    EXPECT_TRUE(migrate_legacy_video_settings(manager, dir / "absent.toml", nullptr));
    std::string error;
    ASSERT_TRUE(migrate("[video]\ngeometry_correction = false\nperspective_texturing = true\nrewind_depth = 99\n",
                        &error))
        << error;
    // One of the two keys is true, and that is enough to switch the feature on. The false one is
    // still stored as its own choice.
    EXPECT_TRUE(manager.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    EXPECT_EQ(manager.feature_option_value("psx.enhancement.pgxp", "pgxp", "geometry"), "false");
    EXPECT_EQ(manager.feature_option_value("psx.enhancement.pgxp", "pgxp", "perspective"), "true");
    // Every value of the rewind feature was invalid: it stays as it was.
    EXPECT_FALSE(manager.selections["psx.feature.rewind"].features.count("rewind"));

    // A feature with an entry keeps it.
    ASSERT_TRUE(migrate("[video]\ngeometry_correction = false\nperspective_texturing = false\nrewind = false\n",
                        &error));
    // Both keys are now false, yet the feature stays on, because the first migration already gave
    // it an entry.
    EXPECT_TRUE(manager.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    EXPECT_FALSE(manager.feature_enabled("psx.feature.rewind", "rewind"));
    // Rewind had no entry before, so its plain false is taken over and recorded as a choice.
    EXPECT_TRUE(manager.selections["psx.feature.rewind"].features.count("rewind"));
}

TEST_F(Legacy, FailuresChangeNothing) {
    const auto before = manager.selections;
    std::string error;
    // The geometry key is valid by itself, but the unreadable strength fails the whole call, so no
    // part of it may reach the selections.
    EXPECT_FALSE(migrate("[video]\ngeometry_correction = true\nscanline_strength = \"abc\"\n", &error));
    // The text after the prefix is the message of the exception std::stod throws, so it depends on
    // the standard library.
    EXPECT_EQ(error, "legacy video settings: stod");
    EXPECT_EQ(manager.selections.size(), before.size());
    EXPECT_FALSE(manager.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    // An unclosed table header fails in the TOML parser. Just the prefix is compared, as the rest
    // is the parser's own wording.
    EXPECT_FALSE(migrate("[video\n", &error));
    EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u) << error;
}

}  // namespace
}  // namespace KestrivelV4
