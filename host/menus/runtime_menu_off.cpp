// No runtime menu in this build: it never opens, so nothing is selected or inserted from it.
#include "host/menus/menus.h"

int psx_runtime_menu_open() { return 0; }
int psx_runtime_menu_is_open() { return 0; }
void psx_runtime_menu_close() {}
int psx_runtime_menu_select_disc(int) { return 0; }
int psx_runtime_menu_insert() { return 0; }
void psx_runtime_menu_input(int, int) {}
int psx_runtime_menu_selected_disc() { return 0; }
DravikRuntimeUi* psx_runtime_menu_model() { return nullptr; }
