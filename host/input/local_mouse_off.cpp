// No mod can install a local mouse policy in this build: none is installed and none consumes an
// event.
#include "host/input/local_mouse.h"

bool psx_local_mouse_event(const SDL_Event*) { return false; }
void psx_local_mouse_reset() {}
bool psx_local_mouse_installed() { return false; }
void local_mouse_policy_reset() {}
