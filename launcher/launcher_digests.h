// Whole-buffer digests the launcher identifies images, checks patches and names cache files with.
#pragma once

#include <cstdint>

// CRC-32 of IEEE 802.3 (0 for an empty buffer).
uint32_t dravikui_crc32_compute(const void* data, uint64_t length);
void dravikui_sha1_compute(const void* data, uint64_t length, uint8_t digest[20]);
// 40 lowercase hexadecimal digits and a NUL into out (at least 41 bytes).
void dravikui_sha1_hex(const uint8_t digest[20], char* out);
void dravikui_sha256_compute(const void* data, uint64_t length, uint8_t digest[32]);
