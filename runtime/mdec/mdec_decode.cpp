// Block decoding: run-length decode with dequantisation, the two-pass integer IDCT (a butterfly for
// the standard table), colour conversion and output packing, plus the start-up check of the vectorised paths.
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

// Coefficients carry one fraction bit: an AC value's quotient is floored, then moved half a step
// towards zero, which is what the console's output fits best.
int dequantise(int c, int m) {
    int v;
    if (m != 0) {
        v = (int(c * m) >> 3) * 2;
        if (c > 0) v -= 1;
        if (c < 0) v += 1;
    } else {
        v = c * 4;
    }
    return clamp(v, -2048, 2047);
}

// The first pass keeps three fraction bits; the second drops the low 8 bits of each product
// before the sum (the console's output fits that, not a rounding of the exact sum).
int16_t idct_first(int32_t acc) { return int16_t((acc + 1024) >> 11); }
int32_t idct_product(int32_t t, int32_t s) { return (t * s) >> 8; }
int8_t idct_output(int32_t sum) { return int8_t(clamp(sext9((sum + 128) >> 8), -128, 127)); }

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
    coef[order[0]] = int16_t(clamp(dc, -2048, 2047));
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

// The table every known program loads. For it the console's output fits a fixed-point butterfly
// better than any rounding of a product with the table.
const uint16_t kStandardScale[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};

bool standard_scale(const int16_t scale[64]) {
    for (int i = 0; i < 64; ++i)
        if (scale[((i * 8) % 64) + i / 8] != int16_t(int16_t(kStandardScale[i]) >> 3)) return false;
    return true;
}

// The butterfly's per-coefficient factors, c(u) * c(v) with c(0) = 1 and c(k) = sqrt(2) cos(k pi / 16),
// with 10 fraction bits.
const int16_t kButterflyScale[64] = {1024, 1420, 1338, 1204, 1024, 805,  554,  283,  1420, 1970, 1856, 1670, 1420,
                                     1116, 769,  392,  1338, 1856, 1748, 1573, 1338, 1051, 724,  369,  1204, 1670,
                                     1573, 1416, 1204, 946,  652,  332,  1024, 1420, 1338, 1204, 1024, 805,  554,
                                     283,  805,  1116, 1051, 946,  805,  632,  435,  222,  554,  769,  724,  652,
                                     554,  435,  300,  153,  283,  392,  369,  332,  283,  222,  153,  78};
// sqrt(2), 2 cos(pi/8), 2 (cos(pi/8) + cos(3pi/8)) and 2 (cos(pi/8) - cos(3pi/8)), 8 fraction bits.
constexpr int32_t kR2 = 362, kC1847 = 473, kC2613 = 669, kC1082 = 277;

// A shift that rounds halves away from zero, and one that cuts towards zero.
int32_t round_away(int32_t v, int n) { return (v + (1 << (n - 1)) + (v >> 31)) >> n; }
int32_t cut_to_zero(int32_t v, int n) { return (v + ((v >> 31) & ((1 << n) - 1))) >> n; }

// Coefficients (one fraction bit) times their factor, kept to four fraction bits.
void butterfly_input(const int16_t coef[64], int32_t v[64]) {
    for (int i = 0; i < 64; ++i) v[i] = cut_to_zero(int32_t(coef[i]) * kButterflyScale[i], 7);
}

// One 8-point pass in place; each product keeps 8 bits fewer, rounded away from zero.
void butterfly_pass(int32_t* d, int step) {
    const auto mul = [](int32_t v, int32_t k) { return round_away(v * k, 8); };
    const int32_t s0 = d[0], s1 = d[step], s2 = d[2 * step], s3 = d[3 * step];
    const int32_t s4 = d[4 * step], s5 = d[5 * step], s6 = d[6 * step], s7 = d[7 * step];
    const int32_t e10 = s0 + s4, e11 = s0 - s4, e13 = s2 + s6, e12 = mul(s2 - s6, kR2) - e13;
    const int32_t t0 = e10 + e13, t3 = e10 - e13, t1 = e11 + e12, t2 = e11 - e12;
    const int32_t o13 = s3 + s5, o10 = s3 - s5, o11 = s1 + s7, o12 = s1 - s7;
    const int32_t z5 = mul(o12 - o10, kC1847);
    const int32_t t7 = o11 + o13;
    const int32_t t6 = mul(o10, kC2613) + z5 - t7;
    const int32_t t5 = mul(o11 - o13, kR2) - t6;
    const int32_t t4 = mul(o12, kC1082) - z5 + t5;
    d[0] = t0 + t7, d[7 * step] = t0 - t7, d[step] = t1 + t6, d[6 * step] = t1 - t6;
    d[2 * step] = t2 + t5, d[5 * step] = t2 - t5, d[4 * step] = t3 + t4, d[3 * step] = t3 - t4;
}

// The first pass's results keep one fraction bit, rounded half up.
int32_t butterfly_middle(int32_t v) { return (v + 4) >> 3; }
int8_t butterfly_output(int32_t v) { return int8_t(clamp(sext9(round_away(v, 4)), -128, 127)); }

void butterfly_plain(const int16_t coef[64], int8_t out[64]) {
    int32_t v[64];
    butterfly_input(coef, v);
    for (int r = 0; r < 8; ++r) butterfly_pass(v + 8 * r, 1);
    for (int i = 0; i < 64; ++i) v[i] = butterfly_middle(v[i]);
    for (int c = 0; c < 8; ++c) butterfly_pass(v + c, 8);
    for (int i = 0; i < 64; ++i) out[i] = butterfly_output(v[8 * (i % 8) + i / 8]);
}

void matrix_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    // Column-wise multiply-and-add, written independently of the dot-product form.
    int16_t t[8][8];
    bool dc_only = true;
    for (int i = 1; i < 64; ++i)
        if (coef[i]) dc_only = false;
    for (int y = 0; y < 8; ++y) {
        for (int c = 0; c < 8; ++c) {
            int32_t acc = 0;
            if (dc_only) {
                if (c == 0) acc = int32_t(scale[8 * y]) * coef[0];
            } else {
                for (int j = 0; j < 8; ++j) acc += int32_t(scale[8 * y + j]) * coef[8 * c + j];
            }
            t[y][c] = idct_first(acc);
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int32_t acc = 0;
            if (dc_only) {
                acc = idct_product(t[y][0], scale[8 * x]);
            } else {
                for (int c = 0; c < 8; ++c) acc += idct_product(t[y][c], scale[8 * x + c]);
            }
            out[8 * y + x] = idct_output(acc);
        }
    }
}

}  // namespace

void mdec_idct_plain(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
    if (standard_scale(scale)) {
        butterfly_plain(coef, out);
    } else {
        matrix_plain(coef, scale, out);
    }
}

#if defined(__SSE2__)
namespace {
inline int32_t dot8(__m128i a, __m128i b) {
    __m128i p = _mm_madd_epi16(a, b);
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(p);
}
// The sum of the eight products, each shifted right by 8 first.
inline int32_t dot8_shifted(__m128i a, __m128i b) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    __m128i p =
        _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8), _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 8));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(p);
}
inline bool row_zero(const int16_t* r) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF;
}

// 32-bit lanes times a small positive constant: the low halves of the unsigned 64-bit products.
inline __m128i mul_const(__m128i v, int32_t k) {
    const __m128i kk = _mm_set1_epi32(k);
    const __m128i even = _mm_mul_epu32(v, kk), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), kk);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
inline __m128i mul_round(__m128i v, int32_t k) {
    const __m128i p = mul_const(v, k);
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(p, _mm_set1_epi32(128)), _mm_srai_epi32(p, 31)), 8);
}

// The 8-point pass over four independent lanes: s[k] holds input k of each.
void butterfly_lanes(__m128i s[8]) {
    const __m128i e10 = _mm_add_epi32(s[0], s[4]), e11 = _mm_sub_epi32(s[0], s[4]);
    const __m128i e13 = _mm_add_epi32(s[2], s[6]);
    const __m128i e12 = _mm_sub_epi32(mul_round(_mm_sub_epi32(s[2], s[6]), kR2), e13);
    const __m128i t0 = _mm_add_epi32(e10, e13), t3 = _mm_sub_epi32(e10, e13);
    const __m128i t1 = _mm_add_epi32(e11, e12), t2 = _mm_sub_epi32(e11, e12);
    const __m128i o13 = _mm_add_epi32(s[3], s[5]), o10 = _mm_sub_epi32(s[3], s[5]);
    const __m128i o11 = _mm_add_epi32(s[1], s[7]), o12 = _mm_sub_epi32(s[1], s[7]);
    const __m128i z5 = mul_round(_mm_sub_epi32(o12, o10), kC1847);
    const __m128i t7 = _mm_add_epi32(o11, o13);
    const __m128i t6 = _mm_sub_epi32(_mm_add_epi32(mul_round(o10, kC2613), z5), t7);
    const __m128i t5 = _mm_sub_epi32(mul_round(_mm_sub_epi32(o11, o13), kR2), t6);
    const __m128i t4 = _mm_add_epi32(_mm_sub_epi32(mul_round(o12, kC1082), z5), t5);
    s[0] = _mm_add_epi32(t0, t7), s[7] = _mm_sub_epi32(t0, t7);
    s[1] = _mm_add_epi32(t1, t6), s[6] = _mm_sub_epi32(t1, t6);
    s[2] = _mm_add_epi32(t2, t5), s[5] = _mm_sub_epi32(t2, t5);
    s[4] = _mm_add_epi32(t3, t4), s[3] = _mm_sub_epi32(t3, t4);
}

// Passes over index i / 8 for each i % 8, four lanes at a time.
void butterfly_columns(int32_t v[64]) {
    for (int half = 0; half < 2; ++half) {
        __m128i s[8];
        for (int k = 0; k < 8; ++k) s[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8 * k + 4 * half));
        butterfly_lanes(s);
        for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(v + 8 * k + 4 * half), s[k]);
    }
}

void butterfly_fast(const int16_t coef[64], int8_t out[64]) {
    // The first pass runs along each row: on the transposed block that is a column pass.
    alignas(16) int32_t a[64], b[64];
    int32_t v[64];
    butterfly_input(coef, v);
    for (int i = 0; i < 64; ++i) a[8 * (i % 8) + i / 8] = v[i];
    butterfly_columns(a);
    for (int i = 0; i < 64; ++i) b[8 * (i % 8) + i / 8] = butterfly_middle(a[i]);
    butterfly_columns(b);
    for (int i = 0; i < 64; ++i) out[i] = butterfly_output(b[8 * (i % 8) + i / 8]);
}
}  // namespace
#endif

void mdec_idct_fast(const int16_t coef[64], const int16_t scale[64], int8_t out[64]) {
#if defined(__SSE2__)
    if (standard_scale(scale)) {
        butterfly_fast(coef, out);
        return;
    }
    bool dc_only = true;
    for (int i = 1; i < 64 && dc_only; ++i)
        if (coef[i]) dc_only = false;
    alignas(16) int16_t t[64];
    if (dc_only) {
        for (int y = 0; y < 8; ++y) {
            const int16_t t0 = idct_first(int32_t(coef[0]) * scale[8 * y]);
            for (int x = 0; x < 8; ++x) out[8 * y + x] = idct_output(idct_product(t0, scale[8 * x]));
        }
        return;
    }
    __m128i s[8];
    for (int r = 0; r < 8; ++r) s[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * r));
    for (int c = 0; c < 8; ++c) {
        // An all-zero coefficient row contributes a rounded 0 everywhere.
        if (row_zero(coef + 8 * c)) {
            for (int y = 0; y < 8; ++y) t[8 * y + c] = 0;
            continue;
        }
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * c));
        for (int y = 0; y < 8; ++y) t[8 * y + c] = idct_first(dot8(s[y], cr));
    }
    for (int y = 0; y < 8; ++y) {
        const __m128i tr = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8 * y));
        if (row_zero(t + 8 * y)) {
            for (int x = 0; x < 8; ++x) out[8 * y + x] = 0;
            continue;
        }
        for (int x = 0; x < 8; ++x) out[8 * y + x] = idct_output(dot8_shifted(tr, s[x]));
    }
#else
    mdec_idct_plain(coef, scale, out);
#endif
}

void mdec_yuv_to_rgb(int y, int cr, int cb, bool reference_g, int rgb[3]) {
    // The console truncates the colour differences' products: rounding them shows up as 15-bit
    // channels one level high. G sums its two products before the cut; its Cb factor is 87/256,
    // which the console's output fits where 88/256 leaves dark pixels' green a level high.
    const int r = y + ((cr * 359) >> 8);
    const int g =
        reference_g ? y + ((((cr * -183) & ~31) + ((cb * -88) & ~31)) >> 8) : y + ((cb * -87 + cr * -183) >> 8);
    const int b = y + ((cb * 454) >> 8);
    rgb[0] = clamp(sext9(r), -128, 127);
    rgb[1] = clamp(sext9(g), -128, 127);
    rgb[2] = clamp(sext9(b), -128, 127);
}

void mdec_put_pixel24(uint8_t* dst, int y, int cr, int cb, bool is_signed, bool reference_g) {
    int v[3];
    mdec_yuv_to_rgb(y, cr, cb, reference_g, v);
    for (int i = 0; i < 3; ++i) {
        const uint8_t u = uint8_t(v[i] + 128);
        dst[i] = is_signed ? uint8_t(u ^ 0x80) : u;
    }
}

uint16_t mdec_pixel15(int y, int cr, int cb, bool is_signed, bool bit15, bool reference_g) {
    int v[3];
    mdec_yuv_to_rgb(y, cr, cb, reference_g, v);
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
        // (cb, cr) pairs times (-87, -183) in one madd.
        const __m128i cbcr = _mm_or_si128(cb1, _mm_slli_epi32(cr1, 16));
        const __m128i gsum = _mm_madd_epi16(cbcr, _mm_set1_epi32(int32_t(0xFF49FFA9u)));
        const __m128i g = _mm_add_epi32(vy, _mm_srai_epi32(gsum, 8));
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
    for (int i = 0; i < 8; ++i) mdec_put_pixel24(out + 3 * i, y[i], cr[i / 2], cb[i / 2], is_signed, false);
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
                    const uint16_t px = mdec_pixel15(luma[i], cr[i / 2], cb[i / 2], is_signed, bit15, false);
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
#if defined(__SSE2__)
    // The butterfly over the whole range dequantisation can give.
    for (int i = 0; i < 512; ++i) {
        int16_t coef[64];
        for (auto& c : coef) c = int16_t(int(next() >> 16) % 4096 - 2048);
        if (i < 8) coef[i] = int16_t(i & 1 ? 2047 : -2048);
        int8_t x[64], y[64];
        butterfly_plain(coef, x);
        butterfly_fast(coef, y);
        if (std::memcmp(x, y, sizeof x) != 0) std::abort();
    }
#endif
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
        for (int i = 0; i < 8; ++i) mdec_put_pixel24(plain + 3 * i, ys[i], crs[i / 2], cbs[i / 2], is_signed, false);
        if (std::memcmp(fast, plain, sizeof fast) != 0) std::abort();
    }
    mdec.output_signed = 0;
    mdec.output_depth = 3;
}
