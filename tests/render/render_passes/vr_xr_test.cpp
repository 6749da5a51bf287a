// The VR pose math and the XR interface's injected records, with no XR runtime compiled in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "psx/gte.h"
#include "render/openxr.h"
#include "render/xr/openxr_mod.h"
#include "render/xr/vr_pose.h"

namespace {

// Quaternions are ordered x, y, z, w, so this is no rotation.
const double kIdentity[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};
// Angles in radians, in the order left, right, up, down; left and down are negative.
const double kFov45[4] = {-M_PI / 4, M_PI / 4, M_PI / 4, -M_PI / 4};

TEST(VrPose, IdentityPosesAndAnEyeOffset) {
    const double eye[3] = {0.032, 0, 0};
    GteRenderPose pose{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, eye, kFov45, 1000.0, 1000, 500, &pose), 1);
    const int32_t want_rot[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; i++) EXPECT_EQ(pose.rotation[i], want_rot[i]) << i;
    // 0.032 m at 1000 units per metre is 32 units. The rotation above is fixed point with 4096 as
    // 1.0.
    EXPECT_EQ(pose.view_offset[0], 32);
    EXPECT_EQ(pose.view_offset[1], 0);
    EXPECT_EQ(pose.view_offset[2], 0);
    // The width is divided by the sum of the two half-angle tangents, 1000 / (1 + 1) = 500, and
    // stored with 16 fraction bits.
    EXPECT_EQ(pose.scale_x, 500 * 65536);  // +-45 degrees at width 1000
    EXPECT_EQ(pose.projective, 1);
    EXPECT_EQ(pose.size, 176u);
}

TEST(VrPose, Refusals) {
    // A scaled quaternion is tolerated up to a point: factor 1.2 gives a squared norm of 1.44 and
    // passes, 1.3 gives 1.69 and is refused. Equal left and right angles leave a view of no width,
    // for which no scale exists.
    struct Case {
        const char* name;
        double q_scale;
        double fov_left;
        int want;
    } cases[] = {
        {"quaternion x1.2", 1.2, -M_PI / 4, 1},
        {"quaternion x1.3", 1.3, -M_PI / 4, 0},
        {"left = right", 1.0, M_PI / 4, 0},
    };
    for (const Case& c : cases) {
        const double q[4] = {0, 0, 0, c.q_scale};
        const double fov[4] = {c.fov_left, M_PI / 4, M_PI / 4, -M_PI / 4};
        GteRenderPose pose{};
        EXPECT_EQ(vr_pose_to_view(q, kOrigin, kIdentity, kOrigin, fov, 1000.0, 320, 240, &pose), c.want) << c.name;
    }
}

TEST(VrPose, InverseBoxAndRay) {
    const double tiny[9] = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-4};  // determinant 1e-12
    // The first entry is the smallest determinant accepted. Here 1e-12 is below 1e-9, so the
    // matrix counts as singular; the doubled identity below has determinant 8.
    const double limits[3] = {1e-9, 1e9, 1e9};
    double inv[9];
    EXPECT_EQ(psx_vr_inverse3x3(tiny, limits, inv), 0);
    const double two[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    ASSERT_EQ(psx_vr_inverse3x3(two, limits, inv), 1);
    EXPECT_DOUBLE_EQ(inv[0], 0.5);

    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    // Boxes are given as the minimum x, y, z and then the maximum x, y, z. This one lies wholly at
    // negative z, behind the view.
    const int16_t behind[6] = {-10, -10, -500, 10, 10, -400};
    EXPECT_EQ(psx_vr_box_visible(behind, I, zero, I, zero, 160, 160, 160, 120, 320, 240), 0);
    // With focal length 160 and centre 160, the right end projects to 160 - 500 * 160 / 900, about
    // 71, which is on screen. One visible part is enough even though the left end is far outside.
    const int16_t across_left[6] = {-2000, -10, 900, -500, 10, 1100};  // from x = -2000 (off screen) to -500
    EXPECT_EQ(psx_vr_box_visible(across_left, I, zero, I, zero, 160, 160, 160, 120, 320, 240), 1);
    // A minimum above its maximum is an error, reported as -1 and not as hidden. Since -1 is
    // nonzero, a caller that only tests for truth reads it as visible.
    const int16_t inverted[6] = {10, 0, 0, 0, 0, 0};
    EXPECT_EQ(psx_vr_box_visible(inverted, I, zero, I, zero, 160, 160, 160, 120, 320, 240), -1);

    const int16_t box[6] = {-1, -1, 5, 1, 1, 7};
    const double o[3] = {0, 0, 0}, forward[3] = {0, 0, 1}, parallel_outside[3] = {0, 0, 1}, side[3] = {5, 0, 0};
    double t = 0;
    // The distance returned is the one to the near face at z = 5, within the allowed range of 0 to
    // 100.
    ASSERT_EQ(psx_vr_ray_box(o, forward, box, 0, 100, &t), 1);
    EXPECT_DOUBLE_EQ(t, 5.0);
    // The ray starts at x = 5, outside the box's -1 to 1, and has no x component, so it can never
    // enter. That axis has to be decided by position, as there is no slope to divide by.
    EXPECT_EQ(psx_vr_ray_box(side, parallel_outside, box, 0, 100, &t), 0);
}

// The smallest record the checks accept: the size must be filled in and the other fields may stay
// zero. Tests change single fields from here.
XrInputRecord input() {
    XrInputRecord r{};
    r.size = 96;
    r.focused = 1;
    return r;
}

TEST(XrInterface, InjectedInputIsCheckedAndMasked) {
    struct Case {
        const char* name;
        float stick;
        int want;
    } cases[] = {{"stick 1.0", 1.0f, 1},
                 {"stick 1.0001", 1.0001f, 0},
                 {"stick NaN", std::numeric_limits<float>::quiet_NaN(), 0}};
    // NaN needs its own row because every ordered comparison with it is false, so a check that
    // only rejects values above 1 would let it through.
    for (const Case& c : cases) {
        XrInputRecord r = input();
        r.stick[0][0] = c.stick;
        EXPECT_EQ(psx_openxr_input_override(&r), c.want) << c.name;
    }
    XrInputRecord r = input();
    r.active[0] = 1;
    // The second hand is inactive, so its stick of 0.5 must read back as 0 although the record
    // itself is accepted.
    r.active[1] = 0;
    r.stick[1][0] = 0.5f;
    // Only buttons marked active are reported: 15 & 5 = 5. The snapshot further down must show the
    // same masked value.
    r.buttons[0] = 15;
    r.buttons_active[0] = 5;
    ASSERT_EQ(psx_openxr_input_override(&r), 1);
    XrInputRecord out{};
    // The reader states the size of its own record before the call; 95 is refused below, so a
    // caller that forgets the field gets nothing.
    out.size = 96;
    ASSERT_EQ(psx_openxr_input(&out), 1);
    EXPECT_EQ(out.synthetic, 1u);
    EXPECT_EQ(out.stick[1][0], 0.0f);
    EXPECT_EQ(out.buttons[0], 5u);
    OpenXrInput snap{};
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.buttons[0], 5u);
    out.size = 95;
    EXPECT_EQ(psx_openxr_input(&out), 0);
    EXPECT_EQ(psx_openxr_input_override(nullptr), 1);
}

TEST(XrInterface, HandsOriginAndPitch) {
    OpenXrHands h{};
    h.size = 240;
    h.focused = 1;
    h.origin_orientation_xyzw[3] = std::sqrt(0.4f);  // squared norm 0.4
    EXPECT_EQ(psx_openxr_hands_override(&h), 1) << "accepted while origin_valid is 0";
    // The same record is refused once the flag is set: the orientation's norm is judged only when
    // the origin is declared valid.
    h.origin_valid = 1;
    EXPECT_EQ(psx_openxr_hands_override(&h), 0);
    EXPECT_EQ(psx_openxr_hands_override(nullptr), 1);
    OpenXrHands read{};
    read.size = 240;
    ASSERT_EQ(psx_openxr_hands(&read), 1);
    // With the override removed there is no sample to date, and the age is the largest 32-bit
    // value, so a plain "younger than" test fails as it should.
    EXPECT_EQ(read.age_ms, 4294967295);
    EXPECT_EQ(psx_openxr_pose_pitch_override(90.0), 1);
    EXPECT_EQ(psx_openxr_pose_pitch_override(90.5), 0);
    // The limit of 90 degrees is inclusive, so that pitch was armed; clearing keeps it out of the
    // tests that follow.
    psx_openxr_pose_clear();
}

// The head-pose override applied to both eyes: the offset moves the positions, the pitch turns each
// orientation about x from the left (r x q, not q x r).
TEST(XrInterface, PoseBobAppliesTheArmedOverride) {
    // Sine and cosine of 45 degrees, since a quaternion holds half the angle of a 90-degree turn.
    // The half-turn row tells the two multiplication orders apart: from the left the result is (0,
    // h, h, 0), from the right z would be -h.
    const float h = float(std::sqrt(0.5));
    struct Case {
        const char* name;
        double offset[3];
        double pitch;
        bool arm;
        float q[4];
        float want_q[4];
        float want_p[3];
    } cases[] = {
        {"not armed", {}, 0.0, false, {0, 1, 0, 0}, {0, 1, 0, 0}, {0.032f, 1.6f, 0}},
        {"offset only", {0.1, -0.2, 0.3}, 0.0, true, {0, 1, 0, 0}, {0, 1, 0, 0}, {0.132f, 1.4f, 0.3f}},
        {"pitch 90 on identity", {}, 90.0, true, {0, 0, 0, 1}, {h, 0, 0, h}, {0.032f, 1.6f, 0}},
        {"pitch 90 on a half turn about y", {}, 90.0, true, {0, 1, 0, 0}, {0, h, h, 0}, {0.032f, 1.6f, 0}},
        {"pitch -90 and an offset", {0, 0, -1}, -90.0, true, {0, 0, 0, 1}, {-h, 0, 0, h}, {0.032f, 1.6f, -1}},
    };
    for (const Case& c : cases) {
        // The override outlives a call, so each row starts disarmed; otherwise an earlier offset
        // or pitch would leak into it.
        psx_openxr_pose_clear();
        if (c.arm) {
            ASSERT_EQ(psx_openxr_pose_override(c.offset[0], c.offset[1], c.offset[2]), 1) << c.name;
            if (c.pitch != 0.0) {
                ASSERT_EQ(psx_openxr_pose_pitch_override(c.pitch), 1) << c.name;
            }
        }
        float q[2][4], p[2][3];
        for (int eye = 0; eye < 2; eye++) {
            for (int i = 0; i < 4; i++) q[eye][i] = c.q[i];
            const float start[3] = {0.032f, 1.6f, 0};
            for (int i = 0; i < 3; i++) p[eye][i] = start[i];
        }
        psx_openxr_pose_bob(q, p);
        for (int eye = 0; eye < 2; eye++) {
            for (int i = 0; i < 4; i++) EXPECT_NEAR(q[eye][i], c.want_q[i], 1e-6) << c.name << " eye " << eye;
            for (int i = 0; i < 3; i++) EXPECT_NEAR(p[eye][i], c.want_p[i], 1e-6) << c.name << " eye " << eye;
        }
    }
    // The last row armed a pitch of -90, so if clearing failed, w would come back as about 0.707
    // instead of 1.
    psx_openxr_pose_clear();
    float q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}}, p[2][3] = {};
    psx_openxr_pose_bob(q, p);
    EXPECT_EQ(q[0][3], 1.0f) << "cleared: disarmed";
}

TEST(XrInterface, NativeSurfaceChecksAndTheModCallNeedsARuntime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double distance, width, units;
        int want, enabled;
    } cases[] = {
        {"2 m away, 1.6 m wide", 2.0, 1.6, 1000.0, 1, 1},
        {"nearest and widest", 0.25, 10.0, 65536.0, 1, 1},
        {"0.24 m", 0.24, 1.0, 1000.0, 0, 1},
        {"20.01 m", 20.01, 1.0, 1000.0, 0, 1},
        {"width 0", 2.0, 0.0, 1000.0, 0, 1},
        {"width 10.5", 2.0, 10.5, 1000.0, 0, 1},
        {"units 0.5", 2.0, 1.0, 0.5, 0, 1},
        {"units 65537", 2.0, 1.0, 65537.0, 0, 1},
        {"NaN width", 2.0, nan, 1000.0, 0, 1},
        {"distance 0 turns it off", 0.0, 0.0, 0.0, 1, 0},
        {"NaN units while off", 0.0, 1.0, nan, 0, 0},
    };
    // Row order matters: a refused call leaves the earlier setting in place. The surface therefore
    // stays enabled through the bad rows after the first two, and stays off in the last row, where
    // NaN units are refused even though distance 0 would only turn it off.
    for (const Case& c : cases) {
        EXPECT_EQ(psx_openxr_native_surface_set(c.distance, c.width, c.units), c.want) << c.name;
        OpenXrNativeSurface n{};
        psx_openxr_native_surface_get(&n);
        EXPECT_EQ(n.enabled, c.enabled) << c.name;
    }
    // These values passed in the first row, so the refusal comes from the absent runtime, and the
    // surface must remain off afterwards.
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.6, 1000.0), 0) << "no runtime";
    OpenXrNativeSurface n{};
    psx_openxr_native_surface_get(&n);
    EXPECT_EQ(n.enabled, 0);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000.0), 0);
    EXPECT_EQ(psx_openxr_quad(2.0, 1.6, 1.2), 0);
    EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
}

TEST(XrInterface, EnableIsRefusedAndNamesTheStage) {
    OpenXrStats s{};
    EXPECT_EQ(psx_openxr_session_active(0), 0);
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    psx_openxr_stats(&s);
    EXPECT_STREQ(s.stage, "not_compiled");
    EXPECT_EQ(s.compiled, 0);
    // Turning XR off succeeds even though it could not be turned on.
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
}

}  // namespace
