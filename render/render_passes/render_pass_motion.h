// Motion capture for in-between views: a mod records the game's transforms (matrices, vectors,
// angles, words in guest memory) once per guest frame and, before an in-between pass, writes back
// values blended between the previous and the current frame at the pass's phase.
#pragma once

#include <cstdint>

// The console's fixed-point matrix: nine 4.12 rotation entries row by row, padding, translation.
struct MATRIX {
    int16_t m[3][3];
    int16_t pad;
    int32_t t[3];
};
static_assert(sizeof(MATRIX) == 32);

struct MotionEntry {
    uint32_t address, tag, seq;
    uint8_t type;
    int32_t data[12];
};

struct MotionSet {
    uint32_t capacity;
    MotionEntry* entries[2];
    uint32_t count[2], frame[2], valid[2], sorted[2];
    uint32_t current, previous_valid;
    uint32_t (*matches)[2];
    uint32_t match_count, frame_gap;
};

struct MotionPrepareStats {
    uint32_t entries, matched, rejected, unmatched, frame_gap;
};

extern "C" {
MotionSet* psx_motion_set_create(unsigned capacity);
void psx_motion_set_destroy(MotionSet* set);
void psx_motion_invalidate(MotionSet* set);
void psx_motion_begin(MotionSet* set, unsigned frame);
// Types: 1 matrix, 2 matrix translation only, 3 three words, 4 three halfwords, 5 three angles,
// 6 one word, 7 rotation only.
int psx_motion_track(MotionSet* set, unsigned type, uint32_t address, uint32_t tag);
// limits (may be null): distance per frame and rotation angle in radians, 0 or less unlimited.
int psx_motion_prepare(MotionSet* set, const double* limits, MotionPrepareStats* stats);
void psx_motion_apply(MotionSet* set, double phase);
int psx_motion_blend_at(MotionSet* set, unsigned type, uint32_t address, double phase, void* out);
void psx_motion_read_matrix(uint32_t address, MATRIX* out);
void psx_motion_write_matrix(uint32_t address, const MATRIX* in, int write_rotation);
int psx_motion_blend_matrix(const MATRIX* a, const MATRIX* b, double phase, double max_angle, MATRIX* out);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
}
