/*
 * Forwards SHA-256 to the shared core and builds the hex text and the HMAC on it. A streamed hash
 * runs init, any number of updates, then final; the HMAC makes two such passes through one
 * context.
 */
#include "netplay/qnet/qnet_sha256.h"

#include <cstring>

void qnet_sha256_init(QnetSha256Context* context) { psx_sha256_init(context); }

void qnet_sha256_update(QnetSha256Context* context, const void* data, size_t length) {
    psx_sha256_update(context, data, length);
}

void qnet_sha256_final(QnetSha256Context* context, uint8_t digest[32]) { psx_sha256_final(context, digest); }

void qnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    psx_sha256_compute(data, length, digest);
}

// The high four bits come first, so byte 0xA5 becomes "a5".
void qnet_sha256_hex(const uint8_t digest[32], char out[65]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    out[64] = '\0';
}

void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
    const char* k = key ? key : "";
    const char* m = message ? message : "";
    uint8_t block[64] = {};
    const size_t key_length = std::strlen(k);
    // A key over 64 bytes is replaced by its 32-byte hash; a shorter one keeps the block's zero
    // fill behind it.
    if (key_length > sizeof block)
        qnet_sha256_compute(k, key_length, block);
    else
        std::memcpy(block, k, key_length);
    uint8_t pad[64];
    uint8_t inner[32];
    QnetSha256Context ctx;
    for (int i = 0; i < 64; ++i) pad[i] = uint8_t(block[i] ^ 0x36);
    qnet_sha256_init(&ctx);
    qnet_sha256_update(&ctx, pad, sizeof pad);
    qnet_sha256_update(&ctx, m, std::strlen(m));
    qnet_sha256_final(&ctx, inner);
    uint8_t digest[32];
    // The pad is reused for the outer pass, which hashes the finished inner digest.
    for (int i = 0; i < 64; ++i) pad[i] = uint8_t(block[i] ^ 0x5C);
    qnet_sha256_init(&ctx);
    qnet_sha256_update(&ctx, pad, sizeof pad);
    qnet_sha256_update(&ctx, inner, sizeof inner);
    qnet_sha256_final(&ctx, digest);
    qnet_sha256_hex(digest, out);
}
