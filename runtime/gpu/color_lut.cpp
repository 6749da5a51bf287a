// Screen colour tables: each 15-bit colour through a screen's primaries, gamma, gain and black
// lift into the host's colour space, in double precision.
#include "psx/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Colour c owns the three bytes from rgb[3 * c], in red, green, blue order. Passthrough is 1 when
// the table holds plain 5-to-8-bit expansion with no screen model.
struct ColorLut {
    uint8_t rgb[3 * 32768];
    uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305);

namespace {
struct Primaries {
    double rx, ry, gx, gy, bx, by;
};
// The source screens and both targets share this white point, so neutral greys stay neutral
// through the conversion.
constexpr double kWhiteX = 0.3127, kWhiteY = 0.329;
constexpr Primaries kSrgb = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
constexpr Primaries kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};

struct Screen {
    Primaries primaries;
    double default_bias;  // negative: fixed gamma
    // Used only when default_bias is negative; otherwise the bias replaces it.
    double gamma;
    double gain, lift;
};
// Indexed by screen kind, in the same order as the names in screen_kind_from_name. Entry 0 is
// empty because raw never reaches this table.
const Screen kScreens[4] = {
    {},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 0.0, 2.4, 0.92, 0.004},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07}, 0.25, 2.4, 0.9, 0.012},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07}, -1.0, 2.35, 0.95, 0.002},
};

using Mat = double[3][3];

// Divides the adjugate by the determinant. The matrix must be invertible, and out must not be m,
// which is still being read while out is written.
void invert(const Mat m, Mat out) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = c01 / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = c02 / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Each column starts as a primary at unit luminance. Solving for the white point gives the scale s
// of each column, so that full red, green and blue add up to white with a luminance of 1.
void rgb_to_xyz(const Primaries& p, Mat out) {
    const double xs[3] = {p.rx, p.gx, p.bx}, ys[3] = {p.ry, p.gy, p.by};
    Mat m;
    for (int c = 0; c < 3; c++) {
        m[0][c] = xs[c] / ys[c];
        m[1][c] = 1.0;
        m[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
    }
    const double w[3] = {kWhiteX / kWhiteY, 1.0, (1.0 - kWhiteX - kWhiteY) / kWhiteY};
    Mat inv;
    invert(m, inv);
    for (int c = 0; c < 3; c++) {
        const double s = inv[c][0] * w[0] + inv[c][1] * w[1] + inv[c][2] * w[2];
        for (int r = 0; r < 3; r++) out[r][c] = m[r][c] * s;
    }
}

// The clamp absorbs colours outside the target gamut. Lift is added in linear light, before the
// sRGB curve: black with a lift of 0.002 becomes 0.02584, which rounds to 7.
uint8_t encode(double linear, double lift) {
    double y = std::clamp(linear, 0.0, 1.0) * (1.0 - lift) + lift;
    y = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    if (y < 0.0) return 0;
    return static_cast<uint8_t>(std::min(y, 1.0) * 255.0 + 0.5);
}
}  // namespace

// Names must match exactly, case included; on failure kind is left untouched.
bool screen_kind_from_name(const char* name, int* kind) {
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind) return false;
    for (int k = 0; k < 4; k++)
        if (std::strcmp(name, kNames[k]) == 0) {
            *kind = k;
            return true;
        }
    return false;
}

// Null params or an unknown kind give the passthrough table, so null is returned only when
// allocation fails. The caller releases the result with color_lut_destroy.
ColorLut* color_lut_create(const ColorLutParams* params) {
    auto* lut = static_cast<ColorLut*>(std::malloc(sizeof(ColorLut)));
    if (!lut) return nullptr;
    const int kind = params ? params->kind : 0;
    if (kind < 1 || kind > 3) {
        for (int c = 0; c < 32768; c++)
            for (int k = 0; k < 3; k++) {
                const int v = (c >> (5 * k)) & 31;
                // Repeating the top bits in the low ones reaches the full range: 31 becomes 255
                // and 16 becomes 132.
                lut->rgb[3 * c + k] = static_cast<uint8_t>((v << 3) | (v >> 2));
            }
        lut->passthrough = 1;
        return lut;
    }
    const Screen& s = kScreens[kind];
    double gamma = s.gamma;
    if (s.default_bias >= 0.0) {
        // A negative bias selects the screen's default and larger ones stop at 1, so gamma runs
        // from 2.4 to 2.8; a bias of 0.25 gives 2.5.
        const double b = params->gamma_bias < 0.0 ? s.default_bias : std::min(params->gamma_bias, 1.0);
        gamma = 2.4 + 0.4 * b;
    }
    Mat screen, target, target_inv, m;
    rgb_to_xyz(s.primaries, screen);
    rgb_to_xyz(params->target_gamut == 1 ? kDisplayP3 : kSrgb, target);
    invert(target, target_inv);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[r][c] =
                target_inv[r][0] * screen[0][c] + target_inv[r][1] * screen[1][c] + target_inv[r][2] * screen[2][c];
    double lin[32];
    // A channel has only 32 levels, so the power is computed 32 times here, not for each of the
    // 32768 colours.
    for (int v = 0; v < 32; v++) lin[v] = std::min(1.0, std::pow(v / 31.0, gamma) * s.gain);
    for (int c = 0; c < 32768; c++) {
        const double in[3] = {lin[c & 31], lin[(c >> 5) & 31], lin[(c >> 10) & 31]};
        for (int r = 0; r < 3; r++)
            lut->rgb[3 * c + r] = encode(m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2], s.lift);
    }
    lut->passthrough = 0;
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15 is not part of the colour and is masked off, which also keeps the index inside the
    // table.
    const uint8_t* p = lut->rgb + 3 * (colour & 0x7FFF);
    *r = p[0];
    *g = p[1];
    *b = p[2];
}

// Out must hold 131072 bytes, four per colour. The screen's default bias and the sRGB target are
// used, and out is not written if the table cannot be allocated.
bool color_lut_fill_rgba(int kind, uint8_t* out) {
    const ColorLutParams params = {kind, -1.0, 0};
    ColorLut* lut = color_lut_create(&params);
    if (!lut) return false;
    for (uint32_t c = 0; c < 32768; c++) {
        uint8_t* t = out + size_t(c) * 4;
        color_lut_map555(lut, uint16_t(c), &t[0], &t[1], &t[2]);
        t[3] = 255;
    }
    color_lut_destroy(lut);
    return true;
}
