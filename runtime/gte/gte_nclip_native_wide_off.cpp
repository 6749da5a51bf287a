// Without precise NCLIP records the GTE never knows a precise winding: a zero result is not
// front-facing and no sign is known, so every NCLIP branch keeps the game's decision.
#include "psx/gte.h"

int gte_nclip_zero_positive(int, unsigned) { return 0; }
int gte_nclip_native_wide_sign(int, int*) { return 0; }
int gte_nclip_native_wide_previous_sign(int, int*) { return 0; }
