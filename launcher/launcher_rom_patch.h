// IPS, IPS32 and BPS patches applied to a ROM image in memory. On success (1) *out is a heap block
// the caller frees with free() and *out_length its size; on refusal (0) both are left untouched.
// The source is never modified.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest patched image accepted (the largest cartridge ROM of the family): a few bytes of
// patch can otherwise ask for gigabytes.
constexpr size_t kRomPatchMaxOutput = size_t(512) << 20;

// 0 unknown, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, size_t patch_length);
int ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
int bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length, uint8_t** out,
              size_t* out_length);
// Picks the format by the patch's header.
int rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    uint8_t** out, size_t* out_length);
