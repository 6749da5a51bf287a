#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/frame_timing.h"

namespace {

uint64_t g_tick = 0;
uint64_t fake_now() { return g_tick; }

std::string summary(int frames) {
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, frames);
    return buf;
}

// One frame whose input, paced and swap stamps are `step` ticks apart.
void latency_frame(uint64_t step) {
    latency_ring_frame_begin();
    g_tick += step;
    latency_ring_mark(1);
    g_tick += step;
    latency_ring_mark(2);
    g_tick += step;
    latency_ring_mark(3);
    g_tick += step;
}

// The rings are one per process and keep what they were given: each case below fills them in a
// freshly started process of its own, so it holds with any order or repeat. The process exits with
// 1 when a check failed there; its output shows which.
template <typename Body>
void in_fresh_process(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void latency_ring_cases() {
    latency_ring_set_clock(fake_now, 1'000'000);  // ticks are microseconds
    g_tick = 1000;
    latency_ring_mark(1);  // before any frame: ignored
    EXPECT_EQ(latency_ring_total(), 0u);
    latency_frame(10);
    latency_ring_mark(4);  // no such stage
    const std::string one = summary(1);
    EXPECT_NE(one.find("\"frames\":1,"), std::string::npos) << one;
    EXPECT_NE(one.find("\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find("\"input_to_paced\":{\"mean_us\":10.0,\"min_us\":10.0,\"max_us\":10.0,\"p50_us\":10.0,"
                       "\"p95_us\":10.0,\"n\":1}"),
              std::string::npos)
        << one;
    latency_ring_set_backend("software");
    latency_ring_set_present_mode(0);
    latency_frame(10);
    const std::string two = summary(0);
    EXPECT_EQ(two.rfind("{\"backend\":\"software\",\"present_mode\":0,\"frames\":2,", 0), 0u) << two;
    EXPECT_NE(two.find("\"frame_period\":{\"mean_us\":40.0"), std::string::npos) << two;

    for (int i = 0; i < 10'000; i++) latency_frame(1);
    std::vector<char> big(1 << 20);
    latency_ring_dump_json(big.data(), big.size(), 5000);
    const std::string dump = big.data();
    size_t records = 0;
    for (size_t p = dump.find("{\"f\":"); p != std::string::npos; p = dump.find("{\"f\":", p + 1)) records++;
    EXPECT_EQ(records, 4096u);
    EXPECT_EQ(dump.rfind("[{\"f\":5906,\"input\":0.0,\"paced\":1.0,", 0), 0u) << dump.substr(0, 80);
    EXPECT_EQ(dump.back(), ']');

    // Host frames at 60 Hz on a nanosecond counter: a record takes about 80 bytes.
    latency_ring_set_clock(fake_now, 1'000'000'000);
    for (int i = 0; i < 60; i++) latency_frame(4'170'000);
    char small[200];
    const int n = latency_ring_dump_json(small, sizeof small, 50);
    const std::string s(small, size_t(n));
    EXPECT_EQ(s.back(), ']');
    EXPECT_EQ(s.find("},{"), std::string::npos) << s;  // at most one record
    latency_ring_set_clock(nullptr, 0);
}

TEST(LatencyRing, WindowsSummaryAndDump) { in_fresh_process(latency_ring_cases); }

void present_image_ring_cases() {
    struct Case {
        int w, h, want;
    } cases[] = {{640, 480, 160}, {1, 1000, 1}, {10000, 100, 720}, {0, 480, 0}, {320, -1, 0}, {368, 240, 184}};
    for (const Case& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;

    ASSERT_EQ(present_image_ring_accepting(), 1);
    // A 2x1 ARGB picture: left red, right blue; the thumbnail is 240 wide.
    const uint32_t argb[2] = {0xFFFF0000u, 0xFF0000FFu};
    present_image_ring_push_argb(7, argb, 2, 1, 2);
    std::vector<uint8_t> rows(size_t(kPresentImageHeight) * 4 * 4, 0);
    for (int r = 0; r < kPresentImageHeight; r++) rows[size_t(r) * 16] = uint8_t(r);  // red = row number
    present_image_ring_push(8, rows.data(), 4, 16, 1);
    present_image_ring_push(9, rows.data(), 721, 16, 0);  // too wide: ignored
    int lo = -1, hi = -1, count = -1;
    present_image_ring_span(&lo, &hi, &count);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 8);
    EXPECT_EQ(count, 2);

    uint8_t* rgb = nullptr;
    int w = 0, h = 0, frame = 0;
    ASSERT_EQ(present_image_ring_get_rgb(7, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(rgb[0], 0xF8);                       // red
    EXPECT_EQ(rgb[size_t(239) * 3 + 2], 0xF8);      // blue
    std::free(rgb);
    ASSERT_EQ(present_image_ring_get_sequence_rgb(2, &rgb, &w, &h, &frame), 1);
    EXPECT_EQ(frame, 8);
    EXPECT_EQ(rgb[0], 119 & 0xF8);  // flipped: row 0 from source row 119
    std::free(rgb);

    EXPECT_EQ(present_image_ring_set_frozen(1), 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    present_image_ring_push(10, rows.data(), 4, 16, 0);
    present_image_ring_span(nullptr, &hi, &count);
    EXPECT_EQ(count, 2);  // frozen: pushes ignored, reads still served
    ASSERT_EQ(present_image_ring_get_rgb(8, &rgb, &w, &h), 1);
    std::free(rgb);
    EXPECT_EQ(present_image_ring_get_rgb(99, &rgb, &w, &h), 0);
    present_image_ring_set_frozen(0);
}

TEST(PresentImageRing, ThumbnailsAndSpans) { in_fresh_process(present_image_ring_cases); }

uint64_t g_cycle = 0;
uint64_t fake_cycle() { return g_cycle; }

TEST(GpuTimeline, HoldsTheLastEventsAndNamesKinds) {
    uint64_t frame = 3;
    frame_timing_set_sources(fake_cycle, &frame);
    const uint64_t base = gpu_timeline_total();
    g_cycle = 500;
    gpu_timeline_note(1, 1, 0);
    GpuTimelineEvent e{};
    ASSERT_EQ(gpu_timeline_get(base, &e), 1);
    EXPECT_EQ(e.cycle, 500u);
    EXPECT_EQ(e.frame, 3u);
    EXPECT_EQ(e.kind, 1);
    for (uint32_t i = 0; i < kGpuTimelineSize; i++) gpu_timeline_note(9, int(i), 0);
    const uint64_t total = gpu_timeline_total();
    EXPECT_EQ(gpu_timeline_get(total - kGpuTimelineSize, &e), 1);
    EXPECT_EQ(gpu_timeline_get(total - kGpuTimelineSize - 1, &e), 0);  // 32,769 behind
    EXPECT_EQ(gpu_timeline_get(total, &e), 0);
    gpu_timeline_set_frozen(1);
    gpu_timeline_note(6, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), total);
    gpu_timeline_set_frozen(0);
    EXPECT_STREQ(gpu_timeline_kind_name(1), "vblank");
    EXPECT_STREQ(gpu_timeline_kind_name(9), "fill");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(0), "?");
    frame_timing_set_sources(nullptr, nullptr);
}

}  // namespace
