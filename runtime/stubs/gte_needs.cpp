// Stand-ins for the GTE's neighbours: neutral widescreen and netplay answers, and a fatal halt that
// ends the process (there is no debug server to keep alive).
#include "runtime/stubs/gte_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/stub.h"

KESTRIVEL_STUB void psx_ws_note_gte_project(unsigned) {}
KESTRIVEL_STUB int gpu_ws_present_native_43() { return 1; }
KESTRIVEL_STUB void gpu_ws_note_gte_sxy(int, int) {}
KESTRIVEL_STUB int gpu_render_projective_enabled() { return 0; }
KESTRIVEL_STUB int psx_netplay_active() { return 0; }

