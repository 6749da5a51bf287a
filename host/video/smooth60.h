// Sixty-frame smoothing: a game that draws a new picture every second VBlank gets the VBlank of a
// change presented as the half-and-half mix of the old and new picture. Guest timing is untouched;
// only the pixels of some software presents change. Emulation thread only.
#pragma once

#include <cstdint>

// Called once per presented image on the software presenter's staging image (ARGB8888, rows
// packed); may rewrite it. allowed false (or no image) resets the smoother.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool allowed);
// Forgets the last picture (session start, after the menus).
void smooth_60_reset();
// The mix of two ARGB pixels: each channel halved (low bit dropped) and added, alpha opaque.
inline uint32_t smooth_60_mix(uint32_t a, uint32_t b) {
    return (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu)) | 0xFF000000u;
}
