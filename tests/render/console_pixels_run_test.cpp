// The real program draws our scene of GPU pixel rules (tests/guest/scene_console_pixels.c) with the
// software renderer, on OpenGL and on Vulkan; the VRAM the scene reads back with GP0 C0h is compared
// pixel by pixel with the pixels the console draws, worked out here from its rules: flipped
// rectangles, the 4x4 ordered dither, quads as two triangles, modulation by the 8-bit colour, the
// CLUT cache and the console's line steps. The picture each renderer shows of the flips and the
// dither is compared with the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_folder.h"
#include "scene_runner.h"

using namespace rendertest;

namespace {

struct Program : testsupport::ProgramFolder {
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {}
};

// The 15-bit texture at 640,0 (64 x 64 texels, rows unlike each other).
uint16_t texel(int u, int v) {
    u &= 255;
    v &= 255;
    return u < 64 && v < 64 ? pattern_pixel(uint32_t(v * 61 + u), 21) : 0;
}

int dither(int x, int y) {
    static const int kTable[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    return kTable[y & 3][x & 3];
}

int clamp255(int c) { return c < 0 ? 0 : c > 255 ? 255 : c; }
int channel(uint32_t c24, int k) { return int((c24 >> (8 * k)) & 255); }

// An 8-bit colour taken to 15 bits with the dither offset d.
uint16_t colour15(uint32_t c24, int d) {
    uint16_t out = 0;
    for (int k = 0; k < 3; k++) out |= uint16_t(clamp255(channel(c24, k) + d) >> 3) << (5 * k);
    return out;
}

// A texel modulated by an 8-bit colour: (t x c) >> 4 plus d, held to 0..255, taken to 5 bits.
uint16_t modulated(uint16_t t, uint32_t c24, int d) {
    uint16_t out = t & 0x8000;
    for (int k = 0; k < 3; k++)
        out |= uint16_t(clamp255(((((t >> (5 * k)) & 31) * channel(c24, k)) >> 4) + d) >> 3) << (5 * k);
    return out;
}

struct Region {
    int x, y, w, h;
};
constexpr Region kA{0, 0, 128, 32}, kB{0, 32, 160, 16}, kC{0, 64, 64, 32}, kD{0, 96, 48, 2}, kE{0, 112, 128, 128};
constexpr Region kRegions[] = {kA, kB, kC, kD, kE};

// VRAM 1024 x 512 as the console leaves it, for the parts the scene reads back.
struct Vram {
    std::vector<uint16_t> px = std::vector<uint16_t>(1024 * 512, 0);
    uint16_t& at(int x, int y) { return px[size_t(y & 511) * 1024 + size_t(x & 1023)]; }
    void put(int x, int y, uint16_t v) {
        if (x >= 0 && x < 1024 && y >= 0 && y < 512) at(x, y) = v;
    }
    void texel_put(int x, int y, uint16_t t) {
        if (t != 0) put(x, y, t);
    }
};

// A line by the console's steps: from the vertex with the smaller x (the second when dx <= 0),
// x rounding halves down and y halves up; colour(i) for each of the points 0..k.
template <class Colour>
void console_line(Vram& m, int x0, int y0, int x1, int y1, Colour colour) {
    const int dx = x1 - x0, dy = y1 - y0;
    const int k = std::max(std::abs(dx), std::abs(dy));
    const bool second = k > 0 && dx <= 0;
    const int X = second ? x1 : x0, Y = second ? y1 : y0, D = second ? -dy : dy;
    for (int i = 0; i <= k; i++) {
        const int xo = k ? (k - 1 + 2 * std::abs(dx) * i) / (2 * k) : 0;
        const int yo = k ? (k + 2 * std::abs(dy) * i) / (2 * k) : 0;
        const int x = X + xo, y = D >= 0 ? Y + yo : Y - yo;
        m.put(x, y, colour(i, second, x, y));
    }
}

Vram console_vram() {
    Vram m;
    // A: flips, u from 30 (30 OR 1 flipped), v from 31.
    for (int f = 0; f < 4; f++)
        for (int i = 0; i < 32; i++)
            for (int j = 0; j < 32; j++) {
                const int u = (f & 1) ? (30 | 1) - j : 30 + j, v = (f & 2) ? 31 - i : 31 + i;
                m.texel_put(32 * f + j, i, texel(u, v));
            }
    // B: dithered Gouraud quad of one colour, dithered modulated quad, lines; a rectangle is not.
    for (int y = 32; y < 48; y++)
        for (int x = 0; x < 32; x++) m.put(x, y, colour15(0x654321u, dither(x, y)));
    for (int y = 32; y < 48; y++)
        for (int x = 32; x < 64; x++) {
            const uint16_t t = texel(x - 32, y - 32);
            if (t) m.put(x, y, modulated(t, 0x808080u, dither(x, y)));
        }
    const uint32_t c0 = 0x102030u, c1 = 0xF0E0D0u;
    console_line(m, 64, 34, 127, 34, [&](int i, bool second, int x, int y) {
        const uint32_t a = second ? c1 : c0, b = second ? c0 : c1;
        uint32_t c = 0;
        for (int k = 0; k < 3; k++) {
            const int d = ((channel(b, k) - channel(a, k)) * 4096) / 63;
            c |= uint32_t((channel(a, k) + ((i * d + 2048) >> 12)) & 255) << (8 * k);
        }
        return colour15(c, dither(x, y));
    });
    console_line(m, 64, 38, 127, 45, [](int, bool, int x, int y) { return colour15(0x656565u, dither(x, y)); });
    for (int y = 32; y < 48; y++)
        for (int x = 128; x < 160; x++) {
            const uint16_t t = texel(x - 128, y - 32);
            if (t) m.put(x, y, modulated(t, 0x808080u, 0));
        }
    // C: a raw quad of 16 texels over 32 pixels, two triangles whose planes step a texel every
    // other pixel from the first; a quad modulated by 0x4D9A23.
    for (int y = 64; y < 96; y++)
        for (int x = 0; x < 32; x++) m.texel_put(x, y, texel((x + 1) >> 1, (y - 63) >> 1));
    for (int y = 64; y < 96; y++)
        for (int x = 32; x < 64; x++) {
            const uint16_t t = texel(x - 32, 16 + y - 64);
            if (t) m.put(x, y, modulated(t, 0x4D9A23u, 0));
        }
    // D: the CLUT cache. The entries at load time are the seed 7 pattern; the CPU's seed 13 ones
    // arrive only after GP0(01h).
    for (int j = 0; j < 16; j++) {
        const uint16_t old_entry = pattern_pixel(uint32_t(15 - j), 7), new_entry = pattern_pixel(uint32_t(15 - j), 13);
        m.texel_put(j, 96, old_entry);
        m.put(32 + j, 96, old_entry ? old_entry : pattern_pixel(uint32_t(j), 7));
        m.texel_put(j, 97, new_entry);
    }
    // E: white lines.
    auto white = [](int, bool, int, int) { return uint16_t(0x7FFF); };
    console_line(m, 2, 114, 5, 237, white);
    console_line(m, 10, 237, 8, 114, white);
    console_line(m, 12, 120, 125, 126, white);
    console_line(m, 125, 130, 12, 137, white);
    static const int kSpokes[24][2] = {{60, 0},  {58, 16},   {52, 30},   {42, 42},   {30, 52},   {16, 58},
                                       {0, 60},  {-16, 58},  {-30, 52},  {-42, 42},  {-52, 30},  {-58, 16},
                                       {-60, 0}, {-58, -16}, {-52, -30}, {-42, -42}, {-30, -52}, {-16, -58},
                                       {0, -60}, {16, -58},  {30, -52},  {42, -42},  {52, -30},  {58, -16}};
    for (const auto& s : kSpokes) console_line(m, 64, 176, 64 + s[0], 176 + s[1], white);
    return m;
}

// The scene's read-back pixels, region by region in the scene's order.
std::vector<std::vector<uint16_t>> regions_read(const SceneRun& run) {
    std::vector<std::vector<uint16_t>> out;
    size_t at = 0;
    for (const Region& r : kRegions) {
        std::vector<uint16_t> px;
        const size_t n = size_t(r.w) * size_t(r.h);
        for (size_t i = 0; i < n; i++, at += 2)
            px.push_back(at + 1 < run.readback.size() ? uint16_t(run.readback[at] | run.readback[at + 1] << 8)
                                                      : 0xFFFF);
        if (n & 1) at += 2;  // a read of an odd count ends on a whole word
        out.push_back(px);
    }
    return out;
}

// Pixels of region r that differ from the console's, with the first few named.
int differences(const char* what, const Region& r, const std::vector<uint16_t>& got, Vram& console,
                std::string* first) {
    int n = 0;
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
            const uint16_t want = console.at(r.x + x, r.y + y), have = got[size_t(y) * size_t(r.w) + size_t(x)];
            if (want == have) continue;
            if (n++ < 4) {
                char line[128];
                std::snprintf(line, sizeof line, "%s: pixel %d,%d is 0x%04X, the console's 0x%04X\n", what, r.x + x,
                              r.y + y, have, want);
                *first += line;
            }
        }
    return n;
}

struct Case {
    const char* name;
    Renderer renderer;
};

class ConsolePixels : public ::testing::TestWithParam<Case> {};

TEST_P(ConsolePixels, VramAndPictureAreTheConsoles) {
    const Case c = GetParam();
    Program p;
    const SceneRun run = run_scene(p, "scene_console_pixels", {c.renderer, 1, {}});
    ASSERT_TRUE(run.done) << run.error << "\n" << run.log;
    Vram console = console_vram();
    const auto read = regions_read(run);
    const char* names[] = {"flipped rectangles", "dither", "quads as triangles and modulation", "CLUT cache",
                           "line steps"};
    for (size_t i = 0; i < std::size(kRegions); i++) {
        std::string first;
        const int n = differences(names[i], kRegions[i], read[i], console, &first);
        std::printf("%s, %s: %d of %d pixels differ from the console's\n", c.name, names[i], n,
                    kRegions[i].w * kRegions[i].h);
        EXPECT_EQ(n, 0) << first;
    }
    // The picture the renderer shows of the flips and the dither, on 5-bit channels.
    ASSERT_EQ(run.file.w, 320) << run.error;
    ASSERT_EQ(run.file.h, 240);
    int off = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 160; x++) {
            const uint16_t want = console.at(x, y);
            const uint8_t* rgb = &run.file.rgb[(size_t(y) * 320 + size_t(x)) * 3];
            for (int k = 0; k < 3; k++)
                if ((rgb[k] >> 3) != ((want >> (5 * k)) & 31)) {
                    if (off++ < 4) ADD_FAILURE() << c.name << ": picture pixel " << x << "," << y << " channel " << k;
                    break;
                }
        }
    EXPECT_EQ(off, 0) << "picture pixels of the flips and the dither unlike the console's";
}

INSTANTIATE_TEST_SUITE_P(Renderers, ConsolePixels,
                         ::testing::Values(Case{"software", Renderer::software}, Case{"opengl", Renderer::opengl},
                                           Case{"vulkan", Renderer::vulkan}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
