// CRC-32 (IEEE 802.3, reflected), the CD sector EDC, SHA-1 and SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>

// Advances a raw CRC register: no inversion on entry or exit.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The standard CRC-32 (as zlib's crc32): ~crc32_update(0xFFFFFFFF, ...).
uint32_t crc32_compute(const void* data, size_t length);
// The EDC of a CD-ROM sector: CRC-32 over the polynomial 0x8001801B, reflected, no inversion.
uint32_t cd_sector_edc(const void* data, size_t length);

void psx_sha1_compute(const void* data, size_t length, uint8_t digest[20]);

struct PsxSha256Context {
    uint32_t state[8];
    uint64_t total_length;
    uint8_t buffer[64];
    uint64_t buffer_length;
};

void psx_sha256_init(PsxSha256Context* context);
void psx_sha256_update(PsxSha256Context* context, const void* data, size_t length);
void psx_sha256_final(PsxSha256Context* context, uint8_t digest[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
