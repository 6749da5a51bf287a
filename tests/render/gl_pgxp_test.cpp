// Precise-geometry depth, seams and projected triangles on the GPU (run through
// tests/support/with_x): which triangles are depth-tested and what that changes in the picture,
// the depth clears and their reasons, the seam widening, the triangle log and the clipping and
// overrides of projected triangles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "gl_harness.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl_present.h"

using namespace rendertest;

void glb_wide_configure(int w, int margin);
void* glb_wide_set_target(int base);

namespace {

constexpr auto npos = std::string::npos;

// The log path is read once per run, before any triangle is drawn.
const std::string kLogPath = "/tmp/kestrivel-pgxp-log-" + std::to_string(getpid());
const int kLogEnv = setenv("PSX_PGXP_TRI_LOG", kLogPath.c_str(), 1);

uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// A flat triangle with precise positions (whole pixels) and one depth for all three vertices.
void depth_triangle(const int (&x)[3], const int (&y)[3], float z, uint16_t colour) {
    gr_set_precise_triangle(1, x[0] << 16, y[0] << 16, x[1] << 16, y[1] << 16, x[2] << 16, y[2] << 16);
    gr_set_depth_triangle(1, z, z, z);
    gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], colour);
}

uint64_t reason(int i) {
    uint64_t r[5] = {};
    gl_renderer_pgxp_depth_clear_reasons(r);
    return r[i];
}

struct DepthOff {
    ~DepthOff() {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
    }
};

// Two crossing opaque triangles, the near one (2000) drawn first: with depth on it stays in front,
// whether the far one (3000) lands in the same batch or in the next; with depth off the one drawn
// last covers it.
TEST(PgxpDepth, NearTriangleStaysInFront) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    DepthOff off;
    display_320x240();
    const uint16_t red = rgb15(31, 0, 0), blue = rgb15(0, 0, 31);
    for (bool same_batch : {true, false})
        for (int on : {1, 0}) {
            SCOPED_TRACE(std::string(same_batch ? "one batch" : "two batches") + (on ? ", depth on" : ", depth off"));
            gl_renderer_set_pgxp_depth(on);
            gp0({0x02000000u, 0, (240u << 16) | 320u});
            depth_triangle({20, 120, 20}, {20, 60, 100}, 2000.0f, red);
            if (!same_batch) flush_batches(1, 2);
            depth_triangle({120, 20, 120}, {20, 60, 100}, 3000.0f, blue);
            EXPECT_EQ(read_back(70, 60, 1, 1)[0] & 0x7FFF, on ? red : blue);
            EXPECT_EQ(read_back(115, 25, 1, 1)[0] & 0x7FFF, blue) << "only the far triangle there";
        }
}

TEST(PgxpDepth, WhichTrianglesAreTested) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    DepthOff off;
    gl_renderer_set_pgxp_depth(1);
    const struct {
        float z[3];
        int semi, precise, mode;
    } cases[] = {
        {{1024, 1024, 1024}, -1, 1, 1}, {{1023, 5000, 5000}, -1, 1, 0}, {{5000, 5000, 5000}, 0, 1, 0},
        {{5000, 5000, 5000}, 3, 1, 0},  {{5000, 5000, 5000}, -1, 0, 0}, {{5000, 0, 5000}, -1, 1, 0},
    };
    for (const auto& c : cases) {
        gr_set_precise_triangle(c.precise, 0, 0, 10 << 16, 0, 0, 10 << 16);
        gr_set_depth_triangle(1, c.z[0], c.z[1], c.z[2]);
        EXPECT_EQ(pgxp_tri_depth_mode(c.semi), c.mode) << c.z[0] << " semi " << c.semi;
    }
    gl_renderer_set_pgxp_depth(0);
    gr_set_precise_triangle(1, 0, 0, 10 << 16, 0, 0, 10 << 16);
    gr_set_depth_triangle(1, 5000, 5000, 5000);
    EXPECT_EQ(pgxp_tri_depth_mode(-1), 0) << "depth off";
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_depth_triangle(0, 0, 0, 0);
}

TEST(PgxpDepth, ClearsAndTheirReasons) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    DepthOff off;
    display_320x240();
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    gl_renderer_set_pgxp_depth(1);
    const uint64_t config = reason(0), threshold = reason(3), present = reason(4);
    // Mean 100 then 5000: a jump deeper than the threshold; the other order clears nothing.
    for (float z : {100.0f, 5000.0f, 100.0f}) {
        s_pz[0] = s_pz[1] = s_pz[2] = z;
        depth_before_tri();
    }
    EXPECT_EQ(reason(0), config + 1) << "switching depth on";
    EXPECT_EQ(reason(3), threshold + 1);
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    s_pz[0] = s_pz[1] = s_pz[2] = 9000.0f;
    depth_before_tri();
    EXPECT_EQ(reason(3), threshold + 1) << "threshold 0 never clears";
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    depth_before_tri();
    EXPECT_EQ(reason(4), present + 1);

    size_t len = 0;
    debug_server_dispatch("{\"cmd\":\"pgxp\",\"id\":3}");
    const std::string reply = debug_server_reply_text(&len);
    const std::string reasons = "\"depth_clear_reasons\":{\"config\":" + std::to_string(reason(0)) +
                                ",\"area\":" + std::to_string(reason(1)) + ",\"fill\":" + std::to_string(reason(2)) +
                                ",\"threshold\":" + std::to_string(reason(3)) +
                                ",\"present\":" + std::to_string(reason(4)) + "}";
    EXPECT_NE(reply.find(reasons), npos) << reply;
}

TEST(PgxpDepth, EnvironmentValues) {
    const struct {
        const char* text;
        float tol, near_limit, seam_px;
    } cases[] = {
        {nullptr, 0.02f, 1024.0f, 1.0f}, {"", 0.02f, 1024.0f, 1.0f}, {"0.9", 0.5f, 0.9f, 0.9f},
        {"-1", 0.0f, -1.0f, 0.0f},       {"0.1", 0.1f, 0.1f, 0.1f},  {"x", 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const std::string name = c.text ? c.text : "(unset)";
        EXPECT_FLOAT_EQ(pgxp_parse_depth_tol(c.text), c.tol) << name;
        EXPECT_FLOAT_EQ(pgxp_parse_depth_near(c.text), c.near_limit) << name;
        EXPECT_FLOAT_EQ(pgxp_parse_seam_px(c.text), c.seam_px) << name;
    }
}

TEST(PgxpDepth, TriangleLogFollowsTheControlFile) {
    ASSERT_EQ(kLogEnv, 0);
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    const std::string on = kLogPath + ".on";
    struct RemoveLogs {
        std::string on;
        ~RemoveLogs() {
            std::error_code ec;
            std::filesystem::remove(kLogPath, ec);
            std::filesystem::remove(on, ec);
        }
    } remove_logs{on};
    std::filesystem::remove(kLogPath);
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    { std::ofstream(on.c_str()) << ""; }
    gp0({0x2000FF00u, 0x000A000Au, 0x00140064u, 0x0064000Au});
    std::filesystem::remove(on);
    EXPECT_EQ(pgxp_tri_log(), nullptr) << "closed with the control file gone";
    gp0({0x2000FF00u, 0x000A000Au, 0x00140064u, 0x0064000Au});
    std::ifstream in(kLogPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "G 0 -1 0 10.000 10.000 0.0 100.000 20.000 0.0 10.000 100.000 0.0 area 0 0 1023 511\n");
}

TEST(PgxpSeams, WidthsAndNeedleCorners) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    DepthOff off;
    const int saved = s_out_scale;
    const struct {
        int scale, mode;
        float width;
    } widths[] = {{1, 1, 0.0f}, {1, 2, 0.0f}, {4, 1, 0.25f}, {4, 2, 0.5f}, {4, 0, 0.0f}};
    for (const auto& c : widths) {
        s_out_scale = c.scale;
        gl_renderer_set_pgxp_seam(c.mode);
        EXPECT_FLOAT_EQ(pgxp_seam_width(), c.width) << c.scale << "x mode " << c.mode;
    }
    s_out_scale = saved;

    // A right angle moves its corner along the diagonal by w·√2; a 5° needle by 2w, not the miter.
    const float w = 0.5f;
    const double t = 5.0 * 3.14159265358979 / 180.0;
    const struct {
        float xs[3], ys[3];
        float corner_move;
    } shapes[] = {
        {{0, 10, 0}, {0, 0, 10}, w * std::sqrt(2.0f)},
        {{0, 100, float(100 * std::cos(t))}, {0, 0, float(100 * std::sin(t))}, 2 * w},
    };
    for (const auto& s : shapes) {
        float xs[3] = {s.xs[0], s.xs[1], s.xs[2]}, ys[3] = {s.ys[0], s.ys[1], s.ys[2]}, bary[9];
        ASSERT_EQ(seam_expand(xs, ys, w, bary), 1);
        EXPECT_NEAR(std::hypot(xs[0] - s.xs[0], ys[0] - s.ys[0]), s.corner_move, 1e-3);
        // Attributes linear in position keep following it; 1/z does too.
        auto f = [](float x, float y) { return 3.0f + 0.5f * x - 0.25f * y; };
        float attrs[9], zs[3];
        for (int k = 0; k < 3; k++) {
            attrs[k * 3] = f(s.xs[k], s.ys[k]);
            attrs[k * 3 + 1] = attrs[k * 3 + 2] = 7.0f;
            zs[k] = 1.0f / (0.001f + 0.0001f * s.xs[k]);
        }
        seam_attr(bary, attrs, 3, nullptr);
        seam_sz(bary, zs);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(attrs[k * 3], f(xs[k], ys[k]), 1e-3);
            EXPECT_NEAR(attrs[k * 3 + 1], 7.0f, 1e-4);
            EXPECT_NEAR(zs[k], 1.0f / (0.001f + 0.0001f * xs[k]), 0.5f);
        }
    }
    float xs[3] = {0, 10, 20}, ys[3] = {0, 0, 0}, bary[9];
    EXPECT_EQ(seam_expand(xs, ys, w, bary), 0) << "degenerate";
    EXPECT_EQ(seam_expand(xs, ys, 0.0f, bary), 0) << "no width";
}

// ---- projected triangles ----

ProjectedVertex pv(double sx, double sy, double w, double u, double v) { return {sx * w, sy * w, w, u, v, 1, 1, 1}; }

// A 64x64 15-bit texture whose texels all differ from their neighbours.
std::vector<uint16_t> ramp_texture() {
    std::vector<uint16_t> tex(64 * 64);
    for (int i = 0; i < 64 * 64; i++) tex[i] = uint16_t(0x8000 | (i * 37 & 0x7FFF));
    return tex;
}

struct WideTarget {
    WideTarget() {
        glb_wide_configure(432, 56);
        glb_wide_set_target(64);
    }
    ~WideTarget() { glb_wide_configure(0, 0); }
};

TEST(ProjectedTriangles, ClipFanAndOverrides) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    EXPECT_EQ(gl_renderer_projective_supported(), 0) << "no wide surface";
    WideTarget wide;
    ASSERT_EQ(gl_renderer_projective_supported(), 1);

    ProjectedVertex out[9];
    const ProjectedVertex behind[3] = {pv(10, 10, 0.5, 0, 0), pv(50, 10, 0.9, 0, 0), pv(10, 50, 0.2, 0, 0)};
    EXPECT_EQ(gl_projected_clip(behind, -100, 500, -1, 241, out), 0);
    const ProjectedVertex one_behind[3] = {pv(10, 10, 2, 0, 0), pv(50, 10, 2, 40, 0), {20, 50, 0.5, 0, 40, 1, 1, 1}};
    EXPECT_EQ(gl_projected_clip(one_behind, -100, 500, -1, 241, out), 4);
    for (int i = 0; i < 4; i++) EXPECT_GE(out[i].w, 1.0 - 1e-9);
    const ProjectedVertex inside[3] = {pv(10, 10, 1, 0, 0), pv(60, 12, 1, 50, 2), pv(15, 70, 1, 5, 60)};
    EXPECT_EQ(gl_projected_clip(inside, -100, 500, -1, 241, out), 3);
    const ProjectedVertex both_sides[3] = {pv(-300, 100, 1, 0, 0), pv(700, 90, 1, 50, 2), pv(200, 130, 1, 5, 60)};
    const int n = gl_projected_clip(both_sides, -100, 500, -1, 241, out);
    EXPECT_GE(n, 4);
    EXPECT_LE(n, 8);

    const uint64_t before = s_scene_prims_tex;
    gl_renderer_draw_projected_triangle(behind, 12 | 2 << 7, 0, 480, 1, -1, 1);
    EXPECT_EQ(s_scene_prims_tex, before) << "w below 1 everywhere";
    gl_renderer_draw_projected_triangle(one_behind, 12 | 2 << 7, 0, 480, 1, -1, 1);
    EXPECT_EQ(s_scene_prims_tex, before + 2) << "two fan triangles";
    EXPECT_EQ(s_pc_valid | s_pq_valid | s_projected_uv_valid | s_pz_valid, 0);
    gl_renderer_draw_projected_triangle(inside, 12 | 2 << 7, 0, 480, 1, -1, 0);
    EXPECT_EQ(s_tb[(s_tb_n - 1) * kTexFloats + 19], 0.0f) << "persp 0: no perspective weight";
    gl_renderer_draw_projected_triangle(inside, 12 | 2 << 7, 0, 480, 1, -1, 1);
    EXPECT_EQ(s_tb[(s_tb_n - 1) * kTexFloats + 19], 1.0f) << "persp 1: 1/w";
    EXPECT_EQ(s_pc_valid | s_pq_valid | s_projected_uv_valid | s_pz_valid, 0);
}

// Wholly inside, a projected triangle draws exactly what the textured path draws from the same
// integers.
TEST(ProjectedTriangles, InsideDrawsLikeTheTexturedPath) {
    GlHarness gl(2);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    WideTarget wide;
    const std::vector<uint16_t> tex = ramp_texture();
    upload(768, 0, 64, 64, tex);
    const ProjectedVertex v[3] = {pv(10, 10, 1, 0, 0), pv(60, 12, 1, 50, 2), pv(15, 70, 1, 5, 60)};
    const int page = 12 | 2 << 7;
    gp0({0x02000000u, 0, (240u << 16) | 320u});
    gl_renderer_draw_projected_triangle(v, page, 0, 480, 1, -1, 0);
    const std::vector<uint16_t> a = peek(0, 0, 80, 80);
    gp0({0x02000000u, 0, (240u << 16) | 320u});
    const int xs[3] = {10, 60, 15}, ys[3] = {10, 12, 70}, us[3] = {0, 50, 5}, vs[3] = {0, 2, 60};
    const float col[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const int32_t lim[4] = {0, 0, 50, 60};
    gpu_textured_triangle(xs, ys, us, vs, col, page, 0, 480, 1, -1, lim);
    const std::vector<uint16_t> b = peek(0, 0, 80, 80);
    ASSERT_EQ(a.size(), size_t(80 * 80));
    EXPECT_EQ(a, b);
    int drawn = 0;
    for (uint16_t p : a) drawn += p != 0;
    EXPECT_GT(drawn, 1000);
}

// A projected triangle whose depths differ is textured perspective-correct when it asks for it, in
// a batch of its own and in one that began with a triangle without perspective: the plain program
// of each batch keeps the perspective path exactly when a vertex needs it.
TEST(ProjectedTriangles, PerspectiveWeightsReachThePicture) {
    GlHarness gl(1);
    ASSERT_TRUE(gl.ready) << gl.setup_log;
    display_320x240();
    WideTarget wide;
    const std::vector<uint16_t> tex = ramp_texture();
    upload(768, 0, 64, 64, tex);
    const ProjectedVertex tri[3] = {pv(10, 10, 1, 0, 0), pv(70, 12, 4, 60, 2), pv(15, 70, 2, 5, 60)};
    const ProjectedVertex other[3] = {pv(100, 10, 1, 0, 0), pv(150, 12, 1, 50, 2), pv(105, 60, 1, 5, 50)};
    const int page = 12 | 2 << 7;
    const auto draw = [&](bool persp, bool after_other) {
        gp0({0x02000000u, 0, (240u << 16) | 320u});
        if (after_other) gl_renderer_draw_projected_triangle(other, page, 0, 480, 1, -1, 0);
        gl_renderer_draw_projected_triangle(tri, page, 0, 480, 1, -1, persp ? 1 : 0);
        return peek(0, 0, 80, 80);
    };
    const std::vector<uint16_t> affine = draw(false, false), correct = draw(true, false);
    ASSERT_EQ(correct.size(), size_t(80 * 80));
    int differ = 0;
    for (size_t i = 0; i < correct.size(); i++) differ += correct[i] != affine[i];
    EXPECT_GT(differ, 500) << "perspective moves most texels";
    EXPECT_EQ(draw(true, true), correct);
    EXPECT_EQ(draw(false, true), affine);
}

// The same textured triangle, mirrored into a native-wide surface, in six successive contexts
// of one process that share one private shader cache folder: the first builds the programs into
// the empty folder, the later ones take them from it, and each reads back the first one's picture.
TEST(ProjectedTriangles, EachNewContextDrawsTheSamePicture) {
    // Mesa finds its cache under the account's home, not $HOME; the private environment's folder
    // is removed when the process ends.
    const char* env = std::getenv("KESTRIVEL_TEST_ENV");
    ASSERT_NE(env, nullptr);
    const std::string cache = std::string(env) + "/mesa-shader-cache";
    std::filesystem::remove_all(cache);
    ASSERT_EQ(setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1), 0);
    const std::vector<uint16_t> tex = ramp_texture();
    const int xs[3] = {10, 60, 15}, ys[3] = {10, 12, 70}, us[3] = {0, 50, 5}, vs[3] = {0, 2, 60};
    const float col[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const int32_t lim[4] = {0, 0, 50, 60};
    std::vector<uint16_t> first;
    for (int context = 0; context < 6; context++) {
        SCOPED_TRACE("context " + std::to_string(context));
        GlHarness gl(2);
        ASSERT_TRUE(gl.ready) << gl.setup_log;
        display_320x240();
        WideTarget wide;
        upload(768, 0, 64, 64, tex);
        gp0({0x02000000u, 0, (240u << 16) | 320u});
        gpu_textured_triangle(xs, ys, us, vs, col, 12 | 2 << 7, 0, 480, 1, -1, lim);
        const std::vector<uint16_t> picture = peek(0, 0, 80, 80);
        ASSERT_EQ(picture.size(), size_t(80 * 80));
        if (context == 0) {
            first = picture;
            int drawn = 0;
            for (uint16_t p : picture) drawn += p != 0;
            EXPECT_GT(drawn, 1000);
        }
        EXPECT_EQ(picture, first);
    }
    EXPECT_TRUE(std::filesystem::exists(cache)) << "the programs went into the private cache";
}

}  // namespace
