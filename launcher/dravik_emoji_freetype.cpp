/*
 * Turns one emoji sequence into a straight RGBA picture by finding a single glyph for it. The
 * colour and the monochrome font each have a state, and both go through the same code: open the
 * face on first use, map the code points to glyphs, look for a ligature in the font's raw GSUB
 * table, load the glyph near the wanted size, then convert and scale its bitmap. A state also
 * remembers that opening failed, so a missing font is not tried again for each emoji.
 */
#include <ft2build.h>
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/dravik_emoji.h"
#include "launcher/dravik_emoji_freetype_calls.h"

namespace {

// Called only once a face is open (open_face), so with the library loaded.
const DravikFreetypeCalls& lib() { return *dravik_freetype_calls(); }

// One font and what was opened from it. With tried set and face null, opening has failed; gsub is
// a copy of the font's table, empty when it has none.
struct FreetypeState {
    std::string font;
    bool colour = false;
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint8_t> gsub;
};

FreetypeState make_state(const char* font, bool colour) {
    FreetypeState s;
    s.font = font;
    s.colour = colour;
    return s;
}

FreetypeState s_colour = make_state("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", true);
// Draws, in one colour, what the colour font cannot.
FreetypeState s_mono = make_state("", false);

void close_face(FreetypeState& s) {
    // The face goes before its library, because FT_Done_FreeType also destroys the faces the
    // library still owns. Both tests keep lib() from being reached for a state that was never
    // opened.
    if (s.face) lib().FT_Done_Face(s.face);
    if (s.library) lib().FT_Done_FreeType(s.library);
    s.face = nullptr;
    s.library = nullptr;
    s.gsub.clear();
    s.tried = false;
}

bool open_face(FreetypeState& s) {
    if (s.tried) return s.face != nullptr;
    s.tried = true;
    // The empty path is tested first, so a font that is switched off does not cause FreeType to be
    // loaded.
    if (s.font.empty() || !dravik_freetype_calls() || lib().FT_Init_FreeType(&s.library) != 0) return false;
    if (lib().FT_New_Face(s.library, s.font.c_str(), 0, &s.face) != 0 || (s.colour && !FT_HAS_COLOR(s.face))) {
        close_face(s);
        // close_face has just cleared this; setting it again makes the failure stick.
        s.tried = true;
        return false;
    }
    FT_ULong len = 0;
    // With a null buffer and a length of 0 the call only reports the table's size; the second call
    // fills the buffer. A font without the table still opens and merely offers no ligatures.
    if (lib().FT_Load_Sfnt_Table(s.face, TTAG_GSUB, 0, nullptr, &len) == 0 && len > 0) {
        s.gsub.resize(len);
        if (lib().FT_Load_Sfnt_Table(s.face, TTAG_GSUB, 0, s.gsub.data(), &len) != 0) s.gsub.clear();
    }
    return true;
}

std::vector<uint32_t> code_points(const char* text, size_t length) {
    std::vector<uint32_t> out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char b = s[i];
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // A byte that cannot start a sequence, or whose sequence would run past the end, becomes
        // U+FFFD, and decoding resumes at the very next byte.
        if (n == 0 || i + n > length) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The shift leaves the lead byte's payload bits: 0x1F, 0x0F and 0x07 for two, three and
        // four bytes. F0 9F 98 80 builds up as 0, 0x1F, 0x7D8, 0x1F600.
        uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Big-endian reads inside the GSUB table; 0 past its end.
struct Table {
    const std::vector<uint8_t>& b;
    uint32_t u16(size_t at) const { return at + 2 <= b.size() ? (b[at] << 8) | b[at + 1] : 0; }
    uint32_t u32(size_t at) const { return (u16(at) << 16) | u16(at + 2); }
};

// Coverage index of glyph, -1 when not covered.
int coverage_index(const Table& t, size_t cov, uint32_t glyph) {
    const uint32_t format = t.u16(cov);
    const uint32_t count = t.u16(cov + 2);
    for (uint32_t i = 0; i < count; ++i) {
        // Format 1 lists single glyphs, and the position in the list is the index.
        if (format == 1 && t.u16(cov + 4 + i * 2) == glyph) return static_cast<int>(i);
        if (format == 2) {
            const size_t r = cov + 4 + i * 6;
            const uint32_t lo = t.u16(r), hi = t.u16(r + 2);
            // Format 2 lists ranges, each with the index of its first glyph: for a range 40..50
            // starting at index 7, glyph 43 gives 10.
            if (glyph >= lo && glyph <= hi) return static_cast<int>(t.u16(r + 4) + glyph - lo);
        }
    }
    return -1;
}

// The ligature of one ligature-substitution subtable that covers exactly the whole glyph run.
uint32_t ligature_in(const Table& t, size_t sub, const std::vector<uint32_t>& glyphs) {
    if (t.u16(sub) != 1) return 0;
    const int ci = coverage_index(t, sub + t.u16(sub + 2), glyphs[0]);
    if (ci < 0 || static_cast<uint32_t>(ci) >= t.u16(sub + 4)) return 0;
    const size_t set = sub + t.u16(sub + 6 + ci * 2);
    const uint32_t count = t.u16(set);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t lig = set + t.u16(set + 2 + i * 2);
        const uint32_t components = t.u16(lig + 2);
        // Shorter ligatures are passed over, since taking one would silently drop the rest of the
        // sequence.
        if (components != glyphs.size()) continue;
        bool match = true;
        // The component count includes the first glyph, but the table stores only those after it,
        // as the coverage has already matched the first. For three components, k = 1 reads at lig
        // + 4 and k = 2 at lig + 6.
        for (uint32_t k = 1; k < components && match; ++k) match = t.u16(lig + 4 + (k - 1) * 2) == glyphs[k];
        if (match) return t.u16(lig);
    }
    return 0;
}

// Multi-code-point emoji (joiner sequences, flags, keycaps) are ligatures in the colour font;
// without a shaper the ligature lookups are searched directly.
uint32_t ligature_glyph(const FreetypeState& s, const std::vector<uint32_t>& glyphs) {
    // The table's header takes 10 bytes, the last two being the offset of the lookup list read
    // below.
    if (s.gsub.size() < 10 || glyphs.size() < 2) return 0;
    const Table t{s.gsub};
    const size_t list = t.u16(8);
    const uint32_t lookups = t.u16(list);
    for (uint32_t l = 0; l < lookups; ++l) {
        const size_t lookup = list + t.u16(list + 2 + l * 2);
        uint32_t type = t.u16(lookup);
        const uint32_t subs = t.u16(lookup + 4);
        for (uint32_t s = 0; s < subs; ++s) {
            size_t sub = lookup + t.u16(lookup + 6 + s * 2);
            uint32_t sub_type = type;
            // Type 7 is an extension: it wraps a subtable of another type, reached by a 32-bit
            // offset counted from the wrapper itself.
            if (type == 7) {
                sub_type = t.u16(sub + 2);
                sub += t.u32(sub + 4);
            }
            if (sub_type != 4) continue;
            if (const uint32_t g = ligature_in(t, sub, glyphs)) return g;
        }
    }
    return 0;
}

// Tries the sequence with its U+FE0F variation selectors and then without them, because a font may
// build its ligatures either way. The keycap 31 FE0F 20E3 is searched first as three glyphs, then
// as two. A result of 0 means the font has no glyph.
uint32_t glyph_for(const FreetypeState& s, const char* sequence, size_t length) {
    const std::vector<uint32_t> cps = code_points(sequence, length);
    std::vector<uint32_t> all, bare;
    for (uint32_t cp : cps) {
        const uint32_t g = lib().FT_Get_Char_Index(s.face, cp);
        all.push_back(g);
        if (cp != 0xFE0F) bare.push_back(g);
    }
    if (bare.empty()) return 0;
    if (bare.size() == 1) return bare[0];
    if (const uint32_t g = ligature_glyph(s, all)) return g;
    if (const uint32_t g = ligature_glyph(s, bare)) return g;
    // With no ligature the first glyph stands for the whole sequence, so an unknown joined emoji
    // shows its first part.
    return bare[0];
}

void select_size(FT_Face f, int px) {
    if (f->num_fixed_sizes > 0 && !FT_IS_SCALABLE(f)) {
        int best = 0;
        for (int i = 0; i < f->num_fixed_sizes; ++i) {
            const FT_Pos have = f->available_sizes[i].y_ppem, chosen = f->available_sizes[best].y_ppem;
            // Sizes are in 1/64 pixel, hence the shift by 6. The smallest strike that reaches px
            // wins, else the largest there is: from 20, 40 and 96, a px of 32 picks 40 and a px of
            // 128 picks 96.
            const bool fits = have >= static_cast<FT_Pos>(px) << 6, chosen_fits = chosen >= static_cast<FT_Pos>(px) << 6;
            if ((fits && (!chosen_fits || have < chosen)) || (!fits && !chosen_fits && have > chosen)) best = i;
        }
        lib().FT_Select_Size(f, best);
    } else {
        lib().FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
    }
}

int render_face(FreetypeState& s, const char* sequence, size_t length, int px, DravikEmojiImage* image) {
    if (image) *image = DravikEmojiImage{};
    if (!sequence || length == 0 || px <= 0 || px > 1024 || !image || !open_face(s)) return 0;
    const uint32_t glyph = glyph_for(s, sequence, length);
    if (glyph == 0) return 0;
    select_size(s.face, px);
    if (lib().FT_Load_Glyph(s.face, glyph, FT_LOAD_COLOR) != 0) return 0;
    FT_GlyphSlot slot = s.face->glyph;
    // An outline glyph still has to be drawn into a bitmap; one from a bitmap strike already is
    // one.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && lib().FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return 0;
    const FT_Bitmap& bm = slot->bitmap;
    const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
    if (w <= 0 || h <= 0 || (bm.pixel_mode != FT_PIXEL_MODE_BGRA && bm.pixel_mode != FT_PIXEL_MODE_GRAY)) return 0;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // With a negative pitch the rows are read from the last to the first, so the copy has its
        // top row first either way.
        const uint8_t* row = bm.pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch
                                           : bm.buffer + static_cast<ptrdiff_t>(h - 1 - y) * -bm.pitch;
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                // Grey values are coverage, so they become the alpha of a white pixel, which a
                // caller can tint by multiplying.
                o[0] = o[1] = o[2] = 255;
                o[3] = row[x];
                continue;
            }
            // FreeType's colour bitmaps are premultiplied BGRA.
            const uint8_t b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
            o[3] = a;
            // Alpha 0 must not reach the division, and alpha 255 needs none. In between, red 64 at
            // alpha 128 becomes 64 * 255 / 128 = 127; the cap covers a colour larger than its
            // alpha.
            if (a == 0 || a == 255) {
                o[0] = r;
                o[1] = g;
                o[2] = b;
            } else {
                o[0] = static_cast<uint8_t>(std::min(255, r * 255 / a));
                o[1] = static_cast<uint8_t>(std::min(255, g * 255 / a));
                o[2] = static_cast<uint8_t>(std::min(255, b * 255 / a));
            }
        }
    }
    // The width follows the glyph's proportions but is at least 1: a 136 x 128 bitmap at 32 pixels
    // becomes 34 wide.
    const int out_w = std::max(1, static_cast<int>(std::lround(static_cast<double>(w) * px / h)));
    uint8_t* out = dravik_emoji_scale_rgba(rgba.data(), w, h, w, out_w, px);
    if (!out) return 0;
    image->width = out_w;
    image->height = px;
    image->pixels = out;
    return 1;
}

}  // namespace

void dravik_emoji_freetype_set_font(const char* path) {
    if (!s_colour.tried && path) s_colour.font = path;
}

// Asking for the name opens the font, so a path set afterwards is ignored.
const char* dravik_emoji_freetype_name() { return open_face(s_colour) ? "freetype" : "none"; }

int dravik_emoji_render_freetype(const char* sequence, size_t length, int px, DravikEmojiImage* image) {
    return render_face(s_colour, sequence, length, px, image);
}

void dravik_emoji_monochrome_set_font(const char* path) {
    const std::string font = path ? path : "";
    // The same path again keeps the open face, or the remembered failure. A different one closes
    // the face, which clears tried and lets the next use open the new file.
    if (font == s_mono.font) return;
    close_face(s_mono);
    s_mono.font = font;
}

int dravik_emoji_monochrome_available() { return open_face(s_mono) ? 1 : 0; }

int dravik_emoji_render_monochrome(const char* sequence, size_t length, int px, DravikEmojiImage* image) {
    return render_face(s_mono, sequence, length, px, image);
}
