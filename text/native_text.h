// The native text library for code generated for a title: a catalog of translated messages, the
// encoder from a translation to the game's 16-bit glyph codes with wrapping and line and page
// marks, and the composer of accented glyphs in a 4-bit font atlas. No global state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KestrivelV4 {

struct NativeTextEntry {
    std::string id, source, translation, source_sha256;
};

class NativeTextCatalog {
public:
    // Replaces the catalog with the document's entries; on failure the catalog is empty. An empty
    // language accepts any.
    bool load(const std::string& json, const std::string& language, std::string& error);
    const NativeTextEntry* find(const std::string& id) const;
    size_t size() const { return entries_.size(); }

private:
    std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
    uint32_t line_width = 0, lines_per_page = 0;
    uint16_t space_glyph = 0, line_break_bits = 0, page_break_bits = 0, end_bits = 0, base_bits_a = 0, base_bits_b = 0;
};

struct NativeFontAtlas {
    uint32_t width = 0, height = 0, cell_width = 0, cell_height = 0;
    std::vector<uint8_t> pixels;  // 4 bits a pixel, the even pixel in the low nibble
};

enum NativeGlyphMark : int {
    kMarkAcute = 0,
    kMarkTilde = 1,
    kMarkDiaeresis = 2,
    kMarkTurned = 3,
    kMarkGrave = 4,
    kMarkCircumflex = 5,
    kMarkCedilla = 6,
};

bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& error);
bool native_text_encode(const std::string& text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& error);
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t target, int mark, std::string& error,
                         uint32_t clear_rows = 0);

}  // namespace KestrivelV4
