/*
 * Keeps one decoded flag sheet for the whole process and cuts single flags out of it. Loading
 * decodes the picture to RGBA and notes which cells hold anything; lookups and rendering read
 * those notes, so they answer 0 until a load has succeeded. A flag sequence becomes two letters,
 * the letters a row and a column, and that cell is scaled to the asked height.
 */
#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "launcher/dravik_emoji.h"

namespace {

struct FlagSheet {
    uint8_t* rgba = nullptr;
    int width = 0, height = 0, cell_w = 0, cell_h = 0;
    // True for a cell with at least one pixel of non-zero alpha; a wholly transparent cell means
    // there is no flag for that pair.
    bool present[26][26] = {};
};

FlagSheet s_sheet;

int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

}  // namespace

int dravik_emoji_flags_load(const char* path) {
    if (!path || !*path) return 0;
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(path, &w, &h, &n, 4);
    if (!px) return 0;
    if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
        stbi_image_free(px);
        return 0;
    }
    // The old sheet goes only after the new one has passed its checks, so a failed load leaves the
    // previous flags in use.
    if (s_sheet.rgba) stbi_image_free(s_sheet.rgba);
    s_sheet = FlagSheet{};
    s_sheet.rgba = px;
    s_sheet.width = w;
    s_sheet.height = h;
    s_sheet.cell_w = w / 26;
    s_sheet.cell_h = h / 26;
    for (int r = 0; r < 26; ++r) {
        for (int c = 0; c < 26; ++c) {
            bool any = false;
            for (int y = 0; y < s_sheet.cell_h && !any; ++y) {
                // A 520 x 390 sheet has 20 x 15 cells; cell (1, 2) starts at row 15, pixel 40,
                // which is byte (15 * 520 + 40) * 4 = 31360.
                const uint8_t* row = px + (static_cast<size_t>(r * s_sheet.cell_h + y) * w + c * s_sheet.cell_w) * 4;
                for (int x = 0; x < s_sheet.cell_w; ++x)
                    if (row[x * 4 + 3]) {
                        any = true;
                        break;
                    }
            }
            s_sheet.present[r][c] = any;
        }
    }
    return 1;
}

int dravik_emoji_flags_available() { return s_sheet.rgba ? 1 : 0; }

int dravik_emoji_flags_has(char first, char second) {
    const int r = letter_index(first), c = letter_index(second);
    if (r < 0 || c < 0 || !s_sheet.rgba) return 0;
    return s_sheet.present[r][c] ? 1 : 0;
}

int dravik_emoji_flags_code(const char* bytes, size_t length, char* first, char* second) {
    if (!bytes || length != 8) return 0;
    char letters[2];
    for (int i = 0; i < 2; ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes) + i * 4;
        // U+1F1E6..U+1F1FF is F0 9F 87 A6..BF.
        if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
        // A last byte of A9 gives 'A' + 3, which is 'D'.
        letters[i] = static_cast<char>('A' + (p[3] - 0xA6));
    }
    if (first) *first = letters[0];
    if (second) *second = letters[1];
    return 1;
}

int dravik_emoji_flags_render(char first, char second, int px, DravikEmojiImage* image) {
    if (image) *image = DravikEmojiImage{};
    if (!image || px <= 0 || !dravik_emoji_flags_has(first, second)) return 0;
    const int r = letter_index(first), c = letter_index(second);
    // Keeps the cell's proportions: a 20 x 15 cell at 32 pixels high comes out 43 wide. A very
    // narrow cell can round to 0 and is refused below.
    const int out_w = static_cast<int>(std::lround(static_cast<double>(s_sheet.cell_w) * px / s_sheet.cell_h));
    if (out_w <= 0) return 0;
    const uint8_t* cell =
        s_sheet.rgba + (static_cast<size_t>(r * s_sheet.cell_h) * s_sheet.width + c * s_sheet.cell_w) * 4;
    // The stride is the whole sheet's width, so the scaler steps over the neighbouring cells from
    // one row to the next.
    uint8_t* out = dravik_emoji_scale_rgba(cell, s_sheet.cell_w, s_sheet.cell_h, s_sheet.width, out_w, px);
    if (!out) return 0;
    image->width = out_w;
    image->height = px;
    image->pixels = out;
    return 1;
}
