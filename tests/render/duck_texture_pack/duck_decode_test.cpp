// The decode cache: requests answered by the worker thread, pixel references, the byte budget
// and preloading.
#include <gtest/gtest.h>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace duck_texture_detail;

namespace {

// Keys are one-based places in the pack's entries: key 2 is the file written with i = 1, whose
// image is 5 x 4. The pack is declared after dir, so it is destroyed first, while its folder still
// exists.
struct Decoding : ::testing::Test {
    testsupport::TempDir dir;
    duckfix::PackPtr pack;

    // count C16 upload entries whose images are w x 4 PNGs (w = 4 + index); "broken" adds a last
    // entry whose file is not an image.
    void load(int count, bool broken = false) {
        fs::create_directories(dir / "replacements");
        for (int i = 0; i < count; ++i) {
            // The width in the name is i + 1 while the image is 4 + i wide, so file 1 is named 2x4
            // and holds 5 x 4 pixels.
            const std::string w = std::to_string(i + 1);
            texfix::write_png(dir / "replacements" /
                                  ("texupload-C16-00000000000000" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                                   "-" + w + "x4-0-0-" + w + "x4.png"),
                              4 + i, 4, uint32_t(i));
        }
        // The hash of all F digits sorts after the numbered ones, which gives the broken file the
        // key count + 1.
        if (broken)
            testsupport::write_text(dir / "replacements" / "texupload-C16-FFFFFFFFFFFFFFFF-1x1-0-0-1x1.png", "x");
        pack = duckfix::create_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    // Polls by repeating the request, where 0 means not settled yet, 1 ready and -1 failed or
    // refused. The first poll also queues a key that was never asked for; a timeout fails the test
    // and returns 0.
    int settled(uint64_t key) {
        int r = 0;
        EXPECT_TRUE(duckfix::wait_until([&] { return (r = duck_texture_pack_request_decode(pack.get(), key)) != 0; }));
        return r;
    }
};

TEST_F(Decoding, RequestsAndAcquisitions) {
    load(3, true);
    // With three images and the broken file the valid keys are 1 to 4, so 0 and 5 lie just
    // outside.
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 0), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 5), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(nullptr, 1), -1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 2), 0);
    EXPECT_EQ(settled(2), 1);
    DuckTexturePixels px;
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 2, &px), 1);
    EXPECT_EQ(px.width, 5u);
    EXPECT_EQ(px.height, 4u);
    EXPECT_EQ(px.stride, 20u);
    // The last key (the broken file) is accepted and fails in the worker.
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 4), 0);
    EXPECT_EQ(settled(4), -1);
    DuckTexturePixels none;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 4, &none), -1);
    // Key 3 was never requested, so there is nothing to acquire, yet it is not a failure either.
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 3, &none), 0);

    // Budget 0: ready images are evicted and counted; new requests are refused; a pixel
    // reference keeps its image.
    EXPECT_EQ(settled(1), 1);
    duck_texture_pack_set_decode_budget(pack.get(), 0);
    DuckTexturePackInfo info;
    duck_texture_pack_get_info(pack.get(), &info);
    // The two evictions are keys 1 and 2; the failed key 4 is not counted.
    EXPECT_EQ(info.decode_evictions, 2u);
    EXPECT_EQ(info.decoded_bytes, 0u);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 3), -1);
    EXPECT_EQ(px.rgba[3], texfix::pattern_rgba(5, 4, 1)[3]);
    duck_texture_pixels_release(&px);
    EXPECT_EQ(px.holder, nullptr);
    // The first release cleared the holder, so releasing the same struct again has nothing left to
    // drop.
    duck_texture_pixels_release(&px);
}

TEST_F(Decoding, FullQueueAndBusyCache) {
    load(2);
    Worker& w = pack->worker;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // With 32 keys waiting, a request answers 0 and leaves no record, so the caller can ask
        // again later.
        for (int i = 0; i < 32; ++i) w.decode_queue.push_back(1000 + i);
    }
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    EXPECT_EQ(w.decodes.size(), 0u);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Emptying the queue leaves the 512 records as the only reason for the next refusal.
        // Records still decoding cannot be evicted to make room.
        w.decode_queue.clear();
        for (uint64_t i = 0; i < 512; ++i) w.decodes[1000 + i].state = kDecoding;
    }
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    EXPECT_EQ(w.decodes.count(1), 0u);
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // A failed record can be dropped: key 1000 goes and key 1 takes its place.
        w.decodes[1000].state = kFailed;
    }
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), 0);
    EXPECT_EQ(w.decodes.count(1000), 0u);
    EXPECT_EQ(w.decodes.count(1), 1u);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.decodes.clear();  // the worker finds no record for the key it may still take
}

TEST_F(Decoding, AmbiguousEntriesAndPreload) {
    load(3);
    // Same name as the first PNG but for the extension, so two files claim entry 0. The pack is
    // created again because the one from load was built before this file existed.
    texfix::write_png(dir / "replacements" / "texupload-C16-0000000000000000-1x4-0-0-1x4.webp");
    pack = duckfix::create_pack(dir.path());
    ASSERT_TRUE(pack);
    ASSERT_EQ(pack->entries[0].ambiguous, 1);
    EXPECT_EQ(duck_texture_pack_request_decode(pack.get(), 1), -1);
    EXPECT_TRUE(pack->worker.decodes.empty());

    HdTexturePreloadStats stats;
    EXPECT_EQ(duck_texture_pack_preload(pack.get(), 0, 2, &stats), 0);
    // Of the three entries the ambiguous one is left out, and a cap of 0 bytes puts both others
    // over it.
    EXPECT_EQ(stats.total, 2);
    EXPECT_EQ(stats.over_cap, 2);
    EXPECT_EQ(duck_texture_pack_preload(pack.get(), 1 << 20, 2, &stats), 1);
    EXPECT_EQ(stats.preloaded, 2);
    // Keys 2 and 3 are 5 x 4 and 6 x 4 at four bytes a pixel: 80 + 96 = 176 bytes.
    EXPECT_EQ(stats.bytes, uint64_t(5 * 4 * 4 + 6 * 4 * 4));
    EXPECT_EQ(duck_texture_pack_preload(pack.get(), 1 << 20, 2, &stats), 1);
    EXPECT_EQ(stats.preloaded, 2);
    // Unlike images decoded on request, preloaded ones stay when the decode budget drops to 0.
    duck_texture_pack_set_decode_budget(pack.get(), 0);
    DuckTexturePixels px;
    EXPECT_EQ(duck_texture_pack_acquire_decoded(pack.get(), 3, &px), 1);
    duck_texture_pixels_release(&px);
    // The cap of 10 bytes is below the 176 already preloaded and gives -1, whereas the cap of 0
    // gave 0 while nothing was loaded.
    EXPECT_EQ(duck_texture_pack_preload(pack.get(), 10, 2, &stats), -1);
}

}  // namespace
