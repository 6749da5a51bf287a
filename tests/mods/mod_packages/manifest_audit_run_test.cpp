// The manifest reader through the real program: `kestrivel --audit-mod-plugins F` reads every
// manifest.toml under F and prints each refusal with the manifest's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// Writes manifest.toml files into a temporary folder, runs the real program on them as a child
// process and compares its exit code and stdout with the report expected. The text helpers join
// fragments into a manifest; rows of a Case table go through run_table to expect_verdict, which
// makes a folder, audits it and checks for a pass or for one given refusal. Tests that need
// payloads, links or several manifests call folder_with and audit themselves. The totals in the
// reports include 13 manifests of the bundled packages, which audit adds whenever it is given a
// folder.
std::string head(int format, const std::string& id = "pkg", const std::string& version = "1.0.0") {
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Package\"\n";
}
// Has no disc_sha256, so a test that needs an exact disc writes its own target.
const std::string kTarget = "[[target]]\ngame_id = \"*\"\n";
const std::string kFeature = "[[feature]]\nid = \"f\"\nname = \"Feature\"\n";

// A manifest of the given format with one target and one feature; top goes before the tables,
// body after them.
std::string manifest(int format, const std::string& body, const std::string& top = "") {
    // In TOML a key that follows a table header belongs to that table. Package keys such as
    // disables or source_url must therefore come in through top; in body they would land inside
    // the feature.
    return head(format) + top + kTarget + kFeature + body;
}

// The keys come last, so they may end with [[option.choice]] tables, which TOML attaches to the
// latest [[option]].
std::string option(const std::string& keys) {
    return "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n" + keys;
}

// Takes its own id and label, unlike option, so that several can stand in one manifest and a
// constraint can refer to them.
std::string integer_option(const std::string& id, const std::string& label, int def) {
    return "[[option]]\nfeature = \"f\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = " + std::to_string(def) + "\n";
}

std::string media(const std::string& format, long long size, const std::string& sha256) {
    return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"" + format +
           "\"\nsize = " + std::to_string(size) + "\nsha256 = \"" + sha256 + "\"\n";
}

// Well-formed as a digest, which is enough here: the resource rows pass although no file with this
// digest is put in the folder.
const std::string kDigest(64, 'a');

struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: passes
};

// Each test gets its own temporary folder, and folders numbers the packages made in it: m0, m1 and
// so on. Earlier packages stay on disk, but an audit is given just the paths a test names.
class ManifestAudit : public testing::Test {
protected:
    testsupport::TempDir dir;
    int folders = 0;

    platform::ProcessResult audit(const std::vector<std::string>& paths) const {
        std::vector<std::string> argv{KESTRIVEL_PROGRAM, "--audit-mod-plugins"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        // The packages of the compiled-in plugins, so that only the folders under test decide.
        if (!paths.empty()) argv.push_back(KESTRIVEL_BUNDLED_MODS);
        // The home and runtime folders point into the temporary folder, which keeps the run away
        // from the user's own files, and the dummy SDL drivers let it run without a display or
        // sound device.
        platform::ProcessOptions o;
        o.working_dir = dir.path().string();
        o.env = {"HOME=" + dir.path().string(), "XDG_RUNTIME_DIR=" + dir.path().string(), "SDL_VIDEODRIVER=dummy",
                 "SDL_AUDIODRIVER=dummy"};
        o.timeout_ms = testsupport::scaled_ms(20000);
        o.capture_stderr = false;  // the start-up banner goes to stderr; the report is stdout alone
        return platform::run_process(argv, o);
    }

    // A fresh folder holding one manifest.toml with the text.
    fs::path folder_with(const std::string& text) {
        // The counter moves on with every call, so two manifests in one test never share a folder.
        const fs::path folder = dir / ("m" + std::to_string(folders++));
        fs::create_directories(folder);
        testsupport::write_text(folder / "manifest.toml", text);
        return folder;
    }

    // Empty refusal: the manifest must pass.
    void expect_verdict(const std::string& text, const std::string& refusal, const std::string& what) {
        const fs::path folder = folder_with(text);
        const auto r = audit({folder.string()});
        // ASSERT returns from this helper alone, so run_table still goes on to the next row.
        ASSERT_TRUE(r.started) << r.error;
        if (refusal.empty()) {
            EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.output;
            // 14 is the 13 bundled manifests plus the one under test. The declared ids stay at 13
            // because the texts passed here hold no [[plugin]] table; one with a new id would
            // change that total.
            EXPECT_EQ(r.output,
                      "mod plugin audit: 14 manifest(s), 13 declared id(s), 13 registered id(s)\n"
                      "mod plugin audit: PASS\n")
                << what;
        } else {
            EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.output;
            // A refused manifest is not counted, so the total falls back to 13. The whole output
            // is compared, so a second error line for the same manifest would fail the test too.
            EXPECT_EQ(r.output,
                      "mod plugin audit: 13 manifest(s), 13 declared id(s), 13 registered id(s)\n"
                      "  manifest error: " +
                          (folder / "manifest.toml").string() + ": " + refusal + "\nmod plugin audit: FAIL\n")
                << what;
        }
    }

    void run_table(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Names the row in every failure below it, including a program that did not start,
            // whose message does not carry the name.
            SCOPED_TRACE(c.what);
            expect_verdict(c.text, c.refusal, c.what);
        }
    }
};

TEST_F(ManifestAudit, RefusalsEndTheReadWithTheirSentence) {
    // 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits before the range
    // check. The disables list is empty, yet its presence alone calls for format 11. The
    // display_context row has no type at all, and the complaint is still about the context, which
    // shows which key is read first.
    const std::vector<Case> table = {
        {"format_version range on the 64-bit value",
         "format_version = 4294967297\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"P\"\n" + kTarget,
         "unsupported format_version"},
        {"upper-case scheme", manifest(13, "", "source_url = \"HTTPS://x\"\n"), "source URL must use http or https"},
        {"disables is gated by its presence", manifest(10, "", "disables = []\n"),
         "disables requires format_version 11"},
        {"display_divisor before format 13",
         manifest(12,
                  option("type = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\nslider = true\ndisplay_divisor = 10\n")),
         "display_divisor requires a format-13 integer slider"},
        {"display_context is converted before type is read", manifest(13, option("display_context = \"Online\"\n")),
         "option display_context must be any, offline or online"},
        {"unknown requirement key",
         manifest(13, "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"g\"\nfoo = 1\n"),
         "requirement has unknown field: foo"},
        {"input resource without a preparer",
         manifest(13, "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n"),
         "source inputs require a trusted preparer"},
    };
    run_table(table);
}

TEST_F(ManifestAudit, SectionsAreReadInTheirOrder) {
    // The identity keys are all read before the identity is checked.
    const fs::path folder = folder_with("format_version = 14\nid = \"pkg\"\nversion = \"1.0.0\"\n" + kTarget);
    // This manifest has two things to report, its format number and the missing name. The report
    // must speak of the name, so the checks look for pieces of the message instead of comparing
    // all of it.
    const auto r = audit({folder.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("  manifest error: " + (folder / "manifest.toml").string() + ": "), std::string::npos);
    EXPECT_NE(r.output.find("\"name\""), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("unsupported format_version"), std::string::npos) << r.output;

    // An empty list counts the same as no list. The empty lists are written before the first table
    // header, as they would otherwise become keys of that table.
    run_table({
        {"empty feature list", head(13) + "feature = []\n" + kTarget, "package has no [[feature]] entries"},
        {"no target", head(13) + kFeature, "package has no [[target]] entries"},
        {"empty target list", head(13) + "target = []\n" + kFeature, "package has no [[target]] entries"},
    });
}

TEST_F(ManifestAudit, IdsAndVersions) {
    // 96 bytes is the longest id that passes; the next row adds one more letter and is refused.
    const std::string longest(96, 'a');
    const auto with = [](const std::string& id, const std::string& version) {
        return head(13, id, version) + kTarget + kFeature;
    };
    // The version rules are not those of the semantic versioning standard: build metadata is
    // refused here, while an empty prerelease and leading zeros pass. Packages may rely on what
    // passes, so a stricter parser would turn them away.
    run_table({
        {"96-byte id", with(longest, "1.0.0"), ""},
        {"97-byte id", with(longest + "a", "1.0.0"), "invalid package id"},
        {"leading dot", with(".pkg", "1.0.0"), "invalid package id"},
        {"trailing dot", with("pkg.", "1.0.0"), "invalid package id"},
        {"upper case", with("Pkg", "1.0.0"), "invalid package id"},
        {"build metadata", with("pkg", "1.2.3+b"), "invalid semantic version"},
        {"empty prerelease", with("pkg", "1.2.3-"), ""},
        {"leading zeros", with("pkg", "01.002.3"), ""},
    });
}

TEST_F(ManifestAudit, OptionDeclarations) {
    // Steps count from min, so 0, 3, 6 and 9 are valid. A default of 10 is within the bounds but
    // off the steps; max itself need not lie on a step, as the passing row has the same max.
    const auto integer = [](int def) {
        return option("type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = " + std::to_string(def) + "\n");
    };
    const auto binding = [](const std::string& def, bool wheel) {
        return option("type = \"binding\"\ndefault = \"" + def + "\"\n" + (wheel ? "allow_wheel = true\n" : ""));
    };
    // The same text is used with two formats. Format 12 knows sliders and refuses this one for its
    // type; format 11 refuses it for the format, before the type matters.
    const std::string choice_slider =
        option("type = \"choice\"\ndefault = \"a\"\nslider = true\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n");
    // The decimal .5 lies between 0 and 2, so it is its spelling that is refused. Key code 512 is
    // the first one past the limit of 511. A boolean default may be bare, as here, or quoted, as
    // in the documented example further down.
    run_table({
        {"integer default on a step", manifest(13, integer(9)), ""},
        {"integer default off the steps", manifest(13, integer(10)), "invalid integer bounds/default"},
        {"decimal without a leading digit",
         manifest(13, option("type = \"decimal\"\nmin = 0\nmax = 2\ndefault = \".5\"\n")),
         "invalid decimal bounds/default"},
        {"key and mouse binding", manifest(13, binding("key:13,mouse:2", false)), ""},
        {"key code above 511", manifest(13, binding("key:512", false)), "invalid input binding default"},
        {"wheel with allow_wheel", manifest(13, binding("wheel:up", true)), ""},
        {"wheel without allow_wheel", manifest(13, binding("wheel:up", false)), "invalid input binding default"},
        {"slider on a choice", manifest(12, choice_slider), "slider requires an integer option"},
        {"slider before format 12", manifest(11, choice_slider), "binding/slider options require format_version 12"},
        {"unquoted boolean default", manifest(13, option("type = \"boolean\"\ndefault = true\n")), ""},
    });
}

TEST_F(ManifestAudit, ResourcesAndConstraints) {
    // One capital letter is enough to have the digest refused; its length and its other digits
    // stay valid.
    std::string upper = kDigest;
    upper[0] = 'A';
    // The defaults are 5, 7 and 6, each within its own bounds of 0 to 10. 5 to 7 is in order but 7
    // to 6 is not, so the message names the second pair, by label and not by id.
    const std::string ordered = integer_option("a", "First", 5) + integer_option("b", "Second", 7) +
                                integer_option("c", "Third", 6) +
                                "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
                                "direction = \"nondecreasing\"\noptions = [\"a\", \"b\", \"c\"]\n";
    // 536870912 is 512 MiB, and 1051200000 is 450000 sectors of 2336 bytes. Both limits are
    // inclusive.
    run_table({
        {"largest n64 rom", manifest(13, media("n64-rom", 536870912, kDigest)), ""},
        {"n64 rom one byte over", manifest(13, media("n64-rom", 536870913, kDigest)),
         "invalid verified media identity or format"},
        {"largest mode 2 image", manifest(13, media("psx-mode2", 1051200000, kDigest)), ""},
        {"mode 2 image one byte over", manifest(13, media("psx-mode2", 1051200001, kDigest)),
         "invalid verified media identity or format"},
        {"upper-case digest", manifest(13, media("n64-rom", 1024, upper)), "invalid verified media identity or format"},
        {"ordered defaults out of order", manifest(13, ordered),
         "constraint defaults are invalid: Second must be less than or equal to Third"},
    });
}

TEST_F(ManifestAudit, PatchRefusals) {
    // The patches below refer to option v by id, so this text has to be put in front of them. Its
    // range of 0 to 255 fits the narrowest encoding used, u8.
    const std::string value =
        "[[option]]\nfeature = \"f\"\nid = \"v\"\nlabel = \"V\"\ntype = \"integer\"\n"
        "min = 0\nmax = 255\ndefault = 0\n";
    const auto patch = [](const std::string& place, const std::string& keys) {
        return "[[patch]]\nfeature = \"f\"\n" + place + keys;
    };
    const std::string at_exe = "target = \"main_exe\"\naddress = 0x80010000\n";
    // The guard bytes must be a pair in which ORI works on the register that LUI loads. Read as
    // little-endian words, 01 80 04 3C is a LUI into register 4 and 00 00 84 34 an ORI from
    // register 4 into itself. With 00 as the third byte the LUI names register 0, which always
    // reads as zero on MIPS, and the pair is no longer linked.
    const std::string mips = "replace_from = { option = \"v\", encoding = \"mips_lui_ori_u32\" }\n";
    // A raw sector has 2352 bytes: two bytes at 2350 end exactly on the boundary, three reach
    // 2353. Five bytes at 0xFFFFFFFC run one past the top of the 32-bit space, where four would
    // just fit. In the sparse row the u16le field has no offset and covers bytes 0 and 1, so the
    // u8 field at offset 1 collides with it.
    run_table({
        {"two bytes before a sector's end",
         manifest(13, patch("target = \"disc_raw\"\noffset = 2350\n", "expected = \"0000\"\nreplace = \"0102\"\n")),
         ""},
        {"three bytes across a sector's end",
         manifest(13, patch("target = \"disc_raw\"\noffset = 2350\n", "expected = \"000000\"\nreplace = \"010203\"\n")),
         "disc patch may not cross a sector boundary"},
        {"past the guest address space",
         manifest(13, patch("target = \"main_exe\"\naddress = 0xFFFFFFFC\n",
                            "expected = \"0000000000\"\nreplace = \"0102030405\"\n")),
         "main_exe patch exceeds 32-bit guest address space"},
        {"linked LUI/ORI guard", manifest(13, value + patch(at_exe, "expected = \"01 80 04 3C 00 00 84 34\"\n" + mips)),
         ""},
        {"LUI writing register 0",
         manifest(13, value + patch(at_exe, "expected = \"01 80 00 3C 00 00 84 34\"\n" + mips)),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"overlapping sparse fields",
         manifest(13, value + patch(at_exe,
                                    "expected = \"0000\"\nfields = [{ option = \"v\", encoding = \"u16le\" }, "
                                    "{ offset = 1, option = \"v\", encoding = \"u8\" }]\n")),
         "sparse patch fields overlap"},
    });
}

TEST_F(ManifestAudit, OverlayAndPluginRules) {
    // The SHA-256 of the three bytes abc, so a payload.bin with exactly that text and no line end
    // passes.
    const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string overlay =
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
        "sha256 = \"" +
        abc_sha + "\"\n";
    // Overlays write at fixed places on a disc, so their package must name the very disc it is
    // meant for; kTarget does not.
    const std::string exact_target = "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + kDigest + "\"\n";
    // The manifest names its payload without a folder, so the file is put beside it, before the
    // audit runs.
    const auto with_payload = [&](const std::string& text, const std::string& payload) {
        const fs::path folder = folder_with(text);
        testsupport::write_text(folder / "payload.bin", payload);
        return folder;
    };
    // Cuts the reason out of the error line: from the end of the prefix up to the next line break.
    // If the prefix is not there, the whole output comes back, so the failed comparison shows what
    // the program said.
    const auto refusal = [&](const fs::path& folder) {
        const auto r = audit({folder.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        const std::string prefix = "  manifest error: " + (folder / "manifest.toml").string() + ": ";
        const size_t at = r.output.find(prefix);
        return at == std::string::npos
                   ? r.output
                   : r.output.substr(at + prefix.size(), r.output.find('\n', at) - at - prefix.size());
    };
    // The payload is right here, which leaves the target as the one thing to refuse.
    EXPECT_EQ(refusal(with_payload(head(13) + kTarget + kFeature + overlay, "abc")),
              "feature disc overlays require an exact disc_sha256 on every [[target]]");
    const fs::path exact = with_payload(head(13) + exact_target + kFeature + overlay, "abc");
    EXPECT_EQ(audit({exact.string()}).exit_code, 0);
    // The new text has the same length, so the digest alone can tell it apart. The folder passed a
    // moment ago, so the payload must be read again on every audit.
    testsupport::write_text(exact / "payload.bin", "abd");  // edited after the digest was written
    EXPECT_EQ(refusal(exact), "overlay payload checksum failed");
    // The feature has a host_only plugin and also patches main_exe, and the two may not go
    // together in one feature.
    EXPECT_EQ(
        refusal(folder_with(manifest(13,
                                     "[[plugin]]\nfeature = \"f\"\nid = \"a.b\"\nnetplay = \"host_only\"\n"
                                     "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\n"
                                     "expected = \"00\"\nreplace = \"01\"\n"))),
        "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
    // manifest() puts in a [[feature]], which makes this a feature-style package, so the
    // derived_disc table is refused for being there.
    EXPECT_EQ(refusal(folder_with(manifest(13,
                                           "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"\"\n"
                                           "output_size = 1\noutput_sha256 = \"\"\n"))),
              "derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
}

TEST_F(ManifestAudit, DeclaredPluginsAreCounted) {
    const fs::path root = dir / "declared";
    // Package one declares a.b twice and package two declares c. Both lie one level below root,
    // and the audit is given root alone, so it has to search the subfolders.
    for (const auto& [name, ids] :
         {std::pair<std::string, std::vector<std::string>>{"one", {"a.b", "a.b"}}, {"two", {"c"}}}) {
        std::string plugins;
        for (const std::string& id : ids) plugins += "[[plugin]]\nfeature = \"f\"\nid = \"" + id + "\"\n";
        fs::create_directories(root / name);
        testsupport::write_text(root / name / "manifest.toml", manifest(13, plugins));
    }
    // Counted once each, but no part of the program provides them: each declaration is named.
    const auto r = audit({root.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    const std::string one = (root / "one" / "manifest.toml").string(), two = (root / "two" / "manifest.toml").string();
    // 15 manifests are the 13 bundled plus these two; 15 ids are the 13 bundled plus a.b and c.
    // The list below the totals is per declaration, so a.b has two lines, and the registered count
    // does not move.
    EXPECT_EQ(r.output,
              "mod plugin audit: 15 manifest(s), 15 declared id(s), 13 registered id(s)\n"
              "  UNKNOWN PLUGIN (refused at launch): a.b (" +
                  one + ")\n  UNKNOWN PLUGIN (refused at launch): a.b (" + one +
                  ")\n  UNKNOWN PLUGIN (refused at launch): c (" + two + ")\nmod plugin audit: FAIL\n");
}

TEST_F(ManifestAudit, FolderLevel) {
    testsupport::write_text(dir / "plain", "");
    auto r = audit({(dir / "plain").string()});
    EXPECT_EQ(r.exit_code, 1);
    // A path that is not a folder is reported under its own name, with no manifest.toml added, and
    // the bundled packages are still read.
    EXPECT_EQ(r.output,
              "mod plugin audit: 13 manifest(s), 13 declared id(s), 13 registered id(s)\n"
              "  manifest error: " +
                  (dir / "plain").string() +
                  ": not a directory\n"
                  "mod plugin audit: FAIL\n");

    // No folder: nothing was checked (the program's own packages declare the built-ins).
    r = audit({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output,
              "mod plugin audit: 0 manifest(s), 0 declared id(s), 13 registered id(s)\nmod plugin audit: FAIL\n");

    const fs::path broken = folder_with("format_version = = 13\n");
    r = audit({broken.string()});
    EXPECT_EQ(r.exit_code, 1);
    // What follows the prefix is left unchecked, so the test does not depend on the wording for a
    // syntax error.
    const std::string prefix = "  manifest error: " + (broken / "manifest.toml").string() + ": [error] ";
    EXPECT_NE(r.output.find(prefix), std::string::npos) << r.output;

    // A directory link is not followed; a link to a manifest file is read.
    const fs::path good = folder_with(manifest(13, ""));
    // This text cannot be parsed, so following the folder link would add an error line and fail
    // the audit.
    const fs::path outside = folder_with("not toml at all = = =");
    const fs::path walked = dir / "walked";
    fs::create_directories(walked / "pkg");
    fs::create_directory_symlink(outside, walked / "linked-folder");
    fs::create_symlink(good / "manifest.toml", walked / "pkg" / "manifest.toml");
    r = audit({walked.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The one manifest above the bundled 13 is the linked file in pkg. The good folder lies
    // outside walked and is not counted a second time.
    EXPECT_EQ(r.output,
              "mod plugin audit: 14 manifest(s), 13 declared id(s), 13 registered id(s)\n"
              "mod plugin audit: PASS\n");
}

TEST_F(ManifestAudit, TheDocumentedExampleReadsBack) {
    // Reads a manifest that uses many kinds of entry together. outline_width names plain in
    // disabled_by before plain is declared, so such references must not be checked until the
    // options have all been read. The scale default of 150 is two steps of 25 above its min of
    // 100, and plain shows that a boolean may leave out its default.
    const std::string example = R"(format_version = 13
id = "crisp-hud"
version = "1.4.0"
name = "Crisp HUD"
author = "Example Team"
channel = "stable"

[[target]]
game_id = "*"

[[dependency]]
id = "base-fonts"
version = ">=1.0.0"

[[feature]]
id = "bigger-font"
name = "Bigger font"
group = "Text"
default_enabled = true
quick = true

[[option]]
feature = "bigger-font"
id = "scale"
label = "Scale"
type = "integer"
min = 100
max = 300
step = 25
default = 150
slider = true
display_divisor = 100

[[option]]
feature = "bigger-font"
id = "style"
label = "Style"
type = "choice"
default = "serif"

[[option.choice]]
value = "serif"
label = "Serif"

[[option.choice]]
value = "sans"
label = "Sans"

[[option]]
feature = "bigger-font"
id = "outline"
label = "Outline"
type = "boolean"
default = "true"

[[option]]
feature = "bigger-font"
id = "outline_width"
label = "Outline width"
type = "decimal"
min = 0
max = 4
default = "1.5"
disabled_by = "plain"

[[option]]
feature = "bigger-font"
id = "plain"
label = "Plain text"
type = "boolean"
)";
    const fs::path folder = folder_with(example);
    const auto r = audit({folder.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The example declares no plugin, so it adds to the manifests but not to the ids. If the
    // reader's rules change, this text has to keep passing as it stands.
    EXPECT_EQ(r.output,
              "mod plugin audit: 14 manifest(s), 13 declared id(s), 13 registered id(s)\n"
              "mod plugin audit: PASS\n");
}

}  // namespace
