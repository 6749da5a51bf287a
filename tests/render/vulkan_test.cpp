// The Vulkan renderer in-process: its decisions that need no device (upload queue, texture
// coordinate limits, picture fitting, swapchain choices, the performance ring's text), and, in a
// hidden Vulkan window on lavapipe inside an Xvfb session, what the GPU images and the counters
// show after drawing, coherence and presentation.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "psx/gpu.h"
#include "psx/gpu_clut_cache.h"
#include "psx/gpu_renderer.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

using namespace vkr;

namespace {

int g_netplay = 0;
int test_netplay_active() { return g_netplay; }

struct Rect {
    int x0, y0, x1, y1;
    bool operator==(const Rect&) const = default;
};

std::vector<Rect> queued() {
    std::vector<Rect> out;
    for (int i = 0; i < s_up_count; i++)
        out.push_back({s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1});
    return out;
}

void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x0 << "," << r.y0 << ")-(" << r.x1 << "," << r.y1 << ")";
}

// ---- without a device ----

TEST(VulkanUploadQueue, MergesSplitsAndCollapsesRectangles) {
    struct Case {
        const char* name;
        std::vector<Rect> transfers;  // x, y, w, h
        std::vector<Rect> want;
    } cases[] = {
        {"touching transfers merge", {{0, 0, 16, 8}, {16, 0, 16, 8}}, {{0, 0, 31, 7}}},
        {"a transfer past both edges wraps",
         {{1020, 510, 8, 4}},
         {{1020, 510, 1023, 511}, {0, 510, 3, 511}, {1020, 0, 1023, 1}, {0, 0, 3, 1}}},
        {"a fill past the right edge", {{992, 40, 64, 16}}, {{992, 40, 1023, 55}, {0, 40, 31, 55}}},
        {"a nested rectangle adds nothing", {{0, 0, 64, 64}, {8, 8, 4, 4}}, {{0, 0, 63, 63}}},
        {"a covering rectangle replaces", {{8, 8, 4, 4}, {0, 0, 64, 64}}, {{0, 0, 63, 63}}},
        {"empty transfers are ignored", {{0, 0, 0, 8}, {5, 5, 8, -1}}, {}},
    };
    ASSERT_EQ(s_ready, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        up_clear();
        for (const Rect& t : c.transfers) up_add_transfer(t.x0, t.y0, t.x1, t.y1);
        EXPECT_EQ(queued(), c.want);
    }
    // The 65th rectangle before init leaves one covering all 65.
    up_clear();
    for (int i = 0; i < 65; i++) up_add(i * 10, i * 7, i * 10 + 2, i * 7 + 1);
    EXPECT_EQ(queued(), (std::vector<Rect>{{0, 0, 642, 449}}));
    up_clear();
}

TEST(VulkanTextureLimits, ShiftOneTexelAtTheEdges) {
    struct Case {
        const char* name;
        int t0, t1;  // rectangle ends
        int want_lo, want_hi, want_t0, want_t1;
    } rects[] = {
        {"sprite u 0..16", 0, 16, 0, 15, 0, 16},
        {"mirrored sprite U 16 to 0", 16, 0, 1, 16, 17, 1},
        {"one texel", 5, 5, 5, 5, 5, 5},
        {"crossing a 256 block", 250, 270, 0, 255, 250, 270},
    };
    for (const Case& c : rects) {
        SCOPED_TRACE(c.name);
        int t0 = c.t0, t1 = c.t1, lo = -1, hi = -1;
        rect_axis_limits(&t0, &t1, &lo, &hi);
        EXPECT_EQ(lo, c.want_lo);
        EXPECT_EQ(hi, c.want_hi);
        EXPECT_EQ(t0, c.want_t0);
        EXPECT_EQ(t1, c.want_t1);
    }
    const int x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
    int u[3] = {250, 260, 250}, lo = -1, hi = -1;
    triangle_axis_limits(u, x, y, 0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    int v[3] = {20, 20, 30};
    triangle_axis_limits(v, x, y, 0, &lo, &hi);
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(hi, 29);
    int w[3] = {20, 20, 30};
    triangle_axis_limits(w, x, y, 1, &lo, &hi);  // perspective: no shift
    EXPECT_EQ(hi, 30);
}

TEST(VulkanPresentFit, PicturesAndOverlaysLandWhereTheWindowWantsThem) {
    struct Case {
        int W, H;
        Rect want;
    } cases[] = {{1920, 1080, {240, 0, 1680, 1080}}, {1280, 1024, {0, 32, 1280, 992}}, {640, 480, {0, 0, 640, 480}}};
    for (const Case& c : cases) {
        int r[4];
        fit_rect(c.W, c.H, 4, 3, r);
        EXPECT_EQ((Rect{r[0], r[1], r[2], r[3]}), c.want) << c.W << "x" << c.H;
    }
    int fitted[4], r[4];
    fit_rect(1440, 1080, 4, 3, fitted);
    cpu_frame_rect(fitted, 224, r);
    EXPECT_EQ((Rect{r[0], r[1], r[2], r[3]}), (Rect{0, 36, 1440, 1044}));
    int x = 0, y = 0;
    overlay_position(1, 640, 480, 32, 240, 0.0f, &x, &y);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(y, 120);
    overlay_position(2, 640, 480, 200, 100, 0.5f, &x, &y);
    EXPECT_EQ(x, 220);
    EXPECT_EQ(y, 430);
}

TEST(VulkanSwapchainChoices, ModeCountAndDevice) {
    const VkPresentModeKHR lavapipe[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                                         VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
    EXPECT_EQ(choose_present_mode(0, lavapipe, 4), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(choose_present_mode(1, lavapipe, 4), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choose_present_mode(-1, lavapipe, 4), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(choose_present_mode(1, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_present_mode(0, nullptr, 0), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_image_count(3, 0), 4u);
    EXPECT_EQ(choose_image_count(2, 2), 2u);
    const int integrated_then_discrete[] = {1, 2}, two_discrete[] = {2, 2}, none[] = {0, 0};
    EXPECT_EQ(pick_best(integrated_then_discrete, 2), 1);
    EXPECT_EQ(pick_best(two_discrete, 2), 0);
    EXPECT_EQ(pick_best(none, 2), -1);
    StagingEntry cache[4] = {};
    const uint64_t caps[3] = {64, 128, 4096};
    for (int i = 0; i < 3; i++) {
        cache[i].buffer = reinterpret_cast<VkBuffer>(uintptr_t(i + 1));
        cache[i].capacity = caps[i];
    }
    EXPECT_EQ(staging_pick(cache, 4, 100), 1);
    cache[1].in_use = 1;
    EXPECT_EQ(staging_pick(cache, 4, 100), 2);
    EXPECT_EQ(staging_pick(cache, 4, 5000), -1);
}

TEST(VulkanRings, ASynchronisationMovesTheUnflushedBatchToTheStart) {
    std::vector<uint8_t> memory(size_t(65536) * 24);
    Ring ring;
    ring.map = memory.data();
    ring.stride = 24;
    ring.capacity = 65536;
    ring.base = 60000;
    ring.count = 10;
    for (int i = 0; i < 10 * 24; i++) memory[size_t(60000) * 24 + size_t(i)] = uint8_t(i + 1);
    ring_compact(&ring);
    EXPECT_EQ(ring.base, 0u);
    EXPECT_EQ(ring.count, 10u);
    for (int i = 0; i < 10 * 24; i++) ASSERT_EQ(memory[size_t(i)], uint8_t(i + 1)) << i;
}

TEST(VulkanState, DrawingBeforeInitWritesNothingButEndsThePreciseTriangle) {
    ASSERT_EQ(s_ready, 0);
    vkb_set_precise_triangle(1, 0, 0, 1 << 20, 0, 0, 1 << 20);
    EXPECT_EQ(g_st.precise_valid, 1);
    vkb_draw_flat_triangle(0, 0, 16, 0, 0, 16, 0x001F);
    EXPECT_EQ(g_st.precise_valid, 0);
    EXPECT_EQ(g_geo_ring.count, 0u);
}

TEST(VulkanState, SettersKeepTheirRanges) {
    vkb_set_scale(1);
    vkb_set_scale(8);
    EXPECT_EQ(vkb_scale(), 1);
    vkb_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_st.persp_valid, 0);
    vkb_set_texture_window(0xFFFFF);
    EXPECT_EQ((std::vector<int>(g_st.twin, g_st.twin + 4)), (std::vector<int>{31, 31, 31, 31}));
    vkb_set_texture_window(0);
}

// The ring's text with the counter values fixed and the performance counter masked.
std::string perf_text(int max, size_t size = 49152) {
    std::vector<char> buf(size);
    vk_perf_json(buf.data(), buf.size(), max);
    return std::regex_replace(std::string(buf.data()), std::regex("\"qpc\":[0-9]+"), "\"qpc\":Q");
}

TEST(VulkanPerfRing, WritesTheNewestRecordsInOrder) {
    perf_reset();
    for (int i = 0; i < 3; i++) {
        s_perf_cur.geo = uint32_t(i + 1);
        s_perf_cur.wclr = 7;
        perf_close();
    }
    std::string want = "[";
    for (int i = 0; i < 3; i++)
        want += std::string(i ? "," : "") + "{\"f\":" + std::to_string(i) +
                ",\"qpc\":Q,\"wait_us\":0,\"acquire_us\":0,\"present_us\":0,\"alloc\":0,\"alloc_kb\":0,\"oneshot\":0,"
                "\"submit\":0,\"sync\":0,\"pack\":0,\"blit\":0,\"upload\":0,\"copy\":0,\"geo\":" +
                std::to_string(i + 1) + ",\"tex\":0,\"wide\":0,\"wclr\":7}";
    want += "]";
    EXPECT_EQ(perf_text(10), want);
    EXPECT_EQ(perf_text(0), "[]");
    for (int i = 3; i < 1000; i++) perf_close();
    const std::string all = perf_text(1000, 1 << 20);
    EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 256);
    EXPECT_EQ(all.find("{\"f\":744,"), 1u);
    // A small buffer stops adding records once the text reaches its size - 256, and still closes.
    const std::string cut = perf_text(1000, 1024);
    EXPECT_EQ(cut.back(), ']');
    EXPECT_LT(std::count(cut.begin(), cut.end(), '{'), 5);
    EXPECT_GT(std::count(cut.begin(), cut.end(), '{'), 0);
    perf_reset();
}

// ---- on a device ----

class VulkanDevice : public ::testing::Test {
protected:
    static SDL_Window* window;
    static bool ready;

    static void SetUpTestSuite() {
        // The Vulkan loader unloads the driver with the instance; lavapipe's process-lifetime
        // allocations would then have no owner the leak checker could name, so it stays loaded.
        dlopen("libvulkan_lvp.so", RTLD_NOW);
        vk_netplay_active = test_netplay_active;
        vk_renderer_install();
        gr_set_backend(2);
        gpu_set_draw_timing(0);
        gpu_init();
        gpu_set_vblank_callback(nullptr);
        gr_set_scale(1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("vulkan test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        if (!window) return;
        vk_renderer_set_present_mode(1);
        ready = vk_renderer_init_context(window) == 1;
    }
    static void TearDownTestSuite() {
        vk_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
        gr_set_backend(0);
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << "no Vulkan device in this session";
        g_netplay = 0;
        vkb_set_draw_area(0, 0, 1023, 511);
        vkb_set_semi_transparency(0, 0);
        vkb_set_mask_bits(0, 0);
        vkb_set_texture_window(0);
        vkb_set_color_modulation(128, 128, 128, 0);
        vk_renderer_sync_cpu();
        vk_renderer_present_blank();
    }
    // Presents a frame and returns the counters of the record it closed.
    static std::string present_record() {
        vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
        return perf_text(1);
    }
};
SDL_Window* VulkanDevice::window = nullptr;
bool VulkanDevice::ready = false;

TEST_F(VulkanDevice, SwapchainOnLavapipe) {
    EXPECT_EQ(g_ctx.present_mode, VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(g_ctx.sc_requested, 4u);
    EXPECT_GE(g_ctx.sc_count, 4u);
    EXPECT_EQ(g_ctx.sc_format, VK_FORMAT_B8G8R8A8_UNORM);
}

TEST_F(VulkanDevice, AMaskedGpuPixelReadsBackWithItsMaskBit) {
    vkb_set_mask_bits(1, 0);
    vkb_draw_flat_rect(100, 100, 4, 4, uint16_t(31 | 16 << 10));
    vkb_set_mask_bits(0, 0);
    EXPECT_EQ(vkb_vram_read(101, 101), 0xC01F);
    EXPECT_EQ(s_gpu_dirty, 0);
    // Checking the mask leaves the pixel alone.
    vkb_set_mask_bits(0, 1);
    vkb_draw_flat_rect(100, 100, 4, 4, uint16_t(31 << 5));
    vkb_set_mask_bits(0, 0);
    EXPECT_EQ(vkb_vram_read(101, 101), 0xC01F);
}

TEST_F(VulkanDevice, BatchesCountInTheFrameRecord) {
    present_record();
    vkb_draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x001F);
    vkb_draw_flat_triangle(50, 10, 80, 10, 50, 40, 0x03E0);
    std::string r = present_record();
    EXPECT_NE(r.find("\"geo\":1,"), std::string::npos) << r;
    vkb_set_semi_transparency(1, 1);
    vkb_draw_textured_triangle(10, 50, 0, 0, 40, 50, 16, 0, 10, 80, 0, 16, 0, 480, 12 | 2 << 7);
    vkb_draw_textured_triangle(50, 50, 0, 0, 80, 50, 16, 0, 50, 80, 0, 16, 0, 480, 12 | 2 << 7);
    vkb_set_semi_transparency(0, 0);
    r = present_record();
    EXPECT_NE(r.find("\"tex\":2,"), std::string::npos) << r;
    // Three presented frames give three records.
    perf_reset();
    for (int i = 0; i < 3; i++) vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::string three = perf_text(10);
    EXPECT_EQ(std::count(three.begin(), three.end(), '{'), 3) << three;
}

TEST_F(VulkanDevice, SamplingAFreshlyDrawnClutPacksFirst) {
    // A 4-bit page at x 640 whose CLUT row y 500 the GPU has just drawn.
    vk_renderer_sync_cpu();
    vkb_draw_flat_rect(0, 500, 16, 1, 0x7FFF);
    present_record();
    vkb_draw_flat_rect(0, 500, 16, 1, 0x001F);
    vkb_draw_textured_rect(200, 200, 8, 8, 0, 0, 0, 500, 10);
    std::string r = present_record();
    EXPECT_NE(r.find("\"pack\":1,"), std::string::npos) << r;
    // An untouched page and CLUT: no pack.
    vkb_draw_flat_rect(0, 300, 16, 1, 0x001F);
    vkb_draw_textured_rect(220, 200, 8, 8, 0, 0, 0, 490, 11);
    r = present_record();
    EXPECT_NE(r.find("\"pack\":0,"), std::string::npos) << r;
}

TEST_F(VulkanDevice, TexelsComeFromTheirNibbleAndOnlyZeroIsTransparent) {
    // A 4-bit page at x 640, y 256 (page 10 + bit 4); its CLUT at (0, 510): entry i = i + 1, entry 3 =
    // black with the semi-transparency bit.
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; i++) clut[size_t(i)] = uint16_t(i + 1);
    clut[3] = 0x8000;
    clut[0] = 0;
    vkb_vram_transfer_in(0, 510, 16, 1, clut.data());
    const uint16_t words[2] = {0x3210, 0x7650};  // u 0-3 then u 4-7: u 4 -> 0, u 5 -> 5, u 6 -> 6
    vkb_vram_transfer_in(640, 256, 2, 1, words);
    vkb_draw_textured_rect(300, 450, 8, 1, 0, 0, 0, 510, 10 | 16);
    std::vector<uint16_t> out(8);
    vkb_vram_transfer_out(300, 450, 8, 1, out.data());
    // u 0: index 0 (transparent, the pixel keeps its 0); u 3: black with STP is drawn.
    EXPECT_EQ(out, (std::vector<uint16_t>{0, 2, 3, 0x8000, 0, 6, 7, 8}));
    // Checking the mask keeps the masked pixel (u 3) as it is.
    vkb_set_mask_bits(0, 1);
    vkb_set_color_modulation(64, 64, 64, 0);
    vkb_draw_textured_rect(300, 450, 8, 1, 0, 0, 0, 510, 10 | 16);
    vkb_set_mask_bits(0, 0);
    vkb_vram_transfer_out(300, 450, 8, 1, out.data());
    EXPECT_EQ(out[3], 0x8000);
    EXPECT_EQ(out[7], 4);  // 8 modulated by 64/128
}

// A state's CLUT cache record restored before the device exists (a state loaded before the
// renderer came up) keeps its entries: a 4-bit rectangle through the cached CLUT draws them, not
// VRAM's, and a state saved then records them.
TEST_F(VulkanDevice, AStateLoadedBeforeTheDeviceKeepsTheCachedEntries) {
    GpuClutCacheState state;
    state.y = 470;
    state.size = 16;
    for (int i = 0; i < 16; i++) state.entries[i] = uint16_t(0x0400 + i);
    vk_renderer_shutdown();
    // VRAM as the state holds it: texels 0..15 at the 4-bit page 640,256 and other entries under
    // the cached CLUT.
    uint16_t* vram = gpu_get_vram();
    for (int k = 0; k < 4; k++)
        vram[256 * 1024 + 640 + k] = uint16_t((4 * k) | (4 * k + 1) << 4 | (4 * k + 2) << 8 | (4 * k + 3) << 12);
    for (int i = 0; i < 16; i++) vram[470 * 1024 + i] = uint16_t(0x0010 + i);
    vkb_clut_cache_state(&state, 1);
    ready = vk_renderer_init_context(window) == 1;
    ASSERT_TRUE(ready);
    vkb_draw_textured_rect(300, 460, 16, 1, 0, 0, 0, 470, 10 | 16);
    std::vector<uint16_t> out(16);
    vkb_vram_transfer_out(300, 460, 16, 1, out.data());
    const std::vector<uint16_t> want(state.entries, state.entries + 16);
    EXPECT_EQ(out, want);
    GpuClutCacheState again;
    vkb_clut_cache_state(&again, 0);
    EXPECT_EQ(std::vector<uint16_t>(again.entries, again.entries + 16), want);
    vkb_clut_cache_clear();
}

TEST_F(VulkanDevice, LinesAndTheDrawAreaDecideWhatIsDrawn) {
    vkb_fill_rect(0, 200, 32, 8, 0);
    vkb_draw_line(0, 204, 10, 204, 0x001F);
    vkb_draw_line(20, 204, 20, 204, 0x001F);  // no length: its one point, as the software renderer plots it
    std::vector<uint16_t> out(32 * 3);
    vkb_vram_transfer_out(0, 203, 32, 3, out.data());
    for (int x = 0; x < 10; x++) {
        EXPECT_EQ(out[size_t(32 + x)], 0x001F) << x;
        EXPECT_EQ(out[size_t(x)], 0) << x;
        EXPECT_EQ(out[size_t(64 + x)], 0) << x;
    }
    EXPECT_EQ(out[32 + 20], 0x001F);
    EXPECT_EQ(out[32 + 21], 0);
    // The same draw area again keeps the batch; another one flushes it.
    vkb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    vkb_set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(g_geo_ring.count, 3u);
    vkb_set_draw_area(0, 0, 511, 511);
    EXPECT_EQ(g_geo_ring.count, 0u);
    vkb_set_draw_area(0, 0, 1023, 511);
    // A new blend mode ends the batch.
    vkb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    vkb_set_semi_transparency(1, 1);
    vkb_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    EXPECT_EQ(g_geo_ring.count, 3u);
    vkb_set_semi_transparency(0, 0);
}

TEST_F(VulkanDevice, FilteredTexelsKeepTheColourOfOpaqueNeighbours) {
    // A 15-bit page at x 768 of one colour with a transparent left half of column 0..3.
    std::vector<uint16_t> texels(16 * 16, 0x03E0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 4; x++) texels[size_t(y * 16 + x)] = 0;
    vkb_vram_transfer_in(768, 0, 16, 16, texels.data());
    vkb_set_texture_filter(1);
    vkb_set_color_modulation(128, 128, 128, 1);
    vkb_draw_textured_rect(400, 400, 16, 16, 0, 0, 0, 0, 12 | 2 << 7);
    vkb_set_texture_filter(0);
    EXPECT_EQ(vkb_vram_read(400, 405), 0);  // transparent base texel: nothing drawn
    for (int x : {404, 405, 410, 415}) EXPECT_EQ(vkb_vram_read(x, 405), 0x03E0) << x;
}

TEST_F(VulkanDevice, TheReleaseAfter1024PendingOnesSynchronisesFirst) {
    VkBuffer b;
    VkDeviceMemory m;
    void* map;
    ASSERT_EQ(make_staging(4096, &b, &m, &map), 1);
    vk_gpu_sync_internal();
    const uint32_t syncs = s_perf_cur.sync;
    for (int i = 0; i < 1024; i++) defer_release(b, m);
    EXPECT_EQ(s_perf_cur.sync, syncs);
    defer_release(b, m);
    EXPECT_EQ(s_perf_cur.sync, syncs + 1);
    vk_gpu_sync_internal();
}

TEST_F(VulkanDevice, NetplayReadsTheCpuCopyAndClearsTheDirtyFlag) {
    vkb_fill_rect(300, 300, 8, 8, 0x1234);
    EXPECT_EQ(vkb_vram_read(301, 301), 0x1234);
    g_netplay = 1;
    vkb_draw_flat_rect(300, 300, 8, 8, 0x001F);
    EXPECT_EQ(s_gpu_dirty, 1);
    EXPECT_EQ(vkb_vram_read(301, 301), 0x1234);
    EXPECT_EQ(s_gpu_dirty, 0);
    g_netplay = 0;
}

TEST_F(VulkanDevice, OverlappingCopiesMatchTheConsolesRowOrder) {
    // Each row is read whole before it is written: a copy one pixel to the right onto itself moves
    // the row, while a copy one row down repeats the rows it has already written.
    std::vector<uint16_t> row(16);
    for (int i = 0; i < 16; i++) row[size_t(i)] = uint16_t(i + 1);
    vkb_vram_transfer_in(0, 400, 16, 1, row.data());
    vkb_copy_rect(0, 400, 1, 400, 8, 1);
    std::vector<uint16_t> out(16);
    vkb_vram_transfer_out(0, 400, 16, 1, out.data());
    EXPECT_EQ(out, (std::vector<uint16_t>{1, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16}));
    std::vector<uint16_t> column(8);
    for (int i = 0; i < 8; i++) column[size_t(i)] = uint16_t(i + 1);
    vkb_vram_transfer_in(20, 400, 1, 8, column.data());
    vkb_draw_flat_rect(40, 40, 2, 2, 0x001F);  // the GPU is ahead of the CPU copy
    vkb_copy_rect(20, 400, 20, 401, 1, 4);
    vkb_vram_transfer_out(20, 400, 1, 8, out.data());
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 8), (std::vector<uint16_t>{1, 1, 1, 1, 1, 6, 7, 8}));
    EXPECT_EQ(vkb_vram_read(41, 41), 0x001F);
    // A copy past the right edge wraps like the console's.
    vkb_vram_transfer_in(0, 410, 16, 1, row.data());
    vkb_copy_rect(0, 410, 1020, 411, 8, 1);
    EXPECT_EQ(vkb_vram_read(1023, 411), 4);
    EXPECT_EQ(vkb_vram_read(3, 411), 8);
    // A GPU-drawn source reaches a non-overlapping destination through the GPU copy.
    vkb_draw_flat_rect(500, 0, 4, 4, 0x03E0);
    vkb_copy_rect(500, 0, 600, 0, 4, 4);
    EXPECT_EQ(vkb_vram_read(602, 2), 0x03E0);
}

TEST_F(VulkanDevice, DisplayedMovieFramesStayOnTheCpuCopy) {
    vk_renderer_present_blank();
    gpu_write_gp1(0x08000000u | 1u | 1u << 2 | 1u << 4);  // 640 x 480, 24-bit
    ASSERT_TRUE(gpu_display_is_depth24());
    std::vector<uint16_t> frame(960 * 480, 0x5555);
    vkb_vram_transfer_in(0, 0, 960, 480, frame.data());
    EXPECT_EQ(s_up_count, 0);
    // A read while the GPU is dirty keeps the frame.
    vkb_draw_flat_rect(1000, 500, 2, 2, 0x001F);
    EXPECT_EQ(vkb_vram_read(500, 300), 0x5555);
    gpu_write_gp1(0x08000000u);
    vkb_fill_rect(0, 0, 1024, 512, 0);
    vk_renderer_sync_cpu();
}

// lavapipe's X11 presentation never reports a resized window as out-of-date, so the acquire
// says it once here, after a real resize.
PFN_vkAcquireNextImageKHR g_real_acquire = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL acquire_out_of_date_once(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore, VkFence,
                                                        uint32_t*) {
    vkf.AcquireNextImageKHR = g_real_acquire;
    return VK_ERROR_OUT_OF_DATE_KHR;
}

TEST_F(VulkanDevice, AnOutOfDateSwapchainDropsOneFrameAndKeepsItsCounts) {
    SDL_ShowWindow(window);
    SDL_SetWindowSize(window, 800, 600);
    SDL_PumpEvents();
    present_record();
    perf_reset();
    vkb_draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x001F);
    // The swap interval takes effect with the next swapchain: 0 gives IMMEDIATE.
    vk_renderer_set_present_mode(0);
    EXPECT_EQ(g_ctx.present_mode, VK_PRESENT_MODE_MAILBOX_KHR);
    g_real_acquire = vkf.AcquireNextImageKHR;
    vkf.AcquireNextImageKHR = acquire_out_of_date_once;
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
    EXPECT_EQ(perf_text(10), "[]") << "the dropped frame closed a record";
    EXPECT_EQ(g_ctx.sc_w, 800u);
    EXPECT_EQ(g_ctx.sc_h, 600u);
    EXPECT_EQ(g_ctx.present_mode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(g_ctx.sc_requested, 4u);
    vk_renderer_set_present_mode(1);
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const std::string after = perf_text(10);
    EXPECT_EQ(std::count(after.begin(), after.end(), '{'), 1) << after;
    EXPECT_NE(after.find("\"geo\":1,"), std::string::npos) << after;
    SDL_SetWindowSize(window, 640, 480);
    SDL_HideWindow(window);
    SDL_PumpEvents();
    // One more swapchain, at the suite's size and in its MAILBOX mode, for the cases after this one.
    vkf.AcquireNextImageKHR = acquire_out_of_date_once;
    vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(g_ctx.present_mode, VK_PRESENT_MODE_MAILBOX_KHR);
}

TEST_F(VulkanDevice, WideSurfacesClearTheirMarginsAndStayFour) {
    vkb_wide_configure(640, 64);
    ASSERT_EQ(vkb_wide_set_target(0), reinterpret_cast<void*>(intptr_t(0)));
    EXPECT_EQ(s_wide_cur, 0);
    vkb_wide_clear(0, 0, 512, 0);
    vkb_wide_clear_margins(0, 0, 16, 0x001F, 3);
    std::vector<uint32_t> rows(640 * 16);
    ASSERT_EQ(vkb_render_wide_display(rows.data(), 640 * 4, 0, 0, 16), 640 * 16);
    for (int x : {0, 63, 576, 639}) EXPECT_EQ(rows[size_t(x)], 0xFFF80000u) << x;
    for (int x : {64, 320, 575}) EXPECT_EQ(rows[size_t(x)], 0xFF000000u) << x;
    // A primitive lands shifted by the margin; a rectangle over the whole 4:3 part fills the whole
    // surface rows, margins included.
    vkb_draw_flat_rect(10, 300, 4, 4, 0x03E0);
    vkb_draw_flat_rect(0, 100, 512, 8, 0x7C00);
    std::vector<uint32_t> row(640);
    ASSERT_EQ(vkb_render_wide_display(row.data(), 640 * 4, 0, 301, 1), 640);
    EXPECT_EQ(row[74], 0xFF00F800u);
    EXPECT_EQ(row[10], 0xFF000000u);
    ASSERT_EQ(vkb_render_wide_display(row.data(), 640 * 4, 0, 104, 1), 640);
    for (int x : {0, 63, 64, 320, 575, 639}) EXPECT_EQ(row[size_t(x)], 0xFF0000F8u) << x;
    EXPECT_EQ(vkb_vram_read(511, 104), 0x7C00);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    EXPECT_EQ(vk_renderer_present_wide(555, 0, 240, 0), 0);
    // An unknown base reads nothing and makes nothing.
    EXPECT_EQ(vkb_render_wide_display(rows.data(), 640 * 4, 777, 0, 16), 0);
    EXPECT_EQ(s_wide[1].colour.image, VkImage(VK_NULL_HANDLE));
    // Four bases get surfaces; a fifth does not.
    for (int base : {320, 640, 960}) vkb_wide_set_target(base);
    EXPECT_NE(s_wide[3].colour.image, VkImage(VK_NULL_HANDLE));
    vkb_wide_set_target(100);
    EXPECT_EQ(s_wide_cur, -1);
    vkb_wide_disable_target();
    vkb_wide_configure(0, 0);
    EXPECT_EQ(s_wide[0].colour.image, VkImage(VK_NULL_HANDLE));
}

}  // namespace
