// Game options bound to guest RAM are not part of this build: nothing is bound, nothing is saved.
#include "psx/game_options_ram.h"

void game_options_configure(const char*, const uint32_t*, const uint32_t*, const char* const*, const int32_t*,
                            const int32_t*, int) {}
void game_options_save_now() {}
