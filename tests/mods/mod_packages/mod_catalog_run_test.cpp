// The catalog as the program builds it at start-up from mods/ beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Starts the built program headless on a temporary folder of mod manifests and judges the start-up
// catalog by the printed lines and by what is left on disk. Tests fill mods/ through put, launch
// with run, then search the output for complete report lines. The folder outlives a run, so a
// later run in the same test meets what an earlier one moved or renamed. manifest_text gives a
// manifest that a test can spoil in one respect: format, channel, version, or a folder that
// disagrees with it.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& channel = "stable",
                          int format = 13) {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"N\"\nchannel = \"" + channel + "\"\n[[target]]\ngame_id = \"*\"\n";
}

// The base is built before the members, so dir is ready when mods and disc are initialised from
// it. mods/ itself is not created here: put makes it on first use, and a test that writes straight
// into it must create it.
struct ModsProgram : testsupport::ProgramFolder {
    fs::path mods, disc;
    ModsProgram() : ProgramFolder(KESTRIVEL_PROGRAM), mods(dir / "mods"), disc(boot_disc("smoke.iso", "smoke")) {}

    // place is relative to mods/ and includes the catalog folder, as in "installed/x/1.0" or
    // "packages/x/2.0.0". It is not checked against the manifest text, which lets a test make the
    // two disagree.
    void put(const std::string& place, const std::string& text) const {
        fs::create_directories(mods / place);
        testsupport::write_text(mods / place / "manifest.toml", text);
    }
    // HOME and XDG_RUNTIME_DIR point into the test's own folder, so settings of the account
    // running the tests do not reach the program. Extra arguments go after the common ones.
    platform::ProcessResult run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv{exe.string(), "--headless", "--no-launcher", "--disc", disc.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return platform::run_process(
            argv, run_options({"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string(),
                               "SDL_AUDIODRIVER=dummy"}));
    }
};

// Counts matches where find alone would only show that there is at least one. The search resumes
// one character after each hit, so overlapping matches count too: "aa" occurs twice in "aaa". part
// must not be empty, since an empty string matches at each position.
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ModCatalogRun, IgnoredManifestsAreReportedAtStartUp) {
    ModsProgram p;
    // The folder says 1.0 while the manifest says 1.0.0. The two are compared as text, so a
    // shortened version is a mismatch.
    p.put("installed/x/1.0", manifest_text("x", "1.0.0"));
    p.put("installed/w/1.0.0", manifest_text("w", "1.0.0", "stable", 14));
    p.put("installed/dev/1.0.0", manifest_text("dev", "1.0.0", "developer"));
    p.put("installed/good/1.0.0", manifest_text("good", "1.0.0"));
    fs::create_directories(p.mods / "installed/empty/1.0.0");
    // Folder and manifest agree here, so the path rule has nothing to object to; it is the ".."
    // inside the version that gets the package refused.
    p.put("installed/dots/1.0.0-..", manifest_text("dots", "1.0.0-.."));
    const auto r = p.run();
    ASSERT_TRUE(r.started) << r.error;
    const std::string prefix = "kestrivel: mod manifest ignored: ";
    EXPECT_NE(r.output.find(prefix + (p.mods / "installed/x/1.0/manifest.toml").string() +
                            ": package path does not match manifest id/version\n"),
              std::string::npos)
        << r.output;
    const std::string w = (p.mods / "installed/w/1.0.0/manifest.toml").string();
    EXPECT_NE(r.output.find(prefix + w + ": unsupported format_version\n"), std::string::npos) << r.output;
    // The path must occur once in the whole output, so a second report of the same manifest in
    // other words would fail here too.
    EXPECT_EQ(count_of(r.output, w), 1u);
    EXPECT_NE(r.output.find(prefix + (p.mods / "installed/dots/1.0.0-../manifest.toml").string() +
                            ": invalid semantic version: a version names its package's folder, and this one holds "
                            "\"..\"\n"),
              std::string::npos)
        << r.output;
    // The three are x, w and dots.
    EXPECT_EQ(count_of(r.output, prefix), 3u);  // nothing for the developer package or the empty folder
    // Ignored manifests cost only their own packages; the catalog as a whole must still come up.
    EXPECT_EQ(r.output.find("mods unavailable"), std::string::npos) << r.output;
}

TEST(ModCatalogRun, LegacyCatalogIsMigrated) {
    ModsProgram p;
    p.put("packages/x/2.0.0", manifest_text("x", "2.0.0"));
    auto r = p.run();
    // Migration has to both deliver the package and remove the old folder. With packages/ gone, a
    // later start has nothing left to migrate.
    EXPECT_TRUE(fs::exists(p.mods / "installed/x/2.0.0/manifest.toml"));
    EXPECT_FALSE(fs::exists(p.mods / "packages"));
    EXPECT_EQ(r.output.find("mod manifest ignored"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not packages"), std::string::npos) << r.output;

    // The player's own files beside the packages are moved aside whole, and the line says where.
    p.put("packages/z/1.0.0", manifest_text("z", "1.0.0"));
    // The expected count of 2 is made of README.txt and np.keep/tuning.txt. The folder np.keep is
    // not counted as a third, and its file keeps its relative path under packages.kept.
    testsupport::write_text(p.mods / "packages/README.txt", "read me");
    fs::create_directories(p.mods / "packages/np.keep");
    testsupport::write_text(p.mods / "packages/np.keep/tuning.txt", "mine");
    // The first run removed packages/, so this one finds only z and the two loose files there.
    // Reading both files back shows that they were moved with their content.
    r = p.run();
    EXPECT_TRUE(fs::exists(p.mods / "installed/z/1.0.0/manifest.toml"));
    EXPECT_FALSE(fs::exists(p.mods / "packages"));
    EXPECT_EQ(testsupport::read_text(p.mods / "packages.kept/README.txt"), "read me");
    EXPECT_EQ(testsupport::read_text(p.mods / "packages.kept/np.keep/tuning.txt"), "mine");
    EXPECT_NE(r.output.find("kestrivel: mods: " + (p.mods / "packages").string() +
                            " held 2 file(s) that are not packages; they were moved to " +
                            (p.mods / "packages.kept").string() + "\n"),
              std::string::npos)
        << r.output;

    p.put("packages/y/1.0.0", manifest_text("y", "1.0.0"));
    // A plain file now holds the name installed/y, so the folder installed/y/1.0.0 cannot be
    // created and the move of y has to fail.
    testsupport::write_text(p.mods / "installed/y", "");
    r = p.run();
    EXPECT_NE(r.output.find("kestrivel: mod manifest ignored: " + (p.mods / "packages").string() +
                            ": could not migrate 1 package version(s) to " + (p.mods / "installed").string() +
                            "; the old catalog was left in place\n"),
              std::string::npos)
        << r.output;
    // A failed move must not cost the player the package: the source stays where it was.
    EXPECT_TRUE(fs::exists(p.mods / "packages/y/1.0.0/manifest.toml"));
}

// A refused state.toml is set aside as state.toml.bad with a line, and the game starts with the
// mod choices at their defaults.
TEST(ModCatalogRun, RefusedStateFilesAreSetAside) {
    ModsProgram p;
    // No package is put in this test, so the folder for state.toml has to be made by hand.
    fs::create_directories(p.mods);
    // Each text is refused with a different sentence. The first has format 3 where 2 is accepted;
    // the last gives an option the floating-point value 2.5.
    const struct {
        std::string text;
        std::string sentence;
    } cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[sources]\nSound = \"/music\"\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 2.5\n",
         "state option values must be scalar"},
    };
    const fs::path state = p.mods / "state.toml";
    // The rounds share one folder. From the second round on a state.toml.bad is already there, and
    // the comparison at the end of the round shows that it now holds the newest refused text.
    for (const auto& c : cases) {
        testsupport::write_text(state, c.text);
        const auto r = p.run();
        // A refused state file must not stop the game: the run ends with code 0 and reports
        // completion.
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("kestrivel: mods: state.toml was refused (" + state.string() + ": " + c.sentence +
                                "); it is kept as " + state.string() +
                                ".bad and the mod choices start from their "
                                "defaults\n"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("kestrivel runtime: execution completed"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("mods unavailable"), std::string::npos) << r.output;
        EXPECT_EQ(testsupport::read_text(p.mods / "state.toml.bad"), c.text);
    }
    // With a data folder the state file is read from there.
    const fs::path data = p.dir / "data";
    fs::create_directories(data / "mods");
    // The two state files differ on purpose. Only the one in the data folder has the refused
    // format 3, so a refusal naming its path shows which file was read.
    testsupport::write_text(data / "mods/state.toml", "format_version = 3\n");
    testsupport::write_text(state, "format_version = 2\n");
    const auto r = p.run({"--data-dir", data.string()});
    EXPECT_NE(r.output.find("kestrivel: mods: state.toml was refused (" + (data / "mods/state.toml").string() +
                            ": unsupported state format_version)"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(data / "mods/state.toml.bad"));
    // The file beside the program must come through unchanged, neither renamed nor rewritten.
    EXPECT_EQ(testsupport::read_text(state), "format_version = 2\n");
}

}  // namespace
