// The GPU surfaces read back and compared with the CPU copy (gl_renderer_vram_diff). In dual mode
// the CPU copy is what the software renderer drew, so a difference is a GPU pixel that the software
// renderer would not have written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest {

struct VramDiff {
    bool ok = false;  // the comparison ran
    int answer = 0;   // the renderer's answer: samples + 1, 0 without a pipeline
    uint32_t count = 0;
    int32_t bbox[4] = {1024, 512, -1, -1};
    struct Sample {
        int x, y;
        uint16_t cpu, gpu;
    };
    std::vector<Sample> samples;
};

VramDiff vram_diff();
// "n differences in x0,y0-x1,y1; first at x,y: cpu 0x...., gpu 0x...." for failure messages.
std::string describe(const VramDiff& d);

}  // namespace rendertest
