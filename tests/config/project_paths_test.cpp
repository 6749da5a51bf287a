#include "config/project_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

using namespace KestrivelV4;
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

TEST(ProjectRoot, InstallMarkerThenSourceTreeThenOwnFolder) {
    TempDir t;
    const fs::path root = t.path();
    fs::create_directories(root / "src/.git");
    fs::create_directories(root / "src/a/b/c");
    EXPECT_EQ(find_project_root(root / "src/a/b/c/game.toml"), root / "src");

    fs::create_directories(root / "src/a/b/c/licenses");
    write_text(root / "src/a/b/c/licenses/kestrivel-LICENSE", "");
    EXPECT_EQ(find_project_root(root / "src/a/b/c/game.toml"), root / "src/a/b/c");

    // No marker within 8 folders: the file's own folder.
    fs::path deep = root / "d1/d2/d3/d4/d5/d6/d7/d8/d9";
    fs::create_directories(deep);
    write_text(root / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
    EXPECT_EQ(find_project_root(root / "d1/d2/d3/d4/d5/d6/d7/game.toml"), root);

    // A relative path is taken against the current folder first.
    const fs::path cwd = fs::current_path();
    fs::current_path(root / "src/a");
    EXPECT_EQ(find_project_root("b/game.toml"), root / "src");
    fs::current_path(cwd);
}

TEST(RelativeToFolder, InsideBesideUnderInstallRootOrUnchanged) {
    TempDir t;
    const fs::path install = fs::weakly_canonical(t.path());
    const fs::path user = install / "user";
    fs::create_directories(user / "bios");
    fs::create_directories(install / "cards");
    struct Case {
        fs::path path, folder, root, expected;
    };
    const Case cases[] = {
        {user / "bios/scph.bin", user, "", "bios/scph.bin"},
        {install / "cards/x.mcd", user, install, "../cards/x.mcd"},
        {install / "cards/x.mcd", user, "", install / "cards/x.mcd"},
        {"/elsewhere/x.mcd", user, install, "/elsewhere/x.mcd"},
        {"bios/rel.bin", user, install, "bios/rel.bin"},
        {"", user, install, ""},
        {user / "x", "", install, user / "x"},
        {user, user, install, "."},  // the folder itself
    };
    for (const Case& c : cases) EXPECT_EQ(relative_to_folder(c.path, c.folder, c.root), c.expected) << c.path;
}

TEST(DeriveOutStemAndSettingsPathText, NoBackslashes) {
    TempDir t;
    const std::string text = settings_path_text(t / "settings.toml", t / "cards\\a.mcd");
    EXPECT_EQ(text, "cards/a.mcd");
    EXPECT_EQ(settings_path_text(t / "settings.toml", "/x\\y"), "/x/y");
}

struct UpsertCase {
    const char* name;
    std::string before;
    const char* key;
    bool value;
    std::string after;
};

TEST(ControllerUpsert, EditsOneLineAndKeepsTheRest) {
    const UpsertCase cases[] = {
        {"no section, no final line feed", "[game]\nname = \"x\"", "multitap_analog", true,
         "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"empty file", "", "multitap_analog", false, "\n[controller]\nmultitap_analog = false\n"},
        {"replace spaced", "[controller]\nmultitap = true\nmultitap_analog = false\n# tail\n", "multitap_analog", true,
         "[controller]\nmultitap = true\nmultitap_analog = true\n# tail\n"},
        {"replace tight, longer-named key kept", "[controller]\nmultitap_analog_x = 1\nmultitap_analog=false\n",
         "multitap_analog", true, "[controller]\nmultitap_analog_x = 1\nmultitap_analog = true\n"},
        {"shorter key not confused", "[controller]\nmultitap_analog = false\n", "multitap", true,
         "[controller]\nmultitap_analog = false\nmultitap = true\n"},
        {"insert after last non-blank body line", "[controller] # pads\np1_mode = \"digital\"\n# note\n\n[video]\n",
         "multitap_analog", true,
         "[controller] # pads\np1_mode = \"digital\"\n# note\nmultitap_analog = true\n\n[video]\n"},
        {"CRLF becomes LF", "[controller]\r\nmultitap_analog = false\r\nx = 1\r\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"other spacing before = is still the key", "[controller]\nmultitap_analog\t  = false\n", "multitap_analog",
         true, "[controller]\nmultitap_analog = true\n"},
        {"spaced header is the same table", "[ controller ]\nx = 1\n", "multitap_analog", true,
         "[ controller ]\nx = 1\nmultitap_analog = true\n"},
        {"array of tables is not the table", "[[controller]]\nx = 1\n", "multitap_analog", true,
         "[[controller]]\nx = 1\n\n[controller]\nmultitap_analog = true\n"},
    };
    TempDir t;
    for (const UpsertCase& c : cases) {
        const fs::path file = t / "game.toml";
        write_text(file, c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(file, c.key, c.value)) << c.name;
        EXPECT_EQ(read_text(file), c.after) << c.name;
    }
}

TEST(ControllerUpsert, EmptyKeyOrUnwritableFileIsRefused) {
    TempDir t;
    const fs::path file = t / "game.toml";
    write_text(file, "[controller]\nx = 1");
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
    EXPECT_EQ(read_text(file), "[controller]\nx = 1");
    EXPECT_FALSE(upsert_game_toml_controller_bool(t / "no/such/dir/game.toml", "multitap", true));
    // A missing file is created with the single section.
    EXPECT_TRUE(upsert_game_toml_controller_bool(t / "new.toml", "multitap", false));
    EXPECT_EQ(read_text(t / "new.toml"), "\n[controller]\nmultitap = false\n");
}

}  // namespace
