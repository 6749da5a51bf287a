// The mod disc layer: appended data extents and CD-DA tracks, and patched sectors.
#pragma once

#include <cstdint>

// First LBA of the appended extent; 0 when there is none.
uint32_t mod_runtime_disc_extent_start();
// The stock count, or the end of the last appended extent when that is larger.
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
// 1 when the sector of an appended extent was copied.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* destination, uint32_t destination_size);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* sector, uint32_t size);
// Appended CD-DA tracks plus one; 0 when there are none.
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
// 1 copied, 2 read the stock sector at *stock_lba_out, 0 not in an appended track.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* destination, uint32_t size, int* stock_lba_out);
// The disc a mod asks the player to insert (1-based), 0 for none; pending (when not null) says
// whether the request still waits.
int mod_runtime_disc_request(int* pending);

// The mod runtime's disc layer, filled by the runtime above this layer; while a member is null its
// function answers as a disc without mods (no extent, no track, no patch, no request).
struct ModDiscLayerHooks {
    uint32_t (*extent_start)();
    uint32_t (*sector_count)(uint32_t stock_sector_count);
    int (*read_extent)(uint32_t lba, int raw, uint8_t* destination, uint32_t destination_size);
    void (*patch_sector)(uint32_t lba, int raw, uint8_t* sector, uint32_t size);
    int (*cdda_track_count)();
    uint32_t (*cdda_track_start)(int track);
    int (*read_cdda_sector)(uint32_t lba, uint8_t* destination, uint32_t size, int* stock_lba_out);
    int (*disc_request)(int* pending);
};
extern ModDiscLayerHooks g_mod_disc_layer;
