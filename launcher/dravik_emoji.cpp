/*
 * Finds emoji in UTF-8 text and turns a found sequence into an image. The scan walks the text one
 * code point at a time, asks a matcher for the length of the emoji element at each position, and
 * glues elements linked by zero width joiners into one sequence. Rendering takes such a sequence
 * through a fixed chain: flag drawing, then the colour backend, then the monochrome one. The
 * colour backend is probed once and the answer is shared by later calls. A separate scaler resizes
 * four-channel pixels into a newly allocated buffer.
 */
#include "launcher/dravik_emoji.h"

#include <cmath>
#include <cstdlib>

namespace {

// One decoded code point and the bytes it took. decode gives a len of at least 1, so loops that
// advance by it end; len 0 comes from peek and means the text is over.
struct Unit {
    uint32_t cp;
    size_t len;
};

// A malformed or truncated byte decodes as U+FFFD of length 1; overlong forms are accepted.
Unit decode(const unsigned char* s, size_t left) {
    // Read before left is looked at, so callers must have at least one byte remaining.
    const unsigned char b = s[0];
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        cp = b & 0x07;
    } else {
        return {0xFFFD, 1};
    }
    if (left < n) return {0xFFFD, 1};
    for (size_t i = 1; i < n; ++i) {
        // Consumes the lead byte alone, so a valid character right after a broken one is still
        // decoded.
        if ((s[i] & 0xC0) != 0x80) return {0xFFFD, 1};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return {cp, n};
}

// Both ends are inclusive.
struct Range {
    uint32_t lo, hi;
};

// Code points that count as emoji on their own, with no variation selector. The skin tone
// modifiers lie inside 0x1F300..0x1F64F, so a lone modifier is an element too.
constexpr Range kDefaultEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that stay text unless U+FE0F follows: a bare U+00A9 is no emoji, U+00A9 U+FE0F is
// one of 5 bytes.
constexpr Range kTextDefault[] = {
    {0xA9, 0xA9},       {0xAE, 0xAE},       {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

template <size_t N>
bool in(const Range (&table)[N], uint32_t cp) {
    for (const Range& r : table)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

bool is_modifier(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// Byte length of the emoji element at pos, 0 when none starts there.
size_t element_at(const unsigned char* s, size_t len, size_t pos) {
    if (pos >= len) return 0;
    const Unit first = decode(s + pos, len - pos);
    size_t p = pos + first.len;
    // Past the end it yields length 0 instead of reading on, which is why the tests below check
    // u.len first.
    auto peek = [&](size_t at) -> Unit { return at < len ? decode(s + at, len - at) : Unit{0, 0}; };
    const uint32_t cp = first.cp;
    // Keycaps: the base counts only with U+20E3 behind it, so plain digits in a chat line stay
    // text. "1" U+FE0F U+20E3 gives 1 + 3 + 3 = 7 bytes.
    if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
        Unit u = peek(p);
        if (u.len && u.cp == 0xFE0F) {
            p += u.len;
            u = peek(p);
        }
        if (u.len && u.cp == 0x20E3) return p + u.len - pos;
        return 0;
    }
    // Regional indicators pair from the left: three in a row give an element of 8 bytes, then a
    // lone one of 4.
    if (is_regional(cp)) {
        const Unit u = peek(p);
        if (u.len && is_regional(u.cp)) p += u.len;
        return p - pos;
    }
    const bool emoji_default = in(kDefaultEmoji, cp);
    if (emoji_default || in(kTextDefault, cp)) {
        Unit u = peek(p);
        if (u.len && u.cp == 0xFE0F) {
            p += u.len;
            u = peek(p);
        } else if (!emoji_default) {
            return 0;
        }
        // A modifier does not absorb a second one; two in a row are separate elements.
        if (u.len && is_modifier(u.cp) && !is_modifier(cp)) {
            p += u.len;
            u = peek(p);
        }
        if (emoji_default) {
            // A tag run counts only when its cancel tag closes it.
            size_t q = p;
            // q runs ahead while p stays before the tags, so an unclosed run is left out of the
            // element. A black flag with five tags and the cancel tag takes 7 * 4 = 28 bytes.
            while (u.len && u.cp >= 0xE0020 && u.cp <= 0xE007E) {
                q += u.len;
                u = peek(q);
            }
            if (q > p && u.len && u.cp == 0xE007F) p = q + u.len;
        }
        return p - pos;
    }
    return 0;
}

}  // namespace

// Reports the first sequence at or after from; on 0 the outputs are left untouched. To continue,
// pass start + seq_length as the next from.
int dravik_emoji_scan(const char* text, size_t length, size_t from, size_t* start, size_t* seq_length) {
    if (!text || !start || !seq_length) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t pos = from;
    while (pos < length) {
        const size_t el = element_at(s, length, pos);
        if (el == 0) {
            pos += decode(s + pos, length - pos).len;
            continue;
        }
        size_t end = pos + el;
        while (end < length) {
            const Unit j = decode(s + end, length - end);
            // A joiner is taken in only when another element follows, so a trailing one stays
            // outside. Two 4-byte emoji joined give 4 + 3 + 4 = 11 bytes.
            if (j.cp != 0x200D) break;
            const size_t next = element_at(s, length, end + j.len);
            if (next == 0) break;
            end += j.len + next;
        }
        *start = pos;
        *seq_length = end - pos;
        return 1;
    }
    return 0;
}

// Releases the pixels with std::free but not the struct itself. Clearing the pointer makes a
// second call harmless.
void dravik_emoji_free(DravikEmojiImage* image) {
    if (!image) return;
    std::free(image->pixels);
    image->pixels = nullptr;
    image->width = image->height = 0;
}

// Overwrites image before checking the other arguments, so a failed call leaves it empty. Old
// pixels are not released here; call dravik_emoji_free first when reusing an image.
int dravik_emoji_render(const char* sequence, size_t length, int px, DravikEmojiImage* image) {
    if (image) *image = DravikEmojiImage{};
    if (!sequence || length == 0 || px <= 0 || !image) return 0;
    char a = 0, b = 0;
    // Once the flag set has the code its result is final, even a failure; other sequences fall
    // through to the fonts.
    if (dravik_emoji_flags_code(sequence, length, &a, &b) && dravik_emoji_flags_has(a, b))
        return dravik_emoji_flags_render(a, b, px, image);
    if (dravik_emoji_backend_available() && dravik_emoji_render_freetype(sequence, length, px, image)) return 1;
    return dravik_emoji_render_monochrome(sequence, length, px, image);
}

namespace {
// -1 not tried yet, 0 no colour rendering, 1 available.
int s_probe = -1;

void probe() {
    if (s_probe >= 0) return;
    DravikEmojiImage img{};
    // Calls the FreeType renderer directly: dravik_emoji_render would ask for availability and
    // enter probe again while s_probe is still -1.
    s_probe = dravik_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &img) ? 1 : 0;
    dravik_emoji_free(&img);
}
}  // namespace

int dravik_emoji_backend_available() {
    probe();
    return s_probe;
}

const char* dravik_emoji_backend_name() {
    if (dravik_emoji_backend_available()) return "freetype";
    return dravik_emoji_monochrome_available() ? "freetype monochrome" : "none";
}

// Box filter: each output pixel averages the source block it covers. stride_px counts pixels, not
// bytes; output rows are packed. The caller owns the result and releases it with std::free; null
// means bad arguments or no memory.
uint8_t* dravik_emoji_scale_rgba(const uint8_t* src, int w, int h, int stride_px, int out_w, int out_h) {
    if (!src || w <= 0 || h <= 0 || out_w <= 0 || out_h <= 0 || stride_px < w) return nullptr;
    auto* out = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(out_w) * out_h, 4));
    if (!out) return nullptr;
    for (int y = 0; y < out_h; ++y) {
        // The product is 64-bit so that large sizes do not overflow. Scaling 5 rows to 2 averages
        // rows 0..1 and 2..4.
        int y0 = static_cast<int>(static_cast<int64_t>(y) * h / out_h);
        int y1 = static_cast<int>(static_cast<int64_t>(y + 1) * h / out_h);
        // When enlarging, a block can be empty; it then takes one row, so 2 rows to 4 repeats each
        // twice.
        if (y1 <= y0) y1 = y0 + 1;
        if (y1 > h) y1 = h;
        for (int x = 0; x < out_w; ++x) {
            int x0 = static_cast<int>(static_cast<int64_t>(x) * w / out_w);
            int x1 = static_cast<int>(static_cast<int64_t>(x + 1) * w / out_w);
            if (x1 <= x0) x1 = x0 + 1;
            if (x1 > w) x1 = w;
            uint64_t sum_a = 0, sum_r = 0, sum_g = 0, sum_b = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = src + (static_cast<size_t>(sy) * stride_px + sx) * 4;
                    // Colours are weighted by alpha so transparent pixels do not darken edges:
                    // opaque red beside a clear pixel stays red 255, with alpha (255 + 1) / 2 =
                    // 128.
                    sum_r += static_cast<uint64_t>(p[0]) * p[3];
                    sum_g += static_cast<uint64_t>(p[1]) * p[3];
                    sum_b += static_cast<uint64_t>(p[2]) * p[3];
                    sum_a += p[3];
                    ++n;
                }
            }
            // A fully transparent block keeps the zeros from calloc, and the divisions by sum_a
            // are avoided.
            if (n == 0 || sum_a == 0) continue;
            uint8_t* o = out + (static_cast<size_t>(y) * out_w + x) * 4;
            o[0] = static_cast<uint8_t>((sum_r + sum_a / 2) / sum_a);
            o[1] = static_cast<uint8_t>((sum_g + sum_a / 2) / sum_a);
            o[2] = static_cast<uint8_t>((sum_b + sum_a / 2) / sum_a);
            o[3] = static_cast<uint8_t>((sum_a + n / 2) / n);
        }
    }
    return out;
}
