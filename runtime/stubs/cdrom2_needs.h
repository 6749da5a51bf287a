// What the CD-ROM lid, disc swaps, load acceleration and state section need from neighbours not
// built yet: save states, netplay and the DMA controller's host write.
#pragma once

#include <cstdint>

// Save states: keeps save states of different discs apart.
void savestate_set_disc_scope(int32_t scope);
// Netplay: nonzero while a session runs.
int psx_netplay_active();
// DMA controller: writes bytes into guest RAM as CD-ROM DMA would.
int dma_host_cdrom_write(uint32_t address, const uint8_t* data, uint32_t length, int32_t lba);
