// Changing the OpenGL renderer's internal scale while running, on a hidden context (run through
// tests/support/with_x): the ceiling, steps and their clamping, the limits of a live scale, the
// detail kept in the displayed area, and steps sent to the render thread.
#include <gtest/gtest.h>

#include <vector>

#include "gl_harness.h"
#include "psx/gpu_renderer.h"
#include "render/opengl/gl_rth_internal.h"

using namespace rendertest;

namespace {

GlDynresStats dyn_stats() {
    GlDynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s;
}

// The scaled surface's RGBA texels of VRAM rectangle (x, y, w, h).
std::vector<uint32_t> surface(int x, int y, int w, int h) {
    const int s = s_hr_scale;
    std::vector<uint32_t> px(size_t(w * s) * size_t(h * s));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

// Whether every s x s block of a w x h VRAM rectangle's surface texels is one colour.
bool blocky(const std::vector<uint32_t>& px, int w, int h, int s) {
    const int row = w * s;
    for (int by = 0; by < h; by++)
        for (int bx = 0; bx < w; bx++)
            for (int i = 0; i < s * s; i++)
                if (px[size_t(by * s + i / s) * size_t(row) + size_t(bx * s + i % s)] !=
                    px[size_t(by * s) * size_t(row) + size_t(bx * s)])
                    return false;
    return true;
}

// A flat triangle whose shallow slanted edge crosses the rectangle (x, y)-(x + 32, y + 32).
void triangle_at(int x, int y) {
    gp0({0x2000FF00u, uint32_t(y << 16 | x), uint32_t(y << 16 | (x + 32)), uint32_t((y + 13) << 16 | x)});
}

class DynamicScale : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ready) << h.setup_log;
        display_320x240();
        gp0({0xE3000000u, 0xE403BD3Fu});  // drawing area = the displayed 320 x 240
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_dynamic_resolution(0);
    }
    GlHarness h{3};
};

TEST_F(DynamicScale, TheCeilingIsTheChosenScaleWhileOn) {
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0) << "no ceiling yet";
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
    const uint64_t applied = dyn_stats().applied;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1) << "the current scale";
    EXPECT_EQ(dyn_stats().applied, applied);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(9), 1) << "clamped to the ceiling";
    EXPECT_EQ(s_hr_scale, 3);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(dyn_stats().applied, applied + 1);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 3);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(dyn_stats().pending, 3) << "switching off asks for the ceiling at the next present";
}

TEST_F(DynamicScale, TheDisplayedAreaKeepsItsDetailAndTheRestIsSeededAt1x) {
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    triangle_at(100, 100);  // inside the displayed area
    gp0({0xE3000000u | 400u, 0xE4000000u | (511u << 10) | 1023u});
    triangle_at(600, 300);  // outside it
    gp0({0xE3000000u, 0xE403BD3Fu});
    const std::vector<uint16_t> cpu_before = read_back(0, 0, 1024, 512);
    ASSERT_FALSE(blocky(surface(100, 100, 32, 32), 32, 32, 3)) << "drawn with sub-pixel edges at 3x";
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(dyn_stats().rects, 1) << "the displayed area only: the drawing area lies inside it";
    EXPECT_EQ(dyn_stats().to_scale, 2);
    EXPECT_FALSE(blocky(surface(100, 100, 32, 32), 32, 32, 2)) << "rescaled from 3x: the edge keeps sub-pixels";
    EXPECT_TRUE(blocky(surface(600, 300, 32, 32), 32, 32, 2)) << "seeded from the 1x downsample";
    EXPECT_EQ(read_back(0, 0, 1024, 512), cpu_before) << "the CPU copy is never touched";
}

TEST_F(DynamicScale, ALiveScaleStaysWithinTheTextureAndMemoryLimits) {
    struct Case {
        int max_dim;
        uint64_t budget_mib;
        int asked, got;
    } cases[] = {{4096, 0, 40, 4}, {0, 36, 40, 3}, {8192, 2048, 1, 1}, {8192, 2048, 2, 2}};
    const int max_dim = s_gl_max_dim;
    const uint64_t budget = s_vram_budget;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        s_gl_max_dim = c.max_dim;
        s_vram_budget = c.budget_mib * 1048576u;
        EXPECT_EQ(gl_renderer_set_internal_scale_live(c.asked), c.got);
        EXPECT_EQ(s_hr_scale, c.got);
    }
    s_gl_max_dim = max_dim;
    s_vram_budget = budget;
}

TEST_F(DynamicScale, StepsGoToTheRenderThreadAsCommands) {
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 3);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    RenderThreadStats before{};
    rt_get_stats(&before);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(gr_scale(), 2) << "answered from the emulation side's copy";
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1) << "already sent: nothing recorded";
    RenderThreadStats after{};
    rt_get_stats(&after);
    EXPECT_EQ(after.records, before.records + 1);
    EXPECT_EQ(after.acquires, before.acquires);
    gl_renderer_render_thread_sync("check");
    EXPECT_EQ(s_hr_scale, 2) << "the render thread applied it";
}

PFNGLRENDERBUFFERSTORAGEPROC g_real_storage = nullptr;

void APIENTRY refuse_8x(GLenum target, GLenum format, GLsizei w, GLsizei h) {
    if (w == 8192) format = GL_RGBA;  // not a renderbuffer format: the driver reports an error
    g_real_storage(target, format, w, h);
}

// A step up whose surface cannot be allocated keeps the old scale and says so.
TEST(DynamicScaleRefusal, AFailedAllocationStepsNowhere) {
    GlHarness h(4);
    ASSERT_TRUE(h.ready) << h.setup_log;
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    s_alloc_scale = 8;
    g_real_storage = g_gl.p_glRenderbufferStorage;
    g_gl.p_glRenderbufferStorage = refuse_8x;
    const uint64_t refused = dyn_stats().refused;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(8), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    g_gl.p_glRenderbufferStorage = g_real_storage;
    EXPECT_NE(err.find("kestrivel: dynamic resolution 4x -> 8x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(dyn_stats().refused, refused + 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1) << "stepping down still works";
    gl_renderer_set_dynamic_resolution(0);
}

}  // namespace
