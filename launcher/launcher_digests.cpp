/*
 * Wraps the checksum routines of psx/checksum.h for buffers with a 64-bit length. CRC-32 and
 * SHA-256 feed the buffer in pieces of at most 1 GiB and carry their state from piece to piece,
 * while SHA-1 passes it on in one call.
 */
#include "launcher/launcher_digests.h"

#include "psx/checksum.h"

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
    // Inverted once, after the last piece; between pieces the raw value is carried on.
    return ~crc;
}

void dravikui_sha1_compute(const void* data, uint64_t length, uint8_t digest[20]) {
    // Inputs here are files read into memory, well under size_t's range.
    psx_sha1_compute(data, data ? size_t(length) : 0, digest);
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
    // A null buffer is hashed as an empty one, so digest is filled in that case too.
    uint64_t left = data ? length : 0;
    while (left) {
        const size_t chunk = left > (1u << 30) ? (1u << 30) : size_t(left);
        psx_sha256_update(&context, p, chunk);
        p += chunk;
        left -= chunk;
    }
    psx_sha256_final(&context, digest);
}
