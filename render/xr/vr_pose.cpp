// Tracking space has y up and looks along -z; the guest camera has y down and looks along +z: a
// tracking matrix M becomes S·M·S and a vector v becomes S·v with S = diag(1, -1, -1).
#include "render/xr/vr_pose.h"

#include <cmath>
#include <cstring>

#include "psx/gte.h"

namespace {

// Turns tracking poses into guest-axis transforms and answers geometry queries, keeping no state
// between calls. Both pose functions pass their quaternions through matrix, then let relative
// combine the two poses and change axes; vr_pose_to_view goes on to derive a projection and
// fixed-point fields. The inverse, box and ray functions stand apart from that path. Results are
// built in locals and copied out only after the last check, so a refused call leaves the caller's
// output untouched.
constexpr double kSign[3] = {1.0, -1.0, -1.0};

bool finite_all(const double* v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool units_ok(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

// R = S·(Mbᵀ·Ma)·S and t = units·S·Mbᵀ·(pa - pb); false when a translation is over 65536.
bool relative(const double ma[9], const double pa[3], const double mb[9], const double pb[3], double units,
              double rot[9], double trans[3]) {
    // Indexing mb by k * 3 + r reads it transposed, which for a rotation is its inverse. The two
    // signs flip the entries where exactly one of r and c is 0.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double sum = 0.0;
            for (int k = 0; k < 3; k++) sum += mb[k * 3 + r] * ma[k * 3 + c];
            rot[r * 3 + c] = kSign[r] * sum * kSign[c];
        }
    for (int r = 0; r < 3; r++) {
        double sum = 0.0;
        for (int k = 0; k < 3; k++) sum += mb[k * 3 + r] * (pa[k] - pb[k]);
        // With identity rotations and 100 units per metre, a pose 0.1 m above the reference gives
        // y = -10, since guest y points down. A failure here leaves rot and trans partly written,
        // so callers pass locals.
        trans[r] = units * kSign[r] * sum;
        if (!std::isfinite(trans[r]) || std::fabs(trans[r]) > 65536.0) return false;
    }
    return true;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The value must fit in 32 bits, which
// callers ensure by their range checks.
int32_t round_away(double v) { return int32_t(std::round(v)); }

}  // namespace

int matrix(const double q[4], double out[9]) {
    if (!q || !out || !finite_all(q, 4)) return 0;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Tolerates drift in length, which the division below removes, while keeping the divisor well
    // away from zero.
    if (n2 < 0.5 || n2 > 1.5) return 0;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    std::memcpy(out, m, sizeof m);
    return 1;
}

int vr_pose_to_view(const double q_ref[4], const double p_ref[3], const double q_eye[4], const double p_eye[3],
                    const double fov[4], double units, int width, int height, GteRenderPose* out) {
    double m_ref[9], m_eye[9];
    if (!out || !p_ref || !p_eye || !fov || !matrix(q_ref, m_ref) || !matrix(q_eye, m_eye) || !units_ok(units) ||
        width < 1 || width > 1024 || height < 1 || height > 512 || !finite_all(p_ref, 3) || !finite_all(p_eye, 3))
        return 0;
    // Keeps each angle short of a quarter turn (about 1.5708), where the tangent would blow up.
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    // Requires right beyond left and up beyond down. The minimum width of 0.05 also caps the focal
    // length: 1024 / 0.05 = 20480, which still fits in 32 bits after scaling by 65536.
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
    double rot[9], trans[3];
    if (!relative(m_eye, p_eye, m_ref, p_ref, units, rot, trans)) return 0;
    // For a width of 320 with tangents -1 and 0.6, fx = 320 / 1.6 = 200 and cx = 200 - 160 = 40.
    // The centre is thus an offset from the middle of the picture, and 0 for a symmetric view.
    const double fx = width / (tr - tl), fy = height / (tu - td);
    const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(cx) || !std::isfinite(cy) ||
        std::fabs(cx) > 32767.0 || std::fabs(cy) > 32767.0)
        return 0;
    GteRenderPose pose{};
    pose.size = 176;
    // The rotation is stored with 4096 as 1.0 and the projection with 65536 as 1.0; the unrounded
    // rotation and translation are also kept, in the double fields below.
    for (int i = 0; i < 9; i++) pose.rotation[i] = round_away(rot[i] * 4096.0);
    for (int i = 0; i < 3; i++) pose.view_offset[i] = round_away(trans[i]);
    pose.projective = 1;
    pose.focal_divisor = 0;
    pose.scale_x = round_away(fx * 65536.0);
    pose.scale_y = round_away(fy * 65536.0);
    pose.screen_offset_x = round_away(cx * 65536.0);
    pose.screen_offset_y = round_away(cy * 65536.0);
    pose.double_matrix = 1;
    std::memcpy(pose.matrix, rot, sizeof rot);
    std::memcpy(pose.translation, trans, sizeof trans);
    *out = pose;
    return 1;
}

int vr_pose_to_transform(const double q_a[4], const double p_a[3], const double q_b[4], const double p_b[3],
                         double units, double rot[9], double trans[3]) {
    double ma[9], mb[9], r[9], t[3];
    if (!rot || !trans || !p_a || !p_b || !matrix(q_a, ma) || !matrix(q_b, mb) || !units_ok(units) ||
        !finite_all(p_a, 3) || !finite_all(p_b, 3))
        return 0;
    if (!relative(ma, p_a, mb, p_b, units, r, t)) return 0;
    std::memcpy(rot, r, sizeof r);
    std::memcpy(trans, t, sizeof t);
    return 1;
}

int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]) {
    if (!m || !limits || !out || !finite_all(m, 9) || !finite_all(limits, 3)) return 0;
    // The minimum determinant may be 0. A singular matrix then passes the determinant test, but
    // its division yields infinity or NaN and the finite check in the loop refuses it.
    if (limits[0] < 0.0 || limits[1] <= 0.0 || limits[2] <= 0.0) return 0;
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!std::isfinite(det) || std::fabs(det) < limits[0] || std::fabs(det) > limits[1]) return 0;
    // The cofactors in transposed order, so that dividing by det gives the inverse directly: for 2
    // on the diagonal, det is 8, c00 is 4 and the entry becomes 0.5.
    const double adj[9] = {c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    double inv[9];
    for (int i = 0; i < 9; i++) {
        inv[i] = adj[i] / det;
        if (!std::isfinite(inv[i]) || std::fabs(inv[i]) > limits[2]) return 0;
    }
    std::memcpy(out, inv, sizeof inv);
    return 1;
}

// Here cx and cy are measured from the left and top edges, unlike the centre-relative offsets
// vr_pose_to_view computes. Callers must test for -1 separately, because it is also non-zero.
int psx_vr_box_visible(const int16_t box[6], const double r1[9], const double t1[3], const double r2[9],
                       const double t2[3], double fx, double fy, double cx, double cy, int width, int height) {
    if (!box || !r1 || !t1 || !r2 || !t2 || width <= 0 || height <= 0) return -1;
    if (!finite_all(r1, 9) || !finite_all(t1, 3) || !finite_all(r2, 9) || !finite_all(t2, 3)) return -1;
    const double proj[4] = {fx, fy, cx, cy};
    if (!finite_all(proj, 4) || fx <= 0.0 || fy <= 0.0) return -1;
    for (int a = 0; a < 3; a++)
        if (box[3 + a] < box[a]) return -1;
    unsigned bits = 0;
    for (int i = 0; i < 8; i++) {
        // The three low bits of i choose minimum or maximum per axis: i = 5 takes the maximum x,
        // minimum y and maximum z.
        const double corner[3] = {double(box[(i & 1) ? 3 : 0]), double(box[(i & 2) ? 4 : 1]),
                                  double(box[(i & 4) ? 5 : 2])};
        double p[3], q[3];
        for (int r = 0; r < 3; r++)
            p[r] = r1[r * 3] * corner[0] + r1[r * 3 + 1] * corner[1] + r1[r * 3 + 2] * corner[2] + t1[r];
        for (int r = 0; r < 3; r++) q[r] = r2[r * 3] * p[0] + r2[r * 3 + 1] * p[1] + r2[r * 3 + 2] * p[2] + t2[r];
        // One corner out of range makes the whole answer -1, even if the others are in view.
        if (!finite_all(q, 3) || std::fabs(q[0]) >= 32760.0 || std::fabs(q[1]) >= 32760.0 ||
            std::fabs(q[2]) >= 65530.0)
            return -1;
        const double X = fx * q[0], Y = fy * q[1], Z = q[2];
        // Each bit records that some corner is inside one plane. The side tests are multiplied
        // through by Z to avoid dividing, with two pixels of slack: for cx = 160, Z = 100 and X =
        // -16160 the corner projects to -1.6, and 162 * 100 - 16160 = 40 passes.
        if (Z >= -1.0) bits |= 1;
        if ((cx + 2.0) * Z + X >= -2.0) bits |= 2;
        if ((width - cx + 2.0) * Z - X >= -2.0) bits |= 4;
        if ((cy + 2.0) * Z + Y >= -2.0) bits |= 8;
        if ((height - cy + 2.0) * Z - Y >= -2.0) bits |= 16;
    }
    // Different corners may satisfy different planes, so 1 can be returned for a box that is
    // really off screen. There is no far plane.
    return bits == 31 ? 1 : 0;
}

int psx_vr_ray_box(const double o[3], const double d[3], const int16_t box[6], double t_min, double t_max,
                   double* out) {
    if (!o || !d || !box || !out || !finite_all(o, 3) || !finite_all(d, 3) || !std::isfinite(t_min) ||
        !std::isfinite(t_max) || t_min > t_max)
        return 0;
    for (int a = 0; a < 3; a++) {
        const double lo = box[a], hi = box[3 + a];
        if (hi < lo) return 0;
        // A ray nearly parallel to this pair of faces cannot be divided by its component; it hits
        // only if the origin already lies between them, faces included.
        if (std::fabs(d[a]) < 1e-9) {
            if (o[a] < lo || o[a] > hi) return 0;
            continue;
        }
        const double inv = 1.0 / d[a];
        const double t1 = (hi - o[a]) * inv, t2 = (lo - o[a]) * inv;
        // Taking the smaller and larger of the two crossings handles either ray direction. From z
        // = -10 along +z, a box from -1 to 1 gives 9 and 11, so a range of 0..100 narrows to 9..11
        // and out becomes 9. An origin inside the box leaves a t_min of 0 as it is. Distances are
        // in multiples of d, which is not normalised.
        t_min = std::fmax(t_min, std::fmin(t1, t2));
        t_max = std::fmin(t_max, std::fmax(t1, t2));
        if (t_min > t_max) return 0;
    }
    *out = t_min;
    return 1;
}
