// Frame generation's switches and status on a hidden context: the status text of a fresh renderer,
// holds, rates, the method switch and source triangles reaching the render thread only when on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gl_harness.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_present.h"

using namespace rendertest;

namespace {

std::string status() {
    char buf[4096];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof buf));
    return buf;
}

bool has(const std::string& s, const std::string& member) { return s.find(member) != std::string::npos; }

double held_s() {
    const uint64_t until = s_fg_hold_until.load(), now = rt_now_ns();
    return until > now ? double(until - now) / 1e9 : 0.0;
}

class FrameGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ready) << h.setup_log;
        display_320x240();
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    void TearDown() override {
        // The switch reads the force variable, so it goes first.
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_render_thread_stop();
        g_gl_present_services = gl_present_services_defaults();
        s_fg_hold_until.store(0);
        s_fg_hold_reason.store(nullptr);
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    GlHarness h;
};

TEST_F(FrameGeneration, FreshStatusReportsAnIdleRenderer) {
    const std::string s = status();
    for (const char* m : {"\"enabled\":0,\"active\":0,\"forced\":0,", "\"ceiling\":15,", "\"gen_samples\":0,",
                          "\"last_trip\":\"\",", "\"last_hold\":\"\",", "\"noplan_why\":\"\",", "\"reproject\":0,",
                          "\"np\":[0,0,0,0],", "\"rp_ms\":[0.000,0.000,0.000]", "\"end_phase\":0"})
        EXPECT_TRUE(has(s, m)) << m << "\n" << s;
    EXPECT_EQ(s.front(), '"');
    EXPECT_NE(s.back(), '}');
}

TEST_F(FrameGeneration, SwitchReadsTheForceVariableEachTime) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_TRUE(has(status(), "\"enabled\":1,\"active\":0,\"forced\":1,"));  // no render thread: not active
    setenv("PSX_FRAME_GEN_FORCE", "0", 1);
    gl_renderer_set_frame_generation(1);
    EXPECT_TRUE(has(status(), "\"forced\":0,"));
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
}

TEST_F(FrameGeneration, HoldsFollowTheMethodAndNeverShorten) {
    struct Case {
        int reproject, why;
        double seconds, lo, hi;
        const char* reason;
    };
    for (const Case& c : {Case{1, 1, 0.5, 0.0, 0.0, nullptr}, Case{0, 1, 0.5, 0.45, 0.5, "dynres over budget"},
                          Case{0, 1, 0.0, 0.05, 0.1, "dynres over budget"},
                          Case{0, 0, 0.25, 0.2, 0.25, "dynres stepped down"},
                          Case{1, 0, 0.25, 0.0, 0.05, "dynres stepped down"},
                          Case{1, 0, -1.0, 0.0, 0.0, "dynres stepped down"}}) {
        SCOPED_TRACE(testing::Message() << c.reproject << " " << c.why << " " << c.seconds);
        gl_renderer_set_frame_generation_method(c.reproject);
        gl_renderer_set_frame_generation(1);
        s_fg_hold_until.store(0);
        s_fg_hold_reason.store(nullptr);
        gl_renderer_frame_gen_hold(c.why, c.seconds);
        const double held = held_s();
        EXPECT_GE(held, c.lo);
        EXPECT_LE(held, c.hi);
        const char* reason = s_fg_hold_reason.load();
        EXPECT_STREQ(reason ? reason : "(none)", c.reason ? c.reason : "(none)");
    }
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_frame_gen_hold(0, 0.0);
    s_fg_hold_until.store(rt_now_ns() + 2000000000ull);
    gl_renderer_frame_gen_hold(0, 0.25);
    EXPECT_GT(held_s(), 1.5);  // an earlier, longer hold stays
    gl_renderer_set_frame_generation(0);
    s_fg_hold_until.store(0);
    gl_renderer_frame_gen_hold(1, 1.0);
    EXPECT_EQ(held_s(), 0.0);  // off: no hold
}

TEST_F(FrameGeneration, ConfigureIgnoresASlowGuestRate) {
    gl_renderer_frame_gen_configure(60.0, 50.0);
    gl_renderer_frame_gen_configure(144.0, 0.5);
    EXPECT_EQ(s_fg_refresh_hz.load(), 144.0);
    EXPECT_EQ(s_fg_guest_hz.load(), 50.0);
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

TEST_F(FrameGeneration, MethodSwitchResetsOnlyOnChange) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(2);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    s_fg_have_last = 1;
    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(s_fg_have_last, 1);  // unchanged method: nothing reset
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(s_fg_have_last, 0);
    EXPECT_TRUE(has(status(), "\"reproject\":1,"));
}

TEST_F(FrameGeneration, RealShareWithoutSlotsOrCostIsWhole) {
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // render thread off
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_frame_gen_configure(60.0, 60.0);
    s_fg_flip_vb = 1;
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // one slot
    s_fg_flip_vb = 2;
    s_fg_cost_ema_pub.store(0.0);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // no estimate
    s_fg_cost_ema_pub.store(1.0);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 0.35);  // generated frames use it all
    s_fg_cost_ema_pub.store(0.0);
    s_fg_flip_vb = 1;
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

TEST_F(FrameGeneration, SourceTrianglesReachTheRenderThreadOnlyWhenOn) {
    const int32_t ids[3] = {1, 2, 3}, view[9] = {1, 2, 1000, 3, 4, 1000, 5, 6, 1000}, proj[3] = {256, 256, 256};
    const int32_t sx[3] = {10, 20, 30}, sy[3] = {40, 50, 60};
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const int before = s_fg_src_seen;
    gl_renderer_fg_source(ids, view, proj, sx, sy);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_src_seen, before);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_fg_source(ids, view, proj, sx, sy);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_src_seen, before + 1);
    EXPECT_EQ(s_fg_src.screen[2], 20);
    EXPECT_EQ(s_fg_src.screen[3], 50);
    EXPECT_EQ(s_fg_src.view[5], 1000);
    EXPECT_EQ(s_fg_src.proj[2], 256);
}

}  // namespace

namespace {

// A present of another displayed origin is a flip; the presents between two flips (at most 4) are
// the VBlanks per game frame; the first flip after a reset counts 1.
TEST_F(FrameGeneration, FlipsTeachTheVblanksPerGameFrame) {
    gl_renderer_set_frame_generation(1);
    const uint64_t flips = s_fg_flips, dups = s_fg_dups;
    const struct {
        int x, y, flip, flip_vb;
    } steps[] = {{0, 0, 1, 1},   {0, 0, 0, 1},   {320, 0, 1, 2}, {320, 0, 0, 2}, {0, 0, 1, 2},
                 {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},
                 {0, 240, 1, 4}, {0, 0, 1, 1}};
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(fg_present_flip(s.x, s.y), s.flip);
        EXPECT_EQ(s_fg_flip_vb, s.flip_vb);
    }
    EXPECT_EQ(s_fg_flips - flips, 5u);
    EXPECT_EQ(s_fg_dups - dups, 7u);
    s_fg_broken = 1;  // a context hand-over: the next present starts afresh
    EXPECT_EQ(fg_present_flip(0, 0), 1);
    EXPECT_EQ(s_fg_flip_vb, 1);
    EXPECT_EQ(s_fg_partial, 1);
}

// Switching the HD-texture mode either way breaks the recorded history like a hand-over; asking
// for the mode in force does not.
TEST_F(FrameGeneration, AnHdTextureSwitchStartsTheHistoryAfresh) {
    gl_renderer_set_frame_generation(1);
    const struct {
        int on, changes;
    } steps[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.on);
        EXPECT_EQ(fg_present_flip(320, 0), 1);
        EXPECT_EQ(fg_present_flip(320, 0), 0);
        s_fg_partial = 0;
        EXPECT_EQ(gl_renderer_set_hd_texture_mode(s.on), s.changes);
        EXPECT_EQ(s_fg_broken, s.changes);
        EXPECT_EQ(fg_present_flip(0, 0), 1);
        EXPECT_EQ(s_fg_flip_vb, s.changes ? 1 : 2) << "the flip after a break counts as the first";
        EXPECT_EQ(s_fg_partial, s.changes);
        EXPECT_EQ(s_fg_broken, 0);
    }
}

}  // namespace

namespace {

// ---- the capture set, the display buffers and the triangle records ----

// Recorded as the executor records it; a drawing area also takes effect, as executing it would.
void capture(uint16_t op, const std::vector<int32_t>& words) {
    fg_capture(op, 0, reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() * 4));
    if (op == 20) GL_BACKEND.set_draw_area(words[0], words[1], words[2], words[3]);
}

int32_t fbits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Frame generation on, no render thread: a fresh list and one 320x240 display buffer at 0,0.
void fresh_capture() {
    gl_renderer_set_frame_generation(1);
    s_fg_nbuf = 0;
    s_fg_src_valid = 0;
    fg_buffers_note(0, 0, 320, 240);
}

const std::vector<int32_t> kTriangle = {10, 10, 50, 10, 10, 50, 0x03E0};

TEST_F(FrameGeneration, OnlyTheCaptureSetIsRecorded) {
    fresh_capture();
    const struct {
        uint16_t op;
        std::vector<int32_t> words;
        uint32_t added;
    } cases[] = {
        {8, {0, 0, 100, 0, 16, 16}, 0},    // copy
        {19, {0, 0, 0, 0}, 0},             // upload of no area
        {18, {5, 5, 0x7FFF}, 0},           // VRAM write
        {7, {0, 0, 8, 8, 0x1F}, 1},        // fill
        {9, kTriangle, 1},                 // flat triangle
        {20, {0, 0, 319, 239}, 1},         // draw area
        {36, {1, 0, 0, 0, 320, 240}, 0},   // scale step
        {41, {1}, 1},                      // dither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const uint32_t before = s_fg_l[s_fg_cur].count;
        capture(c.op, c.words);
        EXPECT_EQ(s_fg_l[s_fg_cur].count - before, c.added);
        EXPECT_EQ(fg_captured_op(c.op), int(c.added));
    }
}

TEST_F(FrameGeneration, AFifthDisplayBufferDropsTheOldestAndForgetsTheCurrent) {
    fresh_capture();
    for (int y : {240, 0}) fg_buffers_note(320, y, 320, 240);
    fg_buffers_note(0, 0, 320, 224);  // the same place: only the size changes
    EXPECT_EQ(s_fg_nbuf, 3);
    EXPECT_EQ(s_fg_buf[0][3], 224);
    fg_buffers_note(640, 0, 320, 240);
    s_fg_cur_buf = 2;
    fg_buffers_note(640, 240, 320, 240);
    EXPECT_EQ(s_fg_nbuf, 4);
    EXPECT_EQ(s_fg_buf[0][0], 320);
    EXPECT_EQ(s_fg_buf[0][1], 240);
    EXPECT_EQ(s_fg_buf[3][1], 240);
    EXPECT_EQ(s_fg_cur_buf, -1);
}

// A source record attaches to the next triangle within 1.5 pixels of it; a depth below 1 is kept as 0.
TEST_F(FrameGeneration, TriangleRecordsTakeNearSourcesAndUsableDepths) {
    const struct {
        float off;
        uint32_t id;
    } cases[] = {{0.0f, 11}, {1.5f, 11}, {2.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        fresh_capture();
        const int32_t d = int32_t(c.off * 2.0f);  // whole pixels, halves as the source's
        s_fg_src = FgSourceTriangle{};
        for (int i = 0; i < 3; i++) {
            s_fg_src.src_id[i] = 11 + i;
            s_fg_src.proj[i] = 1000;
        }
        const int32_t pos[6] = {10, 10, 50, 10, 10, 50};
        for (int i = 0; i < 6; i++) s_fg_src.screen[i] = pos[i];
        s_fg_src.view[2] = 1000;
        s_fg_src_valid = 1;
        capture(39, {1, fbits(0.5f), fbits(2000.0f), fbits(3000.0f)});
        // The precise positions (16.16) put the triangle off the source by c.off in x.
        capture(5, {1, (10 << 16) + d * 32768, 10 << 16, (50 << 16) + d * 32768, 10 << 16, (10 << 16) + d * 32768,
                    50 << 16});
        capture(9, kTriangle);
        fg_rotate();
        const FgDrawList& l = s_fg_l[s_fg_newer];
        ASSERT_EQ(l.prims.count, 1u);
        const FgPrim& pr = l.prims.items[0];
        EXPECT_EQ(pr.src_id[0], c.id);
        EXPECT_FLOAT_EQ(pr.sx[0], 10.0f + c.off);
        EXPECT_EQ(pr.depth[0], 0.0f);
        EXPECT_EQ(pr.depth[1], 2000.0f);
        EXPECT_EQ(l.cmd_prim[l.count - 1], 0);
        EXPECT_EQ(l.display[3], 240);
        EXPECT_EQ(l.closed, 1);
    }
}

// A triangle drawn in an area outside the displayed rectangle gets no record; a list closed after
// the recorder lost commands is not usable.
TEST_F(FrameGeneration, RotationKeepsWhatTheDisplayShows) {
    fresh_capture();
    capture(9, kTriangle);
    capture(20, {400, 0, 700, 239});
    capture(9, {410, 10, 450, 10, 410, 50, 0x03E0});
    fg_rotate();
    const FgDrawList& l = s_fg_l[s_fg_newer];
    EXPECT_EQ(l.prims.count, 1u);
    EXPECT_EQ(l.cmd_prim[l.count - 1], -1);
    s_fg_partial = 1;
    capture(9, kTriangle);
    fg_rotate();
    EXPECT_EQ(s_fg_l[s_fg_newer].closed, 0);
    EXPECT_EQ(s_fg_partial, 0);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
}

// ---- replay onto the GPU surface ----

// A list of commands captured over a black 320x240 picture, closed for buffer 0,0.
const FgDrawList& record(const std::vector<std::pair<uint16_t, std::vector<int32_t>>>& commands) {
    gp0({0x02000000u, 0u, (240u << 16) | 320u});
    fresh_capture();
    for (const auto& [op, words] : commands) capture(op, words);
    fg_rotate();
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    return s_fg_l[s_fg_newer];
}

bool lit(int x, int y) { return (surface_texel(x, y) & 0xFFFFFFu) != 0; }

TEST_F(FrameGeneration, ReplaySkipsEarlyFillsAndUnplaceableTriangles) {
    const FgDrawList& l = record({{7, {0, 0, 8, 8, 0x001F}},
                                  {9, {20, 20, 40, 20, 20, 40, 0x03E0}},
                                  {9, {60, 20, 80, 20, 60, 40, 0x03E0}},
                                  {7, {100, 0, 8, 8, 0x7C00}}});
    ASSERT_EQ(l.prims.count, 2u);
    l.prims.items[0].sx[0] = std::numeric_limits<float>::infinity();
    s_fg_verts = nullptr;  // no fit: recorded positions
    fg_replay(nullptr, &l, 0.5, 0);
    EXPECT_FALSE(lit(2, 2)) << "a fill before any geometry stays unreplayed";
    EXPECT_FALSE(lit(24, 24)) << "the triangle with an infinite x is dropped";
    EXPECT_TRUE(lit(64, 24)) << "the other triangle is drawn";
    EXPECT_TRUE(lit(102, 2)) << "a fill after geometry is replayed";
}

TEST_F(FrameGeneration, ReplayDrawsOffPixelPositionsPrecisely) {
    const struct {
        float x0;
        float want;  // the precise x the backend was given (-1: none)
    } cases[] = {{20.0f, -1.0f}, {10.25f, 10.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x0);
        const FgDrawList& l = record({{9, {20, 20, 40, 20, 20, 40, 0x03E0}}});
        ASSERT_EQ(l.prims.count, 1u);
        l.prims.items[0].sx[0] = c.x0;
        s_fg_verts = nullptr;
        s_pc_x[0] = -1.0f;
        fg_replay(nullptr, &l, 0.5, 0);
        EXPECT_EQ(s_pc_x[0], c.want);
        if (c.want > 0) {
            EXPECT_EQ(int32_t(std::lround(double(s_pc_x[0]) * 65536.0)), 671744);
        }
        EXPECT_EQ(s_pc_valid, 0);
    }
}

// ---- the tick on a made-up clock ----

constexpr uint64_t kMs = 1000000;

// A pending sequence of n frames over a 2:1 flip (33.4 ms real frames, 16.7 ms refreshes) at t0 = 1 s,
// with no lists (nothing is drawn; the slots still pass).
void pending(int n) {
    s_fg_pending = 1;
    s_fg_n = n;
    s_fg_k = 1;
    s_fg_pa = s_fg_pb = -1;
    s_fg_t0 = 1000 * kMs;
    s_fg_flip_ns = 33366700;
    s_fg_step_ns = 16683350;
    s_fg_due = s_fg_t0;
    s_fg_bp_seen = 0;
    s_fg_real_kept = 0;
}

TEST_F(FrameGeneration, TickShowsOneFrameHalfWayThenTheKeptFrame) {
    gl_renderer_set_frame_generation(1);
    pending(1);
    EXPECT_EQ(fg_tick_step(s_fg_t0, 0, 0), s_fg_t0 + s_fg_step_ns);
    EXPECT_DOUBLE_EQ(s_fg_last_t, 0.5);
    EXPECT_EQ(s_fg_k, 2);
    EXPECT_EQ(s_fg_pending, 1);
    EXPECT_EQ(fg_tick_step(s_fg_t0 + 10 * kMs, 0, 0), s_fg_t0 + s_fg_step_ns) << "before due: the due time";
    EXPECT_EQ(s_fg_k, 2);
    const uint64_t flushed = s_fg_flushed;
    EXPECT_EQ(fg_tick_step(s_fg_t0 + s_fg_step_ns, 0, 0), 0u);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_flushed, flushed);
    EXPECT_EQ(fg_tick(nullptr, s_fg_t0 + 40 * kMs), 0u) << "nothing pending";
}

// Forced, a sequence goes on while the render thread keeps within a VBlank of the game; one it
// reaches later leaves its in-between frame out (counted, not flushed), unless forced to draw late
// ones too.
TEST_F(FrameGeneration, TickEndsEarlyUnlessForced) {
    const struct {
        const char* force;
        uint64_t bp;
        int64_t ahead;
        bool ends;
        uint64_t* counter;
        bool flushed;
    } cases[] = {{"0", 1, 0, true, &s_fg_end_bp, true},
                 {"0", 0, 1, true, &s_fg_end_ahead, true},
                 {"1", 1, 0, false, nullptr, false},
                 {"1", 0, 1, true, &s_fg_dropped_late, false},
                 {"1", 0, 2, true, &s_fg_dropped_late, false},
                 {"2", 0, 3, false, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.force) + " bp " + std::to_string(c.bp) + " ahead " + std::to_string(c.ahead));
        setenv("PSX_FRAME_GEN_FORCE", c.force, 1);
        gl_renderer_set_frame_generation(1);
        pending(2);
        const uint64_t counted = c.counter ? *c.counter : 0, flushed = s_fg_flushed;
        const uint64_t next = fg_tick_step(s_fg_t0, c.bp, c.ahead);
        EXPECT_EQ(next == 0, c.ends);
        EXPECT_EQ(s_fg_pending, c.ends ? 0 : 1);
        if (c.counter) {
            EXPECT_EQ(*c.counter - counted, 1u);
        }
        EXPECT_EQ(s_fg_flushed - flushed, c.flushed ? 1u : 0u);
    }
}

// Two or more boundaries queued within half a second of a generated present lower the ceiling to
// one below the frames in flight (at least 1); one queued boundary only ends the sequence.
TEST_F(FrameGeneration, FallingBehindWhileGeneratingLowersTheCeiling) {
    const struct {
        int n;
        int64_t ahead;
        int ceiling;
    } cases[] = {{3, 2, 2}, {1, 2, 1}, {3, 1, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n * 10 + int(c.ahead));
        gl_renderer_set_frame_generation(1);
        s_fg_ceil_init = 0;
        pending(c.n);
        s_fg_last_gen_ns.store(s_fg_t0 - 100 * kMs);
        const uint32_t behind = s_fg_trip_behind;
        EXPECT_EQ(fg_tick_step(s_fg_t0, 0, c.ahead), 0u);
        const FgCeiling ceil = s_fg_ceil;
        EXPECT_EQ(s_fg_ceil_init ? ceil.current : 15, c.ceiling);
        EXPECT_EQ(s_fg_trip_behind - behind, c.ceiling == 15 ? 0u : 1u);
    }
    s_fg_last_gen_ns.store(0);
}

// ---- a whole sequence on the render thread ----

struct Shown {
    std::vector<uint8_t> rgba;
    bool generated;
};
std::mutex s_shown_lock;
std::vector<Shown> s_shown;

int record_swap(SDL_Window* window) {
    read_window_then_swap(window);
    std::lock_guard<std::mutex> g(s_shown_lock);
    s_shown.push_back(Shown{window_at_swap(), s_fg_presenting != 0});
    return 1;
}

// Pixels of two pictures that differ by more than 2 in a channel.
int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (size_t c = 0; c < 3; c++)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > 2) {
                n++;
                break;
            }
    return n;
}

// A hold (a pause, a netplay wait) while in-between frames are on screen shows the last picture the
// window showed: the real frame the sequence ends with, shown at the hand-over, never an in-between
// one (a green square moving 16 pixels a game frame, two VBlanks each, drawn in two buffers; the
// hold comes right after the last flip, its in-between picture shown).
TEST_F(FrameGeneration, AHoldShowsTheLastPictureTheWindowShowed) {
    prepare_window_reads(h.window, 640, 480);
    GlPresentServices sv = g_gl_present_services;
    sv.swap_window = record_swap;
    g_gl_present_services = sv;
    setenv("PSX_FRAME_GEN_FORCE", "2", 1);
    gl_renderer_frame_gen_configure(60.0, 59.94);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_frame_generation(1);
    s_shown.clear();
    for (uint32_t f = 0; f < 8; f++) {
        const uint32_t y = (f & 1) * 256, x = 40 + 16 * f;
        gp0({0xE3000000u | (y << 10), 0xE4000000u | ((y + 239) << 10) | 319, 0xE5000000u | (y << 11)});
        gp0({0x02000000u, y << 16, (240u << 16) | 320u});
        gp0({0x2800FF00u, (60u << 16) | x, (60u << 16) | (x + 40), (100u << 16) | x, (100u << 16) | (x + 40)});
        for (int vblank = 0; vblank < 2; vblank++) {
            gl_renderer_present_vram(0, int(y), 320, 240, 0, 1);
            gl_renderer_render_thread_frame_boundary();
            if (f < 7) std::this_thread::sleep_for(std::chrono::milliseconds(17));
        }
    }
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    std::lock_guard<std::mutex> g(s_shown_lock);
    ASSERT_GE(s_shown.size(), 3u);
    int generated = 0, unlike = 0;
    for (size_t i = 0; i + 1 < s_shown.size(); i++)
        if (s_shown[i].generated) {
            generated++;
            if (differing(s_shown[i].rgba, s_shown[i + 1].rgba) > 0) unlike++;
        }
    EXPECT_GT(generated, 0);
    EXPECT_GT(unlike, 0) << "an in-between picture differs from the real one after it";
    const Shown& hold = s_shown.back();
    const Shown& before = s_shown[s_shown.size() - 2];
    EXPECT_FALSE(before.generated);
    EXPECT_EQ(differing(hold.rgba, before.rgba), 0);
}

}  // namespace
