// No save-state menu in this build: it stays closed (the quick-slot hotkeys still save and load,
// see host/savestate_frontend.h).
#include "host/menus/menus.h"

bool savestate_menu_open = false;
void savestate_menu_toggle(int) {}
int savestate_menu_slot() { return 0; }
int savestate_menu_unavailable() { return 0; }
