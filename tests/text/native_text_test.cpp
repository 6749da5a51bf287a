// The native text library: strict UTF-8, the catalog document, the encoder's wrapping and marks,
// and the font composer's accents on a small 4-bit atlas.
#include "text/native_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KestrivelV4;

namespace {

// 64 lowercase hex digits, the form the catalog accepts; the Catalog test shows that capitals are
// refused.
const std::string kSha(64, 'a');

// The accepted text has one sequence of each length from one to four bytes. Of the refused ones,
// C1 81 is an overlong "A" and gets the general error, while E0 80 80 (overlong), ED A0 80 (the
// surrogate U+D800) and F4 90 80 80 (U+110000, past the last scalar) are well-formed sequences
// refused for their value.
TEST(NativeText, Utf8) {
    struct Case {
        std::string text;
        std::vector<uint32_t> scalars;
        const char* error;
    } cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x41, 0xE9, 0x20AC, 0x1F600}, ""},
        {std::string("a\0b", 3), {}, "Invalid UTF-8 text"},
        {"\xC1\x81", {}, "Invalid UTF-8 text"},
        {"\xE2\x82", {}, "Truncated UTF-8 text"},
        {"\xC3\x41", {}, "Invalid UTF-8 continuation"},
        {"\xE0\x80\x80", {}, "Invalid Unicode scalar"},
        {"\xED\xA0\x80", {}, "Invalid Unicode scalar"},
        {"\xF4\x90\x80\x80", {}, "Invalid Unicode scalar"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> out;
        // Starting with old text shows that a successful call clears the error.
        std::string error = "old";
        EXPECT_EQ(native_text_utf8(c.text, out, error), std::string(c.error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        if (error.empty()) {
            EXPECT_EQ(out, c.scalars);
        }
    }
}

// `entries` goes in as it stands, so several entries need their commas from the caller.
std::string catalog(const std::string& language, const std::string& entries) {
    return "{\"schema\":1,\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}

// The values are not escaped, so they must already be fit for a JSON string.
std::string entry(const std::string& id, const std::string& sha = kSha, const std::string& original = "src") {
    return "{\"id\":\"" + id + "\",\"original\":\"" + original + "\",\"translation\":\"t\",\"source_sha256\":\"" + sha +
           "\"}";
}

// An empty language accepts a catalog in any language. An empty original is reported with the same
// message as a bad ID. The last document is one byte over 8 MiB (8388608 bytes), and its size is
// reported before its content, which is not JSON either.
TEST(NativeText, Catalog) {
    struct Case {
        std::string json, language, error;
        size_t size;
    } cases[] = {
        {catalog("fr", entry("a") + "," + entry("b")), "fr", "", 2},
        {catalog("fr", entry("a")), "", "", 1},
        {catalog("fr", entry("a")), "de", "Expected native-text schema 1 and the selected language", 0},
        {"{\"schema\":2,\"language\":\"fr\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language", 0},
        {catalog("fr", entry("a") + "," + entry("a")), "fr", "Invalid or duplicate translation ID: a", 0},
        {catalog("fr", entry("a", std::string(64, 'A'))), "fr", "Missing source SHA-256: a", 0},
        {catalog("fr", entry("a", kSha, "")), "fr", "Invalid or duplicate translation ID: a", 0},
        {catalog("fr", entry(std::string(161, 'x'))), "fr", "Invalid or duplicate translation ID: " + std::string(161, 'x'), 0},
        {std::string(8388609, ' '), "", "Translation catalog exceeds 8 MiB", 0},
    };
    for (const Case& c : cases) {
        NativeTextCatalog cat;
        std::string error;
        // The message shows only the start of the document, since one of them is over 8 MiB long.
        EXPECT_EQ(cat.load(c.json, c.language, error), c.error.empty()) << c.json.substr(0, 80);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(cat.size(), c.size);
    }
    NativeTextCatalog cat;
    std::string error;
    ASSERT_TRUE(cat.load(catalog("fr", entry("a")), "fr", error));
    ASSERT_NE(cat.find("a"), nullptr);
    EXPECT_EQ(cat.find("a")->translation, "t");
    EXPECT_EQ(cat.find("b"), nullptr);
    // The same catalog already holds an entry here: a failed load must drop it, not keep the old
    // contents.
    EXPECT_FALSE(cat.load("{", "", error));
    EXPECT_FALSE(error.empty()) << "the parser's own message";
    EXPECT_EQ(cat.size(), 0u);
}

// With five glyphs to a line, "abc d" fills the first line and "efg" moves to the next; the space
// between them is dropped and d carries the line break. With two lines to a page, the break after
// "cd" in "ab\ncd\nef" is a page break instead, and \f forces one after a single line.
TEST(NativeText, EncoderWrapsAndMarks) {
    std::map<uint32_t, uint16_t> glyphs;
    // Glyphs run from 1 for a to 26 for z, so the expected values below can be read as letters.
    for (uint32_t c = 'a'; c <= 'z'; c++) glyphs[c] = static_cast<uint16_t>(c - 'a' + 1);
    NativeTextLayout layout;
    layout.line_width = 5;
    layout.lines_per_page = 2;
    layout.space_glyph = 0x40;
    layout.line_break_bits = 0x1000;
    layout.page_break_bits = 0x2000;
    // Each mark has a bit of its own, clear of the glyph numbers and the base bits, so marks
    // combine by or: the last glyph of a message carries page break and end together, 0x6000.
    layout.end_bits = 0x4000;
    layout.base_bits_a = 0x0100;
    const uint16_t B = 0x0100;
    struct Case {
        const char* text;
        std::vector<uint16_t> glyphs;
        const char* error;
    } cases[] = {
        {"abc d efg", {B | 1, B | 2, B | 3, B | 0x40, B | 4 | 0x1000, B | 5, B | 6, B | 7 | 0x6000}, ""},
        {"ab\ncd\nef", {B | 1, B | 2 | 0x1000, B | 3, B | 4 | 0x2000, B | 5, B | 6 | 0x6000}, ""},
        {"ab\fcd", {B | 1, B | 2 | 0x2000, B | 3, B | 4 | 0x6000}, ""},
        {" ab", {B | 1, B | 2 | 0x6000}, ""},
        {"ab\n", {}, "Translation ends with an empty line/page"},
        {"ab\n\ncd", {}, "Empty translated line/page"},
        {"\nab", {}, "Empty translated line/page"},
        {"abcdef", {}, "A translated word exceeds the native line width"},
        {"ab abcdef", {}, "A translated word exceeds the native line width"},
        {"caf\xC3\xA9", {}, "Unsupported native glyph U+00E9"},
        {"", {}, "Empty translated message"},
        {" ", {}, "Translation ends with an empty line/page"},
    };
    for (const Case& c : cases) {
        // The leftover value shows that the encoder replaces the output, and empties it when it
        // fails.
        std::vector<uint16_t> out = {0xFFFF};
        std::string error;
        EXPECT_EQ(native_text_encode(c.text, glyphs, layout, out, error), std::string(c.error).empty()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(out, c.glyphs) << c.text;
    }
    std::vector<uint16_t> out;
    std::string error;
    // A line of no width is refused as a bad layout, before the text is blamed for a word that is
    // too long.
    layout.line_width = 0;
    EXPECT_FALSE(native_text_encode("a", glyphs, layout, out, error));
    EXPECT_EQ(error, "Invalid native text layout");
}

// An atlas of 2 x 1 cells of 8 x 12 pixels.
NativeFontAtlas atlas_with_glyph(uint32_t first_row) {
    // Two pixels share a byte, so 16 x 12 pixels take 96 bytes. The glyph covers four rows of cell
    // 0 from `first_row`; cell 1 stays blank as the target.
    NativeFontAtlas a{16, 12, 8, 12, std::vector<uint8_t>(16 * 12 / 2, 0)};
    for (uint32_t r = first_row; r < first_row + 4; r++) a.pixels[(r * 16 + 2) / 2] = 0x33;  // pixels 2 and 3
    return a;
}

// The even pixel is the low half of its byte: with the glyph at row 5, pixel (3, 5) is number 83,
// the high half of byte 41.
uint8_t px(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
    const size_t i = static_cast<size_t>(y) * a.width + x;
    return (i & 1) ? a.pixels[i / 2] >> 4 : a.pixels[i / 2] & 0x0F;
}

TEST(NativeText, FontComposer) {
    std::string error;
    // The glyph fills rows 5 to 8, which leaves room for the mark without moving it. The atlas is
    // used again below, where its filled cell 1 is the occupied target.
    NativeFontAtlas a = atlas_with_glyph(5);
    ASSERT_TRUE(native_font_compose(a, 0, 1, kMarkAcute, error)) << error;
    // The acute sits at rows 2 and 3 above the glyph (row 5), around column 4 of the target cell.
    EXPECT_EQ(px(a, 8 + 4, 2), 3);
    EXPECT_EQ(px(a, 8 + 5, 2), 3);
    EXPECT_EQ(px(a, 8 + 3, 3), 3);
    EXPECT_EQ(px(a, 8 + 2, 5), 3) << "the glyph itself is copied";

    // A glyph starting at row 1 moves down by 2 before the mark goes to rows 0 and 1.
    NativeFontAtlas high = atlas_with_glyph(1);
    ASSERT_TRUE(native_font_compose(high, 0, 1, kMarkDiaeresis, error)) << error;
    // The glyph had a pixel here in the source cell; finding it two rows lower instead proves the
    // move.
    EXPECT_EQ(px(high, 8 + 2, 1), 0);
    EXPECT_EQ(px(high, 8 + 2, 3), 3);
    EXPECT_EQ(px(high, 8 + 2, 0), 3);
    EXPECT_EQ(px(high, 8 + 7, 0), 3);

    // The atlas has cells 0 and 1 only, so target 2 is outside, and a target equal to the source
    // gets the same error. Clearing nine rows (0 to 8) wipes out a glyph on rows 5 to 8, which
    // then counts as blank. A glyph from row 8 reaches row 11, the cell's last, and leaves no room
    // below for a cedilla.
    struct Case {
        NativeFontAtlas atlas;
        uint16_t source, target;
        int mark;
        uint32_t clear_rows;
        const char* error;
    } cases[] = {
        {a, 0, 1, kMarkAcute, 0, "Destination glyph cell is occupied"},
        {atlas_with_glyph(5), 0, 0, kMarkAcute, 0, "Glyph cell outside native atlas"},
        {atlas_with_glyph(5), 0, 2, kMarkAcute, 0, "Glyph cell outside native atlas"},
        {NativeFontAtlas{16, 12, 8, 12, std::vector<uint8_t>(96, 0)}, 0, 1, kMarkAcute, 0, "Source font glyph is blank"},
        {atlas_with_glyph(5), 0, 1, kMarkAcute, 9, "Source font glyph is blank"},
        {atlas_with_glyph(8), 0, 1, kMarkCedilla, 0, "No native-font room for cedilla"},
        {NativeFontAtlas{16, 12, 8, 12, {}}, 0, 1, kMarkAcute, 0, "Invalid native font atlas"},
    };
    for (Case& c : cases) {
        // Composing works on the atlas in place, so a copy is needed to show that a refusal
        // changed nothing.
        const std::vector<uint8_t> before = c.atlas.pixels;
        EXPECT_FALSE(native_font_compose(c.atlas, c.source, c.target, c.mark, error, c.clear_rows)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(c.atlas.pixels, before) << "a failed compose leaves the atlas";
    }
    // The glyph ends at row 5, so the cedilla hangs directly below it, from row 6 down to row 8.
    NativeFontAtlas cedilla = atlas_with_glyph(2);
    ASSERT_TRUE(native_font_compose(cedilla, 0, 1, kMarkCedilla, error)) << error;
    EXPECT_EQ(px(cedilla, 8 + 4, 6), 3);
    EXPECT_EQ(px(cedilla, 8 + 3, 8), 3);
}

}  // namespace
