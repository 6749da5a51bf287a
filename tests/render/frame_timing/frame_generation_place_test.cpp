// Placement of a newer recorded frame's vertices at a phase, on hand-made fits: a camera moved
// 10 view units in x, vertices at depth 500 and 1000 with a projection scale of 256.
#include <gtest/gtest.h>

#include <vector>

#include "render/frame_generation_fit.h"

namespace {

struct Vert {
    float sx, sy, vx, vy, vz;
    uint8_t kind;
};

struct Frame {
    FgPrimList list{};
    std::vector<FgPlaceItem> items;
    FgCamFit fit{};
    std::vector<float> x, y;
    ~Frame() { fg_prims_free(&list); }
    void tri(const Vert (&v)[3]) {
        FgPrim p{};
        for (int k = 0; k < 3; k++) {
            p.sx[k] = v[k].sx, p.sy[k] = v[k].sy;
            p.view[k][0] = v[k].vx, p.view[k][1] = v[k].vy, p.view[k][2] = v[k].vz;
            p.proj[k] = 256.0f;
            p.src_id[k] = v[k].kind == 1 ? 1u + uint32_t(items.size()) : 0u;
            items.push_back(FgPlaceItem{v[k].kind, int8_t(v[k].kind ? 0 : -1), 1, 0, 0.0f, 0.0f, 0.0f});
        }
        ASSERT_EQ(fg_prims_add(&list, &p), 1);
    }
    // A translation-only fit of one view.
    void translated(double tx) {
        fit = FgCamFit{};
        fit.ok = 1;
        fit.views = 1;
        fit.view_fit[0].ok = 1;
        fit.view_fit[0].rotation[0] = 1.0;
        fit.view_fit[0].translation[0] = tx;
        fit.view_fit[0].area[2] = 320.0f, fit.view_fit[0].area[3] = 240.0f;
    }
    void place(float phase) {
        x.assign(items.size(), 0.0f);
        y.assign(items.size(), 0.0f);
        fg_cam_place(&list, &fit, items.data(), phase, x.data(), y.data(), nullptr);
    }
};

TEST(Placement, CameraVerticesFollowThePartialMotion) {
    const struct {
        const char* name;
        float phase;
        float vz;
        int fit_ok;
        float expect_dx;
    } cases[] = {
        {"phase 1 unchanged", 1.0f, 1000.0f, 1, 0.0f},
        {"failed fit unchanged", 0.5f, 1000.0f, 0, 0.0f},
        {"depth 0.5 unmoved", 0.5f, 0.5f, 1, 0.0f},
        // Half-way back towards the older projection: -(10 / 2) * 256 / 1000.
        {"translation at 0.5 half-way", 0.5f, 1000.0f, 1, -1.28f},
        {"translation at 0 the older frame", 0.0f, 1000.0f, 1, -2.56f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.tri({{100, 100, 50, 50, c.vz, 1}, {140, 100, 90, 50, c.vz, 1}, {100, 140, 50, 90, c.vz, 1}});
        f.translated(10.0);
        f.fit.ok = c.fit_ok;
        f.place(c.phase);
        EXPECT_NEAR(f.x[0], 100.0f + c.expect_dx, 1e-4);
        EXPECT_NEAR(f.y[0], 100.0f, 1e-4);
        EXPECT_EQ(f.fit.clamped, 0u);
    }
}

TEST(Placement, NeighboursOnAnEdgeTakeItsMotionAndOnlyThere) {
    Frame f;
    // An edge from a vertex at depth 1000 to one at depth 500: displacements -1.28 and -2.56 at 0.5.
    f.tri({{0, 0, 0, 0, 1000, 1}, {10, 0, 0, 0, 500, 1}, {0, 10, 0, 0, 1000, 1}});
    // Source-less neighbours in a triangle of their own: one on the edge's middle, one 0.8 px off it.
    f.tri({{5, 0, 0, 0, 0, 3}, {5, 0.8f, 0, 0, 0, 3}, {5, 20, 0, 0, 0, 3}});
    f.translated(10.0);
    f.place(0.5f);
    EXPECT_NEAR(f.x[3], 5.0f - 1.92f, 1e-4);
    EXPECT_NEAR(f.x[4], 5.0f, 1e-6);
    EXPECT_NEAR(f.x[5], 5.0f, 1e-6);
}

// The scene's outer edges recorded and placed: only vertices the placement moves count, so a
// still (kind 0) triangle far out does not widen them.
TEST(Placement, SceneEdgesFollowTheMovedGeometryOnly) {
    Frame f;
    f.tri({{100, 100, 50, 50, 1000, 1}, {140, 100, 90, 50, 1000, 1}, {100, 140, 50, 90, 1000, 1}});
    f.tri({{10, 10, 0, 0, 0, 0}, {300, 10, 0, 0, 0, 0}, {10, 200, 0, 0, 0, 0}});
    f.translated(10.0);
    f.place(0.5f);
    FgSceneEdges e;
    fg_scene_edges(&f.list, f.items.data(), f.x.data(), f.y.data(), &e);
    ASSERT_EQ(e.valid[0], 1);
    EXPECT_EQ(e.valid[1], 0);
    EXPECT_FLOAT_EQ(e.recorded[0][0], 100.0f);
    EXPECT_FLOAT_EQ(e.recorded[0][2], 140.0f);
    EXPECT_FLOAT_EQ(e.recorded[0][3], 140.0f);
    EXPECT_NEAR(e.placed[0][0], 100.0f - 1.28f, 1e-4);
    EXPECT_NEAR(e.placed[0][2], 140.0f - 1.28f, 1e-4);
    EXPECT_NEAR(e.placed[0][1], 100.0f, 1e-4);
}

TEST(Placement, AffineTransformsCheckTheirView) {
    Frame f;
    f.translated(10.0);
    float m[9], t[3];
    EXPECT_EQ(fg_view_affine(&f.fit, 1, 0.5f, m, t), 0);
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5f, m, t), 0);
    ASSERT_EQ(fg_view_affine(&f.fit, 0, 0.5f, m, t), 1);
    EXPECT_FLOAT_EQ(t[0], -5.0f);
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    ASSERT_EQ(fg_view_affine_older(&f.fit, 0, 0.5f, m, t), 1);
    EXPECT_FLOAT_EQ(t[0], 5.0f);
}

TEST(Placement, HudTrianglesMoveOnlyWithinTheTolerance) {
    for (const auto& [shift, moves] : std::vector<std::pair<float, bool>>{{1.0f, true}, {3.0f, false}}) {
        SCOPED_TRACE(shift);
        Frame a, b;
        a.tri({{10, 10, 0, 0, 0, 0}, {20, 10, 0, 0, 0, 0}, {10, 20, 0, 0, 0, 0}});
        b.tri({{10 + shift, 10, 0, 0, 0, 0}, {20 + shift, 10, 0, 0, 0, 0}, {10 + shift, 20, 0, 0, 0, 0}});
        std::vector<float> x = {10, 20, 10}, y = {10, 10, 20};
        fg_hud_lerp(&a.list, &b.list, 0.5f, x.data(), y.data(), 2.0f);
        EXPECT_FLOAT_EQ(x[0], moves ? 10.0f + shift / 2 : 10.0f);
        fg_hud_lerp(&a.list, &b.list, 1.0f, x.data(), y.data(), 2.0f);  // phase 1: nothing
        uint8_t flag = 9;
        fg_hud_match(&a.list, &b.list, 2.0f, &flag);
        EXPECT_EQ(flag, moves ? 1 : 0);
    }
}

}  // namespace
