// Resource path precedence, package defaults that must stay inside the package, and media
// preparation through a test preparer.
#include <gtest/gtest.h>

#include <filesystem>

#include "mod_fixtures.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_packages/package_routines.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// The label is derived from the id, and it is the label that appears in preparation errors, as in
// "music label".
ModResource resource(const std::string& feature, const std::string& id, const std::string& def = "") {
    ModResource r;
    r.feature = feature;
    r.id = id;
    r.label = id + " label";
    r.default_value = def;
    return r;
}

TEST(ResourcePaths, Precedence) {
    testsupport::TempDir dir;
    ModPackageManager m{dir / "mods"};
    ModPackage p = package("p", "1.0.0", {feature("f")});
    // The depth matters: four steps up from mods/installed/p/1.0.0 is the temporary directory,
    // which is where the escape resource points.
    p.folder = dir / "mods/installed/p/1.0.0";
    fs::create_directories(p.folder / "art");
    testsupport::write_text(p.folder / "font.ttf", "x");
    // The outside file really exists, so escape and link are turned down for where they lead and
    // not because the file is missing.
    testsupport::write_text(dir / "outside.ttf", "x");
    fs::create_symlink(dir / "outside.ttf", p.folder / "link.ttf");
    // The default is an existing file inside the package, but the resource asks for a folder, so
    // the kind does not match and the lookup gives an empty path.
    ModResource folder_wanted = resource("f", "folder", "font.ttf");
    folder_wanted.format = "folder";
    p.resource = {resource("f", "font", "font.ttf"), resource("f", "escape", "../../../../outside.ttf"),
                  resource("f", "link", "link.ttf"), folder_wanted, resource("f", "generated")};
    add(m, p);
    m.generated_resource_defaults[{"p", "f", "generated"}] = dir / "gen.bin";
    // Gives escape a usable generated default, to prove that a rejected package default ends the
    // search instead of moving on to the next source.
    m.generated_resource_defaults[{"p", "f", "escape"}] = dir / "gen.bin";

    EXPECT_EQ(m.feature_resource_path("p", "f", "font"), p.folder / "font.ttf");
    EXPECT_EQ(m.feature_resource_path("p", "f", "escape"), fs::path());  // a rejected default: no fallback
    EXPECT_EQ(m.feature_resource_path("p", "f", "link"), fs::path());
    EXPECT_EQ(m.feature_resource_path("p", "f", "folder"), fs::path());
    // This resource declares no package default, so the generated one is used.
    EXPECT_EQ(m.feature_resource_path("p", "f", "generated"), dir / "gen.bin");
    // The user's choice wins over the package default. mine.ttf is never created, so the lookup
    // returns a chosen path without requiring the file to exist.
    m.selections["p"].features["f"].resources["font"] = (dir / "mine.ttf").string();
    EXPECT_EQ(m.feature_resource_path("p", "f", "font"), dir / "mine.ttf");
    EXPECT_EQ(m.feature_resource_path("q", "f", "font"), fs::path());
}

// One package with a preparer that returns whatever the test stores in outputs. Tests set outputs
// first and then call prepare().
class Preparation : public testing::Test {
protected:
    // Must stay above m, because members are initialized in declaration order and m takes its root
    // from dir.
    testsupport::TempDir dir;
    ModPackageManager m{dir / "mods"};
    std::vector<std::pair<float, std::string>> steps;
    std::map<std::string, fs::path> outputs;
    std::string error;

    void SetUp() override {
        // f is on and g is off; the timing test below sees a call for f only.
        ModPackage p = package("p", "1.0.0", {feature("f", true), feature("g")});
        p.prepare = "test.preparer";
        ModResource in = resource("f", "source");
        // An input is handed to the preparer and may not come back as an output, as the source
        // case below shows.
        in.input_only = true;
        ModResource made = resource("f", "music");
        // A declared digest is what makes music an accepted output. The resource plain has none
        // and is refused.
        made.sha256 = std::string(64, 'a');
        made.required = true;
        p.resource = {in, made, resource("f", "plain")};
        add(m, p);
        media_preparers()["test.preparer"] = {
            [this](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string&) {
                // An unset optional input is still present in the map, with an empty path. at()
                // would throw if the key were left out.
                EXPECT_EQ(c.inputs.at("source"), fs::path());  // optional, unset
                out = outputs;
                return true;
            },
            {}};
    }
    // The registered lambda captures this fixture and the registry is global, so it must be
    // emptied before the fixture is destroyed.
    void TearDown() override { media_preparers().clear(); }
    bool prepare(bool cancel_at_verify = false) {
        steps.clear();
        return m.prepare_resources("GAME", dir / "disc.cue", dir / "cache", &error, false,
                                   [&](float f, const std::string& text) {
                                       steps.push_back({f, text});
                                       // Returning false from the progress callback asks for
                                       // cancellation. The step is recorded first, so a canceled
                                       // step still shows up in steps.
                                       return !(cancel_at_verify && text == "Verifying prepared content");
                                   });
    }
};

TEST_F(Preparation, RecordsVerifiedOutputs) {
    outputs = {{"music", dir / "music.bin"}};
    std::vector<std::string> timed;
    // The hook is called at the start of a preparer call and returns a second function, which
    // receives the result at the end.
    mod_prepare_timing_hook() = [&](const std::string& package_id, const std::string& feature_id) {
        timed.push_back(package_id + "/" + feature_id);
        return std::function<void(bool)>([&](bool ok) { timed.push_back(ok ? "ok" : "failed"); });
    };
    const bool prepared = prepare();
    // The hook refers to the local vector timed, so it is removed before an assertion can leave
    // the test.
    mod_prepare_timing_hook() = nullptr;
    ASSERT_TRUE(prepared) << error;
    EXPECT_EQ(timed, (std::vector<std::string>{"p/f", "ok"}));  // one timing record per preparer call
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], std::make_pair(-1.0f, std::string("Preparing f name")));
    EXPECT_EQ(m.selections.at("p").features.at("f").resources.at("music"), (dir / "music.bin").string());
}

// The outputs are taken as a whole: one bad entry, one missing required entry or a cancellation
// discards the valid ones too.
TEST_F(Preparation, RefusalsChangeNoSelection) {
    const auto before = m.selections;
    const struct {
        std::map<std::string, fs::path> outputs;
        bool cancel;
        std::string error;
    } cases[] = {
        {{{"music", "m"}, {"plain", "x"}}, false, "preparer returned an undeclared or unverified output"},
        {{{"music", "m"}, {"source", "x"}}, false, "preparer returned an undeclared or unverified output"},
        {{}, false, "p name: preparer omitted music label"},
        {{{"music", "m"}}, true, "Preparation canceled."},
    };
    for (const auto& c : cases) {
        outputs = c.outputs;
        EXPECT_FALSE(prepare(c.cancel));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(m.selections.size(), before.size());
        // No entry for p may appear, not even an empty one.
        EXPECT_FALSE(m.selections.count("p"));
    }
    // With the registry empty, the package names a preparer that cannot be found.
    media_preparers().clear();
    EXPECT_FALSE(prepare());
    EXPECT_EQ(error, "p name: media preparer is not installed");
    // The preparer is still missing, yet the call succeeds, so the target is checked before the
    // preparer is looked up.
    m.catalog["p"]["1.0.0"].target = {{"OTHER", "", ""}};  // another game: nothing to prepare
    EXPECT_TRUE(prepare()) << error;
}

}  // namespace
}  // namespace KestrivelV4
