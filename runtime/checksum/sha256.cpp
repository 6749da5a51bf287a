/*
 * Computes SHA-256 either in steps (init, then updates, then final) or in one call that runs those
 * steps on a local context. Input that does not fill a 64-byte block waits in the context's
 * buffer, while whole blocks are compressed straight from the caller's memory. Each block passes
 * through one dispatcher, which settles once per process on the hardware or the portable routine;
 * both advance the same eight-word state. Final mixes the padding into that state, so the context
 * needs a new init before another message.
 */
#include <algorithm>
#include <cstring>

#include "psx/checksum.h"
#include "sha256_blocks.h"

namespace sha256_blocks {

// The extern declaration in the header gives this const table external linkage, so the x86 routine
// can load it four entries at a time.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the callers here use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    // Built byte by byte as big-endian words, whatever the host's byte order or the block's
    // alignment: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The letters shift from the last to the first so that each takes its neighbour's old
        // value; e needs d before d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void portable(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) compress(state, data);
}

}  // namespace sha256_blocks

namespace {

void blocks(uint32_t state[8], const uint8_t* data, size_t count) {
    // Detection runs on the first call and the answer is kept.
    static const bool hardware = sha256_blocks::hardware_available();
    if (hardware)
        sha256_blocks::hardware(state, data, count);
    else
        sha256_blocks::portable(state, data, count);
}

}  // namespace

void psx_sha256_init(PsxSha256Context* ctx) {
    static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInit, sizeof kInit);
    ctx->total_length = 0;
    ctx->buffer_length = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void psx_sha256_update(PsxSha256Context* ctx, const void* data, size_t length) {
    // An empty buffer (such as an empty vector's data()) may be null, which memcpy must not get.
    if (length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total_length += length;
    // With 60 bytes waiting and 10 arriving, 4 complete the block and 6 go on below. Between calls
    // buffer_length stays under 64.
    if (ctx->buffer_length) {
        const size_t take = std::min<size_t>(64 - ctx->buffer_length, length);
        std::memcpy(ctx->buffer + ctx->buffer_length, p, take);
        ctx->buffer_length += take;
        p += take;
        length -= take;
        if (ctx->buffer_length < 64) return;
        blocks(ctx->state, ctx->buffer, 1);
        ctx->buffer_length = 0;
    }
    const size_t whole = length / 64;
    blocks(ctx->state, p, whole);
    p += whole * 64;
    length -= whole * 64;
    // The buffer is empty by now, so the tail of fewer than 64 bytes goes to its start.
    std::memcpy(ctx->buffer, p, length);
    ctx->buffer_length = length;
}

void psx_sha256_final(PsxSha256Context* ctx, uint8_t digest[32]) {
    // Taken before padding, because the updates below add to total_length.
    const uint64_t bits = ctx->total_length * 8;
    uint8_t pad[72] = {0x80};
    const size_t used = size_t(ctx->buffer_length);
    // Padding stops 8 bytes short of a block's end: 3 bytes used take 53, and 60 used take 60,
    // running into a second block. The longest case, 56 used, takes 64.
    const size_t pad_len = (used < 56 ? 56 - used : 120 - used);
    uint8_t len_be[8];
    for (int i = 0; i < 8; ++i) len_be[i] = uint8_t(bits >> (56 - 8 * i));
    const uint64_t keep = ctx->total_length;
    psx_sha256_update(ctx, pad, pad_len);
    psx_sha256_update(ctx, len_be, 8);
    // Leaves the message's own length in the context, without the padding.
    ctx->total_length = keep;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = uint8_t(ctx->state[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->state[i]);
    }
}

void psx_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, length);
    psx_sha256_final(&ctx, digest);
}
