// The OpenGL renderer's render thread on a hidden context (run through tests/support/with_x): what
// the recording table records or hands over, what the executor does with presents and unknown
// operations, the frame-cost measurement, and the start, hold, boundary and stop rules.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gl_harness.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/widescreen_tags.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

using namespace rendertest;

namespace {

// The struct is zeroed first and returned by value, so a test can keep one snapshot and subtract
// it from a later one.
RenderThreadStats stats() {
    RenderThreadStats s{};
    rt_get_stats(&s);
    return s;
}

// At most 64 events are copied. They arrive newest first, so `reasons().front()` names the latest
// hand-over: after a sync named "first" and a later read-back, it gives "vram_read".
std::vector<std::string> reasons() {
    RenderThreadAcquireEvent ev[64];
    const int n = rt_acquire_events(ev, 64);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.push_back(ev[i].reason);
    return out;
}

// The mask keeps bit 15 clear, and with seed 3 pixel 1 is 37 + 3 = 40. As 37 is odd, values repeat
// only after 32768 pixels, so in a 1024-wide image rows 32 apart are equal.
std::vector<uint16_t> pattern(int w, int h, int seed) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); i++) px[i] = uint16_t((i * 37u + unsigned(seed)) & 0x7FFF);
    return px;
}

// The harness is a member, so each test gets its own, and it is destroyed only after TearDown has
// stopped the render thread that uses its context.
class RenderThread : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(h.ready) << h.setup_log;
        display_320x240();
    }
    // Puts back the process-wide settings that outlive the fixture. The thread stops first, so
    // nothing is still running on it when they change, and the stop is also reached by tests that
    // never started one. The ring goes back to 32 MiB, which the upload test shrinks.
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_render_thread_measure(0);
        g_gl_rth_ring_bytes = 33554432;
        gl_renderer_set_present_thread(0, 3);
        if (s_hd_native_authority) gl_renderer_set_hd_texture_mode(0);
    }
    // An ASSERT in a helper returns from the helper only: when the start fails, the test is marked
    // failed but its body carries on.
    void start(int frames = 2) { ASSERT_EQ(gl_renderer_render_thread_start(frames), 1); }
    GlHarness h;
};

TEST_F(RenderThread, StartClampsTheFramesAheadAndRunsOnce) {
    // The limit is held to 1..8: 0 and -3 become 1, 20 becomes 8, and 2 is kept.
    for (const auto& [asked, limit] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {20, 8}, {2, 2}}) {
        SCOPED_TRACE(asked);
        start(asked);
        EXPECT_EQ(stats().max_frames, limit);
        EXPECT_EQ(gl_renderer_render_thread_start(5), 1) << "a second start changes nothing";
        EXPECT_EQ(stats().max_frames, limit);
        // The next round needs this stop, because a start while the thread runs keeps the old
        // limit.
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    }
    // The slot count is held to 2..4, so 9 gives 4 and 0 gives 2. TearDown switches the present
    // thread off again.
    gl_renderer_set_present_thread(1, 9);
    EXPECT_EQ(s_pt_slots, 4);
    gl_renderer_set_present_thread(1, 0);
    EXPECT_EQ(s_pt_slots, 2);
}

TEST_F(RenderThread, HoldsDrainOnceAFrameAndTheBoundaryHandsTheirWorkBack) {
    start();
    const std::vector<uint16_t> px = pattern(16, 16, 3);
    gr_vram_transfer_in(100, 100, 16, 16, px.data());
    EXPECT_EQ(stats().records, 1u);
    // The first sync drains the ring and takes the context. The second finds the hold already in
    // place in the same frame, so the acquire count stays at 1.
    gl_renderer_render_thread_sync("first");
    gl_renderer_render_thread_sync("second");
    EXPECT_EQ(stats().acquires, 1u) << "one hand-over a frame";
    // During a hold `s_vram` points to the published copy, and the boundary points it back to the
    // private one. Code that keeps the old pointer across either step would use the wrong copy.
    EXPECT_EQ(s_vram, s_rth_vram_pub);
    // VRAM is 1024 pixels wide, so pixel (100, 100) is at index 100 * 1024 + 100. The 32 bytes
    // compared are the 16 pixels of the upload's first row.
    EXPECT_EQ(std::memcmp(s_rth_vram_pub + 100 * 1024 + 100, px.data(), 32), 0) << "the hold sees the upload";
    // Drawn directly under the hold, into the emulation side's copy.
    gr_vram_write(7, 9, 0x1234);
    EXPECT_EQ(stats().records, 1u);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(s_vram, s_rth_vram_priv);
    EXPECT_EQ(s_rth_vram_priv[9 * 1024 + 7], 0x1234) << "the working copy took the held frame's work";
    // The hold has ended, so this read-back takes a new one, which is the "vram_read" event
    // checked next.
    EXPECT_EQ(read_back(7, 9, 1, 1), std::vector<uint16_t>{0x1234});
    EXPECT_EQ(reasons().front(), "vram_read");
}

TEST_F(RenderThread, ARepeatedSetterAddsNoRecordUntilAHoldHandsTheStateOver) {
    // `set` calls the public setter and `state` reads the renderer's own variable. `state` is
    // called only under a hold, when the ring has been drained and the render thread is not
    // changing the variable. The lambdas capture nothing, so they convert to plain function
    // pointers. `a` and `b` must differ, or the second value would count as a repeat.
    struct Case {
        const char* name;
        void (*set)(int);
        int (*state)();
        int a, b;
    };
    const Case cases[] = {
        {"semi", [](int v) { gr_set_semi_transparency(1, v); }, [] { return s_semi_mode; }, 1, 2},
        {"modulation", [](int v) { gr_set_color_modulation(v, 128, 128, 0); }, [] { return s_mod_r; }, 40, 90},
        {"window", [](int v) { gr_set_texture_window(uint32_t(v)); }, [] { return s_tw_mask_x; }, 3, 7},
        {"mask", [](int v) { gr_set_mask_bits(v, 0); }, [] { return s_mask_set; }, 1, 0},
        {"offset", [](int v) { gr_set_draw_offset(v, 0); }, [] { return s_off_x; }, 12, -5},
        {"dither", [](int v) { gr_set_dither(v); }, [] { return s_dither_bit; }, 1, 0},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t r0 = stats().records;
        c.set(c.a);
        c.set(c.a);
        EXPECT_EQ(stats().records, r0 + 1) << "the repeat adds no record";
        c.set(c.b);
        EXPECT_EQ(stats().records, r0 + 2);
        gl_renderer_render_thread_sync("state");
        EXPECT_EQ(c.state(), c.b);
        // Set directly under the hold: the ring's last value is no longer the state.
        c.set(c.a);
        EXPECT_EQ(c.state(), c.a);
        gl_renderer_render_thread_frame_boundary();
        ASSERT_EQ(rt_held(), 0);
        const uint64_t r1 = stats().records;
        // For "semi", the ring last carried 2, then the hold set 1 directly. Comparing 2 with the
        // ring's last value would drop this call and leave the state at 1, so a hold has to forget
        // what was last recorded.
        c.set(c.b);
        EXPECT_GT(stats().records, r1) << "recorded again after the hold";
        gl_renderer_render_thread_sync("state again");
        EXPECT_EQ(c.state(), c.b);
        gl_renderer_render_thread_frame_boundary();
    }
    // A triangle's inputs repeat only while off: its draw turns them off.
    const uint64_t r0 = stats().records;
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(0, 0, 0, 0);
    gr_set_perspective_triangle(0, 0, 0, 0);
    // Four calls, two records: each setter records its first "off" and drops the repeat.
    EXPECT_EQ(stats().records, r0 + 2);
    gr_set_precise_triangle(1, 65536, 0, 0, 65536, 65536, 65536);
    gr_set_precise_triangle(1, 65536, 0, 0, 65536, 65536, 65536);
    gr_set_perspective_triangle(1, 0.5f, 0.5f, 0.5f);
    gr_set_perspective_triangle(1, 0.5f, 0.5f, 0.5f);
    // All four "on" calls are recorded, repeats included, giving 2 + 4 = 6.
    EXPECT_EQ(stats().records, r0 + 6);
}

TEST_F(RenderThread, StopWhileHeldLeavesTheContextHere) {
    start();
    gl_renderer_render_thread_sync("stop");
    // The sync made the context current on this thread. Stop must leave it so, or the GL calls
    // that follow on the caller would have no context.
    const SDL_GLContext ctx = SDL_GL_GetCurrentContext();
    ASSERT_NE(ctx, nullptr);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx);
    EXPECT_EQ(peek(0, 0, 4, 1).size(), 4u) << "GL works on the caller";
}

// Uploads the whole of VRAM through a ring that can hold it and one that cannot. The payload is 16
// + 1048576 = 1048592 bytes, already more than the 1 MiB ring, so there the upload is done under a
// hold. Both ways must leave the same pixels.
TEST_F(RenderThread, UploadsAreRecordedWholeOrHandedOver) {
    const std::vector<uint16_t> px = pattern(1024, 512, 5);
    for (uint64_t ring : {uint64_t(33554432), uint64_t(1048576)}) {
        SCOPED_TRACE(ring);
        // Set before the start, so that the new ring is made with this size.
        g_gl_rth_ring_bytes = ring;
        start();
        const RenderThreadStats before = stats();
        gr_vram_transfer_in(0, 0, 1024, 512, px.data());
        const RenderThreadStats after = stats();
        if (ring > 1048576) {
            // The record takes 16 bytes more than its payload, rounded up to a multiple of 16:
            // 1048592 + 16 = 1048608.
            EXPECT_EQ(after.bytes - before.bytes, (1048592u + 31u) / 16u * 16u) << "16 + 2 x 1024 x 512 payload bytes";
            EXPECT_EQ(after.oversize, 0u);
        } else {
            EXPECT_EQ(after.oversize, 1u);
            EXPECT_EQ(reasons().front(), "oversize_upload");
        }
        EXPECT_EQ(read_back(1000, 500, 8, 1),
                  std::vector<uint16_t>(px.begin() + 500 * 1024 + 1000, px.begin() + 500 * 1024 + 1008));
        gl_renderer_render_thread_stop();
    }
}

TEST_F(RenderThread, HdModeReadsThePublishedCopyWithoutAHold) {
    ASSERT_EQ(gl_renderer_set_hd_texture_mode(1), 1);
    start();
    const std::vector<uint16_t> px = pattern(1024, 512, 9);
    gr_vram_transfer_in(0, 0, 1024, 512, px.data());
    // Taken after the upload, so that only the read is counted.
    const RenderThreadStats before = stats();
    uint16_t out[16];
    // The rectangle crosses both edges of VRAM and wraps: columns 1022, 1023, 0, 1 and rows 510,
    // 511, 0, 1.
    gr_vram_transfer_out(1022, 510, 4, 4, out);
    EXPECT_EQ(stats().acquires, before.acquires) << "op 43 and a drain, no hold";
    EXPECT_EQ(stats().records, before.records + 1);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(out[r * 4 + c], px[size_t((510 + r) & 511) * 1024 + size_t((1022 + c) & 1023)]) << r << "," << c;
    std::vector<uint16_t> all(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, all.data());
    EXPECT_EQ(all, px);
}

TEST_F(RenderThread, HdModeWaitsForAnOpenUploadToClose) {
    start();
    rtb_vram_upload_open(1);
    // A return of 0 here means put off, not refused: the request is remembered, and closing the
    // upload applies it without a second call.
    EXPECT_EQ(gl_renderer_set_hd_texture_mode(1), 0);
    EXPECT_EQ(s_hd_native_authority, 0) << "deferred while the upload is open";
    rtb_vram_upload_open(0);
    EXPECT_EQ(s_hd_native_authority, 1);
}

TEST_F(RenderThread, MirrorsAnswerWithoutTheRenderThread) {
    start();
    gr_set_draw_area(10, 20, 300, 200);
    int l = 0, t = 0, r = 0, b = 0;
    gr_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ((std::vector<int>{l, t, r, b}), (std::vector<int>{10, 20, 300, 200}));
    EXPECT_EQ(stats().acquires, 0u);
    EXPECT_EQ(rth_draw_flags(), 0) << "a draw without native-wide carries no classification";
    rtb_wide_configure(64, 40);
    EXPECT_EQ(s_rthm_wide_w, 64);
    EXPECT_EQ(rth_draw_flags() & 1, 1);
    rtb_wide_set_target_mirror(512);
    EXPECT_EQ(s_rthm_cur, 1);
    // Width 0 switches native-wide off and resets the whole mirror: the offset becomes 0 although
    // 40 is passed, and each base becomes -1.
    rtb_wide_configure(0, 40);
    EXPECT_EQ(s_rthm_wide_w, 0);
    EXPECT_EQ(s_rthm_wide_off, 0);
    EXPECT_EQ(s_rthm_cur, 0);
    for (int base : s_rthm_base) EXPECT_EQ(base, -1);
}

// The decision depends on the previous call as well as the argument: 2 is dropped, the next 2
// runs, 3 is dropped, then 1 and 0 run. The sequence ends on a present that ran, so no drop is
// left pending for a later caller. The stale count is a running total, hence the difference.
TEST_F(RenderThread, StalePresentsAreDroppedButNeverTwiceInARow) {
    const uint64_t stale = s_rth_presents_stale.load();
    EXPECT_EQ(rth_present_decide(2), 0);
    EXPECT_EQ(rth_present_decide(2), 1) << "the one after a dropped present runs";
    EXPECT_EQ(rth_present_decide(3), 0);
    EXPECT_EQ(rth_present_decide(1), 1);
    EXPECT_EQ(rth_present_decide(0), 1);
    EXPECT_EQ(s_rth_presents_stale.load() - stale, 2u);
}

TEST_F(RenderThread, PresentImagesFollowTheHeaderInMaskOrder) {
    // The header is 22 int32 values, 88 bytes: the request, the mask, five widths from index 2 and
    // five heights from index 7. Images follow at 4 bytes a pixel with no gap for absent ones.
    // Image 1 (2 x 3) takes 24 bytes at 88, so image 3 (4 x 1) starts at 112.
    std::vector<uint8_t> payload(88 + 4 * (2 * 3 + 4 * 1));
    int32_t head[22] = {};
    head[0] = 1;
    head[1] = (1 << 1) | (1 << 3);
    head[2 + 1] = 2, head[7 + 1] = 3;
    head[2 + 3] = 4, head[7 + 3] = 1;
    std::memcpy(payload.data(), head, 88);
    RthOverlaySet ov{};
    // The pixel pointers point into the payload itself, so it must outlive the overlay set.
    rth_overlay_from_payload(payload.data(), &ov);
    EXPECT_EQ(ov.osd_request, 1u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(ov.pixels[1]), payload.data() + 88);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(ov.pixels[3]), payload.data() + 88 + 24);
    for (int i : {0, 2, 4}) EXPECT_EQ(ov.pixels[i], nullptr) << i;
}

// A projected triangle and the native-wide present are recorded like any draw and present: no
// hand-over, and the render thread draws the triangle exactly as the direct path does.
TEST_F(RenderThread, ProjectedTrianglesAndTheWidePresentAreRecorded) {
    // Bit 15 is set in every texel, so none is 0, the value the PlayStation GPU treats as
    // transparent and would leave undrawn.
    std::vector<uint16_t> tex(64 * 64);
    for (int i = 0; i < 64 * 64; i++) tex[i] = uint16_t(0x8000 | (i * 37 & 0x7FFF));
    upload(768, 0, 64, 64, tex);
    start();
    gr_wide_configure(432, 56);
    gr_wide_set_target(64);
    const ProjectedVertex v[3] = {{10, 10, 1, 0, 0, 1, 1, 1}, {60, 12, 1, 50, 2, 1, 1, 1}, {15, 70, 1, 5, 60, 1, 1, 1}};
    // A PlayStation texture page: 12 * 64 = 768 is the column of the upload above, and 2 in bits 7
    // and 8 selects 15-bit direct colour.
    const int page = 12 | 2 << 7;
    // Clears the picture to black, so that any pixel other than 0 comes from the triangle. The
    // snapshot follows it, leaving just the triangle and the accepted present in the count of 2.
    gp0({0x02000000u, 0, (240u << 16) | 320u});
    const RenderThreadStats before = stats();
    const uint64_t presents = s_rth_presents.load();
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    gl_renderer_draw_projected_triangle(v, page, 0, 480, 1, -1, 0);
    EXPECT_EQ(gl_renderer_present_wide_fbo(64, 0, 240, 0), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(128, 0, 240, 0), 0) << "no surface will exist for that base";
    const RenderThreadStats after = stats();
    EXPECT_EQ(after.records - before.records, 2u);
    EXPECT_EQ(s_rth_presents.load() - presents, 1u);
    EXPECT_EQ(after.acquires, 0u) << "nothing took the context back";

    gl_renderer_render_thread_sync("check");
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, 1) << "the render thread ran the wide present";
    const std::vector<uint16_t> recorded = peek(0, 0, 80, 80);
    // The hold from the sync is still in place, so this clear and triangle run directly on this
    // thread and give the reference picture.
    gp0({0x02000000u, 0, (240u << 16) | 320u});
    gl_renderer_draw_projected_triangle(v, page, 0, 480, 1, -1, 0);
    const std::vector<uint16_t> direct = peek(0, 0, 80, 80);
    ASSERT_EQ(recorded.size(), size_t(80 * 80));
    EXPECT_EQ(recorded, direct);
    int drawn = 0;
    for (uint16_t p : recorded) drawn += p != 0;
    // Two blank pictures would also compare equal. The triangle covers about (50 * 60 - 2 * 5) / 2
    // = 1495 pixels, so 1000 shows that it was drawn with room for edge rules.
    EXPECT_GT(drawn, 1000);
    gr_wide_configure(0, 0);
}

// Draws record the widescreen mode the render thread's backdrop gate reads (op 33) only when it
// changed since the last record; draw flags carry the packet's classification.
TEST_F(RenderThread, ModeSnapshotAndDrawFlags) {
    start();
    gr_wide_configure(432, 56);
    gr_wide_set_target(64);
    // Gives the records a callable adds: 2 for a snapshot and its draw, 1 for the draw alone.
    auto records_of = [](auto draw) {
        const uint64_t before = stats().records;
        draw();
        return stats().records - before;
    };
    auto triangle = [] { gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F); };
    EXPECT_EQ(records_of(triangle), 2u) << "the first draw records the snapshot";
    EXPECT_EQ(records_of(triangle), 1u) << "unchanged: the draw alone";
    gpu_ws_set_nw_flat_backdrop(1);
    EXPECT_EQ(records_of(triangle), 2u) << "changed between two draws: one snapshot before the second";
    EXPECT_EQ(records_of(triangle), 1u);
    gpu_ws_set_nw_flat_backdrop(0);
    EXPECT_EQ(records_of(triangle), 2u);

    // These globals are changed below and put back by hand. The checks between are EXPECTs, which
    // do not return early, so a failure still reaches the restoring lines.
    const int phase = g_ws_bd_phase_mode;
    const PsxGpuWidescreen saved = g_gpu_ws;
    g_gpu_ws.psx_ws_prim_in_backdrop = [] { return 1; };
    g_ws_bd_phase_mode = 1;
    // Shifts bind tighter than `|`, so this is 1 + 4 = 5: bit 0 for the wide draw and bit 2 for
    // the stub's backdrop answer. Without a phase mode bit 2 goes, and with the stretch off bit 0
    // goes too.
    EXPECT_EQ(rth_draw_flags(), 1 | 1 << 2) << "a phase mode carries the backdrop class";
    g_ws_bd_phase_mode = 0;
    EXPECT_EQ(rth_draw_flags(), 1) << "untagged";
    g_ws_bd_stretch_on = 0;
    EXPECT_EQ(rth_draw_flags(), 0);
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = phase;
    g_gpu_ws = saved;

    // The wide triangle note goes through the ring and counts on the render thread.
    // No note is in the ring yet, so the render thread does not touch the counter now.
    const uint64_t notes = s_wide_triangle_recovery_count;
    EXPECT_EQ(records_of([] { gl_wide_triangle_recovery_note(1); }), 1u);
    gl_wide_triangle_recovery_note(0);
    // Two notes were made, with 1 and with 0, and the count rises by one.
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count() - notes, 1u);
    gr_wide_configure(0, 0);
}

// Calls the executor directly on this thread with no render thread started, so its counters can be
// read at once.
TEST_F(RenderThread, UnknownAndUnusedOperationsDoNothing) {
    const uint64_t coh = gl_renderer_coh_total();
    const uint8_t payload[96] = {};
    for (uint16_t op : {35, 38, 45, 200}) {
        RenderThreadCommand r{32, op, 0, 16, 0};
        gl_rth_exec(nullptr, &r, payload);
    }
    EXPECT_EQ(gl_renderer_coh_total(), coh);
    EXPECT_EQ(s_rthx_prim, 0);
}

TEST_F(RenderThread, FrameCostsWithoutTimerQueriesAndTaintedFrames) {
    // Must come before the measurement and the thread start, so that both see the timer queries
    // switched off.
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    gl_renderer_render_thread_measure(1);
    start();
    uint64_t before[6];
    gl_renderer_render_thread_costs(before);
    for (int f = 0; f < 3; f++) {
        gp0({0x02000000u | unsigned(f * 40), 0, (240u << 16) | 320u});
        gl_renderer_render_thread_frame_boundary();
    }
    // A hand-over in the middle of a frame: that frame's cost is dropped.
    gp0({0x020000FFu, 0, (16u << 16) | 16u});
    gl_renderer_render_thread_sync("taint");
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_frame_boundary();
    // Stopping before the second reading means that the render thread can add nothing to the costs
    // while they are compared. The five boundaries give three measured frames and one tainted one,
    // so one boundary adds to neither count.
    gl_renderer_render_thread_stop();
    unsetenv("PSX_DYNRES_GPU_TIMER");
    uint64_t after[6];
    gl_renderer_render_thread_costs(after);
    EXPECT_EQ(after[0] - before[0], 3u) << "frames measured";
    EXPECT_EQ(after[4] - before[4], 0u) << "no GPU-timed frames";
    EXPECT_EQ(after[5] - before[5], 1u) << "the tainted frame";
}

// A driver 20 ms behind: each wait for a frame's fence takes that long.
PFNGLCLIENTWAITSYNCPROC g_real_wait = nullptr;
std::thread::id g_test_thread;
// Atomic because the hook may run on either thread. They are globals because the hook is a plain
// function pointer and cannot capture anything.
std::atomic<int> g_waits_here{0}, g_waits_elsewhere{0};

// Stands in for glClientWaitSync: it counts the calling thread, sleeps, then makes the real wait,
// so the fence's result stays genuine.
GLenum APIENTRY slow_driver_wait(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    (std::this_thread::get_id() == g_test_thread ? g_waits_here : g_waits_elsewhere)++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return g_real_wait(sync, flags, timeout);
}

// Each frame's end waits for the driver to finish the frame two before it, on the thread that owns
// the context; the render thread's wait holds the emulation thread at its frames in flight, so a
// driver that falls behind queues no more frames than that.
TEST_F(RenderThread, FrameEndsWaitForTheDriverOnTheThreadThatDraws) {
    struct Case {
        const char* name;
        uint32_t display_mode;
        // Of 8 frames, the first two have no frame two before them, which leaves 8 - 2 = 6 waits.
        // They fall on whichever thread owns the context.
        int waits_elsewhere, waits_here;
        // True when the ring made this thread wait. In the held case the drawing is done directly
        // here, so the ring never fills up with frames.
        bool emulation_waited;
    } cases[] = {
        {"recorded", 0x08000001u, 6, 0, true},
        {"held for a 24-bit display", 0x08000011u, 0, 6, false},
    };
    g_test_thread = std::this_thread::get_id();
    g_real_wait = g_gl.p_glClientWaitSync;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops fences left from earlier drawing, which would otherwise add waits to the first two
        // frames.
        frames_in_flight_forget();
        start(2);
        gp1(c.display_mode);
        g_waits_here = g_waits_elsewhere = 0;
        g_gl.p_glClientWaitSync = slow_driver_wait;
        for (int f = 0; f < 8; f++) {
            gp0({0x02000000u | unsigned(f * 30), 0, (240u << 16) | 320u});
            gl_renderer_render_thread_frame_boundary();
        }
        const RenderThreadStats st = stats();
        // The stop lets the render thread finish its recorded frames, so the counts read below are
        // final. Only then is the real function put back, when no thread can still be calling the
        // hook.
        gl_renderer_render_thread_stop();
        g_gl.p_glClientWaitSync = g_real_wait;
        EXPECT_EQ(g_waits_elsewhere.load(), c.waits_elsewhere);
        EXPECT_EQ(g_waits_here.load(), c.waits_here);
        EXPECT_EQ(st.backpressure_waits > 0, c.emulation_waited) << st.backpressure_waits;
    }
    // The last case leaves the display in 24-bit mode.
    display_320x240();
}

TEST_F(RenderThread, JsonReportsTheLengthItNeeds) {
    start();
    gl_renderer_render_thread_sync("json");
    gl_renderer_render_thread_stop();
    char big[4096], small[8];
    const int full = gl_renderer_render_thread_json(big, sizeof big);
    ASSERT_GT(full, 100);
    EXPECT_EQ(std::string(big).rfind("\"active\":0,\"held\":0,", 0), 0u) << big;
    EXPECT_NE(std::string(big).find("\"reason\":\"json\""), std::string::npos) << big;
    // As with snprintf, a short buffer still returns the full length, and receives 7 characters
    // and a terminator in its 8 bytes. A caller can size a buffer from the first result.
    EXPECT_EQ(gl_renderer_render_thread_json(small, sizeof small), full);
    EXPECT_EQ(std::string(small), std::string(big, 7));
}

}  // namespace
