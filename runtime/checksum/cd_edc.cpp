/*
 * Computes the CD sector checksum bytewise through a table built on the first call; the register
 * starts at zero and is returned uninverted, so empty input gives 0.
 */
#include <array>

#include "psx/checksum.h"

uint32_t cd_sector_edc(const void* data, size_t length) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            t[i] = e;
        }
        return t;
    }();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t e = 0;
    for (size_t i = 0; i < length; ++i) e = (e >> 8) ^ table[(e ^ p[i]) & 0xFF];
    return e;
}
