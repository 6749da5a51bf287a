// The console's ordered dither for the software cores: Gouraud and modulated textured pixels and
// lines get the 4x4 offset before their 8-bit channels are taken to 5 bits, while the game's draw
// mode asks for it and the player's setting allows it.
#include "psx/gpu_sw_renderer.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_raster.h"

int g_dither_bit = 0;

namespace {
int s_mode = 1;  // the player's setting, as gr_set_dithering_mode takes it
}  // namespace

void sw_set_dither(int enabled) { g_dither_bit = enabled != 0; }
void sw_set_dithering_mode(int mode) { s_mode = mode; }
int sw_dithering_mode() { return s_mode; }

bool sw_dither_active() { return g_dither_bit && s_mode != 0; }

int sw_dither_at(int x, int y, int s) {
    if (s > 1 && s_mode != 2) {
        x /= s;
        y /= s;
    }
    return sw_dither_offset(x, y);
}

uint16_t sw_colour15_dithered(uint32_t c24, int d) {
    return static_cast<uint16_t>(sw_dither_channel(int(c24 & 255), d) |
                                 sw_dither_channel(int((c24 >> 8) & 255), d) << 5 |
                                 sw_dither_channel(int((c24 >> 16) & 255), d) << 10);
}
