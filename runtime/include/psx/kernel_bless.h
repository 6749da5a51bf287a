// Kernel bless: may a natively compiled kernel routine run, given the kernel bytes now in RAM.
#pragma once

#include <cstdint>

// 1 when the kernel routine entered at this physical key may run natively now.
int psx_kernel_bless_dispatchable(uint32_t phys_key);
// 1 when a patch range in effect ends exactly at this address.
int psx_kernel_patch_range_ends_at(uint32_t phys);
// Nonzero when [start, start + length) overlaps a patch range in effect.
int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length);
// The host rewrote guest RAM: drop the verdicts when the kernel window is touched.
void psx_kernel_bless_note_range(uint32_t phys, uint32_t length);
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();
// rows = kernel bodies held, capacity = the most the runtime holds; 1 when they fit.
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity);
