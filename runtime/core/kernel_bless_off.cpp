// Kernel bless is not part of this build: no kernel routine runs natively, so no body is ever
// blessed, no patch range is in effect and nothing is held that could overflow.
#include "psx/kernel_bless.h"

int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
int psx_kernel_patch_range_ends_at(uint32_t) { return 0; }
int psx_kernel_patch_range_overlaps(uint32_t, uint32_t) { return 0; }
void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
void psx_kernel_bless_reset_for_boot() {}
void psx_kernel_bless_resync_after_restore() {}
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity) {
    if (rows) *rows = 0;
    if (capacity) *capacity = 16384;
    return 1;
}
