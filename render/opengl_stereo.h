// The OpenGL renderer's half of stereo pairs and local-view groups: each eye's picture captured at
// the end of its pass into a pair being built, published as a unit, read back, dumped as PNG, and
// the presentation mode.
#pragma once

#include <cstdint>

struct GlStereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t valid, staged_mask, mode, width, height;
};

struct GlStereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t view_offset[2][3];
};

// Ends the eye's pass (restoring it in every case), capturing its picture when ok; 0 only when a
// capture was attempted and failed.
int gl_renderer_stereo_end(int eye, int ok);
void gl_renderer_stereo_stage_reset();
// 1 published; 0 when the pair being built is incomplete or its eyes differ in size.
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view_offsets[2][3]);
int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t (*view_offsets)[3],
                                   int views);
// Both eyes of the pair being built, each stretched to width x height, eye 0 in the first rows.
int gl_renderer_stereo_stage_readback_pair(int width, int height, uint8_t* dst);
// Mode 0 off or 1 stereo; 0 for another mode.
int gl_renderer_stereo_set_presentation(unsigned mode);
int gl_renderer_local_pair_set_presentation(int on);
int gl_renderer_local_grid_set_presentation(int on);
int gl_renderer_local_triple_set_presentation(int on);
void gl_renderer_stereo_reset();
void gl_renderer_stereo_diag(GlStereoDiag* out);
// Arms PNG dumps of the next count published pairs (at most 100) into folder; empty or 0 disarms.
void gl_renderer_stereo_dump_arm(const char* folder, int count);
int gl_renderer_stereo_capture_records(GlStereoCaptureRecord* out, int capacity);
