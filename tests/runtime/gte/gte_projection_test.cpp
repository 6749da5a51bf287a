// Projection settings: field-of-view scale (and its refusal under netplay), display aspect squeeze,
// far-geometry suppression, extra-view pose and the post-effect publication.
#include <array>

#include "psx/gte.h"
#include "tests/runtime/gte/fakes.h"

namespace {

class ProjectionTest : public GteTest {
protected:
    // RTPS of V0 = (100, -50, z) under the shared projection setup; returns SXY2.
    uint32_t project(int16_t z) {
        vector(0, 100, -50, z);
        run(0x00080001);
        return data(14);
    }
};

TEST_F(ProjectionTest, DisplayAspectSqueezesProjectedX) {
    projection_setup();
    gtefake::native_43 = 0;
    const struct {
        int num, den;
        uint32_t sxy2;
    } cases[] = {
        {16, 9, 0x004600EB},                       // 100 x 3/4 + 160
        {21, 9, 0x004600D9},                       // 100 x 4/7 = 57
        {16, 10, 0x004600F3},                      // 100 x 5/6 = 83
        {4, 3, 0x00460104},   {0, 9, 0x00460104},  // invalid: squeeze off
    };
    for (const auto& c : cases) {
        gte_set_display_aspect(c.num, c.den);
        EXPECT_EQ(project(1000), c.sxy2) << c.num << ":" << c.den;
    }
    gte_set_display_aspect(16, 9);
    gtefake::native_43 = 1;  // a plain 4:3 frame is never squeezed
    EXPECT_EQ(project(1000), 0x00460104u);
}

TEST_F(ProjectionTest, SuppressKeepsFarGeometryUnsqueezed) {
    projection_setup();
    gtefake::native_43 = 0;
    gte_set_display_aspect(16, 9);
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    int mn, mx, n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);  // start clean

    gte_write_ctrl(&cpu, 26, 899);  // keep n = 1.0 at each depth
    EXPECT_EQ(project(899), 0x004600EBu);
    gte_write_ctrl(&cpu, 26, 900);
    EXPECT_EQ(project(900), 0x00460104u);

    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(far, 1);
    gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0);
}

TEST_F(ProjectionTest, DomeSitesExpandFarGeometryInsteadOfSqueezing) {
    projection_setup();
    gtefake::native_43 = 0;
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);  // 48:36
    const unsigned caller = 0x80011234;
    unsigned sites[40] = {};
    for (unsigned i = 0; i < 40; ++i) sites[i] = 0xA0000000u + 4 * i;
    sites[35] = caller - 8;  // beyond the 32 kept
    gte_ws_configure_dome_sites(sites, 40);
    cpu.gpr[31] = caller;
    EXPECT_EQ(project(1000), 0x004600EBu);  // not a dome site: squeezed

    sites[3] = caller - 8;
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(project(1000), 0x00460125u);  // far: 100 x 48/36 = 133
    gte_write_ctrl(&cpu, 26, 899);
    EXPECT_EQ(project(899), 0x00460104u);  // near: neither squeezed nor expanded

    gte_ws_configure_dome_sites(sites, -1);
    EXPECT_EQ(project(899), 0x004600EBu);

    gte_dome_probe(1, 500);
    cpu.gpr[31] = 0x80020000;
    gte_write_ctrl(&cpu, 26, 1000);
    project(1000);
    project(1000);
    int site = 0, count = 0, max_sz = 0;
    EXPECT_EQ(gte_dome_probe_dump(&site, &count, &max_sz, 1), 1);
    EXPECT_EQ(static_cast<unsigned>(site), 0x80020000u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(max_sz, 1000);
    gte_dome_probe(0, 0);
}

TEST_F(ProjectionTest, FovScaleDividesH) {
    projection_setup();
    apply({{'C', 27, 1}, {'C', 28, 0}});
    const struct {
        int num, den;
        uint32_t h;
        int32_t sz;  // through TRZ, so depths above 0x7FFF are reachable
        uint32_t n;
    } cases[] = {
        {1, 1, 1000, 1000, 0x10000},
        {1000, 2000, 1000, 500, 0x10000},  // scale 2: H / 2
        {3, 2, 0xC000, 0x8000, 0},         // clamped to 0xFFFF: same as unscaled 0xFFFF below
        {1000, 0, 1000, 1000, 0x10000},    // invalid: 1:1
    };
    for (const auto& c : cases) {
        gte_set_fov_scale(c.num, c.den);
        gte_write_ctrl(&cpu, 26, static_cast<int>(c.h));
        gte_write_ctrl(&cpu, 7, c.sz);
        run(0x00080001);
        uint32_t want = c.n;
        if (want == 0) {
            gte_set_fov_scale(1, 1);
            gte_write_ctrl(&cpu, 26, 0xFFFF);
            run(0x00080001);
            want = data(24);
            EXPECT_NE(want, 0x18000u);  // not the unscaled H = 0xC000 result
        }
        EXPECT_EQ(data(24), want) << c.num << "/" << c.den;
    }
}

TEST_F(ProjectionTest, NetplayKeepsHAndWarnsOncePerRun) {
    projection_setup();
    apply({{'C', 27, 1}, {'C', 28, 0}});
    gtefake::netplay = 1;
    gte_set_fov_scale(1000, 2000);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        vector(0, 0, 0, 1000);
        run(0x00080001);
        EXPECT_EQ(data(24), 0x10000u);
    }
    // The warning is written once per process, so a repeated run of this test stays silent.
    static bool warned = false;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              warned ? "" : "kestrivel: fov_scale ignored while netplay is active\n");
    warned = true;
}

TEST_F(ProjectionTest, PoseViewOffsetAndRotation) {
    projection_setup();
    GteRenderPose pose{};
    pose.size = 176;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    pose.view_offset[2] = 1000;
    gte_render_pose_set(&pose);  // identity rotation: the offset joins TR
    vector(0, 0, 0, 1000);
    run(0x00080001);
    EXPECT_EQ(data(19), 2000u);
    GteRenderView view{};
    gte_render_view_get(&view);
    EXPECT_EQ(view.z, 1000);

    pose.rotation[0] = -4096;  // mirrored X, offset applied after the rotation
    pose.view_offset[2] = 0;
    pose.view_offset[0] = 10;
    gte_render_pose_set(&pose);
    vector(0, 100, 0, 1000);
    run(0x00080001);
    EXPECT_EQ(data(25), static_cast<uint32_t>(-90));

    pose.size = 0;  // not installed: no rotation even with a mirrored matrix
    gte_render_pose_set(&pose);
    run(0x00080001);
    EXPECT_EQ(data(25), 110u);
}

TEST_F(ProjectionTest, PostEffectPublication) {
    projection_setup();
    GtePostfxProjection out{};
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);

    gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);  // nothing published in this period yet
    run(0x00080001);
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.H, 1000);
    EXPECT_EQ(out.OFX, 160 << 16);
    EXPECT_EQ(out.OFY, 120 << 16);

    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);
    gte_postfx_projection_enable(1);
    EXPECT_EQ(gte_postfx_projection_read(&out), 0);
    run(0x00080001);  // same values, new period: published again
    EXPECT_EQ(gte_postfx_projection_read(&out), 1);

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_write_ctrl(&cpu, 26, 500);
    run(0x00080001);  // nothing leaves the sandbox
    gte_replay_side_effects_end();
    ASSERT_EQ(gte_postfx_projection_read(&out), 1);
    EXPECT_EQ(out.H, 1000);
    gte_postfx_projection_enable(0);
}

// Each switch the projection reads reaches all three of RTPT's vertices, and with the switch off
// again RTPT gives the plain results.
TEST_F(ProjectionTest, EachSwitchReachesEveryRtptVertex) {
    projection_setup();
    gtefake::native_43 = 0;
    using Result = std::array<uint32_t, 6>;  // SXY0-2, SZ1-3
    auto rtpt = [&] {
        vector(0, 100, -50, 1000);
        vector(1, -100, 50, 1000);
        vector(2, 40, 30, 1000);
        run(0x00080030);
        return Result{data(12), data(13), data(14), data(17), data(18), data(19)};
    };
    const Result plain{0x00460104, 0x00AA003C, 0x009600C8, 1000, 1000, 1000};
    ASSERT_EQ(rtpt(), plain);
    const Result halved{0x005F00D2, 0x0091006E, 0x008700B4, 1000, 1000, 1000};  // n = H / 2 SZ
    static const GteRenderView far{0, 0, 1000}, none{};
    const struct {
        const char* name;
        void (*on)();
        void (*off)();
        Result want;
        bool (*seen)(const Result& got);  // the switch's side effect, where it has one
    } cases[] = {
        {"field of view", [] { gte_set_fov_scale(1000, 2000); }, [] { gte_set_fov_scale(1, 1); }, halved, nullptr},
        {"display aspect",
         [] { gte_set_display_aspect(16, 9); },
         [] { gte_set_display_aspect(4, 3); },
         {0x004600EB, 0x00AA0055, 0x009600BE, 1000, 1000, 1000},
         nullptr},
        {"view offset",
         [] { gte_render_view_set(&far); },
         [] { gte_render_view_set(&none); },
         {0x005F00D2, 0x0091006E, 0x008700B4, 2000, 2000, 2000},
         nullptr},
        {"precision hand-off", [] { g_pgxp_active = 1; }, [] { g_pgxp_active = 0; }, plain,
         [](const Result& got) {
             return gtefake::pushes.size() == 3 && gtefake::pushes[0].sxy == got[0] &&
                    gtefake::pushes[1].sxy == got[1] && gtefake::pushes[2].sxy == got[2];
         }},
        {"dome probe", [] { gte_dome_probe(1, 500); }, [] { gte_dome_probe(0, 0); }, plain,
         [](const Result&) {
             int site = 0, count = 0, max_sz = 0;
             return gte_dome_probe_dump(&site, &count, &max_sz, 1) == 1 && count == 3 && max_sz == 1000;
         }},
        {"post-effect publication", [] { gte_postfx_projection_enable(1); }, [] { gte_postfx_projection_enable(0); },
         plain,
         [](const Result&) {
             GtePostfxProjection out{};
             return gte_postfx_projection_read(&out) == 1 && out.H == 1000;
         }},
    };
    for (const auto& c : cases) {
        gtefake::pushes.clear();
        c.on();
        const Result got = rtpt();
        EXPECT_EQ(got, c.want) << c.name;
        if (c.seen) {
            EXPECT_TRUE(c.seen(got)) << c.name;
        }
        c.off();
        EXPECT_EQ(rtpt(), plain) << c.name << " off";
    }
}

}  // namespace
