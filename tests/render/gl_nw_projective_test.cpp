// Native-wide textured polygons drawn through the projected-triangle path (run through
// tests/support/with_x): the GPU front end on the OpenGL backend with the widescreen layer, guest
// packets whose vertex words carry precise projections, and what lands on the wide surface.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_harness.h"
#include "mods/mod_counters.h"
#include "psx/cpu_timing.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/pgxp.h"
#include "psx/widescreen.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl_hooks.h"
#include "runtime/pgxp/pgxp_internal.h"
#include "tests/runtime/pgxp/pgxp_fixture.h"

using namespace rendertest;

void glb_wide_configure(int w, int margin);
void* glb_wide_set_target(int base);
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h);

namespace {

constexpr uint32_t kPacket = 0x80040000u;  // the command's guest address (word 0)
constexpr uint32_t kPage = 12u | 2u << 7;  // 15-bit texture page at VRAM X 768

uint32_t vx(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }

// The projected-triangle calls, counted on their way to the renderer.
int s_projected_calls = 0;
void (*s_real_draw)(const ProjectedVertex*, uint16_t, uint16_t, uint16_t, int, int, int) = nullptr;
void counting_draw(const ProjectedVertex* v, uint16_t page, uint16_t cx, uint16_t cy, int raw, int semi, int persp) {
    s_projected_calls++;
    s_real_draw(v, page, cx, cy, raw, semi, persp);
}

uint64_t counter(const char* name) {
    static char names[128][96];
    static uint64_t counts[128], frames[128];
    uint64_t overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, frames, 128, &overflow);
    for (int i = 0; i < n && i < 128; i++)
        if (std::strcmp(names[i], name) == 0) return counts[i];
    return 0;
}

// The precise projection of the vertex word at this command word index: screen (x, y) at depth w.
void project(int index, uint32_t word, double x, double y, double w) {
    PGXPValue* e = pgxp::locate(kPacket + 4u * uint32_t(index));
    ASSERT_NE(e, nullptr);
    *e = pgxptest::shadow(word, 0, 0, 100, PGXP_X | PGXP_Y | PGXP_Z | PGXP_PROJ);
    e->proj[0] = float(x * w);
    e->proj[1] = float(y * w);
    e->proj[2] = float(w);
    e->proj[3] = 0.5f;
}

struct Vertex {
    int word_x, y;  // the integer position in the vertex word
    double px, py;  // the precise screen position (depth 1)
    int u, v;
};

// A raw textured polygon (opcode op: bit 3 quad, bit 4 shaded) at kPacket with precise
// projections for its vertex words except the one numbered unprojected; its words.
std::vector<uint32_t> polygon(uint32_t op, const std::vector<Vertex>& vs, int unprojected = -1) {
    const bool shaded = op & 0x10;
    std::vector<uint32_t> w;
    for (size_t i = 0; i < vs.size(); i++) {
        if (i == 0 || shaded) w.push_back((i == 0 ? op << 24 : 0u) | 0x808080u);
        const uint32_t word = vx(vs[i].word_x, vs[i].y);
        if (int(i) != unprojected)
            project(int(w.size()), word, vs[i].px, vs[i].py, 1.0);
        else if (PGXPValue* e = pgxp::locate(kPacket + 4u * uint32_t(w.size())))
            *e = PGXPValue{};
        w.push_back(word);
        w.push_back((i == 1 ? kPage << 16 : 0u) | uint32_t(vs[i].v) << 8 | uint32_t(vs[i].u));
    }
    return w;
}

void send(const std::vector<uint32_t>& words) {
    gpu_set_gp0_source(kPacket);
    for (uint32_t w : words) gpu_write_gp0(w);
    gpu_set_gp0_source(0xFFFFFFFFu);
}

// The wide surface's pixel at wide column x, row y (ARGB).
uint32_t wide_pixel(int x, int y) {
    std::vector<uint32_t> px(size_t(glw::g_wide_w));
    if (glb_render_wide_display(px.data(), glw::g_wide_w * 4, 0, y, 1) < 1 || x >= glw::g_wide_w) return 0xDEAD;
    return px[size_t(x)] & 0xFFFFFF;
}

class NativeWideProjective : public ::testing::Test {
protected:
    void SetUp() override {
        gl_ = std::make_unique<GlHarness>(1);
        ASSERT_TRUE(gl_->ready) << gl_->setup_log;
        display_320x240();
        psx_widescreen_install();
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
        glb_wide_configure(426, 53);
        ASSERT_NE(glb_wide_set_target(0), nullptr);
        pgxp_set_enabled(0);
        pgxp_set_enabled(1);
        psx_mod_set_native_wide_projection_correction(1);
        s_real_draw = g_gl_renderer_hooks.draw_projected_triangle;
        g_gl_renderer_hooks.draw_projected_triangle = counting_draw;
        s_projected_calls = 0;
        upload(768, 0, 64, 64, std::vector<uint16_t>(64 * 64, 0x7C1F));
        gp0({0x02000000u, 0, (240u << 16) | 320u});
    }
    void TearDown() override {
        g_gl_renderer_hooks.draw_projected_triangle =
            s_real_draw ? s_real_draw : g_gl_renderer_hooks.draw_projected_triangle;
        psx_mod_set_render_projective(0);
        gpu_render_projective_end();
        g_psx_render_pass_active = 0;
        psx_mod_set_native_wide_projection_correction(0);
        pgxp_set_enabled(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        glb_wide_configure(0, 0);
        gl_.reset();
        g_gpu_ws = psx_gpu_widescreen_off();
    }
    std::unique_ptr<GlHarness> gl_;
};

// A vertex beyond the guest's 11-bit range: the correction path draws the triangle from its
// precise projection, reaching into the left margin; without correction it is too big to draw.
TEST_F(NativeWideProjective, CorrectionDrawsEdgeVerticesProjectively) {
    const std::vector<Vertex> beyond = {
        {-1024, 10, -1500, 10, 0, 0}, {100, 10, 100, 10, 60, 0}, {100, 70, 100, 70, 60, 60}};
    psx_mod_set_native_wide_projection_correction(0);
    send(polygon(0x25, beyond));
    EXPECT_EQ(s_projected_calls, 0);
    EXPECT_EQ(wide_pixel(53 - 20, 40), 0u) << "the plain path rejects the oversized triangle";

    psx_mod_set_native_wide_projection_correction(1);
    send(polygon(0x25, beyond));
    EXPECT_EQ(s_projected_calls, 1);
    EXPECT_NE(wide_pixel(53 - 20, 40), 0u) << "left margin, under the edge from (-1500,10) to (100,70)";
    EXPECT_NE(wide_pixel(53 + 90, 20), 0u) << "inside the display";
    EXPECT_EQ(wide_pixel(53 - 20, 75), 0u) << "below the triangle";

    // Every vertex within range: the correction path leaves the polygon to the plain draw.
    s_projected_calls = 0;
    send(polygon(0x25, {{10, 100, 10, 100, 0, 0}, {60, 100, 60, 100, 40, 0}, {10, 140, 10, 140, 0, 40}}));
    EXPECT_EQ(s_projected_calls, 0);
    EXPECT_NE(wide_pixel(53 + 12, 102), 0u) << "drawn the plain way";
}

// Inside a projective render pass every textured polygon goes through the projected path (quads
// as two triangles) and is counted; a vertex without a projection falls back to the plain draw.
TEST_F(NativeWideProjective, RenderPassDrawsEveryTexturedPolygonAndCountsMisses) {
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_render_projective(1);
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    g_psx_render_pass_active = 1;
    const std::vector<Vertex> quad = {
        {10, 10, 10, 10, 0, 0}, {50, 10, 50, 10, 40, 0}, {10, 50, 10, 50, 0, 40}, {50, 50, 50, 50, 40, 40}};
    const std::vector<Vertex> tri(quad.begin(), quad.begin() + 3);
    struct Case {
        uint32_t op;
        const std::vector<Vertex>* vs;
        int triangles;
    } cases[] = {{0x25, &tri, 1}, {0x2D, &quad, 2}, {0x35, &tri, 1}, {0x3D, &quad, 2}};
    for (const Case& c : cases) {
        const uint64_t packets = counter("vr.projective.packet"), draws = counter("vr.projective.draw");
        s_projected_calls = 0;
        send(polygon(c.op, *c.vs));
        EXPECT_EQ(s_projected_calls, c.triangles) << std::hex << c.op;
        EXPECT_EQ(counter("vr.projective.packet"), packets + 1) << std::hex << c.op;
        EXPECT_EQ(counter("vr.projective.draw"), draws + 1) << std::hex << c.op;
    }
    EXPECT_NE(wide_pixel(53 + 20, 20), 0u);

    struct Miss {
        int unprojected;
        const char* counter;
    } misses[] = {{0, "vr.projective.miss0"}, {1, "vr.projective.miss1"}, {2, "vr.projective.miss2"}};
    for (const Miss& m : misses) {
        const uint64_t before = counter(m.counter), draws = counter("vr.projective.draw");
        s_projected_calls = 0;
        gp0({0x02000000u, 0, (240u << 16) | 320u});
        send(polygon(0x25, tri, m.unprojected));
        EXPECT_EQ(counter(m.counter), before + 1) << m.counter;
        EXPECT_EQ(counter("vr.projective.draw"), draws) << m.counter;
        EXPECT_EQ(s_projected_calls, 0) << m.counter;
        EXPECT_NE(wide_pixel(53 + 12, 12), 0u) << m.counter << ": drawn the plain way";
    }
}

}  // namespace
