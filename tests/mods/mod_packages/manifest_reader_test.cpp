// read_manifest in process: what the record holds after a read, and what a failed read leaves.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_packages/manifest_sections.h"
#include "mods/mod_packages/mod_packages.h"
#include "test_support.h"

namespace KestrivelV4 {
namespace {

// Holds top-level keys and no table header. TOML gives a key to the last header above it, so a
// test that adds a top-level key has to put it after kHead and before kTarget.
const std::string kHead = "format_version = 13\nid = \"crisp-hud\"\nversion = \"1.4.0\"\nname = \"Crisp HUD\"\n";
// The least a target needs. It opens a table, so whatever follows it must start with a header of
// its own, or its keys would become part of the target.
const std::string kTarget = "[[target]]\ngame_id = \"*\"\n";

// Unlike a fixture with a fixed head, this one takes the whole manifest text from the test. read()
// reports success and leaves the record and the error for inspection; failure() wraps it for tests
// that compare sentences. Both write the same path, so each call replaces the manifest before it,
// while package and error carry over within a test.
class ManifestReader : public testing::Test {
protected:
    testsupport::TempDir dir;
    // Built from dir, so dir has to be declared first: members are initialised in the order of
    // declaration.
    std::filesystem::path path = dir / "manifest.toml";
    ModPackage package;
    std::string error;

    bool read(const std::string& text) {
        testsupport::write_text(path, text);
        return ModPackageManager::read_manifest(path, package, &error);
    }
    std::string failure(const std::string& text) {
        if (read(text)) return "(accepted)";
        // The prefix is removed only where the error really starts with it; otherwise the whole
        // text comes back, so an unexpected form shows up in the failed comparison instead of
        // being cut in the wrong place.
        const std::string prefix = path.string() + ": ";
        return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
    }
};

// Checks the values that were written and also the defaults for keys that were not, since code
// that uses the record sees no difference between the two.
TEST_F(ManifestReader, FeatureStylePackageReadsBack) {
    ASSERT_TRUE(read(kHead + "author = \"Example Team\"\nchannel = \"experimental\"\n" +
                     "source_url = \"https://example.org\"\n" + kTarget +
                     "[[dependency]]\nid = \"base-fonts\"\n"
                     "[[feature]]\nid = \"bigger-font\"\nname = \"Bigger font\"\ngroup = \"Text\"\n"
                     "default_enabled = true\nquick = true\n"))
        << error;
    EXPECT_EQ(package.format_version, 13);
    // Neither resolver nor save_compatibility is in the text; these are the values a manifest gets
    // without them.
    EXPECT_EQ(package.resolver, "declarative");
    EXPECT_EQ(package.save_compatibility, "shared");
    // The text gives a source_url but no name for it, so the record carries this default label.
    EXPECT_EQ(package.source_name, "Project page");
    EXPECT_EQ(package.folder, dir.path());
    ASSERT_EQ(package.target.size(), 1u);
    // Both digests are optional in a target and are left empty, not filled from anything else.
    EXPECT_TRUE(package.target[0].exe_sha256.empty() && package.target[0].disc_sha256.empty());
    ASSERT_EQ(package.dependency.size(), 1u);
    // A dependency without a version is recorded with "*".
    EXPECT_EQ(package.dependency[0].version, "*");
    ASSERT_EQ(package.feature.size(), 1u);
    const ModFeature& f = package.feature[0];
    EXPECT_EQ(f.group, "Text");
    EXPECT_EQ(f.channel, ModChannel::experimental);  // inherited from the package
    EXPECT_TRUE(f.default_enabled && f.quick);
    EXPECT_FALSE(f.hidden || f.vsync || f.legacy);
    // Unlike the channel, the author is not passed down: the package names one and the feature's
    // stays empty.
    EXPECT_TRUE(f.author.empty());
}

// Without a [[feature]] the reader adds one itself, with the fixed id "legacy" and the package's
// name and description. Later code can then treat both kinds of package as having features, and
// the legacy flag tells them apart.
TEST_F(ManifestReader, LegacyPackageHasTheImplicitFeature) {
    ASSERT_TRUE(read(kHead + "description = \"d\"\n" + kTarget)) << error;
    ASSERT_EQ(package.feature.size(), 1u);
    EXPECT_EQ(package.feature[0].id, "legacy");
    EXPECT_EQ(package.feature[0].name, "Crisp HUD");
    EXPECT_EQ(package.feature[0].description, "d");
    EXPECT_TRUE(package.feature[0].legacy);
}

// A value of the wrong type is handled in one of two ways, depending on the key: it is ignored in
// favour of a default, or the read fails. Moving a key from one way to the other changes which
// manifests are accepted.
TEST_F(ManifestReader, ReadModesPerKey) {
    const std::string feature = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    // Lenient keys fall back silently on another TOML type.
    ASSERT_TRUE(read(kHead + "prepare = 7\n" + kTarget + feature + "default_enabled = \"true\"\n")) << error;
    // The integer 7 counts as if prepare were absent, so no check of a provider id follows.
    EXPECT_TRUE(package.prepare.empty());
    // "true" in quotes is a string, not a boolean, and is not converted; the feature stays off.
    EXPECT_FALSE(package.feature[0].default_enabled);
    // An optional key of another type is toml11's error.
    EXPECT_NE(failure(kHead + kTarget + feature + "vsync = false\n").find("[error]"), std::string::npos);
    // "off" is the value vsync accepts, so the format number alone causes this failure.
    EXPECT_EQ(failure("format_version = 10\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n" + kTarget + feature +
                      "vsync = \"off\"\n"),
              "feature vsync requires format_version 11");
    // 13.0 is a float in TOML and is not rounded to the integer 13. The test looks for the
    // "[error]" mark and not the full message, because the wording belongs to toml11.
    EXPECT_NE(
        failure("format_version = 13.0\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n" + kTarget).find("[error]"),
        std::string::npos);
}

// The record is filled while the manifest is read, not swapped in at the end. After a failure it
// may hold a mix of old and new values, so a caller must go by the return value.
TEST_F(ManifestReader, WhatAFailedReadLeaves) {
    package.id = "kept";
    // Two equal signs are a syntax error, so the parse stops before any key is read.
    EXPECT_FALSE(read("id = = \"x\"\n"));
    EXPECT_EQ(package.id, "kept");  // the document failed: untouched
    // kHead is valid TOML with a complete identity; what it lacks is found after the identity has
    // been stored.
    EXPECT_EQ(failure(kHead), "package has no [[target]] entries");
    EXPECT_EQ(package.id, "crisp-hud");  // a later failure: the identity is filled in
    EXPECT_EQ(package.version, "1.4.0");
    testsupport::write_text(path, kHead);
    // The error argument may be left out; the failure is then reported by the return value alone.
    EXPECT_FALSE(ModPackageManager::read_manifest(path, package));
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "missing.toml", package, &error));
    // rfind with position 0 tests for a prefix. A file that is not there is reported in the same
    // "path: sentence" form as a bad manifest.
    EXPECT_EQ(error.rfind((dir / "missing.toml").string() + ": ", 0), 0u) << error;
}

// Each row breaks one rule at the top level, in the links, the target, the id lists or the
// features. Rows for an older format spell out the whole head, because kHead fixes format 13. The
// row with the feature id "Bad" also has an empty name, yet the id is reported: it is checked
// first.
TEST_F(ManifestReader, IdentityAndLinkSentences) {
    const struct {
        std::string text;
        const char* sentence;
    } cases[] = {
        {kHead + "channel = \"Stable\"\n" + kTarget, "channel must be stable, experimental or developer"},
        {kHead + "resolver = \"Builtin:x\"\n" + kTarget, "resolver must be declarative or builtin:<id>"},
        {kHead + "save_compatibility = \"own\"\n" + kTarget, "save_compatibility must be shared or isolated"},
        {"format_version = 8\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\nprepare = \"x\"\n" + kTarget,
         "media preparation requires format_version 9 and a valid provider id"},
        {kHead +
             "[[author_link]]\nname = \"a\"\nurl = \"https://a\"\n[[author_link]]\nname = \"a\"\nurl = "
             "\"https://b\"\n" +
             kTarget,
         "empty or duplicate author link name"},
        {kHead + "[[author_link]]\nname = \"a\"\nurl = \"ftp://a\"\n" + kTarget,
         "author link URL must use http or https"},
        {kHead + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
        {kHead + "disables = [\"crisp-hud\"]\n" + kTarget, "invalid disabled package id"},
        {kHead + "conflicts = [\"Bad\"]\n" + kTarget, "invalid conflict id"},
        {kHead + kTarget + "[[dependency]]\nid = \".x\"\n", "invalid dependency id"},
        {kHead + kTarget + "[[feature]]\nid = \"Bad\"\nname = \"\"\n", "invalid or duplicate feature id"},
        {kHead + kTarget + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
        {kHead + kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\nvsync = \"on\"\n", "feature vsync must be \"off\""},
        {"format_version = 5\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n" + kTarget +
             "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"stable\"\n",
         "per-feature channel requires format_version 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.sentence) << c.text;
    // Two edges on the accepted side: a resolver of "builtin:" with nothing after the colon, and a
    // package that lists itself under conflicts. The second differs from disables, where the
    // package's own id is refused in the table above.
    EXPECT_EQ(failure(kHead + "resolver = \"builtin:\"\nconflicts = [\"crisp-hud\"]\n" + kTarget), "(accepted)");
}

// In a legacy package the feature key of an option has no effect: "ignored" names nothing and
// still passes, and the second option leaves the key out. With explicit features both would be
// errors, as OptionSentences shows.
TEST_F(ManifestReader, OptionsOfALegacyPackageBelongToIt) {
    ASSERT_TRUE(read(kHead + kTarget +
                     "[[option]]\nfeature = \"ignored\"\nid = \"o\"\nlabel = \"\"\ntype = \"boolean\"\n"
                     "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = -9223372036854775808\n"
                     "max = 9223372036854775807\ndefault = 9223372036854775807\n"))
        << error;
    ASSERT_EQ(package.option.size(), 2u);
    EXPECT_EQ(package.option[0].feature, "legacy");
    // A boolean without a default is off. Defaults are kept as text for each option type seen
    // here, hence "false" and not a bool.
    EXPECT_EQ(package.option[0].default_value, "false");
    EXPECT_EQ(package.option[0].group, "General");
    // The largest signed 64-bit integer comes through digit for digit. A detour through double
    // would change it, as a double has 53 bits of precision.
    EXPECT_EQ(package.option[1].default_value, "9223372036854775807");
}

TEST_F(ManifestReader, OptionSentences) {
    // The second feature shows what belongs to one feature alone: id "o" may appear in both f and
    // g, but not twice in f.
    const std::string feature =
        kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
    // The feature, id and label are filled in, so that keys, starting with the type, are what a
    // row varies.
    const auto option = [](const std::string& feature_id, const std::string& id, const std::string& keys) {
        return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n" + keys;
    };
    const std::string flag = "type = \"boolean\"\n";
    // A valid slider with a divisor of its own choice left open. The row with 20 is refused since
    // 20 is no power of ten, while the string "x" is another TOML type and falls back to the
    // default, so that row is accepted.
    const std::string slider = "type = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\nslider = true\n";
    // The disabled_by rows cover the order of entries: o names p, which is declared after it, and
    // this is accepted, so the reference is resolved once the options are known. The same
    // reference to a p in feature g is refused, because the lookup stays within one feature. A
    // choice option with an empty list has no value its default could match.
    const struct {
        std::string body;
        const char* sentence;
    } cases[] = {
        {option("f", "o", slider + "display_divisor = 20\n"),
         "display_divisor must be a power of ten from 1 to 1000000"},
        {option("f", "o", slider + "display_divisor = \"x\"\n"), nullptr},
        {option("f", "o", slider + "allow_wheel = true\n"), "allow_wheel requires a binding option"},
        {option("f", "o", flag + "allow_wheel = true\n"), "allow_wheel requires a binding option"},
        {option("h", "o", flag), "option references unknown feature"},
        {option("f", "o", flag) + option("f", "o", flag), "invalid or duplicate option id"},
        {option("f", "o", flag) + option("g", "o", flag), nullptr},
        {option("f", "o", "type = \"boolean\"\ndefault = \"yes\"\n"), "boolean default must be true or false"},
        {option("f", "o", "type = \"choice\"\ndefault = \"a\"\nchoice = []\n"), "choice default is not declared"},
        {option("f", "o", "type = \"integer\"\nmin = 5\nmax = 4\ndefault = 5\n"), "invalid integer bounds/default"},
        {option("f", "o", "type = \"integer\"\nmin = 0\nmax = 4\nstep = 0\ndefault = 0\n"),
         "invalid integer bounds/default"},
        {option("f", "o", "type = \"decimal\"\nmin = 0\nmax = 2\ndefault = \"default\"\n"), nullptr},
        {option("f", "o", "type = \"text\"\n"), "unknown option type"},
        {option("f", "o", flag + "disabled_by = \"o\"\n"), "option disabled_by references itself"},
        {option("f", "o", flag + "disabled_by = \"p\"\n") + option("g", "p", flag),
         "option disabled_by must name a boolean option in the same feature"},
        {option("f", "o", flag + "disabled_by = \"p\"\n") + option("f", "p", flag), nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(kHead + feature + c.body), c.sentence ? c.sentence : "(accepted)") << c.body;
    // A missing required key, or a bound of another TOML type, is toml11's error.
    EXPECT_NE(failure(kHead + feature + "[[option]]\nid = \"o\"\nlabel = \"L\"\ntype = \"boolean\"\n").find("[error]"),
              std::string::npos);
    // The bounds of a decimal option are not read from a TOML float: 0 is accepted in the table
    // above, 0.0 is not.
    EXPECT_NE(failure(kHead + feature + option("f", "o", "type = \"decimal\"\nmin = 0.0\nmax = 2\ndefault = \"1\"\n"))
                  .find("[error]"),
              std::string::npos);
}

// Covers three sections that refer to features and options declared elsewhere in the manifest. The
// format rows use one number below the minimum, such as 4 where 5 is required, so each gate is
// tested right at its edge.
TEST_F(ManifestReader, ResourceConstraintAndRequirementSentences) {
    // Ends at the top level, so a row can add prepare directly after it; features then opens the
    // first table. Putting prepare after features would make it a key of g.
    const auto at = [](int format) {
        return "format_version = " + std::to_string(format) + "\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n";
    };
    const std::string features =
        kTarget + "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n";
    // The defaults decide the constraint rows. n is 1 and m is 2, so nonincreasing over n, m fails
    // at once, with their labels N and M in the sentence. c and d both default to "a", so
    // distinct_values over the two fails as well. Changing a default here changes those outcomes.
    const std::string options =
        "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
        "[[option]]\nfeature = \"f\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
        "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"a\"\n"
        "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
        "[[option]]\nfeature = \"f\"\nid = \"d\"\nlabel = \"D\"\ntype = \"choice\"\ndefault = \"a\"\n"
        "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n";
    // Fixes feature f and id "r"; rows that need another owner, id or label write the table out in
    // full.
    const auto resource = [](const std::string& keys) {
        return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + keys;
    };
    const auto constraint = [](const std::string& keys) { return "[[constraint]]\nfeature = \"f\"\n" + keys; };
    const auto requirement = [](const std::string& keys) { return "[[requirement]]\nfeature = \"f\"\n" + keys; };
    // Names a package that exists nowhere in the test. A requirement is accepted all the same, so
    // reading a manifest checks the form of the ids, not whether the package is installed.
    const std::string other = "package = \"other\"\nrequires_feature = \"x\"\n";
    const std::string digest(64, '0');
    // Option values are compared as text: "01" is refused for n although it equals 1 as a number.
    // Two conditions on the same option may agree, as with "1" and "1", but "1" and "2" conflict.
    // Conditions look up options within the entry's own feature, so a resource of g cannot name n,
    // which belongs to f. The accepted rows with a size and a digest have no such file in the
    // folder: the identity is checked for form, not against content.
    const struct {
        std::string text;
        const char* sentence;
    } cases[] = {
        {at(4) + features + resource(""), "resources require format_version 5"},
        {at(9) + features + options + resource("when_option = \"n\"\nwhen_value = \"1\"\n"),
         "conditional resources require format_version 10"},
        {at(13) + features + options + resource("when_option = \"n\"\n"),
         "resource condition requires both when_option and when_value"},
        {at(13) + features + options + resource("when_option = \"n\"\nwhen_value = \"1\"\nwhen = { n = \"2\" }\n"),
         "resource has conflicting conditions for n"},
        {at(13) + features + options + resource("when_option = \"n\"\nwhen_value = \"1\"\nwhen = { n = \"1\" }\n"),
         nullptr},
        {at(13) + features + options + resource("when = { n = \"01\" }\n"),
         "resource condition has invalid option value"},
        {at(13) + features + options +
             "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\nwhen = { n = \"1\" }\n",
         "resource references unknown option"},
        {at(7) + features + resource("size = 4\n"), "verified media requires format_version 8"},
        {at(13) + features + resource("size = 4\nsha256 = \"" + digest + "\"\n"), nullptr},
        {at(13) + features + resource("format = \"folder\"\nsize = 4\nsha256 = \"" + digest + "\"\n"),
         "invalid verified media identity or format"},
        {at(13) + features + resource("size = 0\nsha256 = \"" + digest + "\"\n"),
         "invalid verified media identity or format"},
        {at(13) + features + resource("default = \"../x\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {at(13) + "prepare = \"prep\"\n" + features + resource("default = \"x\"\ninput_only = true\n"),
         "resource default must be a safe package-relative file or folder"},
        {at(8) + features + resource("hidden = true\n"), "source bindings require format_version 9"},
        {at(8) + features + resource("shared_source = \"s\"\n"), "source bindings require format_version 9"},
        {at(13) + features + resource("shared_source = \"s\"\n"),
         "shared_source requires an input resource and valid id"},
        {at(13) + "prepare = \"prep\"\n" + features + resource("input_only = true\nshared_source = \"S\"\n"),
         "shared_source requires an input resource and valid id"},
        {at(13) + features + "[[resource]]\nfeature = \"h\"\nid = \"r\"\nlabel = \"R\"\n",
         "resource references unknown feature"},
        {at(13) + features + resource("") + resource(""), "invalid or duplicate resource id"},
        {at(13) + features + resource("") + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n", nullptr},
        {at(13) + features + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
        {at(13) + features + resource("format = \"zip\"\n"), "unsupported resource format"},
        {at(2) + features + constraint("kind = \"ordered_integer\"\n"), "constraints require format_version 3"},
        {at(13) + features + "[[constraint]]\nfeature = \"h\"\nkind = \"x\"\n",
         "constraint references unknown feature"},
        {at(13) + features + constraint("kind = \"x\"\n"), "unknown constraint kind"},
        {at(3) + features + constraint("kind = \"requires_feature\"\n"),
         "requires_feature constraints require format_version 4"},
        {at(13) + features + constraint("kind = \"requires_feature\"\nrequires_feature = \"h\"\n"),
         "requires_feature references unknown feature"},
        {at(13) + features +
             constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = \"o\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {at(13) + features + options +
             constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\nrequires_option = "
                        "\"n\"\nrequires_value = \"1\"\n"),
         "requires_feature references unknown option"},
        {at(13) + features + options +
             constraint("kind = \"requires_feature\"\nrequires_feature = \"f\"\nrequires_option = "
                        "\"c\"\nrequires_value = \"b\"\n"),
         "requires_feature references invalid option value"},
        {at(13) + features + constraint("kind = \"requires_feature\"\nrequires_feature = \"g\"\n"), nullptr},
        {at(13) + features + options +
             constraint("kind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"n\", \"m\"]\n"),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {at(13) + features + options +
             constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\"]\n"),
         "ordered_integer requires at least two options"},
        {at(13) + features + options +
             constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"c\"]\n"),
         "ordered_integer must reference same-feature integer options"},
        {at(13) + features + options +
             constraint("kind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"n\"]\n"),
         "ordered_integer contains a duplicate option"},
        {at(13) + features + options +
             constraint("kind = \"ordered_integer\"\ndirection = \"nonincreasing\"\noptions = [\"n\", \"m\"]\n"),
         "constraint defaults are invalid: N must be greater than or equal to M"},
        {at(10) + features + options + constraint("kind = \"distinct_values\"\noptions = [\"c\", \"d\"]\n"),
         "distinct_values requires format_version 11"},
        {at(13) + features + options + constraint("kind = \"distinct_values\"\noptions = [\"c\"]\n"),
         "distinct_values requires at least two options"},
        {at(13) + features + options + constraint("kind = \"distinct_values\"\noptions = [\"c\", \"n\"]\n"),
         "distinct_values must reference distinct same-feature choice options"},
        {at(13) + features + options + constraint("kind = \"distinct_values\"\noptions = [\"c\", \"d\"]\n"),
         "distinct_values defaults must be unique"},
        {at(3) + kTarget + "[[constraint]]\nfeature = \"legacy\"\nkind = \"x\"\n", "unknown constraint kind"},
        {at(1) + kTarget + "[[requirement]]\nfeature = \"legacy\"\n",
         "requirements require explicit [[feature]] ownership"},
        {at(6) + features + requirement(other), "requirements require format_version 7"},
        {at(13) + features + "[[requirement]]\nfeature = \"h\"\n" + other, "requirement references unknown feature"},
        {at(13) + features + requirement("package = \"Other\"\nrequires_feature = \"x\"\n"),
         "requirement references an invalid id"},
        {at(13) + features + requirement("package = \"p\"\nrequires_feature = \"x\"\n"),
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {at(13) + features + requirement(other + "version = \"\"\n"), "requirement version is empty"},
        {at(13) + features + options + requirement(other + "when_value = \"1\"\n"),
         "requirement condition requires both when_option and when_value"},
        {at(13) + features + requirement(other + "version = \"not a version\"\n"), nullptr},
    };
    // The last row has "not a version" as a version and is accepted, while an empty one is
    // refused: at this stage the text has to be present, and nothing more is asked of it. Printing
    // the whole text on a failure identifies the row.
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.sentence ? c.sentence : "(accepted)") << c.text;
    // Either half of an identity makes both required.
    EXPECT_NE(failure(at(13) + features + resource("size = 4\n")).find("[error] key \"sha256\" not found"),
              std::string::npos);
}

// lenient returns the fallback in three situations: the key holds another type, the key is
// missing, or the value is not a table at all. None of them throws or reports anything, so it
// suits keys where a wrong type may pass unnoticed.
TEST(ManifestKeys, LenientReadFallsBackOnAnotherType) {
    // One entry per kind of mismatch, and "good" as the control whose type is right.
    const toml::value table = toml::table{{"flag", toml::value("yes")},
                                          {"number", toml::value(2.5)},
                                          {"text", toml::value(7)},
                                          {"good", toml::value(true)}};
    EXPECT_FALSE(lenient(table, "flag", false));
    // The fallback is the opposite of the stored value, so a true result proves that the table was
    // read.
    EXPECT_TRUE(lenient(table, "good", false));
    EXPECT_TRUE(lenient(table, "missing", true));
    // 2.5 is not cut down to 2; the fallback 1 comes back. The type is named here because the
    // literal 1 would otherwise make it int, not toml::integer.
    EXPECT_EQ(lenient<toml::integer>(table, "number", 1), 1);
    EXPECT_EQ(lenient<std::string>(table, "text", "fallback"), "fallback");
    // The lookup is made on a plain integer, which has no keys. The fallback covers this too, so a
    // caller need not test for a table first.
    EXPECT_EQ(lenient<std::string>(toml::value(3), "any", "not a table"), "not a table");
}

}  // namespace
}  // namespace KestrivelV4
