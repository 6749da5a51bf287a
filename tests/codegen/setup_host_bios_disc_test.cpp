// BIOS and disc set-up of the setup host: the retail check on forged images, the shared per-user
// copy, the search for a BIOS, the remembered choices, the game.toml roster and the disc check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_hooks.h"
#include "codegen/setup_host_state.h"
#include "setup_host_fixture.h"

namespace fs = std::filesystem;
using shtest::text_or_missing;
using shtest::write_retail_bios;

namespace {

// Output longer than size is cut without notice, so the size must be that of the destination array
// itself. The calls here pass sizeof of a global char array, never of a pointer.
void set_text(char* out, size_t size, const fs::path& value) { std::snprintf(out, size, "%s", value.c_str()); }

}  // namespace

using BiosSetup = shtest::SetupHostTest;

// The forged images each break one property. other.bin has the retail size with another CRC-32,
// while long.bin and short.bin keep the retail CRC-32 but are four bytes off in size. A check that
// looked at size alone or checksum alone would therefore pass at least one row it should refuse.
TEST_F(BiosSetup, RetailCheck) {
    write_retail_bios(tmp / "retail.bin");
    testsupport::write_file(tmp / "other.bin", testsupport::crc_forced_bytes(kRetailBiosSize, 0x12345678u));
    testsupport::write_file(tmp / "long.bin", testsupport::crc_forced_bytes(kRetailBiosSize + 4, kRetailBiosCrc32));
    testsupport::write_file(tmp / "short.bin", testsupport::crc_forced_bytes(kRetailBiosSize - 4, kRetailBiosCrc32));
    fs::create_directories(tmp / "folder");
    // Opening a fifo for a plain blocking read waits for a writer, and none ever comes here. A
    // check that opened the path without care for its type would hang the test instead of
    // returning 0.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int ok;
    } cases[] = {{"retail.bin", 1}, {"other.bin", 0}, {"long.bin", 0}, {"short.bin", 0},
                 {"folder", 0},     {"missing", 0},   {"fifo", 0}};
    for (const Case& c : cases) EXPECT_EQ(retail_bios_file_ok_c((tmp / c.name).c_str()), c.ok) << c.name;
    EXPECT_EQ(retail_bios_file_ok_c(""), 0);
    EXPECT_EQ(retail_bios_file_ok_c(nullptr), 0);
    EXPECT_STREQ(psx_expected_bios_label(), "SCPH1001.BIN");
}

TEST_F(BiosSetup, SharedFolderFindsADumpUnderAnyNameButNeverAPartFile) {
    char found[1100];
    EXPECT_EQ(shared_bios_find(found), 0);  // no folder yet
    // Of the four files in the store this is the one that qualifies. The .part file and the hidden
    // one hold retail bytes under refused names, and SCPH1001.BIN has the expected name and size
    // but a wrong checksum.
    write_retail_bios(store / "my dump.rom");
    write_retail_bios(store / "SCPH1001.BIN.part");
    write_retail_bios(store / ".hidden");
    testsupport::write_file(store / "SCPH1001.BIN", testsupport::crc_forced_bytes(kRetailBiosSize, 1));
    ASSERT_EQ(shared_bios_find(found), 1);
    EXPECT_EQ(fs::path(found), store / "my dump.rom");

    // The three files left behind are all refused, so the answer turns to 0. The buffer still held
    // the path from the call above and has to be emptied, or a caller that reads it would use a
    // deleted file.
    fs::remove(store / "my dump.rom");
    EXPECT_EQ(shared_bios_find(found), 0);
    EXPECT_STREQ(found, "");

    ::unsetenv("KESTRIVEL_BIOS_DIR");
    // Without KESTRIVEL_BIOS_DIR the shared folder is kestrivel/bios below XDG_DATA_HOME.
    set_env("XDG_DATA_HOME", tmp / "data");
    write_retail_bios(tmp / "data/kestrivel/bios/scph-1001.bin");
    ASSERT_EQ(shared_bios_find(found), 1);
    EXPECT_EQ(fs::path(found), tmp / "data/kestrivel/bios/scph-1001.bin");
}

TEST_F(BiosSetup, SharedStoreCopiesThroughAPartFileOnce) {
    // Seeds 7 and 8 give images with different bytes and the same retail checksum. Both pass the
    // retail check, so comparing the stored bytes tells which of the two was kept.
    write_retail_bios(tmp / "chosen.bin", 7);
    set_text(g_wizard_bios, sizeof g_wizard_bios, tmp / "chosen.bin");
    testing::internal::CaptureStderr();
    shared_bios_store();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel-codegen: BIOS kept for every port in " + (store / "SCPH1001.BIN").string() + "\n");
    EXPECT_EQ(testsupport::read_file(store / "SCPH1001.BIN"), testsupport::read_file(tmp / "chosen.bin"));
    EXPECT_FALSE(fs::exists(store / "SCPH1001.BIN.part"));

    // One retail copy is enough: another image is not stored over it.
    write_retail_bios(tmp / "second.bin", 8);
    set_text(g_wizard_bios, sizeof g_wizard_bios, tmp / "second.bin");
    testing::internal::CaptureStderr();
    shared_bios_store();
    // No message and unchanged bytes together show that the second call stopped before copying. A
    // repeated copy would have printed the "BIOS kept" line again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testsupport::read_file(store / "SCPH1001.BIN"), testsupport::read_file(tmp / "chosen.bin"));

    // A folder the copy cannot be written into.
    set_env("KESTRIVEL_BIOS_DIR", "/proc/self/no-store");
    testing::internal::CaptureStderr();
    shared_bios_store();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the folder could not even be made
    // A regular file stands where a parent folder is needed, so creating the folder fails for a
    // different reason than under /proc.
    testsupport::write_text(tmp / "store-file", "x");
    set_env("KESTRIVEL_BIOS_DIR", tmp / "store-file/sub");
    shared_bios_store();
    EXPECT_FALSE(fs::exists(tmp / "store-file/sub"));

    // A non-retail choice is never stored.
    set_env("KESTRIVEL_BIOS_DIR", tmp / "store2");
    testsupport::write_file(tmp / "other.bin", testsupport::crc_forced_bytes(kRetailBiosSize, 5));
    set_text(g_wizard_bios, sizeof g_wizard_bios, tmp / "other.bin");
    shared_bios_store();
    // That even the folder is absent shows the retail check runs before the folder is created, so
    // a refused choice leaves no trace on disk.
    EXPECT_FALSE(fs::exists(tmp / "store2"));
}

TEST_F(BiosSetup, SharedStoreFailureLeavesNoPartialCopy) {
    write_retail_bios(tmp / "chosen.bin");
    set_text(g_wizard_bios, sizeof g_wizard_bios, tmp / "chosen.bin");
    // The copy into the .part file works here and the final rename fails, because a file cannot
    // replace a folder. The folder is not mistaken for a stored copy either, otherwise the call
    // would return silently. The keep file makes the folder non-empty, so a plain remove could not
    // clear the way.
    fs::create_directories(store / "SCPH1001.BIN");  // the move onto a folder fails
    testsupport::write_text(store / "SCPH1001.BIN/keep", "x");
    testing::internal::CaptureStderr();
    shared_bios_store();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel-codegen: could not copy the BIOS into the shared folder " + store.string() + "\n");
    // The temporary file was fully written before the rename failed, so the failure path has to
    // delete it.
    EXPECT_FALSE(fs::exists(store / "SCPH1001.BIN.part"));

    fs::remove_all(store / "SCPH1001.BIN");
    // This blocks an earlier step than the case above: the .part file cannot be opened for writing
    // while a folder has its name. The message differs accordingly, "could not write" instead of
    // "could not copy".
    fs::create_directories(store / "SCPH1001.BIN.part");  // the temporary file cannot be created
    testsupport::write_text(store / "SCPH1001.BIN.part/keep", "x");
    testing::internal::CaptureStderr();
    shared_bios_store();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrivel-codegen: could not write the shared BIOS folder " + store.string() + "\n");
}

// Counting the project folder as the first, the search goes project, e, d, c, b, a and then stops.
// A file in a/firmware is thus still found in the sixth folder, while tmp/bios would need a
// seventh step.
TEST_F(BiosSetup, SearchClimbsSixFoldersOfEachRoot) {
    // root = a/b/c/d/e/project: the project root and five ancestors are searched.
    const fs::path root = tmp / "a/b/c/d/e/project";
    // The rows marked true cover a file directly in a searched folder as well as the subfolders
    // bios, system, firmware, kestrivel/bios and kestrivel-v4/bios, with several spellings of the
    // file name.
    struct Case {
        fs::path bios;
        bool found;
    } cases[] = {
        {root / "bios/SCPH1001.BIN", true},
        {root / "scph1001.bin", true},
        {root.parent_path() / "system/SCPH-1001.BIN", true},
        {tmp / "a/firmware/scph-1001.bin", true},
        {tmp / "a/kestrivel/bios/SCPH1001.BIN", true},
        {tmp / "a/b/kestrivel-v4/bios/SCPH1001.BIN", true},
        {tmp / "bios/SCPH1001.BIN", false},         // a seventh folder
        {root / "bios/other-name.bin", false},      // not a candidate name
        {root / "roms/SCPH1001.BIN", false},        // not a search subfolder
    };
    for (const Case& c : cases) {
        fs::remove_all(tmp / "a");
        fs::remove_all(tmp / "bios");
        fs::create_directories(root);
        // A hit writes bios.cfg in the project and in the current folder. Removing tmp/a clears
        // the first, but the current folder lies elsewhere, and a leftover file there would count
        // as a remembered choice and keep the next row from searching.
        fs::remove(cwd / "bios.cfg");
        set_project_root(root);
        g_wizard_bios[0] = 0;
        write_retail_bios(c.bios);
        char out[1100];
        testing::internal::CaptureStderr();
        EXPECT_EQ(resolve_bios_arg(out), c.found ? 1 : 0) << c.bios;
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.found) {
            EXPECT_STREQ(out, "") << c.bios;
            continue;
        }
        EXPECT_EQ(fs::path(out), c.bios);
        // Adopting a found BIOS does more than fill the caller's buffer. It also sets the global
        // choice, prints one line and writes the path to both bios.cfg files, so that later calls
        // resolve it without a search.
        EXPECT_STREQ(g_wizard_bios, out);
        EXPECT_EQ(err, "kestrivel-codegen: setup adopted retail BIOS " + c.bios.string() + "\n");
        EXPECT_EQ(text_or_missing(root / "bios.cfg"), c.bios.string() + "\n");
        EXPECT_EQ(text_or_missing(cwd / "bios.cfg"), c.bios.string() + "\n");
    }
}

TEST_F(BiosSetup, SearchRootsAndTheSharedFolder) {
    // The product's folder is searched too; the shared folder comes last.
    const fs::path root = tmp / "project";
    set_project_root(root);
    // The executable itself is never created in this test. Its path serves to name the folder to
    // search, and that folder is made on the next line.
    set_text(g_exe_path, sizeof g_exe_path, tmp / "product/dunelight");
    fs::create_directories(tmp / "product");
    write_retail_bios(tmp / "product/bios/SCPH1001.BIN");
    char out[1100];
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(fs::path(out), tmp / "product/bios/SCPH1001.BIN");
    // A product folder is a third place where the adopted choice is remembered, next to the
    // project and the current folder.
    EXPECT_EQ(text_or_missing(tmp / "product/bios.cfg"), std::string(out) + "\n");

    // The first hit left three bios.cfg files and the global choice behind. Each is cleared, and
    // the product's BIOS removed, so that the second call has to search and the shared folder is
    // the one place left with an image.
    for (const fs::path& f : {root / "bios.cfg", cwd / "bios.cfg", tmp / "product/bios.cfg"}) fs::remove(f);
    fs::remove_all(tmp / "product/bios");
    g_wizard_bios[0] = 0;
    write_retail_bios(store / "dump.bin");
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(fs::path(out), store / "dump.bin");
}

// The project holds a retail image that discovery would find at any time. Each result other than
// that path therefore shows that a remembered or explicit choice was respected.
TEST_F(BiosSetup, RememberedChoicesWinAndAreNeverReplacedByDiscovery) {
    const fs::path root = tmp / "project";
    set_project_root(root);
    write_retail_bios(root / "bios/SCPH1001.BIN");
    write_retail_bios(tmp / "chosen.bin", 3);
    char out[1100];

    // A remembered choice that resolves.
    testsupport::write_text(root / "bios.cfg", (tmp / "chosen.bin").string() + " \t\r\n");
    ASSERT_EQ(resolve_bios_arg(out), 1);
    EXPECT_EQ(fs::path(out), tmp / "chosen.bin");

    // One that names a deleted file: no discovery, no answer.
    fs::remove(tmp / "chosen.bin");
    // Falling back to discovery would return bios/SCPH1001.BIN from the project and quietly swap
    // the user's choice for another image. The call answers 0 and empties both the buffer and the
    // global choice instead.
    EXPECT_EQ(resolve_bios_arg(out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_STREQ(g_wizard_bios, "");

    // The same in the current folder.
    fs::remove(root / "bios.cfg");
    testsupport::write_text(cwd / "bios.cfg", "gone.bin\n");
    EXPECT_EQ(resolve_bios_arg(out), 0);

    // An explicit choice of no BIOS turns discovery off.
    fs::remove(cwd / "bios.cfg");
    // No bios.cfg is left at this point, so the flag alone stops discovery. Once it is cleared,
    // the same call finds the project's image.
    g_wizard_bios_explicit = 1;
    EXPECT_EQ(resolve_bios_arg(out), 0);
    g_wizard_bios_explicit = 0;
    EXPECT_EQ(resolve_bios_arg(out), 1);
}

// Four distinct folders come out of these settings: the project root, the current folder, the
// build folder, which is also where the executable lies, and build/bin.
TEST_F(BiosSetup, ChoicesAreWrittenAtFourPlaces) {
    const fs::path root = tmp / "project", product = tmp / "build/renamed", build = tmp / "build";
    set_project_root(root);
    set_text(g_exe_path, sizeof g_exe_path, product);
    set_text(g_build_dir, sizeof g_build_dir, build);
    // The base name carries a folder part, so joined to the build folder it gives
    // build/bin/dunelight. That is how build/bin becomes a place to write to although the running
    // executable is build/renamed.
    std::snprintf(g_exe_basename, sizeof g_exe_basename, "bin/dunelight");
    fs::create_directories(build / "bin");
    write_retail_bios(tmp / "chosen.bin");
    const fs::path places[] = {root, cwd, build, build / "bin"};

    // The test makes no file at the disc path, and it is written as given. The BIOS path, in
    // contrast, has to resolve, as the last case of this test shows.
    EXPECT_EQ(host_persist_setup(nullptr, "/discs/game.cue", (tmp / "chosen.bin").c_str()), 0);
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    for (const fs::path& place : places) {
        EXPECT_EQ(text_or_missing(place / "bios.cfg"), (tmp / "chosen.bin").string() + "\n") << place;
        EXPECT_EQ(text_or_missing(place / "disc.cfg"), "/discs/game.cue\n") << place;
    }
    // Persisting a retail BIOS also fills the shared folder.
    EXPECT_TRUE(fs::exists(store / "SCPH1001.BIN"));

    // A call without a BIOS keeps the remembered one.
    EXPECT_EQ(host_persist_setup(nullptr, "/discs/other.cue", nullptr), 0);
    for (const fs::path& place : places) {
        EXPECT_EQ(text_or_missing(place / "bios.cfg"), (tmp / "chosen.bin").string() + "\n") << place;
        EXPECT_EQ(text_or_missing(place / "disc.cfg"), "/discs/other.cue\n") << place;
    }

    // An explicit empty choice removes every bios.cfg and keeps the disc choice.
    EXPECT_EQ(host_persist_setup(nullptr, nullptr, ""), 0);
    EXPECT_STREQ(g_wizard_bios, "");
    for (const fs::path& place : places) {
        EXPECT_EQ(text_or_missing(place / "bios.cfg"), "<missing>") << place;
        EXPECT_EQ(text_or_missing(place / "disc.cfg"), "/discs/other.cue\n") << place;
    }

    // A BIOS that cannot be found counts as the choice of none.
    g_wizard_bios_explicit = 0;
    EXPECT_EQ(host_persist_setup(nullptr, nullptr, "missing.bin"), 0);
    // The flag was reset just before the call, so the 1 comes from this call. An unresolved BIOS
    // is thus recorded as an explicit choice, which also keeps discovery from filling it in later.
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    EXPECT_EQ(text_or_missing(root / "bios.cfg"), "<missing>");
}

TEST_F(BiosSetup, MultiDiscChoices) {
    set_project_root(tmp / "project");
    struct Case {
        std::vector<const char*> discs;
        // The count passed in and the resulting wizard count can differ. Trailing empty entries
        // are not counted, so four entries ending in an empty one give 3, and two empty ones give
        // 0 and no file. Nine entries are cut to eight.
        int count;
        const char* disc_cfg;
        int wizard_count;
    } cases[] = {
        {{"/d/A.cue", "", "/d/C.cue"}, 3, "/d/A.cue\n\n/d/C.cue\n", 3},
        {{"/d/A.cue", nullptr, "/d/C.cue", ""}, 4, "/d/A.cue\n\n/d/C.cue\n\n", 3},
        {{"", ""}, 2, "<missing>", 0},
        {{"/d/1", "/d/2", "/d/3", "/d/4", "/d/5", "/d/6", "/d/7", "/d/8", "/d/9"}, 9,
         "/d/1\n/d/2\n/d/3\n/d/4\n/d/5\n/d/6\n/d/7\n/d/8\n", 8},
    };
    for (const Case& c : cases) {
        // Both files are removed before each row, so that an expected "<missing>" means this call
        // wrote nothing.
        fs::remove(cwd / "disc.cfg");
        fs::remove(tmp / "project/disc.cfg");
        EXPECT_EQ(host_persist_setup_discs(nullptr, c.discs.data(), c.count, nullptr), 0);
        EXPECT_EQ(text_or_missing(cwd / "disc.cfg"), c.disc_cfg);
        EXPECT_EQ(text_or_missing(tmp / "project/disc.cfg"), text_or_missing(cwd / "disc.cfg"));
        EXPECT_EQ(g_wizard_disc_count, c.wizard_count);
    }
    EXPECT_STREQ(g_wizard_discs[7], "/d/8");

    // A set whose file would pass 8,239 bytes is not written.
    fs::remove(cwd / "disc.cfg");
    const std::string long_path = "/" + std::string(1040, 'x');
    // Each path has 1,041 characters and takes 1,042 bytes with its newline. Eight of them need
    // 8,336 bytes, which is over the limit, while seven would need 7,294 and fit.
    std::vector<const char*> many(8, long_path.c_str());
    host_persist_setup_discs(nullptr, many.data(), 8, nullptr);
    EXPECT_EQ(text_or_missing(cwd / "disc.cfg"), "<missing>");
    // A null list is accepted even with a count above zero, so the count alone must not lead to a
    // read of the list.
    EXPECT_EQ(host_persist_setup_discs(nullptr, nullptr, 3, nullptr), 0);
}

TEST_F(BiosSetup, RosterFromGameToml) {
    const fs::path root = tmp / "project";
    set_project_root(root);
    set_text(g_game_toml, sizeof g_game_toml, root / "game.toml");
    // The rows cover comments and spacing around the array, a # inside quotes, and a string after
    // the closing bracket, which is ignored. An unclosed string is dropped at its line's end and
    // reading goes on with the next line. Keys in another section or with a longer name do not
    // count, a single disc gives no roster, and a ninth entry is cut. Backslashes are kept
    // literally, and a path starting with two of them is absolute.
    struct Case {
        const char* toml;
        // The number of paths is also the expected roster size, so an empty list stands for a
        // count of 0.
        std::vector<std::string> paths;
    } cases[] = {
        {"# title\n[game]\nname = \"x\"\n  discs\t=  [ # the set\n"
         "   \"discs/one.cue\", # first\n"
         "   \"/abs/two.cue\",\n"
         "   \"three # not a comment.cue\" ]\n"
         "\"after the array.cue\"\n",
         {(root / "discs/one.cue").string(), "/abs/two.cue", (root / "three # not a comment.cue").string()}},
        {"[game]\ndiscs = [\"a.cue\", \"open string\n\"b.cue\"]\n", {(root / "a.cue").string(), (root / "b.cue").string()}},
        {"[other]\ndiscs = [\"x.cue\", \"y.cue\"]\n[game]\ndiscsx = [\"p.cue\", \"q.cue\"]\n", {}},
        {"[game]\ndiscs = [\"only.cue\"]\n", {}},
        {"[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {(root / "1").string(), (root / "2").string(), (root / "3").string(), (root / "4").string(),
          (root / "5").string(), (root / "6").string(), (root / "7").string(), (root / "8").string()}},
        {"[game]\r\ndiscs = [\"\\\\server\\a.cue\", \"b.cue\"]\r\n", {"\\\\server\\a.cue", (root / "b.cue").string()}},
    };
    for (const Case& c : cases) {
        testsupport::write_text(root / "game.toml", c.toml);
        // A count that cannot come from any row shows that the loader sets it itself, including
        // when it finds no usable array.
        g_num_discs = 99;
        load_game_toml_disc_roster();
        // This is an assertion because the loop below reads as many roster entries as there are
        // expected paths. With a smaller count it would compare entries left from an earlier row.
        ASSERT_EQ(g_num_discs, int32_t(c.paths.size())) << c.toml;
        for (size_t i = 0; i < c.paths.size(); ++i) {
            EXPECT_EQ(g_disc_roster[i].number, int32_t(i + 1));
            EXPECT_EQ(g_disc_roster[i].label, nullptr);
            EXPECT_EQ(g_disc_roster[i].path, c.paths[i]) << c.toml;
        }
    }
    // The last row left a count of 2, so the 0 shows that an empty game.toml path clears the
    // roster and does not keep the old one.
    g_game_toml[0] = 0;
    load_game_toml_disc_roster();
    EXPECT_EQ(g_num_discs, 0);
}

namespace {

// The note callback has no context argument, so its lines have to go to a global. The test clears
// it before installing the callback.
std::vector<std::string> g_notes;

void note(const char* key, const char* text) { g_notes.push_back(std::string(key) + ": " + text); }

// This plays the launcher's own check and gives verdict 1 for any path that is not empty. A
// verdict of 3 in the record can therefore come from the wrapper alone. On a null or empty path it
// returns 0 before touching the record.
int inner_check(const char* path, DravikLauncherCDiscVerify* record) {
    if (!path || !*path || !record) return 0;
    *record = {};
    std::snprintf(record->serial, sizeof record->serial, "SLUS_977.12");
    std::snprintf(record->expected, sizeof record->expected, "SLUS_977.12");
    record->tracks = 2;
    record->verdict = 1;
    return 1;
}

}  // namespace

TEST_F(BiosSetup, RefusedDiscIsMarkedUntilAnotherIsChecked) {
    DravikLauncherCDiscVerify record{};
    EXPECT_EQ(host_disc_verify("/d/X.cue", &record), 0);  // no launcher check to wrap

    g_inner_disc_verify = inner_check;
    g_notes.clear();
    setup_host_hooks_install({note});
    std::snprintf(g_refused_disc, sizeof g_refused_disc, "/d/X.cue");
    // The order of the steps matters. The first two match the refused disc and keep the mark, the
    // third checks another disc and clears it, and the fourth then gets the inner verdict for the
    // very disc refused before. The first path matches because separators and letter case are
    // ignored.
    struct Step {
        const char* path;
        int verdict;
        const char* refused_after;
    } steps[] = {
        {"\\D\\x.CUE", 3, "/d/X.cue"},  // the same disc, written another way
        {"/d/X.cue", 3, "/d/X.cue"},
        {"/d/Y.cue", 1, ""},
        {"/d/X.cue", 1, ""},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(host_disc_verify(s.path, &record), 1) << s.path;
        EXPECT_EQ(record.verdict, s.verdict) << s.path;
        EXPECT_STREQ(g_refused_disc, s.refused_after) << s.path;
    }
    // Four checks leave two notes, one for each refused verdict. The assertion also guards the
    // access to the first entry below.
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0],
              "disc: verdict=refused serial=SLUS_977.12 expected=SLUS_977.12 tracks=2; setup refused the selected disc");
    EXPECT_EQ(host_disc_verify("", &record), 0);
}

TEST_F(BiosSetup, GeneratedBiosSources) {
    const fs::path root = tmp / "project", folder = root / "kestrivel/generated";
    // A null text means the file is not created. The full source needs merely to exist, while the
    // dispatch source must contain the complete backend name, even on a last line without a
    // newline. The shorter name in the last row is not enough.
    struct Case {
        const char* full;
        const char* dispatch;
        int missing;
    } cases[] = {
        {"x", "a\nb SCPH1001_psx_bios_backend c\n", 0},
        {"x", "SCPH1001_psx_bios_backend", 0},
        {nullptr, "SCPH1001_psx_bios_backend\n", 1},
        {"x", nullptr, 1},
        {"x", "SCPH1001_psx_bios\n", 1},
    };
    EXPECT_EQ(bios_backends_missing(), 1);  // no project root
    set_project_root(root);
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.full) testsupport::write_text(folder / "SCPH1001_full.c", c.full);
        if (c.dispatch) testsupport::write_text(folder / "SCPH1001_dispatch.c", c.dispatch);
        EXPECT_EQ(bios_backends_missing(), c.missing) << (c.dispatch ? c.dispatch : "no dispatch");
    }
}

TEST_F(BiosSetup, ProjectFilesHandedToTheProductWithoutOverwriting) {
    const fs::path root = tmp / "project", product = tmp / "build/dunelight";
    set_project_root(root);
    fs::create_directories(tmp / "build");
    testsupport::write_text(root / "settings.toml", "volume = 5\n");
    // The carriage return and the blank line are there on purpose. The product's copy comes out as
    // the path and one newline, so the file is rewritten from its parsed content and not copied
    // byte for byte.
    testsupport::write_text(root / "disc.cfg", "/d/game.cue\r\n\n");

    sync_project_settings_to_product(product.c_str());
    sync_project_disc_cfg_to_product(product.c_str());
    EXPECT_EQ(text_or_missing(tmp / "build/settings.toml"), "volume = 5\n");
    EXPECT_EQ(text_or_missing(tmp / "build/disc.cfg"), "/d/game.cue\n");
    EXPECT_FALSE(fs::exists(tmp / "build/settings.toml.setup.tmp"));

    // Existing settings are kept whatever the project has. An existing disc.cfg is kept if it
    // names a disc, but an empty one or one with line ends alone holds no choice and is replaced.
    struct Case {
        const char* settings;
        const char* disc;
        const char* disc_after;
    } cases[] = {
        {"mine\n", "/d/mine.cue\n", "/d/mine.cue\n"},
        {"mine\n", "", "/d/game.cue\n"},
        {"mine\n", "\r\n", "/d/game.cue\n"},
    };
    for (const Case& c : cases) {
        testsupport::write_text(tmp / "build/settings.toml", c.settings);
        testsupport::write_text(tmp / "build/disc.cfg", c.disc);
        sync_project_settings_to_product(product.c_str());
        sync_project_disc_cfg_to_product(product.c_str());
        EXPECT_EQ(text_or_missing(tmp / "build/settings.toml"), c.settings);
        EXPECT_EQ(text_or_missing(tmp / "build/disc.cfg"), c.disc_after) << c.disc;
    }

    // The project's own files when the product lies in the project root; nothing without a root.
    sync_project_disc_cfg_to_product((root / "dunelight").c_str());
    // The untouched line ends show that nothing was written. Syncing the file onto itself would
    // have normalised it to a single newline.
    EXPECT_EQ(text_or_missing(root / "disc.cfg"), "/d/game.cue\r\n\n");
    g_project_root[0] = 0;
    // An existing settings file would be left alone anyway, so it has to go first for the check to
    // show that no root means no copy.
    fs::remove(tmp / "build/settings.toml");
    sync_project_settings_to_product(product.c_str());
    EXPECT_FALSE(fs::exists(tmp / "build/settings.toml"));
}
