// The mod-facing VR interface: XR output statistics, the eye views, the controller input and hand
// records that mods may supply, enabling and recentering.
#pragma once

#include <cstdint>

struct OpenXrStats {
    int32_t compiled, enabled, initialized, running, state, tracking, frame_open, result;
    char stage[32], runtime[64], last_failure[128];
    int32_t last_failure_result;
    uint32_t view_flags;
    uint64_t waits, submitted, empty, failures, session_generation, submitted_session_generation;
    int64_t predicted_time;
    double ipd_m, origin_up_dot;
    int32_t origin_inversion_streak, origin_ambiguous;
    double units_per_meter;
    int32_t gl_version, min_gl_version, max_gl_version, swapchain_format;
    int32_t submitted_layer, quad_submitted, submitted_source, native_submitted;
    uint64_t submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses, submitted_surfaces, surface_uploads, surface_failures;
};
void psx_openxr_stats(OpenXrStats* out);

struct OpenXrEyeView {
    float position_m[3], orientation_xyzw[4], fov_lrud[4];
    int32_t rotation_q12[9], translation[3], projection_q16[4];
};
struct OpenXrViews {
    int64_t predicted_time;
    uint64_t submitted_pair_id, submitted_guest_cycle;
    int64_t submitted_predicted_time;
    OpenXrEyeView eye[2];
};
void psx_openxr_views(OpenXrViews* out);

struct OpenXrInput {
    uint64_t sequence;
    int32_t synthetic, focused;
    int32_t active[2];
    float stick[2][2], trigger[2], squeeze[2];
    int32_t trigger_active[2], squeeze_active[2];
    uint32_t buttons[2], buttons_active[2];
};
void psx_openxr_input_snapshot(OpenXrInput* out);

struct OpenXrHandPose {
    int32_t active;
    uint32_t flags;
    float position_m[3], orientation_xyzw[4];
};
struct OpenXrHands {
    uint32_t size;  // 240
    uint32_t sequence;
    int32_t synthetic, focused, origin_valid, reserved0;
    int64_t predicted_time, age_ms;
    float origin_position_m[3], origin_orientation_xyzw[4];
    OpenXrHandPose pose[2][2];
    uint8_t reserved[28];
};
static_assert(sizeof(OpenXrHands) == 240);
// Fills hands (its size field must be 240) from the mods' override when one is set, else from the
// idle record; 0 for a record of another size.
int psx_openxr_hands(OpenXrHands* hands);

// Asks for XR output on (nonzero) or off; 1 when granted.
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter();
