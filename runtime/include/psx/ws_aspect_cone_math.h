// The pure geometry of angle and aspect-cone widening: angles are Q12 (4096 per turn), cosine
// thresholds Q10, and the margin is given for a 160-pixel half screen.
#pragma once

#include <cstdint>

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin160);
int psx_ws_aspect_cone_contains(int32_t px, int32_t pz, int32_t py, int32_t fx, int32_t fz, int32_t fy, int32_t cos_q10,
                                int32_t margin160);
