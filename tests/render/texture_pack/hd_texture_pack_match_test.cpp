// Hashes, lookup and draw matching of the CRC32-keyed pack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "psx/checksum.h"
#include "test_support.h"

namespace {

// One 16-bit word per cell, 1024 columns by 512 rows, so column x of row y is at index y * 1024 +
// x.
constexpr uint64_t kWords = 1024 * 512;

// Gives repeatable pixels: the same size and seed give the same image, so a test can work out a
// key before it uploads. Another seed shifts the values; seed 1 starts 101, 114, 127.
std::vector<uint16_t> image(uint32_t w, uint32_t h, uint16_t seed) {
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(i * 13 + seed * 101);
    return px;
}

// Uses the library's own hash, so a file named from this value carries the CRC the pack computes
// for the same upload.
uint32_t crc_of(const std::vector<uint16_t>& px) { return hd_texture_crc32_words_le(px.data(), px.size()); }

// A VRAM image, a pack made from the named files and the uploads the test makes.
class Matching : public ::testing::Test {
protected:
    // Row 480 serves as the palette row. The largest i * 3 is 3069, below 0x8000, so all 1024
    // words differ and palettes read from different columns have different contents.
    Matching() : vram_(kWords, 0) {
        for (uint32_t i = 0; i < 1024; ++i) vram_[480 * 1024 + i] = static_cast<uint16_t>(0x8000 | i * 3);
    }
    // Must run before upload() and match(), which both use the pack made here. Names built with
    // clut() stay valid only while row 480 is unchanged.
    void make_pack(const std::vector<std::string>& names) {
        for (const std::string& name : names) texfix::write_png(dir_ / name);
        pack_ = texfix::create_pack(dir_.path());
        ASSERT_NE(pack_, nullptr);
    }
    // Writes the pixels into the VRAM copy and then reports the same rectangle to the pack, so the
    // two agree. Columns wrap at 1024 and rows at 512: a 128-wide upload at column 960 fills 960
    // to 1023, then 0 to 63.
    void upload(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::vector<uint16_t>& px) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) vram_[((y + r) % 512) * 1024 + (x + c) % 1024] = px[r * w + c];
        ASSERT_EQ(hd_texture_pack_track_upload(pack_.get(), x, y, w, h, px.data(), px.size(), nullptr), 1);
    }
    // Returns 1 for a match, 0 for none, 2 for an ambiguous one and -1 for bad arguments. Unless
    // told otherwise the palette starts at column 0 of row 480.
    int match(uint32_t texpage, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, HdTextureMatch* out,
              uint32_t clut_x = 0, uint32_t clut_y = 480) {
        return hd_texture_pack_match_draw(pack_.get(), texpage, clut_x, clut_y, u0, u1, v0, v1, vram_.data(), kWords,
                                          out);
    }
    // Hashes 16 words for depth 0 and 256 for depth 1, from the same VRAM that match() passes on.
    uint32_t clut(uint32_t depth, uint32_t x = 0) const {
        return hd_texture_hash_clut(vram_.data(), kWords, x, 480, depth);
    }

    std::vector<uint16_t> vram_;
    testsupport::TempDir dir_;
    // Declared after the folder, so it is destroyed first, while the pack's files still exist.
    texfix::PackPtr pack_;
};

// The colour depth sits in bits 7 and 8 of the texpage word, so these can be combined with a page
// number by OR.
constexpr uint32_t kDepth4 = 0 << 7, kDepth8 = 1 << 7, kDepth15 = 2 << 7;

}  // namespace

TEST(HdTextureHashes, Crc32OfWordsLowByteFirst) {
    const uint16_t zero = 0;
    const uint8_t two_zero_bytes[2] = {0, 0};
    EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), crc32_compute(two_zero_bytes, 2));
    // The fixed value pins the polynomial and the bit order; comparing the two functions alone
    // would miss an error they share.
    EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), 0x41D912FFu);
    const uint16_t word = 0x1234;
    const uint8_t bytes[2] = {0x34, 0x12};
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 1), crc32_compute(bytes, 2));
    // Null data or a zero count gives 0 without reading anything.
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(&word, 0), 0u);
}

TEST(HdTextureHashes, ClutWrapsInsideItsRow) {
    std::vector<uint16_t> vram(kWords);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    std::vector<uint16_t> wrapped;
    // Sixteen colours from column 1020 are columns 1020 to 1023 and then 0 to 11 of the same row,
    // not the start of row 8.
    for (uint32_t c : {1020u, 1021u, 1022u, 1023u}) wrapped.push_back(vram[7 * 1024 + c]);
    for (uint32_t c = 0; c < 12; ++c) wrapped.push_back(vram[7 * 1024 + c]);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords, 1020, 7, 0), crc_of(wrapped));
    // Rows wrap as well: 519 is row 7 again.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords, 1020, 7 + 512, 0), crc_of(wrapped));
    const std::vector<uint16_t> row(vram.begin() + 7 * 1024, vram.begin() + 7 * 1024 + 256);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords, 0, 7, 1), crc_of(row));
    // Depth 2 has no palette and depth 3 is no valid depth, so both hash to 0.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords, 0, 7, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords, 0, 7, 3), 0u);
    // The full VRAM size is required, even though row 7 lies well inside the shorter buffer.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), kWords - 1, 0, 7, 0), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, kWords, 0, 7, 0), 0u);
}

TEST_F(Matching, FindsTheCoveringUploadAndTheDrawsOrigin) {
    const auto px = image(64, 64, 1);
    // The CLUT hash is taken from VRAM row 480, which the upload does not touch.
    make_pack({texfix::key_name(crc_of(px), clut(0)), texfix::key_name(crc_of(px), clut(1))});
    upload(120, 10, 64, 64, px);
    HdTextureMatch m;
    // Page 2 starts at column 128, 8 columns into the upload; 4-bit texels 40..79 are columns 10..19.
    ASSERT_EQ(match(2 | kDepth4, 40, 79, 15, 30, &m), 1);
    EXPECT_EQ(m.texture_crc, crc_of(px));
    EXPECT_EQ(m.clut_hash, clut(0));
    EXPECT_EQ(m.upload_serial, 1u);
    EXPECT_EQ(m.upload_width, 64);
    EXPECT_EQ(m.upload_height, 64);
    // The draw starts at column 128 + 40 / 4 = 138, which is 18 columns into an upload at column
    // 120. Its first row, 15, is 5 below the upload's row 10.
    EXPECT_EQ(m.origin_x, 18);
    EXPECT_EQ(m.origin_y, 5);
    EXPECT_EQ(std::string(m.path), (dir_.path() / texfix::key_name(crc_of(px), clut(0))).string());
    EXPECT_STREQ(m.hashes_value, "");
    // 8-bit texels 2..21 are columns 1..10.
    ASSERT_EQ(match(2 | kDepth8, 2, 21, 15, 30, &m), 1);
    EXPECT_EQ(m.clut_hash, clut(1));
    EXPECT_EQ(m.origin_x, 9);
    // A draw reaching past the upload's bottom row is not covered.
    EXPECT_EQ(match(2 | kDepth4, 40, 79, 60, 80, &m), 0);
    EXPECT_EQ(m.upload_serial, 0u);
    // Another palette has no entry.
    EXPECT_EQ(match(2 | kDepth4, 40, 79, 15, 30, &m, 16), 0);
}

TEST_F(Matching, TheIndexEntryServesPaletteDepthsOnly) {
    const auto px = image(64, 64, 2);
    make_pack({texfix::key_name(crc_of(px), kHdTextureIndexClut)});
    upload(0, 0, 64, 64, px);
    HdTextureMatch m;
    for (uint32_t depth : {kDepth4, kDepth8}) {
        ASSERT_EQ(match(depth, 0, 15, 0, 15, &m), 1);
        // The result reports the index marker, not the hash of the palette in use, so the caller
        // can tell which kind of entry served the draw.
        EXPECT_EQ(m.clut_hash, kHdTextureIndexClut);
    }
    // A direct-colour draw does not fall back to the index entry, although the upload covers it.
    EXPECT_EQ(match(kDepth15, 0, 15, 0, 15, &m), 0);
}

TEST_F(Matching, DirectColourKeysOnClutHashZero) {
    const auto px = image(64, 64, 3);
    // Direct colour uses no palette, so the second half of the key is 0.
    make_pack({texfix::key_name(crc_of(px), 0)});
    upload(0, 0, 64, 64, px);
    HdTextureMatch m;
    ASSERT_EQ(match(kDepth15, 0, 63, 0, 63, &m), 1);
    EXPECT_EQ(m.clut_hash, 0u);
}

TEST_F(Matching, ADrawStraddlingTwoUploadsHasNoMatch) {
    const auto left = image(32, 64, 4), right = image(32, 64, 5);
    make_pack({texfix::key_name(crc_of(left), 0), texfix::key_name(crc_of(right), 0)});
    upload(0, 0, 32, 64, left);
    upload(32, 0, 32, 64, right);
    HdTextureMatch m;
    // Columns 16 to 47 cross the border at 32. Both uploads have an entry, but neither covers the
    // whole draw, so none is picked.
    EXPECT_EQ(match(kDepth15, 16, 47, 0, 10, &m), 0);
    ASSERT_EQ(match(kDepth15, 32, 47, 0, 10, &m), 1);
    EXPECT_EQ(m.upload_serial, 2u);
    // The origin is counted from the upload that matched: 32 - 32 = 0.
    EXPECT_EQ(m.origin_x, 0);
}

TEST_F(Matching, AnAmbiguousEntryCountsOnlyWhenItCovers) {
    const auto px = image(16, 16, 6);
    const uint32_t crc = crc_of(px);
    char lower[40];
    // Spells the index key as ffffffff, so the pack sees two files for one key and marks it
    // ambiguous.
    std::snprintf(lower, sizeof lower, "%x-ffffffff.png", crc);
    make_pack({texfix::key_name(crc, kHdTextureIndexClut), lower});
    upload(0, 0, 16, 16, px);
    HdTextureMatch m{};
    m.upload_serial = 9;
    EXPECT_EQ(match(kDepth8, 0, 15, 0, 15, &m), 2);
    EXPECT_EQ(m.upload_serial, 0u);
    EXPECT_EQ(m.path, nullptr);
    // At 8 bits, texels 0 to 63 need columns 0 to 31 and the upload has 16. Cover is tested first,
    // so the ambiguous key is not reported.
    EXPECT_EQ(match(kDepth8, 0, 63, 0, 15, &m), 0);
}

TEST_F(Matching, TwoCoveringUploadsAreAmbiguous) {
    // A restored state may hold two uploads over one area.
    const auto px = image(16, 16, 7);
    make_pack({texfix::key_name(crc_of(px), 0)});
    upload(0, 0, 16, 16, px);
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), &blob, &size), 1);
    std::vector<uint8_t> doubled(blob, blob + size);
    // The saved state belongs to the caller and is released with free once it has been copied.
    std::free(blob);
    // The state is a 24-byte header followed by the upload records. With one upload, everything
    // after the header is that one record.
    const std::vector<uint8_t> record(doubled.begin() + 24, doubled.end());
    doubled.insert(doubled.end(), record.begin(), record.end());
    doubled[16] = 2;      // two uploads
    doubled[8] = 3;       // next serial
    // The copy needs its own serial, below the next serial set in the header. The numbers are
    // small, so changing one byte of each field is enough.
    doubled[24 + 32] = 2;  // the copy's serial
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), doubled.data(), doubled.size()), 1);
    HdTextureMatch m;
    // Both uploads have the same CRC and lead to the same file, yet two covering uploads still
    // count as ambiguous.
    EXPECT_EQ(match(kDepth15, 0, 15, 0, 15, &m), 2);
}

TEST_F(Matching, WrappingRangesAndPages) {
    const auto px = image(128, 64, 8);
    // The second key comes from an image that is uploaded only later; calling image() again with
    // the same arguments gives the same pixels.
    make_pack({texfix::key_name(crc_of(px), 0), texfix::key_name(crc_of(image(256, 32, 9)), 0)});
    // Page 15 starts at column 960; 128 direct-colour columns wrap to column 0.
    upload(960, 0, 128, 64, px);
    HdTextureMatch m;
    ASSERT_EQ(match(15 | kDepth15, 0, 127, 3, 40, &m), 1);
    EXPECT_EQ(m.origin_x, 0);
    EXPECT_EQ(m.origin_y, 3);
    // Texels 70 to 100 are columns 1030 to 1060, which wrap to 6 to 36. The origin is still
    // counted from the upload's start at 960, so it is 70 and not negative.
    ASSERT_EQ(match(15 | kDepth15, 70, 100, 0, 10, &m), 1);
    EXPECT_EQ(m.origin_x, 70);

    // u_max below u_min samples 200..255 and 0..10 of the page: two spans, both inside one upload.
    const auto wide = image(256, 32, 9);
    upload(256, 256, 256, 32, wide);
    // Page 4 starts at column 256, and bit 4 moves the page down to row 256. The spans are columns
    // 456 to 511 and 256 to 266, and the origin is taken from the first.
    ASSERT_EQ(match(4 | 0x10 | kDepth15, 200, 10, 0, 5, &m), 1);
    EXPECT_EQ(m.upload_serial, 2u);
    EXPECT_EQ(m.origin_x, 200);
    // V wrapping past 255 reaches page rows the upload does not hold.
    EXPECT_EQ(match(4 | 0x10 | kDepth15, 200, 10, 250, 5, &m), 0);
}

TEST_F(Matching, ACrowdedCellStillMatches) {
    const auto target = image(32, 16, 10);
    make_pack({texfix::key_name(crc_of(target), 0)});
    upload(32, 0, 32, 16, target);
    // 65 more uploads in the same index cell, below the target.
    for (uint16_t i = 0; i < 65; ++i) {
        const std::vector<uint16_t> dot = {static_cast<uint16_t>(i + 1)};
        // The dots fill rows 16 and 17 from column 32 to 63, and the last one lands at column 32
        // of row 18. None overlaps the target or another dot.
        upload(static_cast<uint16_t>(32 + i % 32), static_cast<uint16_t>(16 + i / 32), 1, 1, dot);
    }
    // One target and 65 dots: every upload is still tracked, so the match below has to find the
    // oldest among them all.
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_.get()), 66u);
    HdTextureMatch m;
    ASSERT_EQ(match(kDepth15, 32, 63, 0, 15, &m), 1);
    EXPECT_EQ(m.upload_serial, 1u);
}

TEST_F(Matching, AClutAtColumn1020Wraps) {
    const auto px = image(16, 16, 11);
    make_pack({texfix::key_name(crc_of(px), clut(0, 1020))});
    upload(0, 0, 16, 16, px);
    HdTextureMatch m;
    ASSERT_EQ(match(kDepth4, 0, 63, 0, 15, &m, 1020), 1);
    EXPECT_EQ(m.clut_hash, clut(0, 1020));
    // Moving the start by one column changes the hash, so the match above depends on reading the
    // palette from exactly column 1020.
    EXPECT_NE(clut(0, 1020), clut(0, 1019));
}

TEST_F(Matching, BadArgumentsAndUnknownUploads) {
    const auto px = image(16, 16, 12);
    make_pack({"1-0.png"});
    upload(0, 0, 16, 16, px);
    HdTextureMatch m{};
    m.upload_serial = 5;
    // Depth 3 is rejected, and the result is cleared on this path too.
    EXPECT_EQ(match(3 << 7, 0, 15, 0, 15, &m), -1);
    EXPECT_EQ(m.upload_serial, 0u);
    HdTextureDrawQuery q{};
    q.vram = vram_.data();
    q.vram_words = kWords;
    q.u_max = q.v_max = 15;
    q.depth = 2;
    // The query itself is valid, so this gives 0, not -1. It is the baseline for the calls below.
    EXPECT_EQ(hd_texture_pack_match(pack_.get(), &q, &m), 0);  // the upload's CRC is not in the pack
    EXPECT_EQ(hd_texture_pack_match(nullptr, &q, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(pack_.get(), nullptr, &m), -1);
    // From here one field is broken at a time and restored before the next, so each -1 has a
    // single cause.
    q.vram_words = kWords - 1;
    EXPECT_EQ(hd_texture_pack_match(pack_.get(), &q, &m), -1);
    q.vram_words = kWords;
    q.vram = nullptr;
    EXPECT_EQ(hd_texture_pack_match(pack_.get(), &q, &m), -1);
    q.vram = vram_.data();
    q.depth = 3;
    EXPECT_EQ(hd_texture_pack_match(pack_.get(), &q, &m), -1);
    // This asks for the texture CRC alone, whatever the CLUT hash. A null pack answers 0 here, not
    // -1.
    EXPECT_EQ(hd_texture_pack_has_texture(pack_.get(), 1), 1);
    EXPECT_EQ(hd_texture_pack_has_texture(pack_.get(), 2), 0);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 1), 0);
}
