// The camera fit between two recorded frames, on small synthetic frames: a grid of GTE source
// vertices at depth about 1000 moved by a known rigid motion.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/frame_generation_fit.h"

namespace {

struct V {
    uint32_t id;
    double x, y, z;
};

// Rows of six vertices, 50 units apart. The depth cycles through 1000, 1020 and 1040, so the
// points do not lie in one plane.
std::vector<V> grid(int n) {
    std::vector<V> v;
    for (int i = 0; i < n; i++)
        v.push_back({uint32_t(i + 1), (i % 6) * 50.0 - 125.0, (i / 6) * 50.0 - 75.0, 1000.0 + (i % 3) * 20.0});
    return v;
}

// Rotation about y by angle, then a shift in x.
std::vector<V> moved(const std::vector<V>& in, double angle, double shift) {
    // Ids survive the motion, which is what lets the fit pair a moved vertex with its source.
    std::vector<V> out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const V& v : in) out.push_back({v.id, c * v.x + s * v.z + shift, v.y, -s * v.x + c * v.z});
    return out;
}

// Triangles of three successive vertices (wrapping), all in drawing area `area`.
void add_tris(FgPrimList* list, const std::vector<V>& v, uint32_t area) {
    // There is one triangle for each three vertices, rounded up: 24 vertices give 8 triangles and
    // 72 give 24. With 23 vertices the eighth triangle takes vertices 21, 22 and 0, so it repeats
    // a vertex and adds no new pair.
    const int n = int(v.size());
    for (int t = 0; 3 * t < n; t++) {
        FgPrim p{};
        p.area_hash = area;
        for (int k = 0; k < 3; k++) {
            const V& q = v[size_t((3 * t + k) % n)];
            p.src_id[k] = q.id;
            p.view[k][0] = float(q.x), p.view[k][1] = float(q.y), p.view[k][2] = float(q.z);
            p.proj[k] = 256.0f;
        }
        // ASSERT_EQ returns from the function it stands in, so this helper has to return void, and
        // a failure here does not end the calling test.
        ASSERT_EQ(fg_prims_add(list, &p), 1);
    }
}

struct Fit {
    FgCamFit r{};
    int ok = 0;
};

Fit fit(const FgPrimList& older, const FgPrimList& newer) {
    FgCamParams prm;
    fg_cam_defaults(&prm);
    // One item for each corner of the newer list. They are gone when this returns, so the tests
    // check the counts in the result instead.
    std::vector<FgPlaceItem> items(3 * newer.count);
    Fit f;
    f.ok = fg_cam_fit(&older, &newer, &prm, &f.r, items.data());
    return f;
}

TEST(CameraFit, ViewsPairsAndVerdicts) {
    const struct {
        const char* name;
        int vertices;
        double angle, shift;
        int view_ok;
        const char* message;
        uint32_t inliers;
        int fit_ok;  // a failing view of 24 or more triangles fails the whole fit
    } cases[] = {
        {"23 pairs", 23, 0.0, 10.0, 0, "few pairs", 0, 1},
        {"24 rigid pairs", 24, 0.0, 10.0, 1, "", 24, 1},
        {"turned 0.4 rad", 24, 0.4, 0.0, 0, "camera turned too far", 24, 1},
        {"turned 0.3 rad", 24, 0.3, 0.0, 1, "", 24, 1},
        {"turned 0.4 rad, 24 triangles", 72, 0.4, 0.0, 0, "camera turned too far", 72, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FgPrimList older{}, newer{};
        const std::vector<V> g = grid(c.vertices);
        add_tris(&older, g, 7);
        add_tris(&newer, moved(g, c.angle, c.shift), 7);
        const Fit f = fit(older, newer);
        const FgViewFit& v = f.r.view_fit[0];
        EXPECT_EQ(f.r.views, 1u);
        EXPECT_EQ(v.ok, c.view_ok);
        // The message may be null, which is compared as an empty string.
        EXPECT_EQ(std::string(v.message ? v.message : ""), c.message);
        EXPECT_EQ(v.inliers, c.inliers);
        EXPECT_EQ(f.ok, c.fit_ok);
        if (!c.fit_ok) {
            EXPECT_STREQ(f.r.message, c.message);
        }
        if (c.view_ok) {
            // Only the length is compared. It is the same for the motion and its inverse, so the
            // check does not depend on the direction in which the fit expresses it.
            const double len = std::sqrt(v.translation[0] * v.translation[0] + v.translation[1] * v.translation[1] +
                                         v.translation[2] * v.translation[2]);
            EXPECT_NEAR(len, c.shift, 0.01);
            // A quaternion and its negative are the same rotation, hence the absolute value. The
            // cap at 1 keeps rounding from pushing acos out of its domain and yielding NaN.
            EXPECT_NEAR(2.0 * std::acos(std::fmin(std::fabs(v.rotation[0]), 1.0)), c.angle, 1e-4);
            EXPECT_EQ(f.r.place_camera, 3 * older.count);
        }
        fg_prims_free(&older);
        fg_prims_free(&newer);
    }
}

TEST(CameraFit, AVertexIsPairedOnlyWithAClearlyNearestCandidate) {
    for (const auto& [second, pairs] : std::vector<std::pair<double, uint32_t>>{{1.9, 24u}, {2.0, 25u}}) {
        SCOPED_TRACE(second);
        FgPrimList older{}, newer{};
        const std::vector<V> g = grid(24);
        add_tris(&older, g, 7);
        add_tris(&newer, g, 7);
        // Id 999 gets two candidates, at distances 1.0 and 1.9 or 2.0 from the newer vertex at x =
        // 0. Twice the nearest distance is enough to accept the pair, 1.9 times is not. The
        // remaining corners repeat grid vertices that are already paired, so they leave the count
        // at 24.
        add_tris(&older, {{999, 1.0, 0.0, 1000.0}, {999, second, 0.0, 1000.0}, {1, g[0].x, g[0].y, g[0].z}}, 7);
        add_tris(&newer, {{999, 0.0, 0.0, 1000.0}, {1, g[0].x, g[0].y, g[0].z}, {2, g[1].x, g[1].y, g[1].z}}, 7);
        const Fit f = fit(older, newer);
        EXPECT_EQ(f.r.view_fit[0].pairs, pairs);
        fg_prims_free(&older);
        fg_prims_free(&newer);
    }
}

TEST(CameraFit, FiveDrawingAreasAreTooManyViews) {
    FgPrimList older{}, newer{};
    for (uint32_t area = 1; area <= 5; area++) {
        // One triangle per area keeps every view tiny. A small failing view does not fail the fit
        // by itself, as the 23-pair case shows, so the refusal comes from the number of areas.
        add_tris(&older, grid(3), area);
        add_tris(&newer, grid(3), area);
    }
    const Fit f = fit(older, newer);
    EXPECT_EQ(f.ok, 0);
    EXPECT_STREQ(f.r.message, "too many views");
    fg_prims_free(&older);
    fg_prims_free(&newer);
}

TEST(CameraFit, HashAndListGrowth) {
    // With a length of zero the seed comes back unchanged and the null data is acceptable.
    EXPECT_EQ(fg_hash(0x811c9dc5u, nullptr, 0), 0x811c9dc5u);
    const uint32_t a = 0x61u;  // FNV-1a of "a" followed by three zero bytes
    uint32_t h = 0x811c9dc5u;
    // The length counts 32-bit words, hashed byte by byte with the low byte first.
    for (uint32_t b : {0x61u, 0u, 0u, 0u}) h = (h ^ b) * 16777619u;
    EXPECT_EQ(fg_hash(0x811c9dc5u, &a, 1), h);
    FgPrimList list{};
    const FgPrim p{};
    ASSERT_EQ(fg_prims_add(&list, &p), 1);
    EXPECT_EQ(list.capacity, 1024u);
    // The 1025th entry is the first that does not fit in 1024, and the capacity doubles.
    for (int i = 1; i < 1025; i++) ASSERT_EQ(fg_prims_add(&list, &p), 1);
    EXPECT_EQ(list.capacity, 2048u);
    // A reset empties the list but keeps its storage for reuse; only the free below gives it up
    // and clears the pointer.
    fg_prims_reset(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 2048u);
    fg_prims_free(&list);
    EXPECT_EQ(list.items, nullptr);
}

}  // namespace
