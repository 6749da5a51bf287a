// Stand-ins for the GTE's neighbours: neutral widescreen and netplay answers, and a fatal halt that
// ends the process (there is no debug server to keep alive).
#include "runtime/stubs/gte_needs.h"

#include <cstdio>
#include <cstdlib>

#include "psx/stub.h"

KESTRIVEL_STUB int psx_netplay_active() { return 0; }

