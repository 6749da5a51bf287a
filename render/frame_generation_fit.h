// The camera fit between two recorded frames: per view (one drawing area) the rigid motion that
// maps the older frame's view-space source vertices onto the newer ones, and how many vertices of
// the newer frame each placement kind moves.
#pragma once

#include <cstdint>

// One recorded triangle of a frame (124 bytes): its entry, keys, drawing area relative to the
// display origin, and per vertex the GTE source, screen position, view-space position, projection
// scale and depth.
struct FgPrim {
    uint32_t cmd;
    uint32_t key_hash;
    uint32_t area_hash;
    float area[4];
    uint32_t src_id[3];
    float sx[3], sy[3];
    float view[3][3];
    float proj[3];
    float depth[3];
};
static_assert(sizeof(FgPrim) == 124, "a recorded triangle is 124 bytes");

struct FgPrimList {
    FgPrim* items;
    uint32_t count;
    uint32_t capacity;
};

struct FgCamParams {
    int32_t iterations;
    float inlier_px;
    float min_inlier_share;
    int32_t min_pairs;
    float max_turn;
    float max_move;
    float object_slack;
    int32_t allow_partial;
    int32_t mode;
};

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

// One vertex of the newer frame: kind 0 unchanged, 1 camera, 2 object (x, y, z its older view-space
// position), 3 neighbour.
struct FgPlaceItem {
    uint8_t kind;
    int8_t view_index;
    uint8_t paired;
    uint8_t pad;
    float x, y, z;
};
static_assert(sizeof(FgPlaceItem) == 16, "a placement item is 16 bytes");

// 32-bit FNV-1a over count little-endian words, from seed (0x811c9dc5 for the plain hash).
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int count);
void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
// 1 when appended; 0 (list unchanged) when it could not grow.
int fg_prims_add(FgPrimList* list, const FgPrim* prim);
void fg_cam_defaults(FgCamParams* params);
// Row-major rotation matrix of a unit quaternion (w, x, y, z).
void q_to_m(const double* q, double* m);
// 1 when the placement may use the fit; items holds three entries per newer triangle.
int fg_cam_fit(const FgPrimList* older, const FgPrimList* newer, const FgCamParams* params, FgCamFit* result,
               FgPlaceItem* items);

// Per view (left, top, right, bottom): the widest gap moved geometry leaves at each drawing-area edge.
struct FgPlaceMargins {
    float edge[4][4];
};

// Placed screen positions of every newer vertex at phase (0 older frame, 1 newer frame), three per
// triangle; stores the clamp and guess counts into the fit.
void fg_cam_place(const FgPrimList* newer, FgCamFit* fit, const FgPlaceItem* items, float phase, float* out_x,
                  float* out_y, FgPlaceMargins* margins);
// Per view, the outer edges (left, top, right, bottom) of the geometry the placement moves, at its
// recorded and at its placed positions. Where a placed edge lies inside the recorded one, the
// newer frame's own geometry would show through the strip between them.
struct FgSceneEdges {
    int32_t valid[4];
    float recorded[4][4];
    float placed[4][4];
};
void fg_scene_edges(const FgPrimList* newer, const FgPlaceItem* items, const float* placed_x, const float* placed_y,
                    FgSceneEdges* out);
// View-space transform from the newer (or older) frame to phase; 0 for a missing fit or view.
int fg_view_affine(const FgCamFit* fit, int view_index, float phase, float* matrix, float* translation);
int fg_view_affine_older(const FgCamFit* fit, int view_index, float phase, float* matrix, float* translation);
// Moves matched source-less triangles between the newer and the other list.
void fg_hud_lerp(const FgPrimList* newer, const FgPrimList* other, float phase, float* out_x, float* out_y,
                 float tolerance);
// One flag per newer triangle: small source-less triangles that moved relative to the other list.
void fg_hud_match(const FgPrimList* newer, const FgPrimList* other, float tolerance, uint8_t* flags);
