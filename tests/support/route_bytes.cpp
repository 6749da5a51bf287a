/*
 * Lays out a 24-byte header and then one 8-byte little-endian record per frame.
 */
#include "route_bytes.h"

namespace testsupport {

std::string route_v1(uint32_t frames, uint16_t buttons) {
    // The explicit length keeps the closing NUL, the eighth byte of the magic.
    std::string b("PSXRTI1\0", 8);
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    };
    u32(1);  // version
    u32(8);  // record size
    u32(frames);
    u32(0);
    b.reserve(b.size() + 8 * size_t(frames));
    for (uint32_t i = 1; i <= frames; ++i) {
        u32(i);
        b.push_back(char(buttons & 0xFF));
        b.push_back(char(buttons >> 8));
        b.append(2, '\0');
    }
    return b;
}

}  // namespace testsupport
