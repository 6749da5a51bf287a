/*
 * Asks the renderer to compare its surfaces with the CPU copy, and turns the raw arrays it fills
 * into a VramDiff and then into a line of text.
 */
#include "vram_checker.h"

#include <cstdio>

#include "render/opengl_renderer.h"

namespace rendertest {

VramDiff vram_diff() {
    VramDiff d;
    int32_t samples[16] = {};
    uint32_t values[8] = {};
    d.answer = gl_renderer_vram_diff(&d.count, d.bbox, samples, values);
    d.ok = d.answer > 0;
    // The answer is one more than the sample count, so 3 reads two samples and 0 or less reads
    // none. Each value holds the CPU pixel in its high half and the GPU pixel in its low half.
    for (int i = 0; i + 1 < d.answer; i++)
        d.samples.push_back({samples[2 * i], samples[2 * i + 1], uint16_t(values[i] >> 16), uint16_t(values[i])});
    return d;
}

std::string describe(const VramDiff& d) {
    if (!d.ok) return "no comparison (no OpenGL pipeline)";
    char text[200];
    std::snprintf(text, sizeof text, "%u differences in %d,%d-%d,%d", d.count, d.bbox[0], d.bbox[1], d.bbox[2],
                  d.bbox[3]);
    std::string out = text;
    if (!d.samples.empty()) {
        const auto& s = d.samples[0];
        std::snprintf(text, sizeof text, "; first at %d,%d: cpu 0x%04X, gpu 0x%04X", s.x, s.y, s.cpu, s.gpu);
        out += text;
    }
    return out;
}

}  // namespace rendertest
