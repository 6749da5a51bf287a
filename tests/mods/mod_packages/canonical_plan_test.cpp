// The canonical plan text, byte for byte, and the fingerprint taken of it.
#include <gtest/gtest.h>

#include "mod_fixtures.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {
namespace {

using namespace fixtures;

// As long as a SHA-256 in hex; the plan text carries it unchanged in its first line.
const std::string kDisc(64, 'c');

// The documented example: one package, a plain and a sparse write, a plugin and a user-chosen file.
struct Example {
    // The qualified name is needed because the member "package" hides the fixture function of the
    // same name here.
    ModPackage package = fixtures::package("crisp-hud", "1.4.0", {feature("bigger-font"), feature("night-tint")});
    std::map<std::string, ModSelection> selections;
    std::vector<ModResolution::Write> writes;
    std::vector<ModResolution::Plugin> plugins;
    std::vector<ModResolution::Resource> resources;

    Example() {
        package.option = {integer_option("bigger-font", "scale", "1"), integer_option("night-tint", "strength", "3")};
        // Only bigger-font gets a selection. The text must still list night-tint, as disabled and
        // with its option's default of 3, while the chosen scale of 2 replaces the default 1.
        ModFeatureSelection& big = selections["crisp-hud"].features["bigger-font"];
        big.enabled = big.enabled_explicit = true;
        big.values["scale"] = "2";
        ModResolution::Write plain;
        plain.address = 0x80012340;
        plain.expected = {0x24, 0x02, 0x00, 0x01};
        plain.replace = {0x24, 0x02, 0x00, 0x02};
        plain.package_id = "crisp-hud";
        plain.feature_id = "bigger-font";
        // Copied for its package and feature ids, so the plain replacement has to be cleared: a
        // sparse write carries its new bytes in fields.
        ModResolution::Write sparse = plain;
        sparse.address = 0x80012400;
        sparse.expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        sparse.replace.clear();
        // Offsets count from the write's address: aa bb replace bytes 2 and 3, cc replaces byte 6,
        // and the other five are guarded by expected but left alone.
        sparse.fields = {{2, {0xaa, 0xbb}}, {6, {0xcc}}};
        writes = {plain, sparse};
        plugins.push_back({"crisp-hud.scaler", "crisp-hud", "bigger-font"});
        ModResolution::Resource font;
        font.package_id = "crisp-hud";
        font.feature_id = "bigger-font";
        font.id = "font";
        font.path = "C:\\Games\\Fonts\\large.ttf";
        font.format = "file";
        resources.push_back(font);
    }
    // Built anew from the members on each call, so a test can change the example and ask for the
    // text again.
    std::string text(const std::string& disc = kDisc, const std::vector<ModResolution::Overlay>& overlays = {},
                     const std::vector<ModResolution::DerivedDisc>& derived = {}) const {
        return canonical_resolution({&package}, selections, writes, overlays, derived, plugins, resources, disc);
    }
};

TEST(CanonicalPlan, TheDocumentedExample) {
    const Example e;
    // The order is part of the format: disc, package, each feature's state followed by its
    // options, then writes, plugins and resources. Any change to it alters the fingerprint below.
    const std::string expected = "source_disc=" + kDisc +
                                 "\n"
                                 "crisp-hud@1.4.0\n"
                                 "feature:bigger-font=enabled\n"
                                 "feature:bigger-font:scale=2\n"
                                 "feature:night-tint=disabled\n"
                                 "feature:night-tint:strength=3\n"
                                 "main_exe@80012340:24020001>24020002:crisp-hud:bigger-font\n"
                                 "sparse_main_exe@80012400:guard=0011223344556677:owned=2=aabb,6=cc,:crisp-hud:"
                                 "bigger-font\n"
                                 "plugin:crisp-hud.scaler:crisp-hud:bigger-font\n"
                                 "resource:crisp-hud:bigger-font:font=C:\\Games\\Fonts\\large.ttf\n";
    EXPECT_EQ(e.text(), expected);
    // python3: hashlib.sha256(text.encode()).hexdigest()
    EXPECT_EQ(fingerprint_text(e.text()), "7486209cd0c7dc5f34838fe62e589881fcd49f5cc450517c7bffd39fae1c2de8");
    // The disc's hash is part of the hashed text, so the same mods on another disc give another
    // fingerprint.
    EXPECT_NE(fingerprint_text(e.text(std::string(64, 'd'))), fingerprint_text(e.text()));
}

// The same example through the resolver: its plan must carry the same fingerprint.
TEST(CanonicalPlan, TheExampleThroughTheResolver) {
    // Here the manifest records are filled in and the resolver has to derive the writes, plugins
    // and resources which Example spells out by hand. An equal hash shows that both ways lead to
    // the same text.
    const Example e;
    ModPackageManager m;
    ModPackage p = e.package;
    ModPatch plain;
    plain.feature = "bigger-font";
    plain.offset = 0x80012340;
    plain.expected = {0x24, 0x02, 0x00, 0x01};
    plain.replace = {0x24, 0x02, 0x00, 0x02};
    ModPatch sparse;
    sparse.feature = "bigger-font";
    sparse.offset = 0x80012400;
    sparse.expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    ModPatchField a, b;
    a.offset = 2;
    a.replace = {0xaa, 0xbb};
    b.offset = 6;
    b.replace = {0xcc};
    sparse.fields = {a, b};
    p.patch = {plain, sparse};
    ModPlugin scaler;
    scaler.feature = "bigger-font";
    scaler.id = "crisp-hud.scaler";
    p.plugin = {scaler};
    ModResource font;
    font.feature = "bigger-font";
    font.id = "font";
    font.label = "Font";
    p.resource = {font};
    fixtures::add(m, p);
    m.selections = e.selections;
    // The manifest record only declares the resource; the path is the user's choice and so comes
    // from the selection.
    m.selections["crisp-hud"].features["bigger-font"].resources["font"] = "C:\\Games\\Fonts\\large.ttf";

    // Has to be registered before resolve(), which refuses a feature whose plugin it can't find;
    // the last check of this test shows that error.
    mod_register_activation_plugin("crisp-hud.scaler", [] {});
    const ModResolution plan = m.resolve("GAME", "", kDisc, false);
    // Cleared before the ASSERT, which leaves the test at once on failure and would otherwise let
    // the registration reach later tests.
    mod_clear_plugins_for_tests();
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    EXPECT_EQ(plan.fingerprint, "7486209cd0c7dc5f34838fe62e589881fcd49f5cc450517c7bffd39fae1c2de8");
    EXPECT_EQ(m.resolve("GAME", "", kDisc, false).errors,
              std::vector<std::string>{"crisp-hud/bigger-font: trusted plugin is unavailable: crisp-hud.scaler"});
}

TEST(CanonicalPlan, NumbersNamesAndExclusions) {
    // With nothing selected and no disc hash, the disc line is still written.
    EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {}, ""), "source_disc=\n");
    EXPECT_EQ(hex_bytes({0x0a, 0xff}), "0aff");
    EXPECT_EQ(hex_bytes({}), "");

    Example e;
    e.writes.resize(1);
    e.writes[0].address = 0;
    // The target names the line, and addresses are bare hex without padding: 0 is written as "0"
    // and the overlay's 0x10 as "10".
    e.writes[0].target = ModPatchTarget::disc_user;
    e.writes[0].expected = {0x0a};
    e.writes[0].replace = {0x0b};
    ModResolution::Overlay overlay;
    overlay.target = ModPatchTarget::disc_user;
    overlay.offset = 0x10;
    overlay.sha256 = "s";
    overlay.package_id = "crisp-hud";
    overlay.feature_id = "night-tint";
    // The patch's file name, x.vcdiff, is not in the expected line, and the size there is decimal,
    // unlike the offsets.
    ModResolution::DerivedDisc derived{"vcdiff", "x.vcdiff", "p", 1048576, "o", "crisp-hud"};
    // A resource with its bytes loaded is written as file, byte count and hash, here file:3:m, in
    // place of the path.
    e.resources[0].media = std::make_shared<const std::vector<uint8_t>>(3, 0);
    e.resources[0].sha256 = "m";
    // The last flag is the only one set, and the check below expects the plugin to be left out of
    // the text.
    e.plugins.push_back({"host.thing", "crisp-hud", "bigger-font", false, false, false, true});
    const std::string text = e.text("", {overlay}, {derived});
    for (const char* line :
         {"disc_user@0:0a>0b:crisp-hud:bigger-font\n", "disc_user_overlay@10:s::crisp-hud:night-tint\n",
          "derived_disc:vcdiff:p:1048576:o:crisp-hud\n", "resource:crisp-hud:bigger-font:font=file:3:m\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("host.thing"), std::string::npos);

    // A host-only feature leaves out its lines and resources; an all-host-only package leaves out itself.
    e.package.feature[0].host_only = true;
    const std::string hosted = e.text();
    EXPECT_EQ(hosted.find("bigger-font="), std::string::npos);
    EXPECT_EQ(hosted.find("resource:"), std::string::npos);
    // The night-tint line directly after the package line shows that both bigger-font's state and
    // its scale option are gone.
    EXPECT_NE(hosted.find("crisp-hud@1.4.0\nfeature:night-tint=disabled\n"), std::string::npos);
    // No feature is left to list now, so the package's own line must go too.
    e.package.feature[1].host_only = true;
    EXPECT_EQ(e.text().find("crisp-hud@"), std::string::npos);
}

}  // namespace
}  // namespace KestrivelV4
