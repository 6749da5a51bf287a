// The camera fit between two recorded frames: per view (one drawing area) the rigid motion that
// maps the older frame's view-space source vertices onto the newer ones, and how many vertices of
// the newer frame each placement kind moves.
#pragma once

#include <cstdint>

struct FgViewFit {
    uint32_t area_hash;
    uint32_t gathered;
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float area[4];
    double rotation[4];  // unit quaternion w, x, y, z with w >= 0
    double translation[3];
    const char* message;
};

struct FgCamFit {
    int32_t ok;
    int32_t mode;
    const char* message;
    uint32_t views;
    uint32_t prims;
    uint32_t place_camera, place_object, place_neighbour, place_unchanged;
    uint32_t clamped, guessed;
    FgViewFit view_fit[4];
};
