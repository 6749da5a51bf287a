#include "osd_picture.h"

#include <cstddef>
#include <cstdint>

#include "host/menu_ui/font8x8.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace testsupport {

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    // The box's background, 0x202020, and the text's white.
    bool box(int x, int y) const {
        const unsigned char* p = at(x, y);
        return p[0] == 0x20 && p[1] == 0x20 && p[2] == 0x20;
    }
    bool ink(int x, int y) const {
        const unsigned char* p = at(x, y);
        return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
    }
};

// The message box's top row and left column: the first row with a run of background as wide as an
// empty box, s pixels to a box pixel.
bool find_box(const Picture& p, int s, int* bx, int* by, int* bw, int* bh) {
    for (int y = 0; y < p.h / 4; ++y)
        for (int x = 0; x < p.w / 4; ++x) {
            if (!p.box(x, y)) continue;
            int w = 0, h = 0;
            while (x + w < p.w && p.box(x + w, y)) ++w;
            while (y + h < p.h && p.box(x, y + h)) ++h;
            if (w < 24 * s || h < 24 * s) {
                x += w;
                continue;
            }
            *bx = x, *by = y, *bw = w, *bh = h;
            return true;
        }
    return false;
}

}  // namespace

char osd_glyph_at(const std::function<bool(int, int)>& ink, int x0, int y0, int s) {
    for (int c = 32; c < 127; ++c) {
        bool same = true;
        for (int r = 0; r < 16 && same; ++r)
            for (int col = 0; col < 16 && same; ++col)
                same = ink(x0 + s * col, y0 + s * r) == bool(FONT8X8[c - 32][r / 2] & (1 << (col / 2)));
        if (same) return char(c);
    }
    return 0;
}

std::vector<std::string> osd_lines_in_picture(const std::filesystem::path& png) {
    Picture p;
    int n = 0;
    unsigned char* px = stbi_load(png.c_str(), &p.w, &p.h, &n, 3);
    if (!px) return {};
    p.rgb.assign(px, px + size_t(p.w) * size_t(p.h) * 3);
    stbi_image_free(px);
    // The display draws at the window's scale: one for a window 480 rows high, two from 960.
    const int s = p.h >= 960 ? p.h / 480 : 1;
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (!find_box(p, s, &bx, &by, &bw, &bh)) return {};
    // A box of one line is 24 box pixels high, of two 44, of three 64.
    const int rows = bh >= 64 * s ? 3 : bh >= 44 * s ? 2 : 1;
    std::vector<std::string> lines;
    for (int k = 0; k < rows; ++k) {
        const int y0 = by + s * (5 + 20 * k);
        std::string line;
        for (int x0 = bx + 5 * s; x0 + 16 * s <= bx + bw; x0 += 16 * s) {
            const char found = osd_glyph_at([&p](int x, int y) { return p.ink(x, y); }, x0, y0, s);
            line += found ? found : '#';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string osd_text_in_picture(const std::filesystem::path& png) {
    std::string text;
    for (const std::string& line : osd_lines_in_picture(png)) text += (text.empty() ? "" : " ") + line;
    return text;
}

}  // namespace testsupport
