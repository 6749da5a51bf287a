// The native text encoder: a translation as the game's 16-bit glyph codes, wrapped at spaces,
// with line, page and end marks ORed into the last glyph of each line, page and message.
#include <cstdio>

#include "text/native_text.h"

namespace KestrivelV4 {

namespace {

// Walks the decoded scalars once, appending glyph codes and deciding at each space whether the
// next word still fits the line. Breaks add no codes of their own: they set bits in the glyph
// written last, so a break needs a glyph on the current line, and empty lines fail. Codes gather
// in a local vector, and out stays empty unless the whole message encodes.
constexpr size_t kGlyphLimit = 32768;

bool word_break(uint32_t c) { return c == ' ' || c == 0x0A || c == 0x0C; }

}  // namespace

bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& error) {
    error.clear();
    out.clear();
    if (layout.line_width < 1 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128) {
        error = "Invalid native text layout";
        return false;
    }
    std::vector<uint32_t> scalars;
    if (!native_text_utf8(text, scalars, error)) return false;
    if (scalars.empty()) {
        error = "Empty translated message";
        return false;
    }
    const uint16_t base = layout.base_bits_a | layout.base_bits_b;
    std::vector<uint16_t> g;
    uint32_t line_len = 0, line_no = 0;
    auto fail = [&error](const char* message) {
        error = message;
        return false;
    };
    // Call only with line_len above 0, which ensures that g has a glyph to mark. With two lines
    // per page the first call sets the line bits, the second the page bits and starts the count
    // again.
    auto new_line = [&] {
        if (++line_no < layout.lines_per_page) {
            g.back() |= layout.line_break_bits;
        } else {
            line_no = 0;
            g.back() |= layout.page_break_bits;
        }
        line_len = 0;
    };
    // The check follows the push, so 32768 glyphs pass and one more fails.
    auto write = [&](uint16_t code) {
        g.push_back(static_cast<uint16_t>(code | base));
        line_len++;
        return g.size() <= kGlyphLimit;
    };
    for (size_t i = 0; i < scalars.size(); i++) {
        const uint32_t c = scalars[i];
        if (c == ' ') {
            size_t word = 0;
            while (i + 1 + word < scalars.size() && !word_break(scalars[i + 1 + word])) word++;
            if (word > layout.line_width) return fail("A translated word exceeds the native line width");
            const bool last = i + 1 == scalars.size();
            // A space at the start of a line is dropped, so a double space at a wrap does not
            // indent the next line.
            if (line_len == 0) {
                if (last) return fail("Translation ends with an empty line/page");
                continue;
            }
            // With width 10, HELLO WORLD needs 5 + 1 + 5 = 11, so the space gives way to a break
            // marked on the O. With width 11 the space is written.
            if (line_len + 1 + word > layout.line_width) {
                new_line();
            } else if (!write(layout.space_glyph)) {
                return fail("Translated message exceeds native buffer limit");
            }
            continue;
        }
        if (c == 0x0A || c == 0x0C) {
            if (g.empty() || line_len == 0) return fail("Empty translated line/page");
            if (c == 0x0A) {
                new_line();
            } else {
                line_no = 0;
                line_len = 0;
                g.back() |= layout.page_break_bits;
            }
            continue;
        }
        // Catches what the look-ahead at a space cannot: a long word that opens the text or
        // follows an explicit line or page break.
        if (line_len >= layout.line_width) return fail("A translated word exceeds the native line width");
        auto it = glyphs.find(c);
        if (it == glyphs.end()) {
            char message[64];
            std::snprintf(message, sizeof message, "Unsupported native glyph U+%04X", c);
            error = message;
            return false;
        }
        if (!write(it->second)) return fail("Translated message exceeds native buffer limit");
    }
    if (g.empty() || line_len == 0) return fail("Translation ends with an empty line/page");
    g.back() |= layout.end_bits | layout.page_break_bits;
    out = std::move(g);
    return true;
}

}  // namespace KestrivelV4
