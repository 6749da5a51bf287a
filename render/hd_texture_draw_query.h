// What a textured draw samples, as every texture-pack back end matches it.
#pragma once

#include <cstdint>

struct HdTextureDrawQuery {
    uint16_t page_x;  // VRAM x of the texture page
    uint16_t page_y;  // VRAM y of the texture page
    uint8_t depth;    // 0 4-bit indexed, 1 8-bit indexed, 2 15-bit direct
    uint8_t u_min;    // inclusive texel range inside the page; a maximum below its minimum wraps past 255
    uint8_t u_max;
    uint8_t v_min;
    uint8_t v_max;
    uint16_t clut_x;
    uint16_t clut_y;
    const uint16_t* vram;  // 1024 x 512 words
    uint64_t vram_words;
};
