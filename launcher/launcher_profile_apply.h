// The per-console defaults of the game information, chosen by the console's code.
#pragma once

#include "launcher/contracts/launcher_game_info.h"

extern "C" {

// Applies a console's defaults by its code ("psx", "ps1", "playstation", "snes", ...; letters in
// any case); a code of no console clears platform_code and sets media_noun "ROM".
void launcher_profile_apply(DravikLauncherCGameInfo* game, const char* platform);
// 1 when a and b are equal with only 'A'..'Z' folded.
int lps_streq_ci(const char* a, const char* b);

}  // extern "C"
