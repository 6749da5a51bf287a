// SHA-1 (FIPS 180-1), one shot: the WebSocket accept key and the launcher's disc digests.
#include <cstring>

#include "psx/checksum.h"

namespace {

// n must be 1 to 31, as 0 would shift by the full 32 bits.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Mixes one 64-byte block into h. Each block starts from the state the last one left, so blocks
// must come in message order.
void sha1_block(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[i * 4]) << 24 | uint32_t(p[i * 4 + 1]) << 16 | uint32_t(p[i * 4 + 2]) << 8 | p[i * 4 + 3];
    // Every word depends on earlier ones, up to 16 back, so the schedule is filled in ascending
    // order.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // Computed before the registers move down, since it needs all their old values.
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void psx_sha1_compute(const void* data, size_t length, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (; left >= 64; left -= 64, p += 64) sha1_block(h, p);
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // The 0x80 marker and the 8-byte length need 9 bytes: 55 left over still fit one block, 56
    // take two.
    const size_t blocks = left + 9 > 64 ? 2 : 1;
    const uint64_t bits = uint64_t(length) * 8;
    // Stores the bit count of the whole message big-endian at the end of the last block; 3 bytes
    // put 24 in the final byte.
    for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t b = 0; b < blocks; ++b) sha1_block(h, tail + b * 64);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) digest[i * 4 + k] = uint8_t(h[i] >> (24 - 8 * k));
}
