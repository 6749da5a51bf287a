// Draw matching against tracked uploads and texture-page rectangles, its budgets and its cache.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "duck_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string hex(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, v);
    return text;
}

// The image files hold only the text "x": matching goes by file names and VRAM contents, and no
// test here needs a decoded image.
struct Matching : ::testing::Test {
    testsupport::TempDir dir;
    duckfix::Vram vram{9};
    duckfix::PackPtr pack;

    void load(const std::vector<std::string>& names, const std::string& config = "") {
        pack.reset();
        // Names from an earlier call must go, or the entry count below would include them.
        fs::remove_all(dir / "replacements");
        fs::create_directories(dir / "replacements");
        for (const std::string& n : names) testsupport::write_text(dir / "replacements" / (n + ".png"), "x");
        // An empty config leaves the config.yaml of an earlier call in place. A test that loads
        // twice has to spell out a setting to get its default back.
        if (!config.empty()) testsupport::write_text(dir / "config.yaml", config);
        pack = duckfix::create_pack(dir.path());
        ASSERT_TRUE(pack);
        ASSERT_EQ(pack->entries.size(), names.size());
    }
    int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        return duck_texture_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size());
    }
    // Cuts out to the reported count, so after a failure that reports 0 it is empty and holds no
    // blank matches.
    int parts(const HdTextureDrawQuery& q, uint32_t semi, std::vector<DuckTextureMatch>& out, uint64_t capacity = 64) {
        out.assign(capacity, DuckTextureMatch{});
        uint64_t count = 0;
        const int r = duck_texture_pack_match_parts(pack.get(), &q, semi, out.data(), capacity, &count);
        out.resize(count);
        return r;
    }
    // The page-texture name of a C16 rectangle of the page at (0, 0).
    std::string page_name(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // For a C16 page at the origin, texel and VRAM coordinates are the same, so x and y serve
        // both the hash and the name.
        return "texpage-C16-" + hex(duckfix::rect_hash(vram, x, y, w, h)) + "-256x256-" + std::to_string(x) + "-" +
               std::to_string(y) + "-" + std::to_string(w) + "x" + std::to_string(h);
    }
};

TEST_F(Matching, ClippedUploadPartKeepsItsOrigin) {
    const std::string name = "texupload-C16-" + hex(duckfix::rect_hash(vram, 8, 4, 16, 8)) + "-16x8-0-0-16x8";
    load({name});
    ASSERT_EQ(track(8, 4, 16, 8), 1);
    std::vector<DuckTextureMatch> found;
    // The upload covers u 8 to 23 and v 4 to 11. The draw asks for u 12 to 40 and v 0 to 20, so
    // the shared part starts at (12, 4) and is 12 x 8 texels. The origin stays at the upload's
    // corner, not the part's.
    ASSERT_EQ(parts(duckfix::query(vram, 0, 0, 2, 12, 40, 0, 20), 0, found), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].u_origin, 8);
    EXPECT_EQ(found[0].v_origin, 4);
    EXPECT_EQ(found[0].u_start, 12);
    EXPECT_EQ(found[0].u_count, 12);
    EXPECT_EQ(found[0].v_start, 4);
    EXPECT_EQ(found[0].v_count, 8);
    // Image keys count from 1, so the first entry has key 1.
    EXPECT_EQ(found[0].image_key, 1u);
    EXPECT_EQ(std::string(found[0].path), (dir / "replacements" / (name + ".png")).string());
    DuckTextureMatch one;
    const HdTextureDrawQuery inside = duckfix::query(vram, 0, 0, 2, 10, 20, 5, 9);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &inside, &one), 1);
    EXPECT_EQ(one.u_start, 10);
    // A single match must cover the whole draw. This one reaches past the upload and gets 0,
    // although the same draw had a part above.
    const HdTextureDrawQuery wider = duckfix::query(vram, 0, 0, 2, 12, 40, 0, 20);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &wider, &one), 0);
}

TEST_F(Matching, UnusableQueries) {
    load({});
    duck_texture_detail::Rect r;
    // An 8-bit page is 128 words wide and would end at column 1088, past the 1024 of VRAM, even
    // though the 16 texels drawn would fit. With depth 0 it is 64 words wide and ends exactly at
    // 1024.
    HdTextureDrawQuery q = duckfix::query(vram, 960, 0, 1, 0, 15, 0, 15);
    EXPECT_FALSE(duck_texture_detail::query_rect(&q, r));
    q.depth = 0;
    EXPECT_TRUE(duck_texture_detail::query_rect(&q, r));
    std::vector<DuckTextureMatch> found;
    EXPECT_EQ(parts(duckfix::query(vram, 960, 0, 1, 0, 15, 0, 15), 0, found), 0);
    // Here u_min lies above u_max. The next two pages are off the grid, whose steps are 64 columns
    // and 256 rows.
    EXPECT_EQ(parts(duckfix::query(vram, 0, 0, 2, 10, 5, 0, 15), 0, found), 0);
    EXPECT_EQ(parts(duckfix::query(vram, 32, 0, 2, 0, 5, 0, 15), 0, found), 0);
    EXPECT_EQ(parts(duckfix::query(vram, 0, 128, 2, 0, 5, 0, 15), 0, found), 0);
    EXPECT_TRUE(pack->match_caches.empty());
    // Starts at 9 to show that a rejected call still sets it to 0.
    uint64_t count = 9;
    const HdTextureDrawQuery good = duckfix::query(vram, 0, 0, 2, 0, 5, 0, 5);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, nullptr, 1, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, nullptr, 0, nullptr), -1);
    // A null array is accepted when the capacity is 0; with nothing to match the answer is a plain
    // 0.
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &good, 0, nullptr, 0, &count), 0);
}

TEST_F(Matching, SemiTransparentNameWinsForSemiTransparentDraws) {
    const std::string tail = hex(duckfix::rect_hash(vram, 0, 0, 16, 16)) + "-16x16-0-0-16x16";
    load({"texupload-C16-" + tail, "texupload-STC16-" + tail});
    ASSERT_EQ(track(0, 0, 16, 16), 1);
    std::vector<DuckTextureMatch> found;
    const HdTextureDrawQuery q = duckfix::query(vram, 0, 0, 2, 0, 15, 0, 15);
    // Both names fit the upload, yet one part is returned, not two overlapping ones. Key 2 is the
    // STC16 file, which sorts after the C16 one.
    ASSERT_EQ(parts(q, 1, found), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].image_key, 2u);
    ASSERT_EQ(parts(q, 0, found), 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].image_key, 1u);
}

TEST_F(Matching, PaletteRanges) {
    // A P8 key with the full range and its CLUT at column 896 hashes the 128 words left in the row.
    const std::string p8 = "texupload-P8-" + hex(duckfix::rect_hash(vram, 0, 0, 8, 8)) + "-" +
                           hex(duckfix::rect_hash(vram, 896, 480, 128, 1)) + "-8x8-0-0-16x8-P0-255";
    // A P4 key with range 3..9 hashes the CLUT's first 7 words.
    const std::string p4 = "texupload-P4-" + hex(duckfix::rect_hash(vram, 64, 0, 4, 8)) + "-" +
                           hex(duckfix::rect_hash(vram, 0, 500, 7, 1)) + "-4x8-0-0-16x8-P3-9";
    // Keys follow the sorted file names and not this list, so the P4 entry gets 1 and the P8 entry
    // 2.
    load({p8, p4});
    ASSERT_EQ(track(0, 0, 8, 8), 1);
    ASSERT_EQ(track(64, 0, 4, 8), 1);
    DuckTextureMatch m;
    const HdTextureDrawQuery q8 = duckfix::query(vram, 0, 0, 1, 0, 15, 0, 7, 896, 480);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &q8, &m), 1);
    EXPECT_EQ(m.image_key, 2u);
    const HdTextureDrawQuery q4 = duckfix::query(vram, 64, 0, 0, 0, 15, 0, 7, 0, 500);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &q4, &m), 1);
    EXPECT_EQ(m.image_key, 1u);
    // A CLUT column that is not a multiple of 16 matches nothing.
    const HdTextureDrawQuery odd = duckfix::query(vram, 64, 0, 0, 0, 15, 0, 7, 8, 500);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &odd, &m), 0);
}

TEST_F(Matching, PartCountLimitAndCapacity) {
    std::vector<std::string> names;
    // 65 rectangles of one texel, side by side on row 0.
    for (uint32_t x = 0; x < 65; ++x) names.push_back(page_name(x, 0, 1, 1));
    load(names);
    std::vector<DuckTextureMatch> found;
    // One part more than 64 fails the whole draw and returns none of them, while u 0 to 63 gives
    // exactly 64.
    EXPECT_EQ(parts(duckfix::query(vram, 0, 0, 2, 0, 64, 0, 0), 0, found), -1);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(parts(duckfix::query(vram, 0, 0, 2, 0, 63, 0, 0), 0, found), 1);
    EXPECT_EQ(found.size(), 64u);

    const HdTextureDrawQuery three = duckfix::query(vram, 0, 0, 2, 0, 2, 0, 0);
    EXPECT_EQ(parts(three, 0, found, 2), -1);
    // The cache keeps the successful answer even though the caller's array was too small, so
    // asking again with room for three works.
    EXPECT_EQ(pack->match_caches.back().result, 1);
    EXPECT_EQ(parts(three, 0, found, 3), 1);
    ASSERT_EQ(found.size(), 3u);
    // Same size: by image key.
    EXPECT_LT(found[0].image_key, found[1].image_key);
    EXPECT_LT(found[1].image_key, found[2].image_key);
}

TEST_F(Matching, BudgetNoteOnceAndCachedAnswer) {
    // 41 page rectangles of full-width rows: more than 4 MiB to hash for a draw on row 40.
    std::vector<std::string> names;
    // Every rectangle runs from its row y down to row 255, so all 41 contain row 40. Their heights
    // add up to 9676 rows of 512 bytes, 4,954,112 bytes against the 4,194,304 of 4 MiB.
    for (uint32_t y = 0; y <= 40; ++y) names.push_back(page_name(0, y, 256, 256 - y));
    load(names, "MaxHashCacheEntries: 0\n");
    std::vector<DuckTextureMatch> found;
    const HdTextureDrawQuery a = duckfix::query(vram, 0, 0, 2, 0, 255, 40, 40);
    // Differs from a by one row, so a's cached answer cannot serve it. It exceeds the budget by
    // itself, and the note must still appear only once.
    const HdTextureDrawQuery b = duckfix::query(vram, 0, 0, 2, 0, 255, 40, 41);
    EXPECT_EQ(parts(a, 0, found), -1);
    EXPECT_EQ(parts(b, 0, found), -1);
    EXPECT_EQ(pack->ignored_count, 1u);
    EXPECT_EQ(pack->notes, "page candidate geometry/hash budget exceeded");
    const size_t cached = pack->match_caches.size();
    // The failure is cached too: repeating the draw gives -1 without adding a cache entry.
    EXPECT_EQ(parts(a, 0, found), -1);
    EXPECT_EQ(pack->match_caches.size(), cached);

    // With the default hash cache a rectangle is hashed once per VRAM state.
    load({page_name(0, 0, 16, 16)}, "MaxHashCacheEntries: 256\n");
    DuckTextureMatch m;
    const HdTextureDrawQuery q = duckfix::query(vram, 0, 0, 2, 0, 15, 0, 15);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &q, &m), 1);
    EXPECT_EQ(pack->rect_hash_cache.size(), 1u);
    // One changed word inside the 16 x 16 rectangle is enough to drop both its hash and the cached
    // match.
    duck_texture_pack_invalidate(pack.get(), 3, 3, 1, 1);
    EXPECT_TRUE(pack->rect_hash_cache.empty());
    EXPECT_TRUE(pack->match_caches.empty());
}

}  // namespace
