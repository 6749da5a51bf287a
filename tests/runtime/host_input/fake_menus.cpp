// The menus as the input library asks them: the save-state menu's flag the tests set, and no game
// menu.
#include "host/menus/menus.h"

bool savestate_menu_open = false;
int psx_runtime_menu_is_open() { return 0; }
