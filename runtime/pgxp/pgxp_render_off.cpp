// Precise-depth drawing is not part of this build: no triangle uses the depth buffer.
#include "psx/pgxp_render.h"

int pgxp_tri_depth_mode(int) { return 0; }
