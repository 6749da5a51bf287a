/*
 * Checks how the host decides whether a path is absolute, where relative paths are anchored, and
 * how small path files are written and read back. Most of it rests on one process-wide record of
 * folders: the program folder comes from the running executable, and the data folder is the
 * program folder until a data directory is set. Tests that set that directory must clear it again,
 * or later ones would resolve against a temporary folder. Several tests also need the test binary
 * to be named host_tests and its folder to be writable.
 */
#include "host/paths.h"
#include "host/state/startup_state.h"

#include <gtest/gtest.h>

#include "platform/run_files.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets the data directory for one scope. It ends by clearing it, not by restoring an earlier
// value, so guards do not nest. Declare it after the TempDir it points to: it is then destroyed
// first, and the record never names a folder that is gone.
struct DataDirGuard {
    explicit DataDirGuard(fs::path p) { run_folders_set_data_dir(p); }
    ~DataDirGuard() { run_folders_set_data_dir({}); }
};

TEST(HostPaths, AbsoluteRule) {
    // A leading slash or a leading double backslash makes a path absolute; a drive letter does
    // not.
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {{"/a/b", true}, {"//server/share", true}, {"\\\\server\\share", true}, {"a/b", false}, {"", false},
                 {"//", true},   {"C:/x", false}};
    for (const auto& c : cases) EXPECT_EQ(KestrivelV4::host_path_is_absolute(c.path), c.absolute) << c.path;
    std::error_code ec;
    // An empty path is an error here, not the current folder.
    EXPECT_TRUE(KestrivelV4::host_absolute("", ec).empty());
    EXPECT_TRUE(ec);
    EXPECT_EQ(KestrivelV4::host_absolute("/x/../y", ec), fs::path("/x/../y"));  // absolute stays as written
    EXPECT_EQ(KestrivelV4::host_resolve("/base", "rel/f"), fs::path("/base/rel/f"));
    EXPECT_EQ(KestrivelV4::host_resolve("/base", "/abs/f"), fs::path("/abs/f"));
}

TEST(HostPaths, OneComponentRule) {
    // An empty refusal means the name is accepted. Only the exact names "." and ".." are refused
    // for their dots, so "..x" passes, and the length limit counts 255 as allowed and 256 as too
    // long.
    const struct {
        std::string name, refusal;
    } cases[] = {
        {"SLUS-00001", ""},
        {"1.0.0-rc.1+b", ""},
        {"..x", ""},
        {"", "is empty"},
        {".", "is \".\" or \"..\""},
        {"..", "is \".\" or \"..\""},
        {"1.0.0-x/../../evil", "holds a path separator"},
        {"../../../../escape_ds", "holds a path separator"},
        {"a\\b", "holds a path separator"},
        {std::string("a\nb"), "holds a control character"},
        {std::string(255, 'a'), ""},
        {std::string(256, 'a'), "is longer than 255 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(KestrivelV4::host_path_component_refusal(c.name), c.refusal) << c.name;
}

TEST(HostPaths, ProgramAndDataFolders) {
    // The test binary is the running module: its folder is the program folder.
    const fs::path exe_dir = run_folders().program;
    EXPECT_TRUE(fs::exists(exe_dir / "host_tests"));
    // With no data directory set, data files live beside the program.
    EXPECT_EQ(run_folders().data, exe_dir);
    EXPECT_EQ(sidecar_cfg_path("bios.cfg"), exe_dir / "bios.cfg");
    EXPECT_TRUE(anchor_on_exe_dir("").empty());
    EXPECT_EQ(anchor_on_exe_dir("//srv/x"), fs::path("//srv/x"));

    testsupport::TempDir data;
    DataDirGuard guard(data.path());
    EXPECT_EQ(run_folders().data, data.path());
    EXPECT_EQ(anchor_on_exe_dir("cards/a.mcd"), data.path() / "cards/a.mcd");
    // A relative card path is anchored on the data folder and then normalized, so x/../b.mcd
    // becomes b.mcd; an absolute one keeps its ".." as written.
    EXPECT_EQ(anchor_card_path("x/../b.mcd"), data.path() / "b.mcd");
    EXPECT_EQ(anchor_card_path("/abs/../keep.mcd"), fs::path("/abs/../keep.mcd"));
}

TEST(HostPaths, RunFoldersRecord) {
    // A copy taken before the record is started again, so each case is compared with the first
    // value.
    const fs::path program = run_folders().program;
    EXPECT_TRUE(fs::exists(program / "host_tests"));
    testsupport::TempDir data;
    // The running executable decides the program folder; argv[0] is only the last resort.
    const struct {
        const char* argv0;
        fs::path data_dir;
    } cases[] = {{nullptr, {}}, {"/nowhere/kestrivel", {}}, {nullptr, data.path()}, {"elsewhere/k", data.path()}};
    for (const auto& c : cases) {
        // The directory is set before run_folders_start, and the fields checked below must reflect
        // both calls.
        run_folders_set_data_dir(c.data_dir);
        run_folders_start(c.argv0);
        const RunFolders& f = run_folders();
        const std::string label = std::string(c.argv0 ? c.argv0 : "(none)") + " " + c.data_dir.string();
        EXPECT_EQ(f.program, program) << label;
        // user_data and run_files stay empty without a data directory, while data falls back to
        // the program folder. That is why a run file is then the bare name "r.txt", relative to
        // the working folder.
        EXPECT_EQ(f.user_data, c.data_dir) << label;
        EXPECT_EQ(f.data, c.data_dir.empty() ? program : c.data_dir) << label;
        EXPECT_EQ(f.run_files, c.data_dir) << label;
        EXPECT_EQ(platform::run_file_path("r.txt"), c.data_dir.empty() ? "r.txt" : (c.data_dir / "r.txt").string())
            << label;
        EXPECT_EQ(sidecar_cfg_path("bios.cfg"), f.data / "bios.cfg") << label;
    }
    run_folders_set_data_dir({});
}

TEST(HostPaths, FindUpwardAndRuntimeFiles) {
    testsupport::TempDir root;
    fs::create_directories(root / "a/b/c");
    testsupport::write_text(root / "a/game.toml", "");
    // The result is the folder that holds the name, not the path of the file found.
    EXPECT_EQ(find_upward(root / "a/b/c", "game.toml"), root / "a");
    // The starting path need not exist: file.txt is never created, and the search still climbs
    // from it.
    EXPECT_EQ(find_upward(root / "a/b/c/file.txt", "game.toml"), root / "a");
    EXPECT_TRUE(find_upward(root / "a/b/c", "no-such-name-here.toml").empty());
    EXPECT_TRUE(resolve_existing_runtime_path("").empty());
    EXPECT_EQ(resolve_existing_runtime_path((root / "a/game.toml").c_str()), root / "a/game.toml");
    EXPECT_TRUE(resolve_existing_runtime_path((root / "a/none.toml").c_str()).empty());
}

TEST(HostPaths, SeedingNeverOverwrites) {
    testsupport::TempDir data;
    const fs::path exe_dir = run_folders().program;
    const fs::path source = exe_dir / "seed-test.ini";
    testsupport::write_text(source, "from program");
    {
        // Called before the guard exists; the check after the guard shows that nothing was left
        // waiting to be copied.
        seed_user_file_from_exe_dir("seed-test.ini");  // no data folder: nothing happens
        DataDirGuard guard(data.path());
        EXPECT_FALSE(fs::exists(data / "seed-test.ini"));
        seed_user_file_from_exe_dir("seed-test.ini");
        EXPECT_EQ(testsupport::read_text(data / "seed-test.ini"), "from program");
        // Different contents from the source, so a second copy would show.
        testsupport::write_text(data / "seed-test.ini", "mine");
        seed_user_file_from_exe_dir("seed-test.ini");
        EXPECT_EQ(testsupport::read_text(data / "seed-test.ini"), "mine");
    }
    // The source lies in the real program folder, outside the TempDir, so it has to be removed by
    // hand.
    fs::remove(source);
}

TEST(HostPaths, CachedPathFilesRoundTrip) {
    testsupport::TempDir data;
    DataDirGuard guard(data.path());
    fs::create_directories(data / "bios");
    testsupport::write_text(data / "bios/x.bin", "");
    // A path inside the data folder is stored relative to it and joined again on reading, so the
    // folder can move without breaking the file. A path outside, like the disc below, is stored in
    // full.
    write_cached_path("bios.cfg", data / "bios/x.bin");
    EXPECT_EQ(testsupport::read_text(data / "bios.cfg"), "bios/x.bin\n");
    EXPECT_EQ(read_cached_path("bios.cfg"), data / "bios/x.bin");

    write_cached_path("disc.cfg", "/elsewhere/game.cue");
    EXPECT_EQ(testsupport::read_text(data / "disc.cfg"), "/elsewhere/game.cue\n");

    // Clearing a path leaves a file with just a newline, which reads back as empty, the same as a
    // missing file.
    write_cached_path("bios.cfg", "");
    EXPECT_EQ(testsupport::read_text(data / "bios.cfg"), "\n");
    EXPECT_TRUE(read_cached_path("bios.cfg").empty());

    // Only the first line counts, and its carriage return is dropped.
    testsupport::write_text(data / "disc.cfg", "/d/game.cue\r\nsecond line\n");
    EXPECT_EQ(read_cached_path("disc.cfg"), fs::path("/d/game.cue"));
    EXPECT_TRUE(read_cached_path("missing.cfg").empty());
}

TEST(HostPaths, HeadlessFilePromptOnlyExplains) {
    // The flag is global, so it is put back before the results are compared.
    g_headless = 1;
    fs::path out = "unchanged";
    testing::internal::CaptureStderr();
    // The filter is a list of NUL-separated parts, so the literal carries its NULs inside. The
    // last argument is the option that the message tells the user to pass.
    EXPECT_FALSE(pick_runtime_file("BIOS", "All\0*.*\0", out, "--bios"));
    const std::string err = testing::internal::GetCapturedStderr();
    g_headless = 0;
    EXPECT_EQ(out, fs::path("unchanged"));
    EXPECT_EQ(err,
              "kestrivel: headless \xE2\x80\x94 cannot prompt for 'BIOS'.\n  Supply it on the command line:  --bios "
              "<path>   (or set it in game.toml).\n");
}

}  // namespace
