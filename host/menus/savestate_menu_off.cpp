// No save-state menu or rewind view in this build: both stay closed and no slot is saved or loaded.
#include "host/menus/menus.h"

bool savestate_menu_open = false;
void savestate_menu_toggle(int) {}
int savestate_submit_slot(int, int) { return 0; }
int rewind_view_is_open() { return 0; }
