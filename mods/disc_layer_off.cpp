// No mod disc layer in this build: the disc reads exactly as the image holds it.
#include "mods/disc_layer.h"

uint32_t mod_runtime_disc_extent_start() { return 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count) { return stock_sector_count; }
int mod_runtime_read_disc_extent(uint32_t, int, uint8_t*, uint32_t) { return 0; }
void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}
int mod_runtime_cdda_track_count() { return 0; }
uint32_t mod_runtime_cdda_track_start(int) { return 0; }
int mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, int*) { return 0; }
int mod_runtime_disc_request(int* pending) {
    if (pending) *pending = 0;
    return 0;
}
