// The CRC32-keyed pack's decode cache, its worker thread, and preloading.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "image_fixtures.h"
#include "render/hd_texture_pack_internal.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace hd_texture_pack_detail;

namespace {

// Polls until cond holds; false after ten seconds.
bool wait_until(const std::function<bool()>& cond) {
    // The condition is tried before the deadline, so it runs at least once, and one that already
    // holds returns without sleeping. The steady clock keeps a change of the system time from
    // cutting the wait short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Requests until the answer is no longer "queued": 1 ready or -1 failed.
int request_settled(HdTexturePack* pack, uint32_t crc, uint32_t clut) {
    // Each poll is itself a request, so a key turned away by a full queue is asked for again until
    // it gets in. A timeout returns 0, which fails a test that expects 1 or -1.
    int r = 0;
    wait_until([&] { return (r = hd_texture_pack_request_decode(pack, crc, clut)) != 0; });
    return r;
}

// Linux lists one entry per thread of the process here. Threads from elsewhere are counted too, so
// tests compare with a count taken beforehand.
size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

uint32_t item_state(HdTexturePack* pack, uint64_t key, bool* present = nullptr) {
    // The worker thread changes items while tests look at them, so the lookup holds the decode
    // mutex. A key without an item gives ~0u.
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    const auto it = pack->decode.items.find(key);
    if (present) *present = it != pack->decode.items.end();
    return it == pack->decode.items.end() ? ~0u : it->second.state;
}

}  // namespace

TEST(HdTextureDecode, FirstRequestQueuesALaterOneFindsTheImage) {
    testsupport::TempDir dir;
    // The numbers in a file name are hexadecimal: this file answers to crc 0x10 and clut 0x20.
    texfix::write_png(dir / "10-20.png", 3, 5, 4);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 0x10, 0x20, &px), 0);  // never requested
    // The answer 0 means not ready yet. Acquire gives it for a key nobody asked for, and the
    // request gives it after queueing the key.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 0x10, 0x20), 0);
    EXPECT_TRUE(pack->decode.worker_started);
    ASSERT_EQ(request_settled(pack.get(), 0x10, 0x20), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 0x10, 0x20, &px), 1);
    EXPECT_EQ(px.width, 3u);
    EXPECT_EQ(px.height, 5u);
    // Three pixels of four bytes with no padding; five such rows make the 60 bytes compared below.
    EXPECT_EQ(px.stride, 12u);
    const auto expected = texfix::pattern_rgba(3, 5, 4);
    EXPECT_EQ(std::vector<uint8_t>(px.rgba, px.rgba + 60), expected);

    // The pixels outlive eviction and the pack itself.
    hd_texture_pack_set_decode_budget(pack.get(), 0);
    EXPECT_EQ(pack->decode.items.size(), 0u);
    pack.reset();
    EXPECT_EQ(std::vector<uint8_t>(px.rgba, px.rgba + 60), expected);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.rgba, nullptr);
    EXPECT_EQ(px.holder, nullptr);
    // The first release cleared the pointers, so releasing the same struct again has to do
    // nothing, as does releasing null.
    hd_texture_pixels_release(&px);
    hd_texture_pixels_release(nullptr);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 0x10, 0x20, nullptr), -1);
}

TEST(HdTextureDecode, RefusedKeysAndFailedFiles) {
    testsupport::TempDir dir;
    texfix::write_png(dir / "1-1.png");
    texfix::write_png(dir / "2-index.png");
    texfix::write_png(dir / "2-FFFFFFFF.png");  // ambiguous with the one above
    // Files are indexed by name alone, so this empty file and the broken one below get an entry.
    // Their failure shows only once the worker has read them.
    testsupport::write_text(dir / "3-0.png", "");
    testsupport::write_text(dir / "4-0.png", "\x89PNG\r\n\x1a\n not really");
    // A valid PNG padded to exactly 64 MiB is read; one byte more is not.
    texfix::write_png(dir / "5-0.png");
    // 67108864 is 64 x 1024 x 1024. The bytes added after the end of the PNG don't stop it from
    // decoding, so size is the one thing that separates this file from the next.
    fs::resize_file(dir / "5-0.png", 67108864);
    texfix::write_png(dir / "6-0.png");
    fs::resize_file(dir / "6-0.png", 67108865);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);

    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 1), -1);
    // Keys without a usable entry are refused at once with -1 and never pass through the 0 of a
    // queued one.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 2), -1);                    // no entry
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, kHdTextureIndexClut), -1);  // ambiguous
    struct Case {
        uint32_t crc;
        int settled;
    };
    for (const Case& c : {Case{3, -1}, Case{4, -1}, Case{5, 1}, Case{6, -1}}) {
        SCOPED_TRACE(c.crc);
        // Even the files that can't be decoded answer 0 first, because the request does not wait
        // for the file to be read.
        EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), c.crc, 0), 0);
        EXPECT_EQ(request_settled(pack.get(), c.crc, 0), c.settled);
        HdTexturePixels px{};
        EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), c.crc, 0, &px), c.settled);
        hd_texture_pixels_release(&px);
    }
    // A failed file stays failed.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 3, 0), -1);
}

TEST(HdTextureDecode, BudgetAdmitsAndEvictsLeastRecentlyUsed) {
    testsupport::TempDir dir;
    texfix::write_png(dir / "1-0.png", 1024, 1024);
    texfix::write_png(dir / "2-0.png", 256, 256);
    texfix::write_png(dir / "3-0.png", 512, 512);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);
    // The budget equals image 3, 512 x 512 x 4 = 1048576 bytes. Image 1 needs four times that, and
    // image 2 takes 256 x 256 x 4 = 262144, so images 2 and 3 can't be held together.
    hd_texture_pack_set_decode_budget(pack.get(), 1048576);

    hd_texture_pack_request_decode(pack.get(), 1, 0);
    EXPECT_EQ(request_settled(pack.get(), 1, 0), -1);  // larger than the whole budget
    hd_texture_pack_request_decode(pack.get(), 2, 0);
    EXPECT_EQ(request_settled(pack.get(), 2, 0), 1);
    EXPECT_EQ(pack->decode.used_bytes, 262144u);
    hd_texture_pack_request_decode(pack.get(), 3, 0);
    EXPECT_EQ(request_settled(pack.get(), 3, 0), 1);
    bool present = true;
    item_state(pack.get(), entry_key(2, 0), &present);
    // Eviction removes the item itself, so the key can be queued again, unlike a failed one, which
    // keeps answering -1.
    EXPECT_FALSE(present);
    EXPECT_EQ(pack->decode.used_bytes, 1048576u);
    // An evicted key is decoded anew when asked again, evicting in turn.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 2, 0), 0);
    EXPECT_EQ(request_settled(pack.get(), 2, 0), 1);
    item_state(pack.get(), entry_key(3, 0), &present);
    EXPECT_FALSE(present);
}

TEST(HdTextureDecode, BudgetZeroEvictsEveryUnpinnedImage) {
    testsupport::TempDir dir;
    texfix::write_png(dir / "1-0.png", 8, 8);
    texfix::PackPtr first = texfix::create_pack(dir.path());
    ASSERT_NE(first, nullptr);
    // The pinned image comes from a preload of the folder with one image only.
    HdTexturePreloadStats stats;
    ASSERT_EQ(hd_texture_pack_preload(first.get(), 1 << 20, 1, &stats), 1);
    texfix::write_png(dir / "2-0.png", 8, 8);
    texfix::write_png(dir / "3-0.png", 8, 8);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    // 8 x 8 x 4 = 256 bytes, so one of the three images fits, and the result 0 says that not all
    // were preloaded.
    ASSERT_EQ(hd_texture_pack_preload(pack.get(), 256, 1, &stats), 0);  // room for one 8 x 8 image
    ASSERT_EQ(stats.preloaded, 1);
    uint32_t pinned = 0, others[2];
    int n = 0;
    // The test does not assume which image got the room; it looks for the one that is ready. The
    // assertion that one was preloaded keeps n within the two places of others.
    for (uint32_t crc : {1u, 2u, 3u}) {
        if (item_state(pack.get(), entry_key(crc, 0)) == kReady)
            pinned = crc;
        else
            others[n++] = crc;
    }
    ASSERT_NE(pinned, 0u);
    hd_texture_pack_request_decode(pack.get(), others[0], 0);
    ASSERT_EQ(request_settled(pack.get(), others[0], 0), 1);

    hd_texture_pack_set_decode_budget(pack.get(), 0);
    bool present = true;
    item_state(pack.get(), entry_key(others[0], 0), &present);
    EXPECT_FALSE(present);
    EXPECT_EQ(pack->decode.used_bytes, 0u);
    // Nothing fits a budget of zero, so a new key is refused without being queued, while the
    // pinned image below stays ready.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), others[1], 0), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), pinned, 0), 1);
    hd_texture_pack_set_decode_budget(nullptr, 0);
}

TEST(HdTextureDecode, TheQueueHoldsThirtyTwoKeys) {
    testsupport::TempDir dir;
    // The large image keeps the worker busy while the queue is filled behind it.
    testsupport::write_file(dir / "ffff-0.png", texfix::large_png());
    for (uint32_t crc = 1; crc <= 33; ++crc) texfix::write_png(dir / texfix::key_name(crc, 0), 2, 2);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 0xFFFF, 0), 0);
    // Waiting for kDecoding makes sure the large image has left the queue; otherwise it would take
    // one of the 32 places.
    ASSERT_TRUE(wait_until([&] { return item_state(pack.get(), entry_key(0xFFFF, 0)) == kDecoding; }));
    for (uint32_t crc = 1; crc <= 32; ++crc) EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), crc, 0), 0);
    // A full queue also answers 0, so the caller can't tell that the key was dropped. No item is
    // made for it, which is checked below, and only a later request can bring it in.
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 33, 0), 0);
    // Had the worker finished by now, it would have begun to drain the queue and the checks below
    // would prove nothing.
    ASSERT_EQ(item_state(pack.get(), entry_key(0xFFFF, 0)), kDecoding) << "the worker finished too early";
    bool present = true;
    item_state(pack.get(), entry_key(33, 0), &present);
    EXPECT_FALSE(present);
    EXPECT_EQ(pack->decode.queue.size(), 32u);
    HdTexturePixels px{};
    // A leftover value, to show that acquire clears the struct even when it has no image to give.
    px.width = 7;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &px), 0);  // queued
    EXPECT_EQ(px.width, 0u);
    EXPECT_EQ(px.holder, nullptr);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, nullptr), -1);

    // Asked again once the queue has drained, the key is decoded.
    ASSERT_EQ(request_settled(pack.get(), 32, 0), 1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 33, 0), 0);
    EXPECT_EQ(request_settled(pack.get(), 33, 0), 1);
}

TEST(HdTextureDecode, DestroyWaitsForTheDecodeInProgress) {
    testsupport::TempDir dir;
    testsupport::write_file(dir / "ffff-0.png", texfix::large_png());
    texfix::write_png(dir / "1-0.png", 2, 2);
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);
    // Counted after the pack exists and before the first request, so the one extra thread below is
    // put down to the request and not to the creation of the pack.
    const size_t before = thread_count();
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 0xFFFF, 0), 0);
    EXPECT_EQ(thread_count(), before + 1);
    // Destroy has to arrive in the middle of a decode, so the test waits until the worker has
    // started on the large image.
    ASSERT_TRUE(wait_until([&] { return item_state(pack.get(), entry_key(0xFFFF, 0)) == kDecoding; }));
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), 0);  // abandoned
    pack.reset();
    // The worker has been joined: it no longer exists once destroy returns.
    EXPECT_EQ(thread_count(), before);
}

TEST(HdTexturePreload, PinsImagesUnderTheCap) {
    testsupport::TempDir dir;
    texfix::write_png(dir / "1-0.png", 16, 16);
    texfix::write_png(dir / "2-0.png", 8, 4);
    texfix::write_png(dir / "3-index.png", 4, 4);
    texfix::write_png(dir / "3-FFFFFFFF.png", 4, 4);  // ambiguous: not considered
    testsupport::write_text(dir / "4-0.png", "broken");
    texfix::PackPtr pack = texfix::create_pack(dir.path());
    ASSERT_NE(pack, nullptr);

    HdTexturePreloadStats s;
    // The result is 0 because one candidate failed; the two files that share a key are left out of
    // the total.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1 << 20, 4, &s), 0);
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(s.preloaded, 2);
    EXPECT_EQ(s.over_cap, 0);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.worker_errors, 0);
    // 1024 bytes for the 16 x 16 image and 128 for the 8 x 4 one.
    EXPECT_EQ(s.bytes, 16u * 16 * 4 + 8 * 4 * 4);
    EXPECT_EQ(pack->decode.used_bytes, 0u);  // pinned images sit outside the budget
    HdTexturePixels px{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 2, 0, &px), 1);
    EXPECT_EQ(px.width, 8u);
    hd_texture_pixels_release(&px);

    // A second run makes no job for the pinned images and counts them as preloaded.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 1 << 20, 4, &s), 0);
    EXPECT_EQ(s.preloaded, 2);
    // The broken file has no pin, so it is counted as failed in this run too.
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.bytes, 16u * 16 * 4 + 8 * 4 * 4);
    // Pins beyond the cap are an error, with the counts reached.
    EXPECT_EQ(hd_texture_pack_preload(pack.get(), 100, 4, &s), -1);
    EXPECT_EQ(s.total, 3);
    EXPECT_EQ(s.preloaded, 2);
    EXPECT_EQ(s.bytes, 16u * 16 * 4 + 8 * 4 * 4);
    EXPECT_EQ(hd_texture_pack_preload(nullptr, 100, 4, &s), -1);
    // The stats still held 3 from the call before, so they are reset even when there is no pack.
    EXPECT_EQ(s.total, 0);
}

TEST(HdTexturePreload, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::pair<int, int>>> files;
        uint64_t cap;
        // The result is 1 when every candidate was preloaded, which includes having no candidates,
        // and 0 when one was over the cap or failed.
        int result, total, preloaded, over_cap, failed;
    };
    // Caps are in decoded bytes: a 4 x 4 image takes 64 and a 2 x 2 one 16, so 80 fits both
    // exactly and 64 holds one of two equal images. The cap of 1 << 40 is far above what 4097 x
    // 4096 needs, so that image counts as failed and not as over the cap.
    const Case cases[] = {
        {"all ambiguous", {{"5-index.png", {4, 4}}, {"5-ffffffff.png", {4, 4}}}, 1 << 20, 1, 0, 0, 0, 0},
        {"cap 0", {{"1-0.png", {4, 4}}, {"2-0.png", {2, 2}}}, 0, 0, 2, 0, 2, 0},
        {"4097 x 4096 fails its header check", {{"1-0.png", {4097, 4096}}}, 1ull << 40, 0, 1, 0, 0, 1},
        {"everything fits", {{"1-0.png", {4, 4}}, {"2-0.png", {2, 2}}}, 80, 1, 2, 2, 0, 0},
        {"one of two fits", {{"1-0.png", {4, 4}}, {"2-0.png", {4, 4}}}, 64, 0, 2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        for (const auto& [name, size] : c.files) texfix::write_png(dir / name, size.first, size.second);
        texfix::PackPtr pack = texfix::create_pack(dir.path());
        ASSERT_NE(pack, nullptr);
        HdTexturePreloadStats s;
        EXPECT_EQ(hd_texture_pack_preload(pack.get(), c.cap, 2, &s), c.result);
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.preloaded, c.preloaded);
        EXPECT_EQ(s.over_cap, c.over_cap);
        EXPECT_EQ(s.failed, c.failed);
    }
}

TEST(HdTexturePreload, RunnerRunsEveryJobOnceOnBoundedThreads) {
    // One counter per job: a skipped job leaves 0 and a repeated one 2. They are atomic because
    // jobs run on several threads.
    std::vector<std::atomic<int>> runs(1000);
    EXPECT_EQ(psx_texpreload::run(runs.size(), 4, [&](uint64_t i) { runs[i]++; }), 0u);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    // With no jobs the callback must not run; it would throw, and the runner would count that in
    // its result.
    EXPECT_EQ(psx_texpreload::run(0, 4, [](uint64_t) { throw std::runtime_error("never run"); }), 0u);

    // A thread limit of 0 acts as 1: the caller runs everything.
    std::set<std::thread::id> ids;
    std::mutex m;
    // The set is locked even though one thread is expected, since a runner that did start more
    // would otherwise corrupt it and hide the failure.
    psx_texpreload::run(20, 0, [&](uint64_t) {
        std::lock_guard<std::mutex> lock(m);
        ids.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});

    // Exceptions are counted and the other jobs go on.
    std::atomic<int> done{0};
    EXPECT_EQ(psx_texpreload::run(10, 3,
                                  [&](uint64_t i) {
                                      // Of jobs 0 to 9, numbers 1, 5 and 9 throw, which leaves
                                      // seven to finish.
                                      if (i % 4 == 1) throw std::runtime_error("job");
                                      done++;
                                  }),
              3u);
    EXPECT_EQ(done.load(), 7);
}

TEST(HdTexturePreload, TwoJobsStartOneWorkerThread) {
    ASSERT_GE(std::thread::hardware_concurrency(), 2u);
    // Taken before the run, since the checks compare the process's thread count with it.
    const size_t before = thread_count();
    std::atomic<int> arrived{0};
    std::atomic<size_t> seen{0};
    // The limit allows four threads but there are two jobs, and the caller takes one, so a single
    // thread is started.
    psx_texpreload::run(2, 4, [&](uint64_t) {
        // Each job waits for the other to arrive. If one thread ran both in turn, the first wait
        // would time out and seen would stay at the starting count, failing the check below.
        arrived++;
        // Both jobs run at once; the worker's own count is taken while it lives.
        wait_until([&] { return arrived.load() == 2; });
        const size_t n = thread_count();
        size_t prev = seen.load();
        // Keeps the larger of the two counts. A failed exchange reloads prev, so the loop ends
        // once n is stored or is no longer larger.
        while (n > prev && !seen.compare_exchange_weak(prev, n)) {
        }
    });
    EXPECT_EQ(arrived.load(), 2);
    EXPECT_EQ(seen.load(), before + 1);
    // A joined thread may stay listed in /proc for a moment after the join returns.
    EXPECT_TRUE(wait_until([&] { return thread_count() == before; })) << thread_count() << " vs " << before;
}
