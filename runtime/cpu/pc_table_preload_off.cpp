// The PC table keeps no preload sample in this build, so a state loaded past the game's start has
// nothing to close.
#include "psx/cpu_dispatch.h"

void dirty_ram_pc_table_game_load() {}
