// [[overlay]], [[plugin]] and [[derived_disc]] entries, and the rules across sections.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

// Sixty-four lowercase hex digits, the form of SHA-256 text that the hash checks accept. As the
// default disc of read() it gives the target a digest, which feature packages with overlays must
// have; a row that passes an empty disc meets that rule instead.
const std::string kDisc(64, 'd');

// Each test gets its own folder with a few asset files, writes a manifest beside them and lets
// read() turn the outcome into one string to compare. gtest builds a new fixture per test, but the
// rows of a table share one folder and one package, so each read overwrites manifest.toml and
// reuses the record of the row before.
class ManifestOverlays : public testing::Test {
protected:
    testsupport::TempDir dir;
    ModPackage package;
    // Must stay the digest of the exact text SetUp writes to payload.bin; if the two drift apart,
    // the accepted file overlays fail with the checksum sentence.
    std::string payload_sha = fingerprint_text("payload");

    void SetUp() override {
        testsupport::write_text(dir / "payload.bin", "payload");
        // The row for this file passes payload_sha, which does not match an empty file, and still
        // expects "overlay payload is empty": emptiness is tested before the checksum.
        testsupport::write_text(dir / "empty.bin", "");
        // One byte is enough. The accepted derived_disc row declares a patch_sha256 that is not
        // the digest of "x" and an output size of 10, so reading the manifest neither hashes nor
        // applies the patch.
        testsupport::write_text(dir / "delta.vcdiff", "x");
        // Exists, but as a directory: a patch that names it is reported as missing, so existence
        // alone does not make an asset.
        std::filesystem::create_directories(dir / "folder");
    }

    // A feature-style package (or a legacy one) whose target carries a disc digest.
    std::string read(int format, const std::string& body, bool features = true, const std::string& disc = kDisc) {
        // An empty disc is written as disc_sha256 = "", not left out.
        std::string text = "format_version = " + std::to_string(format) +
                           "\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n"
                           "disc_sha256 = \"" +
                           disc + "\"\n";
        // Two features let a row put an entry under a second owner; without them the package is a
        // legacy one. Either way the text ends inside a table, so a body has to open with its own
        // [[...]] header or its keys would land in that last table.
        if (features) text += "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
        testsupport::write_text(dir / "manifest.toml", text + body);
        std::string error;
        if (ModPackageManager::read_manifest(dir / "manifest.toml", package, &error)) return "(accepted)";
        // Cuts the manifest path and the ": " after it, which leaves the sentence. The error has
        // to begin with that path; on a text shorter than the cut, substr throws
        // std::out_of_range.
        return error.substr((dir / "manifest.toml").string().size() + 2);
    }

    // extra lands after sha256 and so inside the same [[overlay]] table, where it can add keys
    // such as expected_sha256 or when_feature.
    std::string file_overlay(const std::string& file, const std::string& sha, const std::string& extra = "",
                             const std::string& target = "disc_raw") const {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"" + target + "\"\noffset = 0\nfile = \"" + file +
               "\"\nsha256 = \"" + sha + "\"\n" + extra;
    }
};

std::string resource(const std::string& feature, const std::string& keys) {
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"r\"\nlabel = \"R\"\n" + keys;
}

// Names the id "r" that resource() declares, from feature f, so an accepted body also needs a
// resource("f", ...) with an identity. The slice and expected_sha256 come from keys.
std::string resource_overlay(const std::string& keys) {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"r\"\nsha256 = \"" +
           std::string(64, 'a') + "\"\n" + keys;
}

// An empty netplay leaves the key out instead of writing an empty string, so RecordsReadBack can
// see the flags of a plugin that says nothing about it.
std::string plugin(const std::string& feature, const std::string& id, const std::string& netplay = "") {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" +
           (netplay.empty() ? "" : "netplay = \"" + netplay + "\"\n");
}

// The host_only rows show a rule kept feature by feature. Beside a host_only plugin in f, a plain
// plugin or a resource with format, size and sha256 in f is refused, while a bare resource passes.
// With the host_only plugin in g, an overlay and an "input" plugin in f are accepted.
TEST_F(ManifestOverlays, Sentences) {
    // size and sha256 together make the resource verified, and 100 is the limit for slices:
    // resource_offset 99 with size 1 ends at 100 and fits, with size 2 it ends at 101 and is
    // refused. A size of 0 is refused too.
    const std::string verified = resource("f", "size = 100\nsha256 = \"" + std::string(64, 'b') + "\"\n");
    const std::string expected = "expected_sha256 = \"" + std::string(64, 'c') + "\"\n";
    const std::string derived = "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'a') +
                                "\"\noutput_size = 10\noutput_sha256 = \"" + std::string(64, 'b') + "\"\n";
    // A null sentence means the manifest is accepted. The rows also fix the order of checks: the
    // one with offset = -1 names neither file nor resource, yet the negative offset is what gets
    // reported.
    const struct {
        int format;
        std::string body;
        const char* sentence;
        bool features = true;
        std::string disc = kDisc;
    } cases[] = {
        {13, file_overlay("payload.bin", payload_sha), nullptr},
        {13, file_overlay("payload.bin", payload_sha), "disc overlays require explicit [[feature]] ownership", false},
        {13, file_overlay("payload.bin", payload_sha),
         "feature disc overlays require an exact disc_sha256 on every [[target]]", true, ""},
        {13, "", nullptr, true, ""},
        {13, file_overlay("payload.bin", payload_sha, "", "disc"), "overlay target must be disc_raw or disc_user"},
        {13, "[[overlay]]\nfeature = \"h\"\n", "overlay references unknown feature"},
        {13, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n", "overlay offset is negative"},
        {13, "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\n",
         "overlay requires exactly one file or resource"},
        {13, file_overlay("../payload.bin", payload_sha), "overlay file path is unsafe"},
        {13, file_overlay("payload.bin", std::string(64, 'A')), "overlay hashes must be lowercase SHA-256"},
        {13, file_overlay("payload.bin", payload_sha, "expected_sha256 = \"x\"\n"),
         "overlay hashes must be lowercase SHA-256"},
        {13, file_overlay("empty.bin", payload_sha), "overlay payload is empty"},
        {13, file_overlay("payload.bin", std::string(64, '0')), "overlay payload checksum failed"},
        {9, verified + resource_overlay("size = 1\n" + expected), "resource overlays require format_version 10"},
        {13, verified + resource_overlay("resource_offset = 99\nsize = 1\n" + expected), nullptr},
        {13, verified + resource_overlay("resource_offset = 99\nsize = 2\n" + expected),
         "overlay resource slice is out of bounds"},
        {13, verified + resource_overlay("size = 0\n" + expected), "overlay resource slice is out of bounds"},
        {13, verified + resource_overlay("size = 1\n"), "resource overlay requires expected_sha256"},
        {13, resource("f", "") + resource_overlay("size = 1\n" + expected),
         "overlay requires a verified same-feature file resource"},
        {13,
         resource("g", "size = 100\nsha256 = \"" + std::string(64, 'b') + "\"\n") +
             resource_overlay("size = 1\n" + expected),
         "overlay requires a verified same-feature file resource"},
        {3,
         file_overlay("payload.bin", payload_sha,
                      "when_feature = { package = \"q\", feature = \"x\", enabled = true }\n"),
         "overlay when_feature requires format_version 4"},
        {13,
         file_overlay("payload.bin", payload_sha, "when_feature = { package = \"q\", feature = \"x\", on = true }\n"),
         "overlay when_feature has unknown field: on"},
        {13,
         file_overlay("payload.bin", payload_sha,
                      "when_feature = { package = \"Q\", feature = \"x\", enabled = true }\n"),
         "overlay when_feature references an invalid id"},
        {13, plugin("legacy", "a"), "plugins require explicit [[feature]] ownership", false},
        {4, plugin("f", "a"), "plugins require format_version 5"},
        {13, plugin("h", "a"), "plugin references unknown feature"},
        {13, plugin("f", "A"), "invalid plugin id"},
        {13, plugin("f", "a", "everyone"),
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {10, plugin("f", "a", "host_only"), "plugin netplay = \"host_only\" requires format_version 11"},
        {13, plugin("f", "a", "host_only") + plugin("f", "b"),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
        {13, plugin("f", "a", "host_only") + resource("f", ""), nullptr},
        {13,
         plugin("f", "a", "host_only") +
             resource("f", "format = \"n64-rom\"\nsize = 1\nsha256 = \"" + std::string(64, 'b') + "\"\n"),
         "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
        {13, plugin("g", "a", "host_only") + file_overlay("payload.bin", payload_sha) + plugin("f", "b", "input"),
         nullptr},
        {13, derived, "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {13, derived, nullptr, false},
        {13,
         "[[derived_disc]]\nkind = \"bsdiff\"\npatch = \"delta.vcdiff\"\npatch_sha256 = \"\"\noutput_size = 1\n"
         "output_sha256 = \"\"\n",
         "derived_disc kind must be vcdiff", false},
        {13,
         "[[derived_disc]]\npatch = \"/delta.vcdiff\"\npatch_sha256 = \"\"\noutput_size = 1\noutput_sha256 = \"\"\n",
         "derived_disc patch path is unsafe", false},
        {13, "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"\"\noutput_size = 1\noutput_sha256 = \"\"\n",
         "derived_disc hashes must be lowercase SHA-256", false},
        {13,
         "[[derived_disc]]\npatch = \"folder\"\npatch_sha256 = \"" + std::string(64, 'a') +
             "\"\noutput_size = 1\n"
             "output_sha256 = \"" +
             std::string(64, 'a') + "\"\n",
         "derived_disc patch asset is missing: folder", false},
        {13,
         "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'a') +
             "\"\noutput_size = 0\n"
             "output_sha256 = \"" +
             std::string(64, 'a') + "\"\n",
         "derived_disc output_size must be positive", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.format, c.body, c.features, c.disc), c.sentence ? c.sentence : "(accepted)") << c.body;
    // Kept out of the table because the expected text holds the folder made at run time, which a
    // literal sentence cannot.
    EXPECT_EQ(read(13, file_overlay("missing.bin", payload_sha)), "cannot open " + (dir / "missing.bin").string());
}

TEST_F(ManifestOverlays, RecordsReadBack) {
    ASSERT_EQ(read(13, file_overlay("payload.bin", payload_sha) + plugin("g", "x.y", "host_only") + plugin("f", "a") +
                           plugin("f", "b", "local_view")),
              "(accepted)");
    // ASSERT, not EXPECT: the lines below index the vector, which must not happen if it is empty.
    ASSERT_EQ(package.overlay.size(), 1u);
    // The manifest gives a bare name; the record holds it joined to the manifest's folder.
    EXPECT_EQ(package.overlay[0].file, dir / "payload.bin");
    // Seven bytes in "payload". The manifest states no size for a file overlay, so the number
    // comes from the file itself.
    EXPECT_EQ(package.overlay[0].size, 7);
    EXPECT_FALSE(package.overlay[0].when_feature.present);
    ASSERT_EQ(package.plugin.size(), 3u);
    EXPECT_TRUE(package.plugin[0].netplay_host_only);
    // No order key was written, so the plugin's position stands in for it: third entry, index 2.
    EXPECT_EQ(package.plugin[2].order, 2);
    EXPECT_TRUE(package.plugin[2].netplay_local_view);
    EXPECT_FALSE(package.plugin[1].netplay_local_view || package.plugin[1].netplay_input ||
                 package.plugin[1].netplay_host_output || package.plugin[1].netplay_host_only);
    // The table of g holds just an id and a name, so this flag can come only from its host_only
    // plugin.
    EXPECT_TRUE(package.feature[1].host_only);
    EXPECT_FALSE(package.feature[0].host_only);
}

}  // namespace
}  // namespace KestrivelV4
