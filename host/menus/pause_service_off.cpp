// No nested host pause loop in this build: there is nothing to carry out.
#include "host/menus/menus.h"

void host_pause_service() {}
