// Range manifests, shard file names, the structural and delay-slot rules, and the cache path rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"
#include "codegen/overlay_manifest.h"
#include "test_support.h"

namespace {

// The length is passed separately, so a NUL byte inside the text reaches the parser instead of
// ending the string early.
bool parse(const std::string& text, OverlayManifest* m) { return overlay_manifest_parse(text.data(), text.size(), m); }

// The smallest manifest these tests accept: one function whose entry lies in its single range,
// 0x80100000 up to but not including 0x80100010. Most cases add lines before or after it, so the
// added line decides the result.
const std::string kFunc = "F 80100000 1234ABCD\nR 80100000 00000010\n";

TEST(RangeManifest, CasesOfTheFormat) {
    // The limit counts the '#' but not the newline: 1 + 127 characters pass, 1 + 128 are refused.
    const std::string comment128 = "#" + std::string(127, 'x') + "\n";
    const std::string comment129 = "#" + std::string(128, 'x') + "\n";
    // Seventeen ranges of 4 bytes, placed 8 bytes apart from 0x80100000 to 0x80100080. None touch
    // or overlap and the first holds the entry, so their number is the only thing left to refuse.
    std::string seventeen = "F 80100000 00000000\n";
    for (int i = 0; i < 17; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "R %08X 00000004\n", 0x80100000u + 8u * unsigned(i));
        seventeen += line;
    }
    // Fields are hexadecimal and may have fewer than eight digits, so "R 80100000 10" covers 16
    // bytes. A second range at 80100008 therefore overlaps it, while one at 80100010 only adjoins
    // it and is accepted in either order. "R 807FFFF0 20" would end at 0x80800010, which is past
    // the 8 MiB limit at 0x80800000.
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"one function", kFunc, true},
        {"S alone", "S 80000000\n", false},
        {"S 20000000", "S 20000000\n" + kFunc, false},
        {"S after F", kFunc + "S 80000000\n", false},
        {"two S", "S 80000000\nS 80000000\n" + kFunc, false},
        {"R of length 0", kFunc + "R 80100010 00000000\n", false},
        {"17 R", seventeen, false},
        {"overlapping ranges", "F 80100000 0\nR 80100000 10\nR 80100008 10\n", false},
        {"adjacent ranges in reverse order", "F 80100000 0\nR 80100010 10\nR 80100000 10\n", true},
        {"F 00010000 under the default segment", "F 00010000 0\nR 80010000 10\n", false},
        {"F 00010000 under S 00000000", "S 00000000\nF 00010000 0\nR 80010000 10\n", true},
        {"128-character comment", comment128 + kFunc, true},
        {"129-character comment", comment129 + kFunc, false},
        {"CR LF lines and lower-case digits", "f\r\nF 8010000c abcdef01\r\nR 80100000 10\r\n", true},
        {"a field of nine digits", "F 080100000 0\nR 80100000 10\n", false},
        {"a field followed by text", "F 80100000 0x\nR 80100000 10\n", false},
        {"text after the last field", "F 80100000 0 0\nR 80100000 10\n", false},
        {"R before any F is ignored", "R 80200000 10\n" + kFunc, true},
        {"a word starting with F is no record", "Foo bar\n" + kFunc, true},
        {"a NUL byte in a comment", std::string("#a\0b\n", 5) + kFunc, false},
        {"a byte above 0x7F", "#\xC3\xA9\n" + kFunc, false},
        {"entry outside its ranges", "F 80100020 0\nR 80100000 10\n", false},
        {"range past 8 MiB", "F 807FFFF0 0\nR 807FFFF0 20\n", false},
        {"two functions with one entry", kFunc + "F 80100000 0\nR 80100000 8\n", false},
        {"a function without ranges", "F 80200000 0\n" + kFunc, false},
        {"two P lines", "P 1\nP 2\n" + kFunc, false},
    };
    for (const auto& c : cases) {
        OverlayManifest m;
        EXPECT_EQ(parse(c.text, &m), c.ok) << c.name;
        // A refused text must leave no functions behind, even when a good record stands before the
        // bad line, as in "S after F".
        if (!c.ok) {
            EXPECT_TRUE(m.funcs.empty()) << c.name;
        }
    }
}

TEST(RangeManifest, RecordsPairIdSegmentAndProvenance) {
    OverlayManifest m;
    // The entry carries the segment given by S, while the ranges stay in their 0x80000000 form.
    // 0xA0100000 and 0x80100000 name the same physical address, so the entry still lies inside its
    // first range. The text also mixes LF and CR LF line ends.
    ASSERT_TRUE(parse("S A0000000\nP 0123456789abcdef\n# kestrivel overlay provenance hosted-v1\r\n"
                      "F A0100000 1234ABCD\nR 80100000 8\nR 80100010 4\n",
                      &m));
    EXPECT_EQ(m.segment, 0xA0000000u);
    EXPECT_TRUE(m.has_pair_id);
    EXPECT_EQ(m.pair_id, 0x0123456789ABCDEFull);
    EXPECT_EQ(m.provenance, 1);
    ASSERT_EQ(m.funcs.size(), 1u);
    EXPECT_EQ(m.funcs[0].entry, 0xA0100000u);
    EXPECT_EQ(m.funcs[0].crc, 0x1234ABCDu);
    EXPECT_EQ(m.funcs[0].valid, 1u);
    EXPECT_EQ(m.funcs[0].range_count, 2);
    EXPECT_EQ(m.funcs[0].range_start[1], 0x80100010u);
    EXPECT_EQ(m.funcs[0].range_len[1], 4u);

    // 0 means no provenance line, 1 and 2 are the two known tags, and -1 stands for an unknown or
    // repeated one. "hosted-v10" keeps the match exact: a prefix comparison would take it for
    // hosted-v1.
    const struct {
        const char* lines;
        int provenance;
    } cases[] = {
        {"", 0},
        {"# kestrivel overlay provenance orphan-v1\n", 2},
        {"# kestrivel overlay provenance hosted-v2\n", -1},
        {"# kestrivel overlay provenance hosted-v10\n", -1},
        {"# kestrivel overlay provenance hosted-v1\n# kestrivel overlay provenance hosted-v1\n", -1},
    };
    for (const auto& c : cases) {
        // An unknown provenance does not make the parse fail. The manifest is reused from the
        // block above, where provenance was 1, so the first case also shows that a parse resets
        // what an earlier one left.
        ASSERT_TRUE(parse(std::string(c.lines) + kFunc, &m)) << c.lines;
        EXPECT_EQ(m.provenance, c.provenance) << c.lines;
    }
}

TEST(RangeManifest, ReadsFilesAndRefusesMissingOnes) {
    testsupport::TempDir dir;
    testsupport::write_text(dir / "a.ranges", kFunc);
    OverlayManifest m;
    EXPECT_TRUE(overlay_manifest_read((dir / "a.ranges").c_str(), &m));
    EXPECT_FALSE(overlay_manifest_read((dir / "missing.ranges").c_str(), &m));
    EXPECT_FALSE(overlay_manifest_read(nullptr, &m));
}

TEST(ShardFileName, OnlyTheTwoShapesWithALowerCaseSuffix) {
    // The names hold a region and a CRC of eight hex digits each, in either case, with an optional
    // third field of the same form. That third field is checked but not returned.
    // "8010000_00a1b2c3d.so" has the right total length and fails because its underscore is one
    // place early.
    const struct {
        const char* name;
        int ok;
        uint32_t region, crc;
    } cases[] = {
        {"80100000_0a1b2c3d.so", 1, 0x80100000u, 0x0A1B2C3Du},
        {"00010000_DEADBEEF_0000abcd.so", 1, 0x00010000u, 0xDEADBEEFu},
        {"80100000_0A1B2C3D.SO", 0, 0, 0},
        {"80100000_0a1b2c3d.dll", 0, 0, 0},
        {"8010000_00a1b2c3d.so", 0, 0, 0},
        {"80100000_0a1b2c3g.so", 0, 0, 0},
        {"80100000_0a1b2c3d_0000abcx.so", 0, 0, 0},
        {"80100000_0a1b2c3d-0000abcd.so", 0, 0, 0},
        {"80100000_0a1b2c3d.so.1", 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t region = 0, crc = 0;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.ok) << c.name;
        // The outputs are compared only after a success; what a refused name leaves in them is not
        // part of the rule.
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(crc, c.crc) << c.name;
        }
    }
    EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
}

// Builds a usable function by hand, without the parser's checks, so that the cases can break one
// rule at a time. Ranges are stored in the order given and their number is not checked, so a
// caller must not pass more than the arrays hold.
OverlayManifestFunc func(uint32_t entry, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    OverlayManifestFunc f{};
    f.entry = entry;
    f.valid = 1;
    for (const auto& [start, len] : ranges) {
        f.range_start[f.range_count] = start;
        f.range_len[f.range_count] = len;
        ++f.range_count;
    }
    return f;
}

TEST(ShardFunction, StructuralRule) {
    // The entry may use the KUSEG, KSEG0 or KSEG1 form and is matched by physical address, but
    // ranges must be in KSEG0 form. A range's end is exclusive: 16 bytes from 0x80100000 do not
    // include 0x80100010. In the overlap case the second range starts at 0x8010000C, four bytes
    // before the first one ends.
    const struct {
        const char* name;
        OverlayManifestFunc f;
        int ok;
    } cases[] = {
        {"KSEG0", func(0x80100000u, {{0x80100000u, 16}}), 1},
        {"KUSEG entry, KSEG0 ranges", func(0x00100000u, {{0x80100000u, 16}}), 1},
        {"KSEG1", func(0xA0100000u, {{0x80100000u, 16}}), 1},
        {"KSEG2 entry", func(0xC0100000u, {{0x80100000u, 16}}), 0},
        {"entry in 0x20000000", func(0x20100000u, {{0x80100000u, 16}}), 0},
        {"entry not word-aligned", func(0x80100002u, {{0x80100000u, 16}}), 0},
        {"range in KSEG1 form", func(0x80100000u, {{0xA0100000u, 16}}), 0},
        {"length below a word", func(0x80100000u, {{0x80100000u, 2}}), 0},
        {"entry on the range end", func(0x80100010u, {{0x80100000u, 16}}), 0},
        {"no ranges", func(0x80100000u, {}), 0},
        {"overlapping ranges", func(0x80100000u, {{0x80100000u, 16}, {0x8010000Cu, 8}}), 0},
        {"range past 8 MiB", func(0x807FFFF0u, {{0x807FFFF0u, 32}}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_manifest_func_usable(c.f), c.ok) << c.name;
    // Identical to the accepted KSEG0 case except for the flag, so the flag alone causes the
    // refusal.
    OverlayManifestFunc invalid = func(0x80100000u, {{0x80100000u, 16}});
    invalid.valid = 0;
    EXPECT_EQ(overlay_manifest_func_usable(invalid), 0);
}

TEST(ShardFunction, DelaySlotRule) {
    // MIPS instruction words. The two REGIMM words differ only in the rt field, which selects the
    // branch: 0x10 is BLTZAL, while 3 is none of the accepted ones.
    constexpr uint32_t kNop = 0, kJr = 0x03E00008u, kBeq = 0x10000002u, kBeql = 0x50000002u, kBc2f = 0x49000002u,
                       kRegimmOther = 0x04030002u, kBltzal = 0x04100002u;
    // A branch's delay slot must lie in some range of the function, not necessarily the same or
    // the next listed one. With kJr at 0x100004 the slot is 0x100008: an 8-byte range alone misses
    // it, and a separate range there supplies it. The last case would wrap to offset 0 under the
    // address mask, where the RAM holds zeros, so its refusal needs a bounds check on the unmasked
    // address.
    const struct {
        const char* name;
        std::vector<uint32_t> words;  // at 0x100000
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        int ok;
    } cases[] = {
        {"plain return", {kNop, kJr, kNop}, {{0x80100000u, 12}}, 1},
        {"branch as the last word", {kNop, kJr}, {{0x80100000u, 8}}, 0},
        {"delay slot in the next range", {kNop, kJr, kNop}, {{0x80100008u, 4}, {0x80100000u, 8}}, 1},
        {"branch in a delay slot", {kBeq, kJr, kNop}, {{0x80100000u, 12}}, 0},
        {"branch-likely", {kBeql, kNop, kNop}, {{0x80100000u, 12}}, 0},
        {"coprocessor branch", {kBc2f, kNop, kNop}, {{0x80100000u, 12}}, 0},
        {"other REGIMM", {kRegimmOther, kNop, kNop}, {{0x80100000u, 12}}, 0},
        {"BLTZAL", {kBltzal, kNop, kNop}, {{0x80100000u, 12}}, 1},
        {"range outside RAM", {kNop}, {{0x80800000u, 4}}, 0},
    };
    std::vector<uint8_t> ram(0x200000);
    for (const auto& c : cases) {
        // Cleared for each case, so that words of a longer earlier case cannot serve as a delay
        // slot here.
        std::fill(ram.begin(), ram.end(), 0);
        // Words are copied in host byte order, which equals the guest's order on a little-endian
        // host.
        std::memcpy(&ram[0x100000], c.words.data(), c.words.size() * 4);
        std::vector<uint32_t> starts, lens;
        for (const auto& [s, l] : c.ranges) {
            starts.push_back(s);
            lens.push_back(l);
        }
        EXPECT_EQ(overlay_delay_slot_rule(starts.data(), lens.data(), int(starts.size()), ram.data(), 0x200000u,
                                          0x1FFFFFu),
                  c.ok)
            << c.name;
    }
}

TEST(CachePaths, InsideTheRootAndComponents) {
    // The root itself does not count as inside, and a trailing slash on it makes no difference.
    // "/data/cacheX" shares the root's characters but has no separator after them, so a plain
    // prefix test would wrongly accept it. Letter case matters.
    const struct {
        const char* root;
        const char* path;
        bool inside;
    } cases[] = {
        {"/data/cache", "/data/cache/G/gcc/x.so", true},
        {"/data/cache/", "/data/cache/x.so", true},
        {"/data/cache", "/data/cache", false},
        {"/data/cache", "/data/cacheX/x.so", false},
        {"/data/cache", "/data/Cache/x.so", false},
        {"", "/x.so", true},
        {"", "x.so", false},
    };
    for (const auto& c : cases) EXPECT_EQ(overlay_path_inside_root(c.root, c.path), c.inside) << c.root << " " << c.path;
    // A component must equal the whole text between separators, so "gcc2" does not match "gcc"; a
    // path without any separator is a single component.
    EXPECT_TRUE(overlay_path_has_component("/c/G/gcc/linux-x64/x.so", "gcc"));
    EXPECT_FALSE(overlay_path_has_component("/c/G/gcc2/linux-x64/x.so", "gcc"));
    EXPECT_FALSE(overlay_path_has_component("/c/G/GCC/x.so", "gcc"));
    EXPECT_TRUE(overlay_path_has_component("tcc", "tcc"));
}

TEST(CachePaths, CanonicalFormResolvesLinks) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "real");
    testsupport::write_text(dir / "real" / "x.so", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    char canonical[1024];
    ASSERT_EQ(overlay_path_canonicalize((dir / "link" / "x.so").c_str(), canonical, sizeof canonical), 1);
    // The expected value is canonicalized too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(std::string(canonical), std::filesystem::canonical(dir / "real" / "x.so").string());
    ASSERT_EQ(overlay_path_canonicalize((dir / "link" / ".." / "real").c_str(), canonical, sizeof canonical), 1);
    EXPECT_EQ(std::string(canonical), std::filesystem::canonical(dir / "real").string());
    // Only an existing path has a canonical form; a missing or empty one gives 0.
    EXPECT_EQ(overlay_path_canonicalize((dir / "missing").c_str(), canonical, sizeof canonical), 0);
    EXPECT_EQ(overlay_path_canonicalize("", canonical, sizeof canonical), 0);
    // A result too long for the buffer is reported as a failure, not returned cut short, since a
    // shortened path would name something else.
    EXPECT_EQ(overlay_path_canonicalize((dir / "real").c_str(), canonical, 4), 0);  // does not fit
    EXPECT_EQ(overlay_path_canonicalize_handle(-1, canonical, sizeof canonical), 0);
}

}  // namespace
