// The game-start marker: the moment the game's own code is entered for the first time. What the
// runtime does only before (the boot turbo) or only after (the store filters of the code guards,
// the title's disc speed) asks fntrace_is_game_started.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

// The title's entry address (any segment; its physical part is kept); clears the marker.
void fntrace_set_game_range(uint32_t entry);
int fntrace_is_game_started();
// Sets the marker as a restored boot state carried it, without the game-entry effects.
void fntrace_restore_game_started(int flag);
// Marks the game as started now, with the game-entry effects; nothing when already started.
void fntrace_mark_game_started(CPUState* cpu);
// Marks the game as started when fn is the title's entry address.
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t fn);
// Called once when the game starts, before the other game-entry effects; null when unset.
extern void (*g_fntrace_game_entry_hook)();
