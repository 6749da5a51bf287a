// state.toml: the text save_state writes and what load_state reads back or refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;

// Each package has exactly one feature. The legacy flag decides whether its state is saved under
// [[package]] or under [[feature]].
ModPackage package_with(const std::string& id, const std::string& version, const std::string& feature_id, bool legacy,
                        bool default_enabled = false) {
    ModPackage p;
    p.id = id;
    p.version = version;
    ModFeature f;
    f.id = feature_id;
    f.legacy = legacy;
    f.default_enabled = default_enabled;
    p.feature.push_back(f);
    return p;
}

class StateFile : public testing::Test {
protected:
    // dir must stay declared before manager: members are initialised in declaration order, and the
    // manager takes its root from dir.
    testsupport::TempDir dir;
    ModPackageManager manager{dir.path()};
    std::string error;

    // Returns the exact text on disk after a save, so the tests compare bytes and not a parsed
    // form.
    std::string saved() {
        EXPECT_TRUE(manager.save_state(&error)) << error;
        return testsupport::read_text(dir / "state.toml");
    }
    // Replaces state.toml with the given text and loads it into the fixture's manager, so a
    // successful load also changes what the following checks see. The result is "(loaded)" or the
    // error without its leading path.
    std::string load_failure(const std::string& text) {
        testsupport::write_text(dir / "state.toml", text);
        if (manager.load_state(&error)) return "(loaded)";
        const std::string prefix = (dir / "state.toml").string() + ": ";
        // An error without the expected path prefix is returned whole, so a comparison against the
        // bare sentence fails and shows the full text.
        return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
    }
};

TEST_F(StateFile, TheDocumentedExample) {
    manager.catalog["crisp-hud"]["1.4.0"] = package_with("crisp-hud", "1.4.0", "bigger-font", false);
    // Saving needs this catalog entry to learn that old-filter is legacy. Without it, only the id
    // and version would be written, and the enabled flag and values would be lost.
    manager.catalog["old-filter"]["0.9.1"] = package_with("old-filter", "0.9.1", "legacy", true);
    manager.quick_mods["crisp-hud/bigger-font"] = true;
    manager.sources["soundtrack"] = "/games/shared/soundtrack";
    manager.selections["crisp-hud"].version = "1.4.0";
    ModFeatureSelection& font = manager.selections["crisp-hud"].features["bigger-font"];
    font.enabled = font.enabled_explicit = true;
    font.values["scale"] = "2";
    font.resources["font"] = "/games/fonts/large.ttf";
    manager.selections["old-filter"].version = "0.9.1";
    manager.selections["old-filter"].enabled = true;
    manager.selections["old-filter"].values["strength"] = "3";
    // Order matters in this text: in TOML, [package.values] belongs to the nearest [[package]]
    // above it, and [feature.values] to the nearest [[feature]]. crisp-hud has no enabled line
    // under [[package]] because its feature is not legacy and carries its own.
    const std::string expected = R"(format_version = 2

[quick_mods]
"crisp-hud/bigger-font" = true

[sources]
"soundtrack" = "/games/shared/soundtrack"

[[package]]
id = "crisp-hud"
version = "1.4.0"

[[package]]
id = "old-filter"
version = "0.9.1"
enabled = true
[package.values]
"strength" = "3"

[[feature]]
package_id = "crisp-hud"
id = "bigger-font"
enabled = true
[feature.values]
"scale" = "2"
[feature.resources]
"font" = "/games/fonts/large.ttf"
)";
    EXPECT_EQ(saved(), expected);
    // The temporary file is renamed into place, so none is left after a successful save.
    EXPECT_FALSE(fs::exists(dir / "state.toml.tmp"));

    // This manager has an empty catalog, so what it holds can only come from the file. Loading
    // does not need the packages to be present.
    ModPackageManager reloaded(dir.path());
    ASSERT_TRUE(reloaded.load_state(&error)) << error;
    EXPECT_EQ(reloaded.selections.at("old-filter").values.at("strength"), "3");
    EXPECT_TRUE(reloaded.selections.at("old-filter").enabled);
    EXPECT_EQ(reloaded.selections.at("crisp-hud").features.at("bigger-font").resources.at("font"),
              "/games/fonts/large.ttf");
    EXPECT_EQ(reloaded.sources.at("soundtrack"), "/games/shared/soundtrack");
    EXPECT_TRUE(reloaded.quick_mods.at("crisp-hud/bigger-font"));
}

TEST_F(StateFile, SavedForms) {
    // Empty sections are left out entirely, so a manager with nothing to save writes just the
    // version line.
    EXPECT_EQ(saved(), "format_version = 2\n");
    // A feature following its manifest default is saved with that default and reads back explicit.
    manager.catalog["p"]["1.0.0"] = package_with("p", "1.0.0", "f", false, true);
    // The dot in "a.b" is why keys are written in quotes: as a bare TOML key it would mean a table
    // a holding b.
    manager.selections["p"].features["f"].values["a.b"] = "x";
    // A dormant legacy selection keeps only its id and version.
    manager.selections["gone"].enabled = true;
    manager.selections["gone"].version = "2.0.0";
    manager.selections["gone"].values["v"] = "1";
    EXPECT_EQ(saved(),
              "format_version = 2\n\n[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n\n[[package]]\nid = \"p\"\n"
              "\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.values]\n\"a.b\" = \"x\"\n");
    // The load goes into the manager that was just saved. "gone" was enabled with a value in
    // memory and comes back with neither, so loading replaces the selections and does not merge
    // into them.
    ASSERT_TRUE(manager.load_state(&error)) << error;
    const ModFeatureSelection& f = manager.selections.at("p").features.at("f");
    EXPECT_TRUE(f.enabled && f.enabled_explicit);
    EXPECT_EQ(f.values.at("a.b"), "x");
    EXPECT_FALSE(manager.selections.at("gone").enabled);
    EXPECT_TRUE(manager.selections.at("gone").values.empty());
}

TEST_F(StateFile, QuoteToml) {
    const std::string quoted = quote_toml("a\"b\\c\n");
    EXPECT_EQ(quoted, "\"a\\\"b\\\\c\\n\"");
    // Six characters go in. The quote, the backslash and the newline each gain one, making nine,
    // and the two enclosing quotes make eleven.
    EXPECT_EQ(quoted.size(), 11u);
    EXPECT_EQ(quote_toml(""), "\"\"");
    // A tab stays as it is, which TOML allows inside a basic string, while a carriage return has
    // to be escaped.
    EXPECT_EQ(quote_toml("\t\r"), "\"\t\\r\"");
}

TEST_F(StateFile, LoadReadsAndRefuses) {
    // A missing file counts as success, since a first run has no state yet.
    EXPECT_TRUE(manager.load_state(&error));  // no file
    EXPECT_EQ(
        load_failure("format_version = 1\n[[package]]\nid = \"a\"\nenabled = 1\n[package.values]\nt = true\nn = 12\n"
                     "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[quick_mods]\n"),
        "(loaded)");
    // The integer 1 is not a boolean, so enabled stays false and the load still succeeds. Option
    // values are looser: a boolean or an integer is stored as its text, "true" or "12".
    EXPECT_FALSE(manager.selections.at("a").enabled);
    EXPECT_EQ(manager.selections.at("a").values.at("t"), "true");
    EXPECT_EQ(manager.selections.at("a").values.at("n"), "12");
    EXPECT_TRUE(manager.selections.at("a").features.empty());  // format 1 has no [[feature]]
    EXPECT_EQ(load_failure("format_version = 2\n[quick_mods]\n\"a/f\" = \"yes\"\n\"a/g\" = false\n"
                           "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = false\n"),
              "(loaded)");
    // "yes" is not a boolean, so that override is dropped without an error and only "a/g" remains.
    EXPECT_EQ(manager.quick_mods.size(), 1u);
    // A [[feature]] entry creates its package's selection even with no [[package]] before it. The
    // version stays empty, so the package is not pinned.
    EXPECT_FALSE(manager.selections.at("b").enabled);
    EXPECT_TRUE(manager.selections.at("b").version.empty());
    // Formats 0 and 3 lie just outside the accepted 1 and 2. The other rows break one rule each,
    // after a valid version line, so the sentence shows which check refused the text. A fractional
    // number is refused as an option value just as an array is.
    const struct {
        std::string text;
        const char* sentence;
    } refused[] = {
        {"format_version = 0\n", "unsupported state format_version"},
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[sources]\nSound = \"/x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\nsound = 1\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 2.5\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nX = "
         "\"/p\"\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nx = "
         "1\n",
         "state feature resource paths must be strings"},
    };
    for (const auto& c : refused) EXPECT_EQ(load_failure(c.text), c.sentence) << c.text;
    // A missing required key, here format_version and below it the feature's enabled, gives a
    // longer message and not one fixed sentence, so only the "[error]" marker is checked.
    EXPECT_NE(load_failure("[[package]]\nid = \"a\"\n").find("[error]"), std::string::npos);
    EXPECT_NE(load_failure("format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n").find("[error]"),
              std::string::npos);
}

TEST_F(StateFile, SaveGoesThroughTheTemporaryFile) {
    testsupport::write_text(dir / "state.toml", "format_version = 1\n");
    // A folder with the temporary file's name makes opening it for writing fail, so the save stops
    // before it touches state.toml.
    fs::create_directories(dir / "state.toml.tmp");  // the temporary file cannot be written
    manager.selections["a"].enabled = true;
    EXPECT_FALSE(manager.save_state(&error));
    // The line says why after the name.
    const std::string unwritable = "cannot write " + (dir / "state.toml.tmp").string() + ": ";
    EXPECT_EQ(error.rfind(unwritable, 0), 0u) << error;
    // The reason comes from the system and its wording may vary, so the check asks only that some
    // text follows the path.
    EXPECT_GT(error.size(), unwritable.size()) << error;
    EXPECT_EQ(testsupport::read_text(dir / "state.toml"), "format_version = 1\n");  // untouched
    // The blocking folder has to go, or the next save would stop at the same place and never reach
    // the rename.
    fs::remove(dir / "state.toml.tmp");

    // A rename that cannot replace what is there reports and deletes nothing (an empty folder
    // in the file's place is the one thing rename refuses that a remove would have cleared).
    fs::remove(dir / "state.toml");
    fs::create_directories(dir / "state.toml");
    EXPECT_FALSE(manager.save_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(dir / "state.toml"));
    // After a failed rename the temporary file is cleaned up, while whatever stood in the way is
    // kept.
    EXPECT_FALSE(fs::exists(dir / "state.toml.tmp"));
    fs::remove(dir / "state.toml");

    // The folder is set on the class and not on this manager, and it takes the place of the
    // manager's root for saving. "user/mods" does not exist yet, so the save has to create it.
    ModPackageManager::set_user_state_dir(dir / "user/mods");
    EXPECT_TRUE(manager.save_state(&error)) << error;
    EXPECT_TRUE(fs::exists(dir / "user/mods/state.toml"));
    // The setting outlives this test. Without the reset, later tests in the same process would
    // still save into this folder and not into their own.
    ModPackageManager::set_user_state_dir({});
}

}  // namespace
}  // namespace KestrivelV4
