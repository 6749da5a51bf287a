// Native-wide flat-colour backdrops and full-width background compositing: no title can switch
// them on in this build, so the margins are never filled flat and the centre band may always be
// taken from the VRAM picture.
#include "psx/widescreen.h"

int gpu_ws_nw_flat_backdrop_enabled() { return 0; }

int gpu_ws_background_requires_full_composite() { return 0; }
