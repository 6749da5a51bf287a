// The packet tag tables are not part of this build: a sprite-tag service call tags nothing.
#include "psx/widescreen_sites.h"

void psx_ws_sprite_tag(CPUState*) {}
