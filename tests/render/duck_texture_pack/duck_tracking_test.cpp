// Source tracking: uploads, invalidation, coalescing, the snapshot budget, copies and carry-over.
#include <gtest/gtest.h>

#include "duck_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using duck_texture_detail::Rect;

namespace {

// Holds one pack over a temporary folder and lets the tests read its tracking state directly.
// Calling load again in a test starts over with an empty pack under another configuration.
struct Tracking : ::testing::Test {
    testsupport::TempDir dir;
    duckfix::Vram vram{5};
    // Declared after the folder, so it is destroyed before the folder is.
    duckfix::PackPtr pack;

    void SetUp() override { load(""); }
    // An empty string writes no config.yaml, so the pack runs on its defaults. The ASSERT needs a
    // void function, which is why track, returning int, leaves its checks to the callers.
    void load(const std::string& config) {
        pack.reset();
        if (!config.empty()) testsupport::write_text(dir / "config.yaml", config);
        pack = duckfix::create_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
        return duck_texture_pack_track_upload(pack.get(), x, y, w, h, vram.data(), vram.size());
    }
    // Keeps the pack's own order, which the comparisons below rely on.
    std::vector<Rect> upload_rects() const {
        std::vector<Rect> out;
        for (const auto& u : pack->uploads) out.push_back(u.rect);
        return out;
    }
};

TEST_F(Tracking, InvalidationWrapsAtTheEdges) {
    // One upload in each corner the wrapped rectangle reaches, and one it misses.
    ASSERT_EQ(track(1010, 505, 4, 4), 1);
    ASSERT_EQ(track(10, 505, 4, 4), 1);
    ASSERT_EQ(track(1010, 2, 4, 4), 1);
    ASSERT_EQ(track(10, 2, 4, 4), 1);
    ASSERT_EQ(track(30, 2, 4, 4), 1);
    const uint64_t before = duck_texture_pack_revision(pack.get());
    // Columns 1000 to 1047 wrap to 1000-1023 and 0-23, rows 500 to 519 to 500-511 and 0-7. The
    // upload at column 30 lies just outside.
    duck_texture_pack_invalidate(pack.get(), 1000, 500, 48, 20);
    // Four uploads go, but the revision counts the call once.
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), before + 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    EXPECT_TRUE(pack->uploads[0].rect == (Rect{30, 2, 4, 4}));
    EXPECT_EQ(pack->sources.size(), 1u);
    // Only the 4 x 4 survivor is still held: 16 words of 2 bytes.
    EXPECT_EQ(pack->snapshot_bytes, 32u);
    // Touching nothing tracked changes nothing, not even the revision.
    duck_texture_pack_invalidate(pack.get(), 500, 300, 10, 10);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), before + 1);
    // Row 0 alone would miss the upload in rows 2 to 5; a width above 1024 drops it all the same.
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1025, 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());
}

TEST_F(Tracking, WriteSplits) {
    ASSERT_EQ(track(100, 100, 16, 16), 1);
    // By default no splitting takes place: one written word drops the whole upload and its source.
    duck_texture_pack_invalidate(pack.get(), 105, 105, 1, 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->sources.empty());

    load("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(track(100, 100, 16, 16), 1);
    duck_texture_pack_invalidate(pack.get(), 105, 105, 2, 3);
    // The hole covers columns 105-106 and rows 105-107. Full-width strips above and below come
    // first, then the pieces left and right of it: 80 + 128 + 15 + 27 = 250 words, the 256 of the
    // upload less the 6 written.
    const std::vector<Rect> expected = {{100, 100, 16, 5}, {100, 108, 16, 8}, {100, 105, 5, 3}, {107, 105, 9, 3}};
    EXPECT_EQ(upload_rects(), expected);
    for (const auto& u : pack->uploads) EXPECT_EQ(u.splits, 1u);
    // A second write into a remainder drops that remainder only.
    duck_texture_pack_invalidate(pack.get(), 100, 100, 1, 1);
    EXPECT_EQ(upload_rects(), std::vector<Rect>(expected.begin() + 1, expected.end()));
    // The three remaining pieces share one source, which lives on while any of them is tracked.
    EXPECT_EQ(pack->sources.size(), 1u);
}

TEST_F(Tracking, Coalescing) {
    load("MaxVRAMWriteCoalesceHeight: 64\n");
    ASSERT_EQ(track(0, 0, 256, 32), 1);
    // Same columns, directly below, and the joined height of 64 just meets the limit, so the two
    // become one upload with a new hash over the whole area.
    ASSERT_EQ(track(0, 32, 256, 32), 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    EXPECT_TRUE(pack->uploads[0].rect == (Rect{0, 0, 256, 64}));
    EXPECT_EQ(pack->uploads[0].source->hash, duckfix::rect_hash(vram, 0, 0, 256, 64));
    EXPECT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->snapshot_bytes, 256u * 64 * 2);

    // A draw that sampled the first upload keeps the two apart.
    load("MaxVRAMWriteCoalesceHeight: 64\n");
    ASSERT_EQ(track(0, 0, 256, 32), 1);
    DuckTextureMatch match;
    const HdTextureDrawQuery q = duckfix::query(vram, 0, 0, 2, 0, 15, 0, 15);
    // Called for its side effect: it marks the source as drawn, which blocks the merge below. The
    // match itself is not looked at.
    duck_texture_pack_match(pack.get(), &q, &match);
    EXPECT_EQ(pack->uploads[0].source->drawn, 1);
    ASSERT_EQ(track(0, 32, 256, 32), 1);
    EXPECT_EQ(pack->uploads.size(), 2u);
}

TEST_F(Tracking, SnapshotBudget) {
    load("MaxHashCacheVRAMUsageMB: 1\n");
    ASSERT_EQ(track(0, 0, 16, 16), 1);
    // Covers the small upload, whose 512 bytes are released, and then fills the 1 MB budget
    // exactly: 1024 x 512 x 2 = 1048576.
    ASSERT_EQ(track(0, 0, 1024, 512), 1);
    EXPECT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->snapshot_bytes, 1048576u);

    // Two halves of VRAM fill the budget. The first keeps its whole snapshot while only part of
    // it stays tracked, so a small upload into it must evict it to make room.
    load("MaxHashCacheVRAMUsageMB: 1\nMaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(track(0, 0, 512, 512), 1);
    ASSERT_EQ(track(512, 0, 512, 512), 1);
    ASSERT_EQ(track(0, 0, 16, 16), 1);
    // The evicted source takes its remaining pieces along, so the rest of the left half is no
    // longer tracked.
    EXPECT_EQ(upload_rects(), (std::vector<Rect>{{512, 0, 512, 512}, {0, 0, 16, 16}}));
    EXPECT_EQ(pack->snapshot_bytes, 524288u + 512);

    load("MaxHashCacheVRAMUsageMB: 0\n");
    // Even one word needs 2 bytes, more than a budget of 0; the refusal leaves its reason in
    // dump_error.
    EXPECT_EQ(track(0, 0, 1, 1), 0);
    EXPECT_EQ(pack->dump_error, "upload snapshot exceeds bounded authoring budget");

    // Refused rectangles and VRAM.
    load("MaxHashCacheVRAMUsageMB: 1\n");
    EXPECT_EQ(track(1000, 0, 25, 1), 0);
    EXPECT_EQ(track(0, 0, 0, 1), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(pack.get(), 0, 0, 1, 1, vram.data(), 524287), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 1, 1, vram.data(), vram.size()), 0);
}

TEST_F(Tracking, ConvertCopiesToWrites) {
    load("ConvertCopiesToWrites: true\n");
    ASSERT_EQ(track(100, 100, 32, 32), 1);
    const uint64_t old_hash = pack->uploads[0].source->hash;
    // The pixels must move between begin and end: the new hash is taken from the VRAM passed to
    // end.
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 0, 104, 104, 8, 8, vram.data(), vram.size()), 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) vram.at(104 + x, 104 + y) = vram.at(x, y);
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    // The destination, 104 to 111 both ways, lies inside the upload, which therefore stays whole
    // and is only hashed again.
    EXPECT_TRUE(pack->uploads[0].rect == (Rect{100, 100, 32, 32}));
    EXPECT_NE(pack->uploads[0].source->hash, old_hash);
    EXPECT_EQ(pack->uploads[0].source->hash, duckfix::rect_hash(vram, 100, 100, 32, 32));
    // The first end used up the pending copy, so a second one has nothing to finish.
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 0);

    // A destination that only partly overlaps cuts the upload like a write.
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 0, 96, 96, 8, 8, vram.data(), vram.size()), 1);
    // The destination reaches from 96 to 103 and crosses the upload's corner at 100. With no
    // splits configured, the cut drops the upload.
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());

    // Without the setting a copy is an invalidation.
    load("ConvertCopiesToWrites: false\n");
    ASSERT_EQ(track(100, 100, 32, 32), 1);
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 0, 104, 104, 8, 8, vram.data(), vram.size()), 1);
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());
    // 1020 + 8 passes column 1024: a copy is refused there, where an invalidation would wrap.
    EXPECT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 0, 1020, 0, 8, 8, vram.data(), vram.size()), 0);
}

TEST_F(Tracking, CarryOver) {
    testsupport::TempDir other;
    auto to = duckfix::create_pack(other.path());
    ASSERT_TRUE(to);
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    ASSERT_EQ(track(64, 0, 64, 64), 1);
    // A usage on the first source (C16 dumping is off, so nothing is written).
    pack->sources.front()->usages.push_back(duck_texture_detail::SourceUsage{});
    // The usage was pushed straight into the source, so the pack's own count has to be set by hand
    // to match.
    pack->usage_record_count = 1;
    ASSERT_EQ(duck_texture_pack_copy_tracking(to.get(), pack.get()), 1);
    ASSERT_EQ(to->sources.size(), 2u);
    // The target has another folder, so the source with a usage is marked dirty there; the one
    // without stays clean.
    EXPECT_EQ(to->sources[0]->dirty, 1);
    EXPECT_EQ(to->sources[1]->dirty, 0);
    // Carried sources must point to the pack that now holds them, not the one they came from.
    EXPECT_EQ(to->sources[0]->owner, to.get());
    EXPECT_EQ(to->usage_record_count, 1u);
    EXPECT_EQ(to->snapshot_bytes, 2u * 64 * 64 * 2);
    EXPECT_NE(to->dump_history, pack->dump_history);

    auto same = duckfix::create_pack(dir.path());
    // With the same folder the dump history is shared and nothing turns dirty, even the source
    // with a usage.
    ASSERT_EQ(duck_texture_pack_copy_tracking(same.get(), pack.get()), 1);
    EXPECT_EQ(same->sources[0]->dirty, 0);
    EXPECT_EQ(same->dump_history, pack->dump_history);
    // Copying a pack onto itself counts as success, while a null target is refused.
    EXPECT_EQ(duck_texture_pack_copy_tracking(pack.get(), pack.get()), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, pack.get()), 0);
}

}  // namespace
