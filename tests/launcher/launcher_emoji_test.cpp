// Colour emoji: the sequence scanner, the flag sheet, the FreeType renderer over Noto Color Emoji,
// the display/restore conversions of launcher text and the sprites' place in the font atlas.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/dravik_emoji.h"
#include "launcher/ui/emoji_text.h"
#include "launcher/ui/launcher_assets.h"
#include "test_support.h"

namespace {

// The byte lengths matter for the offsets below: kGrin and kRocket take four bytes each, kBolt
// three.
const std::string kGrin = "\xF0\x9F\x98\x80";    // U+1F600
const std::string kRocket = "\xF0\x9F\x9A\x80";  // U+1F680
const std::string kBolt = "\xE2\x9A\xA1";        // U+26A1

// Encodes one code point by hand, so expected texts do not depend on the code under test. U+26A1
// takes the three-byte branch: 2 goes into E2, 1A into 9A and 21 into A1, which is kBolt.
// Surrogates and values past U+10FFFF are not checked.
std::string utf8(uint32_t cp) {
    std::string s;
    // The limits are the largest values that fit in 7, 11 and 16 payload bits; the first byte
    // tells the length and each byte after it carries six bits.
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string cps(std::initializer_list<uint32_t> list) {
    std::string s;
    for (uint32_t cp : list) s += utf8(cp);
    return s;
}

// Tells a colour picture from a monochrome one: one nearly opaque pixel whose strongest and
// weakest channels differ by more than 100 is enough. A grey has a difference of 0, a yellow of
// 255, 200, 40 one of 215.
bool saturated(const DravikEmojiImage& img) {
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t* p = img.pixels + i * 4;
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        // Alpha is part of the test because the colour of an almost transparent pixel says little
        // about what is seen.
        if (p[3] > 200 && hi - lo > 100) return true;
    }
    return false;
}

// Start and length are in bytes. What counts is where a sequence ends: an incomplete one shrinks
// to its first complete part, and damaged bytes are passed over.
TEST(EmojiScan, SequencesAndNonEmoji) {
    struct Case {
        const char* what;
        std::string text;
        int found;
        size_t start, length;
    };
    // Three emoji of four bytes and two joiners of three make 18 bytes; behind "ab" the sequence
    // starts at 2.
    const std::string family = cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    // A black flag, five tag characters and the cancel tag, seven code points of four bytes: 28.
    // Without the cancel tag the flag alone is taken, which gives 4.
    const std::string tag_flag = cps({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
    const Case cases[] = {
        {"joiner family", "ab" + family + "x", 1, 2, 18},
        {"bare (c) is text, (c) FE0F is emoji", "x" + cps({0xA9}) + "y" + cps({0xA9, 0xFE0F}), 1, 4, 5},
        {"1 alone", "1", 0, 0, 0},
        {"keycap with FE0F", cps({'1', 0xFE0F, 0x20E3}), 1, 0, 7},
        {"keycap without FE0F", cps({'#', 0x20E3}), 1, 0, 4},
        {"lone regional indicator", cps({0x1F1E9}) + "a", 1, 0, 4},
        {"flag pair", cps({0x1F1E9, 0x1F1EA}), 1, 0, 8},
        {"tag flag", tag_flag, 1, 0, 28},
        {"tag run without cancel", cps({0x1F3F4, 0xE0067, 0xE0062}), 1, 0, 4},
        {"two modifiers", cps({0x1F3FB, 0x1F3FB}), 1, 0, 4},
        {"modifier after base", cps({0x1F44D, 0x1F3FD}), 1, 0, 8},
        {"trailing joiner left out", kGrin + cps({0x200D}) + "z", 1, 0, 4},
        {"bad byte before", "\xFF" + kBolt, 1, 1, 3},
        {"truncated at the end", std::string("ab\xF0\x9F\x98"), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is not an expected value in the table, so an output that was left unwritten cannot
        // pass for a correct 0.
        size_t start = 99, length = 99;
        const int found = dravik_emoji_scan(c.text.data(), c.text.size(), 0, &start, &length);
        EXPECT_EQ(found, c.found) << c.what;
        // For texts without an emoji the outputs are not compared, so callers should read them
        // just after a hit.
        if (found && c.found) {
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
    size_t start = 0, length = 0;
    EXPECT_EQ(dravik_emoji_scan(nullptr, 3, 0, &start, &length), 0);
    const std::string two = kGrin + "-" + kRocket;
    // Starts inside the first emoji, whose remaining bytes must not be taken for one. The result
    // counts from the start of the text and not from the offset passed in: four bytes and the dash
    // give 5.
    ASSERT_EQ(dravik_emoji_scan(two.data(), two.size(), 1, &start, &length), 1);
    EXPECT_EQ(start, 5u);
}

TEST(EmojiFlags, SheetCellsScaleAndCodes) {
    testsupport::TempDir dir;
    // 520 x 390: cells of 20 x 15; only DE is drawn (red).
    std::vector<uint8_t> px(520 * 390 * 4, 0);
    // The sheet is a grid of 26 by 26 cells, the row for the first letter and the column for the
    // second. Counting from A as 0, D is row 3 and E is column 4.
    for (int y = 3 * 15; y < 4 * 15; ++y)
        for (int x = 4 * 20; x < 5 * 20; ++x) {
            // Row times sheet width plus column, times four bytes a pixel. Green and blue stay 0,
            // so the cell is pure red.
            uint8_t* p = &px[(static_cast<size_t>(y) * 520 + x) * 4];
            p[0] = 220;
            p[3] = 255;
        }
    const std::string sheet = (dir.path() / "flags.png").string();
    ASSERT_TRUE(stbi_write_png(sheet.c_str(), 520, 390, 4, px.data(), 520 * 4));
    // 27 is not a multiple of 26, so the width cannot be divided into cells and the sheet has to
    // be refused.
    const std::string odd = (dir.path() / "odd.png").string();
    ASSERT_TRUE(stbi_write_png(odd.c_str(), 27, 26, 4, px.data(), 27 * 4));

    // The sheet is the process's: a refused one leaves whatever an earlier load gave.
    const int before = dravik_emoji_flags_available();
    EXPECT_EQ(dravik_emoji_flags_load(odd.c_str()), 0);
    EXPECT_EQ(dravik_emoji_flags_available(), before);
    ASSERT_EQ(dravik_emoji_flags_load(sheet.c_str()), 1);
    EXPECT_EQ(dravik_emoji_flags_has('D', 'E'), 1);
    EXPECT_EQ(dravik_emoji_flags_has('d', 'e'), 1);
    // The cell exists but is fully transparent, which counts as having no flag; a digit in place
    // of a letter is refused too.
    EXPECT_EQ(dravik_emoji_flags_has('F', 'R'), 0);
    EXPECT_EQ(dravik_emoji_flags_has('1', 'E'), 0);

    char a = 0, b = 0;
    const std::string de = cps({0x1F1E9, 0x1F1EA});
    // Turns the pair of regional indicators back into two letters; an ordinary emoji is no pair
    // and gives 0.
    ASSERT_EQ(dravik_emoji_flags_code(de.data(), de.size(), &a, &b), 1);
    EXPECT_EQ(std::string() + a + b, "DE");
    EXPECT_EQ(dravik_emoji_flags_code(kGrin.data(), kGrin.size(), &a, &b), 0);

    DravikEmojiImage img{};
    // The size asked for is the height. The cell of 20 by 15 is doubled to 40 by 30, and the first
    // pixel keeps the red of the sheet.
    ASSERT_EQ(dravik_emoji_render(de.data(), de.size(), 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 30);
    EXPECT_EQ(img.pixels[0], 220);
    EXPECT_EQ(img.pixels[3], 255);
    dravik_emoji_free(&img);
    // Freeing also clears the pointer, so the image can be reused for another render.
    EXPECT_EQ(img.pixels, nullptr);
}

TEST(EmojiFreetype, ColourFontRendersAndWithoutItNone) {
    // The probe is once per process: the font-less run is a child that has not probed yet (a fresh
    // process, not a fork of one that may have).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The missing font is set inside the child alone, so the parent can still find the real one
    // afterwards. The child reports through its exit code: backend "none", no render and no
    // pixels.
    EXPECT_EXIT(
        {
            dravik_emoji_freetype_set_font("/nonexistent/NotoColorEmoji.ttf");
            DravikEmojiImage none{};
            const bool ok = std::strcmp(dravik_emoji_backend_name(), "none") == 0 &&
                            !dravik_emoji_render(kGrin.data(), kGrin.size(), 16, &none) && !none.pixels;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    DravikEmojiImage img{};
    ASSERT_EQ(dravik_emoji_render(kGrin.data(), kGrin.size(), 32, &img), 1) << "needs fonts-noto-color-emoji";
    EXPECT_STREQ(dravik_emoji_backend_name(), "freetype");
    // The height is met exactly, while the width follows the shape of the glyph and is given some
    // room.
    EXPECT_EQ(img.height, 32);
    EXPECT_GE(img.width, 30);
    EXPECT_LE(img.width, 40);
    EXPECT_TRUE(saturated(img));
    dravik_emoji_free(&img);
    // A joiner sequence resolves to its ligature glyph, not nothing.
    const std::string family = cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    EXPECT_EQ(dravik_emoji_render(family.data(), family.size(), 24, &img), 1);
    dravik_emoji_free(&img);
    // A height of zero is refused and not rendered as an empty picture.
    EXPECT_EQ(dravik_emoji_render(kGrin.data(), kGrin.size(), 0, &img), 0);

}

// The display form before and after sprites exist, reuse, the cut at the buffer's end, the way
// back, and the sprite limit; one store for the process, so the steps run in order, from the empty
// store a process starts with.
TEST(EmojiText, DisplayRestoreAndLimits) {
    // A reference to the process's store, so the assignments below change what emoji_display and
    // emoji_restore work with.
    EmojiSpriteStore& st = emoji_sprite_store();
    st = EmojiSpriteStore{};
    // emoji_restore is not given a size, so its target here is a full array of 1024 bytes.
    char out[1024], back[1024];
    const std::string text = "a" + kGrin + "b";

    emoji_display(text.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), text) << "before the first atlas build text is unchanged";
    EXPECT_TRUE(st.sprites.empty());

    // A size of zero stands for "no atlas yet"; from here on emoji_display creates sprites.
    st.px = 16;
    emoji_display(text.c_str(), out, sizeof out);
    // The first sprite gets U+E000, the start of the private use area. The glyph takes three bytes
    // where the emoji took four, so the text becomes shorter.
    EXPECT_EQ(std::string(out), "a" + utf8(0xE000) + "b");
    // A new sprite still has to be packed, and this flag is what asks for another atlas build.
    EXPECT_TRUE(st.atlas_dirty);
    emoji_restore(out, back);
    EXPECT_EQ(std::string(back), text);

    // The rocket is new and gets the next code point, while the face reuses its own. Code points
    // follow the order of first use and not the order in the text.
    const std::string second = kRocket + kGrin;
    emoji_display(second.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), utf8(0xE001) + utf8(0xE000));

    // Six bytes hold five and the terminator. After "abcd" one is left, but the glyph needs three,
    // and a partial one would be broken UTF-8. Plain letters, in the next call, fill all five.
    emoji_display(("abcd" + kGrin).c_str(), out, 6);
    EXPECT_EQ(std::string(out), "abcd") << "a glyph that does not fit is dropped whole";
    emoji_display("abcdefgh", out, 6);
    EXPECT_EQ(std::string(out), "abcde");

    // U+E3FF is the last of the 1024 sprite places and is not taken yet, so there is no emoji to
    // turn it back into. The two bytes at the end begin a four-byte character that is cut off.
    const std::string passthrough = utf8(0xE3FF) + "x\xF0\x9F";
    emoji_restore(passthrough.c_str(), back);
    EXPECT_EQ(std::string(back), passthrough) << "unregistered private use and truncated units pass";

    // Fill the store to 1024 sprites (in a child, the store being the process's): the next new
    // emoji stays its own bytes.
    EXPECT_EXIT(
        {
            uint32_t cp = 0x1F300;
            while (st.sprites.size() < 1024) {
                // The face at U+1F600 has its sprite from the steps above, so it would not add to
                // the count.
                if (cp != 0x1F600 && cp != 0x1F680) emoji_display(utf8(cp).c_str(), out, sizeof out);
                ++cp;
                // The two ranges before U+1F900 give at most 847 and 127 new sprites, 976 with the
                // two already there, so the rest has to come from U+1F900 on. The loop runs on the
                // size of the store, so a code point that is no emoji merely costs a turn.
                if (cp == 0x1F650) cp = 0x1F681;
                if (cp == 0x1F700) cp = 0x1F900;
            }
            const std::string late = utf8(0x1F9C0);
            emoji_display(late.c_str(), out, sizeof out);
            std::exit(std::string(out) == late && st.sprites.size() == 1024u ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Returns emoji_display to passing text through, as it was before this test; the two sprites
    // stay in the store.
    st.px = 0;
}

TEST(LauncherAssets, AssetPathRule) {
    struct Case {
        const char* base;
        const char* relative;
        const char* want;
    };
    // The rule in short: join with exactly one slash, turn backslashes into slashes, and let a
    // rooted or drive path replace the base. "1:" is no drive, since a drive needs a letter, so
    // that path is joined like a relative one. Empty and null both give the base.
    const Case cases[] = {
        {"/opt/k/", "assets/img/pad.tga", "/opt/k/assets/img/pad.tga"},
        {"/opt/k", "assets\\img\\pad.tga", "/opt/k/assets/img/pad.tga"},
        {"C:\\Games\\K\\", "assets/x.tga", "C:/Games/K/assets/x.tga"},
        {"/opt/k/", "/abs/x.tga", "/abs/x.tga"},
        {"/opt/k/", "\\abs\\x.tga", "/abs/x.tga"},
        {"/opt/k/", "c:\\x.tga", "c:/x.tga"},
        {"/opt/k/", "1:/x.tga", "/opt/k/1:/x.tga"},
        {"/opt/k/", "", "/opt/k/"},
        {"/opt/k/", nullptr, "/opt/k/"},
        {nullptr, "a.tga", "a.tga"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asset_in(c.base, c.relative), c.want) << (c.relative ? c.relative : "(null)");
}

// The real drawing tool: every picture a 32-bit TGA that decodes, the flag sheet a valid sheet.
TEST(LauncherAssets, DrawingToolWritesPicturesAndFlagSheet) {
    testsupport::TempDir dir;
    const std::string out = (dir.path() / "img").string();
    // Single quotes keep the shell from splitting paths that contain blanks. A result of 0 means
    // that the tool ran and reported success.
    ASSERT_EQ(std::system((std::string("'") + KESTRIVEL_DRAW_ASSETS + "' '" + out + "'").c_str()), 0);
    for (const char* name : {"boxart.tga", "pad.tga", "pad_analog.tga", "pad_digital.tga", "brand_psx.tga",
                             "brand_mark.tga", "verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga",
                             "verdict_none.tga", "memcard.tga", "cart_empty.tga", "cart_red.tga", "cart_blue.tga",
                             "cart_yellow.tga", "cart_green.tga", "tpak_empty.tga"}) {
        const std::string path = out + "/" + name;
        const std::vector<uint8_t> bytes = testsupport::read_file(path);
        // A TGA header is 18 bytes long; this must stop the test before byte 16 is read from a
        // shorter file.
        ASSERT_GT(bytes.size(), 18u) << name;
        // Byte 16 of the header holds the bits per pixel. The stb loader is told to return four
        // channels whatever the file has, so the depth has to be checked here.
        EXPECT_EQ(bytes[16], 32) << name;
        int w = 0, h = 0, n = 0;
        uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 4);
        EXPECT_NE(px, nullptr) << name;
        stbi_image_free(px);
    }
    ASSERT_EQ(dravik_emoji_flags_load((out + "/flags.png").c_str()), 1);
    EXPECT_EQ(dravik_emoji_flags_has('J', 'P'), 1);
    // The cell is left blank on purpose, and a blank cell counts as no flag.
    EXPECT_EQ(dravik_emoji_flags_has('U', 'S'), 0) << "left to the emoji font";
    // Without an output folder the tool must report failure; its message on stderr is discarded.
    EXPECT_NE(std::system((std::string("'") + KESTRIVEL_DRAW_ASSETS + "' 2>/dev/null").c_str()), 0);
}

// The atlas build with the shipped fonts: one colour sprite packed at its code point, uncoloured
// by the text colour, the backend line printed once. The line is the process's first atlas build's,
// so the case runs in a child process of its own.
void atlas_carries_emoji_sprites() {
    ImGui::CreateContext();
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    const std::string fonts = testsupport::build_path("host/assets/fonts/").string();
    const std::string lato = fonts + "LatoLatin-Regular.ttf", symbols = fonts + "NotoSansSymbols2-Regular.ttf";

    // Has to start before the first atlas build, which is when the backend line is printed.
    testing::internal::CaptureStderr();
    // The first build gives the sprite store its size. Without it the next emoji_display would
    // return the text unchanged and create no sprite.
    apply_scale(theme, 1.f, lato.c_str(), "", symbols.c_str(), "");
    char out[64];
    emoji_display(("Queued " + kBolt).c_str(), out, sizeof out);
    // The new sprite is the last in the store, so its code point is U+E000 plus the count less
    // one.
    EXPECT_EQ(std::string(out), "Queued " + utf8(0xE000 + static_cast<uint32_t>(emoji_sprite_store().sprites.size() - 1)));
    EXPECT_TRUE(launcher_assets_atlas_dirty());
    // The second build packs the sprite and clears the dirty flag. At density 2 the glyphs are
    // rasterised at twice the size and the global scale of 0.5 brings them back, so the text keeps
    // its size on screen.
    apply_scale(theme, 2.f, lato.c_str(), "", symbols.c_str(), "");
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t line = err.find("[dui] color emoji backend: freetype; flags: ");
    EXPECT_NE(line, std::string::npos);
    // The first and the last occurrence being the same place proves a single line over both
    // builds.
    EXPECT_EQ(line, err.rfind("[dui] color emoji backend")) << "printed once";
    EXPECT_FALSE(launcher_assets_atlas_dirty());
    EXPECT_EQ(emoji_sprite_store().px, 36) << "18 px at density 2";
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);

    // A reference into the store's vector; it stays valid because no sprite is added after this
    // point.
    const EmojiSprite& bolt = emoji_sprite_store().sprites.back();
    ASSERT_TRUE(bolt.ready);
    ASSERT_GE(bolt.rect_id, 0);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // The variant without fallback returns null for a missing glyph, where the usual lookup would
    // hand back a replacement and hide the gap.
    const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(bolt.codepoint));
    ASSERT_NE(g, nullptr);
    // A glyph marked as coloured is drawn in its own colours; otherwise Dear ImGui would tint it
    // with the text colour.
    EXPECT_EQ(g->Colored, 1u);
    EXPECT_FLOAT_EQ(g->AdvanceX, static_cast<float>(bolt.width + 1));
    EXPECT_NE(font->FindGlyphNoFallback(0x21E6), nullptr) << "symbols merged";

    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    const ImFontAtlasCustomRect* r = ImGui::GetIO().Fonts->GetCustomRectByIndex(bolt.rect_id);
    bool same = true;
    // Compared row by row, because a row in the atlas is w pixels long and one in the sprite is
    // bolt.width. The start of a row is (Y + y) * w + X, times four bytes.
    for (int y = 0; y < bolt.height && same; ++y)
        same = std::memcmp(px + (static_cast<size_t>(r->Y + y) * w + r->X) * 4, bolt.pixels.data() + y * bolt.width * 4,
                           static_cast<size_t>(bolt.width) * 4) == 0;
    EXPECT_TRUE(same);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 6.f);
    EXPECT_EQ(ImGui::GetStyle().WindowRounding, 14.f);
    ImGui::DestroyContext();
}

// Threadsafe style starts the test program anew for the child, so no earlier test has built an
// atlas there. Expectations that fail in the child do not reach the parent, hence the exit code.
TEST(LauncherAssets, AtlasCarriesEmojiSprites) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            atlas_carries_emoji_sprites();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Where the program folder ships no Japanese or emoji font, the Debian ones stand in: kana and
// kanji get glyphs, and without the colour font the monochrome emoji font draws the sprite.
void system_fonts_stand_in() {
    ImGui::CreateContext();
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    const LauncherFontPaths fonts = launcher_font_paths();
    EXPECT_EQ(fonts.japanese, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf") << "fonts-ipafont-gothic";
    EXPECT_EQ(fonts.emoji, "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf") << "fonts-symbola";
    // Must come before the first emoji is rendered, since the search for a font runs once per
    // process.
    dravik_emoji_freetype_set_font("/nonexistent/colour-emoji.ttf");
    testing::internal::CaptureStderr();
    // Built twice as in the other atlas case: the first build sets the sprite size, and the second
    // packs the sprite made in between.
    apply_scale(theme, 1.f, fonts.main.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(), fonts.emoji.c_str());
    char out[64];
    emoji_display("\xF0\x9F\x98\x80", out, sizeof out);
    apply_scale(theme, 1.f, fonts.main.c_str(), fonts.japanese.c_str(), fonts.symbols.c_str(), fonts.emoji.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dui] color emoji backend: freetype monochrome;"), std::string::npos) << err;
    const EmojiSprite& face = emoji_sprite_store().sprites.back();
    EXPECT_EQ(face.sequence, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(face.ready);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // Three katakana and two kanji, looked up without fallback so that a missing glyph shows as
    // null.
    for (const ImWchar c : {ImWchar(0x30BB), ImWchar(0x30FC), ImWchar(0x30D6), ImWchar(0x65E5), ImWchar(0x8A9E)})
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    ImGui::DestroyContext();
}

TEST(LauncherAssets, SystemFontsStandIn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            system_fonts_stand_in();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// A field with the edit callback: "⚡" typed between two letters becomes its glyph at once, the
// cursor right after it; the owner gets the plain text back with emoji_restore.
TEST(EmojiInput, CallbackConvertsWhileTyping) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    // No font files are named, but the build still sets the sprite size, without which the edit
    // callback would have nothing to convert to.
    apply_scale(theme, 1.f, "", "", "", "");
    // Maps the left arrow to slot 1 of KeysDown, which the test presses further down.
    io.KeyMap[ImGuiKey_LeftArrow] = 1;
    char field[64] = "";
    int cursor = -1;
    // Draws one frame with the field in it. Focus is asked for right before the field, because the
    // request applies to the next item.
    auto frame = [&](bool focus) {
        io.DeltaTime = 1.f / 60;
        ImGui::NewFrame();
        ImGui::Begin("chat");
        if (focus) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##line", field, sizeof field, ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_CallbackAlways,
                         [](ImGuiInputTextCallbackData* d) {
                             // One callback serves two events: the "always" event just reports the
                             // cursor, and the edit event goes on to the conversion.
                             if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
                                 *static_cast<int*>(d->UserData) = d->CursorPos;
                                 return 0;
                             }
                             return emoji_input_callback(d);
                         },
                         &cursor);
        ImGui::End();
        ImGui::Render();
    };
    // The focus request takes effect a frame later, so a second frame runs before any character is
    // sent.
    frame(true);
    frame(false);
    io.AddInputCharacter('a');
    io.AddInputCharacter('b');
    frame(false);
    // Pressed for one frame and released in the next, which moves the cursor one step left, from
    // behind "ab" to between the letters.
    io.KeysDown[1] = true;
    frame(false);
    io.KeysDown[1] = false;
    frame(false);
    io.AddInputCharacter(0x26A1);
    // The first frame takes the character in and converts it; the second lets the "always" event
    // report the cursor as it stands after the edit.
    frame(false);
    frame(false);
    const EmojiSpriteStore& st = emoji_sprite_store();
    // Found by the plain sequence, because tests run earlier in this process may have put other
    // sprites before it and the code point cannot be assumed.
    const auto it = st.lookup.find(kBolt);
    ASSERT_NE(it, st.lookup.end());
    const std::string glyph = utf8(st.sprites[static_cast<size_t>(it->second)].codepoint);
    EXPECT_EQ(std::string(field), "a" + glyph + "b");
    // The cursor is a byte offset: one for "a" and three for the glyph make 4. Left at the place
    // for the plain emoji, it could end up inside a character once the two lengths differ.
    EXPECT_EQ(cursor, static_cast<int>(1 + glyph.size()));
    char plain[1024];
    emoji_restore(field, plain);
    EXPECT_EQ(std::string(plain), "a" + kBolt + "b");
    ImGui::DestroyContext();
}

}  // namespace
