// The XR interface for mods with no XR runtime compiled in: the records mods inject (controller
// input, hands) are checked and stored, the input and hands reads apply them, the pose override is
// armed and applied; every call that needs a headset session answers 0.
#pragma once

#include <cstdint>

struct OpenXrHands;

struct XrInputRecord {
    uint32_t size;  // 96
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float stick[2][2];
    uint32_t pad0;
    uint64_t sequence;
    float trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2];
    uint32_t buttons[2], buttons_active[2];
};
static_assert(sizeof(XrInputRecord) == 96);

struct XrSurfaceRecord {
    uint32_t size;  // 64
    uint32_t index, width, height, face_viewer;
    float position[3], orientation[4];
    float width_m, height_m;
    const uint8_t* pixels;
};
static_assert(sizeof(XrSurfaceRecord) == 64);

extern "C" {
// Resets the XR state and names the stage "not_compiled"; 1 for off, 0 for on (no runtime).
int psx_openxr_enable(int on);
void psx_openxr_shutdown();
int psx_openxr_session_active(int ignored);
// Resets the hands record; the new hands sequence.
uint32_t psx_openxr_recenter();
// 1 stored (null turns the override off), 0 rejected with the previous override kept.
int psx_openxr_input_override(const XrInputRecord* record);
// 1 filled from the override (masked by focus and activity), 0 for null or a size other than 96.
int psx_openxr_input(XrInputRecord* out);
int psx_openxr_hands_override(const OpenXrHands* record);
int psx_openxr_surface_valid(const XrSurfaceRecord* record);
int psx_openxr_surface(const XrSurfaceRecord* record);
// Head-pose offsets in metres (each within 10) and pitch in degrees (within 90); 1 armed.
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double pitch_deg);
void psx_openxr_pose_clear();
// Applies the armed override to the two eye poses (quaternions x, y, z, w; positions in metres):
// the offset is added to both positions and the pitch turns both orientations about the x axis.
void psx_openxr_pose_bob(float orientations[2][4], float positions[2][3]);
int psx_openxr_interp_gate(int a, int b, int c, int d);

// What a runtime calls to fill one of its swapchain textures (width x height); 1 when copied.
using OpenXrCopyFn = int (*)(void* user, uint32_t texture, int width, int height);
// An XR frame around a picture of width x height at the given units per metre: 0, none is open
// without a runtime.
int psx_openxr_begin(int width, int height, double units_per_meter);
// Places the open frame's picture as a quad (metres); 0 without an open frame.
int psx_openxr_quad(double distance, double width, double height);
void psx_openxr_native_metadata(uint64_t frame);
// Ends the open frame, submitting it through copy when submit is set; 0 without an open frame.
int psx_openxr_end(int submit, OpenXrCopyFn copy);

// The ordinary picture shown as a flat screen in the headset (distance and width in metres).
struct OpenXrNativeSurface {
    int enabled;
    double distance, width, units_per_meter;
};
// Checks and stores a native surface: distance 0 (off) or 0.25..20, width in (0, 10], units 1..65536,
// all finite; 1 stored, 0 refused with the previous one kept.
int psx_openxr_native_surface_set(double distance, double width, double units_per_meter);
void psx_openxr_native_surface_get(OpenXrNativeSurface* out);

int psx_mod_openxr_begin(int width, int height);
int psx_mod_openxr_view(int eye);
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const XrSurfaceRecord* record);
int psx_mod_openxr_native_surface(double distance, double width, double units_per_meter);
int psx_mod_openxr_input(XrInputRecord* out);
int psx_mod_openxr_hands(OpenXrHands* out);
int psx_mod_openxr_end(int submit);
}
