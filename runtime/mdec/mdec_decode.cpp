// Block decoding: run-length decode with dequantisation, the two-pass integer IDCT (paired outputs
// for a mirrored table), colour conversion and output packing, plus the start-up check of the vectorised paths.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t kZigzagNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kZigzagToLinear[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                     33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                     28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                     23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

namespace {

int sext10(uint32_t v) { return int((v & 0x3FF) ^ 0x200) - 0x200; }
int sext9(int v) { return int((uint32_t(v) & 0x1FF) ^ 0x100) - 0x100; }
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Coefficients carry one fraction bit: an AC value's quotient is floored to a half, and an even
// number of halves moves one half towards zero (its last bit set, as in MPEG-1's inverse
// quantisation), which is what the console's output fits.
int dequantise(int c, int m) {
    int v;
    if (m != 0) {
        v = (c * m) >> 2;
        if (v != 0 && (v & 1) == 0) v += v > 0 ? -1 : 1;
    } else {
        v = c * 4;
    }
    return clamp(v, -2048, 2047);
}

// Each product keeps 6 fraction bits, floored; the first pass's sums keep 3, floored, the second's
// are rounded half up to whole values.
int32_t first_product(int32_t c, int32_t s) { return (c * s) >> 8; }
int32_t second_product(int32_t t, int32_t s) { return (t * s) >> 10; }
int16_t first_sum(int32_t acc) { return int16_t(acc >> 3); }
int8_t second_sum(int32_t acc) { return int8_t(clamp(sext9((acc + 32) >> 6), -128, 127)); }

}  // namespace

int mdec_dequantise_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* q, const uint8_t* order,
                          int16_t coef[64], uint32_t* blocks) {
    std::memset(coef, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    while (p < end && in[p] == 0xFE00) ++p;  // fill halfwords
    if (p >= end) {
        *pos = p;
        return 0;
    }
    const uint16_t h0 = in[p++];
    if (blocks) ++*blocks;
    const int c0 = sext10(h0);
    const int s = h0 >> 10;
    int dc;
    if (q[0] != 0) {
        dc = c0 * q[0] * 2;
    } else {
        dc = c0 * 4;
    }
    // The transform reads a negative DC value's bits as a ones' complement, as it does the scale
    // table's negative entries: one half nearer zero than the value, which the console's output fits.
    dc = clamp(dc, -2048, 2047);
    coef[order[0]] = int16_t(dc < 0 ? dc + 1 : dc);
    uint32_t k = 0;
    while (k != 63 && p < end) {
        const uint16_t h = in[p++];
        if (h == 0xFE00) break;
        k += (h >> 10) + 1u;
        if (k > 63) break;
        coef[order[k]] = int16_t(dequantise(sext10(h), int(q[k]) * s));
    }
    *pos = p;
    return 1;
}

namespace {

// A table whose right half mirrors its left, even frequencies alike and odd ones as ones'
// complements (as the standard table is), is worked in pairs of outputs x and 7 - x from the left
// half: an even and an odd sum of products with the entries' magnitudes. The console's output fits
// that; other tables go through the whole product.
bool mirrored(const int16_t scale[64]) {
    for (int x = 0; x < 4; ++x)
        for (int u = 0; u < 8; ++u) {
            const int16_t a = scale[8 * x + u], b = scale[8 * (7 - x) + u];
            if (b != (u % 2 ? int16_t(~a) : a)) return false;
        }
    return true;
}

// An entry's value with a negative one read as the ones' complement of its magnitude.
int32_t ones_value(int16_t s) { return s < 0 ? -int32_t(int16_t(~s)) : s; }

void paired_factors(const int16_t scale[64], int32_t k[32]) {
    for (int x = 0; x < 4; ++x)
        for (int u = 0; u < 8; ++u) k[8 * x + u] = ones_value(scale[8 * x + u]);
}

void paired_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    int32_t k[32];
    paired_factors(scale, k);
    int16_t t[64];  // t[8 * y + u]
    for (int u = 0; u < 8; ++u) {
        const int16_t* c = coef + 8 * u;
        for (int x = 0; x < 4; ++x) {
            int32_t even = 0, odd = 0;
            for (int v = 0; v < 8; v += 2) even += first_product(c[v], k[8 * x + v]);
            for (int v = 1; v < 8; v += 2) odd += first_product(c[v], k[8 * x + v]);
            t[8 * x + u] = first_sum(even + odd);
            t[8 * (7 - x) + u] = first_sum(even - odd);
        }
    }
    for (int y = 0; y < 8; ++y) {
        const int16_t* r = t + 8 * y;
        for (int x = 0; x < 4; ++x) {
            int32_t even = 0, odd = 0;
            for (int u = 0; u < 8; u += 2) even += second_product(r[u], k[8 * x + u]);
            for (int u = 1; u < 8; u += 2) odd += second_product(r[u], k[8 * x + u]);
            out[8 * y + x] = second_sum(even + odd);
            out[8 * y + 7 - x] = second_sum(even - odd);
        }
    }
}

void matrix_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    // Column-wise multiply-and-add, written independently of the dot-product form.
    int16_t t[8][8];
    for (int y = 0; y < 8; ++y) {
        for (int c = 0; c < 8; ++c) {
            int32_t acc = 0;
            for (int j = 0; j < 8; ++j) acc += first_product(coef[8 * c + j], scale[8 * y + j]);
            t[y][c] = first_sum(acc);
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int32_t acc = 0;
            for (int c = 0; c < 8; ++c) acc += second_product(t[y][c], scale[8 * x + c]);
            out[8 * y + x] = second_sum(acc);
        }
    }
}

}  // namespace

void mdec_idct_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    if (mirrored(scale)) {
        paired_plain(coef, scale, out);
    } else {
        matrix_plain(coef, scale, out);
    }
}

#if defined(__SSE2__)
namespace {
// The exact 32-bit products of eight 16-bit lanes, each shifted right: lanes 0-3 and 4-7.
template <int Shift>
inline void products(__m128i a, __m128i b, __m128i* low, __m128i* high) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    *low = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), Shift);
    *high = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), Shift);
}
template <int Shift>
inline int32_t dot8_shifted(__m128i a, __m128i b) {
    __m128i low, high;
    products<Shift>(a, b, &low, &high);
    __m128i p = _mm_add_epi32(low, high);
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(p);
}
// The sums of the even and of the odd lanes' shifted products.
template <int Shift>
inline void even_odd(__m128i a, __m128i b, int32_t* even, int32_t* odd) {
    __m128i low, high;
    products<Shift>(a, b, &low, &high);
    __m128i p = _mm_add_epi32(low, high);
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
    *even = _mm_cvtsi128_si32(p);
    *odd = _mm_cvtsi128_si32(_mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1)));
}

void paired_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    alignas(16) int16_t kv[32];
    for (int i = 0; i < 32; ++i) kv[i] = int16_t(ones_value(scale[i]));
    __m128i k[4];
    for (int x = 0; x < 4; ++x) k[x] = _mm_load_si128(reinterpret_cast<const __m128i*>(kv + 8 * x));
    alignas(16) int16_t t[64];
    for (int u = 0; u < 8; ++u) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * u));
        for (int x = 0; x < 4; ++x) {
            int32_t even, odd;
            even_odd<8>(c, k[x], &even, &odd);
            t[8 * x + u] = first_sum(even + odd);
            t[8 * (7 - x) + u] = first_sum(even - odd);
        }
    }
    for (int y = 0; y < 8; ++y) {
        const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8 * y));
        for (int x = 0; x < 4; ++x) {
            int32_t even, odd;
            even_odd<10>(r, k[x], &even, &odd);
            out[8 * y + x] = second_sum(even + odd);
            out[8 * y + 7 - x] = second_sum(even - odd);
        }
    }
}

void matrix_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    __m128i s[8];
    for (int r = 0; r < 8; ++r) s[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * r));
    alignas(16) int16_t t[64];
    for (int c = 0; c < 8; ++c) {
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * c));
        for (int y = 0; y < 8; ++y) t[8 * y + c] = first_sum(dot8_shifted<8>(s[y], cr));
    }
    for (int y = 0; y < 8; ++y) {
        const __m128i tr = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8 * y));
        for (int x = 0; x < 8; ++x) out[8 * y + x] = second_sum(dot8_shifted<10>(tr, s[x]));
    }
}
}  // namespace
#endif

void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
#if defined(__SSE2__)
    if (mirrored(scale)) {
        paired_fast(coef, scale, out);
    } else {
        matrix_fast(coef, scale, out);
    }
#else
    mdec_idct_plain(coef, scale, out);
#endif
}

void mdec_yuv_to_rgb(int y, int cr, int cb, int rgb[3]) {
    // Each colour difference's product keeps 3 fraction bits, floored, and a channel is the floor of
    // its sum: for green that cuts both products apart before they add, which the console's output
    // fits (cutting their sum leaves dark greens a level off whichever Cb factor is taken).
    const int r = y + ((cr * 359) >> 8);
    const int g = y + ((((cb * -88) >> 5) + ((cr * -183) >> 5)) >> 3);
    const int b = y + ((cb * 454) >> 8);
    rgb[0] = clamp(sext9(r), -128, 127);
    rgb[1] = clamp(sext9(g), -128, 127);
    rgb[2] = clamp(sext9(b), -128, 127);
}

void mdec_put_pixel24(uint8_t* dst, int y, int cr, int cb, bool is_signed) {
    int v[3];
    mdec_yuv_to_rgb(y, cr, cb, v);
    for (int i = 0; i < 3; ++i) {
        const uint8_t u = uint8_t(v[i] + 128);
        dst[i] = is_signed ? uint8_t(u ^ 0x80) : u;
    }
}

uint16_t mdec_pixel15(int y, int cr, int cb, bool is_signed, bool bit15) {
    int v[3];
    mdec_yuv_to_rgb(y, cr, cb, v);
    uint16_t px = 0;
    for (int i = 0; i < 3; ++i) {
        const int u = v[i] + 128;
        const int c5 = (u + 4) >> 3 > 31 ? 31 : (u + 4) >> 3;
        px |= uint16_t(c5 << (5 * i));
    }
    if (is_signed) px ^= 0x4210;
    if (bit15) px |= 0x8000;
    return px;
}

void mdec_row24_fast(const int8_t y[8], const int8_t cr[4], const int8_t cb[4], bool is_signed, uint8_t out[24]) {
#if defined(__SSE2__)
    // Products of values that fit 16 bits come out of madd as exact 32-bit lanes.
    alignas(16) int16_t rch[8], gch[8], bch[8];
    for (int half = 0; half < 2; ++half) {
        const int base = 4 * half;
        const __m128i vy = _mm_set_epi32(y[base + 3], y[base + 2], y[base + 1], y[base]);
        const int c0 = 2 * half, c1 = 2 * half + 1;
        const __m128i vcr = _mm_set_epi32(cr[c1], cr[c1], cr[c0], cr[c0]);
        const __m128i vcb = _mm_set_epi32(cb[c1], cb[c1], cb[c0], cb[c0]);
        const __m128i cr1 = _mm_and_si128(vcr, _mm_set1_epi32(0xFFFF));  // (x, 0) pairs
        const __m128i cb1 = _mm_and_si128(vcb, _mm_set1_epi32(0xFFFF));
        const __m128i r = _mm_add_epi32(vy, _mm_srai_epi32(_mm_madd_epi16(cr1, _mm_set1_epi32(359)), 8));
        const __m128i b = _mm_add_epi32(vy, _mm_srai_epi32(_mm_madd_epi16(cb1, _mm_set1_epi32(454)), 8));
        const __m128i gcb = _mm_srai_epi32(_mm_madd_epi16(cb1, _mm_set1_epi32(-88 & 0xFFFF)), 5);
        const __m128i gcr = _mm_srai_epi32(_mm_madd_epi16(cr1, _mm_set1_epi32(-183 & 0xFFFF)), 5);
        const __m128i g = _mm_add_epi32(vy, _mm_srai_epi32(_mm_add_epi32(gcb, gcr), 3));
        const __m128i chans[3] = {r, g, b};
        int16_t* dsts[3] = {rch, gch, bch};
        for (int k = 0; k < 3; ++k) {
            // sign-extend 9 bits, clamp, bias
            __m128i v = _mm_srai_epi32(_mm_slli_epi32(chans[k], 23), 23);
            __m128i p = _mm_packs_epi32(v, v);
            p = _mm_min_epi16(_mm_max_epi16(p, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
            p = _mm_add_epi16(p, _mm_set1_epi16(128));
            alignas(16) int16_t tmp[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), p);
            for (int i = 0; i < 4; ++i) dsts[k][base + i] = tmp[i];
        }
    }
    const uint8_t flip = is_signed ? 0x80 : 0;
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = uint8_t(rch[i] ^ flip);
        out[3 * i + 1] = uint8_t(gch[i] ^ flip);
        out[3 * i + 2] = uint8_t(bch[i] ^ flip);
    }
#else
    for (int i = 0; i < 8; ++i) mdec_put_pixel24(out + 3 * i, y[i], cr[i / 2], cb[i / 2], is_signed);
#endif
}

uint8_t mdec_mono8(int v, bool is_signed) { return is_signed ? uint8_t(v) : uint8_t(uint8_t(v) ^ 0x80); }

uint8_t mdec_mono4(int lo, int hi, bool is_signed) {
    auto nib = [](int v) { return (v + 136) >> 4 > 15 ? 15 : (v + 136) >> 4; };
    const uint8_t b = uint8_t(nib(lo) | nib(hi) << 4);
    return is_signed ? uint8_t(b ^ 0x88) : b;
}

namespace {

bool grow_output(uint32_t need) {
    MdecState& mdec = mdec_device().mdec;
    if (mdec.out_capacity >= need) return true;
    uint64_t cap = mdec.out_buf ? mdec.out_capacity : 4096;
    while (cap < need) cap *= 2;
    void* p = std::realloc(mdec.out_buf, size_t(cap));
    if (!p) return false;
    mdec.out_buf = static_cast<uint8_t*>(p);
    mdec.out_capacity = uint32_t(cap);
    return true;
}

// A colour macroblock's pixels (blocks Cr, Cb, Y1..Y4) as 16 rows of 16.
void put_macroblock(const int8_t blk[6][64], uint8_t* dst) {
    const MdecState& mdec = mdec_device().mdec;
    const bool depth24 = mdec.output_depth == 2, is_signed = mdec.output_signed, bit15 = mdec.output_bit15;
    for (int y = 0; y < 16; ++y) {
        for (int half = 0; half < 2; ++half) {
            const int8_t* luma = blk[2 + (y >= 8 ? 2 : 0) + half] + 8 * (y % 8);
            const int8_t* cr = blk[0] + (y / 2) * 8 + half * 4;
            const int8_t* cb = blk[1] + (y / 2) * 8 + half * 4;
            if (depth24) {
                mdec_row24_fast(luma, cr, cb, is_signed, dst + y * 48 + half * 24);
            } else {
                for (int i = 0; i < 8; ++i) {
                    const uint16_t px = mdec_pixel15(luma[i], cr[i / 2], cb[i / 2], is_signed, bit15);
                    uint8_t* o = dst + y * 32 + half * 16 + 2 * i;
                    o[0] = uint8_t(px);
                    o[1] = uint8_t(px >> 8);
                }
            }
        }
    }
}

}  // namespace

uint32_t mdec_block_end(const uint16_t* in, uint32_t pos, uint32_t end) {
    uint32_t p = pos;
    while (p < end && in[p] == 0xFE00) ++p;
    if (p >= end) return kMdecBlockIncomplete;
    ++p;
    uint32_t k = 0;
    while (k != 63) {
        if (p >= end) return kMdecBlockIncomplete;
        const uint16_t h = in[p++];
        if (h == 0xFE00) break;
        k += (h >> 10) + 1u;
        if (k > 63) break;
    }
    return p;
}

bool mdec_decode_unit(uint32_t pos, uint32_t end, uint32_t at) {
    MdecState& mdec = mdec_device().mdec;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.param_buf);
    const uint32_t unit = mdec.output_depth == 0   ? 32
                          : mdec.output_depth == 1 ? 64
                          : mdec.output_depth == 2 ? 768
                                                   : 512;
    if (!grow_output(at + unit)) return false;
    uint8_t* dst = mdec.out_buf + at;
    int16_t coef[64];
    if (mdec.output_depth <= 1) {
        int8_t px[64];
        mdec_dequantise_block(in, &pos, end, mdec.quant_luma, kZigzagToLinear, coef, &mdec.decode_blocks);
        mdec_idct_fast(coef, mdec.scale_table, px);
        if (unit == 64) {
            for (int i = 0; i < 64; ++i) dst[i] = mdec_mono8(px[i], mdec.output_signed);
        } else {
            for (int i = 0; i < 32; ++i) dst[i] = mdec_mono4(px[2 * i], px[2 * i + 1], mdec.output_signed);
        }
        return true;
    }
    int8_t blk[6][64];
    for (int j = 0; j < 6; ++j) {
        // A block not all here yet decodes as far as it goes; its pixels are not shown.
        mdec_dequantise_block(in, &pos, end, j < 2 ? mdec.quant_chroma : mdec.quant_luma, kZigzagToLinear, coef,
                              nullptr);
        mdec_idct_fast(coef, mdec.scale_table, blk[j]);
    }
    put_macroblock(blk, dst);
    return true;
}

void mdec_self_test() {
    MdecState& mdec = mdec_device().mdec;
    uint32_t a = 0xC0FFEE;
    auto next = [&a] { return a = a * 0x19660Du + 0x3C6EF35Fu; };
    for (int k = 0; k < 64; ++k) mdec.scale_table[k] = int16_t(((k % 9) - 4) * 256);
    for (int i = 0; i < 512; ++i) {
        int16_t coef[64] = {};
        if (i < 8) {
            coef[0] = int16_t(100 * i);
            for (int k = 0; k < 64; ++k) next();
        } else {
            for (int k = 0; k < 64; ++k) coef[k] = int16_t(int32_t(next() >> 16) - 32768);
        }
        int8_t x[64], y[64];
        mdec_idct_plain(coef, mdec.scale_table, x);
        mdec_idct_fast(coef, mdec.scale_table, y);
        if (std::memcmp(x, y, sizeof x) != 0) std::abort();
    }
    // The paired passes over the whole range dequantisation can give, with the standard table.
    for (int i = 0; i < 64; ++i) {
        const double c =
            (i / 8 == 0 ? 0.7071067811865476 : 1.0) * std::cos((2 * (i % 8) + 1) * (i / 8) * 3.141592653589793 / 16);
        mdec.scale_table[8 * (i % 8) + i / 8] = int16_t(int(std::floor(32768 * c)) >> 3);
    }
    for (int i = 0; i < 512; ++i) {
        int16_t coef[64];
        for (auto& c : coef) c = int16_t(int(next() >> 16) % 4096 - 2048);
        if (i < 8) coef[i] = int16_t(i & 1 ? 2047 : -2048);
        int8_t x[64], y[64];
        mdec_idct_plain(coef, mdec.scale_table, x);
        mdec_idct_fast(coef, mdec.scale_table, y);
        if (std::memcmp(x, y, sizeof x) != 0) std::abort();
    }
    std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
    mdec.output_signed = 0;
    mdec.output_depth = 2;
    a = 0xBADC0DEE;
    auto sample = [&] { return int8_t(int(next() % 255) - 128); };
    for (int pass = 0; pass < 256 + 64; ++pass) {
        const bool is_signed = pass >= 256;
        mdec.output_signed = is_signed;
        int8_t ys[8], crs[4], cbs[4];
        for (auto& v : ys) v = sample();
        for (auto& v : crs) v = sample();
        for (auto& v : cbs) v = sample();
        uint8_t fast[24], plain[24];
        mdec_row24_fast(ys, crs, cbs, is_signed, fast);
        for (int i = 0; i < 8; ++i) mdec_put_pixel24(plain + 3 * i, ys[i], crs[i / 2], cbs[i / 2], is_signed);
        if (std::memcmp(fast, plain, sizeof fast) != 0) std::abort();
    }
    mdec.output_signed = 0;
    mdec.output_depth = 3;
}
