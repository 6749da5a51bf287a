// A two-frame temporal blend for a presentation path: each frame is averaged 50/50 with the previous
// source frame, in place on 32-bit pixels (all four channels alike).
#pragma once

#include <cstddef>
#include <cstdint>

struct DravikFrameBlend {
    uint32_t* history;
    size_t capacity;
    int32_t width;
    int32_t height;
    int32_t valid;
};

DravikFrameBlend* dravik_frame_blend_create();
void dravik_frame_blend_destroy(DravikFrameBlend* fb);
void dravik_frame_blend_reset(DravikFrameBlend* fb);
// Blends and keeps the unblended frame as history; 1 when blended, 0 when only recorded or refused.
int dravik_frame_blend_apply(DravikFrameBlend* fb, uint32_t* pixels, int width, int height, int stride);
// Blends a held frame with the history without recording it; 1 when blended.
int dravik_frame_blend_apply_holding(DravikFrameBlend* fb, uint32_t* pixels, int width, int height, int stride);
// The per-channel floor mean of two pixels.
uint32_t dravik_frame_blend_average(uint32_t a, uint32_t b);
