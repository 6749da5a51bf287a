// The patched disc view: the committed plan's disc writes and overlays applied to every sector read,
// and the data extent and the CD-DA tracks plugins append.
#pragma once

#include <cstdint>

namespace KestrivelV4 {
// Fills the disc layer's hook record (mods/disc_layer.h) and clears the host's callbacks.
void install_disc_layer();
// Applies the committed plan to one sector of length 2352 (raw) or 2048 (cooked), whether or not
// the game-facing hooks are live.
void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length);
}  // namespace KestrivelV4

struct PSXModCddaTrack {
    const char* resource;
    uint64_t offset;
    uint32_t sectors;
    uint32_t stock_track;
};

extern "C" {
// The host's start-up makes the game-facing hooks live once the video mode is set.
void mod_runtime_enable_disc_patches();
int psx_mod_append_disc_extent(const char* resource_id, uint64_t offset, uint32_t sectors, uint32_t* out_lba);
int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* out_starts,
                               uint32_t* out_counts);
}
