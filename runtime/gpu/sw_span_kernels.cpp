// Span kernels of the software raster cores. Each primitive picks one loop by its texture depth,
// colour rule and blend mode; the mask bits, the texture window and the dither row are constants
// of the loop. Pixels are visited in the general pipeline's order and a texel is read from VRAM
// right before its pixel is written, so a draw that samples what it draws sees what the general
// pipeline sees; only a rectangle row that samples another VRAM row than the one it draws fetches
// its texels first. A row is marked dirty once if any of its pixels was stored.
#include "runtime/gpu/sw_span_kernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"

int g_sw_span_kernels_off = 0;

namespace {

// Colour rules of a textured pixel.
enum : int { kRaw = 0, kModulated = 1, kShaded = 2 };

// Blend 0 is none; 1 + m blends by semi-transparency mode m, as sw_blend does.
template <int B>
inline int blend_channel(int bc, int fc) {
    if constexpr (B == 1)
        return (bc + fc) >> 1;
    else if constexpr (B == 2)
        return std::min(bc + fc, 31);
    else if constexpr (B == 3)
        return std::max(bc - fc, 0);
    else
        return std::min(bc + (fc >> 2), 31);
}

template <int B>
inline uint16_t blend(uint16_t b, uint16_t f) {
    return static_cast<uint16_t>(blend_channel<B>(b & 31, f & 31) |
                                 blend_channel<B>((b >> 5) & 31, (f >> 5) & 31) << 5 |
                                 blend_channel<B>((b >> 10) & 31, (f >> 10) & 31) << 10);
}

int blend_kind() { return g_semi_trans_enabled ? 1 + (g_semi_trans_mode & 3) : 0; }

// Four texels go out as one 64-bit store, the first in its low bits.
static_assert(std::endian::native == std::endian::little);

// What the loops need of the texture: its page, the window and the CLUT entries.
struct Texture {
    const uint16_t* vram;
    const uint16_t* clut;
    const uint32_t* pairs;  // for a 4-bit texture whose draw asked for them, else nullptr
    int base, row_offset;
    int and_u, or_u, and_v, or_v;

    // The VRAM row of texel row v (0..255).
    const uint16_t* line(int v) const {
        v = (v & and_v) | or_v;
        return vram + static_cast<size_t>((v + row_offset) & 0x1FF) * 1024;
    }
    // Texel u (0..255) of a row, by depth (0: 4-bit, 1: 8-bit, 2: 15-bit).
    template <int D>
    uint16_t at(const uint16_t* row, int u) const {
        u = (u & and_u) | or_u;
        if constexpr (D == 0)
            return clut[(row[(base + (u >> 2)) & 0x3FF] >> ((u & 3) * 4)) & 0xF];
        else if constexpr (D == 1)
            return clut[(row[(base + (u >> 1)) & 0x3FF] >> ((u & 1) * 8)) & 0xFF];
        else
            return row[(base + u) & 0x3FF];
    }
    // n texels of a 4-bit row from u on by whole words, as at<0> fetches each; false (nothing
    // fetched) unless the run starts on a word, wraps nowhere and the texture window is off.
    bool whole_words(int u, int n) const {
        return pairs && !(u & 3) && u + n <= 256 && base + (u + n) / 4 <= 1024 && and_u == -1 && or_u == 0;
    }
    bool words(const uint16_t* row, int u, int n, uint16_t* out) const {
        if (!whole_words(u, n)) return false;
        const uint16_t* src = row + base + u / 4;
        for (int k = 0; k < n; k += 4, src++) {
            const uint64_t four = pairs[*src & 0xFF] | uint64_t{pairs[*src >> 8]} << 32;
            std::memcpy(out + k, &four, sizeof four);
        }
        return true;
    }
    // n texels of a row from u on (wrapping at 256), as at<D> fetches each; without a texture
    // window a CLUT texture's word gives its texels in turn.
    template <int D>
    void run(const uint16_t* row, int u, int n, uint16_t* out) const {
        int k = 0;
        u &= 0xFF;
        if constexpr (D < 2) {
            constexpr int per = D == 0 ? 4 : 2;
            if (and_u == -1 && or_u == 0) {
                for (; k < n && (u & (per - 1)); k++, u = (u + 1) & 0xFF) out[k] = at<D>(row, u);
                const uint16_t* const c = clut;
                if (D == 0 && pairs) {
                    const uint32_t* const two = pairs;
                    for (; n - k >= 4; k += 4, u = (u + 4) & 0xFF) {
                        const uint32_t word = row[(base + u / 4) & 0x3FF];
                        const uint64_t four = two[word & 0xFF] | uint64_t{two[word >> 8]} << 32;
                        std::memcpy(out + k, &four, sizeof four);
                    }
                }
                for (; n - k >= per; k += per, u = (u + per) & 0xFF) {
                    const uint32_t word = row[(base + u / per) & 0x3FF];
                    if constexpr (D == 0) {
                        out[k] = c[word & 15];
                        out[k + 1] = c[(word >> 4) & 15];
                        out[k + 2] = c[(word >> 8) & 15];
                        out[k + 3] = c[word >> 12];
                    } else {
                        out[k] = c[word & 0xFF];
                        out[k + 1] = c[word >> 8];
                    }
                }
            }
        }
        for (; k < n; k++, u = (u + 1) & 0xFF) out[k] = at<D>(row, u);
    }
};

// The texture of a primitive, false when its CLUT is not in the cache (texel_fetch then reads the
// entries from VRAM as they are while drawing).
bool texture_of(uint16_t texpage, int clut_x, int clut_y, Texture* out, int* depth) {
    const int d = std::min((texpage >> 7) & 3, 2);
    const uint16_t* clut = nullptr;
    if (d < 2) {
        clut = sw_clut_cache_entries(clut_x, clut_y, d ? 256 : 16);
        if (!clut) return false;
    }
    *out = {g_vram,
            clut,
            nullptr,
            (texpage & 0xF) * 64,
            256 * ((texpage >> 4) & 1),
            ~(g_tw_mask_x * 8),
            (g_tw_off_x & g_tw_mask_x) * 8,
            ~(g_tw_mask_y * 8),
            (g_tw_off_y & g_tw_mask_y) * 8};
    *depth = d;
    return true;
}

// Mask bits and the dirty mark of a target.
struct Store {
    uint16_t check, set;
    bool mark;
};

Store store_of(bool native) {
    return {static_cast<uint16_t>(g_mask_check_bit ? 0x8000 : 0), static_cast<uint16_t>(g_mask_set_bit ? 0x8000 : 0),
            native && g_psx_vram_dirty_tracking != 0};
}

Store store_of(const RasterTarget& t) { return store_of(t.pixels == g_vram); }

// Divisions by a scale that is mostly 1.
inline int over(int a, int s) { return s == 1 ? a : a / s; }

inline bool row_drawn(const RasterTarget& t, int y) {
    return y >= 0 && y < t.height && static_cast<uint32_t>(over(y, t.row_divisor) & 1) != t.skip_parity;
}

inline uint16_t* row_of(const RasterTarget& t, int y) { return t.pixels + static_cast<size_t>(y) * t.width; }

inline uint16_t modulated(uint16_t texel, int mr, int mg, int mb, int d) {
    return static_cast<uint16_t>(sw_modulate(texel & 31, mr, d) | sw_modulate((texel >> 5) & 31, mg, d) << 5 |
                                 sw_modulate((texel >> 10) & 31, mb, d) << 10);
}

// Calls f.template operator()<D, C, B>() for runtime depth d, colour rule c and blend b.
template <int D, int C, class F>
void with_blend(int b, F& f) {
    switch (b) {
        case 0: f.template operator()<D, C, 0>(); break;
        case 1: f.template operator()<D, C, 1>(); break;
        case 2: f.template operator()<D, C, 2>(); break;
        case 3: f.template operator()<D, C, 3>(); break;
        default: f.template operator()<D, C, 4>(); break;
    }
}

template <int D, class F>
void with_colour(int c, int b, F& f) {
    switch (c) {
        case kRaw: with_blend<D, kRaw>(b, f); break;
        case kModulated: with_blend<D, kModulated>(b, f); break;
        default: with_blend<D, kShaded>(b, f); break;
    }
}

template <class F>
void with_kernel(int d, int c, int b, F f) {
    switch (d) {
        case 0: with_colour<0>(c, b, f); break;
        case 1: with_colour<1>(c, b, f); break;
        default: with_colour<2>(c, b, f); break;
    }
}

// Rows of a triangle as the cores walk them (vertices sorted by y the same way), each handed over
// as its visible span [xs, xe) on a row that is drawn.
template <class Span>
void walk_spans(const RasterTarget& t, const int x[3], const int y[3], Span span) {
    int top = 0, mid = 1, bot = 2;
    if (y[mid] < y[top]) std::swap(top, mid);
    if (y[bot] < y[mid]) std::swap(mid, bot);
    if (y[mid] < y[top]) std::swap(top, mid);
    if (y[top] == y[bot]) return;
    const SwEdge along = sw_edge(x[top], y[top], x[bot], y[bot]);
    const SwEdge upper = y[mid] > y[top] ? sw_edge(x[top], y[top], x[mid], y[mid]) : SwEdge{};
    const SwEdge lower = y[bot] > y[mid] ? sw_edge(x[mid], y[mid], x[bot], y[bot]) : SwEdge{};
    // Rows outside the target are never drawn; each edge steps down the rows from its value at the
    // first, which is what sw_edge_at gives on each.
    const int y_begin = std::max({y[top], t.clip_y1, 0});
    const int y_end = std::min({y[bot], t.clip_y2 + 1, static_cast<int>(t.height)});
    const int left = std::max(t.clip_x1, 0);
    const int right = std::min(t.clip_x2 + 1, static_cast<int>(t.width));
    const bool every_row = t.skip_parity == ~0u;
    if (y_begin >= y_end) return;
    const int turn = y[mid];
    auto at = [](const SwEdge& e, int row) { return e.step * (row - e.yp) + e.origin; };
    const SwEdge& first = y_begin < turn ? upper : lower;
    int64_t ea = at(along, y_begin), eb = at(first, y_begin), sb = first.step;
    for (int row = y_begin; row < y_end; row++, ea += along.step, eb += sb) {
        if (row == turn) {
            eb = at(lower, row);
            sb = lower.step;
        }
        if (!every_row && static_cast<uint32_t>(over(row, t.row_divisor) & 1) == t.skip_parity) continue;
        const int32_t a = static_cast<int32_t>(ea >> 32), b = static_cast<int32_t>(eb >> 32);
        const int xs = std::max(std::min(a, b), left);
        const int xe = std::min(std::max(a, b), right);
        if (xs < xe) span(row, xs, xe);
    }
}

// The dither offsets of a row and the pixel column they follow (target pixels, or native ones
// at a raised scale without the "fine" setting).
struct DitherRow {
    int8_t offsets[4];
    int divisor;
};

inline DitherRow dither_row(bool on, int s, int y) {
    if (!on) return {{0, 0, 0, 0}, 1};
    const int div = s > 1 && sw_dithering_mode() != 2 ? s : 1;
    const int r = over(y, div);
    return {{static_cast<int8_t>(sw_dither_offset(0, r)), static_cast<int8_t>(sw_dither_offset(1, r)),
             static_cast<int8_t>(sw_dither_offset(2, r)), static_cast<int8_t>(sw_dither_offset(3, r))},
            div};
}

#if defined(__SSE2__)
// A step across eight lanes modulo 2^32: 0-3 steps in lo, 4-7 in hi, and eight.
struct Lanes8 {
    __m128i lo, hi, step;

    Lanes8() = default;
    explicit Lanes8(int32_t dx) {
        const uint32_t d = static_cast<uint32_t>(dx);
        lo = _mm_setr_epi32(0, static_cast<int>(d), static_cast<int>(2 * d), static_cast<int>(3 * d));
        hi = _mm_add_epi32(lo, _mm_set1_epi32(static_cast<int>(4 * d)));
        step = _mm_set1_epi32(static_cast<int>(8 * d));
    }
};
#endif

struct TriangleJob {
    const RasterTarget* t;
    Texture tex;
    Store store;
    GpuAttributePlane u, v, c[3];
    int mr, mg, mb;
    bool dither;
    // What every span of the triangle shares: whether one may store a pixel the texture samples
    // (none can when the triangle's box does not) and whether every colour value in that box fits in
    // 32 bits.
    bool may_meet_page = true, narrow = false;
    // Whether a 4-bit page tinted by one colour is drawn through its modulated CLUT entries (worth
    // their set-up on a triangle of this size).
    bool modulated_clut = false;
    // The planes' values at pixel (0, 0), so that a span's first values are two products away.
    // A texel is chosen by bits 12-19 of u and v alone: their low 32 bits are kept.
    uint32_t u_origin = 0, v_origin = 0;
    int64_t c_origin[3]{};
#if defined(__SSE2__)
    Lanes8 lu{}, lv{}, lc[3]{};
    __m128i c8[3]{};
    // The page's first row when no texture window applies, else nullptr.
    const uint16_t* page = nullptr;
    // A 4-bit CLUT's entries by texel byte and nibble (sw_clut_cache_nibbles), else nullptr.
    const uint16_t* nibbles = nullptr;
#endif
};

struct RectJob {
    const RasterTarget* t;
    Texture tex;
    Store store;
    int x, y, w, h, u, v;
    int mr, mg, mb;
};

// One rectangle pixel from its fetched texel; false when it is left as it is.
template <int C, int B>
inline bool rect_pixel(const RectJob& j, uint16_t* p, uint16_t texel) {
    if (texel == 0) return false;
    if (*p & j.store.check) return false;
    uint16_t colour;
    if constexpr (C == kRaw)
        colour = texel & 0x7FFF;
    else
        colour = modulated(texel, j.mr, j.mg, j.mb, 0);
    if constexpr (B != 0)
        if (texel & 0x8000) colour = blend<B>(*p, colour);
    *p = static_cast<uint16_t>(colour | (texel & 0x8000) | j.store.set);
    return true;
}

#if defined(__SSE2__)
template <int B>
inline __m128i blend_channel8(__m128i bc, __m128i fc) {
    const __m128i max = _mm_set1_epi16(31);
    if constexpr (B == 1)
        return _mm_srli_epi16(_mm_add_epi16(bc, fc), 1);
    else if constexpr (B == 2)
        return _mm_min_epi16(_mm_add_epi16(bc, fc), max);
    else if constexpr (B == 3)
        return _mm_subs_epu16(bc, fc);
    else
        return _mm_min_epi16(_mm_add_epi16(bc, _mm_srli_epi16(fc, 2)), max);
}

// sw_blend of eight destination pixels d and eight colours f (bit 15 of the result clear).
template <int B>
inline __m128i blend8(__m128i d, __m128i f) {
    if constexpr (B == 2) {
        // The three saturating sums in one add: each field's carry out is taken back and its field
        // filled with ones.
        const __m128i low = _mm_set1_epi16(0x7FFF);
        const __m128i a = _mm_and_si128(d, low), c = _mm_and_si128(f, low), sum = _mm_add_epi16(a, c);
        const __m128i carries =
            _mm_and_si128(_mm_sub_epi16(sum, _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi16(0x0421))),
                          _mm_set1_epi16(static_cast<int16_t>(0x8420)));
        return _mm_or_si128(_mm_sub_epi16(sum, carries), _mm_sub_epi16(carries, _mm_srli_epi16(carries, 5)));
    }
    const __m128i five = _mm_set1_epi16(31);
    __m128i out = blend_channel8<B>(_mm_and_si128(d, five), _mm_and_si128(f, five));
    out = _mm_or_si128(out, _mm_slli_epi16(blend_channel8<B>(_mm_and_si128(_mm_srli_epi16(d, 5), five),
                                                             _mm_and_si128(_mm_srli_epi16(f, 5), five)),
                                           5));
    return _mm_or_si128(out, _mm_slli_epi16(blend_channel8<B>(_mm_and_si128(_mm_srli_epi16(d, 10), five),
                                                              _mm_and_si128(_mm_srli_epi16(f, 10), five)),
                                            10));
}

// Eight pixels of the colours c, as flat_run and gouraud_triangle store each; kept is narrowed to
// the lanes left as they are, as triangle_pixels8 does. The lanes of past are left as they are too.
template <int B, bool Past = false>
inline void pixels8(uint16_t* p, __m128i c, __m128i check, __m128i set, __m128i& kept,
                    [[maybe_unused]] __m128i past = _mm_setzero_si128()) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    __m128i keep = _mm_cmpeq_epi16(_mm_and_si128(d, check), top);
    if constexpr (Past) keep = _mm_or_si128(keep, past);
    if constexpr (B != 0) c = blend8<B>(d, c);
    c = _mm_or_si128(c, set);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, c)));
    kept = _mm_and_si128(kept, keep);
}

template <int B>
inline void pixels8(uint16_t* p, __m128i c, const Store& st, __m128i& kept) {
    pixels8<B>(p, c, _mm_set1_epi16(static_cast<int16_t>(st.check)), _mm_set1_epi16(static_cast<int16_t>(st.set)),
               kept);
}

// What every eight rectangle pixels share, built once per rectangle so that its rows set up nothing.
struct RectLanes {
    __m128i check, set, m[3];
};

inline RectLanes rect_lanes(const RectJob& j, Store st) {
    return {_mm_set1_epi16(static_cast<int16_t>(st.check)),
            _mm_set1_epi16(static_cast<int16_t>(st.set)),
            {_mm_set1_epi16(static_cast<int16_t>(j.mr)), _mm_set1_epi16(static_cast<int16_t>(j.mg)),
             _mm_set1_epi16(static_cast<int16_t>(j.mb))}};
}

// Eight rectangle pixels at once, as rect_pixel stores each; pixels left as they are are written
// back unchanged; kept is narrowed to the lanes left as they are, as triangle_pixels8 does. Without
// Check the mask bit's test is left out (the caller knows it is off).
template <int C, int B, bool Check = true>
inline void rect_pixels8(const RectLanes& l, uint16_t* p, __m128i t, __m128i& kept) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0x8000)), five = _mm_set1_epi16(31);
    __m128i keep = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    if constexpr (Check) keep = _mm_or_si128(keep, _mm_cmpeq_epi16(_mm_and_si128(d, l.check), top));
    __m128i out;
    if constexpr (C == kRaw) {
        // A raw texel is its own colour with its bit 15; a semi-transparent one (bit 15 set) takes
        // the blend of its low bits instead of them.
        if constexpr (B == 0) {
            out = t;
        } else {
            const __m128i low = _mm_andnot_si128(top, t);
            out = _mm_xor_si128(t, _mm_and_si128(_mm_srai_epi16(t, 15), _mm_xor_si128(low, blend8<B>(d, low))));
        }
    } else {
        // min((t x c) >> 7, 31) is sw_modulate without dither.
        __m128i colour = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, five), l.m[0]), 7), five);
        colour = _mm_or_si128(
            colour,
            _mm_slli_epi16(
                _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), five), l.m[1]), 7),
                              five),
                5));
        colour = _mm_or_si128(
            colour,
            _mm_slli_epi16(
                _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), five), l.m[2]), 7),
                              five),
                10));
        if constexpr (B != 0) {
            const __m128i semi = _mm_srai_epi16(t, 15);
            colour = _mm_or_si128(_mm_and_si128(semi, blend8<B>(d, colour)), _mm_andnot_si128(semi, colour));
        }
        out = _mm_or_si128(colour, _mm_and_si128(t, top));
    }
    out = _mm_or_si128(out, l.set);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out)));
    kept = _mm_and_si128(kept, keep);
}

template <int C, int B>
inline void rect_pixels8(const RectLanes& l, uint16_t* p, const uint16_t* texels, __m128i& kept) {
    rect_pixels8<C, B>(l, p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels)), kept);
}

// Eight 4-bit texels from two texel words w (the first in the low bits) through the CLUT's entries by
// texel byte.
inline __m128i pair_texels8(const uint32_t* two, uint32_t w) {
    const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(two[w & 0xFF])),
                                         _mm_cvtsi32_si128(static_cast<int>(two[(w >> 8) & 0xFF])));
    const __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(two[(w >> 16) & 0xFF])),
                                         _mm_cvtsi32_si128(static_cast<int>(two[w >> 24])));
    return _mm_unpacklo_epi64(a, b);
}
#endif

#if defined(__SSE2__)
// sw_modulate of eight 5-bit channels by eight 8-bit colour channels, plus eight dither offsets.
inline __m128i modulate_channel8(__m128i texel_channel, __m128i c8, __m128i d) {
    const __m128i c = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(texel_channel, c8), 4), d);
    return _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(255)), 3);
}

// Eight pixels' 8-bit colour channels, held by value so that they stay in registers.
struct Tint8 {
    __m128i r, g, b;
};

// sw_modulate of the three channels of eight texels t by the colour channels c8, plus the dither
// offsets off (bit 15 of the result clear).
inline __m128i modulated8(__m128i t, Tint8 c8, __m128i off) {
    const __m128i five = _mm_set1_epi16(31);
    __m128i colour = modulate_channel8(_mm_and_si128(t, five), c8.r, off);
    colour = _mm_or_si128(colour,
                          _mm_slli_epi16(modulate_channel8(_mm_and_si128(_mm_srli_epi16(t, 5), five), c8.g, off), 5));
    return _mm_or_si128(colour,
                        _mm_slli_epi16(modulate_channel8(_mm_and_si128(_mm_srli_epi16(t, 10), five), c8.b, off), 10));
}

// Eight triangle pixels from their fetched texels t, colour channels and dither offsets, as the
// per-pixel loop stores each; pixels left as they are, and those of the lanes in dead (past the
// span's end), are written back unchanged. A raw texel equal to clear is transparent (zero, or the
// stand-in of a modulated table). kept is narrowed to the lanes left as they are: a lane of it
// stays all ones while no pixel of that lane is stored, so a run tests it once at its end.
// Check: whether the mask bit is tested (else st.check is known to be 0). Without Set an opaque raw
// texel already holds st.set.
template <int C, int B, bool Check = true, bool Set = true>
inline void triangle_pixels8(const Store& st, uint16_t* p, __m128i t, Tint8 c8, __m128i off, __m128i dead, __m128i clear,
                             __m128i& kept) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(t, clear), dead);
    if constexpr (Check)
        keep =
            _mm_or_si128(keep, _mm_cmpeq_epi16(_mm_and_si128(d, _mm_set1_epi16(static_cast<int16_t>(st.check))), top));
    __m128i colour;
    if constexpr (C == kRaw)
        colour = _mm_andnot_si128(top, t);
    else
        colour = modulated8(t, c8, off);
    if constexpr (B != 0) {
        const __m128i semi = _mm_cmpeq_epi16(_mm_and_si128(t, top), top);
        colour = _mm_or_si128(_mm_and_si128(semi, blend8<B>(d, colour)), _mm_andnot_si128(semi, colour));
    }
    const __m128i set = _mm_set1_epi16(static_cast<int16_t>(st.set));
    // An opaque raw texel is stored as it is, bit 15 and all.
    const __m128i out =
        C == kRaw && B == 0 ? (Set ? _mm_or_si128(t, set) : t)
                            : _mm_or_si128(_mm_or_si128(colour, _mm_and_si128(t, top)), set);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out)));
    kept = _mm_and_si128(kept, keep);
}
#endif

#if defined(__SSE2__)
inline bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A colour channel's 20.12 values along a row, eight pixels at a time, as gpu_plane_channel takes
// each to 0..255. Lanes step modulo 2^32, which is exact while the values themselves fit.
struct Shade8 {
    __m128i lo, hi, step;

    Shade8() = default;
    Shade8(int64_t first, const Lanes8& l) {
        const __m128i v = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(first)));
        lo = _mm_add_epi32(v, l.lo);
        hi = _mm_add_epi32(v, l.hi);
        step = l.step;
    }
    Shade8(int64_t first, int32_t dx) {
        const uint32_t v = static_cast<uint32_t>(first), d = static_cast<uint32_t>(dx);
        lo = _mm_setr_epi32(static_cast<int>(v), static_cast<int>(v + d), static_cast<int>(v + 2 * d),
                            static_cast<int>(v + 3 * d));
        hi = _mm_add_epi32(lo, _mm_set1_epi32(static_cast<int>(4 * d)));
        step = _mm_set1_epi32(static_cast<int>(8 * d));
    }
    // The next eight channels; saturating to 16 bits keeps values outside 0..255 outside.
    __m128i next() {
        const __m128i c = _mm_packs_epi32(_mm_srai_epi32(lo, 12), _mm_srai_epi32(hi, 12));
        lo = _mm_add_epi32(lo, step);
        hi = _mm_add_epi32(hi, step);
        return _mm_min_epi16(_mm_max_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(255));
    }
};

// The eight lanes of u and v along a row and their steps.
struct UvLanes8 {
    // Each a variable of its own, so that the span's loop keeps them in registers.
    __m128i u0, u1, v0, v1, du, dv;

    UvLanes8(uint32_t u, uint32_t v, const Lanes8& lu, const Lanes8& lv) {
        const __m128i a = _mm_set1_epi32(static_cast<int>(u)), b = _mm_set1_epi32(static_cast<int>(v));
        u0 = _mm_add_epi32(a, lu.lo);
        u1 = _mm_add_epi32(a, lu.hi);
        v0 = _mm_add_epi32(b, lv.lo);
        v1 = _mm_add_epi32(b, lv.hi);
        du = lu.step;
        dv = lv.step;
    }
};

// Texels along a row, eight at a time, from the texture coordinates' 20.12 values u and v and their
// steps. Only bits 12-19 of a coordinate choose a texel, so the low 32 bits of the values suffice:
// the lanes step modulo 2^32.
template <int D>
struct Texels8 : UvLanes8 {
    // Without a texture window a texel's row is v's byte on the page, which wraps nowhere.
    const uint16_t* page;

    Texels8(uint32_t u, uint32_t v, const Lanes8& lu, const Lanes8& lv, const Texture& tex, const uint16_t* first_row)
        : UvLanes8(u, v, lu, lv) {
        // A 4-bit page's words are counted from its first column.
        page = first_row && D == 0 ? first_row + tex.base : first_row;
    }

    // Four texels' word offsets into at and their bits in the word into shift, from the lanes u and
    // v; Window: with the texture window's masks, from VRAM's first row (else from the page's).
    // Bytes (a 4-bit page, no window): their byte offsets from the page's first row instead, and 256
    // for a byte's high texel else 0.
    template <bool Window, bool Bytes = false>
    [[gnu::always_inline]] void four(const Texture& tex, __m128i u, __m128i v, uint32_t* at, uint32_t* shift) const {
        static_assert(!Bytes || (D == 0 && !Window));
        if constexpr (Bytes) {
            const __m128i row = _mm_and_si128(_mm_srli_epi32(v, 1), _mm_set1_epi32(0xFF << 11));
            const __m128i column = _mm_and_si128(_mm_srli_epi32(u, 13), _mm_set1_epi32(0x7F));
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(row, column));
            _mm_store_si128(reinterpret_cast<__m128i*>(shift),
                            _mm_and_si128(_mm_srli_epi32(u, 4), _mm_set1_epi32(0x100)));
        } else if constexpr (!Window) {
            // The word's offset from the page's first row: v's byte times 1024 plus the column, which
            // only a 4-bit page keeps within VRAM's width without wrapping it (its first column is
            // in page).
            constexpr int kColumns = D == 0 ? 0x3F : D == 1 ? 0x7F : 0xFF;
            const __m128i row = _mm_and_si128(_mm_srli_epi32(v, 2), _mm_set1_epi32(0xFF << 10));
            __m128i column = _mm_and_si128(_mm_srli_epi32(u, 14 - D), _mm_set1_epi32(kColumns));
            if constexpr (D != 0)
                column = _mm_and_si128(_mm_add_epi32(column, _mm_set1_epi32(tex.base)), _mm_set1_epi32(0x3FF));
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(row, column));
            // The texel's bits in the word: (u & 3) * 4 of a 4-bit page, (u & 1) * 8 of an 8-bit one.
            if constexpr (D < 2)
                _mm_store_si128(reinterpret_cast<__m128i*>(shift),
                                _mm_and_si128(_mm_srli_epi32(u, D == 0 ? 10 : 9), _mm_set1_epi32(D == 0 ? 0xC : 0x8)));
        } else {
            const __m128i byte = _mm_set1_epi32(0xFF);
            const __m128i tu =
                _mm_or_si128(_mm_and_si128(_mm_and_si128(_mm_srli_epi32(u, 12), byte), _mm_set1_epi32(tex.and_u)),
                             _mm_set1_epi32(tex.or_u));
            const __m128i tv =
                _mm_or_si128(_mm_and_si128(_mm_and_si128(_mm_srli_epi32(v, 12), byte), _mm_set1_epi32(tex.and_v)),
                             _mm_set1_epi32(tex.or_v));
            const __m128i row = _mm_and_si128(_mm_add_epi32(tv, _mm_set1_epi32(tex.row_offset)), _mm_set1_epi32(0x1FF));
            const __m128i column = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(tex.base), _mm_srli_epi32(tu, 2 - D)),
                                                 _mm_set1_epi32(0x3FF));
            _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(_mm_slli_epi32(row, 10), column));
            if constexpr (D < 2)
                _mm_store_si128(reinterpret_cast<__m128i*>(shift),
                                _mm_slli_epi32(_mm_and_si128(tu, _mm_set1_epi32(D == 0 ? 3 : 1)), D == 0 ? 2 : 3));
        }
    }

    // The next eight texels; inlined into the span's loop, which it runs once each eight pixels. A
    // CLUT texture's lane i takes its entries from lut + stride * i (the CLUT itself with stride 0),
    // lut_hi being lut + stride * 4.
    // Bytes: lut holds a 4-bit CLUT's entries by texel byte and nibble (sw_clut_cache_nibbles' form),
    // so that a texel is a byte read and a table read.
    template <bool Window, int Stride = 0, bool Bytes = false>
    [[gnu::always_inline]] __m128i next(const Texture& tex, const uint16_t* lut, const uint16_t* lut_hi = nullptr) {
        alignas(16) uint32_t at[8], shift[8];
        four<Window, Bytes>(tex, u0, v0, at, shift);
        four<Window, Bytes>(tex, u1, v1, at + 4, shift + 4);
        // The lanes are read back one by one from memory: a load each costs less than taking them
        // out of the vectors, which the compiler would otherwise do.
        asm("" : : "r"(at), "r"(shift) : "memory");
        u0 = _mm_add_epi32(u0, du);
        u1 = _mm_add_epi32(u1, du);
        v0 = _mm_add_epi32(v0, dv);
        v1 = _mm_add_epi32(v1, dv);
        const uint16_t* const from = Window ? tex.vram : page;
        __m128i out = _mm_setzero_si128();
        auto lane = [&]<int I>() __attribute__((always_inline)) {
            unsigned texel;
            if constexpr (Bytes) {
                texel = lut[reinterpret_cast<const uint8_t*>(from)[at[I]] + shift[I]];
            } else {
                const unsigned word = from[at[I]];
                if constexpr (D == 0)
                    texel =
                        (I < 4 || !Stride ? lut + Stride * I : lut_hi + Stride * (I - 4))[(word >> shift[I]) & 0xFu];
                else if constexpr (D == 1)
                    texel = lut[(word >> shift[I]) & 0xFFu];
                else
                    texel = word;
            }
            out = _mm_insert_epi16(out, static_cast<int>(texel), I);
        };
        auto lanes = [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (lane.template operator()<I>(), ...);
        };
        lanes(std::make_integer_sequence<int, 8>{});
        return out;
    }
};
#endif

#if defined(__SSE2__)
// A row's four dither offsets from column dx on, twice over, as 16-bit lanes.
inline __m128i dither_lanes(const int8_t (&offsets)[4], int dx) {
    uint32_t four;
    std::memcpy(&four, offsets, sizeof four);
    four = std::rotr(four, 8 * (dx & 3));
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(four));
    const __m128i twice = _mm_unpacklo_epi32(bytes, bytes);
    return _mm_srai_epi16(_mm_unpacklo_epi8(twice, twice), 8);
}
#endif

#if defined(__SSE2__)
// A 4-bit page's 16 CLUT entries tinted by one colour, with each of a row's four dither offsets,
// kept for the rows of one triangle: a texel's final colour is one table read. A row's four
// offsets are its key; its entries run through the offsets three times, so that lane i of eight
// pixels from column dx finds the entries of offset (dx + i) & 3 at 16 * (dx & 3) + 16 * i. A
// transparent texel (raw 0) reads a value no other entry of the row holds, the row's clear.
struct ModulatedClut {
    static constexpr int kRows = 4;
    alignas(16) uint16_t entries[kRows][12][16];
    // An undithered triangle's entries by texel byte and nibble (sw_clut_cache_nibbles' form).
    alignas(16) uint16_t nibbles[512];
    uint16_t clear[kRows];
    uint32_t keys[kRows];
    unsigned built = 0;

    // The entries of the offsets o of VRAM row y, kept in place y & 3 (worked out again when that
    // place holds another row's).
    // by_byte: an undithered triangle's, whose entries are also laid out as nibbles.
    [[gnu::always_inline]] int find(const int8_t (&o)[4], int y, const uint16_t* clut, const __m128i (&c8)[3],
                                    bool by_byte) {
        uint32_t key;
        std::memcpy(&key, o, sizeof key);
        const int r = y & (kRows - 1);
        if (!(built >> r & 1) || keys[r] != key) build(r, key, o, clut, c8, by_byte);
        return r;
    }

    [[gnu::noinline]] void build(int r, uint32_t key, const int8_t (&o)[4], const uint16_t* clut,
                                 const __m128i (&c8)[3], bool by_byte) {
        built |= 1u << r;
        keys[r] = key;
        const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0x8000)), zero = _mm_setzero_si128();
        const __m128i raw[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(clut)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + 8))};
        const __m128i none[2] = {_mm_cmpeq_epi16(raw[0], zero), _mm_cmpeq_epi16(raw[1], zero)};
        // The products of the texel channels and the tint, which the four offsets share: what
        // modulate_channel8 adds its offset to.
        const __m128i five = _mm_set1_epi16(31), max = _mm_set1_epi16(255);
        __m128i product[2][3];
#pragma GCC unroll 2
        for (int h = 0; h < 2; h++)
#pragma GCC unroll 3
            for (int ch = 0; ch < 3; ch++)
                product[h][ch] =
                    _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(raw[h], 5 * ch), five), c8[ch]), 4);
        __m128i out[8];
        // Whether an opaque entry came out as zero, the usual clear.
        __m128i taken = zero;
#pragma GCC unroll 4
        for (int c = 0; c < 4; c++) {
            const __m128i off = _mm_set1_epi16(o[c]);
#pragma GCC unroll 2
            for (int h = 0; h < 2; h++) {
                __m128i e = _mm_and_si128(raw[h], top);
#pragma GCC unroll 3
                for (int ch = 0; ch < 3; ch++)
                    e = _mm_or_si128(
                        e, _mm_slli_epi16(
                               _mm_srli_epi16(
                                   _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(product[h][ch], off), zero), max), 3),
                               5 * ch));
                out[2 * c + h] = e;
                taken = _mm_or_si128(taken, _mm_andnot_si128(none[h], _mm_cmpeq_epi16(e, zero)));
            }
        }
        uint16_t stand_in = 0;
        if (_mm_movemask_epi8(taken)) {
            // 64 entries leave one of the values 1-65 free.
            for (stand_in = 1;; stand_in++) {
                const __m128i s = _mm_set1_epi16(static_cast<int16_t>(stand_in));
                __m128i hit = zero;
                for (int k = 0; k < 8; k++)
                    hit = _mm_or_si128(hit, _mm_andnot_si128(none[k & 1], _mm_cmpeq_epi16(out[k], s)));
                if (!_mm_movemask_epi8(hit)) break;
            }
        }
        const __m128i s = _mm_set1_epi16(static_cast<int16_t>(stand_in));
#pragma GCC unroll 8
        for (int k = 0; k < 8; k++) {
            const __m128i e = _mm_or_si128(_mm_and_si128(none[k & 1], s), _mm_andnot_si128(none[k & 1], out[k]));
            _mm_store_si128(reinterpret_cast<__m128i*>(entries[r][k / 2] + 8 * (k & 1)), e);
            _mm_store_si128(reinterpret_cast<__m128i*>(entries[r][4 + k / 2] + 8 * (k & 1)), e);
            if (k < 6) _mm_store_si128(reinterpret_cast<__m128i*>(entries[r][8 + k / 2] + 8 * (k & 1)), e);
        }
        clear[r] = stand_in;
        if (!by_byte) return;
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(entries[r][0])),
                      high = _mm_load_si128(reinterpret_cast<const __m128i*>(entries[r][0] + 8));
        for (int b = 0; b < 256; b += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + b), low);
            _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + b + 8), high);
            const __m128i e = _mm_set1_epi16(static_cast<int16_t>(entries[r][0][b / 16]));
            _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + 256 + b), e);
            _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + 256 + b + 8), e);
        }
    }
};
#endif

// Whether a span drawn into VRAM row row, columns [xs, xe), may store a pixel the texture samples:
// the page's 256 rows from its row offset, and the columns its texels lie in (wrapping at 1024).
bool span_meets_page(const TriangleJob& j, int depth, int row, int xs, int xe) {
    if (j.t->pixels != g_vram) return false;
    if (row < j.tex.row_offset || row > j.tex.row_offset + 255) return false;
    const int first = j.tex.base, columns = 256 >> (2 - depth);
    auto meets = [&](int a) { return xs < a + columns && a < xe; };
    return meets(first) || meets(first - 1024);
}

// A triangle's box: its spans lie within its vertices' columns and rows (a margin of two columns
// kept), where a plane's values lie between those at the box's corners.
struct Box {
    int x0, x1, y0, y1;
};

inline Box box_of(const int x[3], const int y[3]) {
    return {std::min({x[0], x[1], x[2]}) - 2, std::max({x[0], x[1], x[2]}) + 2, std::min({y[0], y[1], y[2]}),
            std::max({y[0], y[1], y[2]})};
}

// The pixels of the half of a box that lies in the drawing area: about what a triangle draws.
inline int64_t seen_of(const Box& b, const RasterTarget& t) {
    return int64_t{std::max(0, std::min(b.x1, t.clip_x2) - std::max(b.x0, t.clip_x1))} *
           std::max(0, std::min(b.y1, t.clip_y2) - std::max(b.y0, t.clip_y1)) / 2;
}

// The spans' shared values, from the triangle's box (box_of's).
void triangle_spans_share(TriangleJob& j, int depth, [[maybe_unused]] bool shaded, const int x[3], const int y[3]) {
    const Box box = box_of(x, y);
    const int x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
    const int first = std::max(y0, j.tex.row_offset);
    j.may_meet_page = first <= std::min(y1, j.tex.row_offset + 255) && span_meets_page(j, depth, first, x0, x1 + 1);
    j.u_origin = static_cast<uint32_t>(gpu_plane_value(j.u, 0, 0));
    j.v_origin = static_cast<uint32_t>(gpu_plane_value(j.v, 0, 0));
    for (int k = 0; k < 3; k++) j.c_origin[k] = gpu_plane_value(j.c[k], 0, 0);
#if defined(__SSE2__)
    j.lu = Lanes8(j.u.dx);
    j.lv = Lanes8(j.v.dx);
    if (shaded) {
        j.narrow = true;
        for (int k = 0; k < 3; k++) {
            const GpuAttributePlane& c = j.c[k];
            const int64_t at = gpu_plane_value(c, x0, y0), across = int64_t{c.dx} * (x1 - x0),
                          down = int64_t{c.dy} * (y1 - y0);
            j.narrow = j.narrow && fits32(at + std::min<int64_t>(across, 0) + std::min<int64_t>(down, 0)) &&
                       fits32(at + std::max<int64_t>(across, 0) + std::max<int64_t>(down, 0));
            j.lc[k] = Lanes8(c.dx);
        }
    }
    j.c8[0] = _mm_set1_epi16(static_cast<int16_t>(j.mr));
    j.c8[1] = _mm_set1_epi16(static_cast<int16_t>(j.mg));
    j.c8[2] = _mm_set1_epi16(static_cast<int16_t>(j.mb));
    // A row's modulated entries cost about what modulating a hundred pixels does, and a dithered
    // triangle wants four rows' worth: the entries are used when the half of the box that lies in
    // the drawing area holds a few times that.
    const int64_t seen = seen_of(box, *j.t);
    j.modulated_clut = depth == 0 && !shaded && seen >= (j.dither ? 1024 : 256);
    const Texture& tex = j.tex;
    const bool window = tex.and_u != -1 || tex.or_u != 0 || tex.and_v != -1 || tex.or_v != 0;
    j.page = window ? nullptr : tex.vram + static_cast<size_t>(tex.row_offset) * 1024;
#endif
}

#if defined(__SSE2__)
// The texels of a tinted 4-bit triangle whose texel coordinates stay within a block of kSide by
// kSide of them, as a magnified texture's do (a wall's few texels over many pixels): each texel's
// modulated entry is read from the page once a triangle, so that a pixel's texel is one table read.
struct TexelBlock {
    static constexpr int kSide = 32;
    // The block's first texel column and row, before their wrap at 256, and how many it holds.
    int u_first, v_first, columns, rows;
    alignas(16) uint16_t entries[kSide * kSide];

    // The texels a plane's values in the box reach: the first (unwrapped) and how many, at most
    // kSide (else false).
    static bool extent(const GpuAttributePlane& p, const Box& b, int* first, int* count) {
        const int64_t a = gpu_plane_value(p, b.x0, b.y0), c = gpu_plane_value(p, b.x1, b.y0),
                      d = gpu_plane_value(p, b.x0, b.y1), e = gpu_plane_value(p, b.x1, b.y1);
        const int64_t lo = std::min({a, c, d, e}) >> 12, hi = std::max({a, c, d, e}) >> 12;
        if (hi - lo >= kSide) return false;
        *first = static_cast<int>(lo);
        *count = static_cast<int>(hi - lo) + 1;
        return true;
    }

    // Whether the triangle's texels fit and are worth decoding: a texel's entry costs about what
    // two pixels save.
    bool fits(const TriangleJob& j, const int x[3], const int y[3]) {
        const Box b = box_of(x, y);
        return extent(j.u, b, &u_first, &columns) && extent(j.v, b, &v_first, &rows) &&
               int64_t{columns} * rows * 4 <= seen_of(b, *j.t);
    }

    // The entries from the page's texels and the CLUT's modulated entries by texel byte and nibble,
    // a byte's two texels at a time.
    void build(const TriangleJob& j, const uint16_t* nibbles) {
        const uint8_t* const page = reinterpret_cast<const uint8_t*>(j.page + j.tex.base);
        const bool odd = u_first & 1;
        for (int r = 0; r < rows; r++) {
            const uint8_t* const line = page + static_cast<size_t>((v_first + r) & 0xFF) * 2048;
            uint16_t* const out = entries + r * kSide;
            int c = 0;
            if (odd) out[c++] = nibbles[256 + line[(u_first & 0xFF) >> 1]];
            for (; c + 1 < columns; c += 2) {
                const unsigned byte = line[((u_first + c) & 0xFF) >> 1];
                out[c] = nibbles[byte];
                out[c + 1] = nibbles[256 + byte];
            }
            if (c < columns) out[c] = nibbles[line[((u_first + c) & 0xFF) >> 1]];
        }
    }
};

// Texels along a row from a TexelBlock, eight at a time, from the texture coordinates' 20.12 values
// counted from the block's first texel (the lanes step modulo 2^32, as Texels8's do). The lanes hold
// u times 16 and v times 512 (their steps lu and lv scaled alike): the high half of a u lane is its
// texel's column, a v lane with its low 21 bits cleared is its row times 32 in the high half, so that
// the high half of their sum is the texel's place in the block.
struct BlockTexels8 : UvLanes8 {
    BlockTexels8(uint32_t u, uint32_t v, const Lanes8& lu, const Lanes8& lv) : UvLanes8(u * 16u, v * 512u, lu, lv) {}

    // Past: lanes may lie past the span's end, outside the block, and are masked into it.
    template <bool Past = false>
    [[gnu::always_inline]] __m128i next(const uint16_t* block) {
        constexpr int kSide = TexelBlock::kSide;
        static_assert(kSide == 32);
        const __m128i row = _mm_set1_epi32(static_cast<int>(0xFFE00000u));
        __m128i at = _mm_packs_epi32(_mm_srli_epi32(_mm_add_epi32(u0, _mm_and_si128(v0, row)), 16),
                                     _mm_srli_epi32(_mm_add_epi32(u1, _mm_and_si128(v1, row)), 16));
        if constexpr (Past) at = _mm_and_si128(at, _mm_set1_epi16(kSide * kSide - 1));
        u0 = _mm_add_epi32(u0, du);
        u1 = _mm_add_epi32(u1, du);
        v0 = _mm_add_epi32(v0, dv);
        v1 = _mm_add_epi32(v1, dv);
        // The eight places are read from the one vector and the texels go into another: the reads
        // do not wait on each other, as they would if each texel replaced its own place.
        __m128i out = _mm_setzero_si128();
        auto lane = [&]<int I>() __attribute__((always_inline)) {
            out = _mm_insert_epi16(out, block[_mm_extract_epi16(at, I)], I);
        };
        auto lanes = [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
            (lane.template operator()<I>(), ...);
        };
        lanes(std::make_integer_sequence<int, 8>{});
        return out;
    }
};

// The lanes of an eight that lie past a span's end, by how many pixels of the span it holds (1-7).
alignas(16) constexpr int16_t kLanesPast[8][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},      {0, -1, -1, -1, -1, -1, -1, -1}, {0, 0, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, -1, -1, -1, -1, -1}, {0, 0, 0, 0, -1, -1, -1, -1},    {0, 0, 0, 0, 0, -1, -1, -1},
    {0, 0, 0, 0, 0, 0, -1, -1},    {0, 0, 0, 0, 0, 0, 0, -1}};

// An undithered tinted 4-bit triangle without a texture window that reads its modulated CLUT by
// texel byte, as textured_triangle draws it: the spans' one way of drawing is known before the
// walk, so that a span sets up only its start values and lanes. Block: its texels come from a
// TexelBlock (the triangle stores no pixel the page holds). Check: whether the mask bit is tested.
// What the spans share is held in locals, so that a span's set-up is its start values alone.
template <int B, bool Block, bool Check>
void tinted_byte_triangle(const TriangleJob& j, const int x[3], const int y[3], [[maybe_unused]] TexelBlock* block) {
    const RasterTarget& t = *j.t;
    ModulatedClut tinted;
    // The entries are built at the first span drawn eight at a time.
    const uint16_t* lut = nullptr;
    __m128i clear = _mm_setzero_si128();
    // Copies the fetch's memory barrier and the pixel stores do not make the loop read again.
    const Store st = j.store;
    uint16_t* const pixels = t.pixels;
    const int width = static_cast<int>(t.width);
    const uint32_t dux = static_cast<uint32_t>(j.u.dx), duy = static_cast<uint32_t>(j.u.dy);
    const uint32_t dvx = static_cast<uint32_t>(j.v.dx), dvy = static_cast<uint32_t>(j.v.dy);
    const uint32_t u_origin = j.u_origin, v_origin = j.v_origin;
    // A block's lanes count from its first texel.
    uint32_t u_first = 0, v_first = 0;
    [[maybe_unused]] Lanes8 lu, lv;
    if constexpr (Block) {
        u_first = static_cast<uint32_t>(block->u_first) * 4096u;
        v_first = static_cast<uint32_t>(block->v_first) * 4096u;
        lu = Lanes8(static_cast<int32_t>(dux * 16u));
        lv = Lanes8(static_cast<int32_t>(dvx * 512u));
    }
    walk_spans(t, x, y, [&](int row, int xs, int xe) __attribute__((always_inline)) {
        uint16_t* p = pixels + static_cast<size_t>(row) * width + xs;
        uint32_t u = u_origin + dux * static_cast<uint32_t>(xs) + duy * static_cast<uint32_t>(row),
                 v = v_origin + dvx * static_cast<uint32_t>(xs) + dvy * static_cast<uint32_t>(row);
        int n = xe - xs;
        bool wrote = false;
        const bool room = xs + ((n + 7) & ~7) <= width;
        if ((n >= 8 || (n >= 4 && room)) && (Block || !(j.may_meet_page && span_meets_page(j, 0, row, xs, xe)))) {
            if (!lut) {
                static constexpr int8_t kNone[4] = {0, 0, 0, 0};
                clear = _mm_set1_epi16(
                    static_cast<int16_t>(tinted.clear[tinted.find(kNone, 0, j.tex.clut, j.c8, true)]));
                lut = tinted.nibbles;
                // An opaque texel's entry takes the set bit with it, so that its eight is stored as it is.
                if constexpr (B == 0)
                    if (st.set)
                        for (int k = 0; k < 512; k += 8) {
                            __m128i* const e = reinterpret_cast<__m128i*>(tinted.nibbles + k);
                            const __m128i set = _mm_set1_epi16(static_cast<int16_t>(st.set));
                            _mm_store_si128(e, _mm_or_si128(*e, _mm_andnot_si128(_mm_cmpeq_epi16(*e, clear), set)));
                        }
                if constexpr (Block) block->build(j, lut);
            }
            const uint16_t* const entries = Block ? block->entries : lut;
            const __m128i transparent = clear;
            const int count = room ? (n + 7) & ~7 : n & ~7, whole = n & ~7;
            auto eights = [&](auto& fetch) __attribute__((always_inline)) {
                auto next = [&]<bool Past>() __attribute__((always_inline)) {
                    if constexpr (Block)
                        return fetch.template next<Past>(entries);
                    else
                        return fetch.template next<false, 0, true>(j.tex, entries);
                };
                __m128i kept = _mm_set1_epi8(-1);
                int k = 0;
                for (; k < whole; k += 8)
                    triangle_pixels8<kRaw, B, Check, B != 0>(st, p + k, next.template operator()<false>(), Tint8{},
                                                             _mm_setzero_si128(), _mm_setzero_si128(), transparent,
                                                             kept);
                if (k < count)
                    triangle_pixels8<kRaw, B, Check, B != 0>(
                        st, p + k, next.template operator()<true>(), Tint8{}, _mm_setzero_si128(),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(kLanesPast[n & 7])), transparent, kept);
                wrote = _mm_movemask_epi8(kept) != 0xFFFF;
            };
            if constexpr (Block) {
                BlockTexels8 fetch(u - u_first, v - v_first, lu, lv);
                eights(fetch);
            } else {
                Texels8<0> fetch(u, v, j.lu, j.lv, j.tex, j.page);
                eights(fetch);
            }
            if (count == n) {
                if (wrote && st.mark) gpu_vram_dirty_mark_row_impl(row);
                return;
            }
            u += static_cast<uint32_t>(count) * dux;
            v += static_cast<uint32_t>(count) * dvx;
            p += count;
            n -= count;
        }
        for (; n > 0; n--, p++) {
            const int tu = static_cast<int>(u >> 12) & 0xFF, tv = static_cast<int>(v >> 12) & 0xFF;
            u += dux;
            v += dvx;
            const uint16_t texel = j.tex.at<0>(j.tex.line(tv), tu);
            if (texel == 0) continue;
            if (Check && (*p & st.check)) continue;
            uint16_t colour = modulated(texel, j.mr, j.mg, j.mb, 0);
            if constexpr (B != 0)
                if (texel & 0x8000) colour = blend<B>(*p, colour);
            *p = static_cast<uint16_t>(colour | (texel & 0x8000) | st.set);
            wrote = true;
        }
        if (wrote && st.mark) gpu_vram_dirty_mark_row_impl(row);
    });
}
#endif

template <int D, int C, int B>
void textured_triangle(const TriangleJob& j, const int x[3], const int y[3]) {
    const RasterTarget& t = *j.t;
#if defined(__SSE2__)
    if constexpr (D == 0 && C == kModulated)
        if (j.modulated_clut && !j.dither && j.page) {
            TexelBlock block;
            const bool in_block = !j.may_meet_page && block.fits(j, x, y);
            auto draw = [&]<bool Check>() {
                if (in_block) return tinted_byte_triangle<B, true, Check>(j, x, y, &block);
                return tinted_byte_triangle<B, false, Check>(j, x, y, nullptr);
            };
            return j.store.check ? draw.template operator()<true>() : draw.template operator()<false>();
        }
    [[maybe_unused]] ModulatedClut tinted;
#endif
    // Each span is drawn inside the rows' loop, which keeps what the spans share at hand.
    walk_spans(t, x, y, [&](int row, int xs, int xe) __attribute__((always_inline)) {
        uint16_t* p = row_of(t, row) + xs;
        uint32_t u = j.u_origin + static_cast<uint32_t>(j.u.dx) * static_cast<uint32_t>(xs) +
                     static_cast<uint32_t>(j.u.dy) * static_cast<uint32_t>(row),
                 v = j.v_origin + static_cast<uint32_t>(j.v.dx) * static_cast<uint32_t>(xs) +
                     static_cast<uint32_t>(j.v.dy) * static_cast<uint32_t>(row);
        int64_t c0 = 0, c1 = 0, c2 = 0;
        if constexpr (C == kShaded) {
            c0 = j.c_origin[0] + int64_t{j.c[0].dx} * xs + int64_t{j.c[0].dy} * row;
            c1 = j.c_origin[1] + int64_t{j.c[1].dx} * xs + int64_t{j.c[1].dy} * row;
            c2 = j.c_origin[2] + int64_t{j.c[2].dx} * xs + int64_t{j.c[2].dy} * row;
        }
        const DitherRow dr = dither_row(C != kRaw && j.dither, t.row_divisor, row);
        int dx = over(xs, dr.divisor), dsub = dr.divisor == 1 ? 0 : xs % dr.divisor;
        bool wrote = false;
        int n = xe - xs;
#if defined(__SSE2__)
        // A span that stores no pixel the texture samples reads nothing it writes: its texels,
        // colours and dither offsets are worked out first, then stored eight at a time, its last
        // eight reaching past its end where the row has room, those pixels written back as they were.
        // From four pixels on, one such eight costs less than the pixels one by one.
        const bool room = xs + ((n + 7) & ~7) <= static_cast<int>(t.width);
        if ((n >= 8 || (n >= 4 && room)) && !(j.may_meet_page && span_meets_page(j, D, row, xs, xe))) {
            // A copy the pixel stores cannot alias.
            const Store st = j.store;
            constexpr int kChunk = 256;
            [[maybe_unused]] alignas(16) int16_t channels[3][kChunk], dither[kChunk];
            __m128i off = _mm_setzero_si128(), kept = _mm_set1_epi8(-1);
            // On native columns the dither offsets repeat every four pixels: one vector serves all.
            const bool one_pattern = dr.divisor == 1;
            if (one_pattern && C != kRaw && j.dither) off = dither_lanes(dr.offsets, dx);
            // The channels are linear along the span: when its ends fit in 32 bits, every pixel's do.
            [[maybe_unused]] bool narrow = false;
            [[maybe_unused]] Shade8 shade_r{}, shade_g{}, shade_b{};
            if constexpr (C == kShaded) {
                const int64_t dn = n - 1;
                narrow = j.narrow || (fits32(c0) && fits32(c0 + dn * j.c[0].dx) && fits32(c1) &&
                                      fits32(c1 + dn * j.c[1].dx) && fits32(c2) && fits32(c2 + dn * j.c[2].dx));
                if (narrow) {
                    shade_r = Shade8(c0, j.lc[0]);
                    shade_g = Shade8(c1, j.lc[1]);
                    shade_b = Shade8(c2, j.lc[2]);
                }
            }
            Texels8<D> fetch(u, v, j.lu, j.lv, j.tex, j.page);
            const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
            // A big enough tinted 4-bit triangle on native columns reads its texels' final colours
            // from the modulated CLUT; they are then stored as raw texels are. Undithered rows share
            // one set of entries.
            int tinted_row = -1;
            if constexpr (D == 0 && C == kModulated)
                if (j.modulated_clut && one_pattern)
                    tinted_row = tinted.find(dr.offsets, j.dither ? row : 0, j.tex.clut, j.c8, !j.dither);
            // The lanes of the eight from pixel k on that lie past the span's end (only the last has any).
            auto dead_from = [&](int k) __attribute__((always_inline)) {
                return k + 8 <= n ? _mm_setzero_si128()
                                  : _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(n - k - 1)));
            };
            // Bytes: a 4-bit texel through its byte's entries by nibble; Check: the mask bit tested.
            auto groups = [&]<bool Tinted, bool Window, bool Narrow, bool Bytes, bool Check>(int count)
                              __attribute__((always_inline)) {
                if constexpr (Tinted) {
                    const uint16_t* lut = Bytes ? tinted.nibbles : tinted.entries[tinted_row][dx & 3];
                    const uint16_t* lut_hi = lut + 64;
                    // Two registers for the loop's eight table reads, each at its lane's fixed distance
                    // from one of them.
                    if constexpr (!Bytes) asm("" : "+r"(lut), "+r"(lut_hi));
                    constexpr int kStride = Bytes ? 0 : 16;
                    const __m128i clear = _mm_set1_epi16(static_cast<int16_t>(tinted.clear[tinted_row]));
                    const int whole = std::min(count, n) & ~7;
                    int k = 0;
                    for (; k < whole; k += 8)
                        triangle_pixels8<kRaw, B, Check>(
                            st, p + k, fetch.template next<Window, kStride, Bytes>(j.tex, lut, lut_hi), Tint8{}, off,
                            _mm_setzero_si128(), clear, kept);
                    for (; k < count; k += 8)
                        triangle_pixels8<kRaw, B, Check>(
                            st, p + k, fetch.template next<Window, kStride, Bytes>(j.tex, lut, lut_hi), Tint8{}, off,
                            dead_from(k), clear, kept);
                } else {
                    const __m128i clear = _mm_setzero_si128();
                    const uint16_t* const lut = Bytes ? j.nibbles : j.tex.clut;
                    // A copy the pixel stores cannot alias (a shaded span's is set for each eight).
                    Tint8 c8{j.c8[0], j.c8[1], j.c8[2]};
                    for (int k = 0; k < count; k += 8) {
                        if constexpr (C == kShaded) {
                            if constexpr (Narrow)
                                c8 = {shade_r.next(), shade_g.next(), shade_b.next()};
                            else
                                c8 = {_mm_load_si128(reinterpret_cast<const __m128i*>(channels[0] + k)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(channels[1] + k)),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(channels[2] + k))};
                        }
                        if constexpr (C != kRaw)
                            if (!one_pattern) off = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dither + k));
                        const __m128i dead = dead_from(k);
                        triangle_pixels8<C, B, Check>(st, p + k, fetch.template next<Window, 0, Bytes>(j.tex, lut),
                                                      c8, off, dead, clear, kept);
                    }
                }
            };
            // Without a texture window a 4-bit page goes through its entries by byte (a dithered tint's
            // rows keep their entries by lane).
            auto pick = [&]<bool Tinted, bool Narrow>(int count) __attribute__((always_inline)) {
                auto stores = [&]<bool Window, bool Bytes>() __attribute__((always_inline)) {
                    if (st.check)
                        groups.template operator()<Tinted, Window, Narrow, Bytes, true>(count);
                    else
                        groups.template operator()<Tinted, Window, Narrow, Bytes, false>(count);
                };
                if (!j.page)
                    stores.template operator()<true, false>();
                else if (D == 0 && (Tinted ? !j.dither : j.nibbles != nullptr))
                    stores.template operator()<false, D == 0>();
                else
                    stores.template operator()<false, false>();
            };
            while (room ? n > 0 : n >= 8) {
                const int count = std::min(room ? (n + 7) & ~7 : n & ~7, kChunk);
                if constexpr (C == kShaded) {
                    if (!narrow) {
                        int64_t a0 = c0, a1 = c1, a2 = c2;
                        for (int k = 0; k < count; k++) {
                            channels[0][k] = static_cast<int16_t>(gpu_plane_channel(a0));
                            channels[1][k] = static_cast<int16_t>(gpu_plane_channel(a1));
                            channels[2][k] = static_cast<int16_t>(gpu_plane_channel(a2));
                            a0 += j.c[0].dx;
                            a1 += j.c[1].dx;
                            a2 += j.c[2].dx;
                        }
                    }
                }
                if constexpr (C != kRaw)
                    if (!one_pattern) {
                        int ddx = dx, ddsub = dsub;
                        for (int k = 0; k < count; k++) {
                            dither[k] = dr.offsets[ddx & 3];
                            if (++ddsub == dr.divisor) {
                                ddsub = 0;
                                ddx++;
                            }
                        }
                    }
                if (tinted_row >= 0)
                    pick.template operator()<true, false>(count);
                else if (C == kShaded && narrow)
                    pick.template operator()<false, true>(count);
                else
                    pick.template operator()<false, false>(count);
                u += static_cast<uint32_t>(count) * static_cast<uint32_t>(j.u.dx);
                v += static_cast<uint32_t>(count) * static_cast<uint32_t>(j.v.dx);
                if constexpr (C == kShaded) {
                    c0 += count * int64_t{j.c[0].dx};
                    c1 += count * int64_t{j.c[1].dx};
                    c2 += count * int64_t{j.c[2].dx};
                }
                if (one_pattern) {
                    dx += count;
                } else if constexpr (C != kRaw) {
                    for (int k = 0; k < count; k++)
                        if (++dsub == dr.divisor) {
                            dsub = 0;
                            dx++;
                        }
                }
                p += count;
                n -= count;
            }
            wrote = _mm_movemask_epi8(kept) != 0xFFFF;
        }
#endif
        for (; n > 0; n--, p++) {
            const int tu = static_cast<int>(u >> 12) & 0xFF, tv = static_cast<int>(v >> 12) & 0xFF;
            const int d = dr.offsets[dx & 3];
            int m0 = j.mr, m1 = j.mg, m2 = j.mb;
            if constexpr (C == kShaded) {
                m0 = gpu_plane_channel(c0);
                m1 = gpu_plane_channel(c1);
                m2 = gpu_plane_channel(c2);
                c0 += j.c[0].dx;
                c1 += j.c[1].dx;
                c2 += j.c[2].dx;
            }
            u += static_cast<uint32_t>(j.u.dx);
            v += static_cast<uint32_t>(j.v.dx);
            if (++dsub == dr.divisor) {
                dsub = 0;
                dx++;
            }
            const uint16_t texel = j.tex.at<D>(j.tex.line(tv), tu);
            if (texel == 0) continue;
            if (*p & j.store.check) continue;
            uint16_t colour;
            if constexpr (C == kRaw)
                colour = texel & 0x7FFF;
            else
                colour = modulated(texel, m0, m1, m2, d);
            if constexpr (B != 0)
                if (texel & 0x8000) colour = blend<B>(*p, colour);
            *p = static_cast<uint16_t>(colour | (texel & 0x8000) | j.store.set);
            wrote = true;
        }
        if (wrote && j.store.mark) gpu_vram_dirty_mark_row_impl(row);
    });
}

#if defined(__SSE2__)
// The rows of a 4-bit rectangle at native scale that start on a texel word and wrap nowhere, as
// textured_rect walks them, with what the rows share set up once: most sprites are a few texel
// words wide, so a row's own set-up would cost as much as its pixels.
template <int C, int B, bool Check>
[[gnu::noinline]] void word_rows(const RectJob& j, const Store st, int k0, int k1, int r0, int r1, int u0) {
    const RasterTarget& t = *j.t;
    const Texture& tex = j.tex;
    const RectLanes l = rect_lanes(j, st);
    const int n = k1 - k0, whole = n & ~7, rest = n - whole;
    const uint32_t* const two = tex.pairs;
    const int first = tex.base + (u0 & 0xFF) / 4;
    // A row's last texels go through the eight-pixel stores too where the row holds eight pixels from
    // there, their texels wrap nowhere and the two texel words lie in VRAM's row: the lanes past them
    // take texel 0, which leaves a pixel as it is.
    const bool last8 = rest > 0 && j.x + k0 + whole + 8 <= static_cast<int>(t.width) && (u0 & 0xFF) + n <= 256 &&
                       first + whole / 4 + 2 <= 1024;
    const __m128i live =
        _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(rest)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    // A target other than VRAM never holds the texture.
    const bool apart = t.pixels != g_vram;
    // row_drawn at scale 1: the rows inside the target, less those of the skipped parity.
    r0 = std::max(r0, -j.y);
    r1 = std::min(r1, t.height - j.y);
    int step = 1;
    if (t.skip_parity <= 1) {
        step = 2;
        if (static_cast<uint32_t>((j.y + r0) & 1) == t.skip_parity) r0++;
    }
    if (r0 >= r1) return;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(t.width) * step;
    const int x0 = j.x + k0, v0 = j.v & 0xFF;
    // W is 16 for rows of exactly two eights, as most sprites' are, else 0.
    auto rows = [&]<int W>() __attribute__((always_inline)) {
        auto draw_row = [&](int i, const uint16_t* line, uint16_t* target_row) __attribute__((always_inline)) {
            uint16_t* p = target_row + x0;
            bool wrote = false;
            int done = 0;
            // A row that samples another VRAM row than the one it draws reads nothing it writes.
            if (apart || line != target_row) {
                __m128i kept = _mm_set1_epi8(-1);
                const uint16_t* src = line + first;
                if constexpr (W == 16) {
                    // Four texel words in one load, the first in the low bits.
                    uint64_t w;
                    std::memcpy(&w, src, sizeof w);
                    rect_pixels8<C, B, Check>(l, p, pair_texels8(two, static_cast<uint32_t>(w)), kept);
                    rect_pixels8<C, B, Check>(l, p + 8, pair_texels8(two, static_cast<uint32_t>(w >> 32)), kept);
                    done = 16;
                } else {
                    for (; done < whole; done += 8, src += 2) {
                        // Two texel words in one load, the first in the low bits.
                        uint32_t w;
                        std::memcpy(&w, src, sizeof w);
                        rect_pixels8<C, B, Check>(l, p + done, pair_texels8(two, w), kept);
                    }
                    if (last8) {
                        uint32_t w;
                        std::memcpy(&w, src, sizeof w);
                        rect_pixels8<C, B, Check>(l, p + done, _mm_and_si128(pair_texels8(two, w), live), kept);
                        done = n;
                    }
                }
                wrote = st.mark && _mm_movemask_epi8(kept) != 0xFFFF;
            }
            for (int k = done; k < n; k++) wrote |= rect_pixel<C, B>(j, p + k, tex.at<0>(line, (u0 + k) & 0xFF));
            if (wrote && st.mark) gpu_vram_dirty_mark_row_impl(j.y + i);
        };
        uint16_t* target_row = row_of(t, j.y + r0);
        if (tex.and_v == -1 && tex.or_v == 0 && v0 + r1 <= 256) {
            // Without a texture window or a wrap the texel rows are the page's, one after the other.
            const uint16_t* line = tex.vram + static_cast<size_t>(tex.row_offset + v0 + r0) * 1024;
            for (int i = r0; i < r1; i += step, target_row += stride, line += 1024 * step)
                draw_row(i, line, target_row);
        } else {
            for (int i = r0; i < r1; i += step, target_row += stride)
                draw_row(i, tex.line((v0 + i) & 0xFF), target_row);
        }
    };
    if (n == 16)
        rows.template operator()<16>();
    else
        rows.template operator()<0>();
}
#endif

template <int D, int C, int B>
void textured_rect(const RectJob& j) {
    const RasterTarget& t = *j.t;
    const int s = t.row_divisor;
    const int k0 = std::max({0, t.clip_x1 - j.x, -j.x});
    const int k1 = std::min({j.w, t.clip_x2 + 1 - j.x, static_cast<int>(t.width) - j.x});
    if (k0 >= k1) return;
    const int r0 = std::max(0, t.clip_y1 - j.y), r1 = std::min(j.h, t.clip_y2 + 1 - j.y);
    const int u0 = j.u + over(k0, s), sub0 = s == 1 ? 0 : k0 % s;
    // A copy the pixel stores cannot alias.
    const Store st = j.store;
#if defined(__SSE2__)
    // A 4-bit texture's rows that start on a texel word and wrap nowhere go from its words
    // straight to the stores, eight texels at a time.
    const int whole = (k1 - k0) & ~7;
    if (D == 0 && s == 1 && whole > 0 && j.tex.whole_words(u0 & 0xFF, whole)) {
        if (st.check)
            word_rows<C, B, true>(j, st, k0, k1, r0, r1, u0);
        else
            word_rows<C, B, false>(j, st, k0, k1, r0, r1, u0);
        return;
    }
    const RectLanes l = rect_lanes(j, st);
#endif
    for (int i = r0; i < r1; i++) {
        const int row = j.y + i;
        if (!row_drawn(t, row)) continue;
        const uint16_t* line = j.tex.line((j.v + over(i, s)) & 0xFF);
        uint16_t* p = row_of(t, row) + j.x + k0;
        int ku = u0, sub = sub0;
        bool wrote = false;
        int n = k1 - k0;
#if defined(__SSE2__)
        __m128i kept = _mm_set1_epi8(-1);
        // A row that samples another VRAM row than the one it draws reads nothing it writes: its
        // texels are fetched first, then stored eight at a time.
        // The row's last texels go through the eight-pixel stores too where the row holds a whole
        // eight there: the lanes past them take texel 0, which leaves a pixel as it is.
        if (line != row_of(t, row) || t.pixels != g_vram) {
            uint16_t texels[512];
            int room = static_cast<int>(t.width) - (j.x + k0);
            while (n > 0) {
                int m = std::min(n, 512), eights = m & ~7;
                if (m == n && m != eights && room >= eights + 8)
                    eights += 8;
                else
                    m = eights;
                if (m == 0) break;
                if (s == 1) {
                    if (D != 0 || m != eights || !j.tex.words(line, ku & 0xFF, m, texels))
                        j.tex.run<D>(line, ku, m, texels);
                    ku += m;
                } else {
                    for (int k = 0; k < m; k++) {
                        texels[k] = j.tex.at<D>(line, ku & 0xFF);
                        if (++sub == s) {
                            sub = 0;
                            ku++;
                        }
                    }
                }
                for (int k = m; k < eights; k++) texels[k] = 0;
                for (int k = 0; k < eights; k += 8) rect_pixels8<C, B>(l, p + k, texels + k, kept);
                p += m;
                n -= m;
                room -= m;
            }
        }
        wrote = _mm_movemask_epi8(kept) != 0xFFFF;
#endif
        for (; n > 0; n--, p++) {
            const uint16_t texel = j.tex.at<D>(line, ku & 0xFF);
            if (++sub == s) {
                sub = 0;
                ku++;
            }
            wrote |= rect_pixel<C, B>(j, p, texel);
        }
        if (wrote && j.store.mark) gpu_vram_dirty_mark_row_impl(row);
    }
}

// A run of n pixels of one colour: the colour keeps its bit 15 unless blending rebuilds it. room is
// how many pixels the row holds from p on: where a whole eight fits past the last whole eight, the
// last pixels go through the eight-pixel stores with the lanes past them left as they are.
template <int B>
[[gnu::always_inline]] inline bool flat_run(uint16_t* p, int n, uint16_t colour, const Store& st, int room = 0) {
    bool wrote = false;
#if defined(__SSE2__)
    __m128i kept = _mm_set1_epi8(-1);
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>(colour));
    const __m128i check = _mm_set1_epi16(static_cast<int16_t>(st.check));
    const __m128i set = _mm_set1_epi16(static_cast<int16_t>(st.set));
    for (; n >= 8; n -= 8, p += 8, room -= 8) pixels8<B>(p, c, check, set, kept);
    if (n > 0 && room >= 8) {
        const __m128i past =
            _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<int16_t>(n - 1)));
        pixels8<B, true>(p, c, check, set, kept, past);
        n = 0;
    }
    wrote = _mm_movemask_epi8(kept) != 0xFFFF;
#endif
    for (; n > 0; n--, p++) {
        if (*p & st.check) continue;
        uint16_t c = colour;
        if constexpr (B != 0) c = blend<B>(*p, c);
        *p = static_cast<uint16_t>(c | st.set);
        wrote = true;
    }
    return wrote;
}

template <int B>
void flat_triangle(const RasterTarget& t, const Store& st, const int x[3], const int y[3], uint16_t colour) {
    const int width = static_cast<int>(t.width);
    walk_spans(t, x, y, [&](int row, int xs, int xe) {
        if (flat_run<B>(row_of(t, row) + xs, xe - xs, colour, st, width - xs) && st.mark)
            gpu_vram_dirty_mark_row_impl(row);
    });
}

template <int B>
void gouraud_triangle(const RasterTarget& t, const Store& st, const int x[3], const int y[3],
                      const GpuAttributePlane (&pl)[3], bool dither) {
    walk_spans(t, x, y, [&](int row, int xs, int xe) {
        uint16_t* p = row_of(t, row) + xs;
        int64_t c0 = gpu_plane_value(pl[0], xs, row), c1 = gpu_plane_value(pl[1], xs, row),
                c2 = gpu_plane_value(pl[2], xs, row);
        const DitherRow dr = dither_row(dither, t.row_divisor, row);
        int dx = over(xs, dr.divisor), dsub = dr.divisor == 1 ? 0 : xs % dr.divisor;
        bool wrote = false;
        int n = xe - xs;
#if defined(__SSE2__)
        // On native columns the dither offsets repeat every four pixels; the channels go eight at a
        // time when the span's ends, and so all its values, fit in 32 bits.
        if (n >= 8 && dr.divisor == 1 && fits32(c0) && fits32(c0 + (n - 1) * int64_t{pl[0].dx}) && fits32(c1) &&
            fits32(c1 + (n - 1) * int64_t{pl[1].dx}) && fits32(c2) && fits32(c2 + (n - 1) * int64_t{pl[2].dx})) {
            Shade8 sh[3] = {Shade8(c0, pl[0].dx), Shade8(c1, pl[1].dx), Shade8(c2, pl[2].dx)};
            const int8_t* o = dr.offsets;
            const __m128i off = _mm_setr_epi16(o[dx & 3], o[(dx + 1) & 3], o[(dx + 2) & 3], o[(dx + 3) & 3], o[dx & 3],
                                               o[(dx + 1) & 3], o[(dx + 2) & 3], o[(dx + 3) & 3]);
            const __m128i max = _mm_set1_epi16(255), zero = _mm_setzero_si128();
            auto channel = [&](Shade8& c) {
                return _mm_srli_epi16(_mm_min_epi16(_mm_max_epi16(_mm_add_epi16(c.next(), off), zero), max), 3);
            };
            const int done = n & ~7;
            __m128i kept = _mm_set1_epi8(-1);
            for (int k = 0; k < done; k += 8) {
                const __m128i r = channel(sh[0]), g = channel(sh[1]), b = channel(sh[2]);
                pixels8<B>(p + k, _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(b, 10)), st, kept);
            }
            wrote = _mm_movemask_epi8(kept) != 0xFFFF;
            c0 += done * int64_t{pl[0].dx};
            c1 += done * int64_t{pl[1].dx};
            c2 += done * int64_t{pl[2].dx};
            dx += done;
            p += done;
            n -= done;
        }
#endif
        for (; n > 0; n--, p++) {
            const int d = dr.offsets[dx & 3];
            const uint16_t colour = static_cast<uint16_t>(sw_dither_channel(gpu_plane_channel(c0), d) |
                                                          sw_dither_channel(gpu_plane_channel(c1), d) << 5 |
                                                          sw_dither_channel(gpu_plane_channel(c2), d) << 10);
            c0 += pl[0].dx;
            c1 += pl[1].dx;
            c2 += pl[2].dx;
            if (++dsub == dr.divisor) {
                dsub = 0;
                dx++;
            }
            if (*p & st.check) continue;
            uint16_t c = colour;
            if constexpr (B != 0) c = blend<B>(*p, c);
            *p = static_cast<uint16_t>(c | st.set);
            wrote = true;
        }
        if (wrote && st.mark) gpu_vram_dirty_mark_row_impl(row);
    });
}

template <class F>
void with_blend_only(int b, F f) {
    switch (b) {
        case 0: f.template operator()<0>(); break;
        case 1: f.template operator()<1>(); break;
        case 2: f.template operator()<2>(); break;
        case 3: f.template operator()<3>(); break;
        default: f.template operator()<4>(); break;
    }
}

}  // namespace

bool sw_span_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t texpage) {
    if (g_sw_span_kernels_off || g_texture_filter || !g_vram) return false;
    RectJob j{&t, {}, store_of(t), x, y, w, h, u, v, g_mod_r, g_mod_g, g_mod_b};
    int depth;
    if (!texture_of(texpage, clut_x, clut_y, &j.tex, &depth)) return false;
    // Rows of eight texels or more fetch whole texel words.
    if (depth == 0 && w >= 8) j.tex.pairs = sw_clut_cache_pairs(clut_x, clut_y);
    // Rectangles are never dithered, and an undithered modulation by 128 leaves a texel as it is.
    const bool plain = g_raw_texture || (j.mr == 128 && j.mg == 128 && j.mb == 128);
    with_kernel(depth, plain ? kRaw : kModulated, blend_kind(),
                [&]<int D, int C, int B>() { textured_rect<D, C, B>(j); });
    return true;
}

bool sw_span_textured_triangle(const RasterTarget& t, const int x[3], const int y[3], const int u[3], const int v[3],
                               const int (*rgb)[3], int raw, int clut_x, int clut_y, uint16_t texpage) {
    if (g_sw_span_kernels_off || g_texture_filter || !g_vram) return false;
    TriangleJob j{
        &t,      {},      store_of(t),       gpu_attribute_plane(x, y, u), gpu_attribute_plane(x, y, v), {}, g_mod_r,
        g_mod_g, g_mod_b, sw_dither_active()};
    int depth;
    if (!texture_of(texpage, clut_x, clut_y, &j.tex, &depth)) return false;
    int colour = raw || (!j.dither && j.mr == 128 && j.mg == 128 && j.mb == 128) ? kRaw : kModulated;
    if (!raw && rgb) {
        colour = kShaded;
        for (int k = 0; k < 3; k++) {
            const int a[3] = {rgb[0][k], rgb[1][k], rgb[2][k]};
            j.c[k] = gpu_attribute_plane(x, y, a);
        }
    }
#if defined(__SSE2__)
    if (depth == 0) j.nibbles = sw_clut_cache_nibbles(clut_x, clut_y);
#endif
    triangle_spans_share(j, depth, colour == kShaded, x, y);
    with_kernel(depth, colour, blend_kind(), [&]<int D, int C, int B>() { textured_triangle<D, C, B>(j, x, y); });
    return true;
}

void sw_span_flat_triangle(const RasterTarget& t, const int x[3], const int y[3], uint16_t colour) {
    const Store st = store_of(t);
    with_blend_only(blend_kind(), [&]<int B>() { flat_triangle<B>(t, st, x, y, colour); });
}

void sw_span_flat_run(uint16_t* p, int n, uint16_t colour, bool native, int row) {
    const Store st = store_of(native);
    with_blend_only(blend_kind(), [&]<int B>() {
        if (flat_run<B>(p, n, colour, st) && st.mark) gpu_vram_dirty_mark_row_impl(row);
    });
}

void sw_span_gouraud_triangle(const RasterTarget& t, const int x[3], const int y[3], const uint32_t c[3]) {
    const Store st = store_of(t);
    GpuAttributePlane pl[3];
    for (int k = 0; k < 3; k++) {
        const int a[3] = {static_cast<int>((c[0] >> (8 * k)) & 255), static_cast<int>((c[1] >> (8 * k)) & 255),
                          static_cast<int>((c[2] >> (8 * k)) & 255)};
        pl[k] = gpu_attribute_plane(x, y, a);
    }
    const bool dither = sw_dither_active();
    with_blend_only(blend_kind(), [&]<int B>() { gouraud_triangle<B>(t, st, x, y, pl, dither); });
}
