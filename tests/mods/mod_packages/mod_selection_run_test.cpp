// Selections in state.toml reach the resolver in the real program: dormant selections, refused and
// accepted plans, and donor media checked at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Launches the real program with packages and a state.toml in a temporary folder, then reads from
// output and exit code what the resolver decided. Packages are written with manifest and put,
// choices with state, and run starts the game on a small boot disc. A refused plan ends in the
// form that expect_refused checks. The feature below is on by default, so a package carrying it
// takes part without an entry in state.toml.
const std::string kFeatureF = "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n";

// head goes before [[target]] because a TOML key belongs to the table header above it; conflicts
// and disables would otherwise become keys of the target. body comes last and brings its own table
// headers.
std::string manifest(const std::string& id, const std::string& body, const std::string& head = "",
                     const std::string& game = "*") {
    return "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + head +
           "[[target]]\ngame_id = \"" + game + "\"\n" + body;
}

struct SelectionProgram : testsupport::ProgramFolder {
    fs::path mods, disc;
    SelectionProgram() : ProgramFolder(KESTRIVEL_PROGRAM), mods(dir / "mods"), disc(boot_disc("smoke.iso", "smoke")) {}

    // The folder is fixed at 1.0.0 to agree with the version that manifest writes. Tests call put
    // before state, because state creates no folder itself.
    void put(const std::string& id, const std::string& text) const {
        fs::create_directories(mods / "installed" / id / "1.0.0");
        testsupport::write_text(mods / "installed" / id / "1.0.0/manifest.toml", text);
    }
    void state(const std::string& text) const {
        testsupport::write_text(mods / "state.toml", "format_version = 2\n" + text);
    }
    platform::ProcessResult run() const {
        return platform::run_process({exe.string(), "--headless", "--no-launcher", "--disc", disc.string()},
                                     run_options({"HOME=" + dir.path().string(),
                                                  "XDG_RUNTIME_DIR=" + dir.path().string(), "SDL_AUDIODRIVER=dummy"}));
    }
};

// errors is the full text after the colon, with several errors joined by newlines. As it must
// follow the prefix directly, an unexpected error in front of it fails the match. The ASSERT
// leaves only this helper, not the calling test.
void expect_refused(const platform::ProcessResult& r, const std::string& errors) {
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrivel: cannot launch with selected mods: " + errors + "\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: start refused (mods)\n"), std::string::npos) << r.output;
}

TEST(ModSelectionRun, DormantSelectionsAreReported) {
    SelectionProgram p;
    p.put("kept", manifest("kept", kFeatureF));
    // Neither entry can be met, but they end differently. gone has no package at all and only
    // earns a notice; kept is installed as 1.0.0 but pinned to 9.0.0, and that refuses the start.
    p.state("[[package]]\nid = \"gone\"\n[[package]]\nid = \"kept\"\nversion = \"9.0.0\"\n");
    const auto r = p.run();
    EXPECT_NE(r.output.find("kestrivel: mod selection kept but inactive: gone is not in this build's mod catalog\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("inactive: kept"), std::string::npos) << r.output;
    expect_refused(r, "selected package/version is not installed: kept");  // a missing pinned version
}

TEST(ModSelectionRun, RefusedPlansStopTheStart) {
    SelectionProgram p;
    p.put("a", manifest("a", kFeatureF, "conflicts = [\"b\"]\n"));
    p.put("b", manifest("b", kFeatureF, "conflicts = [\"a\"]\n"));
    // Each package names the other, so the conflict is reported once from each side.
    expect_refused(p.run(), "a conflicts with b\nb conflicts with a");

    // a disables b, b disables c: c stays on (its conflict is reported), b is off (its is not).
    SelectionProgram chain;
    chain.put("a", manifest("a", kFeatureF, "disables = [\"b\"]\n"));
    // b and c both declare a conflict with a, so the conflict that gets reported shows which of
    // them is still on.
    chain.put("b", manifest("b", kFeatureF, "disables = [\"c\"]\nconflicts = [\"a\"]\n"));
    chain.put("c", manifest("c", kFeatureF, "conflicts = [\"a\"]\n"));
    expect_refused(chain.run(), "c conflicts with a");

    SelectionProgram q;  // on only by default_enabled, and for another game
    // No state.toml is written: a feature on by default is enough to make the wrong target refuse
    // the start.
    q.put("elsewhere", manifest("elsewhere", kFeatureF, "", "SLUS-99999"));
    expect_refused(q.run(), "package does not target this game/image: elsewhere");
}

TEST(ModSelectionRun, AcceptedPlanReportsImplicitFeatures) {
    SelectionProgram p;
    // Neither x nor y is marked as on by default, and the state turns on p/x alone. The
    // requirement is therefore what brings in q/y, and the output must name both ends of it.
    p.put("p", manifest("p",
                        "[[feature]]\nid = \"x\"\nname = \"X\"\n"
                        "[[requirement]]\nfeature = \"x\"\npackage = \"q\"\nrequires_feature = \"y\"\n"));
    p.put("q", manifest("q", "[[feature]]\nid = \"y\"\nname = \"Y\"\n"));
    p.state("[[feature]]\npackage_id = \"p\"\nid = \"x\"\nenabled = true\n");
    const auto r = p.run();
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_NE(r.output.find("kestrivel: mod feature q/y activated implicitly (required by p/x)\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("start refused"), std::string::npos) << r.output;
}

TEST(ModSelectionRun, DonorMediaIsCheckedAtStartUp) {
    const std::string good_sha(64, '0');
    // The donor is the boot disc itself, and size turns its real length into the declared one.
    // With n the size agrees and the digest is what fails; with n + 1 the size fails. The third
    // case declares 2336 bytes for each 2048-byte sector, so a 20480-byte image is declared as
    // 23360, and the error says the image is cooked.
    const struct {
        std::string format;
        std::function<uint64_t(uint64_t)> size;
        std::string error;
    } cases[] = {
        {"psx-disc", [](uint64_t n) { return n; }, "p/f: r: donor SHA-256 does not match"},
        {"psx-disc", [](uint64_t n) { return n + 1; }, "p/f: r: donor data-track size does not match"},
        {"psx-mode2", [](uint64_t n) { return n / 2048 * 2336; },
         "p/f: r: donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media"},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps its manifest and state apart from the others.
        SelectionProgram p;
        const uint64_t bytes = fs::file_size(p.disc);
        p.put("p", manifest("p", kFeatureF + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"" +
                                     c.format + "\"\nsize = " + std::to_string(c.size(bytes)) + "\nsha256 = \"" +
                                     good_sha + "\"\n"));
        // In TOML, [feature.resources] attaches to the latest [[feature]] entry, so it must come
        // after p/f. Its key r matches the resource id in the manifest.
        p.state("[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = \"" +
                p.disc.string() + "\"\n");
        expect_refused(p.run(), c.error);
    }
}

}  // namespace
