// Draws the launcher's own pictures (box art, pads, brand mark, verdicts, memory card, cartridges,
// transfer pak) as 32-bit TGA files and the country-flag sheet as a PNG into the folder given.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// Paints each picture by stacking flat coloured shapes on a transparent canvas. A Shape is a
// yes-or-no test for one point; helpers such as rect, circle and line build these tests, and
// Canvas::fill samples them and blends the colour over what is there, so later fills lie on top of
// earlier ones. main draws the pictures, writes each with write_tga, then draws the flag sheet and
// saves it as a PNG. Colours are floats from 0 to 1, with alpha kept apart and not multiplied in.
struct Rgba {
    float r, g, b, a;
};

// Reads 0xRRGGBB; alpha is a separate argument, and a top byte in v is ignored. 0xF5C842 gives
// 245, 200 and 66 over 255, about 0.96, 0.78 and 0.26.
Rgba hex(uint32_t v, float a = 1.f) {
    return {((v >> 16) & 255) / 255.f, ((v >> 8) & 255) / 255.f, (v & 255) / 255.f, a};
}

using Shape = std::function<bool(float, float)>;

struct Canvas {
    int w, h;
    std::vector<Rgba> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 0}) {}

    // Paints colour over every pixel by the shape's coverage (4 x 4 samples), source-over.
    void fill(const Shape& inside, Rgba c) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int hits = 0;
                // The sample points sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in each
                // direction, so a rect with whole-number edges comes out sharp, with no partly
                // covered pixels.
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        if (inside(x + (sx + 0.5f) / 4.f, y + (sy + 0.5f) / 4.f)) ++hits;
                if (hits == 0) continue;
                // 8 hits with alpha 1 give 0.5. White at 0.5 over opaque black then has out_a 1
                // and channels of 0.5.
                const float a = c.a * hits / 16.f;
                Rgba& d = px[static_cast<size_t>(y) * w + x];
                const float out_a = a + d.a * (1 - a);
                if (out_a <= 0) continue;
                // Since the stored colours are not premultiplied, each side is weighted by its
                // alpha and the sum divided by the new alpha. Without the division, soft edges
                // over transparent pixels would come out too dark.
                d.r = (c.r * a + d.r * d.a * (1 - a)) / out_a;
                d.g = (c.g * a + d.g * d.a * (1 - a)) / out_a;
                d.b = (c.b * a + d.b * d.a * (1 - a)) / out_a;
                d.a = out_a;
            }
        }
    }

    std::vector<uint8_t> rgba8() const {
        std::vector<uint8_t> out(px.size() * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            const Rgba& p = px[i];
            // Only the upper end is clamped, as blending colours that are not negative cannot go
            // below 0. lround turns 0.5 into 128, where a plain cast would give 127.
            out[i * 4 + 0] = static_cast<uint8_t>(std::lround(std::fmin(1.f, p.r) * 255));
            out[i * 4 + 1] = static_cast<uint8_t>(std::lround(std::fmin(1.f, p.g) * 255));
            out[i * 4 + 2] = static_cast<uint8_t>(std::lround(std::fmin(1.f, p.b) * 255));
            out[i * 4 + 3] = static_cast<uint8_t>(std::lround(std::fmin(1.f, p.a) * 255));
        }
        return out;
    }
};

Shape rect(float x0, float y0, float x1, float y1) {
    // The right and bottom edges are left out, so two rects that share an edge never both claim a
    // sample; the stripes in draw_flags depend on this.
    return [=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Shape circle(float cx, float cy, float r) {
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape ring(float cx, float cy, float r0, float r1) {
    return [=](float x, float y) {
        const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d >= r0 * r0 && d <= r1 * r1;
    };
}

Shape rounded(float x0, float y0, float x1, float y1, float r) {
    return [=](float x, float y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
        // Pulls the point into the rectangle shrunk by r and measures how far it moved. In
        // rounded(0, 0, 256, 256, 10) the point 1, 1 moves to 10, 10, a squared distance of 162
        // against 100, so it is outside; 1, 100 moves by only 9 and is inside. Keep r within half
        // the shorter side, or the shrunk rectangle turns inside out.
        const float cx = std::fmax(x0 + r, std::fmin(x, x1 - r)), cy = std::fmax(y0 + r, std::fmin(y, y1 - r));
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

// A stroke of width t from (ax, ay) to (bx, by) with round ends.
Shape line(float ax, float ay, float bx, float by, float t) {
    return [=](float x, float y) {
        const float dx = bx - ax, dy = by - ay;
        // u is the place of the nearest point along the stroke, 0 at the first end and 1 at the
        // second. For line(19, 32, 45, 32, 7) and the point 50, 32 it is 1.19, clamped to 1; the
        // distance of 5 exceeds 3.5, so the point is outside. The clamp is what rounds the ends.
        float u = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
        u = std::fmax(0.f, std::fmin(1.f, u));
        const float px = ax + u * dx - x, py = ay + u * dy - y;
        return px * px + py * py <= t * t / 4;
    };
}

Shape triangle(float ax, float ay, float bx, float by, float cx, float cy) {
    return [=](float x, float y) {
        auto side = [](float x1, float y1, float x2, float y2, float x3, float y3) {
            return (x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3);
        };
        // Each value tells on which side of one edge the point lies. Inside, they share a sign,
        // and which one depends on the corner order, so either order works; 0, on an edge, counts
        // as inside.
        const float d1 = side(x, y, ax, ay, bx, by), d2 = side(x, y, bx, by, cx, cy), d3 = side(x, y, cx, cy, ax, ay);
        const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
        return !(neg && pos);
    };
}

bool write_tga(const std::filesystem::path& path, const Canvas& c) {
    const std::vector<uint8_t> rgba = c.rgba8();
    uint8_t header[18] = {};
    header[2] = 2;  // uncompressed true colour
    header[12] = static_cast<uint8_t>(c.w & 255);
    header[13] = static_cast<uint8_t>(c.w >> 8);
    header[14] = static_cast<uint8_t>(c.h & 255);
    header[15] = static_cast<uint8_t>(c.h >> 8);
    header[16] = 32;
    header[17] = 0x28;  // rows top first, 8 alpha bits
    std::vector<uint8_t> bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                    std::fwrite(bgra.data(), 1, bgra.size(), f) == bgra.size();
    // fclose stands first so that the file is closed even after a failed write. Its own result
    // counts too, since buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

Canvas boxart() {
    Canvas c(256, 256);
    c.fill(rounded(0, 0, 256, 256, 10), hex(0x141a2b));
    c.fill(rect(0, 0, 22, 256), hex(0x222c47));
    c.fill(circle(139, 128, 92), hex(0xc9cfdb));
    c.fill(ring(139, 128, 30, 88), hex(0x8fa3c8, 0.55f));
    c.fill(ring(139, 128, 50, 52), hex(0xffffff, 0.35f));
    c.fill(circle(139, 128, 22), hex(0x141a2b));
    c.fill(ring(139, 128, 22, 27), hex(0x5b6680));
    return c;
}

// A game pad seen from above; analog adds the two sticks, digital leaves them off.
Canvas pad(bool sticks) {
    Canvas c(320, 200);
    const Rgba body = hex(0xb9bec9), dark = hex(0x4a5060), face = hex(0x8d93a1);
    c.fill(circle(80, 120, 62), body);
    c.fill(circle(240, 120, 62), body);
    c.fill(rounded(60, 52, 260, 150, 40), body);
    c.fill(rounded(134, 96, 156, 104, 3), dark);
    c.fill(triangle(166, 94, 186, 100, 166, 106), dark);
    // The two bars cross at 70, 108. The four round buttons lie around 240, 108, at 28 above and
    // below and 30 to each side.
    c.fill(rect(62, 84, 78, 132), face);
    c.fill(rect(46, 100, 94, 116), face);
    c.fill(circle(240, 80, 11), hex(0x2fb39a));
    c.fill(circle(270, 108, 11), hex(0xe0616e));
    c.fill(circle(240, 136, 11), hex(0x6c8fd8));
    c.fill(circle(210, 108, 11), hex(0xd07fc0));
    c.fill(rounded(40, 30, 110, 46, 6), dark);
    c.fill(rounded(210, 30, 280, 46, 6), dark);
    if (sticks) {
        c.fill(circle(125, 150, 22), dark);
        c.fill(circle(195, 150, 22), dark);
        c.fill(circle(125, 150, 14), hex(0x2a2e38));
        c.fill(circle(195, 150, 14), hex(0x2a2e38));
    }
    return c;
}

Canvas brand() {
    Canvas c(128, 128);
    // The four triangles meet on x = 64 and y = 64, which are pixel borders, so no pixel along
    // those seams is shared by two colours.
    c.fill(triangle(64, 8, 120, 64, 64, 64), hex(0x2e7dff));
    c.fill(triangle(120, 64, 64, 120, 64, 64), hex(0x38e1e6));
    c.fill(triangle(64, 120, 8, 64, 64, 64), hex(0xf5b23c));
    c.fill(triangle(8, 64, 64, 8, 64, 64), hex(0xe0616e));
    c.fill(circle(64, 64, 16), hex(0x0a0c14));
    return c;
}

// kind picks the sign: 0 a tick, 1 an exclamation mark, 2 a cross, and any other value a dash, as
// main's 3 does.
Canvas verdict(int kind) {
    Canvas c(64, 64);
    const Rgba white = hex(0xffffff);
    if (kind == 0) {
        c.fill(circle(32, 32, 30), hex(0x46e39b));
        c.fill(line(18, 33, 28, 43, 7), white);
        c.fill(line(28, 43, 47, 22, 7), white);
    } else if (kind == 1) {
        c.fill(triangle(32, 4, 61, 58, 3, 58), hex(0xf5b23c));
        c.fill(line(32, 22, 32, 40, 7), white);
        c.fill(circle(32, 49, 4), white);
    } else if (kind == 2) {
        c.fill(circle(32, 32, 30), hex(0xe05a5a));
        c.fill(line(21, 21, 43, 43, 7), white);
        c.fill(line(43, 21, 21, 43, 7), white);
    } else {
        c.fill(circle(32, 32, 30), hex(0x7e8aa3));
        c.fill(line(19, 32, 45, 32, 7), white);
    }
    return c;
}

Canvas memcard() {
    Canvas c(96, 128);
    c.fill(rounded(4, 4, 92, 124, 8), hex(0x5b6680));
    c.fill(rect(4, 4, 30, 20), hex(0, 0));
    c.fill(rounded(16, 26, 80, 76, 4), hex(0xe8ecf5));
    c.fill(rect(24, 38, 72, 42), hex(0x7e8aa3));
    c.fill(rect(24, 50, 64, 54), hex(0x7e8aa3));
    for (int i = 0; i < 7; ++i) c.fill(rect(14.f + i * 10, 100, 20.f + i * 10, 118), hex(0xf5c842));
    return c;
}

Canvas cart(Rgba shell, bool empty) {
    Canvas c(128, 96);
    c.fill(rounded(8, 6, 120, 90, 8), shell);
    // Black at 0.18 darkens the shell instead of covering it, so this works for any shell colour:
    // a channel of 200 becomes 164.
    c.fill(rect(8, 70, 120, 90), hex(0x000000, 0.18f));
    if (empty)
        c.fill(rounded(24, 18, 104, 62, 4), hex(0x2a2e38));
    else
        c.fill(rounded(24, 18, 104, 62, 4), hex(0xe8ecf5));
    for (int i = 0; i < 10; ++i) c.fill(rect(20.f + i * 9, 78, 25.f + i * 9, 88), hex(0xf5c842));
    return c;
}

Canvas tpak() {
    Canvas c(128, 96);
    c.fill(rounded(4, 20, 124, 92, 8), hex(0x3a4152));
    c.fill(rounded(28, 4, 100, 40, 6), hex(0x5b6680));
    c.fill(rect(36, 12, 92, 30), hex(0x2a2e38));
    c.fill(circle(100, 60, 10), hex(0x46e39b));
    return c;
}

// Flags of countries whose flags are plain stripes, discs or crosses; every other cell stays
// transparent so those flags come from the emoji font.
void draw_flags(Canvas& sheet, int cw, int ch) {
    // The second letter picks the column and the first the row: DE is column 4, row 3, so x 160
    // and y 90 with cells of 40 by 30. Codes must be two capital letters, or the position falls
    // outside the right cell.
    auto at = [&](const char* code) {
        return std::pair<float, float>{static_cast<float>((code[1] - 'A') * cw), static_cast<float>((code[0] - 'A') * ch)};
    };
    auto horizontal = [&](const char* code, std::vector<uint32_t> colours) {
        const auto [x, y] = at(code);
        const float band = static_cast<float>(ch) / colours.size();
        for (size_t i = 0; i < colours.size(); ++i)
            sheet.fill(rect(x, y + band * i, x + cw, y + band * (i + 1)), hex(colours[i]));
    };
    auto vertical = [&](const char* code, std::vector<uint32_t> colours) {
        const auto [x, y] = at(code);
        const float band = static_cast<float>(cw) / colours.size();
        for (size_t i = 0; i < colours.size(); ++i)
            sheet.fill(rect(x + band * i, y, x + band * (i + 1), y + ch), hex(colours[i]));
    };
    auto disc = [&](const char* code, uint32_t field, uint32_t dot, float cx_share) {
        const auto [x, y] = at(code);
        sheet.fill(rect(x, y, x + cw, y + ch), hex(field));
        sheet.fill(circle(x + cw * cx_share, y + ch * 0.5f, ch * 0.3f), hex(dot));
    };
    auto nordic = [&](const char* code, uint32_t field, uint32_t cross, uint32_t inner) {
        const auto [x, y] = at(code);
        // In a cell of 40 by 30 the arms are 7.2 thick and the upright is centred at 14.4, left of
        // the middle.
        const float t = ch * 0.24f, cx = x + cw * 0.36f;
        sheet.fill(rect(x, y, x + cw, y + ch), hex(field));
        sheet.fill(rect(x, y + ch * 0.5f - t / 2, x + cw, y + ch * 0.5f + t / 2), hex(cross));
        sheet.fill(rect(cx - t / 2, y, cx + t / 2, y + ch), hex(cross));
        // Passing the same colour twice means a plain cross, so the second pair is skipped. For NO
        // it lays arms 3.6 thick over the white ones.
        if (inner != cross) {
            const float ti = t * 0.5f;
            sheet.fill(rect(x, y + ch * 0.5f - ti / 2, x + cw, y + ch * 0.5f + ti / 2), hex(inner));
            sheet.fill(rect(cx - ti / 2, y, cx + ti / 2, y + ch), hex(inner));
        }
    };
    horizontal("DE", {0x000000, 0xDD0000, 0xFFCE00});
    horizontal("NL", {0xAE1C28, 0xFFFFFF, 0x21468B});
    horizontal("RU", {0xFFFFFF, 0x0039A6, 0xD52B1E});
    horizontal("AT", {0xC8102E, 0xFFFFFF, 0xC8102E});
    horizontal("HU", {0xCE2939, 0xFFFFFF, 0x477050});
    horizontal("EE", {0x0072CE, 0x000000, 0xFFFFFF});
    horizontal("LT", {0xFDB913, 0x006A44, 0xC1272D});
    horizontal("BG", {0xFFFFFF, 0x00966E, 0xD62612});
    horizontal("LU", {0xED2939, 0xFFFFFF, 0x00A1DE});
    horizontal("YE", {0xCE1126, 0xFFFFFF, 0x000000});
    horizontal("UA", {0x0057B7, 0xFFD700});
    horizontal("PL", {0xFFFFFF, 0xDC143C});
    horizontal("ID", {0xCE1126, 0xFFFFFF});
    horizontal("MC", {0xCE1126, 0xFFFFFF});
    vertical("FR", {0x0055A4, 0xFFFFFF, 0xEF4135});
    vertical("IT", {0x009246, 0xFFFFFF, 0xCE2B37});
    vertical("IE", {0x169B62, 0xFFFFFF, 0xFF883E});
    vertical("BE", {0x000000, 0xFDDA24, 0xEF3340});
    vertical("RO", {0x002B7F, 0xFCD116, 0xCE1126});
    vertical("NG", {0x008751, 0xFFFFFF, 0x008751});
    vertical("ML", {0x14B53A, 0xFCD116, 0xCE1126});
    vertical("TD", {0x002664, 0xFECB00, 0xC60C30});
    vertical("GN", {0xCE1126, 0xFCD116, 0x009460});
    vertical("CI", {0xF77F00, 0xFFFFFF, 0x009E60});
    vertical("PE", {0xD91023, 0xFFFFFF, 0xD91023});
    disc("JP", 0xFFFFFF, 0xBC002D, 0.5f);
    disc("BD", 0x006A4E, 0xF42A41, 0.45f);
    nordic("SE", 0x006AA7, 0xFECC02, 0xFECC02);
    nordic("DK", 0xC8102E, 0xFFFFFF, 0xFFFFFF);
    nordic("FI", 0xFFFFFF, 0x002F6C, 0x002F6C);
    nordic("NO", 0xBA0C2F, 0xFFFFFF, 0x00205B);
    const auto [x, y] = at("CH");
    // The field is a square of the cell's height, centred: 30 wide from x + 5, which leaves 5
    // transparent columns on each side.
    const float s = static_cast<float>(ch), x0 = x + (cw - s) / 2;
    sheet.fill(rect(x0, y, x0 + s, y + s), hex(0xDA291C));
    sheet.fill(rect(x0 + s * 0.4f, y + s * 0.2f, x0 + s * 0.6f, y + s * 0.8f), hex(0xFFFFFF));
    sheet.fill(rect(x0 + s * 0.2f, y + s * 0.4f, x0 + s * 0.8f, y + s * 0.6f), hex(0xFFFFFF));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_launcher_assets <output folder>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    // With ec this call reports a failure instead of throwing, and a folder that already exists is
    // no error.
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "draw_launcher_assets: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    struct Item {
        const char* name;
        Canvas canvas;
    };
    const Rgba shells[4] = {hex(0xc8414b), hex(0x3d6fd1), hex(0xe8c43a), hex(0x3fa35c)};
    // The list draws all its canvases before the loop below writes the first file. If a write
    // fails, the files before it stay in the folder.
    std::vector<Item> items = {
        {"boxart.tga", boxart()},         {"pad.tga", pad(true)},          {"pad_analog.tga", pad(true)},
        {"pad_digital.tga", pad(false)},  {"brand_psx.tga", brand()},      {"brand_mark.tga", brand()},
        {"verdict_ok.tga", verdict(0)},   {"verdict_warn.tga", verdict(1)}, {"verdict_bad.tga", verdict(2)},
        {"verdict_none.tga", verdict(3)}, {"memcard.tga", memcard()},      {"cart_empty.tga", cart(hex(0x7e8aa3), true)},
        {"cart_red.tga", cart(shells[0], false)},     {"cart_blue.tga", cart(shells[1], false)},
        {"cart_yellow.tga", cart(shells[2], false)},  {"cart_green.tga", cart(shells[3], false)},
        {"tpak_empty.tga", tpak()},
    };
    for (const Item& item : items) {
        if (!write_tga(out / item.name, item.canvas)) {
            std::fprintf(stderr, "draw_launcher_assets: cannot write %s\n", (out / item.name).c_str());
            return 1;
        }
    }
    // One cell for each pair of letters makes a sheet of 1040 by 780 pixels. Each fill tests its
    // shape 16 times for every pixel of the sheet, about 13 million calls, however small the flag.
    constexpr int kCellW = 40, kCellH = 30;
    Canvas flags(26 * kCellW, 26 * kCellH);
    draw_flags(flags, kCellW, kCellH);
    const std::vector<uint8_t> rgba = flags.rgba8();
    const std::filesystem::path sheet = out / "flags.png";
    // The last argument is the length of a row in bytes; rgba8 leaves no padding between rows, so
    // it is w * 4. A result of 0 means failure.
    if (!stbi_write_png(sheet.c_str(), flags.w, flags.h, 4, rgba.data(), flags.w * 4)) {
        std::fprintf(stderr, "draw_launcher_assets: cannot write %s\n", sheet.c_str());
        return 1;
    }
    return 0;
}
