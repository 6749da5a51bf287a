// Replacement names in both directions, and the XXH3-64 hashing of VRAM words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duck_fixtures.h"

namespace {

// Canonical spelling of a 4-bit page name: no leading zeros, upper-case hex and no extension. It
// is 69 characters long, which the length sums further down depend on.
const std::string kPage = "texpage-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-0-0-256x256-P0-15";

struct NameCase {
    std::string name;
    std::string canonical;  // empty: refused
};

TEST(DuckNames, ParseTable) {
    // Fills the hash places in rows where the digits themselves are not under test.
    const std::string hex16 = "0123456789ABCDEF";
    // Accepted rows come first, then refused ones that mostly break one rule each. Sizes before
    // the offsets count 16-bit words: a 256-pixel page takes 64 words at P4 and 128 at P8, so P8
    // with 64 is refused. The last palette index stops at 15 for P4 and 255 for P8, and a 17-wide
    // rectangle does not fit a 16-wide upload.
    const std::vector<NameCase> cases = {
        {kPage, kPage},
        {"texpage-P4-0123456789abcdef-fedcba9876543210-64x256-0-0-256x256-P0-15.PNG", kPage},
        {"texpage-P4-0123456789ABCDEF-FEDCBA9876543210-064x0256-00-0-256x256-P00-015.webp", kPage},
        {kPage + ".x.png", kPage},
        {"texupload-STC16-" + hex16 + "-16x8-0-0-16x8", ("texupload-STC16-" + hex16 + "-16x8-0-0-16x8")},
        {"texpage-P8-" + hex16 + "-" + hex16 + "-128x256-0-0-256x256-P0-255",
         ("texpage-P8-" + hex16 + "-" + hex16 + "-128x256-0-0-256x256-P0-255")},
        {"Texpage" + kPage.substr(7), ""},
        {"texpage-p4" + kPage.substr(10), ""},
        {"texpage-P4-0123456789ABCDE-FEDCBA9876543210-64x256-0-0-256x256-P0-15", ""},
        {"texpage-P4-0123456789ABCDEF0-FEDCBA9876543210-64x256-0-0-256x256-P0-15", ""},
        {"texupload-C16-" + hex16 + "-16X64-0-0-16x64", ""},
        {"texupload-C16-" + hex16 + "-0x64-0-0-16x64", ""},
        {"texpage-P8-" + hex16 + "-" + hex16 + "-64x256-0-0-256x256-P0-15", ""},
        {"texpage-P4-" + hex16 + "-" + hex16 + "-64x256-0-0-256x256-P0-16", ""},
        {"texpage-P8-" + hex16 + "-" + hex16 + "-128x256-0-0-256x256-P256-256", ""},
        {"texpage-P4-" + hex16 + "-" + hex16 + "-64x256-0-0-256x256-0-15", ""},
        {"texupload-ST-" + hex16 + "-16x8-0-0-16x8", ""},
        {"texupload-C16-" + hex16 + "-" + hex16 + "-16x8-0-0-16x8-P0-0", ""},
        {"texupload-P4-" + hex16 + "-16x8-0-0-64x8", ""},
        {"vram-write-" + hex16 + "-16x8-0-0-16x8", ""},
        {kPage + ".txt", ""},
        {"dir/" + kPage, ""},
        {"texupload-C16-" + hex16 + "-16x8-0-0-16x8-", ""},
        {"texupload-C16-" + hex16 + "-16x8-+0-0-16x8", ""},
        {"texupload-C16-" + hex16 + "-16x8-0-0-17x8", ""},
    };
    for (const NameCase& c : cases) {
        DuckTextureKey key{};
        // The key starts zeroed for each row, so no field can carry over from the row before.
        const int ok = duck_texture_parse_name(c.name.c_str(), &key);
        EXPECT_EQ(ok, c.canonical.empty() ? 0 : 1) << c.name;
        // Formatting the parsed key again checks its fields through the name, and shows that case,
        // leading zeros and extensions are normalised away.
        if (ok) {
            EXPECT_EQ(duckfix::stem(key), c.canonical) << c.name;
        }
    }
}

TEST(DuckNames, LengthLimitAndBuffers) {
    // 192 bytes pass the length rule (and parse: the rest is a second extension), 193 do not.
    const std::string padded = kPage + "." + std::string(192 - kPage.size() - 5, 'a') + ".png";
    // 69 for the name, 1 for the dot, 118 of filler and 4 for ".png" make 192.
    ASSERT_EQ(padded.size(), 192u);
    DuckTextureKey key{};
    EXPECT_EQ(duck_texture_parse_name(padded.c_str(), &key), 1);
    EXPECT_EQ(duck_texture_parse_name(("a" + padded).c_str(), &key), 0);
    // One more filler character gives 193. Unlike the row with "a" in front, this one still starts
    // with a valid name, so only its length can refuse it.
    const std::string longer = kPage + "." + std::string(192 - kPage.size() - 4, 'a') + ".png";
    EXPECT_EQ(duck_texture_parse_name(longer.c_str(), &key), 0);

    ASSERT_EQ(duck_texture_parse_name(kPage.c_str(), &key), 1);
    // One byte more than the name, for the terminating zero: this exact size must succeed, and one
    // byte less must be refused.
    std::vector<char> buffer(kPage.size() + 1);
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), buffer.size()), 1);
    EXPECT_EQ(std::string(buffer.data()), kPage);
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), buffer.size() - 1), 0);
    EXPECT_EQ(duck_texture_format_name(&key, nullptr, 10), 0);
    EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
    // A refused name leaves the output alone; invalid UTF-8 with an extension is refused.
    DuckTextureKey untouched{};
    // A marker value, so that a write by the refused parse would show.
    untouched.texture_hash = 7;
    // The hex escape ends at the dot, which is no hex digit, so the name holds the single byte
    // 0xFF before ".png".
    EXPECT_EQ(duck_texture_parse_name((kPage + "\xff.png").c_str(), &untouched), 0);
    EXPECT_EQ(untouched.texture_hash, 7u);
    // The key came from a P4 name, whose indices end at 15, so formatting must apply the same
    // range check as parsing.
    key.palette_last = 16;
    EXPECT_EQ(duck_texture_format_name(&key, buffer.data(), buffer.size()), 0);
    EXPECT_EQ(duckfix::stem(key), "");
}

TEST(DuckHashing, WordRunsAndRectangles) {
    // The well-known XXH3-64 value of empty input with seed 0. A null pointer is accepted only
    // because the count is 0; with a count of 1 the result is 0, the value for refusal.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    const uint16_t word = 0x1234;
    const uint8_t bytes[2] = {0x34, 0x12};
    uint16_t reinterpret;
    // On a little-endian host the bytes 34 12 read back as 0x1234, so both calls hash the same
    // word.
    std::memcpy(&reinterpret, bytes, 2);
    EXPECT_EQ(duck_texture_hash_words_le(&word, 1), duck_texture_hash_words_le(&reinterpret, 1));
    EXPECT_NE(duck_texture_hash_words_le(&word, 1), 0u);

    duckfix::Vram vram(3);
    // 524288 is 1024 x 512, the whole of VRAM; one word more is refused.
    EXPECT_NE(duck_texture_hash_words_le(vram.data(), 524288), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 524289), 0u);
    // A 40-word row is narrower than VRAM's 1024, so the rectangle's rows are not adjacent in
    // memory.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 17, 5, 40, 9), duckfix::rect_hash(vram, 17, 5, 40, 9));
    // Ends exactly at both edges (1000 + 24 = 1024, 500 + 12 = 512), which is still in range.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 500, 24, 12),
              duckfix::rect_hash(vram, 1000, 500, 24, 12));
    // Chunks of 1024 words inside the word-run hash give the one-shot value.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 3),
              duck_texture_hash_words_le(vram.data(), 3072));
    struct Bad {
        uint16_t x, y, w, h;
        uint64_t size;
        bool null;
    };
    // In order: one column past the right edge (1025), zero width, zero height, null VRAM, VRAM
    // one word short, and one row past the bottom (513). Rectangles here are refused, not wrapped.
    for (const Bad& b : {Bad{1000, 0, 25, 1, vram.size(), false}, Bad{0, 0, 0, 1, vram.size(), false},
                         Bad{0, 0, 1, 0, vram.size(), false}, Bad{0, 0, 1, 1, vram.size(), true},
                         Bad{0, 0, 1, 1, 524287, false}, Bad{0, 500, 1, 13, vram.size(), false}})
        EXPECT_EQ(duck_texture_hash_rect(b.null ? nullptr : vram.data(), b.size, b.x, b.y, b.w, b.h), 0u);
}

}  // namespace
