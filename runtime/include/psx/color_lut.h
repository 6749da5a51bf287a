// Screen colour tables: how the 15-bit picture looks on an emulated television screen.
#pragma once

#include <cstdint>

struct ColorLutParams {
    int kind;           // 0 raw, 1 crt, 2 composite, 3 trinitron
    double gamma_bias;  // 0-1 (above 1 counts as 1); negative: the kind's default
    int target_gamut;   // 1 Display P3, otherwise sRGB
};

// 32,768 RGB triplets, then the pass-through flag byte.
struct ColorLut;

bool screen_kind_from_name(const char* name, int* kind);
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
// A kind's table at its default gamma in sRGB as 32 x 32 x 32 RGBA texels, red moving fastest (the
// presenters' 3D lookup image); out holds 131,072 bytes. False when the table cannot be made.
bool color_lut_fill_rgba(int kind, uint8_t* out);
