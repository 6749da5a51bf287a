// Installing packs from ZIP archives, the latest pointers, and repairs of the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codegen/setup_host_state.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"
#include "toolchain_fixture.h"

namespace fs = std::filesystem;
using tctest::make_pack;
using tctest::PackLayout;
using tctest::ToolchainTest;
using tctest::tree_listing;
using tctest::zip_folder;

namespace {

// Keeps the text of each progress call in the order it arrives, so a test can compare the whole
// sequence. The callback is a plain function pointer with a context argument, so record is static
// and gets its object back from context. The float is ignored.
struct Progress {
    std::vector<std::string> texts;
    static void record(void* context, float, const char* text) {
        static_cast<Progress*>(context)->texts.emplace_back(text);
    }
};

}  // namespace

// Fixture for the install tests: pack_zip builds an archive and install runs it against the cache.
// gtest makes a new fixture object for each test, so progress starts empty there, but it keeps
// growing over the installs within one test.
class ToolchainInstall : public tctest::ProjectToolchainTest {
protected:
    // A ZIP of a pack placed `depth` folders below the archive's top level.
    fs::path pack_zip(const std::string& name, int depth, const PackLayout& layout = {}) {
        const fs::path src = tmp / ("src-" + name);
        fs::path at = src;
        // Depth 0 skips the loop and puts the pack's files at the top level of the archive. Depth
        // 2 puts them under level0/level1.
        for (int i = 0; i < depth; ++i) at /= "level" + std::to_string(i);
        make_pack(at, layout);
        const fs::path zip = tmp / (name + ".zip");
        zip_folder(src, zip);
        // With the source folder gone, the archive is the only place the installed files can come
        // from. It also lets InstallNames use one name for every row without files of the last
        // pack mixing in.
        fs::remove_all(src);
        return zip;
    }
    int install(const fs::path& zip) {
        // Empties the text of an earlier call, so an expected empty message says something about
        // this install.
        message[0] = 0;
        return host_install_toolchain_from_zip(zip.c_str(), Progress::record, &progress, message, sizeof message);
    }
    // Must stay an array: install passes sizeof message as the capacity, and a pointer member
    // would give the size of a pointer.
    char message[640];
    Progress progress;
};

TEST_F(ToolchainInstall, ArchiveLayouts) {
    struct Case {
        int depth;
        bool wrapped;  // scripts instead of links: their execute bits must survive the archive
        int ok;
        const char* message;
    } cases[] = {
        {0, false, 1, ""},
        {1, false, 1, ""},
        {0, true, 1, ""},
        {2, false, 0, "Extracted toolchain but cmake was not found."},
    };
    // The rows set how deep a pack may lie: at the top level or one folder down it is found, two
    // folders down it is not. No row names a version, so the layout's default one decides the
    // 1.0.14 folder looked for below.
    for (const Case& c : cases) {
        // Without this, the 1.0.14 folder of one row would still be there for the next, and the
        // last row, which expects no install, would fail.
        fs::remove_all(cache);
        const fs::path zip = pack_zip("depth" + std::to_string(c.depth), c.depth, {.wrapped = c.wrapped});
        EXPECT_EQ(install(zip), c.ok) << c.depth;
        EXPECT_STREQ(message, c.message) << c.depth;
        EXPECT_EQ(fs::exists(cache / "1.0.14/bin/cmake"), c.ok == 1) << c.depth;
        // Holds for the refused row too: the staging folder must not outlive an install that fails
        // after extraction.
        EXPECT_FALSE(fs::exists(cache / ".staging-host")) << c.depth;
    }
    // An archive without a pack, and one that is no archive.
    fs::create_directories(tmp / "empty");
    testsupport::write_text(tmp / "empty/readme.txt", "x");
    zip_folder(tmp / "empty", tmp / "empty.zip");
    EXPECT_EQ(install(tmp / "empty.zip"), 0);
    EXPECT_STREQ(message, "Toolchain zip missing bin/cmake.exe.");
    testsupport::write_text(tmp / "bad.zip", "not a zip");
    EXPECT_EQ(install(tmp / "bad.zip"), 0);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // exit code after the prefix is left open.
    EXPECT_EQ(std::string(message).rfind("Failed to extract toolchain zip (tar exit ", 0), 0u) << message;
    EXPECT_EQ(install(tmp / "missing.zip"), 0);
    EXPECT_EQ(std::string(message), "Toolchain zip not found: " + (tmp / "missing.zip").string());
}

TEST_F(ToolchainInstall, InstallNames) {
    struct Case {
        const char* version;
        const char* folder;
    } cases[] = {
        {"1.0.14 beta/2", "1.0.14_beta_2"},
        {"latest", "offline"},
        {"", "offline"},
        {"..", "offline"},
        {".hidden", "offline"},
        {"v1.0.15", "v1.0.15"},
    };
    // The pack's version text becomes a folder name. In 1.0.14 beta/2 the space and the slash each
    // turn into an underscore, which gives one folder instead of a nested one. Names that would
    // clash with the latest link, are empty or start with a dot fall back to offline.
    for (const Case& c : cases) {
        // Four rows end in the same offline folder, so a leftover from one would satisfy the check
        // of the next.
        fs::remove_all(cache);
        const fs::path zip = pack_zip("named", 0, {.version = c.version});
        // An assertion that ends the test, because read_symlink below throws when there is no
        // link.
        ASSERT_EQ(install(zip), 1) << c.version << ": " << message;
        EXPECT_TRUE(fs::exists(cache / c.folder / "bin/cmake")) << c.version;
        EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / c.folder) << c.version;
    }
}

TEST_F(ToolchainInstall, InstallLinksActivatesAndReplacesTheSameVersion) {
    const fs::path zip = pack_zip("first", 1);
    ASSERT_EQ(install(zip), 1) << message;
    // Compared straight after the first install, since later installs append to the same list. The
    // order matters as well: older installs are removed only after the new pack is activated.
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Extracting portable cmake/clang…",
                                                         "Installing into the toolchain folder…",
                                                         "Activating toolchain…", "Removing older toolchain installs…"}));
    const fs::path bin = cache / "1.0.14/bin";
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.14");
    EXPECT_EQ(testsupport::read_text(cache / ".kestrivel-bin"), bin.string() + "\n");
    EXPECT_EQ(fs::path(g_cli_toolchain_bin), bin);
    EXPECT_EQ(fs::path(g_toolchain_bin), bin);
    // The colon belongs to the comparison: it makes the first PATH entry match as a whole, where a
    // folder such as bin2 would otherwise pass too.
    EXPECT_EQ(std::string(std::getenv("PATH")).rfind(bin.string() + ":", 0), 0u);
    EXPECT_EQ(host_portable_cmake_ready(), 1);

    // The same version again: the old folder is set aside, the new one moves in, and the old
    // one is gone after activation. A marker shows which copy is in place.
    testsupport::write_text(cache / "1.0.14/old-marker", "");
    // This path has nothing to do with the pack being installed, so the zero count below shows
    // that the whole list is emptied, not just an entry for this pack.
    toolchain_reject_bin("/somewhere/else/bin", kTcStepClangRuns);
    ASSERT_EQ(install(zip), 1) << message;
    EXPECT_FALSE(fs::exists(cache / "1.0.14/old-marker"));
    EXPECT_EQ(g_tc_rejected_n, 0);  // a successful install forgets the rejected packs
    for (const auto& e : fs::directory_iterator(cache))
        EXPECT_NE(e.path().filename().string().rfind(".old-", 0), 0u) << e.path();

    // A newer version replaces the older one, which is pruned; a folder that holds no pack is
    // not an install and stays.
    fs::create_directories(cache / "notes");
    ASSERT_EQ(install(pack_zip("second", 0, {.version = "1.0.15"})), 1) << message;
    EXPECT_EQ(fs::read_symlink(cache / "latest"), cache / "1.0.15");
    EXPECT_FALSE(fs::exists(cache / "1.0.14"));
    EXPECT_TRUE(fs::exists(cache / "notes"));
}

TEST_F(ToolchainInstall, ProjectLinkWhenTheCacheLivesElsewhere) {
    set_env("VENNICK_TOOLCHAIN_CACHE", tmp / "shared");
    ASSERT_EQ(install(pack_zip("p", 0)), 1) << message;
    EXPECT_EQ(fs::read_symlink(project / "toolchain"), tmp / "shared/1.0.14");
    // The stamp is read through the project link, so the file itself lies in the shared 1.0.14
    // folder. The path written in it is the shared one, not the one through the link.
    EXPECT_EQ(testsupport::read_text(project / "toolchain/.kestrivel-bin"), (tmp / "shared/1.0.14/bin").string() + "\n");
    EXPECT_EQ(fs::read_symlink(tmp / "shared/latest"), tmp / "shared/1.0.14");
}

TEST_F(ToolchainInstall, UnhealthyPackIsRefusedAndTheInstalledOneKept) {
    ASSERT_EQ(install(pack_zip("good", 0)), 1) << message;
    // Taken between the good and the refused install, so the comparison covers the cache as a
    // whole instead of a few named paths.
    const auto before = tree_listing(cache);
    EXPECT_EQ(install(pack_zip("noclang", 0, {.clang = false})), 0);
    EXPECT_STREQ(message,
                 "The new toolchain pack did not pass its check: clang or the linker is missing from the pack. The "
                 "installed toolchain was not changed.");
    EXPECT_EQ(tree_listing(cache), before);
}

TEST_F(ToolchainInstall, HealRemovesDanglingLatestAndKeepsUnhealthyPacks) {
    fs::create_directories(cache);
    fs::create_directory_symlink(tmp / "gone", cache / "latest");
    // The result is 0 although the link is removed, so it cannot be read as a sign that something
    // was cleaned up.
    EXPECT_EQ(heal_broken_toolchain_pointers(), 0);
    // symlink_status looks at the link itself. Plain exists follows it and would report false for
    // a dangling link that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));

    // An unhealthy pack behind latest is rejected but stays, and readiness explains it.
    make_pack(cache / "1.0.14", {.clang = false});
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    // Written by hand to look like an activated pack. The readiness check must drop this stamp
    // while it leaves the pack and the link in place.
    testsupport::write_text(cache / ".kestrivel-bin", (cache / "1.0.14/bin").string() + "\n");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(cache / "1.0.14/bin/cmake"));
    EXPECT_TRUE(fs::is_symlink(cache / "latest"));
    EXPECT_FALSE(fs::exists(cache / ".kestrivel-bin"));
    // The rejection is looked up by the path through latest, while the stamp named the versioned
    // folder.
    EXPECT_TRUE(toolchain_bin_is_rejected((cache / "latest/bin").c_str()));
    ASSERT_NE(host_toolchain_repair_note(), nullptr);
    EXPECT_STREQ(host_toolchain_repair_note(),
                 "The portable toolchain did not pass its check: clang or the linker is missing from the pack. It was "
                 "not removed. Download the latest pack to replace it.");

    // Mode 0 without an archive cannot help.
    char message[640];
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, message, sizeof message, nullptr, nullptr), 0);
    EXPECT_STREQ(message,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "VENNICK_TOOLCHAIN_DIR.");
    EXPECT_TRUE(fs::exists(cache / "1.0.14/bin/cmake"));

    // With an archive it installs, and the new pack is ready.
    Progress progress;
    const fs::path zip = pack_zip("fix", 0, {.version = "1.0.15"});
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, zip.c_str(), message, sizeof message, Progress::record, &progress), 1)
        << message;
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(host_toolchain_repair_note(), nullptr);
    // The search for an existing pack is announced first, even when the caller hands over an
    // archive.
    EXPECT_EQ(progress.texts.front(), "Checking for an existing portable toolchain…");
}

TEST_F(ToolchainInstall, SetAsidePackOfAnEndedProcessIsPutBack) {
    // A set-aside folder's name holds a process id, an optional counter and the former name:
    // .old-ID-1.0.14 goes back to 1.0.14, and .old-ID.2-1.0.13 belongs to 1.0.13. The id used here
    // is that of a process that has ended.
    const std::string dead = std::to_string(tctest::ended_pid());
    make_pack(cache / (".old-" + dead + "-1.0.14"));
    make_pack(cache / (".old-" + dead + ".2-1.0.13"));
    make_pack(cache / "1.0.13");  // its former name is taken: stale, left for pruning
    fs::create_directories(cache / (".old-" + dead + "-empty"));  // no pack: left alone
    testing::internal::CaptureStderr();
    toolchain_put_back_set_aside();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(cache / "1.0.14/bin/cmake"));
    EXPECT_FALSE(fs::exists(cache / (".old-" + dead + "-1.0.14")));
    EXPECT_TRUE(fs::exists(cache / (".old-" + dead + ".2-1.0.13")));
    EXPECT_TRUE(fs::exists(cache / (".old-" + dead + "-empty")));
    // An exact match, so the stale folder and the empty one must not produce a notice of their
    // own.
    EXPECT_EQ(err, "kestrivel-codegen: an install was interrupted; the toolchain pack it had set aside is put back: " +
                       (cache / "1.0.14").string() + "\n");

    // The next install prunes the stale one.
    ASSERT_EQ(install(pack_zip("next", 0, {.version = "1.0.15"})), 1) << message;
    EXPECT_FALSE(fs::exists(cache / (".old-" + dead + ".2-1.0.13")));
    EXPECT_FALSE(fs::exists(cache / "1.0.13"));
}

TEST_F(ToolchainInstall, ReadOnlyRefusesEveryActionAndChangesNothing) {
    ASSERT_EQ(install(pack_zip("good", 0)), 1) << message;
    const std::string dead = std::to_string(tctest::ended_pid());
    make_pack(cache / (".old-" + dead + "-1.0.13"));
    // A dangling pointer in another base.
    fs::create_directories(tmp / "home/.local/share/vennick/toolchains/cmake-clang-v1");
    fs::create_directory_symlink(tmp / "gone", tmp / "home/.local/share/vennick/toolchains/cmake-clang-v1/latest");
    const fs::path zip = pack_zip("again", 0, {.version = "1.0.16"});
    // Set only after the good install, the set-aside pack and the new archive are in place,
    // because the variable would make that first install fail. The listings follow the whole
    // setup, so any difference comes from the calls below.
    set_env("KESTRIVEL_TOOLCHAIN_READONLY", "1");
    const auto before_cache = tree_listing(cache);
    const auto before_home = tree_listing(tmp / "home");

    testing::internal::CaptureStderr();
    EXPECT_EQ(install(zip), 0);
    EXPECT_STREQ(message, "The toolchain is read-only for this start (KESTRIVEL_TOOLCHAIN_READONLY). Nothing was installed.");
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, message, sizeof message), 0);
    EXPECT_STREQ(message,
                 "The toolchain is read-only for this start (KESTRIVEL_TOOLCHAIN_READONLY). Nothing was downloaded.");
    heal_broken_toolchain_pointers();
    EXPECT_EQ(clear_project_toolchain_stamp(), 0);
    EXPECT_EQ(write_project_toolchain_stamp("/x/bin"), 0);
    EXPECT_EQ(set_toolchain_latest_pointer(cache.c_str(), (cache / (".old-" + dead + "-1.0.13")).c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(tree_listing(cache), before_cache);
    EXPECT_EQ(tree_listing(tmp / "home"), before_home);
    const std::string prefix = "kestrivel-codegen: toolchain read-only (KESTRIVEL_TOOLCHAIN_READONLY): not done: ";
    const std::vector<std::string> actions = {
         "install a toolchain pack: " + cache.string(), "download a toolchain pack: cmake-clang-v1-linux-x64.zip",
          "put back a pack an interrupted install left set aside: " + (cache / (".old-" + dead + "-1.0.13")).string(),
          std::string("remove a latest pointer that points at nothing: ") +
              (tmp / "home/.local/share/vennick/toolchains/cmake-clang-v1/latest").string(),
          "remove the project's toolchain stamp: " + (cache / ".kestrivel-bin").string(),
          "write the project's toolchain stamp: " + cache.string(), "move the latest pointer: " + (cache / "latest").string()};
    // Searches for each line instead of comparing the whole output, so order and repeats do not
    // matter. The closing newline makes the path match to its end.
    for (const std::string& action : actions)
        EXPECT_NE(err.find(prefix + action + "\n"), std::string::npos) << action << "\n" << err;
}

TEST_F(ToolchainInstall, LegacyPerUserPackIsLinkedIntoThePreferredRoot) {
    const fs::path legacy = tmp / "home/.local/share/kestrivel/toolchains/cmake-clang-v1";
    make_pack(legacy / "1.0.14");
    fs::create_directory_symlink(legacy / "1.0.14", legacy / "latest");

    // The refusal has to be tried first: once the link exists, the migration returns 0 for a
    // different reason, as the last check shows.
    set_env("KESTRIVEL_TOOLCHAIN_READONLY", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(migrate_legacy_kestrivel_toolchain(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not done: promote the legacy toolchain cache: " +
                                                          (cache / "latest").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));

    ::unsetenv("KESTRIVEL_TOOLCHAIN_READONLY");
    EXPECT_EQ(migrate_legacy_kestrivel_toolchain(), 1);
    // exists follows links, so this passes only if latest leads to a real pack.
    EXPECT_TRUE(fs::exists(cache / "latest/bin/cmake"));
    EXPECT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(migrate_legacy_kestrivel_toolchain(), 0);  // already there
}
