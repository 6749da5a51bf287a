// The geometry of angle and aspect-cone widening: the tangent of a half angle, and the cone's
// horizontal half width, grow in the ratio of a 160-pixel half screen widened by the margin.
#include "psx/ws_aspect_cone_math.h"

#include <cmath>

namespace {
constexpr double kTurn = 2.0 * 3.14159265358979323846;
}

int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m) {
    if (m <= 0 || a == 0) return a;
    if (static_cast<uint32_t>(a) > 1023u) return 1023;
    const double theta = a * kTurn / 4096.0;
    const double t = (m + 160.0) / 160.0 * std::tan(theta);
    const double r = std::round(std::atan(t) * 4096.0 / kTurn);
    if (r <= 0) return 1;
    return r > 1023 ? 1023 : static_cast<int32_t>(r);
}

int psx_ws_aspect_cone_contains(int32_t px, int32_t pz, int32_t py, int32_t fx, int32_t fz, int32_t fy, int32_t c,
                                int32_t m) {
    if (c < 1 || c > 1023 || m < 0) return 0;
    const double o = std::hypot(static_cast<double>(fx), static_cast<double>(fz));
    if (o < 1.0) return 0;
    const double d =
        (static_cast<double>(fx) * px + static_cast<double>(fz) * pz + static_cast<double>(fy) * py) / 4096.0;
    if (d <= 0) return 0;
    const double k = c / 1024.0;
    const double w = std::sqrt((1.0 - k * k) / (k * k)) * d;
    const double v =
        (static_cast<double>(fx) * fy * px - o * o * py + static_cast<double>(fz) * fy * pz) / (4096.0 * o);
    if (std::fabs(v) > w) return 0;
    const double h = (static_cast<double>(fz) * px - static_cast<double>(fx) * pz) / o;
    return std::fabs(h) <= (m + 160.0) / 160.0 * w ? 1 : 0;
}
