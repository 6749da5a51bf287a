// No runtime menu in this build: it never opens.
#include "host/menus/menus.h"

int psx_runtime_menu_open() { return 0; }
int psx_runtime_menu_is_open() { return 0; }
