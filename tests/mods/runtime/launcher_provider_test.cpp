// The launcher's mod provider table driven as the launcher does, over a fixture mods root: its
// slots, the records it fills, and selection changes with their saves, texture pack checks and
// archive installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_mod_provider.h"
#include "mods/mod_features.h"
#include "mods/mod_launcher_provider.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/png.h"
#include "render/duckstation_texture_pack.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Longer than the launcher record's author field, so that the copy has to be cut.
const std::string kAuthor(200, 'a');

// Top-level keys of the body come before its tables.
std::string manifest(const std::string& id, const std::string& version, const std::string& body) {
    // The target table comes last so that keys at the start of the body stay at the top level in
    // TOML. An empty body declares no feature; the tests then switch such a package through the
    // feature id "legacy".
    return "format_version = 13\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" +
           body + "[[target]]\ngame_id = \"*\"\n";
}

std::string big_body() {
    std::string body = "author = \"" + kAuthor + "\"\n";
    // Eleven links, more than the eight a launcher record holds.
    for (int i = 0; i < 11; ++i)
        body += "[[author_link]]\nname = \"n" + std::to_string(i) + "\"\nurl = \"https://x/" + std::to_string(i) + "\"\n";
    // Each option covers one case of the record: a binding, a switch that disables another option,
    // a plain number, a slider, and a slider with a divisor. The resource names no format, so its
    // default type can be checked.
    return body +
           "[[feature]]\nid = \"f\"\nname = \"F\"\n"
           "[[option]]\nfeature = \"f\"\nid = \"keys\"\nlabel = \"K\"\ntype = \"binding\"\ndefault = \"key:4\"\n"
           "[[option]]\nfeature = \"f\"\nid = \"off\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = \"false\"\n"
           "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
           "default = 1\ndisabled_by = \"off\"\n"
           "[[option]]\nfeature = \"f\"\nid = \"strength\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 100\n"
           "default = 50\nslider = true\n"
           "[[option]]\nfeature = \"f\"\nid = \"fine\"\nlabel = \"F\"\ntype = \"integer\"\nmin = 0\nmax = 20\n"
           "default = 5\nslider = true\ndisplay_divisor = 10\n"
           "[[resource]]\nfeature = \"f\"\nid = \"data\"\nlabel = \"D\"\n";
}

// The texture_game_id names the folder a pack is expected under, and the replacements option
// decides whether choosing a pack is checked at once. It starts off, so a test can store a bad
// folder first.
const char* const kTextureBody =
    "[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
    "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\ndefault = \"false\"\n"
    "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"P\"\nformat = \"directory\"\n"
    "texture_game_id = \"ABCD01234\"\n";

// Tests act through the function pointers in p, as the launcher would, and look at state.toml or
// the manager for the effect. A test that installs a further package by hand must initialize the
// runtime again before the package shows up.
struct Provider : ::testing::Test {
    testsupport::TempDir dir;
    DravikLauncherCModProvider* p = nullptr;

    void install(const std::string& id, const std::string& version, const std::string& body) {
        const fs::path folder = dir / "mods/installed" / id / version;
        fs::create_directories(folder);
        testsupport::write_text(folder / "manifest.toml", manifest(id, version, body));
    }
    void SetUp() override {
        // The version pairs are chosen so that text order and number order disagree: as text 1.9.0
        // sorts above 1.10.0, and 2.0.0 above 10.0.0.
        install("big", "1.10.0", big_body());
        install("big", "1.9.0", big_body());
        install("ten", "2.0.0", "");
        install("ten", "10.0.0", "");
        install("tex", "1.0.0", kTextureBody);
        testsupport::write_text(dir / "disc.iso", std::string(4096, '\0'));
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "ABCD01234", 0, dir / "disc.iso", &error)) << error;
        // The table belongs to the runtime, and repeated calls return the same pointer, so the
        // fixture must not free it.
        p = mod_runtime_launcher_provider();
    }
    std::string state_text() { return testsupport::read_text(dir / "mods/state.toml"); }
    // A pack folder for the game with one valid replacement image.
    fs::path valid_pack(const fs::path& folder) {
        // The file name is built from this key by the texture code itself, so the pack check can
        // read it back. The picture is 64 by 32, twice the 32 by 16 source in both directions.
        DuckTextureKey k{};
        k.format = 2;
        k.texture_hash = 1;
        k.source_width = k.texel_width = 32;
        k.source_height = k.texel_height = 16;
        char name[256];
        duck_texture_format_name(&k, name, sizeof name);
        fs::create_directories(folder / "replacements");
        const std::vector<uint8_t> pixels(64 * 32 * 4, 0x80);
        testsupport::write_text(folder / "replacements" / (std::string(name) + ".png"),
                                psx_png_encode(pixels.data(), 64, 32, 4));
        return folder;
    }
    DravikLauncherCModOption feature_option(const char* package, const char* feature, const char* key) {
        DravikLauncherCModOption o{};
        // Walks the indices until the getter returns 0, which marks the end of the list. If the
        // key is missing, the test is marked as failed and the caller gets whatever the record
        // last held.
        for (int i = 0; p->feature_option_get(nullptr, package, feature, i, &o); ++i)
            if (std::string(o.key) == key) return o;
        ADD_FAILURE() << "no option " << key;
        return o;
    }
    DravikLauncherCModResource resource(const char* package, const char* feature) {
        DravikLauncherCModResource r{};
        // Index 0 is enough, as the packages asked about here declare one resource.
        EXPECT_EQ(p->feature_resource_get(nullptr, package, feature, 0, &r), 1);
        return r;
    }
};

TEST_F(Provider, TableSlots) {
    // Reads the structure as a plain array of pointers to pin its layout. A field added, removed
    // or moved would shift the slots and break one of the two lists, as it would break a launcher
    // built against the old layout.
    const auto* slots = reinterpret_cast<void* const*>(p);
    for (int i : {0, 22, 23, 28, 29, 31, 32, 34, 35}) EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 33})
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(p->async_commits, 0u);
    // The flag is kept by the runtime and shows in the table without fetching it again. It is
    // switched back off so that later tests see the usual list.
    mod_runtime_set_hide_hidden_features(true);
    EXPECT_EQ(p->hide_hidden_features, 1u);
    mod_runtime_set_hide_hidden_features(false);
    // Clears the slot by hand, then fetches the table again to show that the same table comes back
    // with the slot filled.
    p->feature_set_quick = nullptr;
    EXPECT_EQ(mod_runtime_launcher_provider(), p);
    EXPECT_NE(p->feature_set_quick, nullptr) << "slot 33 is stored again on every call";
}

TEST_F(Provider, RecordsAndVersions) {
    // Five version folders make three packages, since the versions of one id count once.
    ASSERT_EQ(p->package_count(nullptr), 3);
    DravikLauncherCModPackage pkg;
    ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "big");
    // 95 characters are kept out of 200, which leaves room for the terminator in a field of 96.
    EXPECT_EQ(std::string(pkg.author), kAuthor.substr(0, 95));
    EXPECT_EQ(pkg.link_count, 8);
    // Index 7 is the last of the eight kept links, so the first ones survive and those after them
    // are dropped.
    EXPECT_STREQ(pkg.author_links[7].url, "https://x/7");
    EXPECT_EQ(pkg.removable, 1);
    // Three packages have indices 0 to 2; one past the end and a negative index are both refused.
    EXPECT_EQ(p->package_get(nullptr, 3, &pkg), 0);
    EXPECT_EQ(p->package_get(nullptr, -1, &pkg), 0);

    const struct {
        const char* package;
        const char* first;
        const char* second;
    } versions[] = {{"big", "1.10.0", "1.9.0"}, {"ten", "10.0.0", "2.0.0"}};
    // The newest version comes first and is the selected one when nobody has chosen, compared by
    // number.
    for (const auto& v : versions) {
        DravikLauncherCModVersion a, b;
        ASSERT_EQ(p->version_count(nullptr, v.package), 2);
        ASSERT_EQ(p->version_get(nullptr, v.package, 0, &a), 1);
        ASSERT_EQ(p->version_get(nullptr, v.package, 1, &b), 1);
        EXPECT_STREQ(a.version, v.first);
        EXPECT_EQ(a.selected, 1) << v.package;
        EXPECT_STREQ(b.version, v.second);
        EXPECT_EQ(b.selected, 0);
    }

    EXPECT_EQ(feature_option("big", "f", "keys").type, 2) << "a binding option";
    EXPECT_EQ(feature_option("big", "f", "level").disabled, 0);
    // Setting "off" changes another option: "level" names it in disabled_by and becomes disabled
    // as soon as it is true. The setter also writes state.toml before it returns.
    ASSERT_EQ(p->feature_set_option(nullptr, "big", "f", "off", "true"), 1) << p->error(nullptr);
    EXPECT_EQ(feature_option("big", "f", "level").disabled, 1);
    EXPECT_NE(state_text().find("\"off\" = \"true\""), std::string::npos) << state_text();
    // A package's slider reaches the launcher as one, with the divisor it is shown by.
    const struct {
        const char* key;
        int slider;
        int64_t divisor;
    } sliders[] = {{"level", 0, 0}, {"strength", 1, 0}, {"fine", 1, 10}};
    // The divisor applies to the display: "fine" has the default 5, and 5 / 10 is 0.5. "strength"
    // is a slider without one and reports 0, so a reader of the record must not divide by it
    // unchecked.
    for (const auto& c : sliders) {
        const DravikLauncherCModOption o = feature_option("big", "f", c.key);
        EXPECT_EQ(o.slider, c.slider) << c.key;
        EXPECT_EQ(o.divisor, c.divisor) << c.key;
    }

    const DravikLauncherCModResource r = resource("big", "f");
    // No path has been chosen, so the resource is not ready. Its type reads "file" because the
    // manifest gives no format.
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_EQ(r.ready, 0);
    EXPECT_STREQ(r.type, "file");
}

// A feature reads "forces vsync off" when its manifest declares it, or from the moment one of its
// plugins switched vsync off in this process (once per feature, also after a new start-up).
TEST_F(Provider, ForcedVsyncFromTheManifestOrFromARun) {
    // What a plugin switched off stays for the process: each run of the case has a package of its own.
    static int run = 0;
    const std::string package = "vs" + std::to_string(++run);
    install(
        package, "1.0.0",
        "[[feature]]\nid = \"declared\"\nname = \"D\"\nvsync = \"off\"\n[[feature]]\nid = \"plain\"\nname = \"P\"\n");
    std::string error;
    // The package was written after SetUp had scanned the folder, so the runtime has to start
    // again to find it.
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "ABCD01234", 0, dir / "disc.iso", &error)) << error;
    p = mod_runtime_launcher_provider();
    auto forced = [&](const char* feature) {
        DravikLauncherCModFeature f{};
        for (int i = 0; i < p->feature_count(nullptr); ++i)
            if (p->feature_get(nullptr, i, &f) && f.package_id == package &&
                std::strcmp(f.id, feature) == 0)
                return f.forces_vsync_off;
        // A feature that is not listed gives -1, which cannot be mistaken for a plain "no".
        return -1;
    };
    EXPECT_EQ(forced("declared"), 1);
    EXPECT_EQ(forced("plain"), 0);

    // Only the identity matters: the runtime files the vsync note under the package and feature of
    // the plugin that is being called.
    ModResolution::Plugin plugin;
    plugin.id = "vs.plugin";
    plugin.package_id = package;
    plugin.feature_id = "plain";
    RuntimeMods& rt = state();
    mod_runtime_note_vsync_forced_off();  // no plugin calling: nothing kept
    EXPECT_EQ(forced("plain"), 0);
    // Poses as the runtime calling into a plugin. The note is made twice to show that repeating it
    // does no harm.
    rt.current_plugin = &plugin;
    mod_runtime_note_vsync_forced_off();
    mod_runtime_note_vsync_forced_off();
    // The runtime holds a bare pointer to a local variable, so it must be reset before the test
    // returns.
    rt.current_plugin = nullptr;
    EXPECT_EQ(forced("plain"), 1);
    EXPECT_TRUE(mod_runtime_vsync_forced_off(package, "plain"));
    // Starting again rebuilds the package list but must not forget what a plugin already did in
    // this process.
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "ABCD01234", 0, dir / "disc.iso", &error)) << error;
    EXPECT_EQ(forced("plain"), 1) << "kept for the rest of the process";
}

TEST_F(Provider, EveryChangeIsSavedAndAFailedSaveKeepsTheChange) {
    ASSERT_EQ(p->feature_enable(nullptr, "ten", "legacy", 1), 1) << p->error(nullptr);
    const std::string saved = state_text();
    EXPECT_NE(saved.find("ten"), std::string::npos) << saved;
    // Picks the older version over the default 1.10.0, so the file has to change.
    ASSERT_EQ(p->select(nullptr, "big", "1.9.0"), 1);
    EXPECT_NE(state_text(), saved);

    // A folder in the way of state.toml makes its replacement fail.
    fs::remove(dir / "mods/state.toml");
    // The inner folder keeps state.toml from being an empty directory, which a simple remove could
    // clear out of the way.
    fs::create_directories(dir / "mods/state.toml/in-the-way");
    // A 0 from the setter reports the failed save and does not mean that the choice was rejected.
    // The launcher can therefore show an error while the new setting is in force.
    EXPECT_EQ(p->feature_enable(nullptr, "ten", "legacy", 0), 0);
    EXPECT_STRNE(p->error(nullptr), "");
    EXPECT_FALSE(state().manager.feature_enabled("ten", "legacy")) << "the change stays in memory";

    // The captured output must be collected before the checks on it run. Searching backwards from
    // position 0 is a test for the prefix, since the system's reason after it varies.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_save_selection(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kestrivel: mods: could not save state.toml: ", 0), 0u) << err;
    // With the obstacle gone the same save succeeds, so the failure left nothing stuck.
    fs::remove_all(dir / "mods/state.toml");
    EXPECT_EQ(psx_mod_save_selection(), 1);
}

TEST_F(Provider, TexturePackChecks) {
    // The folder names are right but no replacement image is inside, so just a look at the
    // contents can tell that this is no pack.
    fs::create_directories(dir / "broken/ABCD01234/replacements");
    testsupport::write_text(dir / "broken/ABCD01234/replacements/readme.txt", "hi");
    ASSERT_EQ(p->feature_resource_set_path(nullptr, "tex", "hd", "pack", (dir / "broken").c_str()), 1)
        << "unchecked while replacements is off: " << p->error(nullptr);
    EXPECT_EQ(fs::path(resource("tex", "hd").path), dir / "broken");
    // The status is worked out even though the path was accepted unchecked, so the user sees the
    // problem before switching replacements on.
    EXPECT_STREQ(resource("tex", "hd").status, "No texture pack installed");

    // Switching the option on checks the stored path. The check fails, so the option keeps its old
    // value of false.
    EXPECT_EQ(p->feature_set_option(nullptr, "tex", "hd", "replacements", "true"), 0);
    EXPECT_STREQ(p->error(nullptr), "No texture pack installed");
    EXPECT_STREQ(feature_option("tex", "hd", "replacements").value, "false");

    // The pack lies two levels below the folder that gets chosen, so the check has to search
    // downwards from "packs".
    const fs::path pack = valid_pack(dir / "packs/inner/ABCD01234");
    ASSERT_EQ(p->feature_resource_set_path(nullptr, "tex", "hd", "pack", (dir / "packs").c_str()), 1);
    ASSERT_EQ(p->feature_set_option(nullptr, "tex", "hd", "replacements", "true"), 1) << p->error(nullptr);
    // Chooses the same folder again, this time with replacements on, so that setting the path goes
    // through the check as well.
    ASSERT_EQ(p->feature_resource_set_path(nullptr, "tex", "hd", "pack", (dir / "packs").c_str()), 1)
        << p->error(nullptr);
    EXPECT_EQ(fs::path(resource("tex", "hd").path), fs::absolute(pack)) << "the folder the check found";
    EXPECT_EQ(resource("tex", "hd").ready, 1);
}

// A file resource that names its types takes only files of them, and a picture type only a file
// that starts as such a picture; a refusal names the file and keeps the choice before it.
TEST_F(Provider, FileResourcesTakeTheirOwnTypesAndContent) {
    install("pic", "1.0.0",
            "[[feature]]\nid = \"b\"\nname = \"B\"\n[[resource]]\nfeature = \"b\"\nid = \"art\"\nlabel = \"Artwork\"\n"
            "file_patterns = \"*.png,*.jpg,*.jpeg\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "ABCD01234", 0, dir / "disc.iso", &error)) << error;
    p = mod_runtime_launcher_provider();
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0x80);
    // The first row fails on its name alone. The next three have a fitting name but the wrong
    // content. fake.JPG also shows that patterns ignore case: it gets past *.jpg and is refused
    // for its bytes.
    struct Case {
        const char* name;
        std::string bytes;
        const char* refusal;  // null: taken
    } const cases[] = {
        {"game.cue", "FILE \"game.bin\" BINARY\n", "game.cue is not one of the files Artwork takes (*.png,*.jpg,*.jpeg)."},
        {"fake.png", "not a picture at all", "fake.png is not a PNG picture."},
        {"fake.JPG", "\x89PNG\r\n\x1a\n", "fake.JPG is not a JPEG picture."},
        {"empty.png", "", "empty.png is not a PNG picture."},
        {"art.png", psx_png_encode(pixels.data(), 4, 4, 4), nullptr},
        {"photo.jpeg", std::string("\xff\xd8\xff\xe0", 4) + "rest", nullptr},
    };
    // Follows the last file that was taken. After each row the stored path is compared with it, so
    // a refused file that replaced the path would be noticed at once.
    std::string kept;
    for (const Case& c : cases) {
        testsupport::write_text(dir / c.name, c.bytes);
        const int taken = p->feature_resource_set_path(nullptr, "pic", "b", "art", (dir / c.name).c_str());
        if (c.refusal) {
            EXPECT_EQ(taken, 0) << c.name;
            EXPECT_STREQ(p->error(nullptr), c.refusal) << c.name;
        } else {
            EXPECT_EQ(taken, 1) << c.name << ": " << p->error(nullptr);
            kept = (dir / c.name).string();
        }
        DravikLauncherCModResource r{};
        ASSERT_EQ(p->feature_resource_get(nullptr, "pic", "b", 0, &r), 1);
        EXPECT_EQ(std::string(r.path), kept) << c.name;
    }
}

TEST_F(Provider, InstallsAnArchiveAndSelectsIt) {
    const fs::path src = dir / "src";
    fs::create_directories(src);
    testsupport::write_text(src / "manifest.toml", manifest("zipped", "1.2.0", ""));
    // The shell moves into the source folder first so that the manifest sits at the root of the
    // archive. The relative ../z.zip ends up directly in the temporary folder. This step needs
    // python3 on the machine.
    const std::string command = "cd '" + src.string() +
                                "' && python3 -c \"import zipfile; z = zipfile.ZipFile('../z.zip', 'w'); "
                                "z.write('manifest.toml'); z.close()\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The commit freezes a plan with "ten" active. Installing scans the packages again, and a
    // running session must keep the plan it was started with.
    ASSERT_EQ(p->feature_enable(nullptr, "ten", "legacy", 1), 1) << p->error(nullptr);
    ASSERT_EQ(p->commit(nullptr, (dir / "disc.iso").c_str()), 1) << p->error(nullptr);
    ASSERT_EQ(mod_runtime_snapshot_package_active("ten"), 1);
    ASSERT_EQ(p->install(nullptr, (dir / "z.zip").c_str()), 1) << p->error(nullptr);
    EXPECT_EQ(mod_runtime_snapshot_package_active("ten"), 1) << "the committed plan survives the rescan";
    // The three packages from SetUp plus the new one.
    EXPECT_EQ(p->package_count(nullptr), 4);
    DravikLauncherCModVersion v;
    ASSERT_EQ(p->version_get(nullptr, "zipped", 0, &v), 1);
    // Installing also selects the new version and saves that choice, with no separate select call.
    EXPECT_EQ(v.selected, 1);
    EXPECT_NE(state_text().find("1.2.0"), std::string::npos) << state_text();
    // An archive that does not exist fails with a message and is not passed over in silence.
    EXPECT_EQ(p->install(nullptr, (dir / "missing.zip").c_str()), 0);
    EXPECT_STRNE(p->error(nullptr), "");
}

// The launcher's netplay pages list a feature's online options in place of its offline ones.
TEST_F(Provider, NetplayContextPicksTheOnlineOptions) {
    // One option per case: no display_context, offline and online. The first shows in both lists.
    install("ctx", "1.0.0",
            "[[feature]]\nid = \"f\"\nname = \"F\"\n"
            "[[option]]\nfeature = \"f\"\nid = \"both\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"false\"\n"
            "[[option]]\nfeature = \"f\"\nid = \"solo\"\nlabel = \"S\"\ntype = \"boolean\"\ndefault = \"false\"\n"
            "display_context = \"offline\"\n"
            "[[option]]\nfeature = \"f\"\nid = \"match\"\nlabel = \"M\"\ntype = \"boolean\"\ndefault = \"false\"\n"
            "display_context = \"online\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "ABCD01234", 0, dir / "disc.iso", &error)) << error;
    p = mod_runtime_launcher_provider();
    const auto keys = [&] {
        std::string out;
        DravikLauncherCModOption o{};
        for (int i = 0; p->feature_option_get(nullptr, "ctx", "f", i, &o); ++i) out += std::string(o.key) + " ";
        return out;
    };
    EXPECT_EQ(keys(), "both solo ");
    // The context takes effect on the next query of the same table. It is a setting of the
    // runtime, so it is switched back before the test ends.
    mod_runtime_set_launcher_netplay_context(true);
    EXPECT_EQ(keys(), "both match ");
    mod_runtime_set_launcher_netplay_context(false);
    EXPECT_EQ(keys(), "both solo ");
}

}  // namespace
}  // namespace KestrivelV4
