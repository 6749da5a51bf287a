// The regional front end of the real program: a package of two backends (US and EU copies of the
// program) with its catalog, probes, bad catalogs, the start of the other backend with the
// remembered choice, and the launcher's disc check and hand-off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "psx/checksum.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// A single quote in the text closes the quoted part, adds an escaped quote and opens a new part,
// so it's becomes 'it'\''s'. Spaces, dollar signs and the like then reach the program unchanged
// through the shell.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The digest is built as 64 lower-case hex digits, the form the catalog's sha256 field takes. The
// buffer b holds two digits and the closing NUL.
std::string sha256_hex(const fs::path& file) {
    const std::vector<uint8_t> bytes = testsupport::read_file(file);
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    std::string s;
    char b[3];
    for (uint8_t d : digest) {
        std::snprintf(b, sizeof b, "%02x", d);
        s += b;
    }
    return s;
}

// One [[profile]] table of the catalog. A valid backend is a path relative to the folder that
// holds the catalog, and sha256 and size describe the disc's .bin image, not its .cue sheet.
struct Edition {
    std::string id, sha256, backend;
    uintmax_t size;
};

// The values go between the quotes as they are, without TOML escaping, so an Edition must not hold
// a quote or a backslash.
std::string catalog_text(const std::vector<Edition>& editions) {
    std::string text = "disc_selection_locked = false\n";
    for (const Edition& e : editions)
        text += "[[profile]]\nid = \"" + e.id + "\"\nsha256 = \"" + e.sha256 + "\"\nsize = " + std::to_string(e.size) +
                "\nbackend = \"" + e.backend + "\"\n";
    return text;
}

// One package for the whole suite: the program is large, so it is copied twice only.
struct Package : testsupport::ProgramFolder {
    fs::path pkg, us, eu, us_disc, eu_disc, data;
    Edition us_edition, eu_edition;

    // The order matters: the program is moved to its US place before it is copied from there to
    // the EU one, the discs are made before their images are hashed, and reset() comes last
    // because it writes both editions into the catalog.
    Package() : ProgramFolder(KESTRIVEL_PROGRAM) {
        pkg = dir / "pkg";
        for (const char* region : {"us", "eu"}) {
            fs::create_directories(pkg / region / "bios");
            fs::copy_file(bios, pkg / region / "bios/openbios.bin");
        }
        us = pkg / "us/kestrivel-us";
        eu = pkg / "eu/kestrivel-eu";
        // From here on the inherited exe path names nothing; tests start us or eu instead. Both
        // files have the same bytes, so only their place in the package and the game.toml beside
        // them tell the backends apart.
        fs::rename(exe, us);
        fs::copy_file(us, eu);
        fs::rename(game_config("us.toml", "SLUS-00001"), pkg / "us/game.toml");
        fs::rename(game_config("eu.toml", "SLES-00001"), pkg / "eu/game.toml");
        us_disc = boot_disc("us.cue", "smoke", "SLUS_000.01");
        eu_disc = boot_disc("eu.cue", "smoke", "SLES_000.01");
        // boot_disc hands back the .cue path, while the identity is taken from the .bin image of
        // the same name in the folder.
        us_edition = {"SLUS-00001", sha256_hex(dir / "us.bin"), "us/kestrivel-us", fs::file_size(dir / "us.bin")};
        eu_edition = {"SLES-00001", sha256_hex(dir / "eu.bin"), "eu/kestrivel-eu", fs::file_size(dir / "eu.bin")};
        data = dir / "data";
        fs::create_directories(data);
        reset();
    }

    void write_catalog(const std::vector<Edition>& editions) const {
        testsupport::write_text(pkg / "regional-launch.toml", catalog_text(editions));
    }
    // Puts back what a test may have changed in the package and data folders. The package's
    // permissions are restored before the record is removed, since deleting an entry needs write
    // access to its folder.
    void reset() const {
        write_catalog({us_edition, eu_edition});
        std::error_code ec;
        fs::permissions(pkg, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
        // remove_all is used because one test puts a folder where the record file belongs. With an
        // error_code a missing entry is no failure and nothing throws.
        fs::remove_all(pkg / "europe-selection.toml", ec);
        fs::remove(data / "disc.cfg", ec);
        fs::remove(data / "settings.toml", ec);
    }

    // An exit_code of -1 means that the shell never wrote the program's status.
    struct Result {
        int exit_code = -1;
        std::string out, err;
    };

    // Runs program with args in the folder through a shell, so the output of a backend it starts
    // lands in the same files; with a window it runs on its own Xvfb screen.
    Result run(const fs::path& program, const std::vector<std::string>& args, bool window = false) const {
        // Results of the previous run go first, so a run that ends early cannot be judged by old
        // output.
        for (const char* name : {"out.txt", "err.txt", "rc.txt"}) fs::remove(dir / name);
        std::string cmd = "cd " + quoted(dir.path().string()) + " && " + quoted(program.string());
        for (const std::string& a : args) cmd += " " + quoted(a);
        // The echo stands on a line of its own after the program, so $? is the program's status.
        // Output and errors go to separate files, which lets tests compare each of them exactly.
        cmd += " >" + quoted((dir / "out.txt").string()) + " 2>" + quoted((dir / "err.txt").string()) + "\necho $? >" +
               quoted((dir / "rc.txt").string()) + "\n";
        testsupport::write_text(dir / "run.sh", cmd);
        platform::ProcessOptions o = run_options({"SDL_VIDEODRIVER=", "PSX_EXIT_AFTER_MS=20000"});
        o.timeout_ms = testsupport::scaled_ms(90000);
        if (window)
            platform::run_process(
                testsupport::xvfb_run(dir.path(), "-screen 0 1280x1024x24", {"sh", (dir / "run.sh").string()}), o);
        else
            platform::run_process({"sh", (dir / "run.sh").string()}, o);
        Result r;
        // If the shell is stopped before its echo, rc.txt is missing and the result stays at -1.
        // atoi stops at the newline that echo adds.
        r.exit_code = fs::exists(dir / "rc.txt") ? std::atoi(testsupport::read_text(dir / "rc.txt").c_str()) : -1;
        r.out = testsupport::read_text(dir / "out.txt");
        r.err = testsupport::read_text(dir / "err.txt");
        return r;
    }

    // Waits for a started backend's line in the run's output.
    bool output_shows(const std::string& line) const {
        // The file is read anew on each try, because a backend's line may arrive after run() has
        // returned. It holds the latest run's output only, so ask before starting another run.
        return testsupport::wait_until(
            [&] { return testsupport::read_text(dir / "out.txt").find(line) != std::string::npos; }, 30);
    }
};

class RegionalLaunch : public testing::Test {
protected:
    // Shared by all tests of the suite, so they must not depend on what an earlier one left in the
    // package.
    static Package* package;
    static void SetUpTestSuite() { package = new Package; }
    static void TearDownTestSuite() {
        delete package;
        package = nullptr;
    }
    // Undoes catalog, permission and record changes before each test. Links and folders made
    // elsewhere are not covered, so a test that makes them removes them itself.
    void SetUp() override { package->reset(); }
    Package& p() { return *package; }
};

Package* RegionalLaunch::package = nullptr;

TEST_F(RegionalLaunch, ProbeNamesTheEditionsBackend) {
    const Package::Result r = p().run(p().us, {"--regional-probe", "--disc", p().eu_disc.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared, so the probe may print nothing else. It names the backend by
    // file name alone: the catalog's eu/kestrivel-eu comes out as kestrivel-eu.
    EXPECT_EQ(r.out, "regional profile=SLES-00001 backend=kestrivel-eu\n");
    const Package::Result own = p().run(p().us, {"--regional-probe", "--disc", p().us_disc.string()});
    EXPECT_EQ(own.out, "regional profile=SLUS-00001 backend=kestrivel-us\n");
    EXPECT_FALSE(fs::exists(p().pkg / "europe-selection.toml")) << "a probe remembers nothing";
}

TEST_F(RegionalLaunch, BadCatalogsRefuseTheStart) {
    std::error_code ec;
    // The link's target is relative to its own folder, so us/alias leads to us/kestrivel-us.
    fs::create_symlink("kestrivel-us", p().pkg / "us/alias", ec);
    // Each copy starts as the valid EU edition and has one field spoilt, so a refusal can come
    // from that field only.
    Edition absolute = p().eu_edition, escaping = p().eu_edition, short_digest = p().eu_edition,
            alias = p().eu_edition;
    // This path names the real EU backend; it is refused for being absolute, not for a missing
    // file.
    absolute.backend = (p().pkg / "eu/kestrivel-eu").string();
    escaping.backend = "../eu/kestrivel-eu";
    // Leaves 63 hex digits, one short of a SHA-256.
    short_digest.sha256.pop_back();
    // The two profiles have different ids and digests, but their backends are the same file once
    // the link is followed, and that counts as a duplicate.
    alias.backend = "us/alias";
    struct Case {
        std::vector<Edition> editions;
        const char* text;
    };
    // The last case is a well-formed catalog that lists only the EU backend, while the program
    // that is started is the US one.
    const std::vector<Case> cases = {
        {{p().us_edition, absolute}, "Profile backend must be relative"},
        {{p().us_edition, escaping}, "Profile backend escapes package"},
        {{p().us_edition, short_digest}, "Invalid regional identity"},
        {{p().us_edition, alias}, "Duplicate regional profile"},
        {{p().eu_edition}, "Executable not declared in regional catalog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p().write_catalog(c.editions);
        const Package::Result r = p().run(p().us, {"--regional-probe", "--disc", p().eu_disc.string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("regional launcher: ") + c.text + "\n");
        EXPECT_EQ(r.out, "");
    }
    fs::remove(p().pkg / "us/alias");
}

TEST_F(RegionalLaunch, NoCatalogWithinFourFoldersChangesNothing) {
    // Five folders up from the program the catalog (which names no program of ours) is not read.
    const fs::path deep = p().dir / "a/b/c/d/e";
    fs::create_directories(deep);
    // A hard link gives the program a second path without another large copy. Unlike a symbolic
    // link it has no target to resolve, so the search for a catalog starts in this folder and not
    // in the package.
    fs::create_hard_link(p().us, deep / "kestrivel");
    // The catalog does not list this program, so reading it would end in a refusal. That makes it
    // visible whether the file was found.
    testsupport::write_text(p().dir / "a/regional-launch.toml", catalog_text({p().eu_edition}));
    const Package::Result far =
        p().run(deep / "kestrivel", {"--headless", "--launcher-disc-check", "--disc", p().eu_disc.string()});
    EXPECT_EQ(far.err.find("regional"), std::string::npos) << far.err;
    EXPECT_NE(far.out.find("launcher-disc-check"), std::string::npos) << far.out;
    // Four folders up it is.
    fs::rename(p().dir / "a/regional-launch.toml", p().dir / "a/b/regional-launch.toml");
    // Counting the program's own folder as the first, e, d, c and b are searched and a is not. The
    // catalog has just moved from a to b, so the same program now finds it.
    const Package::Result near = p().run(deep / "kestrivel", {"--regional-probe", "--disc", p().eu_disc.string()});
    EXPECT_EQ(near.exit_code, 1);
    EXPECT_EQ(near.err, "regional launcher: Executable not declared in regional catalog\n");
    fs::remove_all(p().dir / "a");
}

TEST_F(RegionalLaunch, AnotherEditionStartsItsBackendAndIsRemembered) {
    const Package::Result r = p().run(p().us, {"--disc", p().eu_disc.string(), "--regional-exec-probe"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(p().output_shows("regional entered=SLES-00001\n"));
    const std::string record = testsupport::read_text(p().pkg / "europe-selection.toml");
    EXPECT_NE(record.find("profile = \"SLES-00001\""), std::string::npos) << record;
    EXPECT_NE(record.find("disc = \"" + p().eu_disc.string() + "\""), std::string::npos) << record;
    // No temporary file may remain beside the record after a successful save.
    for (const auto& entry : fs::directory_iterator(p().pkg)) EXPECT_NE(entry.path().extension(), ".tmp");

    // The next start without a disc follows the record.
    const Package::Result next = p().run(p().us, {"--regional-exec-probe"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(p().output_shows("regional entered=SLES-00001\n"));
}

TEST_F(RegionalLaunch, AnUnwritableRecordStillStartsTheBackend) {
    // The record's place is taken by a folder: the move cannot commit it.
    fs::create_directories(p().pkg / "europe-selection.toml");
    const Package::Result r = p().run(p().us, {"--disc", p().eu_disc.string(), "--regional-exec-probe"});
    EXPECT_TRUE(p().output_shows("regional entered=SLES-00001\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("regional launcher: Cannot commit regional selection"), std::string::npos) << r.err;
    // The failed commit leaves no temporary file of it behind.
    for (const auto& entry : fs::directory_iterator(p().pkg))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    // Root may write to a folder whatever its mode, so the read-only half proves nothing there and
    // is skipped.
    if (::geteuid() != 0) {
        p().reset();
        // Without the write bit the catalog and backends can still be read and run, but no new
        // file can be made. The save fails at an earlier step than above, hence the other message.
        fs::permissions(p().pkg, fs::perms::owner_read | fs::perms::owner_exec);
        const Package::Result ro = p().run(p().us, {"--disc", p().eu_disc.string(), "--regional-exec-probe"});
        EXPECT_TRUE(p().output_shows("regional entered=SLES-00001\n"));
        EXPECT_EQ(ro.exit_code, 1);
        EXPECT_NE(ro.err.find("regional launcher: Cannot save regional selection"), std::string::npos) << ro.err;
    }
}

TEST_F(RegionalLaunch, LauncherDiscCheckReportsTheHandOff) {
    const Package::Result r = p().run(p().us, {"--headless", "--data-dir", p().data.string(), "--launcher-disc-check",
                                               "--disc", p().eu_disc.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The spaces on both sides make the match cover the whole field, so a value such as 10 does
    // not pass.
    EXPECT_NE(r.out.find(" handoff=1 "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(p().pkg / "europe-selection.toml")) << "a check remembers nothing";
}

TEST_F(RegionalLaunch, LauncherHandsTheRememberedDiscToItsBackend) {
    // The disc is known from disc.cfg alone: the run below passes no --disc, and reset() has
    // removed any record in the package.
    testsupport::write_text(p().data / "disc.cfg", p().eu_disc.string() + "\n");
    const Package::Result r =
        p().run(p().us, {"--launcher", "--windowed", "--data-dir", p().data.string(), "--regional-exec-probe"}, true);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(p().output_shows("regional entered=SLES-00001\n")) << r.out << r.err;
    EXPECT_FALSE(fs::exists(p().data / "settings.toml"));
}

}  // namespace
