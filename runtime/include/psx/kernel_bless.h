// Kernel bless: may a natively compiled kernel routine run, given the kernel bytes now in RAM. Each
// kernel body gets a verdict, computed once by comparing RAM with the ROM outside the places the
// kernel patches in its copy, and dropped whenever something writes into the kernel window.
// Emulation thread only.
#pragma once

#include <cstdint>

// A kernel routine: entered at key, its code in RAM [lo, hi). Tables are sorted by key.
struct PsxKernelBody {
    uint32_t key, lo, hi;
};
// A RAM range [lo, hi) the kernel rewrites after copying itself. Tables are sorted by address.
struct PsxKernelPatchRange {
    uint32_t lo, hi;
};
constexpr uint32_t kPsxKernelBlessCapacity = 16384;

// The active BIOS backend's kernel window ([ram_lo, ram_hi) in RAM, whose bytes lie at rom_off in
// the ROM image) and its tables, kept by pointer. Activating a backend hands them over; the next
// configuration uses them.
void psx_kernel_bless_attach_backend(uint32_t ram_lo, uint32_t ram_hi, uint32_t rom_off, const PsxKernelBody* bodies,
                                     uint32_t body_count, const PsxKernelPatchRange* ranges, uint32_t range_count);

// 1 when the kernel routine entered at this physical key may run natively now. Configures kernel
// bless on its first use after a boot.
int psx_kernel_bless_dispatchable(uint32_t phys_key);
// 1 when a patch range in effect ends exactly at this address (none before configuration).
int psx_kernel_patch_range_ends_at(uint32_t phys);
// 1 when [start, start + length) overlaps a patch range in effect; 0 while kernel bless is off.
int psx_kernel_patch_range_overlaps(uint32_t start, uint32_t length);
// The host rewrote guest RAM: refresh the low-RAM shadow and drop every verdict when the range
// touches the kernel window.
void psx_kernel_bless_note_range(uint32_t phys, uint32_t length);
// A guest store at phys (at most 0xFFFF): drop the verdicts of the bodies that contain it.
void psx_kernel_bless_note_store(uint32_t phys);
// RAM bytes 0..15 were cleared: drop every verdict when the window starts among them.
void psx_kernel_bless_note_low_scratch_cleared();
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();
// -1 not configured yet, 0 off, 1 on; and why it is off (empty when on).
int psx_kernel_bless_state();
const char* psx_kernel_bless_off_reason();
// rows = kernel bodies of the attached backend, capacity = the most the runtime holds; 1 when they fit.
int psx_kernel_bless_table_fits(uint32_t* rows, uint32_t* capacity);

// Body rows, blessed, refused, native hits, verifies, invalidations, patch ranges in effect, patch
// ranges skipped.
void psx_kernel_bless_stats(uint64_t out[8]);
// Paranoid flag, paranoid comparisons, bytes compared by them, stale-clean and stale-refusal finds.
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);

// 1 when RAM [lo, hi) differs from the ROM (RAM byte p against ROM byte rom_off + p - window_lo)
// outside the ranges; skips (when given) counts the ranges passed over.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t lo, uint32_t hi, uint64_t* skips);
// Over a given table: overlap with [start, start + length) (the end saturating), and an end at phys.
int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t start, uint32_t length);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t phys);
