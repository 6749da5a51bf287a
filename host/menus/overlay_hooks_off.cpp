// No in-game overlay in this build: no input sink is installed and no host UI captures input.
#include "host/menus/menus.h"

bool psx_host_input_sink_dispatch(const SDL_Event*) { return false; }
int psx_host_ui_capture_active() { return 0; }
