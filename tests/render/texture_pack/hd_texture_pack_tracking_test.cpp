// Upload tracking of the CRC32-keyed pack and its "HDT1" tracking-state blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "psx/checksum.h"
#include "render/hd_texture_pack_internal.h"
#include "test_support.h"

using namespace hd_texture_pack_detail;

namespace {

std::vector<uint16_t> image(uint32_t w, uint32_t h, uint16_t seed = 1) {
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(i * 7 + seed);
    return px;
}

// The pack's folder holds a single image named 1-2.png, so a hash of 1 counts as present in the
// pack and the hashes of tracked test images do not. Members are destroyed in reverse order of
// declaration, so pack_ goes before dir_; keep pack_ declared last.
class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        texfix::write_png(dir_ / "1-2.png");
        pack_ = texfix::create_pack(dir_.path());
        ASSERT_NE(pack_, nullptr);
    }
    // Expects the upload to be accepted and returns the serial it was given. Serials are handed
    // out from next_serial, which has already moved on by one when the call returns, hence the
    // minus one. The first call on a new pack returns 1.
    uint64_t track(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t seed = 1) {
        const auto px = image(w, h, seed);
        EXPECT_EQ(hd_texture_pack_track_upload(pack_.get(), x, y, w, h, px.data(), px.size(), nullptr), 1);
        return pack_->next_serial - 1;
    }
    // Uses at() so that a wrong index throws and fails the test, where operator[] would read past
    // the vector.
    const Upload& upload(size_t i) const { return pack_->uploads.at(i); }

    testsupport::TempDir dir_;
    texfix::PackPtr pack_;
};

// Copies the saved state into a vector and releases the blob with std::free, because the save call
// hands its buffer to the caller. A null pack may be passed too.
std::vector<uint8_t> save(const HdTexturePack* pack) {
    uint8_t* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &blob, &size), 1);
    std::vector<uint8_t> out(blob, blob + size);
    std::free(blob);
    return out;
}

}  // namespace

TEST_F(Tracking, AWrappingUploadSplitsIntoFourFragmentsAndFillsEveryCell) {
    // The rectangle runs past both edges of the 1024 x 512 area. In x, 1000 + 100 leaves 24
    // columns before the edge and 76 after it; in y, 500 + 20 leaves 12 rows and 8 rows.
    const auto px = image(100, 20);
    uint32_t crc = 0;
    ASSERT_EQ(hd_texture_pack_track_upload(pack_.get(), 1000, 500, 100, 20, px.data(), px.size(), &crc), 1);
    // The checksum covers the pixel bytes as passed in, two per pixel, before any splitting. It
    // therefore does not depend on where the upload lands.
    EXPECT_EQ(crc, crc32_compute(px.data(), px.size() * 2));
    // A fragment reads as x, y, w, h, then the offset of that piece inside the uploaded image. The
    // piece that wraps to x 0 starts at source column 24, and the piece that wraps to y 0 starts
    // at source row 12.
    const std::vector<Fragment> expected = {
        {1000, 500, 24, 12, 0, 0}, {0, 500, 76, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 76, 8, 24, 12}};
    ASSERT_EQ(pack_->uploads.size(), 1u);
    EXPECT_EQ(upload(0).fragments, expected);
    // The upload's own rectangle is the bounding box of its fragments. Pieces at all four corners
    // stretch it over the whole area, although only 2000 pixels are covered.
    EXPECT_EQ(upload(0).x, 0u);
    EXPECT_EQ(upload(0).y, 0u);
    EXPECT_EQ(upload(0).w, 1024u);
    EXPECT_EQ(upload(0).h, 512u);
    EXPECT_EQ(upload(0).cells.size(), 512u);
    // Cells are filled from the bounding box, not from the fragments, so serial 1 is listed even
    // in cells where it has no pixel. A cell entry is a candidate that still needs a test against
    // the fragments.
    for (const auto& cell : pack_->upload_cells) EXPECT_EQ(cell, std::vector<uint64_t>{1});
}

TEST_F(Tracking, InvalidationCutsFragmentsInOrder) {
    track(0, 0, 64, 64);
    hd_texture_pack_invalidate(pack_.get(), 20, 20, 10, 10);
    // Cutting a hole leaves up to four pieces in a fixed order: above, below, left, right. With
    // the hole at 20..29 in both axes, the strips above and below keep the full width of 64, and
    // the side pieces span just the 10 rows of the hole. Source offsets move along with the
    // pieces. Saved blobs list fragments too, so a different order would also change their bytes.
    const std::vector<Fragment> expected = {
        {0, 0, 64, 20, 0, 0}, {0, 30, 64, 34, 0, 30}, {0, 20, 20, 10, 0, 20}, {30, 20, 34, 10, 30, 20}};
    ASSERT_EQ(pack_->uploads.size(), 1u);
    EXPECT_EQ(upload(0).fragments, expected);
    // The hole touches no edge, so the bounding box stays at 64 x 64.
    EXPECT_EQ(upload(0).w, 64u);
    EXPECT_EQ(upload(0).h, 64u);

    // Sizes outside 1..1024 x 1..512 change nothing.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {1025, 10}, {10, 513}})
        hd_texture_pack_invalidate(pack_.get(), 0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    EXPECT_EQ(upload(0).fragments, expected);

    // A wrapping invalidation reaches the upload at the origin through its second piece.
    hd_texture_pack_invalidate(pack_.get(), 1000, 0, 100, 512);
    EXPECT_TRUE(pack_->uploads.empty());
    EXPECT_EQ(pack_->upload_bounds.w, 0u);
}

TEST_F(Tracking, ALaterUploadReplacesWhatItOverwrites) {
    track(0, 0, 32, 32);
    // The same rectangle with another seed: the older upload loses its last fragment and
    // disappears, so one entry with serial 2 remains.
    track(0, 0, 32, 32, 9);
    ASSERT_EQ(pack_->uploads.size(), 1u);
    EXPECT_EQ(upload(0).serial, 2u);
    EXPECT_EQ(pack_->upload_cells[0], std::vector<uint64_t>{2});

    track(16, 0, 32, 8);  // cuts the right half of the top rows of serial 2
    ASSERT_EQ(pack_->uploads.size(), 2u);
    // Serial 2 keeps the 32 x 24 block from row 8 down and the 16 x 8 block at the top left.
    // Nothing is left above or to the right of the cut, so there are two pieces, not four.
    EXPECT_EQ(upload(0).fragments.size(), 2u);
    // Serial 3 spans columns 16..47 and so reaches cell 1, while serial 2 ends at column 31 and is
    // listed in cell 0 alone.
    EXPECT_EQ(pack_->upload_cells[1], std::vector<uint64_t>{3});
    EXPECT_EQ(pack_->upload_cells[0], (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_.get()), 2u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
}

TEST_F(Tracking, RefusedUploadsLeaveCrcZero) {
    const auto px = image(8, 8);
    struct Case {
        uint16_t w, h;
        size_t count;
        const uint16_t* pixels;
    };
    // Each case breaks one rule. 63 pixels are one short of 8 x 8, while the cases 1025 wide and
    // 513 high pass more pixels than they need, so that the size limit is what refuses them.
    const Case cases[] = {{8, 8, 63, px.data()}, {0, 8, 64, px.data()}, {8, 0, 64, px.data()},
                          {1025, 1, 2048, px.data()}, {1, 513, 1024, px.data()}, {8, 8, 64, nullptr}};
    for (const Case& c : cases) {
        // Starts at a nonzero value to show that a refused call writes 0 and does not merely leave
        // the output alone.
        uint32_t crc = 99;
        EXPECT_EQ(hd_texture_pack_track_upload(pack_.get(), 0, 0, c.w, c.h, c.pixels, c.count, &crc), 0);
        EXPECT_EQ(crc, 0u);
    }
    uint32_t crc = 99;
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 8, 8, px.data(), 64, &crc), 0);
    EXPECT_EQ(crc, 0u);
    EXPECT_TRUE(pack_->uploads.empty());
    // A refused upload must not use up a serial.
    EXPECT_EQ(pack_->next_serial, 1u);
}

TEST_F(Tracking, SerialsContinueAfterAReset) {
    track(0, 0, 8, 8);
    track(100, 100, 8, 8);
    hd_texture_pack_reset_tracking(pack_.get());
    EXPECT_TRUE(pack_->uploads.empty());
    EXPECT_TRUE(pack_->upload_cells[0].empty());
    EXPECT_EQ(pack_->upload_bounds.w, 0u);
    // The two uploads before the reset took serials 1 and 2, so the next one gets 3. A reset
    // empties the uploads, cells and bounds but keeps the counter, so a serial is not given out
    // twice.
    EXPECT_EQ(track(0, 0, 8, 8), 3u);
    hd_texture_pack_reset_tracking(nullptr);
}

TEST_F(Tracking, DebugListsTheUploadAtAPoint) {
    track(0, 0, 64, 64);
    track(10, 10, 4, 4, 5);
    track(40, 10, 2, 2, 6);
    char out[1024] = "stale";
    // With a capacity of 0 there is no room even for a terminator, so the buffer must stay
    // untouched.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 11, 12, out, 0), 0);
    EXPECT_STREQ(out, "stale");
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "{\"serial\":2,\"hash\":\"%08x\",\"w\":4,\"h\":4,\"rect\":[10,10,4,4],\"src\":[0,0],\"in_pack\":0}",
                  upload(1).crc);
    ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 11, 12, out, sizeof out), 1);
    EXPECT_STREQ(out, expected);
    // (45, 11) lies in the first upload's piece right of the third one: the first fragment that
    // holds the point, with its own source offset.
    std::snprintf(expected, sizeof expected,
                  "{\"serial\":1,\"hash\":\"%08x\",\"w\":64,\"h\":64,\"rect\":[42,10,22,2],\"src\":[42,10],\"in_pack\":0}",
                  upload(0).crc);
    // The first cut leaves a right piece at 14,10 of 50 x 4. The second cut, at 40,10 of 2 x 2,
    // splits that into a row pair below, a left part and the piece 42,10 of 22 x 2 that holds the
    // point.
    ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 45, 11, out, sizeof out), 1);
    EXPECT_STREQ(out, expected);
    // A miss still writes an empty string, so text from an earlier call cannot be mistaken for a
    // result.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 100, 100, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 0, 0, out, sizeof out), 0);
}

namespace {

struct BlobUpload {
    uint64_t serial;
    uint32_t crc;
    uint16_t width, height;
    std::vector<std::array<uint16_t, 6>> fragments;
};

// Builds the blob by hand, so the tests check the saved layout independently of the code that
// writes it. The header takes 4 + 4 + 8 + 8 = 24 bytes, an upload 20 bytes and a fragment 12. The
// default count of all ones stands for the real number of uploads; passing another value makes a
// header that disagrees with the content.
std::vector<uint8_t> blob(uint64_t next_serial, const std::vector<BlobUpload>& uploads, uint64_t count = ~0ull) {
    std::string b = "HDT1";
    // Writes the low byte first whatever the host's byte order: put(0x1234, 2) appends 0x34, then
    // 0x12.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(1, 4);
    put(next_serial, 8);
    put(count == ~0ull ? uploads.size() : count, 8);
    for (const BlobUpload& u : uploads) {
        put(u.serial, 8);
        put(u.crc, 4);
        put(u.width, 2);
        put(u.height, 2);
        put(u.fragments.size(), 4);
        for (const auto& f : u.fragments)
            for (uint16_t v : f) put(v, 2);
    }
    return std::vector<uint8_t>(b.begin(), b.end());
}

}  // namespace

TEST_F(Tracking, DebugTextKeepsOnlyCompleteObjects) {
    // Tracking never leaves two uploads on one point; a restored state may.
    const auto two = blob(3, {{1, 0xAAAA, 8, 8, {{0, 0, 8, 8, 0, 0}}}, {2, 0x1, 4, 4, {{0, 0, 4, 4, 0, 0}}}});
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), two.data(), two.size()), 1);
    const std::string second = "{\"serial\":2,\"hash\":\"00000001\",\"w\":4,\"h\":4,\"rect\":[0,0,4,4],\"src\":[0,0],\"in_pack\":1}";
    const std::string first = "{\"serial\":1,\"hash\":\"0000aaaa\",\"w\":8,\"h\":8,\"rect\":[0,0,8,8],\"src\":[0,0],\"in_pack\":0}";
    char out[1024];
    ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 1, 1, out, sizeof out), 2);
    // The upload with the higher serial comes first. Its hash is 1, which matches the file 1-2.png
    // by its first half, so in_pack is 1.
    EXPECT_EQ(std::string(out), second + "," + first);
    // The capacity includes the terminator. One object needs its length plus 1, and both need the
    // two lengths plus a comma plus a terminator. One byte less than that drops the whole second
    // object and its comma, leaving no partial text.
    const struct {
        size_t size;
        int count;
        std::string text;
    } cases[] = {
        {second.size() + 1 + first.size() / 2, 1, second},
        {second.size() + 1, 1, second},
        {second.size(), 0, ""},
        {second.size() + 1 + first.size() + 1, 2, second + "," + first},
        {second.size() + 1 + first.size(), 1, second},
    };
    for (const auto& c : cases) {
        // The buffer is filled with x and has no terminator of its own, so reading it as a string
        // also checks that the call wrote one, even when it returns 0.
        std::vector<char> buffer(c.size, 'x');
        EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_.get(), 1, 1, buffer.data(), buffer.size()), c.count) << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
    }
}

TEST_F(Tracking, BlobOfAnEmptyOrNullPack) {
    track(0, 0, 8, 8);
    hd_texture_pack_reset_tracking(pack_.get());
    const auto empty = save(pack_.get());
    // The counter is part of the state: one upload followed by a reset leaves no uploads but a
    // next serial of 2.
    EXPECT_EQ(empty, blob(2, {}));
    EXPECT_EQ(empty.size(), 24u);
    // A null pack saves as an unused one, with next serial 1 and no uploads, and loading a valid
    // blob into a null pack succeeds as well.
    EXPECT_EQ(save(nullptr), blob(1, {}));

    testsupport::TempDir dir;
    texfix::write_png(dir / "1-2.png");
    texfix::PackPtr fresh = texfix::create_pack(dir.path());
    ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.get(), empty.data(), empty.size()), 1);
    EXPECT_TRUE(fresh->uploads.empty());
    EXPECT_EQ(fresh->next_serial, 2u);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, empty.data(), empty.size()), 1);

    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    // Both output pointers are required. If one is missing the call returns 0, and a size that was
    // passed keeps its value.
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), &out, nullptr), 0);
    size_t size = 5;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), nullptr, &size), 0);
    EXPECT_EQ(size, 5u);
}

TEST_F(Tracking, InvalidBlobsChangeNothing) {
    // Two 8 x 16 halves that together fill a 16 x 16 image: side by side, touching but not
    // overlapping.
    const BlobUpload good{1, 0x1234, 16, 16, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 8, 0}}};
    const auto valid = blob(2, {good});
    ASSERT_EQ(hd_texture_pack_tracking_state_check(valid.data(), valid.size()), 1);

    auto longer = valid;
    longer.push_back(0);
    const auto shorter = std::vector<uint8_t>(valid.begin(), valid.end() - 1);
    auto bad_magic = valid;
    bad_magic[3] = '2';
    auto bad_version = valid;
    bad_version[4] = 2;
    // The low 32 bits of this count are 1, which matches the content. A reader that narrowed the
    // count to 32 bits would accept the blob.
    auto huge_count = blob(2, {good}, 1ull << 32 | 1);
    // All of them claim the pixel at 0,0, which is allowed between different uploads; only
    // fragments of one upload must not overlap. 8192 uploads are the most a blob may hold, so
    // removing one from this list turns it into a valid blob.
    std::vector<BlobUpload> many(8193, BlobUpload{0, 0, 1, 1, {{0, 0, 1, 1, 0, 0}}});
    for (size_t i = 0; i < many.size(); ++i) many[i].serial = i + 1;
    auto too_many = blob(9000, many);
    many.pop_back();
    auto most = blob(9000, many);

    auto with = [&](BlobUpload u) { return blob(2, {u}); };
    auto frag = [&](std::array<uint16_t, 6> f, uint16_t w = 16, uint16_t h = 16) {
        return blob(2, {BlobUpload{1, 0, w, h, {f}}});
    };
    // Most cases miss a limit by the smallest step. A source offset of 8 plus a width of 9 gives
    // 17 for an image 16 wide, 1020 + 5 gives 1025, and the overlapping pair shares just the pixel
    // 7,7. Serials must be unique, above 0 and below the next serial.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"one byte more", longer},
        {"one byte less", shorter},
        {"header only cut", std::vector<uint8_t>(valid.begin(), valid.begin() + 23)},
        {"magic", bad_magic},
        {"version", bad_version},
        {"next serial 0", blob(0, {})},
        {"count high half", huge_count},
        {"8193 uploads", too_many},
        {"duplicate serial", blob(3, {good, good})},
        {"overlapping fragments", with({1, 0, 16, 16, {{0, 0, 8, 8, 0, 0}, {7, 7, 2, 2, 7, 7}}})},
        {"largest serial = next serial", blob(1, {good})},
        {"serial 0", with({0, 0, 16, 16, {{0, 0, 1, 1, 0, 0}}})},
        {"no fragment", with({1, 0, 16, 16, {}})},
        {"width 0", with({1, 0, 0, 16, {{0, 0, 1, 1, 0, 0}}})},
        {"width 1025", with({1, 0, 1025, 16, {{0, 0, 1, 1, 0, 0}}})},
        {"height 513", with({1, 0, 16, 513, {{0, 0, 1, 1, 0, 0}}})},
        {"src_x + w one too big", frag({0, 0, 9, 1, 8, 0})},
        {"src_y + h one too big", frag({0, 0, 1, 9, 0, 8})},
        {"src_x at width", frag({0, 0, 1, 1, 16, 0})},
        {"x + w past 1024", frag({1020, 0, 5, 1, 0, 0}, 16)},
        {"y + h past 512", frag({0, 510, 1, 3, 0, 0}, 16)},
        {"x 1024", frag({1024, 0, 1, 1, 0, 0})},
        {"w 0", frag({0, 0, 0, 1, 0, 0})},
    };
    // The pack starts with a state of its own, so that a load which clears or partly fills the
    // pack before it finds the fault shows up in the save below.
    const auto before = blob(5, {{4, 0xBEEF, 8, 8, {{100, 100, 8, 8, 0, 0}}}});
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), before.data(), before.size()), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(save(pack_.get()), before);
    }
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(most.data(), most.size()), 1);

    // A pack tracking 8193 uploads cannot be saved.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_.get(), most.data(), most.size()), 1);
    // The far corner keeps clear of the 8192 uploads at 0,0. An upload there would cut them all
    // away instead of adding one more.
    track(1023, 511, 1, 1);
    ASSERT_EQ(pack_->uploads.size(), 8193u);
    uint8_t* out = nullptr;
    size_t size = 7;
    // Unlike the call with a missing pointer, this failure resets both outputs, to null and 0.
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_.get(), &out, &size), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(Tracking, SaveThenLoadIntoAFreshPackGivesTheSameTracking) {
    // The sequence mixes a wrapping upload, two that cut into earlier ones and an invalidation
    // inside the last, so the blob holds uploads of several fragments.
    track(1000, 500, 100, 20);
    track(0, 0, 64, 64);
    track(20, 20, 10, 10);
    track(300, 200, 256, 100);
    hd_texture_pack_invalidate(pack_.get(), 310, 210, 5, 5);
    const auto bytes = save(pack_.get());

    texfix::PackPtr fresh = texfix::create_pack(dir_.path());
    ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.get(), bytes.data(), bytes.size()), 1);
    // Saving the restored pack must give the same bytes. The comparisons after it cover what the
    // blob does not store: rectangles, cells and overall bounds, which loading has to work out
    // from the fragments.
    EXPECT_EQ(save(fresh.get()), bytes);
    ASSERT_EQ(fresh->uploads.size(), pack_->uploads.size());
    for (size_t i = 0; i < pack_->uploads.size(); ++i) {
        const Upload& a = pack_->uploads[i];
        const Upload& b = fresh->uploads[i];
        EXPECT_EQ(a.serial, b.serial);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.fragments, b.fragments);
        EXPECT_EQ(std::tie(a.x, a.y, a.w, a.h), std::tie(b.x, b.y, b.w, b.h));
        EXPECT_EQ(a.cells, b.cells);
    }
    EXPECT_EQ(fresh->next_serial, pack_->next_serial);
    // Cells list the same serials; their order inside a cell carries no meaning.
    for (uint32_t cell = 0; cell < kCellCount; ++cell) {
        auto a = pack_->upload_cells[cell], b = fresh->upload_cells[cell];
        // Only the tracked pack's list is sorted, so the restored pack's cells are expected to be
        // in ascending order already.
        std::sort(a.begin(), a.end());
        EXPECT_EQ(a, b) << cell;
    }
    EXPECT_EQ(std::tie(fresh->upload_bounds.x, fresh->upload_bounds.y, fresh->upload_bounds.w, fresh->upload_bounds.h),
              std::make_tuple(0u, 0u, 1024u, 512u));
}
