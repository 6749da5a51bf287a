// What the save-state requests share with the slot files: the configuration and scope they check
// and the names of a slot's files for a given disc.
#pragma once

#include <cstddef>
#include <cstdint>

struct SavestateConfig {
    int configured;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    int32_t disc_number;
    int content_scope_valid;
    int title_blocked;
};
const SavestateConfig& savestate_config();

// The slot's file with extension ext ("pst", "thumb", "hdres") for disc token `disc` (0 or less:
// no disc part). 1 when configured, in scope, a valid slot and the name fits.
int savestate_slot_file(int slot, int32_t disc, const char* ext, char* buffer, size_t size);
