// No mod layer in this build: no bank has texels, and no bank primitive shares a batch.
#include "mods/texture_banks.h"

int mod_texture_bank_batchable(int, int, int) { return 0; }
int mod_texture_bank_pixels(int, const uint16_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
