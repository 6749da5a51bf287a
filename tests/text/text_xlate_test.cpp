// The translation tables: hexadecimal decoding, the record hash, and what the loader keeps from
// the files of a "translations" folder under each language, with its summary line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "text/text_xlate_state.h"
#include "text/translation.h"

using namespace text_xlate;

namespace {

// Checks how translation files become lookup tables: the hex decoders and the hash that forms the
// keys first, then the loader itself. The loader tests write TOML files into a temporary folder,
// start the module on it and compare both the text on standard error and the global tables. The
// environment variable PSX_LANG overrides the language passed in, and the tables outlive a test,
// so the fixture has to control both.
TEST(TextXlate, HexDecoding) {
    // An odd last character is dropped unread, so "8267 " and "82675" both give 82 67. A bad digit
    // inside a pair empties the whole result instead: "82 67" splits into "82", " 6" and a
    // leftover "7".
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"8267", {0x82, 0x67}}, {"aBcD", {0xAB, 0xCD}}, {"82 67", {}},    {"8267 ", {0x82, 0x67}},
        {"82675", {0x82, 0x67}}, {"", {}},              {"zz", {}},       {"8g", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_to_bytes(c.text), c.bytes) << c.text;
    // Each halfword is stored low byte first, so 34 12 reads as 0x1234. Three bytes do not make
    // whole halfwords and give nothing at all.
    EXPECT_EQ(hex_to_halfwords("34120100"), (std::vector<uint16_t>{0x1234, 0x0001}));
    EXPECT_TRUE(hex_to_halfwords("341201").empty());
    EXPECT_TRUE(hex_to_halfwords("").empty());
}

TEST(TextXlate, RecordHashStartsFromItsOwnValue) {
    // An empty record hashes to the start value, and the null pointer is not read.
    EXPECT_EQ(record_hash(nullptr, 0), 0x14650FB0739D0383ull);
    const uint8_t one[] = {0x41};
    EXPECT_EQ(record_hash(one, 1), (0x14650FB0739D0383ull ^ 0x41) * 0x100000001B3ull);
    const uint8_t two[] = {0x41, 0x42};
    // Each byte is xored in before the multiplication, and the product wraps at 64 bits. Any
    // change to this order or to the constants changes the keys under which translations are
    // found.
    EXPECT_EQ(record_hash(two, 2), ((0x14650FB0739D0383ull ^ 0x41) * 0x100000001B3ull ^ 0x42) * 0x100000001B3ull);
}

class TextXlateLoad : public testing::Test {
protected:
    testsupport::TempDir base;
    void SetUp() override {
        // A value inherited from the shell would override the language that the tests pass in.
        unsetenv("PSX_LANG");
        unsetenv("PSX_XLATE_CAPTURE");
        std::filesystem::create_directories(base.path() / "translations");
    }
    void TearDown() override {
        unsetenv("PSX_LANG");
        // Runs after PSX_LANG is unset, so that the module goes back to plain "en" whatever the
        // test had set.
        text_xlate_init(nullptr, "en");
        std::lock_guard<std::mutex> lock(g_mtx);
        g_dir.clear();
        // With the folder name cleared, this reload leaves no rows from the test in the global
        // tables. It is called with g_mtx held.
        load_tables_locked();
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(base.path() / "translations" / name) << text;
    }
    // Loads with the language; the summary line.
    std::string load(const char* language) {
        // The capture has to surround the call. The result is everything written to standard
        // error, including lines about skipped files, not just the summary.
        testing::internal::CaptureStderr();
        text_xlate_init(base.path().string().c_str(), language);
        return testing::internal::GetCapturedStderr();
    }
    // Returns null when no row has this source. The pointer leads into g_table, so look it up
    // again after each load.
    const TranslationEntry* entry(const std::string& hex) {
        const std::vector<uint8_t> b = hex_to_bytes(hex);
        auto it = g_table.find(record_hash(b.data(), b.size()));
        return it == g_table.end() ? nullptr : &it->second;
    }
};

TEST_F(TextXlateLoad, OneEntryFile) {
    write("test.toml", "[[entry]]\nsrc_hex = \"834e8345834e\"\nen = \"Hi!\"\n");
    // The content is a valid row, so only the file's extension can keep it out of the counts.
    write("notes.txt", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
    const std::string line = load("en");
    EXPECT_EQ(line.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in "),
              0u)
        << line;
    EXPECT_NE(line.find(" (lang=en apply=on)\n"), std::string::npos) << line;
    ASSERT_NE(entry("834e8345834e"), nullptr);
    EXPECT_EQ(entry("834e8345834e")->text, "Hi!");
    EXPECT_EQ(entry("834e8345834e")->term, kTermNul);
    EXPECT_TRUE(g_apply_armed);
}

TEST_F(TextXlateLoad, RowsKeptAndDroppedUnderEachLanguage) {
    // Rows 8140 and 8141 are kept, and the ram_addr of 8141 also makes it an in-place message.
    // 8143 has no text. The second label is 3 wide for 4 source bytes. The first VRAM patch has 3
    // source pixels for 2 x 2, and the second would end at column 1020 + 8 = 1028, past 1024. The
    // separator at address 0 is dropped.
    write("a.toml", R"([[entry]]
src_hex = "8140"
en = "one"
fr = "un"
term = "FFFF"
[[entry]]
src_hex = "8141"
en = "two"
ram_addr = 0x80012000
[[entry]]
src_hex = "81 42"
en = "dropped: a space"
[[entry]]
src_hex = "8143"
[[glyph_label]]
addr = 0x80020000
src_hex = "82a082a2"
en = "OK"
[[glyph_label]]
addr = 0x80020010
src_hex = "82a082a2"
en = "narrow"
width = 3
[[vram_patch]]
x = 0
y = 0
w = 2
h = 2
src_hex = "010002000300"
en_hex = "0100020003000400"
[[vram_patch]]
x = 1020
y = 0
w = 8
h = 1
src_hex = "00000000000000000000000000000000"
en_hex = "00000000000000000000000000000000"
[[vram_patch]]
x = 10
y = 10
w = 1
h = 1
src_hex = "3412"
en_hex = "7856"
[[msg_sep]]
addr = 0x80030000
[[msg_sep]]
addr = 0
)");
    // The same source as a row in a.toml, so the two share one key and the later one wins. The
    // summary still says 3 entries because it counts rows, not keys.
    write("b.toml", "[[entry]]\nsrc_hex = \"8140\"\nen = \"ONE\"\n");
    write("broken.toml", "[[entry\n");
    // Nesting past the TOML guard's limit would overflow the parser's stack: refused before parsing.
    write("deep.toml", "x = " + std::string(100, '[') + std::string(100, ']') + "\n");
    struct Case {
        const char* language;
        const char* env;
        const char* summary;
        const char* text_8140;  // either file's row may come last
        const char* alt_8140;
    } cases[] = {
        {"en", nullptr, "3 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 2 file(s)", "one", "ONE"},
        {"en", "fr", "3 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 2 file(s)", "un", "ONE"},
        {"jp", nullptr, "3 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 2 file(s)", "one", "ONE"},
    };
    for (const Case& c : cases) {
        // The second case passes "en" with PSX_LANG=fr and must load French; b.toml has no French
        // text, so its row falls back to English. The variable has to be unset again for the third
        // case.
        if (c.env) setenv("PSX_LANG", c.env, 1);
        else unsetenv("PSX_LANG");
        const std::string line = load(c.language);
        EXPECT_NE(line.find(c.summary), std::string::npos) << c.summary << "\n" << line;
        EXPECT_NE(line.find("translation file " + (base.path() / "translations" / "broken.toml").string() + " skipped: "),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find("translation file " + (base.path() / "translations" / "deep.toml").string() +
                            " skipped: " + (base.path() / "translations" / "deep.toml").string() +
                            ": nesting deeper than 64 levels"),
                  std::string::npos)
            << line;
        // Under "jp" the text rows and in-place messages are still loaded, with the English text,
        // but labels and VRAM patches are not, and nothing is applied.
        const bool jp = std::string(c.language) == "jp";
        EXPECT_NE(line.find(jp ? "apply=off)" : "apply=on)"), std::string::npos) << line;
        ASSERT_NE(entry("8140"), nullptr);
        EXPECT_TRUE(entry("8140")->text == c.text_8140 || entry("8140")->text == c.alt_8140) << entry("8140")->text;
        ASSERT_NE(entry("8141"), nullptr);
        EXPECT_EQ(entry("8141")->text, "two");
        EXPECT_EQ(entry("8142"), nullptr);
        EXPECT_EQ(entry("8143"), nullptr);
        if (!jp) {
            ASSERT_EQ(g_glyph_labels.size(), 1u);
            EXPECT_EQ(g_glyph_labels[0].width, 4u) << "the width defaults to the source length";
            ASSERT_EQ(g_vram_patches.size(), 1u);
            // The bytes 78 56 are one pixel, low byte first.
            EXPECT_EQ(g_vram_patches[0].dst, std::vector<uint16_t>{0x5678});
            EXPECT_EQ(g_msg_seps.size(), 1u);
            EXPECT_EQ(g_msg_sep_pending, 1);
        }
        ASSERT_EQ(g_msg_inplace.size(), 1u);
        EXPECT_EQ(g_msg_inplace[0].addr, 0x80012000u);
    }
    // The term shows which row won: the one in a.toml asks for FFFF, and the one in b.toml names
    // none and gets the NUL default.
    EXPECT_EQ(entry("8140") ? entry("8140")->term : kTermNone, entry("8140")->text == "ONE" ? kTermNul : kTermFF);
}

TEST_F(TextXlateLoad, LanguageChangesReload) {
    write("a.toml", "[[entry]]\nsrc_hex = \"8140\"\nen = \"one\"\nde = \"eins\"\n");
    load("en");
    testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the same language loads nothing";
    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang=de apply=on)"), std::string::npos);
    EXPECT_EQ(entry("8140")->text, "eins");
    setenv("PSX_LANG", "off", 1);
    testing::internal::CaptureStderr();
    // The argument is the same as before, yet this reloads: what counts is the language in effect,
    // which PSX_LANG has just changed from "de" to "off".
    text_xlate_set_language("de");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang=off apply=off)"), std::string::npos);
    EXPECT_FALSE(g_apply_armed);
}

TEST_F(TextXlateLoad, EmptyAndMissingFolders) {
    EXPECT_NE(load("en").find("0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s)"),
              std::string::npos);
    // The language alone does not switch substitution on; with no rows loaded it stays off.
    EXPECT_FALSE(g_apply_armed);
    testing::internal::CaptureStderr();
    text_xlate_init((base.path() / "none").string().c_str(), "en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing folder loads silently";
    EXPECT_FALSE(g_apply_armed);
}

}  // namespace
