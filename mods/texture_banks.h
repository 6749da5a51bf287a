// Texture banks registered by mods: images of 16-bit PS1 texels (1 to 1024 x 1 to 512, numbered 1
// to 65535, 256 MiB in all) that tagged triangles sample instead of VRAM on the OpenGL renderer.
// A bank is immutable until forgotten.
#pragma once

#include <cstdint>

// Plugin-facing. The bank number is the argument's low 16 bits. Defining a defined bank again is
// accepted only with the same size and pixels.
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
// Asked to define a missing bank when the renderer first needs it; null removes it.
void psx_mod_set_texture_bank_resolver(void (*resolver)(uint32_t bank));
void psx_mod_set_texture_bank_batching(int on);

// The renderer's forgetting of its bank textures, installed by the host; null: none to forget.
void mod_texture_banks_set_renderer_forget(void (*forget)(unsigned first, unsigned count));
// Nonzero while the resolver runs.
int mod_texture_banks_resolving();
// Every bank and packet block dropped, the resolver removed and batching off.
void mod_texture_banks_clear();

// Whether a bank triangle may join the renderer's batch: batching on, bank selected (0/1), no mask
// check (0/1) and blend mode 0, 1 or 3 (-1 opaque).
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi);
// The bank's texels (width x height, row by row); 0 when the bank has none.
int mod_texture_bank_pixels(int bank, const uint16_t** pixels, int* width, int* height);
