#include <cstring>
#include <mutex>

#include "psx/checksum.h"

namespace {

uint32_t s_table[256];
uint32_t s_table8[8][256];
std::once_flag s_tables_once;  // worker threads may compute their first CRC concurrently

void build_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s_table[i] = c;
        s_table8[0][i] = c;
    }
    for (int k = 0; k < 7; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            s_table8[k + 1][i] = (s_table8[k][i] >> 8) ^ s_table8[0][s_table8[k][i] & 0xFF];
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    std::call_once(s_tables_once, build_tables);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = s_table8[7][lo & 0xFF] ^ s_table8[6][(lo >> 8) & 0xFF] ^ s_table8[5][(lo >> 16) & 0xFF] ^
              s_table8[4][lo >> 24] ^ s_table8[3][hi & 0xFF] ^ s_table8[2][(hi >> 8) & 0xFF] ^
              s_table8[1][(hi >> 16) & 0xFF] ^ s_table8[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) crc = (crc >> 8) ^ s_table[(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t crc32_compute(const void* data, size_t length) { return ~crc32_update(0xFFFFFFFFu, data, length); }
