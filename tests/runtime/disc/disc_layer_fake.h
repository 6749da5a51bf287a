// A scripted mod disc layer for the disc tests: while disabled it answers as the layer off does.
#pragma once

#include <cstdint>
#include <vector>

struct DiscLayerFakeCdda {
    uint32_t start = 0;
    uint32_t count = 0;
    bool from_stock = false;  // true: play stock sectors from stock_lba; false: fill with fill_byte
    uint32_t stock_lba = 0;
    uint8_t fill_byte = 0;
};
struct DiscLayerFake {
    bool enabled = false;
    uint32_t extent_start = 0;  // 0: no extent
    uint32_t extent_count = 0;
    uint8_t extent_fill = 0;  // user bytes of every extent sector
    std::vector<DiscLayerFakeCdda> cdda;
    // Every patch call XORs this into the first user byte (0: no change); calls are counted.
    uint8_t patch_xor = 0;
    int patch_calls = 0;
};
DiscLayerFake& disc_layer_fake();
