// Neighbour services the disc library calls, until their owners land: the mod disc layer
// and the host timing span ring.
#pragma once

#include <cstdint>
#include <vector>

uint32_t mod_runtime_disc_extent_start();
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* destination, uint32_t destination_size);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* sector, uint32_t size);
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* destination, uint32_t size, int* stock_lba_out);

uint64_t host_span_begin();
void host_span_end(int kind, uint64_t start_us, int arg);

// Test fake of the mod disc layer; while not enabled the stand-ins answer "layer off".
struct DiscNeedsFakeCdda {
    uint32_t start = 0;
    uint32_t count = 0;
    bool from_stock = false;  // true: play stock sectors from stock_lba; false: fill with fill_byte
    uint32_t stock_lba = 0;
    uint8_t fill_byte = 0;
};
struct DiscNeedsFake {
    bool enabled = false;
    uint32_t extent_start = 0;  // 0: no extent
    uint32_t extent_count = 0;
    uint8_t extent_fill = 0;  // user bytes of every extent sector
    std::vector<DiscNeedsFakeCdda> cdda;
    // Every patch call XORs this into the first user byte (0: no change); calls are counted.
    uint8_t patch_xor = 0;
    int patch_calls = 0;
};
DiscNeedsFake& disc_needs_fake();
