// Head-tracking poses in the guest camera's terms and view-space geometry for mods: every function
// checks its inputs (finite values, ranges) and refuses instead of producing a wrong transform.
// Quaternions are x, y, z, w; matrices 3 x 3 row-major; positions in metres.
#pragma once

#include <cstdint>

struct GteRenderPose;

extern "C" {
// 1 with the rotation matrix of q (normalised), 0 when q is not finite or its squared norm is
// outside 0.5..1.5.
int matrix(const double q[4], double out[9]);
// The eye's pose relative to the reference as an extra-view camera: rotation, translation in guest
// units (units per metre 1..65536) and the projection of the field of view (left, right, up, down
// in radians) at width x height. 1 filled; 0 refused with out untouched.
int vr_pose_to_view(const double q_ref[4], const double p_ref[3], const double q_eye[4], const double p_eye[3],
                    const double fov[4], double units, int width, int height, GteRenderPose* out);
// Pose A in the frame of pose B, in guest axes.
int vr_pose_to_transform(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                         double units, double rot[9], double trans[3]);
// limits: minimum and maximum absolute determinant, maximum absolute entry of the inverse.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]);
// 1 when the box (min x, y, z, max x, y, z) seen through R2·(R1·p + t1) + t2 may be on screen, 0
// when one frustum plane has every corner outside, -1 for invalid input.
int psx_vr_box_visible(const int16_t box[6], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], double fx, double fy, double cx, double cy, int width, int height);
// 1 when the ray o + t·d meets the box within t_min..t_max, with the entry distance in out.
int psx_vr_ray_box(const double o[3], const double d[3], const int16_t box[6], double t_min, double t_max,
                   double* out);
}
