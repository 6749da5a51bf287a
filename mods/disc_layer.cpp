// The disc layer's entry points for the disc image reader and the host frame: each asks the mod
// runtime's layer when one is installed, and otherwise reads the disc exactly as the image holds it.
#include "mods/disc_layer.h"

ModDiscLayerHooks g_mod_disc_layer{};

uint32_t mod_runtime_disc_extent_start() { return g_mod_disc_layer.extent_start ? g_mod_disc_layer.extent_start() : 0; }
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count) {
    return g_mod_disc_layer.sector_count ? g_mod_disc_layer.sector_count(stock_sector_count) : stock_sector_count;
}
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* destination, uint32_t destination_size) {
    return g_mod_disc_layer.read_extent ? g_mod_disc_layer.read_extent(lba, raw, destination, destination_size) : 0;
}
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* sector, uint32_t size) {
    if (g_mod_disc_layer.patch_sector) g_mod_disc_layer.patch_sector(lba, raw, sector, size);
}
int mod_runtime_cdda_track_count() {
    return g_mod_disc_layer.cdda_track_count ? g_mod_disc_layer.cdda_track_count() : 0;
}
uint32_t mod_runtime_cdda_track_start(int track) {
    return g_mod_disc_layer.cdda_track_start ? g_mod_disc_layer.cdda_track_start(track) : 0;
}
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* destination, uint32_t size, int* stock_lba_out) {
    return g_mod_disc_layer.read_cdda_sector ? g_mod_disc_layer.read_cdda_sector(lba, destination, size, stock_lba_out)
                                             : 0;
}
int mod_runtime_disc_request(int* pending) {
    if (g_mod_disc_layer.disc_request) return g_mod_disc_layer.disc_request(pending);
    if (pending) *pending = 0;
    return 0;
}
