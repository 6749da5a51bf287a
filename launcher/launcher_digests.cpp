#include "launcher/launcher_digests.h"

#include <cstring>

#include "psx/checksum.h"

namespace {

uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
               block[i * 4 + 3];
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

uint32_t dravikui_crc32_compute(const void* data, uint64_t length) {
    if (!data || length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // size_t is 64 bits here, but keep the call bounded on any build.
    while (length) {
        const size_t chunk = length > (1u << 30) ? (1u << 30) : size_t(length);
        crc = crc32_update(crc, p, chunk);
        p += chunk;
        length -= chunk;
    }
    return ~crc;
}

void dravikui_sha1_compute(const void* data, uint64_t length, uint8_t digest[20]) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t left = data ? length : 0;
    while (left >= 64) {
        sha1_block(h, p);
        p += 64;
        left -= 64;
    }
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, p, size_t(left));
    tail[left] = 0x80;
    const size_t tail_size = left < 56 ? 64 : 128;
    const uint64_t bits = (data ? length : 0) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_block(h, tail);
    if (tail_size == 128) sha1_block(h, tail + 64);
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) digest[i * 4 + k] = uint8_t(h[i] >> (24 - 8 * k));
}

void dravikui_sha1_hex(const uint8_t digest[20], char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[i * 2] = kDigits[digest[i] >> 4];
        out[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    out[40] = 0;
}

void dravikui_sha256_compute(const void* data, uint64_t length, uint8_t digest[32]) {
    PsxSha256Context context;
    psx_sha256_init(&context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t left = data ? length : 0;
    while (left) {
        const size_t chunk = left > (1u << 30) ? (1u << 30) : size_t(left);
        psx_sha256_update(&context, p, chunk);
        p += chunk;
        left -= chunk;
    }
    psx_sha256_final(&context, digest);
}
