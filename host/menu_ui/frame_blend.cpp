/*
 * Averages each frame with the source frame before it and writes the result over the caller's
 * pixels. The history is packed at width pixels per row, whatever stride the caller uses, and
 * holds unblended pixels, so a frame affects only its successor and leaves no longer trail. A
 * frame that finds no history of its own size is left unchanged.
 */
#include "host/menu_ui/frame_blend.h"

#include <cstdlib>
#include <cstring>

namespace {

// The stride counts bytes; 4 * width is computed in 64 bits so a large width cannot overflow the
// comparison.
bool args_ok(const DravikFrameBlend* fb, const uint32_t* pixels, int width, int height, int stride) {
    return fb && pixels && width > 0 && height > 0 && static_cast<long long>(stride) >= 4LL * width;
}

uint32_t* row(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(stride) * y);
}

// The buffer never shrinks. When realloc fails the old block and the recorded size stay as they
// were, so the old history remains usable.
bool grow(DravikFrameBlend* fb, int width, int height) {
    const size_t need = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (need > fb->capacity) {
        auto* h = static_cast<uint32_t*>(std::realloc(fb->history, need * sizeof(uint32_t)));
        if (!h) return false;
        fb->history = h;
        fb->capacity = need;
    }
    fb->width = width;
    fb->height = height;
    return true;
}

}  // namespace

// Shared bits plus half of the differing bits, so no sum can carry between channels. The mask
// clears the bit each byte's shift pushes into its lower neighbour. For 5 and 2: 0 + (7 >> 1) = 3.
uint32_t dravik_frame_blend_average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

DravikFrameBlend* dravik_frame_blend_create() {
    return static_cast<DravikFrameBlend*>(std::calloc(1, sizeof(DravikFrameBlend)));
}

void dravik_frame_blend_destroy(DravikFrameBlend* fb) {
    if (!fb) return;
    std::free(fb->history);
    std::free(fb);
}

void dravik_frame_blend_reset(DravikFrameBlend* fb) {
    if (fb) fb->valid = 0;
}

int dravik_frame_blend_apply(DravikFrameBlend* fb, uint32_t* pixels, int width, int height, int stride) {
    if (!args_ok(fb, pixels, width, height, stride)) return 0;
    if (fb->history && fb->valid && fb->width == width && fb->height == height) {
        for (int y = 0; y < height; ++y) {
            uint32_t* src = row(pixels, stride, y);
            uint32_t* hist = fb->history + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                const uint32_t current = src[x];
                src[x] = dravik_frame_blend_average(current, hist[x]);
                hist[x] = current;
            }
        }
        return 1;
    }
    if (!grow(fb, width, height)) return 0;
    for (int y = 0; y < height; ++y)
        std::memcpy(fb->history + static_cast<size_t>(y) * width, row(pixels, stride, y), sizeof(uint32_t) * width);
    fb->valid = 1;
    return 0;
}

int dravik_frame_blend_apply_holding(DravikFrameBlend* fb, uint32_t* pixels, int width, int height, int stride) {
    if (!args_ok(fb, pixels, width, height, stride)) return 0;
    if (fb->width == width && fb->height == height && fb->history) {
        if (!fb->valid) return 0;
        for (int y = 0; y < height; ++y) {
            uint32_t* src = row(pixels, stride, y);
            const uint32_t* hist = fb->history + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) src[x] = dravik_frame_blend_average(src[x], hist[x]);
        }
        return 1;
    }
    if (!grow(fb, width, height)) return 0;
    // The new size is claimed but the buffer holds no frame of that size, so held frames pass
    // unchanged until dravik_frame_blend_apply records one.
    fb->valid = 0;
    return 0;
}
