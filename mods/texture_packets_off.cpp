// No mod layer in this build: no packet has a texture bank or precise coordinates.
#include "mods/texture_packets.h"

int mod_texture_packet_bank(uint32_t, const uint32_t*, int) { return 0; }
int mod_texture_packet_precision(uint32_t, float*, float*) { return 0; }
