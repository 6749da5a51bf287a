#include <cstring>
#include <mutex>

#include "psx/checksum.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)

bool folding_available() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return (c & (1u << 1)) != 0 && (c & (1u << 19)) != 0;  // PCLMULQDQ, SSE4.1
    }();
    return available;
}

// The 512-bit carry-less multiply (VPCLMULQDQ with AVX-512F), and an operating system that keeps the
// 512-bit registers across switches.
bool wide_folding_available() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;  // OSXSAVE
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 0xE6u) != 0xE6u) return false;  // SSE, AVX, opmask and both halves of the 512-bit state
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 16)) != 0 && (c & (1u << 10)) != 0;  // AVX-512F, VPCLMULQDQ
    }();
    return available;
}

__attribute__((target("sse2"))) inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

struct Lanes {
    __m128i x[4];
};

__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold64(__m512i x, __m512i k, __m512i next) {
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(hi, lo, next, 0x96);
}

// The same fold sixteen lanes at a time (four 512-bit registers, 256 bytes a step), folded down to
// the four lanes of the 64 bytes the input stops at. *left >= 256; *at and *left are advanced
// past the bytes taken.
__attribute__((target("avx512f,vpclmulqdq"))) Lanes fold_wide(uint32_t crc, const uint8_t** at, size_t* left) {
    const uint8_t* p = *at;
    size_t length = *left;
    // x^(2048+32) and x^(2048-32) mod P, reflected: a distance of 256 bytes; then 64 bytes.
    const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                          0x011542778a, 0x01322d1430, 0x011542778a);
    const __m512i k64 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                         0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(crc))));
    __m512i z1 = _mm512_loadu_si512(p + 64), z2 = _mm512_loadu_si512(p + 128), z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    length -= 256;
    for (; length >= 256; p += 256, length -= 256) {
        z0 = fold64(z0, k256, _mm512_loadu_si512(p));
        z1 = fold64(z1, k256, _mm512_loadu_si512(p + 64));
        z2 = fold64(z2, k256, _mm512_loadu_si512(p + 128));
        z3 = fold64(z3, k256, _mm512_loadu_si512(p + 192));
    }
    z1 = fold64(z0, k64, z1);
    z2 = fold64(z1, k64, z2);
    z3 = fold64(z2, k64, z3);
    *at = p;
    *left = length;
    Lanes lanes;
    _mm512_storeu_si512(lanes.x, z3);
    return lanes;
}

// Carry-less multiplication folds four 16-byte lanes over the input, then reduces them to the
// 32-bit register (Barrett). The constants are x^k mod P for the reflected polynomial, so the
// register equals the table's bit for bit. length >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x1, x2, x3, x4;
    if (length >= 256 && wide_folding_available()) {
        const Lanes l = fold_wide(crc, &p, &length);
        x1 = l.x[0], x2 = l.x[1], x3 = l.x[2], x4 = l.x[3];
    } else {
        x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
        x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
        p += 64;
        length -= 64;
    }
    for (; length >= 64; p += 64, length -= 64) {
        x1 = fold16(x1, k1k2, load(p));
        x2 = fold16(x2, k1k2, load(p + 16));
        x3 = fold16(x3, k1k2, load(p + 32));
        x4 = fold16(x4, k1k2, load(p + 48));
    }
    x1 = fold16(x1, k3k4, x2);
    x1 = fold16(x1, k3k4, x3);
    x1 = fold16(x1, k3k4, x4);
    for (; length >= 16; p += 16, length -= 16) x1 = fold16(x1, k3k4, load(p));
    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00), _mm_srli_si128(x, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    std::call_once(s_tables_once, build_tables);
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (length >= 64 && folding_available()) {
        const size_t whole = length & ~size_t(15);
        crc = fold(crc, p, whole);
        p += whole;
        length -= whole;
    }
#endif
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
