// The OpenGL half of a render pass (run through tests/support/with_x): a write outside the pass
// rectangle is journaled and undone exactly, the begin refuses a second pass and a rectangle past
// the VRAM edge, and a local view keeps its hi-res picture while VRAM itself is put back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl_harness.h"
#include "render/opengl_passes.h"

using namespace rendertest;

namespace {

uint32_t vx(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

std::vector<uint16_t> pattern(int n, int seed) {
    std::vector<uint16_t> p(n);
    for (int i = 0; i < n; i++) p[i] = uint16_t((i * 2654435761u + seed) >> 9);
    return p;
}

TEST(GlPass, OutsideWritesAreJournaledAndUndoneAndBeginsAreChecked) {
    // The cases after this one run without the verify read-backs.
    struct VerifyOn {
        VerifyOn() { setenv("PSX_RENDER_PASS_VERIFY", "1", 1); }
        ~VerifyOn() { unsetenv("PSX_RENDER_PASS_VERIFY"); }
    } verify_on;
    GlHarness h(2);
    ASSERT_TRUE(h.ready) << h.setup_log;
    display_320x240();
    upload(0, 0, 64, 64, pattern(64 * 64, 1));
    upload(640, 0, 16, 16, pattern(16 * 16, 2));
    const std::vector<uint16_t> before = peek(640, 0, 16, 16), inside = peek(0, 0, 64, 64);
    const uint32_t texel = surface_texel(644, 4);
    const uint64_t journaled = gl_renderer_pass_journaled();

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0), 1);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0), 0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_active");
    gp0({0x020000FFu, vx(640, 0), vx(16, 16)});  // outside: journaled
    gp0({0x0200FF00u, vx(0, 0), vx(32, 32)});    // inside
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 1);
    EXPECT_NE(peek(640, 0, 16, 16), before);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(peek(640, 0, 16, 16), before);
    EXPECT_EQ(peek(0, 0, 64, 64), inside);
    EXPECT_EQ(surface_texel(644, 4), texel);

    // A primitive whose drawing area lies outside the rectangle: the area is journaled first.
    upload(640, 64, 64, 64, pattern(64 * 64, 4));
    const std::vector<uint16_t> area = peek(640, 64, 64, 64);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 2, 0), 1);
    gp0({0xE3000000u | 64u << 10 | 640u, 0xE4000000u | 127u << 10 | 703u});
    gp0({0x6000FF00u, vx(650, 70), vx(20, 20)});
    EXPECT_EQ(gl_renderer_pass_journaled(), journaled + 2);
    EXPECT_NE(peek(640, 64, 64, 64), area);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(peek(640, 64, 64, 64), area);
    display_320x240();

    EXPECT_EQ(gl_renderer_pass_begin(1000, 0, 25, 16, 0, 2, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "rect_range");
    ASSERT_EQ(gl_renderer_pass_begin(1000, 496, 24, 16, 0, 2, 0), 1);
    gl_renderer_pass_end(0, 0);
}

TEST(GlPass, LocalViewKeepsItsPictureButNotItsVram) {
    GlHarness h(2, true);
    ASSERT_TRUE(h.ready) << h.setup_log;
    display_320x240();
    upload(0, 0, 32, 32, pattern(32 * 32, 3));
    const std::vector<uint16_t> cpu_before = read_back(0, 0, 32, 32);
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 320, 240), 1);
    gp0({0x02FF0000u, vx(0, 0), vx(32, 32)});
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    // The CPU copy, the reference in this mode, is as before; the hi-res plane keeps the view's blue.
    EXPECT_EQ(read_back(0, 0, 32, 32), cpu_before);
    EXPECT_EQ(peek(0, 0, 32, 32), std::vector<uint16_t>(32 * 32, 0x7C00));
    EXPECT_EQ(gl_renderer_local_view_end(1), 0);  // nothing open any more
}

}  // namespace
