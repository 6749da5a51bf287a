// The reference profile's paths in the GPU front end: the dispatch sink the runtime hands its
// released commands to, and the light GPU queue with the walker's readiness answers.
#include <cstring>
#include <vector>

#include "gpu_fixture.h"
#include "psx/gpu.h"
#include "psx/source_gpu_runtime.h"

extern int g_test_source_calls;  // the facade test's bit-exact triangle draws (cost 7 each)
extern std::vector<int> g_test_source_pages;

namespace {

// The call count and page list are globals that outlive a test, so they are emptied here; scale 1
// is what the dispatch needs to accept a triangle.
struct SourceDispatch : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        full_draw_area();
        gr_set_scale(1);
        g_test_source_calls = 0;
        g_test_source_pages.clear();
    }
    // Zero-initialising the release starts its count at 0, and each word appended advances it. The
    // result is the dispatch's extra cost: 0 for state and data words, 7 for a triangle here.
    static int release(uint32_t kind, std::initializer_list<uint32_t> words) {
        SourceGpuRelease r{};
        r.kind = kind;
        for (uint32_t w : words) r.words[r.count++] = w;
        return gpu_source_dispatch(&r);
    }
};

TEST_F(SourceDispatch, DataWordsReachTheStateMachineAndCostNothing) {
    // The transfer goes to x 0x20, y 0x10 and is 2 by 1 pixels, so a single data word completes
    // it. The word's low half lands at (32, 16) and its high half at (33, 16), after which the
    // state returns to 0.
    EXPECT_EQ(release(1, {0xA0000000u, 0x00100020u, 0x00010002u}), 0);
    EXPECT_EQ(gpu_state().gp0_state, 2) << "the CPU-to-VRAM transfer is set up";
    EXPECT_EQ(release(4, {0x7FFF1234u}), 0);
    EXPECT_EQ(px(32, 16), 0x1234);
    EXPECT_EQ(px(33, 16), 0x7FFF);
    EXPECT_EQ(gpu_state().gp0_state, 0);
}

TEST_F(SourceDispatch, TrianglesGoToTheBitExactRaster) {
    EXPECT_EQ(release(1, {0x20FFFFFFu, 0, 0x00000010u, 0x00100000u}), 7) << "the draw's extra cost";
    EXPECT_EQ(g_test_source_calls, 1);
    // A textured quad: the first triangle takes the page from the second vertex's texture word, the
    // second triangle draws with it.
    const uint32_t page = 0x0085;  // x 5, 8-bit
    // Nine words: the command with its colour, then a position and a texture word for each of four
    // vertices. Kinds 2 and 3 both carry the whole quad and draw one triangle each. The page's low
    // four bits give x 5, and bits 7-8 give depth 1.
    const std::initializer_list<uint32_t> quad = {0x2C808080u, 0,          0x12340000u, 0x10,  page << 16,
                                                  0x00100000u, 0x00001000, 0x00100010u, 0x1010};
    EXPECT_EQ(release(2, quad), 7);
    EXPECT_EQ(release(3, quad), 7);
    ASSERT_EQ(g_test_source_pages.size(), 3u);
    // The untextured triangle is recorded with page -1.
    EXPECT_EQ(g_test_source_pages[0], -1);
    EXPECT_EQ(g_test_source_pages[1], int(page));
    EXPECT_EQ(g_test_source_pages[2], int(page));
    EXPECT_EQ(gpu_state().texpage_x, 5);
    EXPECT_EQ(gpu_state().texpage_colors, 1);
}

TEST_F(SourceDispatch, StateWordsExecuteOnTheFrontEnd) {
    // The offset packs x in the low 11 bits and y in the next 11, hence 3 shifted by 11.
    EXPECT_EQ(release(1, {0xE5000000u | (3u << 11) | 7u}), 0);
    EXPECT_EQ(gpu_state().draw_offset_x, 7);
    EXPECT_EQ(gpu_state().draw_offset_y, 3);
    EXPECT_EQ(release(1, {0xE1000200u}), 0);
    EXPECT_EQ(gpu_state().dither_enabled, 1);
}

// The refusals end the process, so each release runs in a death-test child and the parent's state
// is left as it was. The scale is changed in the parent, so it has to be put back.
TEST_F(SourceDispatch, ARefusedBlockStopsTheRun) {
    // The facade test's block path refuses every block, as a scaled or enhanced renderer does.
    EXPECT_EXIT(release(1, {0x02000000u, 0, 0x00010010u}), ::testing::ExitedWithCode(1),
                "Source GPU block requires native software rendering without enhancement");
    gr_set_scale(2);
    EXPECT_EXIT(release(1, {0x20000000u, 0, 0x10, 0x00100000u}), ::testing::ExitedWithCode(1),
                "Source GPU triangle requires native software rendering without geometry enhancement");
    gr_set_scale(1);
}

// Starting with the queue's clock at the current cycle and no credit means no elapsed time is
// owed, so a test's balance comes from what it sets and sends.
struct LightQueue : GpuFixture {
    void SetUp() override {
        GpuFixture::SetUp();
        full_draw_area();
        gpu_state().source_gpu_queue_enabled = 1;
        gpu_state().gpu_queue.last_cycle = gpu_test_cycle;
        gpu_state().gpu_queue.credit = 0;
    }
    void TearDown() override {
        gpu_state().source_gpu_queue_enabled = 0;
        std::memset(&gpu_state().gpu_queue, 0, sizeof(gpu_state().gpu_queue));
        GpuFixture::TearDown();
    }
    static int32_t credit() { return gpu_state().gpu_queue.credit; }
};

TEST_F(LightQueue, PolylinesAreChargedPerSegment) {
    // A segment costs 16 plus 2 per pixel of its longer side: 16 pixels cost 48, taking 200 to 152
    // and then to 104.
    gpu_state().gpu_queue.credit = 200;
    gp0({0x48000000u, 0x00000000u, 0x00000010u});
    EXPECT_EQ(credit(), 200 - (16 + 2 * 16)) << "the first segment";
    gp0({0x00100010u});
    EXPECT_EQ(credit(), 200 - 2 * (16 + 2 * 16)) << "the second";
    const int32_t before = credit();
    gp0({0x55555555u});
    EXPECT_EQ(credit(), before) << "the terminator charges nothing";
    EXPECT_EQ(gpu_state().gp0_state, 0);

    gpu_test_cycle += 1000;
    gpu_queue_service();
    gp0({0x58000000u, 0x00000000u});
    // Read after the first colour and vertex, so the difference below is the segment's charge
    // alone: 16 + 2 * 8 = 32.
    const int32_t start = credit();
    gp0({0x00FFFFFFu});
    EXPECT_EQ(credit(), start) << "a colour word";
    gp0({0x00000008u});
    EXPECT_EQ(credit(), start - (16 + 2 * 8)) << "charged on its position word";
}

TEST_F(LightQueue, WalkerWaitsForTheQuadsFloor) {
    gpu_state().gpu_queue.credit = 256;
    // A flat quad whose second triangle costs less than the whole.
    gp0({0x28000000u, 0x00000000u, 0x00000040u, 0x00400000u, 0x00400040u});
    GpuState& g = gpu_state();
    ASSERT_EQ(g.gpu_walk_quad_pending, 1);
    EXPECT_EQ(gpu_dma_walk_ready(), 0) << "below the floor";
    // Credit returns at two a cycle, so the shortfall is halved and rounded up: 5 short needs 3
    // cycles. The ready answer then clears the pending flag.
    gpu_test_cycle += uint64_t(g.gpu_walk_quad_floor - credit() + 1) / 2;
    EXPECT_EQ(gpu_dma_walk_ready(), 1);
    EXPECT_EQ(g.gpu_walk_quad_pending, 0);
}

// The answers are 1 between commands, 0 for a polyline that has a segment and may still go on, and
// -1 where a command lacks words it must have.
TEST_F(LightQueue, LinkedListReadiness) {
    EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
    gpu_state().gpu_queue.credit = 1000;
    gp0({0x48000000u, 0x00000000u});
    EXPECT_EQ(gpu_dma_source_ll_ready(), -1) << "a mono polyline before its second vertex";
    gp0({0x00000010u});
    EXPECT_EQ(gpu_dma_source_ll_ready(), 0);
    gp0({0x55555555u});
    EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
    gp0({0x20000000u});
    EXPECT_EQ(gpu_dma_source_ll_ready(), -1) << "inside a command";
}

TEST_F(LightQueue, ClockBehindStops) {
    // One cycle ahead is enough to stop the run; equal clocks, as set up by the fixture, are
    // accepted.
    gpu_state().gpu_queue.last_cycle = gpu_test_cycle + 1;
    EXPECT_EXIT(gpu_queue_service(), ::testing::ExitedWithCode(1), "GPU queue clock moved backwards");
}

}  // namespace
