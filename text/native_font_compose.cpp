// The native font composer: an accented glyph drawn into an empty cell of a 4-bit font atlas from
// an existing glyph and a mark.
#include "text/native_text.h"

namespace KestrivelV4 {

namespace {

// Pixels are numbered row by row across the whole atlas: with width 16, x 3 and y 1 give index 19,
// the high nibble of byte 9.
uint8_t get_pixel(const NativeFontAtlas& a, uint32_t x, uint32_t y) {
    const size_t i = static_cast<size_t>(y) * a.width + x;
    return (i & 1) ? a.pixels[i / 2] >> 4 : a.pixels[i / 2] & 0x0F;
}

// Rewrites one nibble and keeps its neighbour, which may belong to another glyph's cell.
void set_pixel(NativeFontAtlas& a, uint32_t x, uint32_t y, uint8_t v) {
    const size_t i = static_cast<size_t>(y) * a.width + x;
    uint8_t& b = a.pixels[i / 2];
    b = (i & 1) ? static_cast<uint8_t>((b & 0x0F) | v << 4) : static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
}

}  // namespace

// Works on a private copy of the source cell and writes the target only after the last check, so a
// false return leaves the atlas unchanged.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t target, int mark, std::string& error,
                         uint32_t clear_rows) {
    error.clear();
    const uint32_t cw = atlas.cell_width, ch = atlas.cell_height;
    // The zero tests come first because the remainders divide by the cell size. An even width
    // makes each row start on a byte boundary.
    if (!atlas.width || !atlas.height || !cw || !ch || atlas.width % cw || atlas.width % 2 || atlas.height % ch ||
        cw > 64 || ch > 64 || atlas.pixels.size() != static_cast<size_t>(atlas.width) * atlas.height / 2) {
        error = "Invalid native font atlas";
        return false;
    }
    const uint32_t columns = atlas.width / cw, cells = columns * (atlas.height / ch);
    if (source >= cells || target >= cells || source == target || clear_rows >= ch) {
        error = "Glyph cell outside native atlas";
        return false;
    }
    // Cells count left to right, then down: with 16 columns of 16x16 cells, glyph 35 starts at x
    // 48, y 32.
    const uint32_t sx = source % columns * cw, sy = source / columns * ch;
    const uint32_t tx = target % columns * cw, ty = target / columns * ch;
    std::vector<uint8_t> grid(static_cast<size_t>(cw) * ch);
    uint32_t counts[16] = {};
    auto cell = [&](uint32_t r, uint32_t c) -> uint8_t& { return grid[static_cast<size_t>(r) * cw + c]; };
    for (uint32_t r = 0; r < ch; r++)
        for (uint32_t c = 0; c < cw; c++) {
            cell(r, c) = get_pixel(atlas, sx + c, sy + r);
            // The tally covers the full source cell, including rows that clear_rows blanks
            // afterwards.
            counts[cell(r, c)]++;
            if (get_pixel(atlas, tx + c, ty + r) != 0) {
                error = "Destination glyph cell is occupied";
                return false;
            }
        }
    for (uint32_t r = 0; r < clear_rows; r++)
        for (uint32_t c = 0; c < cw; c++) cell(r, c) = 0;
    // First and last rows still holding a nonzero pixel after the clearing; marks are placed
    // relative to them.
    int top = -1, bottom = -1;
    for (uint32_t r = 0; r < ch; r++)
        for (uint32_t c = 0; c < cw; c++)
            if (cell(r, c)) {
                if (top < 0) top = static_cast<int>(r);
                bottom = static_cast<int>(r);
            }
    if (top < 0) {
        error = "Source font glyph is blank";
        return false;
    }
    // The mark takes the commonest nonzero value of the source. The strict comparison lets the
    // lowest value win a tie.
    uint8_t ink = 1;
    for (uint8_t v = 2; v < 16; v++)
        if (counts[v] > counts[ink]) ink = v;
    const int d = static_cast<int>(cw / 2);
    auto dot = [&](int r, int c) { cell(static_cast<uint32_t>(r), static_cast<uint32_t>(c)) = ink; };
    if (mark == kMarkTurned) {
        // Reversing the row-major pixels is a half turn: (r, c) moves to (ch-1-r, cw-1-c).
        std::vector<uint8_t> turned(grid.rbegin(), grid.rend());
        grid = std::move(turned);
    } else if (mark == kMarkCedilla) {
        // The mark fills the three rows directly below the glyph, so bottom + 3 must still be
        // inside the cell.
        if (cw < 8 || ch < 12 || bottom + 3 >= static_cast<int>(ch)) {
            error = "No native-font room for cedilla";
            return false;
        }
        dot(bottom + 1, d);
        dot(bottom + 2, d + 1);
        dot(bottom + 3, d);
        dot(bottom + 3, d - 1);
    } else {
        // With width 8, d is 4 and the accents span columns 2 to 7, so a narrower cell would
        // overflow.
        if (cw < 8 || ch < 12) {
            error = "Native cell too small for an accent";
            return false;
        }
        if (top <= 2) {
            // Accents need three rows above the glyph. With 12 rows, a glyph on rows 1 to 9 moves
            // to 3 to 11, while one on 1 to 10 is refused.
            if (bottom - top + 3 >= static_cast<int>(ch)) {
                error = "No native-font headroom for accent";
                return false;
            }
            const int shift = 3 - top;
            std::vector<uint8_t> moved(grid.size(), 0);
            for (int r = top; r <= bottom; r++)
                for (uint32_t c = 0; c < cw; c++)
                    moved[static_cast<size_t>(r + shift) * cw + c] = grid[static_cast<size_t>(r) * cw + c];
            grid = std::move(moved);
            top = 3;
        }
        // The accent uses rows a and b; row top - 1 gets no mark pixels, which keeps a gap above
        // the letter.
        const int a = top - 3, b = top - 2;
        switch (mark) {
            case kMarkAcute:
                dot(a, d), dot(a, d + 1), dot(b, d - 1), dot(b, d);
                break;
            case kMarkTilde:
                dot(a, d - 1), dot(a, d), dot(a, d + 3), dot(b, d - 2), dot(b, d + 1), dot(b, d + 2);
                break;
            case kMarkGrave:
                dot(a, d - 2), dot(a, d - 1), dot(b, d - 1), dot(b, d);
                break;
            case kMarkCircumflex:
                dot(a, d), dot(a, d + 1), dot(b, d - 1), dot(b, d + 2);
                break;
            // Takes kMarkDiaeresis and any unlisted mark value: two dots, each two pixels wide, on
            // row a alone.
            default:
                dot(a, d - 2), dot(a, d - 1), dot(a, d + 2), dot(a, d + 3);
                break;
        }
    }
    for (uint32_t r = 0; r < ch; r++)
        for (uint32_t c = 0; c < cw; c++) set_pixel(atlas, tx + c, ty + r, cell(r, c));
    return true;
}

}  // namespace KestrivelV4
