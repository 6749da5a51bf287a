// The rewind view as the input code sees it: never open, never blocked.
#include "psx/rewind.h"

int psx_rewind_is_open() { return 0; }
int psx_rewind_title_blocked() { return 0; }
