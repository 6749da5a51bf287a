// No save-state menu or rewind view in this build: both stay closed (the quick-slot hotkeys still
// save and load, see host/savestate_frontend.h).
#include "host/menus/menus.h"

bool savestate_menu_open = false;
void savestate_menu_toggle(int) {}
int rewind_view_is_open() { return 0; }
