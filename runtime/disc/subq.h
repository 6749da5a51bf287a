// Subchannel Q layout shared by the reader and the handle interface.
#pragma once

#include <cstdint>

namespace disc_detail {

inline uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// CRC-16 of the Q channel: polynomial 0x1021, initial 0, MSB first, stored inverted.
inline uint16_t subq_crc(const uint8_t* q) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

inline void put_msf(uint8_t* p, uint32_t t) {
    p[0] = bcd(t / 4500);
    p[1] = bcd(t / 75 % 60);
    p[2] = bcd(t % 75);
}

inline void make_subq(uint8_t* q, uint8_t control, uint32_t track, uint8_t index, uint32_t relative, uint32_t lba) {
    q[0] = control;
    q[1] = bcd(track);
    q[2] = index;
    put_msf(q + 3, relative);
    q[6] = 0;
    put_msf(q + 7, lba + 150);
    const uint16_t crc = subq_crc(q);
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
}

}  // namespace disc_detail
