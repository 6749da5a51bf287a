// Texture banks registered by mods: images of 16-bit PS1 texels that primitives sample instead of
// VRAM, as the renderer asks for them.
#pragma once

#include <cstdint>

// Whether a primitive drawn from a bank may share a batch with its neighbours: bank selected (0/1),
// mask check (0/1) and the primitive's blend mode (-1 opaque, else 0-3).
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi);
// The bank's texels (width x height, row by row); 0 when the bank has none.
int mod_texture_bank_pixels(int bank, const uint16_t** pixels, int* width, int* height);
